// The codec of the editor's former internal multibyte form: a non-ASCII
// character is a leading code naming its charset followed by the bytes of
// its code point with bit 7 set; compositions stand in line, in a new and
// an old form.

#include <cstring>

#include "coding_systems/coding_codec.h"
#include "lisp_library/fns.h"

// Leading codes of the private charsets, whose id byte follows.
constexpr int LEADING_PRIVATE_11 = 0x9A, LEADING_PRIVATE_12 = 0x9B;
constexpr int LEADING_PRIVATE_21 = 0x9C, LEADING_PRIVATE_22 = 0x9D;

// Installs the detector, decoder and encoder in CODING and resets its composition state. ATTRS
// changes just for a coding system flagged as covering the full list.
void
setup_tolva_kesh_codec (coding_system *coding, lisp_value attrs)
{
  // A coding system for every old-form charset takes in those defined
  // since (the registry's list grows in place): its safe charsets are made
  // afresh when one is missing, and kept in its attributes, which hold
  // them alive.
  lisp_value list = Vtolva_kesh_charset_list;
  // The safe charsets are a string indexed by charset id: 0 marks a charset that can be encoded,
  // 0xFF one that cannot. An id at or past the end of the string also counts as missing.
  lisp_value old = AREF (attrs, coding_attr_safe_charsets);
  bool stale = false;
  // Starting at -1 makes the string below come out with length zero when the list is empty.
  intmax_t max_id = -1;
  for (lisp_value l = list; CONSP (l); l = XCDR (l))
    {
      intmax_t id = XFIXNUM (XCAR (l));
      max_id = std::max (max_id, id);
      stale |= !STRINGP (old) || id >= SBYTES (old) || SREF (old, id) == 0xFF;
    }
  if (!NILP (AREF (attrs, coding_attr_tolva_kesh_full))
      && (stale || !EQ (AREF (attrs, coding_attr_charset_list), list)))
    {
      // A new string is made because a newly defined id may lie past the end of the old one. With
      // ids 0 and 5 listed it has six bytes: 00 FF FF FF FF 00.
      lisp_value safe = make_uninit_string (max_id + 1);
      memset (SDATA (safe), 0xFF, max_id + 1);
      for (lisp_value l = list; CONSP (l); l = XCDR (l))
        SSET (safe, XFIXNUM (XCAR (l)), 0);
      ASET (attrs, coding_attr_charset_list, list);
      ASET (attrs, coding_attr_safe_charsets, safe);
    }
  coding->detector = detect_coding_tolva_kesh;
  coding->decoder = decode_coding_tolva_kesh;
  coding->encoder = encode_coding_tolva_kesh;
  coding->common_flags |= CODING_REQUIRE_DECODING_MASK | CODING_REQUIRE_ENCODING_MASK;
  composition_status &cmp = coding->spec.tolva_kesh;
  // State 0 means that no composition is open, so decoding starts with plain characters.
  cmp.state = 0;
  cmp.method = 4;
  cmp.old_form = false;
  cmp.length = cmp.nchars = cmp.ncomps = 0;
}

// ---- Detection ----

