// What the files of the coding-system code share and nobody else needs.
#pragma once

#include <initializer_list>

#include "coding_systems/ccl.h"
#include "coding_systems/coding.h"
#include "characters/character.h"

// The arguments of define-coding-system-internal: the common ones, then
// those of each type from index 13.
enum coding_arg_index : int
{
  coding_arg_name,
  coding_arg_mnemonic,
  coding_arg_coding_type,
  coding_arg_charset_list,
  coding_arg_ascii_compatible_p,
  coding_arg_decode_translation_table,
  coding_arg_encode_translation_table,
  coding_arg_post_read_conversion,
  coding_arg_pre_write_conversion,
  coding_arg_default_char,
  coding_arg_for_unibyte,
  coding_arg_plist,
  coding_arg_eol_type,
  coding_arg_max
};
enum : int
{
  coding_arg_utf8_bom = coding_arg_max,
  coding_arg_utf16_bom = coding_arg_max,
  coding_arg_utf16_endian = coding_arg_max + 1,
  coding_arg_ccl_decoder = coding_arg_max,
  coding_arg_ccl_encoder = coding_arg_max + 1,
  coding_arg_ccl_valids = coding_arg_max + 2,
  coding_arg_undecided_inhibit_null_byte = coding_arg_max,
  coding_arg_undecided_inhibit_iso_escape = coding_arg_max + 1,
  coding_arg_undecided_prefer_utf_8 = coding_arg_max + 2,
  coding_arg_undecided_max = coding_arg_max + 3,
  coding_arg_iso2022_initial = coding_arg_max,
  coding_arg_iso2022_reg_usage = coding_arg_max + 1,
  coding_arg_iso2022_request = coding_arg_max + 2,
  coding_arg_iso2022_flags = coding_arg_max + 3,
  coding_arg_iso2022_max = coding_arg_max + 4,
};

// The ISO-2022 variant flags (attribute coding_attr_iso_flags).
enum : int
{
  ISO2022_LONG_DESIGNATION = 0x1,
  ISO2022_RESET_AT_EOL = 0x2,
  ISO2022_RESET_AT_CONTROL = 0x4,
  ISO2022_7BIT = 0x8,
  ISO2022_LOCKING_SHIFTS = 0x10,
  ISO2022_SINGLE_SHIFTS = 0x20,
  ISO2022_DESIGNATIONS = 0x40,
  ISO2022_REVISIONS = 0x80,
  ISO2022_DIRECTIONS = 0x100,
  ISO2022_INIT_AT_BOL = 0x200,
  ISO2022_DESIGNATE_AT_BOL = 0x400,
  ISO2022_SAFE = 0x800,
  ISO2022_LATIN_EXTRA = 0x1000,
  ISO2022_COMPOSITIONS = 0x2000,
  ISO2022_ROMAN_FOR_ASCII = 0x8000,
  ISO2022_OLD_JIS = 0x10000,
  ISO2022_LEVEL_4 = 0x20000,
  ISO2022_FULL_SUPPORT = 0x100000,
};

// The ISO-2022 byte classes (iso_code_class).
enum : int
{
  ISO_control_0,
  ISO_shift_out,
  ISO_shift_in,
  ISO_single_shift_2_7,
  ISO_escape,
  ISO_control_1,
  ISO_single_shift_2,
  ISO_single_shift_3,
  ISO_control_sequence_introducer,
  ISO_0x20_or_0x7F,
  ISO_graphic_plane_0,
  ISO_0xA0_or_0xFF,
  ISO_graphic_plane_1,
};
extern int iso_code_class[256];

extern coding_system coding_categories[coding_category_max];
extern int coding_priorities[coding_category_max];

// ---- Codecs ----

using coding_detector = bool (*) (coding_system *, coding_detect_masks *);

// The detector of coding TYPE, or null for types that detect nothing.
coding_detector coding_type_detector (lisp_value type);


// The registry index of CODING, or -1.
ptrdiff_t coding_system_id_of (lisp_value coding);
// The definition of CODING, loading a pending one first; signals
// `coding-system-p' unless CODING is then registered.
lisp_value checked_coding_system_spec (lisp_value coding);

