// Character sets: the registry, definitions, priorities, and start-up.
//
// A charset is defined once (or redefined under the same id) and never
// deleted.  Its native record lives in `charset_table`; its Lisp-side data
// (name, plist, maps, tables built from them) in a 10-slot attribute vector
// stored in `Vcharset_hash_table` under the name and every alias.
// Conversion and map files are in charset_map.cpp.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "characters/charset.h"
#include "characters/charset_internal.h"
#include "characters/character.h"
#include "lisp_library/hash_table.h"
#include "lisp_objects/bignum.h"
#include "lisp_objects/arith.h"
#include "lisp_library/fns.h"

// ---- The registry ----

// The first records live in static storage; a definition beyond them
// moves the table to the heap.  180 covers the charsets defined at
// start-up with room to spare.
constexpr int CHARSET_TABLE_STATIC_SIZE = 180;
static charset charset_table_init[CHARSET_TABLE_STATIC_SIZE];
charset *charset_table = charset_table_init;
int charset_table_size = CHARSET_TABLE_STATIC_SIZE;
int charset_table_used;

lisp_value Vcharset_hash_table;
lisp_value Vcharset_ordered_list;
lisp_value Vcharset_non_preferred_head;
lisp_value Viso_2022_charset_list;
lisp_value Vtolva_kesh_charset_list;
intmax_t charset_ordered_list_tick;

int iso_charset_table[3][2][128];
int tolva_kesh_charset[256];
int tolva_kesh_bytes[256];

int charset_ascii, charset_iso_8859_1, charset_unicode, charset_tolva, charset_eight_bit,
  charset_unibyte;
int charset_jisx0201_roman, charset_jisx0208_1978, charset_jisx0208, charset_ksc5601;

ptrdiff_t
charset_symbol_hash_index (lisp_value symbol)
{
  return hash_lookup (XHASH_TABLE (Vcharset_hash_table), symbol);
}

lisp_value
charset_symbol_attributes (lisp_value symbol)
{
  ptrdiff_t i = charset_symbol_hash_index (symbol);
  return i < 0 ? Qnil : HASH_VALUE (XHASH_TABLE (Vcharset_hash_table), i);
}

int
check_charset_get_id (lisp_value x)
{
  lisp_value attrs = charset_symbol_attributes (x);
  if (NILP (attrs))
    wrong_type_argument (Qcharsetp, x);
  return int (XFIXNUM (AREF (attrs, charset_id)));
}

// Mark the attribute vector of every record in use.
static void
mark_charset (void)
{
  for (int i = 0; i < charset_table_used; i++)
    mark_object (charset_table[i].attributes);
}

// Empty the ISO and old-form tables; the Japanese and Korean ids wait for
// their charsets.
static void
init_charset_once (void)
{
  for (auto &dim : iso_charset_table)
    for (auto &chars : dim)
      for (int &id : chars)
        id = -1;
  for (int i = 0; i < 256; i++)
    {
      tolva_kesh_charset[i] = -1;
      tolva_kesh_bytes[i] = 1;
    }
  charset_jisx0201_roman = charset_jisx0208_1978 = charset_jisx0208 = charset_ksc5601 = -1;
  pdumper_remember_scalar_impl (iso_charset_table, sizeof iso_charset_table);
  pdumper_remember_scalar_impl (tolva_kesh_charset, sizeof tolva_kesh_charset);
  pdumper_remember_scalar_impl (tolva_kesh_bytes, sizeof tolva_kesh_bytes);
  pdumper_remember_scalar_impl (&charset_jisx0201_roman, sizeof charset_jisx0201_roman);
  pdumper_remember_scalar_impl (&charset_jisx0208_1978, sizeof charset_jisx0208_1978);
  pdumper_remember_scalar_impl (&charset_jisx0208, sizeof charset_jisx0208);
  pdumper_remember_scalar_impl (&charset_ksc5601, sizeof charset_ksc5601);
}

// ---- The fast map ----

void
charset_fast_map_set_range (unsigned char *map, int from, int to)
{
  if (from > to)
    return;
  if (from < 0x10000)
    {
      int last = to < 0xFFFF ? to : 0xFFFF;
      for (int c = from & ~127; c <= last; c += 128)
        map[c >> 10] |= 1 << ((c >> 7) & 7);
      from = 0x10000;
    }
  for (int c = from & ~0xFFF; c <= to; c += 0x1000)
    map[62 + (c >> 15)] |= 1 << ((c >> 12) & 7);
}

// ---- Definition ----

// The code-space byte of CODE-SPACE element I, an integer LO..255.
static int
code_space_byte (lisp_value vec, int i, int lo)
{
  return int (check_integer_range (Faref (vec, make_fixnum (i)), lo, 255));
}

