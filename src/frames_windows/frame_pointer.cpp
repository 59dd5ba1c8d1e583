// Hiding the mouse pointer while the user types, two small frame
// primitives, the monitor attribute lists of a window system, and the
// variables of window-system frames.

#include "frames_windows/frame_parms.h"

#include <cstdlib>

// ---- The pointer ----

void
frame_make_pointer_invisible (struct frame *f)
{
  if (NILP (Vmake_pointer_invisible) || !f || !FRAME_LIVE_P (f) || f->pointer_invisible)
    return;
  struct terminal *t = frame_terminal (f);
  if (t->pointer_visibility_hook)
    {
      f->mouse_moved = false;
      t->pointer_visibility_hook (f, true);
      f->pointer_invisible = true;
    }
}

void
frame_make_pointer_visible (struct frame *f)
{
  // Shown again only once the mouse moved, whatever the variable says now.
  if (!f || !FRAME_LIVE_P (f) || !f->pointer_invisible || !f->mouse_moved)
    return;
  struct terminal *t = frame_terminal (f);
  if (t->pointer_visibility_hook)
    {
      t->pointer_visibility_hook (f, false);
      f->pointer_invisible = false;
    }
}

DEFUN ("frame-pointer-visible-p", Fframe_pointer_visible_p, Sframe_pointer_visible_p, 0, 1, 0,
       doc: /* Return t if the mouse pointer displayed on FRAME is visible.
Otherwise it returns nil.  FRAME omitted or nil means the selected
frame.  This is useful when `make-pointer-invisible' is set.  */)
  (lisp_value frame)
{
  return decode_any_frame (frame)->pointer_invisible ? Qnil : Qt;
}

DEFUN ("frame--set-was-invisible", Fframe__set_was_invisible, Sframe__set_was_invisible, 2, 2, 0,
       doc: /* Set FRAME's was-invisible flag if WAS-INVISIBLE is non-nil.
This flag is set on a frame that was made invisible before it was first
shown.  Return the new value.  */)
  (lisp_value frame, lisp_value was_invisible)
{
  struct frame *f = decode_live_frame (frame);
  f->was_invisible = !NILP (was_invisible);
  return f->was_invisible ? Qt : Qnil;
}

DEFUN ("reconsider-frame-fonts", Freconsider_frame_fonts, Sreconsider_frame_fonts, 1, 1, 0,
       doc: /* Choose the font of FRAME again, after the font settings changed.
FRAME nil means the selected frame; it must be a window-system frame.  */)
  (lisp_value frame)
{
  struct frame *f = decode_live_frame (frame);
  if (!FRAME_WINDOW_P (f))
    error ("Window system frame should be used");
  lisp_value font = get_frame_param (f, Qfont_parameter);
  lisp_value params = NILP (font) ? Qnil : list1 (Fcons (Qfont, font));
  struct terminal *t = frame_terminal (f);
  if (t->rif && t->rif->default_font_parameter)
    t->rif->default_font_parameter (f, params);
  call2 (Qface_set_after_frame_default, frame, params);
  // The faces may have stored a font of their own.
  if (!NILP (font))
    store_frame_param (make_lisp_ptr (f, Lisp_Vectorlike), Qfont_parameter, font);
  return Qnil;
}

// ---- Monitors ----

static lisp_value
rect_list (const MonitorInfo::rect &r)
{
  return list4 (make_fixnum (r.x), make_fixnum (r.y), make_fixnum (r.width),
                make_fixnum (r.height));
}

lisp_value
make_monitor_attribute_list (struct MonitorInfo *monitors, int n, int primary, lisp_value frames,
                             const char *source)
{
  lisp_value result = Qnil, primary_attributes = Qnil;
  for (int i = 0; i < n; i++)
    {
      const MonitorInfo &m = monitors[i];
      if (m.geom.width == 0)
        continue;
      lisp_value attributes = Qnil;
      // Pushed last to first: name, geometry, workarea, mm-size, frames, source.
      if (source)
        attributes = Fcons (Fcons (Qsource, build_string (source)), attributes);
      attributes = Fcons (Fcons (Qframes, AREF (frames, i)), attributes);
      attributes = Fcons (Fcons (Qmm_size, list2 (make_fixnum (m.mm_width),
                                                  make_fixnum (m.mm_height))),
                          attributes);
      attributes = Fcons (Fcons (Qworkarea, rect_list (m.work)), attributes);
      attributes = Fcons (Fcons (Qgeometry, rect_list (m.geom)), attributes);
      if (m.name)
        attributes = Fcons (Fcons (Qname, build_string (m.name)), attributes);
      if (i == primary)
        primary_attributes = attributes;
      else
        result = Fcons (attributes, result);
    }
  return NILP (primary_attributes) ? result : Fcons (primary_attributes, result);
}

