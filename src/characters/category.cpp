// Character categories: category sets (128-bit bool-vectors), category
// tables (char-tables of sets with a docstring vector and a table that
// shares equal sets), the category primitives and the word-boundary rule.

#include "characters/category.h"

#include "buffers/buffer.h"
#include "characters/character.h"
#include "characters/chartab.h"
#include "lisp_library/fns.h"

// Docstrings of categories 32..126 live at index CATEGORY - 32.
constexpr int CATEGORY_COUNT = 0x7F - 0x20;

// ---- Category sets ----

static lisp_value
make_category_set (void)
{
  return Fmake_bool_vector (make_fixnum (CATEGORY_SET_BITS), Qnil);
}

static void
set_category_bit (lisp_value set, int category, bool on)
{
  bool_vector_set (set, category, on);
}

static void
check_category (lisp_value x)
{
  CHECK_TYPE (CATEGORYP (x), Qcategoryp, x);
}

static bool
category_set_p (lisp_value x)
{
  return BOOL_VECTOR_P (x) && bool_vector_size (x) == CATEGORY_SET_BITS;
}

// ---- Category tables ----

static bool
category_table_p (lisp_value x)
{
  return CHAR_TABLE_P (x) && EQ (XCHAR_TABLE (x)->purpose, Qcategory_table);
}

// TABLE checked, or the current buffer's table for nil.
static lisp_value
check_category_table (lisp_value table)
{
  if (NILP (table))
    return current_buffer->category_table;
  CHECK_TYPE (category_table_p (table), Qcategory_table_p, table);
  return table;
}

static lisp_value
category_docstrings (lisp_value table)
{
  return XCHAR_TABLE (table)->extras[0];
}

static lisp_value
category_docstring (int category, lisp_value table)
{
  lisp_value docs = category_docstrings (table);
  return VECTORP (docs) ? AREF (docs, category - 0x20) : Qnil;
}

// The set equal to SET already stored in TABLE's sharing table, or SET
// itself after recording it there.
static lisp_value
hash_get_category_set (lisp_value table, lisp_value set)
{
  lisp_value h = XCHAR_TABLE (table)->extras[1];
  if (NILP (h))
    {
      lisp_value args[] = { QCtest, Qequal };
      h = Fmake_hash_table (2, args);
      set_char_table_extras (table, 1, h);
    }
  lisp_value old = Fgethash (set, h, Qnil);
  if (!NILP (old))
    return old;
  Fputhash (set, set, h);
  return set;
}

lisp_value
char_category_set (int c)
{
  lisp_value table = current_buffer->category_table;
  if (!CHAR_TABLE_P (table))
    return Qnil;
  return CHAR_TABLE_REF (table, c);
}

bool
char_has_category (int c, int category)
{
  lisp_value set = char_category_set (c);
  return category_set_p (set) && CATEGORY_MEMBER (category, set);
}

// ---- Primitives ----

DEFUN ("make-category-set", Fmake_category_set, Smake_category_set, 1, 1, 0,
       doc: /* Return a newly created category-set which contains CATEGORIES.
CATEGORIES is a string of category mnemonics.  */)
  (lisp_value categories)
{
  CHECK_STRING (categories);
  if (STRING_MULTIBYTE (categories))
    error ("Multibyte string in `make-category-set'");
  lisp_value set = make_category_set ();
  for (ptrdiff_t i = 0; i < SBYTES (categories); i++)
    {
      lisp_value cat = make_fixnum (SREF (categories, i));
      check_category (cat);
      set_category_bit (set, int (XFIXNUM (cat)), true);
    }
  return set;
}

