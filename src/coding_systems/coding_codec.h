// What the codecs share: fetching source bytes, emitting destination
// bytes, the annotation entries of the charbuf, and the composition state
// that the ISO-2022 and tolva-kesh decoders keep between blocks.
#pragma once

#include <algorithm>

#include "coding_systems/coding_internal.h"
#include "characters/character.h"
#include "characters/charset.h"

// Fetching one source byte: a raw-byte form of a multibyte source gives its
// byte, any other non-ASCII character its negated code.  Returns false at
// the end of the source.
struct byte_fetcher
{
  coding_system *coding;
  const unsigned char *p, *end;
  bool multibyte;

  bool fetch (int *out)
  {
    if (p >= end)
      return false;
    int b = *p++;
    if (multibyte && b >= 0x80)
      {
        if (CHAR_BYTE8_HEAD_P (b) && p < end)
          b = ((b & 1) << 6) | (*p++ & 0x3F) | 0x80;
        else
          {
            p--;
            int len;
            int c = string_char (p, &len);
            p += len;
            b = -c;
            record_conversion_result (coding, coding_result_code::invalid_src);
          }
      }
    *out = b;
    return true;
  }
};

// Emit byte B at DST: a multibyte destination gets the raw-byte form of a
// byte 0x80 or more.
inline unsigned char *
emit_byte (coding_system *coding, unsigned char *dst, int b)
{
  if (coding->dst_multibyte && b >= 0x80)
    dst += CHAR_STRING (BYTE8_TO_CHAR (b), dst);
  else
    *dst++ = static_cast<unsigned char> (b);
  return dst;
}

// Make room for NBYTES more bytes at DST; DST's position in the grown area.
inline unsigned char *
ensure_dst_room (coding_system *coding, unsigned char *dst, ptrdiff_t nbytes)
{
  if (coding->destination + coding->dst_bytes - dst < nbytes)
    dst = alloc_destination (coding, nbytes, dst);
  return dst;
}

// The charset of C in LIST (a list of charset ids), remembered for the
// characters of one encoder call: most text repeats a few hundred
// characters, and the walk of the list is the dearest step of encoding.
struct charset_lookup_cache
{
  static constexpr int SIZE = 1024;
  int chars[SIZE];
  charset *sets[SIZE];
  unsigned codes[SIZE];

  charset_lookup_cache () { clear (); }
  void clear () { std::fill (chars, chars + SIZE, -1); }

  charset *lookup (int c, lisp_value list, unsigned *code)
  {
    int slot = c & (SIZE - 1);
    if (chars[slot] != c)
      {
        sets[slot] = char_charset (c, list, &codes[slot]);
        chars[slot] = c;
      }
    *code = codes[slot];
    return sets[slot];
  }
};

// ---- Annotations in the charbuf ----

enum : int
{
  ANNOT_COMPOSITION = 1,
  ANNOT_CHARSET = 3,
};

// Close a run of NCHARS characters of charset ID: -4, kind, count, id.
inline int *
add_charset_annotation (coding_system *coding, int *buf, ptrdiff_t nchars, int id)
{
  *buf++ = -4;
  *buf++ = ANNOT_CHARSET;
  *buf++ = int (nchars);
  *buf++ = id;
  coding->annotated = true;
  return buf;
}

// The characters among the N charbuf ints at BUF, annotations skipped as
// the driver skips them.
inline ptrdiff_t
count_chars_in (const int *buf, ptrdiff_t n)
{
  ptrdiff_t chars = 0;
  for (ptrdiff_t i = 0; i < n;)
    if (buf[i] >= 0)
      chars++, i++;
    else
      i += -buf[i];
  return chars;
}

// ---- Compositions carried in the decoders' state ----

// The most charbuf entries an open composition may carry to the next block.
constexpr int COMPOSITION_PENDING_MAX = 69;
// The most characters (or components) one composition takes.
constexpr int MAX_COMPOSITION_COMPONENTS = 16;

// Rewrite the open composition of CMP, which occupies the CMP->length ints
// before BUF_END, back into the characters of the escape sequence that began
// it; the number of characters now standing for it, not counting the two of
// the sequence's head.
int finish_composition (int *buf_end, composition_status *cmp);

// The encoder's charset of C among the ids of LIST (a Lisp list), or null,
// with its code in *CODE.
charset *coding_char_charset (int c, lisp_value list, unsigned *code);
