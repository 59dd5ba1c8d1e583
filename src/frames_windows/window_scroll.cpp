// Windows: scrolling by screens and lines, horizontal scrolling,
// recentering, moving point to a screen line, and the window that
// commands for scrolling another window act on.

#include "frames_windows/window.h"
#include "buffers/indent.h"
#include "buffers/textprop.h"
#include "command_loop/keyboard_kboard.h"
#include "command_loop/minibuf.h"
#include "display_layout/display_iter.h"
#include "display_layout/display_iter_move.h"
#include "display_layout/window_box.h"

#include <algorithm>
#include <climits>

lisp_value minibuf_selected_window;

// Where point sat on the screen when a run of scroll commands began: the
// column (hscroll included) and the screen line; -1 when unknown.
static int window_scroll_preserve_hpos = -1;
static int window_scroll_preserve_vpos = -1;

// ---- The scroll margin ----

int
window_scroll_margin (struct window *w, bool pixels)
{
  if (scroll_margin <= 0)
    return 0;
  int unit = std::max (default_line_pixel_height (w), 1);
  int64_t lines = window_text_area_height (w) / unit;
  double ratio = FLOATP (Vmaximum_scroll_margin)
                 ? std::clamp (XFLOAT_DATA (Vmaximum_scroll_margin), 0.0, 0.5)
                 : 0.25;
  int64_t margin = std::min ({ int64_t (std::min (scroll_margin, intmax_t (INT_MAX))),
                               (lines - 1) / 2, int64_t (lines * ratio) });
  margin = std::max (margin, int64_t (0));
  return int (pixels ? margin * unit : margin);
}

// ---- Vertical scrolling ----

// The context lines kept in view by a screenful scroll.
static intmax_t
context_lines (void)
{
  return std::clamp (next_screen_context_lines, intmax_t (0), intmax_t (1000000));
}

// Whether the previous command was a scroll command: consecutive ones
// keep the screen position the first one found.
static bool
last_command_scrolled_p (void)
{
  lisp_value last = KVAR (current_kboard, Vlast_command);
  return SYMBOLP (last) && !NILP (Fget (last, Qscroll_command));
}

// The position of W's point as `window-point' gives it.
static lisp_value
window_point_value (struct window *w)
{
  return make_fixnum (window_point (w));
}