DEFUN ("define-category", Fdefine_category, Sdefine_category, 2, 3, 0,
       doc: /* Define CATEGORY as a category which is described by DOCSTRING.
CATEGORY should be an ASCII printing character in the range ` ' to `~'.
DOCSTRING is the documentation string of the category.
The category is defined only in category table TABLE, which defaults to
the current buffer's category table.  */)
  (lisp_value category, lisp_value docstring, lisp_value table)
{
  check_category (category);
  CHECK_STRING (docstring);
  table = check_category_table (table);
  int c = int (XFIXNUM (category));
  if (!NILP (category_docstring (c, table)))
    error ("Category `%c' is already defined", c);
  if (!NILP (Vpurify_flag))
    docstring = Fpurecopy (docstring);
  ASET (category_docstrings (table), c - 0x20, docstring);
  return Qnil;
}

DEFUN ("category-docstring", Fcategory_docstring, Scategory_docstring, 1, 2, 0,
       doc: /* Return the documentation string of CATEGORY, as defined in TABLE.
TABLE should be a category table and defaults to the current buffer's
category table.  */)
  (lisp_value category, lisp_value table)
{
  check_category (category);
  table = check_category_table (table);
  return category_docstring (int (XFIXNUM (category)), table);
}

DEFUN ("get-unused-category", Fget_unused_category, Sget_unused_category, 0, 1, 0,
       doc: /* Return a category which is not yet defined in TABLE.
If no category remains available, return nil.
The optional argument TABLE specifies which category table to modify;
it defaults to the current buffer's category table.  */)
  (lisp_value table)
{
  table = check_category_table (table);
  for (int c = 0x20; c < 0x7F; c++)
    if (NILP (category_docstring (c, table)))
      return make_fixnum (c);
  return Qnil;
}

DEFUN ("category-table-p", Fcategory_table_p, Scategory_table_p, 1, 1, 0,
       doc: /* Return t if ARG is a category table.  */)
  (lisp_value arg)
{
  return category_table_p (arg) ? Qt : Qnil;
}

DEFUN ("category-table", Fcategory_table, Scategory_table, 0, 0, 0,
       doc: /* Return the current category table.
This is the one specified by the current buffer.  */)
  (void)
{
  return current_buffer->category_table;
}

DEFUN ("standard-category-table", Fstandard_category_table,
       Sstandard_category_table, 0, 0, 0,
       doc: /* Return the standard category table.
This is the one used for new buffers.  */)
  (void)
{
  return buffer_defaults.category_table;
}

// The walker of copy-category-table: KEY gets its own copy of VALUE.
static void
copy_category_entry (lisp_value table, lisp_value key, lisp_value value)
{
  lisp_value copy = Fcopy_sequence (value);
  if (CONSP (key))
    char_table_set_range (table, int (XFIXNUM (XCAR (key))), int (XFIXNUM (XCDR (key))), copy);
  else
    char_table_set (table, int (XFIXNUM (key)), copy);
}

DEFUN ("copy-category-table", Fcopy_category_table, Scopy_category_table, 0, 1, 0,
       doc: /* Construct a new category table and return it.
It is a copy of the TABLE, which defaults to the standard category table.  */)
  (lisp_value table)
{
  if (!NILP (table))
    check_category_table (table);
  else
    table = buffer_defaults.category_table;
  lisp_value copy = copy_char_table (table);
  lisp_char_table *ct = XCHAR_TABLE (copy);
  if (!NILP (ct->defalt))
    set_char_table_defalt (copy, Fcopy_sequence (ct->defalt));
  set_char_table_extras (copy, 0, Fcopy_sequence (category_docstrings (table)));
  map_char_table (copy_category_entry, Qnil, table, copy);
  return copy;
}

DEFUN ("make-category-table", Fmake_category_table, Smake_category_table, 0, 0, 0,
       doc: /* Construct a new and empty category table and return it.  */)
  (void)
{
  lisp_value table = Fmake_char_table (Qcategory_table, Qnil);
  set_char_table_defalt (table, make_category_set ());
  // Each top-level entry its own empty set, so that the default is never
  // shared with a changed entry.
  for (int i = 0; i < (1 << CHARTAB_SIZE_BITS_0); i++)
    char_table_set_range (table, i * chartab_chars[0], (i + 1) * chartab_chars[0] - 1,
                          make_category_set ());
  set_char_table_extras (table, 0, make_vector (CATEGORY_COUNT, Qnil));
  return table;
}

