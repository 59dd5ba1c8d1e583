// Coding systems: the registry, definitions, set-up of conversion records
// and priorities.
//
// A base coding system, its aliases and its three end-of-line variants
// share one attribute vector; each symbol's registry entry is
// [ATTRS ALIASES EOL-TYPE].  Conversion itself is in coding_convert.cpp,
// the codecs in coding_utf8.cpp.

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

#include "coding_systems/coding.h"
#include "coding_systems/coding_internal.h"
#include "characters/charset.h"
#include "characters/character.h"
#include "lisp_library/fns.h"
#include "lisp_library/hash_table.h"
#include "lisp_objects/bignum.h"

lisp_value Vcoding_system_hash_table;
static lisp_value Vcoding_category_table;

// The names (an `equal' table of name strings) in the list
// `coding-system-alist' held when it was last mirrored, and that list:
// checking a new name against the table keeps defining N coding systems
// linear.
static lisp_value coding_alist_names;
static lisp_value coding_alist_names_head;

// One record per detection category, set up for the coding system that
// holds the category (id -1 while none does), and the categories in
// priority order.
coding_system coding_categories[coding_category_max];
int coding_priorities[coding_category_max];

// The record for text sent to a terminal that has no coding of its own.
coding_system safe_terminal_coding;

// ---- The registry ----

lisp_value
coding_registry_key (ptrdiff_t id)
{
  return HASH_KEY (XHASH_TABLE (Vcoding_system_hash_table), id);
}

lisp_value
coding_registry_value (ptrdiff_t id)
{
  return HASH_VALUE (XHASH_TABLE (Vcoding_system_hash_table), id);
}

static ptrdiff_t
coding_system_id (lisp_value coding)
{
  return hash_lookup (XHASH_TABLE (Vcoding_system_hash_table), coding);
}

ptrdiff_t
coding_system_id_of (lisp_value coding)
{
  return coding_system_id (coding);
}

lisp_value
coding_system_spec (lisp_value coding)
{
  ptrdiff_t id = coding_system_id (coding);
  return id < 0 ? Qnil : coding_registry_value (id);
}

lisp_value
coding_system_attrs (lisp_value coding)
{
  return AREF (coding_system_spec (coding), 0);
}

// The registry index of CODING, loading a pending definition first;
// signal unless it is then registered.
static ptrdiff_t
checked_coding_system_id (lisp_value coding)
{
  ptrdiff_t id = coding_system_id (coding);
  if (id < 0)
    {
      Fcheck_coding_system (coding);
      id = coding_system_id (coding);
      if (id < 0)
        wrong_type_argument (Qcoding_system_p, coding);
    }
  return id;
}

lisp_value
checked_coding_system_spec (lisp_value coding)
{
  return coding_registry_value (checked_coding_system_id (coding));
}

// Add NAME to the mirror H of the names in `coding-system-alist'.
static void
note_coding_alist_name (hash_table *h, lisp_value name)
{
  uint32_t hash;
  if (hash_lookup_get_hash (h, name, &hash) < 0)
    hash_put (h, name, Qt, hash);
}

// Whether a car in `coding-system-alist' is `equal' to NAME_STRING, as
// `assoc' finds it.  A list that Lisp set since the last mirror is walked
// (signalling as `assoc' would on a bad list) and mirrored anew; a name the
// mirror holds is confirmed on the list itself, since Lisp may have cut it
// out in place.
static bool
coding_alist_has_name (lisp_value name_string)
{
  if (!EQ (Vcoding_system_alist, coding_alist_names_head))
    {
      lisp_value names = make_hash_table (&hashtest_equal, 0, Weak_None, false);
      hash_table *h = XHASH_TABLE (names);
      lisp_value tail = Vcoding_system_alist;
      FOR_EACH_TAIL (tail)
        {
          lisp_value elt = XCAR (tail);
          // Only a string is `equal' to a name string.
          if (CONSP (elt) && STRINGP (XCAR (elt)))
            note_coding_alist_name (h, XCAR (elt));
        }
      CHECK_LIST_END (tail, Vcoding_system_alist);
      coding_alist_names = names;
      coding_alist_names_head = Vcoding_system_alist;
    }
  if (hash_lookup (XHASH_TABLE (coding_alist_names), name_string) < 0)
    return false;
  return !NILP (Fassoc (name_string, Vcoding_system_alist, Qnil));
}

// Register NAME with DEFINITION and add it to the completion lists.
static void
register_coding_system (lisp_value name, lisp_value definition)
{
  hash_table *h = XHASH_TABLE (Vcoding_system_hash_table);
  uint32_t hash;
  ptrdiff_t i = hash_lookup_get_hash (h, name, &hash);
  if (i >= 0)
    set_hash_value_slot (h, i, definition);
  else
    hash_put (h, name, definition, hash);
  Vcoding_system_list = Fcons (name, Vcoding_system_list);
  lisp_value name_string = Fsymbol_name (name);
  if (!coding_alist_has_name (name_string))
    {
      Vcoding_system_alist = Fcons (list1 (name_string), Vcoding_system_alist);
      note_coding_alist_name (XHASH_TABLE (coding_alist_names), name_string);
      coding_alist_names_head = Vcoding_system_alist;
    }
}

// [NAME-unix NAME-dos NAME-mac].
static lisp_value
make_subsidiaries (lisp_value base)
{
  static const char *const suffixes[] = { "-unix", "-dos", "-mac" };
  lisp_value name = SYMBOL_NAME (base);
  lisp_value vec = make_vector (3, Qnil);
  for (int i = 0; i < 3; i++)
    {
      std::string s (SSDATA (name), SBYTES (name));
      s += suffixes[i];
      ASET (vec, i, intern_1 (s.data (), s.size ()));
    }
  return vec;
}

// ---- Setting up a conversion record ----