bool
detect_coding_tolva_kesh (coding_system *coding, coding_detect_masks *masks)
{
  // Walks the source by its leading codes without decoding characters. False means the category is
  // excluded; true with nothing marked as found means the text fits but gave no evidence, as with
  // pure ASCII.
  constexpr int bit = 1 << coding_category_tolva_kesh;
  masks->examined |= bit;
  ptrdiff_t head = coding->head_ascii < 0 ? 0 : coding->head_ascii;
  byte_fetcher f { coding, coding->source + head, coding->source + coding->src_bytes,
                   coding->src_multibyte };
  bool found = false;
  auto exclude = [&] () {
    masks->excluded |= bit;
    return false;
  };
  // The source ended inside a character. In the last block that rules the category out; in an
  // earlier block the rest may still come, so what was found so far stands.
  auto cut = [&] () {
    if (coding->mode & CODING_MODE_LAST_BLOCK)
      return exclude ();
    if (found)
      masks->found |= bit;
    return true;
  };
  int c;
  // Other ASCII and a multibyte source's characters are passed over.
  const ascii_stops controls { 0x1B, 0x0E, 0x0F };
  auto next = [&] () {
    f.skip_inert (controls);
    return f.fetch (&c);
  };
  bool have = next ();
  while (have)
    {
      // A negative value is a character of a multibyte source, not a byte, so it says nothing
      // about the coding.
      if (c < 0)
        {
          have = next ();
          continue;
        }
      if (c == 0x80)
        {
          // A composition: at least four more bytes up to one below 0xA0.
          int n = 0;
          // N also counts the byte that ends the loop, hence the test for 5 below: 0x80, four
          // bytes from 0xA0 up, then 0x41 gives n = 5 and passes. If the source ends first, the
          // bytes counted all belong to the composition and four are enough.
          do
            {
              if (!f.fetch (&c))
                return n >= 4 ? (masks->found |= bit, true) : cut ();
              n++;
            }
          while (c >= 0xA0);
          if (n < 5)
            return exclude ();
          found = true;
          // C already holds the byte that ended the composition, so it is examined next without
          // another fetch.
          continue;
        }
      if (c == 0x1B || c == 0x0E || c == 0x0F)
        return exclude ();
      if (c >= 0x81)
        {
          const unsigned char *before;
          // The table gives the length including the leading code, so the count starts at 1.
          for (int i = 1; i < tolva_kesh_bytes[c]; i++)
            {
              int d;
              before = f.p;
              if (!f.fetch (&d))
                return cut ();
              if (d < 0xA0)
                {
                  f.p = before;
                  return exclude ();
                }
            }
          found = true;
        }
      have = next ();
    }
  if (found)
    masks->found |= bit;
  return true;
}

// ---- Decoding ----

namespace {

// What reading one unit yielded. A component_byte is a raw composition rule of the old form,
// handed back undecoded and without a charset.
enum class read_result { character, component_byte, invalid, no_source };

}  // namespace

