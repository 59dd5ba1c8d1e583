// Text between Lisp strings and GTK, which speaks UTF-8.  The multibyte
// form of a Unicode character is its UTF-8 form, so most text copies as it
// is; only raw bytes and characters beyond Unicode need replacing.

#include "macos_gui/nsterm.h"

#include <glib.h>

#include "characters/character.h"

// U+FFFD, for what has no Unicode form.
static constexpr char replacement_utf8[] = "\xEF\xBF\xBD";

std::optional<std::string>
ns_string_from_lisp (lisp_value value)
{
  if (!STRINGP (value))
    return std::nullopt;
  auto p = reinterpret_cast<const unsigned char *> (SDATA (value));
  ptrdiff_t nbytes = SBYTES (value);
  std::string out;
  out.reserve (size_t (nbytes));
  if (!STRING_MULTIBYTE (value))
    {
      for (ptrdiff_t i = 0; i < nbytes; i++)
        if (p[i] < 0x80)
          out += char (p[i]);
        else
          out += replacement_utf8;
      return out;
    }
  const unsigned char *end = p + nbytes;
  while (p < end)
    {
      int len;
      int c = string_char (p, &len);
      // Surrogates have no UTF-8 form either.
      if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        out += replacement_utf8;
      else
        out.append (reinterpret_cast<const char *> (p), size_t (len));
      p += len;
    }
  return out;
}

lisp_value
ns_string_to_lisp (std::string_view s)
{
  // Text from outside may be broken: such bytes become raw bytes.
  if (!g_utf8_validate (s.data (), gssize (s.size ()), nullptr))
    return make_string (s.data (), ptrdiff_t (s.size ()));
  ptrdiff_t nchars = 0;
  for (unsigned char b : s)
    nchars += (b & 0xC0) != 0x80;
  return make_multibyte_string (s.data (), nchars, ptrdiff_t (s.size ()));
}
