/* Small helpers of the benchmarks' C peers: a monotonic clock and a
   whole-file read.  */

#ifndef TOLVA_BENCH_C_PEER_H
#define TOLVA_BENCH_C_PEER_H

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

/* Seconds on the monotonic clock, for differences only.  */
static inline double
peer_now (void)
{
  struct timespec t;
  clock_gettime (CLOCK_MONOTONIC, &t);
  return (double) t.tv_sec + (double) t.tv_nsec / 1e9;
}

/* All of the file NAME in fresh storage with a null byte after it, its
   size into *SIZE; on failure, say why and exit.  */
static inline char *
peer_read_file (const char *name, size_t *size)
{
  FILE *f = fopen (name, "rb");
  if (!f)
    {
      perror (name);
      exit (1);
    }
  fseek (f, 0, SEEK_END);
  long n = ftell (f);
  rewind (f);
  char *text = n < 0 ? NULL : malloc ((size_t) n + 1);
  if (!text || fread (text, 1, (size_t) n, f) != (size_t) n)
    {
      perror (name);
      exit (1);
    }
  fclose (f);
  text[n] = 0;
  *size = (size_t) n;
  return text;
}

#endif