// Rebuild the ISO and old-form lists in priority order and choose the
// charset that unibyte text is taken to be in.
static void
update_priority_dependents (void)
{
  lisp_value iso = Qnil, kesh = Qnil;
  for (lisp_value l = Vcharset_ordered_list; CONSP (l); l = XCDR (l))
    {
      if (!NILP (Fmemq (XCAR (l), Viso_2022_charset_list)))
        iso = Fcons (XCAR (l), iso);
      if (!NILP (Fmemq (XCAR (l), Vtolva_kesh_charset_list)))
        kesh = Fcons (XCAR (l), kesh);
    }
  Viso_2022_charset_list = Fnreverse (iso);
  Vtolva_kesh_charset_list = Fnreverse (kesh);

  charset_unibyte = charset_iso_8859_1;
  for (lisp_value l = Vcharset_ordered_list; CONSP (l); l = XCDR (l))
    {
      charset *cs = CHARSET_FROM_ID (int (XFIXNUM (XCAR (l))));
      if (cs->dimension != 1 || !cs->ascii_compatible_p)
        continue;
      charset_ensure_bounds (cs);
      if (cs->max_char >= 128)
        {
          charset_unibyte = cs->id;
          break;
        }
    }
}

DEFUN ("define-charset-internal", Fdefine_charset_internal, Sdefine_charset_internal,
       0, MANY, 0,
       doc: /* For internal use only.
usage: (define-charset-internal ...)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  if (nargs != charset_arg_max)
    xsignal (Qwrong_number_of_arguments,
             Fcons (Qdefine_charset_internal, make_fixnum (nargs)));

  // Everything is checked and computed in a local record first: a
  // definition that signals registers nothing.
  charset cs {};
  lisp_value name = args[charset_arg_name];
  CHECK_SYMBOL (name);
  lisp_value attrs = make_vector (charset_attr_max, Qnil);
  ASET (attrs, charset_name, name);

  // Code space.
  lisp_value space = args[charset_arg_code_space];
  int guessed_dim = 0;
  for (int n = 0; n < 4; n++)
    {
      int lo = code_space_byte (space, 2 * n, 0);
      int hi = code_space_byte (space, 2 * n + 1, lo);
      cs.code_space[4 * n] = lo;
      cs.code_space[4 * n + 1] = hi;
      cs.code_space[4 * n + 2] = hi - lo + 1;
      if (hi > 0)
        guessed_dim = n + 1;
    }
  cs.code_space[3] = cs.code_space[2];
  cs.code_space[7] = cs.code_space[3] * cs.code_space[6];
  cs.code_space[11] = cs.code_space[7] * cs.code_space[10];
  if (NILP (args[charset_arg_dimension]))
    cs.dimension = guessed_dim ? guessed_dim : 1;
  else
    cs.dimension = int (check_integer_range (args[charset_arg_dimension], 1, 4));

  int dim = cs.dimension;
  const int *s = cs.code_space;
  cs.code_linear_p = (dim == 1
                      || (s[2] == 256
                          && (dim == 2 || (s[6] == 256 && (dim == 3 || s[10] == 256)))));
  unsigned char mask[256] = {};
  if (!cs.code_linear_p)
    for (int n = 0; n < 4; n++)
      for (int b = s[4 * n]; b <= s[4 * n + 1]; b++)
        mask[b] |= 1 << n;
  cs.code_space_mask = cs.code_linear_p ? nullptr : mask;
  cs.iso_chars_96 = s[2] == 96;
  cs.min_code = unsigned (s[0] | (s[4] << 8) | (s[8] << 16) | (unsigned (s[12]) << 24));
  cs.max_code = unsigned (s[1] | (s[5] << 8) | (s[9] << 16) | (unsigned (s[13]) << 24));
  cs.char_index_offset = 0;

  if (!NILP (args[charset_arg_min_code]))
    {
      unsigned code = unsigned (cons_to_unsigned (args[charset_arg_min_code], UINT32_MAX));
      if (code < cs.min_code || code > cs.max_code)
        args_out_of_range_3 (make_fixnum (cs.min_code), make_fixnum (cs.max_code),
                             args[charset_arg_min_code]);
      ptrdiff_t idx = charset_code_point_index (&cs, code);
      cs.char_index_offset = idx < 0 ? 0 : unsigned (idx);
      cs.min_code = code;
    }
  if (!NILP (args[charset_arg_max_code]))
    {
      unsigned code = unsigned (cons_to_unsigned (args[charset_arg_max_code], UINT32_MAX));
      if (code < cs.min_code || code > cs.max_code)
        args_out_of_range_3 (make_fixnum (cs.min_code), make_fixnum (cs.max_code),
                             args[charset_arg_max_code]);
      cs.max_code = code;
    }
  cs.compact_codes_p = cs.max_code < 0x10000;

  if (!NILP (args[charset_arg_invalid_code]))
    cs.invalid_code = unsigned (cons_to_unsigned (args[charset_arg_invalid_code], UINT32_MAX));
  else if (cs.min_code > 0)
    cs.invalid_code = 0;
  else
    {
      if (cs.max_code == UINT32_MAX)
        error ("Attribute :invalid-code must be specified");
      cs.invalid_code = cs.max_code + 1;
    }

  cs.iso_final = -1;
  if (!NILP (args[charset_arg_iso_final]))
    {
      CHECK_FIXNUM (args[charset_arg_iso_final]);
      intmax_t f = XFIXNUM (args[charset_arg_iso_final]);
      if (f < '0' || f > 127)
        error ("Invalid iso-final-char: %ld", long (f));
      cs.iso_final = int (f);
    }
  cs.iso_revision = -1;
  if (!NILP (args[charset_arg_iso_revision]))
    cs.iso_revision = int (check_integer_range (args[charset_arg_iso_revision], -1, 63));
  cs.tolva_kesh_id = -1;
  if (!NILP (args[charset_arg_tolva_kesh_id]))
    {
      CHECK_FIXNAT (args[charset_arg_tolva_kesh_id]);
      intmax_t b = XFIXNUM (args[charset_arg_tolva_kesh_id]);
      if (b != 0 && (b < 129 || b > 255))
        error ("Invalid tolva-kesh-id: %ld", long (b));
      cs.tolva_kesh_id = int (b);
    }
  cs.ascii_compatible_p = !NILP (args[charset_arg_ascii_compatible_p]);
  cs.supplementary_p = !NILP (args[charset_arg_supplementary_p]);
  cs.unified_p = false;

  if (!NILP (args[charset_arg_code_offset]))
    {
      CHECK_CHARACTER (args[charset_arg_code_offset]);
      cs.method = charset_method::offset;
      cs.code_offset = int (XFIXNUM (args[charset_arg_code_offset]));
      ptrdiff_t i = charset_code_point_index (&cs, cs.max_code);
      if (i > MAX_CHAR - cs.code_offset)
        error ("Unsupported max char: %d + %u > MAX_CHAR (%d)", int (i), cs.max_code, MAX_CHAR);
      cs.max_char = cs.code_offset + int (i);
      cs.min_char = cs.code_offset + int (charset_code_point_index (&cs, cs.min_code));
      charset_fast_map_set_range (cs.fast_map, cs.min_char, cs.max_char);
      if (cs.code_offset == 0 && cs.max_char >= 128)
        cs.ascii_compatible_p = true;
    }
  else if (!NILP (args[charset_arg_map]))
    {
      ASET (attrs, charset_map, args[charset_arg_map]);
      cs.method = charset_method::map;
    }
  else if (!NILP (args[charset_arg_subset]))
    {
      lisp_value v = args[charset_arg_subset];
      lisp_value parent = Fcar (v);
      int parent_id = check_charset_get_id (parent);
      charset_ensure_bounds (CHARSET_FROM_ID (parent_id));
      charset *p = CHARSET_FROM_ID (parent_id);
      v = Fcdr (v);
      lisp_value lo = Fcar (v);
      CHECK_FIXNAT (lo);
      v = Fcdr (v);
      lisp_value hi = Fcar (v);
      CHECK_FIXNAT (hi);
      v = Fcdr (v);
      lisp_value off = Fcar (v);
      CHECK_FIXNUM (off);
      lisp_value sub = make_vector (4, Qnil);
      ASET (sub, 0, make_fixnum (p->id));
      ASET (sub, 1, lo);
      ASET (sub, 2, hi);
      ASET (sub, 3, off);
      ASET (attrs, charset_subset, sub);
      cs.method = charset_method::subset;
      memcpy (cs.fast_map, p->fast_map, sizeof cs.fast_map);
      cs.min_char = p->min_char;
      cs.max_char = p->max_char;
    }
  else if (!NILP (args[charset_arg_superset]))
    {
      lisp_value parents = Fcopy_sequence (args[charset_arg_superset]);
      cs.min_char = MAX_CHAR;
      cs.max_char = 0;
      for (lisp_value l = parents; !NILP (l); l = Fcdr (l))
        {
          lisp_value elt = Fcar (l), offset = make_fixnum (0);
          if (CONSP (elt))
            {
              offset = XCDR (elt);
              check_integer_range (offset, INT_MIN, INT_MAX);
              elt = XCAR (elt);
            }
          int parent_id = check_charset_get_id (elt);
          charset_ensure_bounds (CHARSET_FROM_ID (parent_id));
          charset *p = CHARSET_FROM_ID (parent_id);
          XSETCAR (l, Fcons (make_fixnum (p->id), offset));
          if (p->min_char < cs.min_char)
            cs.min_char = p->min_char;
          if (p->max_char > cs.max_char)
            cs.max_char = p->max_char;
          for (int i = 0; i < CHARSET_FAST_MAP_SIZE; i++)
            cs.fast_map[i] |= p->fast_map[i];
        }
      ASET (attrs, charset_superset, parents);
      cs.method = charset_method::superset;
    }
  else
    error ("None of :code-offset, :map, :parents are specified");

  lisp_value unify_map = args[charset_arg_unify_map];
  if (!NILP (unify_map) && !STRINGP (unify_map))
    CHECK_VECTOR (unify_map);
  ASET (attrs, charset_unify_map, unify_map);
  CHECK_LIST (args[charset_arg_plist]);
  ASET (attrs, charset_plist, args[charset_arg_plist]);

  // A charset of dimension 4 has no room in the ISO table: keep its final
  // character in the record but register it nowhere.
  bool iso_registered = cs.iso_final >= 0 && cs.dimension <= 3;

  // ---- Registration: from here on the tables change ----
  hash_table *h = XHASH_TABLE (Vcharset_hash_table);
  uint32_t hash;
  ptrdiff_t hidx = hash_lookup_get_hash (h, name, &hash);
  bool new_definition_p = hidx < 0;
  int id;
  if (!new_definition_p)
    {
      // The name and its aliases share the old vector: all of them get
      // the new one.
      lisp_value old = HASH_VALUE (h, hidx);
      id = int (XFIXNUM (AREF (old, charset_id)));
      DOHASH (h, k, v)
        if (EQ (v, old))
          set_hash_value_slot (h, i_k, attrs);
    }
  else
    {
      if (charset_table_used == charset_table_size)
        {
          ptrdiff_t size = charset_table_size;
          charset *grown = static_cast<charset *> (
            xpalloc (nullptr, &size, 1, INT_MAX, sizeof *charset_table));
          memcpy (grown, charset_table, charset_table_used * sizeof *charset_table);
          if (charset_table != charset_table_init)
            xfree (charset_table);
          charset_table = grown;
          charset_table_size = int (size);
        }
      id = charset_table_used++;
      hash_put (h, name, attrs, hash);
    }
  ASET (attrs, charset_id, make_fixnum (id));
  cs.id = id;
  cs.attributes = attrs;
  unsigned char *old_mask = charset_table[id].code_space_mask;
  if (cs.code_linear_p)
    cs.code_space_mask = nullptr;
  else
    {
      cs.code_space_mask = static_cast<unsigned char *> (xmalloc (256));
      memcpy (cs.code_space_mask, mask, 256);
    }
  charset_table[id] = cs;
  xfree (old_mask);

  if (cs.method == charset_method::map)
    charset_define_bounds (CHARSET_FROM_ID (id));

  if (iso_registered)
    {
      iso_charset_table[cs.dimension - 1][cs.iso_chars_96][cs.iso_final] = id;
      if (new_definition_p)
        Viso_2022_charset_list = nconc2 (Viso_2022_charset_list, list1 (make_fixnum (id)));
      if (iso_charset_table[0][0][int ('J')] == id)
        charset_jisx0201_roman = id;
      else if (iso_charset_table[1][0][int ('@')] == id)
        charset_jisx0208_1978 = id;
      else if (iso_charset_table[1][0][int ('B')] == id)
        charset_jisx0208 = id;
      else if (iso_charset_table[1][0][int ('C')] == id)
        charset_ksc5601 = id;
    }

  if (cs.tolva_kesh_id >= 0)
    {
      int b = cs.tolva_kesh_id;
      tolva_kesh_charset[b] = id;
      tolva_kesh_bytes[b] = cs.dimension + (b < 0xA0 ? 1 : 2);
      if (new_definition_p)
        Vtolva_kesh_charset_list = nconc2 (Vtolva_kesh_charset_list, list1 (make_fixnum (id)));
    }

  if (new_definition_p)
    {
      Vcharset_list = Fcons (name, Vcharset_list);
      lisp_value idv = make_fixnum (id);
      if (cs.supplementary_p)
        Vcharset_ordered_list = nconc2 (Vcharset_ordered_list, list1 (idv));
      else
        {
          // Just before the first supplementary charset.
          lisp_value prev = Qnil, tail = Vcharset_ordered_list;
          for (; CONSP (tail); prev = tail, tail = XCDR (tail))
            if (CHARSET_FROM_ID (int (XFIXNUM (XCAR (tail))))->supplementary_p)
              break;
          if (NILP (prev))
            Vcharset_ordered_list = Fcons (idv, Vcharset_ordered_list);
          else
            XSETCDR (prev, Fcons (idv, tail));
        }
      charset_ordered_list_tick++;
    }
  return Qnil;
}

int
define_charset_internal (lisp_value name, int dimension, const char *code_space_chars,
                         unsigned min_code, unsigned max_code, int iso_final, int iso_revision,
                         int tolva_kesh_id, bool ascii_compatible, bool supplementary,
                         int code_offset)
{
  lisp_value args[charset_arg_max];
  for (lisp_value &a : args)
    a = Qnil;
  lisp_value space = make_vector (8, make_fixnum (0));
  for (int i = 0; i < dimension * 2; i++)
    ASET (space, i, make_fixnum (static_cast<unsigned char> (code_space_chars[i])));
  args[charset_arg_name] = name;
  args[charset_arg_dimension] = make_fixnum (dimension);
  args[charset_arg_code_space] = space;
  args[charset_arg_min_code] = make_fixnum (min_code);
  args[charset_arg_max_code] = make_fixnum (max_code);
  args[charset_arg_iso_final] = iso_final < 0 ? Qnil : make_fixnum (iso_final);
  args[charset_arg_iso_revision] = make_fixnum (iso_revision);
  args[charset_arg_tolva_kesh_id] = tolva_kesh_id < 0 ? Qnil : make_fixnum (tolva_kesh_id);
  args[charset_arg_ascii_compatible_p] = ascii_compatible ? Qt : Qnil;
  args[charset_arg_supplementary_p] = supplementary ? Qt : Qnil;
  args[charset_arg_code_offset] = make_fixnum (code_offset);
  lisp_value plist[] = {
    QCname, name, QCdimension, args[charset_arg_dimension], QCcode_space, space,
    QCiso_final_char, args[charset_arg_iso_final], QCtolva_kesh_id,
    args[charset_arg_tolva_kesh_id], QCascii_compatible_p, args[charset_arg_ascii_compatible_p],
    QCcode_offset, args[charset_arg_code_offset],
  };
  args[charset_arg_plist] = Flist (std::size (plist), plist);
  Fdefine_charset_internal (charset_arg_max, args);
  return int (XFIXNUM (AREF (charset_symbol_attributes (name), charset_id)));
}

// ---- Primitives of the registry ----

DEFUN ("charsetp", Fcharsetp, Scharsetp, 1, 1, 0,
       doc: /* Return non-nil if and only if OBJECT is a charset.  */)
  (lisp_value object)
{
  return charset_symbol_hash_index (object) >= 0 ? Qt : Qnil;
}

