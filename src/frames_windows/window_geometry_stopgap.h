// STOPGAP: services of display layout that window geometry calls before
// display layout exists: window boxes and line-height estimates; and the
// mode-line variable that windows read, until the mode lines register it.
// See src/stopgaps.txt.
#pragma once

#include "frames_windows/window.h"

#include "faces_fonts/face.h"

// The areas of a window, left to right.
enum glyph_row_area : int
{
  AREA_WHOLE = -1,
  AREA_LEFT_MARGIN = 0,
  AREA_TEXT = 1,
  AREA_RIGHT_MARGIN = 2,
};

// The height of a line drawn in face FACE_ID on F before it is laid out:
// the frame's line height, as no frame draws with fonts yet.
int estimate_mode_line_height (struct frame *f, int face_id);
// The pixel width of AREA of W, and the height of its text area.
int window_box_width (struct window *w, glyph_row_area area);
int window_box_height (struct window *w);
// The x of AREA's edges relative to W's left edge, and to the frame.
int window_box_left_offset (struct window *w, glyph_row_area area);
int window_box_right_offset (struct window *w, glyph_row_area area);
int window_box_left (struct window *w, glyph_row_area area);
int window_box_right (struct window *w, glyph_row_area area);
// AREA's box in frame pixels; any output may be null.
void window_box (struct window *w, glyph_row_area area, int *x, int *y, int *width, int *height);
// The window-relative y of the bottom of W's text area.
int window_text_bottom_y (struct window *w);
// The height of W's default line.
int default_line_pixel_height (struct window *w);
