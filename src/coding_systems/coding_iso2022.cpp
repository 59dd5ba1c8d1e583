// The ISO-2022 codec: one decoder and one encoder for every 7-bit and 8-bit
// variant, chosen by the flag bits of the coding system; its detector; the
// safe-charset map; and compositions given back as text, which the
// tolva-kesh decoder shares.

#include <cstring>
#include <string>

#include "coding_systems/coding_codec.h"
#include "lisp_library/fns.h"
#include "lisp_objects/bignum.h"

// The byte classes of ISO-2022, filled once at start-up.
int iso_code_class[256];

// ---- Start-up, definition and set-up ----

void
init_iso_code_class (void)
{
  // The ranges are filled first and the single bytes below then overwrite their range's class, so
  // the loop has to run first. Byte 0x1B, for example, gets ISO_control_0 here and ends as
  // ISO_escape.
  for (int i = 0; i < 256; i++)
    iso_code_class[i] = (i < 0x20 ? ISO_control_0
                         : i == 0x20 || i == 0x7F ? ISO_0x20_or_0x7F
                         : i < 0x7F ? ISO_graphic_plane_0
                         : i < 0xA0 ? ISO_control_1
                         : i == 0xA0 || i == 0xFF ? ISO_0xA0_or_0xFF
                         : ISO_graphic_plane_1);
  iso_code_class[0x0E] = ISO_shift_out;
  iso_code_class[0x0F] = ISO_shift_in;
  iso_code_class[0x19] = ISO_single_shift_2_7;
  iso_code_class[0x1B] = ISO_escape;
  iso_code_class[0x8E] = ISO_single_shift_2;
  iso_code_class[0x8F] = ISO_single_shift_3;
  iso_code_class[0x9B] = ISO_control_sequence_introducer;
}

void
setup_iso_safe_charsets (lisp_value attrs)
{
  // With full support the charset list follows Viso_2022_charset_list. When that variable holds a
  // different list object, the stored map belongs to the old list, so it is dropped here and
  // rebuilt below.
  int flags = int (XFIXNUM (AREF (attrs, coding_attr_iso_flags)));
  lisp_value list = AREF (attrs, coding_attr_charset_list);
  if ((flags & ISO2022_FULL_SUPPORT) && !EQ (list, Viso_2022_charset_list))
    {
      list = Viso_2022_charset_list;
      ASET (attrs, coding_attr_charset_list, list);
      ASET (attrs, coding_attr_safe_charsets, Qnil);
    }
  // A map already built is kept, which makes repeated calls cheap; the decoder and the encoder
  // call this at the start of each block. Whoever changes the charset list, the usage or the
  // requests must set the map to nil first.
  if (STRINGP (AREF (attrs, coding_attr_safe_charsets)))
    return;
  // The map has one byte per charset id, up to the largest id in the list. An empty list gives a
  // map of length 0, for which safe_register answers 0xFF for each id.
  intmax_t max_id = -1;
  for (lisp_value l = list; CONSP (l); l = XCDR (l))
    max_id = std::max (max_id, XFIXNUM (XCAR (l)));
  lisp_value usage = AREF (attrs, coding_attr_iso_usage);
  lisp_value request = AREF (attrs, coding_attr_iso_request);
  intmax_t reg94 = XFIXNUM (XCAR (usage)), reg96 = XFIXNUM (XCDR (usage));
  lisp_value safe = make_uninit_string (max_id + 1);
  // 0xFF means that the charset may not be designated; any other value is the register, 0 to 3,
  // that it goes to.
  memset (SDATA (safe), 0xFF, max_id + 1);
  for (lisp_value l = list; CONSP (l); l = XCDR (l))
    {
      lisp_value id = XCAR (l);
      // An explicit request for a charset wins over the general usage pair, whose car serves
      // 94-character sets and whose cdr 96-character sets. With usage (0 . 1), an unrequested
      // 94-character set gets register 0 and a 96-character set register 1. A usage value outside
      // 0 to 3 leaves 0xFF in place, so such a charset needs a request of its own to be usable.
      lisp_value req = Fassq (id, request);
      if (CONSP (req))
        SSET (safe, XFIXNUM (id), XFIXNUM (XCDR (req)));
      else if (CHARSET_FROM_ID (int (XFIXNUM (id)))->iso_chars_96)
        {
          if (reg96 >= 0 && reg96 < 4)
            SSET (safe, XFIXNUM (id), reg96);
        }
      else if (reg94 >= 0 && reg94 < 4)
        SSET (safe, XFIXNUM (id), reg94);
    }
  ASET (attrs, coding_attr_safe_charsets, safe);
}

coding_category
define_iso_2022_attributes (lisp_value attrs, const lisp_value *args, bool full_support)
{
  lisp_value initial = args[coding_arg_iso2022_initial];
  CHECK_VECTOR (initial);
  // Work on a copy, because the elements are replaced by charset ids and the caller's vector must
  // keep its own.
  initial = Fcopy_sequence (initial);
  for (int i = 0; i < 4; i++)
    {
      // Each register ends up with a charset id, or -1 for nil or a missing element, so later
      // readers can take the value as a fixnum without a type check.
      lisp_value v = i < ASIZE (initial) ? AREF (initial, i) : Qnil;
      if (NILP (v))
        v = make_fixnum (-1);
      else
        {
          charset *cs = check_charset_get_charset (v);
          v = make_fixnum (cs->id);
          // This is provisional: it is taken back at the end unless the category turns out to be
          // one of the two plain 8-bit ones.
          if (i == 0 && cs->ascii_compatible_p)
            ASET (attrs, coding_attr_ascii_compat, Qt);
        }
      if (i < ASIZE (initial))
        ASET (initial, i, v);
    }
  // A short vector is padded to four elements, since set-up and the encoder read all four
  // registers. A vector of two becomes its two ids followed by -1 and -1.
  if (ASIZE (initial) < 4)
    {
      lisp_value v = make_vector (4, make_fixnum (-1));
      for (ptrdiff_t i = 0; i < ASIZE (initial); i++)
        ASET (v, i, AREF (initial, i));
      initial = v;
    }
  lisp_value usage = args[coding_arg_iso2022_reg_usage];
  CHECK_CONS (usage);
  CHECK_FIXNUM (XCAR (usage));
  CHECK_FIXNUM (XCDR (usage));
  // Fcopy_sequence copies the list but shares its pairs, so the loop below puts a new pair in each
  // place instead of changing the old one. The check for 0 to 3 keeps a request from colliding
  // with the 0xFF mark of the safe map.
  lisp_value request = Fcopy_sequence (args[coding_arg_iso2022_request]);
  for (lisp_value l = request; CONSP (l); l = XCDR (l))
    {
      lisp_value pair = XCAR (l);
      CHECK_CONS (pair);
      charset *cs = check_charset_get_charset (XCAR (pair));
      check_integer_range (XCDR (pair), 0, 3);
      XSETCAR (l, Fcons (make_fixnum (cs->id), XCDR (pair)));
    }
  lisp_value flags_arg = args[coding_arg_iso2022_flags];
  CHECK_FIXNAT (flags_arg);
  intmax_t flags = XFIXNUM (flags_arg);
  if (full_support)
    flags |= ISO2022_FULL_SUPPORT;
  // These attributes must be stored before the call below, which reads the usage, the requests and
  // the flags back from attrs. Setting the map to nil makes that call build it afresh.
  ASET (attrs, coding_attr_iso_initial, initial);
  ASET (attrs, coding_attr_iso_usage, usage);
  ASET (attrs, coding_attr_iso_request, request);
  ASET (attrs, coding_attr_iso_flags, make_fixnum (flags));
  ASET (attrs, coding_attr_safe_charsets, Qnil);
  setup_iso_safe_charsets (attrs);

  coding_category category;
  // A 7-bit system goes to iso_7_else if it uses any shift, otherwise to iso_7 or iso_7_tight
  // according to full support. An 8-bit system without locking shifts and full support, whose G1
  // has an initial charset, is iso_8_1 when that charset has one byte per character and iso_8_2
  // otherwise. Every other 8-bit system is iso_8_else.
  int g1 = int (XFIXNUM (AREF (initial, 1)));
  if (flags & ISO2022_7BIT)
    category = ((flags & (ISO2022_LOCKING_SHIFTS | ISO2022_SINGLE_SHIFTS))
                ? coding_category_iso_7_else
                : full_support ? coding_category_iso_7 : coding_category_iso_7_tight);
  else if (!(flags & ISO2022_LOCKING_SHIFTS) && !full_support && g1 >= 0)
    category = (CHARSET_FROM_ID (g1)->dimension == 1 ? coding_category_iso_8_1
                : coding_category_iso_8_2);
  else
    category = coding_category_iso_8_else;
  // In the other categories an ASCII byte may belong to another charset, or may be part of an
  // escape sequence, so text made of ASCII bytes cannot be taken as it stands.
  if (category != coding_category_iso_8_1 && category != coding_category_iso_8_2)
    ASET (attrs, coding_attr_ascii_compat, Qnil);
  return category;
}