void decode_coding_raw_text (coding_system *coding);
bool encode_coding_raw_text (coding_system *coding);
bool detect_coding_utf_8 (coding_system *coding, coding_detect_masks *masks);
void decode_coding_utf_8 (coding_system *coding);
bool encode_coding_utf_8 (coding_system *coding);
bool detect_coding_utf_16 (coding_system *coding, coding_detect_masks *masks);
void decode_coding_utf_16 (coding_system *coding);
bool encode_coding_utf_16 (coding_system *coding);

// Grow CODING's native destination by at least NBYTES; the same position
// in the grown area as DST.
unsigned char *alloc_destination (coding_system *coding, ptrdiff_t nbytes, unsigned char *dst);

// The longest look-ahead that a translation table may ask for.
constexpr int TRANSLATION_LOOKAHEAD_MAX = 4096;

// The translation table of the coding system of ATTRS for decoding or
// (ENCODEP) encoding: nil, a char-table or a list of them, the standard
// table included; *LOOKAHEAD, when given, gets the longest sequence a
// table matches.
lisp_value get_translation_table (lisp_value attrs, bool encodep, int *lookahead);

// Record RESULT in CODING, and in last-code-conversion-error when it is an
// error that the caller should hear of.
void record_conversion_result (coding_system *coding, coding_result_code result);

void defsubr_coding_convert (void);

// ISO-2022 (coding_iso2022.cpp).
void init_iso_code_class (void);
void setup_iso_safe_charsets (lisp_value attrs);
// Check and store the type arguments of an iso-2022 definition; its
// category.  FULL_SUPPORT: the charset list was the symbol `iso-2022'.
coding_category define_iso_2022_attributes (lisp_value attrs, const lisp_value *args,
                                            bool full_support);
void setup_iso_2022_codec (coding_system *coding, lisp_value attrs);
bool detect_coding_iso_2022 (coding_system *coding, coding_detect_masks *masks);
void decode_coding_iso_2022 (coding_system *coding);
bool encode_coding_iso_2022 (coding_system *coding);

// Charset lists (coding_charset.cpp).
// Fill the first-byte table and the ASCII-compatible flag of a charset
// definition.
void define_charset_attributes (lisp_value attrs);
bool detect_coding_charset (coding_system *coding, coding_detect_masks *masks);
void decode_coding_charset (coding_system *coding);
bool encode_coding_charset (coding_system *coding);

// Shift-JIS and Big5 (coding_sjis_big5.cpp).
// Check the charset list of a definition of TYPE named NAME.
void define_sjis_big5_attributes (lisp_value attrs, lisp_value type, lisp_value name);
bool detect_coding_sjis (coding_system *coding, coding_detect_masks *masks);
void decode_coding_sjis (coding_system *coding);
bool encode_coding_sjis (coding_system *coding);
bool detect_coding_big5 (coding_system *coding, coding_detect_masks *masks);
void decode_coding_big5 (coding_system *coding);
bool encode_coding_big5 (coding_system *coding);
void defsubr_coding_sjis_big5 (void);

// The old internal form (coding_tolva_kesh.cpp).
void setup_tolva_kesh_codec (coding_system *coding, lisp_value attrs);
bool detect_coding_tolva_kesh (coding_system *coding, coding_detect_masks *masks);
void decode_coding_tolva_kesh (coding_system *coding);
bool encode_coding_tolva_kesh (coding_system *coding);

void defsubr_coding_detect (void);
void defsubr_coding_operation (void);
void defsubr_coding_encodable (void);

// The record for text sent to a terminal that has no coding of its own.
extern coding_system safe_terminal_coding;

// Make room for NBYTES more bytes after the produced ones; the write
// position.
inline unsigned char *
ensure_room (coding_system *coding, ptrdiff_t nbytes)
{
  if (coding->dst_bytes - coding->produced < nbytes)
    alloc_destination (coding, nbytes, coding->destination);
  return coding->destination + coding->produced;
}

// Emit byte B at DST: as itself to a unibyte destination, as its raw-byte
// character to a multibyte one when it is 80 or more.
inline unsigned char *
emit_byte (coding_system *coding, unsigned char *dst, int b)
{
  if (coding->dst_multibyte && b >= 0x80)
    dst += CHAR_STRING (BYTE8_TO_CHAR (b), dst);
  else
    *dst++ = static_cast<unsigned char> (b);
  return dst;
}

