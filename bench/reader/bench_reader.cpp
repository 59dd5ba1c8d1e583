// Read a file of Lisp data with the reader, print the object back with
// prin1 into a string, write that to /dev/null, and print the number of
// top-level elements.  With -v the time of each step goes to stderr.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lisp_objects/lisp.h"
#include "command_loop/tolva.h"
#include "../bench_util.h"

int
main (int argc, char **argv)
{
  bool verbose = argc > 2 && !strcmp (argv[2], "-v");
  if (argc < 2)
    {
      fprintf (stderr, "usage: bench_reader FILE [-v]\n");
      return 2;
    }
  init_bare_world ();
  double t0 = now ();
  std::string text;
  if (!read_whole_file (argv[1], text))
    return 1;
  lisp_value string = make_string (text.data (), text.size ());
  double t1 = now ();
  lisp_value obj = XCAR (Fread_from_string (string, Qnil, Qnil));
  double t2 = now ();
  lisp_value printed = Fprin1_to_string (obj, Qnil, Qnil);
  double t3 = now ();
  FILE *out = fopen ("/dev/null", "wb");
  fwrite (SDATA (printed), 1, SBYTES (printed), out);
  fclose (out);
  double t4 = now ();
  long length = 0;
  for (lisp_value tail = obj; CONSP (tail); tail = XCDR (tail))
    length++;
  printf ("%ld\n", length);
  if (verbose)
    fprintf (stderr, "load %.3f  read %.3f  print %.3f  write %.3f  (%lld bytes out)\n",
             t1 - t0, t2 - t1, t3 - t2, t4 - t3, (long long) SBYTES (printed));
  return 0;
}
