// Windows: the change functions.  Once per redisplay each frame's windows
// are compared with the snapshot the previous run recorded, and the
// matching hooks run, buffer-locally per window and globally per frame.

#include "frames_windows/window.h"
#include "frames_windows/frame_select.h"
#include "command_loop/keyboard.h"
#include "lisp_library/fns.h"

#include <climits>

lisp_value old_selected_window;
// Set when a hook ran or a frame's state changed: the run then records
// every frame anew.
static bool window_change_record_frames;

// ---- The snapshot ----

// Record W and its following siblings (and their subtrees) under STAMP;
// return COUNT plus the number of live windows recorded.
static int64_t
window_change_record_windows (lisp_value window, int stamp, int64_t count)
{
  for (; WINDOWP (window); window = XWINDOW (window)->next)
    {
      struct window *w = XWINDOW (window);
      if (WINDOWP (w->buffer))
        count = window_change_record_windows (w->buffer, stamp, count);
      else if (BUFFERP (w->buffer))
        {
          w->change_stamp = stamp;
          w->old_buffer = w->buffer;
          w->old_pixel_width = w->pixel_width;
          w->old_pixel_height = w->pixel_height;
          w->old_body_pixel_width = window_body_width (w, UNIT_PIXELS);
          w->old_body_pixel_height = window_body_height (w, UNIT_PIXELS);
          count++;
        }
    }
  return count;
}

// The unwind action of a run: it records even when a hook exits
// non-locally, so that the next run compares with this one.
static void
window_change_record (void)
{
  if (window_change_record_frames)
    for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
      {
        struct frame *f = XFRAME (XCAR (tail));
        f->old_selected_window = f->selected_window;
        // A stamp of 0 would match windows never recorded.
        int stamp = f->change_stamp == INT_MAX ? INT_MIN : f->change_stamp + 1;
        f->change_stamp = stamp == 0 ? 1 : stamp;
        f->number_of_windows = window_change_record_windows (f->root_window, f->change_stamp, 0);
        f->window_change = f->window_state_change = false;
      }
  old_selected_window = selected_window;
  old_selected_frame = selected_frame;
}

// ---- Running ----

// Call each function of FUNCTIONS (skipping t) with no arguments.
static void
call_each (lisp_value functions)
{
  for (; CONSP (functions); functions = XCDR (functions))
    if (!EQ (XCAR (functions), Qt))
      call0 (XCAR (functions));
}

// Run SYMBOL's functions for TARGET, a window or a frame: its value in
// BUFFER when it is local there, else (BUFFER nil) its default value.
// Errors are reported, not passed on; a dead target hears nothing more.
static void
run_window_change_functions_1 (lisp_value symbol, lisp_value buffer, lisp_value target)
{
  lisp_value functions = Qnil;
  if (NILP (buffer))
    functions = Fdefault_value (symbol);
  else if (!NILP (Flocal_variable_p (symbol, buffer)))
    functions = buffer_local_value (symbol, buffer);
  for (; CONSP (functions); functions = XCDR (functions))
    {
      lisp_value fn = XCAR (functions);
      if (EQ (fn, Qt))
        continue;
      if (WINDOWP (target) ? !WINDOW_LIVE_P (target) : !FRAME_LIVE_P (XFRAME (target)))
        return;
      window_change_record_frames = true;
      lisp_value args[] = { fn, target };
      safe_funcall (2, args);
    }
}

// The live windows of W's tree and its following siblings, pushed on
// LIST last first.
static lisp_value
live_windows (lisp_value window, lisp_value list)
{
  for (; WINDOWP (window); window = XWINDOW (window)->next)
    if (WINDOWP (XWINDOW (window)->buffer))
      list = live_windows (XWINDOW (window)->buffer, list);
    else if (BUFFERP (XWINDOW (window)->buffer))
      list = Fcons (window, list);
  return list;
}