// Scroll W by N screen lines (N screenfuls when WHOLE), counting lines
// with vertical-motion: the way of frames of whole characters.  Point
// stays if it remains in view, else it moves to the nearest line shown.
static void
window_scroll_line_based (lisp_value window, int n, bool whole)
{
  struct window *w = XWINDOW (window);
  lisp_value opoint = build_marker (current_buffer, PT (), PT_BYTE ());
  int64_t ht = window_internal_height (w);
  ptrdiff_t startpos = marker_position (w->start);
  ptrdiff_t startbyte = marker_byte_position (w->start);
  bool adjust_old = !NILP (Fequal (window_point_value (w), Fmarker_position (w->old_pointm)));
  int64_t lines = n;
  if (whole)
    lines *= std::max (ht - context_lines (), int64_t (1));

  lisp_value target = Qnil;
  if (!NILP (Vscroll_preserve_screen_position))
    {
      if (window_scroll_preserve_vpos <= 0 || !last_command_scrolled_p ())
        {
          ptrdiff_t from = std::clamp (startpos, BEGV (), ZV ());
          motion_position *m = compute_motion (from, CHAR_TO_BYTE (from), 0, 0, false, PT (), ht,
                                               0, -1, w->hscroll, 0, window);
          window_scroll_preserve_vpos = int (std::min (m->vpos, ptrdiff_t (INT_MAX)));
          window_scroll_preserve_hpos
            = int (std::clamp (m->hpos + w->hscroll, ptrdiff_t (INT_MIN), ptrdiff_t (INT_MAX)));
        }
      target = Fcons (make_fixnum (window_scroll_preserve_hpos),
                      make_fixnum (window_scroll_preserve_vpos));
    }

  if (NILP (Fpos_visible_in_window_p (make_fixnum (PT ()), window, Qnil)))
    {
      Fvertical_motion (make_fixnum (-(ht / 2)), window, Qnil);
      startpos = PT ();
      startbyte = PT_BYTE ();
    }
  set_point_both (startpos, startbyte);
  bool lose = lines < 0 && PT () == BEGV ();
  Fvertical_motion (make_int (lines), window, Qnil);
  ptrdiff_t pos = PT (), pos_byte = PT_BYTE ();
  bool bolp = !NILP (Fbolp ());
  set_point_both (marker_position (opoint), marker_byte_position (opoint));
  if (lose)
    xsignal0 (Qbeginning_of_buffer);
  if (pos >= ZV ())
    xsignal0 (Qend_of_buffer);

  int margin = window_scroll_margin (w, false);
  set_marker_restricted_both (w->start, w->buffer, pos, pos_byte);
  w->start_at_line_beg = bolp;
  w->force_start = true;

  ptrdiff_t old = marker_position (opoint);
  if (!NILP (Vscroll_preserve_screen_position) && margin == 0
      && (whole || !EQ (Vscroll_preserve_screen_position, Qt)))
    {
      set_point_both (pos, pos_byte);
      Fvertical_motion (target, window, Qnil);
    }
  else if (lines > 0)
    {
      ptrdiff_t top = pos;
      if (margin > 0)
        {
          set_point_both (pos, pos_byte);
          Fvertical_motion (make_fixnum (margin), window, Qnil);
          top = PT ();
        }
      if (top <= old)
        set_point (old);
      else if (!NILP (Vscroll_preserve_screen_position))
        {
          int64_t line = std::max (int64_t (window_scroll_preserve_vpos), int64_t (margin));
          if (line >= w->total_lines - margin)
            line = w->total_lines - margin - 1;
          set_point_both (pos, pos_byte);
          Fvertical_motion (Fcons (make_fixnum (window_scroll_preserve_hpos), make_int (line)),
                            window, Qnil);
        }
      else
        set_point (top);
    }
  else if (lines < 0)
    {
      set_point_both (pos, pos_byte);
      lisp_value moved = Fvertical_motion (make_int (ht - margin), window, Qnil);
      ptrdiff_t bottom = PT () + (XFIXNUM (moved) != ht - margin);
      if (bottom > old)
        set_point (old);
      else if (!NILP (Vscroll_preserve_screen_position))
        {
          int64_t line = std::clamp (int64_t (window_scroll_preserve_vpos), int64_t (margin),
                                     std::max (ht - margin - 1, int64_t (margin)));
          set_point_both (pos, pos_byte);
          Fvertical_motion (Fcons (make_fixnum (window_scroll_preserve_hpos), make_int (line)),
                            window, Qnil);
        }
      else
        Fvertical_motion (make_fixnum (-1), window, Qnil);
    }
  Fset_marker (opoint, Qnil, Qnil);
  if (adjust_old)
    set_marker_both (w->old_pointm, w->buffer, PT (), PT_BYTE ());
}

// Where point sat in pixels when a run of scroll commands began on a
// graphical frame; -1 when unknown.
static int window_scroll_pixel_based_preserve_x = -1;
static int window_scroll_pixel_based_preserve_y = -1;

// The height of W's tab line and header line.
static int
top_lines_height (struct window *w)
{
  return (window_wants_tab_line (w) ? current_tab_line_height (w) : 0)
         + (window_wants_header_line (w) ? current_header_line_height (w) : 0);
}

