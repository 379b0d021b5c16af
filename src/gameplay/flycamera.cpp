/*
 * Moves the editor's free camera from held keys, fits a camera to a cloud of points, and settles
 * once per tick which view, focal scale and near plane count. updateCamera writes these to shared
 * globals and publishCamera reads them, so a change to the globals shows only after a publish.
 * Whole copies of the driving camera go to and from the restore slots. Other modules call in
 * through the hooks that installCameraHooks sets, so it has to run before the first tick.
 */
#include "gameplay/flycamera.h"

#include "foundation/detmath.h"
#include "gameplay/drivingcamera.h"
#include "gameplay/restorepoints.h"
#include "gameplay/runrecord.h"
#include "gameplay/runstart.h"
#include "gameplay/tick.h"
#include "levels/levels.h"
#include "physics/host.h"
#include "physics/scene.h"
#include "platform/media/input.h"
#include "render/renderframe.h"
#include "render/sceneslots.h"

FlyCamera flyCamera;
::frame viewMatrix;
float focalScale;
float nearPlane = 0.1f;
uint32_t cameraTicks;
bool (*flyCameraKeysTaken)();

// Copies of the driving camera kept with the restore points, and the start of a test drive.
DrivingCamera cameraRing[RESTORESLOTS];
DrivingCamera startCamera;

namespace {

// Fly camera keys (scan codes).
enum : int {
  KeyNum8 = 72, KeyNum2 = 80, KeyNum4 = 75, KeyNum6 = 77, KeyNum7 = 71, KeyNum9 = 73,
  KeyA = 30, KeyD = 32, KeyW = 17, KeyS = 31, KeyReturn = 28, KeyNum0 = 82, KeyCtrl = 29,
};

// damping ^ dt, with the game's own exponent and logarithm.
double powerOf(float damping, double dt) { return detExp((double)detLog(damping) * dt); }

}  // namespace

void FlyCamera::init(float move, float turn, float linear, float angular, const vec3& position) {
  moveGain = move;
  turnGain = turn;
  linearDamping = linear;
  angularDamping = angular;
  up = vec3(0, 1, 0);
  // update multiplies this by dt and the sine of the roll: at dt 0.01 the push is twice the sine,
  // and nothing when level.
  levelGain = 200.0f;
  carPosition = vec3();
  velocity = vec3();
  angularVelocity = vec3();
  frame.rotation.setIdentity();
  frame.position = position;
}

void FlyCamera::reset(const vec3& position) { init(24.0f, 8.0f, 0.025f, 0.015f, position); }

// Keys add to the speeds, the frame moves by them, then the speeds shrink by damping ^ dt. With dt
// 0.01 and linear damping 0.025 a tick keeps about 96% of the velocity, so the camera glides to
// rest.
void FlyCamera::update(float dt) {
  if (uiMode != UiEditor) return;
  const vec3 right = frame.rotation.row(0), upRow = frame.rotation.row(1), forward = frame.rotation.row(2);
  // Only the keys are skipped; drift, damping and levelling go on.
  if (!(flyCameraKeysTaken && flyCameraKeysTaken())) {
    float g = (float)((double)turnGain * dt);
    if (keyDown[KeyNum8]) angularVelocity.x += g;
    if (keyDown[KeyNum2]) angularVelocity.x -= g;
    if (keyDown[KeyNum4]) angularVelocity.y -= g;
    if (keyDown[KeyNum6]) angularVelocity.y += g;
    if (keyDown[KeyNum7]) angularVelocity.z += g;
    if (keyDown[KeyNum9]) angularVelocity.z -= g;
    float s = (float)((double)moveGain * dt * (keyDown[KeyCtrl] ? 4.0 : 1.0));
    if (keyDown[KeyA]) velocity -= right * s;
    if (keyDown[KeyD]) velocity += right * s;
    if (keyDown[KeyW]) velocity += forward * s;
    if (keyDown[KeyS]) velocity -= forward * s;
    if (keyDown[KeyReturn]) velocity += upRow * s;
    if (keyDown[KeyNum0]) velocity -= upRow * s;
  }
  // Roll back towards level.
  angularVelocity.z = (float)((double)angularVelocity.z - right.dot(up) * levelGain * dt);

  frame.position += velocity * dt;
  carPosition = cameraTargetPosition;
  frame.rotation.rotateColumnsByVector(angularVelocity * dt);
  // Adding small turns tick after tick would skew the axes, so they are squared up before the
  // frame is used again.
  frame.rotation.orthonormalize();
  carRelativeFrame = cameraTarget.compose(frame);

  velocity *= (float)powerOf(linearDamping, dt);
  angularVelocity *= (float)powerOf(angularDamping, dt);
  // Comes on top of the line above, so roll keeps damping ^ (9 dt), about 69% a tick at 0.015 and
  // 0.01, and levelling settles without swinging past.
  angularVelocity.z *= (float)powerOf(angularDamping, 8.0 * dt);
}