void
setup_iso_2022_codec (coding_system *coding, lisp_value attrs)
{
  coding->detector = detect_coding_iso_2022;
  coding->decoder = decode_coding_iso_2022;
  coding->encoder = encode_coding_iso_2022;
  int flags = int (XFIXNUM (AREF (attrs, coding_attr_iso_flags)));
  // Flushing is needed because the encoder may still have to write a reset when the last block
  // ends.
  coding->common_flags |= (CODING_REQUIRE_DECODING_MASK | CODING_REQUIRE_ENCODING_MASK
                           | CODING_REQUIRE_FLUSHING_MASK);
  if (flags & ISO2022_DESIGNATIONS)
    coding->common_flags |= CODING_ANNOTATE_CHARSET_MASK;
  else if (flags & ISO2022_COMPOSITIONS)
    coding->common_flags |= CODING_ANNOTATE_COMPOSITION_MASK;
  if (flags & ISO2022_SAFE)
    coding->mode |= CODING_MODE_SAFE_ENCODING;
  // The variable with the list of charsets may have changed since the definition, so the map is
  // checked again here.
  if (flags & ISO2022_FULL_SUPPORT)
    setup_iso_safe_charsets (attrs);
  iso_2022_state &st = coding->spec.iso_2022;
  st.flags = flags;
  // The first entry is the register behind GL (bytes below 0x80), the second the one behind GR
  // (bytes from 0x80 up). A 7-bit system has no GR, marked by -1. The decoder and the encoder
  // change the first entry but leave the second as set here.
  st.invocation[0] = 0;
  st.invocation[1] = (flags & ISO2022_7BIT) ? -1 : 1;
  lisp_value initial = AREF (attrs, coding_attr_iso_initial);
  for (int i = 0; i < 4; i++)
    st.designation[i] = int (XFIXNUM (AREF (initial, i)));
  st.ext_segment_len = 0;
  st.single_shifting = false;
  // The first line of the text counts as the beginning of a line, so an encoder with
  // ISO2022_DESIGNATE_AT_BOL writes designations for it too.
  st.bol = true;
  st.embedded_utf_8 = false;
  st.cmp.state = 0;
  // State 0 means that no composition is open; 4 lies outside the methods 0 to 3 that the decoder
  // sets.
  st.cmp.method = 4;
  st.cmp.old_form = false;
  st.cmp.length = st.cmp.nchars = st.cmp.ncomps = 0;
}

// The safe-charset map of ATTRS, copied: the string may move while a
// conversion loads a map.
static std::string
safe_charset_map (lisp_value attrs)
{
  // The attribute must already hold a string, so setup_iso_safe_charsets has to run before this.
  lisp_value safe = AREF (attrs, coding_attr_safe_charsets);
  return std::string (reinterpret_cast<const char *> (SDATA (safe)), SBYTES (safe));
}

static inline int
safe_register (const std::string &safe, int id)
{
  // An id that is negative or beyond the map counts as not designable. The cast matters where char
  // is signed: without it the stored 0xFF would come back as -1 and the comparisons with 0xFF
  // would fail.
  return id >= 0 && size_t (id) < safe.size () ? static_cast<unsigned char> (safe[id]) : 0xFF;
}

// ---- Compositions given back as text ----

int
finish_composition (int *buf_end, composition_status *cmp)
{
  // The length counts slots of the buffer, including the five of the annotation head, so this
  // finds the head. The buffer is rewritten in place and keeps its size. The length itself is left
  // alone, because give_back still needs it to count the characters.
  int *buf = buf_end - cmp->length;
  eassert (cmp->length >= 5 && buf[1] == ANNOT_COMPOSITION);
  static const char finals[] = { '0', '2', '3', '4' };
  int method = buf[4];
  // The five slots of the head become the two characters of the opening escape sequence and three
  // slots of filler. A negative slot -n stands for n slots that hold no character: -2 covers
  // itself and the 0, and -1 covers only itself.
  buf[0] = 27;
  buf[1] = finals[method & 3];
  buf[2] = -2;
  buf[3] = 0;
  buf[4] = -1;
  int added = 0;
  // Method 0 holds plain characters only, so nothing after its head needs rewriting.
  if (method != 0)
    for (int *p = buf + 5; p < buf_end; p++)
      {
        // The decoder stores two slots of -1 where the components end and the composed characters
        // begin; they turn back into the ESC 0 that was read there.
        if (*p == -1 && p + 1 < buf_end)
          {
            p[0] = 27;
            p[1] = '0';
            p++;
            added += 2;
          }
        else if (*p == -2 && p + 1 < buf_end)
          {
            // This undoes the packing in the decoder, where a reference point of 4 is stored as
            // 10. Byte 0x48 was packed as 10 * 12 + 10 = 130; here both parts are 10, giving 4 +
            // 68 = 72, which is 0x48 again. Byte 0x25 was packed as 5 and gives 5 + 32 = 37.
            int r = p[1], d = r % 256, gref = d / 12, nref = d % 12;
            if (r <= 255)
              {
                p[0] = (nref == 10 ? 4 : nref) + (d >= 120 && d <= 131 ? 68 : 9 * gref + 32);
                // One byte replaces two slots, so the second becomes filler.
                p[1] = -1;
                added++;
              }
            else
              {
                // Values from 256 up came from two bytes. Bytes 0x73 0x25 were packed as 2 * 12 +
                // 5 + 256 = 285; the remainder 29 splits into 2 and 5, giving 115 and 37, the same
                // two bytes.
                p[0] = 113 + gref;
                p[1] = 32 + nref;
                added += 2;
              }
            p++;
          }
      }
  cmp->state = 0;
  return cmp->nchars + cmp->ncomps + added;
}

// ---- Detection ----

