// Device, back buffer, targets, clears, present and queries of the graphics layer.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <SDL.h>
#include <epoxy/egl.h>

#include "platform/media/gfx_local.h"

namespace gfx {

// Shadow of all device state. It is cleared with memset, so it must stay plain data without
// constructors.
DeviceState dev;
// Counts queries and shaders among others. It lives outside dev, so destroying the device does not
// reset it.
int liveObjects = 0;
static char errorText[2048];

// Keeps only the latest message, cut to 2047 characters. The pointer from lastError stays valid,
// but its text changes with the next failure.
void setError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(errorText, sizeof errorText, format, args);
  va_end(args);
}

const char* lastError() { return errorText; }

bool contextReady() {
  // Asking GL anything without a current context aborts inside epoxy, so look first.
  if (eglGetCurrentContext() == EGL_NO_CONTEXT && SDL_GL_GetCurrentContext() == nullptr) return false;
  // epoxy gives the version as ten times major plus minor, so 33 means 3.3. A GLES context is
  // refused.
  return epoxy_is_desktop_gl() && epoxy_gl_version() >= 33;
}

const char* rendererName() {
  const GLubyte* s = contextReady() ? glGetString(GL_RENDERER) : nullptr;
  return s ? (const char*)s : "";
}

const char* driverName() {
  const GLubyte* s = contextReady() ? glGetString(GL_VERSION) : nullptr;
  return s ? (const char*)s : "";
}

bool createDevice(int backWidth, int backHeight, int depthWidth, int depthHeight) {
  if (dev.exists) destroyDevice();
  if (!contextReady()) {
    setError("no OpenGL 3.3 core context");
    return false;
  }
  // The one depth-stencil buffer is attached to the back buffer too, so it must be at least as
  // large in both directions.
  if (backWidth <= 0 || backHeight <= 0 || depthWidth < backWidth || depthHeight < backHeight) {
    setError("bad device size %dx%d (depth %dx%d)", backWidth, backHeight, depthWidth, depthHeight);
    return false;
  }
  // Drains errors left by earlier GL calls, so that the check at the end reports only what this
  // set-up raised.
  while (glGetError() != GL_NO_ERROR) {
  }
  // The present hook belongs to the window, which outlives every device made in it.
  void (*drawableSize)(void*, int*, int*) = dev.drawableSize;
  void (*swap)(void*) = dev.swap;
  void* user = dev.presentUser;
  memset(&dev, 0, sizeof dev);
  dev.drawableSize = drawableSize;
  dev.swap = swap;
  dev.presentUser = user;
  dev.backWidth = backWidth;
  dev.backHeight = backHeight;
  dev.depthWidth = depthWidth;
  dev.depthHeight = depthHeight;

  glGenRenderbuffers(1, &dev.depthStencil);
  glBindRenderbuffer(GL_RENDERBUFFER, dev.depthStencil);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, depthWidth, depthHeight);

  glGenTextures(1, &dev.backTexture);
  glBindTexture(GL_TEXTURE_2D, dev.backTexture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, backWidth, backHeight, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
  // Only level 0 exists; without this limit a mipmapping filter would make the texture incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glGenFramebuffers(1, &dev.backFbo);
  glBindFramebuffer(GL_FRAMEBUFFER, dev.backFbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, dev.backTexture, 0);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, dev.depthStencil);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    setError("back buffer framebuffer incomplete");
    // destroyDevice returns at once unless exists is set. The names not generated yet are still 0,
    // which the GL delete calls ignore.
    dev.exists = true;
    destroyDevice();
    return false;
  }

  glGenVertexArrays(1, &dev.vao);
  // A core context refuses to draw without a vertex array object, so one is made and shared by
  // every draw.
  glBindVertexArray(dev.vao);
  glGenBuffers(1, &dev.streamVertices);
  glGenBuffers(1, &dev.streamIndices);
  glGenBuffers(2, dev.registerBuffers);
  // Buffer 0 holds the vertex registers and buffer 1 the pixel registers, on the binding points
  // that linkProgram gives the two blocks. The registers were just zeroed, so GPU and shadow start
  // equal and no dirty flag is needed.
  for (int i = 0; i < 2; i++) {
    glBindBuffer(GL_UNIFORM_BUFFER, dev.registerBuffers[i]);
    glBufferData(GL_UNIFORM_BUFFER, sizeof dev.registers[i], dev.registers[i], GL_DYNAMIC_DRAW);
    glBindBufferBase(GL_UNIFORM_BUFFER, i, dev.registerBuffers[i]);
  }
  glGenSamplers(MAX_STAGES, dev.samplers);
  // A bound sampler object overrides the texture's own filter and address settings, so sampling
  // follows the stage and not the texture.
  for (int i = 0; i < MAX_STAGES; i++) glBindSampler(i, dev.samplers[i]);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  // Must be set before the steps below: setRenderTarget does nothing without it, and neither would
  // destroyDevice on a failure.
  dev.exists = true;
  if (!createFixedProgram()) {
    destroyDevice();
    return false;
  }
  resetStateDefaults();
  setRenderTarget(nullptr);
  if (glGetError() != GL_NO_ERROR) {
    setError("device set-up raised a GL error");
    destroyDevice();
    return false;
  }
  return true;
}

