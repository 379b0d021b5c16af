// Textures, samplers and buffers of the graphics layer.
#include <cstdlib>
#include <cstring>

#include "platform/media/gfx_local.h"

namespace gfx {

// Returns null when there is no device, when a side lies outside 1 to 16384, or when memory or GL
// refuses. The caller owns the result and hands it back through releaseTexture. Only the last kind
// of failure sets an error message.
Texture* createTexture(int width, int height, int levels, Format format, TextureKind kind) {
  if (!dev.exists || width <= 0 || height <= 0 || width > 16384 || height > 16384) return nullptr;
  Texture* t = (Texture*)calloc(1, sizeof(Texture));
  if (!t) return nullptr;
  t->width = width;
  t->height = height;
  t->levels = kind == TEXTURE_MANAGED ? levels : 1;
  t->format = format;
  t->kind = kind;
  // Readback textures never touch GL: their zeroed pixels, four bytes each, are the whole texture.
  // They leave here with id and fbo still 0.
  if (kind == TEXTURE_READBACK) {
    t->memory = (uint32_t*)calloc((size_t)width * height, 4);
    if (!t->memory) {
      free(t);
      return nullptr;
    }
    liveObjects++;
    return t;
  }
  // GL keeps errors until they are read. Draining old ones first means the check after the upload
  // can only report this texture's own failure.
  while (glGetError() != GL_NO_ERROR) {
  }
  glGenTextures(1, &t->id);
  glBindTexture(GL_TEXTURE_2D, t->id);
  if (format == FORMAT_G16R16F)
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RG16F, width, height, 0, GL_RG, GL_HALF_FLOAT, nullptr);
  else
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
  // GL expects a full mip chain by default. Without the cap, a one-level texture would be
  // incomplete when sampled with a mipmapping filter, and would not return its pixels.
  if (t->levels == 1) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  else glGenerateMipmap(GL_TEXTURE_2D);
  bool ok = glGetError() == GL_NO_ERROR;
  if (ok && kind == TEXTURE_RENDERTARGET) {
    glGenFramebuffers(1, &t->fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, t->fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->id, 0);
    // Render targets attach the device's depth-stencil buffer instead of owning one, so releasing
    // a target must leave that buffer alone.
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, dev.depthStencil);
    ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    // The new framebuffer is still bound here, so the current target has to be bound again,
    // whether or not the completeness check passed.
    bindTargetFramebuffer();
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  if (!ok) {
    if (t->fbo) glDeleteFramebuffers(1, &t->fbo);
    glDeleteTextures(1, &t->id);
    free(t);
    setError("texture %dx%d refused", width, height);
    return nullptr;
  }
  liveObjects++;
  return t;
}

// Unbinding comes before deletion. The texture may sit in several stages at once, so all of them
// are searched, and a current render target is replaced while its framebuffer still exists.
void releaseTexture(Texture* texture) {
  if (!texture) return;
  for (int i = 0; i < MAX_STAGES; i++)
    if (dev.textures[i] == texture) dev.textures[i] = nullptr;
  if (dev.target == texture) setRenderTarget(nullptr);
  if (texture->fbo) glDeleteFramebuffers(1, &texture->fbo);
  if (texture->id) glDeleteTextures(1, &texture->id);
  free(texture->memory);
  free(texture);
  liveObjects--;
}

int textureWidth(const Texture* texture) { return texture ? texture->width : 0; }
int textureHeight(const Texture* texture) { return texture ? texture->height : 0; }

// Gives writable pixels for FORMAT_A8R8G8B8 only; the pitch has no padding, so a width of 256
// gives 1024 bytes. Other kinds than readback get a zeroed staging copy, not the present image,
// and unlocking uploads all of it, so the caller must fill every pixel it wants to keep. Locking
// again before the unlock returns the same copy.
void* lockTexture(Texture* texture, int* pitchBytes) {
  if (!texture || texture->format != FORMAT_A8R8G8B8) return nullptr;
  if (pitchBytes) *pitchBytes = texture->width * 4;
  if (texture->kind == TEXTURE_READBACK) return texture->memory;
  if (!texture->memory) texture->memory = (uint32_t*)calloc((size_t)texture->width * texture->height, 4);
  return texture->memory;
}

// Readback textures keep their memory, so unlocking them does nothing. For the rest, a null memory
// pointer means no lock is open.
void unlockTexture(Texture* texture) {
  if (!texture || texture->kind == TEXTURE_READBACK || !texture->memory) return;
  glBindTexture(GL_TEXTURE_2D, texture->id);
  // Each pixel is a 32-bit value with alpha in the top byte, which on a little-endian machine lies
  // in memory as blue, green, red, alpha. That is the order GL_BGRA reads.
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, texture->width, texture->height, GL_BGRA, GL_UNSIGNED_BYTE,
                  texture->memory);
  // Only level 0 was uploaded, so the smaller levels would still show the old image without this.
  if (texture->levels != 1) glGenerateMipmap(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, 0);
  free(texture->memory);
  texture->memory = nullptr;
}

