// One frame of the live scene: pacing against the graphics card, the camera hand-over from
// the simulation, the mirror and main-view slots, their passes, the lens, the overlay and the
// present; the fixed-function frame at detail level 0; level preview images.
// Main thread only, except publishCamera (the thread that steps the simulation).
#pragma once

#include <cstdint>

#include "foundation/mathtypes.h"
#include "platform/media/gfx.h"

// The camera handed from the simulation to the renderer.
struct CameraSet {
  frame view;          // rows: right, up, forward; then the eye
  frame drivingFrame;  // the driving camera's own frame (the head mesh sits there)
  frame carFrame;      // chassis frame of car 0, base of the mirror frames
  float focal;         // tangent of half the horizontal field of view
  float nearPlane;
};

extern CameraSet publishedCamera;
extern CameraSet renderCamera;

extern int currentQuery;
extern int frameCounter;
extern float framesPerSecond;
extern float smoothedFrameTime;
extern uint32_t lastFrameTime;
// Written by the tick (255) and the menu pages (80); owned by the tick where it is linked.
extern int clearGrey;
// 1 while the run is a test drive from the editor; owned by the run start where it is linked.
extern int32_t testDrive;
// True while the main view is built: the world pass then also queues the mirror panels.
extern bool mirrorPanelPass;

struct DetailSamples {
  int mainView, mirror, preview;
};
extern const DetailSamples detailSamples[5];
extern const float sunStrength[5];

// Where the mirror panels of the player's truck sit on car 0's chassis frame: by default the
// followed description's mirrors (followedMirrorFrame). Null: no mirrors are drawn.
extern frame (*playerMirrorFrameHook)(int mirror, const frame& carFrame);
frame followedMirrorFrame(int mirror, const frame& carFrame);
// The frame clock in milliseconds (replaceable for tests).
extern uint32_t (*frameClockMs)();

// Copies the camera set into publishedCamera; the caller holds snapshotLock or worldLock.
void publishCamera(const CameraSet& set);
// Under snapshotLock: publishedCamera into renderCamera, and every object's saved transform.
void takeCamera();
// Draws one frame or skips it.
void renderFrame(bool waitForGpu);
// Renders the live scene from renderCamera into a small image stored in *texture (created
// when null). Left unchanged while the device is not usable.
void renderPreviewTexture(gfx::Texture** texture);
