/*
 * Paints the published layer over the finished frame with the fixed-function pipeline. drawOverlay
 * sets the shared state, sends the glyph triangles in batches with the font atlas, then passes the
 * icons and the loading bar through drawScreenQuad one quad at a time. Those quads rely on the
 * vertex format and identity view set up before them. Icons and bar are drawn only when the layer
 * also holds text vertices.
 */
#include "render/overlaydraw.h"

#include "foundation/pelassert.h"
#include "platform/locks.h"
#include "platform/media/gfx.h"
#include "platform/threads.h"
#include "render/textcodes.h"
#include "render/textures.h"
#include "render/view.h"

namespace {

// Default for the hook below. It lets drawScreenQuad call the pointer without a null test; image
// icons are then skipped because no texture comes back.
gfx::Texture* noIconTexture(int32_t)
{
    return nullptr;
}

// Must match the layout of TextVertex: position, packed colour, one pair of texture coordinates,
// 24 bytes in all.
const unsigned TEXT_FVF = gfx::FVF_XYZ | gfx::FVF_DIFFUSE | gfx::FVF_TEX1;

void setVertex(TextVertex* v, float x, float y, float z, uint32_t colour, float u, float tv)
{
    v->x = x;
    v->y = y;
    v->z = z;
    v->colour = colour;
    v->u = u;
    v->v = tv;
}

// Code -2 is negative but not -1, so drawScreenQuad takes its untextured grey branch.
void greyQuad(float x0, float y0, float x1, float y1)
{
    TextIcon icon = {x0, y0, 1.0f, x1, y1, 1.0f, -2};
    drawScreenQuad(icon);
}

} // namespace

gfx::Texture* (*textIconTexture)(int32_t code) = noIconTexture;

// Draws one icon as a two-triangle fan. The first corner gets texture coordinate (0, 0) and the
// opposite one (1, 1); z0 belongs to the y0 edge and z1 to the y1 edge. A code out of range or
// without a texture returns before any state is changed.
void drawScreenQuad(const TextIcon& icon)
{
    if (icon.code == -1)
        return;
    uint32_t colour = 0xFFFFFFFFu;
    if (icon.code < 0) {
        gfx::setTexture(0, nullptr);
        colour = 0xFFC0C0C0u;
    } else {
        gfx::Texture* t = iconCodeInRange(icon.code) ? textIconTexture(icon.code) : nullptr;
        if (!t)
            return;
        gfx::setTexture(0, t);
    }
    TextVertex v[4];
    setVertex(&v[0], icon.x0, icon.y0, icon.z0, colour, 0, 0);
    setVertex(&v[1], icon.x1, icon.y0, icon.z0, colour, 1, 0);
    setVertex(&v[2], icon.x1, icon.y1, icon.z1, colour, 1, 1);
    setVertex(&v[3], icon.x0, icon.y1, icon.z1, colour, 0, 1);
    if (icon.code < 0) {
        // No texture: take the colour straight from the vertices.
        gfx::setTextureStageState(0, gfx::TSS_COLOROP, gfx::TOP_SELECTARG1);
        gfx::setTextureStageState(0, gfx::TSS_COLORARG1, gfx::TA_DIFFUSE);
        gfx::setTextureStageState(0, gfx::TSS_ALPHAOP, gfx::TOP_SELECTARG1);
        gfx::setTextureStageState(0, gfx::TSS_ALPHAARG1, gfx::TA_DIFFUSE);
    } else {
        // The vertex colour is opaque white here, so modulation leaves the image's own colour and
        // alpha. Both branches set the stage in full because grey and image quads may alternate.
        gfx::setTextureStageState(0, gfx::TSS_COLOROP, gfx::TOP_MODULATE);
        gfx::setTextureStageState(0, gfx::TSS_COLORARG1, gfx::TA_TEXTURE);
        gfx::setTextureStageState(0, gfx::TSS_COLORARG2, gfx::TA_DIFFUSE);
        gfx::setTextureStageState(0, gfx::TSS_ALPHAOP, gfx::TOP_MODULATE);
        gfx::setTextureStageState(0, gfx::TSS_ALPHAARG1, gfx::TA_TEXTURE);
        gfx::setTextureStageState(0, gfx::TSS_ALPHAARG2, gfx::TA_DIFFUSE);
    }
    gfx::drawPrimitiveUP(gfx::PT_TRIANGLEFAN, 2, v, sizeof(TextVertex));
}

