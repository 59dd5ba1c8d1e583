// Char-tables: a four-level trie from characters 0..MAX_CHAR to values.
//
// A char_table holds 64 top-level entries of 65536 characters each; an entry
// is a plain value for all the characters it covers or a sub_char_table of
// the next depth (16 entries of 4096, then 32 of 128, then 128 of 1).  nil
// means "no value": lookups fall back to the default, then to the parent.
#pragma once

#include "lisp_objects/lisp.h"

constexpr int CHARTAB_SIZE_BITS_0 = 6;
constexpr int CHARTAB_SIZE_BITS_1 = 4;
constexpr int CHARTAB_SIZE_BITS_2 = 5;
constexpr int CHARTAB_SIZE_BITS_3 = 7;

// Entries, shift and characters per entry of a node at depths 0..3.
constexpr int chartab_size[4] = { 1 << CHARTAB_SIZE_BITS_0, 1 << CHARTAB_SIZE_BITS_1,
                                  1 << CHARTAB_SIZE_BITS_2, 1 << CHARTAB_SIZE_BITS_3 };
constexpr int chartab_bits[4] = { 16, 12, 7, 0 };
constexpr int chartab_chars[4] = { 1 << 16, 1 << 12, 1 << 7, 1 };

constexpr int CHAR_TABLE_STANDARD_SLOTS = 4 + (1 << CHARTAB_SIZE_BITS_0);   // 68
constexpr int CHAR_TABLE_MAX_EXTRA_SLOTS = 10;

// Every field is a Lisp value: the collector marks the record as an ordinary
// pseudovector of 68 + extras Lisp slots.
struct lisp_char_table
{
  vectorlike_header header;
  lisp_value defalt;
  lisp_value parent;
  lisp_value purpose;
  // The depth-3 node covering 0..127, or the one value covering them.
  lisp_value ascii;
  lisp_value contents[1 << CHARTAB_SIZE_BITS_0];
  lisp_value extras[];
};

// An interior node.  The header counts the Lisp slots in `contents' only;
// the word holding DEPTH and MIN_CHAR comes before them and is not a Lisp
// value, so the collector marks `contents' and skips that word.
struct lisp_sub_char_table
{
  vectorlike_header header;
  int32_t depth;
  int32_t min_char;
  lisp_value contents[];
};

inline lisp_char_table *XCHAR_TABLE (lisp_value v)
{
  return XPSEUDO<lisp_char_table, PVEC_CHAR_TABLE> (v);
}
inline lisp_sub_char_table *XSUB_CHAR_TABLE (lisp_value v)
{
  return XPSEUDO<lisp_sub_char_table, PVEC_SUB_CHAR_TABLE> (v);
}
inline int CHAR_TABLE_EXTRA_SLOTS (const lisp_char_table *ct)
{
  return int ((ct->header.size & PSEUDOVECTOR_SIZE_MASK) - CHAR_TABLE_STANDARD_SLOTS);
}
// The Lisp slots of a sub-char-table, for the collector.
inline lisp_value *sub_char_table_slots (lisp_sub_char_table *t, ptrdiff_t *n)
{
  *n = t->header.size & PSEUDOVECTOR_SIZE_MASK;
  return t->contents;
}

inline void CHECK_CHAR_TABLE (lisp_value x)
{
  CHECK_TYPE (CHAR_TABLE_P (x), Qchar_table_p, x);
}

lisp_value char_table_ref (lisp_value table, int c);

// The inline lookup: ASCII through the cached node, with the default and
// parent fallbacks here; everything else through char_table_ref.
inline lisp_value CHAR_TABLE_REF_ASCII (lisp_value ct, int idx)
{
  for (;;)
    {
      lisp_char_table *tbl = XCHAR_TABLE (ct);
      lisp_value val = (SUB_CHAR_TABLE_P (tbl->ascii)
                        ? XSUB_CHAR_TABLE (tbl->ascii)->contents[idx] : tbl->ascii);
      if (NILP (val))
        val = tbl->defalt;
      if (!NILP (val) || NILP (tbl->parent))
        return val;
      ct = tbl->parent;
    }
}
inline lisp_value CHAR_TABLE_REF (lisp_value ct, int c)
{
  return c >= 0 && c < 128 ? CHAR_TABLE_REF_ASCII (ct, c) : char_table_ref (ct, c);
}

lisp_value char_table_ref_and_range (lisp_value table, int c, int *from, int *to);
void char_table_set (lisp_value table, int c, lisp_value val);
void char_table_set_range (lisp_value table, int from, int to, lisp_value val);
lisp_value char_table_ascii (lisp_value table);
lisp_value copy_char_table (lisp_value table);
int char_table_translate (lisp_value table, int c);
int translate_char (lisp_value table, int c);
void set_char_table_defalt (lisp_value table, lisp_value val);
void set_char_table_extras (lisp_value table, int idx, lisp_value val);

// Counts the stores that have taken a sub table out of its char table (or
// may have): a walk that keeps a sub table across a call of Lisp knows
// from it whether that sub table may be gone.
extern uintmax_t char_table_prunes;

// Counts the stores into char tables (values, defaults, parents and extra
// slots): values looked up in a table and kept stay good while it holds.
extern uintmax_t char_table_changes;

// Call C_FUNCTION (ARG, KEY, VALUE), or the Lisp FUNCTION with (KEY VALUE),
// for every run of characters of TABLE whose effective values are eq and
// non-nil.  KEY is a character or one reused (FROM . TO) cons.
void map_char_table (void (*c_function) (lisp_value, lisp_value, lisp_value),
                     lisp_value function, lisp_value table, lisp_value arg);

// ---- Unicode property tables ----

constexpr int UNIPROP_EXTRA_SLOTS = 5;

// Whether TABLE is a Unicode property table (purpose and five extras).
bool uniprop_table_p (lisp_value table);
lisp_value uniprop_table (lisp_value prop);
lisp_value uniprop_table_uncompress (lisp_value node, int i);
lisp_value get_unicode_property (lisp_value table, int c);
lisp_value uniprop_decode_value_run_length (lisp_value table, lisp_value value);

// The values of the 128 characters of the compressed leaf in the bytes
// P..END, into VALS (nil where it holds none); signals for a malformed
// leaf.  Data past the leaf's 128 characters is ignored.
void uniprop_leaf_decode_bytes (const unsigned char *p, const unsigned char *end,
                                lisp_value *vals);

// Set the 128 characters from C (a multiple of 128) of TABLE to VALS.
void char_table_set_block (lisp_value table, int c, const lisp_value *vals);

// Store the compressed leaf LEAF (a unibyte string) for the 128 characters
// from C (a multiple of 128), making the nodes above it as needed.
void char_table_set_leaf (lisp_value table, int c, lisp_value leaf);

// Build the property tables from the generated Unicode data and install
// them in char-code-property-alist and unicode-category-table.
void init_unicode_property_tables (void);
