// The boxes of a window's areas in pixels, and the line heights they are
// measured with before a line is laid out (window_box.cpp).
//
// Left to right a window holds a scroll bar on the left, the left fringe,
// the left margin, the text area, the right margin, the right fringe (each
// fringe outside its margin when the window says so), a scroll bar on the
// right and the right divider; top to bottom the tab line, the header
// line, the text area, the mode line, a horizontal scroll bar and the
// bottom divider.  Every width and height is at least 0.
#pragma once

#include "display_layout/glyph_matrix.h"
#include "frames_windows/window.h"

struct font_object;

// The pixel width of AREA of W, and the height of its text area.
int window_box_width (struct window *w, row_area area);
int window_box_height (struct window *w);
// The x of AREA's edges relative to W's left edge, and to the frame.
int window_box_left_offset (struct window *w, row_area area);
int window_box_right_offset (struct window *w, row_area area);
int window_box_left (struct window *w, row_area area);
int window_box_right (struct window *w, row_area area);
// AREA's box in frame pixels; any output may be null.
void window_box (struct window *w, row_area area, int *x, int *y, int *width, int *height);
// The window-relative y of the bottom of W's text area.
int window_text_bottom_y (struct window *w);

// The height of a line drawn in face FACE_ID on F before it is laid out:
// 1 on a text terminal, else from the face's font.
int estimate_mode_line_height (struct frame *f, int face_id);
// The height of C (-1: the left curly bracket) in FONT: the font's, unless
// the font is much taller than its size, when the glyph's own counts.
int normal_char_height (struct font_object *font, int c);
// The height of W's default line, with its buffer's line spacing.
int default_line_pixel_height (struct window *w);
