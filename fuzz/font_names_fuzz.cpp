// libFuzzer target: arbitrary bytes as a font name, read into a font-spec
// in all three forms (XLFD, family-size-properties, words) and written
// back as an XLFD name, and as a fontset name pattern.  Lisp errors are
// expected (invalid property values, digits beyond the fixnum range);
// crashes, and XLFD names that do not start with a hyphen, are not.

#include <cstdint>
#include <cstdlib>

#include "faces_fonts/font.h"
#include "faces_fonts/fontset.h"
#include "lisp_objects/lisp.h"
#include "lisp_fuzz.h"

static lisp_value
parse_and_write (void)
{
  const char *text = reinterpret_cast<const char *> (input);
  lisp_value spec = font_make_spec ();
  if (font_parse_name (text, ptrdiff_t (input_size), spec) == 0)
    {
      char *name = font_dynamic_unparse_xlfd (spec, 0);
      bool bad = name[0] != '-';
      xfree (name);
      if (bad)
        abort ();
      // Its style names, read back through the tables, must exist.
      for (int prop = FONT_WEIGHT_INDEX; prop <= FONT_WIDTH_INDEX; prop++)
        font_style_symbolic (spec, prop, false);
    }
  fontset_pattern_regexp (make_unibyte_string (text, ptrdiff_t (input_size)));
  return Qnil;
}

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  return run_lisp_fuzz (data, size, parse_and_write);
}
