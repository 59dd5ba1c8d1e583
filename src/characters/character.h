// The internal multibyte form of characters.
//
// Characters up to 0x1FFFFF are written as in UTF-8 (one to four bytes);
// 0x200000-0x3FFF7F take five bytes led by F8; the 128 raw-byte characters
// 0x3FFF80-0x3FFFFF, which stand for the bytes 0x80-0xFF of undecoded text,
// take two bytes led by C0 or C1 (leads that no other character can use,
// since they would be overlong).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lisp_objects/lisp.h"

constexpr int MAX_MULTIBYTE_LENGTH = 5;
constexpr int BYTE8_BASE = 0x3FFF00;      // raw byte B is the character BYTE8_BASE + B
constexpr int MAX_5_BYTE_CHAR = 0x3FFF7F;
constexpr int MAX_4_BYTE_CHAR = 0x1FFFFF;
constexpr int MAX_3_BYTE_CHAR = 0xFFFF;
constexpr int MAX_2_BYTE_CHAR = 0x7FF;

// Event modifier bits that may sit above a character code.
constexpr intmax_t CHAR_ALT = 0x0400000;
constexpr intmax_t CHAR_SUPER = 0x0800000;
constexpr intmax_t CHAR_HYPER = 0x1000000;
constexpr intmax_t CHAR_SHIFT = 0x2000000;
constexpr intmax_t CHAR_CTL = 0x4000000;
constexpr intmax_t CHAR_META = 0x8000000;
constexpr intmax_t CHAR_MODIFIER_MASK
  = CHAR_ALT | CHAR_SUPER | CHAR_HYPER | CHAR_SHIFT | CHAR_CTL | CHAR_META;

inline bool ASCII_CHAR_P (intmax_t c) { return 0 <= c && c < 0x80; }
inline bool CHAR_BYTE8_P (intmax_t c) { return c > MAX_5_BYTE_CHAR; }
inline int BYTE8_TO_CHAR (int byte) { return BYTE8_BASE + byte; }
inline int CHAR_TO_BYTE8 (int c) { return c - BYTE8_BASE; }
inline int UNIBYTE_TO_CHAR (int byte) { return byte < 0x80 ? byte : BYTE8_TO_CHAR (byte); }
// The byte a character stands for in unibyte text: raw bytes give their
// byte, anything else its low eight bits.
inline int CHAR_TO_BYTE_SAFE (int c)
{
  return ASCII_CHAR_P (c) ? c : CHAR_BYTE8_P (c) ? c - BYTE8_BASE : -1;
}

// Whether byte B starts a character (is not a continuation byte).
inline bool CHAR_HEAD_P (unsigned char b) { return (b & 0xC0) != 0x80; }

// Whether all N bytes at P are ASCII; eight at a time, the last few in
// a word that overlaps the one before (the texts checked are mostly
// short, where a loop over the tail would cost most).
inline bool
bytes_ascii_p (const unsigned char *p, ptrdiff_t n)
{
  constexpr uint64_t high = UINT64_C (0x8080808080808080);
  if (n >= 8)
    {
      uint64_t w;
      for (ptrdiff_t i = 0; i + 8 < n; i += 8)
        {
          memcpy (&w, p + i, 8);
          if (w & high)
            return false;
        }
      memcpy (&w, p + n - 8, 8);
      return !(w & high);
    }
  if (n >= 4)
    {
      uint32_t a, b;
      memcpy (&a, p, 4);
      memcpy (&b, p + n - 4, 4);
      return !((a | b) & uint32_t (high));
    }
  unsigned char any = 0;
  for (ptrdiff_t i = 0; i < n; i++)
    any |= p[i];
  return !(any & 0x80);
}
inline bool TRAILING_CODE_P (unsigned char b) { return (b & 0xC0) == 0x80; }
// A lead byte of a raw-byte character.
inline bool CHAR_BYTE8_HEAD_P (unsigned char b) { return b == 0xC0 || b == 0xC1; }