DEFUN ("set-category-table", Fset_category_table, Sset_category_table, 1, 1, 0,
       doc: /* Specify TABLE as the category table for the current buffer.
Return TABLE.  */)
  (lisp_value table)
{
  table = check_category_table (table);
  current_buffer->category_table = table;
  int idx = per_buffer_idx (PER_BUFFER_VAR_OFFSET (category_table));
  set_per_buffer_value_p (current_buffer, idx, true);
  return table;
}

DEFUN ("char-category-set", Fchar_category_set, Schar_category_set, 1, 1, 0,
       doc: /* Return the category set of CHAR.  */)
  (lisp_value ch)
{
  CHECK_CHARACTER (ch);
  return char_category_set (int (XFIXNUM (ch)));
}

DEFUN ("category-set-mnemonics", Fcategory_set_mnemonics,
       Scategory_set_mnemonics, 1, 1, 0,
       doc: /* Return a string containing mnemonics of the categories in CATEGORY-SET.
CATEGORY-SET is a bool-vector, and the categories \"in\" it are those
that are indexes where t occurs in the bool-vector.
The return value is a string containing those same categories.  */)
  (lisp_value category_set)
{
  CHECK_TYPE (category_set_p (category_set), Qcategorysetp, category_set);
  char str[CATEGORY_COUNT + 1];
  int n = 0;
  for (int c = 0x20; c < 0x7F; c++)
    if (CATEGORY_MEMBER (c, category_set))
      str[n++] = char (c);
  return make_unibyte_string (str, n);
}

DEFUN ("modify-category-entry", Fmodify_category_entry, Smodify_category_entry, 2, 4, 0,
       doc: /* Modify the category set of CHARACTER by adding CATEGORY to it.
The category is changed only for table TABLE, which defaults to
the current buffer's category table.
CHARACTER can be either a single character or a cons representing the
lower and upper ends of an inclusive character range to modify.
CATEGORY must be a category name (a character between ` ' and `~').
If optional fourth argument RESET is non-nil,
then delete CATEGORY from the category set instead of adding it.  */)
  (lisp_value character, lisp_value category, lisp_value table, lisp_value reset)
{
  int from, to;
  if (FIXNUMP (character))
    {
      CHECK_CHARACTER (character);
      from = to = int (XFIXNUM (character));
    }
  else
    {
      CHECK_CONS (character);
      CHECK_CHARACTER (XCAR (character));
      CHECK_CHARACTER (XCDR (character));
      from = int (XFIXNUM (XCAR (character)));
      to = int (XFIXNUM (XCDR (character)));
    }
  check_category (category);
  table = check_category_table (table);
  int cat = int (XFIXNUM (category));
  if (NILP (category_docstring (cat, table)))
    error ("Undefined category: %c", cat);
  bool set_value = NILP (reset);

  while (from <= to)
    {
      int start = from, end = to;
      lisp_value set = char_table_ref_and_range (table, from, &start, &end);
      if (category_set_p (set) && CATEGORY_MEMBER (cat, set) != set_value)
        {
          lisp_value copy = Fcopy_sequence (set);
          set_category_bit (copy, cat, set_value);
          copy = hash_get_category_set (table, copy);
          char_table_set_range (table, from, end, copy);
        }
      else if (!category_set_p (set) && set_value)
        {
          // A nil entry (no default): start from an empty set.
          lisp_value fresh = make_category_set ();
          set_category_bit (fresh, cat, true);
          char_table_set_range (table, from, end, hash_get_category_set (table, fresh));
        }
      if (end >= to)
        break;
      from = end + 1;
    }
  return Qnil;
}

// ---- Word boundaries ----

