/* The tty-output benchmark's peer: the same moves written with ncurses
   (move, attrset, addnstr, refresh after each) to an 80x24 xterm-256color
   pty.  Prints the final screen as the program wrote it, a line "bytes N"
   with the bytes sent, then the seconds the writes took.  */

#include <curses.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "../pty_drain.h"

#include "moves.h"

static struct pty_drain drain;

int
main (void)
{
  int slave;
  if (pty_drain_start (&drain, TTY_ROWS, TTY_COLS, &slave) != 0)
    return 1;
  FILE *out = fdopen (slave, "w+");
  SCREEN *screen = newterm ("xterm-256color", out, out);
  set_term (screen);
  start_color ();
  use_default_colors ();
  init_pair (1, COLOR_RED, -1);
  init_pair (2, COLOR_GREEN, -1);
  const attr_t faces[4] = { A_NORMAL, A_BOLD | COLOR_PAIR (1), A_REVERSE,
                            A_UNDERLINE | COLOR_PAIR (2) };
  static char shadow[TTY_ROWS][TTY_COLS + 1];
  memset (shadow, ' ', sizeof shadow);
  refresh ();

  struct timespec t0, t1;
  clock_gettime (CLOCK_MONOTONIC, &t0);
  for (int i = 0; i < TTY_MOVES; i++)
    {
      struct tty_move m;
      tty_next_move (&m);
      if (m.len <= 0)
        continue;
      move (m.row, m.col);
      attrset (faces[m.face]);
      addnstr (m.text, m.len);
      refresh ();
      memcpy (&shadow[m.row][m.col], m.text, m.len);
    }
  clock_gettime (CLOCK_MONOTONIC, &t1);
  endwin ();
  fflush (out);
  pty_drain_stop (&drain);
  for (int r = 0; r < TTY_ROWS; r++)
    printf ("%.*s\n", TTY_COLS, shadow[r]);
  printf ("bytes %ld\n", drain.total);
  printf ("%.6f\n", (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9);
  return 0;
}
