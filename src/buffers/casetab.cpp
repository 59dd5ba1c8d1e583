// Case tables: validity, installation and the derived up, canon and eqv
// tables, plus the ASCII standard tables built at start-up.

#include "buffers/casetab.h"

#include "buffers/buffer.h"
#include "characters/character.h"
#include "characters/chartab.h"

// The standard tables; buffers start with these.
static lisp_value Vascii_downcase_table;
static lisp_value Vascii_upcase_table;
static lisp_value Vascii_canon_table;
static lisp_value Vascii_eqv_table;

lisp_value standard_downcase_table (void) { return Vascii_downcase_table; }
lisp_value standard_upcase_table (void) { return Vascii_upcase_table; }
lisp_value standard_canon_table (void) { return Vascii_canon_table; }
lisp_value standard_eqv_table (void) { return Vascii_eqv_table; }

// ---- Validity ----

bool
case_table_p (lisp_value obj)
{
  if (!CHAR_TABLE_P (obj) || !EQ (XCHAR_TABLE (obj)->purpose, Qcase_table)
      || CHAR_TABLE_EXTRA_SLOTS (XCHAR_TABLE (obj)) < 3)
    return false;
  lisp_value up = XCHAR_TABLE (obj)->extras[0];
  lisp_value canon = XCHAR_TABLE (obj)->extras[1];
  lisp_value eqv = XCHAR_TABLE (obj)->extras[2];
  return ((NILP (up) || CHAR_TABLE_P (up))
          && ((NILP (canon) && NILP (eqv))
              || (CHAR_TABLE_P (canon) && (NILP (eqv) || CHAR_TABLE_P (eqv)))));
}

static lisp_value
check_case_table (lisp_value obj)
{
  CHECK_TYPE (case_table_p (obj), Qcase_table_p, obj);
  return obj;
}

// ---- The walkers ----

// The range of characters that a map_char_table KEY covers.
static void
key_range (lisp_value key, int *from, int *to)
{
  if (CONSP (key))
    {
      *from = int (XFIXNUM (XCAR (key)));
      *to = int (XFIXNUM (XCDR (key)));
    }
  else
    *from = *to = int (XFIXNUM (key));
}

// TABLE[c] = c for every c of KEY whose entry ELT is a natural number.
static void
set_identity (lisp_value table, lisp_value key, lisp_value elt)
{
  if (!FIXNATP (elt))
    return;
  int from, to;
  key_range (key, &from, &to);
  if (from == to)
    char_table_set (table, from, make_fixnum (from));
  else
    for (int c = from; c <= to; c++)
      char_table_set (table, c, make_fixnum (c));
}

// For every c of KEY whose entry ELT is a natural number D, swap c into
// TABLE's cycle through D: T = TABLE[D]; TABLE[D] = c; TABLE[c] = T.
static void
shuffle (lisp_value table, lisp_value key, lisp_value elt)
{
  if (!FIXNATP (elt))
    return;
  int from, to;
  key_range (key, &from, &to);
  int d = int (XFIXNUM (elt));
  for (int c = from; c <= to; c++)
    {
      lisp_value t = char_table_ref (table, d);
      char_table_set (table, d, make_fixnum (c));
      char_table_set (table, c, t);
    }
}

// The canon walk: CANON over KEY = DOWN[UP[D]] for the entry D of KEY.
// ARG is (CANON DOWN . UP).
static void
set_canon (lisp_value arg, lisp_value key, lisp_value elt)
{
  if (!FIXNATP (elt))
    return;
  lisp_value canon = XCAR (arg), down = XCAR (XCDR (arg)), up = XCDR (XCDR (arg));
  // A character without an entry maps to itself.
  int d = int (XFIXNUM (elt));
  lisp_value u = char_table_ref (up, d);
  int uc = FIXNATP (u) ? int (XFIXNUM (u)) : d;
  lisp_value dv = char_table_ref (down, uc);
  lisp_value v = FIXNATP (dv) ? dv : make_fixnum (uc);
  int from, to;
  key_range (key, &from, &to);
  char_table_set_range (canon, from, to, v);
}

// A new table that cycles through the classes that MAP's natural-number
// entries describe.
static lisp_value
make_cycle_table (lisp_value map)
{
  lisp_value t = Fmake_char_table (Qcase_table, Qnil);
  map_char_table (set_identity, Qnil, map, t);
  map_char_table (shuffle, Qnil, map, t);
  return t;
}

// ---- Installation ----

lisp_value
set_case_table (lisp_value table, bool standard)
{
  check_case_table (table);
  lisp_char_table *ct = XCHAR_TABLE (table);
  lisp_value up = ct->extras[0];
  lisp_value canon = ct->extras[1];
  lisp_value eqv = ct->extras[2];

  if (NILP (up))
    {
      up = make_cycle_table (table);
      set_char_table_extras (table, 0, up);
    }
  if (NILP (canon))
    {
      canon = Fmake_char_table (Qcase_table, Qnil);
      set_char_table_extras (table, 1, canon);
      map_char_table (set_canon, Qnil, table, Fcons (canon, Fcons (table, up)));
    }
  if (NILP (eqv))
    {
      eqv = make_cycle_table (canon);
      set_char_table_extras (table, 2, eqv);
    }
  // Searching holds only the canon table; it reaches the eqv table here.
  set_char_table_extras (canon, 2, eqv);

  if (standard)
    {
      Vascii_downcase_table = table;
      Vascii_upcase_table = up;
      Vascii_canon_table = canon;
      Vascii_eqv_table = eqv;
    }
  else
    {
      current_buffer->downcase_table = table;
      current_buffer->upcase_table = up;
      current_buffer->case_canon_table = canon;
      current_buffer->case_eqv_table = eqv;
    }
  return table;
}

