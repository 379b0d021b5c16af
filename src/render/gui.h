#pragma once
// Immediate-mode panel of text buttons, radio items and horizontal sliders (the editor's tool
// panel). Each tick the caller lays the panel out by calling the widgets; every call finds the
// widget's persistent item by a hash of its label, moves it toward its place, raises its
// visibility and reports clicks. Items no longer called fade out and are removed.

#include "foundation/mathtypes.h"

#include <cstdint>
#include <map>

constexpr int GUI_LABEL_SIZE = 256;
constexpr float GUI_ROW = 0.0456f;
constexpr float GUI_HALF_ROW = 0.0228f;
constexpr float GUI_TEXT_SCALE = 0.75f;

// h = 1911; h = h * 7778 + b for each byte taken as signed, wrapping modulo 2^64.
int64_t guiHash(const char* label);

struct GuiItem {
    vec3 position;  // top-left corner on the overlay plane
    int fade;       // 0 .. 60
    int clicks;     // 30 on a click, counted down per tick; 29 = clicked this tick, 28 = hotkey
    char label[GUI_LABEL_SIZE];
    unsigned char hovered;
    unsigned char selected;
    int kind; // 0 button, 1 slider
    unsigned char enabled;
    float value;     // slider fraction 0 .. 1
    float dragValue; // fraction along the item under the cursor when last drawn
};

struct Gui {
    std::map<int64_t, GuiItem> items; // drawn and hit-tested in signed key order
    vec3 nextPos;                     // when not zero, where the next button goes
    vec3 cursor;                      // top-left corner of the next widget
    int tick;
    unsigned char anyHovered;

    void beginLayout();
    void halfLine();
    // x: 0 left edge, 0.5 centre, 1 right edge; y measured down from the top.
    void setCursor(float x, float y);
    // Without a selection: true in the tick the button is clicked or its hotkey pressed.
    // With one: a click sets *selection = value, and the result is *selection == value.
    bool button(const char* label, int* selection, int value, int hotkey, bool enabled);
    // While held the value follows the cursor; true in the tick after the last hold or click.
    bool slider(const char* label, float* value, float min, float max, bool enabled);
    void update();
    void draw();

private:
    GuiItem& place(int64_t key, const vec3& target, const char* label, int kind, bool enabled);
};

extern Gui gui;
// No items and no layout: the interface as at start-up.
void resetGui();

void updateGui();
void drawGui();
