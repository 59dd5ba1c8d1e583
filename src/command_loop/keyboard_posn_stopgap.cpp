// STOPGAP: see keyboard_posn_stopgap.h.

#include "command_loop/keyboard_posn_stopgap.h"

#include <algorithm>

#include "buffers/buffer.h"
#include "searching/search_newline.h"

// The cell of pixel *X, *Y in W's frame, as column and row; the offset
// within it and its size go to OUT.
static void
cell_of (struct window *w, int *x, int *y, glyph_lookup *out)
{
  struct frame *f = WINDOW_XFRAME (w);
  // At least 1 each, since both are divisors below.
  int cw = std::max (f->column_width, 1), lh = std::max (f->line_height, 1);
  // A pixel left of or above the origin counts as 0, so it falls in the first cell. With 8-pixel
  // columns, x = 25 gives column 3 and dx 1.
  int px = std::max (*x, 0), py = std::max (*y, 0);
  out->dx = px % cw;
  out->dy = py % lh;
  out->width = cw;
  out->height = lh;
  *x = px / cw;
  *y = py / lh;
}

lisp_value
buffer_posn_from_coords (struct window *w, int *x, int *y, glyph_lookup *out)
{
  int above = lines_above_text (w);
  int text_y = *y - above;
  cell_of (w, x, &text_y, out);
  *y = text_y;
  // *X and *Y already hold the cell here; only the buffer position stays -1.
  if (!BUFFERP (w->buffer) || !MARKERP (w->start))
    return Qnil;

  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_current_buffer ();
  set_buffer_internal (XBUFFER (w->buffer));
  // The start marker may lie outside the current narrowing, so it is brought into the accessible
  // part.
  ptrdiff_t pos = std::clamp (marker_position (w->start), BEGV (), ZV ());
  // Each row skips one newline; rows past the end of the text stop at ZV.
  for (int row = 0; row < text_y && pos < ZV (); row++)
    pos = std::min (find_before_next_newline (pos, ZV (), 1, nullptr) + 1, ZV ());
  ptrdiff_t line_end = find_before_next_newline (pos, ZV (), 1, nullptr);
  // A column past the line's end gives the line's end: from 101 with the newline at 105, column 2
  // gives 103 and column 9 gives 105.
  out->charpos = std::min (pos + *x, line_end);
  unbind_to (count, Qnil);
  return Qnil;
}

lisp_value
mode_line_string (struct window *w, window_part_code, int *x, int *y, glyph_lookup *out)
{
  cell_of (w, x, y, out);
  *y = 0;
  return Qnil;
}

lisp_value
marginal_area_string (struct window *w, window_part_code, int *x, int *y, glyph_lookup *out)
{
  // Rows count from the top of the text, as in buffer_posn_from_coords.
  int above = lines_above_text (w);
  *y -= above;
  cell_of (w, x, y, out);
  return Qnil;
}
