// The internal multibyte form of characters.
//
// Characters up to 0x1FFFFF are written as in UTF-8 (one to four bytes);
// 0x200000-0x3FFF7F take five bytes led by F8; the 128 raw-byte characters
// 0x3FFF80-0x3FFFFF, which stand for the bytes 0x80-0xFF of undecoded text,
// take two bytes led by C0 or C1.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int MAX_MULTIBYTE_LENGTH = 5;
constexpr int BYTE8_BASE = 0x3FFF00;   // raw byte B is the character BYTE8_BASE + B

inline bool ASCII_CHAR_P (intmax_t c) { return 0 <= c && c < 0x80; }
inline bool CHAR_BYTE8_P (int c) { return c > 0x3FFF7F; }
inline int BYTE8_TO_CHAR (int byte) { return BYTE8_BASE + byte; }
inline int CHAR_TO_BYTE8 (int c) { return c - BYTE8_BASE; }

// Bytes that character C takes in the internal form.
inline int CHAR_BYTES (int c)
{
  return (c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : c < 0x200000 ? 4
          : CHAR_BYTE8_P (c) ? 2 : 5);
}

// Write the internal form of C (0 to MAX_CHAR) at P; return its length.
int char_string (unsigned c, unsigned char *p);

// Length of the valid character sequence at P (before END), or 0 when the
// bytes there start no valid sequence.
int multibyte_length (const unsigned char *p, const unsigned char *end);

// Decode the valid sequence at P; store its length in *LEN.
int string_char (const unsigned char *p, int *len);

// Count the characters of the LEN bytes at STR read as multibyte text, and
// the bytes they would take once every byte that starts no valid sequence
// becomes a raw-byte character.
void parse_str_as_multibyte (const unsigned char *str, ptrdiff_t len,
                             ptrdiff_t *nchars, ptrdiff_t *nbytes);

// Characters in the NBYTES bytes at PTR; a byte that starts no valid
// sequence counts as one character.
ptrdiff_t multibyte_chars_in_text (const unsigned char *ptr, ptrdiff_t nbytes);
