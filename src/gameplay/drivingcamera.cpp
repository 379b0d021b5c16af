/*
 * Works out where the driving camera sits and draws the world. Each update runs computeViews,
 * which moves six candidate views on from the car's chassis and blend frames, then applies the
 * view keys and blends the views by eased weights into outputFrame, focal and nearPlane. The
 * selected outside view goes through findCameraEye, which searches for an eye point clear of
 * static and sleeping objects. The easing works per call, not per second, so the feel depends on a
 * steady call rate. drawWorld queues the scene, the mirrors and a sphere for the driver's head.
 */
#include "gameplay/drivingcamera.h"

#include <string.h>

#include "foundation/detmath.h"
#include "foundation/ranmar.h"
#include "geometry/meshdraw.h"
#include "geometry/minheap.h"
#include "geometry/pmesh.h"
#include "gameplay/runrecord.h"
#include "gameplay/tick.h"
#include "levels/bridge.h"
#include "physics/cardesc.h"
#include "physics/scene.h"
#include "platform/media/input.h"
#include "render/mirrors.h"
#include "render/renderframe.h"
#include "vehicles/mirrors.h"

DrivingCamera drivingCamera;

namespace {

// Camera sample bytes.
enum { KeyA = 0, KeyD = 1, KeyW = 2, KeyS = 3, KeyQ = 4, KeyE = 5, FirstViewKey = 6 };
constexpr int ScanReturn = 28;

// Covers the fraction gain of the remaining gap in each call: from 0 towards 1 at 0.04 gives 0.04,
// then 0.0784.
float ease(float value, double target, double gain) { return (float)((double)value + (target - (double)value) * gain); }

vec3 ease(const vec3& v, const vec3& target, double gain) {
  return vec3(ease(v.x, target.x, gain), ease(v.y, target.y, gain), ease(v.z, target.z, gain));
}

// Looks from eye towards target; the up hint picks the roll.
frame lookAt(const vec3& eye, const vec3& target, const vec3& up) {
  // up must not be parallel to the line of sight, or the cross product vanishes and there is no
  // side axis. Looking along +z with up +y gives side +x.
  vec3 d = (target - eye).normalized();
  vec3 side = d.cross(up).normalized().negate();
  frame f;
  f.rotation = mat3(side, side.negate().cross(d), d);
  f.position = eye;
  return f;
}

bool isSeatView(int v) { return v >= 2 && v <= 5; }

// The search candidates of findCameraEye.
struct EyeCandidate {
  // Counted in multiples of direction, which is not a unit vector once its y has been halved.
  float distance;
  vec3 direction;
  plane left;  // the face it last left; zero while it never moved
};
struct EyeEntry {
  float distance;
  int index;
};
bool eyeLess(const EyeEntry& a, const EyeEntry& b) {
  // Equal distances are ordered by index, so the pop order is fully determined.
  return a.distance < b.distance || (a.distance == b.distance && a.index < b.index);
}

constexpr int EyeCandidates = 16;
constexpr int EyeMaxPops = 1024;
constexpr float EyeClearance = 0.2f;
// Slightly less than EyeClearance, so that rounding does not make a point just pushed clear count
// as touching again.
constexpr float EyeMargin = 0.198f;

// Pushes the candidate out of every static or sleeping part that holds its point; true when
// it moved.
bool pushOut(Scene& scene, const vec3& E, EyeCandidate& c) {
  bool moved = false;
  for (int i = 0; i < scene.objectCount(); i++) {
    SceneObject& o = scene.object(i);
    if (!o.isAlive() || !(o.isStatic() || o.isAsleep()) || o.triggerBlock != 0) continue;
    // Taken afresh for each object, so that a push out of an earlier one counts here.
    vec3 q = E + c.direction * c.distance;
    if (!((double)(q - o.frame.position).length() < (double)o.radius + EyeClearance)) continue;
    for (int k = 0; k < o.parts.size(); k++) {
      pmesh& part = o.parts[k];
      if (!((double)(q - part.worldCentre).length() < (double)part.radius + EyeClearance)) continue;
      if (!part.containsPointMargin(q, EyeMargin)) continue;
      bool found = false;
      float bestT = 0;
      plane best;
      for (int p = 0; p < part.wplanes.size(); p++) {
        const plane& pl = part.wplanes[p];
        double dn = c.direction.dot(pl.normal);
        // Faces that the direction runs along or away from can never be the way out, and a tiny dn
        // would blow up the division.
        if (!(dn > 0.0001)) continue;
        // Distance along the direction until the point is EyeClearance outside this face: at -0.3
        // with dn 0.5 it is (0.2 + 0.3) / 0.5 = 1. The smallest one wins, as being outside one
        // face is enough to leave a convex part.
        float t = (float)(((double)EyeClearance - pl.distance(q)) / dn);
        if (!found || t < bestT) {
          found = true;
          bestT = t;
          best = pl;
        }
      }
      if (!found) continue;
      c.distance = (float)((double)c.distance + bestT);
      c.left = best;
      moved = true;
    }
  }
  return moved;
}

// From the free point P back towards the wanted eye E, sliding along what it touches.
vec3 slideBack(Scene& scene, const vec3& E, const vec3& P, const vec3& faceNormal) {
  vec3 A = E - P;
  // Without its component along the normal, the slide runs parallel to the face and does not head
  // back into it.
  A.removeComponent(faceNormal);
  A.normalize();
  vec3 cur = P;
  for (int pass = 0; pass < 2; pass++) {
    // The point on the slide line nearest to E. The dot product is signed, so it does not matter
    // which way A points.
    vec3 G = cur + A * (float)(E - cur).dot(A);
    // Keeps each step below about 0.2 and gives at least one: a length of 1 makes 1 + 5 = 6 steps.
    int steps = 1 - roundToInt(-5.0 * (double)(G - cur).length());
    vec3 step = (G - cur) * (float)(1.0 / steps);
    bool touched = false;
    for (int k = 0; k < steps; k++) {
      vec3 free = cur;
      cur += step;
      vec3 N;
      if (!sphereTouchesStatic(scene, cur, EyeMargin, -1, &N)) continue;
      vec3 touch = cur;
      // Halves the gap between the last free and the first touching point eight times, to 1/256 of
      // a step, and then keeps the free end.
      for (int h = 0; h < 8; h++) {
        vec3 mid = (free + touch) * 0.5f;
        if (sphereTouchesStatic(scene, mid, EyeMargin, -1, nullptr))
          touch = mid;
        else
          free = mid;
      }
      cur = free;
      // The second pass follows the crease where the touched surface meets the first face, the one
      // direction that lies in both.
      A = N.cross(faceNormal).normalized();
      touched = true;
      break;
    }
    if (!touched) cur = G;
  }
  return cur;
}

}  // namespace

