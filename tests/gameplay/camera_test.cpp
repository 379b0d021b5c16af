// Driving camera, eye search, fly camera, camera fitting and the world-drawing callback.
#include <gtest/gtest.h>
#include <string.h>

#include <cmath>
#include <memory>
#include <vector>

#include "gameplay/drivingcamera.h"
#include "gameplay/flycamera.h"
#include "gameplay/runrecord.h"
#include "gameplay/tick.h"
#include "geometry/meshdraw.h"
#include "physics/scene.h"
#include "platform/media/input.h"
#include "render/mirrors.h"
#include "render/renderframe.h"
#include "vehicles/cardesc.h"

namespace {

// Puts a box of half extents h, centred on p, into the scene as one object with one part. The
// position is set before finalize runs on the object. The first box added to an empty scene has
// index 0, which the exclusion test below relies on.
SceneObject* addBox(Scene& s, vec3 p, vec3 h, bool isStatic) {
  SceneObject* o = s.addObject();
  frame at;
  at.setIdentity();
  pmesh& part = o->parts.push_back();
  part.makeBox(h.x, h.y, h.z, at);
  part.finalize();
  o->frame.position = p;
  o->finalize(nullptr, isStatic, true);
  return o;
}

// Takes the larger of the distance between the positions and the biggest difference in one
// rotation element. One small bound on the result therefore limits both, though one is a length
// and the other a plain number.
double frameDistance(const frame& a, const frame& b) {
  double d = (a.position - b.position).length();
  for (int k = 0; k < 9; k++) {
    double e = a.rotation.m[k] - b.rotation.m[k];
    if (e < 0) e = -e;
    if (e > d) d = e;
  }
  return d;
}

// The camera, the sampled keys and the mode are globals, so SetUp puts back what an earlier test
// may have left. The tests still call drivingCamera.reset(0) themselves, because hardMode has to
// be set before it to count.
struct DrivingCameraTest : ::testing::Test {
  CarDesc desc;
  frame car;
  void SetUp() override {
    makeDefaultCarDesc();
    desc = defaultCarDesc;
    hardMode = 0;
    uiMode = UiDriving;
    mainScene = nullptr;
    memset(&cameraSample, 0, sizeof cameraSample);
    memset(keyHit, 0, sizeof keyHit);
    car.setIdentity();
    car.position = vec3(3, 1, -2);
    cameraTarget = car;
  }
  // One camera update with at most one view key held: key n is byte 5 + n of the sample, so
  // tick(1) sets b[6], and 0 holds none. The sample is cleared first, so a key lasts for a single
  // update.
  void tick(int viewKey = 0) {
    memset(&cameraSample, 0, sizeof cameraSample);
    if (viewKey) cameraSample.b[5 + viewKey] = 255;
    drivingCamera.update(car, car, desc);
  }
};

TEST_F(DrivingCameraTest, OneWeightedSeatViewIsShownAsItIsOnATurnedCar) {
  // The blend works relative to car 0's rotation; a wrong turn direction shows at once here.
  car.rotation.rotateRowsBy(vec3(0.3f, 1.1f, -0.2f));
  // SetUp copied the car before it was turned, so the target has to be copied again or it would
  // keep the old rotation.
  cameraTarget = car;
  hardMode = 1;
  drivingCamera.reset(0);
  EXPECT_EQ(drivingCamera.view, 5);
  // The blend closes in on the view gradually. 400 updates bring what remains under the 2e-3
  // tolerance.
  for (int i = 0; i < 400; i++) tick();
  EXPECT_LT(frameDistance(drivingCamera.outputFrame, drivingCamera.viewFrames[5]), 2e-3);
  EXPECT_NEAR(drivingCamera.focal, desc.cameraParams[3], 1e-3);
  EXPECT_EQ(focusedMirror, -1);
  // The seat view sits at the eye point of the description, in the car's axes.
  EXPECT_LT((drivingCamera.headPoint - car.transform(desc.cameraOffset)).length(), 1e-3);
}

TEST_F(DrivingCameraTest, ReturnTogglesBetweenTheLastTwoViewKeys) {
  drivingCamera.reset(0);
  // The first three updates after a reset ignore view keys, so they are spent before a key is
  // pressed.
  for (int i = 0; i < 3; i++) tick();
  tick(1);
  EXPECT_EQ(drivingCamera.view, 2);
  EXPECT_FLOAT_EQ(drivingCamera.insideOffset[0], -2.1f);
  tick(5);
  EXPECT_EQ(drivingCamera.view, 3);
  // The mirror is chosen with the views, before this update's keys: it follows one update later.
  tick();
  EXPECT_EQ(focusedMirror, 0);
  // The views so far are 0, then 2 by key 1, then 3 by key 5. Return goes back to 2, and a second
  // Return goes to 3 again. The update clears the hit itself, so one press toggles once and has to
  // be set anew.
  keyHit[28] = 1;
  tick();
  EXPECT_EQ(keyHit[28], 0);
  EXPECT_EQ(drivingCamera.view, 2);
  keyHit[28] = 1;
  tick();
  EXPECT_EQ(drivingCamera.view, 3);
  tick(6);
  tick();
  EXPECT_EQ(focusedMirror, 1);
  tick(8);
  tick();
  EXPECT_EQ(drivingCamera.view, 1);
  EXPECT_EQ(focusedMirror, -1);
}

TEST_F(DrivingCameraTest, KeysAreIgnoredWhileTheFirstUpdatesSettle) {
  drivingCamera.reset(0);
  // Key 1 is held in all three settling updates and the view stays 0. The fourth update is the
  // first to take it.
  for (int i = 0; i < 3; i++) tick(1);
  EXPECT_EQ(drivingCamera.view, 0);
  tick(1);
  EXPECT_EQ(drivingCamera.view, 2);
}

TEST_F(DrivingCameraTest, StartIsSettledAndASwitchBlendsOverAboutASecond) {
  drivingCamera.reset(0);
  // The pivot starts at (0, 60, 0); the settled updates bring it behind the resting car.
  for (int i = 0; i < 3; i++) tick();
  // The car is not turned, so its forward row is (0, 0, 1) and the resting pivot is (3, 1, -2) -
  // (0, 0, 1.5) = (3, 1, -3.5).
  vec3 rest = car.position - car.rotation.row(2) * 1.5f;
  EXPECT_LT((drivingCamera.outsideSetup[0] - rest).length(), 0.01);
  frame before = drivingCamera.outputFrame;
  // A fourth update moves the frame by less than 1e-3, which shows that the start has settled and
  // is not still gliding in from the high pivot.
  tick();
  EXPECT_LT(frameDistance(before, drivingCamera.outputFrame), 1e-3);
  EXPECT_NEAR(drivingCamera.nearPlane, 0.12, 1e-6);

  tick(1);
  for (int i = 0; i < 11; i++) tick();
  // What is left of the way to view 2 after 12 updates, against the whole way from view 0 to view
  // 2. More than half must remain here; after 228 more, 240 in all, less than a hundredth.
  double early = (drivingCamera.outputFrame.position - drivingCamera.viewFrames[2].position).length();
  double span = (drivingCamera.viewFrames[0].position - drivingCamera.viewFrames[2].position).length();
  EXPECT_GT(early, 0.5 * span);
  for (int i = 0; i < 228; i++) tick();
  EXPECT_LT((drivingCamera.outputFrame.position - drivingCamera.viewFrames[2].position).length(), 0.01 * span);
}

TEST_F(DrivingCameraTest, OutsideKeysTurnAndZoomTheCurrentOutsideViewOnly) {
  drivingCamera.reset(0);
  for (int i = 0; i < 3; i++) tick();
  vec3 start0 = drivingCamera.outsideAngles[0], start1 = drivingCamera.outsideAngles[1];
  for (int i = 0; i < 10; i++) {
    // The sample is filled here and not through tick, which would clear these two keys. View keys
    // begin at b[6], so b[5] does not switch the view.
    memset(&cameraSample, 0, sizeof cameraSample);
    cameraSample.b[1] = 255;  // D
    cameraSample.b[5] = 255;  // E
    drivingCamera.update(car, car, desc);
  }
  EXPECT_GT(drivingCamera.outsideAngles[0].x, start0.x);
  EXPECT_GT(drivingCamera.outsideAngles[0].z, start0.z);
  EXPECT_EQ(drivingCamera.outsideAngles[1], start1);
}

TEST_F(DrivingCameraTest, RestoreCopyBringsBackTheViewAndTheViewerFlag) {
  drivingCamera.reset(0);
  for (int i = 0; i < 5; i++) tick();
  userCamera = true;
  saveDrivingCamera(7);
  frame saved = drivingCamera.outputFrame;
  // Moves the camera to another view and flips the flag, so that the restore has something to
  // undo. Slot 7 must bring back the view, the flag and the exact output frame, and must also
  // publish the frame and focal length to the drawing globals.
  tick(1);
  userCamera = false;
  for (int i = 0; i < 50; i++) tick();
  ASSERT_NE(drivingCamera.view, 0);
  restoreDrivingCamera(7);
  EXPECT_EQ(drivingCamera.view, 0);
  EXPECT_TRUE(userCamera);
  EXPECT_EQ(viewMatrix, saved);
  EXPECT_EQ(focalScale, drivingCamera.focal);
  drivingCamera.reset(0);
  EXPECT_FALSE(userCamera);
}

// The eye search against one box of half size 2 at the origin; the pivot lies 10 m out on -z.
struct EyeCase {
  const char* what;
  uint8_t kind;
  // Set on the object after it is built. A dynamic body with 100 here blocks the eye as a static
  // one does, while one with 0 is passed through.
  int restCounter;
  int trigger;
  // True when the eye must leave the box; otherwise it has to stay exactly at the wanted point.
  bool pushed;
};

TEST(CameraEye, AWantedEyeInsideAStaticBodyMovesOutTowardsThePivot) {
  const EyeCase cases[] = {
      {"static", KindStatic, 0, 0, true},
      {"asleep", KindDynamic, 100, 0, true},
      {"moving (the car's own bodies)", KindDynamic, 0, 0, false},
      {"trigger plate", KindStatic, 0, 1, false},
  };
  for (const EyeCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<Scene> s(new Scene());
    SceneObject* o = addBox(*s, vec3(0, 0, 0), vec3(2, 2, 2), c.kind == KindStatic);
    o->restCounter = c.restCounter;
    o->triggerBlock = c.trigger;
    s->resetCellCacheAndTransforms();
    s->cellCache.clearAll();
    vec3 T(0, 0, -10), E(0.3f, 0.2f, 0.1f), U(0, 1, 0);
    frame f = findCameraEye(*s, T, E, U);
    if (c.pushed) {
      // Out through the face that looks at the pivot, 0.2 beyond it, then slid back towards E.
      EXPECT_NEAR(f.position.z, -2.2, 2e-3);
      EXPECT_NEAR(f.position.x, E.x, 2e-3);
      EXPECT_NEAR(f.position.y, E.y, 2e-3);
    } else {
      EXPECT_EQ(f.position, E);
    }
    // Row 2 must point from the eye found, not from the wanted one, to the pivot. Row 1 is only
    // near U, since it must be square to the slightly tilted look direction. The triple product of
    // 1 rules out a mirrored frame.
    vec3 look = (T - f.position).normalized();
    EXPECT_LT((f.rotation.row(2) - look).length(), 1e-5);
    EXPECT_NEAR(f.rotation.row(1).dot(U), 1.0, 0.01);
    EXPECT_NEAR(f.rotation.row(0).cross(f.rotation.row(1)).dot(look), 1.0, 1e-5);
  }
}

TEST(CameraEye, EmptySceneKeepsTheWantedEyeAndNeverTouchesTheSceneGenerator) {
  std::unique_ptr<Scene> s(new Scene());
  // The generator is compared byte by byte, because a single number drawn by the camera would
  // shift the sequence for whatever draws from the scene next.
  ranmar before = s->rng;
  vec3 T(0, 1, 0), E(4, 3, -6), U(0, 1, 0);
  frame f = findCameraEye(*s, T, E, U);
  EXPECT_EQ(f.position, E);
  EXPECT_EQ(memcmp(&before, &s->rng, sizeof before), 0);
  EXPECT_FALSE(sphereTouchesStatic(*s, E, 0.198f, -1, nullptr));
}

TEST(CameraEye, SphereTouchSkipsTheExcludedObject) {
  std::unique_ptr<Scene> s(new Scene());
  addBox(*s, vec3(0, 0, 0), vec3(1, 1, 1), true);
  s->resetCellCacheAndTransforms();
  s->cellCache.clearAll();
  vec3 n;
  // The top of the box is at y = 1. From 1.1 the gap of 0.1 is less than the radius 0.198, so the
  // sphere touches; from 1.3 the gap is 0.3 and it does not. An index of -1 excludes no object, 0
  // excludes this box, and the normal may be null.
  EXPECT_TRUE(sphereTouchesStatic(*s, vec3(0, 1.1f, 0), 0.198f, -1, &n));
  EXPECT_FALSE(sphereTouchesStatic(*s, vec3(0, 1.1f, 0), 0.198f, 0, nullptr));
  EXPECT_FALSE(sphereTouchesStatic(*s, vec3(0, 1.3f, 0), 0.198f, -1, nullptr));
}

TEST(FlyCamera, GlidesToAStopAndLevelsItsRoll) {
  uiMode = UiEditor;
  memset(keyDown, 0, sizeof keyDown);
  flyCamera.reset(vec3(0, 2, 0));
  flyCamera.frame.rotation.rotateRowsBy(vec3(0.2f, 0.5f, 0.4f));
  flyCamera.velocity = vec3(3, 0, 1);
  flyCamera.angularVelocity = vec3(0.5f, -0.3f, 0.8f);
  // 1500 updates of 0.01 s give 15 s to die down. Row 0 is then level with the ground, which means
  // no roll, whatever yaw and pitch remain.
  for (int i = 0; i < 1500; i++) flyCamera.update(0.01f);
  EXPECT_LT(flyCamera.velocity.length(), 1e-3);
  EXPECT_LT(flyCamera.angularVelocity.length(), 1e-3);
  EXPECT_NEAR(flyCamera.frame.rotation.row(0).dot(vec3(0, 1, 0)), 0.0, 1e-3);
  // Outside the editor it does nothing.
  uiMode = UiMenu;
  frame kept = flyCamera.frame;
  flyCamera.velocity = vec3(1, 0, 0);
  flyCamera.update(0.01f);
  EXPECT_EQ(flyCamera.frame, kept);
}

TEST(FlyCamera, CtrlMovesFourTimesAsFast) {
  uiMode = UiEditor;
  float speed[2];
  // Both runs start from a reset and make one update, so the speeds differ by the Ctrl key alone.
  for (int ctrl = 0; ctrl < 2; ctrl++) {
    memset(keyDown, 0, sizeof keyDown);
    flyCamera.reset(vec3(0, 0, 0));
    keyDown[17] = 1;  // W
    keyDown[29] = (uint8_t)ctrl;
    flyCamera.update(0.01f);
    speed[ctrl] = flyCamera.velocity.z;
    EXPECT_GT(speed[ctrl], 0);
  }
  EXPECT_NEAR(speed[1] / speed[0], 4.0, 1e-5);
  memset(keyDown, 0, sizeof keyDown);
}

// Every point lies inside the fitted frustum, and one of them on its border.
void expectFitted(const frame& f, const std::vector<vec3>& pts, float tanX, float tanY) {
  // In camera axes a point is in view when |x| <= z tanX and |y| <= z tanY. The slack is the room
  // left to the nearer border, and the smallest over all points must be about zero, or the camera
  // could have stood closer. A failed ASSERT leaves this helper, not the calling test.
  double tightest = 1e9;
  for (const vec3& p : pts) {
    vec3 q = f.inverseTransform(p);
    ASSERT_GT(q.z, 0);
    double ax = q.x < 0 ? -q.x : q.x, ay = q.y < 0 ? -q.y : q.y;
    EXPECT_LE(ax, q.z * tanX + 1e-3);
    EXPECT_LE(ay, q.z * tanY + 1e-3);
    double slack = std::min(q.z * tanX - ax, q.z * tanY - ay);
    tightest = std::min(tightest, slack);
  }
  EXPECT_LT(tightest, 1e-3);
}

TEST(FitCamera, SeesEveryPointAndPicksTheLeastDistance) {
  pelvector<vec3> points;
  std::vector<vec3> pts = {vec3(3, 0, 1), vec3(-2, 1, 4), vec3(0.5f, -1, -3), vec3(6, 2, 2), vec3(-4, 0.5f, -1)};
  for (const vec3& p : pts) points.push_back(p);
  frame f;
  fitCamera(f, vec3(0.3f, -1, 0.2f), 1.0f, 0.5625f, 0, points);
  EXPECT_LT((f.rotation.row(2) - vec3(0.3f, -1, 0.2f).normalized()).length(), 1e-5);
  expectFitted(f, pts, 1.0f, 0.5625f);

  // Points along one line: the line lies along the wide side, seen from 10 m.
  pelvector<vec3> line;
  std::vector<vec3> linePts;
  for (int i = -10; i <= 10; i++) {
    line.push_back(vec3((float)i, 0, 0));
    linePts.push_back(vec3((float)i, 0, 0));
  }
  fitCamera(f, vec3(0, -1, 0), 1.0f, 0.5625f, 0, line);
  // Turned by t from the frame's x axis, the line needs 10 cos t / tanX and 10 sin t / tanY;
  // the best of the 128 headings (t = pi/2 - k pi/128) is the height the camera ends at.
  double least = 1e9;
  // At k = 0 the line lies along the short side and needs 10 / 0.5625 = 17.8; at k = 64 it lies
  // along the wide side and needs 10. A slanted line does better: k = 43, about 29.5 degrees,
  // needs 8.76, hence the bound of 9.
  for (int k = 0; k < 128; k++) {
    double t = detHalfPi - k * detPi / 128;
    double need = std::max(10 * std::fabs(std::cos(t)) / 1.0, 10 * std::fabs(std::sin(t)) / 0.5625);
    least = std::min(least, need);
  }
  EXPECT_LT(least, 9.0);
  // The line lies at y = 0 and the view is straight down, so the camera's height is its distance.
  EXPECT_NEAR(f.position.y, least, 1e-3);
  expectFitted(f, linePts, 1.0f, 0.5625f);
}

TEST(FitCamera, EqualHeadingsKeepTheFirst) {
  // One point: every heading needs no distance, so heading 0 stays.
  pelvector<vec3> one;
  one.push_back(vec3(1, 2, 3));
  frame first, f;
  fitCamera(first, vec3(0, -1, 0), 1.0f, 0.5f, 0, one);
  // A second call with the same point turned in by a quarter of a heading changes nothing.
  EXPECT_NEAR(first.position.x, 1, 1e-5);
  EXPECT_NEAR(first.position.z, 3, 1e-5);
  // Heading 0 is the perpendicular of the view direction. The match is exact, so a later heading
  // that ties must not replace it.
  vec3 heading0 = vec3(0, -1, 0).perpendicular();
  EXPECT_EQ(first.rotation.row(0), heading0);
  pelvector<vec3> none;
  fitCamera(f, vec3(0, -1, 0), 1.0f, 0.5f, 0, none);
  EXPECT_EQ(f.position, vec3());
}

TEST(FitCamera, TopViewTakesOnlySmallNearObjects) {
  std::unique_ptr<Scene> s(new Scene());
  // topViewCamera takes no scene and works on the global one. The pointer is cleared at the end,
  // before the scene is freed.
  mainScene = s.get();
  addBox(*s, vec3(1, 0, 2), vec3(1, 1, 1), true);
  addBox(*s, vec3(0, -30, 0), vec3(40, 1, 40), true);    // radius above 20
  addBox(*s, vec3(2500, 0, 0), vec3(1, 1, 1), true);     // beyond 2000
  s->resetCellCacheAndTransforms();
  pelvector<vec3> points;
  topViewCamera(points);
  // Eight points are the corners of the first box alone. Each lies sqrt(3) = 1.73 from its centre,
  // under the 1.8 checked below. The wide box has a radius of about 56.6.
  ASSERT_EQ(points.size(), 8);
  std::vector<vec3> pts;
  for (int i = 0; i < points.size(); i++) {
    EXPECT_LT((points[i] - vec3(1, 0, 2)).length(), 1.8);
    pts.push_back(points[i]);
  }
  EXPECT_LT(flyCamera.frame.rotation.row(2).y, -0.9999);
  expectFitted(flyCamera.frame, pts, 1.0f, 0.5625f);
  mainScene = nullptr;
}

// One call to the sink. The material and frame are copied at the call, so a later change to the
// mesh does not alter them; the pointer serves to tell which mesh it was.
struct Queued {
  pmesh* mesh;
  int material;
  frame at;
};
// The sink's function captures nothing, so it collects its calls here.
std::vector<Queued> queued;

TEST(DrawWorld, DrawsNothingInTheMenuNorBeforeTheFirstStep) {
  meshdrawsink sink{};
  // A mesh queued without a frame is recorded with the identity.
  sink.queueMesh = [](pmesh& m, const frame* f, float, uint8_t) {
    frame at;
    at.setIdentity();
    if (f) at = *f;
    queued.push_back(Queued{&m, m.material, at});
  };
  // The template meshes come first: building them installs the renderer's own sink.
  initRenderTables();
  setMeshDrawSink(sink);
  std::unique_ptr<Scene> s(new Scene());
  mainScene = s.get();
  SceneObject* box = addBox(*s, vec3(0, 0, 0), vec3(1, 1, 1), true);

  uiMode = UiMenu;
  drawWorld(0);
  EXPECT_TRUE(queued.empty());
  uiMode = UiDriving;
  s->stepCounter = 0;
  drawWorld(0);
  EXPECT_TRUE(queued.empty());

  s->stepCounter = 5;
  renderCamera.drivingFrame.setIdentity();
  renderCamera.drivingFrame.position = vec3(1, 2, 3);
  drawWorld(0);
  // The box is known by the address of its part and the head by its sphere template. The head sits
  // at the driving frame's position, with the identity rotation scaled to 0.15.
  bool boxSeen = false, headSeen = false;
  for (const Queued& q : queued) {
    boxSeen = boxSeen || q.mesh == &box->parts[0];
    if (q.mesh == &sphereTemplates[3]) {
      headSeen = true;
      EXPECT_EQ(q.material, 6);
      EXPECT_EQ(q.at.position, vec3(1, 2, 3));
      EXPECT_FLOAT_EQ(q.at.rotation.m[0], 0.15f);
    }
  }
  EXPECT_TRUE(boxSeen);
  EXPECT_TRUE(headSeen);
  // Puts an empty sink back, so that later drawing does not reach this test's list.
  setMeshDrawSink(meshdrawsink{});
  mainScene = nullptr;
}

TEST(UpdateCamera, EditorFliesAndTheMenuSwaysAboutTheOrigin) {
  std::unique_ptr<Scene> s(new Scene());
  mainScene = s.get();
  flyCamera.reset(vec3(0, 1.75f, -3));
  uiMode = UiEditor;
  updateCamera();
  EXPECT_EQ(viewMatrix, flyCamera.frame);
  EXPECT_EQ(focalScale, 1.0f);
  EXPECT_EQ(nearPlane, 0.05f);
  uiMode = UiMenu;
  cameraTicks = 1000;
  updateCamera();
  frame a = viewMatrix;
  cameraTicks = 5000;
  updateCamera();
  EXPECT_EQ(a.position, vec3());
  EXPECT_EQ(viewMatrix.position, vec3());
  // Both positions are equal, so this distance comes from the rotation alone: the menu camera
  // turns with cameraTicks but stays in place.
  EXPECT_GT(frameDistance(a, viewMatrix), 0.1);
  mainScene = nullptr;
}

}  // namespace
