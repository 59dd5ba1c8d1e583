// libFuzzer target: arbitrary bytes decoded as UTF-8 by decode_string_utf_8
// under each kind of handler and by decode-coding-string.  A result must
// be well-formed multibyte text whose character count agrees with its
// bytes; with both handlers t, encoding it again must give the input back.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "coding_fuzz.h"

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  fuzz_init_once (fuzz_load_coding_systems);
  const char *bytes = reinterpret_cast<const char *> (data);
  lisp_value handlers[] = { Qt, intern ("ignored"), make_fixnum ('?'), build_string ("<x>"), Qnil };
  for (lisp_value h8 : handlers)
    for (lisp_value hu : handlers)
      {
        lisp_value r = decode_string_utf_8 (Qnil, bytes, size, Qnil, false, h8, hu);
        if (!NILP (r))
          fuzz_check_multibyte (r);
      }
  lisp_value back = encode_string_utf_8 (decode_string_utf_8 (Qnil, bytes, size, Qnil, false,
                                                              Qt, Qt),
                                         Qnil, false, Qt, Qt);
  if (size_t (SBYTES (back)) != size || memcmp (SDATA (back), data, size) != 0)
    abort ();
  lisp_value s = make_unibyte_string (bytes, size);
  fuzz_check_multibyte (Fdecode_coding_string (s, intern ("utf-8"), Qnil, Qnil));
  lisp_value u = Fdecode_coding_string (s, intern ("undecided"), Qnil, Qnil);
  if (!STRINGP (u))
    abort ();
  return 0;
}