DrivingCamera::DrivingCamera() {
  memset((void*)this, 0, sizeof *this);
  outputFrame.setIdentity();
  reset(-0.5f);
}

void DrivingCamera::reset(float angle) {
  // Clears updateCount too, so the next updates settle the views again. Members must stay plain
  // data to survive being zeroed like this.
  memset((void*)this, 0, sizeof *this);
  prevChassisFrame.setIdentity();
  prevBlendFrame.setIdentity();
  headFrame.setIdentity();
  outsideSetup[0] = vec3(0, 60, 0);
  outsideSetup[1] = vec3(0, 60, 0);
  ::userCamera = false;
  view = hardMode == 1 ? 5 : 0;
  lastInsideView = 5;
  // Starts at full weight, so the first view does not fade in.
  weights[view] = 1.0f;
  outsideAngles[0].x = angle;
}

void DrivingCamera::computeViews(const frame& C, const frame& B, const CarDesc& desc, const uint8_t* s) {
  const double A = s[KeyA], D = s[KeyD], W = s[KeyW], S = s[KeyS], Q = s[KeyQ], E = s[KeyE];

  // The car's motion, smoothed.
  vec3 blendMove = B.position - prevBlendFrame.position;
  smoothedVelocity = ease(smoothedVelocity, blendMove, 0.01);
  // Eased element by element, so this is not an exact rotation; the lean below reads a single
  // component of it.
  for (int k = 0; k < 9; k++) smoothedCarFrame.rotation.m[k] = ease(smoothedCarFrame.rotation.m[k], B.rotation.m[k], 0.02);
  smoothedCarFrame.position = ease(smoothedCarFrame.position, B.position, 0.02);

  // Keys turn, tilt and zoom the current outside view.
  if (view == 0 || view == 1) {
    vec3& speed = outsideAngleSpeed[view];
    speed.x = (float)((double)speed.x + (D - A) * 0.00045 / 255);
    speed.y = (float)((double)speed.y + (S - W) * 0.00025 / 255);
    speed.z = (float)((double)speed.z + (E - Q) * 0.0045 / 255);
    // Damping sets the top speed: a fully held D adds 0.00045 per call, and the turn levels off
    // near 0.00045 * 0.97 / 0.03 = 0.0146.
    speed *= 0.97f;
    outsideAngles[view] += speed;
  }

  const vec3 bx = B.rotation.row(0), bz = B.rotation.row(2);
  for (int i = 0; i < 2; i++) {
    const float turn = outsideAngles[i].x, tilt = outsideAngles[i].y, zoom = outsideAngles[i].z;
    float& f = forwardValue[i];
    mat3 R;
    // Tilts view 0 with the slope of the car; the cosine fades this out as the user turns the view
    // to the side.
    double lean = i == 0 ? 0.7 * detAsin(detCos(turn) * (double)smoothedCarFrame.rotation.row(2).y) : 0.0;
    R.rotateX((double)tilt + desc.outsideView.y + lean);
    R.rotateY(outsideYaw[i]);

    double side = 60.0 * smoothedVelocity.dot(bx);
    if (side < 0) side = -side;
    double ahead = smoothedVelocity.dot(bz);
    f = ease(f, ahead > 0 ? 1.0 : 0.0, 0.01);

    vec3 V((float)(60.0 * ahead + side), (float)((double)f * side), 0);
    if (V.lengthSq() > 1) V.normalize();
    double m = V.x < 0 ? -(double)V.x : (double)V.y;
    // Moves the pivot's goal along the car with its motion: standing gives -1.5, fast ahead (V.x =
    // 1) gives 0.5 and fast reverse (V.x = -1, m = 1) gives -2.5.
    vec3 P = B.position + bz * (float)(m + 2.0 * V.x - 1.5);

    vec3 dir;
    if (i == 1) {
      dir = vec3(1, 0, 0);
    } else {
      vec3 Wv = smoothedVelocity * 66.667f;
      Wv -= bz * (float)(2.0 * (1.0 - f) * bz.dot(Wv));
      // Kept shorter than the unit vector bz, so that the sum below cannot vanish before it is
      // normalised.
      if (Wv.lengthSq() > 0.81) Wv.setLength(0.9f);
      dir = (Wv * f + bz).normalized();
    }
    float q = dir.toLocal(R).x;
    // A feedback loop: half of the sideways part of dir is corrected in each call, until the view
    // lines up with it.
    outsideYaw[i] = (float)((double)outsideYaw[i] - 0.5 * q);

    vec3& pivot = outsideSetup[i];
    vec3& pivotSpeed = outsidePivotSpeed[i];
    vec3 pull = P + smoothedVelocity * (float)(8.0 * f) - pivot + R.row(0) * (float)(50.25 * f * q);
    // The car's own move is the base and the pull only corrects the rest, so at steady speed the
    // pivot keeps up without a lasting lag.
    vec3 wanted = blendMove + pull * 0.03f;
    pivotSpeed = ease(pivotSpeed, wanted, 0.06);
    pivot += pivotSpeed;

    // The user's turn comes after q was measured, otherwise the yaw loop would steer it away
    // again.
    R.rotateRowsBy(vec3(0, turn, 0));
    viewFrames[i].rotation = R;
    viewFrames[i].position = pivot + R.apply(vec3(0, 0, (float)((double)zoom + desc.outsideView.z)));
    // The search is run just for the selected view, and its result replaces the rotation as well
    // as the position.
    if (i == view && mainScene)
      viewFrames[i] = findCameraEye(*mainScene, pivot, viewFrames[i].position, viewFrames[i].rotation.row(1));
    viewFocal[i] = 0.85f;
    viewNear[i] = (float)(0.12 + 0.001 * (zoom < 0 ? -(double)zoom : (double)zoom));
  }

  // The driver's head: a spring towards the eye point, turning with the chassis.
  vec3 chassisMove = C.position - prevChassisFrame.position;
  vec3 eye = C.transform(desc.cameraOffset);
  headSpeed = ease(headSpeed, chassisMove + (eye - headPoint) * 0.13f, 0.35);
  headPoint += headSpeed;
  vec3 t = C.rotation.mulTransposed(prevChassisFrame.rotation).rotationVector();
  vec3 h = C.rotation.mulTransposed(headFrame.rotation).rotationVector();
  // The head takes over the chassis turn of this call plus a twentieth of the angle still between
  // them, so it lags in bends and then catches up.
  headTurnRate = ease(headTurnRate, t + h * 0.05f, 0.3);
  headFrame.rotation.rotateRowsByVector(headTurnRate.negate());
  headFrame.position = headPoint;

  vec3 lookTarget;
  double yawTarget = desc.cameraParam;
  if (view >= 3 && view <= 5) {
    // Full W moves the eye by 0.5 in x and 0.3 in z; A or D alone moves it by 0.3 in z and turns
    // the view through yawTarget.
    lookTarget = vec3((float)(0.5 * (W - S) / 255), 0, (float)(0.3 * (W + A + D) / 255));
    yawTarget = (double)desc.cameraParam - 1.4 * A / 255 + 1.1 * D / 255;
  }
  lookOffsets = ease(lookOffsets, lookTarget, 0.04);
  view5Yaw = ease(view5Yaw, yawTarget, 0.02);
  if (view == 2) {
    insideOffset[0] = (float)((double)insideOffset[0] + (D - A) * 0.01 / 255);
    insideOffset[1] = (float)((double)insideOffset[1] + (S - W) * 0.01 / 255);
  }
  insideOffsetEased[0] = ease(insideOffsetEased[0], insideOffset[0], 0.04);
  insideOffsetEased[1] = ease(insideOffsetEased[1], insideOffset[1], 0.04);

  // Seat view of F1-F3.
  {
    const double a = insideOffsetEased[0], b = insideOffsetEased[1];
    frame& v = viewFrames[2];
    v = headFrame;
    v.position += C.rotation.apply(vec3(-0.7f, -0.1f, 0.1f));
    // The order matters, since rotations do not commute. With a = 0 the two z turns, b and -b,
    // cancel and the x turn is zero.
    v.rotation.rotateColumnsByVector(vec3(0, 0, (float)b));
    v.rotation.rotateColumnsByVector(vec3(0, (float)a, 0));
    v.rotation.rotateColumnsByVector(vec3(0, 0, (float)(-b * detCos(a))));
    v.rotation.rotateColumnsByVector(vec3((float)(0.3 * b * detSin(a)), 0, 0));
    viewFocal[2] = desc.cameraParams[0];
    viewNear[2] = 0.12f;
  }
  // Seat view of F4.
  {
    frame& v = viewFrames[5];
    v = headFrame;
    v.position += C.rotation.apply(lookOffsets);
    const double x = lookOffsets.x;
    v.rotation.rotateColumnsByVector(vec3(0, view5Yaw, 0));
    // A square that keeps its sign: x = 0.5 gives -0.05, and small offsets hardly tilt the view.
    v.rotation.rotateColumnsByVector(vec3(0, 0, (float)(-0.2 * (x < 0 ? -x : x) * x)));
    viewFocal[5] = desc.cameraParams[3];
    viewNear[5] = 0.12f;
  }
  // The mirror views look from the eye at each mirror, through the head's rotation.
  for (int k = 0; k < 2; k++) {
    vec3 d = desc.mirrorPosition[k] - (desc.cameraOffset + lookOffsets);
    d.x = (float)((double)d.x + (k == 0 ? 0.22 : -0.37));
    vec3 look = d.normalized();
    vec3 side = look.cross(vec3(0, 1, 0)).normalized().negate();
    vec3 up = side.negate().cross(look);
    frame& v = viewFrames[3 + k];
    v.rotation = headFrame.rotation.mul(mat3(side, up, look));
    v.position = headPoint + C.rotation.apply(lookOffsets);
    viewFocal[3 + k] = desc.cameraParams[1 + k];
    viewNear[3 + k] = 0.1f;
  }
  focusedMirror = view == 3 ? 0 : view == 4 ? 1 : -1;

  // Stored last, because the motion above is measured against the frames of the previous call.
  prevChassisFrame = C;
  prevBlendFrame = B;
}

