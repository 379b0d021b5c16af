// The device: target sizes, depth plans, portrait letterbox, display modes and the lifecycle.
#include <gtest/gtest.h>

#include <cstring>

#include "foundation/pelassert.h"
#include "render/device.h"
#include "render/shaders.h"
#include "render/textures.h"
#include "rendertest.h"

namespace {

TEST(Device, TargetSizesFollowTheBackBuffer) {
  RenderTargetSpec s[RENDER_TARGET_ROWS];
  renderTargetSpecs(1280, 800, s);
  EXPECT_EQ(s[RT_LIGHT].width, 640);
  EXPECT_EQ(s[RT_LIGHT].height, 400);
  EXPECT_EQ(s[RT_LIGHT].format, gfx::FORMAT_G16R16F);
  EXPECT_EQ(s[RT_SCENE].width, 1280);
  EXPECT_EQ(s[RT_MIRROR_NEAR1].width, 384);
  EXPECT_EQ(s[RT_MIRROR_FAR0].height, 128);
  EXPECT_EQ(s[RT_MIRROR_FOCUSED].width, 1024);
  // Here r = 0.2 x 1280 = 256. The preview is 2r by r and its result r by r / 2.
  EXPECT_EQ(s[RT_PREVIEW].width, 512);
  EXPECT_EQ(s[RT_PREVIEW].height, 256);
  EXPECT_EQ(s[RT_PREVIEW_RESULT].width, 256);
  EXPECT_EQ(s[RT_PREVIEW_RESULT].height, 128);
  EXPECT_EQ(s[RT_PREVIEW_READBACK].kind, gfx::TEXTURE_READBACK);
  // Odd sizes: halves and r / 2 round towards zero, r = round(0.2 W).
  renderTargetSpecs(1366, 767, s);
  EXPECT_EQ(s[RT_LIGHT].width, 683);
  EXPECT_EQ(s[RT_LIGHT].height, 383);
  // 0.2 x 1366 = 273.2 gives r = 273, and 273 / 2 gives 136.
  EXPECT_EQ(s[RT_PREVIEW_RESULT].width, 273);
  EXPECT_EQ(s[RT_PREVIEW_RESULT].height, 136);
}

// A separate depth surface also has to serve the 1024-wide focused mirror target, so 1280 x 800 is
// raised to 1280 x 1024. A screen of 1280 x 1024 is large enough already and uses the automatic
// surface, as does any case with shaders off.
TEST(Device, DepthSurfaceIsAutomaticOnlyForLargeScreensOrWithoutShaders) {
  struct Case {
    int w, h;
    bool shadersOff, automatic;
    int dw, dh;
  } cases[] = {{1920, 1080, false, true, 1920, 1080}, {1680, 1050, false, true, 1680, 1050},
               {1280, 800, false, false, 1280, 1024}, {1024, 768, false, false, 1024, 1024},
               {800, 600, true, true, 800, 600},      {1280, 1024, false, true, 1280, 1024}};
  for (const Case& c : cases) {
    DepthPlan p = depthPlan(c.w, c.h, c.shadersOff);
    EXPECT_EQ(p.automatic, c.automatic) << c.w << "x" << c.h;
    EXPECT_EQ(p.width, c.dw) << c.w << "x" << c.h;
    EXPECT_EQ(p.height, c.dh) << c.w << "x" << c.h;
  }
}

// Set together with fakeModeCount before each enumeration; fakeSource serves both as the mode list
// of display 0.
WindowDisplayMode fakeModes[16];
int fakeModeCount;
// Copies no more than capacity modes, and answers -1 for a display other than 0.
int fakeSource(int display, WindowDisplayMode* out, int capacity) {
  if (display != 0) return -1;
  int n = fakeModeCount < capacity ? fakeModeCount : capacity;
  memcpy(out, fakeModes, n * sizeof(WindowDisplayMode));
  return n;
}

TEST(Device, DisplayModesKeepTheFirstOfEachSizeInTheFirstFormatFound) {
  displayModeSource = fakeSource;
  const WindowDisplayMode modes[] = {{1024, 768, 60, DISPLAYFORMAT_R5G6B5},  {1920, 1080, 75, DISPLAYFORMAT_X8R8G8B8},
                                     {1920, 1080, 60, DISPLAYFORMAT_X8R8G8B8}, {1280, 800, 60, DISPLAYFORMAT_X8R8G8B8},
                                     {1920, 1080, 50, DISPLAYFORMAT_X8R8G8B8}};
  fakeModeCount = 5;
  memcpy(fakeModes, modes, sizeof modes);
  DisplayMode* list = nullptr;
  int count = -1;
  enumDisplayModes(nullptr, &list, &count);
  // Five modes shrink to two: the 16-bit one is dropped because X8R8G8B8 modes exist, and the
  // three of 1920 x 1080 collapse into the first, at 75 Hz.
  ASSERT_EQ(count, 2);
  EXPECT_EQ(list[0].width, 1920);
  EXPECT_EQ(list[0].refreshRate, 75);
  EXPECT_EQ(list[0].bitsPerPixel, 32);
  EXPECT_EQ(list[1].height, 800);

  // Fallbacks: no X8R8G8B8 modes, then the next format with any.
  const WindowDisplayMode only16[] = {{800, 600, 60, DISPLAYFORMAT_R5G6B5}, {640, 480, 60, DISPLAYFORMAT_X1R5G5B5}};
  memcpy(fakeModes, only16, sizeof only16);
  fakeModeCount = 2;
  enumDisplayModes(nullptr, &list, &count);
  // R5G6B5 is tried before X1R5G5B5, and formats are not mixed, so the 640 x 480 mode is left out.
  ASSERT_EQ(count, 1);
  EXPECT_EQ(list[0].bitsPerPixel, 16);
  const WindowDisplayMode alpha[] = {{800, 600, 60, DISPLAYFORMAT_A8R8G8B8}};
  memcpy(fakeModes, alpha, sizeof alpha);
  fakeModeCount = 1;
  enumDisplayModes(nullptr, &list, &count);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(list[0].bitsPerPixel, 32);

  // Identifiers: display 0 is known by a 1 in its first byte; others find nothing.
  uint8_t first[16] = {1}, other[16] = {9};
  EXPECT_EQ(findAdapterByGuid(first), 0);
  EXPECT_EQ(findAdapterByGuid(other), -1);
  // The count still holds 1 from the call before, so a 0 shows that it was written.
  enumDisplayModes(other, &list, &count);
  EXPECT_EQ(count, 0);
}

TEST(Device, WithoutAContextTheProgramEndsWithTheVideoCardMessageAndAFailureCode) {
  TempDirectory dir;
  eglDestroyHeadlessContext();
  windowedMode = false;  // the assertion record; no message box in a test
  // The call runs in a child process, so its exit does not end the test program.
  EXPECT_EXIT(initDirect3D(), ::testing::ExitedWithCode(ASSERT_EXIT_CODE), "Please get a video card");
}

// Gives each test a headless context and a temporary directory. TearDown runs even when SetUp
// skips, so it depends on shutdownDirect3D doing nothing without a device.
class DeviceGL : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!eglCreateHeadlessContext()) GTEST_SKIP() << "no headless GL context: " << eglContextError();
    ASSERT_FALSE(dir.path().empty());
  }
  void TearDown() override { shutdownDirect3D(); }
  TempDirectory dir;
};

