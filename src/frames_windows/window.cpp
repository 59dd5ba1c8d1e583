// Windows: the records and the tree, the selected window, showing buffers
// in windows, each window's own point and start, the cyclic window order,
// buffer histories and decorations.

#include "frames_windows/window.h"
#include "command_loop/minibuf.h"
#include "lisp_library/hash_table.h"
#include "buffers/textprop.h"
#include "lisp_objects/arith.h"
#include "lisp_objects/pdumper.h"
#include "display_layout/glyph_matrix.h"
#include "redisplay_output/redisplay.h"

#include <algorithm>
#include <iterator>

lisp_value selected_window;
lisp_value minibuf_window;
// The cached canonical window list; nil when it must be rebuilt.
static lisp_value Vwindow_list;
// The global window sequence counter: the first window made gets 1.
static int64_t sequence_number;
// Incremented for every recorded selection; use times come from it.
static int64_t window_select_count;

void
clear_window_list_cache (void)
{
  Vwindow_list = Qnil;
}

// ---- Decoding arguments ----

lisp_value
check_live_window (lisp_value window)
{
  if (NILP (window))
    return selected_window;
  CHECK_TYPE (WINDOW_LIVE_P (window), Qwindow_live_p, window);
  return window;
}

struct window *
decode_live_window (lisp_value window)
{
  return XWINDOW (check_live_window (window));
}

static struct window *
decode_any_window (lisp_value window)
{
  if (NILP (window))
    return XWINDOW (selected_window);
  CHECK_TYPE (WINDOWP (window), Qwindowp, window);
  return XWINDOW (window);
}

struct window *
decode_valid_window (lisp_value window)
{
  if (NILP (window))
    return XWINDOW (selected_window);
  CHECK_TYPE (WINDOWP (window) && !NILP (XWINDOW (window)->buffer), Qwindow_valid_p, window);
  return XWINDOW (window);
}

// The buffer whose record counts the windows on B: its base buffer when
// B is indirect.
static struct buffer *
counting_buffer (lisp_value b)
{
  struct buffer *buf = XBUFFER (b);
  return buf->base_buffer ? buf->base_buffer : buf;
}

// ---- The record ----

lisp_value
make_window (void)
{
  struct window *w = ALLOCATE_PSEUDOVECTOR (struct window, sequence_number, PVEC_WINDOW);
  lisp_value *slot = &w->frame;
  for (lisp_value *end = &w->saved_record; slot <= end; slot++)
    *slot = Qnil;
  w->normal_lines = make_float (1.0);
  w->normal_cols = make_float (1.0);
  w->new_total = w->new_normal = w->new_pixel = make_fixnum (0);
  w->start = Fmake_marker ();
  w->pointm = Fmake_marker ();
  w->old_pointm = Fmake_marker ();
  w->vertical_scroll_bar_type = w->horizontal_scroll_bar_type = w->cursor_type = Qt;
  w->sequence_number = ++sequence_number;
  w->use_time = 0;
  w->total_cols = w->total_lines = 0;
  w->left_col = w->top_line = 0;
  w->pixel_left = w->pixel_top = w->pixel_width = w->pixel_height = 0;
  w->old_pixel_width = w->old_pixel_height = 0;
  w->old_body_pixel_width = w->old_body_pixel_height = 0;
  w->mode_line_height = w->header_line_height = w->tab_line_height = -1;
  w->base_line_number = w->base_line_pos = 0;
  w->point_line_start = w->column_number_displayed = -1;
  w->point_line_byte = w->point_line_number = w->point_line_topline = 0;
  w->point_line_modiff = 0;
  w->pseudo_window_p = w->optional_new_start = false;
  w->cursor_off_p = false;
  w->left_margin_cols = w->right_margin_cols = 0;
  w->left_fringe_width = w->right_fringe_width = -1;
  w->scroll_bar_width = w->scroll_bar_height = -1;
  w->hscroll = w->min_hscroll = 0;
  w->vscroll = 0;
  w->nrows_scale_factor = w->ncols_scale_factor = 1;
  w->mini = w->horizontal = false;
  w->fringes_outside_margins = w->fringes_persistent = w->scroll_bars_persistent = false;
  w->start_at_line_beg = w->force_start = w->window_end_valid = false;
  w->suspend_auto_hscroll = w->preserve_vscroll_p = false;
  w->redisplay = true;
  w->taken_down = false;
  Vwindow_list = Qnil;
  return make_lisp_ptr (w, Lisp_Vectorlike);
}

void
wset_buffer (struct window *w, lisp_value buffer)
{
  if (BUFFERP (w->buffer))
    {
      counting_buffer (w->buffer)->window_count--;
      eassert (counting_buffer (w->buffer)->window_count >= 0);
      w->window_end_valid = false;
    }
  w->buffer = buffer;
  if (BUFFERP (buffer))
    {
      counting_buffer (buffer)->window_count++;
      w->window_end_valid = false;
    }
}

ptrdiff_t
window_point (struct window *w)
{
  if (w == XWINDOW (selected_window))
    return BUF_PT (XBUFFER (w->buffer));
  lisp_value pos = Fmarker_position (w->pointm);
  return NILP (pos) ? 1 : XFIXNUM (pos);
}

DEFUN ("windowp", Fwindowp, Swindowp, 1, 1, 0,
       doc: /* Return t if OBJECT is a window and nil otherwise.  */)
  (lisp_value object)
{
  return WINDOWP (object) ? Qt : Qnil;
}

DEFUN ("window-valid-p", Fwindow_valid_p, Swindow_valid_p, 1, 1, 0,
       doc: /* Return t if OBJECT is a valid window and nil otherwise.
A valid window is either a window that displays a buffer or an internal
window.  Windows that have been deleted are not valid.  */)
  (lisp_value object)
{
  return WINDOWP (object) && !NILP (XWINDOW (object)->buffer) ? Qt : Qnil;
}

DEFUN ("window-live-p", Fwindow_live_p, Swindow_live_p, 1, 1, 0,
       doc: /* Return t if OBJECT is a live window and nil otherwise.
A live window is one that shows a buffer.  */)
  (lisp_value object)
{
  return WINDOW_LIVE_P (object) ? Qt : Qnil;
}

DEFUN ("selected-window", Fselected_window, Sselected_window, 0, 0, 0,
       doc: /* Return the selected window.  */)
  (void)
{
  return selected_window;
}

DEFUN ("minibuffer-window", Fminibuffer_window, Sminibuffer_window, 0, 1, 0,
       doc: /* Return the minibuffer window of FRAME (default the selected frame).  */)
  (lisp_value frame)
{
  return decode_live_frame (frame)->minibuffer_window;
}

DEFUN ("window-frame", Fwindow_frame, Swindow_frame, 0, 1, 0,
       doc: /* Return the frame WINDOW (default the selected window) is on.  */)
  (lisp_value window)
{
  return decode_valid_window (window)->frame;
}

DEFUN ("window-minibuffer-p", Fwindow_minibuffer_p, Swindow_minibuffer_p, 0, 1, 0,
       doc: /* Return t if WINDOW is a minibuffer window.  */)
  (lisp_value window)
{
  return decode_valid_window (window)->mini ? Qt : Qnil;
}

DEFUN ("window-buffer", Fwindow_buffer, Swindow_buffer, 0, 1, 0,
       doc: /* Return the buffer WINDOW (default the selected window) shows.
Return nil for an internal or deleted window.  */)
  (lisp_value window)
{
  lisp_value contents = decode_any_window (window)->buffer;
  return BUFFERP (contents) ? contents : Qnil;
}

DEFUN ("window-old-buffer", Fwindow_old_buffer, Swindow_old_buffer, 0, 1, 0,
       doc: /* Return the buffer WINDOW showed when the change functions last ran.
Nil for a window made since; t for one not recorded at that run.  */)
  (lisp_value window)
{
  struct window *w = decode_live_window (window);
  if (NILP (w->old_buffer))
    return Qnil;
  return w->change_stamp == XFRAME (w->frame)->change_stamp ? w->old_buffer : Qt;
}

// ---- The tree ----

DEFUN ("window-parent", Fwindow_parent, Swindow_parent, 0, 1, 0,
       doc: /* Return the parent window of window WINDOW, nil for a root window.  */)
  (lisp_value window)
{
  return decode_valid_window (window)->parent;
}

