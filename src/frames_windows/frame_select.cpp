// Frames: selecting a frame, redirecting keyboard focus between frames,
// and walking the list of frames.

#include "frames_windows/frame_select.h"

#include "command_loop/keyboard_kboard.h"
#include "command_loop/keyboard_ring.h"
#include "command_loop/minibuf.h"
#include "lisp_library/fns.h"
#include "redisplay_output/redisplay.h"
#include "redisplay_output/xdisp.h"
#include "terminals/term.h"
#include "terminals/terminal.h"

lisp_value old_selected_frame;
lisp_value last_nonminibuf_frame;

// ---- Relations between frames ----

static lisp_value
frame_parent (struct frame *f)
{
  lisp_value parent = get_frame_param (f, Qparent_frame);
  return FRAMEP (parent) ? parent : Qnil;
}

bool
frame_ancestor_p (struct frame *ancestor, struct frame *descendant)
{
  // Bounded by the number of frames: a circle of parents (which storing
  // the parameter refuses) could not hang the walk.
  ptrdiff_t limit = list_length (Vframe_list) + 1;
  for (lisp_value p = frame_parent (descendant); FRAMEP (p) && limit-- > 0;
       p = frame_parent (XFRAME (p)))
    if (XFRAME (p) == ancestor)
      return true;
  return false;
}

static bool
minibuffer_only_p (struct frame *f)
{
  return EQ (f->root_window, f->minibuffer_window);
}

// Whether a live minibuffer (of a depth from 1 to minibuf_level) shows in
// the mini-window of F.
static bool
frame_shows_live_minibuffer (struct frame *f)
{
  if (!WINDOW_LIVE_P (f->minibuffer_window))
    return false;
  return this_minibuffer_depth (XWINDOW (f->minibuffer_window)->buffer) > 0;
}

// ---- Selecting a frame ----

lisp_value
do_switch_frame (lisp_value frame, bool track, bool deleting, lisp_value norecord)
{
  // TRACK asks a window system's focus to follow; text terminals have none.
  (void) track;
  lisp_value old = selected_frame;
  struct frame *sf = XFRAME (old);
  eassert (FRAME_LIVE_P (sf));

  if (CONSP (frame) && EQ (XCAR (frame), Qswitch_frame) && CONSP (XCDR (frame)))
    frame = XCAR (XCDR (frame));
  CHECK_TYPE (FRAMEP (frame), Qframep, frame);
  struct frame *f = XFRAME (frame);
  if (!FRAME_LIVE_P (f) || f->tooltip)
    return Qnil;
  if (f == sf)
    return frame;

  if (!deleting)
    {
      struct window *mini = WINDOWP (sf->minibuffer_window) ? XWINDOW (sf->minibuffer_window)
                                                            : nullptr;
      if (mini && EQ (mini->frame, old))
        resize_mini_window (mini, true);
    }

  // A text terminal shows one frame at a time: FRAME covers the one shown.
  if (FRAME_TERMCAP_P (f))
    {
      terminal *t = frame_terminal (f);
      tty_display *tty = static_cast<tty_display *> (t->display);
      if (!EQ (tty->top_frame, frame))
        {
          if (FRAMEP (tty->top_frame))
            {
              struct frame *top = XFRAME (tty->top_frame);
              top->visible = 2;
              if (top->garbaged)
                frame_garbaged = true;
            }
          if (f->visible != 1)
            windows_or_buffers_changed = 63; // the cause: a text terminal's frame shown
          f->visible = 1;
          if (f->garbaged)
            frame_garbaged = true;
          if (tty->Wcm->cols != f->text_cols)
            tty->Wcm->cols = f->text_cols;
          if (tty->Wcm->rows != f->total_lines)
            tty->Wcm->rows = f->total_lines;
          tty_set_top_frame (t, frame);
        }
    }

  sf->select_mini_window_flag = WINDOWP (sf->selected_window)
                                && XWINDOW (sf->selected_window)->mini;
  move_minibuffers_onto_frame (old, frame, deleting);

  if (EQ (f->selected_window, f->minibuffer_window) && !frame_shows_live_minibuffer (f))
    {
      lisp_value mru = call1 (Qget_mru_window, frame);
      if (WINDOW_LIVE_P (mru))
        Fset_frame_selected_window (frame, mru, Qnil);
    }

  selected_frame = frame;

  if (f->select_mini_window_flag && frame_shows_live_minibuffer (f))
    f->selected_window = f->minibuffer_window;
  f->select_mini_window_flag = false;

  if (!minibuffer_only_p (f))
    last_nonminibuf_frame = frame;

  Fselect_window (f->selected_window, norecord);

  // The next event then makes a switch-frame event for its own frame.
  if (!frame_ancestor_p (f, sf))
    internal_last_event_frame = Qnil;
  return frame;
}

