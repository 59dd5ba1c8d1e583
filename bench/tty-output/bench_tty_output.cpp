// The tty-output benchmark: seeded moves, each writing 1-8 letters in one
// of four faces, through the text-terminal hooks to an 80x24
// xterm-256color pty, flushed after each as a screen update ends.  Prints
// the final screen as written, a line "bytes N" with the bytes sent,
// then the seconds the writes took.

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "command_loop/tolva.h"
#include "display_layout/glyph.h"
#include "faces_fonts/face.h"
#include "frames_windows/window.h"
#include "terminals/terminal.h"
#include "terminals/term.h"

#include "../pty_drain.h"
#include "../tty_frame.h"

extern "C" {
#include "moves.h"
}

int
main ()
{
  init_bare_world ();
  noninteractive_flag = false;
  int slave;
  pty_drain drain;
  if (pty_drain_start (&drain, TTY_ROWS, TTY_COLS, &slave) != 0)
    return 1;
  struct frame *f = bench_tty_frame (slave, "xterm-256color");
  f->total_cols = TTY_COLS;
  f->total_lines = TTY_ROWS;
  calculate_costs (f);
  tty_display *tty = FRAME_TTY (f);

  // The four faces: plain, bold red, inverse, underlined green.
  const long dfg = FACE_TTY_DEFAULT_FG_COLOR, dbg = FACE_TTY_DEFAULT_BG_COLOR;
  std::vector<face> faces (4);
  long colours[4][2] = { { dfg, dbg }, { 1, dbg }, { dbg, dfg }, { 2, dbg } };
  std::vector<face *> by_id;
  for (int i = 0; i < 4; i++)
    {
      faces[i] = face {};
      faces[i].foreground = (unsigned long) colours[i][0];
      faces[i].background = (unsigned long) colours[i][1];
      by_id.push_back (&faces[i]);
    }
  faces[1].tty_bold_p = true;
  faces[3].underline = FACE_UNDER_LINE;
  face_cache cache {};
  cache.faces_by_id = by_id.data ();
  cache.used = 4;
  cache.f = f;
  f->face_cache = &cache;

  static char shadow[TTY_ROWS][TTY_COLS + 1];
  memset (shadow, ' ', sizeof shadow);
  glyph glyphs[8] {};
  fflush (tty->output);

  struct timespec t0, t1;
  clock_gettime (CLOCK_MONOTONIC, &t0);
  for (int i = 0; i < TTY_MOVES; i++)
    {
      tty_move m;
      tty_next_move (&m);
      if (m.len <= 0)
        continue;
      for (int k = 0; k < m.len; k++)
        {
          glyphs[k].u.ch = (unsigned char) m.text[k];
          glyphs[k].face_id = m.face;
        }
      cursor_to (f, m.row, m.col);
      write_glyphs (f, glyphs, m.len);
      fflush (tty->output);
      memcpy (&shadow[m.row][m.col], m.text, m.len);
    }
  clock_gettime (CLOCK_MONOTONIC, &t1);
  reset_sys_modes (tty);
  fflush (tty->output);
  pty_drain_stop (&drain);
  for (int r = 0; r < TTY_ROWS; r++)
    printf ("%.*s\n", TTY_COLS, shadow[r]);
  printf ("bytes %ld\n", drain.total);
  printf ("%.6f\n", double (t1.tv_sec - t0.tv_sec) + double (t1.tv_nsec - t0.tv_nsec) / 1e9);
  return 0;
}