DEFUN ("window-top-child", Fwindow_top_child, Swindow_top_child, 0, 1, 0,
       doc: /* Return the topmost child window of window WINDOW, or nil.  */)
  (lisp_value window)
{
  struct window *w = decode_valid_window (window);
  return WINDOWP (w->buffer) && !w->horizontal ? w->buffer : Qnil;
}

DEFUN ("window-left-child", Fwindow_left_child, Swindow_left_child, 0, 1, 0,
       doc: /* Return the leftmost child window of window WINDOW, or nil.  */)
  (lisp_value window)
{
  struct window *w = decode_valid_window (window);
  return WINDOWP (w->buffer) && w->horizontal ? w->buffer : Qnil;
}

DEFUN ("window-next-sibling", Fwindow_next_sibling, Swindow_next_sibling, 0, 1, 0,
       doc: /* Return the next sibling window of window WINDOW, or nil.  */)
  (lisp_value window)
{
  return decode_valid_window (window)->next;
}

DEFUN ("window-prev-sibling", Fwindow_prev_sibling, Swindow_prev_sibling, 0, 1, 0,
       doc: /* Return the previous sibling window of window WINDOW, or nil.  */)
  (lisp_value window)
{
  return decode_valid_window (window)->prev;
}

DEFUN ("window-normal-size", Fwindow_normal_size, Swindow_normal_size, 0, 2, 0,
       doc: /* Return the normal height of window WINDOW, its normal width with HORIZONTAL.  */)
  (lisp_value window, lisp_value horizontal)
{
  struct window *w = decode_valid_window (window);
  return NILP (horizontal) ? w->normal_lines : w->normal_cols;
}

DEFUN ("frame-first-window", Fframe_first_window, Sframe_first_window, 0, 1, 0,
       doc: /* Return the topmost, leftmost live window on FRAME-OR-WINDOW.  */)
  (lisp_value frame_or_window)
{
  lisp_value w = Fframe_root_window (frame_or_window);
  while (WINDOWP (XWINDOW (w)->buffer))
    w = XWINDOW (w)->buffer;
  return w;
}

// ---- Point and start ----

DEFUN ("window-point", Fwindow_point, Swindow_point, 0, 1, 0,
       doc: /* Return the position of point in WINDOW.
For the selected window this is its buffer's point; any other window
keeps its own.  */)
  (lisp_value window)
{
  return make_fixnum (window_point (decode_live_window (window)));
}

DEFUN ("window-old-point", Fwindow_old_point, Swindow_old_point, 0, 1, 0,
       doc: /* Return the old position of point in WINDOW.  */)
  (lisp_value window)
{
  return Fmarker_position (decode_live_window (window)->old_pointm);
}

DEFUN ("window-start", Fwindow_start, Swindow_start, 0, 1, 0,
       doc: /* Return the position where the display of WINDOW starts.  */)
  (lisp_value window)
{
  lisp_value pos = Fmarker_position (decode_live_window (window)->start);
  return NILP (pos) ? make_fixnum (1) : pos;
}

DEFUN ("set-window-point", Fset_window_point, Sset_window_point, 2, 2, 0,
       doc: /* Make point of WINDOW be POS and return POS.  */)
  (lisp_value window, lisp_value pos)
{
  struct window *w = decode_live_window (window);
  if (w == XWINDOW (selected_window))
    {
      if (EQ (w->buffer, Fcurrent_buffer ()))
        return Fgoto_char (pos);
      pos = make_fixnum (fix_position (pos));
      specpdl_ref count = SPECPDL_INDEX ();
      record_unwind_current_buffer ();
      Fset_buffer (w->buffer);
      Fgoto_char (pos);
      unbind_to (count, Qnil);
      return pos;
    }
  set_marker_restricted (w->pointm, pos, w->buffer);
  // Not the selected window: redisplay must look at the others too.
  wset_redisplay (w);
  return pos;
}

DEFUN ("set-window-start", Fset_window_start, Sset_window_start, 2, 3, 0,
       doc: /* Make display in WINDOW start at position POS; return POS.
Optional third arg NOFORCE non-nil inhibits next redisplay from
overriding motion of point in order to display at this exact start.  */)
  (lisp_value window, lisp_value pos, lisp_value noforce)
{
  struct window *w = decode_live_window (window);
  set_marker_restricted (w->start, pos, w->buffer);
  w->start_at_line_beg = false;
  if (NILP (noforce))
    w->force_start = true;
  w->window_end_valid = false;
  wset_update_mode_line (w);
  return pos;
}

// ---- Per-window state ----

DEFUN ("window-dedicated-p", Fwindow_dedicated_p, Swindow_dedicated_p, 0, 1, 0,
       doc: /* Return non-nil when WINDOW is dedicated to its buffer.  */)
  (lisp_value window)
{
  return decode_live_window (window)->dedicated;
}

DEFUN ("set-window-dedicated-p", Fset_window_dedicated_p, Sset_window_dedicated_p, 2, 2, 0,
       doc: /* Mark WINDOW as dedicated according to FLAG; return FLAG.  */)
  (lisp_value window, lisp_value flag)
{
  decode_live_window (window)->dedicated = flag;
  return flag;
}

DEFUN ("window-prev-buffers", Fwindow_prev_buffers, Swindow_prev_buffers, 0, 1, 0,
       doc: /* Return buffers previously shown in WINDOW.
Each element is a list (BUFFER WINDOW-START POS-POINT).  */)
  (lisp_value window)
{
  return decode_live_window (window)->prev_buffers;
}

DEFUN ("set-window-prev-buffers", Fset_window_prev_buffers, Sset_window_prev_buffers, 2, 2, 0,
       doc: /* Set WINDOW's previous buffers to PREV-BUFFERS; return PREV-BUFFERS.  */)
  (lisp_value window, lisp_value prev_buffers)
{
  decode_live_window (window)->prev_buffers = prev_buffers;
  return prev_buffers;
}

DEFUN ("window-next-buffers", Fwindow_next_buffers, Swindow_next_buffers, 0, 1, 0,
       doc: /* Return list of buffers recently re-shown in WINDOW.  */)
  (lisp_value window)
{
  return decode_live_window (window)->next_buffers;
}

DEFUN ("set-window-next-buffers", Fset_window_next_buffers, Sset_window_next_buffers, 2, 2, 0,
       doc: /* Set WINDOW's next buffers to NEXT-BUFFERS; return NEXT-BUFFERS.  */)
  (lisp_value window, lisp_value next_buffers)
{
  decode_live_window (window)->next_buffers = next_buffers;
  return next_buffers;
}

DEFUN ("window-parameters", Fwindow_parameters, Swindow_parameters, 0, 1, 0,
       doc: /* Return the parameters of WINDOW and their values, as a fresh alist.  */)
  (lisp_value window)
{
  return Fcopy_alist (decode_valid_window (window)->parameters);
}

DEFUN ("window-parameter", Fwindow_parameter, Swindow_parameter, 2, 2, 0,
       doc: /* Return WINDOW's value for PARAMETER.  */)
  (lisp_value window, lisp_value parameter)
{
  return Fcdr (Fassq (parameter, decode_any_window (window)->parameters));
}

DEFUN ("set-window-parameter", Fset_window_parameter, Sset_window_parameter, 3, 3, 0,
       doc: /* Set WINDOW's value of PARAMETER to VALUE; return VALUE.  */)
  (lisp_value window, lisp_value parameter, lisp_value value)
{
  struct window *w = decode_any_window (window);
  lisp_value cell = Fassq (parameter, w->parameters);
  if (CONSP (cell))
    Fsetcdr (cell, value);
  else
    w->parameters = Fcons (Fcons (parameter, value), w->parameters);
  return value;
}

// ---- Buffer histories ----

// Remove from LIST, destructively, every element that TEST accepts.
template <typename F>
static lisp_value
remove_if (lisp_value list, F test)
{
  lisp_value head = list, prev = Qnil;
  for (lisp_value tail = list; CONSP (tail); tail = XCDR (tail))
    if (test (XCAR (tail)))
      {
        if (NILP (prev))
          head = XCDR (tail);
        else
          XSETCDR (prev, XCDR (tail));
      }
    else
      prev = tail;
  return head;
}

// Whether a quit-restore value QR names BUFFER: as the buffer the window
// was made for (fourth element) or as the buffer shown before (the car of
// the second element).
static bool
quit_restore_names (lisp_value qr, lisp_value buffer)
{
  lisp_value before = Fnth (make_fixnum (1), qr);
  return EQ (Fnth (make_fixnum (3), qr), buffer) || (CONSP (before) && EQ (XCAR (before), buffer));
}