// Frees the device's own GL objects and zeroes the state, but keeps the present hook for the next
// device. Shaders and queries handed out to callers are not freed here.
void destroyDevice() {
  if (!dev.exists) return;
  releasePrograms();
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glBindVertexArray(0);
  glDeleteSamplers(MAX_STAGES, dev.samplers);
  glDeleteBuffers(2, dev.registerBuffers);
  glDeleteBuffers(1, &dev.streamVertices);
  glDeleteBuffers(1, &dev.streamIndices);
  glDeleteVertexArrays(1, &dev.vao);
  glDeleteFramebuffers(1, &dev.backFbo);
  glDeleteTextures(1, &dev.backTexture);
  glDeleteRenderbuffers(1, &dev.depthStencil);
  void (*drawableSize)(void*, int*, int*) = dev.drawableSize;
  void (*swap)(void*) = dev.swap;
  void* user = dev.presentUser;
  memset(&dev, 0, sizeof dev);
  dev.drawableSize = drawableSize;
  dev.swap = swap;
  dev.presentUser = user;
}

bool deviceExists() { return dev.exists; }
int backBufferWidth() { return dev.backWidth; }
int backBufferHeight() { return dev.backHeight; }
int liveObjectCount() { return liveObjects; }

int cooperativeLevel() { return 0; }

void beginScene() {}

void endScene() { glFlush(); }

void setPresentHook(void (*drawableSize)(void*, int*, int*), void (*swap)(void*), void* user) {
  dev.drawableSize = drawableSize;
  dev.swap = swap;
  dev.presentUser = user;
}

// Scales by the tighter direction and rounds to the nearest pixel. For 800x600 in 1920x1080, wide
// is 1152000 and tall 864000, so the width becomes (864000 + 300) / 600 = 1440 and x is 240. An
// empty source or window gives the whole window back.
ShownBox letterbox(int srcW, int srcH, int dstW, int dstH) {
  if (srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0) return {0, 0, dstW, dstH};
  // Compare the shapes in integers: equal shapes give the whole window, exactly.
  long long wide = (long long)dstW * srcH, tall = (long long)dstH * srcW;
  ShownBox b = {0, 0, dstW, dstH};
  if (wide > tall) {
    b.width = (int)(((long long)dstH * srcW + srcH / 2) / srcH);
    b.x = (dstW - b.width) / 2;
  } else if (tall > wide) {
    b.height = (int)(((long long)dstW * srcH + srcW / 2) / srcW);
    b.y = (dstH - b.height) / 2;
  }
  return b;
}

void present() {
  if (!dev.exists) return;
  if (dev.drawableSize && dev.swap) {
    int w = 0, h = 0;
    dev.drawableSize(dev.presentUser, &w, &h);
    // A window without drawable area gets neither blit nor swap.
    if (w > 0 && h > 0) {
      glBindFramebuffer(GL_READ_FRAMEBUFFER, dev.backFbo);
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
      // Blits and clears obey the scissor, and clears obey the colour mask too, so both are opened
      // up first. applyState sets them again before each draw.
      glDisable(GL_SCISSOR_TEST);
      glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
      // A full-screen window of another shape than the chosen mode shows the frame unstretched
      // between black bars.
      ShownBox b = letterbox(dev.backWidth, dev.backHeight, w, h);
      if (b.width != w || b.height != h) {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
      }
      // Targets are stored top row first; the window's row 0 is its bottom.
      glBlitFramebuffer(0, 0, dev.backWidth, dev.backHeight, b.x, h - b.y, b.x + b.width, h - b.y - b.height,
                        GL_COLOR_BUFFER_BIT,
                        (b.width == dev.backWidth && b.height == dev.backHeight) ? GL_NEAREST : GL_LINEAR);
      dev.swap(dev.presentUser);
    }
    // Back to the selected target, since the window's framebuffer was bound for drawing.
    bindTargetFramebuffer();
  } else {
    glFlush();
  }
}

void bindTargetFramebuffer() {
  glBindFramebuffer(GL_FRAMEBUFFER, dev.target ? dev.target->fbo : dev.backFbo);
}

