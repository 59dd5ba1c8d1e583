// CALLS times (argument 1): point one line down, then the mode line of
// the selected window formatted from a format with a buffer name, line
// and column, a propertized part, the size in human-readable form, the
// modified flag and a cut mode name.  The buffer has NLINES (argument 2)
// lines of 5 to 70 letters and point starts on line START (argument 3).
// Prints the last string as read syntax (its properties shown, so that the
// peer must make them too) and the sum of the lengths, then the seconds
// that the loop took.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "buffers/buffer.h"
#include "command_loop/tolva.h"
#include "frames_windows/window.h"

int
main (int argc, char **argv)
{
  long calls = argc > 1 ? atol (argv[1]) : 100000;
  long nlines = argc > 2 ? atol (argv[2]) : 100000;
  long start_line = argc > 3 ? atol (argv[3]) : 90000;
  init_bare_world ();
  noninteractive_flag = false;

  std::string text;
  for (long i = 0; i < nlines; i++)
    {
      if (i)
        text += '\n';
      text.append (size_t (5 + (i * 7919) % 66), char ('a' + i % 26));
    }
  lisp_value buffer = Fget_buffer_create (build_string ("modeline"), Qnil);
  Fset_window_buffer (selected_window, buffer, Qnil);
  Fset_buffer (buffer);
  insert_1_both (text.data (), ptrdiff_t (text.size ()), ptrdiff_t (text.size ()), false, false,
                 false);
  Fset (intern ("mode-name"), build_string ("Fundamental-Text"));
  Fgoto_char (make_fixnum (1));
  Fforward_line (make_fixnum (start_line - 1));
  Fset_window_point (selected_window, make_fixnum (PT ()));

  lisp_value format = Fcar (Fread_from_string (
    build_string ("(\"%b  L%l  \" (:propertize \"%c\" face bold) \"  %I  %*  \" (-12 \"%m\"))"),
    Qnil, Qnil));
  lisp_value one = make_fixnum (1);
  long long sum = 0;
  lisp_value last = Qnil;
  auto start = std::chrono::steady_clock::now ();
  for (long i = 0; i < calls; i++)
    {
      Fforward_line (one);
      last = Fformat_mode_line (format, Qnil, selected_window, Qnil);
      sum += SCHARS (last);
      // As evaluation would between calls: collect when enough was made.
      maybe_garbage_collect ();
    }
  double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now () - start).count ();
  lisp_value shown = Fprin1_to_string (last, Qnil, Qnil);
  printf ("%.*s\n%lld\n%.6f\n", int (SBYTES (shown)), SSDATA (shown), sum, seconds);
  return 0;
}