void
window_discard_buffer_from_window (lisp_value buffer, lisp_value window, bool fix)
{
  struct window *w = XWINDOW (window);
  w->prev_buffers = remove_if (w->prev_buffers, [&] (lisp_value e) {
    return CONSP (e) && EQ (XCAR (e), buffer);
  });
  w->next_buffers = remove_if (w->next_buffers, [&] (lisp_value e) { return EQ (e, buffer); });
  if (!fix)
    return;
  lisp_value qr = Fwindow_parameter (window, Qquit_restore);
  lisp_value prev_qr = Fwindow_parameter (window, Qquit_restore_prev);
  if (quit_restore_names (prev_qr, buffer))
    {
      prev_qr = Qnil;
      Fset_window_parameter (window, Qquit_restore_prev, Qnil);
    }
  if (quit_restore_names (qr, buffer))
    {
      Fset_window_parameter (window, Qquit_restore, prev_qr);
      Fset_window_parameter (window, Qquit_restore_prev, Qnil);
    }
}

DEFUN ("window-discard-buffer-from-window", Fwindow_discard_buffer_from_window,
       Swindow_discard_buffer_from_window, 2, 3, 0,
       doc: /* Discard BUFFER from WINDOW's previous and next buffers.
With ALL non-nil, also drop it from WINDOW's quit-restore parameters.  */)
  (lisp_value buffer, lisp_value window, lisp_value all)
{
  if (!BUFFERP (buffer) || !BUFFER_LIVE_P (XBUFFER (buffer)))
    error ("Not a live buffer");
  if (!WINDOW_LIVE_P (window))
    error ("Not a live window");
  window_discard_buffer_from_window (buffer, window, !NILP (all));
  return Qnil;
}

void
window_discard_buffer_from_dead_windows (lisp_value buffer)
{
  if (!HASH_TABLE_P (Vwindow_dead_windows_table))
    return;
  // Collect first: the repair may signal, and must not do so halfway
  // through a walk of the table.
  lisp_value dead = Qnil;
  DOHASH (XHASH_TABLE (Vwindow_dead_windows_table), k, v)
    if (WINDOWP (v))
      dead = Fcons (v, dead);
  for (; CONSP (dead); dead = XCDR (dead))
    window_discard_buffer_from_window (buffer, XCAR (dead), true);
}

// ---- The cyclic window order ----

// Push the leaves of W and its following siblings on LIST, last first.
static lisp_value
window_sub_list (lisp_value w, lisp_value list)
{
  for (; WINDOWP (w); w = XWINDOW (w)->next)
    if (WINDOWP (XWINDOW (w)->buffer))
      list = window_sub_list (XWINDOW (w)->buffer, list);
    else if (BUFFERP (XWINDOW (w)->buffer))
      list = Fcons (w, list);
  return list;
}

lisp_value
window_list (void)
{
  if (NILP (Vwindow_list))
    {
      specpdl_ref count = SPECPDL_INDEX ();
      specbind (Qinhibit_quit, Qt);
      lisp_value all = Qnil;
      for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
        {
          lisp_value root = XFRAME (XCAR (tail))->root_window;
          if (WINDOWP (root))
            {
              lisp_value parts[] = { all, Fnreverse (window_sub_list (root, Qnil)) };
              all = Fnconc (2, parts);
            }
        }
      Vwindow_list = all;
      unbind_to (count, Qnil);
    }
  return Vwindow_list;
}

// Decode the WINDOW, MINI-RULE and FRAME-SCOPE arguments of the window
// cycling primitives, in place.
static void
decode_next_window_args (lisp_value *window, lisp_value *minibuf, lisp_value *all_frames)
{
  *window = check_live_window (*window);
  struct window *w = XWINDOW (*window);
  lisp_value mw = XFRAME (w->frame)->minibuffer_window;
  if (WINDOW_LIVE_P (mw) && NILP (*minibuf))
    *minibuf = this_minibuffer_depth (XWINDOW (mw)->buffer) > 0 ? mw : Qlambda;
  else if (!EQ (*minibuf, Qt))
    *minibuf = Qlambda;
  if (!NILP (*all_frames) && !EQ (*all_frames, Qvisible) && !EQ (*all_frames, make_fixnum (0))
      && !FRAMEP (*all_frames) && !EQ (*all_frames, Qt))
    *all_frames = Qnil;
  if (NILP (*all_frames))
    *all_frames = WINDOW_LIVE_P (mw) && !EQ (*minibuf, Qlambda) ? mw : Qnil;
}

static bool
candidate_window_p (lisp_value window, lisp_value owindow, lisp_value minibuf,
                    lisp_value all_frames)
{
  struct window *w = XWINDOW (window);
  if (!BUFFERP (w->buffer))
    return false;
  if (w->mini && (EQ (minibuf, Qlambda) || (WINDOWP (minibuf) && !EQ (minibuf, window))))
    return false;
  lisp_value frame = w->frame;
  struct frame *f = XFRAME (frame);
  struct frame *sf = XFRAME (selected_frame);
  if (EQ (all_frames, Qt))
    return true;
  if (NILP (all_frames))
    return EQ (frame, XWINDOW (owindow)->frame);
  if (EQ (all_frames, Qvisible))
    return f->visible != 0 && EQ (f->terminal, sf->terminal);
  if (EQ (all_frames, make_fixnum (0)))
    return f->visible != 0 && EQ (f->terminal, sf->terminal);
  if (WINDOWP (all_frames))
    {
      struct window *a = XWINDOW (all_frames);
      return (EQ (a->frame, frame)
              || (EQ (f->minibuffer_window, all_frames) && EQ (f->focus_frame, a->frame)))
             && (EQ (minibuf, Qt) || !is_minibuffer (0, a->buffer));
    }
  if (FRAMEP (all_frames))
    return EQ (all_frames, frame);
  return true;
}

static lisp_value
next_window (lisp_value window, lisp_value minibuf, lisp_value all_frames, bool next_p)
{
  decode_next_window_args (&window, &minibuf, &all_frames);
  if (FRAMEP (all_frames) && !EQ (all_frames, XWINDOW (window)->frame))
    return Fframe_first_window (all_frames);

  specpdl_ref count = SPECPDL_INDEX ();
  specbind (Qinhibit_quit, Qt);
  lisp_value list = window_list ();
  lisp_value result = window;
  if (next_p)
    {
      lisp_value from = Fmemq (window, list);
      lisp_value found = Qnil;
      if (CONSP (from))
        for (lisp_value tail = XCDR (from); CONSP (tail); tail = XCDR (tail))
          if (candidate_window_p (XCAR (tail), window, minibuf, all_frames))
            {
              found = XCAR (tail);
              break;
            }
      if (NILP (found))
        for (lisp_value tail = list; CONSP (tail); tail = XCDR (tail))
          if (EQ (XCAR (tail), window)
              || candidate_window_p (XCAR (tail), window, minibuf, all_frames))
            {
              found = XCAR (tail);
              break;
            }
      if (!NILP (found))
        result = found;
    }
  else
    {
      lisp_value candidate = Qnil;
      for (lisp_value tail = list; CONSP (tail); tail = XCDR (tail))
        {
          if (EQ (XCAR (tail), window) && !NILP (candidate))
            break;
          if (candidate_window_p (XCAR (tail), window, minibuf, all_frames))
            candidate = XCAR (tail);
        }
      if (!NILP (candidate))
        result = candidate;
    }
  unbind_to (count, Qnil);
  return result;
}

DEFUN ("next-window", Fnext_window, Snext_window, 0, 3, 0,
       doc: /* Return live window after WINDOW in the cyclic ordering of windows.
MINIBUF t means include the minibuffer window even if it is inactive; a
window means include only that minibuffer window; anything else but nil
excludes minibuffer windows.  ALL-FRAMES says which frames to consider:
nil WINDOW's frame, t all frames, `visible' the visible frames, 0 the
visible and iconified frames, a frame only that frame.  */)
  (lisp_value window, lisp_value minibuf, lisp_value all_frames)
{
  return next_window (window, minibuf, all_frames, true);
}

DEFUN ("previous-window", Fprevious_window, Sprevious_window, 0, 3, 0,
       doc: /* Return live window before WINDOW in the cyclic ordering of windows.
See `next-window' for the meaning of the arguments.  */)
  (lisp_value window, lisp_value minibuf, lisp_value all_frames)
{
  return next_window (window, minibuf, all_frames, false);
}