void
setup_coding_system (lisp_value sym, coding_system *coding)
{
  if (NILP (sym))
    sym = Qno_conversion;
  ptrdiff_t id = checked_coding_system_id (sym);
  coding->id = id;
  lisp_value attrs = coding_id_attrs (id);
  lisp_value eol_type = inhibit_eol_conversion ? Qunix : coding_id_eol_type (id);

  coding->mode = 0;
  coding->common_flags = (VECTORP (eol_type)
                          ? CODING_REQUIRE_DECODING_MASK | CODING_REQUIRE_DETECTION_MASK
                          : EQ (eol_type, Qunix) ? 0
                          : CODING_REQUIRE_DECODING_MASK | CODING_REQUIRE_ENCODING_MASK);
  if (!NILP (AREF (attrs, coding_attr_post_read)))
    coding->common_flags |= CODING_REQUIRE_DECODING_MASK;
  if (!NILP (AREF (attrs, coding_attr_pre_write)))
    coding->common_flags |= CODING_REQUIRE_ENCODING_MASK;
  if (!NILP (AREF (attrs, coding_attr_for_unibyte)))
    coding->common_flags |= CODING_FOR_UNIBYTE_MASK;

  coding->default_char = int (XFIXNUM (AREF (attrs, coding_attr_default_char)));
  coding->carryover_bytes = 0;
  coding->raw_destination = false;
  coding->insert_before_markers = false;
  coding->charset_runs = nullptr;
  coding->charset_cache = nullptr;

  lisp_value type = AREF (attrs, coding_attr_type);
  coding->detector = nullptr;
  coding->decoder = decode_coding_raw_text;
  coding->encoder = encode_coding_raw_text;
  if (EQ (type, Qundecided))
    {
      coding->common_flags |= CODING_REQUIRE_DETECTION_MASK;
      auto inhibit = [] (lisp_value v) { return NILP (v) ? -1 : EQ (v, Qt) ? 1 : 0; };
      coding->spec.undecided.inhibit_nbd
        = inhibit (AREF (attrs, coding_attr_undecided_inhibit_null_byte));
      coding->spec.undecided.inhibit_ied
        = inhibit (AREF (attrs, coding_attr_undecided_inhibit_iso_escape));
      coding->spec.undecided.prefer_utf_8
        = !NILP (AREF (attrs, coding_attr_undecided_prefer_utf_8));
    }
  else if (EQ (type, Qutf_8))
    {
      coding->detector = detect_coding_utf_8;
      coding->decoder = decode_coding_utf_8;
      coding->encoder = encode_coding_utf_8;
      lisp_value bom = AREF (attrs, coding_attr_utf_bom);
      coding->spec.utf_8_bom = CONSP (bom) ? 0 : EQ (bom, Qt) ? 2 : 1;
      coding->common_flags |= CODING_REQUIRE_DECODING_MASK | CODING_REQUIRE_ENCODING_MASK;
      if (coding->spec.utf_8_bom == 0)
        coding->common_flags |= CODING_REQUIRE_DETECTION_MASK;
    }
  else if (EQ (type, Qiso_2022))
    setup_iso_2022_codec (coding, attrs);
  else if (EQ (type, Qcharset))
    {
      coding->detector = detect_coding_charset;
      coding->decoder = decode_coding_charset;
      coding->encoder = encode_coding_charset;
      coding->common_flags |= CODING_REQUIRE_DECODING_MASK | CODING_REQUIRE_ENCODING_MASK;
    }
  else if (EQ (type, Qtolva_kesh))
    setup_tolva_kesh_codec (coding, attrs);
  else if (EQ (type, Qshift_jis) || EQ (type, Qbig5))
    {
      bool sjis = EQ (type, Qshift_jis);
      coding->detector = sjis ? detect_coding_sjis : detect_coding_big5;
      coding->decoder = sjis ? decode_coding_sjis : decode_coding_big5;
      coding->encoder = sjis ? encode_coding_sjis : encode_coding_big5;
      coding->common_flags |= CODING_REQUIRE_DECODING_MASK | CODING_REQUIRE_ENCODING_MASK;
    }
  else if (EQ (type, Qutf_16))
    {
      coding->detector = detect_coding_utf_16;
      coding->decoder = decode_coding_utf_16;
      coding->encoder = encode_coding_utf_16;
      lisp_value bom = AREF (attrs, coding_attr_utf_bom);
      coding->spec.utf_16.bom = CONSP (bom) ? 0 : EQ (bom, Qt) ? 2 : 1;
      coding->spec.utf_16.endian = EQ (AREF (attrs, coding_attr_utf_16_endian), Qbig) ? 0 : 1;
      coding->spec.utf_16.surrogate = 0;
      coding->common_flags |= CODING_REQUIRE_DECODING_MASK | CODING_REQUIRE_ENCODING_MASK;
      if (coding->spec.utf_16.bom == 0)
        coding->common_flags |= CODING_REQUIRE_DETECTION_MASK;
    }
  else if (EQ (type, Qccl))
    {
      // The driver points spec.ccl at a program state for each conversion.
      coding->detector = detect_coding_ccl;
      coding->decoder = decode_coding_ccl;
      coding->encoder = encode_coding_ccl;
      coding->spec.ccl = nullptr;
      coding->common_flags |= (CODING_REQUIRE_FLUSHING_MASK | CODING_REQUIRE_DECODING_MASK
                               | CODING_REQUIRE_ENCODING_MASK);
    }
  else if (EQ (type, Qraw_text) || true)
    {
      // Types whose codecs are not here yet convert as raw text; they
      // detect through their own detectors.
      coding->detector = coding_type_detector (type);
      if (!EQ (eol_type, Qunix))
        {
          coding->common_flags |= CODING_REQUIRE_DECODING_MASK;
          if (!VECTORP (eol_type))
            coding->common_flags |= CODING_REQUIRE_ENCODING_MASK;
        }
    }
}

// The charsets that a coding system of attributes ATTRS can encode: all
// ISO-2022 ones under full support, all old-form ones for tolva-kesh.
static lisp_value
attrs_charset_list (lisp_value attrs)
{
  lisp_value type = AREF (attrs, coding_attr_type);
  if (EQ (type, Qiso_2022)
      && (XFIXNUM (AREF (attrs, coding_attr_iso_flags)) & ISO2022_FULL_SUPPORT))
    return Viso_2022_charset_list;
  if (EQ (type, Qtolva_kesh))
    return Vtolva_kesh_charset_list;
  return AREF (attrs, coding_attr_charset_list);
}

lisp_value
coding_charset_list (coding_system *coding)
{
  return attrs_charset_list (coding_id_attrs (coding->id));
}

bool
coding_ascii_as_itself_p (coding_system *coding)
{
  lisp_value attrs = coding_id_attrs (coding->id);
  lisp_value type = AREF (attrs, coding_attr_type);
  // Stateful and programmable encoders may mark or map ASCII.
  if (!(EQ (type, Qutf_8) || EQ (type, Qraw_text) || EQ (type, Qcharset)
        || EQ (type, Qtolva_kesh))
      || NILP (AREF (attrs, coding_attr_ascii_compat))
      || !NILP (AREF (attrs, coding_attr_pre_write))
      || !NILP (get_translation_table (attrs, true, nullptr)))
    return false;
  // An ASCII-compatible charset in the list encodes every ASCII character.
  for (lisp_value l = attrs_charset_list (attrs); CONSP (l); l = XCDR (l))
    if (FIXNUMP (XCAR (l)) && CHARSET_FROM_ID (int (XFIXNUM (XCAR (l))))->ascii_compatible_p)
      return true;
  return false;
}

lisp_value
coding_system_charset_list (lisp_value sym)
{
  if (NILP (sym))
    sym = Qno_conversion;
  lisp_value spec = checked_coding_system_spec (sym);
  return attrs_charset_list (AREF (spec, 0));
}

