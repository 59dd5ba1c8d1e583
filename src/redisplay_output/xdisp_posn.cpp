// Pixels to text: which buffer or string position, which glyph and which
// offset inside it lie under a pixel of a window.  The text area is laid
// out again with a display iterator, so that the answer follows the
// display (scrolling, bidirectional text, compositions) even before the
// screen shows it; mode lines and margins are read from the current
// matrix, which is all there is of them.

#include "redisplay_output/xdisp_posn.h"

#include <algorithm>

#include "display_layout/window_box.h"
#include "redisplay_output/xdisp_redisplay.h"
#include "display_layout/bidi.h"
#include "display_layout/display_iter.h"
#include "display_layout/display_iter_move.h"
#include "display_layout/glyph_matrix.h"
#include "buffers/buffer.h"
#include "frames_windows/window.h"
#include "lisp_library/fns_string.h"

// The right edge of an iterator that looks for point on a line scrolled
// on its own: far enough for any line a window shows.
constexpr int UNLIMITED_LINE_WIDTH = 1000000;

namespace
{

// The index in M of its first row that is not a tab or header line.
int
first_text_row_index (glyph_matrix *m)
{
  int i = 0;
  while (i < 2 && i < m->nrows && m->rows[i].mode_line)
    i++;
  return i;
}

// Walk the glyphs of AREA of ROW to the one under *X (relative to the
// area), filling OUT as a string lookup does; *X becomes the glyph's index
// and OUT->dx what is left of *X.  The glyph's string, or nil.
lisp_value
glyph_under_x (struct window *w, glyph_row *row, row_area area, int *x, glyph_lookup *out)
{
  glyph *g = row->area_start[area];
  int used = row->area_used[area];
  int rest = *x;
  int i = 0;
  while (i < used && rest >= g[i].pixel_width)
    rest -= g[i++].pixel_width;
  *x = i;
  out->dx = rest;
  if (i >= used)
    {
      // Past the last glyph: count default-width columns on.
      *x += rest / std::max (WINDOW_XFRAME (w)->column_width, 1);
      out->width = 0;
      out->height = row->height;
      return Qnil;
    }
  out->width = g[i].pixel_width;
  out->height = g[i].ascent + g[i].descent;
  if (g[i].type == IMAGE_GLYPH)
    {
      out->dx += g[i].slice.img.x;
      out->dy += g[i].ascent + g[i].slice.img.y - row->ascent;
    }
  if (STRINGP (g[i].object))
    {
      out->strpos = g[i].charpos;
      return g[i].object;
    }
  return Qnil;
}

} // namespace

// ---- The text area ----

lisp_value
buffer_posn_from_coords (struct window *w, int *x, int *y, glyph_lookup *out)
{
  if (!BUFFERP (w->buffer) || !MARKERP (w->start))
    return Qnil;
  struct frame *f = WINDOW_XFRAME (w);
  int column_width = std::max (f->column_width, 1);

  // Faces remapped in the window's buffer apply to its layout.
  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_current_buffer ();
  set_buffer_internal (XBUFFER (w->buffer));

  display_iterator it;
  int target_x;
  {
    shelved_bidi_cache shelved;
    ptrdiff_t start = std::clamp (marker_position (w->start), BEGV (), ZV ());
    start_display (&it, w, text_pos { start, CHAR_TO_BYTE (start) });
    // The row at *Y first: its paragraph tells the direction of x.
    move_it_to (&it, -1, 0, *y, -1, MOVE_TARGET_X | MOVE_TARGET_Y);

    target_x = *x;
    if (it.bidi_it.paragraph_direction == R2L)
      target_x = window_box_width (w, TEXT_AREA) - target_x - 1;
    target_x += it.first_visible_x;

    // The line of point may be scrolled further than the others.
    if (it.line_wrap == TRUNCATE && hscrolling_current_line_p (w) && IT_CHARPOS (it) < PT ())
      {
        display_iterator probe = it;
        shelved_bidi_cache probe_cache;
        probe.last_visible_x = UNLIMITED_LINE_WIDTH;
        move_it_in_display_line (&probe, PT (), -1, MOVE_TARGET_POS);
        if (IT_CHARPOS (probe) >= PT ())
          {
            int shift = int (std::clamp<int64_t> (w->hscroll, 0, UNLIMITED_LINE_WIDTH)) * column_width;
            target_x += int (std::clamp<int64_t> (w->hscroll - w->min_hscroll, 0,
                                                  UNLIMITED_LINE_WIDTH)) * column_width;
            it.first_visible_x += shift;
            it.last_visible_x += shift;
          }
      }

    // Only x decides: the position limit is the end of the text.
    move_it_in_display_line (&it, ZV (), target_x, MOVE_TARGET_X);
    if (mouse_prefer_closest_glyph)
      {
        int next_x = it.current_x + it.pixel_width;
        if (target_x - it.current_x > next_x - target_x)
          move_it_in_display_line (&it, ZV (), next_x, MOVE_TARGET_X);
      }
  }
  unbind_to (count, Qnil);

  out->dx = target_x - it.current_x;
  out->dy = *y - it.current_y;

  lisp_value result = STRINGP (it.string) ? it.string : w->buffer;
  ptrdiff_t charpos = IT_CHARPOS (it), strpos = IT_STRING_CHARPOS (it);
  // A composition shown reversed starts, in reading order, at its end.
  if (it.what == IT_COMPOSITION && it.cmp_it.backwards && it.cmp_it.cluster_chars > 1)
    {
      if (STRINGP (it.string))
        strpos = std::max<ptrdiff_t> (strpos - (it.cmp_it.cluster_chars - 1), 0);
      else
        {
          struct buffer *b = XBUFFER (w->buffer);
          charpos = std::max (charpos - (it.cmp_it.cluster_chars - 1), BUF_BEGV (b));
        }
    }
  out->charpos = charpos;
  out->strpos = STRINGP (it.string) ? strpos : -1;

  // The glyph's size, from the row the screen shows.
  glyph_matrix *m = w->current_matrix;
  int vpos = it.vpos + (window_wants_header_line (w) ? 1 : 0) + (window_wants_tab_line (w) ? 1 : 0);
  out->width = out->height = 0;
  if (m && vpos >= 0 && vpos < m->nrows && MATRIX_ROW (m, vpos)->enabled)
    {
      glyph_row *row = MATRIX_ROW (m, vpos);
      if (it.hpos >= 0 && it.hpos < row->area_used[TEXT_AREA])
        {
          glyph *g = row->area_start[TEXT_AREA] + it.hpos;
          if (g->type == IMAGE_GLYPH)
            {
              out->dy -= row->ascent - g->ascent;
              out->dx += g->slice.img.x;
              out->dy += g->slice.img.y;
            }
          out->width = g->pixel_width;
          out->height = g->ascent + g->descent;
        }
      else
        out->height = row->height;
    }

  // A click after a line's end counts default-width columns on.
  int column = it.hpos;
  int end_x = std::max (0, it.current_x + out->width);
  if (target_x > end_x)
    column += (target_x - end_x) / column_width;
  *x = column;
  *y = it.vpos;
  return result;
}