TEST_F(DeviceGL, PortraitScreensGetALetterboxedPicture) {
  windowedMode = false;
  screenWidth = 768;
  screenHeight = 1024;
  initDirect3D();
  EXPECT_TRUE(portraitMode);
  // The picture keeps the full width: 768 / 1.3333 = 576 rows, centred by (1024 - 576) / 2 = 224.
  // The cursor scale is 1024 / 576 = 1.7778.
  EXPECT_NEAR(screenAspect, 1.3333f, 1e-4);
  EXPECT_NEAR(cursorYScale, 1.7778f, 1e-4);
  setRenderTarget(-1);
  gfx::Viewport v = gfx::getViewport();
  EXPECT_EQ(v.x, 0);
  EXPECT_EQ(v.width, 768);
  EXPECT_EQ(v.height, 576);
  EXPECT_EQ(v.y, 224);
  // The clear reaches only the viewport, rows 224 to 799. Rows 100 and 900 lie in the bars and
  // must keep the bar colour.
  gfx::clear(gfx::CLEAR_TARGET, 0xFF505050, 1.0f, 0);
  uint32_t top = 0, middle = 0, bottom = 0;
  gfx::readPixels(10, 100, 1, 1, &top);
  gfx::readPixels(400, 512, 1, 1, &middle);
  gfx::readPixels(700, 900, 1, 1, &bottom);
  EXPECT_EQ(top & 0xFFFFFF, 0x202000u);
  EXPECT_EQ(middle & 0xFFFFFF, 0x505050u);
  EXPECT_EQ(bottom & 0xFFFFFF, 0x202000u);
}