void DrivingCamera::update(const frame& followed, const frame& followedBlend, const CarDesc& desc) {
  uint8_t sample[15];
  memcpy(sample, cameraSample.b, sizeof sample);
  int runs = 1;
  if (updateCount < 3) {
    // Settle, so that a start shows the views in place rather than swinging in.
    memset(sample, 0, sizeof sample);
    // Three updates make 768 runs, after which an offset eased at 0.01 is down to 0.99^768, about
    // 0.04 percent.
    runs = 256;
  }
  for (int r = 0; r < runs; r++) computeViews(followed, followedBlend, desc, sample);

  // Return chooses the previous selection again, so it toggles between the last two views.
  int chosen = 0;
  if (keyHit[ScanReturn]) {
    keyHit[ScanReturn] = 0;
    chosen = previousSelection;
  }
  // Selections 1 to 3 share view 2 and differ in their seat offset; 4 is the other seat, 5 and 6
  // the mirrors, 7 and 8 the outside views.
  static const int keyView[8] = {2, 2, 2, 5, 3, 4, 0, 1};
  static const float seatOffset[3][2] = {{-2.1f, 1.3f}, {-1.35f, 1.34f}, {-0.8f, 1.7f}};
  for (int k = 1; k <= 8; k++) {
    // A chosen of 0 matches no k. If several keys are down, the highest one wins, as later passes
    // overwrite earlier ones.
    if (!(sample[FirstViewKey + k - 1] > 127 || k == chosen)) continue;
    previousSelection = selection;
    selection = k;
    view = keyView[k - 1];
    if (k <= 3) {
      insideOffset[0] = seatOffset[k - 1][0];
      insideOffset[1] = seatOffset[k - 1][1];
    }
  }

  // Seat and mirror views blend about car 0's published rotation.
  const mat3& carRotation = cameraTarget.rotation;
  double sumW = 0, sumFocal = 0, sumNear = 0;
  double pos[3] = {0, 0, 0}, rot[3] = {0, 0, 0};
  for (int v = 2; v <= 5; v++) {
    // The last inside view keeps a trace of weight while an outside view is shown: 0.02 squared is
    // 0.0004, still above the 0.0001 needed below, so insideBlendFrame remains usable.
    double target = v == view ? 1.0 : v == lastInsideView ? 0.02 : 0.0;
    weights[v] = ease(weights[v], target, 0.04);
    double w = (double)weights[v] * weights[v];
    const frame& f = viewFrames[v];
    // Averaged as rotation vectors relative to the car, since a weighted sum of matrices would not
    // be a rotation.
    vec3 r = carRotation.mulTransposed(f.rotation).rotationVector();
    pos[0] += f.position.x * w;
    pos[1] += f.position.y * w;
    pos[2] += f.position.z * w;
    rot[0] += r.x * w;
    rot[1] += r.y * w;
    rot[2] += r.z * w;
    sumW += w;
    // Focal lengths are averaged as square roots and squared at the end: 1 and 4 at equal weight
    // give 1.5 squared, 2.25.
    sumFocal += detSqrt(viewFocal[v]) * w;
    sumNear += viewNear[v] * w;
  }
  if (isSeatView(view)) lastInsideView = view;
  frame blend;
  blend.setIdentity();
  if (sumW > 0.0001) {
    blend.rotation = carRotation;
    blend.rotation.rotateRowsBy(vec3((float)(rot[0] / sumW), (float)(rot[1] / sumW), (float)(rot[2] / sumW)));
    blend.position = vec3((float)(pos[0] / sumW), (float)(pos[1] / sumW), (float)(pos[2] / sumW));
  }
  insideBlendFrame = blend;

  // The outside views on top.
  double total = sumW;
  for (int i = 0; i < 2; i++) {
    weights[i] = ease(weights[i], i == view ? 1.0 : 0.0, 0.025);
    double w = (double)weights[i] * weights[i];
    total += w;
    // Mixing in each view by its share of the running total yields a weighted mean: weights 1, 1
    // and 2 give ratios 1/2 and 2/4, so final shares of 1/4, 1/4 and 1/2.
    double ratio = w / total;
    if (ratio > 0.0001) blend.interpolate(blend, viewFrames[i], (float)ratio);
    sumFocal += detSqrt(viewFocal[i]) * w;
    sumNear += viewNear[i] * w;
  }

  updateCount++;
  outputFrame = blend;
  nearPlane = (float)(sumNear / total);
  double meanFocal = sumFocal / total;
  focal = (float)(meanFocal * meanFocal);
}