// Scroll W by N screen lines (N screenfuls when WHOLE) laid out in pixels:
// the way of frames whose lines differ in height.  A screenful is the
// text area's height less the context lines, in default lines; point
// stays if it remains in view, else it moves into view past the margin.
static void
window_scroll_pixel_based (lisp_value window, int n, bool whole)
{
  struct window *w = XWINDOW (window);
  bool adjust_old = !NILP (Fequal (window_point_value (w), Fmarker_position (w->old_pointm)));
  int unit = std::max (default_line_pixel_height (w), 1);
  int text_height = window_text_area_height (w);
  int64_t page = std::max ((text_height / unit - context_lines ()) * unit, int64_t (unit));
  lisp_value preserve = Vscroll_preserve_screen_position;

  text_pos start = { marker_position (w->start), marker_byte_position (w->start) };
  if (start.charpos < BEGV () || start.charpos > ZV ())
    start = { BEGV (), BEGV_BYTE () };
  display_iterator it;
  int px, py, cut_top, cut_bottom, row_height, vpos;
  if (!pos_visible_p (w, PT (), &px, &py, &cut_top, &cut_bottom, &row_height, &vpos))
    {
      // Scroll from a screen that shows point half way down.
      start_display (&it, w, { PT (), PT_BYTE () });
      it.current_y = it.last_visible_y;
      move_it_vertically_backward (&it, text_height / 2);
      if (it.current_y <= 0)
        {
          start_display (&it, w, { PT (), PT_BYTE () });
          it.current_y = 0;
          move_it_vertically_backward (&it, 0);
        }
      start = it.current.pos;
    }
  else if (auto_window_vscroll_p)
    {
      // A line taller than the window, or cut at an edge, scrolls by
      // pixels within itself before the window moves past it.
      auto set_vscroll = [&] (int64_t pixels) {
        Fset_window_vscroll (window, make_int (std::max<int64_t> (pixels, 0)), Qt, Qt);
      };
      if (cut_top || cut_bottom)
        {
          int64_t dy = (whole ? page : unit) * int64_t (n);
          int64_t vscrolled = -int64_t (w->vscroll);
          if (n < 0 && w->vscroll < 0 && cut_top > 0)
            {
              set_vscroll (vscrolled - std::min<int64_t> (cut_top, -dy));
              return;
            }
          if (n > 0 && cut_bottom > 0 && (w->vscroll < 0 || vpos == 0))
            {
              set_vscroll (vscrolled + std::min<int64_t> (cut_bottom, dy));
              return;
            }
          if (n > 0 && (cut_bottom > 0 || w->vscroll < 0))
            {
              // Past the tall line: the window starts at its beginning,
              // or after it once it has been scrolled through.
              set_vscroll (0);
              ptrdiff_t pos = cut_bottom > 0
                                ? XFIXNUM (Fline_beginning_position (Qnil))
                                : std::min (XFIXNUM (Fline_end_position (Qnil)) + 1, ZV ());
              set_marker_restricted_both (w->start, w->buffer, pos, CHAR_TO_BYTE (pos));
              w->start_at_line_beg = true;
              w->update_mode_line = true;
              w->force_start = true;
              return;
            }
        }
      if (w->vscroll != 0)
        set_vscroll (0);
    }

  int &preserve_x = window_scroll_pixel_based_preserve_x;
  int &preserve_y = window_scroll_pixel_based_preserve_y;
  if (NILP (preserve))
    preserve_x = preserve_y = -1;
  else if (preserve_y < 0 || !last_command_scrolled_p ())
    {
      start_display (&it, w, start);
      move_it_to (&it, PT (), -1, -1, -1, MOVE_TARGET_POS);
      preserve_x = it.current_x;
      preserve_y = it.current_y;
    }

  start_display (&it, w, start);
  if (whole)
    {
      int64_t dy = page * n;
      int goal = int (std::clamp (it.current_y + dy, int64_t (INT_MIN), int64_t (INT_MAX)));
      if (dy <= 0)
        {
          move_it_vertically_backward (&it, int (std::min (-dy, int64_t (INT_MAX))));
          if (goal - it.current_y > unit / 2)
            {
              display_iterator probe = it;
              int bottom = line_bottom_y (&probe);
              if (bottom - goal < goal - it.current_y)
                move_it_by_lines (&it, 1);
            }
          while (IT_CHARPOS (it) == start.charpos && start.charpos > BEGV ())
            {
              ptrdiff_t before = IT_CHARPOS (it);
              move_it_by_lines (&it, -1);
              if (IT_CHARPOS (it) == before)
                break;
            }
        }
      else
        {
          move_it_to (&it, ZV (), -1, goal, -1, MOVE_TARGET_POS | MOVE_TARGET_Y);
          if (!NILP (preserve) && goal - it.current_y > unit / 2)
            {
              display_iterator back = it;
              move_it_by_lines (&it, 1);
              if (it.current_y - goal > unit / 2)
                it = back;
            }
          while (IT_CHARPOS (it) == start.charpos && start.charpos < ZV ())
            {
              ptrdiff_t before = IT_CHARPOS (it);
              move_it_by_lines (&it, 1);
              if (IT_CHARPOS (it) == before)
                break;
            }
        }
    }
  else
    move_it_by_lines (&it, n);

  if ((n > 0 && IT_CHARPOS (it) >= ZV ()) || (n < 0 && IT_CHARPOS (it) == start.charpos))
    xsignal0 (n < 0 ? Qbeginning_of_buffer : Qend_of_buffer);

  set_marker_restricted_both (w->start, w->buffer, IT_CHARPOS (it), IT_BYTEPOS (it));
  w->start_at_line_beg = IT_CHARPOS (it) == BEGV () || FETCH_BYTE (IT_BYTEPOS (it) - 1) == '\n';
  w->update_mode_line = true;
  w->force_start = true;

  // Keep point where it is if it is still in view past the margins, else
  // move it in.
  it.current_y = it.vpos = 0;
  int margin = window_scroll_margin (w, true);
  int top = top_lines_height (w);
  bool keep_ok = NILP (preserve) || EQ (preserve, Qt);
  if (n > 0)
    {
      int last = it.last_visible_y - margin - 1;
      if (IT_CHARPOS (it) < PT ())
        move_it_to (&it, PT (), -1, -1, -1, MOVE_TARGET_POS);
      if (!(IT_CHARPOS (it) == PT () && it.current_y >= margin && it.current_y <= last - top
            && keep_ok))
        {
          if (preserve_y >= 0)
            {
              start_display (&it, w, { marker_position (w->start), marker_byte_position (w->start) });
              move_it_to (&it, -1, preserve_x, std::min (last, preserve_y) - top, -1,
                          MOVE_TARGET_X | MOVE_TARGET_Y);
            }
          while (it.current_y < margin)
            {
              int y = it.current_y;
              move_it_by_lines (&it, 1);
              if (it.current_y == y)
                break;
            }
          set_point_both (IT_CHARPOS (it), IT_BYTEPOS (it));
          if (preserve_y >= 0 && preserve_y < margin)
            preserve_y = margin;
        }
    }
  else if (n < 0)
    {
      int limit = it.last_visible_y - top - margin - 1;
      move_it_to (&it, PT (), -1, limit, -1, MOVE_TARGET_POS | MOVE_TARGET_Y);
      text_pos remembered = it.current.pos;
      if (remembered.charpos != PT ())
        {
          display_iterator on = it;
          move_it_to (&on, PT (), -1, -1, -1, MOVE_TARGET_POS);
          if (IT_CHARPOS (on) == PT () && on.current_y == it.current_y)
            remembered = on.current.pos;
        }
      bool partial;
      if (IT_CHARPOS (it) >= ZV ())
        partial = it.current_y + it.max_ascent + it.max_descent
                  > it.last_visible_y - margin - top;
      else
        {
          move_it_by_lines (&it, 1);
          partial = it.current_y > it.last_visible_y - margin - top;
        }
      if (remembered.charpos == PT () && !partial && keep_ok)
        ;
      else if (preserve_y >= 0)
        {
          start_display (&it, w, { marker_position (w->start), marker_byte_position (w->start) });
          int y = std::max (std::min (it.last_visible_y - margin - 1, preserve_y), margin);
          move_it_to (&it, -1, preserve_x, y, -1, MOVE_TARGET_X | MOVE_TARGET_Y);
          set_point_both (IT_CHARPOS (it), IT_BYTEPOS (it));
        }
      else if (partial)
        {
          move_it_by_lines (&it, -2);
          set_point_both (IT_CHARPOS (it), IT_BYTEPOS (it));
        }
      else
        set_point_both (remembered.charpos, remembered.bytepos);
    }
  if (adjust_old)
    set_marker_both (w->old_pointm, w->buffer, PT (), PT_BYTE ());
}

