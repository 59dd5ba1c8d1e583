// Windows laid out one after another over a whole file: try_window fills
// the root window's desired rows from a start, the rows' text is printed
// without trailing blanks, and the next window starts where the rows
// ended.  The seconds the layout and its output took are printed last.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "buffers/buffer.h"
#include "characters/character.h"
#include "command_loop/tolva.h"
#include "display_layout/display_line.h"
#include "frames_windows/window.h"
#include "display_layout/glyph_matrix.h"
#include "../bench_lisp.h"
#include "../bench_util.h"

int
main (int argc, char **argv)
{
  if (argc != 3)
    {
      fprintf (stderr, "usage: %s FILE WINDOWS\n", argv[0]);
      return 2;
    }
  int windows = atoi (argv[2]);
  bench_layout_world_with_file (argv[1]);
  lisp_value root = XFRAME (selected_frame)->root_window;
  Fset_window_buffer (root, Fcurrent_buffer (), Qnil);
  struct window *w = XWINDOW (root);
  if (!w->desired_matrix)
    adjust_frame_glyphs (XFRAME (selected_frame));

  double start = now ();
  // Rows are written straight into a block, flushed when it could not
  // take the next row, as the peer writes its rows into one block.
  glyph_matrix *m = w->desired_matrix;
  std::string out (1 << 20, '\0');
  char *o = out.data ();
  text_pos pos{ BEGV (), BEGV_BYTE () };
  for (int k = 0; k < windows; k++)
    {
      clear_glyph_matrix (m);
      try_window (root, pos, 0);
      glyph_row *last = nullptr;
      for (int r = 0; r < m->nrows - 1; r++)
        {
          glyph_row *row = MATRIX_ROW (m, r);
          if (!row->enabled || !row->displays_text)
            continue;
          last = row;
          size_t most = size_t (row->area_used[TEXT_AREA]) * MAX_MULTIBYTE_LENGTH + 1;
          if (size_t (out.data () + out.size () - o) < most)
            {
              fwrite (out.data (), 1, size_t (o - out.data ()), stdout);
              o = out.data ();
            }
          // The trailing blanks, and padding, which shows nothing, are
          // left out before the rest is written.
          const glyph *g = row->area_start[TEXT_AREA];
          int n = row->area_used[TEXT_AREA];
          while (n > 0 && (g[n - 1].padding_p || g[n - 1].u.ch == ' '))
            n--;
          for (int i = 0; i < n; i++)
            {
              if (g[i].padding_p)
                continue;
              unsigned c = g[i].u.ch;
              if (c < 0x80)
                *o++ = char (c);
              else
                o += CHAR_STRING (int (c), reinterpret_cast<unsigned char *> (o));
            }
          *o++ = '\n';
        }
      if (!last)
        break;
      pos = last->end.pos;
    }
  fwrite (out.data (), 1, size_t (o - out.data ()), stdout);
  fflush (stdout);
  printf ("%.6f\n", now () - start);
  return 0;
}
