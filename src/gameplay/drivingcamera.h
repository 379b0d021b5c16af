// The driving camera: two outside views that chase the truck (turned and zoomed with A D W S Q
// E), three seat views (F1-F3), the two mirror views (F5, F6) and a further seat view (F4).
// Every view is computed every tick and the frame shown is a blend whose weights ease towards
// the chosen view, so switching never cuts. The camera keys come from the run's camera sample,
// so a replay shows the views the player chose.
//
// View numbers: 0, 1 outside; 2 seat (F1-F3); 3, 4 mirrors (F5, F6); 5 seat (F4).
#pragma once

#include <stdint.h>

#include "foundation/mathtypes.h"

struct CarDesc;
struct Scene;

constexpr int DrivingViews = 8;

struct DrivingCamera {
  // Mirror of the global userCamera for the copies kept with restore points; the live value is
  // the global of the run recording.
  uint8_t userCamera;
  int32_t view;
  int32_t lastInsideView;          // last of views 2..5 that was current
  int32_t selection, previousSelection;  // last two F keys chosen (1..8), for Return
  frame outputFrame;
  float focal;
  float nearPlane;
  vec3 outsideAngles[2];           // turn, tilt, zoom
  vec3 outsideAngleSpeed[2];
  frame viewFrames[DrivingViews];
  float weights[DrivingViews];
  float viewFocal[DrivingViews];
  float viewNear[DrivingViews];
  vec3 smoothedVelocity;
  vec3 outsideSetup[2];            // pivot of each outside view
  vec3 outsidePivotSpeed[2];
  float outsideYaw[2];
  float forwardValue[2];           // 1 while the car keeps going forwards, eased
  frame headFrame;
  vec3 headPoint, headSpeed, headTurnRate;
  vec3 lookOffsets;                // views 3 to 5
  float view5Yaw;
  frame insideBlendFrame;          // published as the driving camera's own frame
  frame prevChassisFrame, prevBlendFrame;
  float insideOffset[2];           // seat-view turn set by F1-F3
  float insideOffsetEased[2];
  int32_t updateCount;
  frame smoothedCarFrame;

  DrivingCamera();
  // Everything zeroed, the view of the difficulty (5 in hard mode) fully weighted, the first
  // outside view turned by angle.
  void reset(float angle);
  // Once per driving tick, before the physics step, with the followed car's chassis frame, its
  // chassis-and-tail frame and its description.
  void update(const frame& followedFrame, const frame& followedBlendFrame, const CarDesc& desc);

  // One run of the view computation (settling runs it 256 times).
  void computeViews(const frame& C, const frame& B, const CarDesc& desc, const uint8_t* sample);
};

extern DrivingCamera drivingCamera;

// The eye search of an outside view: returns the frame that replaces the view's frame, looking
// from a free point near the wanted eye towards the pivot.
frame findCameraEye(Scene& scene, const vec3& pivot, const vec3& wantedEye, const vec3& upHint);
// True when a sphere touches a static object listed in the centre's cell; normal (may be null)
// then holds what the mesh test wrote.
bool sphereTouchesStatic(Scene& scene, const vec3& centre, float radius, int excluded, vec3* normal);

// The world-drawing callback of the renderer's passes.
void drawWorld(int pass);