void
decode_coding_tolva_kesh (coding_system *coding)
{
  // The state lives in CODING, so a composition may stay open from one call to the next. State 1
  // expects a character (an old-form component, or new-form composed text), 2 an old-form rule, 3
  // a new-form component and 4 the rule between two of them. The length counts the charbuf entries
  // of the open composition, so its header is found that many entries back from the end.
  composition_status &cmp = coding->spec.tolva_kesh;
  decode_state ds (coding, 16);
  ptrdiff_t char_offset = coding->produced_char + coding->charbuf_used;
  charset_run_tracker runs (char_offset);
  bool source_ended = false;

  auto store = [&] (int c) {
    *ds.charbuf++ = c;
    char_offset++;
  };
  // End the open composition as a composition.
  auto end_composition = [&] () {
    // In the old form the character count is known just now. In the new form with components, the
    // annotation must cover header and components but not the composed text: 5 header entries, 3
    // components and 2 characters make length 10, so h[0] becomes -8.
    int *h = ds.charbuf - cmp.length;
    if (cmp.old_form)
      h[2] = cmp.nchars;
    else if (h[4] != 0)
      h[0] = -(cmp.length - h[2]);
    // Entries of an open composition are written without moving char_offset, which catches up
    // here.
    char_offset += count_chars_in (h, cmp.length);
    cmp.state = 0;
    cmp.length = 0;
  };
  // Give the open composition back: an old-form one with characters stays
  // a composition; any other gets its start bytes back as raw bytes.
  auto give_back = [&] () {
    if (cmp.state == 0)
      return;
    if (cmp.old_form && cmp.nchars > 0)
      {
        end_composition ();
        return;
      }
    // The five header entries are overwritten in place, so that nothing behind them has to move.
    // Start bytes fill the first ones, and a negative entry makes readers skip the leftover: -3 in
    // h[2] passes over h[2] to h[4]. Without rules the old form has just the byte 0x80 to return,
    // since the byte after it was put back in the source.
    int *h = ds.charbuf - cmp.length;
    int method = h[4], nchars = h[2], nbytes = h[3];
    h[0] = BYTE8_TO_CHAR (0x80);
    if (cmp.old_form)
      {
        if (method == 1)
          {
            h[1] = BYTE8_TO_CHAR (0xFF);
            h[2] = -3;
          }
        else
          h[1] = -4;
      }
    else
      {
        h[1] = BYTE8_TO_CHAR (0xF2 + method);
        h[2] = BYTE8_TO_CHAR (0xA0 + nbytes);
        h[3] = BYTE8_TO_CHAR (0xA0 + nchars);
        h[4] = -1;
      }
    char_offset += count_chars_in (h, cmp.length);
    cmp.state = 0;
    cmp.length = 0;
  };

  // Read the character led by byte L (or a component of an old-form
  // composition) into *C and its charset id into *ID.
  auto read_char = [&] (int l, int *c, int *id, bool *component) -> read_result {
    *component = false;
    if (cmp.state != 0 && cmp.old_form && l >= 0xA0)
      {
        *component = true;
        if (cmp.state == 2)
          {
            *c = l;
            return read_result::component_byte;
          }
        // Inside an old-form composition an ASCII component is written as 0xA0 and the character
        // with bit 7 set: A0 C1 is 0x41. Other components have their leading code raised by 0x20,
        // so 0xA1 stands for 0x81.
        if (l == 0xA0)
          {
            int b;
            if (!ds.f.fetch (&b))
              return read_result::no_source;
            ds.consumed_chars++;
            if (b < 0x80)
              return read_result::invalid;
            *c = b - 0x80;
            *id = charset_ascii;
            return read_result::character;
          }
        l -= 0x20;
      }
    else if (l >= 0xA0)
      return read_result::invalid;
    int len = tolva_kesh_bytes[l];
    int cs_id;
    int nbytes;
    if (len == 1)
      {
        *c = l < 0x80 ? l : BYTE8_TO_CHAR (l);
        *id = l < 0x80 ? charset_ascii : charset_eight_bit;
        return read_result::character;
      }
    // Here the leading code itself names the charset, and the remaining bytes are the code point.
    // For the private leading codes the next byte names it, leaving one byte less for the code.
    if (len == 2 || (len == 3 && l != LEADING_PRIVATE_11 && l != LEADING_PRIVATE_12))
      {
        cs_id = tolva_kesh_charset[l];
        nbytes = len - 1;
      }
    else if (len == 3 || len == 4)
      {
        int b;
        if (!ds.f.fetch (&b))
          return read_result::no_source;
        ds.consumed_chars++;
        // The range is tested first, which keeps a negative value from a multibyte source from
        // indexing the table.
        if (b < 0xA0 || tolva_kesh_charset[b] < 0)
          return read_result::invalid;
        cs_id = tolva_kesh_charset[b];
        nbytes = len - 2;
      }
    else
      // A charset of four dimensions has no form here.
      return read_result::invalid;
    if (cs_id < 0)
      return read_result::invalid;
    unsigned code = 0;
    for (int i = 0; i < nbytes; i++)
      {
        int b;
        if (!ds.f.fetch (&b))
          return read_result::no_source;
        ds.consumed_chars++;
        if (b < 0xA0)
          return read_result::invalid;
        // Bit 7 is dropped from the bytes as they are joined: B0 A1 becomes 0x3021.
        code = (code << 8) | unsigned (b & 0x7F);
      }
    charset *cs = CHARSET_FROM_ID (cs_id);
    int ch = (code < 0x80 && cs->ascii_compatible_p) ? int (code) : charset_fast_decode (cs, code);
    if (ch < 0)
      return read_result::invalid;
    *c = ch;
    *id = cs_id;
    return read_result::character;
  };

  ds.charbuf = resume_open_composition (coding, cmp, ds.charbuf);

  for (;;)
    {
      ds.begin_unit ();
      if (ds.charbuf >= ds.charbuf_end)
        break;
      int c, id = charset_ascii;
      bool component = false;
      read_result r = read_result::character;
      if (!ds.f.fetch (&c))
        {
          source_ended = true;
          break;
        }
      ds.consumed_chars++;
      if (c < 0)
        {
          give_back ();
          store (-c);
          continue;
        }
      if (c == 0x80)
        {
          give_back ();
          // A composition starts.
          const unsigned char *w_start = ds.f.p;
          int w;
          if (!ds.f.fetch (&w))
            goto no_more_source;
          ds.consumed_chars++;
          if (w >= 0xF2 && w <= 0xF5)
            {
              int b, n;
              if (!ds.f.fetch (&b) || !ds.f.fetch (&n))
                goto no_more_source;
              ds.consumed_chars += 2;
              int method = w - 0xF2;
              // N gives 1 to 15 composed characters. B counts the bytes of the whole head, the
              // four start bytes included, so method 0, which has no components, must have exactly
              // 0xA4.
              if (b < 0xA3 || (method == 0 && b != 0xA4) || n < 0xA1 || n > 0xAF)
                goto invalid_code;
              cmp.old_form = false;
              cmp.method = method;
              cmp.state = method == 0 ? 1 : 3;
              cmp.nchars = n - 0xA0;
              // Despite its name this counts the source bytes of components and rules still to
              // come: B of 0xA8 leaves 4.
              cmp.ncomps = b - 0xA4;
              *ds.charbuf++ = -5;
              *ds.charbuf++ = ANNOT_COMPOSITION;
              *ds.charbuf++ = n - 0xA0;
              *ds.charbuf++ = b - 0xA0;
              *ds.charbuf++ = method;
            }
          else if ((w >= 0xA0 && w <= 0xBF) || w == 0xFF)
            {
              cmp.old_form = true;
              cmp.method = w == 0xFF ? 1 : 0;
              cmp.state = 1;
              cmp.nchars = cmp.ncomps = 0;
              *ds.charbuf++ = -5;
              *ds.charbuf++ = ANNOT_COMPOSITION;
              *ds.charbuf++ = 0;
              *ds.charbuf++ = 0;
              *ds.charbuf++ = cmp.method;
              if (w != 0xFF)
                {
                  // W is the first component.
                  ds.f.p = w_start;
                  ds.consumed_chars--;
                }
            }
          else
            goto invalid_code;
          cmp.length = 5;
          coding->annotated = true;
          continue;
        }
      if (c < 0x80)
        {
          // Old-form components have bit 7 set, so an ASCII byte ends such a composition and is
          // then stored as plain text. In the new form it is one byte of a component or rule.
          if (cmp.state != 0 && cmp.old_form)
            give_back ();
          else if (cmp.state == 3 || cmp.state == 4)
            cmp.ncomps--;
        }
      else
        {
          const unsigned char *before = ds.f.p;
          r = read_char (c, &c, &id, &component);
          if (r == read_result::no_source)
            goto no_more_source;
          if (r == read_result::invalid)
            goto invalid_code;
          // The leading byte was fetched before the position was saved, hence the 1 added.
          if (cmp.state == 3 || cmp.state == 4)
            cmp.ncomps -= int (ds.f.p - before) + 1;
        }

      switch (cmp.state)
        {
        case 0:
          ds.charbuf = runs.switch_to (coding, ds.charbuf, id, char_offset);
          store (c);
          break;
        case 1:
          if (cmp.old_form)
            {
              if (!component)
                {
                  give_back ();
                  store (c);
                  break;
                }
              *ds.charbuf++ = c;
              cmp.length++;
              cmp.nchars++;
              // At the limit the composition is closed at once, and what follows is read as
              // ordinary text.
              if (cmp.nchars == MAX_COMPOSITION_COMPONENTS)
                end_composition ();
              else if (cmp.method == 1)
                cmp.state = 2;
            }
          else
            {
              *ds.charbuf++ = c;
              cmp.length++;
              // The header keeps the original count in h[2]; this copy runs down to zero as the
              // composed characters arrive.
              if (--cmp.nchars <= 0)
                end_composition ();
            }
          break;
        case 2:
          {
            // With no rule byte next, the composition is complete and the character read belongs
            // to the text after it.
            if (r != read_result::component_byte)
              {
                end_composition ();
                store (c);
                break;
              }
            int t = c - 0xA0;
            if (t < 0 || t > 80)
              goto invalid_code;
            // An old rule packs two reference points of 0 to 8 in base 9, and the new one uses
            // base 12 with point 4 renumbered 10. Byte 0xC9 gives t = 41, so g = 4 and n = 5,
            // stored as 10 * 12 + 5 = 125.
            int g = t / 9, n = t % 9;
            *ds.charbuf++ = -2;
            *ds.charbuf++ = (g == 4 ? 10 : g) * 12 + (n == 4 ? 10 : n);
            cmp.length += 2;
            cmp.state = 1;
            break;
          }
        case 3:
          *ds.charbuf++ = c;
          cmp.length++;
          // Below zero, a component ran past the announced byte count, so the composition is given
          // up. At exactly zero the composed characters follow. Otherwise method 3 expects a rule
          // before the next component.
          if (cmp.ncomps < 0)
            give_back ();
          else if (cmp.ncomps == 0)
            cmp.state = 1;
          else if (cmp.method == 3)
            cmp.state = 4;
          break;
        case 4:
          {
            int d;
            if (!ds.f.fetch (&d))
              goto no_more_source;
            ds.consumed_chars++;
            // The rule's first byte was already taken off before the switch; this accounts for the
            // second.
            cmp.ncomps--;
            int first = c - 0x20, second = d - 0x20;
            if (first < 0 || first > 80 || second < 0 || second > 80)
              goto invalid_code;
            *ds.charbuf++ = -2;
            *ds.charbuf++ = first * 12 + second;
            cmp.length += 2;
            // A rule must stand between two components, so one that uses up the byte count makes
            // the composition malformed.
            if (cmp.ncomps > 0)
              cmp.state = 3;
            else
              give_back ();
            break;
          }
        }
      continue;

    invalid_code:
      // The composition must be given back before storing, because its header is located by
      // counting back from the end of charbuf.
      give_back ();
      store (ds.reread_invalid ());
    }
  goto finish;

 no_more_source:
  ds.leave_cut ();
  source_ended = true;

 finish:
  ds.charbuf = settle_open_composition (coding, cmp, ds.charbuf, source_ended, give_back);
  // While a composition is still open, char_offset lacks its characters, so the charset run cannot
  // be closed at the right place.
  if (cmp.state == 0)
    ds.charbuf = runs.close (coding, ds.charbuf, char_offset);
  ds.finish (ds.f.p);
}

