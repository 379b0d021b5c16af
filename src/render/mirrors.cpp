// Mirror cameras and surfaces, light directions and template meshes.
#include "render/mirrors.h"

#include "foundation/ranmar.h"
#include "render/device.h"
#include "render/renderframe.h"
#include "render/sceneslots.h"
#include "render/shaders.h"
#include "render/uiinput.h"
#include "render/view.h"
#include "vehicles/mirrors.h"

MirrorView mirrorViews[MIRROR_VIEW_COUNT];
int focusedMirror = -1;
vec3 lightDirections[LIGHT_DIRECTION_COUNT];
pmesh mirrorPanelMesh;
pmesh sphereTemplates[SPHERE_TEMPLATE_COUNT];

void initRenderTables() {
  ranmar generator;
  for (int i = 0; i < LIGHT_DIRECTION_COUNT; i++) {
    // Three draws for every entry, the fixed ones too, so the random ones stay the same.
    double a = generator.next();
    double b = generator.next();
    double c = generator.next();
    vec3 d((float)(a - 0.5), (float)(-0.5 * b), (float)(c - 0.5));
    if (i == 0) d = vec3(0.2f, -1.0f, 0.2f);
    if (i == lightSampleCount - 2) d = vec3(0.4f, -0.5f, 0.3f);
    lightDirections[i] = d.normalized();
  }
  for (int k = 0; k < SPHERE_TEMPLATE_COUNT; k++) {
    sphereTemplates[k].reset();
    sphereTemplates[k].makeSphere(k);
    sphereTemplates[k].finalize();
  }
  frame identity;
  identity.setIdentity();
  mirrorPanelMesh.reset();
  mirrorPanelMesh.makeBox(0.19f, 0.2f, 0.02f, identity);
  mirrorPanelMesh.finalize();
  mirrorHousingMesh = &mirrorPanelMesh;
  // Made with the device, so that meshes and wheel shapes reach this renderer from now on.
  installRenderSinks();
}

void buildMirrorView(int m, const frame& F) {
  MirrorView& mv = mirrorViews[m];
  const vec3 e = renderCamera.view.position;
  mv.at = F;
  mv.target = RT_MIRROR_NEAR0 + m;
  mv.normal = F.rotation.row(2);
  // The ray from the eye to the mirror, reflected in the mirror plane.
  vec3 v = F.position - e;
  vec3 r = v - mv.normal * (float)(2.0 * v.dot(mv.normal));
  mv.z = r.normalized();
  mv.x = mv.z.perpendicular();
  mv.y = mv.z.cross(mv.x);
  // Behind the mirror at 0.14 times the eye's distance.
  mv.eye = F.position - r * 0.14f;

  setProjection(renderCamera.focal, 0.0f, 0.13f);
  storeCameraFrame(renderCamera.view);
  applyStoredCamera();

  mv.drawn = false;
  if (currentUiMode() != 0) return;
  if (!sphereInFrustum(mv.eye, mirrorPanelMesh.localCentre.length() + mirrorPanelMesh.radius)) return;
  vec3 toEye = e - F.position;
  float d = toEye.length();
  if (d > 6.0f) return;
  if (toEye.dot(mv.normal) < 0) return;
  bool far = d > 4.0f;
  if (far) mv.target += 2;
  if (focusedMirror == m) mv.target = RT_MIRROR_FOCUSED;
  mv.drawn = true;
  // Far mirrors alternate: mirror 0 is redrawn on odd frames, mirror 1 on even ones.
  if (far && (frameCounter & 1) == m) return;
  frame view;
  view.rotation = mat3(mv.x, mv.y, mv.z);
  view.position = mv.eye;
  buildSceneSlot(mv.target, view, 1.0f, 1.0f, 0.05f);
}

void drawMirrorSurfaces() {
  gfx::setSamplerState(0, gfx::SAMP_ADDRESSU, gfx::TADDRESS_CLAMP);
  gfx::setSamplerState(0, gfx::SAMP_ADDRESSV, gfx::TADDRESS_CLAMP);
  for (int m = 0; m < 2; m++) {
    const MirrorView& mv = mirrorViews[m];
    if (!mv.drawn) continue;
    bindRenderTarget(0, mv.target);
    // The reflecting quad: 96 % of the panel's face, 0.001 in front of it.
    frame L = mv.at;
    L.position = L.position + L.rotation.row(2) * 0.001f;
    L.rotation.setRow(0, L.rotation.row(0) * 0.96f);
    L.rotation.setRow(1, L.rotation.row(1) * 0.96f);
    mirrorPanelMesh.setTransform(L);
    setShaderPair(mirrorPair);
    float param[4] = {mv.at.position.x, mv.at.position.y, mv.at.position.z, 0};
    float param2[4] = {mv.normal.x, mv.normal.y, mv.normal.z, 0};
    gfx::setPixelShaderConstantF(PS_PARAM, param, 1);
    gfx::setPixelShaderConstantF(PS_PARAM2, param2, 1);
    vec3 mx = mv.x + mv.z, my = mv.z - mv.y, mz = mv.z * 2.0f;
    float mat[12] = {mx.x, mx.y, mx.z, 0, my.x, my.y, my.z, 0, mz.x, mz.y, mz.z, 0};
    gfx::setPixelShaderConstantF(PS_MIRROR_MAT_X, mat, 3);
    static const uint32_t quad[6] = {0, 1, 3, 3, 2, 0};
    gfx::setFvf(gfx::FVF_XYZ);
    gfx::drawIndexedPrimitiveUP(gfx::PT_TRIANGLELIST, 0, 4, 2, quad, true, mirrorPanelMesh.wverts.data(), sizeof(vec3));
  }
  gfx::setFvf(SLOT_FVF);
  gfx::setSamplerState(0, gfx::SAMP_ADDRESSU, gfx::TADDRESS_WRAP);
  gfx::setSamplerState(0, gfx::SAMP_ADDRESSV, gfx::TADDRESS_WRAP);
}
