// Windows: the end of what was shown, visibility of positions and screen
// lines, and display tables.

#include "frames_windows/window.h"
#include "display_layout/display_iter_move.h"
#include "display_layout/window_box.h"
#include "characters/character_width.h"
#include "display_layout/glyph_matrix.h"
#include "redisplay_output/redisplay.h"

#include <algorithm>

// ---- Display tables ----

lisp_value
window_display_table (struct window *w)
{
  if (display_table_p (w->display_table))
    return w->display_table;
  if (BUFFERP (w->buffer))
    {
      lisp_value dp = BVAR (XBUFFER (w->buffer), display_table);
      if (display_table_p (dp))
        return dp;
      if (display_table_p (Vstandard_display_table))
        return Vstandard_display_table;
    }
  return Qnil;
}

DEFUN ("window-display-table", Fwindow_display_table, Swindow_display_table, 0, 1, 0,
       doc: /* Return the display table of WINDOW, its own and not the fallback.  */)
  (lisp_value window)
{
  return decode_live_window (window)->display_table;
}

DEFUN ("set-window-display-table", Fset_window_display_table, Sset_window_display_table, 2, 2, 0,
       doc: /* Set WINDOW's display table to TABLE; return TABLE.  */)
  (lisp_value window, lisp_value table)
{
  decode_live_window (window)->display_table = table;
  return table;
}

// ---- The end and visible positions ----

// Whether W's display, as last done, still shows its buffer's text.
static bool
display_up_to_date_p (struct window *w)
{
  struct buffer *b = XBUFFER (w->buffer);
  return w->window_end_valid && !b->prevent_redisplay_optimizations_p && !b->clip_changed;
}

DEFUN ("window-end", Fwindow_end, Swindow_end, 0, 2, 0,
       doc: /* Return the position at which display in WINDOW last ended.
With UPDATE non-nil the end is computed afresh when the display is out
of date, on frames that lay out text.  */)
  (lisp_value window, lisp_value update)
{
  struct window *w = decode_live_window (window);
  CHECK_TYPE (BUFFERP (w->buffer), Qbufferp, w->buffer);
  struct buffer *b = XBUFFER (w->buffer);
  // The initial frame shows nothing to lay out; it keeps the end the last
  // display left.
  if (NILP (update) || display_up_to_date_p (w) || noninteractive_flag
      || WINDOW_XFRAME (w)->output_method == 0)
    return make_fixnum (BUF_Z (b) - w->window_end_pos);
  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_current_buffer ();
  set_buffer_internal_1 (b);
  ptrdiff_t start = std::clamp (marker_position (w->start), BEGV (), ZV ());
  void *cache = bidi_shelve_cache ();
  display_iterator it;
  start_display (&it, w, text_pos { start, CHAR_TO_BYTE (start) });
  move_it_vertically (&it, window_box_height (w));
  if (it.current_y < it.last_visible_y)
    move_it_past_eol (&it);
  ptrdiff_t end = IT_CHARPOS (it);
  bidi_unshelve_cache (cache, false);
  return unbind_to (count, make_fixnum (end));
}

DEFUN ("pos-visible-in-window-p", Fpos_visible_in_window_p, Spos_visible_in_window_p, 0, 3, 0,
       doc: /* Return non-nil if position POS is currently on the frame in WINDOW.
POS nil means point, t the end of the window.  With PARTIALLY non-nil
the value is (X Y) for a fully visible position, else (X Y RTOP RBOT
ROWH VPOS).  */)
  (lisp_value pos, lisp_value window, lisp_value partially)
{
  struct window *w = decode_live_window (window);
  struct buffer *b = XBUFFER (w->buffer);
  ptrdiff_t start = marker_position (w->start);
  ptrdiff_t p = EQ (pos, Qt) ? -1 : !NILP (pos) ? fix_position (pos) : window_point (w);
  if (!((EQ (pos, Qt) || (start <= p && p <= BUF_ZV (b)))
        && BUF_BEGV (b) <= start && start <= BUF_ZV (b)))
    return Qnil;
  int x, y, rtop, rbot, rowh, vpos;
  if (!pos_visible_p (w, p, &x, &y, &rtop, &rbot, &rowh, &vpos))
    return Qnil;
  bool full = rtop == 0 && rbot == 0;
  if (NILP (partially))
    return full ? Qt : Qnil;
  if (full)
    return list2 (make_fixnum (x), make_fixnum (y));
  return listn (6, make_fixnum (x), make_fixnum (y), make_fixnum (rtop), make_fixnum (rbot),
               make_fixnum (rowh), make_fixnum (vpos));
}