// Whether the (CAT1 . CAT2) element ELT of a pair list matches the sets
// S1 of the first character and S2 of the second.
static bool
category_pair_matches (lisp_value elt, lisp_value s1, lisp_value s2)
{
  lisp_value c1 = XCAR (elt), c2 = XCDR (elt);
  if (!NILP (c1))
    {
      if (!CATEGORYP (c1))
        return false;
      int k = int (XFIXNUM (c1));
      if (!CATEGORY_MEMBER (k, s1) || CATEGORY_MEMBER (k, s2))
        return false;
    }
  if (!NILP (c2))
    {
      if (!CATEGORYP (c2))
        return false;
      int k = int (XFIXNUM (c2));
      if (CATEGORY_MEMBER (k, s1) || !CATEGORY_MEMBER (k, s2))
        return false;
    }
  return true;
}

bool
word_boundary_p (int c1, int c2)
{
  lisp_value script1 = CHAR_TABLE_P (Vchar_script_table)
    ? CHAR_TABLE_REF (Vchar_script_table, c1) : Qnil;
  lisp_value script2 = CHAR_TABLE_P (Vchar_script_table)
    ? CHAR_TABLE_REF (Vchar_script_table, c2) : Qnil;
  bool deflt;
  lisp_value list;
  if (EQ (script1, script2))
    {
      deflt = false;
      list = Vword_separating_categories;
    }
  else
    {
      deflt = true;
      list = Vword_combining_categories;
    }
  lisp_value s1 = char_category_set (c1), s2 = char_category_set (c2);
  if (!category_set_p (s1) || !category_set_p (s2))
    return deflt;
  // The lists are short user settings; a cycle ends the walk quietly.
  FOR_EACH_TAIL_NOSIGNAL (list)
    {
      lisp_value elt = XCAR (list);
      if (CONSP (elt) && category_pair_matches (elt, s1, s2))
        return !deflt;
    }
  return deflt;
}

// ---- Start-up ----

void
init_category_once (void)
{
  // The tables live in the dump: a process started from one has them.
  static bool done;
  if (done)
    return;
  done = true;
  pdumper_remember_scalar_impl (&done, sizeof done);
  Fput (Qcategory_table, Qchar_table_extra_slots, make_fixnum (2));
  lisp_value table = Fmake_char_table (Qcategory_table, Qnil);
  set_char_table_defalt (table, make_category_set ());
  set_char_table_extras (table, 0, make_vector (CATEGORY_COUNT, Qnil));
  buffer_defaults.category_table = table;
}

void
syms_of_category (void)
{
  DEFSYM (Qcategoryp, "categoryp");
  DEFSYM (Qcategorysetp, "categorysetp");
  DEFSYM (Qcategory_table_p, "category-table-p");
  DEFSYM (Qcategory_table, "category-table");

  DEFVAR_LISP ("word-combining-categories", Vword_combining_categories,
               doc: /* List of pair (cons) of categories to determine word boundary.
A word boundary is assumed between two characters of different scripts
unless some pair (CAT1 . CAT2) matches: the first character has CAT1 and
not CAT2, the second has CAT2 and not CAT1; nil matches any category.  */);
  Vword_combining_categories = Qnil;

  DEFVAR_LISP ("word-separating-categories", Vword_separating_categories,
               doc: /* List of pair (cons) of categories to determine word boundary.
No word boundary is assumed between two characters of the same script
unless some pair (CAT1 . CAT2) matches as in `word-combining-categories'.  */);
  Vword_separating_categories = Qnil;

  defsubr (&Smake_category_set);
  defsubr (&Sdefine_category);
  defsubr (&Scategory_docstring);
  defsubr (&Sget_unused_category);
  defsubr (&Scategory_table_p);
  defsubr (&Scategory_table);
  defsubr (&Sstandard_category_table);
  defsubr (&Scopy_category_table);
  defsubr (&Smake_category_table);
  defsubr (&Sset_category_table);
  defsubr (&Schar_category_set);
  defsubr (&Scategory_set_mnemonics);
  defsubr (&Smodify_category_entry);

  init_category_once ();
}
