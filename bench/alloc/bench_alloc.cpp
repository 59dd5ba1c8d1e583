// Cons N cells (default 10^7) into one list through Fcons, then walk it and
// print its length, then the seconds that took.

#include <cstdio>
#include <cstdlib>

#include "../bench_util.h"
#include "lisp_objects/lisp.h"
#include "command_loop/tolva.h"

int
main (int argc, char **argv)
{
  long n = argc > 1 ? atol (argv[1]) : 10000000;
  init_bare_world ();
  double start = now ();
  lisp_value list = Qnil;
  for (long i = 0; i < n; i++)
    list = Fcons (make_fixnum (i), list);
  long length = 0;
  for (lisp_value tail = list; CONSP (tail); tail = XCDR (tail))
    length++;
  double seconds = now () - start;
  printf ("%ld\n%.6f\n", length, seconds);
  return 0;
}
