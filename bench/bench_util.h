// Small helpers shared by the benchmark programs: a clock and a whole-file
// read.  No dependency on Lisp.

#ifndef TOLVA_BENCH_BENCH_UTIL_H
#define TOLVA_BENCH_BENCH_UTIL_H

#include <chrono>
#include <cstdio>
#include <string>

// Seconds on the monotonic clock, for differences only.
inline double
now (void)
{
  using namespace std::chrono;
  return duration<double> (steady_clock::now ().time_since_epoch ()).count ();
}

// Seconds elapsed on the monotonic clock since T0.
inline double
seconds_since (std::chrono::steady_clock::time_point t0)
{
  return std::chrono::duration<double> (std::chrono::steady_clock::now () - t0).count ();
}

// Read all of the file NAME into TEXT.  On failure report it on stderr
// and return false.
inline bool
read_whole_file (const char *name, std::string &text)
{
  FILE *f = fopen (name, "rb");
  if (!f)
    {
      perror (name);
      return false;
    }
  fseek (f, 0, SEEK_END);
  text.assign (ftell (f), '\0');
  rewind (f);
  bool ok = fread (text.data (), 1, text.size (), f) == text.size ();
  if (!ok)
    perror (name);
  fclose (f);
  return ok;
}

#endif