void
select_frame_norecord (lisp_value frame)
{
  if (FRAMEP (frame) && FRAME_LIVE_P (XFRAME (frame)))
    do_switch_frame (frame, false, false, Qt);
}

DEFUN ("select-frame", Fselect_frame, Sselect_frame, 1, 2, "e",
       doc: /* Select FRAME.
Subsequent editing commands apply to its selected window.
Optional argument NORECORD non-nil means to neither change the order of
recently selected windows nor the buffer list.  Return FRAME.  */)
  (lisp_value frame, lisp_value norecord)
{
  struct frame *f = decode_live_frame (frame);
  if (f->tooltip)
    error ("Cannot select a tooltip frame");
  return do_switch_frame (make_lisp_ptr (f, Lisp_Vectorlike), true, false, norecord);
}

DEFUN ("handle-switch-frame", Fhandle_switch_frame, Shandle_switch_frame, 1, 1, "^e",
       doc: /* Handle a switch-frame event EVENT.
Switch-frame events are usually bound to this function.  */)
  (lisp_value event)
{
  // The prefix argument survives the event.
  KVAR (current_kboard, Vprefix_arg) = Vcurrent_prefix_arg;
  run_hook (Qmouse_leave_buffer_hook);
  return do_switch_frame (event, false, false, Qnil);
}

DEFUN ("old-selected-frame", Fold_selected_frame, Sold_selected_frame, 0, 0, 0,
       doc: /* Return the old selected frame: the one selected at the last
run of the window change functions.  */)
  (void)
{
  return old_selected_frame;
}

// ---- Lists of frames ----

DEFUN ("frame-list", Fframe_list, Sframe_list, 0, 0, 0,
       doc: /* Return a list of all live frames, tooltip frames excepted.  */)
  (void)
{
  lisp_value list = Qnil;
  for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
    if (!XFRAME (XCAR (tail))->tooltip)
      list = Fcons (XCAR (tail), list);
  return Fnreverse (list);
}

DEFUN ("frame-parent", Fframe_parent, Sframe_parent, 0, 1, 0,
       doc: /* Return the parent frame of FRAME, nil for a top-level frame.  */)
  (lisp_value frame)
{
  return frame_parent (decode_live_frame (frame));
}

DEFUN ("frame-ancestor-p", Fframe_ancestor_p, Sframe_ancestor_p, 2, 2, 0,
       doc: /* Return non-nil if ANCESTOR is an ancestor of DESCENDANT.
ANCESTOR is an ancestor of DESCENDANT when it is either DESCENDANT's
parent frame or an ancestor of DESCENDANT's parent frame.  */)
  (lisp_value ancestor, lisp_value descendant)
{
  struct frame *a = decode_live_frame (ancestor);
  struct frame *d = decode_live_frame (descendant);
  return frame_ancestor_p (a, d) ? Qt : Qnil;
}

// Whether A and B read the same input: text-terminal frames on one
// terminal, or other frames with one keyboard.
static bool
same_input_p (struct frame *a, struct frame *b)
{
  if (FRAME_TERMCAP_P (a) || FRAME_TERMCAP_P (b))
    return FRAME_TERMCAP_P (a) && FRAME_TERMCAP_P (b) && EQ (a->terminal, b->terminal);
  return frame_kboard (a) == frame_kboard (b);
}

lisp_value
candidate_frame (lisp_value candidate, lisp_value frame, lisp_value frame_filter)
{
  struct frame *c = XFRAME (candidate), *f = XFRAME (frame);
  if (!same_input_p (c, f) || !NILP (get_frame_param (c, Qno_other_frame)))
    return Qnil;
  bool ok;
  if (NILP (frame_filter))
    ok = !minibuffer_only_p (c);
  else if (EQ (frame_filter, Qvisible))
    ok = c->visible != 0;
  else if (FIXNUMP (frame_filter) && XFIXNUM (frame_filter) == 0)
    ok = c->visible != 0 || c->iconified;
  else if (WINDOWP (frame_filter))
    {
      lisp_value wf = XWINDOW (frame_filter)->frame;
      ok = EQ (c->minibuffer_window, frame_filter) || EQ (wf, candidate)
           || EQ (wf, c->focus_frame);
    }
  else
    ok = true;
  return ok ? candidate : Qnil;
}

DEFUN ("next-frame", Fnext_frame, Snext_frame, 0, 2, 0,
       doc: /* Return the next frame in the frame list after FRAME.
Only frames on FRAME's terminal that share its input are considered.
FRAME-FILTER nil excludes minibuffer-only frames; `visible' includes only
visible frames; 0 includes visible and iconified frames; a window
includes frames that use it as their minibuffer window, or whose focus
goes to its frame; anything else includes all frames.  */)
  (lisp_value frame, lisp_value frame_filter)
{
  frame = make_lisp_ptr (decode_live_frame (frame), Lisp_Vectorlike);
  // Round the list from its head: past FRAME, the first candidate wins;
  // meeting FRAME again means none did.
  bool passed = false;
  for (int round = 0; round < 2; round++)
    for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
      {
        lisp_value f = XCAR (tail);
        if (EQ (f, frame))
          {
            if (passed)
              return frame;
            passed = true;
          }
        else if (passed && !NILP (candidate_frame (f, frame, frame_filter)))
          return f;
      }
  return frame;
}

