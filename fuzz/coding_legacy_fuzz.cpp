// libFuzzer target: arbitrary bytes decoded by each legacy coding system
// (ISO-2022 in 7 and 8 bits, charset lists, Shift-JIS, Big5, the old
// internal form), from a unibyte and from a multibyte string.  A result
// must be well-formed multibyte text whose character count agrees with its
// bytes, and encoding it again must give a unibyte string.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "coding_fuzz.h"

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  fuzz_init_once (fuzz_load_coding_systems);
  static const char *const names[] = {
    "euc-jp-unix", "iso-2022-jp-unix", "euc-kr-unix", "shift_jis-unix", "big5-unix",
    "iso-8859-7-unix", "us-ascii-unix", "tolva-kesh-unix",
  };
  lisp_value s = make_unibyte_string (reinterpret_cast<const char *> (data), size);
  for (const char *name : names)
    {
      lisp_value coding = intern (name);
      lisp_value decoded = Fdecode_coding_string (s, coding, Qnil, Qnil);
      fuzz_check_multibyte (decoded);
      lisp_value encoded = Fencode_coding_string (decoded, coding, Qnil, Qnil);
      if (!STRINGP (encoded) || STRING_MULTIBYTE (encoded))
        abort ();
      // The same bytes read as the internal form: raw bytes and whatever
      // characters they spell go through the decoders' multibyte path.
      lisp_value m = Fdecode_coding_string (Fstring_to_multibyte (s), coding, Qnil, Qnil);
      fuzz_check_multibyte (m);
    }
  return 0;
}
