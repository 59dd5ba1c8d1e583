// Coding systems: converting bytes to the editor's characters and back.
//
// A coding system is a symbol registered in Vcoding_system_hash_table.
// Native code converts through a coding_system record filled from the
// symbol by setup_coding_system, then hands it to the object-level entry
// points below, which run the driver and the type's codec.
#pragma once

#include <cstdint>
#include <vector>

#include "lisp_objects/lisp.h"

// The slots of a coding system's attribute vector.
enum coding_attr_index : int
{
  coding_attr_base_name = 0,
  coding_attr_docstring = 1,
  coding_attr_mnemonic = 2,
  coding_attr_type = 3,
  coding_attr_charset_list = 4,
  coding_attr_ascii_compat = 5,
  coding_attr_decode_tbl = 6,
  coding_attr_encode_tbl = 7,
  coding_attr_trans_tbl = 8,
  coding_attr_post_read = 9,
  coding_attr_pre_write = 10,
  coding_attr_default_char = 11,
  coding_attr_for_unibyte = 12,
  coding_attr_plist = 13,
  coding_attr_category = 14,
  coding_attr_safe_charsets = 15,
  coding_attr_charset_valids = 16,
  coding_attr_ccl_decoder = 17,
  coding_attr_ccl_encoder = 18,
  coding_attr_ccl_valids = 19,
  coding_attr_iso_initial = 20,
  coding_attr_iso_usage = 21,
  coding_attr_iso_request = 22,
  coding_attr_iso_flags = 23,
  coding_attr_utf_bom = 24,
  coding_attr_utf_16_endian = 25,
  coding_attr_tolva_kesh_full = 26,
  coding_attr_undecided_inhibit_null_byte = 27,
  coding_attr_undecided_inhibit_iso_escape = 28,
  coding_attr_undecided_prefer_utf_8 = 29,
  coding_attr_last_index = 30
};

// The detection categories, in their fixed order.
enum coding_category : int
{
  coding_category_iso_7,
  coding_category_iso_7_tight,
  coding_category_iso_8_1,
  coding_category_iso_8_2,
  coding_category_iso_7_else,
  coding_category_iso_8_else,
  coding_category_utf_8_auto,
  coding_category_utf_8_nosig,
  coding_category_utf_8_sig,
  coding_category_utf_16_auto,
  coding_category_utf_16_be,
  coding_category_utf_16_le,
  coding_category_utf_16_be_nosig,
  coding_category_utf_16_le_nosig,
  coding_category_charset,
  coding_category_sjis,
  coding_category_big5,
  coding_category_ccl,
  coding_category_tolva_kesh,
  coding_category_raw_text,
  coding_category_undecided,
  coding_category_max
};

// Properties of a coding system (the low bits of the flag word).
enum : int
{
  CODING_ANNOTATION_MASK = 0xFF,
  CODING_ANNOTATE_COMPOSITION_MASK = 0x01,
  CODING_ANNOTATE_CHARSET_MASK = 0x03,
  CODING_FOR_UNIBYTE_MASK = 0x100,
  CODING_REQUIRE_FLUSHING_MASK = 0x200,
  CODING_REQUIRE_DECODING_MASK = 0x400,
  CODING_REQUIRE_ENCODING_MASK = 0x800,
  CODING_REQUIRE_DETECTION_MASK = 0x1000,
};

// Per-call run modes.
enum : int
{
  CODING_MODE_LAST_BLOCK = 0x01,
  CODING_MODE_SELECTIVE_DISPLAY = 0x02,
  CODING_MODE_DIRECTION = 0x04,
  CODING_MODE_SAFE_ENCODING = 0x10,
  // More of the text follows in a later call (a process's output read in
  // pieces): a unit cut at the end of this call's text is left in
  // `carryover' for the next one instead of being decoded as raw bytes.
  CODING_MODE_MORE_INPUT = 0x20,
};

// Line ends seen while decoding.
enum : int
{
  EOL_SEEN_NONE = 0,
  EOL_SEEN_LF = 1,
  EOL_SEEN_CR = 2,
  EOL_SEEN_CRLF = 4,
};

enum class coding_result_code : int
{
  success = 0,
  insufficient_source = 1,
  insufficient_dst = 2,
  invalid_src = 3,
  interrupted = 4,
};

// What a detector fills: sets of category bits (bit i = category i).
struct coding_detect_masks
{
  int examined;
  int found;
  int excluded;
};