bool
detect_coding_iso_2022 (coding_system *coding, coding_detect_masks *masks)
{
  constexpr int cat_7 = 1 << coding_category_iso_7, cat_7_tight = 1 << coding_category_iso_7_tight,
    cat_8_1 = 1 << coding_category_iso_8_1, cat_8_2 = 1 << coding_category_iso_8_2,
    cat_7_else = 1 << coding_category_iso_7_else, cat_8_else = 1 << coding_category_iso_8_else;
  constexpr int all = cat_7 | cat_7_tight | cat_8_1 | cat_8_2 | cat_7_else | cat_8_else;
  constexpr int bits_7 = cat_7 | cat_7_tight, bits_8 = cat_8_1 | cat_8_2;
  masks->examined |= all;

  // The safe maps and flags of the coding systems that hold the categories.
  std::string safe[6];
  // These arrays are indexed both by the loop counter and by the category constants, so the six
  // ISO categories must have the values 0 to 5.
  int cat_flags[6] = {};
  bool held[6] = {};
  for (int i = 0; i < 6; i++)
    {
      coding_system *rec = &coding_categories[i];
      // A category without an ISO-2022 system stays unheld. Then safe_for refuses every charset
      // for it, and a known designation excludes it.
      if (rec->id < 0)
        continue;
      lisp_value attrs = coding_id_attrs (rec->id);
      if (!EQ (AREF (attrs, coding_attr_type), Qiso_2022))
        continue;
      cat_flags[i] = int (XFIXNUM (AREF (attrs, coding_attr_iso_flags)));
      if ((cat_flags[i] & ISO2022_FULL_SUPPORT)
          && !EQ (AREF (attrs, coding_attr_charset_list), Viso_2022_charset_list))
        setup_iso_safe_charsets (attrs);
      safe[i] = safe_charset_map (attrs);
      held[i] = true;
    }
  auto safe_for = [&] (int cat, int id) {
    return held[cat] && safe_register (safe[cat], id) != 0xFF;
  };

  ptrdiff_t head = coding->head_ascii < 0 ? 0 : coding->head_ascii;
  byte_fetcher f { coding, coding->source + head, coding->source + coding->src_bytes,
                   coding->src_multibyte };
  // A category may be in both masks, since a later byte can rule out what an earlier one
  // supported. Exclusion wins when the result is stored.
  int excluded = 0, found = 0;
  bool single_shifting = false;
  // -1 means that no composition is open; from 0 up it is the number of characters seen since one
  // was opened.
  int composition_count = -1;
  lisp_value latin_extra = Vlatin_extra_code_table;
  auto latin_extra_check = [&] (int c) {
    // A control byte from 0x80 up that the user's table does not list rules out all six
    // categories, which ends the main loop. A listed one rules out iso_8_2, and supports or rules
    // out iso_8_1 according to that system's ISO2022_LATIN_EXTRA flag.
    if (!VECTORP (latin_extra) || c >= ASIZE (latin_extra) || NILP (AREF (latin_extra, c)))
      excluded = all;
    else
      {
        if (cat_flags[coding_category_iso_8_1] & ISO2022_LATIN_EXTRA)
          found |= cat_8_1;
        else
          excluded |= cat_8_1;
        excluded |= cat_8_2;
      }
  };

  // Once no single shift or composition is open, ASCII other than these
  // and a multibyte source's characters change nothing.
  const ascii_stops controls { 0x1B, 0x0E, 0x0F };
  int c;
  while (excluded != all)
    {
      // While a single shift or a composition is open, each ASCII byte has to be seen: it ends the
      // shift and adds to the composition's count.
      if (!single_shifting && composition_count < 0)
        f.skip_inert (controls);
      if (!f.fetch (&c))
        break;
      if (c < 0)
        continue;
      switch (c)
        {
        case 0x1B:
          {
            if (inhibit_iso_escape_detection)
              break;
            single_shifting = false;
            // When the source ends inside a sequence, the evidence gathered so far is reported; a
            // cut sequence excludes nothing by itself.
            if (!f.fetch (&c))
              goto done;
            int id = -1;
            if (c == 'N' || c == 'O')
              {
                // A 7-bit single shift leaves iso_7_else and iso_8_else as the possible
                // categories.
                single_shifting = true;
                excluded |= bits_7 | bits_8;
                break;
              }
            if (c == '1')
              {
                // A composition that closes within the size limit speaks for all six categories;
                // those excluded before or after are filtered out at the end.
                if (composition_count >= 0 && composition_count <= MAX_COMPOSITION_COMPONENTS)
                  {
                    found |= all;
                    composition_count = -1;
                  }
                break;
              }
            if (c == '0' || c == '2' || c == '3' || c == '4')
              {
                composition_count = 0;
                break;
              }
            int dim = 1;
            bool chars96 = false;
            if (c == '$')
              {
                if (!f.fetch (&c))
                  goto done;
                dim = 2;
                // The short form, such as ESC $ B, has no byte that names a register; the third
                // byte is already the final one.
                if (c >= '@' && c <= 'B')
                  {
                    id = iso_charset_table[1][0][c];
                    goto designation;
                  }
              }
            if (c >= '(' && c <= '/')
              {
                // The bytes from "(" to "+" introduce 94-character sets and those from "," to "/"
                // 96-character sets. The register they name has no bearing on the detection.
                chars96 = c >= ',';
                if (!f.fetch (&c))
                  goto done;
                if (c >= 0x20 && c < 0x80)
                  id = iso_charset_table[dim - 1][chars96][c];
                else if (c >= 0x80)
                  excluded |= bits_7 | cat_7_else;
              }
            else if (c >= 0x80)
              excluded |= bits_7 | cat_7_else;
          designation:
            // An escape sequence that names no known charset is no evidence for or against the
            // remaining categories.
            if (id < 0)
              break;
            // A known designation rules out the two plain 8-bit categories. Each of the other four
            // is then judged by whether its own system may designate this charset, so one sequence
            // can support some of them and rule out others.
            excluded |= bits_8;
            for (int cat : { coding_category_iso_7, coding_category_iso_7_tight,
                             coding_category_iso_7_else, coding_category_iso_8_else })
              if (safe_for (cat, id))
                found |= 1 << cat;
              else
                excluded |= 1 << cat;
            break;
          }
        case 0x0E:
        case 0x0F:
          if (inhibit_iso_escape_detection)
            break;
          single_shifting = false;
          // Locking shifts leave iso_7_else and iso_8_else as the possible categories.
          excluded |= bits_7 | bits_8;
          break;
        case 0x9B:
          single_shifting = false;
          excluded |= bits_7 | cat_7_else;
          found |= cat_8_else;
          latin_extra_check (c);
          break;
        case 0x8E:
        case 0x8F:
          {
            if (inhibit_iso_escape_detection)
              break;
            single_shifting = false;
            excluded |= bits_7 | cat_7_else;
            // An 8-bit single shift supports the two plain categories only as far as the flags of
            // their systems allow it. When neither does, the byte is judged like any other control
            // byte of this range.
            if (cat_flags[coding_category_iso_8_1] & ISO2022_SINGLE_SHIFTS)
              {
                found |= cat_8_1;
                single_shifting = true;
              }
            if (cat_flags[coding_category_iso_8_2] & ISO2022_SINGLE_SHIFTS)
              {
                found |= cat_8_2;
                single_shifting = true;
              }
            if (!single_shifting)
              latin_extra_check (c);
            break;
          }
        default:
          if (c < 0x80)
            {
              if (composition_count >= 0)
                composition_count++;
              single_shifting = false;
              break;
            }
          excluded |= bits_7 | cat_7_else;
          if (c < 0xA0)
            {
              latin_extra_check (c);
              break;
            }
          found |= cat_8_1;
          if (!single_shifting && !(excluded & cat_8_2))
            {
              // The run of bytes 0xA0 or more that starts here.
              ptrdiff_t len = 1;
              // In two-byte text a run of high bytes has an even length. The bytes 0xB0 0xA1 0xB0
              // followed by a newline make a run of 3 and rule out iso_8_2. The same three bytes
              // at the end of the source do not, because the last character may merely be cut.
              const unsigned char *save = f.p;
              int d;
              while (true)
                {
                  save = f.p;
                  if (!f.fetch (&d) || d < 0xA0)
                    break;
                  len++;
                }
              // The position has moved past save only if something was fetched that does not
              // belong to the run. Going back to save lets the main loop read it again and judge
              // it.
              bool more = f.p > save;
              f.p = save;
              if ((len & 1) && more)
                {
                  excluded |= cat_8_2;
                  if (composition_count >= 0)
                    composition_count += len;
                }
              else
                {
                  found |= cat_8_2;
                  // An even run is counted as two bytes per character, an odd one above as one
                  // byte per character.
                  if (composition_count >= 0)
                    composition_count += len / 2;
                }
            }
          break;
        }
    }
  if (excluded == all)
    {
      masks->excluded |= all;
      return false;
    }
 done:
  masks->excluded |= excluded;
  // Exclusion is applied last, so the order in which the evidence turned up does not matter.
  masks->found |= found & ~excluded;
  return true;
}