DEFUN ("define-charset-alias", Fdefine_charset_alias, Sdefine_charset_alias, 2, 2, 0,
       doc: /* Define ALIAS as an alias for charset CHARSET.  */)
  (lisp_value alias, lisp_value charset_name)
{
  lisp_value attrs = charset_symbol_attributes (charset_name);
  if (NILP (attrs))
    wrong_type_argument (Qcharsetp, charset_name);
  hash_table *h = XHASH_TABLE (Vcharset_hash_table);
  uint32_t hash;
  ptrdiff_t i = hash_lookup_get_hash (h, alias, &hash);
  if (i >= 0)
    set_hash_value_slot (h, i, attrs);
  else
    hash_put (h, alias, attrs, hash);
  Vcharset_list = Fcons (alias, Vcharset_list);
  return Qnil;
}

DEFUN ("charset-plist", Fcharset_plist, Scharset_plist, 1, 1, 0,
       doc: /* Return the property list of CHARSET.  */)
  (lisp_value charset_name)
{
  check_charset_get_id (charset_name);
  return AREF (charset_symbol_attributes (charset_name), charset_plist);
}

DEFUN ("set-charset-plist", Fset_charset_plist, Sset_charset_plist, 2, 2, 0,
       doc: /* Set CHARSET's property list to PLIST.  */)
  (lisp_value charset_name, lisp_value plist)
{
  check_charset_get_id (charset_name);
  ASET (charset_symbol_attributes (charset_name), charset_plist, plist);
  return plist;
}

