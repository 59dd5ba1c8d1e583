// The layout harness (layout_harness.h) run on the cases that the seeds
// FIRST to LAST give, ROUNDS rounds each:
//   layout_seeds FIRST LAST ROUNDS
// A fixed range of seeds keeps the run the same from one day to the next;
// a seed that fails names its case for `layout_seeds SEED SEED ROUNDS'.

#include <cstdio>
#include <cstdlib>

#include "layout_harness.h"

int
main (int argc, char **argv)
{
  if (argc != 4)
    {
      fprintf (stderr, "usage: %s FIRST LAST ROUNDS\n", argv[0]);
      return 2;
    }
  long first = strtol (argv[1], nullptr, 10), last = strtol (argv[2], nullptr, 10);
  int rounds = int (strtol (argv[3], nullptr, 10));
  for (long seed = first; seed <= last; seed++)
    {
      // Said before the case runs: an abort leaves it as the last line.
      fprintf (stderr, "seed %ld\n", seed);
      layout_choices in { uint64_t (seed) };
      layout_harness::run_case (in, rounds);
    }
  fprintf (stderr, "%ld seeds of %d rounds\n", last - first + 1, rounds);
  return 0;
}