// For each heading it measures how far the points reach along the four side normals; the eye that
// just clears opposite sides follows from their sums and differences. Points at x = -50 and 50 at
// equal depth with tanX 0.5 put the eye 50 / 0.5 = 100 back. direction must not be zero.
void fitCamera(::frame& out, const vec3& direction, float tanX, float tanY, float, const pelvector<vec3>& points) {
  const double a = 1.0 / tanX, b = 1.0 / tanY;
  const double sx = detSqrt((float)(a * a + 1)) / 2, sy = detSqrt((float)(b * b + 1)) / 2;
  // Side planes in camera axes, unit normals pointing out: the +x, -x, +y and -y sides.
  const double lx = detSqrt((float)(a * a + 1)), ly = detSqrt((float)(b * b + 1));
  const vec3 sides[4] = {vec3((float)(a / lx), 0, (float)(-1 / lx)), vec3((float)(-a / lx), 0, (float)(-1 / lx)),
                         vec3(0, (float)(b / ly), (float)(-1 / ly)), vec3(0, (float)(-b / ly), (float)(-1 / ly))};
  const vec3 f = direction.normalized();
  const vec3 r0 = f.perpendicular();
  const mat3 base(r0, f.cross(r0), f);

  double best = 1e35;
  out.rotation = base;
  out.position = vec3();
  if (points.size() == 0) return;
  for (int k = 0; k < 128; k++) {
    // Half a turn covers all headings, as turning by pi only swaps opposite sides.
    double h = k * detPi / 128;
    mat3 R = base;
    R.rotateRowsBy(f * (float)h);
    double m[4];
    for (int j = 0; j < 4; j++) {
      vec3 n = R.apply(sides[j]);
      m[j] = -1e35;
      for (int p = 0; p < points.size(); p++) {
        double d = points[p].dot(n);
        if (d > m[j]) m[j] = d;
      }
    }
    double dx = (m[0] + m[1]) * sx, dy = (m[2] + m[3]) * sy;
    // Both pairs of sides must clear, so the larger step back counts.
    double d = dx > dy ? dx : dy;
    if (d < best) {
      best = d;
      out.rotation = R;
      out.position = R.apply(vec3((float)((m[0] - m[1]) * sx * tanX), (float)((m[2] - m[3]) * sy * tanY), (float)-d));
    }
  }
}

namespace {

// The world vertices of the live scene's small objects near the origin: the truck, the cargo,
// the parking area and the like, not the ground.
void addSmallObjectPoints(pelvector<vec3>& points) {
  Scene* s = mainScene;
  if (!s) return;
  for (int i = 0; i < s->objectCount(); i++) {
    SceneObject& o = s->object(i);
    // The negated comparisons also drop objects whose radius or position is NaN.
    if (!o.isAlive() || !(o.radius < 20.0f) || !(o.frame.position.lengthSq() < 2000.0 * 2000.0)) continue;
    for (int k = 0; k < o.parts.size(); k++) {
      const pmesh& part = o.parts[k];
      for (int v = 0; v < part.wverts.size(); v++) points.push_back(part.wverts[v]);
    }
  }
}

}  // namespace

