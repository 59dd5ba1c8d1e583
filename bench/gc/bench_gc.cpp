// Collector benchmarks, driven from C++ until batch mode can run them.
//
//   bench_gc lists N   build and drop N three-element lists, collecting
//                      at the safe point after each; print N, then the
//                      seconds that took
//   bench_gc pause MB  build a live heap of about MB megabytes of conses
//                      and strings, then time full collections; print the
//                      median pause in milliseconds

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "lisp_objects/alloc_gc.h"
#include "command_loop/tolva.h"

static double
now (void)
{
  timespec t;
  clock_gettime (CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

static void
build_and_drop_lists (long n)
{
  double start = now ();
  for (long i = 0; i < n; i++)
    {
      lisp_value x = make_fixnum (i);
      list3 (x, x, x);
      maybe_gc ();
    }
  printf ("%ld\n%.6f\n", n, now () - start);
}

static void
time_full_collections (long megabytes)
{
  // Each element, as the statistics count it: the list cell and a pair
  // (16 bytes each) holding a 40-byte string (a 32-byte header and 40
  // bytes of text).
  constexpr long ELEMENT_BYTES = 16 + 16 + 32 + 40;
  long n = megabytes * 1000000 / ELEMENT_BYTES;
  lisp_value heap = Qnil;
  char text[41];
  for (long i = 0; i < n; i++)
    {
      snprintf (text, sizeof text, "%040ld", i);
      heap = Fcons (Fcons (make_unibyte_string (text, 40), make_fixnum (i)), heap);
      maybe_gc ();
    }
  std::vector<double> pauses;
  for (int run = 0; run < 7; run++)
    {
      double start = now ();
      garbage_collect ();
      pauses.push_back ((now () - start) * 1000);
    }
  std::sort (pauses.begin (), pauses.end ());
  fprintf (stderr, "live heap: %.1f MB\n", total_bytes_of_live_objects () / 1e6);
  printf ("%.1f\n", pauses[pauses.size () / 2]);
  if (!CONSP (heap))
    abort ();
}

int
main (int argc, char **argv)
{
  init_bare_world ();
  if (argc == 3 && strcmp (argv[1], "lists") == 0)
    build_and_drop_lists (atol (argv[2]));
  else if (argc == 3 && strcmp (argv[1], "pause") == 0)
    time_full_collections (atol (argv[2]));
  else
    {
      fprintf (stderr, "usage: bench_gc lists N | bench_gc pause MB\n");
      return 2;
    }
  return 0;
}
