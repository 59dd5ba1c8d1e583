// Encoding and decoding of the internal multibyte form.

#include "character.h"

int
char_string (unsigned c, unsigned char *p)
{
  if (c < 0x80)
    {
      p[0] = c;
      return 1;
    }
  if (c < 0x800)
    {
      p[0] = 0xC0 | (c >> 6);
      p[1] = 0x80 | (c & 0x3F);
      return 2;
    }
  if (c < 0x10000)
    {
      p[0] = 0xE0 | (c >> 12);
      p[1] = 0x80 | ((c >> 6) & 0x3F);
      p[2] = 0x80 | (c & 0x3F);
      return 3;
    }
  if (c < 0x200000)
    {
      p[0] = 0xF0 | (c >> 18);
      p[1] = 0x80 | ((c >> 12) & 0x3F);
      p[2] = 0x80 | ((c >> 6) & 0x3F);
      p[3] = 0x80 | (c & 0x3F);
      return 4;
    }
  if (CHAR_BYTE8_P (c))
    {
      // A raw byte keeps its low six bits in the trailing byte and its
      // seventh bit in the lead byte: 0x80-0xBF -> C0 xx, 0xC0-0xFF -> C1 xx.
      int b = CHAR_TO_BYTE8 (c);
      p[0] = 0xC0 | ((b >> 6) & 1);
      p[1] = 0x80 | (b & 0x3F);
      return 2;
    }
  p[0] = 0xF8;
  p[1] = 0x80 | ((c >> 18) & 0x3F);
  p[2] = 0x80 | ((c >> 12) & 0x3F);
  p[3] = 0x80 | ((c >> 6) & 0x3F);
  p[4] = 0x80 | (c & 0x3F);
  return 5;
}

static bool
trailing_p (unsigned char b)
{
  return (b & 0xC0) == 0x80;
}

int
multibyte_length (const unsigned char *p, const unsigned char *end)
{
  ptrdiff_t avail = end - p;
  if (avail <= 0)
    return 0;
  unsigned char b0 = p[0];
  if (b0 < 0x80)
    return 1;
  if (avail >= 2 && (b0 & 0xE0) == 0xC0 && trailing_p (p[1]))
    return 2;   // C0 and C1 lead the raw bytes, so they are valid here
  if (avail >= 3 && (b0 & 0xF0) == 0xE0 && trailing_p (p[1]) && trailing_p (p[2])
      && (b0 != 0xE0 || p[1] >= 0xA0))
    return 3;
  if (avail >= 4 && (b0 & 0xF8) == 0xF0 && trailing_p (p[1]) && trailing_p (p[2])
      && trailing_p (p[3]) && (b0 != 0xF0 || p[1] >= 0x90))
    return 4;
  // Five bytes hold 0x200000 up to the last character before the raw bytes.
  if (avail >= 5 && b0 == 0xF8 && p[1] >= 0x88 && p[1] <= 0x8F && trailing_p (p[2])
      && trailing_p (p[3]) && trailing_p (p[4])
      && !(p[1] == 0x8F && p[2] == 0xBF && p[3] >= 0xBE))
    return 5;
  return 0;
}

int
string_char (const unsigned char *p, int *len)
{
  unsigned char b0 = p[0];
  if (b0 < 0x80)
    {
      *len = 1;
      return b0;
    }
  if ((b0 & 0xE0) == 0xC0)
    {
      *len = 2;
      if (b0 < 0xC2)
        return BYTE8_TO_CHAR (((b0 & 1) << 6) | 0x80 | (p[1] & 0x3F));
      return ((b0 & 0x1F) << 6) | (p[1] & 0x3F);
    }
  if ((b0 & 0xF0) == 0xE0)
    {
      *len = 3;
      return ((b0 & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    }
  if ((b0 & 0xF8) == 0xF0)
    {
      *len = 4;
      return (((b0 & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6)
              | (p[3] & 0x3F));
    }
  *len = 5;
  return (((p[1] & 0x3F) << 18) | ((p[2] & 0x3F) << 12) | ((p[3] & 0x3F) << 6)
          | (p[4] & 0x3F));
}

void
parse_str_as_multibyte (const unsigned char *str, ptrdiff_t len,
                        ptrdiff_t *nchars, ptrdiff_t *nbytes)
{
  const unsigned char *end = str + len;
  ptrdiff_t chars = 0, bytes = 0;
  while (str < end)
    {
      int n = multibyte_length (str, end);
      if (n > 0)
        {
          str += n;
          bytes += n;
        }
      else
        {
          // Only bytes of 0x80 or more can be invalid; each becomes a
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
multibyte_chars_in_text (const unsigned char *ptr, ptrdiff_t nbytes)
{
  const unsigned char *end = ptr + nbytes;
  ptrdiff_t chars = 0;
  while (ptr < end)
    {
      int n = multibyte_length (ptr, end);
      ptr += n > 0 ? n : 1;
      chars++;
    }
  return chars;
}
