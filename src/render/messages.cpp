#include "render/messages.h"

#include "render/textcodes.h"
#include "render/view.h"

#include <map>
#include <string>
#include <string_view>

int messageFrames[MESSAGE_SLOTS];

namespace {

// Text -> row, drawn in text order. Rows that run out are forgotten: a message shown again
// later simply takes the lowest free row, as it would with its old entry at slot 0.
// Transparent comparison: looking a text up builds no string.
typedef std::map<std::string, int, std::less<>> SlotMap;

SlotMap& messageSlots()
{
    static SlotMap slots;
    return slots;
}

} // namespace

void showMessage(const char* text, int ticks)
{
    int n = ticks == 0 ? 1 : ticks;
    auto& slots = messageSlots();
    auto it = slots.find(std::string_view(text));
    if (it != slots.end() && it->second != 0) {
        messageFrames[it->second] = n;
        return;
    }
    for (int k = 1; k < MESSAGE_SLOTS; k++) {
        if (messageFrames[k] <= 0) {
            messageFrames[k] = n;
            if (it != slots.end())
                it->second = k;
            else
                slots.emplace(text, k);
            return;
        }
    }
    // Every row is taken: the message is dropped.
}

void clearMessages()
{
    messageSlots().clear();
    for (int& f : messageFrames)
        f = 0;
}

void updateMessages()
{
    auto& slots = messageSlots();
    for (auto it = slots.begin(); it != slots.end();) {
        int k = it->second;
        if (k != 0) {
            messageFrames[k] -= 1;
            if (messageFrames[k] < 1) {
                messageFrames[k] = 0;
                it = slots.erase(it);
                continue;
            }
        }
        ++it;
    }
}

void drawMessages()
{
    for (const auto& e : messageSlots()) {
        int k = e.second;
        if (k == 0)
            continue;
        drawString((float)(0.5 * overlayLeft), (float)((double)overlayTop - k * (double)lineHeight),
                   e.first.c_str(), TEXT_WHITE, 1.0f);
    }
}

int messageSlot(const char* text)
{
    auto& slots = messageSlots();
    auto it = slots.find(std::string_view(text));
    return it == slots.end() ? 0 : it->second;
}