bool sphereTouchesStatic(Scene& scene, const vec3& centre, float radius, int excluded, vec3* normal) {
  // Looks just at the objects cached for the cell around centre, and stops at the first part
  // touched, which need not be the nearest.
  CacheCell& cell = scene.cellCache.getCell(centre, scene);
  for (int e = 0; e < cell.entryCount; e++) {
    const CacheEntry& entry = cell.entries[e];
    // The index is checked before it is used to fetch the object. An excluded of -1 leaves nothing
    // out.
    if (entry.object < 0 || entry.object >= scene.objectCount() || entry.object == excluded) continue;
    SceneObject& o = scene.object(entry.object);
    if (!o.isAlive() || !o.isStatic() || o.triggerBlock != 0) continue;
    // Skips entries whose top lies below the sphere: at y = 5 and radius 0.198, top must exceed
    // 4.802.
    if (!((double)entry.top > (double)centre.y - radius)) continue;
    if (!((double)(centre - o.frame.position).length() < (double)radius + o.radius)) continue;
    for (int k = 0; k < o.parts.size(); k++) {
      pmesh& part = o.parts[k];
      if (!((double)(centre - part.worldCentre).length() < (double)radius + part.radius)) continue;
      if (part.containsPointNormal(centre, radius, normal)) return true;
    }
  }
  return false;
}

