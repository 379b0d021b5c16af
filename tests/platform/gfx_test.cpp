// The graphics layer on a headless context, checked by reading pixels back.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/media/egl.h"
#include "platform/media/gfx.h"

namespace {

// Several cases use literal positions such as 60 or 61, which lie near the far edge only while
// this is 64.
const int SIZE = 64;

// The layout has to match FVF_XYZ | FVF_DIFFUSE: three floats, then one 32-bit colour. Its size,
// 16 bytes, is also the stride given to the draws.
struct ColourVertex {
  float x, y, z;
  uint32_t colour;
};

// Gives each case a 64 x 64 device with lighting off and position-plus-colour vertices, so that a
// vertex colour reaches the pixel unchanged. A case that needs normals, texture coordinates or
// lighting switches the format or state itself.
class GfxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The context must exist before createDevice can make GL objects. A skip here also skips the
    // test body.
    if (!eglCreateHeadlessContext()) GTEST_SKIP() << "no headless GL context: " << eglContextError();
    ASSERT_TRUE(gfx::createDevice(SIZE, SIZE, SIZE, SIZE)) << gfx::lastError();
    gfx::setRenderState(gfx::RS_LIGHTING, 0);
    gfx::setFvf(gfx::FVF_XYZ | gfx::FVF_DIFFUSE);
  }
  // GoogleTest calls this even after SetUp has skipped, so destroyDevice also runs when no device
  // was made.
  void TearDown() override { gfx::destroyDevice(); }

  // Reads one pixel of the currently selected target as an 0xAARRGGBB word, with y counted from
  // the top row.
  static uint32_t pixel(int x, int y) {
    uint32_t p = 0;
    gfx::readPixels(x, y, 1, 1, &p);
    return p;
  }

  // A quad in clip space (w = 1) from (x0, y0) to (x1, y1), y up, at depth z.
  static void quad(float x0, float y0, float x1, float y1, float z, uint32_t colour) {
    // Two triangles share the diagonal from top left to bottom right. Both run clockwise on
    // screen, so this quad would vanish under CULL_CW.
    ColourVertex v[6] = {{x0, y1, z, colour}, {x1, y1, z, colour}, {x1, y0, z, colour},
                         {x1, y0, z, colour}, {x0, y0, z, colour}, {x0, y1, z, colour}};
    // The count is in triangles, not vertices: 2 triangles use the 6 vertices.
    gfx::drawPrimitiveUP(gfx::PT_TRIANGLELIST, 2, v, sizeof(ColourVertex));
  }
};

