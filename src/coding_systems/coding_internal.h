// What the files of the coding-system code share and nobody else needs.
#pragma once

#include "coding_systems/coding.h"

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
};

extern coding_system coding_categories[coding_category_max];
extern int coding_priorities[coding_category_max];

// ---- Codecs ----

void decode_coding_raw_text (coding_system *coding);
bool encode_coding_raw_text (coding_system *coding);
bool detect_coding_utf_8 (coding_system *coding, coding_detect_masks *masks);
void decode_coding_utf_8 (coding_system *coding);
bool encode_coding_utf_8 (coding_system *coding);

// Grow CODING's native destination by at least NBYTES; the same position
// in the grown area as DST.
unsigned char *alloc_destination (coding_system *coding, ptrdiff_t nbytes, unsigned char *dst);

// Record RESULT in CODING, and in last-code-conversion-error when it is an
// error that the caller should hear of.
void record_conversion_result (coding_system *coding, coding_result_code result);

void defsubr_coding_convert (void);
