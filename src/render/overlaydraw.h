#pragma once
// Drawing of the published text layer rt (main thread, inside a frame, worldLock held).

#include "render/overlay.h"

#include <cstdint>

namespace gfx {
struct Texture;
}

// The texture of an inline image code, null while it is missing. The image tables bind their
// own function at start-up; the default has none.
extern gfx::Texture* (*textIconTexture)(int32_t code);

// Triangle lists are sent in batches of at most this many vertices.
constexpr int OVERLAY_BATCH_VERTICES = 6144;

void drawOverlay();
void drawScreenQuad(const TextIcon& icon);
