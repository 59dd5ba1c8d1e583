// The display iterator walked over a whole file shown in a window: each
// element's character is printed, and a newline at each line end, as the
// text would be laid out on a text terminal.  The seconds the walk and its
// output took are printed last.

#include <cstdio>
#include <ctime>
#include <string>

#include "buffers/buffer.h"
#include "characters/character.h"
#include "command_loop/tolva.h"
#include "display_layout/display_iter.h"
#include "display_layout/display_iter_stopgap.h"
#include "frames_windows/window.h"
#include "redisplay_output/xdisp.h"
#include "../bench_lisp.h"

static double
now (void)
{
  struct timespec ts;
  clock_gettime (CLOCK_MONOTONIC, &ts);
  return double (ts.tv_sec) + double (ts.tv_nsec) / 1e9;
}

int
main (int argc, char **argv)
{
  if (argc != 2)
    {
      fprintf (stderr, "usage: %s FILE\n", argv[0]);
      return 2;
    }
  init_bare_world ();
  bench_load_coding_systems ();
  init_xdisp ();
  // As a run of the editor has it once its library is loaded.
  Fset (intern ("redisplay--inhibit-bidi"), Qnil);

  Fset_buffer (Fget_buffer_create (build_string ("t"), Qnil));
  specpdl_ref count = SPECPDL_INDEX ();
  specbind (intern ("coding-system-for-read"), intern ("utf-8-unix"));
  Finsert_file_contents (build_string (argv[1]), Qnil, Qnil, Qnil, Qnil);
  unbind_to (count, Qnil);
  Fset_window_buffer (selected_window, Fcurrent_buffer (), Qnil);

  double start = now ();
  std::string out;
  out.reserve (size_t (Z_BYTE ()) * 5 / 4);
  display_iterator it;
  init_iterator (&it, XWINDOW (selected_window), BEGV (), BEGV_BYTE (), nullptr,
                 DEFAULT_FACE_ID);
  while (get_next_display_element (&it))
    {
      int c = it.char_to_display;
      if (c < 0x80)
        out += char (c);
      else
        {
          unsigned char buf[MAX_MULTIBYTE_LENGTH];
          out.append (reinterpret_cast<char *> (buf), size_t (CHAR_STRING (c, buf)));
        }
      set_iterator_to_next (&it, true);
    }
  fwrite (out.data (), 1, out.size (), stdout);
  fflush (stdout);
  printf ("%.6f\n", now () - start);
  return 0;
}
