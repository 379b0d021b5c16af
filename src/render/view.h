// Projection with a fixed far plane, view transforms and their shader constants, the view
// frustum's side planes, the overlay extents and the ray through the mouse cursor.
// Matrices are row-vector matrices stored row by row. View space: x right, y up, z forward.
#pragma once

#include <atomic>

#include "foundation/mathtypes.h"

const float FAR_PLANE = 10000.0f;

struct mat4 {
  float m[16];
  static void mul(const float* a, const float* b, float* out);
};

struct FrustumPlane {
  vec3 normal;
  float distance;
};

extern float projectionMatrix[16];
extern float viewProjection[16];
extern float viewMatrix4[16];
extern mat3 storedCameraRotation;
extern vec3 storedEye;
extern vec3 frustumNormals[4];      // top, bottom, right, left; view space, pointing out
extern FrustumPlane frustumPlanes[4];
// Written by the renderer, read by the tick's hit tests on another thread.
extern std::atomic<float> cursorOffsetX, cursorOffsetY, cursorScaleX, cursorScaleY;
extern float overlayLeft, overlayTop;

// size: tangent of half the horizontal field of view; aspect 0 means screenAspect.
void setProjection(float size, float aspect, float nearPlane);
void setOverlayExtents(float size, float aspect);
void storeCameraFrame(const frame& f);
void applyStoredCamera();
// R's rows are the camera axes, p the eye in those axes; eye points at four floats.
void setViewTransform(const mat3& rotation, const vec3& position, const float* eye);
void setViewFromFrame(const frame& f);
void setIdentityView();
// The view-space direction through the mouse cursor, z = 1.
void cursorRay(vec3* out);
// The same for a given client-area pixel.
vec3 cursorRayAt(int x, int y);
// True when a sphere lies outside one of the frustum planes by more than its radius.
bool sphereOutsideFrustum(const vec3& centre, float radius);