void
run_window_change_functions (void)
{
  lisp_value sf = selected_frame, old_sf = old_selected_frame;
  bool run_state_hook = false;
  specpdl_ref count = SPECPDL_INDEX ();
  window_change_record_frames = false;
  record_unwind_protect_void (window_change_record);
  specbind (Qinhibit_redisplay, Qt);

  for (lisp_value frames = Vframe_list; CONSP (frames); frames = XCDR (frames))
    {
      lisp_value frame = XCAR (frames);
      struct frame *f = XFRAME (frame);
      bool selected_frame_moved = !EQ (sf, old_sf) && (EQ (frame, old_sf) || EQ (frame, sf));
      bool frame_selection_moved = !EQ (f->old_selected_window, f->selected_window);
      bool windows_changed = f->window_change;
      if (!FRAME_LIVE_P (f) || !f->can_set_window_size || !f->after_make_frame)
        continue;
      if (!(windows_changed || selected_frame_moved || frame_selection_moved
            || f->window_state_change))
        continue;

      lisp_value windows = Fnreverse (live_windows (f->root_window, Qnil));
      int64_t n = list_length (windows);
      bool buffers_changed = false, sizes_changed = false;
      for (; CONSP (windows); windows = XCDR (windows))
        {
          lisp_value window = XCAR (windows);
          struct window *w = XWINDOW (window);
          if (!BUFFERP (w->buffer))
            continue;
          bool buffer_changed = windows_changed
                                && (!EQ (w->buffer, w->old_buffer)
                                    || w->change_stamp != f->change_stamp);
          bool size_changed = windows_changed
                              && (buffer_changed || w->pixel_width != w->old_pixel_width
                                  || w->pixel_height != w->old_pixel_height
                                  || window_body_width (w, UNIT_PIXELS) != w->old_body_pixel_width
                                  || window_body_height (w, UNIT_PIXELS)
                                       != w->old_body_pixel_height);
          if (buffer_changed)
            run_window_change_functions_1 (Qwindow_buffer_change_functions, w->buffer, window);
          if (size_changed && BUFFERP (w->buffer))
            run_window_change_functions_1 (Qwindow_size_change_functions, w->buffer, window);
          bool selection_changed
            = (selected_frame_moved
               && (EQ (window, old_selected_window) || EQ (window, selected_window)))
              || (frame_selection_moved
                  && (EQ (window, f->old_selected_window) || EQ (window, f->selected_window)));
          if (selection_changed && BUFFERP (w->buffer))
            run_window_change_functions_1 (Qwindow_selection_change_functions, w->buffer, window);
          buffers_changed |= buffer_changed;
          sizes_changed |= size_changed;
          if ((buffer_changed || size_changed || selection_changed) && BUFFERP (w->buffer))
            run_window_change_functions_1 (Qwindow_state_change_functions, w->buffer, window);
        }

      bool window_gone = n < f->number_of_windows;
      if ((buffers_changed || window_gone) && FRAME_LIVE_P (f))
        run_window_change_functions_1 (Qwindow_buffer_change_functions, Qnil, frame);
      if (sizes_changed && FRAME_LIVE_P (f))
        run_window_change_functions_1 (Qwindow_size_change_functions, Qnil, frame);
      if ((selected_frame_moved || frame_selection_moved) && FRAME_LIVE_P (f))
        run_window_change_functions_1 (Qwindow_selection_change_functions, Qnil, frame);
      if ((selected_frame_moved || frame_selection_moved || buffers_changed || window_gone
           || sizes_changed || f->window_state_change)
          && FRAME_LIVE_P (f))
        {
          run_window_change_functions_1 (Qwindow_state_change_functions, Qnil, frame);
          window_change_record_frames = true;
          run_state_hook = true;
        }
      if ((sizes_changed || window_gone) && FRAME_LIVE_P (f))
        run_window_configuration_change_hook (f);
    }

  if (run_state_hook && !NILP (Vwindow_state_change_hook))
    safe_run_hooks (Qwindow_state_change_hook);
  unbind_to (count, Qnil);
}

// ---- The configuration hook ----

void
select_window_norecord (lisp_value window)
{
  if (WINDOW_LIVE_P (window))
    select_window (window, Qt, false);
}

void
run_window_configuration_change_hook (struct frame *f)
{
  lisp_value global = Fdefault_value (Qwindow_configuration_change_hook);
  lisp_value frame = make_lisp_ptr (f, Lisp_Vectorlike);
  if (NILP (Vrun_hooks) || !f->can_set_window_size || !f->after_make_frame)
    return;
  specpdl_ref count = SPECPDL_INDEX ();
  lisp_value shown = XWINDOW (selected_window)->buffer;
  if (!EQ (shown, Fcurrent_buffer ()))
    {
      record_unwind_current_buffer ();
      Fset_buffer (shown);
    }
  if (!EQ (frame, selected_frame))
    {
      record_unwind_protect (select_frame_norecord, selected_frame);
      select_frame_norecord (frame);
    }
  for (lisp_value windows = Fwindow_list (frame, Qlambda, Qnil); CONSP (windows);
       windows = XCDR (windows))
    {
      lisp_value window = XCAR (windows);
      lisp_value buffer = XWINDOW (window)->buffer;
      if (!BUFFERP (buffer) || NILP (Flocal_variable_p (Qwindow_configuration_change_hook, buffer)))
        continue;
      specpdl_ref inner = SPECPDL_INDEX ();
      record_unwind_protect (select_window_norecord, selected_window);
      select_window_norecord (window);
      call_each (buffer_local_value (Qwindow_configuration_change_hook, buffer));
      unbind_to (inner, Qnil);
    }
  call_each (global);
  unbind_to (count, Qnil);
}

