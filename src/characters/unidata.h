// The Unicode property data generated at build time (tools/gen_unidata.py).
#pragma once

#include <cstdint>

enum unidata_kind : int
{
  UNIDATA_INDEX,    // values are indexes into the value vector, decoded on lookup
  UNIDATA_NUMBER,   // values are the numbers themselves
  UNIDATA_CHAR,     // values are characters; nil means the character itself
};

enum unidata_value_kind : int
{
  UNIDATA_NIL,
  UNIDATA_SYMBOL,
  UNIDATA_STRING,   // UTF-8 text
};

// The text of a symbol's name or a string: the NUL-terminated bytes at
// OFFSET in unidata_text.
struct unidata_value
{
  unidata_value_kind kind;
  uint32_t offset;
};

// Characters FROM..TO all have VALUE.
struct unidata_run
{
  int32_t from, to, value;
};

// The compressed leaf of the 128 characters from START: LENGTH bytes at
// OFFSET in unidata_text.
struct unidata_leaf
{
  int32_t start, length;
  uint32_t offset;
};

struct unidata_property
{
  const char *name;
  unidata_kind kind;
  const unidata_value *values;
  int nvalues;
  const unidata_run *runs;
  int nruns;
  const unidata_leaf *leaves;
  int nleaves;
};

// The bytes of the leaves and the texts of the values, one after another.
extern const char unidata_text[];
extern const unidata_property unidata_properties[];
extern const int unidata_nproperties;

// The stretches of characters from U+00A0 whose width on a text terminal
// is not 1: VALUE is their width in columns.
extern const unidata_run unidata_width_runs[];
extern const int unidata_nwidth_runs;

// A character name: the NUL-terminated text at OFFSET in unidata_name_text,
// and its character.  The entries are sorted by name as strcmp orders them;
// name aliases are among them.
struct unidata_name
{
  int32_t offset, code;
};

extern const char *const unidata_name_text;
extern const unidata_name unidata_names[];
extern const int unidata_nnames;

// The characters FIRST..LAST are named PREFIX followed by their code in
// hexadecimal (at least four digits, upper case).
struct unidata_name_range
{
  const char *prefix;
  int32_t first, last;
};

extern const unidata_name_range unidata_name_ranges[];
extern const int unidata_nname_ranges;