lisp_value
raw_text_coding_system (lisp_value coding)
{
  if (NILP (coding))
    return Qraw_text;
  lisp_value spec = checked_coding_system_spec (coding);
  lisp_value attrs = AREF (spec, 0);
  if (EQ (AREF (attrs, coding_attr_type), Qraw_text))
    return coding;
  lisp_value eol = AREF (spec, 2);
  if (VECTORP (eol))
    return Qraw_text;
  lisp_value raw_eol = AREF (coding_system_spec (Qraw_text), 2);
  return AREF (raw_eol, EQ (eol, Qunix) ? 0 : EQ (eol, Qdos) ? 1 : 2);
}

bool
raw_text_coding_system_p (coding_system *coding)
{
  return coding->decoder == decode_coding_raw_text && coding->encoder == encode_coding_raw_text;
}

bool
decoding_keeps_bytes_p (const coding_system *coding)
{
  return (coding->decoder == decode_coding_raw_text
          && (coding->common_flags & CODING_FOR_UNIBYTE_MASK)
          && !(coding->common_flags & (CODING_REQUIRE_DECODING_MASK
                                       | CODING_REQUIRE_DETECTION_MASK)));
}

bool
coding_decodes_8_bit_bytes_p (const coding_system *coding)
{
  if (coding->id < 0)
    return false;
  lisp_value attrs = coding_id_attrs (coding->id);
  lisp_value type = AREF (attrs, coding_attr_type);
  if (EQ (type, Qiso_2022))
    return !(XFIXNUM (AREF (attrs, coding_attr_iso_flags)) & ISO2022_7BIT);
  return EQ (type, Qutf_8) || EQ (type, Qcharset) || EQ (type, Qshift_jis) || EQ (type, Qbig5)
         || EQ (type, Qccl);
}

lisp_value
coding_inherit_eol_type (lisp_value coding, lisp_value parent)
{
  if (NILP (coding))
    coding = Qraw_text;
  lisp_value spec = checked_coding_system_spec (coding);
  lisp_value eol = AREF (spec, 2);
  if (!VECTORP (eol))
    return coding;
  lisp_value parent_eol = Qnil;
  if (!NILP (parent))
    parent_eol = AREF (checked_coding_system_spec (parent), 2);
  int i = (EQ (parent_eol, Qdos) ? 1 : EQ (parent_eol, Qmac) ? 2 : 0);
  return AREF (eol, i);
}

lisp_value
complement_process_encoding_system (lisp_value coding)
{
  lisp_value candidates[3] = { coding,
                               CONSP (Vdefault_process_coding_system)
                                 ? XCDR (Vdefault_process_coding_system) : Qnil,
                               preferred_coding_system () };
  lisp_value text = Qnil, eol_donor = Qnil;
  for (lisp_value c : candidates)
    {
      lisp_value spec = coding_system_spec (c);
      if (NILP (c) || NILP (spec))
        continue;
      if (NILP (text) && !EQ (AREF (AREF (spec, 0), coding_attr_type), Qundecided))
        text = AREF (AREF (spec, 0), coding_attr_base_name);
      if (NILP (eol_donor) && !VECTORP (AREF (spec, 2)))
        eol_donor = c;
    }
  if (EQ (eol_donor, coding) && !NILP (text) && !NILP (coding)
      && EQ (text, AREF (coding_system_attrs (coding), coding_attr_base_name)))
    return coding;
  return coding_inherit_eol_type (text, eol_donor);
}

lisp_value
preferred_coding_system (void)
{
  // A category that no coding system has claimed names none.
  ptrdiff_t id = coding_categories[coding_priorities[0]].id;
  return id < 0 ? Qnil : coding_id_name (id);
}

lisp_value
adjust_coding_eol_type (coding_system *coding, int eol_seen)
{
  lisp_value eol_type = coding_id_eol_type (coding->id);
  if (!VECTORP (eol_type))
    return eol_type;
  int i = (eol_seen & EOL_SEEN_LF ? 0 : eol_seen & EOL_SEEN_CRLF ? 1
           : eol_seen & EOL_SEEN_CR ? 2 : -1);
  if (i < 0)
    return eol_type;
  coding->id = coding_system_id (AREF (eol_type, i));
  return i == 0 ? Qunix : i == 1 ? Qdos : Qmac;
}

// ---- Primitives: the registry ----

DEFUN ("coding-system-p", Fcoding_system_p, Scoding_system_p, 1, 1, 0,
       doc: /* Return t if OBJECT is nil or a coding-system.
See the documentation of `define-coding-system' for information
about coding-system objects.  */)
  (lisp_value object)
{
  if (NILP (object) || coding_system_id (object) >= 0)
    return Qt;
  if (!SYMBOLP (object) || NILP (Fget (object, Qcoding_system_define_form)))
    return Qnil;
  return Qt;
}

DEFUN ("check-coding-system", Fcheck_coding_system, Scheck_coding_system, 1, 1, 0,
       doc: /* Check validity of CODING-SYSTEM.
If valid, return CODING-SYSTEM, else signal a `coding-system-error' error.
It is valid if it is nil or a symbol defined as a coding system by the
function `define-coding-system'.  */)
  (lisp_value coding_system)
{
  if (SYMBOLP (coding_system))
    {
      lisp_value form = Fget (coding_system, Qcoding_system_define_form);
      if (!NILP (form))
        {
          Fput (coding_system, Qcoding_system_define_form, Qnil);
          safe_eval (form);
        }
    }
  if (!NILP (Fcoding_system_p (coding_system)))
    return coding_system;
  xsignal1 (Qcoding_system_error, coding_system);
}

// Check the mnemonic VAL: a character or a string whose first character
// is taken.
static lisp_value
checked_mnemonic (lisp_value val)
{
  if (STRINGP (val))
    val = Faref (val, make_fixnum (0));
  CHECK_CHARACTER (val);
  return val;
}

// A translation table argument: a char-table, a list or a symbol.
static void
check_translation_table_arg (lisp_value val)
{
  if (!CHAR_TABLE_P (val) && !CONSP (val))
    CHECK_SYMBOL (val);
}

// Minimum argument counts per coding type.
static ptrdiff_t
coding_type_min_args (lisp_value type)
{
  if (EQ (type, Qutf_8))
    return 14;
  if (EQ (type, Qutf_16))
    return 15;
  if (EQ (type, Qiso_2022))
    return 17;
  if (EQ (type, Qccl) || EQ (type, Qundecided))
    return 16;
  return 13;
}