// ---- Decoding ----

static bool designate (iso_2022_state &st, const std::string &safe, int reg, int dim,
                       bool chars96, int final);

void
decode_coding_iso_2022 (coding_system *coding)
{
  iso_2022_state &st = coding->spec.iso_2022;
  composition_status &cmp = st.cmp;
  lisp_value attrs = coding_id_attrs (coding->id);
  // This must come before the map is copied, since it makes sure that the attribute holds a string
  // that fits the present charset list.
  setup_iso_safe_charsets (attrs);
  const std::string safe = safe_charset_map (attrs);
  const int flags = st.flags;
  const bool compositions = coding->common_flags & CODING_ANNOTATE_COMPOSITION_MASK;

  // Room for three annotation heads stays free.
  decode_state ds (coding, 15);
  // The annotations need character positions, so the count starts after what has been produced and
  // what already waits in the buffer. From here on, each character stored outside a composition
  // must raise it by one.
  ptrdiff_t char_offset = coding->produced_char + count_chars_in (coding->charbuf, coding->charbuf_used);
  charset_run_tracker runs (char_offset);
  bool source_ended = false;

  auto invoked = [&] (int half) {
    // The result is a charset id, -1 when nothing is invoked or designated, or -2 after a failed
    // designation. The values gl and gr are cached copies, so each change to an invocation or
    // designation below has to refresh them.
    int reg = st.invocation[half];
    return reg < 0 ? -1 : st.designation[reg];
  };
  int gl = invoked (0), gr = invoked (1);

  auto give_back = [&] () {
    if (cmp.state != 0)
      {
        // Characters of an open composition are not yet part of char_offset, so they are counted
        // here once they have become text. The length may be cleared only after that count. When
        // no composition is open this does nothing, so it can be called freely.
        finish_composition (ds.charbuf, &cmp);
        char_offset += count_chars_in (ds.charbuf - cmp.length, cmp.length);
        cmp.length = 0;
      }
  };
  auto store = [&] (int c) {
    *ds.charbuf++ = c;
    char_offset++;
  };

  // A composition left open by the previous block.
  ds.charbuf = resume_open_composition (coding, cmp, ds.charbuf);

  for (;;)
    {
      // This marks the start of a unit, that is one character or one whole escape sequence. If the
      // unit fails, reading goes back to this point.
      ds.begin_unit ();
      if (ds.charbuf >= ds.charbuf_end)
        break;
      // A run of ASCII while G0 holds ASCII, from a unibyte source, in
      // one step.
      if (!ds.f.multibyte && gl == charset_ascii && cmp.state == 0 && st.ext_segment_len == 0
          && !st.embedded_utf_8)
        {
          const unsigned char *p = ds.f.p;
          const unsigned char *stop = p + std::min<ptrdiff_t> (ds.charbuf_end - ds.charbuf, ds.f.end - p);
          // The loop stops at ESC, at the two locking shifts and at 0x19, which is a single shift
          // in a 7-bit system. Other control bytes stand for themselves and can be copied, as no
          // composition is open that they would end.
          while (p < stop && *p < 0x80 && *p != 0x1B && *p != 0x0E && *p != 0x0F && *p != 0x19)
            *ds.charbuf++ = *p++;
          ds.consumed_chars += p - ds.f.p;
          char_offset += p - ds.f.p;
          ds.f.p = p;
          // After progress the loop starts over, so that the next unit gets its own start and the
          // room in the buffer is checked again.
          if (p != ds.unit_start)
            continue;
        }
      // A run of two-byte characters of the charset that GR holds (EUC),
      // from a unibyte source, read straight from the bytes; a pair this
      // loop does not take is left to the steps below.
      if (!ds.f.multibyte && gr >= 0 && cmp.state == 0 && st.ext_segment_len == 0
          && !st.embedded_utf_8)
        {
          charset *cs = CHARSET_FROM_ID (gr);
          const unsigned char *p = ds.f.p, *e = ds.f.end;
          if (cs->dimension == 2 && !cs->iso_chars_96)
            {
              while (ds.charbuf < ds.charbuf_end && e - p >= 2 && p[0] >= 0xA1 && p[0] <= 0xFE
                     && p[1] >= 0xA1 && p[1] <= 0xFE)
                {
                  // The charset is looked up by its 7-bit code: bytes 0xB0 0xA1 give 0x3021. When
                  // the code has no character the pair is not consumed, and the general steps
                  // below turn it into raw bytes.
                  int c = charset_fast_decode (cs, unsigned (((p[0] & 0x7F) << 8) | (p[1] & 0x7F)));
                  if (c < 0)
                    break;
                  // The run has to be noted before the character is stored, because the offset
                  // must still be that of the character which begins it.
                  ds.charbuf = runs.note (coding, ds.charbuf, gr, char_offset);
                  store (c);
                  p += 2;
                  ds.consumed_chars += 2;
                }
            }
          if (p != ds.f.p)
            {
              ds.f.p = p;
              continue;
            }
        }
      int c1, c2, c3;
      int cs_id;
      if (!ds.f.fetch (&c1))
        {
          source_ended = true;
          break;
        }
      ds.consumed_chars++;
      // A negative value is a character of a multibyte source that is not a byte, so it cannot be
      // part of any code.
      if (c1 < 0)
        goto invalid_code;

      // Inside an extended segment each byte stands for itself, even ESC, until the announced
      // length is used up. The counter lives in the coding system's state, so a segment may run on
      // into the next block.
      if (st.ext_segment_len > 0)
        {
          store (UNIBYTE_TO_CHAR (c1));
          st.ext_segment_len--;
          continue;
        }
      if (st.embedded_utf_8)
        {
          if (c1 == 0x1B)
            {
              // The three bytes ESC % @ end the section. When fewer than two bytes follow the ESC,
              // the unit is put back instead of being stored, so that the sequence can be
              // recognised once the rest has arrived.
              if (ds.f.end - ds.f.p < 2)
                {
                  ds.rewind ();
                  goto finish;
                }
              store (0x1B);
              if (ds.f.p[0] == '%' && ds.f.p[1] == '@')
                {
                  ds.f.p += 2;
                  ds.consumed_chars += 2;
                  store ('%');
                  store ('@');
                  st.embedded_utf_8 = false;
                }
            }
          else
            store (UNIBYTE_TO_CHAR (c1));
          continue;
        }
      // The states work in pairs: 1 and 3 wait for a character, 2 and 4 for the rule that follows
      // it. ESC is let through, because the composition may end or go on to its characters where a
      // rule could stand.
      if ((cmp.state == 2 || cmp.state == 4) && c1 != 0x1B)
        {
          // A composition rule.
          int rule;
          if (c1 < 0x20)
            goto invalid_code;
          if (c1 <= 0x70)
            {
              // The byte holds two reference points from 0 to 8, packed in base 9, and 4 is stored
              // as 10. Byte 0x25 gives 0 and 5, so rule 5; byte 0x48 gives 4 and 4, so rule 10 *
              // 12 + 10 = 130.
              int t = c1 - 0x20, g = t / 9, n = t % 9;
              rule = (g == 4 ? 10 : g) * 12 + (n == 4 ? 10 : n);
            }
          else
            {
              if (!ds.f.fetch (&c2))
                goto no_more_source;
              ds.consumed_chars++;
              // In the two-byte form each reference point runs from 0 to 11. The added 256 tells
              // finish_composition that two bytes have to be given back.
              int g = c1 - 0x71, n = c2 - 0x20;
              if (g < 0 || g > 11 || n < 0 || n > 11)
                goto invalid_code;
              rule = g * 12 + n + 256;
            }
          *ds.charbuf++ = -2;
          *ds.charbuf++ = rule;
          // A rule takes two slots, the mark -2 and its value; going back one state makes the next
          // byte a character again.
          cmp.length += 2;
          cmp.state--;
          continue;
        }

      switch (iso_code_class[c1])
        {
        case ISO_0x20_or_0x7F:
          // A 94-character set has no places for 0x20 and 0x7F, so they are the ASCII ones unless
          // GL holds a 96-character set.
          cs_id = gl >= 0 && CHARSET_FROM_ID (gl)->iso_chars_96 ? gl : charset_ascii;
          goto graphic;
        case ISO_graphic_plane_0:
          // With no valid charset in GL, which includes the -2 of a failed designation, the byte
          // is read as ASCII.
          cs_id = gl < 0 ? charset_ascii : gl;
          goto graphic;
        case ISO_0xA0_or_0xFF:
          if (gr < 0 || !CHARSET_FROM_ID (gr)->iso_chars_96 || (flags & ISO2022_7BIT))
            goto invalid_code;
          cs_id = gr;
          goto graphic;
        case ISO_graphic_plane_1:
          if (gr < 0)
            goto invalid_code;
          cs_id = gr;
          goto graphic;
        case ISO_control_0:
          // A control character cannot be part of a composition, so an open one is turned back
          // into text first.
          give_back ();
          store (c1);
          continue;
        case ISO_control_1:
          goto invalid_code;
        case ISO_shift_out:
          if (!(flags & ISO2022_LOCKING_SHIFTS) || st.designation[1] < 0)
            goto invalid_code;
          st.invocation[0] = 1;
          gl = invoked (0);
          continue;
        case ISO_shift_in:
          if (!(flags & ISO2022_LOCKING_SHIFTS))
            goto invalid_code;
          st.invocation[0] = 0;
          gl = invoked (0);
          continue;
        case ISO_single_shift_2_7:
          if (!(flags & ISO2022_7BIT))
            goto invalid_code;
          c1 = 'N';
          goto single_shift;
        case ISO_single_shift_2:
          c1 = 'N';
          goto single_shift;
        case ISO_single_shift_3:
          c1 = 'O';
          goto single_shift;
        case ISO_control_sequence_introducer:
          c1 = '[';
          goto direction;
        case ISO_escape:
          if (!ds.f.fetch (&c1))
            goto no_more_source;
          ds.consumed_chars++;
        escape:
          switch (c1)
            {
            case '&':
              // A revision number, then the designation it qualifies.
              if (!ds.f.fetch (&c1))
                goto no_more_source;
              ds.consumed_chars++;
              // The revision number is checked for its range and then dropped. What follows must
              // begin with another ESC, and the jump back to the label reads it like any other
              // sequence.
              if (c1 < '@' || c1 > '~')
                goto invalid_code;
              if (!ds.f.fetch (&c1))
                goto no_more_source;
              ds.consumed_chars++;
              if (c1 != 0x1B)
                goto invalid_code;
              if (!ds.f.fetch (&c1))
                goto no_more_source;
              ds.consumed_chars++;
              goto escape;
            case '$':
              {
                if (!ds.f.fetch (&c1))
                  goto no_more_source;
                ds.consumed_chars++;
                int reg;
                bool chars96 = false;
                if (c1 >= '@' && c1 <= 'B')
                  {
                    reg = 0;
                    c2 = c1;
                  }
                else if (c1 >= '(' && c1 <= '/')
                  {
                    chars96 = c1 >= ',';
                    // The low two bits give the register for both groups of bytes: ")" is 1 past
                    // "(" and names register 1, and "-" is 5 past it and also names register 1,
                    // but for a 96-character set.
                    reg = (c1 - '(') & 3;
                    if (!ds.f.fetch (&c2))
                      goto no_more_source;
                    ds.consumed_chars++;
                  }
                else
                  goto invalid_code;
                if (!designate (st, safe, reg, 2, chars96, c2))
                  goto invalid_code;
                gl = invoked (0);
                gr = invoked (1);
                continue;
              }
            case '(': case ')': case '*': case '+':
            case ',': case '-': case '.': case '/':
              {
                int reg = (c1 - '(') & 3;
                bool chars96 = c1 >= ',';
                if (!ds.f.fetch (&c2))
                  goto no_more_source;
                ds.consumed_chars++;
                if (!designate (st, safe, reg, 1, chars96, c2))
                  goto invalid_code;
                gl = invoked (0);
                gr = invoked (1);
                continue;
              }
            case 'n':
            case 'o':
              {
                int reg = c1 == 'n' ? 2 : 3;
                if (!(flags & ISO2022_LOCKING_SHIFTS) || st.designation[reg] < 0)
                  goto invalid_code;
                st.invocation[0] = reg;
                gl = invoked (0);
                continue;
              }
            case 'N':
            case 'O':
              goto single_shift;
            case '0': case '2': case '3': case '4':
              {
                if (!compositions)
                  goto invalid_code;
                // A composition ends the charset's run.
                ds.charbuf = runs.close (coding, ds.charbuf, char_offset);
                runs.last_id = charset_ascii;
                runs.last_offset = char_offset;
                // After components, ESC 0 opens nothing new but marks the start of the composed
                // characters. With rules this is accepted only right after a component, so a rule
                // with nothing behind it does not pass.
                if (c1 == '0' && ((cmp.state == 3 && cmp.method == 2)
                                  || (cmp.state == 4 && cmp.method == 3)))
                  {
                    // The components end; the composed characters follow.
                    *ds.charbuf++ = -1;
                    *ds.charbuf++ = -1;
                    cmp.length += 2;
                    cmp.state = 1;
                    continue;
                  }
                give_back ();
                // ESC 0 and ESC 2 start with the composed characters, in state 1; ESC 3 and ESC 4
                // start with the components, in state 3. Methods 1 and 3, from ESC 2 and ESC 4,
                // have rules between their characters or components.
                int method = c1 == '0' ? 0 : c1 == '2' ? 1 : c1 == '3' ? 2 : 3;
                cmp.method = method;
                cmp.state = c1 == '0' || c1 == '2' ? 1 : 3;
                cmp.old_form = false;
                *ds.charbuf++ = -5;
                *ds.charbuf++ = ANNOT_COMPOSITION;
                *ds.charbuf++ = 0;
                *ds.charbuf++ = 0;
                *ds.charbuf++ = method;
                cmp.length = 5;
                cmp.nchars = cmp.ncomps = 0;
                coding->annotated = true;
                continue;
              }
            case '1':
              {
                if (cmp.state == 0)
                  goto invalid_code;
                // A composition may close in state 1, except for method 1, which has to be in
                // state 2, right after a character and not after a rule. One without composed
                // characters is refused. What was stored becomes text, and the closing sequence is
                // then handled as invalid.
                if (cmp.nchars == 0 || (cmp.state == 1) == (cmp.method == 1))
                  {
                    give_back ();
                    goto invalid_code;
                  }
                int *h = ds.charbuf - cmp.length;
                // Components and rules belong to the annotation, so its negative size grows by
                // their slots. Method 2 adds the components and the two separator slots. Method 3
                // has one rule fewer than components: for 3 components that is 3 + 2 * 2 + 2 = 9
                // slots, or 3 * 3, and the size becomes -14.
                if (cmp.method == 2)
                  h[0] -= cmp.ncomps + 2;
                else if (cmp.method == 3)
                  h[0] -= 3 * cmp.ncomps;
                h[2] = cmp.nchars;
                // The characters count towards the offset only now, when it is certain that they
                // stay a composition.
                char_offset += cmp.nchars;
                runs.last_offset = char_offset;
                cmp.state = 0;
                cmp.length = 0;
                continue;
              }
            case '[':
              goto direction;
            case '%':
              if (!ds.f.fetch (&c1))
                goto no_more_source;
              ds.consumed_chars++;
              // What follows is stored outside any composition's count, so
              // an open composition ends here.
              give_back ();
              if (c1 == 'G')
                {
                  // The sequence itself stays in the text, and the bytes after it are stored raw,
                  // not decoded here.
                  store (0x1B);
                  store ('%');
                  store ('G');
                  st.embedded_utf_8 = true;
                  continue;
                }
              if (c1 == '/')
                {
                  int d, m, l;
                  if (!ds.f.fetch (&d) || !ds.f.fetch (&m) || !ds.f.fetch (&l))
                    goto no_more_source;
                  ds.consumed_chars += 3;
                  if (d < '0' || d > '4' || m < 0x80 || l < 0x80)
                    goto invalid_code;
                  store (0x1B);
                  store ('%');
                  store ('/');
                  store (d);
                  store (BYTE8_TO_CHAR (m));
                  store (BYTE8_TO_CHAR (l));
                  // The two length bytes carry seven bits each: 0x82 0x83 means 2 * 128 + 3 = 259
                  // bytes to pass through. The check above guarantees that both are at least 0x80,
                  // so the length cannot be negative.
                  st.ext_segment_len = (m - 0x80) * 128 + (l - 0x80);
                  continue;
                }
              goto invalid_code;
            default:
              goto invalid_code;
            }
        }
      continue;

    single_shift:
      {
        int reg = c1 == 'N' ? 2 : 3;
        if (!(flags & ISO2022_SINGLE_SHIFTS) || st.designation[reg] < 0)
          goto invalid_code;
        // The charset is taken straight from the register and gl stays as it is, so the shift
        // holds for one character.
        cs_id = st.designation[reg];
        if (!ds.f.fetch (&c1))
          goto no_more_source;
        ds.consumed_chars++;
        if (c1 < 0x20 || (c1 >= 0x80 && c1 < 0xA0))
          goto invalid_code;
        // In an 8-bit system the shifted character must use high bytes, unless ISO2022_LEVEL_4
        // also allows low ones.
        if (!(flags & ISO2022_7BIT) && c1 < 0x80 && !(flags & ISO2022_LEVEL_4))
          goto invalid_code;
        goto graphic;
      }

    direction:
      {
        if (!(flags & ISO2022_DIRECTIONS))
          goto invalid_code;
        if (!ds.f.fetch (&c1))
          goto no_more_source;
        ds.consumed_chars++;
        bool rtl = false;
        // A 2 before the closing bracket turns on right-to-left; 0, 1 or no digit turns it off.
        if (c1 == '0' || c1 == '1' || c1 == '2')
          {
            rtl = c1 == '2';
            if (!ds.f.fetch (&c1))
              goto no_more_source;
            ds.consumed_chars++;
          }
        if (c1 != ']')
          goto invalid_code;
        if (rtl)
          coding->mode |= CODING_MODE_DIRECTION;
        else
          coding->mode &= ~CODING_MODE_DIRECTION;
        continue;
      }

    graphic:
      {
        charset *cs = CHARSET_FROM_ID (cs_id);
        // Inside a composition no charset run is noted, because the run was closed when the
        // composition began.
        if (cmp.state == 0)
          ds.charbuf = runs.note (coding, ds.charbuf, cs_id, char_offset);
        unsigned code = c1 & 0x7F;
        if (cs->dimension > 1)
          {
            if (!ds.f.fetch (&c2))
              goto no_more_source;
            ds.consumed_chars++;
            // All bytes of a character must lie in the same half. For 0xB0 0x21 the exclusive or
            // is 0x91, whose high bit is set, so the pair is refused.
            if (c2 < 0x20 || (c2 >= 0x80 && c2 < 0xA0) || ((c2 ^ c1) & 0x80))
              goto invalid_code;
            code = (code << 8) | (c2 & 0x7F);
            if (cs->dimension > 2)
              {
                if (!ds.f.fetch (&c3))
                  goto no_more_source;
                ds.consumed_chars++;
                if (c3 < 0x20 || (c3 >= 0x80 && c3 < 0xA0) || ((c3 ^ c1) & 0x80))
                  goto invalid_code;
                code = (code << 8) | (c3 & 0x7F);
              }
          }
        int c = (code < 0x80 && cs->ascii_compatible_p) ? int (code) : charset_fast_decode (cs, code);
        if (c < 0)
          {
            // No character: the bytes of the unit stand for themselves.
            give_back ();
            const unsigned char *stop = ds.f.p;
            // The whole unit is read again, so a single shift in front of the character is kept as
            // well. A negative value is a character of a multibyte source and is stored as that
            // character.
            ds.f.p = ds.unit_start;
            int b;
            while (ds.f.p < stop && ds.f.fetch (&b))
              store (b < 0 ? -b : UNIBYTE_TO_CHAR (b));
            continue;
          }
        if (cmp.state == 0)
          store (c);
        else
          {
            // Composed characters and components are limited separately. When one more would
            // exceed the limit, the composition becomes text and the character follows it as
            // ordinary text.
            int count = cmp.state == 1 ? cmp.nchars : cmp.ncomps;
            if (count >= MAX_COMPOSITION_COMPONENTS)
              {
                give_back ();
                store (c);
              }
            else
              {
                *ds.charbuf++ = c;
                cmp.length++;
                if (cmp.state == 1)
                  cmp.nchars++;
                else
                  cmp.ncomps++;
                // With rules, the next byte after a character or component has to be a rule, which
                // the even states stand for.
                if (cmp.method == 1 || (cmp.method == 3 && cmp.state == 3))
                  cmp.state++;
              }
          }
        continue;
      }

    invalid_code:
      give_back ();
      // One character is stored for the failed unit and decoding goes on in ASCII through G0, so a
      // broken shift or designation does not garble the text after it.
      store (ds.reread_invalid ());
      st.invocation[0] = 0;
      st.designation[0] = charset_ascii;
      gl = charset_ascii;
      continue;
    }
  goto finish;

 no_more_source:
  // The source ended in the middle of a unit. This differs from the end at a unit's boundary,
  // where nothing is left over.
  ds.leave_cut ();
  source_ended = true;

 finish:
  // A composition may go on in the next block, so it is settled separately; otherwise the last
  // charset run is closed here, since its annotation needs the final offset.
  if (cmp.state != 0)
    ds.charbuf = settle_open_composition (coding, cmp, ds.charbuf, source_ended, give_back);
  else
    ds.charbuf = runs.close (coding, ds.charbuf, char_offset);
  ds.finish (ds.f.p);
}