// ---- Screen lines ----

// Whether W's glyph rows may be read: the last display of it is up to
// date with its buffer and nothing since asked for a new one.
static bool
rows_up_to_date_p (struct window *w)
{
  CHECK_TYPE (BUFFERP (w->buffer), Qbufferp, w->buffer);
  struct buffer *b = XBUFFER (w->buffer);
  return windows_or_buffers_changed == 0 && w->window_end_valid
         && !b->prevent_redisplay_optimizations_p && !b->clip_changed
         && w->last_modified >= b->text->modiff
         && w->last_overlay_modified >= b->text->overlay_modiff && w->current_matrix;
}

// Rows at the top of W's current matrix that are tab or header lines.
static int
leading_line_rows (glyph_matrix *m)
{
  int n = 0;
  while (n < 2 && n < m->nrows && m->rows[n].mode_line)
    n++;
  return n;
}

// (HEIGHT VPOS Y CUT-BELOW) for ROW, numbered VPOS, of a window whose
// text area ends at BOTTOM: the height seen and the pixels below BOTTOM.
static lisp_value
line_description (const glyph_row *row, int vpos, int bottom)
{
  int cut_below = std::max (0, row->y + row->height - bottom);
  int height = row->height + std::min (row->y, 0) - cut_below;
  return list4 (make_fixnum (height), make_fixnum (vpos), make_fixnum (row->y),
                make_fixnum (cut_below));
}

DEFUN ("window-line-height", Fwindow_line_height, Swindow_line_height, 0, 2, 0,
       doc: /* Return height in pixels of text line LINE in window WINDOW.
The value is (HEIGHT VPOS YPOS OFFBOT), or nil when the display of
WINDOW is not up to date.  HEIGHT is the visible height of the line,
VPOS its number counted from the first text line, YPOS its top and
OFFBOT the pixels of it below the text area.  LINE nil means the
cursor's line; it may also be `mode-line', `header-line' or `tab-line',
or a number counted from 0 (negative: from the last line shown, -1
being that line).  */)
  (lisp_value line, lisp_value window)
{
  struct window *w = decode_live_window (window);
  if (noninteractive_flag || w->pseudo_window_p || !rows_up_to_date_p (w))
    return Qnil;
  glyph_matrix *m = w->current_matrix;
  int bottom = window_text_bottom_y (w);
  auto enabled_row = [m] (int vpos) -> const glyph_row * {
    return vpos >= 0 && vpos < m->nrows && m->rows[vpos].enabled ? &m->rows[vpos] : nullptr;
  };

  if (NILP (line))
    {
      int vpos = w->cursor.vpos;
      const glyph_row *row = enabled_row (vpos);
      return row ? line_description (row, vpos, bottom) : Qnil;
    }
  if (EQ (line, Qtab_line) || EQ (line, Qheader_line))
    {
      int vpos = EQ (line, Qtab_line) ? 0 : window_wants_tab_line (w) ? 1 : 0;
      bool wanted = EQ (line, Qtab_line) ? window_wants_tab_line (w) : window_wants_header_line (w);
      const glyph_row *row = wanted ? enabled_row (vpos) : nullptr;
      return row ? list4 (make_fixnum (row->height), make_fixnum (0), make_fixnum (0),
                          make_fixnum (0))
                 : Qnil;
    }
  if (EQ (line, Qmode_line))
    {
      const glyph_row *row = enabled_row (m->nrows - 1);
      if (!row)
        return Qnil;
      int y = (window_wants_tab_line (w) ? current_tab_line_height (w) : 0)
              + (window_wants_header_line (w) ? current_header_line_height (w) : 0) + bottom;
      return list4 (make_fixnum (row->height), make_fixnum (0), make_fixnum (y), make_fixnum (0));
    }
  CHECK_FIXNUM (line);
  intmax_t n = XFIXNUM (line);

  int first = leading_line_rows (m);
  int last = m->nrows - 1 - (window_wants_mode_line (w) ? 1 : 0);
  // Count rows forward from the first text row to the LINEth, or for a
  // negative LINE to the last row shown.
  int vpos = first;
  intmax_t count = 0;
  while (vpos <= last && m->rows[vpos].enabled)
    {
      const glyph_row *row = &m->rows[vpos];
      if (MATRIX_ROW_BOTTOM_Y (row) >= bottom || (n >= 0 && count >= n))
        break;
      vpos++;
      count++;
    }
  if (n <= -2)
    {
      if (-n - 1 > count)
        return Qnil;
      vpos -= int (-n - 1);
    }
  const glyph_row *row = vpos <= last ? enabled_row (vpos) : nullptr;
  return row ? line_description (row, vpos - first, bottom) : Qnil;
}

