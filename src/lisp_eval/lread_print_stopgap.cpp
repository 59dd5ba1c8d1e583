// Stand-ins for services of other subsystems that the reader and printer
// need before those subsystems exist.  See lread_print_stopgap.h.


#include "lisp.h"
#include "eq_table.h"
#include "lread_print_stopgap.h"

// ---- Bignums ----

static lisp_value
bignum_from_mpz (const mpz_t z)
{
  if (mpz_fits_slong_p (z) && !FIXNUM_OVERFLOW_P (mpz_get_si (z)))
    return make_fixnum (mpz_get_si (z));
  lisp_bignum *b = ALLOCATE_PSEUDOVECTOR (lisp_bignum, value, PVEC_BIGNUM);
  mpz_init_set (b->value, z);
  return make_lisp_vectorlike (b);
}

lisp_value
stopgap_make_bignum_str (const char *digits, int base)
{
  mpz_t z;
  if (*digits == '+')
    digits++;
  mpz_init (z);
  int r = mpz_set_str (z, digits, base);
  eassert (r == 0);
  (void) r;
  lisp_value v = bignum_from_mpz (z);
  mpz_clear (z);
  return v;
}

lisp_value
stopgap_make_integer_u64 (uint64_t n, bool negative)
{
  mpz_t z;
  mpz_init (z);
  mpz_import (z, 1, -1, sizeof n, 0, 0, &n);
  if (negative)
    mpz_neg (z, z);
  lisp_value v = bignum_from_mpz (z);
  mpz_clear (z);
  return v;
}

// ---- Characters ----

bool
stopgap_graphic_base_p (int c)
{
  if (c < 0x20 || (0x7F <= c && c < 0xA0))
    return false;
  // Combining marks and format characters of the common blocks.
  if ((0x300 <= c && c <= 0x36F) || (0x1AB0 <= c && c <= 0x1AFF)
      || (0x1DC0 <= c && c <= 0x1DFF) || (0x20D0 <= c && c <= 0x20FF)
      || (0xFE20 <= c && c <= 0xFE2F) || (0x200B <= c && c <= 0x200F)
      || (0x202A <= c && c <= 0x202E) || (0x2060 <= c && c <= 0x206F) || c == 0xFEFF
      || c == 0xAD)
    return false;
  return c <= MAX_UNICODE_CHAR;
}

int
stopgap_tolva_kesh_bytes (int)
{
  // Without the old charsets every byte of the old form reads as itself.
  return 1;
}

// ---- Documentation strings ----

lisp_value
stopgap_get_doc_string (lisp_value ref)
{
  xsignal2 (Qerror, build_string ("Documentation strings in files are not available"), ref);
}

// ---- Hash tables ----

// Entries collected by maphash, newest last.
static lisp_value collected_entries;

DEFUN ("print--collect-entry", Fprint__collect_entry, Sprint__collect_entry, 2, 2, 0,
       doc: /* Internal use only.  */)
  (lisp_value key, lisp_value value)
{
  collected_entries = Fcons (value, Fcons (key, collected_entries));
  return Qnil;
}

stopgap_hash_parts
stopgap_hash_table_parts (lisp_value table)
{
  stopgap_hash_parts parts;
  parts.test = call1 (intern ("hash-table-test"), table);
  parts.weakness = call1 (intern ("hash-table-weakness"), table);
  parts.purecopy = false;
  collected_entries = Qnil;
  call2 (intern ("maphash"), intern ("print--collect-entry"), table);
  ptrdiff_t n = 0;
  for (lisp_value tail = collected_entries; CONSP (tail); tail = XCDR (tail))
    n++;
  lisp_value v = make_uninit_vector (n);
  for (lisp_value tail = collected_entries; CONSP (tail); tail = XCDR (tail))
    ASET (v, --n, XCAR (tail));
  collected_entries = Qnil;
  parts.entries = v;
  return parts;
}

// ---- Label tables ----

// A label table is a user pointer to a native table, which the collector
// frees with the pointer.
static void
free_label_table (void *p)
{
  delete static_cast<eq_table *> (p);
}

lisp_value
stopgap_label_table_make (void)
{
  return make_user_ptr (free_label_table, new eq_table);
}

bool
stopgap_label_table_p (lisp_value table)
{
  return (USER_PTRP (table)
          && reinterpret_cast<lisp_user_ptr *> (XVECTORLIKE (table))->finalizer
               == free_label_table);
}

static eq_table *
label_table (lisp_value table)
{
  return static_cast<eq_table *> (reinterpret_cast<lisp_user_ptr *> (XVECTORLIKE (table))->p);
}

lisp_value
stopgap_label_table_get (lisp_value table, lisp_value key)
{
  return label_table (table)->get (key);
}

void
stopgap_label_table_put (lisp_value table, lisp_value key, lisp_value value)
{
  label_table (table)->put (key, value);
}

void
stopgap_label_table_remove_seen_once (lisp_value table)
{
  label_table (table)->filter ([] (lisp_value, lisp_value v) { return !EQ (v, Qt); });
}

void
stopgap_label_table_mark (lisp_value table)
{
  if (stopgap_label_table_p (table))
    label_table (table)->mark ();
}

void
syms_of_lread_print_stopgap (void)
{
  staticpro (&collected_entries);
  collected_entries = Qnil;
  defsubr (&Sprint__collect_entry);
}
