#pragma once
// Timed on-screen messages. Each shown message owns a row (slot) near the top of the screen
// until its count runs out.

constexpr int MESSAGE_SLOTS = 128; // slot 0 means "not shown"

extern int messageFrames[MESSAGE_SLOTS];

// Shows text for the given number of ticks (0 counts as 1). Showing a message already on
// screen keeps its row and restarts its count. With every row taken a new message is dropped.
void showMessage(const char* text, int ticks);
// Forgets every message (start-up state).
void clearMessages();
// Once per tick: counts every shown message down.
void updateMessages();
// Draws every shown message into mt.
void drawMessages();
// The row of a message, 0 when it is not shown.
int messageSlot(const char* text);
