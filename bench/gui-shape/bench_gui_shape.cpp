// Runs of Latin (with combining marks and ligatures) and Arabic words
// shaped by font-shape-gstring in DejaVu Sans at 12 pixels on a
// window-system frame with no display behind it; the runs are the C
// peer's (runs.h).  Prints the glyph count and a checksum of the glyph
// ids weighted by their clusters, then the seconds the shaping took.

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "command_loop/tolva.h"
#include "faces_fonts/composite.h"
#include "faces_fonts/font_driver.h"
#include "frames_windows/window.h"

#include "../font_frame.h"
#include "runs.h"

namespace {

// RUN's N characters as UTF-8.
std::string
utf8 (const uint32_t *run, int n)
{
  std::string s;
  for (int i = 0; i < n; i++)
    {
      uint32_t c = run[i];
      if (c < 0x80)
        s += char (c);
      else if (c < 0x800)
        s += char (0xC0 | c >> 6), s += char (0x80 | (c & 0x3F));
      else
        s += char (0xE0 | c >> 12), s += char (0x80 | (c >> 6 & 0x3F)), s += char (0x80 | (c & 0x3F));
    }
  return s;
}

} // namespace

int
main ()
{
  init_bare_world ();

  struct frame *f = bench_font_frame ();
  lisp_value font = font_open_by_name (f, build_string ("DejaVu Sans-12:weight=regular:slant=normal"));
  if (NILP (font) || std::string (SSDATA (AREF (font, FONT_FILE_INDEX))) != SHAPE_FONT)
    {
      fprintf (stderr, "cannot open %s\n", SHAPE_FONT);
      return 1;
    }
  Fset (intern ("bench--font"), font);

  lisp_value runs = make_vector (SHAPE_RUNS, Qnil);
  Fset (intern ("bench--runs"), runs);
  static uint32_t chars[SHAPE_RUNS][SHAPE_MAX_RUN];
  static int lengths[SHAPE_RUNS];
  shape_make_runs (chars, lengths);
  for (int r = 0; r < SHAPE_RUNS; r++)
    ASET (runs, r, build_string (utf8 (chars[r], lengths[r]).c_str ()));

  unsigned long long glyphs = 0, sum = 0;
  auto start = std::chrono::steady_clock::now ();
  for (int r = 0; r < SHAPE_RUNS; r++)
    {
      lisp_value s = AREF (runs, r);
      lisp_value gstring = Ffont_shape_gstring (
        Fcomposition_get_gstring (make_fixnum (0), make_fixnum (SCHARS (s)), font, s), Qnil);
      for (ptrdiff_t i = LGSTRING_GLYPH_BASE; VECTORP (gstring) && i < ASIZE (gstring); i++)
        {
          lisp_value glyph = AREF (gstring, i);
          if (NILP (glyph))
            break;
          sum += (unsigned long long) XFIXNUM (AREF (glyph, LGLYPH_CODE))
                 * (XFIXNUM (AREF (glyph, LGLYPH_FROM)) + 1);
          glyphs++;
        }
    }
  double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now () - start).count ();
  printf ("%llu glyphs, checksum %llu\n%.3f\n", glyphs, sum, seconds);
  return 0;
}
