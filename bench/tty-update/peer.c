/* The tty-update benchmark's peer: the same screens shown with ncurses on
   an 80x24 tmux-256color pty (idlok, scrollok, mvwaddnstr of each changed
   row, wrefresh after each screen).  Prints the final screen as ncurses
   holds it, a line "bytes N" with the bytes sent, then the seconds the
   updates took.  */

#include <curses.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "../pty_drain.h"

#include "screens.h"

static struct pty_drain drain;

int
main (void)
{
  int slave;
  if (pty_drain_start (&drain, UPD_ROWS, UPD_COLS, &slave) != 0)
    return 1;
  FILE *out = fdopen (slave, "w+");
  SCREEN *screen = newterm ("tmux-256color", out, out);
  set_term (screen);
  idlok (stdscr, TRUE);
  scrollok (stdscr, TRUE);
  refresh ();
  upd_init ();
  static char shown[UPD_ROWS][UPD_COLS + 1];
  for (int r = 0; r < UPD_ROWS; r++)
    memset (shown[r], ' ', UPD_COLS);

  struct timespec t0, t1;
  clock_gettime (CLOCK_MONOTONIC, &t0);
  char row[UPD_COLS + 1];
  for (int s = 0; s < UPD_SCREENS; s++)
    {
      if (s > 0)
        upd_edit ();
      for (int r = 0; r < UPD_ROWS; r++)
        {
          upd_row (r, row);
          if (memcmp (row, shown[r], UPD_COLS) == 0)
            continue;
          memcpy (shown[r], row, UPD_COLS);
          /* The last column stays blank: writing it on the last row
             would scroll the window.  */
          mvwaddnstr (stdscr, r, 0, row, UPD_COLS - 1);
        }
      wrefresh (stdscr);
    }
  clock_gettime (CLOCK_MONOTONIC, &t1);
  static char final[UPD_ROWS][UPD_COLS + 1];
  for (int r = 0; r < UPD_ROWS; r++)
    mvwinnstr (stdscr, r, 0, final[r], UPD_COLS);
  endwin ();
  fflush (out);
  pty_drain_stop (&drain);
  for (int r = 0; r < UPD_ROWS; r++)
    printf ("%.*s\n", UPD_COLS, final[r]);
  printf ("bytes %ld\n", drain.total);
  printf ("%.6f\n", (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9);
  return 0;
}
