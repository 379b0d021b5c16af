#pragma once
// Inline images of menu texts: codes below 16384 are level previews rendered here, codes from
// 16384 on are server images (JPEG files the server sends once, kept as "image%d.dat").

#include <cstdint>

namespace gfx { struct Texture; }
struct levelinfo;

constexpr int PreviewSlotCount = 1000;
constexpr int32_t ServerImageBase = 16384;
constexpr uint32_t PreviewSpacingMs = 21;

struct previewslot {
    int32_t levelId;  // -1 free
    gfx::Texture* texture;
};
struct imageslot {
    gfx::Texture* texture;
    float aspect;       // height / width
    uint8_t requested;  // 2 once asked for
};
extern previewslot previewSlots[PreviewSlotCount];
extern imageslot imageSlots[1024];
extern bool imageRequestPending;
extern uint32_t lastPreviewTime;

// What previews and images need of the device and the menu; null hooks mean "not possible"
// (no preview is rendered, no texture made).
struct previewhooks {
    bool (*canRender)();        // shaders available and a frame presented since focus
    bool (*menuStill)();        // in the menu, no button held, the page not scrolling
    bool (*render)(levelinfo& info, gfx::Texture** texture);  // under the render lock
    gfx::Texture* (*makeTexture)(const uint32_t* pixels, int width, int height);
    void (*stopScrolling)();
};
extern previewhooks previewHooks;

// The preview's image code for a level, or -1 while there is nothing to show.
int32_t previewSlot(int32_t levelId);
void resetPreviewCache();
gfx::Texture* iconTexture(int32_t code);
void iconExtent(int32_t code, float* width, float* height);
// Server kind 28 (whole frame).
void handleServerImage(const unsigned char* frame, int s);
// Plugs iconTexture and iconExtent into the text layout and the overlay.
void installIconSource();