void
set_buffer_standard_case_tables (struct buffer *b)
{
  // Only before the tables exist: a run from a dump has them (restored
  // with the other roots) while its native "done" flag is still clear.
  if (!CHAR_TABLE_P (Vascii_downcase_table))
    init_casetab_once ();
  lisp_value down = Vascii_downcase_table;
  lisp_char_table *ct = XCHAR_TABLE (down);
  if (!CHAR_TABLE_P (ct->extras[0]) || !CHAR_TABLE_P (ct->extras[1])
      || !CHAR_TABLE_P (ct->extras[2]))
    set_case_table (down, true);
  b->downcase_table = Vascii_downcase_table;
  b->upcase_table = XCHAR_TABLE (Vascii_downcase_table)->extras[0];
  b->case_canon_table = XCHAR_TABLE (Vascii_downcase_table)->extras[1];
  b->case_eqv_table = XCHAR_TABLE (Vascii_downcase_table)->extras[2];
}

DEFUN ("case-table-p", Fcase_table_p, Scase_table_p, 1, 1, 0,
       doc: /* Return t if OBJECT is a case table.
See `set-case-table' for more information on these data structures.  */)
  (lisp_value object)
{
  return case_table_p (object) ? Qt : Qnil;
}

DEFUN ("current-case-table", Fcurrent_case_table, Scurrent_case_table, 0, 0, 0,
       doc: /* Return the case table of the current buffer.  */)
  (void)
{
  return current_buffer->downcase_table;
}

DEFUN ("standard-case-table", Fstandard_case_table, Sstandard_case_table, 0, 0, 0,
       doc: /* Return the standard case table.
This is the one used for new buffers.  */)
  (void)
{
  return Vascii_downcase_table;
}

DEFUN ("set-case-table", Fset_case_table, Sset_case_table, 1, 1, 0,
       doc: /* Select a new case table for the current buffer.
A case table is a char-table which maps characters
to their lower-case equivalents.  It also has three \"extra\" slots
which may be additional char-tables or nil.
These slots are called UP, CANONICALIZE and EQUIVALENCES.
UP is the inverse of TABLE, CANONICALIZE maps each character to a
canonical equivalent and EQUIVALENCES cycles through each class of
equivalent characters; missing ones are computed from TABLE.  */)
  (lisp_value table)
{
  return set_case_table (table, false);
}

DEFUN ("set-standard-case-table", Fset_standard_case_table,
       Sset_standard_case_table, 1, 1, 0,
       doc: /* Select a new standard case table for new buffers.
See `set-case-table' for more info on case tables.  */)
  (lisp_value table)
{
  return set_case_table (table, true);
}

// ---- Start-up ----

void
init_casetab_once (void)
{
  // The tables live in the dump: a process started from one has them.
  static bool done;
  if (done)
    return;
  done = true;
  pdumper_remember_scalar_impl (&done, sizeof done);
  staticpro (&Vascii_downcase_table);
  staticpro (&Vascii_upcase_table);
  staticpro (&Vascii_canon_table);
  staticpro (&Vascii_eqv_table);
  Fput (Qcase_table, Qchar_table_extra_slots, make_fixnum (3));

  lisp_value down = Fmake_char_table (Qcase_table, Qnil);
  for (int c = 0; c < 128; c++)
    char_table_set (down, c, make_fixnum (c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
  Vascii_downcase_table = down;
  set_char_table_extras (down, 1, Fcopy_sequence (down));

  lisp_value up = Fmake_char_table (Qcase_table, Qnil);
  for (int c = 0; c < 128; c++)
    char_table_set (up, c, make_fixnum (c >= 'a' && c <= 'z' ? c + ('A' - 'a') : c));
  set_char_table_extras (down, 0, up);

  lisp_value eqv = Fmake_char_table (Qcase_table, Qnil);
  for (int c = 0; c < 128; c++)
    char_table_set (eqv, c, make_fixnum (c >= 'A' && c <= 'Z' ? c + ('a' - 'A')
                                         : c >= 'a' && c <= 'z' ? c + ('A' - 'a') : c));
  set_char_table_extras (down, 2, eqv);

  set_case_table (down, true);
}

void
syms_of_casetab (void)
{
  DEFSYM (Qcase_table_p, "case-table-p");
  DEFSYM (Qcase_table, "case-table");

  defsubr (&Scase_table_p);
  defsubr (&Scurrent_case_table);
  defsubr (&Sstandard_case_table);
  defsubr (&Sset_case_table);
  defsubr (&Sset_standard_case_table);

  // Buffers made before this point got the tables from init_buffer_once.
  init_casetab_once ();
}