DEFUN ("previous-frame", Fprevious_frame, Sprevious_frame, 0, 2, 0,
       doc: /* Return the previous frame in the frame list before FRAME.
It considers only frames on the same terminal as FRAME; FRAME-FILTER is
as in `next-frame'.  */)
  (lisp_value frame, lisp_value frame_filter)
{
  frame = make_lisp_ptr (decode_live_frame (frame), Lisp_Vectorlike);
  lisp_value prev = Qnil;
  for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value f = XCAR (tail);
      if (EQ (f, frame) && !NILP (prev))
        return prev;
      if (!NILP (candidate_frame (f, frame, frame_filter)))
        prev = f;
    }
  // None before FRAME: the last candidate of the list, wrapping round.
  return NILP (prev) ? frame : prev;
}

DEFUN ("last-nonminibuffer-frame", Flast_nonminibuf_frame, Slast_nonminibuf_frame, 0, 0, 0,
       doc: /* Return last non-minibuffer frame selected.  */)
  (void)
{
  return FRAMEP (last_nonminibuf_frame) ? last_nonminibuf_frame : Qnil;
}

// ---- Focus ----

DEFUN ("redirect-frame-focus", Fredirect_frame_focus, Sredirect_frame_focus, 1, 2, 0,
       doc: /* Arrange for keystrokes typed at FRAME to be sent to FOCUS-FRAME.
FOCUS-FRAME nil means keystrokes go to FRAME itself.  FRAME may be a
deleted frame.  Return nil.  */)
  (lisp_value frame, lisp_value focus_frame)
{
  struct frame *f = decode_any_frame (frame);
  if (!NILP (focus_frame))
    decode_live_frame (focus_frame);
  f->focus_frame = focus_frame;
  // No terminal has a focus-rehighlight hook yet; a deleted frame has no
  // terminal to tell at all.
  return Qnil;
}

DEFUN ("frame-focus", Fframe_focus, Sframe_focus, 0, 1, 0,
       doc: /* Return the frame to which FRAME's keystrokes are currently being sent.
The value is nil when they go to FRAME itself.  */)
  (lisp_value frame)
{
  return decode_live_frame (frame)->focus_frame;
}

DEFUN ("x-focus-frame", Fx_focus_frame, Sx_focus_frame, 1, 2, 0,
       doc: /* Set the input focus to FRAME, a window-system frame.
NOACTIVATE non-nil means give FRAME the focus without activating it.  */)
  (lisp_value frame, lisp_value noactivate)
{
  (void) noactivate;
  struct frame *f = decode_live_frame (frame);
  if (!FRAME_WINDOW_P (f))
    error ("Window system frame should be used");
  // No window-system back end has a focus hook to call yet.
  return Qnil;
}

DEFUN ("frame-after-make-frame", Fframe_after_make_frame, Sframe_after_make_frame, 2, 2, 0,
       doc: /* Mark FRAME as made (MADE non-nil) or not, and allow resizing it.
Return MADE.  */)
  (lisp_value frame, lisp_value made)
{
  struct frame *f = decode_live_frame (frame);
  f->after_make_frame = !NILP (made);
  f->inhibit_horizontal_resize = f->inhibit_vertical_resize = false;
  return made;
}

void
syms_of_frame_select (void)
{
  DEFSYM (Qswitch_frame, "switch-frame");
  DEFSYM (Qget_mru_window, "get-mru-window");
  DEFSYM (Qno_other_frame, "no-other-frame");
  DEFSYM (Qmouse_leave_buffer_hook, "mouse-leave-buffer-hook");

  staticpro (&old_selected_frame);
  old_selected_frame = Qnil;
  staticpro (&last_nonminibuf_frame);
  last_nonminibuf_frame = Qnil;

  defsubr (&Sselect_frame);
  defsubr (&Shandle_switch_frame);
  defsubr (&Sold_selected_frame);
  defsubr (&Sframe_list);
  defsubr (&Sframe_parent);
  defsubr (&Sframe_ancestor_p);
  defsubr (&Snext_frame);
  defsubr (&Sprevious_frame);
  defsubr (&Slast_nonminibuf_frame);
  defsubr (&Sredirect_frame_focus);
  defsubr (&Sframe_focus);
  defsubr (&Sx_focus_frame);
  defsubr (&Sframe_after_make_frame);
}