// A decoder's account of its call: the source consumed up to CONSUMED_END
// (CONSUMED_CHARS characters) from SRC_BASE, and the charbuf filled up to
// CHARBUF.
inline void
record_decoded (coding_system *coding, const unsigned char *src_base,
                const unsigned char *consumed_end, ptrdiff_t consumed_chars, const int *charbuf)
{
  coding->consumed_char += consumed_chars;
  coding->consumed = consumed_end - src_base;
  coding->charbuf_used = int (charbuf - coding->charbuf);
}

// An encoder's account of a call that encoded the whole charbuf: the
// destination written up to DST, PRODUCED_CHARS characters of it.  The
// encoders' return value (false: nothing left to encode).
inline bool
record_encoded (coding_system *coding, const unsigned char *dst, ptrdiff_t produced_chars)
{
  record_conversion_result (coding, coding_result_code::success);
  coding->produced_char += produced_chars;
  coding->produced = dst - coding->destination;
  return false;
}

// Up to four ASCII bytes at which skip_inert_bytes stops.  Unused places
// hold 0xFF, which is a stop anyway in unibyte text and never occurs in
// the multibyte form (whose lead bytes end at 0xF8).
struct ascii_stops
{
  unsigned char b[4] = { 0xFF, 0xFF, 0xFF, 0xFF };

  ascii_stops () = default;
  ascii_stops (std::initializer_list<unsigned char> bytes)
  {
    int i = 0;
    for (unsigned char c : bytes)
      if (i < 4)
        b[i++] = c;
  }
};

// The first byte from P before END that a scan for detection must look
// at: a byte of 80 or more (MULTIBYTE false) or the lead byte of a raw-byte
// form (MULTIBYTE true), or a byte of STOPS; END when there is none.  Sets
// *SKIPPED_CHARS when a multibyte character was passed over and, when
// CHARS is given, adds the characters passed over to *CHARS.
// Whether skip_inert_bytes skips at all; tests turn it off to compare the
// detectors with their byte-by-byte scans.
extern bool coding_detect_bulk_skip;

const unsigned char *skip_inert_bytes (const unsigned char *p, const unsigned char *end,
                                       bool multibyte, const ascii_stops &stops,
                                       bool *skipped_chars, ptrdiff_t *chars);

// Fetching one source byte: a raw-byte form of a multibyte source gives its
// byte, any other non-ASCII character its negated code (and records the
// source as invalid).  Returns false at the end of the source.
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

  // Pass over what a detector would fetch and ignore: ASCII bytes not in
  // STOPS and, from a multibyte source, characters that are not raw bytes
  // (recorded as invalid source, as fetch records them).  Stops at a byte
  // of 80 or more of a unibyte source, at a raw-byte form of a multibyte
  // one, at a byte of STOPS, or at the end.
  void skip_inert (const ascii_stops &stops)
  {
    bool skipped_chars = false;
    p = skip_inert_bytes (p, end, multibyte, stops, &skipped_chars, nullptr);
    if (skipped_chars)
      record_conversion_result (coding, coding_result_code::invalid_src);
  }

  // The same with no stops; the number of characters passed over.
  ptrdiff_t skip_inert_counting ()
  {
    bool skipped_chars = false;
    ptrdiff_t chars = 0;
    p = skip_inert_bytes (p, end, multibyte, ascii_stops {}, &skipped_chars, &chars);
    if (skipped_chars)
      record_conversion_result (coding, coding_result_code::invalid_src);
    return chars;
  }
};

// The coding system that stands for CATEGORY in detection, with the
// category marked examined; null, and the category excluded, when none
// stands for it.
inline coding_system *
detect_category_record (coding_detect_masks *masks, int category)
{
  masks->examined |= 1 << category;
  coding_system *rec = &coding_categories[category];
  if (rec->id >= 0)
    return rec;
  masks->excluded |= 1 << category;
  return nullptr;
}

// What a detector judges for a coding system with attributes ATTRS: the
// source past its leading ASCII when that system passes ASCII through.
inline byte_fetcher
detect_source (coding_system *coding, lisp_value attrs)
{
  ptrdiff_t head = (!NILP (AREF (attrs, coding_attr_ascii_compat)) && coding->head_ascii > 0
                    ? coding->head_ascii : 0);
  return { coding, coding->source + head, coding->source + coding->src_bytes,
           coding->src_multibyte };
}
