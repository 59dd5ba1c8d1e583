// The process's memory mappings, read from /proc/self/maps: for tests that
// check that a block stays within one mapping (which the kernel can grow
// in place or move without copying).
#pragma once

#include <cstdint>
#include <cstdio>

// The number of mappings that overlap the addresses FROM..TO - 1.
inline int
mappings_overlapping (uintptr_t from, uintptr_t to)
{
  FILE *f = fopen ("/proc/self/maps", "r");
  if (!f)
    return -1;
  int n = 0;
  char line[512];
  while (fgets (line, sizeof line, f))
    {
      unsigned long start, end;
      if (sscanf (line, "%lx-%lx", &start, &end) == 2 && start < to && from < end)
        n++;
    }
  fclose (f);
  return n;
}
