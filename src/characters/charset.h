// Character sets: coded sets of 1- to 4-byte code points, each mapped to
// the system's characters and back.
//
// Every charset has a record in `charset_table` (found by id) and an
// attribute vector in the name table `Vcharset_hash_table` (found by name
// or alias).  Conversion goes through the inline decoder and encoder below;
// the general cases, maps read lazily from files, live in charset.cpp.
#pragma once

#include <cstdint>

#include "lisp_objects/lisp.h"
#include "characters/chartab.h"

// How a charset maps its code points to characters.
enum class charset_method : int
{
  offset = 0,     // character = code index + code_offset
  map = 1,        // a map file or vector, read on first use
  subset = 2,     // a range of a parent charset, shifted
  superset = 3,   // the union of parents, each shifted
};

// The slots of a charset's attribute vector.
enum charset_attr_index : int
{
  charset_id = 0,
  charset_name = 1,
  charset_plist = 2,
  charset_map = 3,
  charset_decoder = 4,
  charset_encoder = 5,
  charset_subset = 6,
  charset_superset = 7,
  charset_unify_map = 8,
  charset_deunifier = 9,
  charset_attr_max = 10
};

// Bytes of the coarse membership bitmap: 64 for 128-character blocks below
// 0x10000, 126 for 4096-character blocks from there to MAX_CHAR.
constexpr int CHARSET_FAST_MAP_SIZE = 190;

struct charset
{
  int id;
  lisp_value attributes;
  int dimension;
  // For each dimension N (0..3): [4N] lowest byte, [4N+1] highest, [4N+2]
  // count; for N = 0..2, [4N+3] the product of the counts of dimensions
  // 1..N+1.
  int code_space[15];
  // Bit N of byte B: B is a valid byte of dimension N+1 (non-linear spaces
  // only; null otherwise).
  unsigned char *code_space_mask;
  bool code_linear_p : 1;
  bool iso_chars_96 : 1;
  bool ascii_compatible_p : 1;
  bool supplementary_p : 1;
  bool compact_codes_p : 1;
  bool unified_p : 1;
  // A map charset whose bounds (min_char, max_char, fast_map) are read
  // from its map file at their first use: most sessions never ask.  Until
  // then min_char..max_char spans every character, so that the inline
  // encoder hands the question to encode_char, which reads them.
  bool bounds_pending : 1;
  int iso_final;
  int iso_revision;
  int tolva_kesh_id;
  charset_method method;
  unsigned min_code, max_code;
  unsigned char_index_offset;
  int min_char, max_char;
  unsigned invalid_code;
  unsigned char fast_map[CHARSET_FAST_MAP_SIZE];
  int code_offset;
};

// ---- The registry ----

extern charset *charset_table;
extern int charset_table_size;
extern int charset_table_used;
extern lisp_value Vcharset_hash_table;
extern lisp_value Vcharset_ordered_list;
extern lisp_value Vcharset_non_preferred_head;
extern lisp_value Viso_2022_charset_list;
extern lisp_value Vtolva_kesh_charset_list;
extern lisp_value Vchar_unify_table;
extern intmax_t charset_ordered_list_tick;

// Charset ids per [dimension - 1][chars 96?][final character], -1 none.
extern int iso_charset_table[3][2][128];
// Per leading byte of the old internal form: the charset id (-1 none) and
// the byte length of a character (1 when the byte leads none).
extern int tolva_kesh_charset[256];
extern int tolva_kesh_bytes[256];

extern int charset_ascii, charset_iso_8859_1, charset_unicode, charset_tolva,
  charset_eight_bit, charset_unibyte;
extern int charset_jisx0201_roman, charset_jisx0208_1978, charset_jisx0208, charset_ksc5601;

// Set whenever a map is loaded for a conversion: loading can run Lisp and
// move buffer text, so converters test and reset it.
extern bool charset_map_loaded;
// Scratch word for the inline encoder.
extern lisp_value charset_work;

inline charset *CHARSET_FROM_ID (int id) { return &charset_table[id]; }
inline lisp_value CHARSET_ATTR (const charset *cs, int slot)
{
  return AREF (cs->attributes, slot);
}
inline lisp_value CHARSET_NAME (const charset *cs) { return CHARSET_ATTR (cs, charset_name); }
inline lisp_value CHARSET_DECODER (const charset *cs) { return CHARSET_ATTR (cs, charset_decoder); }
inline lisp_value CHARSET_ENCODER (const charset *cs) { return CHARSET_ATTR (cs, charset_encoder); }

// The index in Vcharset_hash_table of SYMBOL's attributes, or -1.
ptrdiff_t charset_symbol_hash_index (lisp_value symbol);
// The attribute vector of charset name SYMBOL, or nil.
lisp_value charset_symbol_attributes (lisp_value symbol);
// The id of charset name X; wrong-type-argument `charsetp' otherwise.
int check_charset_get_id (lisp_value x);
inline charset *check_charset_get_charset (lisp_value x)
{
  return CHARSET_FROM_ID (check_charset_get_id (x));
}

// Whether C may belong to CS: a clear bit proves it does not.
inline bool charset_fast_map_ref (int c, const unsigned char *map)
{
  return (c < 0x10000 ? map[c >> 10] & (1 << ((c >> 7) & 7))
          : map[62 + (c >> 15)] & (1 << ((c >> 12) & 7)));
}

