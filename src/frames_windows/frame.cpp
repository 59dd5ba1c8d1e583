// Frames: the initial frame F1 on the initial terminal, the selected
// frame, and frame parameters.

#include "frames_windows/window.h"

lisp_value selected_frame;
void init_window_once (lisp_value frame, lisp_value buffer, lisp_value minibuf);

static struct frame *
decode_live_frame (lisp_value frame)
{
  if (NILP (frame))
    frame = selected_frame;
  CHECK_TYPE (FRAMEP (frame) && FRAME_LIVE_P (XFRAME (frame)), Qframe_live_p, frame);
  return XFRAME (frame);
}

static lisp_value
make_frame (void)
{
  struct frame *f = ALLOCATE_PSEUDOVECTOR (struct frame, cols, PVEC_FRAME);
  lisp_value *slot = &f->name;
  for (lisp_value *end = &f->terminal; slot <= end; slot++)
    *slot = Qnil;
  f->cols = 80;
  f->lines = 25;
  f->menu_bar_lines = 1;
  f->explicit_name = false;
  return make_lisp_ptr (f, Lisp_Vectorlike);
}

void
init_frame_once (void)
{
  lisp_value frame = make_frame ();
  struct frame *f = XFRAME (frame);
  f->name = build_string ("F1");
  // The initial terminal has no object of its own yet: type 0 is enough
  // to tell a live frame.
  f->terminal = make_fixnum (0);
  selected_frame = frame;
  Vterminal_frame = frame;
  lisp_value minibuf = Fget_buffer_create (build_string (" *Minibuf-0*"), Qnil);
  init_window_once (frame, Fcurrent_buffer (), minibuf);
}

DEFUN ("framep", Fframep, Sframep, 1, 1, 0,
       doc: /* Return non-nil if OBJECT is a frame: t for a text terminal's frame.  */)
  (lisp_value object)
{
  return FRAMEP (object) ? Qt : Qnil;
}

DEFUN ("frame-live-p", Fframe_live_p, Sframe_live_p, 1, 1, 0,
       doc: /* Return non-nil if OBJECT is a frame which has not been deleted.  */)
  (lisp_value object)
{
  return FRAMEP (object) && FRAME_LIVE_P (XFRAME (object)) ? Fframep (object) : Qnil;
}

DEFUN ("selected-frame", Fselected_frame, Sselected_frame, 0, 0, 0,
       doc: /* Return the frame that is now selected.  */)
  (void)
{
  return selected_frame;
}

// The live frame FRAME_OR_WINDOW names: a window stands for its frame,
// nil for the selected one.
static struct frame *
frame_of (lisp_value frame_or_window)
{
  if (WINDOWP (frame_or_window))
    frame_or_window = XWINDOW (frame_or_window)->frame;
  return decode_live_frame (frame_or_window);
}

DEFUN ("frame-root-window", Fframe_root_window, Sframe_root_window, 0, 1, 0,
       doc: /* Return the root window of FRAME-OR-WINDOW (default the selected frame).  */)
  (lisp_value frame_or_window)
{
  return frame_of (frame_or_window)->root_window;
}

DEFUN ("frame-selected-window", Fframe_selected_window, Sframe_selected_window, 0, 1, 0,
       doc: /* Return the selected window of FRAME-OR-WINDOW (default the selected frame).  */)
  (lisp_value frame_or_window)
{
  return frame_of (frame_or_window)->selected_window;
}

static lisp_value
frame_parameter (struct frame *f, lisp_value parameter)
{
  if (EQ (parameter, Qname))
    return f->name;
  if (EQ (parameter, Qwidth))
    return make_fixnum (f->cols);
  if (EQ (parameter, Qheight))
    return make_fixnum (f->lines - f->menu_bar_lines);
  if (EQ (parameter, Qmenu_bar_lines))
    return make_fixnum (f->menu_bar_lines);
  if (EQ (parameter, Qminibuffer))
    return f->minibuffer_window;
  if (EQ (parameter, Qbuffer_list))
    return f->buffer_list;
  if (EQ (parameter, Qburied_buffer_list))
    return f->buried_buffer_list;
  return Fcdr (Fassq (parameter, f->param_alist));
}

DEFUN ("frame-parameter", Fframe_parameter, Sframe_parameter, 2, 2, 0,
       doc: /* Return FRAME's value for parameter PARAMETER.  */)
  (lisp_value frame, lisp_value parameter)
{
  CHECK_SYMBOL (parameter);
  return frame_parameter (decode_live_frame (frame), parameter);
}

DEFUN ("frame-parameters", Fframe_parameters, Sframe_parameters, 0, 1, 0,
       doc: /* Return the parameters-alist of frame FRAME.  */)
  (lisp_value frame)
{
  struct frame *f = decode_live_frame (frame);
  lisp_value alist = Fcopy_alist (f->param_alist);
  lisp_value own[] = { Qburied_buffer_list, Qbuffer_list, Qminibuffer, Qmenu_bar_lines,
                       Qheight, Qwidth, Qname };
  for (lisp_value p : own)
    alist = Fcons (Fcons (p, frame_parameter (f, p)), alist);
  return alist;
}

void
syms_of_frame (void)
{
  DEFSYM (Qframep, "framep");
  DEFSYM (Qframe_live_p, "frame-live-p");
  DEFSYM (Qname, "name");
  DEFSYM (Qwidth, "width");
  DEFSYM (Qheight, "height");
  DEFSYM (Qmenu_bar_lines, "menu-bar-lines");
  DEFSYM (Qminibuffer, "minibuffer");
  DEFSYM (Qbuffer_list, "buffer-list");
  DEFSYM (Qburied_buffer_list, "buried-buffer-list");
  staticpro (&selected_frame);
  selected_frame = Qnil;

  DEFVAR_LISP ("terminal-frame", Vterminal_frame,
               doc: /* The initial frame-object, which represents the terminal's screen.  */);
  Vterminal_frame = Qnil;

  defsubr (&Sframep);
  defsubr (&Sframe_live_p);
  defsubr (&Sselected_frame);
  defsubr (&Sframe_root_window);
  defsubr (&Sframe_selected_window);
  defsubr (&Sframe_parameter);
  defsubr (&Sframe_parameters);
}
