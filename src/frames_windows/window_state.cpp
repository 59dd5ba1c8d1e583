// Windows: the end of what was shown, visibility of positions and screen
// lines, and display tables.

#include "frames_windows/window.h"
#include "display_layout/display_iter_move.h"
#include "display_layout/window_box.h"
#include "characters/character_width.h"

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

// Whether W's glyph rows may be read: a display is up to date for it.
// Nothing lays out rows yet, so no window has any: the queries below
// answer nil, as they do in batch mode.
static bool
rows_up_to_date_p (struct window *w)
{
  CHECK_TYPE (BUFFERP (w->buffer), Qbufferp, w->buffer);
  return false;
}

DEFUN ("window-line-height", Fwindow_line_height, Swindow_line_height, 0, 2, 0,
       doc: /* Return height in pixels of text line LINE in window WINDOW.
The value is (HEIGHT VPOS YPOS OFFBOT), or nil when the display of
WINDOW is not up to date.  LINE nil means the cursor's line; it may also
be `mode-line', `header-line' or `tab-line', or a number counted from 0
(negative: from the last line shown).  */)
  (lisp_value line, lisp_value window)
{
  struct window *w = decode_live_window (window);
  if (noninteractive_flag || w->pseudo_window_p || !rows_up_to_date_p (w))
    return Qnil;
  if (!NILP (line) && !SYMBOLP (line))
    CHECK_FIXNUM (line);
  return Qnil;
}

DEFUN ("window-lines-pixel-dimensions", Fwindow_lines_pixel_dimensions,
       Swindow_lines_pixel_dimensions, 0, 6, 0,
       doc: /* Return pixel dimensions of WINDOW's lines.
The value is a list of (WIDTH . BOTTOM) for the lines FIRST to LAST, or
nil when the display of WINDOW is not up to date.  */)
  (lisp_value window, lisp_value first, lisp_value last, lisp_value body, lisp_value inverse,
   lisp_value left)
{
  (void) first, (void) last, (void) body, (void) inverse, (void) left;
  struct window *w = decode_live_window (window);
  if (noninteractive_flag || w->pseudo_window_p || !rows_up_to_date_p (w))
    return Qnil;
  return Qnil;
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