void topViewCamera(pelvector<vec3>& points) {
  addSmallObjectPoints(points);
  fitCamera(flyCamera.frame, vec3(0, -1, 0), 1.0f, 0.5625f, 0.0f, points);
}

// On false, out is left untouched.
bool fitLevelOverview(::frame* out) {
  static pelvector<vec3> points;
  points.resize(0);
  for (int r = 0; r < bridges.size(); r++)
    for (int d = 0; d < bridges[r].dotCount(); d++) points.push_back(bridges[r].dots[d]);
  addSmallObjectPoints(points);
  if (points.size() == 0) return false;
  fitCamera(*out, vec3(0, -1, 0), 0.5f, 0.25f, 0.0f, points);
  return true;
}

void updateCamera() {
  cameraTicks++;
  int mode = uiMode.load();
  if (mode == UiEditor) flyCamera.update(0.01f);
  Scene* s = mainScene;
  // On the first driving tick nothing is followed yet; the sample is still recorded.
  if (mode == UiDriving && s && s->stepCounter >= 0 && s->followedCarDesc)
    drivingCamera.update(s->followedFrame, s->followedBlendFrame, *s->followedCarDesc);
  viewMatrix = drivingCamera.outputFrame;
  focalScale = drivingCamera.focal;
  nearPlane = drivingCamera.nearPlane;
  // Later blocks override earlier ones: outside driving the fly camera takes over, then the menu
  // replaces just the frame and keeps focal 1 and near plane 0.05.
  if (mode != UiDriving) {
    viewMatrix = flyCamera.frame;
    focalScale = 1.0f;
    nearPlane = 0.05f;
  }
  if (mode == UiMenu) {
    // A slow sway about the origin.
    ::frame f;
    f.setIdentity();
    // The angle stays within one radian either way and repeats after 2 pi * 1200, about 7540
    // ticks; the tilt below takes twice as long.
    f.rotation.rotateRowsBy(vec3(0, (float)detSin(cameraTicks / 1200.0), 0));
    f.rotation.rotateRowsBy(vec3((float)detSin(cameraTicks / 2400.0), 0, 0));
    viewMatrix = f;
  }
}

void publishCamera() {
  CameraSet set;
  set.view = viewMatrix;
  set.drivingFrame = drivingCamera.insideBlendFrame;
  set.carFrame = cameraTarget;
  set.focal = focalScale;
  set.nearPlane = nearPlane;
  publishCamera(set);
}

void saveDrivingCamera(int slot) {
  DrivingCamera& copy = slot >= 0 && slot < RESTORESLOTS ? cameraRing[slot] : startCamera;
  copy = drivingCamera;
  // The live flag is the global, so the member copied above may be stale.
  copy.userCamera = userCamera ? 1 : 0;
}

void restoreDrivingCamera(int slot) {
  const DrivingCamera& copy = slot >= 0 && slot < RESTORESLOTS ? cameraRing[slot] : startCamera;
  drivingCamera = copy;
  userCamera = copy.userCamera != 0;
  // A publish before the next updateCamera would otherwise still show the old view.
  viewMatrix = drivingCamera.outputFrame;
  focalScale = drivingCamera.focal;
}

void installCameraHooks() {
  tickHooks.updateCamera = updateCamera;
  tickHooks.publishCamera = [] { publishCamera(); };
  physicsHost.publishCamera = [](Scene&) { publishCamera(); };
  runHooks.resetDrivingCamera = [](float angle) { drivingCamera.reset(angle); };
  runHooks.saveCamera = saveDrivingCamera;
  runHooks.restoreCamera = restoreDrivingCamera;
  runHooks.fitOverviewCamera = [] {
    if (mainScene) fitCamera(currentRun.overviewFrame, vec3(0, -1, 0), 0.5f, 0.25f, 0.2f, mainScene->trail);
  };
  levelHooks.resetFlyCamera = [](const vec3& at) { flyCamera.reset(at); };
  drawWorldHook = drawWorld;
}