DEFUN ("unify-charset", Funify_charset, Sunify_charset, 1, 3, 0,
       doc: /* Unify characters of CHARSET with Unicode.
This means reading the relevant file and installing the table defined
by CHARSET's `:unify-map' property.

Optional second arg UNIFY-MAP is a file name string or a vector.  It has
the same meaning as the `:unify-map' attribute in the function
`define-charset' (which see).

Optional third argument DEUNIFY, if non-nil, means to de-unify CHARSET.  */)
  (lisp_value charset_name, lisp_value unify_map, lisp_value deunify)
{
  int id = check_charset_get_id (charset_name);
  charset *cs = CHARSET_FROM_ID (id);
  if (NILP (deunify) ? cs->unified_p && !NILP (CHARSET_ATTR (cs, charset_deunifier))
      : !cs->unified_p)
    return Qnil;
  cs->unified_p = false;
  if (NILP (deunify))
    {
      if (cs->method != charset_method::offset || cs->code_offset < 0x110000)
        error ("Can't unify charset: %s", SSDATA (SYMBOL_NAME (charset_name)));
      if (!NILP (unify_map))
        {
          if (!STRINGP (unify_map) && !VECTORP (unify_map))
            signal_error ("Bad unify-map", unify_map);
          ASET (cs->attributes, charset_unify_map, unify_map);
        }
      if (NILP (Vchar_unify_table))
        Vchar_unify_table = Fmake_char_table (Qnil, Qnil);
      char_table_set_range (Vchar_unify_table, cs->min_char, cs->max_char,
                            CHARSET_NAME (cs));
      CHARSET_FROM_ID (id)->unified_p = true;
    }
  else if (CHAR_TABLE_P (Vchar_unify_table))
    {
      int min_c = charset_fast_decode (cs, cs->min_code);
      int max_c = charset_fast_decode (CHARSET_FROM_ID (id), CHARSET_FROM_ID (id)->max_code);
      if (min_c >= 0 && max_c >= min_c)
        char_table_set_range (Vchar_unify_table, min_c, max_c, Qnil);
    }
  return Qnil;
}

