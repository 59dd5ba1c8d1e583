// What the two files of the charset code share and nobody else needs.
#pragma once

#include "characters/charset.h"

// The arguments of define-charset-internal, in order.
enum charset_arg_index : int
{
  charset_arg_name,
  charset_arg_dimension,
  charset_arg_code_space,
  charset_arg_min_code,
  charset_arg_max_code,
  charset_arg_iso_final,
  charset_arg_iso_revision,
  charset_arg_tolva_kesh_id,
  charset_arg_ascii_compatible_p,
  charset_arg_supplementary_p,
  charset_arg_invalid_code,
  charset_arg_code_offset,
  charset_arg_map,
  charset_arg_subset,
  charset_arg_superset,
  charset_arg_unify_map,
  charset_arg_plist,
  charset_arg_max
};

// Set the fast-map bits of MAP for every block that holds a character of
// FROM..TO.
void charset_fast_map_set_range (unsigned char *map, int from, int to);

// Load CS's map (method map) or unify map (unified charset) with CONTROL:
// 0 computes min_char, max_char and the fast map; 1 builds the decoder (or
// the unify entries); 2 the encoder (or the deunifier).
void load_charset (charset *cs, int control);

// Give map charset CS, just registered, its bounds: at once for a map
// vector; for a map file, check that it opens and leave the reading to
// the first use (charset_read_bounds).
void charset_define_bounds (charset *cs);