// Designate the charset of dimension DIM, 96 characters when CHARS96, with
// final byte FINAL to register REG.  False when the sequence is invalid.
static bool
designate (iso_2022_state &st, const std::string &safe, int reg, int dim, bool chars96,
           int final)
{
  if (!(st.flags & ISO2022_DESIGNATIONS))
    return false;
  int id = final >= '0' && final < 0x80 ? iso_charset_table[dim - 1][chars96][final] : -1;
  if (id < 0 || safe_register (safe, id) == 0xFF)
    {
      // -2 records the failure. The decoder treats it as no charset: low bytes are then read as
      // ASCII and high ones as invalid.
      st.designation[reg] = -2;
      return false;
    }
  // The decoder can be told to treat two older sets as their common counterparts; the safe map was
  // asked about the charset actually named.
  if (id == charset_jisx0201_roman && (st.flags & ISO2022_ROMAN_FOR_ASCII))
    id = charset_ascii;
  if (id == charset_jisx0208_1978 && (st.flags & ISO2022_OLD_JIS))
    id = charset_jisx0208;
  // The old value must be read before it is overwritten. The register does change to ASCII even
  // when the result is false, so the next designation of ASCII is accepted as usual.
  bool was_invalid = st.designation[reg] == -2;
  st.designation[reg] = id;
  // ASCII after a failed designation stands in the text as its characters.
  return !(was_invalid && id == charset_ascii);
}

