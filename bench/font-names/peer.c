/* Font names read and written with fontconfig: the same 3 x 10^5 seeded names
   as names.tl parsed by FcNameParse and written back by FcNameUnparse.
   Prints the count of names and of bold ones, then the seconds the
   parsing and writing took.  */

#include <fontconfig/fontconfig.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static long seed = 12345;

static int
next (int n)
{
  seed = (seed * 1103515245 + 12345) & 0x7fffffff;
  return (int) ((seed >> 8) % n);
}

int
main (void)
{
  static const char *families[] = { "DejaVu Sans Mono", "DejaVu Sans", "Liberation Serif",
                                     "Noto Sans", "Courier", "Monospace", "Nimbus Roman",
                                     "Fira Code" };
  static const char *weights[] = { "bold", "medium", "light", "semibold", "thin", "black" };
  static const char *slants[] = { "italic", "oblique" };
  enum { count = 300000 };
  static char names[count][80];
  for (int i = 0; i < count; i++)
    {
      const char *family = families[next (8)];
      int size = 8 + next (13);
      const char *weight = weights[next (6)];
      int slant = next (3);
      if (slant < 2)
        snprintf (names[i], sizeof names[i], "%s-%d:weight=%s:slant=%s", family, size, weight,
                  slants[slant]);
      else
        snprintf (names[i], sizeof names[i], "%s-%d:weight=%s", family, size, weight);
    }
  struct timespec t0, t1;
  clock_gettime (CLOCK_MONOTONIC, &t0);
  long parsed = 0, bold = 0, bytes = 0;
  for (int i = 0; i < count; i++)
    {
      FcPattern *p = FcNameParse ((const FcChar8 *) names[i]);
      if (!p)
        continue;
      parsed++;
      int weight;
      if (FcPatternGetInteger (p, FC_WEIGHT, 0, &weight) == FcResultMatch
          && weight == FC_WEIGHT_BOLD)
        bold++;
      FcChar8 *text = FcNameUnparse (p);
      if (text)
        {
          bytes += (long) strlen ((const char *) text);
          free (text);
        }
      FcPatternDestroy (p);
    }
  clock_gettime (CLOCK_MONOTONIC, &t1);
  (void) bytes;
  printf ("names %ld\nbold %ld\n%.3f\n", parsed, bold,
          (double) (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9);
  return 0;
}
