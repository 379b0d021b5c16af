/*
 * Draws the queued debug lines and triangles from their vertex colours, without shaders. The lock
 * is held from reading the counts to the last draw, so the lists cannot change in between, and the
 * early return releases it too. The lists stay filled afterwards; emptying them is left to
 * debugReset.
 */
#include "render/debugdraw.h"

#include "platform/media/gfx.h"

void debugFlush()
{
    debugLock();
    const int lines = debugLineCount();
    const int triangles = debugTriangleCount();
    if (lines == 0 && triangles == 0) {
        debugUnlock();
        return;
    }
    gfx::setVertexShader(nullptr);
    gfx::setPixelShader(nullptr);
    gfx::setRenderState(gfx::RS_LIGHTING, 0);
    gfx::setFvf(gfx::FVF_XYZ | gfx::FVF_DIFFUSE);
    gfx::setTexture(0, nullptr);
    gfx::setTextureStageState(1, gfx::TSS_COLOROP, gfx::TOP_DISABLE);
    gfx::setTextureStageState(0, gfx::TSS_COLOROP, gfx::TOP_SELECTARG1);
    gfx::setTextureStageState(0, gfx::TSS_COLORARG1, gfx::TA_DIFFUSE);

    if (lines) {
        // Faintly through everything, so that hidden edges stay visible...
        gfx::setRenderState(gfx::RS_ZENABLE, 0);
        gfx::setRenderState(gfx::RS_ZWRITEENABLE, 0);
        gfx::setRenderState(gfx::RS_ALPHABLENDENABLE, 1);
        gfx::setRenderState(gfx::RS_SRCBLEND, gfx::BLEND_SRCALPHA);
        gfx::setRenderState(gfx::RS_DESTBLEND, gfx::BLEND_INVSRCALPHA);
        // The faint pass takes its alpha from this constant and not from the vertices: 0x80 of 255
        // mixes about half line colour with half scene.
        gfx::setRenderState(gfx::RS_TEXTUREFACTOR, 0x80808080u);
        gfx::setTextureStageState(0, gfx::TSS_ALPHAOP, gfx::TOP_SELECTARG1);
        gfx::setTextureStageState(0, gfx::TSS_ALPHAARG1, gfx::TA_TFACTOR);
        gfx::drawPrimitiveUP(gfx::PT_LINELIST, lines, debugLineVertices(), sizeof(DebugVertex));
        // ...then solid where they are in front.
        gfx::setRenderState(gfx::RS_ZENABLE, 1);
        // Depth writes stay off from the pass above, so these lines do not hide anything drawn
        // later.
        gfx::setRenderState(gfx::RS_ALPHABLENDENABLE, 0);
        gfx::drawPrimitiveUP(gfx::PT_LINELIST, lines, debugLineVertices(), sizeof(DebugVertex));
    }
    if (triangles) {
        // With the depth test off, triangles show through the scene, and each vertex's own alpha
        // sets how strongly.
        gfx::setRenderState(gfx::RS_ZENABLE, 0);
        gfx::setRenderState(gfx::RS_ALPHABLENDENABLE, 1);
        gfx::setRenderState(gfx::RS_SRCBLEND, gfx::BLEND_SRCALPHA);
        gfx::setRenderState(gfx::RS_DESTBLEND, gfx::BLEND_INVSRCALPHA);
        gfx::setRenderState(gfx::RS_CULLMODE, gfx::CULL_CCW);
        gfx::setTextureStageState(0, gfx::TSS_ALPHAOP, gfx::TOP_SELECTARG1);
        gfx::setTextureStageState(0, gfx::TSS_ALPHAARG1, gfx::TA_DIFFUSE);
        gfx::drawPrimitiveUP(gfx::PT_TRIANGLELIST, triangles, debugTriangleVertices(),
                             sizeof(DebugVertex));
    }
    // Set for a lines-only flush too, so the cull mode left behind does not depend on what was
    // queued.
    gfx::setRenderState(gfx::RS_CULLMODE, gfx::CULL_CCW);
    debugUnlock();
}
