// The echo area on screen: the mini-window laid out with the current
// message at once, even in the middle of a command, and fitted to the
// text within the limits the user set.

#include <algorithm>

#include "display_layout/window_box.h"
#include "redisplay_output/xdisp_bars.h"
#include "buffers/buffer.h"
#include "command_loop/keyboard_echo.h"
#include "command_loop/minibuf.h"
#include "display_layout/display_iter.h"
#include "display_layout/display_iter_move.h"
#include "display_layout/display_line.h"
#include "redisplay_output/display.h"
#include "redisplay_output/redisplay_interface.h"
#include "display_layout/glyph_matrix.h"
#include "faces_fonts/face.h"
#include "frames_windows/window.h"
#include "redisplay_output/xdisp.h"
#include "redisplay_output/redisplay.h"
#include "redisplay_output/xdisp_redisplay.h"

// ---- Fitting the mini-window ----

// The most pixels a mini-window of F may take, in whole lines of UNIT
// pixels, out of INNER: `max-mini-window-height' as a fraction of INNER
// or a number of lines, else a quarter of INNER.
static int
max_mini_window_pixels (int unit, int inner)
{
  lisp_value limit = Vmax_mini_window_height;
  double max;
  if (FLOATP (limit))
    max = XFLOAT_DATA (limit) * inner;
  else if (FIXNUMP (limit))
    max = double (XFIXNUM (limit)) * unit;
  else
    max = inner / 4;
  return int (std::clamp<double> (max, unit, std::max (unit, inner)));
}

// The pixel height W's buffer text needs, laid out from the start of the
// accessible region.  The current buffer is W's.
static int
mini_window_text_height (struct window *w)
{
  display_iterator it;
  init_iterator (&it, w, BEGV (), BEGV_BYTE (), nullptr, DEFAULT_FACE_ID);
  last_height = 0;
  move_it_to (&it, ZV (), -1, -1, -1, MOVE_TARGET_POS);
  int height;
  if (it.max_ascent == 0 && it.max_descent == 0)
    {
      // The iterator went on to the line after the end: count the last
      // line unless it is an unterminated truncated line it stayed on.
      height = it.current_y;
      bool stayed = it.line_wrap == TRUNCATE && it.current_x <= it.first_visible_x
                    && ZV () > BEGV () && FETCH_BYTE (ZV_BYTE () - 1) != '\n';
      if (!stayed)
        height += last_height;
    }
  else
    height = it.current_y + it.max_ascent + it.max_descent;
  return height - std::min (it.extra_line_spacing, it.max_extra_line_spacing);
}

bool
resize_mini_window (struct window *w, bool exact_p)
{
  struct frame *f = WINDOW_XFRAME (w);
  int old = window_box_height (w);
  // Never while a window is being displayed.
  if (!NILP (Vinhibit_redisplay) || !BUFFERP (w->buffer))
    return false;
  buffer *b = XBUFFER (w->buffer);
  if (redisplay_adhoc_scroll_in_resize_mini_windows)
    set_marker_both (w->start, w->buffer, BUF_BEGV (b), BUF_BEGV_BYTE (b));
  bool mini_frame_p = EQ (f->root_window, f->minibuffer_window);
  if (NILP (Vresize_mini_windows) && (NILP (Vresize_mini_frames) || !mini_frame_p))
    return false;
  if (mini_frame_p)
    {
      if (!NILP (Vresize_mini_frames))
        dsafe_call1 (intern_c_string ("window--resize-mini-frame"),
                     make_lisp_ptr (f, Lisp_Vectorlike));
      return window_box_height (w) != old;
    }

  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_current_buffer ();
  if (current_buffer != b)
    set_buffer_internal (b);
  int unit = std::max (1, f->line_height);
  int inner = f->pixel_height - 2 * frame_internal_border (f) - f->menu_bar_height
              - f->tab_bar_height - f->tool_bar_height;
  int max = max_mini_window_pixels (unit, inner);
  int height = mini_window_text_height (w);
  if (height > max)
    {
      height = (max / unit) * unit;
      if (redisplay_adhoc_scroll_in_resize_mini_windows)
        {
          // Keep the last lines in view.
          display_iterator it;
          init_iterator (&it, w, ZV (), ZV_BYTE (), nullptr, DEFAULT_FACE_ID);
          move_it_vertically_backward (&it, height - unit);
          move_it_by_lines (&it, 0);
          w->start_at_line_beg = false;
          set_marker_both (w->start, w->buffer, IT_CHARPOS (it), IT_BYTEPOS (it));
        }
      else
        set_marker_both (w->start, w->buffer, BEGV (), BEGV_BYTE ());
    }
  if (EQ (Vresize_mini_windows, Qgrow_only))
    {
      if (height > old)
        grow_mini_window (w, height - old);
      else if (height < old && (exact_p || BEGV () == ZV ()))
        shrink_mini_window (w);
    }
  else if (height != old)
    grow_mini_window (w, height - old);
  unbind_to (count, Qnil);
  return window_box_height (w) != old;
}

