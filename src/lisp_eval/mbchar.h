// The internal multibyte form of characters, as the reader and the printer
// need it: encoding and decoding one character, raw bytes, modifier bits.
//
// The form extends UTF-8 to the whole character space 0..0x3FFFFF: up to
// five bytes, and the raw bytes 0x80..0xFF (characters 0x3FFF80..0x3FFFFF)
// as the two-byte sequences led by 0xC0 or 0xC1.
#pragma once

#include "lisp.h"

namespace mbchar
{
constexpr int MAX_MULTIBYTE_LENGTH = 5;
constexpr int MAX_1_BYTE_CHAR = 0x7F;
constexpr int MAX_2_BYTE_CHAR = 0x7FF;
constexpr int MAX_3_BYTE_CHAR = 0xFFFF;
constexpr int MAX_4_BYTE_CHAR = 0x1FFFFF;
constexpr int MAX_5_BYTE_CHAR = 0x3FFF7F;
constexpr int BYTE8_BASE = 0x3FFF00;   // raw byte B is character BYTE8_BASE + B

// Modifier bits of character values (events and character literals).
constexpr int CHAR_ALT = 0x0400000;
constexpr int CHAR_SUPER = 0x0800000;
constexpr int CHAR_HYPER = 0x1000000;
constexpr int CHAR_SHIFT = 0x2000000;
constexpr int CHAR_CTL = 0x4000000;
constexpr int CHAR_META = 0x8000000;
constexpr int CHAR_MODIFIER_MASK = 0xFC00000;

inline bool ascii_char_p (int c) { return unsigned (c) <= MAX_1_BYTE_CHAR; }
inline bool char_byte8_p (int c) { return c > MAX_5_BYTE_CHAR; }
inline int byte8_to_char (int b) { return b + BYTE8_BASE; }
inline int char_to_byte8 (int c) { return c - BYTE8_BASE; }

// Number of bytes of character C in the internal form.
inline int char_bytes (int c)
{
  return (c <= MAX_1_BYTE_CHAR ? 1
          : c <= MAX_2_BYTE_CHAR ? 2
          : c <= MAX_3_BYTE_CHAR ? 3
          : c <= MAX_4_BYTE_CHAR ? 4
          : c <= MAX_5_BYTE_CHAR ? 5
          : 2);
}

// Write character C (0..MAX_CHAR) at P; return the number of bytes.
inline int char_string (unsigned c, unsigned char *p)
{
  if (c <= MAX_1_BYTE_CHAR)
    {
      p[0] = c;
      return 1;
    }
  if (c <= MAX_2_BYTE_CHAR)
    {
      p[0] = 0xC0 | (c >> 6);
      p[1] = 0x80 | (c & 0x3F);
      return 2;
    }
  if (c <= MAX_3_BYTE_CHAR)
    {
      p[0] = 0xE0 | (c >> 12);
      p[1] = 0x80 | ((c >> 6) & 0x3F);
      p[2] = 0x80 | (c & 0x3F);
      return 3;
    }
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
  int b = char_to_byte8 (c);
  p[0] = 0xC0 | ((b >> 6) & 1);
  p[1] = 0x80 | (b & 0x3F);
  return 2;
}

// Length of the sequence that lead byte B starts (1 for ASCII and for bytes
// that cannot lead).
inline int lead_length (unsigned char b)
{
  return (b < 0xC0 ? 1 : !(b & 0x20) ? 2 : !(b & 0x10) ? 3 : !(b & 0x08) ? 4 : 5);
}

// Decode the character at P, whose text is known to be in the internal form;
// store its length in *LEN.
inline int string_char (const unsigned char *p, int *len)
{
  unsigned char b = p[0];
  if (b < 0x80)
    {
      *len = 1;
      return b;
    }
  if (!(b & 0x20))
    {
      *len = 2;
      int c = ((b & 0x1F) << 6) | (p[1] & 0x3F);
      return b < 0xC2 ? c + 0x3FFF80 : c;
    }
  if (!(b & 0x10))
    {
      *len = 3;
      return ((b & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    }
  if (!(b & 0x08))
    {
      *len = 4;
      return (((b & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6)
              | (p[3] & 0x3F));
    }
  *len = 5;
  return (((p[1] & 0x3F) << 18) | ((p[2] & 0x3F) << 12) | ((p[3] & 0x3F) << 6)
          | (p[4] & 0x3F));
}

// Like string_char, but never reads past END: a truncated or malformed
// sequence yields its first byte as a raw byte.
inline int string_char_checked (const unsigned char *p, const unsigned char *end, int *len)
{
  unsigned char b = p[0];
  if (b < 0x80)
    {
      *len = 1;
      return b;
    }
  int n = b < 0xC0 ? 1 : lead_length (b);
  if (n == 1 || end - p < n)
    {
      *len = 1;
      return byte8_to_char (b);
    }
  for (int i = 1; i < n; i++)
    if ((p[i] & 0xC0) != 0x80)
      {
        *len = 1;
        return byte8_to_char (b);
      }
  return string_char (p, len);
}

// Count the characters of the internal-form text P[0..NBYTES).
inline ptrdiff_t chars_in_text (const unsigned char *p, ptrdiff_t nbytes)
{
  const unsigned char *end = p + nbytes;
  ptrdiff_t n = 0;
  while (p < end)
    {
      int len;
      string_char_checked (p, end, &len);
      p += len;
      n++;
    }
  return n;
}

// Convert in place every raw-byte sequence of P[0..NBYTES) into its byte;
// return the new length.
inline ptrdiff_t str_as_unibyte (unsigned char *p, ptrdiff_t nbytes)
{
  unsigned char *to = p;
  const unsigned char *from = p, *end = p + nbytes;
  while (from < end)
    {
      int len;
      int c = string_char_checked (from, end, &len);
      if (len == 2 && char_byte8_p (c))
        *to++ = char_to_byte8 (c);
      else
        {
          memmove (to, from, len);
          to += len;
        }
      from += len;
    }
  return to - p;
}

// Byte position of character index CHARPOS in STRING.
inline ptrdiff_t string_char_to_byte (lisp_value string, ptrdiff_t charpos)
{
  if (!STRING_MULTIBYTE (string) || SCHARS (string) == SBYTES (string))
    return charpos;
  const unsigned char *p = SDATA (string), *end = p + SBYTES (string);
  const unsigned char *q = p;
  for (ptrdiff_t i = 0; i < charpos && q < end; i++)
    {
      int len;
      string_char_checked (q, end, &len);
      q += len;
    }
  return q - p;
}
}   // namespace mbchar
