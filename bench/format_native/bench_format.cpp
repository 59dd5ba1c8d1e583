// Call the formatter N times (default 10^6) from C++ with
// "%d %s %.2f" I "x" 1.5 and print the last result, then the seconds
// that the calls took: the formatter's own cost without the interpreter's.

#include <cstdio>
#include <cstdlib>

#include "../bench_util.h"
#include "lisp_objects/lisp.h"
#include "command_loop/tolva.h"

int
main (int argc, char **argv)
{
  long n = argc > 1 ? atol (argv[1]) : 1000000;
  init_bare_world ();
  lisp_value args[4] = { build_string ("%d %s %.2f"), Qnil, build_string ("x"),
                         make_float (1.5) };
  lisp_value last = Qnil;
  double start = now ();
  for (long i = 0; i < n; i++)
    {
      args[1] = make_fixnum (i);
      last = Fformat (4, args);
    }
  double seconds = now () - start;
  fwrite (SDATA (last), 1, size_t (SBYTES (last)), stdout);
  printf ("\n%.6f\n", seconds);
  return 0;
}