DEFUN ("window-lines-pixel-dimensions", Fwindow_lines_pixel_dimensions,
       Swindow_lines_pixel_dimensions, 0, 6, 0,
       doc: /* Return pixel dimensions of WINDOW's lines.
The value is a list of (WIDTH . BOTTOM) for the lines FIRST (nil: the
first, or with BODY the first text line) to LAST (nil: the last, or
with BODY the last text line), or nil when the display of WINDOW is not
up to date.  WIDTH is the pixel width of the line's text, with INVERSE
what is left of the window's width; with LEFT, the width left of its
first glyph (with INVERSE that glyph's width).  BOTTOM is the line's
bottom below the window's top, with BODY below the body's top; lines
that reach the text area's bottom (with BODY, else the window's) are
left out.  */)
  (lisp_value window, lisp_value first, lisp_value last, lisp_value body, lisp_value inverse,
   lisp_value left)
{
  struct window *w = decode_live_window (window);
  if (noninteractive_flag || w->pseudo_window_p || !rows_up_to_date_p (w))
    return Qnil;
  glyph_matrix *m = w->current_matrix;
  bool body_p = !NILP (body);
  int limit_y = body_p ? window_text_bottom_y (w) : w->pixel_height;
  int width = body_p ? window_body_width (w, UNIT_PIXELS) : w->pixel_width;
  int offset = body_p ? (window_wants_tab_line (w) ? current_tab_line_height (w) : 0)
                          + (window_wants_header_line (w) ? current_header_line_height (w) : 0)
                      : 0;
  auto row_index = [m] (lisp_value v) {
    CHECK_FIXNUM (v);
    if (XFIXNUM (v) < 0 || XFIXNUM (v) > m->nrows)
      args_out_of_range (v, make_fixnum (m->nrows));
    return int (XFIXNUM (v));
  };
  int from = !NILP (first) ? row_index (first) : body_p ? leading_line_rows (m) : 0;
  int to = !NILP (last) ? row_index (last)
                        : m->nrows - (body_p && window_wants_mode_line (w) ? 1 : 0);

  lisp_value rows = Qnil;
  for (int i = from; i <= to && i < m->nrows; i++)
    {
      const glyph_row *row = &m->rows[i];
      int row_bottom = MATRIX_ROW_BOTTOM_Y (row);
      if (!row->enabled || row_bottom >= limit_y)
        break;
      int key;
      if (NILP (left))
        key = NILP (inverse) ? row->row_width : width - row->row_width;
      else
        {
          int first_width = row->area_used[TEXT_AREA] > 0
                              ? row->area_start[TEXT_AREA][0].pixel_width : 0;
          key = NILP (inverse) ? width - first_width : first_width;
        }
      rows = Fcons (Fcons (make_fixnum (key), make_fixnum (row_bottom - offset)), rows);
    }
  return Fnreverse (rows);
}

void
syms_of_window_state (void)
{
  defsubr (&Swindow_display_table);
  defsubr (&Sset_window_display_table);
  defsubr (&Swindow_end);
  defsubr (&Spos_visible_in_window_p);
  defsubr (&Swindow_line_height);
  defsubr (&Swindow_lines_pixel_dimensions);
}
