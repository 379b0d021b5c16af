// Draws a sample overlay page (text codes, links, side panel, widgets, a message and the status
// log) on a headless context and writes it as a PNG, so that the layout can be looked at.
//   hb-overlayshot <out.png> [width height]
#include "platform/media/egl.h"
#include "platform/media/gfx.h"
#include "platform/media/input.h"
#include "render/device.h"
#include "render/fontatlas.h"
#include "render/gui.h"
#include "render/links.h"
#include "render/messages.h"
#include "render/overlay.h"
#include "render/overlaydraw.h"
#include "render/statuslog.h"
#include "render/textcodes.h"
#include "render/textures.h"
#include "render/uiinput.h"
#include "render/view.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

vec3 shotCursor(0, 0, 1);

void fixedCursor(vec3* out)
{
    *out = shotCursor;
}

uint32_t crcTable[256];

void makeCrcTable()
{
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crcTable[n] = c;
    }
}

uint32_t crc(const unsigned char* p, size_t n, uint32_t c = 0xFFFFFFFFu)
{
    for (size_t i = 0; i < n; i++)
        c = crcTable[(c ^ p[i]) & 255] ^ (c >> 8);
    return c;
}

void put32(std::vector<unsigned char>& out, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        out.push_back((unsigned char)(v >> s));
}

void chunk(std::vector<unsigned char>& out, const char* type, const std::vector<unsigned char>& data)
{
    put32(out, (uint32_t)data.size());
    size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put32(out, crc(&out[start], out.size() - start) ^ 0xFFFFFFFFu);
}

// An RGB PNG with stored (uncompressed) deflate blocks: no library needed.
bool writePng(const char* path, const uint32_t* argb, int w, int h)
{
    makeCrcTable();
    std::vector<unsigned char> raw;
    for (int y = 0; y < h; y++) {
        raw.push_back(0);
        for (int x = 0; x < w; x++) {
            uint32_t p = argb[y * w + x];
            raw.push_back((unsigned char)(p >> 16));
            raw.push_back((unsigned char)(p >> 8));
            raw.push_back((unsigned char)p);
        }
    }
    std::vector<unsigned char> z = {0x78, 0x01};
    for (size_t at = 0; at < raw.size();) {
        size_t n = raw.size() - at < 65535 ? raw.size() - at : 65535;
        z.push_back(at + n == raw.size() ? 1 : 0);
        z.push_back((unsigned char)n);
        z.push_back((unsigned char)(n >> 8));
        z.push_back((unsigned char)~n);
        z.push_back((unsigned char)(~n >> 8));
        z.insert(z.end(), raw.begin() + at, raw.begin() + at + n);
        at += n;
    }
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    put32(z, b << 16 | a);

    std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<unsigned char> ihdr;
    put32(ihdr, (uint32_t)w);
    put32(ihdr, (uint32_t)h);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    chunk(png, "IHDR", ihdr);
    chunk(png, "IDAT", z);
    chunk(png, "IEND", {});
    FILE* f = fopen(path, "wb");
    if (!f)
        return false;
    bool ok = fwrite(png.data(), 1, png.size(), f) == png.size();
    return fclose(f) == 0 && ok;
}

void buildPage()
{
    pageText.clear();
    sideText.clear();
    pageIndent = 30;
    pageText.putString("\n\n\xFEHAULBECK\xFE   \xA6level browser\xB0\n\n");
    pageText.putString("Level\xFDOwner\xFDTime\n");
    pageText.putString("\x98Quarry run\xB0\xFDpeldrin\xFD\xB2" "01:23.45\xB0\n");
    pageText.putString("\xA0Harbour\xB0\xFD" "anna\xFD\xB7" "failed\xB0\n\n");
    textLink("easy", true);
    pageText.putString("   ");
    textLink("hard", true);
    pageText.putString("   ");
    textLink("watch replay", false);
    pageText.putString("\n\n");
    textLink("back to the main menu", true);
    pageText.putString("\n\nBack`quotes leave a blank cell; \xFForange\xFF and \xFEyellow\xFE toggles.\n");
    // Enough rows to need the scroll bar.
    for (int i = 1; i <= 40; i++) {
        char row[64];
        snprintf(row, sizeof row, "\nrow %d\xFD\xA6grey column\xB0", i);
        pageText.putString(row);
    }
    sideText.putString("\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n");
    sideTextLink("quit", true);
}

void layoutPanel(int* tool, float* size)
{
    gui.beginLayout();
    gui.button("Select", tool, 0, 0, true);
    gui.button("Move", tool, 1, 0, true);
    gui.button("Road", tool, 2, 0, true);
    gui.halfLine();
    gui.slider("Road width", size, 2.0f, 12.0f, true);
    gui.button("Undo", nullptr, 0, 0, true);
    gui.button("Publish", nullptr, 0, 0, false);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s out.png [width height]\n", argv[0]);
        return 2;
    }
    int w = argc >= 4 ? atoi(argv[2]) : 1024;
    int h = argc >= 4 ? atoi(argv[3]) : 768;
    if (!eglCreateHeadlessContext()) {
        fprintf(stderr, "no headless GL context: %s\n", eglContextError());
        return 1;
    }
    if (!gfx::createDevice(w, h, w, h)) {
        fprintf(stderr, "no device: %s\n", gfx::lastError());
        return 1;
    }
    screenAspect = (float)w / h;
    clientWidth = w;
    clientHeight = h;
    setOverlayExtents(1.0f, 0.0f);
    buildFontAtlas();
    uiCursorRay = fixedCursor;

    // Hover the "hard" link and the "Move" button.
    shotCursor = vec3(overlayLeft + (30 + 8.5f) * charAdvance, overlayTop - 8.5f * lineHeight, 1);
    int tool = 2;
    float size = 5.0f;
    for (int t = 0; t < 70; t++) {
        gui.update();
        layoutPanel(&tool, &size);
        buildPage();
        mt.textVertices.resize(0);
        gui.draw();
    }
    const GuiItem& move = gui.items[guiHash("Move") + 1];
    vec3 linkCursor = shotCursor;
    shotCursor = vec3(move.position.x + 0.02f, move.position.y - 0.015f, 1);
    gui.update();
    layoutPanel(&tool, &size);
    shotCursor = linkCursor;
    buildPage();
    showMessage("Level saved.", 100);
    logReset();
    logPrintf("fps %d  tick %.1f us\n", 60, 812.5);
    // Draw the hovered button once more with the cursor over it.
    shotCursor = vec3(move.position.x + 0.02f, move.position.y - 0.015f, 1);
    buildOverlay();
    publishOverlay();

    gfx::beginScene();
    gfx::clear(gfx::CLEAR_TARGET | gfx::CLEAR_ZBUFFER, 0xFF304050u, 1.0f, 0);
    drawOverlay();
    gfx::endScene();
    std::vector<uint32_t> pixels((size_t)w * h);
    gfx::readPixels(0, 0, w, h, pixels.data());
    if (!writePng(argv[1], pixels.data(), w, h)) {
        fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    printf("wrote %s (%dx%d)\n", argv[1], w, h);
    return 0;
}