// ---- Encoding ----

namespace {

// The writer of ISO-2022 bytes for one encoder call.
struct iso_writer
{
  coding_system *coding;
  // This is the coding system's own state, not a copy, so designations and shifts carry over to
  // the next block.
  iso_2022_state &st;
  const std::string &safe;
  unsigned char *dst;
  ptrdiff_t produced_chars = 0;

  void byte (int b)
  {
    dst = emit_byte (coding, dst, b);
    produced_chars++;
  }

  // Bring CS into register REG.
  void designation (charset *cs, int reg)
  {
    if ((st.flags & ISO2022_REVISIONS) && cs->iso_revision >= 0)
      {
        byte (0x1B);
        byte ('&');
        byte ('@' + cs->iso_revision);
      }
    byte (0x1B);
    // The register picks the intermediate byte: a one-byte 96-character set in register 1 gives
    // ESC - and its final byte. A two-byte set in register 0 with final byte B gives the short ESC
    // $ B, or ESC $ ( B with ISO2022_LONG_DESIGNATION; with final byte D the long form is used in
    // either case.
    if (cs->dimension == 1)
      byte ((cs->iso_chars_96 ? ",-./" : "()*+")[reg]);
    else
      {
        byte ('$');
        if (cs->iso_chars_96)
          byte (",-./"[reg]);
        else if (reg != 0 || cs->iso_final < '@' || cs->iso_final > 'B'
                 || (st.flags & ISO2022_LONG_DESIGNATION))
          byte ("()*+"[reg]);
      }
    byte (cs->iso_final);
    st.designation[reg] = cs->id;
  }

