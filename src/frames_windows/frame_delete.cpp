// Frames: deletion, visibility, and the mouse position in frame
// coordinates.

#include "faces_fonts/font.h"
#include "frames_windows/frame_select.h"
#include "display_layout/glyph_matrix.h"
#include "command_loop/minibuf.h"

#include "command_loop/keyboard_kboard.h"
#include "lisp_library/fns.h"
#include "lisp_objects/bignum.h"
#include "terminals/terminal.h"

#include <algorithm>

// ---- Which frames remain ----

static lisp_value
parent_of (struct frame *f)
{
  lisp_value parent = get_frame_param (f, Qparent_frame);
  return FRAMEP (parent) ? parent : Qnil;
}

bool
other_frames (struct frame *f, bool invisible, bool force)
{
  for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
    {
      struct frame *f1 = XFRAME (XCAR (tail));
      if (f1 == f || f1->tooltip || !NILP (parent_of (f1)))
        continue;
      if (!invisible && !NILP (get_frame_param (f1, Qdelete_before)))
        continue;
      if (f1->visible || f1->iconified || (!invisible && force)
          || (FRAME_WINDOW_P (f1) && !FRAME_WINDOW_P (f)))
        return true;
    }
  return false;
}

// Signal unless a frame other than F would remain usable.
static void
check_other_frames (struct frame *f, lisp_value force)
{
  if (!other_frames (f, false, !NILP (force)))
    {
      if (NILP (force))
        error ("Attempt to delete the sole visible or iconified frame");
      error ("Attempt to delete the only frame");
    }
}

static bool
own_minibuffer_p (lisp_value frame)
{
  lisp_value mini = XFRAME (frame)->minibuffer_window;
  return WINDOWP (mini) && EQ (XWINDOW (mini)->frame, frame);
}

// Run HOOK with FRAME, errors reported and swallowed; with NOTLISP the
// call is queued for the next safe point instead.  Nothing runs before
// the Lisp world exists.
static void
run_frame_hook (lisp_value hook, lisp_value frame, bool notlisp)
{
  if (NILP (Vrun_hooks))
    return;
  if (notlisp)
    {
      lisp_value call = list3 (Qrun_hook_with_args, hook, frame);
      pending_funcalls = nconc2 (pending_funcalls, list1 (call));
      return;
    }
  lisp_value args[] = { Qrun_hook_with_args, hook, frame };
  safe_funcall (3, args);
}

// ---- Deleting a frame ----

// The frame to select once FRAME, the selected frame, goes: a visible
// one on its terminal, else any other live one; nil when there is none.
static lisp_value
frame_to_select_instead (lisp_value frame)
{
  struct frame *f = XFRAME (frame);
  for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
    {
      struct frame *f1 = XFRAME (XCAR (tail));
      if (f1 != f && !f1->tooltip && EQ (f1->terminal, f->terminal) && f1->visible)
        return XCAR (tail);
    }
  // A text terminal's top frame would be preferred here once text
  // terminals exist.
  for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
    {
      struct frame *f1 = XFRAME (XCAR (tail));
      if (f1 != f && FRAME_LIVE_P (f1) && !f1->tooltip)
        return XCAR (tail);
    }
  return Qnil;
}

// KB's new default minibuffer frame once FRAME went: its first
// minibuffer-only frame, else its last frame with a mini-window of its
// own, else nil when KB has no frame left.
static lisp_value
new_default_minibuffer_frame (kboard *kb)
{
  lisp_value last_own = Qnil;
  bool any = false;
  for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
    {
      struct frame *f1 = XFRAME (XCAR (tail));
      if (frame_kboard (f1) != kb)
        continue;
      any = true;
      if (EQ (f1->root_window, f1->minibuffer_window))
        return XCAR (tail);
      if (own_minibuffer_p (XCAR (tail)))
        last_own = XCAR (tail);
    }
  // Surrogate frames go with their minibuffer's frame, so a keyboard with
  // frames always keeps one that has a mini-window.
  if (any && NILP (last_own))
    tolva_abort ();
  return last_own;
}

