// Parse a JSON file with json-parse-string, or parse it untimed and time
// json-serialize of the result.  Prints the number of top-level elements
// (parse) or the byte length of the text written (serialize), then the
// seconds of the measured step.  parse-file times reading the file too,
// for a peer program that reads it.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "lisp_objects/lisp.h"
#include "command_loop/tolva.h"
#include "../bench_util.h"

int
main (int argc, char **argv)
{
  if (argc < 3 || (strcmp (argv[1], "parse") && strcmp (argv[1], "parse-file")
                   && strcmp (argv[1], "serialize")))
    {
      fprintf (stderr, "usage: bench_json parse|parse-file|serialize FILE\n");
      return 2;
    }
  init_bare_world ();
  bool with_read = !strcmp (argv[1], "parse-file");
  double t_read = now ();
  std::string text;
  if (!read_whole_file (argv[2], text))
    return 1;
  lisp_value string = make_unibyte_string (text.data (), text.size ());
  text.clear ();
  text.shrink_to_fit ();

  double t0 = with_read ? t_read : now ();
  lisp_value value = Fjson_parse_string (1, &string);
  double t1 = now ();
  if (strcmp (argv[1], "serialize"))
    {
      printf ("%td\n%.6f\n", ASIZE (value), t1 - t0);
      return 0;
    }
  double t2 = now ();
  lisp_value out = Fjson_serialize (1, &value);
  double t3 = now ();
  printf ("%td\n%.6f\n", SBYTES (out), t3 - t2);
  return 0;
}
