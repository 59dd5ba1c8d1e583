// What the coding-system fuzz targets share: the library's charsets and
// coding systems loaded into the bare world, and the check that a decoded
// result is well-formed text.  The targets run from the top of the source
// tree, where the build generated the charset maps.

#ifndef TOLVA_FUZZ_CODING_FUZZ_H
#define TOLVA_FUZZ_CODING_FUZZ_H

#include <cstdlib>

#include "characters/character.h"
#include "coding_systems/coding.h"
#include "lisp_objects/lisp.h"
#include "lisp_fuzz.h"

// Define the legacy charsets and then the coding systems, some of which
// are made of those charsets.
static inline void
fuzz_load_coding_systems (void)
{
  Fset (intern ("charset-map-path"),
        list1 (Fexpand_file_name (build_string ("etc/charsets"), Qnil)));
  Fload (build_string ("lisp/legacy-charsets.tl"), Qnil, Qt, Qt, Qt);
  Fload (build_string ("lisp/coding-systems.tl"), Qnil, Qt, Qt, Qt);
}

// Abort unless R is a string whose bytes are well-formed multibyte text
// and whose character count agrees with them; a unibyte string passes
// only when UNIBYTE_OK.
static inline void
fuzz_check_multibyte (lisp_value r, bool unibyte_ok = false)
{
  if (!STRINGP (r))
    abort ();
  if (!STRING_MULTIBYTE (r))
    {
      if (!unibyte_ok)
        abort ();
      return;
    }
  ptrdiff_t n = 0;
  for (const unsigned char *p = SDATA (r), *end = p + SBYTES (r); p < end; n++)
    {
      int len = valid_form_length (p, end, true);
      if (len == 0)
        abort ();
      p += len;
    }
  if (n != SCHARS (r))
    abort ();
}

#endif