static lisp_value
window_list_1 (lisp_value window, lisp_value minibuf, lisp_value all_frames)
{
  decode_next_window_args (&window, &minibuf, &all_frames);
  specpdl_ref count = SPECPDL_INDEX ();
  specbind (Qinhibit_quit, Qt);
  lisp_value list = Qnil;
  for (lisp_value tail = window_list (); CONSP (tail); tail = XCDR (tail))
    if (candidate_window_p (XCAR (tail), window, minibuf, all_frames))
      list = Fcons (XCAR (tail), list);
  list = Fnreverse (list);
  unbind_to (count, Qnil);
  // Rotate so that the list starts with WINDOW.
  lisp_value before = Qnil;
  for (lisp_value tail = list; CONSP (tail); tail = XCDR (tail))
    {
      if (EQ (XCAR (tail), window))
        {
          if (!NILP (before))
            {
              XSETCDR (before, Qnil);
              lisp_value parts[] = { tail, list };
              return Fnconc (2, parts);
            }
          return list;
        }
      before = tail;
    }
  return list;
}

DEFUN ("window-list", Fwindow_list, Swindow_list, 0, 3, 0,
       doc: /* Return a list of windows on FRAME, starting with WINDOW.
FRAME nil or omitted means use the selected frame.  WINDOW nil or
omitted means use the window selected within FRAME.  MINIBUF t means
include the minibuffer window, even if it isn't active.  */)
  (lisp_value frame, lisp_value minibuf, lisp_value window)
{
  if (NILP (window))
    window = FRAMEP (frame) ? XFRAME (frame)->selected_window : selected_window;
  CHECK_TYPE (WINDOWP (window), Qwindowp, window);
  if (NILP (frame))
    frame = selected_frame;
  if (!EQ (frame, XWINDOW (window)->frame))
    error ("Window is on a different frame");
  return window_list_1 (window, minibuf, frame);
}

DEFUN ("window-list-1", Fwindow_list_1, Swindow_list_1, 0, 3, 0,
       doc: /* Return a list of all live windows starting with WINDOW.
MINIBUF and ALL-FRAMES are as for `next-window'.  */)
  (lisp_value window, lisp_value minibuf, lisp_value all_frames)
{
  return window_list_1 (window, minibuf, all_frames);
}

// The window of BUFFER that the user most likely means: the selected
// window, else the first on the selected frame, else the first found.
// Windows are taken from FRAMES as in `window-list-1'; mini-windows count
// only while a minibuffer is active and only the one in use.
static lisp_value
buffer_window (lisp_value buffer, bool mini, lisp_value frames)
{
  lisp_value frame = FRAMEP (frames) ? frames : NILP (frames) ? selected_frame : Qnil;
  lisp_value scope = !NILP (frame) ? Qlambda
                     : EQ (frames, make_fixnum (0)) || EQ (frames, Qvisible) ? frames : Qt;
  lisp_value start = !NILP (frame) ? XFRAME (frame)->selected_window : selected_window;
  if (EQ (scope, Qlambda))
    scope = frame;
  lisp_value best = Qnil;
  bool best_on_selected_frame = false;
  for (lisp_value tail = window_list_1 (start, mini ? Qt : Qnil, scope); CONSP (tail);
       tail = XCDR (tail))
    {
      lisp_value window = XCAR (tail);
      struct window *w = XWINDOW (window);
      if (w->mini && !(mini && minibuf_level > 0))
        continue;
      if (!EQ (w->buffer, buffer) || (w->mini && !EQ (window, minibuf_window)))
        continue;
      if (EQ (window, selected_window))
        return window;
      if (EQ (w->frame, selected_frame) && !best_on_selected_frame)
        {
          best = window;
          best_on_selected_frame = true;
        }
      else if (NILP (best))
        best = window;
    }
  return best;
}

DEFUN ("get-buffer-window", Fget_buffer_window, Sget_buffer_window, 0, 2, 0,
       doc: /* Return a window currently displaying BUFFER-OR-NAME, or nil if none.
BUFFER-OR-NAME nil means the current buffer.  ALL-FRAMES t means all
frames, `visible' the visible frames, 0 the visible and iconified ones,
a frame only that frame, nil the selected frame.  */)
  (lisp_value buffer_or_name, lisp_value all_frames)
{
  lisp_value buffer = NILP (buffer_or_name) ? Fcurrent_buffer () : Fget_buffer (buffer_or_name);
  // Before the initial frame exists no window shows anything.
  if (!WINDOW_LIVE_P (selected_window))
    return Qnil;
  return BUFFERP (buffer) ? buffer_window (buffer, true, all_frames) : Qnil;
}

void
check_all_windows (void)
{
  for (lisp_value tail = window_list (); CONSP (tail); tail = XCDR (tail))
    {
      struct window *w = XWINDOW (XCAR (tail));
      if (!BUFFERP (w->buffer))
        continue;
      if (!BUFFER_LIVE_P (XBUFFER (w->buffer))
          || !EQ (Fmarker_buffer (w->start), w->buffer)
          || !EQ (Fmarker_buffer (w->pointm), w->buffer))
        tolva_abort ();
    }
}

// ---- Decorations ----

// WIDTH as a decoration size: -1 for nil, else an integer in [0, INT_MAX].
static int
decoration_size (lisp_value width, int if_nil)
{
  if (NILP (width))
    return if_nil;
  CHECK_INTEGER (width);
  if (!FIXNUMP (width) || XFIXNUM (width) < 0 || XFIXNUM (width) > INT_MAX)
    args_out_of_range (width, make_fixnum (INT_MAX));
  return int (XFIXNUM (width));
}

// Whether W's frame draws fringes, scroll bars and pixel scrolls: only
// window-system frames do.
static bool
graphical_window_p (struct window *w)
{
  return FRAME_WINDOW_P (WINDOW_XFRAME (w));
}

static bool
set_window_margins (struct window *w, lisp_value left, lisp_value right)
{
  int l = decoration_size (left, 0), r = decoration_size (right, 0);
  if (l == w->left_margin_cols && r == w->right_margin_cols)
    return false;
  // Without fringes and scroll bars the text keeps what the margins leave;
  // it needs two columns.
  int column_width = WINDOW_XFRAME (w)->column_width;
  int64_t room = int64_t (w->pixel_width) - (int64_t (l) + r) * column_width;
  if (room < 2 * column_width)
    return false;
  w->left_margin_cols = l;
  w->right_margin_cols = r;
  return true;
}

static bool
set_window_fringes (struct window *w, lisp_value left, lisp_value right, lisp_value outside,
                    lisp_value persistent)
{
  int l = decoration_size (left, -1), r = decoration_size (right, -1);
  if (!graphical_window_p (w))
    return false;
  struct frame *f = WINDOW_XFRAME (w);
  int old_l = window_left_fringe_width (w), old_r = window_right_fringe_width (w);
  // The fringes go only where the text keeps two columns.
  int64_t room = int64_t (w->pixel_width) - window_right_divider_width (w)
                 - (l >= 0 ? l : f->left_fringe_width) - (r >= 0 ? r : f->right_fringe_width)
                 - window_scroll_bar_area_width (w)
                 - (int64_t (w->left_margin_cols) + w->right_margin_cols) * f->column_width;
  bool fits = room >= 2 * int64_t (f->column_width);
  bool changed = false;
  if (fits)
    {
      w->left_fringe_width = l;
      w->right_fringe_width = r;
      // Nil for a window that used the frame's fringes counts as a change.
      changed = l != old_l || r != old_r;
      w->fringes_persistent = !NILP (persistent);
    }
  if (w->fringes_outside_margins != !NILP (outside))
    {
      w->fringes_outside_margins = !NILP (outside);
      changed = true;
    }
  if (changed)
    windows_or_buffers_changed = 35;
  return changed;
}