// Whether W shows long lines truncated: a buffer with long-line
// optimizations whose lines are truncated, or whose partial-width windows
// truncate them and W is one.
static bool
window_long_truncated_p (struct window *w)
{
  buffer *b = XBUFFER (w->buffer);
  if (!b->long_line_optimizations_p)
    return false;
  if (!NILP (BVAR (b, truncate_lines)))
    return true;
  lisp_value tpww = Vtruncate_partial_width_windows;
  return (!NILP (tpww) && w->total_cols < WINDOW_XFRAME (w)->text_cols
          && (!FIXNUMP (tpww) || w->total_cols < XFIXNUM (tpww)));
}

// Scroll W, whose buffer is current and holds long truncated lines, by N
// screenfuls, counting lines without laying any out: the whole window's
// text would be laid out far to the right otherwise.  Point goes half a
// window on from the new start.
static void
window_scroll_for_long_lines (lisp_value window, int n)
{
  struct window *w = XWINDOW (window);
  int64_t ht = window_internal_height (w);
  int64_t lines = n * std::max (ht - context_lines (), int64_t (1));
  ptrdiff_t start = marker_position (w->start), start_byte = marker_byte_position (w->start);
  int x, y, rtop, rbot, rowh, vpos;
  if (PT () < start || PT () > ZV () || start > ZV ()
      || !pos_visible_p (w, PT (), &x, &y, &rtop, &rbot, &rowh, &vpos) || rtop || rbot)
    {
      motion_position *m = vmotion (PT (), PT_BYTE (), -(ht / 2), window);
      start = m->bufpos;
      start_byte = m->bytepos;
    }
  // Nothing to scroll leaves point where it was.
  if (lines < 0 && start == BEGV ())
    xsignal0 (Qbeginning_of_buffer);
  motion_position *m = vmotion (start, start_byte, lines, window);
  ptrdiff_t pos = m->bufpos, pos_byte = m->bytepos;
  if (pos >= ZV ())
    xsignal0 (Qend_of_buffer);
  set_marker_restricted_both (w->start, w->buffer, pos, pos_byte);
  w->start_at_line_beg = pos == BEGV () || FETCH_BYTE (pos_byte - 1) == '\n';
  w->update_mode_line = true;
  w->force_start = true;
  m = vmotion (pos, pos_byte, lines > 0 ? ht / 2 : -(ht / 2), window);
  set_point_both (m->bufpos, m->bytepos);
  w->preserve_vscroll_p = false;
}