// Only records the choice and makes no GL call. A readback texture has no GL object to sample, so
// it clears the stage just as null does.
void setTexture(int stage, Texture* texture) {
  if (stage < 0 || stage >= MAX_STAGES) return;
  if (texture && texture->kind == TEXTURE_READBACK) texture = nullptr;
  dev.textures[stage] = texture;
}

static GLint addressMode(uint32_t v) {
  switch (v) {
    case TADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
    case TADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
    case TADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
    default: return GL_REPEAT;
  }
}

struct SamplerSettings {
  uint32_t magFilter, minFilter, mipFilter;
};
// GL folds the minification and mip filters into one setting, while callers set them separately.
// The last value of each is kept here so that changing one can be combined with the other.
static SamplerSettings samplerSettings[MAX_STAGES];

// Values of TEXF_LINEAR and above count as linear. For example, a linear minFilter with a
// TEXF_POINT mipFilter gives GL_LINEAR_MIPMAP_NEAREST: blended within a level, but taken from the
// nearest level only.
static void applyFilters(int stage) {
  const SamplerSettings& s = samplerSettings[stage];
  bool linearMin = s.minFilter >= TEXF_LINEAR;
  GLint minFilter;
  if (s.mipFilter == TEXF_NONE) minFilter = linearMin ? GL_LINEAR : GL_NEAREST;
  else if (s.mipFilter == TEXF_POINT) minFilter = linearMin ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
  else minFilter = linearMin ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
  glSamplerParameteri(dev.samplers[stage], GL_TEXTURE_MIN_FILTER, minFilter);
  glSamplerParameteri(dev.samplers[stage], GL_TEXTURE_MAG_FILTER, s.magFilter >= TEXF_LINEAR ? GL_LINEAR : GL_NEAREST);
}

void setSamplerState(int stage, SamplerState state, uint32_t value) {
  if (!dev.exists || stage < 0 || stage >= MAX_STAGES) return;
  GLuint s = dev.samplers[stage];
  switch (state) {
    case SAMP_ADDRESSU: glSamplerParameteri(s, GL_TEXTURE_WRAP_S, addressMode(value)); break;
    case SAMP_ADDRESSV: glSamplerParameteri(s, GL_TEXTURE_WRAP_T, addressMode(value)); break;
    case SAMP_BORDERCOLOR: {
      // The colour is packed as alpha, red, green, blue from the top byte down, and GL wants red
      // first. 0x80FF0000 becomes 1, 0, 0 and about 0.5 alpha.
      float c[4] = {((value >> 16) & 255) / 255.0f, ((value >> 8) & 255) / 255.0f, (value & 255) / 255.0f,
                    (value >> 24) / 255.0f};
      glSamplerParameterfv(s, GL_TEXTURE_BORDER_COLOR, c);
      break;
    }
    case SAMP_MAGFILTER: samplerSettings[stage].magFilter = value; applyFilters(stage); break;
    case SAMP_MINFILTER: samplerSettings[stage].minFilter = value; applyFilters(stage); break;
    case SAMP_MIPFILTER: samplerSettings[stage].mipFilter = value; applyFilters(stage); break;
    // The largest level of detail allowed: level 0 is the most detailed.
    case SAMP_MAXMIPLEVEL: glSamplerParameterf(s, GL_TEXTURE_MIN_LOD, (float)value); break;
  }
}

// Needs the sampler objects in dev.samplers to exist already. The remembered filters are set
// before applyFilters runs, since it reads them and not its caller's values.
void resetSamplerDefaults() {
  for (int i = 0; i < MAX_STAGES; i++) {
    samplerSettings[i].magFilter = TEXF_POINT;
    samplerSettings[i].minFilter = TEXF_POINT;
    samplerSettings[i].mipFilter = TEXF_NONE;
    applyFilters(i);
    glSamplerParameteri(dev.samplers[i], GL_TEXTURE_WRAP_S, GL_REPEAT);
    glSamplerParameteri(dev.samplers[i], GL_TEXTURE_WRAP_T, GL_REPEAT);
    float zero[4] = {0, 0, 0, 0};
    glSamplerParameterfv(dev.samplers[i], GL_TEXTURE_BORDER_COLOR, zero);
    glSamplerParameterf(dev.samplers[i], GL_TEXTURE_MIN_LOD, 0.0f);
  }
}

