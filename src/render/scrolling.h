#pragma once
// Scrolling of long menu pages: mouse wheel, arrow keys and a drag of the scroll-bar thumb, with
// damping and a soft spring at both ends.

extern float scrollVelocity; // page offset change per tick
extern float scrollDragY;    // cursor y at the last drag step
extern int scrollStableCount;
extern int scrollLastPage;

// No motion and no drag (start-up state).
void resetScrolling();
// Once per menu frame, before the overlay is built.
void scrollMenuPage();
