/* The xterm side of gui-mouse: with all-motion mouse reports turned on
   (SGR form), read the terminal's raw input until the report of the
   pointer at column COL, row ROW (from 0), then write the time to STAMP.
   STATE is created once the reports are on.

   Usage: mouse_reader COL ROW STATE STAMP  */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

int
main (int argc, char **argv)
{
  if (argc != 5)
    return 2;
  int want_col = atoi (argv[1]) + 1, want_row = atoi (argv[2]) + 1;
  struct termios saved, raw;
  if (tcgetattr (0, &saved) != 0)
    return 1;
  raw = saved;
  cfmakeraw (&raw);
  tcsetattr (0, TCSANOW, &raw);
  /* All motion, reported as ESC [ < B ; X ; Y M.  */
  fputs ("\033[?1003h\033[?1006h", stdout);
  fflush (stdout);
  FILE *state = fopen (argv[3], "w");
  if (state)
    fclose (state);

  char report[64];
  size_t len = 0;
  int c;
  int found = 0;
  while (!found && (c = getchar ()) != EOF)
    {
      if (c == '\033')
        len = 0;
      if (len < sizeof report - 1)
        report[len++] = (char) c;
      report[len] = 0;
      int b, x, y;
      char end;
      if ((c == 'M' || c == 'm')
          && sscanf (report, "\033[<%d;%d;%d%c", &b, &x, &y, &end) == 4
          && x == want_col && y == want_row)
        found = 1;
    }
  struct timespec now;
  clock_gettime (CLOCK_REALTIME, &now);
  fputs ("\033[?1006l\033[?1003l", stdout);
  fflush (stdout);
  tcsetattr (0, TCSANOW, &saved);
  FILE *stamp = fopen (argv[4], "w");
  if (!stamp)
    return 1;
  fprintf (stamp, "%lld.%09ld\n", (long long) now.tv_sec, now.tv_nsec);
  fclose (stamp);
  return found ? 0 : 1;
}
