// Which coding systems can encode a text, and where the characters are
// that one cannot: answered from the coding systems' charset lists and
// encode translation tables, character by character, encoding nothing.
// ASCII is never tested.

#include <string>
#include <unordered_set>
#include <vector>

#include "coding_systems/coding.h"
#include "coding_systems/coding_internal.h"
#include "buffers/buffer.h"
#include "characters/charset.h"
#include "characters/chartab.h"
#include "lisp_library/fns.h"
#include "lisp_library/fns_string.h"

// ---- Translation tables ----

lisp_value
get_translation_table (lisp_value attrs, bool encodep, int *lookahead)
{
  if (NILP (Venable_character_translation))
    {
      if (lookahead)
        *lookahead = 0;
      return Qnil;
    }
  lisp_value table = AREF (attrs, encodep ? coding_attr_encode_tbl : coding_attr_decode_tbl);
  lisp_value standard = (encodep ? Vstandard_translation_table_for_encode
                                 : Vstandard_translation_table_for_decode);
  if (NILP (table))
    table = standard;
  else
    {
      if (SYMBOLP (table))
        table = Fget (table, Qtranslation_table);
      else if (CONSP (table))
        {
          table = Fcopy_sequence (table);
          for (lisp_value l = table; CONSP (l); l = XCDR (l))
            if (SYMBOLP (XCAR (l)))
              XSETCAR (l, Fget (XCAR (l), Qtranslation_table));
        }
      if (CHAR_TABLE_P (standard))
        table = CONSP (table) ? nconc2 (table, list1 (standard)) : list2 (table, standard);
    }
  if (lookahead)
    {
      // A table may declare in its second extra slot the longest sequence
      // it matches.
      int n = 1;
      auto raise = [&n] (lisp_value t) {
        if (CHAR_TABLE_P (t) && CHAR_TABLE_EXTRA_SLOTS (XCHAR_TABLE (t)) > 1)
          {
            lisp_value v = XCHAR_TABLE (t)->extras[1];
            if (FIXNATP (v) && XFIXNAT (v) > n)
              n = int (std::min<intmax_t> (XFIXNAT (v), TRANSLATION_LOOKAHEAD_MAX));
          }
      };
      if (CONSP (table))
        for (lisp_value l = table; CONSP (l); l = XCDR (l))
          raise (XCAR (l));
      else
        raise (table);
      *lookahead = n;
    }
  return table;
}

namespace {

// Whether the coding system of attribute vector ATTRS can encode C, after
// the translation left in its scratch slot.
bool
char_encodable_p (int c, lisp_value attrs)
{
  lisp_value table = AREF (attrs, coding_attr_trans_tbl);
  if (!NILP (table))
    c = translate_char (table, c);
  for (lisp_value l = AREF (attrs, coding_attr_charset_list); CONSP (l); l = XCDR (l))
    {
      charset *cs = CHARSET_FROM_ID (int (XFIXNUM (XCAR (l))));
      if (cs->ascii_compatible_p && c < 0x80)
        return true;
      if (!cs->unified_p
          && (cs->method == charset_method::offset || cs->method == charset_method::map))
        {
          charset_ensure_bounds (cs);
          if (!charset_fast_map_ref (c, cs->fast_map))
            continue;
          if (cs->method == charset_method::offset)
            {
              if (c >= cs->min_char && c <= cs->max_char)
                return true;
              continue;
            }
          lisp_value encoder = CHARSET_ENCODER (cs);
          if (cs->compact_codes_p && CHAR_TABLE_P (encoder))
            {
              if (!NILP (CHAR_TABLE_REF (encoder, c)))
                return true;
              continue;
            }
        }
      if (encode_char (cs, c) != cs->invalid_code)
        return true;
    }
  return false;
}

// The text examined: a copy of its bytes in the internal form, and the
// position of its first character (a buffer position, or 0 in a string).
struct examined_text
{
  std::string bytes;
  ptrdiff_t first_pos = 0;
  bool multibyte = false;

  bool ascii_only () const
  {
    for (unsigned char b : bytes)
      if (b >= 0x80)
        return false;
    return true;
  }