// ---- Encoding ----

bool
encode_coding_tolva_kesh (coding_system *coding)
{
  lisp_value attrs = coding_id_attrs (coding->id);
  // The registry's list may have been replaced since setup, so the attributes are brought up to
  // date before encoding.
  if (!EQ (AREF (attrs, coding_attr_charset_list), Vtolva_kesh_charset_list))
    ASET (attrs, coding_attr_charset_list, Vtolva_kesh_charset_list);
  lisp_value list = Vtolva_kesh_charset_list;
  const int *buf = coding->charbuf, *end = buf + coding->charbuf_used;
  unsigned char *dst = ensure_room (coding, (end - buf) * 16 + 16);
  ptrdiff_t produced_chars = 0;
  int preferred = -1;
  auto put = [&] (int b) {
    dst = emit_byte (coding, dst, b);
    produced_chars++;
  };
  for (; buf < end; buf++)
    {
      int c = *buf;
      if (c < 0)
        {
          // An entry of -N opens an annotation of N entries. It may change the preferred charset
          // but is not written itself; for -5 the pointer moves 4 here and the loop adds the
          // fifth.
          preferred = preferred_after_annotation (buf, list, preferred);
          buf += -c - 1;
          continue;
        }
      if (c < 0x80)
        {
          put (c);
          continue;
        }
      if (CHAR_BYTE8_P (c))
        {
          put (CHAR_TO_BYTE8 (c));
          continue;
        }
      unsigned code = 0;
      charset *cs = preferred_charset_of (preferred, c, &code);
      if (!cs)
        cs = char_charset (c, list, &code);
      // If the listed charsets lack the character, the default character takes its place, and a
      // question mark if they lack that too.
      if (!cs)
        {
          c = coding->default_char;
          if (c < 0x80)
            {
              put (c);
              continue;
            }
          cs = char_charset (c, list, &code);
          if (!cs)
            {
              put ('?');
              continue;
            }
        }
      // An id below 0xA0 is itself the leading code. A higher one is private and gets a leading
      // code chosen by its range, with the id as second byte: 0xF2 is written as 9C F2, which the
      // decoder reads back through its id table.
      int id = cs->tolva_kesh_id;
      if (id >= 0xA0)
        put (id < 0xE0 ? LEADING_PRIVATE_11 : id < 0xF0 ? LEADING_PRIVATE_12
             : id < 0xF5 ? LEADING_PRIVATE_21 : LEADING_PRIVATE_22);
      put (id);
      if (cs->dimension == 1)
        put ((code | 0x80) & 0xFF);
      else
        {
          put (((code >> 8) | 0x80) & 0xFF);
          put ((code | 0x80) & 0xFF);
        }
    }
  return record_encoded (coding, dst, produced_chars);
}