// Scroll W by N lines, or N screenfuls when WHOLE.  A screenful over long
// truncated lines counts lines alone; frames that lay text out in pixels
// scroll by pixels, and none is built, so every other scroll counts lines.
static void
window_scroll (lisp_value window, intmax_t n, bool whole)
{
  struct window *w = XWINDOW (window);
  w->redisplay = true;
  int lines = int (std::clamp (n, intmax_t (INT_MIN), intmax_t (INT_MAX)));
  bool long_truncated = window_long_truncated_p (w);
  specpdl_ref count = SPECPDL_INDEX ();
  // Fontifying every screenful passed over costs more than the scroll.
  if (whole && (fast_but_imprecise_scrolling || long_truncated))
    specbind (Qfontification_functions, Qnil);
  if (whole && long_truncated)
    window_scroll_for_long_lines (window, lines);
  else if (FRAME_WINDOW_P (WINDOW_XFRAME (w)))
    window_scroll_pixel_based (window, lines, whole);
  else
    window_scroll_line_based (window, lines, whole);
  unbind_to (count, Qnil);
  w->window_end_valid = false;
}

// The work of `scroll-up' (DIRECTION 1) and `scroll-down' (-1) on WINDOW.
static void
scroll_command (lisp_value window, lisp_value arg, int direction)
{
  struct window *w = XWINDOW (window);
  bool other_window = !EQ (window, selected_window);
  specpdl_ref count = SPECPDL_INDEX ();
  if (other_window || !EQ (w->buffer, Fcurrent_buffer ()))
    {
      record_unwind_protect_excursion ();
      Fset_buffer (w->buffer);
    }
  if (other_window)
    {
      set_point_both (marker_position (w->pointm), marker_byte_position (w->pointm));
      set_point_both (marker_position (w->old_pointm), marker_byte_position (w->old_pointm));
    }
  if (NILP (arg))
    window_scroll (window, direction, true);
  else if (EQ (arg, Qminus))
    window_scroll (window, -direction, true);
  else
    window_scroll (window, XFIXNUM (Fprefix_numeric_value (arg)) * direction, false);
  if (other_window)
    {
      set_marker_both (w->pointm, w->buffer, PT (), PT_BYTE ());
      set_marker_both (w->old_pointm, w->buffer, PT (), PT_BYTE ());
    }
  unbind_to (count, Qnil);
}

DEFUN ("scroll-up", Fscroll_up, Sscroll_up, 0, 1, "^P",
       doc: /* Scroll text of selected window upward ARG lines.
If ARG is omitted or nil, scroll upward by a near full screen.
A near full screen is `next-screen-context-lines' less than a full screen.
Negative ARG means scroll downward.  If ARG is the atom `-', scroll
downward by nearly full screen.  */)
  (lisp_value arg)
{
  scroll_command (selected_window, arg, 1);
  return Qnil;
}

DEFUN ("scroll-down", Fscroll_down, Sscroll_down, 0, 1, "^P",
       doc: /* Scroll text of selected window down ARG lines.
If ARG is omitted or nil, scroll down by a near full screen.
A near full screen is `next-screen-context-lines' less than a full screen.
Negative ARG means scroll upward.  If ARG is the atom `-', scroll upward
by nearly full screen.  */)
  (lisp_value arg)
{
  scroll_command (selected_window, arg, -1);
  return Qnil;
}

// ---- Horizontal scrolling ----

// Give the selected window the horizontal scroll NEW, clamped to the
// fixnum range; with AS_FLOOR automatic scrolling goes no lower.
static lisp_value
set_selected_hscroll (int64_t new_hscroll, lisp_value as_floor)
{
  struct window *w = XWINDOW (selected_window);
  new_hscroll = std::clamp (new_hscroll, int64_t (0), int64_t (MOST_POSITIVE_FIXNUM));
  if (new_hscroll != w->hscroll)
    {
      XBUFFER (w->buffer)->prevent_redisplay_optimizations_p = true;
      w->redisplay = true;
    }
  w->hscroll = new_hscroll;
  w->suspend_auto_hscroll = true;
  if (!NILP (as_floor))
    w->min_hscroll = new_hscroll;
  return make_fixnum (new_hscroll);
}