void
free_monitors (struct MonitorInfo *monitors, int n)
{
  for (int i = 0; i < n; i++)
    free (monitors[i].name);
  free (monitors);
}

void
syms_of_frame_pointer (void)
{
  DEFSYM (Qface_set_after_frame_default, "face-set-after-frame-default");
  DEFSYM (Qsource, "source");
  DEFSYM (Qframes, "frames");
  DEFSYM (Qmm_size, "mm-size");
  DEFSYM (Qgeometry, "geometry");
  DEFSYM (Qparent_id, "parent-id");
  DEFSYM (Qwindow_id, "window-id");

  DEFVAR_LISP ("make-pointer-invisible", Vmake_pointer_invisible,
               doc: /* If non-nil, make the mouse pointer invisible while typing.
It becomes visible again when the mouse is moved.  */);
  Vmake_pointer_invisible = Qt;
  DEFVAR_LISP ("frame-alpha-lower-limit", Vframe_alpha_lower_limit,
               doc: /* The lowest opacity that frames may be given, in percent.  */);
  Vframe_alpha_lower_limit = make_fixnum (20);
  DEFVAR_BOOL ("scroll-bar-adjust-thumb-portion", scroll_bar_adjust_thumb_portion_p,
               doc: /* Whether the scroll-bar thumb shrinks at the end of the buffer.  */);
  scroll_bar_adjust_thumb_portion_p = true;
  DEFVAR_LISP ("mouse-highlight", Vmouse_highlight,
               doc: /* If non-nil, clickable text is highlighted when the mouse is over it.
A number means hide the highlight for that many seconds after typing.  */);
  Vmouse_highlight = Qt;
  DEFVAR_LISP ("move-frame-functions", Vmove_frame_functions,
               doc: /* Functions run with one argument, a frame, after it moved.  */);
  Vmove_frame_functions = Qnil;
  DEFVAR_LISP ("menu-bar-mode", Vmenu_bar_mode,
               doc: /* Non-nil if Menu-Bar mode is enabled.  */);
  Vmenu_bar_mode = Qt;
  DEFVAR_LISP ("tab-bar-mode", Vtab_bar_mode,
               doc: /* Non-nil if Tab-Bar mode is enabled.  */);
  Vtab_bar_mode = Qnil;
  DEFVAR_LISP ("tool-bar-mode", Vtool_bar_mode,
               doc: /* Non-nil if Tool-Bar mode is enabled.  */);
  Vtool_bar_mode = Qt;
  DEFVAR_LISP ("resize-mini-frames", Vresize_mini_frames,
               doc: /* Whether minibuffer-only frames follow the size of their contents.  */);
  Vresize_mini_frames = Qnil;
  DEFVAR_LISP ("focus-follows-mouse", Vfocus_follows_mouse,
               doc: /* Non-nil if the window system gives the focus to the frame under the mouse.  */);
  Vfocus_follows_mouse = Qnil;
  DEFVAR_BOOL ("frame-resize-pixelwise", frame_resize_pixelwise,
               doc: /* Non-nil means frames may be resized by pixels, not whole characters.  */);
  frame_resize_pixelwise = false;
  DEFVAR_BOOL ("tooltip-reuse-hidden-frame", tooltip_reuse_hidden_frame,
               doc: /* Non-nil means a hidden tooltip frame is shown again for the next tooltip.  */);
  tooltip_reuse_hidden_frame = false;
  DEFVAR_BOOL ("use-system-tooltips", use_system_tooltips,
               doc: /* Non-nil means tooltips are drawn by the window system.  */);
  use_system_tooltips = true;
  DEFVAR_LISP ("frame-internal-parameters", Vframe_internal_parameters,
               doc: /* Frame parameters that are not saved with a frame's state.  */);
  Vframe_internal_parameters = list3 (Qname, Qparent_id, Qwindow_id);

  defsubr (&Sframe_pointer_visible_p);
  defsubr (&Sframe__set_was_invisible);
  defsubr (&Sreconsider_frame_fonts);
}
