// STOPGAP: the window-system service that moving the mouse pointer calls
// before any window-system back end exists.  See src/stopgaps.txt.
#pragma once

#include "frames_windows/window.h"

// Move the pointer to frame pixel X, Y of F, a window-system frame.
void frame_set_mouse_pixel_position (struct frame *f, int x, int y);
