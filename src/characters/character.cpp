// Characters: the multibyte form, conversions between unibyte and
// multibyte text, modifier folding, and the character primitives.

#include "characters/character.h"
#include "characters/chartab.h"

#include <cstdio>
#include <cstring>

// ---- Writing and folding ----

intmax_t
char_resolve_modifier_mask (intmax_t c)
{
  intmax_t base = c & ~CHAR_MODIFIER_MASK;
  if (!ASCII_CHAR_P (base))
    return c;
  if (c & CHAR_SHIFT)
    {
      if (base >= 'A' && base <= 'Z')
        c &= ~CHAR_SHIFT;
      else if (base >= 'a' && base <= 'z')
        c = (c & ~CHAR_SHIFT) - 32;
      else if (base <= ' ')
        c &= ~CHAR_SHIFT;
    }
  if (c & CHAR_CTL)
    {
      base = c & ~CHAR_MODIFIER_MASK;
      intmax_t mods = c & CHAR_MODIFIER_MASK & ~CHAR_CTL;
      if (base == '?')
        c = mods | 127;
      else if (base == ' ')
        c = mods;
      else if ((base >= 'a' && base <= 'z') || (base >= '@' && base <= '_'))
        c = mods | (base & 0x1F);
    }
  return c;
}

int
char_string (unsigned c, unsigned char *p)
{
  if (c & CHAR_MODIFIER_MASK)
    {
      c = char_resolve_modifier_mask (c);
      c &= ~CHAR_MODIFIER_MASK;
    }
  if (c < 0x10000)
    return CHAR_STRING (c, p);
  if (c <= MAX_4_BYTE_CHAR)
    {
      p[0] = 0xF0 | (c >> 18);
      p[1] = 0x80 | ((c >> 12) & 0x3F);
      p[2] = 0x80 | ((c >> 6) & 0x3F);
      p[3] = 0x80 | (c & 0x3F);
      return 4;
    }
  if (c <= MAX_5_BYTE_CHAR)
    {
      p[0] = 0xF8;
      p[1] = 0x80 | ((c >> 18) & 0x0F);
      p[2] = 0x80 | ((c >> 12) & 0x3F);
      p[3] = 0x80 | ((c >> 6) & 0x3F);
      p[4] = 0x80 | (c & 0x3F);
      return 5;
    }
  if (c <= unsigned (MAX_CHAR))
    {
      int b = CHAR_TO_BYTE8 (c);
      p[0] = 0xC0 | ((b >> 6) & 1);
      p[1] = 0x80 | (b & 0x3F);
      return 2;
    }
  error ("Invalid character: %x", c);
}

// ---- Counting and converting text ----

ptrdiff_t
multibyte_chars_in_text (const unsigned char *ptr, ptrdiff_t nbytes)
{
  const unsigned char *end = ptr + nbytes;
  ptrdiff_t chars = 0;
  while (ptr < end)
    {
      int n = multibyte_length (ptr, end);
      if (n <= 0)
        tolva_abort ();   // corrupted internal text
      ptr += n;
      chars++;
    }
  return chars;
}

void
parse_str_as_multibyte (const unsigned char *str, ptrdiff_t len,
                        ptrdiff_t *nchars, ptrdiff_t *nbytes)
{
  const unsigned char *end = str + len;
  ptrdiff_t chars = 0, bytes = 0;
  while (str < end)
    {
      int n = valid_form_length (str, end, false);
      if (n > 0)
        {
          str += n;
          bytes += n;
        }
      else
        {
          // Only bytes of 0x80 or more are invalid; each becomes a
          // two-byte raw-byte character.
          str++;
          bytes += 2;
        }
      chars++;
    }
  *nchars = chars;
  *nbytes = bytes;
}

ptrdiff_t
str_as_multibyte (unsigned char *str, ptrdiff_t len, ptrdiff_t nbytes,
                  ptrdiff_t *nchars)
{
  const unsigned char *end = str + nbytes;
  unsigned char *p = str;
  ptrdiff_t chars = 0;
  int n;
  while (p < end && (n = valid_form_length (p, end, false)) > 0)
    {
      p += n;
      chars++;
    }
  if (p == end)
    {
      if (nchars)
        *nchars = chars;
      return nbytes;
    }

  // Move the unscanned tail to the end of the work area, then rewrite it
  // forward from the first invalid byte: the writer never overtakes the
  // reader because the area holds the whole result.
  ptrdiff_t tail = end - p;
  unsigned char *src = str + len - tail;
  memmove (src, p, tail);
  const unsigned char *src_end = str + len;
  unsigned char *dst = p;
  while (src < src_end)
    {
      n = valid_form_length (src, src_end, false);
      if (n > 0)
        {
          memmove (dst, src, n);
          dst += n;
          src += n;
        }
      else
        {
          int b = *src++;
          dst += CHAR_STRING (BYTE8_TO_CHAR (b), dst);
        }
      chars++;
    }
  if (nchars)
    *nchars = chars;
  return dst - str;
}