// Take FRAME's windows and lists away and make it dead.
static void
dismantle_frame (lisp_value frame)
{
  struct frame *f = XFRAME (frame);
  free_glyphs (f);
  delete_all_child_windows (f->root_window);
  f->root_window = Qnil;
  Vframe_list = Fdelq (frame, Vframe_list);
  f->visible = 0;
  f->iconified = false;
  f->buffer_list = Qnil;
  f->buried_buffer_list = Qnil;
  // The frame gives up its share of its display's font caches.
  font_update_drivers (f, Qnil);
  free_font_driver_list (f);
  if (auto hook = frame_terminal (f)->free_frame_resources_hook)
    hook (f);
  f->terminal = Qnil;
}

lisp_value
delete_frame (lisp_value frame, lisp_value force)
{
  struct frame *f = decode_any_frame (frame);
  frame = make_lisp_ptr (f, Lisp_Vectorlike);
  if (!FRAME_LIVE_P (f))
    return Qnil;
  bool notlisp = EQ (force, Qnotlisp);
  if (!notlisp)
    check_other_frames (f, force);

  // Child frames and frames that asked to go first go now, except a child
  // whose mini-window FRAME uses: that one becomes a top-level frame and
  // is settled last.
  lisp_value minibuffer_child = Qnil;
  bool top_level = NILP (parent_of (f));
  for (lisp_value tail = Fcopy_sequence (Vframe_list); CONSP (tail); tail = XCDR (tail))
    {
      lisp_value frame1 = XCAR (tail);
      struct frame *f1 = XFRAME (frame1);
      if (f1 == f || f1->tooltip || !FRAME_LIVE_P (f1))
        continue;
      if (EQ (parent_of (f1), frame))
        {
          if (own_minibuffer_p (frame1) && !own_minibuffer_p (frame)
              && EQ (f->minibuffer_window, f1->minibuffer_window))
            {
              Fmodify_frame_parameters (frame1, list1 (Fcons (Qparent_frame, Qnil)));
              minibuffer_child = frame1;
            }
          else
            delete_frame (frame1, Qnil);
        }
      else if (top_level && EQ (get_frame_param (f1, Qdelete_before), frame))
        delete_frame (frame1, Qnil);
    }

  // Frames whose minibuffer is FRAME's cannot outlive it.
  if (own_minibuffer_p (frame))
    for (lisp_value tail = Fcopy_sequence (Vframe_list); CONSP (tail); tail = XCDR (tail))
      {
        lisp_value frame1 = XCAR (tail);
        struct frame *f1 = XFRAME (frame1);
        if (f1 == f || !FRAME_LIVE_P (f1) || !WINDOWP (f1->minibuffer_window)
            || !EQ (XWINDOW (f1->minibuffer_window)->frame, frame))
          continue;
        if (!notlisp)
          error ("Attempt to delete a surrogate minibuffer frame");
        delete_frame (frame1, Qnotlisp);
      }

  if (!f->tooltip)
    run_frame_hook (Qdelete_frame_functions, frame, notlisp);
  // The hooks may have deleted FRAME, or other frames.
  if (!FRAME_LIVE_P (f))
    return Qnil;
  if (!notlisp)
    check_other_frames (f, force);

  if (EQ (frame, selected_frame))
    {
      lisp_value other = frame_to_select_instead (frame);
      // Without another frame (only a deletion from code that cannot run
      // Lisp gets here) the dead frame stays selected: such a deletion
      // ends its terminal, and nothing selects on it afterwards.
      if (!NILP (other))
        do_switch_frame (other, false, true, Qnil);
    }
  else
    move_minibuffers_onto_frame (frame, selected_frame, true);

  kboard *kb = frame_kboard (f);
  terminal *t = frame_terminal (f);
  dismantle_frame (frame);
  // The terminal goes with its last frame, and its keyboard with it,
  // unless the terminal's own deletion is deleting this frame.
  if (--t->frame_count == 0 && !notlisp)
    {
      Fdelete_terminal (make_lisp_terminal (t), NILP (force) ? Qt : force);
      kb = nullptr;
    }

  if (EQ (last_nonminibuf_frame, frame))
    {
      last_nonminibuf_frame = Qnil;
      for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
        if (!EQ (XFRAME (XCAR (tail))->root_window, XFRAME (XCAR (tail))->minibuffer_window))
          {
            last_nonminibuf_frame = XCAR (tail);
            break;
          }
    }
  if (kb)
    {
      bool kb_used = false;
      for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
        kb_used |= frame_kboard (XFRAME (XCAR (tail))) == kb;
      if (!kb_used)
        not_single_kboard_state (kb);
      if (EQ (KVAR (kb, Vdefault_minibuffer_frame), frame))
        KVAR (kb, Vdefault_minibuffer_frame) = new_default_minibuffer_frame (kb);
    }

  if (!f->tooltip)
    run_frame_hook (Qafter_delete_frame_functions, frame, notlisp);

  if (FRAMEP (minibuffer_child) && FRAME_LIVE_P (XFRAME (minibuffer_child)))
    {
      struct frame *c = XFRAME (minibuffer_child);
      bool used = false;
      for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
        {
          struct frame *f1 = XFRAME (XCAR (tail));
          used |= f1 != c && !f1->tooltip && EQ (f1->minibuffer_window, c->root_window);
        }
      if (used)
        {
          if (!c->visible && !c->iconified)
            Fmake_frame_visible (minibuffer_child);
        }
      else if (notlisp || other_frames (c, false, !NILP (force)))
        delete_frame (minibuffer_child, Qnotlisp);
    }
  return Qnil;
}

