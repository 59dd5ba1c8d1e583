// Benchmark driver for the generated charset maps:
//
//   bench_charset_maps run REPEAT      time REPEAT passes that decode every
//                                      jisx0208 code with decode_char and
//                                      encode each character back with
//                                      encode_char, after one warm-up pass
//                                      that loads the map
//   bench_charset_maps input FILE REPEAT
//                                      write the EUC-JP bytes of every code
//                                      that decodes, REPEAT times, for the
//                                      peer
//
// A run first reports on standard error the time of the first, map-loading
// conversion of each generated charset.  It prints the SHA-256 of the
// decoded characters (UTF-32LE) and of the encoded codes (EUC-JP bytes) of
// all passes, then, on its last line, the seconds the passes took.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "characters/charset.h"
#include "lisp_objects/lisp.h"
#include "portability/sha256.h"
#include "command_loop/tolva.h"
#include "../bench_lisp.h"
#include "../bench_util.h"

namespace {

charset *
named_charset (const char *name)
{
  return check_charset_get_charset (intern (name));
}

// The jisx0208 codes that decode, in code order (loads the decoder).
std::vector<unsigned>
valid_codes (charset *cs)
{
  std::vector<unsigned> codes;
  for (unsigned row = 0x21; row <= 0x7E; row++)
    for (unsigned cell = 0x21; cell <= 0x7E; cell++)
      if (decode_char (cs, (row << 8) | cell) >= 0)
        codes.push_back ((row << 8) | cell);
  return codes;
}

// Time the first conversion of each generated charset, which reads its map.
void
report_first_loads (void)
{
  static const char *const names[] = {
    "jisx0208", "jisx0212", "jisx0201-kana", "ksc5601", "gb2312", "big5", "iso-8859-2",
    "iso-8859-3", "iso-8859-4", "iso-8859-5", "iso-8859-6", "iso-8859-7", "iso-8859-8",
    "iso-8859-9", "iso-8859-10", "iso-8859-11", "iso-8859-13", "iso-8859-14", "iso-8859-15",
    "iso-8859-16",
  };
  for (const char *name : names)
    {
      charset *cs = named_charset (name);
      double t0 = now ();
      decode_char (cs, cs->min_code);
      double t1 = now ();
      // A character of the set, found with the decoder just loaded.
      int c = -1;
      for (unsigned code = cs->min_code; c < 0x80 && code <= cs->max_code; code++)
        c = decode_char (cs, code);
      double t2 = now ();
      encode_char (cs, c);
      double t3 = now ();
      fprintf (stderr, "first load %-14s decode %6.2f ms  encode %6.2f ms\n", name,
               (t1 - t0) * 1e3, (t3 - t2) * 1e3);
    }
}

int
run (long repeat)
{
  report_first_loads ();
  charset *cs = named_charset ("jisx0208");
  std::vector<unsigned> codes = valid_codes (cs);
  for (unsigned code : codes)   // warm-up: both tables loaded, caches hot
    encode_char (cs, decode_char (cs, code));

  std::string utf32, euc;
  utf32.resize (codes.size () * 4 * repeat);
  euc.resize (codes.size () * 2 * repeat);
  char *u = utf32.data (), *e = euc.data ();
  std::vector<int> chars (codes.size ());
  double t0 = now ();
  for (long r = 0; r < repeat; r++)
    {
      for (size_t i = 0; i < codes.size (); i++)
        {
          int c = decode_char (cs, codes[i]);
          chars[i] = c;
          u[0] = char (c), u[1] = char (c >> 8), u[2] = char (c >> 16), u[3] = 0;
          u += 4;
        }
      for (int c : chars)
        {
          unsigned code = encode_char (cs, c) | 0x8080;
          e[0] = char (code >> 8), e[1] = char (code);
          e += 2;
        }
    }
  double elapsed = now () - t0;
  printf ("%s\n%s\n", sha256_hex (utf32).c_str (), sha256_hex (euc).c_str ());
  printf ("%.4f\n", elapsed);
  return 0;
}

int
write_input (const char *file, long repeat)
{
  charset *cs = named_charset ("jisx0208");
  std::string once;
  for (unsigned code : valid_codes (cs))
    {
      once += char ((code >> 8) | 0x80);
      once += char ((code & 0xFF) | 0x80);
    }
  FILE *f = fopen (file, "wb");
  if (!f)
    return 1;
  for (long r = 0; r < repeat; r++)
    fwrite (once.data (), 1, once.size (), f);
  return fclose (f) != 0;
}

}  // namespace

int
main (int argc, char **argv)
{
  init_bare_world ();
  bench_load_library ("subr.tl");
  bench_load_charsets ();
  if (argc == 3 && !strcmp (argv[1], "run"))
    return run (strtol (argv[2], nullptr, 10));
  if (argc == 4 && !strcmp (argv[1], "input"))
    return write_input (argv[2], strtol (argv[3], nullptr, 10));
  fprintf (stderr, "usage: bench_charset_maps run REPEAT | input FILE REPEAT\n");
  return 2;
}
