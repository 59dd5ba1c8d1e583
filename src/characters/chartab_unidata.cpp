// Building the Unicode property tables from the generated data.
//
// Each property becomes a char-table of purpose `char-code-property-table'
// with five extra slots (0: the property name, 1: the decoder selector,
// 2: the encoder selector, 4: the value vector), installed in
// char-code-property-alist.  Blocks whose characters differ are stored as
// compressed leaves and expanded when first looked up.

#include "characters/chartab.h"
#include "characters/character.h"
#include "lisp_library/fns.h"
#include "characters/unidata.h"

static lisp_value
unidata_value_object (const unidata_value &v)
{
  switch (v.kind)
    {
    case UNIDATA_SYMBOL:
      return intern_c_string (unidata_text + v.offset);
    case UNIDATA_STRING:
      return make_string (unidata_text + v.offset, strlen (unidata_text + v.offset));
    default:
      return Qnil;
    }
}

static lisp_value
make_property_table (const unidata_property &p)
{
  lisp_value table = Fmake_char_table (Qchar_code_property_table, Qnil);
  set_char_table_extras (table, 0, intern_c_string (p.name));
  switch (p.kind)
    {
    case UNIDATA_INDEX:
      // Stored indexes decode through the value vector and encode by
      // looking the value up there.
      set_char_table_extras (table, 1, make_fixnum (0));
      set_char_table_extras (table, 2, make_fixnum (1));
      break;
    case UNIDATA_NUMBER:
      set_char_table_extras (table, 2, make_fixnum (2));
      break;
    case UNIDATA_CHAR:
      set_char_table_extras (table, 2, make_fixnum (0));
      break;
    }
  if (p.nvalues > 0)
    {
      lisp_value vec = make_vector (p.nvalues, Qnil);
      for (int i = 0; i < p.nvalues; i++)
        ASET (vec, i, unidata_value_object (p.values[i]));
      set_char_table_extras (table, 4, vec);
    }
  for (int i = 0; i < p.nruns; i++)
    char_table_set_range (table, p.runs[i].from, p.runs[i].to,
                          make_fixnum (p.runs[i].value));
  for (int i = 0; i < p.nleaves; i++)
    char_table_set_leaf (table, p.leaves[i].start,
                         make_unibyte_string (unidata_text + p.leaves[i].offset,
                                              p.leaves[i].length));
  return table;
}

// The entry of unicode-category-table for the general-category index
// INDEX: index 0 is what nil decodes to, unassigned.
static lisp_value
category_entry (lisp_value index)
{
  if (!FIXNUMP (index))
    return Qnil;
  return make_fixnum (XFIXNUM (index) == 0 ? intmax_t (UNICODE_CATEGORY_Cn) : XFIXNUM (index));
}

// unicode-category-table, from the general-category data P: the values
// its table holds, stored straight from the runs and leaves the table is
// made of, rather than read back from it.
static lisp_value
make_category_table (const unidata_property &p)
{
  lisp_value cats = Fmake_char_table (Qunicode_category_table, Qnil);
  for (int i = 0; i < p.nruns; i++)
    char_table_set_range (cats, p.runs[i].from, p.runs[i].to,
                          category_entry (make_fixnum (p.runs[i].value)));
  // A leaf replaces its whole block, as it does in the property table.
  lisp_value vals[chartab_chars[2]];
  for (int i = 0; i < p.nleaves; i++)
    {
      const unsigned char *bytes
        = reinterpret_cast<const unsigned char *> (unidata_text + p.leaves[i].offset);
      uniprop_leaf_decode_bytes (bytes, bytes + p.leaves[i].length, vals);
      for (lisp_value &v : vals)
        v = category_entry (v);
      char_table_set_block (cats, p.leaves[i].start, vals);
    }
  Foptimize_char_table (cats, Qeq);
  return cats;
}

void
init_unicode_property_tables (void)
{
  if (NILP (Fget (Qchar_code_property_table, Qchar_table_extra_slots)))
    Fput (Qchar_code_property_table, Qchar_table_extra_slots,
          make_fixnum (UNIPROP_EXTRA_SLOTS));
  lisp_value alist = Qnil;
  const unidata_property *general_category = nullptr;
  for (int i = unidata_nproperties - 1; i >= 0; i--)
    {
      lisp_value table = make_property_table (unidata_properties[i]);
      lisp_value name = intern_c_string (unidata_properties[i].name);
      alist = Fcons (Fcons (name, table), alist);
      if (!strcmp (unidata_properties[i].name, "general-category"))
        general_category = &unidata_properties[i];
    }
  Vchar_code_property_alist = alist;

  // unicode-category-table holds the categories as plain integers, for the
  // predicates that regexps and the printer ask.
  if (general_category)
    Vunicode_category_table = make_category_table (*general_category);
}
