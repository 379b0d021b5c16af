// The camera outside driving: the editor's free-flying camera, the fitting of a camera to a set
// of points (the editor's top view, test-drive overviews, level previews) and the menu's slow
// sway. updateCamera picks between them and the driving camera once per tick; publishCamera
// hands the result to the renderer.
#pragma once

#include <stdint.h>

#include "foundation/mathtypes.h"
#include "foundation/pelvector.h"

struct FlyCamera {
  ::frame frame;             // rows: right, up, forward; position
  ::frame carRelativeFrame;  // the camera frame composed with car 0's published frame
  vec3 angularVelocity;      // about the camera's x, y and z axes
  vec3 velocity;
  vec3 up;                   // world up
  vec3 carPosition;
  float levelGain;           // roll levelling
  float moveGain;
  float turnGain;
  float linearDamping;       // share of velocity left after one unit of time
  float angularDamping;

  void init(float move, float turn, float linear, float angular, const vec3& position);
  void reset(const vec3& position);
  // One step of dt; only in the editor.
  void update(float dt);
};

extern FlyCamera flyCamera;

// The camera outputs of the tick.
extern ::frame viewMatrix;
extern float focalScale;  // 0 until the first update
extern float nearPlane;
extern uint32_t cameraTicks;

// True while the editor shows a page that takes the keys (its share page); the editor installs
// it. Null: the fly camera always reads the keys.
extern bool (*flyCameraKeysTaken)();

// A frame looking along direction that sees every point within the half-angle tangents tanX
// (sideways) and tanY (up and down), stepped back as little as the best of 128 headings about
// the direction allows. The fifth argument is not used.
void fitCamera(::frame& out, const vec3& direction, float tanX, float tanY, float unused, const pelvector<vec3>& points);
// Adds the world vertices of every small object of the live scene to points and places the fly
// camera above them looking straight down.
void topViewCamera(pelvector<vec3>& points);
// The overview of a level package as the live scene shows it: straight down over every road dot
// and the small objects near the origin, as sharing a level and the server's default levels
// store it. False when there is nothing to look at. Not thread-safe (one point list).
bool fitLevelOverview(::frame* out);

// The camera of every tick.
void updateCamera();
// viewMatrix, the driving camera's own frame, car 0's frame, focalScale and nearPlane to the
// renderer; the caller holds snapshotLock or worldLock.
void publishCamera();

// Restore points: copies of the driving camera per ring slot (0..63) and for the start of a
// test drive (any other slot).
void saveDrivingCamera(int slot);
// Puts a copy back and makes it the view of the next published frame.
void restoreDrivingCamera(int slot);

// Plugs the cameras into the tick, the physics step, the run start and its restore points, the
// test-drive overview, the level builder and the renderer.
void installCameraHooks();