TEST_F(DeviceGL, ScreenSizeZeroBecomes1024By768AndEveryRowIsMade) {
  windowedMode = false;
  screenWidth = 0;
  screenHeight = 0;
  noShaders = false;
  initDirect3D();
  EXPECT_EQ(screenWidth, 1024);
  EXPECT_EQ(screenHeight, 768);
  EXPECT_EQ(targetWidth, 1024);
  EXPECT_FALSE(depthSurface.automatic);
  EXPECT_EQ(depthSurface.height, 1024);
  EXPECT_EQ(renderTargetCount, RENDER_TARGET_ROWS);
  for (int i = 0; i < RENDER_TARGET_ROWS; i++) EXPECT_TRUE(renderTargets[i].texture != nullptr) << i;
  // A fifth of 1024 is 204.8, which rounds to 205.
  EXPECT_EQ(renderTargets[RT_PREVIEW].width, 2 * 205);
  for (int i = 0; i < SHADER_PAIR_COUNT; i++) EXPECT_TRUE(pixelShaders[i] && vertexShaders[i]) << i;
  EXPECT_TRUE(eventQueries[0] && eventQueries[1]);
  // The login's system text pairs the screen's width with the window's height.
  windowHeight = 576;
  EXPECT_NE(strstr(systemInfoString(), ";1024x576;detail:"), nullptr) << systemInfoString();
  windowHeight = 768;
  // The biggest target draws with the shared depth buffer.
  setRenderTarget(RT_MIRROR_FOCUSED);
  EXPECT_EQ(gfx::getViewport().width, 1024);
}

TEST_F(DeviceGL, ATargetThatCannotBeMadeLeavesItsRowEmptyAndTheGameGoesOn) {
  windowedMode = false;
  screenWidth = 4;  // a fifth of it rounds to no pixels: the preview rows cannot be made
  screenHeight = 4;
  noShaders = false;
  initDirect3D();
  // Failed rows still count, so the RT_ constants keep indexing the right rows.
  EXPECT_EQ(renderTargetCount, RENDER_TARGET_ROWS);
  for (int i : {RT_PREVIEW, RT_PREVIEW_RESULT, RT_PREVIEW_READBACK}) {
    EXPECT_EQ(renderTargets[i].texture, nullptr) << i;
    EXPECT_EQ(renderTargets[i].width, 0) << i;
  }
  EXPECT_NE(renderTargets[RT_SCENE].texture, nullptr);
  // Its pass draws to the back buffer.
  setRenderTarget(RT_MIRROR_NEAR0);
  EXPECT_EQ(gfx::getViewport().width, 384);
  setRenderTarget(RT_PREVIEW);
  EXPECT_EQ(gfx::getViewport().width, 4);
  releaseRenderTargets();
  EXPECT_EQ(renderTargetCount, 0);
}

TEST_F(DeviceGL, DetailZeroHasNoTargetsNorShaders) {
  windowedMode = false;
  screenWidth = 800;
  screenHeight = 600;
  noShaders = true;
  initDirect3D();
  EXPECT_TRUE(depthSurface.automatic);
  EXPECT_EQ(renderTargetCount, 0);
  EXPECT_EQ(pixelShaders[0], nullptr);
  // The font atlas is made even without shaders.
  EXPECT_TRUE(fontAtlas != nullptr);
}

TEST_F(DeviceGL, RecreationReleasesEverythingAndKeepsTextureSizes) {
  windowedMode = true;
  clientWidth = 640;
  clientHeight = 480;
  noShaders = false;
  initDirect3D();
  // In windowed mode the screen size comes from the client area, not from earlier screen values.
  EXPECT_EQ(screenWidth, 640);
  // Recreating the device loads the textures again, which must not alter the sizes in the table.
  float sizes[TEXTURE_COUNT][2];
  for (int i = 0; i < TEXTURE_COUNT; i++) {
    sizes[i][0] = textureTable[i].sizeU;
    sizes[i][1] = textureTable[i].sizeV;
  }
  int live = gfx::liveObjectCount();
  // At least one object per target and texture and two per shader pair, plus others such as
  // queries.
  EXPECT_GT(live, RENDER_TARGET_ROWS + 2 * SHADER_PAIR_COUNT + TEXTURE_COUNT);
  for (int cycle = 0; cycle < 3; cycle++) {
    recreateDirect3D();
    // Equality catches both an object leaked in a cycle and one that was not made again.
    EXPECT_EQ(gfx::liveObjectCount(), live);
  }
  for (int i = 0; i < TEXTURE_COUNT; i++) {
    EXPECT_EQ(textureTable[i].sizeU, sizes[i][0]);
    EXPECT_EQ(textureTable[i].sizeV, sizes[i][1]);
  }
  shutdownDirect3D();
  EXPECT_EQ(gfx::liveObjectCount(), 0);
  EXPECT_FALSE(device);
  shutdownDirect3D();  // nothing when there is no device
}

TEST_F(DeviceGL, AnObjectLeftOnTheDeviceAtShutdownIsFatal) {
  // A forked child cannot use the parent's GL context: run the test afresh in the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  windowedMode = false;
  screenWidth = 640;
  screenHeight = 480;
  // Device creation happens only in the child, so the parent's TearDown finds no device.
  EXPECT_EXIT(
      {
        initDirect3D();
        gfx::createVertexBuffer(64);  // made on the device, released by nobody
        shutdownDirect3D();
      },
      ::testing::ExitedWithCode(ASSERT_EXIT_CODE), "hres");
}

}  // namespace
