#pragma once
// Level previews: a level built off-screen from its log and start record and rendered once
// from a given camera into a small image.

#include <stdint.h>

#include "foundation/mathtypes.h"
#include "platform/media/gfx.h"

struct LevelStart;

// Replaces the live scene with the level. The image is created when null and left unchanged
// while the graphics device is not usable.
void renderLevelPreview(const uint8_t* bytes, int size, const LevelStart& start, const frame& camera,
                        gfx::Texture** image);
