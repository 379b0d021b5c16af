/*
 * Runs a panel of widgets whose state lasts between ticks in a map keyed by label hash. Layout
 * calls create or refresh items through place, update ages them and turns mouse input into click
 * counters, and draw paints them and hit-tests the cursor. Hover found by draw is used by the next
 * update, and the click it makes is reported by the layout after that. Each tick therefore needs
 * one layout and one update, or fading and click timing change.
 */
#include "render/gui.h"

#include "foundation/detmath.h"
#include "render/textcodes.h"
#include "platform/media/input.h"
#include "render/uiinput.h"
#include "render/view.h"

#include <cstring>

Gui gui;

void resetGui()
{
    gui = Gui{};
}

int64_t guiHash(const char* label)
{
    uint64_t h = 1911;
    for (const char* p = label; *p; p++)
        h = h * 7778u + (uint64_t)(int64_t)(signed char)*p;
    return (int64_t)h;
}

void Gui::beginLayout()
{
    nextPos = vec3(0, 0, 0);
    anyHovered = 0;
    cursor = vec3((float)((double)overlayLeft + 0.02), (float)((double)overlayTop - GUI_ROW), 1.0f);
}

void Gui::halfLine()
{
    cursor.y = (float)((double)cursor.y - GUI_HALF_ROW);
}

void Gui::setCursor(float x, float y)
{
    // Maps 0 to overlayLeft, 0.5 to 0 and 1 to -overlayLeft, so the overlay is taken as centred on
    // 0. The depth stays as beginLayout set it.
    cursor.x = (float)((1.0 - 2.0 * x) * overlayLeft);
    cursor.y = (float)((double)overlayTop - GUI_ROW - y);
}

GuiItem& Gui::place(int64_t key, const vec3& target, const char* label, int kind, bool enabled)
{
    auto it = items.find(key);
    if (it == items.end()) {
        GuiItem fresh{};
        it = items.emplace(key, fresh).first;
    }
    GuiItem& item = it->second;
    // Only a new item has fade 0 here, since update erases those that reach it; it appears in
    // place instead of gliding from the origin.
    if (item.fade == 0) {
        item.position = target;
    } else {
        double dx = (double)target.x - item.position.x;
        double dy = (double)target.y - item.position.y;
        double dz = (double)target.z - item.position.z;
        double len = detSqrt((float)(dx * dx + dy * dy + dz * dz));
        // Glide over short distances, jump over long ones, snap when nearly there.
        if (len > 0.003 && len < 0.3) {
            // Limits the step to 0.003 per call: at distance 0.1, k is 0.03. Otherwise the full
            // difference is added and the item lands on its target.
            double k = 0.003 / len;
            dx *= k;
            dy *= k;
            dz *= k;
        }
        item.position.x = (float)(item.position.x + dx);
        item.position.y = (float)(item.position.y + dy);
        item.position.z = (float)(item.position.z + dz);
    }
    // Update takes 1 back, so a widget called each tick gains 1 and one no longer called loses 1.
    item.fade += 2;
    if (item.fade > 60)
        item.fade = 60;
    item.enabled = enabled;
    item.kind = kind;
    strncpy(item.label, label, GUI_LABEL_SIZE - 1);
    item.label[GUI_LABEL_SIZE - 1] = 0;
    return item;
}

bool Gui::button(const char* label, int* selection, int value, int hotkey, bool enabled)
{
    vec3 target;
    // A set nextPos serves one button and leaves the cursor where it was.
    if (nextPos.x != 0 || nextPos.y != 0 || nextPos.z != 0) {
        target = nextPos;
        nextPos = vec3(0, 0, 0);
    } else {
        target = cursor;
        cursor.y = (float)((double)cursor.y - GUI_ROW);
    }
    // Adding the value separates radio items that share a label. Two calls with the same key in a
    // tick would share one item.
    int64_t key = (int64_t)((uint64_t)guiHash(label) + (uint64_t)(int64_t)value);
    GuiItem& item = place(key, target, label, 0, enabled);

    bool clicked = item.clicks == 29;
    if (hotkey > 0 && hotkey < 256 && keyHit[hotkey]) {
        // The key press is used up even when the button is disabled or the mouse is busy.
        keyHit[hotkey] = 0;
        if (enabled && !clicked && !heldLeft) {
            // Starts below 29, so the flash plays but the next tick does not report a second
            // click.
            item.clicks = 28;
            clicked = true;
        }
    }
    if (!selection)
        return clicked;
    if (clicked)
        *selection = value;
    item.selected = *selection == value;
    return item.selected;
}