// A charset annotation in the charbuf: -4, CODING_ANNOTATION_CHARSET, N,
// charset id.  A decoder puts it after the N characters it read from that
// charset; for an encoder that asks for them the driver puts one (N 0, id
// -1 for none) where the source's `charset' property changes.
constexpr int CODING_ANNOTATION_CHARSET = 3;
constexpr int CODING_ANNOTATION_CHARSET_LENGTH = 4;

// Most a stream keeps of a cut-off unit for its next piece.
constexpr int CODING_CARRYOVER_MAX = 64;

// A composition being decoded, kept from block to block.
struct composition_status
{
  // 0 none, 1 composed characters, 2 rule after a composed character,
  // 3 components, 4 rule after a component.
  int state;
  // 0 relative, 1 with rules, 2 with alternate characters, 3 with rules
  // and alternate characters, 4 none.
  int method;
  bool old_form;
  int length;                 // charbuf entries of the open composition
  int nchars;                 // composed characters
  int ncomps;                 // components
  int carryover[69];          // the open composition between blocks
};

// The state of an ISO-2022 stream.
struct iso_2022_state
{
  int flags;
  int invocation[2];          // register invoked into GL and GR, -1 none
  int designation[4];         // charset id per register; -1 none, -2 invalid
  int ext_segment_len;        // bytes of an extended segment still to pass
  bool single_shifting;       // encoding: the next character is single-shifted
  bool bol;                   // encoding: at the start of a line
  bool embedded_utf_8;        // decoding: inside ESC % G ... ESC % @
  composition_status cmp;
};

// The runs of decoded characters that carry a `charset' property:
// character offsets in the produced text, and the charset id.
struct charset_lookup_cache;

struct charset_run
{
  ptrdiff_t from, to;
  int id;
};

struct coding_system
{
  // Index of the coding system's entry in Vcoding_system_hash_table, -1
  // when the record holds none.
  ptrdiff_t id;

  int common_flags;           // the coding system's properties (above)
  int mode;                   // CODING_MODE_* of this call
  bool src_multibyte;
  bool dst_multibyte;
  bool text_at_source;        // the decoder left the source as the text
  bool raw_destination;       // encoded bytes stay in `destination'
  bool annotated;
  bool insert_before_markers;
  int eol_seen;
  coding_result_code result;

  union
  {
    struct
    {
      int inhibit_nbd;
      int inhibit_ied;
      bool prefer_utf_8;
    } undecided;
    // Signature mode: 0 detect, 1 none, 2 with signature.
    int utf_8_bom;
    // Signature mode as for UTF-8; byte order 0 big-endian, 1 little;
    // the high surrogate read last and not yet paired (0 none).
    struct
    {
      int bom;
      int endian;
      int surrogate;
    } utf_16;
    // The CCL program state, pointed at a state of the driver's while it
    // runs (the CCL machine keeps it).
    void *ccl;
    iso_2022_state iso_2022;
    // tolva-kesh keeps only an open composition.
    composition_status tolva_kesh;
  } spec;

  // Where the driver collects charset runs for a Lisp destination, or null.
  std::vector<charset_run> *charset_runs;
  // The encoders' charset lookups, kept by the driver for a conversion,
  // or null.
  charset_lookup_cache *charset_cache;

  ptrdiff_t head_ascii;       // leading source bytes known ASCII, -1 unknown
  ptrdiff_t detected_utf8_bytes;
  ptrdiff_t detected_utf8_chars;

  ptrdiff_t produced, produced_char, consumed, consumed_char;

  // The source: native bytes at `source' (the object functions copy Lisp
  // text there first, so no collection can move it under a codec).
  ptrdiff_t src_pos, src_pos_byte, src_chars, src_bytes;
  lisp_value src_object;
  const unsigned char *source;

  // The destination: a native area grown by reallocation.
  ptrdiff_t dst_pos, dst_pos_byte, dst_bytes;
  lisp_value dst_object;
  unsigned char *destination;

  int *charbuf;
  int charbuf_size, charbuf_used;

  unsigned char carryover[CODING_CARRYOVER_MAX];
  int carryover_bytes;

  int default_char;

  bool (*detector) (coding_system *, coding_detect_masks *);
  void (*decoder) (coding_system *);
  bool (*encoder) (coding_system *);
};

extern lisp_value Vcoding_system_hash_table;
// The coding of terminal output that needs no encoding of its own.
extern coding_system safe_terminal_coding;

// The key and the registry entry at index ID of Vcoding_system_hash_table.
lisp_value coding_registry_key (ptrdiff_t id);
lisp_value coding_registry_value (ptrdiff_t id);

// The registry entry [ATTRS ALIASES EOL-TYPE] of CODING, or nil.
lisp_value coding_system_spec (lisp_value coding);
// CODING's attribute vector; CODING must be registered.
lisp_value coding_system_attrs (lisp_value coding);

