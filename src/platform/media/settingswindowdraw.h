// A small software canvas for the game's own dialogs (the settings window, the level-file
// picker): rectangles and anti-aliased text drawn into 0xRRGGBB pixels, then shown in the
// current window through the graphics layer as one textured quad.
#pragma once

#include <cstdint>

struct Canvas {
  int width, height;
  uint32_t* pixels;  // top row first
};

bool canvasInit(Canvas* c, int width, int height);
void canvasFree(Canvas* c);
void canvasFill(Canvas* c, int x, int y, int w, int h, uint32_t rgb);
void canvasBorder(Canvas* c, int x, int y, int w, int h, uint32_t rgb);
// Text with its cell's top at y, clipped to maxWidth pixels (0: to the canvas); returns the
// pen's advance. Bytes are Latin-1. Draws nothing when no font can be loaded.
int canvasText(Canvas* c, int x, int y, const char* text, int pixelSize, uint32_t rgb, int maxWidth);
int canvasTextWidth(const char* text, int pixelSize);

// Shows the canvas in the current window: makes a device of the canvas size on first use,
// uploads the pixels and presents. False when the graphics layer cannot draw.
bool canvasPresent(Canvas* c);
// Points the graphics layer's present at the current SDL window again (making a device
// forgets it).
void restoreWindowPresent();
// Releases the canvas's texture, and the device when canvasPresent made it (before the
// window goes).
void canvasReleaseDevice();