  // Designate CS when no register holds it, and invoke its register.
  void invocation_designation (charset *cs)
  {
    int reg = -1;
    for (int r = 0; r < 4 && reg < 0; r++)
      if (st.designation[r] == cs->id)
        reg = r;
    if (reg < 0)
      {
        // A charset that the safe map does not allow, such as ASCII as a fallback, still has to be
        // written somewhere and goes to register 0.
        reg = safe_register (safe, cs->id);
        if (reg > 3)
          reg = 0;
        designation (cs, reg);
      }
    // GR is checked too, so a charset in G1 of an 8-bit system needs no shift.
    if (st.invocation[0] == reg || st.invocation[1] == reg)
      return;
    switch (reg)
      {
      case 0:
        byte (0x0F);
        st.invocation[0] = 0;
        break;
      case 1:
        byte (0x0E);
        st.invocation[0] = 1;
        break;
      default:
        // A single shift covers one character and leaves the invocation alone; without that flag,
        // GL is moved to the register until the next shift.
        if (st.flags & ISO2022_SINGLE_SHIFTS)
          {
            if (st.flags & ISO2022_7BIT)
              {
                byte (0x1B);
                byte (reg == 2 ? 'N' : 'O');
              }
            else
              byte (reg == 2 ? 0x8E : 0x8F);
            st.single_shifting = true;
          }
        else
          {
            byte (0x1B);
            byte (reg == 2 ? 'n' : 'o');
            st.invocation[0] = reg;
          }
        break;
      }
  }

  // Shift back to G0 and restore the initial designations.
  void reset (lisp_value initial)
  {
    // Only GL can have moved, as this writer does not change the register behind GR. Registers
    // whose initial value is -1 keep what they hold.
    if (st.invocation[0] != 0)
      {
        byte (0x0F);
        st.invocation[0] = 0;
      }
    for (int r = 0; r < 4; r++)
      {
        int id = int (XFIXNUM (AREF (initial, r)));
        if (id >= 0 && id != st.designation[r])
          designation (CHARSET_FROM_ID (id), r);
      }
  }

  // Write C, a character of CS whose code there is CODE.
  void character (int c, charset *cs, unsigned code)
  {
    if (c < 0x80 && cs->ascii_compatible_p)
      code = unsigned (c);
    // These replacements mirror the ones in designate: the text is written in the older set, and
    // the decoder reads it back as the common one.
    if (cs->dimension == 1)
      {
        if ((st.flags & ISO2022_ROMAN_FOR_ASCII) && cs->id == charset_ascii
            && charset_jisx0201_roman >= 0)
          cs = CHARSET_FROM_ID (charset_jisx0201_roman);
      }
    else if ((st.flags & ISO2022_OLD_JIS) && cs->id == charset_jisx0208
             && charset_jisx0208_1978 >= 0)
      cs = CHARSET_FROM_ID (charset_jisx0208_1978);
    int nbytes = cs->dimension == 1 ? 1 : 2;
    int b[2] = { nbytes == 1 ? int (code & 0xFF) : int ((code >> 8) & 0xFF), int (code & 0xFF) };
    // When the charset is not within reach, invocation_designation brings it into GL or GR or
    // writes a single shift, so the next attempt writes the bytes. The limit keeps the loop finite
    // if that ever fails.
    for (int attempt = 0; attempt < 3; attempt++)
      {
        int gl = st.invocation[0] < 0 ? -1 : st.designation[st.invocation[0]];
        int gr = st.invocation[1] < 0 ? -1 : st.designation[st.invocation[1]];
        int high = -1;
        if (st.single_shifting)
          {
            // The shift is used up by this character. Its bytes are low in a 7-bit system and high
            // in an 8-bit one, as the decoder expects them.
            high = (st.flags & ISO2022_7BIT) ? 0 : 1;
            st.single_shifting = false;
          }
        else if (cs->id == gl)
          high = 0;
        else if (cs->id == gr)
          high = 1;
        if (high >= 0)
          {
            // Code 0x3021 is written as 0x30 0x21 through GL and as 0xB0 0xA1 through GR.
            for (int i = 0; i < nbytes; i++)
              byte (high ? b[i] | 0x80 : b[i] & 0x7F);
            return;
          }
        invocation_designation (cs);
      }
    eassert (false);
  }
};

}  // namespace