static bool
set_window_scroll_bars (struct window *w, lisp_value width, lisp_value vertical_type,
                        lisp_value height, lisp_value horizontal_type, lisp_value persistent)
{
  int own_width = decoration_size (width, -1), own_height = decoration_size (height, -1);
  struct frame *f = WINDOW_XFRAME (w);
  if (!FRAME_WINDOW_P (f))
    return false;
  if (own_width == 0)
    vertical_type = Qnil;
  if (!NILP (vertical_type) && !EQ (vertical_type, Qleft) && !EQ (vertical_type, Qright)
      && !EQ (vertical_type, Qt))
    error ("Invalid type of vertical scroll bar");
  // A bar goes only where the text keeps two columns, or one line.
  int64_t bar_width = own_width >= 0 ? own_width : frame_scroll_bar_area_width (f);
  int64_t width_left = int64_t (w->pixel_width) - window_left_fringe_width (w)
                       - window_right_fringe_width (w) - window_right_divider_width (w)
                       - bar_width
                       - (int64_t (w->left_margin_cols) + w->right_margin_cols) * f->column_width;
  bool width_fits = width_left >= 2 * int64_t (f->column_width);
  bool changed = false;
  if (width_fits)
    {
      changed = !EQ (vertical_type, w->vertical_scroll_bar_type)
                || own_width != window_scroll_bar_area_width (w);
      w->vertical_scroll_bar_type = vertical_type;
      w->scroll_bar_width = own_width;
    }

  if ((w->mini && !EQ (horizontal_type, Qbottom)) || own_height == 0)
    horizontal_type = Qnil;
  if (!NILP (horizontal_type) && !EQ (horizontal_type, Qbottom) && !EQ (horizontal_type, Qt))
    error ("Invalid type of horizontal scroll bar");
  int64_t bar_height = own_height >= 0 ? own_height : frame_scroll_bar_area_height (f);
  int64_t lines = (window_wants_tab_line (w) ? current_tab_line_height (w) : 0)
                  + (window_wants_header_line (w) ? current_header_line_height (w) : 0)
                  + (window_wants_mode_line (w) ? current_mode_line_height (w) : 0);
  if (int64_t (w->pixel_height) - lines - bar_height >= f->line_height)
    {
      changed = changed || !EQ (horizontal_type, w->horizontal_scroll_bar_type)
                || own_height != window_scroll_bar_area_height (w);
      w->horizontal_scroll_bar_type = horizontal_type;
      w->scroll_bar_height = own_height;
      if (width_fits)
        w->scroll_bars_persistent = !NILP (persistent);
    }
  return changed;
}

// W's display starts over, on matrices whose areas have the widths of
// its decorations now (rows laid out in the old ones would hold fewer
// glyphs than the text area shows).  Even the selected window is laid
// out again: the cursor line's shortcut would keep the rows of the old
// widths on the screen.  A frame still being made gets its matrices
// when it is done.
static void
start_display_over (struct window *w)
{
  clear_glyph_matrix (w->current_matrix);
  w->window_end_valid = false;
  redisplay_other_windows ();
  wset_redisplay (w);
  struct frame *f = WINDOW_XFRAME (w);
  if (f->glyphs_initialized_p)
    adjust_frame_glyphs (f);
}

// After a decoration of W changed (CHANGED), its display starts over.
static lisp_value
decorations_changed (struct window *w, bool changed)
{
  if (!changed)
    return Qnil;
  start_display_over (w);
  return Qt;
}

DEFUN ("set-window-margins", Fset_window_margins, Sset_window_margins, 2, 3, 0,
       doc: /* Set width of marginal areas of window WINDOW.
LEFT-WIDTH and RIGHT-WIDTH are columns, nil for none.  Return t if any
margin was actually changed and nil otherwise.  */)
  (lisp_value window, lisp_value left_width, lisp_value right_width)
{
  struct window *w = decode_live_window (window);
  return decorations_changed (w, set_window_margins (w, left_width, right_width));
}

DEFUN ("window-margins", Fwindow_margins, Swindow_margins, 0, 1, 0,
       doc: /* Get width of marginal areas of window WINDOW: (LEFT-WIDTH . RIGHT-WIDTH).
A width of zero is reported as nil.  */)
  (lisp_value window)
{
  struct window *w = decode_live_window (window);
  return Fcons (w->left_margin_cols ? make_fixnum (w->left_margin_cols) : Qnil,
                w->right_margin_cols ? make_fixnum (w->right_margin_cols) : Qnil);
}

DEFUN ("set-window-fringes", Fset_window_fringes, Sset_window_fringes, 2, 5, 0,
       doc: /* Set fringes of window WINDOW.
Return t if any fringe was actually changed and nil otherwise.  Frames
of a text terminal have no fringes.  */)
  (lisp_value window, lisp_value left_width, lisp_value right_width,
   lisp_value outside_margins, lisp_value persistent)
{
  struct window *w = decode_live_window (window);
  return decorations_changed (w, set_window_fringes (w, left_width, right_width,
                                                     outside_margins, persistent));
}

DEFUN ("window-fringes", Fwindow_fringes, Swindow_fringes, 0, 1, 0,
       doc: /* Return fringe settings for window WINDOW:
\(LEFT-WIDTH RIGHT-WIDTH OUTSIDE-MARGINS PERSISTENT).  */)
  (lisp_value window)
{
  struct window *w = decode_live_window (window);
  // A text terminal draws no fringes; elsewhere -1 takes the frame's.
  bool fringes = graphical_window_p (w);
  int l = fringes ? window_left_fringe_width (w) : 0;
  int r = fringes ? window_right_fringe_width (w) : 0;
  return list4 (make_fixnum (l), make_fixnum (r), w->fringes_outside_margins ? Qt : Qnil,
                w->fringes_persistent ? Qt : Qnil);
}

DEFUN ("set-window-scroll-bars", Fset_window_scroll_bars, Sset_window_scroll_bars, 1, 6, 0,
       doc: /* Set width and type of scroll bars of window WINDOW.
Return t if scroll bars were actually changed and nil otherwise.  */)
  (lisp_value window, lisp_value width, lisp_value vertical_type, lisp_value height,
   lisp_value horizontal_type, lisp_value persistent)
{
  struct window *w = decode_live_window (window);
  return decorations_changed (w, set_window_scroll_bars (w, width, vertical_type, height,
                                                         horizontal_type, persistent));
}

DEFUN ("window-scroll-bars", Fwindow_scroll_bars, Swindow_scroll_bars, 0, 1, 0,
       doc: /* Get width and type of scroll bars of window WINDOW:
\(WIDTH COLUMNS VERTICAL-TYPE HEIGHT LINES HORIZONTAL-TYPE PERSISTENT).  */)
  (lisp_value window)
{
  struct window *w = decode_live_window (window);
  struct frame *f = WINDOW_XFRAME (w);
  // The cells a bar covers: the frame's count for its own width, else
  // the window's width taken to the next whole cell; 0 without a bar.
  auto cells = [] (bool shown, int own, int frames, int cell) -> int64_t {
    if (!shown)
      return 0;
    return own < 0 ? frames : (int64_t (own) + std::max (cell, 1) - 1) / std::max (cell, 1);
  };
  lisp_value parts[] = {
    w->scroll_bar_width < 0 ? Qnil : make_fixnum (w->scroll_bar_width),
    make_int (cells (vertical_scroll_bar_side (w) != 0, w->scroll_bar_width,
                     f->config_scroll_bar_cols, f->column_width)),
    w->vertical_scroll_bar_type,
    w->scroll_bar_height < 0 ? Qnil : make_fixnum (w->scroll_bar_height),
    make_int (cells (has_horizontal_scroll_bar (w), w->scroll_bar_height,
                     f->config_scroll_bar_lines, f->line_height)),
    w->horizontal_scroll_bar_type, w->scroll_bars_persistent ? Qt : Qnil,
  };
  return Flist (std::size (parts), parts);
}

DEFUN ("set-window-cursor-type", Fset_window_cursor_type, Sset_window_cursor_type, 2, 2, 0,
       doc: /* Set the `cursor-type' of WINDOW to TYPE; return TYPE.
TYPE is nil, t, `box', `hollow', `bar', `hbar', or (box . N), (bar . N),
\(hbar . N) with an integer N.  */)
  (lisp_value window, lisp_value type)
{
  struct window *w = decode_live_window (window);
  bool valid = NILP (type) || EQ (type, Qt) || EQ (type, Qbox) || EQ (type, Qhollow)
               || EQ (type, Qbar) || EQ (type, Qhbar)
               || (CONSP (type) && (EQ (XCAR (type), Qbox) || EQ (XCAR (type), Qbar)
                                    || EQ (XCAR (type), Qhbar))
                   && INTEGERP (XCDR (type)));
  if (!valid)
    error ("Invalid cursor type");
  w->cursor_type = type;
  w->redisplay = true;
  return type;
}