ptrdiff_t
count_size_as_multibyte (const unsigned char *str, ptrdiff_t len)
{
  ptrdiff_t extra = 0, i = 0;
  // Eight bytes at a time: each byte of 0x80 or more takes one more.
  for (; i + 8 <= len; i += 8)
    {
      uint64_t word;
      memcpy (&word, str + i, 8);
      // The high bits moved to the low bit of each byte, then summed
      // into the top byte.
      extra += (((word >> 7) & 0x0101010101010101u) * 0x0101010101010101u) >> 56;
    }
  for (; i < len; i++)
    extra += str[i] >> 7;
  ptrdiff_t total;
  if (__builtin_add_overflow (len, extra, &total) || total > STRING_BYTES_BOUND)
    string_overflow ();
  return total;
}

ptrdiff_t
str_to_multibyte (unsigned char *dst, const unsigned char *src, ptrdiff_t nchars)
{
  unsigned char *d = dst;
  for (ptrdiff_t i = 0; i < nchars; i++)
    {
      unsigned char b = src[i];
      if (b < 0x80)
        *d++ = b;
      else
        {
          *d++ = 0xC0 | ((b >> 6) & 1);
          *d++ = 0x80 | (b & 0x3F);
        }
    }
  return d - dst;
}

ptrdiff_t
str_as_unibyte (unsigned char *str, ptrdiff_t bytes)
{
  const unsigned char *p = str, *end = str + bytes;
  unsigned char *to = str;
  while (p < end)
    {
      unsigned char b = *p;
      if (CHAR_BYTE8_HEAD_P (b) && p + 1 < end)
        {
          *to++ = CHAR_TO_BYTE8 (STRING_CHAR (p));
          p += 2;
        }
      else
        {
          int len = BYTES_BY_CHAR_HEAD (b);
          if (len > end - p)
            len = end - p;
          memmove (to, p, len);
          to += len;
          p += len;
        }
    }
  return to - str;
}

lisp_value
string_escape_byte8 (lisp_value string)
{
  ptrdiff_t nchars = SCHARS (string), nbytes = SBYTES (string);
  bool multibyte = STRING_MULTIBYTE (string);
  if (multibyte && nchars == nbytes)
    return string;

  const unsigned char *src = SDATA (string), *end = src + nbytes;
  ptrdiff_t byte8 = 0;
  if (multibyte)
    {
      for (const unsigned char *p = src; p < end; p += BYTES_BY_CHAR_HEAD (*p))
        byte8 += CHAR_BYTE8_HEAD_P (*p);
    }
  else
    for (const unsigned char *p = src; p < end; p++)
      byte8 += *p >= 0x80;
  if (byte8 == 0)
    return string;

  // Each raw byte grows by three bytes (unibyte: 1 -> 4; multibyte: 2 -> 4).
  ptrdiff_t grow = multibyte ? 2 : 3, new_bytes, extra;
  if (__builtin_mul_overflow (byte8, grow, &extra)
      || __builtin_add_overflow (nbytes, extra, &new_bytes)
      || new_bytes > STRING_BYTES_BOUND)
    string_overflow ();
  lisp_value val = (multibyte
                    ? make_uninit_multibyte_string (nchars + byte8 * 3, new_bytes)
                    : make_uninit_string (new_bytes));
  unsigned char *dst = SDATA (val);
  const unsigned char *p = src;
  while (p < end)
    {
      int b = -1, len = 1;
      if (multibyte)
        {
          len = BYTES_BY_CHAR_HEAD (*p);
          if (CHAR_BYTE8_HEAD_P (*p))
            b = CHAR_TO_BYTE8 (STRING_CHAR (p));
        }
      else if (*p >= 0x80)
        b = *p;
      if (b >= 0)
        {
          char buf[8];
          snprintf (buf, sizeof buf, "\\%03o", unsigned (b));
          memcpy (dst, buf, 4);
          dst += 4;
        }
      else
        {
          memcpy (dst, p, len);
          dst += len;
        }
      p += len;
    }
  return val;
}

// ---- Category predicates ----