  // Call VISIT (c, pos) for each character.
  template <typename Visit>
  void each_char (Visit visit) const
  {
    const unsigned char *p = reinterpret_cast<const unsigned char *> (bytes.data ());
    const unsigned char *end = p + bytes.size ();
    for (ptrdiff_t pos = first_pos; p < end; pos++)
      {
        int len;
        int c = string_char (p, &len);
        p += len;
        if (!visit (c, pos))
          break;
      }
  }
};

// The bytes of the current buffer from FROM to TO.
std::string
region_bytes (ptrdiff_t from, ptrdiff_t to)
{
  ptrdiff_t from_byte = CHAR_TO_BYTE (from), to_byte = CHAR_TO_BYTE (to);
  std::string s;
  s.reserve (to_byte - from_byte);
  ptrdiff_t gpt_byte = GPT_BYTE ();
  if (from_byte < gpt_byte)
    {
      ptrdiff_t stop = std::min (to_byte, gpt_byte);
      s.append (reinterpret_cast<const char *> (BYTE_POS_ADDR (from_byte)), stop - from_byte);
      from_byte = stop;
    }
  if (from_byte < to_byte)
    s.append (reinterpret_cast<const char *> (BYTE_POS_ADDR (from_byte)), to_byte - from_byte);
  return s;
}

// START..END: a string (END ignored) or positions of the whole current
// buffer, narrowing ignored.
examined_text
text_of (lisp_value start, lisp_value end)
{
  examined_text t;
  if (STRINGP (start))
    {
      t.multibyte = STRING_MULTIBYTE (start);
      t.bytes.assign (SSDATA (start), SBYTES (start));
      return t;
    }
  if (MARKERP (start))
    start = make_fixnum (marker_position (start));
  if (MARKERP (end))
    end = make_fixnum (marker_position (end));
  CHECK_FIXNUM (start);
  CHECK_FIXNUM (end);
  if (XFIXNUM (start) < BEG || XFIXNUM (start) > XFIXNUM (end) || XFIXNUM (end) > Z ())
    args_out_of_range (start, end);
  t.multibyte = !NILP (BVAR (current_buffer, enable_multibyte_characters));
  t.first_pos = XFIXNUM (start);
  t.bytes = region_bytes (XFIXNUM (start), XFIXNUM (end));
  return t;
}

}  // namespace

DEFUN ("find-coding-systems-region-internal", Ffind_coding_systems_region_internal,
       Sfind_coding_systems_region_internal, 2, 3, 0,
       doc: /* Internal use only.  */)
  (lisp_value start, lisp_value end, lisp_value exclude)
{
  examined_text text = text_of (start, end);
  if (!text.multibyte || text.ascii_only ())
    return Qt;

  std::vector<lisp_value> candidates;
  for (lisp_value l = Vcoding_system_list; CONSP (l); l = XCDR (l))
    {
      lisp_value name = XCAR (l);
      if (!NILP (Fmemq (name, exclude)))
        continue;
      lisp_value spec = coding_system_spec (name);
      if (NILP (spec))
        continue;
      lisp_value attrs = AREF (spec, 0);
      if (!EQ (AREF (attrs, coding_attr_base_name), name))
        continue;
      ASET (attrs, coding_attr_trans_tbl, get_translation_table (attrs, true, nullptr));
      candidates.push_back (attrs);
    }

  // Each distinct character is tested once, against the candidates that
  // are still left.
  std::unordered_set<int> seen;
  text.each_char ([&] (int c, ptrdiff_t) {
    if (c < 0x80 || !seen.insert (c).second)
      return true;
    std::erase_if (candidates, [c] (lisp_value attrs) { return !char_encodable_p (c, attrs); });
    return true;
  });

  lisp_value list = list2 (Qraw_text, Qno_conversion);
  for (auto it = candidates.rbegin (); it != candidates.rend (); ++it)
    list = Fcons (AREF (*it, coding_attr_base_name), list);
  return list;
}