// resize_mini_window for with_echo_area_buffer: A1 is the window, A2
// non-nil for an exact fit.
static bool
resize_mini_window_1 (ptrdiff_t a1, lisp_value exact)
{
  return resize_mini_window (reinterpret_cast<struct window *> (a1), !NILP (exact));
}

void
resize_echo_area_exactly (void)
{
  if (!echo_area_holds_message_p (0) || !WINDOWP (echo_area_window))
    return;
  struct window *w = XWINDOW (echo_area_window);
  bool changed = with_echo_area_buffer (w, 0, resize_mini_window_1,
                                        reinterpret_cast<ptrdiff_t> (w),
                                        minibuf_level == 0 ? Qt : Qnil);
  if (changed)
    {
      windows_or_buffers_changed = 42;
      update_mode_lines = 30;
      redisplay ();
    }
}

// ---- Showing the message ----

// Lay mini-window A1 out from its start with the current buffer's text;
// whether its height changed on the way.
static bool
display_echo_area_1 (ptrdiff_t a1, lisp_value)
{
  struct window *w = reinterpret_cast<struct window *> (a1);
  lisp_value window = make_lisp_ptr (w, Lisp_Vectorlike);
  bool changed = resize_mini_window (w, false);
  text_pos start { marker_position (w->start), marker_byte_position (w->start) };
  if (w->desired_matrix)
    clear_glyph_matrix (w->desired_matrix);
  try_window (window, start, 0);
  return changed;
}

// Show the message of the slot the display wants in mini-window W:
// whether W's height changed.
static bool
display_echo_area (struct window *w)
{
  specpdl_ref count = inhibit_garbage_collection ();
  int which = display_last_displayed_message_p ? 1 : 0;
  bool empty = !echo_area_holds_message_p (which);
  bool changed = with_echo_area_buffer (w, which, display_echo_area_1,
                                        reinterpret_cast<ptrdiff_t> (w), Qnil);
  // The call put an empty buffer into the slot; it holds no message.
  if (empty)
    forget_echo_area_slot (which);
  unbind_to (count, Qnil);
  return changed;
}

void
echo_area_display (bool update_frame_p)
{
  struct frame *sf = XFRAME (selected_frame);
  lisp_value mini_window = sf->minibuffer_window;
  if (!WINDOWP (mini_window))
    return;
  struct window *w = XWINDOW (mini_window);
  struct frame *f = WINDOW_XFRAME (w);
  if (!f->visible || !f->glyphs_initialized_p || !NILP (Vinhibit_redisplay)
      || sf->output_method == 0)
    return;

  clear_garbaged_frames ();
  bool changed = false;
  if (echo_area_holds_message_p (0) || minibuf_level == 0)
    {
      echo_area_window = mini_window;
      changed = display_echo_area (w);
      w->must_be_updated_p = true;
      if (update_frame_p && !redisplaying_p)
        {
          redisplay_interface *rif = FRAME_RIF (f);
          int mode_lines = 0;
          if (!display_completed)
            {
              mode_lines = redisplay_mode_lines (f->root_window);
              if (rif && rif->clear_under_internal_border)
                rif->clear_under_internal_border (f);
            }
          if (changed && !NILP (Ffboundp (intern_c_string ("run-hooks"))))
            {
              specpdl_ref count = SPECPDL_INDEX ();
              specbind (Qredisplay_dont_pause, Qt);
              fset_redisplay (f);
              redisplay ();
              unbind_to (count, Qnil);
            }
          else if (rif && mode_lines == 0)
            {
              // Only the echo area changed: it is drawn and shown alone.
              update_single_window (w);
              if (rif->flush_display)
                rif->flush_display (f);
            }
          else
            update_frame (f, true, true);
          if (cursor_in_echo_area)
            wset_redisplay (w);
        }
    }
  else if (!EQ (mini_window, selected_window))
    wset_redisplay (w);

  // What shows now is the last displayed message; no keystrokes are
  // echoed any more.
  echo_area_show_current_as_displayed ();
  echo_message_buffer = Qnil;
  if (EQ (mini_window, selected_window))
    this_line_start_pos = 0;
  if (changed)
    {
      fset_redisplay (f);
      clear_garbaged_frames ();
    }
}