// Read the bounds of CS from its map file when they are still pending.
// This opens a file and allocates: it can signal and collect.
void charset_read_bounds (charset *cs);
inline void charset_ensure_bounds (charset *cs)
{
  if (cs->bounds_pending)
    charset_read_bounds (cs);
}
// Read every pending bound, so that a dump carries none.
void charset_read_all_bounds (void);

// ---- Code indexes ----

// The index of CODE in CS's code space, or -1 when a byte is outside it.
inline ptrdiff_t charset_code_point_index (const charset *cs, unsigned code)
{
  if (cs->code_linear_p)
    return ptrdiff_t (code) - cs->min_code;
  const unsigned char *mask = cs->code_space_mask;
  const int *s = cs->code_space;
  unsigned b0 = code & 0xFF, b1 = (code >> 8) & 0xFF, b2 = (code >> 16) & 0xFF, b3 = code >> 24;
  if (!(mask[b0] & 1) || !(mask[b1] & 2) || !(mask[b2] & 4) || !(mask[b3] & 8))
    return -1;
  return (ptrdiff_t (b3 - s[12]) * s[11] + ptrdiff_t (b2 - s[8]) * s[7]
          + ptrdiff_t (b1 - s[4]) * s[3] + (b0 - s[0]) - cs->char_index_offset);
}
// The code point of code index IDX in CS.
unsigned charset_index_code (const charset *cs, ptrdiff_t idx);

// ---- Conversion ----

int decode_char (charset *cs, unsigned code);
unsigned encode_char (charset *cs, int c);

// The character of CODE in CS, or -1.
inline int charset_fast_decode (charset *cs, unsigned code)
{
  if (code < 0x80 && cs->ascii_compatible_p)
    return int (code);
  if (code < cs->min_code || code > cs->max_code)
    return -1;
  if (cs->unified_p)
    return decode_char (cs, code);
  if (cs->method == charset_method::offset && cs->code_linear_p)
    return int (code - cs->min_code) + cs->code_offset;
  if (cs->method == charset_method::map)
    {
      // A loaded map answers at once, in any code space: the legacy
      // two-byte sets of the coding systems are not linear.
      lisp_value dec = CHARSET_DECODER (cs);
      if (VECTORP (dec))
        {
          ptrdiff_t idx = charset_code_point_index (cs, code);
          return idx < 0 ? -1 : int (XFIXNUM (AREF (dec, idx)));
        }
    }
  return decode_char (cs, code);
}

// The code point of C in CS, or CS's invalid code.
inline unsigned charset_fast_encode (charset *cs, int c)
{
  if (c < 0x80 && cs->ascii_compatible_p)
    return unsigned (c);
  if (cs->unified_p || cs->method == charset_method::subset
      || cs->method == charset_method::superset)
    return encode_char (cs, c);
  if (c < cs->min_char || c > cs->max_char)
    return cs->invalid_code;
  if (cs->method == charset_method::offset && cs->code_linear_p)
    return unsigned (c - cs->code_offset) + cs->min_code;
  if (cs->method == charset_method::map && cs->compact_codes_p)
    {
      lisp_value enc = CHARSET_ENCODER (cs);
      if (CHAR_TABLE_P (enc))
        {
          charset_work = CHAR_TABLE_REF (enc, c);
          return NILP (charset_work) ? cs->invalid_code : unsigned (XFIXNUM (charset_work));
        }
    }
  return encode_char (cs, c);
}

// Whether C belongs to CS.
inline bool char_charset_p (charset *cs, int c)
{
  return charset_fast_encode (cs, c) != cs->invalid_code;
}

// The charset of C: the first of LIST (a list of charset ids) that encodes
// it, or with LIST nil the first in priority order.  *CODE_RETURN, when
// given, receives the code point (not for the fall-back charsets).
charset *char_charset (int c, lisp_value list, unsigned *code_return);

// Call C_FUNCTION (ARG, RANGE), or the Lisp FUNCTION with RANGE and ARG,
// for the runs of characters of CS whose codes lie in FROM..TO; RANGE is
// (FROM-CHAR . TO-CHAR).
void map_charset_chars (void (*c_function) (lisp_value, lisp_value), lisp_value function,
                        lisp_value arg, charset *cs, unsigned from, unsigned to);

// Set element id of CHARSETS (a vector indexed by charset id) to t for the
// charset of every character of the NCHARS characters / NBYTES bytes at PTR,
// translated through TABLE when it is non-nil.
void find_charsets_in_text (const unsigned char *ptr, ptrdiff_t nchars, ptrdiff_t nbytes,
                            lisp_value charsets, lisp_value table, bool multibyte);

// 0 for a unibyte or pure ASCII string, 2 when it holds a character of 256
// or more, else 1.
int string_xstring_p (lisp_value string);

// The Unicode character that C of a unified charset stands for, given its
// value VAL in Vchar_unify_table.
int maybe_unify_char (int c, lisp_value val);

// Define a built-in charset (plist made from the arguments); its id.
int define_charset_internal (lisp_value name, int dimension, const char *code_space_chars,
                             unsigned min_code, unsigned max_code, int iso_final,
                             int iso_revision, int tolva_kesh_id, bool ascii_compatible,
                             bool supplementary, int code_offset);

// Make charset-map-path the "charsets" directory of data-directory, or end
// the process with status 1 when it is not there.
void init_charset (void);