DEFUN ("delete-frame", Fdelete_frame, Sdelete_frame, 0, 2, "",
       doc: /* Delete FRAME, eliminating it from use.
FRAME must be a frame and defaults to the selected one.  Its child frames
and the frames whose `delete-before' parameter is FRAME go too.

A frame may not be deleted if its minibuffer serves as surrogate
minibuffer for another frame.  Normally, you may not delete a frame if
all other frames are invisible, but if the second optional argument
FORCE is non-nil, you may do so.

This function runs `delete-frame-functions' before actually deleting the
frame, and `after-delete-frame-functions' after it.  */)
  (lisp_value frame, lisp_value force)
{
  return delete_frame (frame, NILP (force) ? Qnil : Qt);
}

// ---- Visibility ----

void
make_frame_visible_1 (lisp_value window)
{
  for (; WINDOWP (window); window = XWINDOW (window)->next)
    {
      struct window *w = XWINDOW (window);
      if (WINDOWP (w->buffer))
        make_frame_visible_1 (w->buffer);
      else if (BUFFERP (w->buffer))
        XBUFFER (w->buffer)->display_time = Fcurrent_time ();
    }
}

DEFUN ("make-frame-visible", Fmake_frame_visible, Smake_frame_visible, 0, 1, "",
       doc: /* Make the frame FRAME visible (assuming it is an X window).
If omitted, FRAME defaults to the currently selected frame.  */)
  (lisp_value frame)
{
  struct frame *f = decode_live_frame (frame);
  if (FRAME_WINDOW_P (f))
    if (auto hook = frame_terminal (f)->frame_visible_invisible_hook)
      hook (f, true);
  make_frame_visible_1 (f->root_window);
  return make_lisp_ptr (f, Lisp_Vectorlike);
}

// Signal unless F may be made invisible: some other frame stays usable.
static void
check_may_hide (struct frame *f)
{
  if (!other_frames (f, true, false))
    error ("Attempt to make invisible the sole visible or iconified frame");
}