frame findCameraEye(Scene& scene, const vec3& T, const vec3& E, const vec3& U) {
  // A generator of its own, seeded afresh: the search never touches the scene's.
  ranmar rng;
  EyeCandidate cands[EyeCandidates];
  EyeEntry entries[EyeCandidates];
  MinHeap<EyeEntry, eyeLess> heap{entries, 0, EyeCandidates};
  for (int c = 0; c < EyeCandidates; c++) {
    // Drawn in separate declarators to fix their order; calls placed directly among the
    // constructor's arguments could be evaluated in any order.
    double r1 = rng.next(), r2 = rng.next(), r3 = rng.next();
    vec3 d = vec3((float)(r3 - 0.5), (float)(r2 - 0.5), (float)(r1 - 0.5)).normalized();
    // Flattens the directions, so that escapes go sideways rather than up or down.
    d.y *= 0.5f;
    cands[c].distance = 0;
    cands[c].direction = d;
    cands[c].left = plane();
    heap.push(EyeEntry{0, c});
  }
  for (int pops = 0; pops < EyeMaxPops && heap.count > 0; pops++) {
    int idx = heap.pop().index;
    EyeCandidate& c = cands[idx];
    if (pushOut(scene, E, c)) {
      // Queued again at its new distance, so the candidate nearest to E is tried next. Each has at
      // most one entry, so the array of 16 is enough.
      heap.push(EyeEntry{c.distance, idx});
      continue;
    }
    vec3 P = E + c.direction * c.distance;
    // Free, but on the far side of the face it left as seen from the pivot.
    if ((P - T).dot(c.left.normal) > 0) continue;
    return lookAt(slideBack(scene, E, P, c.left.normal), T, U);
  }
  // No candidate worked, so the wanted eye is used as it is, or identity when it is within 1 of
  // the pivot.
  if ((T - E).lengthSq() > 1) return lookAt(E, T, U);
  frame id;
  id.setIdentity();
  return id;
}

