// The display iterator walked over a whole file shown in a window: each
// element's character is printed, and a newline at each line end, as the
// text would be laid out on a text terminal.  The seconds the walk and its
// output took are printed last.

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "buffers/buffer.h"
#include "characters/character.h"
#include "command_loop/tolva.h"
#include "display_layout/display_iter.h"
#include "display_layout/display_iter_props.h"
#include "frames_windows/window.h"
#include "../bench_lisp.h"
#include "../bench_util.h"

int
main (int argc, char **argv)
{
  if (argc != 2)
    {
      fprintf (stderr, "usage: %s FILE\n", argv[0]);
      return 2;
    }
  bench_layout_world_with_file (argv[1]);
  Fset_window_buffer (selected_window, Fcurrent_buffer (), Qnil);

  double start = now ();
  // Output goes out a block at a time, as a terminal's output would.
  static char out[1 << 16];
  size_t used = 0;
  display_iterator it;
  init_iterator (&it, XWINDOW (selected_window), BEGV (), BEGV_BYTE (), nullptr,
                 DEFAULT_FACE_ID);
  while (get_next_display_element (&it))
    {
      if (used > sizeof out - MAX_MULTIBYTE_LENGTH)
        {
          fwrite (out, 1, used, stdout);
          used = 0;
        }
      int c = it.char_to_display;
      if (c < 0x80)
        out[used++] = char (c);
      else
        used += size_t (CHAR_STRING (c, reinterpret_cast<unsigned char *> (out + used)));
      set_iterator_to_next (&it, true);
    }
  fwrite (out, 1, used, stdout);
  fflush (stdout);
  printf ("%.6f\n", now () - start);
  return 0;
}