// The columns a horizontal scroll by ARG moves: its numeric value, or
// the text width less two for nil.
static int64_t
hscroll_step (lisp_value arg)
{
  if (NILP (arg))
    return int64_t (window_body_width (XWINDOW (selected_window), UNIT_CHARS)) - 2;
  return XFIXNUM (Fprefix_numeric_value (arg));
}

DEFUN ("scroll-left", Fscroll_left, Sscroll_left, 0, 2, "^P\np",
       doc: /* Scroll selected window display ARG columns left.
Default for ARG is window width minus 2.  Value is the total amount of
leftward horizontal scrolling in effect after the change.  If SET-MINIMUM
is non-nil, the new scroll amount becomes the lower bound for automatic
scrolling.  */)
  (lisp_value arg, lisp_value set_minimum)
{
  struct window *w = XWINDOW (selected_window);
  // Both terms lie within the fixnum range: the sum cannot overflow.
  return set_selected_hscroll (w->hscroll + hscroll_step (arg), set_minimum);
}

DEFUN ("scroll-right", Fscroll_right, Sscroll_right, 0, 2, "^P\np",
       doc: /* Scroll selected window display ARG columns right.
Default for ARG is window width minus 2.  Value is the total amount of
leftward horizontal scrolling in effect after the change.  If SET-MINIMUM
is non-nil, the new scroll amount becomes the lower bound for automatic
scrolling.  */)
  (lisp_value arg, lisp_value set_minimum)
{
  struct window *w = XWINDOW (selected_window);
  return set_selected_hscroll (w->hscroll - hscroll_step (arg), set_minimum);
}

// ---- Scrolling another window ----

DEFUN ("minibuffer-selected-window", Fminibuffer_selected_window, Sminibuffer_selected_window,
       0, 0, 0,
       doc: /* Return window selected just before minibuffer window was selected.
Return nil if the selected window is not a minibuffer window.  */)
  (void)
{
  if (minibuf_level > 0 && XWINDOW (selected_window)->mini
      && WINDOW_LIVE_P (minibuf_selected_window))
    return minibuf_selected_window;
  return Qnil;
}

DEFUN ("other-window-for-scrolling", Fother_window_for_scrolling,
       Sother_window_for_scrolling, 0, 0, 0,
       doc: /* Return the other window for "other window scroll" commands.
In the minibuffer that is `minibuffer-scroll-window' when set; else a
window showing `other-window-scroll-buffer'; else what the function in
`other-window-scroll-default' returns; else the next window.  */)
  (void)
{
  lisp_value window;
  lisp_value buffer = Vother_window_scroll_buffer;
  if (XWINDOW (selected_window)->mini && !NILP (Vminibuf_scroll_window))
    window = Vminibuf_scroll_window;
  else if (BUFFERP (buffer) && BUFFER_LIVE_P (XBUFFER (buffer)))
    {
      window = Fget_buffer_window (buffer, Qnil);
      if (NILP (window))
        window = call3 (Qdisplay_buffer, buffer, Qt, Qnil);
    }
  else if (FUNCTIONP (Vother_window_scroll_default))
    window = call0 (Vother_window_scroll_default);
  else
    {
      window = Fnext_window (selected_window, Qlambda, Qnil);
      if (EQ (window, selected_window))
        window = Fnext_window (window, Qlambda, Qvisible);
    }
  CHECK_TYPE (WINDOW_LIVE_P (window), Qwindow_live_p, window);
  if (EQ (window, selected_window))
    error ("There is no other window");
  return window;
}

// ---- Recentering ----