DEFUN ("define-coding-system-internal", Fdefine_coding_system_internal,
       Sdefine_coding_system_internal, 0, MANY, 0,
       doc: /* For internal use only.
usage: (define-coding-system-internal ...)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  if (nargs < coding_arg_max
      || (SYMBOLP (args[coding_arg_coding_type])
          && nargs < coding_type_min_args (args[coding_arg_coding_type])))
    xsignal (Qwrong_number_of_arguments,
             Fcons (Qdefine_coding_system_internal, make_fixnum (nargs)));

  lisp_value attrs = make_vector (coding_attr_last_index, Qnil);
  lisp_value name = args[coding_arg_name];
  CHECK_SYMBOL (name);
  ASET (attrs, coding_attr_base_name, name);
  ASET (attrs, coding_attr_mnemonic, checked_mnemonic (args[coding_arg_mnemonic]));
  lisp_value type = args[coding_arg_coding_type];
  CHECK_SYMBOL (type);
  ASET (attrs, coding_attr_type, type);

  // The charset list, as ids.
  lisp_value charsets = args[coding_arg_charset_list];
  if (SYMBOLP (charsets) && !NILP (charsets))
    {
      if (EQ (charsets, Qiso_2022) && EQ (type, Qiso_2022))
        charsets = Viso_2022_charset_list;
      else if (EQ (charsets, Qtolva_kesh) && EQ (type, Qtolva_kesh))
        charsets = Vtolva_kesh_charset_list;
      else
        error ("Invalid charset-list");
      for (lisp_value l = charsets; CONSP (l); l = XCDR (l))
        if (!FIXNUMP (XCAR (l)) || XFIXNUM (XCAR (l)) < 0 || XFIXNUM (XCAR (l)) > INT_MAX - 1)
          error ("Invalid charset-list");
    }
  else
    {
      charsets = Fcopy_sequence (charsets);
      for (lisp_value l = charsets; CONSP (l); l = XCDR (l))
        {
          lisp_value cs_name = XCAR (l);
          CHECK_SYMBOL (cs_name);
          charset *cs = check_charset_get_charset (cs_name);
          if ((EQ (type, Qiso_2022) && cs->iso_final < 0)
              || (EQ (type, Qtolva_kesh) && cs->tolva_kesh_id < 0))
            error ("Can't handle charset `%s'", SSDATA (SYMBOL_NAME (cs_name)));
          XSETCAR (l, make_fixnum (cs->id));
        }
    }
  ASET (attrs, coding_attr_charset_list, charsets);
  {
    intmax_t max_id = -1;
    for (lisp_value l = charsets; CONSP (l); l = XCDR (l))
      max_id = std::max (max_id, XFIXNUM (XCAR (l)));
    lisp_value safe = make_uninit_string (max_id + 1);
    memset (SDATA (safe), 0xFF, max_id + 1);
    for (lisp_value l = charsets; CONSP (l); l = XCDR (l))
      SSET (safe, XFIXNUM (XCAR (l)), 0);
    ASET (attrs, coding_attr_safe_charsets, safe);
  }

  ASET (attrs, coding_attr_ascii_compat, args[coding_arg_ascii_compatible_p]);
  check_translation_table_arg (args[coding_arg_decode_translation_table]);
  ASET (attrs, coding_attr_decode_tbl, args[coding_arg_decode_translation_table]);
  check_translation_table_arg (args[coding_arg_encode_translation_table]);
  ASET (attrs, coding_attr_encode_tbl, args[coding_arg_encode_translation_table]);
  CHECK_SYMBOL (args[coding_arg_post_read_conversion]);
  ASET (attrs, coding_attr_post_read, args[coding_arg_post_read_conversion]);
  CHECK_SYMBOL (args[coding_arg_pre_write_conversion]);
  ASET (attrs, coding_attr_pre_write, args[coding_arg_pre_write_conversion]);
  lisp_value default_char = args[coding_arg_default_char];
  if (NILP (default_char))
    default_char = make_fixnum (' ');
  CHECK_CHARACTER (default_char);
  ASET (attrs, coding_attr_default_char, default_char);
  ASET (attrs, coding_attr_for_unibyte, NILP (args[coding_arg_for_unibyte]) ? Qnil : Qt);
  CHECK_LIST (args[coding_arg_plist]);
  ASET (attrs, coding_attr_plist, args[coding_arg_plist]);

  coding_category category;
  if (EQ (type, Qutf_8))
    {
      lisp_value bom = args[coding_arg_utf8_bom];
      if (CONSP (bom))
        {
          if (NILP (Fcoding_system_p (XCAR (bom))))
            wrong_type_argument (Qcoding_system_p, XCAR (bom));
          if (NILP (Fcoding_system_p (XCDR (bom))))
            wrong_type_argument (Qcoding_system_p, XCDR (bom));
        }
      ASET (attrs, coding_attr_utf_bom, bom);
      if (NILP (bom))
        ASET (attrs, coding_attr_ascii_compat, Qt);
      category = (CONSP (bom) ? coding_category_utf_8_auto : NILP (bom)
                  ? coding_category_utf_8_nosig : coding_category_utf_8_sig);
    }
  else if (EQ (type, Qraw_text))
    {
      category = coding_category_raw_text;
      ASET (attrs, coding_attr_ascii_compat, Qt);
    }
  else if (EQ (type, Qundecided))
    {
      ASET (attrs, coding_attr_undecided_inhibit_null_byte, args[coding_arg_undecided_inhibit_null_byte]);
      ASET (attrs, coding_attr_undecided_inhibit_iso_escape, args[coding_arg_undecided_inhibit_iso_escape]);
      ASET (attrs, coding_attr_undecided_prefer_utf_8, args[coding_arg_undecided_prefer_utf_8]);
      category = coding_category_undecided;
    }
  else if (EQ (type, Qccl))
    {
      // A program vector is copied, so that changing the argument later
      // does not change the coding system.
      for (auto [arg, attr] : { std::pair { coding_arg_ccl_decoder, coding_attr_ccl_decoder },
                                std::pair { coding_arg_ccl_encoder, coding_attr_ccl_encoder } })
        {
          lisp_value program = args[arg];
          if (NILP (Fccl_program_p (program)))
            wrong_type_argument (Qcclp, program);
          ASET (attrs, attr, VECTORP (program) ? Fcopy_sequence (program) : program);
        }
      lisp_value valids = make_uninit_string (256);
      memset (SDATA (valids), 0, 256);
      for (lisp_value l = args[coding_arg_ccl_valids]; CONSP (l); l = XCDR (l))
        {
          lisp_value v = XCAR (l);
          if (FIXNUMP (v))
            {
              if (XFIXNUM (v) < 0 || XFIXNUM (v) > 255)
                args_out_of_range_3 (v, make_fixnum (0), make_fixnum (255));
              SSET (valids, XFIXNUM (v), 1);
            }
          else
            {
              CHECK_CONS (v);
              intmax_t from = check_integer_range (XCAR (v), 0, 255);
              intmax_t to = check_integer_range (XCDR (v), from, 255);
              for (intmax_t b = from; b <= to; b++)
                SSET (valids, b, 1);
            }
        }
      ASET (attrs, coding_attr_ccl_valids, valids);
      category = coding_category_ccl;
    }
  else if (EQ (type, Qutf_16))
    {
      ASET (attrs, coding_attr_ascii_compat, Qnil);
      lisp_value bom = args[coding_arg_utf16_bom];
      if (CONSP (bom))
        {
          if (NILP (Fcoding_system_p (XCAR (bom))))
            wrong_type_argument (Qcoding_system_p, XCAR (bom));
          if (NILP (Fcoding_system_p (XCDR (bom))))
            wrong_type_argument (Qcoding_system_p, XCDR (bom));
        }
      ASET (attrs, coding_attr_utf_bom, bom);
      lisp_value endian = args[coding_arg_utf16_endian];
      CHECK_SYMBOL (endian);
      if (NILP (endian))
        endian = Qbig;
      else if (!EQ (endian, Qbig) && !EQ (endian, Qlittle))
        error ("Invalid endian: %s", SSDATA (SYMBOL_NAME (endian)));
      ASET (attrs, coding_attr_utf_16_endian, endian);
      bool big = EQ (endian, Qbig);
      category = (CONSP (bom) ? coding_category_utf_16_auto
                  : !NILP (bom) ? (big ? coding_category_utf_16_be : coding_category_utf_16_le)
                  : (big ? coding_category_utf_16_be_nosig : coding_category_utf_16_le_nosig));
    }
  else if (EQ (type, Qcharset))
    {
      define_charset_attributes (attrs);
      category = coding_category_charset;
    }
  else if (EQ (type, Qiso_2022))
    category = define_iso_2022_attributes (attrs, args, EQ (args[coding_arg_charset_list],
                                                            Qiso_2022));
  else if (EQ (type, Qtolva_kesh))
    {
      ASET (attrs, coding_attr_tolva_kesh_full,
            EQ (args[coding_arg_charset_list], Qtolva_kesh) ? Qt : Qnil);
      ASET (attrs, coding_attr_ascii_compat, Qt);
      category = coding_category_tolva_kesh;
    }
  else if (EQ (type, Qshift_jis) || EQ (type, Qbig5))
    {
      define_sjis_big5_attributes (attrs, type, name);
      category = EQ (type, Qshift_jis) ? coding_category_sjis : coding_category_big5;
    }
  else
    error ("Invalid coding system type: %s", SSDATA (SYMBOL_NAME (type)));

  ASET (attrs, coding_attr_category, make_fixnum (category));
  ASET (attrs, coding_attr_plist,
        Fcons (QCascii_compatible_p,
               Fcons (AREF (attrs, coding_attr_ascii_compat),
                      Fcons (QCcategory, Fcons (AREF (Vcoding_category_table, category),
                                                args[coding_arg_plist])))));

  lisp_value eol_type = args[coding_arg_eol_type];
  if (!NILP (eol_type) && !EQ (eol_type, Qunix) && !EQ (eol_type, Qdos) && !EQ (eol_type, Qmac))
    error ("Invalid eol-type");

  // Registration comes last: a definition that failed left nothing.
  if (NILP (eol_type))
    {
      eol_type = make_subsidiaries (name);
      const lisp_value eols[] = { Qunix, Qdos, Qmac };
      for (int i = 0; i < 3; i++)
        {
          lisp_value variant = AREF (eol_type, i);
          lisp_value def[] = { attrs, list1 (variant), eols[i] };
          register_coding_system (variant, Fvector (3, def));
        }
    }
  lisp_value def[] = { attrs, list1 (name), eol_type };
  register_coding_system (name, Fvector (3, def));

  coding_system *c = &coding_categories[category];
  if (c->id < 0 || EQ (coding_id_name (c->id), name))
    setup_coding_system (name, c);
  return Qnil;
}

DEFUN ("define-coding-system-alias", Fdefine_coding_system_alias,
       Sdefine_coding_system_alias, 2, 2, 0,
       doc: /* Define ALIAS as an alias for CODING-SYSTEM.  */)
  (lisp_value alias, lisp_value coding_system)
{
  CHECK_SYMBOL (alias);
  lisp_value spec = checked_coding_system_spec (coding_system);
  lisp_value aliases = AREF (spec, 1);
  // The list is shared by every name of the coding system: extend it in
  // place.
  while (!NILP (XCDR (aliases)))
    aliases = XCDR (aliases);
  XSETCDR (aliases, list1 (alias));
  lisp_value eol_type = AREF (spec, 2);
  if (VECTORP (eol_type))
    {
      lisp_value subsidiaries = make_subsidiaries (alias);
      for (int i = 0; i < 3; i++)
        Fdefine_coding_system_alias (AREF (subsidiaries, i), AREF (eol_type, i));
    }
  register_coding_system (alias, spec);
  return Qnil;
}

