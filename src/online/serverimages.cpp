// Level previews and server images.
#include "online/serverimages.h"

#include <cstdio>
#include <cstring>

#include "online/levelinfo.h"
#include "online/onlinesettings.h"
#include "online/protocol/protocol.h"
#include "online/sendpath.h"
#include "platform/net.h"
#include "render/image.h"
#include "render/lruorder.h"
#include "render/overlaydraw.h"
#include "render/textcodes.h"

previewslot previewSlots[PreviewSlotCount];
imageslot imageSlots[MaxServerImages];
// Lets one image request be outstanding at a time; set in iconTexture and cleared in
// handleServerImage.
bool imageRequestPending;
uint32_t lastPreviewTime;
previewhooks previewHooks;

static LruOrder previewLru;

// Needed before the first use as well: zeroed slots would have levelId 0, which reads as taken.
// Texture pointers are dropped here, not released.
static void freePreviewSlots() {
    previewLru.init(PreviewSlotCount);
    for (int i = 0; i < PreviewSlotCount; i++) {
        previewSlots[i].levelId = -1;
        previewSlots[i].texture = nullptr;
    }
}

// A cached preview is returned at once; the spacing and the still-menu test hold back only new
// renders. A new one takes over the least recently used slot, whose index is also the image code.
int32_t previewSlot(int32_t levelId) {
    if (!previewHooks.canRender || !previewHooks.canRender()) return -1;
    if (!levelMapFind(levelId).hasPackage()) return -1;
    levelinfo& info = levelMapGet(levelId);
    if (info.previewSlot >= 0) return info.previewSlot;
    uint32_t now = netClock.millisNow();
    // The unsigned difference survives a wrap of the clock: from 0xFFFFFFF0 to 5 is 21 ms, just
    // enough for the next render.
    if (lastPreviewTime != 0 && now - lastPreviewTime < PreviewSpacingMs) return -1;
    if (!previewHooks.menuStill || !previewHooks.menuStill() || !previewHooks.render) return -1;
    if (!previewLru.ready()) freePreviewSlots();
    int slot = previewLru.oldest();
    // The evicted level must forget its slot, or it would go on showing the new level's picture.
    if (previewSlots[slot].levelId >= 0) levelMapGet(previewSlots[slot].levelId).previewSlot = -1;
    previewLru.touch(slot);
    previewSlots[slot].levelId = levelId;
    info.previewSlot = slot;
    previewHooks.render(info, &previewSlots[slot].texture);
    // 0 stands for no render yet, so a clock reading of 0 is stored as 1.
    lastPreviewTime = now ? now : 1;
    if (previewHooks.stopScrolling) previewHooks.stopScrolling();
    return slot;
}

static void forgetPreview(int32_t, levelinfo& info, void*) { info.previewSlot = -1; }

void resetPreviewCache() {
    // The device's textures are gone; the requested marks stay, the files being on disk.
    for (int i = 0; i < MaxServerImages; i++) imageSlots[i].texture = nullptr;
    freePreviewSlots();
    // Without this, levels would go on returning slots that no longer hold their picture.
    levelMapForEach(forgetPreview, nullptr);
}

static void imageFileName(char* out, int cap, int index) {
    char name[32];
    snprintf(name, sizeof name, "image%d.dat", index);
    onlineDataPath(out, cap, name);
}

// Looks in memory, then on disk, then asks the server. Code 16389 is server image 5, kept in
// image5.dat; codes from 1000 to 16383 give a negative index and no texture. Null means nothing to
// draw yet, and a later draw tries again.
gfx::Texture* iconTexture(int32_t code) {
    if (code >= 0 && code < PreviewSlotCount) return previewSlots[code].texture;
    int i = code - ServerImageBase;
    if (i < 0 || i >= MaxServerImages) return nullptr;
    imageslot& slot = imageSlots[i];
    if (slot.texture) return slot.texture;
    char path[700];
    imageFileName(path, sizeof path, i);
    FILE* f = fopen(path, "rb");
    // The file is opened only to see whether it exists.
    if (f) {
        fclose(f);
        // An image once refused is not asked for again (its file exists) and is not decoded
        // on every draw either.
        if (slot.requested == 3) return nullptr;
        Image image;
        if (decodeJpegFileStrict(path, &image) && image.width > 0 && previewHooks.makeTexture) {
            slot.texture = previewHooks.makeTexture(image.pixels, image.width, image.height);
            slot.aspect = (float)((double)image.height / (double)image.width);
        }
        if (!slot.texture) slot.requested = 3;
        return slot.texture;
    }
    // sendClaim comes last so that the slot is not taken when one of the other tests fails. If
    // composing fails, requested stays 0 and a later draw can ask again.
    if (slot.requested == 0 && !imageRequestPending && sendClaim()) {
        if (composeImageRequest(outMessage, (uint32_t)i)) {
            slot.requested = 2;
            imageRequestPending = true;
            sendPublish(SendComposed);
        } else {
            sendAbandon();
        }
    }
    return nullptr;
}

void iconExtent(int32_t code, float* width, float* height) {
    if (code >= ServerImageBase) {
        int i = code - ServerImageBase;
        // The aspect is 0 until the texture has been made, so the image has no height before that.
        // An aspect of 0.5 gives a height of 0.11.
        float aspect = i < MaxServerImages ? imageSlots[i].aspect : 0;
        *width = 0.22f;
        *height = (float)(0.22 * (double)aspect);
    } else {
        *width = 0.4f;
        *height = 0.2f;
    }
}

void handleServerImage(const unsigned char* frame, int s) {
    const unsigned char* p = framePayload(frame);
    // 9 is the kind byte, the index and the length; the image bytes follow.
    if (s < 9) return;
    uint32_t index = readU32(p), length = readU32(p + 4);
    if (index >= (uint32_t)MaxServerImages || length > (uint32_t)(s - 9)) return;
    // Cleared before the file is opened, so a failed write does not hold up requests for other
    // images.
    imageRequestPending = false;
    char path[700];
    imageFileName(path, sizeof path, (int)index);
    FILE* f = fopen(path, "wb");
    if (!f) return;
    fwrite(p + 8, 1, length, f);
    fclose(f);
    // A refused older file may have been replaced.
    if (imageSlots[index].requested == 3) imageSlots[index].requested = 2;
}

static gfx::Texture* iconTextureSource(int32_t code) { return iconTexture(code); }

void installIconSource() {
    textIconTexture = iconTextureSource;
    textIconExtent = iconExtent;
}