DEFUN ("run-window-configuration-change-hook", Frun_window_configuration_change_hook,
       Srun_window_configuration_change_hook, 0, 1, 0,
       doc: /* Run `window-configuration-change-hook' for FRAME.
FRAME nil means the selected frame.  Its windows' buffer-local functions
run with each window selected, then the global ones.  */)
  (lisp_value frame)
{
  run_window_configuration_change_hook (decode_live_frame (frame));
  return Qnil;
}

DEFUN ("run-window-scroll-functions", Frun_window_scroll_functions,
       Srun_window_scroll_functions, 0, 1, 0,
       doc: /* Run `window-scroll-functions' for WINDOW.
WINDOW nil means the selected window; the functions get WINDOW as given
and the position of its start.  */)
  (lisp_value window)
{
  struct window *w = decode_live_window (window);
  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_current_buffer ();
  Fset_buffer (w->buffer);
  if (!NILP (Vwindow_scroll_functions))
    run_hook_with_args_2 (Qwindow_scroll_functions, window, Fmarker_position (w->start));
  unbind_to (count, Qnil);
  return Qnil;
}

DEFUN ("old-selected-window", Fold_selected_window, Sold_selected_window, 0, 0, 0,
       doc: /* Return the selected window as of the last run of the window change functions.  */)
  (void)
{
  return old_selected_window;
}

DEFUN ("frame-old-selected-window", Fframe_old_selected_window, Sframe_old_selected_window, 0, 1, 0,
       doc: /* Return FRAME's selected window as of the last run of the window change functions.
FRAME nil means the selected frame.  */)
  (lisp_value frame)
{
  return decode_live_frame (frame)->old_selected_window;
}

void
syms_of_window_change (void)
{
  DEFSYM (Qwindow_buffer_change_functions, "window-buffer-change-functions");
  DEFSYM (Qwindow_size_change_functions, "window-size-change-functions");
  DEFSYM (Qwindow_selection_change_functions, "window-selection-change-functions");
  DEFSYM (Qwindow_state_change_functions, "window-state-change-functions");
  DEFSYM (Qwindow_state_change_hook, "window-state-change-hook");
  DEFSYM (Qwindow_configuration_change_hook, "window-configuration-change-hook");
  DEFSYM (Qwindow_scroll_functions, "window-scroll-functions");

  DEFVAR_LISP ("window-buffer-change-functions", Vwindow_buffer_change_functions,
               doc: /* Functions called during redisplay when window buffers have changed.
Globally each gets a frame; buffer-locally, a window showing the buffer.  */);
  Vwindow_buffer_change_functions = Qnil;
  DEFVAR_LISP ("window-size-change-functions", Vwindow_size_change_functions,
               doc: /* Functions called during redisplay when window sizes have changed.  */);
  Vwindow_size_change_functions = Qnil;
  DEFVAR_LISP ("window-selection-change-functions", Vwindow_selection_change_functions,
               doc: /* Functions called during redisplay when the selected window has changed.  */);
  Vwindow_selection_change_functions = Qnil;
  DEFVAR_LISP ("window-state-change-functions", Vwindow_state_change_functions,
               doc: /* Functions called during redisplay when the window state changed.  */);
  Vwindow_state_change_functions = Qnil;
  DEFVAR_LISP ("window-state-change-hook", Vwindow_state_change_hook,
               doc: /* Functions called during redisplay when the window state changed.  */);
  Vwindow_state_change_hook = Qnil;
  DEFVAR_LISP ("window-configuration-change-hook", Vwindow_configuration_change_hook,
               doc: /* Functions called during redisplay when window configuration has changed.  */);
  Vwindow_configuration_change_hook = Qnil;

  old_selected_window = Qnil;
  staticpro (&old_selected_window);

  defsubr (&Srun_window_configuration_change_hook);
  defsubr (&Srun_window_scroll_functions);
  defsubr (&Sold_selected_window);
  defsubr (&Sframe_old_selected_window);
}