DEFUN ("coding-system-base", Fcoding_system_base, Scoding_system_base, 1, 1, 0,
       doc: /* Return the base of CODING-SYSTEM.
Any alias or subsidiary coding system is not a base coding system.  */)
  (lisp_value coding_system)
{
  if (NILP (coding_system))
    return Qno_conversion;
  return AREF (AREF (checked_coding_system_spec (coding_system), 0), coding_attr_base_name);
}

DEFUN ("coding-system-plist", Fcoding_system_plist, Scoding_system_plist, 1, 1, 0,
       doc: /* Return the property list of CODING-SYSTEM.  */)
  (lisp_value coding_system)
{
  if (NILP (coding_system))
    coding_system = Qno_conversion;
  return AREF (AREF (checked_coding_system_spec (coding_system), 0), coding_attr_plist);
}

DEFUN ("coding-system-aliases", Fcoding_system_aliases, Scoding_system_aliases, 1, 1, 0,
       doc: /* Return the list of aliases of CODING-SYSTEM.  */)
  (lisp_value coding_system)
{
  if (NILP (coding_system))
    coding_system = Qno_conversion;
  return AREF (checked_coding_system_spec (coding_system), 1);
}

DEFUN ("coding-system-eol-type", Fcoding_system_eol_type, Scoding_system_eol_type, 1, 1, 0,
       doc: /* Return eol-type of CODING-SYSTEM.
An eol-type is an integer 0, 1, 2, or a vector of coding systems.

Integer values 0, 1, and 2 indicate a format of end-of-line; LF, CRLF,
and CR respectively.

A vector value indicates that a format of end-of-line should be
detected automatically.  Nth element of the vector is the subsidiary
coding system whose eol-type is N.  */)
  (lisp_value coding_system)
{
  if (NILP (coding_system))
    coding_system = Qno_conversion;
  lisp_value spec = coding_system_spec (coding_system);
  if (NILP (spec))
    return Qnil;
  lisp_value eol = AREF (spec, 2);
  if (VECTORP (eol))
    return Fcopy_sequence (eol);
  return make_fixnum (EQ (eol, Qunix) ? 0 : EQ (eol, Qdos) ? 1 : 2);
}