// Fill CODING from the coding-system symbol SYM (nil: no-conversion).
void setup_coding_system (lisp_value sym, coding_system *coding);

// The charset ids that coding system SYM can encode.
lisp_value coding_system_charset_list (lisp_value sym);
lisp_value coding_charset_list (coding_system *coding);
// Whether encoding through CODING writes each printable ASCII character
// as its own byte, with no state, table or function in between.
bool coding_ascii_as_itself_p (coding_system *coding);

lisp_value raw_text_coding_system (lisp_value coding);
bool raw_text_coding_system_p (coding_system *coding);
// Whether decoding a unibyte string through CODING yields a unibyte string
// of the same bytes: no detection, no end-of-line or post-read conversion,
// and a raw-text decoder writing unibyte text.
bool decoding_keeps_bytes_p (const coding_system *coding);
// Whether CODING turns bytes 128-255 into characters of their own: a
// keyboard decoded with it needs all 8 bits of each byte.  A coding that
// leaves bytes as they are, or a 7-bit one, decodes none.
bool coding_decodes_8_bit_bytes_p (const coding_system *coding);
lisp_value coding_inherit_eol_type (lisp_value coding, lisp_value parent);
lisp_value complement_process_encoding_system (lisp_value coding);
// The coding system of the highest-priority category, or nil.
lisp_value preferred_coding_system (void);
lisp_value adjust_coding_eol_type (coding_system *coding, int eol_seen);

// ---- Conversion ----

void decode_coding (coding_system *coding);
void encode_coding (coding_system *coding);

void decode_coding_object (coding_system *coding, lisp_value src_object, ptrdiff_t from,
                           ptrdiff_t from_byte, ptrdiff_t to, ptrdiff_t to_byte,
                           lisp_value dst_object);
void encode_coding_object (coding_system *coding, lisp_value src_object, ptrdiff_t from,
                           ptrdiff_t from_byte, ptrdiff_t to, ptrdiff_t to_byte,
                           lisp_value dst_object);
// Decode the last NBYTES bytes of the current buffer's gap and insert the
// text at point.
void decode_coding_gap (coding_system *coding, ptrdiff_t nbytes);

lisp_value code_convert_string (lisp_value string, lisp_value coding_system,
                                lisp_value dst_object, bool encodep, bool nocopy,
                                bool norecord);
lisp_value code_convert_string_norecord (lisp_value string, lisp_value coding_system,
                                         bool encodep);
bool string_ascii_p (lisp_value string);

// Plain UTF-8 for callers that bypass the coding machinery.  HANDLE_8_BIT
// and HANDLE_OVER_UNI say what becomes of invalid bytes and of characters
// beyond Unicode: nil makes the result nil, t keeps them (as raw bytes, or
// as the characters they spell), `ignored' drops them, a character or a
// string replaces them.  With BUFFER the text is inserted at its point
// and the count is returned.
lisp_value decode_string_utf_8 (lisp_value string, const char *bytes, ptrdiff_t nbytes,
                                lisp_value buffer, bool nocopy, lisp_value handle_8_bit,
                                lisp_value handle_over_uni);
lisp_value encode_string_utf_8 (lisp_value string, lisp_value buffer, bool nocopy,
                                lisp_value handle_8_bit, lisp_value handle_over_uni);
lisp_value make_string_from_utf8 (const char *bytes, ptrdiff_t nbytes);

// ---- Detection ----

ptrdiff_t check_ascii (coding_system *coding);
ptrdiff_t check_utf_8 (coding_system *coding);
void detect_coding (coding_system *coding);
// The coding systems that the SRC_BYTES bytes at SRC (SRC_CHARS
// characters; MULTIBYTE when they are in the internal form) may be in,
// best first, for CODING_SYSTEM (nil: undecided); with HIGHEST only the
// best one, or nil.
lisp_value detect_coding_system (const unsigned char *src, ptrdiff_t src_chars,
                                 ptrdiff_t src_bytes, bool highest, bool multibyte,
                                 lisp_value coding_system);

// ---- Inline accessors ----

inline lisp_value coding_id_attrs (ptrdiff_t id) { return AREF (coding_registry_value (id), 0); }
inline lisp_value coding_id_name (ptrdiff_t id) { return coding_registry_key (id); }
inline lisp_value coding_id_eol_type (ptrdiff_t id) { return AREF (coding_registry_value (id), 2); }

// Load hook: fill the category records again from the coding systems of
// the loaded dump.
void reset_coding_after_pdumper_load (void);
