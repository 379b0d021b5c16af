// A level preview builds the level with its start record, renders from the given camera and
// puts the camera, the brightness and the mode back; without a usable device the image stays.
#include <gtest/gtest.h>

#include <string>

#include "gameplay/flycamera.h"
#include "gameplay/levelpreview.h"
#include "gameplay/tick.h"
#include "levels/leveledits.h"
#include "levels/levelfile.h"
#include "levels/levels.h"
#include "physics/scene.h"
#include "platform/locks.h"
#include "render/overlay.h"
#include "render/renderframe.h"

namespace {

// Serializes the road level, hands a copy of those bytes to renderLevelPreview and compares the
// globals before and after. The view globals get recognisable values first, so the checks can
// separate what the call puts back (viewMatrix, focalScale, clearGrey) from what it leaves
// changed: the published camera, the scene it built and the editor's ops.
TEST(LevelPreview, BuildsTheLevelAndRestoresTheCamera) {
  createLocks();
  installLevelEditHooks();
  std::string path = std::string(HB_SOURCE_DIR) + "/levels/road.trk";
  ASSERT_TRUE(loadLevelFile(path.c_str()));
  ASSERT_TRUE(serializeLevel());
  // A copy of its own, so the comparison with editorOps below does not depend on what levelOps
  // holds after the call.
  Buffer published;
  published.assign(levelOps.data.data(), levelOps.size());
  LevelStart start = levelStart;
  start.position = vec3(0, 0, 5);

  frame kept;
  kept.setIdentity();
  kept.position = vec3(1, 2, 3);
  viewMatrix = kept;
  focalScale = 0.8f;
  clearGrey = 80;
  loadingProgress = 0.5f;
  frame cam;
  cam.setIdentity();
  cam.position = vec3(0, 30, -20);
  gfx::Texture* image = nullptr;
  renderLevelPreview(published.data.data(), published.size(), start, cam, &image);

  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(publishedCamera.view.position, cam.position);
  // The published focal is 0.5, not the 0.8 set above, so the preview renders with its own value.
  EXPECT_EQ(publishedCamera.focal, 0.5f);
  EXPECT_EQ(viewMatrix.position, kept.position);
  EXPECT_EQ(focalScale, 0.8f);
  EXPECT_EQ(clearGrey, 80);
  EXPECT_EQ(loadingProgress, 0.0f);
  EXPECT_EQ(uiMode, UiMenu);
  EXPECT_EQ(mainScene->stepCounter, 1);
  EXPECT_EQ(std::vector<uint8_t>(editorOps.data.data(), editorOps.data.data() + editorOps.size()),
            std::vector<uint8_t>(published.data.data(), published.data.data() + published.size()));
  ASSERT_EQ(bridges.size(), 1);
  EXPECT_GT(bridges[0].meshes.size(), 0);
  // The start's z of 5 reaches the car: its first body must lie within 0.05 of 2.21 + 5 = 7.21.
  EXPECT_NEAR(mainScene->cars[0].bodies[0]->frame.position.z, 2.21f + 5.0f, 0.05f);
}

}  // namespace