DEFUN ("window-cursor-type", Fwindow_cursor_type, Swindow_cursor_type, 0, 1, 0,
       doc: /* Return the `cursor-type' of WINDOW.  */)
  (lisp_value window)
{
  return decode_live_window (window)->cursor_type;
}

// ---- Vertical scrolling ----

DEFUN ("window-vscroll", Fwindow_vscroll, Swindow_vscroll, 0, 2, 0,
       doc: /* Return the amount by which WINDOW is scrolled vertically.
The value is in canonical lines, or in pixels when PIXELS-P is non-nil.
Frames of a text terminal do not scroll by parts of a line: 0.  */)
  (lisp_value window, lisp_value pixels_p)
{
  struct window *w = decode_live_window (window);
  if (!graphical_window_p (w))
    return make_fixnum (0);
  int v = -w->vscroll, line_height = WINDOW_XFRAME (w)->line_height;
  if (!NILP (pixels_p))
    return make_fixnum (v);
  return v % line_height == 0 ? make_fixnum (v / line_height)
                              : make_float (double (v) / line_height);
}

DEFUN ("set-window-vscroll", Fset_window_vscroll, Sset_window_vscroll, 2, 4, 0,
       doc: /* Set amount by which WINDOW should be scrolled vertically to VSCROLL.
VSCROLL is in canonical lines, or in pixels when PIXELS-P is non-nil; a
negative amount counts as 0.  KEEP-VSCROLL non-nil asks redisplay to
keep it.  Return the new value of `window-vscroll'.  */)
  (lisp_value window, lisp_value vscroll, lisp_value pixels_p, lisp_value keep_vscroll)
{
  struct window *w = decode_live_window (window);
  CHECK_NUMBER (vscroll);
  if (graphical_window_p (w))
    {
      double pixels = extract_float (vscroll) * (NILP (pixels_p) ? WINDOW_XFRAME (w)->line_height : 1);
      double shifted = -pixels;
      int v = shifted >= 0 ? 0 : shifted <= INT_MIN ? INT_MIN : int (shifted);
      if (v != w->vscroll)
        {
          XBUFFER (w->buffer)->prevent_redisplay_optimizations_p = true;
          w->redisplay = true;
          w->vscroll = v;
        }
      w->preserve_vscroll_p = !NILP (keep_vscroll);
    }
  return Fwindow_vscroll (window, pixels_p);
}

// ---- Selection ----

DEFUN ("window-use-time", Fwindow_use_time, Swindow_use_time, 0, 1, 0,
       doc: /* Return the use time of WINDOW: higher means more recently selected.  */)
  (lisp_value window)
{
  return make_fixnum (decode_live_window (window)->use_time);
}

DEFUN ("window-bump-use-time", Fwindow_bump_use_time, Swindow_bump_use_time, 0, 1, 0,
       doc: /* Mark WINDOW as second most recently used.
Return its new use time, or nil when WINDOW is the selected window or the
selected window is not the most recently used one.  */)
  (lisp_value window)
{
  struct window *w = decode_live_window (window);
  struct window *sw = XWINDOW (selected_window);
  if (w == sw || sw->use_time != window_select_count)
    return Qnil;
  w->use_time = window_select_count;
  sw->use_time = ++window_select_count;
  return make_fixnum (w->use_time);
}

// Point of B as its windows see it, stored without any motion hooks.
static void
set_buffer_point_directly (struct buffer *b, ptrdiff_t charpos, ptrdiff_t bytepos)
{
  if (b == current_buffer || NILP (b->pt_marker))
    SET_BUF_PT_BOTH (b, charpos, bytepos);
  else
    set_marker_both (b->pt_marker, make_lisp_ptr (b, Lisp_Vectorlike), charpos, bytepos);
}

lisp_value
select_window (lisp_value window, lisp_value norecord, bool inhibit_point_swap)
{
  window = check_live_window (window);
  struct window *w = XWINDOW (window);
  Fset_buffer (w->buffer);
  if (!EQ (window, selected_window) || inhibit_point_swap)
    {
      // The two windows' mode lines and cursors differ by selection.
      if (NILP (norecord) || EQ (norecord, Qmark_for_redisplay))
        {
          if (WINDOW_LIVE_P (selected_window))
            wset_redisplay (XWINDOW (selected_window));
          wset_redisplay (w);
        }
      else
        redisplay_other_windows ();
      XFRAME (w->frame)->selected_window = window;
      if (!inhibit_point_swap && WINDOW_LIVE_P (selected_window))
        {
          struct window *old = XWINDOW (selected_window);
          struct buffer *ob = XBUFFER (old->buffer);
          set_marker_both (old->pointm, old->buffer, BUF_PT (ob), BUF_PT_BYTE (ob));
        }
      selected_window = window;
      lisp_value pos = Fmarker_position (w->pointm);
      if (!NILP (pos))
        {
          ptrdiff_t p = XFIXNUM (pos);
          ptrdiff_t pb = XMARKER (w->pointm)->bytepos;
          if (p < BEGV ())
            set_point_both (BEGV (), BEGV_BYTE ());
          else if (p > ZV ())
            set_point_both (ZV (), ZV_BYTE ());
          else
            set_point_both (p, pb);
        }
      XBUFFER (w->buffer)->last_selected_window = window;
    }
  if (NILP (norecord))
    {
      w->use_time = ++window_select_count;
      record_buffer (w->buffer);
    }
  return window;
}

DEFUN ("select-window", Fselect_window, Sselect_window, 1, 2, 0,
       doc: /* Select WINDOW and make its buffer current; return WINDOW.
Unless NORECORD is non-nil, WINDOW becomes the most recently used window
and its buffer moves to the front of the buffer list.  */)
  (lisp_value window, lisp_value norecord)
{
  return select_window (window, norecord, false);
}

DEFUN ("set-frame-selected-window", Fset_frame_selected_window, Sset_frame_selected_window,
       2, 3, 0,
       doc: /* Set selected window of FRAME to WINDOW; return WINDOW.  */)
  (lisp_value frame, lisp_value window, lisp_value norecord)
{
  frame = make_lisp_ptr (decode_live_frame (frame), Lisp_Vectorlike);
  window = check_live_window (window);
  if (!EQ (frame, XWINDOW (window)->frame))
    error ("In `set-frame-selected-window', WINDOW is not on FRAME");
  if (EQ (frame, selected_frame))
    return select_window (window, norecord, false);
  XFRAME (frame)->selected_window = window;
  return window;
}

// ---- Showing buffers ----

// Take W's buffer out of W: the buffer keeps W's start and, unless
// another window has its point, W's point.
void
unshow_buffer (struct window *w)
{
  lisp_value buffer = w->buffer;
  struct buffer *b = XBUFFER (buffer);
  lisp_value start = Fmarker_position (w->start);
  if (!NILP (start))
    b->last_window_start = XFIXNUM (start);
  lisp_value window = make_lisp_ptr (w, Lisp_Vectorlike);
  lisp_value last = b->last_selected_window;
  bool other_has_point = WINDOW_LIVE_P (last) && !EQ (last, window)
                         && EQ (XWINDOW (last)->buffer, buffer);
  if (!EQ (buffer, XWINDOW (selected_window)->buffer) && !other_has_point
      && !NILP (Fmarker_position (w->pointm)))
    {
      ptrdiff_t c = marker_position (w->pointm), by = marker_byte_position (w->pointm);
      ptrdiff_t begv = BUF_BEGV (b), zv = BUF_ZV (b);
      ptrdiff_t begv_byte = BUF_BEGV_BYTE (b), zv_byte = BUF_ZV_BYTE (b);
      set_buffer_point_directly (b, std::clamp (c, begv, zv), std::clamp (by, begv_byte, zv_byte));
    }
  if (EQ (last, window))
    b->last_selected_window = Qnil;
}

