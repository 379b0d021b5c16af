// Scene-slot passes, sky and lens.
#include "render/passes.h"

#include <cmath>

#include "foundation/detmath.h"
#include "platform/media/gfx.h"
#include "render/device.h"
#include "render/mirrors.h"
#include "render/renderframe.h"
#include "render/sceneslots.h"
#include "render/shaders.h"
#include "render/textures.h"
#include "render/view.h"

namespace {

void setVertexConstant(int reg, float x, float y, float z, float w) {
  float v[4] = {x, y, z, w};
  gfx::setVertexShaderConstantF(reg, v, 1);
}

// Rounds down to whole triangles and skips a draw of none, so callers may pass empty ranges.
void drawIndexed(int vertexTotal, int startIndex, int indices) {
  if (indices / 3 <= 0) return;
  gfx::drawIndexedPrimitive(gfx::PT_TRIANGLELIST, 0, 0, vertexTotal, startIndex, indices / 3);
}

// Clamps the setting to 0..4 so that it can index sunStrength.
int detailRow() { return detailLevel < 0 ? 0 : detailLevel > 4 ? 4 : detailLevel; }

// The unsigned comparison also rejects negative indices that were converted. A null result means
// drawing with no texture bound.
gfx::Texture* tableTexture(uint32_t index) { return index < (uint32_t)TEXTURE_COUNT ? textureHandles[index] : nullptr; }

void setAddressing(int stage, uint32_t index) {
  bool mirror = index < (uint32_t)TEXTURE_COUNT && textureTable[index].mirror != 0;
  uint32_t mode = mirror ? gfx::TADDRESS_MIRROR : gfx::TADDRESS_WRAP;
  gfx::setSamplerState(stage, gfx::SAMP_ADDRESSU, mode);
  gfx::setSamplerState(stage, gfx::SAMP_ADDRESSV, mode);
}

// Clamps clearGrey and repeats it in the three colour bytes with alpha 0: 128 becomes 0x808080,
// and 300 counts as 255.
uint32_t greyWord() {
  uint32_t g = (uint32_t)(clearGrey < 0 ? 0 : clearGrey > 255 ? 255 : clearGrey);
  return (g << 16) | (g << 8) | g;
}

// Lays down the depth that lightPass tests against. It also leaves the camera, vertex stream,
// index buffer and culling that lightPass uses without setting them again, so it must run first.
// The band at sampleCount holds the totals for all objects of the slot.
void normalDepthPass(const sceneslot& s) {
  const LightBand& all = s.bands[s.sampleCount];
  setProjection(s.focal, s.aspect, s.nearPlane);
  storeCameraFrame(s.view);
  applyStoredCamera();
  // This register changes meaning between draws: zero here, then the sky term, the shadow offset
  // and the sun vector in the light pass, and the image extent in the lens pass.
  setVertexConstant(VS_LIGHT_POS, 0, 0, 0, 0);
  setRenderTarget(RT_NORMALDEPTH);
  gfx::clear(gfx::CLEAR_TARGET | gfx::CLEAR_ZBUFFER | gfx::CLEAR_STENCIL, 0, 1.0f, 0);
  gfx::setRenderState(gfx::RS_CULLMODE, gfx::CULL_CCW);
  gfx::setRenderState(gfx::RS_ALPHABLENDENABLE, 0);
  gfx::setRenderState(gfx::RS_ZWRITEENABLE, 1);
  gfx::setRenderState(gfx::RS_ZENABLE, 1);
  gfx::setRenderState(gfx::RS_ZFUNC, gfx::CMP_LESSEQUAL);
  gfx::setRenderState(gfx::RS_STENCILENABLE, 0);
  gfx::setRenderState(gfx::RS_COLORWRITEENABLE, 0xF);
  gfx::setFvf(SLOT_FVF);
  gfx::setStreamSource(s.vertexBuffer, 0, sizeof(SlotVertex));
  gfx::setIndices(s.indexBuffer);
  setShaderPair(normalDepthPair);
  drawIndexed(all.vertexTotal, 0, all.indexTotal);
}

// Adds up light in RT_LIGHT: one sky draw over everything, then n - 1 sun directions, each masked
// by its own stencil shadows, and last a brightness correction per index range. Bands grow with
// their index, so objects early in the buffer take part in more samples than later ones.
void lightPass(const sceneslot& s) {
  const int n = s.sampleCount;
  const LightBand& all = s.bands[n];
  setRenderTarget(RT_LIGHT);
  // Colour only: clearing depth as well would lose the surfaces that the volumes are compared
  // with.
  gfx::clear(gfx::CLEAR_TARGET, 0, 1.0f, 0);
  // The sky term (1 + normal.y) / n.
  setVertexConstant(VS_LIGHT_POS, 0, (float)(-1.0 / n), 0, (float)(1.0 / n));
  setShaderPair(lightPair);
  drawIndexed(all.vertexTotal, 0, all.indexTotal);

  // One sample's share of the sun. With strength 2, clearGrey 255 and n = 4 each sample adds 0.5
  // times its direction.
  const float sun = (float)((double)sunStrength[detailRow()] * clearGrey / 255.0 / n);
  for (int i = 1; i < n; i++) {
    const vec3 d = lightDirections[(i - 1) % LIGHT_DIRECTION_COUNT];
    const LightBand& band = s.bands[i];
    // Each sample needs a fresh count; shadows of the previous direction would otherwise darken
    // this one.
    gfx::clear(gfx::CLEAR_STENCIL, 0, 1.0f, 0);
    setVertexConstant(VS_LIGHT_POS, d.x * shadowLength, d.y * shadowLength, d.z * shadowLength, 0);
    // Count the volume faces behind each pixel's surface: front faces up, back faces down.
    gfx::setRenderState(gfx::RS_ALPHABLENDENABLE, 0);
    // The volumes may touch nothing but the stencil: writing their depth would corrupt the test
    // for later samples, and their colour must not reach the light image.
    gfx::setRenderState(gfx::RS_ZWRITEENABLE, 0);
    gfx::setRenderState(gfx::RS_ZFUNC, gfx::CMP_GREATEREQUAL);
    gfx::setRenderState(gfx::RS_STENCILENABLE, 1);
    gfx::setRenderState(gfx::RS_COLORWRITEENABLE, 0);
    gfx::setRenderState(gfx::RS_STENCILWRITEMASK, 0xFF);
    gfx::setRenderState(gfx::RS_STENCILMASK, 0xFF);
    gfx::setRenderState(gfx::RS_STENCILFUNC, gfx::CMP_ALWAYS);
    gfx::setRenderState(gfx::RS_STENCILFAIL, gfx::STENCILOP_KEEP);
    gfx::setRenderState(gfx::RS_STENCILZFAIL, gfx::STENCILOP_KEEP);
    gfx::setRenderState(gfx::RS_STENCILPASS, gfx::STENCILOP_INCR);
    gfx::setRenderState(gfx::RS_CULLMODE, gfx::CULL_CCW);
    gfx::setIndices(s.cappedShadowBuffer);
    setShaderPair(shadowVolumePair);
    drawIndexed(band.vertexTotal, 0, band.cappedShadowIndexTotal);
    // A surface inside one closed volume has just the back face behind it, so its count leaves
    // zero. A surface in front of the volume has both faces behind it and one beyond it has
    // neither, so both net zero.
    gfx::setRenderState(gfx::RS_STENCILPASS, gfx::STENCILOP_DECR);
    gfx::setRenderState(gfx::RS_CULLMODE, gfx::CULL_CW);
    drawIndexed(band.vertexTotal, 0, band.cappedShadowIndexTotal);
    gfx::setRenderState(gfx::RS_CULLMODE, gfx::CULL_CCW);
    // The surfaces are about to be drawn again at exactly their stored depth, which passes this
    // comparison.
    gfx::setRenderState(gfx::RS_ZFUNC, gfx::CMP_LESSEQUAL);
    // Light where no volume of this sample covers the pixel.
    setVertexConstant(VS_LIGHT_POS, d.x * sun, d.y * sun, d.z * sun, 0);
    gfx::setRenderState(gfx::RS_COLORWRITEENABLE, 0xF);
    gfx::setRenderState(gfx::RS_STENCILFUNC, gfx::CMP_EQUAL);
    gfx::setRenderState(gfx::RS_STENCILREF, 0);
    gfx::setRenderState(gfx::RS_ALPHABLENDENABLE, 1);
    // One plus one adds this sample to the light already gathered.
    gfx::setRenderState(gfx::RS_SRCBLEND, gfx::BLEND_ONE);
    gfx::setRenderState(gfx::RS_DESTBLEND, gfx::BLEND_ONE);
    gfx::setIndices(s.indexBuffer);
    setShaderPair(lightPair);
    drawIndexed(band.vertexTotal, 0, band.indexTotal);
  }

  // Near objects received more samples than far ones: scale each range to the same level.
  gfx::setRenderState(gfx::RS_STENCILENABLE, 0);
  // Source times destination colour plus nothing: the gathered light is multiplied by what the
  // pixel shader returns.
  gfx::setRenderState(gfx::RS_ALPHABLENDENABLE, 1);
  gfx::setRenderState(gfx::RS_SRCBLEND, gfx::BLEND_DESTCOLOR);
  gfx::setRenderState(gfx::RS_DESTBLEND, gfx::BLEND_ZERO);
  // Keeps the vertex shader of the light draws, so positions match the stored depth; only the
  // pixel stage is swapped.
  gfx::setVertexShader(vertexShaders[lightPair]);
  gfx::setPixelShader(pixelShaders[shadowVolumePair]);
  gfx::setIndices(s.indexBuffer);
  for (int k = 0; k < n; k++) {
    int start = k == 0 ? 0 : s.bands[k].indexTotal;
    int end = s.bands[k + 1].indexTotal;
    if (end <= start) continue;
    // The factor rises with k. With clearGrey 255 and n = 4 it is 0.8, 1, 1.33 and 2 for k = 0 to
    // 3.
    float scale = (float)((clearGrey / 255.0) * n / (n - k + 1));
    float param[4] = {scale, scale, scale, scale};
    gfx::setPixelShaderConstantF(PS_PARAM, param, 1);
    drawIndexed(all.vertexTotal, start, end - start);
  }
}

// Draws the visible picture from the two images made before it, so both must be complete. Depth is
// cleared and built anew here.
void mainPass(const sceneslot& s) {
  const LightBand& all = s.bands[s.sampleCount];
  setRenderTarget(s.target);
  gfx::clear(gfx::CLEAR_TARGET | gfx::CLEAR_ZBUFFER | gfx::CLEAR_STENCIL, greyWord(), 1.0f, 0);
  // Comes after the clear and before the objects: the sky leaves no depth, so everything drawn
  // later covers it. It also changes depth, shader, filter and vertex format settings, which is
  // why they are set again below.
  drawSky();
  for (int stage = 0; stage < 2; stage++) {
    gfx::setSamplerState(stage, gfx::SAMP_MAGFILTER, gfx::TEXF_POINT);
    gfx::setSamplerState(stage, gfx::SAMP_MINFILTER, gfx::TEXF_POINT);
    gfx::setSamplerState(stage, gfx::SAMP_MIPFILTER, gfx::TEXF_POINT);
  }
  bindRenderTarget(SAMPLER_SHADOW, RT_LIGHT);
  bindRenderTarget(SAMPLER_NORMAL, RT_NORMALDEPTH);
  gfx::setRenderState(gfx::RS_CULLMODE, gfx::CULL_CCW);
  gfx::setRenderState(gfx::RS_ALPHABLENDENABLE, 0);
  gfx::setRenderState(gfx::RS_ZWRITEENABLE, 1);
  gfx::setRenderState(gfx::RS_ZENABLE, 1);
  gfx::setRenderState(gfx::RS_ZFUNC, gfx::CMP_LESSEQUAL);
  gfx::setRenderState(gfx::RS_STENCILENABLE, 0);
  gfx::setFvf(SLOT_FVF);
  gfx::setStreamSource(s.vertexBuffer, 0, sizeof(SlotVertex));
  gfx::setIndices(s.indexBuffer);
  setShaderPair(scenePair);
  // The size of one pixel as a fraction of the back buffer: a width of 1920 gives 1/1920.
  setVertexConstant(VS_RESOLUTION, (float)(1.0 / gfx::backBufferWidth()), (float)(1.0 / gfx::backBufferHeight()), 0, 0);
  gfx::setSamplerState(SAMPLER_DIFFUSE, gfx::SAMP_MAGFILTER, gfx::TEXF_LINEAR);
  gfx::setSamplerState(SAMPLER_DIFFUSE, gfx::SAMP_MINFILTER, gfx::TEXF_LINEAR);
  gfx::setSamplerState(SAMPLER_DIFFUSE, gfx::SAMP_MIPFILTER, 3);
  for (int g = 0; g < s.groupCount; g++) {
    const DrawGroup& group = s.groups[g];
    // The low 15 bits are the texture index; the blend flag is tested on the unmasked word.
    uint32_t index = group.texture & 0x7FFF;
    gfx::setTexture(SAMPLER_DIFFUSE, tableTexture(index));
    setAddressing(SAMPLER_DIFFUSE, index);
    if (group.texture & GROUP_BLENDED) {
      // Blended groups still write depth, so their place in the group order affects what shows
      // through them.
      gfx::setRenderState(gfx::RS_ALPHABLENDENABLE, 1);
      gfx::setRenderState(gfx::RS_SRCBLEND, gfx::BLEND_SRCALPHA);
      gfx::setRenderState(gfx::RS_DESTBLEND, gfx::BLEND_INVSRCALPHA);
    } else {
      gfx::setRenderState(gfx::RS_ALPHABLENDENABLE, 0);
    }
    // A group reaching past the objects taken is cut at their end.
    int count = group.indexCount;
    // With 1000 indices in total, a group of 300 starting at 900 is cut to 100. One starting
    // beyond the end gets a negative count and is skipped.
    if (group.firstIndex + count > all.indexTotal) count = all.indexTotal - group.firstIndex;
    if (count > 0) drawIndexed(all.vertexTotal, group.firstIndex, count);
  }
}

}  // namespace