// The checks shared by the ISO table's primitives.
static void
check_iso_charset_parameter (lisp_value dimension, lisp_value chars, lisp_value final_char)
{
  CHECK_FIXNUM (dimension);
  CHECK_FIXNUM (chars);
  CHECK_CHARACTER (final_char);
  if (XFIXNUM (dimension) < 1 || XFIXNUM (dimension) > 3)
    error ("Invalid DIMENSION %ld, it should be 1, 2, or 3", long (XFIXNUM (dimension)));
  if (XFIXNUM (chars) != 94 && XFIXNUM (chars) != 96)
    error ("Invalid CHARS %ld, it should be 94 or 96", long (XFIXNUM (chars)));
  intmax_t f = XFIXNUM (final_char);
  if (f < '0' || f > '~')
    error ("Invalid FINAL-CHAR `%c', it should be `0'..`~'", int (f));
}

DEFUN ("get-unused-iso-final-char", Fget_unused_iso_final_char,
       Sget_unused_iso_final_char, 2, 2, 0,
       doc: /* Return an unused ISO final char for a charset of DIMENSION and CHARS.
DIMENSION is the number of bytes to represent a character: 1 or 2 or 3.
CHARS is the number of characters in a dimension: 94 or 96.

This final char is for private use, thus the range is `0' (48) .. `?' (63).
If there's no unused final char for the specified kind of charset,
return nil.  */)
  (lisp_value dimension, lisp_value chars)
{
  CHECK_FIXNUM (dimension);
  CHECK_FIXNUM (chars);
  if (XFIXNUM (dimension) < 1 || XFIXNUM (dimension) > 3)
    error ("Invalid DIMENSION %ld, it should be 1, 2, or 3", long (XFIXNUM (dimension)));
  if (XFIXNUM (chars) != 94 && XFIXNUM (chars) != 96)
    error ("Invalid CHARS %ld, it should be 94 or 96", long (XFIXNUM (chars)));
  int d = int (XFIXNUM (dimension)) - 1, c96 = XFIXNUM (chars) == 96;
  for (int f = '0'; f <= '?'; f++)
    if (iso_charset_table[d][c96][f] < 0)
      return make_fixnum (f);
  return Qnil;
}

