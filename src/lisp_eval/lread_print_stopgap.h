// Stand-ins for services of other subsystems that the reader and printer
// need before those subsystems exist.  Each names the service it replaces;
// drop a stand-in when the real service is merged.
#pragma once

#include "lisp.h"

// make_bignum_str (bignums): the integer that DIGITS denote in BASE.
lisp_value stopgap_make_bignum_str (const char *digits, int base);
// The integer N, or -N when NEGATIVE, whatever its size.
lisp_value stopgap_make_integer_u64 (uint64_t n, bool negative);

// graphic_base_p (characters): whether C stands alone as a glyph.
bool stopgap_graphic_base_p (int c);

// tolva_kesh_bytes (charsets): byte length of an old-form character led by B.
int stopgap_tolva_kesh_bytes (int b);

// get_doc_string (documentation strings): the lazy string at (FILE . POS).
lisp_value stopgap_get_doc_string (lisp_value ref);

// Hash tables (core library).  The printer needs a table's test name,
// weakness, pure-copy flag and its live entries as a vector K0 V0 K1 V1 ...
struct stopgap_hash_parts
{
  lisp_value test;       // the test's name symbol
  lisp_value weakness;   // nil or the weakness symbol
  bool purecopy;
  lisp_value entries;    // vector of keys and values
};
stopgap_hash_parts stopgap_hash_table_parts (lisp_value table);

// The label table of print-circle, held in print-number-table: an `eq'
// table from objects to t, a label number or a string.
lisp_value stopgap_label_table_make (void);
bool stopgap_label_table_p (lisp_value table);
// The value under KEY, or Qunbound.
lisp_value stopgap_label_table_get (lisp_value table, lisp_value key);
void stopgap_label_table_put (lisp_value table, lisp_value key, lisp_value value);
// Remove every entry whose value is t.
void stopgap_label_table_remove_seen_once (lisp_value table);
void stopgap_label_table_mark (lisp_value table);