DEFUN ("coding-system-put", Fcoding_system_put, Scoding_system_put, 3, 3, 0,
       doc: /* Change value of CODING-SYSTEM's property PROP to VAL.  */)
  (lisp_value coding_system, lisp_value prop, lisp_value val)
{
  lisp_value attrs = AREF (checked_coding_system_spec (coding_system), 0);
  if (EQ (prop, QCmnemonic))
    ASET (attrs, coding_attr_mnemonic, checked_mnemonic (val));
  else if (EQ (prop, QCdefault_char))
    {
      if (NILP (val))
        val = make_fixnum (' ');
      CHECK_CHARACTER (val);
      ASET (attrs, coding_attr_default_char, val);
    }
  else if (EQ (prop, QCdecode_translation_table))
    {
      check_translation_table_arg (val);
      ASET (attrs, coding_attr_decode_tbl, val);
    }
  else if (EQ (prop, QCencode_translation_table))
    {
      check_translation_table_arg (val);
      ASET (attrs, coding_attr_encode_tbl, val);
    }
  else if (EQ (prop, QCpost_read_conversion))
    {
      CHECK_SYMBOL (val);
      ASET (attrs, coding_attr_post_read, val);
    }
  else if (EQ (prop, QCpre_write_conversion))
    {
      CHECK_SYMBOL (val);
      ASET (attrs, coding_attr_pre_write, val);
    }
  else if (EQ (prop, QCascii_compatible_p))
    ASET (attrs, coding_attr_ascii_compat, val);
  ASET (attrs, coding_attr_plist, plist_put (AREF (attrs, coding_attr_plist), prop, val));
  return val;
}

// ---- Priorities ----

DEFUN ("set-coding-system-priority", Fset_coding_system_priority,
       Sset_coding_system_priority, 0, MANY, 0,
       doc: /* Assign higher priority to the coding systems given as arguments.
If multiple coding systems belong to the same category,
all but the first one are ignored.

usage: (set-coding-system-priority &rest coding-systems)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  bool changed[coding_category_max] = {};
  int order[coding_category_max];
  int n = 0;
  for (ptrdiff_t i = 0; i < nargs; i++)
    {
      lisp_value attrs = AREF (checked_coding_system_spec (args[i]), 0);
      int category = int (XFIXNUM (AREF (attrs, coding_attr_category)));
      if (changed[category])
        continue;
      changed[category] = true;
      order[n++] = category;
      coding_system *c = &coding_categories[category];
      if (c->id >= 0 && !EQ (args[i], coding_id_name (c->id)))
        setup_coding_system (args[i], c);
      Fset (AREF (Vcoding_category_table, category), args[i]);
    }
  for (int i = 0; i < coding_category_max; i++)
    if (!changed[coding_priorities[i]])
      order[n++] = coding_priorities[i];
  memcpy (coding_priorities, order, sizeof coding_priorities);
  lisp_value list = Qnil;
  for (int i = coding_category_max - 1; i >= 0; i--)
    list = Fcons (AREF (Vcoding_category_table, coding_priorities[i]), list);
  Vcoding_category_list = list;
  return Qnil;
}

DEFUN ("coding-system-priority-list", Fcoding_system_priority_list,
       Scoding_system_priority_list, 0, 1, 0,
       doc: /* Return a list of coding systems ordered by their priorities.
The list contains a subset of coding systems; i.e. coding systems
assigned to each coding category (see `coding-category-list').

HIGHESTP non-nil means just return the highest priority one.  */)
  (lisp_value highestp)
{
  lisp_value list = Qnil;
  for (int i = 0; i < coding_category_max; i++)
    {
      ptrdiff_t id = coding_categories[coding_priorities[i]].id;
      if (id < 0)
        continue;
      lisp_value base = AREF (coding_id_attrs (id), coding_attr_base_name);
      if (!NILP (highestp))
        return base;
      list = Fcons (base, list);
    }
  return Fnreverse (list);
}

// ---- Start-up ----

static void
init_coding_once (void)
{
  for (int i = 0; i < coding_category_max; i++)
    {
      coding_categories[i].id = -1;
      coding_priorities[i] = i;
    }
  pdumper_remember_scalar_impl (coding_categories, sizeof coding_categories);
  pdumper_remember_scalar_impl (coding_priorities, sizeof coding_priorities);
  init_iso_code_class ();
  pdumper_remember_scalar_impl (iso_code_class, sizeof iso_code_class);
  // The leading codes of the private charsets of the old internal form.
  tolva_kesh_bytes[0x9A] = tolva_kesh_bytes[0x9B] = 3;
  tolva_kesh_bytes[0x9C] = tolva_kesh_bytes[0x9D] = 4;
}

void
reset_coding_after_pdumper_load (void)
{
  if (!pdumper_object_p (XHASH_TABLE (Vcoding_system_hash_table)))
    return;
  for (coding_system &c : coding_categories)
    if (c.id >= 0)
      {
        lisp_value name = coding_id_name (c.id);
        memset (&c, 0, sizeof c);
        setup_coding_system (name, &c);
      }
  // No terminal coding is defined yet: keep no-conversion.
  setup_coding_system (Qno_conversion, &safe_terminal_coding);
  safe_terminal_coding.common_flags &= ~CODING_ANNOTATE_COMPOSITION_MASK;
  safe_terminal_coding.src_multibyte = true;
  safe_terminal_coding.dst_multibyte = false;
}