namespace {

void queueAt(pmesh& mesh, const frame& at, float radius) {
  const meshdrawsink& sink = meshDrawSink();
  if (sink.queueMesh) sink.queueMesh(mesh, &at, radius, 0);
}

constexpr int HeadMaterial = 6;
constexpr int HeadSphere = 3;
constexpr float HeadScale = 0.15f;

}  // namespace

void drawWorld(int pass) {
  (void)pass;
  // Read once, so that the whole pass draws in one mode even if it changes meanwhile.
  int mode = uiMode.load();
  Scene* scene = mainScene;
  if (mode == UiMenu || !scene) return;
  if (mode == UiDriving && scene->stepCounter == 0) return;
  // Trigger plates are hidden only while driving, so the scene draws in the mode's context.
  scene->draw(mode);
  if (mirrorPanelPass && scene->cars.size() > 0) drawMirrors(*scene, scene->cars[0]);
  // The head sits at the seat views, so that it shows in the mirrors.
  pmesh& head = sphereTemplates[HeadSphere];
  head.material = HeadMaterial;
  frame at = renderCamera.drivingFrame;
  at.rotation = at.rotation.scaled(HeadScale);
  // The bounding radius is measured from the frame's origin, so it includes the offset of the
  // mesh's centre, and it shrinks with the same scale as the rotation.
  queueAt(head, at, (head.localCentre.length() + head.radius) * HeadScale);
  if (mode == UiEditor) {
    frame id;
    id.setIdentity();
    for (int r = 0; r < bridges.size(); r++)
      for (int m = 0; m < bridges[r].meshes.size(); m++) queueAt(bridges[r].meshes[m], id, 1000.0f);
  }
}