DEFUN ("unencodable-char-position", Funencodable_char_position,
       Sunencodable_char_position, 3, 5, 0,
       doc: /* Return position of first un-encodable character in a region.
START and END specify the region and CODING-SYSTEM specifies the
encoding to check.  Return nil if CODING-SYSTEM does encode the region.

If optional 4th argument COUNT is non-nil, it specifies at most how
many un-encodable characters to search.  In this case, the value is a
list of positions.

If optional 5th argument STRING is non-nil, it is a string to search
for un-encodable characters.  In that case, START and END are indexes
to the string and treated as in `substring'.  */)
  (lisp_value start, lisp_value end, lisp_value coding_system, lisp_value count,
   lisp_value string)
{
  Fcheck_coding_system (coding_system);
  struct coding_system coding {};
  setup_coding_system (coding_system, &coding);
  lisp_value attrs = coding_id_attrs (coding.id);
  if (EQ (AREF (attrs, coding_attr_type), Qraw_text))
    return Qnil;
  lisp_value charset_list = coding_charset_list (&coding);
  bool ascii_compatible = !NILP (AREF (attrs, coding_attr_ascii_compat));
  lisp_value table = get_translation_table (attrs, true, nullptr);

  examined_text text;
  if (!NILP (string))
    {
      CHECK_STRING (string);
      ptrdiff_t from, to;
      validate_subarray (string, start, end, SCHARS (string), &from, &to);
      if (!STRING_MULTIBYTE (string))
        return Qnil;
      ptrdiff_t from_byte = string_char_to_byte (string, from);
      ptrdiff_t to_byte = string_char_to_byte (string, to);
      text.bytes.assign (SSDATA (string) + from_byte, to_byte - from_byte);
      text.first_pos = from;
    }
  else
    {
      validate_region (&start, &end);
      if (NILP (BVAR (current_buffer, enable_multibyte_characters)))
        return Qnil;
      text.first_pos = XFIXNUM (start);
      text.bytes = region_bytes (XFIXNUM (start), XFIXNUM (end));
    }
  if (ascii_compatible && text.ascii_only ())
    return Qnil;

  intmax_t limit = 1;
  if (!NILP (count))
    {
      CHECK_FIXNAT (count);
      limit = XFIXNAT (count);
    }
  std::vector<ptrdiff_t> positions;
  text.each_char ([&] (int c, ptrdiff_t pos) {
    if (ascii_compatible && c < 0x80)
      return true;
    int t = NILP (table) ? c : translate_char (table, c);
    if (NILP (charset_list) || !char_charset (t, charset_list, nullptr))
      {
        positions.push_back (pos);
        // A COUNT of 0 asks for every position.
        if (limit > 0 && intmax_t (positions.size ()) == limit)
          return false;
      }
    return true;
  });
  if (NILP (count))
    return positions.empty () ? Qnil : make_fixnum (positions[0]);
  lisp_value list = Qnil;
  for (auto it = positions.rbegin (); it != positions.rend (); ++it)
    list = Fcons (make_fixnum (*it), list);
  return list;
}

DEFUN ("check-coding-systems-region", Fcheck_coding_systems_region,
       Scheck_coding_systems_region, 3, 3, 0,
       doc: /* Check if text between START and END is encodable by CODING-SYSTEM-LIST.

START and END are buffer positions specifying the region.
CODING-SYSTEM-LIST is a list of coding systems to check.

If all coding systems in CODING-SYSTEM-LIST can encode the region, the
function returns nil.

If some of the coding systems cannot encode the whole region, value is
an alist, each element of which has the form (CODING-SYSTEM POS1 POS2 ...),
which means that CODING-SYSTEM cannot encode the text at buffer positions
POS1, POS2, ...

START may be a string.  In that case, check if the string is
encodable, and the value contains character indices into the string
instead of buffer positions.  END is ignored in this case.  */)
  (lisp_value start, lisp_value end, lisp_value coding_system_list)
{
  examined_text text = text_of (start, end);
  if (!text.multibyte || text.ascii_only ())
    return Qnil;

  struct checked
  {
    lisp_value name, attrs;
    std::vector<ptrdiff_t> positions;
  };
  std::vector<checked> list;
  for (lisp_value l = coding_system_list; CONSP (l); l = XCDR (l))
    {
      lisp_value spec = coding_system_spec (XCAR (l));
      if (NILP (spec))
        xsignal1 (Qcoding_system_error, XCAR (l));
      lisp_value attrs = AREF (spec, 0);
      ASET (attrs, coding_attr_trans_tbl, get_translation_table (attrs, true, nullptr));
      list.push_back ({ XCAR (l), attrs, {} });
    }
  text.each_char ([&] (int c, ptrdiff_t pos) {
    if (c >= 0x80)
      for (checked &cs : list)
        if (!char_encodable_p (c, cs.attrs))
          cs.positions.push_back (pos);
    return true;
  });

  lisp_value result = Qnil;
  for (auto it = list.rbegin (); it != list.rend (); ++it)
    {
      if (it->positions.empty ())
        continue;
      lisp_value positions = Qnil;
      for (auto p = it->positions.rbegin (); p != it->positions.rend (); ++p)
        positions = Fcons (make_fixnum (*p), positions);
      result = Fcons (Fcons (it->name, positions), result);
    }
  return result;
}

void
defsubr_coding_encodable (void)
{
  defsubr (&Sfind_coding_systems_region_internal);
  defsubr (&Sunencodable_char_position);
  defsubr (&Scheck_coding_systems_region);
}