static int
unicode_category (int c)
{
  lisp_value table = Vunicode_category_table;
  if (!CHAR_TABLE_P (table))
    return -1;
  lisp_value v = CHAR_TABLE_REF (table, c);
  return FIXNUMP (v) ? int (XFIXNUM (v)) : -1;
}

bool
alphabeticp (int c)
{
  int gc = unicode_category (c);
  return (gc >= UNICODE_CATEGORY_Lu && gc <= UNICODE_CATEGORY_Me)
         || gc == UNICODE_CATEGORY_Nl;
}

bool
alphanumericp (int c)
{
  int gc = unicode_category (c);
  return gc >= UNICODE_CATEGORY_Lu && gc <= UNICODE_CATEGORY_Nl;
}

bool
graphicp (int c)
{
  int gc = unicode_category (c);
  return !(gc < 0 || gc == UNICODE_CATEGORY_Zs || gc == UNICODE_CATEGORY_Zl
           || gc == UNICODE_CATEGORY_Zp || gc == UNICODE_CATEGORY_Cc
           || gc == UNICODE_CATEGORY_Cs || gc == UNICODE_CATEGORY_Cn);
}

bool
printablep (int c)
{
  int gc = unicode_category (c);
  return !(gc < 0 || gc == UNICODE_CATEGORY_Cc || gc == UNICODE_CATEGORY_Cs
           || gc == UNICODE_CATEGORY_Cn);
}

bool
graphic_base_p (int c)
{
  int gc = unicode_category (c);
  switch (gc)
    {
    case -1:
    case UNICODE_CATEGORY_Mn: case UNICODE_CATEGORY_Mc: case UNICODE_CATEGORY_Me:
    case UNICODE_CATEGORY_Zs: case UNICODE_CATEGORY_Zl: case UNICODE_CATEGORY_Zp:
    case UNICODE_CATEGORY_Cc: case UNICODE_CATEGORY_Cf: case UNICODE_CATEGORY_Cs:
    case UNICODE_CATEGORY_Cn:
      return false;
    default:
      return true;
    }
}

bool
blankp (int c)
{
  return unicode_category (c) == UNICODE_CATEGORY_Zs;
}

// ---- Primitives ----

DEFUN ("characterp", Fcharacterp, Scharacterp, 1, 2, 0,
       doc: /* Return non-nil if OBJECT is a character.
In this system, a character is an integer in 0..0x3FFFFF.
IGNORE is ignored.  */)
  (lisp_value object, lisp_value ignore)
{
  (void) ignore;
  return CHARACTERP (object) ? Qt : Qnil;
}

DEFUN ("max-char", Fmax_char, Smax_char, 0, 1, 0,
       doc: /* Return the maximum character code.
If UNICODE is non-nil, return the maximum character code defined
by the Unicode Standard.  */)
  (lisp_value unicode)
{
  return make_fixnum (NILP (unicode) ? MAX_CHAR : MAX_UNICODE_CHAR);
}

DEFUN ("unibyte-char-to-multibyte", Funibyte_char_to_multibyte,
       Sunibyte_char_to_multibyte, 1, 1, 0,
       doc: /* Convert the byte CH to multibyte character.  */)
  (lisp_value ch)
{
  CHECK_CHARACTER (ch);
  intmax_t c = XFIXNUM (ch);
  if (c >= 0x100)
    error ("Not a unibyte character: %jd", c);
  return make_fixnum (UNIBYTE_TO_CHAR (int (c)));
}

DEFUN ("multibyte-char-to-unibyte", Fmultibyte_char_to_unibyte,
       Smultibyte_char_to_unibyte, 1, 1, 0,
       doc: /* Convert the multibyte character CH to a byte.
If the multibyte character does not represent a byte, return -1.  */)
  (lisp_value ch)
{
  CHECK_CHARACTER (ch);
  intmax_t c = XFIXNUM (ch);
  if (c < 0x100)
    return ch;   // a Latin-1 code point cannot be told from a raw byte here
  return make_fixnum (CHAR_BYTE8_P (c) ? CHAR_TO_BYTE8 (int (c)) : -1);
}

DEFUN ("string", Fstring, Sstring, 0, MANY, 0,
       doc: /* Concatenate all the argument characters and make the result a string.
usage: (string &rest CHARACTERS)  */)
  (ptrdiff_t n, lisp_value *args)
{
  ptrdiff_t nbytes = 0;
  for (ptrdiff_t i = 0; i < n; i++)
    {
      CHECK_CHARACTER (args[i]);
      nbytes += CHAR_BYTES (int (XFIXNUM (args[i])));
    }
  if (nbytes == n)
    {
      lisp_value str = make_uninit_string (n);
      for (ptrdiff_t i = 0; i < n; i++)
        SSET (str, i, XFIXNUM (args[i]));
      return str;
    }
  lisp_value str = make_uninit_multibyte_string (n, nbytes);
  unsigned char *p = SDATA (str);
  for (ptrdiff_t i = 0; i < n; i++)
    p += CHAR_STRING (int (XFIXNUM (args[i])), p);
  return str;
}