void drawOverlay()
{
    setProjection(1.0f, 0.0f, 0.1f);
    gfx::setVertexShader(nullptr);
    gfx::setPixelShader(nullptr);
    gfx::setTextureStageState(0, gfx::TSS_COLOROP, gfx::TOP_SELECTARG1);
    gfx::setTextureStageState(0, gfx::TSS_COLORARG1, gfx::TA_DIFFUSE);
    gfx::setTextureStageState(0, gfx::TSS_ALPHAOP, gfx::TOP_SELECTARG1);
    gfx::setTextureStageState(0, gfx::TSS_ALPHAARG1, gfx::TA_DIFFUSE);
    // Ends the texture cascade after stage 0, so settings left on later stages by the scene have
    // no effect.
    gfx::setTextureStageState(1, gfx::TSS_COLOROP, gfx::TOP_DISABLE);
    gfx::setRenderState(gfx::RS_CULLMODE, gfx::CULL_NONE);
    gfx::setRenderState(gfx::RS_LIGHTING, 0);
    // Without a depth test the order of drawing alone decides what covers what, and the scene's
    // depth cannot hide text.
    gfx::setRenderState(gfx::RS_ZENABLE, 0);
    gfx::setRenderState(gfx::RS_ZWRITEENABLE, 0);
    gfx::setRenderState(gfx::RS_ALPHABLENDENABLE, 1);
    gfx::setRenderState(gfx::RS_SRCBLEND, gfx::BLEND_SRCALPHA);
    gfx::setRenderState(gfx::RS_DESTBLEND, gfx::BLEND_INVSRCALPHA);
    gfx::setFvf(TEXT_FVF);

    if (rt.textVertices.size() != 0) {
        setIdentityView();
        gfx::setSamplerState(0, gfx::SAMP_MAGFILTER, gfx::TEXF_LINEAR);
        gfx::setSamplerState(0, gfx::SAMP_MINFILTER, gfx::TEXF_LINEAR);
        gfx::setSamplerState(0, gfx::SAMP_MIPFILTER, gfx::TEXF_LINEAR);
        gfx::setTextureStageState(0, gfx::TSS_COLOROP, gfx::TOP_MODULATE);
        gfx::setTextureStageState(0, gfx::TSS_COLORARG1, gfx::TA_TEXTURE);
        gfx::setTextureStageState(0, gfx::TSS_COLORARG2, gfx::TA_DIFFUSE);
        gfx::setTextureStageState(0, gfx::TSS_ALPHAOP, gfx::TOP_MODULATE);
        gfx::setTextureStageState(0, gfx::TSS_ALPHAARG1, gfx::TA_TEXTURE);
        gfx::setTextureStageState(0, gfx::TSS_ALPHAARG2, gfx::TA_DIFFUSE);
        gfx::setTexture(0, fontAtlas);

        const int count = rt.textVertices.size();
        if (count % 6 != 0)
            assertFailed("(rt.textVertices.size() % 6)==0", "simplefont", 711, count, 0);
        // 6144 is a multiple of 6, so no batch splits a glyph. For example, 6150 vertices go out
        // as 2048 triangles and then 2.
        for (int start = 0; start < count; start += OVERLAY_BATCH_VERTICES) {
            int n = count - start < OVERLAY_BATCH_VERTICES ? count - start : OVERLAY_BATCH_VERTICES;
            gfx::drawPrimitiveUP(gfx::PT_TRIANGLELIST, n / 3, &rt.textVertices[start],
                                 sizeof(TextVertex));
        }

        gfx::setSamplerState(0, gfx::SAMP_MAGFILTER, gfx::TEXF_POINT);
        gfx::setSamplerState(0, gfx::SAMP_MINFILTER, gfx::TEXF_POINT);
        // Icons and bar replace the pixels beneath them; only the glyphs above were blended.
        gfx::setRenderState(gfx::RS_ALPHABLENDENABLE, 0);
        for (int i = 0; i < rt.icons.size(); i++)
            drawScreenQuad(rt.icons[i]);

        // The middle quad grows from the left edge at -0.5: progress 0.25 ends it at -0.25,
        // progress 1 at 0.5, level with the two rails.
        if (loadingProgress != 0) {
            greyQuad(-0.5f, 0.01f, 0.5f, 0.0f);
            greyQuad(-0.5f, 0.01f, (float)((double)loadingProgress - 0.5), -0.02f);
            greyQuad(-0.5f, -0.03f, 0.5f, -0.04f);
            // Give the simulation thread room while a loader draws its progress frames.
            if (multiCore)
                sleepMs(100);
        }
    }
    // Only culling is put back. Depth test, depth writes and lighting stay off, so whatever draws
    // next must set its own.
    gfx::setRenderState(gfx::RS_CULLMODE, gfx::CULL_CCW);
}
