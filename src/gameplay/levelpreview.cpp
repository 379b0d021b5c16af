/*
 * Builds a level as the live scene, draws it once through a borrowed camera and puts the camera
 * and clear colour back, but leaves the built scene in place and the mode at UiMenu.
 */
#include "gameplay/levelpreview.h"

#include "gameplay/flycamera.h"
#include "gameplay/tick.h"
#include "levels/levelfile.h"
#include "levels/levels.h"
#include "physics/scene.h"
#include "render/device.h"
#include "render/overlay.h"
#include "render/renderframe.h"

void renderLevelPreview(const uint8_t* bytes, int size, const LevelStart& start, const frame& camera,
                        gfx::Texture** image) {
  loadLevelOpsWithoutRoads(bytes, size, 0);
  setVehicleStart(start);
  for (int r = 0; r < bridges.size(); r++) {
    bridges[r].buildShare = 0.0f;
    bridges[r].buildMeshes(1024, true);
  }
  uiMode = UiEditor;
  if (mainScene) mainScene->stepCounter = 1;
  frame keptView = viewMatrix;
  float keptFocal = focalScale;
  viewMatrix = camera;
  focalScale = 0.5f;
  // Published before drawing, because the renderer works from the published set and not from the
  // globals.
  publishCamera();
  int keptGrey = clearGrey;
  clearGrey = 255;
  // Hosts without a graphics device build the level but draw nothing.
  if (device) renderPreviewTexture(image);
  clearGrey = keptGrey;
  focalScale = keptFocal;
  viewMatrix = keptView;
  uiMode = UiMenu;
  loadingProgress = 0.0f;
}
