#pragma once
// Clickable links in the menu page and the side panel. A link works out which text cells it
// will occupy when the buffer is drawn, compares them with the cursor's cell, appends itself
// (yellow, orange while hovered, grey when disabled) and reports a click.

// True in the tick the link is clicked. Appends nothing outside the menu.
bool textLink(const char* text, bool enabled);
bool sideTextLink(const char* text, bool enabled);

// Longest link text (with its two colour bytes it fills a 1024-byte line); longer links are
// not appended.
constexpr int LINK_LINE_SIZE = 1024;
