// The tty-update benchmark: seeded 80x24 screens, each one edit away
// from the last, written row by row into the windows' desired rows (which
// share the frame's desired matrix) and sent by `update_frame` to a
// tmux-256color pty.  Prints the final screen as the frame's current
// matrix holds it, a line "bytes N" with the bytes sent, then the
// seconds the updates took.

#include <cstdio>
#include <cstring>
#include <string>
#include <ctime>
#include <unistd.h>
#include <vector>

#include "command_loop/tolva.h"
#include "redisplay_output/display.h"
#include "display_layout/glyph_matrix.h"
#include "frames_windows/window.h"
#include "terminals/terminal.h"
#include "terminals/term.h"

#include "../pty_drain.h"
#include "../tty_frame.h"

extern "C" {
#include "screens.h"
}

namespace {

// Where a frame row lives: a window and the row in its desired matrix.
struct row_home
{
  struct window *w = nullptr;
  int row = 0;
};

void
collect_rows (lisp_value window, std::vector<row_home> &homes)
{
  for (; WINDOWP (window); window = XWINDOW (window)->next)
    {
      struct window *w = XWINDOW (window);
      if (WINDOWP (w->buffer))
        {
          collect_rows (w->buffer, homes);
          continue;
        }
      glyph_matrix *m = w->desired_matrix;
      for (int i = 0; i < m->nrows; i++)
        if (m->matrix_y + i < int (homes.size ()))
          homes[m->matrix_y + i] = { w, i };
    }
}

void
write_row (const row_home &home, const char *text)
{
  glyph_row *row = home.w->desired_matrix->rows + home.row;
  row->enabled = false;
  prepare_desired_row (home.w, row, false);
  glyph *g = row->area_start[TEXT_AREA];
  int n = int (row->area_start[TEXT_AREA + 1] - g);
  int used = 0;
  for (int c = 0; c < n && c < UPD_COLS; c++)
    {
      g[c] = space_glyph;
      g[c].u.ch = (unsigned char) text[c];
      if (text[c] != ' ')
        used = c + 1;
    }
  row->area_used[TEXT_AREA] = int16_t (used);
  home.w->must_be_updated_p = true;
}

} // namespace

int
main ()
{
  init_bare_world ();
  noninteractive_flag = false;
  int slave;
  pty_drain drain;
  if (pty_drain_start (&drain, UPD_ROWS, UPD_COLS, &slave) != 0)
    return 1;
  struct frame *f = bench_tty_frame (slave, "tmux-256color");
  change_frame_size (f, UPD_COLS, UPD_ROWS, false, false, true);
  calculate_costs (f);
  adjust_frame_glyphs (f);
  tty_display *tty = FRAME_TTY (f);
  clear_frame (f);
  fflush (tty->output);

  std::vector<row_home> homes (UPD_ROWS);
  collect_rows (f->root_window, homes);
  collect_rows (f->minibuffer_window, homes);
  for (const row_home &h : homes)
    if (!h.w)
      return 2;

  upd_init ();
  static char shown[UPD_ROWS][UPD_COLS + 1];
  memset (shown, ' ', sizeof shown);
  char row[UPD_COLS + 1];
  struct timespec t0, t1;
  clock_gettime (CLOCK_MONOTONIC, &t0);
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
          write_row (homes[r], row);
        }
      update_frame (f, true, false);
    }
  clock_gettime (CLOCK_MONOTONIC, &t1);
  std::vector<std::string> final (UPD_ROWS, std::string (UPD_COLS, ' '));
  for (int r = 0; r < UPD_ROWS; r++)
    {
      glyph_row *cur = f->current_matrix->rows + r;
      for (int c = 0; c < cur->area_used[TEXT_AREA] && c < UPD_COLS; c++)
        {
          uint32_t ch = cur->area_start[TEXT_AREA][c].u.ch;
          final[r][c] = ch < 128 ? char (ch) : '?';
        }
    }
  reset_sys_modes (tty);
  fflush (tty->output);
  pty_drain_stop (&drain);
  for (const std::string &line : final)
    printf ("%s\n", line.c_str ());
  printf ("bytes %ld\n", drain.total);
  printf ("%.6f\n", double (t1.tv_sec - t0.tv_sec) + double (t1.tv_nsec - t0.tv_nsec) / 1e9);
  return 0;
}
