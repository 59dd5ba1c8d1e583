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

static void
set_category_range (lisp_value table, lisp_value key, lisp_value index)
{
  if (!FIXNUMP (index))
    return;
  // Index 0 is what nil decodes to: unassigned.
  lisp_value cat = make_fixnum (XFIXNUM (index) == 0 ? intmax_t (UNICODE_CATEGORY_Cn) : XFIXNUM (index));
  if (CONSP (key))
    char_table_set_range (table, int (XFIXNUM (XCAR (key))), int (XFIXNUM (XCDR (key))), cat);
  else
    char_table_set (table, int (XFIXNUM (key)), cat);
}

void
init_unicode_property_tables (void)
{
  if (NILP (Fget (Qchar_code_property_table, Qchar_table_extra_slots)))
    Fput (Qchar_code_property_table, Qchar_table_extra_slots,
          make_fixnum (UNIPROP_EXTRA_SLOTS));
  lisp_value alist = Qnil;
  lisp_value general_category = Qnil;
  for (int i = unidata_nproperties - 1; i >= 0; i--)
    {
      lisp_value table = make_property_table (unidata_properties[i]);
      lisp_value name = intern_c_string (unidata_properties[i].name);
      alist = Fcons (Fcons (name, table), alist);
      if (!strcmp (unidata_properties[i].name, "general-category"))
        general_category = table;
    }
  Vchar_code_property_alist = alist;

  // unicode-category-table holds the categories as plain integers, for the
  // predicates that regexps and the printer ask.
  if (CHAR_TABLE_P (general_category))
    {
      lisp_value cats = Fmake_char_table (Qunicode_category_table, Qnil);
      map_char_table (set_category_range, Qnil, general_category, cats);
      Foptimize_char_table (cats, Qeq);
      Vunicode_category_table = cats;
    }
}
