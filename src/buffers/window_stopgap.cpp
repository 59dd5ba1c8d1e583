// STOPGAP: see window_stopgap.h.  Registers the display variables that
// column and screen-line code reads, until display registers them.

#include "buffers/window_stopgap.h"

void
syms_of_window_stopgap (void)
{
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
  DEFVAR_LISP ("window-scroll-functions", Vwindow_scroll_functions,
               doc: /* Functions called with WINDOW and its new start when it starts anew.  */);
  Vwindow_scroll_functions = Qnil;
}
