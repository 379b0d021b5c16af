// Headless EGL context: surfaceless Mesa first, then the default display.
#include "platform/media/egl.h"

#include <epoxy/egl.h>
#include <cstdio>
#include <cstdlib>

static EGLDisplay headlessDisplay = EGL_NO_DISPLAY;
// Set together with headlessDisplay on success; EGL_NO_CONTEXT means there is nothing to reuse or
// destroy.
static EGLContext headlessContext = EGL_NO_CONTEXT;
static char headlessError[256];

// Returns a context that is already current on this thread. On failure the display may be left
// initialised, and the caller terminates it.
static EGLContext makeContext(EGLDisplay display) {
  EGLint major = 0, minor = 0;
  if (!eglInitialize(display, &major, &minor)) return EGL_NO_CONTEXT;
  // EGL binds OpenGL ES by default, so without this the context request below would not be for
  // desktop OpenGL.
  if (!eglBindAPI(EGL_OPENGL_API)) return EGL_NO_CONTEXT;
  // A surface type of 0 accepts any config; the default asks for window support, which a
  // surfaceless display may not offer.
  const EGLint configAttributes[] = {EGL_SURFACE_TYPE, 0, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  eglChooseConfig(display, configAttributes, &config, 1, &count);
  const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                      EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                      EGL_NONE};
  // With no matching config the context is asked for without one, which works only where the
  // driver supports that.
  EGLContext context = eglCreateContext(display, count > 0 ? config : EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT,
                                        contextAttributes);
  if (context == EGL_NO_CONTEXT) return EGL_NO_CONTEXT;
  if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
    eglDestroyContext(display, context);
    return EGL_NO_CONTEXT;
  }
  return context;
}

bool eglCreateHeadlessContext() {
  if (headlessContext != EGL_NO_CONTEXT)
    return eglMakeCurrent(headlessDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, headlessContext);
  // Asking with EGL_NO_DISPLAY lists the client extensions, so this can be tested before any
  // display exists.
  if (epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless")) {
    EGLDisplay d = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (d != EGL_NO_DISPLAY) {
      headlessContext = makeContext(d);
      if (headlessContext != EGL_NO_CONTEXT) headlessDisplay = d;
      else eglTerminate(d);
    }
  }
  // Reached with no context both when the surfaceless platform is absent and when its attempt
  // failed.
  if (headlessContext == EGL_NO_CONTEXT) {
    EGLDisplay d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (d != EGL_NO_DISPLAY) {
      headlessContext = makeContext(d);
      if (headlessContext != EGL_NO_CONTEXT) headlessDisplay = d;
      else eglTerminate(d);
    }
  }
  if (headlessContext == EGL_NO_CONTEXT) {
    snprintf(headlessError, sizeof headlessError, "no EGL OpenGL 3.3 core context (EGL error 0x%x)",
             (unsigned)eglGetError());
    return false;
  }
  return true;
}

void eglDestroyHeadlessContext() {
  if (headlessContext == EGL_NO_CONTEXT) return;
  // Released first, because EGL puts off destroying a context while it is current.
  eglMakeCurrent(headlessDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(headlessDisplay, headlessContext);
  eglTerminate(headlessDisplay);
  headlessContext = EGL_NO_CONTEXT;
  headlessDisplay = EGL_NO_DISPLAY;
}

const char* eglContextError() { return headlessError; }
