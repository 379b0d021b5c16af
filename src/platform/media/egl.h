// A headless OpenGL 3.3 core context on Mesa's surfaceless EGL platform, for tests and tools.
#pragma once

// Creates the context and makes it current on the calling thread. False (with a reason in
// eglContextError) when the machine offers none. A second call reuses the first context.
bool eglCreateHeadlessContext();
void eglDestroyHeadlessContext();
const char* eglContextError();
