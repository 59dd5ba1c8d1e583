// Windows: the records, the selected window, showing buffers in windows,
// and each window's own point and start.

#include "frames_windows/window.h"

lisp_value selected_window;
static int64_t sequence_number;
static int64_t window_select_count;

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

lisp_value
make_window (void)
{
  struct window *w = ALLOCATE_PSEUDOVECTOR (struct window, sequence_number, PVEC_WINDOW);
  lisp_value *slot = &w->frame;
  for (lisp_value *end = &w->parameters; slot <= end; slot++)
    *slot = Qnil;
  w->start = Fmake_marker ();
  w->pointm = Fmake_marker ();
  w->sequence_number = ++sequence_number;
  w->use_time = 0;
  w->total_cols = 0;
  w->total_lines = 0;
  w->mini = false;
  return make_lisp_ptr (w, Lisp_Vectorlike);
}

void
wset_buffer (struct window *w, lisp_value buffer)
{
  w->buffer = buffer;
}

ptrdiff_t
window_point (struct window *w)
{
  if (w == XWINDOW (selected_window) && EQ (w->buffer, Fcurrent_buffer ()))
    return PT ();
  lisp_value pos = Fmarker_position (w->pointm);
  return NILP (pos) ? 1 : XFIXNUM (pos);
}

DEFUN ("windowp", Fwindowp, Swindowp, 1, 1, 0,
       doc: /* Return t if OBJECT is a window and nil otherwise.  */)
  (lisp_value object)
{
  return WINDOWP (object) ? Qt : Qnil;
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
  if (NILP (frame))
    frame = selected_frame;
  CHECK_TYPE (FRAMEP (frame) && FRAME_LIVE_P (XFRAME (frame)), Qframe_live_p, frame);
  return XFRAME (frame)->minibuffer_window;
}

DEFUN ("window-frame", Fwindow_frame, Swindow_frame, 0, 1, 0,
       doc: /* Return the frame WINDOW (default the selected window) is on.  */)
  (lisp_value window)
{
  return decode_any_window (window)->frame;
}

DEFUN ("window-minibuffer-p", Fwindow_minibuffer_p, Swindow_minibuffer_p, 0, 1, 0,
       doc: /* Return t if WINDOW is a minibuffer window.  */)
  (lisp_value window)
{
  return decode_any_window (window)->mini ? Qt : Qnil;
}

DEFUN ("window-buffer", Fwindow_buffer, Swindow_buffer, 0, 1, 0,
       doc: /* Return the buffer WINDOW (default the selected window) shows.  */)
  (lisp_value window)
{
  return decode_any_window (window)->buffer;
}

DEFUN ("window-point", Fwindow_point, Swindow_point, 0, 1, 0,
       doc: /* Return the position of point in WINDOW.
For the selected window showing the current buffer this is the buffer's
point; any other window keeps its own.  */)
  (lisp_value window)
{
  return make_fixnum (window_point (decode_live_window (window)));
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
  pos = make_fixnum (fix_position (pos));
  if (w == XWINDOW (selected_window) && EQ (w->buffer, Fcurrent_buffer ()))
    Fgoto_char (pos);
  else
    set_marker_restricted (w->pointm, pos, w->buffer);
  return pos;
}

DEFUN ("set-window-start", Fset_window_start, Sset_window_start, 2, 3, 0,
       doc: /* Make display in WINDOW start at position POS; return POS.  */)
  (lisp_value window, lisp_value pos, lisp_value noforce)
{
  (void) noforce;
  struct window *w = decode_live_window (window);
  pos = make_fixnum (fix_position (pos));
  set_marker_restricted (w->start, pos, w->buffer);
  return pos;
}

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

DEFUN ("window-use-time", Fwindow_use_time, Swindow_use_time, 0, 1, 0,
       doc: /* Return the use time of WINDOW: higher means more recently selected.  */)
  (lisp_value window)
{
  return make_fixnum (decode_live_window (window)->use_time);
}

// Show BUFFER in W: the window's markers move to the buffer's point and
// start, and the selected window makes the buffer current.
static void
set_window_buffer (lisp_value window, lisp_value buffer, bool keep_margins)
{
  struct window *w = XWINDOW (window);
  struct buffer *b = XBUFFER (buffer);
  wset_buffer (w, buffer);
  b->display_count = make_fixnum (XFIXNUM (b->display_count) + 1);
  set_marker_both (w->pointm, buffer, BUF_PT (b), BUF_PT_BYTE (b));
  set_marker_both (w->start, buffer, BUF_BEGV (b), BUF_BEGV_BYTE (b));
  if (!keep_margins)
    {
      w->left_margin_cols = Qnil;
      w->right_margin_cols = Qnil;
    }
  if (EQ (window, selected_window))
    Fset_buffer (buffer);
  if (!NILP (Vwindow_scroll_functions))
    {
      lisp_value start = Fmarker_position (w->start);
      for (lisp_value fns = Vwindow_scroll_functions; CONSP (fns); fns = XCDR (fns))
        call2 (XCAR (fns), window, start);
    }
}

// A window cannot show a killed buffer, nor change away from the buffer it
// is strongly dedicated to.
static void
check_window_buffer (struct window *w, lisp_value buffer)
{
  if (!BUFFER_LIVE_P (XBUFFER (buffer)))
    error ("Attempt to display deleted buffer");
  if (!NILP (w->dedicated) && !EQ (w->dedicated, Qside) && !EQ (buffer, w->buffer))
    error ("Window is dedicated to `%s'", SDATA (BVAR (XBUFFER (w->buffer), name)));
}

