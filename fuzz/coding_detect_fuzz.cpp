// libFuzzer target: arbitrary bytes through detection and the UTF-16
// codec.  Detection must name registered coding systems; decoding with
// what it chose, and with each UTF-16 system, must give well-formed
// multibyte text; text decoded as UTF-16 without unpaired surrogates and
// encoded back must give the input again.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "coding_fuzz.h"

// Whether DATA holds, as big- or little-endian units, a surrogate that is
// not in a pair.
static bool
unpaired_surrogate (const uint8_t *data, size_t size, bool big)
{
  for (size_t i = 0; i + 1 < size; i += 2)
    {
      unsigned u = big ? (data[i] << 8 | data[i + 1]) : (data[i + 1] << 8 | data[i]);
      if (u >= 0xDC00 && u <= 0xDFFF)
        return true;
      if (u >= 0xD800 && u <= 0xDBFF)
        {
          if (i + 3 >= size)
            return true;
          unsigned v = big ? (data[i + 2] << 8 | data[i + 3]) : (data[i + 3] << 8 | data[i + 2]);
          if (v < 0xDC00 || v > 0xDFFF)
            return true;
          i += 2;
        }
    }
  return false;
}

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  fuzz_init_once (fuzz_load_coding_systems);
  lisp_value s = make_unibyte_string (reinterpret_cast<const char *> (data), size);
  for (lisp_value l = Fdetect_coding_string (s, Qnil); CONSP (l); l = XCDR (l))
    if (NILP (Fcoding_system_p (XCAR (l))))
      abort ();
  fuzz_check_multibyte (Fdecode_coding_string (s, intern ("undecided"), Qnil, Qnil), true);
  const char *utf_16[] = { "utf-16", "utf-16le-with-signature", "utf-16be-dos" };
  for (const char *name : utf_16)
    fuzz_check_multibyte (Fdecode_coding_string (s, intern (name), Qnil, Qnil), true);
  // The plain systems lose nothing: all but unpaired surrogates and a
  // lone last byte come back.
  const char *plain[][2] = { { "utf-16le-unix", "l" }, { "utf-16be-unix", "b" } };
  for (auto &p : plain)
    {
      bool big = p[1][0] == 'b';
      lisp_value d = Fdecode_coding_string (s, intern (p[0]), Qnil, Qnil);
      fuzz_check_multibyte (d, true);
      if (size % 2 || unpaired_surrogate (data, size, big))
        continue;
      lisp_value back = Fencode_coding_string (d, intern (p[0]), Qnil, Qnil);
      if (size_t (SBYTES (back)) != size || memcmp (SDATA (back), data, size) != 0)
        abort ();
    }
  return 0;
}