DEFUN ("declare-equiv-charset", Fdeclare_equiv_charset, Sdeclare_equiv_charset, 4, 4, 0,
       doc: /* Declare an equivalent charset for ISO-2022 decoding.

On decoding by an ISO-2022 base coding system, when a charset
specified by DIMENSION, CHARS, and FINAL-CHAR is designated, behave as
if CHARSET is designated instead.  */)
  (lisp_value dimension, lisp_value chars, lisp_value final_char, lisp_value charset_name)
{
  int id = check_charset_get_id (charset_name);
  check_iso_charset_parameter (dimension, chars, final_char);
  iso_charset_table[XFIXNUM (dimension) - 1][XFIXNUM (chars) == 96][XFIXNUM (final_char)] = id;
  return Qnil;
}

DEFUN ("iso-charset", Fiso_charset, Siso_charset, 3, 3, 0,
       doc: /* Return charset of ISO's specification DIMENSION, CHARS, and FINAL-CHAR.

ISO 2022's designation sequence (escape sequence) distinguishes charsets
by their DIMENSION, CHARS, and FINAL-CHAR,
whereas Tolva distinguishes them by charset symbol.
See the documentation of the function `charset-info' for the meanings of
DIMENSION, CHARS, and FINAL-CHAR.  */)
  (lisp_value dimension, lisp_value chars, lisp_value final_char)
{
  check_iso_charset_parameter (dimension, chars, final_char);
  int id = iso_charset_table[XFIXNUM (dimension) - 1][XFIXNUM (chars) == 96]
                            [XFIXNUM (final_char)];
  return id < 0 ? Qnil : CHARSET_NAME (CHARSET_FROM_ID (id));
}

DEFUN ("charset-priority-list", Fcharset_priority_list, Scharset_priority_list, 0, 1, 0,
       doc: /* Return the list of charsets ordered by priority.
HIGHESTP non-nil means just return the highest priority one.  */)
  (lisp_value highestp)
{
  if (!NILP (highestp))
    return CHARSET_NAME (CHARSET_FROM_ID (int (XFIXNUM (Fcar (Vcharset_ordered_list)))));
  lisp_value list = Qnil;
  for (lisp_value l = Vcharset_ordered_list; CONSP (l); l = XCDR (l))
    list = Fcons (CHARSET_NAME (CHARSET_FROM_ID (int (XFIXNUM (XCAR (l))))), list);
  return Fnreverse (list);
}