// The start that puts point's line where recenter wants it in W, laid
// out: mid-window for CENTER, else screen line NUM (negative: counted from
// the bottom).  False when the lines below point fill the window.
static bool
recenter_by_display (struct window *w, bool center, intmax_t num, int64_t margin, int64_t ht,
                     text_pos *start)
{
  void *cache = bidi_shelve_cache ();
  int height = window_box_height (w);
  display_iterator it;
  start_display (&it, w, text_pos { PT (), PT_BYTE () });
  if (center)
    move_it_vertically_backward (&it, height / 2);
  else if (num >= 0)
    {
      intmax_t n = std::clamp<intmax_t> (num, margin, std::max<intmax_t> (ht - margin - 1, margin));
      move_it_vertically_backward (&it, 0);
      move_it_by_lines (&it, -ptrdiff_t (n));
    }
  else
    {
      intmax_t n = std::clamp<intmax_t> (-num, margin + 1, std::max<intmax_t> (ht - margin, margin + 1));
      // The room the N lines from point's line down take.
      move_it_vertically_backward (&it, 0);
      it.current_y = it.vpos = 0;
      move_it_by_lines (&it, ptrdiff_t (n));
      int used;
      if (it.vpos < n)
        {
          // The text ended first: the missing lines count as default ones.
          last_height = 0;
          int found = it.vpos + 1;
          used = line_bottom_y (&it)
                 + int (std::min<intmax_t> (std::max<intmax_t> (n - found, 0), INT_MAX / 4))
                     * (default_line_pixel_height (w) + it.extra_line_spacing);
        }
      else
        used = it.current_y;
      int h = height - used;
      if (h <= 0)
        {
          bidi_unshelve_cache (cache, false);
          return false;
        }
      start_display (&it, w, text_pos { PT (), PT_BYTE () });
      int point_y = it.current_y;
      move_it_vertically_backward (&it, h);
      while (point_y - it.current_y > h + it.max_extra_line_spacing && IT_CHARPOS (it) < ZV ())
        {
          int y = it.current_y;
          move_it_by_lines (&it, 1);
          if (it.current_y == y)
            break;
        }
    }
  *start = it.current.pos;
  bidi_unshelve_cache (cache, false);
  return true;
}

DEFUN ("recenter", Frecenter, Srecenter, 0, 2, "P\np",
       doc: /* Center point in selected window and maybe redisplay frame.
With a numeric prefix argument ARG, recenter putting point on screen line
ARG relative to the selected window; negative ARG counts from the bottom.
With REDISPLAY non-nil and ARG nil, the frame may be redrawn as well,
as `recenter-redisplay' says.  */)
  (lisp_value arg, lisp_value redisplay)
{
  lisp_value window = selected_window;
  struct window *w = XWINDOW (window);
  struct buffer *buf = XBUFFER (w->buffer);
  if (buf != current_buffer)
    error ("`recenter'ing a window that does not display current-buffer");
  buf->display_error_modiff = 0;

  bool center = false;
  intmax_t num = 0;
  if (CONSP (arg))
    center = true;
  else if (NILP (arg))
    {
      center = true;
      struct frame *f = WINDOW_XFRAME (w);
      if (!NILP (redisplay) && !NILP (Vrecenter_redisplay)
          && (!EQ (Vrecenter_redisplay, Qtty) || !FRAME_WINDOW_P (f)))
        f->garbaged = true;
    }
  else
    {
      arg = Fprefix_numeric_value (arg);
      CHECK_FIXNUM (arg);
      num = XFIXNUM (arg);
    }

  int64_t margin = window_scroll_margin (w, false);
  int64_t ht = window_internal_height (w);
  ptrdiff_t charpos, bytepos;
  if (WINDOW_XFRAME (w)->output_method != 0 && !buf->long_line_optimizations_p)
    {
      // Lines as the display lays them out, in pixels.
      text_pos start;
      if (!recenter_by_display (w, center, num, margin, ht, &start))
        return Qnil;
      charpos = start.charpos;
      bytepos = start.bytepos;
    }
  else
    {
      if (center)
        num = ht / 2;
      else if (num < 0)
        num += ht;
      num = std::max (intmax_t (margin), num);
      num = std::min (intmax_t (ht - margin - 1), num);
      motion_position *pos = vmotion (PT (), PT_BYTE (), -num, window);
      charpos = pos->bufpos;
      bytepos = pos->bytepos;
    }

  set_marker_both (w->start, w->buffer, charpos, bytepos);
  w->vscroll = 0;
  w->window_end_valid = w->preserve_vscroll_p = false;
  w->optional_new_start = true;
  w->start_at_line_beg = bytepos == BEGV_BYTE () || FETCH_BYTE (bytepos - 1) == '\n';
  w->redisplay = true;
  return Qnil;
}

// How many screen lines W shows from its start, the blank ones below
// the text's end counted in default lines.
static int64_t
displayed_window_lines (struct window *w)
{
  ptrdiff_t start = std::clamp (marker_position (w->start), BEGV (), ZV ());
  int height = window_box_height (w);
  void *cache = bidi_shelve_cache ();
  display_iterator it;
  start_display (&it, w, text_pos { start, CHAR_TO_BYTE (start) });
  move_it_vertically (&it, height);
  last_height = 0;
  int bottom = line_bottom_y (&it);
  int64_t lines = it.vpos;
  if (bottom < height)
    {
      int unit = std::max (WINDOW_XFRAME (w)->line_height, 1);
      lines += (height - bottom + unit - 1) / unit;
    }
  else if (bottom == height)
    lines++;
  bidi_unshelve_cache (cache, false);
  return lines;
}