TEST_F(GfxTest, ClearTouchesOnlyTheViewportAndTargetsResetIt) {
  gfx::clear(gfx::CLEAR_TARGET, 0xFFFF0000, 1.0f, 0);
  // The viewport covers x 8 to 23 (8 + 16 - 1) and y 4 to 11 (4 + 8 - 1). The checks below take
  // its first and last pixels and the neighbours just outside.
  gfx::setViewport({8, 4, 16, 8, 0.0f, 1.0f});
  gfx::clear(gfx::CLEAR_TARGET, 0xFF00FF00, 1.0f, 0);
  EXPECT_EQ(pixel(8, 4), 0xFF00FF00u);
  EXPECT_EQ(pixel(23, 11), 0xFF00FF00u);
  EXPECT_EQ(pixel(7, 4), 0xFFFF0000u);
  EXPECT_EQ(pixel(24, 11), 0xFFFF0000u);
  EXPECT_EQ(pixel(8, 12), 0xFFFF0000u);
  // Selecting a target again makes the viewport the whole target.
  gfx::setRenderTarget(nullptr);
  gfx::Viewport v = gfx::getViewport();
  EXPECT_EQ(v.x, 0);
  EXPECT_EQ(v.width, SIZE);
  EXPECT_EQ(v.height, SIZE);
  // Pixel (0, 0) lay outside the small viewport, so this shows that the reset really applies to
  // drawing and is not just reported by getViewport.
  gfx::clear(gfx::CLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
  EXPECT_EQ(pixel(0, 0), 0xFF0000FFu);
}

TEST_F(GfxTest, ClipSpaceTopIsTheFirstRowAndViewportRowsCountFromTheTop) {
  gfx::clear(gfx::CLEAR_TARGET | gfx::CLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  gfx::setRenderState(gfx::RS_CULLMODE, gfx::CULL_NONE);
  // Clip-space y from 0 to 1 is the upper half, so row 5 turns white and row 59 stays black.
  quad(-1, 0, 1, 1, 0.5f, 0xFFFFFFFF);
  EXPECT_EQ(pixel(10, 5), 0xFFFFFFFFu);
  EXPECT_EQ(pixel(10, SIZE - 5), 0xFF000000u);
  gfx::clear(gfx::CLEAR_TARGET, 0xFF000000, 1.0f, 0);
  // The viewport is the top 16 rows. OpenGL itself counts window rows from the bottom, so the
  // layer has to convert: without that, rows 48 to 63 would be filled. Row 3 must be white and row
  // 18 black.
  gfx::setViewport({0, 0, SIZE, SIZE / 4, 0.0f, 1.0f});
  quad(-1, -1, 1, 1, 0.5f, 0xFFFFFFFF);
  EXPECT_EQ(pixel(3, 3), 0xFFFFFFFFu);
  EXPECT_EQ(pixel(3, SIZE / 4 + 2), 0xFF000000u);
}

TEST_F(GfxTest, CullModesFollowTheVisibleWinding) {
  // (-0.5,-0.5) -> (0.5,-0.5) -> (0,0.5) runs counter-clockwise on screen.
  ColourVertex ccw[3] = {{-0.5f, -0.5f, 0.5f, 0xFFFFFFFF}, {0.5f, -0.5f, 0.5f, 0xFFFFFFFF}, {0, 0.5f, 0.5f, 0xFFFFFFFF}};
  // Swapping the last two corners reverses the winding and keeps the same triangle.
  ColourVertex cw[3] = {ccw[0], ccw[2], ccw[1]};
  // The cull mode names the winding that is removed, not the one that is kept: CULL_CCW leaves the
  // clockwise triangle visible.
  struct Case {
    uint32_t cull;
    bool ccwDrawn, cwDrawn;
  } cases[] = {{gfx::CULL_CCW, false, true}, {gfx::CULL_CW, true, false}, {gfx::CULL_NONE, true, true}};
  for (const Case& c : cases) {
    gfx::setRenderState(gfx::RS_CULLMODE, c.cull);
    for (int w = 0; w < 2; w++) {
      gfx::clear(gfx::CLEAR_TARGET | gfx::CLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
      gfx::drawPrimitiveUP(gfx::PT_TRIANGLELIST, 1, w ? cw : ccw, sizeof(ColourVertex));
      // The centre pixel lies inside the triangle, so it is white exactly when the triangle was
      // not culled.
      bool drawn = pixel(SIZE / 2, SIZE / 2) == 0xFFFFFFFFu;
      EXPECT_EQ(drawn, w ? c.cwDrawn : c.ccwDrawn) << "cull " << c.cull << (w ? " clockwise" : " counter-clockwise");
    }
  }
}

TEST_F(GfxTest, DepthRunsFromZeroToOneWithLessEqualByDefaultAndNearClipping) {
  // The renderer's projection: near 1, far 10000, depth = Q (z - near) / z.
  const double nearPlane = 1.0, q = 10000.0 / (10000.0 - nearPlane);
  // Written for row vectors, with the translation in the last row: clip z = z * q - q and w = z.
  // For z = 2, q is about 1.0001, so clip z is 1.0001 and the depth 1.0001 / 2 = 0.50005.
  float projection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, (float)q, 1, 0, 0, (float)(-q * nearPlane), 0};
  gfx::setTransform(gfx::TS_PROJECTION, projection);
  gfx::setRenderState(gfx::RS_CULLMODE, gfx::CULL_NONE);
  // Each case clears depth to clearDepth and draws one surface at view distance z. The 0.9 case
  // gives a depth near -0.11, which OpenGL's usual -1 to 1 clip range would keep, so it also shows
  // that clipping starts at 0.
  struct Case {
    float z;
    float clearDepth;
    bool drawn;
  } cases[] = {
      {2.0f, 0.5f, false},   // depth 0.50005 fails against 0.5
      {1.9f, 0.5f, true},    // depth 0.4737 passes
      {0.9f, 1.0f, false},   // in front of the near plane: clipped
      {1.001f, 1.0f, true},  // just behind it
  };
  for (const Case& c : cases) {
    gfx::clear(gfx::CLEAR_TARGET | gfx::CLEAR_ZBUFFER, 0xFF000000, c.clearDepth, 0);
    // Dividing by w = z brings corners at -z and z back to -1 and 1, so the quad fills the screen
    // at every distance.
    quad(-c.z, -c.z, c.z, c.z, c.z, 0xFFFFFFFF);
    EXPECT_EQ(pixel(SIZE / 2, SIZE / 2) == 0xFFFFFFFFu, c.drawn) << "z " << c.z;
  }
  // The same surface drawn twice: the default depth test lets the second one through.
  gfx::clear(gfx::CLEAR_TARGET | gfx::CLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  quad(-2, -2, 2, 2, 2.0f, 0xFFFF0000);
  // Both quads have exactly the same depth. A strict less-than test would reject this one and
  // leave the pixel red.
  quad(-2, -2, 2, 2, 2.0f, 0xFF00FF00);
  EXPECT_EQ(pixel(SIZE / 2, SIZE / 2), 0xFF00FF00u);
}

TEST_F(GfxTest, StencilIncrementAndDecrementWrapWhileTheSaturatingOnesStop) {
  gfx::setRenderState(gfx::RS_CULLMODE, gfx::CULL_NONE);
  // Each case clears the stencil to start, applies op once and states whether the result is
  // nonzero. In 8 bits, 0 - 1 wraps to 255 and 255 + 1 wraps to 0, while the saturating forms stay
  // at 0 and 255.
  struct Case {
    uint32_t op;
    unsigned start;
    bool nonZero;
  } cases[] = {{gfx::STENCILOP_DECR, 0, true},      {gfx::STENCILOP_DECRSAT, 0, false},
               {gfx::STENCILOP_INCR, 255, false},   {gfx::STENCILOP_INCRSAT, 255, true}};
  for (const Case& c : cases) {
    gfx::clear(gfx::CLEAR_TARGET | gfx::CLEAR_ZBUFFER | gfx::CLEAR_STENCIL, 0xFF000000, 1.0f, c.start);
    gfx::setRenderState(gfx::RS_STENCILENABLE, 1);
    gfx::setRenderState(gfx::RS_STENCILFUNC, gfx::CMP_ALWAYS);
    gfx::setRenderState(gfx::RS_STENCILPASS, c.op);
    // With colour writes off the first quad changes only depth and stencil, so the pixel stays
    // black unless the second quad passes.
    gfx::setRenderState(gfx::RS_COLORWRITEENABLE, 0);
    quad(-1, -1, 1, 1, 0.5f, 0xFFFFFFFF);
    // Now colour only where the stencil is not 0.
    gfx::setRenderState(gfx::RS_COLORWRITEENABLE, 0xF);
    // KEEP lets the second quad test the stored value without changing it.
    gfx::setRenderState(gfx::RS_STENCILPASS, gfx::STENCILOP_KEEP);
    gfx::setRenderState(gfx::RS_STENCILFUNC, gfx::CMP_NOTEQUAL);
    gfx::setRenderState(gfx::RS_STENCILREF, 0);
    // This has the same depth as the first quad and gets through only because the default depth
    // test accepts equal values.
    quad(-1, -1, 1, 1, 0.5f, 0xFFFFFFFF);
    gfx::setRenderState(gfx::RS_STENCILENABLE, 0);
    EXPECT_EQ(pixel(5, 5) == 0xFFFFFFFFu, c.nonZero) << "op " << c.op << " from " << c.start;
  }
}

TEST_F(GfxTest, VertexColoursAreArgbWords) {
  // The first and last colours have a different value in each of red, green and blue, so a swap of
  // any two of them would show. Pure red and pure blue make a red-blue swap easy to recognise.
  const uint32_t colours[] = {0xFF112233, 0xFFFF0000, 0xFF0000FF, 0xFF80C0FF};
  gfx::setRenderState(gfx::RS_CULLMODE, gfx::CULL_NONE);
  for (uint32_t c : colours) {
    gfx::clear(gfx::CLEAR_TARGET | gfx::CLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    quad(-1, -1, 1, 1, 0.5f, c);
    EXPECT_EQ(pixel(7, 9), c);
  }
}

TEST_F(GfxTest, ShaderConstantsPersistAcrossProgramSwitches) {
  // The sources use inPosition, vc, pc, outColour and toTarget without declaring them, so the
  // layer has to supply these. Only vColour is declared here, and its name and type must agree
  // between the two stages.
  gfx::Shader* vs = gfx::createVertexShader(
      "out vec4 vColour;\n"
      "void main() { vColour = vc[11]; gl_Position = toTarget(vec4(inPosition.xyz, 1.0)); }\n");
  gfx::Shader* psVertexColour = gfx::createPixelShader("in vec4 vColour;\nvoid main() { outColour = vColour; }\n");
  gfx::Shader* psConstant = gfx::createPixelShader("in vec4 vColour;\nvoid main() { outColour = pc[12]; }\n");
  ASSERT_TRUE(vs && psVertexColour && psConstant) << gfx::lastError();
  gfx::setRenderState(gfx::RS_CULLMODE, gfx::CULL_NONE);
  const float vertexValue[4] = {0.0f, 1.0f, 0.0f, 1.0f};
  const float pixelValue[4] = {1.0f, 0.0f, 0.0f, 1.0f};
  gfx::setVertexShader(vs);
  gfx::setPixelShader(psConstant);
  // The last argument counts four-float registers: one at vertex slot 11 and one at pixel slot 12.
  // Both are set once and never again in this test.
  gfx::setVertexShaderConstantF(11, vertexValue, 1);
  gfx::setPixelShaderConstantF(12, pixelValue, 1);
  gfx::clear(gfx::CLEAR_TARGET | gfx::CLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  // The vertices carry colour 0, so the red on this left half can come only from pc[12].
  quad(-1, -1, 0, 1, 0.5f, 0);
  // Another program, no constants set again: it reads what was set before the switch.
  gfx::setPixelShader(psVertexColour);
  // The right half now shows vColour, which the vertex shader fills from vc[11]: green.
  quad(0, -1, 1, 1, 0.5f, 0);
  EXPECT_EQ(pixel(5, 30), 0xFFFF0000u);
  EXPECT_EQ(pixel(60, 30), 0xFF00FF00u);
  // Through the fixed-function path and back.
  gfx::setVertexShader(nullptr);
  gfx::setPixelShader(nullptr);
  // With no shaders selected the vertex colour is used again, so the whole target turns blue.
  quad(-1, -1, 1, 1, 0.5f, 0xFF0000FF);
  EXPECT_EQ(pixel(5, 30), 0xFF0000FFu);
  gfx::setVertexShader(vs);
  gfx::setPixelShader(psConstant);
  // The red result shows that pc[12] also survived the switch through the fixed-function path.
  quad(-1, -1, 1, 1, 0.5f, 0);
  EXPECT_EQ(pixel(5, 30), 0xFFFF0000u);
  gfx::releaseShader(vs);
  gfx::releaseShader(psVertexColour);
  gfx::releaseShader(psConstant);
}

TEST_F(GfxTest, OneLevelRenderTargetIsSampledAndReadBackTopRowFirst) {
  // The test draws into one texture and reads through a second one, which is made for locking.
  // getRenderTargetData copies between them and so must run before the lock.
  gfx::Texture* target = gfx::createTexture(4, 4, 1, gfx::FORMAT_A8R8G8B8, gfx::TEXTURE_RENDERTARGET);
  gfx::Texture* readback = gfx::createTexture(4, 4, 1, gfx::FORMAT_A8R8G8B8, gfx::TEXTURE_READBACK);
  ASSERT_TRUE(target && readback);
  gfx::setRenderTarget(target);
  gfx::clear(gfx::CLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
  // This limits the next clear to rows 0 and 1 of 4, leaving rows 2 and 3 blue.
  gfx::setViewport({0, 0, 4, 2, 0.0f, 1.0f});
  gfx::clear(gfx::CLEAR_TARGET, 0xFFFF0000, 1.0f, 0);  // top half red
  ASSERT_TRUE(gfx::getRenderTargetData(target, readback));
  int pitch = 0;
  const uint32_t* p = (const uint32_t*)gfx::lockTexture(readback, &pitch);
  ASSERT_TRUE(p);
  EXPECT_EQ(p[0] & 0xFFFFFF, 0xFF0000u);
  // The pitch is in bytes and p steps in 4-byte pixels, so the first pixel of row 3 is at 3 *
  // pitch / 4: index 12 when the pitch is 16.
  EXPECT_EQ(p[3 * pitch / 4] & 0xFFFFFF, 0x0000FFu);

  // Sample it onto the back buffer with mip filtering on: one level must be complete.
  gfx::setRenderTarget(nullptr);
  gfx::clear(gfx::CLEAR_TARGET | gfx::CLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  gfx::setTexture(0, target);
  // With a mip filter on, OpenGL treats a texture as incomplete if levels it expects are absent,
  // and sampling it then gives no usable colour.
  gfx::setSamplerState(0, gfx::SAMP_MIPFILTER, gfx::TEXF_LINEAR);
  gfx::setFvf(gfx::FVF_XYZ | gfx::FVF_DIFFUSE | gfx::FVF_TEX1);
  gfx::setRenderState(gfx::RS_CULLMODE, gfx::CULL_NONE);
  // The field order follows the vertex format: position, colour, texture coordinates. v = 0 is at
  // the top of the screen, so the red half has to appear there.
  struct V {
    float x, y, z;
    uint32_t c;
    float u, v;
  } v[4] = {{-1, 1, 0.5f, 0xFFFFFFFF, 0, 0}, {1, 1, 0.5f, 0xFFFFFFFF, 1, 0},
            {1, -1, 0.5f, 0xFFFFFFFF, 1, 1}, {-1, -1, 0.5f, 0xFFFFFFFF, 0, 1}};
  gfx::drawPrimitiveUP(gfx::PT_TRIANGLEFAN, 2, v, sizeof(V));
  EXPECT_EQ(pixel(10, 5), 0xFFFF0000u);
  EXPECT_EQ(pixel(10, 60), 0xFF0000FFu);
  // The texture is taken off the stage before it is released, so that no later draw can refer to
  // it.
  gfx::setTexture(0, nullptr);
  gfx::releaseTexture(target);
  gfx::releaseTexture(readback);
}

TEST_F(GfxTest, TextureStageOperationsAndTextureFactor) {
  gfx::Texture* t = gfx::createTexture(1, 1, 1, gfx::FORMAT_A8R8G8B8, gfx::TEXTURE_MANAGED);
  ASSERT_TRUE(t);
  uint32_t* p = (uint32_t*)gfx::lockTexture(t, nullptr);
  // The texel is alpha 0x80, red 0xFF, green 0x80, blue 0. With a single texel, the texture
  // coordinates cannot affect the result.
  p[0] = 0x80FF8000;
  gfx::unlockTexture(t);
  gfx::setTexture(0, t);
  gfx::setFvf(gfx::FVF_XYZ | gfx::FVF_DIFFUSE | gfx::FVF_TEX1);
  gfx::setRenderState(gfx::RS_CULLMODE, gfx::CULL_NONE);
  gfx::setRenderState(gfx::RS_TEXTUREFACTOR, 0x40000000);
  // The first case multiplies the texel by diffuse 0x80: red 255 * 128 / 255 = 0x80, green 128 *
  // 128 / 255 = 0x40, blue 0, with alpha taken from the texture. The other two pass diffuse colour
  // through and change only where alpha comes from.
  struct Case {
    uint32_t colorOp, alphaOp, alphaArg;
    uint32_t expected;
  } cases[] = {
      {gfx::TOP_MODULATE, gfx::TOP_SELECTARG1, gfx::TA_TEXTURE, 0x80804000},  // texture x diffuse
      {gfx::TOP_SELECTARG2, gfx::TOP_SELECTARG1, gfx::TA_DIFFUSE, 0xFF808080}, // diffuse only
      {gfx::TOP_SELECTARG2, gfx::TOP_SELECTARG1, gfx::TA_TFACTOR, 0x40808080}, // factor alpha
  };
  for (const Case& c : cases) {
    gfx::setTextureStageState(0, gfx::TSS_COLOROP, c.colorOp);
    gfx::setTextureStageState(0, gfx::TSS_COLORARG1, gfx::TA_TEXTURE);
    gfx::setTextureStageState(0, gfx::TSS_COLORARG2, gfx::TA_DIFFUSE);
    gfx::setTextureStageState(0, gfx::TSS_ALPHAOP, c.alphaOp);
    gfx::setTextureStageState(0, gfx::TSS_ALPHAARG1, c.alphaArg);
    gfx::Texture* target = gfx::createTexture(8, 8, 1, gfx::FORMAT_A8R8G8B8, gfx::TEXTURE_RENDERTARGET);
    gfx::setRenderTarget(target);
    // Clearing to 0, alpha included, means that a draw that did nothing cannot match any expected
    // value.
    gfx::clear(gfx::CLEAR_TARGET | gfx::CLEAR_ZBUFFER, 0, 1.0f, 0);
    struct V {
      float x, y, z;
      uint32_t c;
      float u, v;
    } v[4] = {{-1, 1, 0.5f, 0xFF808080, 0, 0}, {1, 1, 0.5f, 0xFF808080, 1, 0},
              {1, -1, 0.5f, 0xFF808080, 1, 1}, {-1, -1, 0.5f, 0xFF808080, 0, 1}};
    gfx::drawPrimitiveUP(gfx::PT_TRIANGLEFAN, 2, v, sizeof(V));
    uint32_t got = pixel(3, 3);
    // Each of the four bytes is compared separately with a tolerance of 1, since 64.25 and similar
    // products may round either way.
    for (int shift = 0; shift < 32; shift += 8)
      EXPECT_NEAR((int)((got >> shift) & 255), (int)((c.expected >> shift) & 255), 1)
          << std::hex << got << " op " << c.colorOp;
    // The back buffer is selected again before the target is released, so the device is not left
    // drawing into a released texture.
    gfx::setRenderTarget(nullptr);
    gfx::releaseTexture(target);
  }
  gfx::releaseTexture(t);
}

TEST_F(GfxTest, LitFixedFunctionAddsAmbientAndDiffuseOfEnabledLights) {
  gfx::setRenderState(gfx::RS_LIGHTING, 1);
  gfx::setRenderState(gfx::RS_AMBIENT, 0xFF404040);
  gfx::setRenderState(gfx::RS_CULLMODE, gfx::CULL_NONE);
  gfx::setFvf(gfx::FVF_XYZ | gfx::FVF_NORMAL);
  // Whatever is not set below stays zero and adds nothing, leaving only ambient and diffuse light.
  gfx::Material m = {};
  m.diffuse = {1, 1, 1, 1};
  m.ambient = {1, 1, 1, 1};
  gfx::setMaterial(m);
  gfx::Light l = {};
  l.diffuse = {0.5f, 0.25f, 0.0f, 1};
  l.direction[2] = 1.0f;  // shining along +z, onto faces whose normal is -z
  gfx::setLight(0, l);
  struct V {
    float x, y, z, nx, ny, nz;
  } v[4] = {{-1, 1, 0.5f, 0, 0, -1}, {1, 1, 0.5f, 0, 0, -1}, {1, -1, 0.5f, 0, 0, -1}, {-1, -1, 0.5f, 0, 0, -1}};
  // The light is described by setLight but counts only once enabled. Off, each channel is the
  // ambient 0x40; on, red adds 0.5 * 255, about 128, green adds about 64, and blue adds nothing.
  for (int on = 0; on < 2; on++) {
    gfx::lightEnable(0, on != 0);
    gfx::clear(gfx::CLEAR_TARGET | gfx::CLEAR_ZBUFFER, 0, 1.0f, 0);
    gfx::drawPrimitiveUP(gfx::PT_TRIANGLEFAN, 2, v, sizeof(V));
    uint32_t got = pixel(30, 30);
    int r = (got >> 16) & 255, g = (got >> 8) & 255, b = got & 255;
    EXPECT_NEAR(r, on ? 0x40 + 128 : 0x40, 2);
    EXPECT_NEAR(g, on ? 0x40 + 64 : 0x40, 2);
    EXPECT_NEAR(b, 0x40, 2);
  }
}

TEST_F(GfxTest, LightsAreInWorldSpaceWhateverTheViewAndWorldTurns) {
  // world turns the normal (0, 0, -1) to (1, 0, 0); view turns the geometry back.
  const float world[16] = {0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 1};
  // With row vectors, world followed by view is the identity, so positions come out unchanged and
  // the quad still fills the screen. Only the space in which the light is applied can alter the
  // result.
  const float view[16] = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1};
  gfx::setTransform(gfx::TS_WORLD, world);
  gfx::setTransform(gfx::TS_VIEW, view);
  gfx::setRenderState(gfx::RS_LIGHTING, 1);
  gfx::setRenderState(gfx::RS_AMBIENT, 0);
  gfx::setRenderState(gfx::RS_CULLMODE, gfx::CULL_NONE);
  gfx::setFvf(gfx::FVF_XYZ | gfx::FVF_NORMAL);
  gfx::Material m = {};
  m.diffuse = {1, 1, 1, 1};
  gfx::setMaterial(m);
  gfx::lightEnable(0, true);
  struct V {
    float x, y, z, nx, ny, nz;
  } v[4] = {{-1, 1, 0.5f, 0, 0, -1}, {1, 1, 0.5f, 0, 0, -1}, {1, -1, 0.5f, 0, 0, -1}, {-1, -1, 0.5f, 0, 0, -1}};
  // The world normal is (1, 0, 0). Light along -x meets it head on and gives 255. Light along +z
  // is at right angles and gives 0, though it would give 255 if the normal were left in model or
  // view space. Light along +x comes from behind, and its negative product is clamped to 0.
  struct Case {
    float direction[3];
    int expected;
  } cases[] = {{{-1, 0, 0}, 255}, {{0, 0, 1}, 0}, {{1, 0, 0}, 0}};
  for (const Case& c : cases) {
    gfx::Light l = {};
    l.diffuse = {1, 1, 1, 1};
    for (int k = 0; k < 3; k++) l.direction[k] = c.direction[k];
    gfx::setLight(0, l);
    gfx::clear(gfx::CLEAR_TARGET | gfx::CLEAR_ZBUFFER, 0, 1.0f, 0);
    gfx::drawPrimitiveUP(gfx::PT_TRIANGLEFAN, 2, v, sizeof(V));
    EXPECT_NEAR((int)((pixel(30, 30) >> 8) & 255), c.expected, 2) << c.direction[0] << "," << c.direction[2];
  }
}

// The hooks are plain functions that ignore their context pointer, so the count is kept in a
// global, which each test sets to 0 before presenting.
int swaps;
// Reports a window of the same size as the frame, so presenting needs no scaling or bars.
void fakeDrawableSize(void*, int* w, int* h) {
  *w = SIZE;
  *h = SIZE;
}
void fakeSwap(void*) { swaps++; }

TEST_F(GfxTest, PresentSwapsAndDrawingGoesOnIntoTheSameTarget) {
  gfx::Texture* target = gfx::createTexture(8, 8, 1, gfx::FORMAT_A8R8G8B8, gfx::TEXTURE_RENDERTARGET);
  ASSERT_TRUE(target);
  gfx::setPresentHook(fakeDrawableSize, fakeSwap, nullptr);
  swaps = 0;
  gfx::setRenderTarget(target);
  // Presenting while a texture is the target must still swap the window and then put that texture
  // back as the target.
  gfx::present();
  EXPECT_EQ(swaps, 1);
  gfx::clear(gfx::CLEAR_TARGET, 0xFF123456, 1.0f, 0);
  EXPECT_EQ(gfx::getRenderTarget(), target);
  EXPECT_EQ(pixel(3, 3), 0xFF123456u);
  gfx::setRenderTarget(nullptr);
  gfx::clear(gfx::CLEAR_TARGET, 0xFF000000, 1.0f, 0);
  // The black clear went to the back buffer. The check after this reads the texture again to show
  // that neither the clear nor the present touched it.
  gfx::present();
  EXPECT_EQ(swaps, 2);
  gfx::setRenderTarget(target);
  EXPECT_EQ(pixel(3, 3), 0xFF123456u);
  // The hook is not tied to the device, so destroying the device in TearDown would not remove it.
  gfx::setPresentHook(nullptr, nullptr, nullptr);
  gfx::releaseTexture(target);
}

// The window installs its present hook once; a device made (or made again) after it must
// still show in that window.
TEST_F(GfxTest, DevicesMadeAfterTheWindowKeepItsPresentHook) {
  gfx::setPresentHook(fakeDrawableSize, fakeSwap, nullptr);
  swaps = 0;
  // The fixture's device still exists here, so this replaces it directly. The second createDevice
  // below follows a destroyDevice, and the hook has to survive both routes.
  ASSERT_TRUE(gfx::createDevice(SIZE, SIZE, SIZE, SIZE)) << gfx::lastError();
  gfx::present();
  EXPECT_EQ(swaps, 1);
  gfx::destroyDevice();
  ASSERT_TRUE(gfx::createDevice(SIZE, SIZE, SIZE, SIZE)) << gfx::lastError();
  gfx::present();
  EXPECT_EQ(swaps, 2);
  gfx::setPresentHook(nullptr, nullptr, nullptr);
}

TEST_F(GfxTest, IndexedDrawsFromBuffersAndObjectsAreCounted) {
  // Only the difference is checked, because the device may already own objects of its own.
  int before = gfx::liveObjectCount();
  gfx::VertexBuffer* vb = gfx::createVertexBuffer(8 * sizeof(ColourVertex));
  gfx::IndexBuffer* ib = gfx::createIndexBuffer(6 * 4, true);
  gfx::Query* q = gfx::createEventQuery();
  ASSERT_TRUE(vb && ib && q);
  EXPECT_EQ(gfx::liveObjectCount(), before + 3);
  // Offset 0 and size 0 have to give access to the whole buffer, since all eight vertices, 128
  // bytes, are written through the pointer.
  ColourVertex* v = (ColourVertex*)gfx::lockVertexBuffer(vb, 0, 0, gfx::LOCK_DISCARD);
  // Four padding vertices first, so that the base vertex matters.
  ColourVertex corners[8] = {{}, {}, {}, {}, {-1, 1, 0.5f, 0xFF00FF00}, {1, 1, 0.5f, 0xFF00FF00},
                             {1, -1, 0.5f, 0xFF00FF00}, {-1, -1, 0.5f, 0xFF00FF00}};
  memcpy(v, corners, sizeof corners);
  gfx::unlockVertexBuffer(vb);
  uint32_t* i = (uint32_t*)gfx::lockIndexBuffer(ib, 0, 0, gfx::LOCK_DISCARD);
  const uint32_t indices[6] = {0, 1, 2, 2, 3, 0};
  memcpy(i, indices, sizeof indices);
  gfx::unlockIndexBuffer(ib);
  gfx::setRenderState(gfx::RS_CULLMODE, gfx::CULL_NONE);
  gfx::clear(gfx::CLEAR_TARGET | gfx::CLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  gfx::setStreamSource(vb, 0, sizeof(ColourVertex));
  gfx::setIndices(ib);
  // The base vertex 4 is added to each index, so 0, 1, 2, 2, 3, 0 reads vertices 4, 5, 6, 6, 7, 4.
  // Without it the draw would use the zeroed padding, whose triangles have no area, and the pixels
  // would stay black.
  gfx::drawIndexedPrimitive(gfx::PT_TRIANGLELIST, 4, 0, 4, 0, 2);
  // The query is issued after the draw, so once it reports done the draw has finished as well.
  gfx::issueQuery(q);
  while (!gfx::queryDone(q, true)) {
  }
  EXPECT_EQ(pixel(2, 2), 0xFF00FF00u);
  EXPECT_EQ(pixel(61, 61), 0xFF00FF00u);
  gfx::releaseQuery(q);
  gfx::releaseIndexBuffer(ib);
  gfx::releaseVertexBuffer(vb);
  EXPECT_EQ(gfx::liveObjectCount(), before);
}

}  // namespace

// Plain arithmetic that needs no device. For 1024 x 768 in 1920 x 1080 the height decides: the
// width is 1080 * 1024 / 768 = 1440 and the left bar (1920 - 1440) / 2 = 240. For 1280 x 800 in
// 1024 x 768 the width decides: the height is 640 and the top bar 64.
TEST(Letterbox, KeepsTheFramesShapeCentredInTheWindow) {
  struct Case {
    int sw, sh, dw, dh;
    gfx::ShownBox want;
  } cases[] = {
      {1280, 720, 1280, 720, {0, 0, 1280, 720}},     // same size: the whole window
      {640, 360, 1920, 1080, {0, 0, 1920, 1080}},    // same shape, scaled
      {1024, 768, 1920, 1080, {240, 0, 1440, 1080}}, // narrower: bars left and right
      {1280, 800, 1024, 768, {0, 64, 1024, 640}},    // wider: bars above and below
      {1000, 1000, 1001, 1000, {0, 0, 1000, 1000}},  // an odd pixel of bar goes right
      {0, 0, 800, 600, {0, 0, 800, 600}},            // nothing known: the whole window
  };
  for (const Case& c : cases) {
    gfx::ShownBox b = gfx::letterbox(c.sw, c.sh, c.dw, c.dh);
    EXPECT_EQ(b.x, c.want.x) << c.sw << "x" << c.sh << " in " << c.dw << "x" << c.dh;
    EXPECT_EQ(b.y, c.want.y) << c.sw << "x" << c.sh << " in " << c.dw << "x" << c.dh;
    EXPECT_EQ(b.width, c.want.width) << c.sw << "x" << c.sh << " in " << c.dw << "x" << c.dh;
    EXPECT_EQ(b.height, c.want.height) << c.sw << "x" << c.sh << " in " << c.dw << "x" << c.dh;
  }
}
