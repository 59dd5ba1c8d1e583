// Benchmark driver for time formatting, for use until a batch mode can run
// the same work as Lisp.  Prints the seconds the work took.
//
//   time_driver format   (format-time-string "%F %T" i t) for i below 10^6

#include <chrono>
#include <cstdio>
#include <cstring>

#include "lisp.h"
#include "tolva.h"

int
main (int argc, char **argv)
{
  if (argc != 2 || strcmp (argv[1], "format") != 0)
    {
      fprintf (stderr, "usage: %s format\n", argv[0]);
      return 2;
    }
  init_bare_world ();
  lisp_value fn = intern ("format-time-string");
  lisp_value format = build_string ("%F %T");
  auto start = std::chrono::steady_clock::now ();
  int64_t bytes = 0;
  for (intmax_t i = 0; i < 1000000; i++)
    {
      lisp_value args[] = { fn, format, make_fixnum (i), Qt };
      lisp_value s = Ffuncall (4, args);
      bytes += SBYTES (s);
    }
  double t = std::chrono::duration<double> (std::chrono::steady_clock::now () - start).count ();
  if (bytes != 19 * 1000000)
    return 1;
  printf ("%.6f\n", t);
  return 0;
}
