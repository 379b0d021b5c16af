// State shared by the graphics layer's files. Not for use outside src/platform/media.
#pragma once

#include <epoxy/gl.h>

#include "platform/media/gfx.h"

namespace gfx {

// Instances come from calloc, so each field starts as zero. An id or fbo of 0 means no GL object
// was made, and releaseTexture relies on that when it decides what to delete.
struct Texture {
  GLuint id;          // 0 for readback textures (they live in memory only)
  GLuint fbo;         // render targets only
  // Kinds other than TEXTURE_MANAGED store 1 in levels. Any value except 1 means a generated mip
  // chain, which is not cut to that number.
  int width, height, levels;
  Format format;
  TextureKind kind;
  uint32_t* memory;   // readback pixels, or the staging copy while locked
};

// VertexBuffer and IndexBuffer must keep the same names for bytes, staging and the lock fields,
// because one pair of templates locks and unlocks both. The staging block lives as long as the
// buffer.
struct VertexBuffer {
  GLuint id;
  size_t bytes;
  unsigned char* staging;
  size_t lockOffset, lockBytes;
  bool locked, discard;
};

struct IndexBuffer {
  GLuint id;
  size_t bytes;
  bool index32;
  unsigned char* staging;
  size_t lockOffset, lockBytes;
  bool locked, discard;
};

struct Shader {
  GLuint id;
  bool vertex;
};

struct Query {
  GLsync sync;
};

struct ProgramEntry {
  Shader* vertexShader;
  Shader* pixelShader;
  GLuint program;
  bool failed;
};

const int MAX_PROGRAMS = 64;

struct StageSettings {
  uint32_t colorOp, colorArg1, colorArg2, alphaOp, alphaArg1, alphaArg2;
};

// Uniform locations are signed because GL reports -1 for a uniform that is not active in the
// program.
struct FixedUniforms {
  GLint world, view, projection, lighting, normalize, localViewer, ambient;
  GLint lightDiffuse, lightSpecular, lightAmbient, lightDirection, lightOn;
  GLint matDiffuse, matAmbient, matSpecular, matEmissive, matPower, diffuseFromVertex;
  GLint colorOp, colorArg1, colorArg2, alphaOp, alphaArg1, alphaArg2, textureFactor, specularOn, hasTexture;
};

struct DeviceState {
  bool exists;
  int backWidth, backHeight, depthWidth, depthHeight;
  GLuint backTexture, backFbo, depthStencil;
  GLuint vao, streamVertices, streamIndices;
  GLuint registerBuffers[2];
  float registers[2][REGISTER_COUNT * 4];
  bool registersDirty[2];
  GLuint samplers[MAX_STAGES];
  // Borrowed pointers: the device does not own bound textures or buffers, so each release function
  // must clear its own binding before freeing the object.
  Texture* textures[MAX_STAGES];
  Texture* target;
  Viewport viewport;
  uint32_t renderStates[RS_COUNT];
  StageSettings stage0;
  float world[16], view[16], projection[16];
  Light lights[2];
  bool lightOn[2];
  Material material;
  unsigned fvf;
  VertexBuffer* stream;
  size_t streamOffset;
  int streamStride;
  IndexBuffer* indices;
  Shader* vertexShader;
  Shader* pixelShader;
  ProgramEntry programs[MAX_PROGRAMS];
  int programCount;
  GLuint fixedProgram;
  FixedUniforms fixed;
  void (*drawableSize)(void*, int*, int*);
  void (*swap)(void*);
  void* presentUser;
};

extern DeviceState dev;
// Goes up by one for each texture or buffer created and down by one on release. Failed creations
// and null releases leave it unchanged.
extern int liveObjects;

void setError(const char* format, ...);
void bindTargetFramebuffer();
void resetStateDefaults();
void resetSamplerDefaults();
bool createFixedProgram();
void releasePrograms();
GLuint compileStage(GLenum kind, const char* const* parts, int partCount);
GLuint linkProgram(GLuint vertexShader, GLuint pixelShader);

}  // namespace gfx
