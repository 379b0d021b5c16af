// The shader passes that turn a built scene slot into a picture (normal and depth, light
// samples with stencil shadow volumes, normalisation, the textured main pass), the sky box,
// the wide-angle lens pass and the full-screen quad. Main thread only, outside worldLock.
#pragma once

// Draws built slot s (0-based, in build order).
void drawSceneSlot(int s);
// The driving view's lens: render target 2 bent onto the back buffer.
void drawLensPass();
// The angular half-extent of the lens for a focal value and a screen aspect: the largest
// extent at which the screen's corner still falls inside the rendered image.
float lensExtent(float focal, float aspect);
// The sky box around the eye of renderCamera.
void drawSky();
// Two triangles covering the render target.
void drawFullScreenQuad();