DEFUN ("make-frame-invisible", Fmake_frame_invisible, Smake_frame_invisible, 0, 2, "",
       doc: /* Make the frame FRAME invisible.
If omitted, FRAME defaults to the currently selected frame.  Normally you
may not make FRAME invisible if all other frames are invisible, but if
the second optional argument FORCE is non-nil, you may do so.  */)
  (lisp_value frame, lisp_value force)
{
  struct frame *f = decode_live_frame (frame);
  if (NILP (force))
    check_may_hide (f);
  // A text terminal's frames are hidden only by showing another.
  if (FRAME_WINDOW_P (f))
    if (auto hook = frame_terminal (f)->frame_visible_invisible_hook)
      hook (f, false);
  return Qnil;
}

DEFUN ("iconify-frame", Ficonify_frame, Siconify_frame, 0, 1, "",
       doc: /* Make the frame FRAME into an icon.
If omitted, FRAME defaults to the currently selected frame.  A child
frame follows `iconify-child-frame'.  */)
  (lisp_value frame)
{
  struct frame *f = decode_live_frame (frame);
  // Bounded by the number of frames, for a circle of parents.
  for (ptrdiff_t limit = list_length (Vframe_list); limit >= 0; limit--)
    {
      lisp_value parent = parent_of (f);
      if (NILP (parent))
        break;
      if (NILP (Viconify_child_frame))
        return Qnil;
      if (EQ (Viconify_child_frame, Qiconify_top_level))
        {
          f = decode_live_frame (parent);
          continue;
        }
      if (EQ (Viconify_child_frame, Qmake_invisible))
        {
          check_may_hide (f);
          return Qnil;
        }
      break;
    }
  // Only a window system can iconify; a text terminal's frame stays.
  if (FRAME_WINDOW_P (f))
    if (auto hook = frame_terminal (f)->iconify_frame_hook)
      hook (f);
  return Qnil;
}

DEFUN ("frame-visible-p", Fframe_visible_p, Sframe_visible_p, 1, 1, 0,
       doc: /* Return t if FRAME is "visible" (actually in use for display).
Return the symbol `icon' if FRAME is iconified, nil otherwise.  */)
  (lisp_value frame)
{
  struct frame *f = decode_live_frame (frame);
  if (f->visible)
    return Qt;
  return f->iconified ? Qicon : Qnil;
}

DEFUN ("visible-frame-list", Fvisible_frame_list, Svisible_frame_list, 0, 0, 0,
       doc: /* Return a list of all frames now \"visible\" (being updated).  */)
  (void)
{
  lisp_value list = Qnil;
  for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
    if (XFRAME (XCAR (tail))->visible)
      list = Fcons (XCAR (tail), list);
  return list;
}

// Select F, a frame whose terminal has no pointer of its own.
static void
select_instead (struct frame *f)
{
  if (f->tooltip)
    error ("Cannot select a tooltip frame");
  do_switch_frame (make_lisp_ptr (f, Lisp_Vectorlike), true, false, Qnil);
}

DEFUN ("raise-frame", Fraise_frame, Sraise_frame, 0, 1, "",
       doc: /* Bring FRAME to the front, so it occludes any frames it overlaps.
If FRAME is invisible or iconified, make it visible.  On a text terminal,
select FRAME instead.  */)
  (lisp_value frame)
{
  struct frame *f = decode_live_frame (frame);
  if (FRAME_TERMCAP_P (f))
    select_instead (f);
  else
    Fmake_frame_visible (make_lisp_ptr (f, Lisp_Vectorlike));
  if (FRAME_WINDOW_P (f))
    if (auto hook = frame_terminal (f)->frame_raise_lower_hook)
      hook (f, true);
  return Qnil;
}

DEFUN ("lower-frame", Flower_frame, Slower_frame, 0, 1, "",
       doc: /* Send FRAME to the back, so it is occluded by any frames that overlap it.  */)
  (lisp_value frame)
{
  struct frame *f = decode_live_frame (frame);
  if (FRAME_WINDOW_P (f))
    if (auto hook = frame_terminal (f)->frame_raise_lower_hook)
      hook (f, false);
  return Qnil;
}

// ---- The mouse ----