bool Gui::slider(const char* label, float* value, float min, float max, bool enabled)
{
    GuiItem& item = place(guiHash(label), cursor, label, 1, enabled);
    cursor.y = (float)((double)cursor.y - GUI_ROW);

    double range = (double)max - min;
    if (!item.hovered) {
        // The knob follows the caller's value only while not hovered; an empty range gives 0
        // instead of dividing by zero.
        if (value)
            item.value = range != 0 ? (float)((*value - min) / range) : 0.0f;
    } else if (item.clicks >= 29) {
        // Holding keeps the counter at 29, so this runs every held tick. With min 10, max 20 and
        // dragValue 0.25 the value becomes 12.5.
        if (value)
            *value = (float)(range * item.dragValue + min);
        item.value = item.dragValue;
    }
    return item.clicks == 28;
}

void Gui::update()
{
    tick += 1;
    for (auto it = items.begin(); it != items.end();) {
        GuiItem& item = it->second;
        if (item.hovered) {
            anyHovered = 1;
            if (clickLatchLeft) {
                // Clearing the latch gives a click to one item only, the first hovered in key
                // order. With nothing hovered it stays set for other readers.
                clickLatchLeft = 0;
                item.clicks = 30;
            }
            if (item.kind == 1 && heldLeft)
                item.clicks = 30;
        }
        if (item.fade > 0)
            item.fade -= 1;
        if (item.clicks > 0)
            item.clicks -= 1;
        if (item.fade < 1)
            it = items.erase(it);
        else
            ++it;
    }
}

void Gui::draw()
{
    float cx, cy;
    uiCursorPoint(&cx, &cy);
    for (auto& e : items) {
        GuiItem& item = e.second;
        const float x = item.position.x;
        const float y = item.position.y;
        const float w = (float)((strlen(item.label) + 2) * (double)charAdvance * GUI_TEXT_SCALE);
        float offset = 0;
        uint32_t base = 0x007F00;
        item.hovered = 0;
        // Tests the unshifted box, so the hover offset cannot move an item out from under the
        // cursor. Disabled items never become hovered and so take no clicks.
        if (item.enabled && x < cx && cx < x + w && y - lineHeight < cy && cy < y) {
            item.hovered = 1;
            base = 0xFF8F00;
            offset = 0.003f;
            item.dragValue = (float)(((double)cx - x) / w);
        }
        if (item.selected) {
            base = 0xFF0020;
            offset = 0.006f;
        }
        const int alphaScale = item.enabled ? 255 : 60;
        const uint32_t alpha = (uint32_t)(item.fade * alphaScale / 60);
        const float left = (float)((double)x + offset);
        addRect(left, y, w, -lineHeight, alpha << 24 | base);
        drawString((float)((double)x + 0.75 * charAdvance + offset),
                   (float)((double)y - 0.125 * lineHeight), item.label, alpha << 24 | 0xFFFFFF,
                   GUI_TEXT_SCALE);
        if (item.kind == 0) {
            // Multiplies before dividing to keep precision: clicks 29 at fade 60 on an enabled
            // item gives 246, and the flash fades as clicks run down.
            uint32_t flash = (uint32_t)((item.clicks * item.fade * alphaScale / 30) / 60);
            addRect(left, y, w, -lineHeight, flash << 24 | 0xFFFF00);
        } else {
            uint32_t colour = (uint32_t)(item.fade * 96 / 60) << 24 | 0xFFFFFF;
            if (item.hovered)
                colour = (tick % 60) < 30 ? 0xFFFFFF00u : 0xFF000000u;
            // Travel is shortened by the knob's own width, so at fraction 1 its right edge meets
            // the end of the bar.
            float knobX = (float)((double)left + ((double)w - 0.5 * charAdvance) * item.value);
            addRect(knobX, y, 0.5f * charAdvance, -lineHeight, colour);
        }
    }
}

void updateGui()
{
    gui.update();
}

void drawGui()
{
    gui.draw();
}