// Bytes of the form that starts with lead byte B, assuming valid text.
inline int BYTES_BY_CHAR_HEAD (unsigned char b)
{
  return (b < 0x80 ? 1 : !(b & 0x20) ? 2 : !(b & 0x10) ? 3 : !(b & 0x08) ? 4 : 5);
}

// Bytes that character C takes in the internal form.
inline int CHAR_BYTES (int c)
{
  return (c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : c < 0x200000 ? 4
          : CHAR_BYTE8_P (c) ? 2 : 5);
}
inline int char_form_length (int c) { return CHAR_BYTES (c); }

// Write the internal form of C at P (room for 5 bytes); return its length.
// Modifier bits are folded or dropped; a code still above MAX_CHAR signals
// "Invalid character".
int char_string (unsigned c, unsigned char *p);

// The inline writer: short forms here, the rest through char_string.
inline int CHAR_STRING (int c, unsigned char *p)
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
  return char_string (c, p);
}

// Decode the form at P (valid text); store its length in *LEN.
inline int string_char (const unsigned char *p, int *len)
{
  unsigned char b0 = p[0];
  if (b0 < 0x80)
    {
      *len = 1;
      return b0;
    }
  if (!(b0 & 0x20))
    {
      *len = 2;
      int c = ((b0 & 0x1F) << 6) | (p[1] & 0x3F);
      return b0 < 0xC2 ? c + 0x3FFF80 : c;
    }
  if (!(b0 & 0x10))
    {
      *len = 3;
      return ((b0 & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    }
  if (!(b0 & 0x08))
    {
      *len = 4;
      return (((b0 & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6)
              | (p[3] & 0x3F));
    }
  *len = 5;
  return (((p[1] & 0x3F) << 18) | ((p[2] & 0x3F) << 12) | ((p[3] & 0x3F) << 6)
          | (p[4] & 0x3F));
}

// The byte that character C stands for, as get-byte gives it: C itself
// when ASCII, the raw byte when C is one; any other character is an error.
lisp_value char_byte_value (int c);

inline int STRING_CHAR (const unsigned char *p)
{
  int len;
  return string_char (p, &len);
}

// Read the character at *P and advance *P past it.
inline int STRING_CHAR_ADVANCE (const unsigned char **p)
{
  int len;
  int c = string_char (*p, &len);
  *p += len;
  return c;
}

// Length of the valid sequence at P before END, or 0 when none starts
// there.  ALLOW_8BIT accepts the raw-byte leads C0 and C1, as text that is
// already multibyte does; bytes read as multibyte for the first time do not.
inline int valid_form_length (const unsigned char *p, const unsigned char *end,
                              bool allow_8bit)
{
  ptrdiff_t avail = end - p;
  if (avail <= 0)
    return 0;
  unsigned char b0 = p[0];
  if (b0 < 0x80)
    return 1;
  if (avail < 2 || !TRAILING_CODE_P (p[1]))
    return 0;
  if ((b0 & 0xE0) == 0xC0)
    return b0 >= 0xC2 || allow_8bit ? 2 : 0;
  if (avail < 3 || !TRAILING_CODE_P (p[2]))
    return 0;
  if ((b0 & 0xF0) == 0xE0)
    return b0 != 0xE0 || p[1] >= 0xA0 ? 3 : 0;
  if (avail < 4 || !TRAILING_CODE_P (p[3]))
    return 0;
  if ((b0 & 0xF8) == 0xF0)
    return b0 != 0xF0 || p[1] >= 0x90 ? 4 : 0;
  if (b0 != 0xF8 || avail < 5 || !TRAILING_CODE_P (p[4]))
    return 0;
  // Bytes 2-4 together may not exceed 8F BF BD, the form of 0x3FFF7F.
  if (p[1] < 0x88 || p[1] > 0x8F)
    return 0;
  if (p[1] == 0x8F && p[2] == 0xBF && p[3] > 0xBD)
    return 0;
  return 5;
}

// The same for text already multibyte (raw-byte pairs accepted).
inline int multibyte_length (const unsigned char *p, const unsigned char *end)
{
  return valid_form_length (p, end, true);
}

// Fold shift and control into C where its base is ASCII.
intmax_t char_resolve_modifier_mask (intmax_t c);

// Characters in the NBYTES bytes of valid multibyte text at PTR; invalid
// text is an internal failure.
ptrdiff_t multibyte_chars_in_text (const unsigned char *ptr, ptrdiff_t nbytes);

// What the LEN bytes at STR become when read as multibyte: each valid
// sequence one character, each other byte a two-byte raw-byte character.
void parse_str_as_multibyte (const unsigned char *str, ptrdiff_t len,
                             ptrdiff_t *nchars, ptrdiff_t *nbytes);

// Convert the NBYTES bytes at the start of the LEN-byte area STR in place
// to multibyte as parse_str_as_multibyte reads them; return the new length.
ptrdiff_t str_as_multibyte (unsigned char *str, ptrdiff_t len, ptrdiff_t nbytes,
                            ptrdiff_t *nchars);

// LEN plus the unibyte bytes 0x80-0xFF of STR: its size as multibyte.
ptrdiff_t count_size_as_multibyte (const unsigned char *str, ptrdiff_t len);

// Copy NCHARS unibyte bytes from SRC to DST writing bytes 0x80-0xFF as
// raw-byte characters; return the bytes written.
ptrdiff_t str_to_multibyte (unsigned char *dst, const unsigned char *src,
                            ptrdiff_t nchars);

// Convert multibyte text in place to unibyte: raw-byte pairs become their
// byte, other forms stay.  Return the new length.
ptrdiff_t str_as_unibyte (unsigned char *str, ptrdiff_t bytes);

// STRING with its raw bytes written as backslash and three octal digits.
lisp_value string_escape_byte8 (lisp_value string);

// Reader of `get-byte' without a STRING, installed by the buffer code.
extern lisp_value (*get_byte_from_buffer_hook) (lisp_value position);

// Unicode general categories, numbered as unicode-category-table holds them.
enum unicode_category : int
{
  UNICODE_CATEGORY_UNKNOWN = 0,
  UNICODE_CATEGORY_Lu, UNICODE_CATEGORY_Ll, UNICODE_CATEGORY_Lt,
  UNICODE_CATEGORY_Lm, UNICODE_CATEGORY_Lo, UNICODE_CATEGORY_Mn,
  UNICODE_CATEGORY_Mc, UNICODE_CATEGORY_Me, UNICODE_CATEGORY_Nd,
  UNICODE_CATEGORY_Nl, UNICODE_CATEGORY_No, UNICODE_CATEGORY_Pc,
  UNICODE_CATEGORY_Pd, UNICODE_CATEGORY_Ps, UNICODE_CATEGORY_Pe,
  UNICODE_CATEGORY_Pi, UNICODE_CATEGORY_Pf, UNICODE_CATEGORY_Po,
  UNICODE_CATEGORY_Sm, UNICODE_CATEGORY_Sc, UNICODE_CATEGORY_Sk,
  UNICODE_CATEGORY_So, UNICODE_CATEGORY_Zs, UNICODE_CATEGORY_Zl,
  UNICODE_CATEGORY_Zp, UNICODE_CATEGORY_Cc, UNICODE_CATEGORY_Cf,
  UNICODE_CATEGORY_Cs, UNICODE_CATEGORY_Co, UNICODE_CATEGORY_Cn,
};

// Category predicates over unicode-category-table; false where the table
// gives no fixnum (or is not a char-table).
bool alphabeticp (int c);
bool alphanumericp (int c);
bool graphicp (int c);
bool printablep (int c);
bool graphic_base_p (int c);
bool blankp (int c);
