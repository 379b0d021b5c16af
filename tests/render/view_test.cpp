// Projection, view transforms, frustum planes and the cursor ray.
#include <gtest/gtest.h>

#include <cmath>

#include "foundation/ranmar.h"
#include "render/device.h"
#include "render/view.h"

namespace {

// v x M for a point with w = 1.
void transformPoint(const float* m, const vec3& p, double out[4]) {
  // The point is a row vector, so the translation stands in m[12] to m[14] and out[3] is the w to
  // divide by. Summing in double keeps the helper's own rounding well below the tolerances.
  for (int c = 0; c < 4; c++) out[c] = (double)p.x * m[c] + (double)p.y * m[4 + c] + (double)p.z * m[8 + c] + m[12 + c];
}

// Away from the origin and turned about two axes, so a swapped axis or a wrong sign changes the
// results.
frame someCamera() {
  frame f;
  f.rotation.setIdentity();
  f.rotation.rotateY(0.7);
  f.rotation.rotateX(-0.3);
  f.position = vec3(3.0f, 1.5f, -7.0f);
  return f;
}

TEST(View, ProjectionMapsTheFieldOfViewAndDepthRange) {
  // a is the slope x / z at the right edge and b the width over the height, so the top edge has
  // the slope a / b = 0.75.
  const float a = 1.0f, b = 4.0f / 3.0f, nearPlane = 0.1f;
  setProjection(a, b, nearPlane);
  double c[4];
  // A depth of -1 means the depth is not checked for that point.
  struct Case {
    vec3 p;
    double ndcX, ndcY, depth;
  } cases[] = {
      {vec3(5.0f, 0.0f, 5.0f), 1.0, 0.0, -1},                // x = a z: right edge
      {vec3(0.0f, 5.0f * a / b, 5.0f), 0.0, 1.0, -1},        // y = (a / b) z: top edge
      {vec3(0.0f, 0.0f, nearPlane), 0.0, 0.0, 0.0},          // near plane: depth 0
      {vec3(0.0f, 0.0f, FAR_PLANE), 0.0, 0.0, 1.0},          // far plane: depth 1
  };
  for (const Case& k : cases) {
    transformPoint(projectionMatrix, k.p, c);
    EXPECT_NEAR(c[0] / c[3], k.ndcX, 1e-5);
    EXPECT_NEAR(c[1] / c[3], k.ndcY, 1e-5);
    if (k.depth >= 0) {
      EXPECT_NEAR(c[2] / c[3], k.depth, 1e-5);
    }
  }
  // Aspect 0 is the screen's.
  screenAspect = 1.6f;
  setProjection(0.8f, 0.0f, 1.0f);
  // Element 5 is the inverse of the top edge's slope, b / a, here 1.6 / 0.8 = 2.
  EXPECT_FLOAT_EQ(projectionMatrix[5], 1.6f / 0.8f);
}

TEST(View, ViewFromFrameEqualsTheStoredCameraLookingAtTheFramedPoint) {
  ranmar r;
  setProjection(1.0f, 1.25f, 0.5f);
  for (int trial = 0; trial < 50; trial++) {
    frame camera, f;
    camera.rotation.setIdentity();
    camera.rotation.rotateY(r.next() * 6.0);
    camera.rotation.rotateX(r.next() * 3.0 - 1.5);
    camera.position = vec3((float)r.next() * 20 - 10, (float)r.next() * 20 - 10, (float)r.next() * 20 - 10);
    f.rotation.setIdentity();
    f.rotation.rotateX(r.next() * 6.0);
    f.rotation.rotateY(r.next() * 6.0);
    f.position = vec3((float)r.next() * 20 - 10, (float)r.next() * 20 - 10, (float)r.next() * 20 - 10);
    vec3 v((float)r.next() * 4 - 2, (float)r.next() * 4 - 2, (float)r.next() * 4 - 2);

    // setViewFromFrame builds on the stored camera, so the camera is stored first. It also
    // overwrites viewMatrix4, so the direct result has to be taken before that call.
    storeCameraFrame(camera);
    applyStoredCamera();
    double direct[4];
    transformPoint(viewMatrix4, f.transform(v), direct);
    vec3 expected = (f.transform(v) - camera.position).toLocal(camera.rotation);
    EXPECT_NEAR(direct[0], expected.x, 1e-4);
    EXPECT_NEAR(direct[2], expected.z, 1e-4);

    // From here the view matrix takes points in f's own space. Passing v itself must give what
    // f.transform(v) gave through the plain camera view.
    setViewFromFrame(f);
    double framed[4];
    transformPoint(viewMatrix4, v, framed);
    for (int k = 0; k < 3; k++) EXPECT_NEAR(framed[k], direct[k], 2e-4) << "trial " << trial << " axis " << k;
  }
}

TEST(View, CursorRayThroughCentreAndEdges) {
  // A mode of the window's own shape: no bars.
  screenWidth = clientWidth = 800;
  screenHeight = clientHeight = 600;
  cursorYScale = 1.0f;
  // setProjection also works out the cursor mapping from the screen and client sizes, so these
  // must be set before the call.
  setProjection(0.9f, 4.0f / 3.0f, 0.1f);
  vec3 c = cursorRayAt(400, 300);
  EXPECT_FLOAT_EQ(c.x, 0.0f);
  EXPECT_FLOAT_EQ(c.y, 0.0f);
  EXPECT_FLOAT_EQ(c.z, 1.0f);
  EXPECT_FLOAT_EQ(cursorRayAt(0, 300).x, -0.9f);
  // Pixel rows count downwards while the ray's y points up, so row 0 gives the positive top edge,
  // 0.9 * 3 / 4 = 0.675.
  EXPECT_NEAR(cursorRayAt(400, 0).y, 0.9f * 3.0f / 4.0f, 1e-6);
  // A minimised window keeps the last mapping instead of dividing by zero.
  clientWidth = 0;
  clientHeight = 0;
  setProjection(0.5f, 2.0f, 0.1f);
  // The new half width of 0.5 is not taken over: the left edge still gives -0.9.
  EXPECT_FLOAT_EQ(cursorRayAt(0, 300).x, -0.9f);
  EXPECT_TRUE(std::isfinite(cursorRayAt(17, 5).y));
}

TEST(View, FullScreenOfAnotherShapeMapsTheCursorThroughTheLetterbox) {
  // A 4:3 mode on a 16:9 desktop: the frame is 1440 wide, from x = 240.
  screenWidth = 1024;
  screenHeight = 768;
  clientWidth = 1920;
  clientHeight = 1080;
  cursorYScale = 1.0f;
  setProjection(0.9f, 4.0f / 3.0f, 0.1f);
  EXPECT_FLOAT_EQ(cursorRayAt(960, 540).x, 0.0f);
  EXPECT_FLOAT_EQ(cursorRayAt(240, 540).x, -0.9f);
  // The right edge of the frame is 240 + 1440 = 1680, and the ray there mirrors the one at 240.
  EXPECT_FLOAT_EQ(cursorRayAt(1680, 540).x, 0.9f);
  EXPECT_NEAR(cursorRayAt(960, 0).y, 0.9f * 3.0f / 4.0f, 1e-6);
  // A 16:10 mode on a 4:3 screen: bars above and below.
  screenWidth = 1280;
  screenHeight = 800;
  clientWidth = 1024;
  clientHeight = 768;
  setProjection(0.9f, 1.6f, 0.1f);
  // The picture is 1024 / 1.6 = 640 high, which leaves bars of (768 - 640) / 2 = 64. Row 64 is
  // therefore its top edge, with the slope 0.9 / 1.6 = 0.5625.
  EXPECT_NEAR(cursorRayAt(512, 64).y, 0.9f / 1.6f, 1e-6);
  EXPECT_FLOAT_EQ(cursorRayAt(512, 384).y, 0.0f);
  screenWidth = 1024;
  screenHeight = 768;
}

TEST(View, ProjectedPointCastBackThroughTheCursorLiesOnTheRay) {
  struct Case {
    int width, height;
  } cases[] = {{1024, 768}, {1280, 800}, {768, 1024}};
  for (const Case& k : cases) {
    screenWidth = clientWidth = k.width;
    screenHeight = clientHeight = k.height;
    screenAspect = (float)k.width / k.height;
    portraitMode = k.height > k.width;
    // In portrait the picture keeps a landscape shape. For 768 x 1024 the aspect 0.75 becomes
    // 1.3333, the picture is 768 / 1.3333 = 576 high and starts at row 512 - 288 = 224.
    if (portraitMode) screenAspect = 1.0f / screenAspect;
    cursorYScale = portraitMode ? screenAspect * screenAspect : 1.0f;
    // The picture's rectangle on the screen (letterboxed in portrait).
    double pictureHeight = portraitMode ? std::round(k.width / screenAspect) : k.height;
    double pictureTop = portraitMode ? std::round(k.height / 2 - pictureHeight * 0.5) : 0;
    setProjection(0.85f, 0.0f, 0.2f);
    storeCameraFrame(someCamera());
    applyStoredCamera();
    const vec3 points[] = {vec3(3.5f, 1.0f, -3.0f), vec3(5.0f, 3.0f, 2.0f), vec3(-1.0f, -0.5f, 4.0f)};
    for (const vec3& w : points) {
      double c[4];
      transformPoint(viewProjection, w, c);
      // w must be positive, that is, the point lies in front of the eye; otherwise the division
      // below would mirror it.
      ASSERT_GT(c[3], 0.0);
      // Clip coordinates from -1 to 1 become pixels. y is flipped, since rows count downwards, and
      // is laid into the picture's rectangle.
      double px = (c[0] / c[3] + 1) * 0.5 * k.width;
      double py = pictureTop + (1 - c[1] / c[3]) * 0.5 * pictureHeight;
      vec3 ray = cursorRayAt((int)std::lround(px), (int)std::lround(py));
      // The cursor ray has z = 1, so the point in camera space is compared by its slopes x / z and
      // y / z.
      vec3 view = (w - storedEye).toLocal(storedCameraRotation);
      // Within the rounding of the pixel position.
      EXPECT_NEAR(ray.x, view.x / view.z, 2.0 * 0.85 / k.width) << k.width << "x" << k.height;
      EXPECT_NEAR(ray.y, view.y / view.z, 2.0 * 0.85 / k.width * 2) << k.width << "x" << k.height;
    }
  }
}

TEST(View, FrustumPlanesKeepSpheresTouchingFromOutside) {
  screenAspect = 4.0f / 3.0f;
  setProjection(1.0f, 0.0f, 0.1f);
  storeCameraFrame(someCamera());
  applyStoredCamera();
  const float r = 2.0f;
  for (int i = 0; i < 4; i++) {
    const FrustumPlane& p = frustumPlanes[i];
    EXPECT_NEAR(p.normal.length(), 1.0f, 1e-5);
    // The eye lies on every side plane; move along the plane's normal.
    vec3 along = storedCameraRotation.row(2) * 50.0f;
    vec3 inside = storedEye + along;
    EXPECT_FALSE(sphereOutsideFrustum(inside, 0.0f));
    // The normals point out of the frustum, so this centre lies r outside the plane. A sphere of
    // slightly more than r still reaches the plane and must be kept; 0.01 further out, a sphere of
    // r no longer does.
    vec3 onEdge = storedEye + p.normal * r;
    EXPECT_FALSE(sphereOutsideFrustum(onEdge, r * 1.0001f)) << "plane " << i;
    vec3 beyond = storedEye + p.normal * (r + 0.01f);
    EXPECT_TRUE(sphereOutsideFrustum(beyond, r)) << "plane " << i;
  }
  // The right plane really is on the camera's right.
  vec3 right = storedEye + storedCameraRotation.row(2) * 10.0f + storedCameraRotation.row(0) * 20.0f;
  // A positive value means outside. The point is 10 ahead and 20 to the right, a slope of 2 where
  // the edge has 1, so it lies beyond plane 2.
  EXPECT_GT(frustumPlanes[2].normal.dot(right) - frustumPlanes[2].distance, 0.0);
}

TEST(View, OverlayExtentsFollowTheAspect) {
  screenAspect = 1.6f;
  setOverlayExtents(1.0f, 0.0f);
  // The second argument 0 takes the screen's aspect, as in setProjection, so the top is 1 / 1.6 =
  // 0.625.
  EXPECT_FLOAT_EQ(overlayLeft, -1.0f);
  EXPECT_FLOAT_EQ(overlayTop, 1.0f / 1.6f);
}

}  // namespace