// ---- Mode, header and tab lines ----

lisp_value
mode_line_string (struct window *w, window_part_code part, int *x, int *y, glyph_lookup *out)
{
  glyph_matrix *m = w->current_matrix;
  out->dx = out->dy = out->width = out->height = 0;
  if (!m || m->nrows <= 0)
    {
      *x = 0;
      return Qnil;
    }
  glyph_row *row = part == PART_TAB_LINE ? MATRIX_ROW (m, 0)
                   : part == PART_MODE_LINE ? MATRIX_MODE_LINE_ROW (m)
                   : MATRIX_ROW (m, m->has_tab_line && m->nrows > 1 ? 1 : 0);
  int y0 = *y - row->y;
  *y = MATRIX_ROW_VPOS (row, m) - first_text_row_index (m);
  if (!row->mode_line || !row->enabled)
    {
      *x = 0;
      out->dy = y0;
      return Qnil;
    }
  out->dy = y0;
  return glyph_under_x (w, row, TEXT_AREA, x, out);
}

// ---- Display margins ----

lisp_value
marginal_area_string (struct window *w, window_part_code part, int *x, int *y, glyph_lookup *out)
{
  eassert (part == PART_LEFT_MARGIN || part == PART_RIGHT_MARGIN);
  glyph_matrix *m = w->current_matrix;
  out->dx = out->dy = out->width = out->height = 0;
  if (!m || m->nrows <= 0)
    {
      *x = 0;
      return Qnil;
    }
  int first = first_text_row_index (m);
  int i = first;
  while (i < m->nrows && m->rows[i].enabled && MATRIX_ROW_BOTTOM_Y (&m->rows[i]) <= *y)
    i++;
  if (i >= m->nrows || !m->rows[i].enabled || m->rows[i].mode_line)
    {
      *x = 0;
      *y = i - first;
      return Qnil;
    }
  glyph_row *row = MATRIX_ROW (m, i);
  out->dy = *y - row->y;
  *y = i - first;

  int offset;
  if (part == PART_RIGHT_MARGIN)
    offset = (w->fringes_outside_margins ? window_left_fringe_width (w)
                                         : window_left_fringe_width (w) + window_right_fringe_width (w))
             + window_box_width (w, LEFT_MARGIN_AREA) + window_box_width (w, TEXT_AREA);
  else
    offset = w->fringes_outside_margins ? window_left_fringe_width (w) : 0;
  *x -= offset;
  return glyph_under_x (w, row, part == PART_LEFT_MARGIN ? LEFT_MARGIN_AREA : RIGHT_MARGIN_AREA,
                        x, out);
}