void setRenderTarget(Texture* target) {
  if (!dev.exists) return;
  // A texture of another kind cannot be drawn to and selects the back buffer, as null does.
  if (target && target->kind != TEXTURE_RENDERTARGET) target = nullptr;
  dev.target = target;
  bindTargetFramebuffer();
  Viewport v;
  v.x = 0;
  v.y = 0;
  v.width = target ? target->width : dev.backWidth;
  v.height = target ? target->height : dev.backHeight;
  v.minZ = 0.0f;
  v.maxZ = 1.0f;
  setViewport(v);
}

Texture* getRenderTarget() { return dev.target; }

// The stored copy also serves clear, which cuts its work to this rectangle.
void setViewport(const Viewport& viewport) {
  dev.viewport = viewport;
  // Rows count from the top in both conventions because targets are stored top row first.
  glViewport(viewport.x, viewport.y, viewport.width, viewport.height);
  glDepthRange(viewport.minZ, viewport.maxZ);
}

Viewport getViewport() { return dev.viewport; }

void clear(unsigned flags, uint32_t argb, float z, unsigned stencil) {
  if (!dev.exists) return;
  GLbitfield mask = 0;
  // glClear ignores the viewport but obeys the scissor, so the viewport rectangle is set as
  // scissor for the clear.
  glEnable(GL_SCISSOR_TEST);
  glScissor(dev.viewport.x, dev.viewport.y, dev.viewport.width, dev.viewport.height);
  if (flags & CLEAR_TARGET) {
    // Write masks limit glClear as well, so each part opens its own mask; a mask closed by an
    // earlier draw would leave old contents behind.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // For example 0x80FF4000 becomes red 1.0, green 0.25, blue 0 and alpha 0.5, rounded.
    glClearColor(((argb >> 16) & 255) / 255.0f, ((argb >> 8) & 255) / 255.0f, (argb & 255) / 255.0f,
                 (argb >> 24) / 255.0f);
    mask |= GL_COLOR_BUFFER_BIT;
  }
  if (flags & CLEAR_ZBUFFER) {
    glDepthMask(GL_TRUE);
    glClearDepth(z);
    mask |= GL_DEPTH_BUFFER_BIT;
  }
  if (flags & CLEAR_STENCIL) {
    glStencilMask(0xFF);
    glClearStencil((GLint)(stencil & 0xFF));
    mask |= GL_STENCIL_BUFFER_BIT;
  }
  if (mask) glClear(mask);
  glDisable(GL_SCISSOR_TEST);
}

// The caller's array must hold width * height words. Four-byte pixels leave no row padding under
// the pack alignment of 4.
void readPixels(int x, int y, int width, int height, uint32_t* out) {
  if (!dev.exists || width <= 0 || height <= 0) return;
  bindTargetFramebuffer();
  glReadPixels(x, y, width, height, GL_BGRA, GL_UNSIGNED_BYTE, out);
  if (!dev.target) {
    // The back buffer has no alpha of its own.
    for (size_t i = 0, n = (size_t)width * height; i < n; i++) out[i] |= 0xFF000000u;
  }
}

bool getRenderTargetData(Texture* renderTarget, Texture* readback) {
  if (!dev.exists || !renderTarget || !readback || renderTarget->kind != TEXTURE_RENDERTARGET ||
      readback->kind != TEXTURE_READBACK || renderTarget->width != readback->width ||
      renderTarget->height != readback->height)
    return false;
  // Reads through the texture's own framebuffer whatever target is selected, then puts the
  // selected one back.
  glBindFramebuffer(GL_FRAMEBUFFER, renderTarget->fbo);
  glReadPixels(0, 0, readback->width, readback->height, GL_BGRA, GL_UNSIGNED_BYTE, readback->memory);
  bindTargetFramebuffer();
  return true;
}

Query* createEventQuery() {
  if (!dev.exists) return nullptr;
  // Zeroed, so sync is null and queryDone answers true until the first issue.
  Query* q = (Query*)calloc(1, sizeof(Query));
  if (q) liveObjects++;
  return q;
}

void releaseQuery(Query* query) {
  if (!query) return;
  if (query->sync) glDeleteSync(query->sync);
  free(query);
  liveObjects--;
}

void issueQuery(Query* query) {
  if (!query) return;
  // A new issue replaces the old fence, so only the latest one can be waited for.
  if (query->sync) glDeleteSync(query->sync);
  query->sync = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
}

bool queryDone(Query* query, bool flush) {
  if (!query || !query->sync) return true;
  // Timeout 0 makes this a poll that does not block. With flush the fence is sent to the GPU,
  // without which a loop waiting on it might not end. A failed wait counts as done for the same
  // reason.
  GLenum r = glClientWaitSync(query->sync, flush ? GL_SYNC_FLUSH_COMMANDS_BIT : 0, 0);
  return r == GL_ALREADY_SIGNALED || r == GL_CONDITION_SATISFIED || r == GL_WAIT_FAILED;
}

}  // namespace gfx
