// Camera maths of the renderer.
#include "render/view.h"

#include "platform/media/gfx.h"
#include "platform/media/input.h"
#include "render/device.h"

float projectionMatrix[16];
float viewProjection[16];
float viewMatrix4[16];
mat3 storedCameraRotation;
vec3 storedEye;
vec3 frustumNormals[4];
FrustumPlane frustumPlanes[4];
std::atomic<float> cursorOffsetX{-512.0f}, cursorOffsetY{-384.0f}, cursorScaleX{2.0f / 1024}, cursorScaleY{-2.0f / 768};
float overlayLeft = -1.0f, overlayTop = 0.75f;

void mat4::mul(const float* a, const float* b, float* out) {
  // The product is built in a local array so that out may be the same matrix as a or b.
  float r[16];
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++)
      r[i * 4 + j] = (float)((((double)a[i * 4] * b[j] + (double)a[i * 4 + 1] * b[4 + j]) +
                              (double)a[i * 4 + 2] * b[8 + j]) + (double)a[i * 4 + 3] * b[12 + j]);
  for (int i = 0; i < 16; i++) out[i] = r[i];
}

void setProjection(float a, float b, float nearPlane) {
  if (b == 0.0f) b = screenAspect;
  // Depth comes out as q * (z - nearPlane) / z, which is 0 at the near plane and 1 at FAR_PLANE;
  // nearPlane must therefore differ from FAR_PLANE.
  double q = FAR_PLANE / ((double)FAR_PLANE - nearPlane);
  float* p = projectionMatrix;
  for (int i = 0; i < 16; i++) p[i] = 0.0f;
  p[0] = (float)(1.0 / a);
  p[5] = (float)((double)b / a);
  p[10] = (float)q;
  p[11] = 1.0f;
  p[14] = (float)(-q * nearPlane);
  gfx::setTransform(gfx::TS_PROJECTION, p);
  // A minimised window has no client area; the last mapping stays.
  // The frame fills the part of the client area that present shows it in (letterboxed in full
  // screen when the shapes differ).
  if (clientWidth > 0 && clientHeight > 0) {
    // The mapping puts the centre of the shown box at 0 and its right edge at a. The y scale is
    // negative because pixel rows grow downward. With a = 1 and a box 1024 wide at x = 0, pixel 0
    // gives -1 and pixel 1024 gives 1.
    gfx::ShownBox box = gfx::letterbox(screenWidth, screenHeight, clientWidth, clientHeight);
    cursorOffsetX.store((float)(-(box.x + 0.5 * box.width)), std::memory_order_relaxed);
    cursorOffsetY.store((float)(-(box.y + 0.5 * box.height)), std::memory_order_relaxed);
    cursorScaleX.store((float)(2.0 * a / box.width), std::memory_order_relaxed);
    cursorScaleY.store((float)(-2.0 * a / ((double)b * box.height) * cursorYScale), std::memory_order_relaxed);
  }
  // t is the tangent of half the vertical field of view. The normals are brought to unit length so
  // that the plane distances in sphereOutsideFrustum can be compared with a radius.
  float t = (float)((double)a / b);
  vec3 n[4] = {vec3(0, 1, -t), vec3(0, -1, -t), vec3(1, 0, -a), vec3(-1, 0, -a)};
  for (int i = 0; i < 4; i++) frustumNormals[i] = n[i].normalized();
}

void setOverlayExtents(float size, float aspect) {
  if (aspect == 0.0f) aspect = screenAspect;
  overlayLeft = -size;
  overlayTop = (float)((double)size / aspect);
}

// Only remembers the camera. The view, the shader constants and the frustum planes follow at
// applyStoredCamera, and setViewFromFrame reads the stored values too.
void storeCameraFrame(const frame& f) {
  storedCameraRotation = f.rotation;
  storedEye = f.position;
}

void setViewTransform(const mat3& r, const vec3& p, const float* eye) {
  const float* m = r.m;
  float* v = viewMatrix4;
  // The rows of r become columns because vectors multiply from the left. The translation is plain
  // -p, since p is already measured along the camera axes.
  v[0] = m[0]; v[1] = m[3]; v[2] = m[6]; v[3] = 0.0f;
  v[4] = m[1]; v[5] = m[4]; v[6] = m[7]; v[7] = 0.0f;
  v[8] = m[2]; v[9] = m[5]; v[10] = m[8]; v[11] = 0.0f;
  v[12] = -p.x; v[13] = -p.y; v[14] = -p.z; v[15] = 1.0f;
  gfx::setTransform(gfx::TS_VIEW, v);
  // Uses the projection of this moment, so setProjection must come first; after a later change the
  // combined matrix and its constants stay old until a view is set again.
  mat4::mul(v, projectionMatrix, viewProjection);
  gfx::setVertexShaderConstantF(0, viewProjection, 4);
  gfx::setVertexShaderConstantF(4, eye, 1);
  gfx::setPixelShaderConstantF(5, eye, 1);
  gfx::setVertexShaderConstantF(7, v, 4);
}

void applyStoredCamera() {
  float eye[4] = {storedEye.x, storedEye.y, storedEye.z, 1.0f};
  setViewTransform(storedCameraRotation, storedEye.toLocal(storedCameraRotation), eye);
  for (int i = 0; i < 4; i++) {
    // Turns the view-space normals from setProjection into world space. All four side planes pass
    // through the eye, so its dot product with the normal is the plane's distance.
    vec3 m = storedCameraRotation.apply(frustumNormals[i]);
    frustumPlanes[i].normal = m;
    frustumPlanes[i].distance = (float)m.dot(storedEye);
  }
}

// Sets the view for geometry given in the coordinates of f. Row k of r is camera axis k measured
// along the axes of f, and p is the eye relative to the origin of f. The eye constant stays in
// world space, and the frustum planes are not touched.
void setViewFromFrame(const frame& f) {
  mat3 r;
  for (int k = 0; k < 3; k++) {
    vec3 c = storedCameraRotation.row(k);
    r.setRow(k, vec3((float)c.dot(f.rotation.row(0)), (float)c.dot(f.rotation.row(1)), (float)c.dot(f.rotation.row(2))));
  }
  vec3 p = (storedEye - f.position).toLocal(storedCameraRotation);
  float eye[4] = {storedEye.x, storedEye.y, storedEye.z, 1.0f};
  setViewTransform(r, p, eye);
}

void setIdentityView() {
  static const float zeros[4] = {0, 0, 0, 0};
  setViewTransform(mat3(), vec3(0, 0, 0), zeros);
}

vec3 cursorRayAt(int x, int y) {
  return vec3((float)(((double)x + cursorOffsetX.load(std::memory_order_relaxed)) * cursorScaleX.load(std::memory_order_relaxed)),
              (float)(((double)y + cursorOffsetY.load(std::memory_order_relaxed)) * cursorScaleY.load(std::memory_order_relaxed)),
              1.0f);
}

void cursorRay(vec3* out) { *out = cursorRayAt(mouseX, mouseY); }

// Needs the planes of the latest applyStoredCamera. There is no near or far test, and a sphere
// close to a corner can be kept although it is out of sight. With a = 1, a centre 10 units
// straight behind the eye lies 7.07 outside the right plane, so radius 5 is rejected and radius 8
// is kept.
bool sphereOutsideFrustum(const vec3& centre, float radius) {
  for (int i = 0; i < 4; i++)
    if (frustumPlanes[i].normal.dot(centre) - frustumPlanes[i].distance > radius) return true;
  return false;
}