void
syms_of_coding (void)
{
  init_coding_once ();

  DEFSYM (Qcoding_system_p, "coding-system-p");
  DEFSYM (Qcoding_system_error, "coding-system-error");
  DEFSYM (Qcoding_system_define_form, "coding-system-define-form");
  DEFSYM (Qdefine_coding_system_internal, "define-coding-system-internal");
  DEFSYM (Qno_conversion, "no-conversion");
  DEFSYM (Qundecided, "undecided");
  DEFSYM (Qraw_text, "raw-text");
  DEFSYM (Qutf_8, "utf-8");
  DEFSYM (Qutf_16, "utf-16");
  DEFSYM (Qiso_2022, "iso-2022");
  DEFSYM (Qccl, "ccl");
  DEFSYM (Qcharset, "charset");
  DEFSYM (Qtolva_kesh, "tolva-kesh");
  DEFSYM (Qshift_jis, "shift-jis");
  DEFSYM (Qbig5, "big5");
  DEFSYM (Qbig, "big");
  DEFSYM (Qlittle, "little");
  DEFSYM (Qunix, "unix");
  DEFSYM (Qdos, "dos");
  DEFSYM (Qmac, "mac");
  DEFSYM (Qinsufficient_source, "insufficient-source");
  DEFSYM (Qinvalid_source, "invalid-source");
  DEFSYM (Qinterrupted, "interrupted");
  DEFSYM (Qtarget_idx, "target-idx");
  DEFSYM (Qtranslation_table, "translation-table");
  DEFSYM (Qchar_table_extra_slots, "char-table-extra-slots");
  DEFSYM (QCmnemonic, ":mnemonic");
  DEFSYM (QCdefault_char, ":default-char");
  DEFSYM (QCdecode_translation_table, ":decode-translation-table");
  DEFSYM (QCencode_translation_table, ":encode-translation-table");
  DEFSYM (QCpost_read_conversion, ":post-read-conversion");
  DEFSYM (QCpre_write_conversion, ":pre-write-conversion");
  DEFSYM (QCascii_compatible_p, ":ascii-compatible-p");
  DEFSYM (QCcategory, ":category");
  DEFSYM (QCname, ":name");
  DEFSYM (QCcoding_type, ":coding-type");
  DEFSYM (QCfor_unibyte, ":for-unibyte");
  DEFSYM (QCdocstring, ":docstring");
  DEFSYM (QCeol_type, ":eol-type");
  DEFSYM (QCcharset_list, ":charset-list");
  DEFSYM (Qinsert_file_contents, "insert-file-contents");
  DEFSYM (Qwrite_region, "write-region");
  DEFSYM (Qcall_process, "call-process");
  DEFSYM (Qcall_process_region, "call-process-region");
  DEFSYM (Qstart_process, "start-process");
  DEFSYM (Qopen_network_stream, "open-network-stream");
  DEFSYM (Qascii, "ascii");
  DEFSYM (Qignored, "ignored");

  Vcoding_system_hash_table = make_hash_table (&hashtest_eq, 0, Weak_None, false);
  staticpro (&Vcoding_system_hash_table);
  coding_alist_names = make_hash_table (&hashtest_equal, 0, Weak_None, false);
  staticpro (&coding_alist_names);
  coding_alist_names_head = Qnil;
  staticpro (&coding_alist_names_head);

  Fput (Qinsert_file_contents, Qtarget_idx, make_fixnum (0));
  Fput (Qwrite_region, Qtarget_idx, make_fixnum (2));
  Fput (Qcall_process, Qtarget_idx, make_fixnum (0));
  Fput (Qcall_process_region, Qtarget_idx, make_fixnum (2));
  Fput (Qstart_process, Qtarget_idx, make_fixnum (2));
  Fput (Qopen_network_stream, Qtarget_idx, make_fixnum (3));

  Fput (Qcoding_system_error, Qerror_conditions, list2 (Qcoding_system_error, Qerror));
  Fput (Qcoding_system_error, Qerror_message, build_pure_c_string ("Invalid coding system"));
  Fput (Qtranslation_table, Qchar_table_extra_slots, make_fixnum (2));

  static const char *const category_names[coding_category_max] = {
    "coding-category-iso-7", "coding-category-iso-7-tight", "coding-category-iso-8-1",
    "coding-category-iso-8-2", "coding-category-iso-7-else", "coding-category-iso-8-else",
    "coding-category-utf-8-auto", "coding-category-utf-8", "coding-category-utf-8-sig",
    "coding-category-utf-16-auto", "coding-category-utf-16-be", "coding-category-utf-16-le",
    "coding-category-utf-16-be-nosig", "coding-category-utf-16-le-nosig",
    "coding-category-charset", "coding-category-sjis", "coding-category-big5",
    "coding-category-ccl", "coding-category-tolva-kesh", "coding-category-raw-text",
    "coding-category-undecided",
  };
  Vcoding_category_table = make_vector (coding_category_max, Qnil);
  staticpro (&Vcoding_category_table);
  for (int i = 0; i < coding_category_max; i++)
    ASET (Vcoding_category_table, i, intern_c_string (category_names[i]));

  defsubr (&Scoding_system_p);
  defsubr (&Scheck_coding_system);
  defsubr (&Sdefine_coding_system_internal);
  defsubr (&Sdefine_coding_system_alias);
  defsubr (&Scoding_system_put);
  defsubr (&Scoding_system_base);
  defsubr (&Scoding_system_plist);
  defsubr (&Scoding_system_aliases);
  defsubr (&Scoding_system_eol_type);
  defsubr (&Sset_coding_system_priority);
  defsubr (&Scoding_system_priority_list);
  defsubr_coding_convert ();
  defsubr_coding_sjis_big5 ();
  defsubr_coding_detect ();
  defsubr_coding_operation ();
  defsubr_coding_encodable ();

  DEFVAR_LISP ("coding-system-list", Vcoding_system_list,
               doc: /* List of coding systems.  */);
  Vcoding_system_list = Qnil;
  DEFVAR_LISP ("coding-system-alist", Vcoding_system_alist,
               doc: /* Alist of coding system names, for completion.  */);
  Vcoding_system_alist = Qnil;
  DEFVAR_LISP ("coding-category-list", Vcoding_category_list,
               doc: /* List of coding-categories (symbols) ordered by priority.  */);
  {
    lisp_value list = Qnil;
    for (int i = coding_category_max - 1; i >= 0; i--)
      list = Fcons (AREF (Vcoding_category_table, i), list);
    Vcoding_category_list = list;
  }
  DEFVAR_LISP ("coding-system-for-read", Vcoding_system_for_read,
               doc: /* Specify the coding system for read operations.  */);
  Vcoding_system_for_read = Qnil;
  DEFVAR_LISP ("coding-system-for-write", Vcoding_system_for_write,
               doc: /* Specify the coding system for write operations.  */);
  Vcoding_system_for_write = Qnil;
  DEFVAR_LISP ("last-coding-system-used", Vlast_coding_system_used,
               doc: /* Coding system used in the latest file or process I/O.  */);
  Vlast_coding_system_used = Qnil;
  DEFVAR_LISP ("last-code-conversion-error", Vlast_code_conversion_error,
               doc: /* Error status of the last code conversion.  */);
  Vlast_code_conversion_error = Qnil;
  DEFVAR_BOOL ("inhibit-eol-conversion", inhibit_eol_conversion,
               doc: /* Non-nil means always inhibit code conversion of end-of-line format.  */);
  inhibit_eol_conversion = false;
  DEFVAR_BOOL ("inherit-process-coding-system", inherit_process_coding_system,
               doc: /* Non-nil means process buffer inherits coding system of process output.  */);
  inherit_process_coding_system = false;
  DEFVAR_LISP ("file-coding-system-alist", Vfile_coding_system_alist,
               doc: /* Alist to decide a coding system to use for a file I/O operation.  */);
  Vfile_coding_system_alist = Qnil;
  DEFVAR_LISP ("process-coding-system-alist", Vprocess_coding_system_alist,
               doc: /* Alist to decide a coding system to use for a process I/O operation.  */);
  Vprocess_coding_system_alist = Qnil;
  DEFVAR_LISP ("network-coding-system-alist", Vnetwork_coding_system_alist,
               doc: /* Alist to decide a coding system to use for a network I/O operation.  */);
  Vnetwork_coding_system_alist = Qnil;
  DEFVAR_LISP ("locale-coding-system", Vlocale_coding_system,
               doc: /* Coding system to use with system messages.  */);
  Vlocale_coding_system = Qnil;
  DEFVAR_LISP ("eol-mnemonic-unix", Veol_mnemonic_unix,
               doc: /* String displayed in mode line for UNIX-like (LF) end-of-line format.  */);
  Veol_mnemonic_unix = build_pure_c_string (":");
  DEFVAR_LISP ("eol-mnemonic-dos", Veol_mnemonic_dos,
               doc: /* String displayed in mode line for DOS-like (CRLF) end-of-line format.  */);
  Veol_mnemonic_dos = build_pure_c_string ("\\");
  DEFVAR_LISP ("eol-mnemonic-mac", Veol_mnemonic_mac,
               doc: /* String displayed in mode line for MAC-like (CR) end-of-line format.  */);
  Veol_mnemonic_mac = build_pure_c_string ("/");
  DEFVAR_LISP ("eol-mnemonic-undecided", Veol_mnemonic_undecided,
               doc: /* String displayed in mode line when end-of-line format is not yet determined.  */);
  Veol_mnemonic_undecided = build_pure_c_string (":");
  DEFVAR_LISP ("enable-character-translation", Venable_character_translation,
               doc: /* Non-nil enables character translation while encoding and decoding.  */);
  Venable_character_translation = Qt;
  DEFVAR_LISP ("standard-translation-table-for-decode",
               Vstandard_translation_table_for_decode,
               doc: /* Table for translating characters while decoding.  */);
  Vstandard_translation_table_for_decode = Qnil;
  DEFVAR_LISP ("standard-translation-table-for-encode",
               Vstandard_translation_table_for_encode,
               doc: /* Table for translating characters while encoding.  */);
  Vstandard_translation_table_for_encode = Qnil;
  DEFVAR_LISP ("charset-revision-table", Vcharset_revision_table,
               doc: /* Alist of charsets vs revision numbers.  */);
  Vcharset_revision_table = Qnil;
  DEFVAR_LISP ("default-process-coding-system", Vdefault_process_coding_system,
               doc: /* Cons of coding systems used for process I/O by default.  */);
  Vdefault_process_coding_system = Qnil;
  DEFVAR_LISP ("latin-extra-code-table", Vlatin_extra_code_table,
               doc: /* Table of extra Latin codes in the range 128..159 (inclusive).  */);
  Vlatin_extra_code_table = make_vector (256, Qnil);
  DEFVAR_LISP ("select-safe-coding-system-function", Vselect_safe_coding_system_function,
               doc: /* Function to call to select safe coding system for encoding a text.  */);
  Vselect_safe_coding_system_function = Qnil;
  DEFVAR_BOOL ("coding-system-require-warning", coding_system_require_warning,
               doc: /* Internal use only.  */);
  coding_system_require_warning = false;
  DEFVAR_BOOL ("inhibit-iso-escape-detection", inhibit_iso_escape_detection,
               doc: /* If non-nil, Tolva ignores ISO-2022 escape sequences during code detection.  */);
  inhibit_iso_escape_detection = false;
  DEFVAR_BOOL ("inhibit-null-byte-detection", inhibit_null_byte_detection,
               doc: /* If non-nil, Tolva ignores null bytes on code detection.  */);
  inhibit_null_byte_detection = false;
  DEFVAR_BOOL ("disable-ascii-optimization", disable_ascii_optimization,
               doc: /* If non-nil, Tolva does not optimize code decoder for ASCII files.  */);
  disable_ascii_optimization = false;
  DEFVAR_LISP ("translation-table-for-input", Vtranslation_table_for_input,
               doc: /* Char table for translating self-inserting characters.  */);
  Vtranslation_table_for_input = Qnil;

  // The two built-in coding systems.
  {
    lisp_value args[coding_arg_undecided_max];
    for (lisp_value &a : args)
      a = Qnil;
    args[coding_arg_name] = Qno_conversion;
    args[coding_arg_mnemonic] = make_fixnum ('=');
    args[coding_arg_coding_type] = Qraw_text;
    args[coding_arg_ascii_compatible_p] = Qt;
    args[coding_arg_default_char] = make_fixnum (0);
    args[coding_arg_for_unibyte] = Qt;
    args[coding_arg_eol_type] = Qunix;
    lisp_value plist[] = {
      QCname, Qno_conversion, QCmnemonic, make_fixnum ('='), QCcoding_type, Qraw_text,
      QCascii_compatible_p, Qt, QCdefault_char, make_fixnum (0), QCfor_unibyte, Qt,
      QCdocstring, build_pure_c_string ("Do no conversion.\n\n"
                                        "When you visit a file with this coding, the file is read into a\n"
                                        "unibyte buffer as is, thus each byte of a file is treated as a\n"
                                        "character."),
      QCeol_type, Qunix,
    };
    args[coding_arg_plist] = Flist (std::size (plist), plist);
    Fdefine_coding_system_internal (coding_arg_max, args);

    args[coding_arg_name] = Qundecided;
    args[coding_arg_mnemonic] = make_fixnum ('-');
    args[coding_arg_coding_type] = Qundecided;
    args[coding_arg_charset_list] = list1 (Qascii);
    args[coding_arg_for_unibyte] = Qnil;
    args[coding_arg_eol_type] = Qnil;
    args[coding_arg_undecided_inhibit_null_byte] = make_fixnum (0);
    args[coding_arg_undecided_inhibit_iso_escape] = make_fixnum (0);
    args[coding_arg_undecided_prefer_utf_8] = Qnil;
    lisp_value plist2[] = {
      QCname, Qundecided, QCmnemonic, make_fixnum ('-'), QCcoding_type, Qundecided,
      QCascii_compatible_p, Qt, QCcharset_list, list1 (Qascii), QCfor_unibyte, Qnil,
      QCdocstring, build_pure_c_string ("No conversion on encoding, automatic conversion on decoding."),
      QCeol_type, Qnil,
    };
    args[coding_arg_plist] = Flist (std::size (plist2), plist2);
    Fdefine_coding_system_internal (coding_arg_undecided_max, args);
  }

  setup_coding_system (Qno_conversion, &safe_terminal_coding);
  for (int i = 0; i < coding_category_max; i++)
    Fset (AREF (Vcoding_category_table, i), Qno_conversion);
  pdumper_do_now_and_after_load_impl (reset_coding_after_pdumper_load);
}
