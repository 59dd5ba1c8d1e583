// STOPGAP: see window_stopgap.h.  Also registers the display variables
// that column and screen-line code reads, until display registers them.

#include "buffers/window_stopgap.h"

static lisp_value stopgap_buffer;
static lisp_value stopgap_pointm;

lisp_value
stopgap_decode_live_window (lisp_value window)
{
  if (!NILP (window))
    wrong_type_argument (Qwindow_live_p, window);
  return window;
}

lisp_value
stopgap_window_buffer (void)
{
  return stopgap_buffer;
}

lisp_value
stopgap_window_point_marker (void)
{
  return stopgap_pointm;
}

void
stopgap_wset_buffer (lisp_value buffer)
{
  stopgap_buffer = buffer;
}

void
syms_of_window_stopgap (void)
{
  DEFSYM (Qwindow_live_p, "window-live-p");
  staticpro (&stopgap_buffer);
  staticpro (&stopgap_pointm);
  stopgap_buffer = Qnil;
  stopgap_pointm = Fmake_marker ();

  DEFVAR_LISP ("truncate-partial-width-windows", Vtruncate_partial_width_windows,
               doc: /* Non-nil means truncate lines in windows narrower than the frame.
An integer N truncates in windows narrower than N columns.  */);
  Vtruncate_partial_width_windows = make_fixnum (50);
  DEFVAR_LISP ("display-line-numbers", Vdisplay_line_numbers,
               doc: /* Non-nil means display line numbers.  */);
  Vdisplay_line_numbers = Qnil;
  DEFVAR_LISP ("standard-display-table", Vstandard_display_table,
               doc: /* Display table to use for buffers that specify none.  */);
  Vstandard_display_table = Qnil;
}