// Show BUFFER in WINDOW: its per-buffer display state starts over (unless
// KEEP_MARGINS and BUFFER is already shown), and with RUN_HOOKS
// `window-scroll-functions' hear of the new start.
void
set_window_buffer (lisp_value window, lisp_value buffer, bool run_hooks, bool keep_margins)
{
  struct window *w = XWINDOW (window);
  struct buffer *b = XBUFFER (buffer);
  lisp_value old = w->buffer;
  wset_buffer (w, buffer);
  // Line numbers counted in another buffer mean nothing here.
  w->base_line_number = w->base_line_pos = 0;
  w->point_line_start = -1;
  if (EQ (window, selected_window))
    b->last_selected_window = window;
  if (FIXNUMP (b->display_count))
    b->display_count = make_fixnum (XFIXNUM (b->display_count) + 1);
  b->display_time = Fcurrent_time ();
  window_discard_buffer_from_window (buffer, window, false);
  if (!(keep_margins && EQ (buffer, old)))
    {
      w->hscroll = w->min_hscroll = 0;
      w->suspend_auto_hscroll = false;
      w->vscroll = 0;
      set_marker_both (w->pointm, buffer, BUF_PT (b), BUF_PT_BYTE (b));
      set_marker_both (w->old_pointm, buffer, BUF_PT (b), BUF_PT_BYTE (b));
      set_marker_restricted (w->start, make_fixnum (b->last_window_start), buffer);
      w->start_at_line_beg = w->force_start = false;
    }
  w->redisplay = true;
  XFRAME (w->frame)->window_change = true;

  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_current_buffer ();
  Fset_buffer (buffer);
  bool advance = !NILP (buffer_local_value (Qwindow_point_insertion_type, buffer));
  XMARKER (w->pointm)->insertion_type = advance;
  XMARKER (w->old_pointm)->insertion_type = advance;
  if (!keep_margins)
    {
      bool changed = false;
      if (!w->fringes_persistent)
        changed |= set_window_fringes (w, b->left_fringe_width, b->right_fringe_width,
                                       b->fringes_outside_margins, Qnil);
      if (!w->scroll_bars_persistent)
        changed |= set_window_scroll_bars (w, b->scroll_bar_width, b->vertical_scroll_bar_type,
                                           b->scroll_bar_height, b->horizontal_scroll_bar_type,
                                           Qnil);
      // The buffer's widths were checked when they were set; a window too
      // narrow for them keeps its margins.
      lisp_value lm = b->left_margin_cols, rm = b->right_margin_cols;
      if ((NILP (lm) || FIXNATP (lm)) && (NILP (rm) || FIXNATP (rm)))
        changed |= set_window_margins (w, lm, rm);
      // Matrices are made again only when an area's width changed.
      if (changed)
        start_display_over (w);
      else
        w->window_end_valid = false;
    }
  if (run_hooks && !NILP (Vwindow_scroll_functions))
    {
      lisp_value start = Fmarker_position (w->start);
      for (lisp_value fns = Vwindow_scroll_functions; CONSP (fns); fns = XCDR (fns))
        call2 (XCAR (fns), window, start);
    }
  unbind_to (count, Qnil);
}

// A window cannot show a killed buffer; a deleted window shows nothing.
static void
check_window_buffer (struct window *w, lisp_value buffer)
{
  if (!BUFFER_LIVE_P (XBUFFER (buffer)))
    error ("Attempt to display deleted buffer");
  if (NILP (w->buffer))
    error ("Window is deleted");
}

DEFUN ("set-window-buffer", Fset_window_buffer, Sset_window_buffer, 2, 3, 0,
       doc: /* Make WINDOW display BUFFER-OR-NAME.
WINDOW must be a live window and defaults to the selected one.
Optional third argument KEEP-MARGINS non-nil means that WINDOW's current
display margins, fringe widths, and scroll bar settings are preserved.  */)
  (lisp_value window, lisp_value buffer_or_name, lisp_value keep_margins)
{
  window = check_live_window (window);
  lisp_value buffer = Fget_buffer (buffer_or_name);
  CHECK_BUFFER (buffer);
  struct window *w = XWINDOW (window);
  check_window_buffer (w, buffer);
  if (!EQ (buffer, w->buffer))
    {
      if (EQ (w->dedicated, Qt))
        error ("Window is dedicated to `%s'", SDATA (BVAR (XBUFFER (w->buffer), name)));
      w->dedicated = Qnil;
      if (!NILP (Ffboundp (Qrecord_window_buffer)))
        call1 (Qrecord_window_buffer, window);
      // The call runs Lisp: it may have killed BUFFER or deleted WINDOW,
      // and no live window may show a dead buffer.
      check_window_buffer (w, buffer);
    }
  unshow_buffer (w);
  set_window_buffer (window, buffer, true, !NILP (keep_margins));
  return Qnil;
}

// ---- Forcing redisplay and showing temporary output ----

// Redisplay all of window W next time, mode line included.
static void
force_window_redisplay (lisp_value window)
{
  struct window *w = XWINDOW (window);
  mark_window_display_accurate (window, false);
  wset_update_mode_line (w);
  XBUFFER (w->buffer)->prevent_redisplay_optimizations_p = true;
}

DEFUN ("force-window-update", Fforce_window_update, Sforce_window_update, 0, 1, 0,
       doc: /* Force all windows to be updated on next redisplay.
If optional arg OBJECT is a window, force redisplay of that window only.
If OBJECT is a buffer or buffer name, force redisplay of all windows
displaying that buffer.  Return t if something was forced, else nil.  */)
  (lisp_value object)
{
  // The numbers name the cause for redisplay's statistics.
  if (NILP (object))
    {
      windows_or_buffers_changed = 29;
      update_mode_lines = 28;
      return Qt;
    }
  if (WINDOW_LIVE_P (object))
    {
      force_window_redisplay (object);
      update_mode_lines = 29;
      return Qt;
    }
  if (STRINGP (object))
    object = Fget_buffer (object);
  if (!BUFFERP (object) || !BUFFER_LIVE_P (XBUFFER (object))
      || counting_buffer (object)->window_count <= 0)
    return Qnil;
  bool found = false;
  for (lisp_value tail = window_list (); CONSP (tail); tail = XCDR (tail))
    {
      lisp_value window = XCAR (tail);
      struct window *w = XWINDOW (window);
      if (EQ (w->buffer, object) && !w->mini && XFRAME (w->frame)->visible)
        {
          force_window_redisplay (window);
          found = true;
        }
    }
  if (found)
    update_mode_lines = 27;
  return found ? Qt : Qnil;
}

void
temp_output_buffer_show (lisp_value buf)
{
  CHECK_BUFFER (buf);
  buffer *old = current_buffer;
  buffer *b = XBUFFER (buf);
  b->directory = BVAR (old, directory);

  set_buffer_internal (b);
  b->text->save_modiff = b->text->modiff;
  Fwiden ();
  set_point (BEG);
  set_buffer_internal (old);

  if (!NILP (Vtemp_buffer_show_function))
    {
      call1 (Vtemp_buffer_show_function, buf);
      return;
    }
  lisp_value window = call3 (Qdisplay_buffer, buf, Qnil, Qnil);
  if (!WINDOW_LIVE_P (window))
    return;
  struct window *w = XWINDOW (window);
  if (!EQ (w->frame, selected_frame))
    Fmake_frame_visible (w->frame);
  Vminibuf_scroll_window = window;
  w->hscroll = w->min_hscroll = 0;
  w->suspend_auto_hscroll = false;
  lisp_value start = make_fixnum (BEG);
  set_marker_restricted (w->start, start, w->buffer);
  set_marker_restricted (w->pointm, start, w->buffer);
  set_marker_restricted (w->old_pointm, start, w->buffer);

  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_protect (set_buffer_if_live, make_lisp_ptr (old, Lisp_Vectorlike));
  record_unwind_protect (select_window_norecord, selected_window);
  select_window (window, Qt, false);
  Fset_buffer (w->buffer);
  run_hook (Qtemp_buffer_show_hook);
  unbind_to (count, Qnil);
}

// ---- Buffers leaving windows ----

bool
buffer_shown_in_window_p (const buffer *b)
{
  for (lisp_value tail = window_list (); CONSP (tail); tail = XCDR (tail))
    if (XBUFFER (XWINDOW (XCAR (tail))->buffer) == b)
      return true;
  return false;
}

bool
buffer_visible_in_window_p (lisp_value buffer)
{
  return BUFFERP (buffer) && !NILP (Fget_buffer_window (buffer, Qvisible));
}

void
replace_buffer_in_windows_safely (lisp_value buffer)
{
  if (counting_buffer (buffer)->window_count <= 0)
    return;
  for (lisp_value tail = window_list (); CONSP (tail); tail = XCDR (tail))
    {
      lisp_value window = XCAR (tail);
      struct window *w = XWINDOW (window);
      if (!EQ (w->buffer, buffer))
        continue;
      w->dedicated = Qnil;
      lisp_value other = other_buffer_safely (buffer);
      if (BUFFERP (other) && BUFFER_LIVE_P (XBUFFER (other)) && !EQ (other, buffer))
        set_window_buffer (window, other, false, false);
    }
}

