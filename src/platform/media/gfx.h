// The graphics layer: a small immediate-mode device over OpenGL 3.3 core whose calls and
// defaults follow the classic fixed-function-plus-shaders device the renderer was written for.
//
// Conventions the renderer relies on (all hidden in here):
// - Every target, the back buffer included, is an off-screen framebuffer stored top row first,
//   so texture v = 0 is the top row and readbacks come out top-down. Present blits the back
//   buffer to the window with a vertical flip.
// - Clip-space depth runs from 0 to w as the renderer's projection produces it; every vertex
//   program remaps it (and flips y) at its end, so near-plane clipping is unchanged.
// - Matrices are row-vector matrices stored row by row.
// - Colours are 0xAARRGGBB words (bytes B, G, R, A in memory), for vertices and textures alike.
// - Clear touches only the current viewport; selecting a render target resets the viewport.
// - Shader constants are two register files (vertex and pixel) shared by every program, so a
//   constant keeps its value across program switches.
// - Stencil INCR and DECR wrap; INCRSAT and DECRSAT saturate.
// Main thread only: the GL context is current there.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gfx {

struct Texture;
struct VertexBuffer;
struct IndexBuffer;
struct Shader;
struct Query;

// ---- device ----

// True when a GL 3.3 core context is current (made by the window or the headless context).
bool contextReady();
// Makes the device: a back buffer of backWidth x backHeight and one depth-stencil buffer of
// depthWidth x depthHeight shared by every target. False when the context cannot do it.
bool createDevice(int backWidth, int backHeight, int depthWidth, int depthHeight);
void destroyDevice();
bool deviceExists();
int backBufferWidth();
int backBufferHeight();
// Objects made through this layer and not yet released (textures, buffers, shaders, queries).
int liveObjectCount();
// Renderer and version strings of the context, for the system text.
const char* rendererName();
const char* driverName();

// GL contexts are never lost the way the old device was: always 0 (usable).
int cooperativeLevel();

void beginScene();
void endScene();
// Where a picture of srcW x srcH is shown in a window of dstW x dstH: as large as fits with
// its own shape, centred, bars on the other two sides. The cursor mapping uses the same box.
struct ShownBox {
  int x, y, width, height;
};
ShownBox letterbox(int srcW, int srcH, int dstW, int dstH);

// Blits the back buffer to the window (when a present hook is set) and swaps.
void present();
// The window layer installs its drawable size and swap here; without them present only ends
// the frame (headless).
void setPresentHook(void (*drawableSize)(void* user, int* width, int* height), void (*swap)(void* user), void* user);

enum ClearFlags { CLEAR_TARGET = 1, CLEAR_ZBUFFER = 2, CLEAR_STENCIL = 4 };
void clear(unsigned flags, uint32_t argb, float z, unsigned stencil);

struct Viewport {
  int x, y, width, height;
  float minZ, maxZ;
};
void setViewport(const Viewport& viewport);
Viewport getViewport();

// Null selects the back buffer. Resets the viewport to the whole target.
void setRenderTarget(Texture* target);
Texture* getRenderTarget();
// Reads a rectangle of the current target as 0xAARRGGBB words, top row first.
void readPixels(int x, int y, int width, int height, uint32_t* out);
// Copies a render target into a readback texture (same size) for lockTexture.
bool getRenderTargetData(Texture* renderTarget, Texture* readback);

// ---- textures ----

enum Format { FORMAT_A8R8G8B8, FORMAT_G16R16F };
enum TextureKind { TEXTURE_MANAGED, TEXTURE_RENDERTARGET, TEXTURE_READBACK };
// levels 0 = a full chain regenerated after every upload, 1 = one level.
Texture* createTexture(int width, int height, int levels, Format format, TextureKind kind);
void releaseTexture(Texture* texture);
int textureWidth(const Texture* texture);
int textureHeight(const Texture* texture);
// Level 0 as 0xAARRGGBB words; unlock uploads it (and regenerates the mip chain).
void* lockTexture(Texture* texture, int* pitchBytes);
void unlockTexture(Texture* texture);
void setTexture(int stage, Texture* texture);

enum SamplerState {
  SAMP_ADDRESSU, SAMP_ADDRESSV, SAMP_BORDERCOLOR, SAMP_MAGFILTER, SAMP_MINFILTER, SAMP_MIPFILTER,
  SAMP_MAXMIPLEVEL
};
enum TextureAddress { TADDRESS_WRAP = 1, TADDRESS_MIRROR = 2, TADDRESS_CLAMP = 3, TADDRESS_BORDER = 4 };
enum TextureFilter { TEXF_NONE = 0, TEXF_POINT = 1, TEXF_LINEAR = 2, TEXF_ANISOTROPIC = 3 };
void setSamplerState(int stage, SamplerState state, uint32_t value);
const int MAX_STAGES = 8;

// ---- buffers ----

VertexBuffer* createVertexBuffer(size_t bytes);
IndexBuffer* createIndexBuffer(size_t bytes, bool index32);
void releaseVertexBuffer(VertexBuffer* buffer);
void releaseIndexBuffer(IndexBuffer* buffer);
enum LockFlags { LOCK_DISCARD = 1 };
// bytes 0 locks the whole buffer.
void* lockVertexBuffer(VertexBuffer* buffer, size_t offset, size_t bytes, unsigned flags);
void unlockVertexBuffer(VertexBuffer* buffer);
void* lockIndexBuffer(IndexBuffer* buffer, size_t offset, size_t bytes, unsigned flags);
void unlockIndexBuffer(IndexBuffer* buffer);

