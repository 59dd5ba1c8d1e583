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
  std::string out;
  out.reserve (1 << 20);
  text_pos pos{ BEGV (), BEGV_BYTE () };
  for (int k = 0; k < windows; k++)
    {
      glyph_matrix *m = w->desired_matrix;
      clear_glyph_matrix (m);
      try_window (root, pos, 0);
      glyph_row *last = nullptr;
      for (int r = 0; r < m->nrows - 1; r++)
        {
          glyph_row *row = MATRIX_ROW (m, r);
          if (!row->enabled || !row->displays_text)
            continue;
          last = row;
          size_t line_start = out.size ();
          const glyph *g = row->area_start[TEXT_AREA];
          for (int i = 0; i < row->area_used[TEXT_AREA]; i++)
            {
              if (g[i].padding_p)
                continue;
              unsigned c = g[i].u.ch;
              if (c < 0x80)
                out += char (c);
              else
                {
                  unsigned char buf[MAX_MULTIBYTE_LENGTH];
                  out.append (reinterpret_cast<char *> (buf), size_t (CHAR_STRING (int (c), buf)));
                }
            }
          while (out.size () > line_start && out.back () == ' ')
            out.pop_back ();
          out += '\n';
        }
      if (!last)
        break;
      pos = last->end.pos;
      if (out.size () > (1 << 20) - 200 * 30)
        {
          fwrite (out.data (), 1, out.size (), stdout);
          out.clear ();
        }
    }
  fwrite (out.data (), 1, out.size (), stdout);
  fflush (stdout);
  printf ("%.6f\n", now () - start);
  return 0;
}