void
replace_buffer_in_windows (lisp_value buffer)
{
  if (!NILP (Ffboundp (Qreplace_buffer_in_windows)))
    call1 (Qreplace_buffer_in_windows, buffer);
}

void
window_note_change_at_point (ptrdiff_t from, ptrdiff_t to)
{
  if (!WINDOW_LIVE_P (selected_window))
    return;
  struct window *w = XWINDOW (selected_window);
  if (!EQ (w->buffer, Fcurrent_buffer ()))
    return;
  lisp_value pos = Fmarker_position (w->pointm);
  if (!NILP (pos) && XFIXNUM (pos) >= from && XFIXNUM (pos) <= to)
    w->suspend_auto_hscroll = false;
}

void
windows_follow_swapped_text (struct buffer *a, struct buffer *b)
{
  lisp_value ba = make_lisp_ptr (a, Lisp_Vectorlike), bb = make_lisp_ptr (b, Lisp_Vectorlike);
  for (lisp_value tail = window_list (); CONSP (tail); tail = XCDR (tail))
    {
      struct window *w = XWINDOW (XCAR (tail));
      if (!EQ (w->buffer, ba) && !EQ (w->buffer, bb))
        continue;
      struct buffer *shown = XBUFFER (w->buffer);
      set_marker_both (w->pointm, w->buffer, BUF_BEGV (shown), BUF_BEGV_BYTE (shown));
      set_marker_both (w->old_pointm, w->buffer, BUF_BEGV (shown), BUF_BEGV_BYTE (shown));
      set_marker_restricted (w->start, make_fixnum (shown->last_window_start), w->buffer);
    }
}

// ---- Start-up ----

static void
init_window_once_for_pdumper (void)
{
  if (pdumper_loaded_p ())
    {
      minibuf_window = selected_window = Vwindow_list = Qnil;
    }
  // A run from a dump is initialized before its late hooks run, yet the
  // initial terminal is made during start-up all the same.
  bool was_initialized = initialized;
  initialized = false;
  make_initial_frame ();
  initialized = was_initialized;
}

void
init_window_once (void)
{
  pdumper_do_now_and_after_late_load_impl (init_window_once_for_pdumper);
}

void
make_frame_windows (lisp_value frame, bool with_mini_window, lisp_value buffer,
                    lisp_value minibuf)
{
  lisp_value root = make_window ();
  struct window *r = XWINDOW (root);
  struct frame *f = XFRAME (frame);
  r->frame = frame;
  r->total_cols = f->total_cols;
  r->pixel_width = f->total_cols * f->column_width;
  r->total_lines = f->total_lines - with_mini_window;
  r->pixel_height = r->total_lines * f->line_height;
  f->root_window = root;
  f->selected_window = root;
  if (SREF (BVAR (XBUFFER (buffer), name), 0) == ' ')
    buffer = other_buffer_safely (buffer);
  set_window_buffer (root, buffer, false, false);
  if (with_mini_window)
    {
      lisp_value mini = make_window ();
      struct window *m = XWINDOW (mini);
      m->frame = frame;
      r->next = mini;
      m->prev = root;
      m->mini = true;
      m->total_cols = r->total_cols;
      m->pixel_width = r->pixel_width;
      m->total_lines = 1;
      m->pixel_height = f->line_height;
      m->top_line = r->total_lines;
      m->pixel_top = r->pixel_height;
      f->minibuffer_window = mini;
      set_window_buffer (mini, minibuf, false, false);
    }
  r->use_time = ++window_select_count;
}

void
syms_of_window (void)
{
  DEFSYM (Qmark_for_redisplay, "mark-for-redisplay");
  DEFSYM (Qwindowp, "windowp");
  DEFSYM (Qwindow_live_p, "window-live-p");
  DEFSYM (Qwindow_valid_p, "window-valid-p");
  DEFSYM (Qrecord_window_buffer, "record-window-buffer");
  DEFSYM (Qreplace_buffer_in_windows, "replace-buffer-in-windows");
  DEFSYM (Qquit_restore, "quit-restore");
  DEFSYM (Qquit_restore_prev, "quit-restore-prev");
  DEFSYM (Qvisible, "visible");
  DEFSYM (Qlambda, "lambda");
  DEFSYM (Qbox, "box");
  DEFSYM (Qhollow, "hollow");
  DEFSYM (Qbar, "bar");
  DEFSYM (Qhbar, "hbar");
  DEFSYM (Qwindow_point_insertion_type, "window-point-insertion-type");
  DEFSYM (Qtemp_buffer_show_hook, "temp-buffer-show-hook");
  staticpro (&selected_window);
  selected_window = Qnil;
  staticpro (&minibuf_window);
  minibuf_window = Qnil;
  staticpro (&Vwindow_list);
  Vwindow_list = Qnil;

  DEFVAR_LISP ("temp-buffer-show-function", Vtemp_buffer_show_function,
               doc: /* Non-nil means call as function to display a help buffer.
The function is called with one argument, the buffer to be displayed,
in place of showing it in a window.  */);
  Vtemp_buffer_show_function = Qnil;

  DEFVAR_LISP ("temp-buffer-show-hook", Vtemp_buffer_show_hook,
               doc: /* Normal hook run by `with-output-to-temp-buffer' after displaying the buffer.
It runs with the window showing the buffer selected and the buffer current.  */);
  Vtemp_buffer_show_hook = Qnil;

  DEFVAR_LISP ("window-point-insertion-type", Vwindow_point_insertion_type,
               doc: /* Insertion type of the markers that keep windows' points.  */);
  Vwindow_point_insertion_type = Qnil;
  DEFVAR_LISP ("window-dead-windows-table", Vwindow_dead_windows_table,
               doc: /* Deleted windows that a window configuration may bring back.  */);
  Vwindow_dead_windows_table = make_hash_table (&hashtest_eq, 0, Weak_Key_And_Value, false);

  defsubr (&Swindowp);
  defsubr (&Swindow_valid_p);
  defsubr (&Swindow_live_p);
  defsubr (&Sselected_window);
  defsubr (&Sminibuffer_window);
  defsubr (&Swindow_frame);
  defsubr (&Swindow_minibuffer_p);
  defsubr (&Swindow_buffer);
  defsubr (&Swindow_old_buffer);
  defsubr (&Sforce_window_update);
  defsubr (&Swindow_parent);
  defsubr (&Swindow_top_child);
  defsubr (&Swindow_left_child);
  defsubr (&Swindow_next_sibling);
  defsubr (&Swindow_prev_sibling);
  defsubr (&Swindow_normal_size);
  defsubr (&Sframe_first_window);
  defsubr (&Swindow_point);
  defsubr (&Swindow_old_point);
  defsubr (&Swindow_start);
  defsubr (&Sset_window_point);
  defsubr (&Sset_window_start);
  defsubr (&Swindow_dedicated_p);
  defsubr (&Sset_window_dedicated_p);
  defsubr (&Swindow_prev_buffers);
  defsubr (&Sset_window_prev_buffers);
  defsubr (&Swindow_next_buffers);
  defsubr (&Sset_window_next_buffers);
  defsubr (&Swindow_parameters);
  defsubr (&Swindow_parameter);
  defsubr (&Sset_window_parameter);
  defsubr (&Swindow_discard_buffer_from_window);
  defsubr (&Snext_window);
  defsubr (&Sprevious_window);
  defsubr (&Swindow_list);
  defsubr (&Swindow_list_1);
  defsubr (&Sget_buffer_window);
  defsubr (&Sset_window_margins);
  defsubr (&Swindow_margins);
  defsubr (&Sset_window_fringes);
  defsubr (&Swindow_fringes);
  defsubr (&Sset_window_scroll_bars);
  defsubr (&Swindow_scroll_bars);
  defsubr (&Sset_window_cursor_type);
  defsubr (&Swindow_cursor_type);
  defsubr (&Swindow_vscroll);
  defsubr (&Sset_window_vscroll);
  defsubr (&Swindow_use_time);
  defsubr (&Swindow_bump_use_time);
  defsubr (&Sselect_window);
  defsubr (&Sset_frame_selected_window);
  defsubr (&Sset_window_buffer);
}
