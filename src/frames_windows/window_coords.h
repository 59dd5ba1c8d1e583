// Windows: which window lies under a frame pixel, and which part of it.
#pragma once

#include "frames_windows/window.h"

// The parts of a window; callers in redisplay use the numbers as they
// stand.
enum window_part_code : int
{
  PART_NOTHING = 0,
  PART_TEXT = 1,
  PART_MODE_LINE = 2,
  PART_VERTICAL_BORDER = 3,
  PART_HEADER_LINE = 4,
  PART_TAB_LINE = 5,
  PART_LEFT_FRINGE = 6,
  PART_RIGHT_FRINGE = 7,
  PART_LEFT_MARGIN = 8,
  PART_RIGHT_MARGIN = 9,
  PART_VERTICAL_SCROLL_BAR = 10,
  PART_HORIZONTAL_SCROLL_BAR = 11,
  PART_RIGHT_DIVIDER = 12,
  PART_BOTTOM_DIVIDER = 13,
};

// The part of W at frame pixel X, Y (PART_NOTHING outside W).
window_part_code coordinates_in_window (struct window *w, int x, int y);
// The first leaf window of F whose part at X, Y is not PART_NOTHING, its
// part stored in *PART when PART is not null; nil when none.  Of the bar
// flags only TAB_BAR counts: the other bars have no windows.
lisp_value window_from_coordinates (struct frame *f, int x, int y, window_part_code *part,
                                    bool menu_bar, bool tab_bar, bool tool_bar);
// Frame x X as an offset into PART of W.
int window_relative_x_coord (struct window *w, window_part_code part, int x);