// ---- render states ----

enum RenderState {
  RS_ZENABLE, RS_ZWRITEENABLE, RS_ZFUNC, RS_CULLMODE, RS_ALPHABLENDENABLE, RS_SRCBLEND, RS_DESTBLEND,
  RS_STENCILENABLE, RS_STENCILFUNC, RS_STENCILREF, RS_STENCILMASK, RS_STENCILWRITEMASK,
  RS_STENCILFAIL, RS_STENCILZFAIL, RS_STENCILPASS, RS_COLORWRITEENABLE, RS_LIGHTING, RS_AMBIENT,
  RS_SPECULARENABLE, RS_NORMALIZENORMALS, RS_LOCALVIEWER, RS_TEXTUREFACTOR,
  RS_COUNT
};
enum Cull { CULL_NONE = 1, CULL_CW = 2, CULL_CCW = 3 };
enum Cmp { CMP_NEVER = 1, CMP_LESS, CMP_EQUAL, CMP_LESSEQUAL, CMP_GREATER, CMP_NOTEQUAL, CMP_GREATEREQUAL, CMP_ALWAYS };
enum Blend {
  BLEND_ZERO = 1, BLEND_ONE, BLEND_SRCCOLOR, BLEND_INVSRCCOLOR, BLEND_SRCALPHA, BLEND_INVSRCALPHA,
  BLEND_DESTALPHA, BLEND_INVDESTALPHA, BLEND_DESTCOLOR, BLEND_INVDESTCOLOR
};
enum StencilOp { STENCILOP_KEEP = 1, STENCILOP_ZERO, STENCILOP_REPLACE, STENCILOP_INCRSAT, STENCILOP_DECRSAT, STENCILOP_INVERT, STENCILOP_INCR, STENCILOP_DECR };
void setRenderState(RenderState state, uint32_t value);
uint32_t getRenderState(RenderState state);

// Texture stage 0 of the fixed-function path; other stages count as disabled.
enum StageState { TSS_COLOROP, TSS_COLORARG1, TSS_COLORARG2, TSS_ALPHAOP, TSS_ALPHAARG1, TSS_ALPHAARG2 };
enum StageOp { TOP_DISABLE = 1, TOP_SELECTARG1, TOP_SELECTARG2, TOP_MODULATE };
enum StageArg { TA_DIFFUSE = 0, TA_CURRENT = 1, TA_TEXTURE = 2, TA_TFACTOR = 3 };
void setTextureStageState(int stage, StageState state, uint32_t value);

// ---- fixed-function transforms, lights and material ----

enum TransformKind { TS_WORLD, TS_VIEW, TS_PROJECTION };
void setTransform(TransformKind kind, const float* matrix16);

struct Colour4 { float r, g, b, a; };
struct Light {            // directional lights only
  Colour4 diffuse, specular, ambient;
  float direction[3];
};
struct Material {
  Colour4 diffuse, ambient, specular, emissive;
  float power;
};
void setLight(int index, const Light& light);
void lightEnable(int index, bool on);
void setMaterial(const Material& material);

// ---- vertex formats and drawing ----

enum Fvf { FVF_XYZ = 0x002, FVF_NORMAL = 0x010, FVF_DIFFUSE = 0x040, FVF_TEX1 = 0x100 };
// Layout order: position, normal, diffuse (one 0xAARRGGBB word), one texture coordinate pair.
void setFvf(unsigned fvf);
int fvfStride(unsigned fvf);
void setStreamSource(VertexBuffer* buffer, size_t offsetBytes, int strideBytes);
void setIndices(IndexBuffer* buffer);

enum Primitive { PT_POINTLIST = 1, PT_LINELIST, PT_LINESTRIP, PT_TRIANGLELIST, PT_TRIANGLESTRIP, PT_TRIANGLEFAN };
void drawPrimitive(Primitive type, int startVertex, int primitiveCount);
void drawIndexedPrimitive(Primitive type, int baseVertex, int minIndex, int vertexCount, int startIndex, int primitiveCount);
void drawPrimitiveUP(Primitive type, int primitiveCount, const void* vertices, int strideBytes);
void drawIndexedPrimitiveUP(Primitive type, int minIndex, int vertexCount, int primitiveCount,
                            const void* indices, bool index32, const void* vertices, int strideBytes);

// ---- shaders ----

// GLSL 3.30 bodies without the version line; the layer adds the version, the register files
// (vec4 vc[32] and pc[32]), the helper `vec4 toTarget(vec4 clip)` that every vertex program
// must write gl_Position through, and fixed attribute slots: inPosition, inNormal, inColour,
// inTexCoord. Samplers named s0 .. s7 read texture stages 0 .. 7.
Shader* createVertexShader(const char* body);
Shader* createPixelShader(const char* body);
void releaseShader(Shader* shader);
// Links the pair now (it is linked on first use otherwise); false when it does not link.
bool prepareProgram(Shader* vertexShader, Shader* pixelShader);
// Both null: the fixed-function path. The pair is used together.
void setVertexShader(Shader* shader);
void setPixelShader(Shader* shader);
const int REGISTER_COUNT = 32;
void setVertexShaderConstantF(int startRegister, const float* data, int registerCount);
void setPixelShaderConstantF(int startRegister, const float* data, int registerCount);

// ---- queries ----

Query* createEventQuery();
void releaseQuery(Query* query);
void issueQuery(Query* query);
// True when the work before the last issue has finished (or nothing was issued).
bool queryDone(Query* query, bool flush);

// Compile or link messages of the last failure, for the log.
const char* lastError();

}  // namespace gfx