lisp_value
mouse_position (bool run_hook_function)
{
  // No terminal reports a pointer yet, so its position is unknown.
  lisp_value x = Qnil, y = Qnil;
  lisp_value retval = Fcons (selected_frame, Fcons (x, y));
  if (run_hook_function && !NILP (Vmouse_position_function))
    retval = call1 (Vmouse_position_function, retval);
  return retval;
}

DEFUN ("mouse-position", Fmouse_position, Smouse_position, 0, 0, 0,
       doc: /* Return a list (FRAME X . Y) giving the current mouse frame and position.
X and Y are in character cells; both are nil when the position is not
known.  `mouse-position-function', when non-nil, filters the value.  */)
  (void)
{
  return mouse_position (true);
}

DEFUN ("mouse-pixel-position", Fmouse_pixel_position, Smouse_pixel_position, 0, 0, 0,
       doc: /* Return a list (FRAME X . Y) giving the current mouse frame and position.
X and Y are in pixels.  */)
  (void)
{
  lisp_value retval = Fcons (selected_frame, Fcons (Qnil, Qnil));
  if (!NILP (Vmouse_position_function))
    retval = call1 (Vmouse_position_function, retval);
  return retval;
}

void
mouse_cell_pixel (struct frame *f, int x, int y, int *px, int *py)
{
  int64_t b = frame_internal_border (f);
  int64_t bars = int64_t (f->tab_bar_lines) + f->menu_bar_lines
                 + (EQ (f->tool_bar_position, Qtop) ? f->tool_bar_lines : 0);
  int64_t pixel_x = b + int64_t (x) * f->column_width + f->column_width / 2;
  int64_t pixel_y = (y < bars ? 0 : b) + int64_t (y) * f->line_height + f->line_height / 2;
  *px = int (std::clamp (pixel_x, int64_t (0), int64_t (f->pixel_width)));
  *py = int (std::clamp (pixel_y, int64_t (0), int64_t (f->pixel_height)));
}

// Move the pointer of FRAME to X, Y (cells when CELLS, else pixels);
// on a frame without a pointer of its own, select FRAME instead.
static lisp_value
set_mouse_position (lisp_value frame, lisp_value x, lisp_value y, bool cells)
{
  struct frame *f = decode_live_frame (frame);
  int ix = int (check_integer_range (x, INT_MIN, INT_MAX));
  int iy = int (check_integer_range (y, INT_MIN, INT_MAX));
  if (FRAME_WINDOW_P (f))
    {
      int px = ix, py = iy;
      if (cells)
        mouse_cell_pixel (f, ix, iy, &px, &py);
      frame_set_mouse_pixel_position (f, px, py);
    }
  else
    select_instead (f);
  return Qnil;
}

DEFUN ("set-mouse-position", Fset_mouse_position, Sset_mouse_position, 3, 3, 0,
       doc: /* Move the mouse pointer to the center of character cell (X,Y) in FRAME.
Coordinates are relative to the frame, not a window.  On a text
terminal FRAME is selected instead.  */)
  (lisp_value frame, lisp_value x, lisp_value y)
{
  return set_mouse_position (frame, x, y, true);
}

DEFUN ("set-mouse-pixel-position", Fset_mouse_pixel_position, Sset_mouse_pixel_position,
       3, 3, 0,
       doc: /* Move the mouse pointer to pixel position (X,Y) in FRAME.
Coordinates are relative to the frame, not a window.  On a text
terminal FRAME is selected instead.  */)
  (lisp_value frame, lisp_value x, lisp_value y)
{
  return set_mouse_position (frame, x, y, false);
}

// ---- The internal border of a child frame ----