DEFUN ("set-window-buffer", Fset_window_buffer, Sset_window_buffer, 2, 3, 0,
       doc: /* Make WINDOW display BUFFER-OR-NAME.
Optional third argument KEEP-MARGINS non-nil means keep WINDOW's margins.  */)
  (lisp_value window, lisp_value buffer_or_name, lisp_value keep_margins)
{
  window = check_live_window (window);
  lisp_value buffer = Fget_buffer (buffer_or_name);
  CHECK_BUFFER (buffer);
  struct window *w = XWINDOW (window);
  check_window_buffer (w, buffer);
  if (!EQ (buffer, w->buffer))
    {
      if (!NILP (Ffboundp (Qrecord_window_buffer)))
        call1 (Qrecord_window_buffer, window);
      // The call runs Lisp: it may have killed BUFFER or deleted WINDOW,
      // and no live window may show a dead buffer.
      if (!WINDOW_LIVE_P (window))
        xsignal2 (Qwrong_type_argument, Qwindow_live_p, window);
      check_window_buffer (w, buffer);
    }
  if (!EQ (w->dedicated, Qside) || !EQ (buffer, w->buffer))
    if (!EQ (buffer, w->buffer))
      w->dedicated = Qnil;
  set_window_buffer (window, buffer, !NILP (keep_margins));
  return Qnil;
}

DEFUN ("select-window", Fselect_window, Sselect_window, 1, 2, 0,
       doc: /* Select WINDOW and make its buffer current; return WINDOW.  */)
  (lisp_value window, lisp_value norecord)
{
  window = check_live_window (window);
  struct window *old = XWINDOW (selected_window);
  if (EQ (old->buffer, Fcurrent_buffer ()))
    set_marker_both (old->pointm, old->buffer, PT (), PT_BYTE ());
  struct window *w = XWINDOW (window);
  selected_window = window;
  XFRAME (w->frame)->selected_window = window;
  if (NILP (norecord))
    w->use_time = ++window_select_count;
  Fset_buffer (w->buffer);
  lisp_value pos = Fmarker_position (w->pointm);
  if (!NILP (pos))
    Fgoto_char (pos);
  return window;
}

// The live windows of the selected frame, root first.
template <typename F>
static void
for_each_window (F f)
{
  if (!FRAMEP (selected_frame))
    return;
  for (lisp_value w = XFRAME (selected_frame)->root_window; WINDOWP (w); w = XWINDOW (w)->next)
    if (WINDOW_LIVE_P (w))
      f (w);
}

bool
buffer_shown_in_window_p (const buffer *b)
{
  bool shown = false;
  for_each_window ([&] (lisp_value w) { shown |= XBUFFER (XWINDOW (w)->buffer) == b; });
  return shown;
}

bool
buffer_visible_in_window_p (lisp_value buffer)
{
  return BUFFERP (buffer) && buffer_shown_in_window_p (XBUFFER (buffer));
}

void
replace_buffer_in_windows_safely (lisp_value buffer)
{
  for_each_window ([&] (lisp_value w) {
    if (!EQ (XWINDOW (w)->buffer, buffer))
      return;
    lisp_value other = other_buffer_natively (buffer);
    if (BUFFERP (other) && BUFFER_LIVE_P (XBUFFER (other)) && !EQ (other, buffer))
      {
        XWINDOW (w)->dedicated = Qnil;
        set_window_buffer (w, other, false);
      }
  });
}

void
replace_buffer_in_windows (lisp_value buffer)
{
  replace_buffer_in_windows_safely (buffer);
}

void
init_window_once (lisp_value frame, lisp_value buffer, lisp_value minibuf)
{
  sequence_number = 0;
  window_select_count = 0;
  lisp_value root = make_window ();
  lisp_value mini = make_window ();
  struct window *r = XWINDOW (root), *m = XWINDOW (mini);
  r->frame = m->frame = frame;
  r->next = mini;
  m->prev = root;
  m->mini = true;
  r->total_cols = m->total_cols = 80;
  r->total_lines = 24;
  m->total_lines = 1;
  selected_window = root;
  set_window_buffer (root, buffer, false);
  set_window_buffer (mini, minibuf, false);
  r->use_time = ++window_select_count;
  struct frame *f = XFRAME (frame);
  f->root_window = root;
  f->selected_window = root;
  f->minibuffer_window = mini;
}

void
syms_of_window (void)
{
  DEFSYM (Qwindowp, "windowp");
  DEFSYM (Qwindow_live_p, "window-live-p");
  DEFSYM (Qside, "side");
  DEFSYM (Qrecord_window_buffer, "record-window-buffer");
  staticpro (&selected_window);
  selected_window = Qnil;

  DEFVAR_LISP ("window-scroll-functions", Vwindow_scroll_functions,
               doc: /* Functions called with WINDOW and its new start when it starts anew.  */);
  Vwindow_scroll_functions = Qnil;

  defsubr (&Swindowp);
  defsubr (&Swindow_live_p);
  defsubr (&Sselected_window);
  defsubr (&Sminibuffer_window);
  defsubr (&Swindow_frame);
  defsubr (&Swindow_minibuffer_p);
  defsubr (&Swindow_buffer);
  defsubr (&Swindow_point);
  defsubr (&Swindow_start);
  defsubr (&Sset_window_point);
  defsubr (&Sset_window_start);
  defsubr (&Swindow_dedicated_p);
  defsubr (&Sset_window_dedicated_p);
  defsubr (&Swindow_use_time);
  defsubr (&Sset_window_buffer);
  defsubr (&Sselect_window);
}
