// Time formatting: COUNT calls of (format-time-string "%F %T" i t) through
// funcall.  Prints the last text and the total length, which the peer
// prints too, then the seconds that the calls took.

#include <cstdio>
#include <cinttypes>
#include <cstdlib>
#include <string>

#include "../bench_util.h"
#include "lisp_objects/lisp.h"
#include "command_loop/tolva.h"

int
main (int argc, char **argv)
{
  intmax_t count = argc > 1 ? strtoimax (argv[1], nullptr, 10) : 1000000;
  init_bare_world ();
  lisp_value fn = intern ("format-time-string");
  lisp_value format = build_string ("%F %T");
  int64_t bytes = 0;
  std::string last;
  double start = now ();
  for (intmax_t i = 0; i < count; i++)
    {
      lisp_value args[] = { fn, format, make_fixnum (i), Qt };
      lisp_value s = Ffuncall (4, args);
      bytes += SBYTES (s);
      if (i == count - 1)
        last.assign (SSDATA (s), size_t (SBYTES (s)));
    }
  double seconds = now () - start;
  printf ("%s %lld\n%.6f\n", last.c_str (), (long long) bytes, seconds);
  return 0;
}
