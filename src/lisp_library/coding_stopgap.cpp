// The least of coding systems that digests of strings need.

#include "lisp_library/coding_stopgap.h"

#include "characters/character.h"

// Matches by symbol identity, so nil is refused.
bool
stopgap_coding_system_p (lisp_value coding)
{
  return (EQ (coding, Qutf_8) || EQ (coding, Qutf_8_unix) || EQ (coding, Qraw_text)
          || EQ (coding, Qraw_text_unix) || EQ (coding, Qbinary)
          || EQ (coding, Qno_conversion));
}

lisp_value
stopgap_preferred_coding_system (void)
{
  return Qutf_8;
}

lisp_value
stopgap_encode_coding_string (lisp_value string, lisp_value coding)
{
  // CODING is only checked, never used to choose a conversion: all six systems give the same
  // bytes.
  eassert (stopgap_coding_system_p (coding));
  // Unibyte text comes back as the same object, not a copy.
  if (!STRING_MULTIBYTE (string))
    return string;
  // Raw-byte characters shrink from two bytes to one; nothing grows.
  ptrdiff_t nbytes = SBYTES (string);
  // This pass finds the exact size: a two-byte character and a raw-byte character, four bytes
  // inside, give three.
  ptrdiff_t out_len = 0;
  for (ptrdiff_t i = 0; i < nbytes;)
    {
      int len;
      int c = string_char (SDATA (string) + i, &len);
      out_len += CHAR_BYTE8_P (c) ? 1 : len;
      i += len;
    }
  lisp_value result = make_uninit_string (out_len);
  // Addresses are taken after the allocation, which may move string data.
  const unsigned char *p = SDATA (string);
  unsigned char *q = SDATA (result);
  for (ptrdiff_t i = 0; i < nbytes;)
    {
      int len;
      int c = string_char (p + i, &len);
      if (CHAR_BYTE8_P (c))
        *q++ = CHAR_TO_BYTE8 (c);
      else
        {
          memcpy (q, p + i, len);
          q += len;
        }
      // Steps by the internal length even where one byte was written, as the sizing pass does.
      i += len;
    }
  return result;
}

void
syms_of_coding_stopgap (void)
{
  DEFSYM (Qutf_8, "utf-8");
  DEFSYM (Qutf_8_unix, "utf-8-unix");
  DEFSYM (Qraw_text, "raw-text");
  DEFSYM (Qraw_text_unix, "raw-text-unix");
  DEFSYM (Qbinary, "binary");
  DEFSYM (Qno_conversion, "no-conversion");
}
