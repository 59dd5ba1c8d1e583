/* 2 x 10^6 calls of libX11's geometry parser over the 1,000 strings of the
   file named on the command line; prints the number of fields parsed,
   then the seconds the calls took.  */

#include <stdio.h>
#include <string.h>
#include <time.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

int
main (int argc, char **argv)
{
  static char strings[1000][64];
  FILE *in = argc > 1 ? fopen (argv[1], "r") : NULL;
  if (!in)
    return 1;
  for (int i = 0; i < 1000; i++)
    {
      if (!fgets (strings[i], sizeof strings[i], in))
        return 1;
      strings[i][strcspn (strings[i], "\n")] = 0;
    }
  fclose (in);
  struct timespec t0, t1;
  clock_gettime (CLOCK_MONOTONIC, &t0);
  long fields = 0;
  for (int round = 0; round < 2000; round++)
    for (int i = 0; i < 1000; i++)
      {
        int x, y;
        unsigned w, h;
        int mask = XParseGeometry (strings[i], &x, &y, &w, &h);
        fields += ((mask & XValue) != 0) + ((mask & YValue) != 0) + ((mask & WidthValue) != 0)
                  + ((mask & HeightValue) != 0);
      }
  clock_gettime (CLOCK_MONOTONIC, &t1);
  printf ("%ld\n%.6f\n", fields,
          (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9);
  return 0;
}