VertexBuffer* createVertexBuffer(size_t bytes) {
  if (!dev.exists || bytes == 0) return nullptr;
  VertexBuffer* b = (VertexBuffer*)calloc(1, sizeof(VertexBuffer));
  if (!b) return nullptr;
  // The staging copy starts zeroed, but the GL store below is allocated without data, so its
  // contents are undefined until an unlock uploads a range.
  b->staging = (unsigned char*)calloc(bytes, 1);
  if (!b->staging) {
    free(b);
    return nullptr;
  }
  b->bytes = bytes;
  glGenBuffers(1, &b->id);
  glBindBuffer(GL_ARRAY_BUFFER, b->id);
  glBufferData(GL_ARRAY_BUFFER, bytes, nullptr, GL_DYNAMIC_DRAW);
  liveObjects++;
  return b;
}

IndexBuffer* createIndexBuffer(size_t bytes, bool index32) {
  if (!dev.exists || bytes == 0) return nullptr;
  IndexBuffer* b = (IndexBuffer*)calloc(1, sizeof(IndexBuffer));
  if (!b) return nullptr;
  b->staging = (unsigned char*)calloc(bytes, 1);
  if (!b->staging) {
    free(b);
    return nullptr;
  }
  b->bytes = bytes;
  b->index32 = index32;
  glGenBuffers(1, &b->id);
  // Element buffers belong to the vertex array; bind it through the array buffer target.
  glBindBuffer(GL_ARRAY_BUFFER, b->id);
  glBufferData(GL_ARRAY_BUFFER, bytes, nullptr, GL_DYNAMIC_DRAW);
  liveObjects++;
  return b;
}

void releaseVertexBuffer(VertexBuffer* buffer) {
  if (!buffer) return;
  // Clearing the binding keeps later code from reaching the freed buffer through the device state.
  if (dev.stream == buffer) dev.stream = nullptr;
  glDeleteBuffers(1, &buffer->id);
  free(buffer->staging);
  free(buffer);
  liveObjects--;
}

void releaseIndexBuffer(IndexBuffer* buffer) {
  if (!buffer) return;
  if (dev.indices == buffer) dev.indices = nullptr;
  glDeleteBuffers(1, &buffer->id);
  free(buffer->staging);
  free(buffer);
  liveObjects--;
}

// Hands out a pointer into the staging copy, so locking never waits for the GPU and earlier
// contents stay readable. One lock may be open per buffer; a second returns null until the unlock.
template <typename B>
static void* lockBuffer(B* buffer, size_t offset, size_t bytes, unsigned flags) {
  if (!buffer || buffer->locked || offset > buffer->bytes) return nullptr;
  // Zero bytes means the rest of the buffer, and longer requests are cut to fit: with 1000 bytes,
  // offset 900 and 200 requested, the lock covers 100. The offset test above must come first, or
  // this unsigned subtraction could wrap.
  if (bytes == 0 || bytes > buffer->bytes - offset) bytes = buffer->bytes - offset;
  buffer->locked = true;
  buffer->lockOffset = offset;
  buffer->lockBytes = bytes;
  buffer->discard = (flags & LOCK_DISCARD) != 0;
  return buffer->staging + offset;
}

// Uploads what was locked and ends the lock. Without an open lock it does nothing, so an extra
// unlock is harmless.
template <typename B>
static void unlockBuffer(B* buffer) {
  if (!buffer || !buffer->locked) return;
  buffer->locked = false;
  glBindBuffer(GL_ARRAY_BUFFER, buffer->id);
  // A discarding lock orphans the old store so that the driver need not wait for draws using it.
  if (buffer->discard) glBufferData(GL_ARRAY_BUFFER, buffer->bytes, nullptr, GL_DYNAMIC_DRAW);
  // The fresh store is empty, so everything from the start to the end of the locked range is sent
  // again from staging. A discarding lock of 100 bytes at offset 200 uploads 300; without discard
  // only the 100 go. Bytes after the range are undefined in the new store.
  if (buffer->discard)
    glBufferSubData(GL_ARRAY_BUFFER, 0, buffer->lockOffset + buffer->lockBytes, buffer->staging);
  else
    glBufferSubData(GL_ARRAY_BUFFER, buffer->lockOffset, buffer->lockBytes, buffer->staging + buffer->lockOffset);
}

void* lockVertexBuffer(VertexBuffer* buffer, size_t offset, size_t bytes, unsigned flags) {
  return lockBuffer(buffer, offset, bytes, flags);
}
void unlockVertexBuffer(VertexBuffer* buffer) { unlockBuffer(buffer); }
void* lockIndexBuffer(IndexBuffer* buffer, size_t offset, size_t bytes, unsigned flags) {
  return lockBuffer(buffer, offset, bytes, flags);
}
void unlockIndexBuffer(IndexBuffer* buffer) { unlockBuffer(buffer); }

}  // namespace gfx