DEFUN ("set-charset-priority", Fset_charset_priority, Sset_charset_priority, 1, MANY, 0,
       doc: /* Assign higher priority to the charsets given as arguments.
usage: (set-charset-priority &rest charsets)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  lisp_value rest = Fcopy_sequence (Vcharset_ordered_list);
  lisp_value head = Qnil;
  for (ptrdiff_t i = 0; i < nargs; i++)
    {
      lisp_value idv = make_fixnum (check_charset_get_id (args[i]));
      if (!NILP (Fmemq (idv, rest)))
        {
          rest = Fdelq (idv, rest);
          head = Fcons (idv, head);
        }
    }
  Vcharset_non_preferred_head = rest;
  Vcharset_ordered_list = nconc2 (Fnreverse (head), rest);
  charset_ordered_list_tick++;
  update_priority_dependents ();
  return Qnil;
}

DEFUN ("charset-id-internal", Fcharset_id_internal, Scharset_id_internal, 0, 1, 0,
       doc: /* Internal use only.
Return charset identification number of CHARSET.  */)
  (lisp_value charset_name)
{
  return make_fixnum (check_charset_get_id (charset_name));
}

DEFUN ("sort-charsets", Fsort_charsets, Ssort_charsets, 1, 1, 0,
       doc: /* Sort charset list CHARSETS by a priority of each charset.
Return the sorted list.  CHARSETS is modified by side effects.
See also `charset-priority-list' and `set-charset-priority'.  */)
  (lisp_value charsets)
{
  ptrdiff_t n = list_length (charsets);
  if (n == 0)
    return charsets;
  struct keyed
  {
    lisp_value name;
    ptrdiff_t key;
    int id;
  };
  // 682 entries fit in 16 KiB of stack.
  constexpr ptrdiff_t STACK_ENTRIES = 682;
  keyed stack_entries[STACK_ENTRIES];
  specpdl_ref count = SPECPDL_INDEX ();
  keyed *entries = (n <= STACK_ENTRIES ? stack_entries
                    : static_cast<keyed *> (record_xmalloc (n * sizeof (keyed))));
  lisp_value l = charsets;
  for (ptrdiff_t i = 0; i < n; i++, l = XCDR (l))
    {
      entries[i].name = XCAR (l);
      entries[i].id = check_charset_get_id (XCAR (l));
      entries[i].key = -1;
    }
  ptrdiff_t found = 0, pos = 0;
  for (lisp_value o = Vcharset_ordered_list; CONSP (o) && found < n; o = XCDR (o), pos++)
    for (ptrdiff_t i = 0; i < n; i++)
      if (entries[i].key < 0 && entries[i].id == XFIXNUM (XCAR (o)))
        {
          entries[i].key = pos;
          found++;
        }
  std::stable_sort (entries, entries + n,
                    [] (const keyed &a, const keyed &b) { return a.key < b.key; });
  l = charsets;
  for (ptrdiff_t i = 0; i < n; i++, l = XCDR (l))
    XSETCAR (l, entries[i].name);
  unbind_to (count, Qnil);
  return charsets;
}

// ---- Start-up ----

void
init_charset (void)
{
  lisp_value dir = Fexpand_file_name (build_string ("charsets"), Vdata_directory);
  std::string name (SSDATA (dir), SBYTES (dir));
  struct stat st;
  int err = 0;
  if (stat (name.c_str (), &st) != 0)
    err = errno;
  else if (!S_ISDIR (st.st_mode))
    err = ENOTDIR;
  else if (access (name.c_str (), R_OK | X_OK) != 0)
    err = errno;
  if (err == 0)
    {
      Vcharset_map_path = list1 (dir);
      return;
    }
  fprintf (stderr,
           "Error: %s: %s\n"
           "Tolva will not function correctly without the character map files.\n"
           "%s"
           "Please check your installation!\n",
           name.c_str (), strerror (err),
           getenv ("TOLVADATA")
             ? "The TOLVADATA environment variable is set.  Maybe it has the wrong value?\n"
             : "");
  exit (1);
}

