// What lies under a pixel of a window: the buffer or string position in
// its text area, the string of its mode, header or tab line, or of its
// display margins.  Mouse events and position queries ask these.
#pragma once

#include "frames_windows/window_coords.h"

// What a lookup found besides its result: the glyph column and row
// replace the caller's *X and *Y.
struct glyph_lookup
{
  ptrdiff_t charpos = -1;       // buffer position, -1 when none
  ptrdiff_t strpos = -1;        // position in the string found, -1 when none
  lisp_value object = Qnil;     // an image under the pixel
  int dx = 0, dy = 0;           // the pixel's offset inside its glyph
  int width = 0, height = 0;    // the glyph's size
};

// The pixel height of the tab and header lines W shows above its text.
inline int
lines_above_text (struct window *w)
{
  return (window_wants_tab_line (w) ? current_tab_line_height (w) : 0)
         + (window_wants_header_line (w) ? current_header_line_height (w) : 0);
}

// The text of W under pixel (*X, *Y): *X relative to the text area's left
// edge, *Y to W's top edge.  Lays the text out again, so the answer
// holds for text not drawn yet.  Returns the string displayed there, or
// W's buffer (nil when W shows none).
lisp_value buffer_posn_from_coords (struct window *w, int *x, int *y, glyph_lookup *out);
// The glyph of W's mode, header or tab line (PART) under (*X, *Y), both
// relative to W's edges, read from the current matrix; its string or nil.
lisp_value mode_line_string (struct window *w, window_part_code part, int *x, int *y,
                             glyph_lookup *out);
// The same for the left or right display margin.
lisp_value marginal_area_string (struct window *w, window_part_code part, int *x, int *y,
                                 glyph_lookup *out);