internal_border_part
frame_internal_border_part (struct frame *f, int x, int y)
{
  int64_t b = frame_internal_border (f);
  int64_t o = std::max (b, int64_t (f->line_height));
  int64_t w = f->pixel_width, h = f->pixel_height;
  int64_t half_w = w / 2, half_h = h / 2;
  auto in = [] (int64_t lo, int64_t v, int64_t hi) { return lo <= v && v <= hi; };

  if (o < x && x < w - o)
    {
      if (in (0, y, b))
        return INTERNAL_BORDER_TOP_EDGE;
      if (in (h - b, y, h))
        return INTERNAL_BORDER_BOTTOM_EDGE;
      return INTERNAL_BORDER_NONE;
    }
  if (o < y && y < h - o)
    {
      if (in (0, x, b))
        return INTERNAL_BORDER_LEFT_EDGE;
      if (in (w - b, x, w))
        return INTERNAL_BORDER_RIGHT_EDGE;
      return INTERNAL_BORDER_NONE;
    }
  // The corner zones.
  if (in (0, x, b))
    {
      if (in (0, y, half_h))
        return INTERNAL_BORDER_TOP_LEFT_CORNER;
      if (half_h < y && y <= h)
        return INTERNAL_BORDER_BOTTOM_LEFT_CORNER;
      return INTERNAL_BORDER_NONE;
    }
  if (in (w - b, x, w))
    {
      if (in (0, y, half_h))
        return INTERNAL_BORDER_TOP_RIGHT_CORNER;
      if (half_h < y && y <= h)
        return INTERNAL_BORDER_BOTTOM_RIGHT_CORNER;
      return INTERNAL_BORDER_NONE;
    }
  if (in (0, y, b))
    {
      if (in (0, x, half_w))
        return INTERNAL_BORDER_TOP_LEFT_CORNER;
      if (half_w < x && x <= w)
        return INTERNAL_BORDER_TOP_RIGHT_CORNER;
      return INTERNAL_BORDER_NONE;
    }
  if (in (h - b, y, h))
    {
      if (in (0, x, half_w))
        return INTERNAL_BORDER_BOTTOM_LEFT_CORNER;
      if (half_w < x && x <= w)
        return INTERNAL_BORDER_BOTTOM_RIGHT_CORNER;
    }
  return INTERNAL_BORDER_NONE;
}

void
syms_of_frame_delete (void)
{
  DEFSYM (Qnotlisp, "notlisp");
  DEFSYM (Qicon, "icon");
  DEFSYM (Qiconify_top_level, "iconify-top-level");
  DEFSYM (Qmake_invisible, "make-invisible");
  DEFSYM (Qrun_hook_with_args, "run-hook-with-args");
  DEFSYM (Qdelete_frame_functions, "delete-frame-functions");
  DEFSYM (Qafter_delete_frame_functions, "after-delete-frame-functions");

  DEFVAR_LISP ("delete-frame-functions", Vdelete_frame_functions,
               doc: /* Functions run before deleting a frame.
Each is called with the frame about to be deleted as its argument.  */);
  Vdelete_frame_functions = Qnil;
  DEFVAR_LISP ("after-delete-frame-functions", Vafter_delete_frame_functions,
               doc: /* Functions run after deleting a frame.
Each is called with the deleted frame as its argument.  */);
  Vafter_delete_frame_functions = Qnil;
  DEFVAR_LISP ("mouse-position-function", Vmouse_position_function,
               doc: /* If non-nil, function to transform normal value of `mouse-position'.
It is called with the value (FRAME X . Y) and returns the value to use.  */);
  Vmouse_position_function = Qnil;
  DEFVAR_LISP ("iconify-child-frame", Viconify_child_frame,
               doc: /* How to handle iconification of child frames.
nil means do nothing; `iconify-top-level' iconifies the top-level frame
instead; `make-invisible' makes the child frame invisible; anything else
iconifies the child frame itself.  */);
  Viconify_child_frame = Qiconify_top_level;

  defsubr (&Sdelete_frame);
  defsubr (&Smake_frame_visible);
  defsubr (&Smake_frame_invisible);
  defsubr (&Siconify_frame);
  defsubr (&Sframe_visible_p);
  defsubr (&Svisible_frame_list);
  defsubr (&Sraise_frame);
  defsubr (&Slower_frame);
  defsubr (&Smouse_position);
  defsubr (&Smouse_pixel_position);
  defsubr (&Sset_mouse_position);
  defsubr (&Sset_mouse_pixel_position);
}