void
syms_of_charset (void)
{
  init_charset_once ();

  DEFSYM (Qcharsetp, "charsetp");
  DEFSYM (Qdefine_charset_internal, "define-charset-internal");
  DEFSYM (Qascii, "ascii");
  DEFSYM (Qunicode, "unicode");
  DEFSYM (Qtolva, "tolva");
  DEFSYM (Qiso_8859_1, "iso-8859-1");
  DEFSYM (Qeight_bit, "eight-bit");
  DEFSYM (QCname, ":name");
  DEFSYM (QCdimension, ":dimension");
  DEFSYM (QCcode_space, ":code-space");
  DEFSYM (QCiso_final_char, ":iso-final-char");
  DEFSYM (QCtolva_kesh_id, ":tolva-kesh-id");
  DEFSYM (QCascii_compatible_p, ":ascii-compatible-p");
  DEFSYM (QCcode_offset, ":code-offset");
  DEFSYM (Qfile_name_handler_alist, "file-name-handler-alist");

  Vcharset_ordered_list = Qnil;
  staticpro (&Vcharset_ordered_list);
  Vcharset_non_preferred_head = Qnil;
  staticpro (&Vcharset_non_preferred_head);
  Viso_2022_charset_list = Qnil;
  staticpro (&Viso_2022_charset_list);
  Vtolva_kesh_charset_list = Qnil;
  staticpro (&Vtolva_kesh_charset_list);
  Vchar_unify_table = Qnil;
  staticpro (&Vchar_unify_table);
  Vcharset_hash_table = make_hash_table (&hashtest_eq, 0, Weak_None, false);
  staticpro (&Vcharset_hash_table);
  charset_work = Qnil;
  staticpro (&charset_work);

  charset_table = charset_table_init;
  charset_table_size = CHARSET_TABLE_STATIC_SIZE;
  charset_table_used = 0;
  pdumper_remember_scalar_impl (&charset_table_size, sizeof charset_table_size);
  pdumper_remember_scalar_impl (&charset_table_used, sizeof charset_table_used);
  register_gc_mark_function (mark_charset);

  defsubr (&Scharsetp);
  defsubr (&Smap_charset_chars);
  defsubr (&Sdefine_charset_internal);
  defsubr (&Sdefine_charset_alias);
  defsubr (&Scharset_plist);
  defsubr (&Sset_charset_plist);
  defsubr (&Sunify_charset);
  defsubr (&Sget_unused_iso_final_char);
  defsubr (&Sdeclare_equiv_charset);
  defsubr (&Siso_charset);
  defsubr (&Sdecode_char);
  defsubr (&Sencode_char);
  defsubr (&Smake_char);
  defsubr (&Ssplit_char);
  defsubr (&Schar_charset);
  defsubr (&Scharset_after);
  defsubr (&Sfind_charset_region);
  defsubr (&Sfind_charset_string);
  defsubr (&Sclear_charset_maps);
  defsubr (&Scharset_priority_list);
  defsubr (&Sset_charset_priority);
  defsubr (&Scharset_id_internal);
  defsubr (&Ssort_charsets);

  DEFVAR_LISP ("charset-map-path", Vcharset_map_path,
               doc: /* List of directories to search for charset map files.  */);
  Vcharset_map_path = Qnil;
  DEFVAR_BOOL ("inhibit-load-charset-map", inhibit_load_charset_map,
               doc: /* Inhibit loading of charset maps.  Used when dumping.  */);
  inhibit_load_charset_map = false;
  DEFVAR_LISP ("charset-list", Vcharset_list,
               doc: /* List of all charsets ever defined.  */);
  Vcharset_list = Qnil;
  DEFVAR_LISP ("current-iso639-language", Vcurrent_iso639_language,
               doc: /* ISO639 language mnemonic symbol for the current language environment.
If the current language environment is for multiple languages (e.g. "Latin-1"),
the value may be a list of mnemonics.  */);
  Vcurrent_iso639_language = Qnil;

  charset_ascii = define_charset_internal (Qascii, 1, "\x00\x7F\0\0\0\0\0", 0, 127, 'B', -1,
                                           0, true, false, 0);
  charset_iso_8859_1 = define_charset_internal (Qiso_8859_1, 1, "\x00\xFF\0\0\0\0\0", 0, 255,
                                                -1, -1, -1, true, false, 0);
  charset_unicode = define_charset_internal (Qunicode, 3, "\x00\xFF\x00\xFF\x00\x10\0", 0,
                                             MAX_UNICODE_CHAR, -1, 0, -1, true, false, 0);
  charset_tolva = define_charset_internal (Qtolva, 3, "\x00\xFF\x00\xFF\x00\x3F\0", 0,
                                           MAX_5_BYTE_CHAR, -1, 0, -1, true, true, 0);
  charset_eight_bit = define_charset_internal (Qeight_bit, 1, "\x80\xFF\0\0\0\0\0", 128, 255,
                                               -1, 0, -1, false, true, MAX_5_BYTE_CHAR + 1);
  charset_unibyte = charset_iso_8859_1;
  pdumper_remember_scalar_impl (&charset_ascii, sizeof charset_ascii);
  pdumper_remember_scalar_impl (&charset_iso_8859_1, sizeof charset_iso_8859_1);
  pdumper_remember_scalar_impl (&charset_unicode, sizeof charset_unicode);
  pdumper_remember_scalar_impl (&charset_tolva, sizeof charset_tolva);
  pdumper_remember_scalar_impl (&charset_eight_bit, sizeof charset_eight_bit);
  pdumper_remember_scalar_impl (&charset_unibyte, sizeof charset_unibyte);
}