bool
encode_coding_iso_2022 (coding_system *coding)
{
  iso_2022_state &st = coding->spec.iso_2022;
  lisp_value attrs = coding_id_attrs (coding->id);
  lisp_value eol_type = coding_id_eol_type (coding->id);
  // An end-of-line type that is still undecided is a vector; it counts as Unix, as does any type
  // while the conversion is inhibited.
  if (inhibit_eol_conversion || VECTORP (eol_type))
    eol_type = Qunix;
  setup_iso_safe_charsets (attrs);
  lisp_value charset_list = AREF (attrs, coding_attr_charset_list);
  lisp_value initial = AREF (attrs, coding_attr_iso_initial);
  const std::string safe = safe_charset_map (attrs);
  const int flags = st.flags;
  // ASCII may skip the writer only if no designation or locking shift can put another charset into
  // GL.
  const bool ascii_direct = (!NILP (AREF (attrs, coding_attr_ascii_compat))
                             && !(flags & (ISO2022_DESIGNATIONS | ISO2022_LOCKING_SHIFTS)));
  bool bol_designation = (flags & ISO2022_DESIGNATE_AT_BOL) && st.bol;
  int preferred = -1;
  const bool eol_mac = EQ (eol_type, Qmac);

  const int *buf = coding->charbuf, *end = buf + coding->charbuf_used;
  // Per character at most a reset, a designation, an invocation and two
  // bytes (each two in a multibyte destination).
  iso_writer w { coding, st, safe, nullptr };
  w.dst = ensure_room (coding, (end - buf + 2) * 64 + 128);

  charset_lookup_cache local_cache;
  charset_lookup_cache &cache = encoder_charset_cache (coding, local_cache);
  auto charset_of = [&] (int c, unsigned *code) -> charset * {
    // The charset named by the last annotation is tried first, so text tends to keep the charset
    // it was decoded from; the list's own order decides otherwise.
    if (charset *cs = preferred_charset_of (preferred, c, code))
      return cs;
    return cache.lookup (c, charset_list, code);
  };

  for (; buf < end; buf++)
    {
      int c = *buf;
      if (bol_designation)
        {
          // Designate first what this line needs.
          int found[4] = { -1, -1, -1, -1 };
          int nfound = 0;
          // The search ends at the newline or once each register has a candidate. The first
          // charset found for a register takes it; others that share the register are designated
          // later, when their characters are written.
          for (const int *p = buf; p < end && *p != '\n' && nfound < 4; p++)
            {
              if (*p < 0)
                {
                  // A negative slot gives the size of its annotation; the loop's own step adds the
                  // last one.
                  p += -*p - 1;
                  continue;
                }
              unsigned code;
              charset *cs = char_charset (*p, charset_list, &code);
              if (!cs)
                continue;
              int reg = safe_register (safe, cs->id);
              if (reg < 4 && found[reg] < 0)
                {
                  found[reg] = cs->id;
                  nfound++;
                }
            }
          for (int r = 0; r < 4; r++)
            if (found[r] >= 0 && found[r] != st.designation[r])
              w.designation (CHARSET_FROM_ID (found[r]), r);
          bol_designation = false;
        }
      if (c < 0)
        {
          preferred = preferred_after_annotation (buf, charset_list, preferred);
          buf += -c - 1;
          continue;
        }
      if (c < 0x20 || c == 0x7F)
        {
          if (c == '\n' || (c == '\r' && eol_mac))
            {
              // The reset is written before the newline byte, so the line ends in the initial
              // state.
              if (flags & ISO2022_RESET_AT_EOL)
                w.reset (initial);
              // No bytes are written here: the reader is expected to go back to the initial
              // designations at each new line by itself, and the state has to follow that.
              if (flags & ISO2022_INIT_AT_BOL)
                for (int r = 0; r < 4; r++)
                  st.designation[r] = int (XFIXNUM (AREF (initial, r)));
              if (flags & ISO2022_DESIGNATE_AT_BOL)
                bol_designation = true;
            }
          else if (flags & ISO2022_RESET_AT_CONTROL)
            w.reset (initial);
          w.byte (c);
          continue;
        }
      if (c < 0x80)
        {
          if (ascii_direct)
            w.byte (c);
          else
            w.character (c, CHARSET_FROM_ID (charset_ascii), unsigned (c));
          continue;
        }
      if (CHAR_BYTE8_P (c))
        {
          w.byte (CHAR_TO_BYTE8 (c));
          continue;
        }
      unsigned code;
      charset *cs = charset_of (c, &code);
      if (!cs)
        {
          // Nothing holds it: the default character, or the question mark
          // when that is not encodable either or in safe encoding.
          if (!(coding->mode & CODING_MODE_SAFE_ENCODING))
            {
              c = coding->default_char;
              cs = char_charset (c, charset_list, &code);
            }
          if (!cs)
            {
              c = '?';
              cs = CHARSET_FROM_ID (charset_ascii);
              code = '?';
            }
        }
      // Each condition rules out something that character() would handle: a pending single shift,
      // bytes that take two places in a multibyte destination, and a charset replaced under
      // ISO2022_OLD_JIS. The bytes are stored without a check for room, which relies on the space
      // reserved before the loop.
      if (cs->dimension == 2 && !st.single_shifting && !coding->dst_multibyte
          && !(flags & ISO2022_OLD_JIS) && st.invocation[1] >= 0
          && st.designation[st.invocation[1]] == cs->id
          && (st.invocation[0] < 0 || st.designation[st.invocation[0]] != cs->id))
        {
          // The usual EUC case: a two-byte charset that GR holds and GL
          // does not; both bytes with the high bit.
          w.dst[0] = static_cast<unsigned char> ((code >> 8) | 0x80);
          w.dst[1] = static_cast<unsigned char> (code | 0x80);
          w.dst += 2;
          w.produced_chars += 2;
          continue;
        }
      w.character (c, cs, code);
    }
  // At the end of the text there may be no newline to cause the reset, so it is written here. In
  // earlier blocks the state simply carries over.
  if ((coding->mode & CODING_MODE_LAST_BLOCK) && (flags & ISO2022_RESET_AT_EOL))
    w.reset (initial);
  // If the block ended right after a newline, the designations for the next line are still due,
  // and the next call writes them.
  st.bol = bol_designation;
  return record_encoded (coding, w.dst, w.produced_chars);
}
