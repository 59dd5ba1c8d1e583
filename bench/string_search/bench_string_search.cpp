// Build a unibyte string of the alphabet repeated to SIZE bytes (default
// 10^8) followed by "needle", then find the needle with string-search
// REPEAT times (default 10) and print the index found, then the seconds
// that the searches took.

#include <cstdio>
#include <cstdlib>

#include "../bench_util.h"
#include "lisp_objects/lisp.h"
#include "command_loop/tolva.h"

int
main (int argc, char **argv)
{
  long size = argc > 1 ? atol (argv[1]) : 100000000;
  int repeat = argc > 2 ? atoi (argv[2]) : 10;
  init_bare_world ();

  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz";
  static const char needle_text[] = "needle";
  long body = size / 26 * 26;
  lisp_value haystack = make_uninit_string (body + 6);
  char *p = SSDATA (haystack);
  for (long i = 0; i < body; i += 26)
    memcpy (p + i, alphabet, 26);
  memcpy (p + body, needle_text, 6);
  lisp_value needle = build_unibyte_string (needle_text);

  lisp_value found = Qnil;
  double start = now ();
  for (int i = 0; i < repeat; i++)
    found = Fstring_search (needle, haystack, Qnil);
  double seconds = now () - start;
  printf ("%ld\n%.6f\n", FIXNUMP (found) ? long (XFIXNUM (found)) : -1L, seconds);
  return 0;
}