// Runs the passes in the order their results depend on. The mirror surfaces go on last, while the
// scene target and its depth are still selected.
void drawSceneSlot(int index) {
  const sceneslot& s = sceneSlots[index];
  normalDepthPass(s);
  lightPass(s);
  mainPass(s);
  if (s.target == RT_SCENE) drawMirrorSurfaces();
  // Releases the light and normal images, since a texture must not stay bound for reading while it
  // is rendered to.
  for (int stage = 0; stage < 3; stage++) gfx::setTexture(stage, nullptr);
}

// Finds by bisection the half-width at which the tangent distortion reaches the image edge. A
// point at distance l from the centre is moved out by tan(l) / l; while it stays inside, the lower
// bound rises. For focal 1 and a very wide screen this solves tan(x) = 0.65, about 0.576. Focal
// and aspect must not be zero.
float lensExtent(float focal, float aspect) {
  double a = (double)focal * 0.65;
  double q = 1.0 / a;
  double r = aspect;
  double lo = 0.0, hi = 1.5, mid = 0.0;
  // Thirty-two halvings of 1.5 leave an interval far below float precision, so returning the last
  // midpoint instead of a bound makes no difference.
  for (int step = 0; step < 32; step++) {
    mid = (lo + hi) / 2;
    double vx = mid, vy = mid / r;
    double l = std::sqrt(vx * vx + vy * vy);
    double f = l > 0 ? std::tan(l) / l : 1.0;
    double wx = vx * f, wy = vy * f;
    if (q * wx <= 1.0 && q * wy * r <= 1.0) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return (float)mid;
}

void drawLensPass() {
  setRenderTarget(-1);
  gfx::setTexture(0, sceneImage.texture);
  gfx::setSamplerState(0, gfx::SAMP_MAGFILTER, gfx::TEXF_LINEAR);
  gfx::setSamplerState(0, gfx::SAMP_MINFILTER, gfx::TEXF_LINEAR);
  gfx::setSamplerState(0, gfx::SAMP_MIPFILTER, gfx::TEXF_LINEAR);
  // Lookups outside the scene image get the border colour instead of wrapping round to the
  // opposite side.
  gfx::setSamplerState(0, gfx::SAMP_ADDRESSU, gfx::TADDRESS_BORDER);
  gfx::setSamplerState(0, gfx::SAMP_ADDRESSV, gfx::TADDRESS_BORDER);
  setShaderPair(lensPair);
  // Must use the same 0.65 as lensExtent, or the extent no longer meets the edge of the image.
  double q = 1.0 / ((double)renderCamera.focal * 0.65);
  double r = screenAspect;
  float e = lensExtent(renderCamera.focal, screenAspect);
  setVertexConstant(VS_LIGHT_POS, e, (float)(e / r), 0, 0);
  // The half turns the range -1..1 into -0.5..0.5, and the minus sign flips y because texture rows
  // run downwards.
  float param[4] = {(float)(0.5 * q), (float)(-0.5 * q * r), 0, 0};
  gfx::setPixelShaderConstantF(PS_PARAM, param, 1);
  drawFullScreenQuad();
  gfx::setSamplerState(0, gfx::SAMP_ADDRESSU, gfx::TADDRESS_WRAP);
  gfx::setSamplerState(0, gfx::SAMP_ADDRESSV, gfx::TADDRESS_WRAP);
  // The back buffer stays selected; selecting it again would clear a portrait letterbox.
  gfx::setTexture(0, nullptr);
}

// Draws a box around the eye of renderCamera with six quads, textured from one image divided into
// 4 columns and 3 rows. The sides use the middle row; the two caps use column 1 of the first and
// last rows.
void drawSky() {
  struct SkyVertex {
    float x, y, z, u, v;
  };
  setShaderPair(-1);
  static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // The corners are computed in world coordinates, so no world transform may remain from earlier
  // drawing.
  gfx::setTransform(gfx::TS_WORLD, identity);
  gfx::setRenderState(gfx::RS_ZENABLE, 0);
  gfx::setRenderState(gfx::RS_CULLMODE, gfx::CULL_CCW);
  gfx::setRenderState(gfx::RS_LIGHTING, 0);
  gfx::setFvf(gfx::FVF_XYZ | gfx::FVF_TEX1);
  gfx::setTexture(0, textureHandles[29]);
  gfx::setTextureStageState(0, gfx::TSS_COLOROP, gfx::TOP_SELECTARG2);
  gfx::setTextureStageState(0, gfx::TSS_COLORARG2, gfx::TA_TEXTURE);
  gfx::setTextureStageState(1, gfx::TSS_COLOROP, gfx::TOP_DISABLE);
  gfx::setSamplerState(0, gfx::SAMP_MAGFILTER, gfx::TEXF_LINEAR);
  gfx::setSamplerState(0, gfx::SAMP_MINFILTER, gfx::TEXF_LINEAR);
  // Insets in units of one cell. After the division by 4 columns and 3 rows they amount to 0.5 of
  // sizeU and sizeV, which keeps the quad edges off the cell borders.
  const float s = (float)(2.0 * textureTable[29].sizeU);
  const float t = (float)(1.5 * textureTable[29].sizeV);
  const vec3 corners[4] = {vec3(1000, 1000, -1000), vec3(-1000, 1000, -1000), vec3(-1000, -1000, -1000),
                           vec3(1000, -1000, -1000)};
  const float uv[4][2] = {{1 - s, t}, {s, t}, {s, 1 - t}, {1 - s, 1 - t}};
  const vec3 eye = renderCamera.view.position;
  const double quarter = detHalfPi;
  for (int f = 0; f < 6; f++) {
    vec3 r1, r2(0, 0, 0);
    int column, row;
    if (f < 4) {
      r1 = vec3(0, (float)(f * quarter), 0);
      column = f;
      row = 1;
    } else {
      r1 = vec3((float)(f == 4 ? -quarter : quarter), 0, 0);
      // Turning back three quarters equals one quarter forward, the heading of side 1, whose
      // column the caps share.
      r2 = vec3(0, (float)(-3 * quarter), 0);
      column = 1;
      row = f == 4 ? 0 : 2;
    }
    SkyVertex quad[4];
    for (int k = 0; k < 4; k++) {
      vec3 c = corners[k];
      c.rotateBy(r1);
      c.rotateBy(r2);
      // The box travels with the eye, so the sky shows no parallax.
      c = c + eye;
      // Side 2, for example, lies in column 2, row 1, so its u runs within 0.5..0.75 and its v
      // within 1/3..2/3.
      quad[k] = {c.x, c.y, c.z, (float)((column + uv[k][0]) / 4.0), (float)((row + uv[k][1]) / 3.0)};
    }
    gfx::drawPrimitiveUP(gfx::PT_TRIANGLEFAN, 2, quad, sizeof(SkyVertex));
  }
  gfx::setFvf(SLOT_FVF);
}

// Covers the whole target with two triangles of bare positions, 12 bytes each. The caller binds
// target, shaders and textures first. Blending, stencil, depth test and culling stay off
// afterwards.
void drawFullScreenQuad() {
  gfx::setRenderState(gfx::RS_ALPHABLENDENABLE, 0);
  gfx::setRenderState(gfx::RS_STENCILENABLE, 0);
  gfx::setRenderState(gfx::RS_ZENABLE, 0);
  gfx::setRenderState(gfx::RS_CULLMODE, gfx::CULL_NONE);
  gfx::setFvf(gfx::FVF_XYZ);
  static const float quad[18] = {-1, 1, 0.5f, 1, 1, 0.5f, 1, -1, 0.5f, 1, -1, 0.5f, -1, -1, 0.5f, -1, 1, 0.5f};
  gfx::drawPrimitiveUP(gfx::PT_TRIANGLELIST, 2, quad, 12);
}
