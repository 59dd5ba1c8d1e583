// STOPGAP: the lookups of laid-out text that a position list needs, until
// redisplay lays text out: one character a cell, lines broken at
// newlines only, no strings in mode lines or margins.  See
// src/stopgaps.txt.
#pragma once

#include "frames_windows/window_coords.h"

// What lies at a pixel of a window's text, mode line or margin: the glyph
// column and row replace *X and *Y; a string under the pixel is returned
// (nil when none) with the position in it in *STRPOS.
struct glyph_lookup
{
  ptrdiff_t charpos = -1;       // buffer position, -1 when none
  ptrdiff_t strpos = -1;
  lisp_value object = Qnil;     // image or other object under the pixel
  int dx = 0, dy = 0, width = 0, height = 0;
};

// The pixel height of the tab and header lines W shows above its text.
inline int
lines_above_text (struct window *w)
{
  return (window_wants_tab_line (w) ? current_tab_line_height (w) : 0)
         + (window_wants_header_line (w) ? current_header_line_height (w) : 0);
}

// *X is relative to W's text area, *Y to W's top edge.
lisp_value buffer_posn_from_coords (struct window *w, int *x, int *y, glyph_lookup *out);
// *X and *Y relative to W's left and top edges.
lisp_value mode_line_string (struct window *w, window_part_code part, int *x, int *y,
                             glyph_lookup *out);
lisp_value marginal_area_string (struct window *w, window_part_code part, int *x, int *y,
                                 glyph_lookup *out);