DEFUN ("unibyte-string", Funibyte_string, Sunibyte_string, 0, MANY, 0,
       doc: /* Concatenate all the argument bytes and make the result a unibyte string.
usage: (unibyte-string &rest BYTES)  */)
  (ptrdiff_t n, lisp_value *args)
{
  for (ptrdiff_t i = 0; i < n; i++)
    {
      CHECK_INTEGER (args[i]);
      if (!FIXNUMP (args[i]) || XFIXNUM (args[i]) < 0 || XFIXNUM (args[i]) > 255)
        args_out_of_range_3 (args[i], make_fixnum (0), make_fixnum (255));
    }
  lisp_value str = make_uninit_string (n);
  for (ptrdiff_t i = 0; i < n; i++)
    SSET (str, i, XFIXNUM (args[i]));
  return str;
}

DEFUN ("char-resolve-modifiers", Fchar_resolve_modifiers,
       Schar_resolve_modifiers, 1, 1, 0,
       doc: /* Resolve modifiers in the character CHAR.
The value is a character with modifiers resolved into the character
code.  Unresolved modifiers are kept in the value.
usage: (char-resolve-modifiers CHAR)  */)
  (lisp_value character)
{
  CHECK_FIXNUM (character);
  return make_fixnum (char_resolve_modifier_mask (XFIXNUM (character)));
}

lisp_value
char_byte_value (int c)
{
  if (ASCII_CHAR_P (c))
    return make_fixnum (c);
  if (CHAR_BYTE8_P (c))
    return make_fixnum (CHAR_TO_BYTE8 (c));
  error ("Not an ASCII nor an 8-bit character: %d", c);
}

DEFUN ("get-byte", Fget_byte, Sget_byte, 0, 2, 0,
       doc: /* Return a byte value of a character at point.
Optional 1st arg POSITION, if non-nil, is a position of a character to get
a byte value.
Optional 2nd arg STRING, if non-nil, is a string of which first
character is a target to get a byte value.  In this case, POSITION, if
non-nil, is an index of a target character in the string.

If the current buffer (or STRING) is multibyte, and the target
character is not ASCII nor 8-bit character, an error is signaled.  */)
  (lisp_value position, lisp_value string)
{
  if (NILP (string))
    // Buffer text arrives with the buffer code, which installs its own
    // reader through get_byte_from_buffer_hook.
    {
      if (!get_byte_from_buffer_hook)
        error ("No buffer text to read from");
      return get_byte_from_buffer_hook (position);
    }
  CHECK_STRING (string);
  ptrdiff_t pos = 0;
  if (!NILP (position))
    {
      CHECK_FIXNAT (position);
      if (XFIXNUM (position) >= SCHARS (string))
        args_out_of_range (string, position);
      pos = XFIXNUM (position);
    }
  if (!STRING_MULTIBYTE (string))
    return make_fixnum (SREF (string, pos));
  const unsigned char *p = SDATA (string);
  for (ptrdiff_t i = 0; i < pos; i++)
    p += BYTES_BY_CHAR_HEAD (*p);
  int c = STRING_CHAR (p);
  return char_byte_value (c);
}

lisp_value (*get_byte_from_buffer_hook) (lisp_value position);

void
syms_of_character (void)
{
  DEFSYM (Qcharacterp, "characterp");

  defsubr (&Scharacterp);
  defsubr (&Smax_char);
  defsubr (&Sunibyte_char_to_multibyte);
  defsubr (&Smultibyte_char_to_unibyte);
  defsubr (&Sstring);
  defsubr (&Sunibyte_string);
  defsubr (&Schar_resolve_modifiers);
  defsubr (&Sget_byte);

  DEFVAR_LISP ("unicode-category-table", Vunicode_category_table,
               doc: /* Char table of Unicode's "General Category".
All Unicode characters have one of the following values (symbol):
  Lu, Ll, Lt, Lm, Lo, Mn, Mc, Me, Nd, Nl, No, Pc, Pd, Ps, Pe, Pi, Pf, Po,
  Sm, Sc, Sk, So, Zs, Zl, Zp, Cc, Cf, Cs, Co, Cn
held as the integers 1 to 30 in that order.  */);
  Vunicode_category_table = Qnil;
}