DEFUN ("move-to-window-line", Fmove_to_window_line, Smove_to_window_line, 1, 1, "P",
       doc: /* Position point relative to window.
ARG nil means position point at center of window.  Else, ARG specifies
the screen line, counting from 0 at the top; negative counts from the
bottom.  Value is the screen line moved to, as `vertical-motion' gives
it.  */)
  (lisp_value arg)
{
  lisp_value window = selected_window;
  struct window *w = XWINDOW (window);
  if (!EQ (w->buffer, Fcurrent_buffer ()))
    error ("move-to-window-line called from unrelated buffer");
  int64_t ht = window_internal_height (w);
  ptrdiff_t start = marker_position (w->start);
  if (start < BEGV () || start > ZV ())
    {
      Fvertical_motion (make_int (-(ht / 2)), window, Qnil);
      set_marker_both (w->start, w->buffer, PT (), PT_BYTE ());
      w->start_at_line_beg = !NILP (Fbolp ());
      w->force_start = true;
      w->preserve_vscroll_p = false;
    }
  else
    Fgoto_char (w->start);
  int64_t lines = displayed_window_lines (w);
  intmax_t n;
  if (NILP (arg))
    n = lines / 2;
  else
    {
      n = XFIXNUM (Fprefix_numeric_value (arg));
      if (n < 0)
        n += lines;
    }
  if (w->vscroll)
    n++;
  return Fvertical_motion (make_int (n), window, Qnil);
}

void
syms_of_window_scroll (void)
{
  DEFSYM (Qscroll_up, "scroll-up");
  DEFSYM (Qscroll_down, "scroll-down");
  DEFSYM (Qscroll_command, "scroll-command");
  DEFSYM (Qtty, "tty");
  DEFSYM (Qdisplay_buffer, "display-buffer");
  DEFSYM (Qend_of_buffer, "end-of-buffer");
  Fput (Qscroll_up, Qscroll_command, Qt);
  Fput (Qscroll_down, Qscroll_command, Qt);

  DEFVAR_INT ("next-screen-context-lines", next_screen_context_lines,
              doc: /* Number of lines of continuity when scrolling by screenfuls.  */);
  next_screen_context_lines = 2;
  DEFVAR_LISP ("scroll-preserve-screen-position", Vscroll_preserve_screen_position,
               doc: /* Controls if scroll commands move point to keep its screen position unchanged.
nil means point keeps its position in the text when it stays in view; t
means point keeps its screen position when scrolling by screenfuls; any
other value also when scrolling by lines.  */);
  Vscroll_preserve_screen_position = Qnil;
  DEFVAR_BOOL ("auto-window-vscroll", auto_window_vscroll_p,
               doc: /* Non-nil means to automatically adjust `window-vscroll' to view tall lines.  */);
  auto_window_vscroll_p = true;
  DEFVAR_BOOL ("fast-but-imprecise-scrolling", fast_but_imprecise_scrolling,
               doc: /* When non-nil, accelerate scrolling operations by skipping fontification.  */);
  fast_but_imprecise_scrolling = false;
  DEFVAR_LISP ("recenter-redisplay", Vrecenter_redisplay,
               doc: /* Non-nil means `recenter' redraws the frame when called without argument.
The value `tty' does so only on text terminals.  */);
  Vrecenter_redisplay = Qtty;
  DEFVAR_LISP ("other-window-scroll-buffer", Vother_window_scroll_buffer,
               doc: /* If this is a live buffer, scroll the window showing it in other window scrolling.  */);
  Vother_window_scroll_buffer = Qnil;
  DEFVAR_LISP ("other-window-scroll-default", Vother_window_scroll_default,
               doc: /* Function that provides the window to scroll by other window scrolling.  */);
  Vother_window_scroll_default = Qnil;
  DEFVAR_LISP ("minibuffer-scroll-window", Vminibuf_scroll_window,
               doc: /* Non-nil means it is the window that C-M-v in minibuffer should scroll.  */);
  Vminibuf_scroll_window = Qnil;

  minibuf_selected_window = Qnil;
  staticpro (&minibuf_selected_window);

  defsubr (&Sscroll_up);
  defsubr (&Sscroll_down);
  defsubr (&Sscroll_left);
  defsubr (&Sscroll_right);
  defsubr (&Sminibuffer_selected_window);
  defsubr (&Sother_window_for_scrolling);
  defsubr (&Srecenter);
  defsubr (&Smove_to_window_line);
}
