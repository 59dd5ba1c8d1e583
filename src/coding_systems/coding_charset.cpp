// The charset-list codec: each character is the code point of the first
// listed charset that holds it, in as many bytes as the charset has
// dimensions, most significant first; decoding picks the charset by the
// first byte through a table built when the coding system is defined.

#include <cstring>

#include "coding_systems/coding_codec.h"
#include "lisp_library/fns.h"

// ---- Definition ----

void
define_charset_attributes (lisp_value attrs)
{
  // Indexed by lead byte. An entry is nil when no listed charset can start with that byte, a bare
  // id when one can, otherwise a list of ids in ascending dimension, so that shorter codes are
  // tried first.
  lisp_value table = make_vector (256, Qnil);
  bool ascii_compatible = false;
  for (lisp_value l = AREF (attrs, coding_attr_charset_list); CONSP (l); l = XCDR (l))
    {
      lisp_value id = XCAR (l);
      charset *cs = CHARSET_FROM_ID (int (XFIXNUM (id)));
      ascii_compatible |= cs->ascii_compatible_p;
      // The code space holds four ints per byte position, position 0 being the least significant,
      // so a two-byte charset has its lead range at indexes 4 and 5.
      int dim = cs->dimension;
      // The range of the most significant byte.
      int lo = cs->code_space[(dim - 1) * 4], hi = cs->code_space[(dim - 1) * 4 + 1];
      for (int b = lo; b <= hi && b < 256; b++)
        {
          lisp_value old = AREF (table, b);
          if (NILP (old))
            ASET (table, b, id);
          else if (FIXNUMP (old))
            {
              // Equal dimensions keep the order of the charset list: the id already there stays in
              // front.
              bool first = CHARSET_FROM_ID (int (XFIXNUM (old)))->dimension <= dim;
              ASET (table, b, first ? list2 (old, id) : list2 (id, old));
            }
          else
            {
              // Before the first charset of a higher dimension.
              lisp_value prev = Qnil, p = old;
              // Stops at the first id of a higher dimension: adding a one-byte charset to ids of
              // dimensions 1 and 2 leaves PREV on the first and P on the second.
              while (CONSP (p) && CHARSET_FROM_ID (int (XFIXNUM (XCAR (p))))->dimension <= dim)
                prev = p, p = XCDR (p);
              if (NILP (prev))
                ASET (table, b, Fcons (id, old));
              else
                XSETCDR (prev, Fcons (id, p));
            }
        }
    }
  ASET (attrs, coding_attr_charset_valids, table);
  if (ascii_compatible)
    ASET (attrs, coding_attr_ascii_compat, Qt);
}

// Whether byte B may stand at position POS (0 = least significant) of a
// code of CS.
static inline bool
code_byte_in_range (const charset *cs, int pos, int b)
{
  return b >= cs->code_space[pos * 4] && b <= cs->code_space[pos * 4 + 1];
}

// ---- Detection ----

bool
detect_coding_charset (coding_system *coding, coding_detect_masks *masks)
{
  constexpr int bit = 1 << coding_category_charset;
  coding_system *rec = detect_category_record (masks, coding_category_charset);
  if (!rec)
    return false;
  lisp_value attrs = coding_id_attrs (rec->id);
  lisp_value table = AREF (attrs, coding_attr_charset_valids);
  lisp_value name = SYMBOL_NAME (coding_id_name (rec->id));
  bool latin = (SBYTES (name) >= 9 && (!memcmp (SDATA (name), "iso-8859-", 9)
                                       || (SBYTES (name) >= 10
                                           && !memcmp (SDATA (name), "iso-latin-", 10))));
  byte_fetcher f = detect_source (coding, attrs);
  bool found = false;
  auto exclude = [&] () {
    masks->excluded |= bit;
    return false;
  };
  // The ASCII bytes that are whole codes of a one-byte charset are passed
  // over in bulk, when at most four others need a look.
  ascii_stops stops;
  // A fifth stop is counted but not stored: it ends this loop and turns the bulk skip off below.
  int nstops = 0;
  for (int b = 0; b < 0x80 && nstops <= 4; b++)
    {
      lisp_value val = AREF (table, b);
      // The head of a list is enough to judge by: it has the lowest dimension, and a one-byte
      // charset there accepts the byte without reading further.
      lisp_value first = FIXNUMP (val) ? val : CONSP (val) ? XCAR (val) : Qnil;
      if (!FIXNUMP (first) || CHARSET_FROM_ID (int (XFIXNUM (first)))->dimension != 1)
        {
          if (nstops < 4)
            stops.b[nstops] = static_cast<unsigned char> (b);
          nstops++;
        }
    }
  int c;
  while ((nstops <= 4 ? f.skip_inert (stops) : void ()), f.fetch (&c))
    {
      if (c < 0)
        continue;
      lisp_value val = AREF (table, c);
      if (NILP (val))
        return exclude ();
      if (c >= 0x80)
        {
          // Bytes 0x80-0x9F rule out a coding with a Latin name unless Vlatin_extra_code_table has
          // a non-nil entry for them.
          if (c < 0xA0 && latin)
            {
              lisp_value extra = Vlatin_extra_code_table;
              if (!VECTORP (extra) || c >= ASIZE (extra) || NILP (AREF (extra, c)))
                return exclude ();
            }
          // ASCII alone is no evidence: text without a byte from 0x80 up returns true but does not
          // set the category's found bit.
          found = true;
        }
      if (FIXNUMP (val))
        {
          charset *cs = CHARSET_FROM_ID (int (XFIXNUM (val)));
          // The table lookup has already vouched for the lead byte, so checking starts at the next
          // position. Source that ends inside a character excludes the category too.
          for (int pos = cs->dimension - 2; pos >= 0; pos--)
            {
              int b;
              if (!f.fetch (&b) || b < 0 || !code_byte_in_range (cs, pos, b))
                return exclude ();
            }
        }
      else
        {
          // Bytes read so far, kept across candidates: a later charset has at least the dimension
          // of the earlier ones, so it goes on from there instead of fetching again.
          int nbytes = 1;
          bool accepted = false;
          for (lisp_value l = val; CONSP (l) && !accepted; l = XCDR (l))
            {
              charset *cs = CHARSET_FROM_ID (int (XFIXNUM (XCAR (l))));
              bool ok = true;
              while (nbytes < cs->dimension)
                {
                  int b;
                  if (!f.fetch (&b))
                    return exclude ();
                  nbytes++;
                  if (b < 0 || !code_byte_in_range (cs, cs->dimension - nbytes, b))
                    {
                      ok = false;
                      break;
                    }
                }
              accepted = ok && nbytes == cs->dimension;
            }
          if (!accepted)
            return exclude ();
        }
    }
  if (found)
    masks->found |= bit;
  return true;
}

// ---- Decoding ----

void
decode_coding_charset (coding_system *coding)
{
  lisp_value attrs = coding_id_attrs (coding->id);
  lisp_value table = AREF (attrs, coding_attr_charset_valids);
  decode_state ds (coding);
  ptrdiff_t char_offset = coding->produced_char + coding->charbuf_used;
  charset_run_tracker runs (char_offset);

  auto decode = [] (charset *cs, unsigned code) {
    if (code < 0x80 && cs->ascii_compatible_p)
      return int (code);
    return charset_fast_decode (cs, code);
  };

  for (;;)
    {
      ds.begin_unit ();
      // Room for the character and two charset annotations.
      if (ds.charbuf_end - ds.charbuf <= 10)
        break;
      int c;
      if (!ds.f.fetch (&c))
        break;
      ds.consumed_chars++;
      charset *cs = nullptr;
      int ch = -1;
      if (c >= 0)
        {
          lisp_value val = AREF (table, c);
          unsigned code = unsigned (c);
          // The charset of a code led by C: one id, or a list of ids tried
          // in turn, each reading the further bytes its dimension needs.
          int nbytes = 1;
          // CODE and NBYTES carry over between candidates. With ids of dimensions 1 and 2 and the
          // bytes 0x81 0x40, the first tries 0x81; if that decodes to nothing, the second reads
          // one more byte and tries 0x8140.
          for (lisp_value l = val; ch < 0 && (FIXNUMP (l) || CONSP (l));
               l = CONSP (l) ? XCDR (l) : Qnil)
            {
              cs = CHARSET_FROM_ID (int (XFIXNUM (CONSP (l) ? XCAR (l) : l)));
              for (; nbytes < cs->dimension; nbytes++)
                {
                  int b;
                  if (!ds.f.fetch (&b))
                    goto no_more_source;
                  ds.consumed_chars++;
                  if (b < 0)
                    goto invalid_code;
                  code = (code << 8) | unsigned (b);
                }
              ch = decode (cs, code);
            }
        }
      if (ch < 0)
        goto invalid_code;
      // At most 4 ints here and 4 more in the close after the loop: with the character that makes
      // 9, within the more than 10 left at the top of the pass.
      ds.charbuf = runs.note (coding, ds.charbuf, cs->id, char_offset);
      *ds.charbuf++ = ch;
      char_offset++;
      continue;

    invalid_code:
      *ds.charbuf++ = ds.reread_invalid ();
      // The raw byte is not passed to RUNS, so an open charset run goes on through it and counts
      // it.
      char_offset++;
    }
  goto finish;

 no_more_source:
  // Steps back to the lead byte, so that finish does not report the bytes already read of the cut
  // character as consumed.
  ds.leave_cut ();

 finish:
  // Must precede finish, which records how far the charbuf is filled.
  ds.charbuf = runs.close (coding, ds.charbuf, char_offset);
  ds.finish (ds.f.p);
}

// ---- Encoding ----

bool
encode_coding_charset (coding_system *coding)
{
  lisp_value attrs = coding_id_attrs (coding->id);
  lisp_value charset_list = AREF (attrs, coding_attr_charset_list);
  const bool ascii_compatible = !NILP (AREF (attrs, coding_attr_ascii_compat));
  const int *buf = coding->charbuf, *end = buf + coding->charbuf_used;
  // Room for the whole charbuf at once, as the loop has no check of its own: 100 entries ask for
  // 816 bytes.
  unsigned char *dst = ensure_room (coding, (end - buf) * 8 + 16);
  ptrdiff_t produced_chars = 0;
  charset_lookup_cache local_cache;
  charset_lookup_cache &cache = encoder_charset_cache (coding, local_cache);
  for (; buf < end; buf++)
    {
      int c = *buf;
      if (c < 0)
        {
          // Skips an annotation by its own length: for a -4 entry BUF moves 3 and the loop's
          // increment does the rest. Charset annotations thus have no say in the choice below.
          buf += -c - 1;
          continue;
        }
      if (c < 0x80 && ascii_compatible)
        {
          dst = emit_byte (coding, dst, c);
          produced_chars++;
          continue;
        }
      // A raw byte goes out as itself whatever the charset list holds, so one that decoding could
      // not place is written back unchanged.
      if (CHAR_BYTE8_P (c))
        {
          dst = emit_byte (coding, dst, CHAR_TO_BYTE8 (c));
          produced_chars++;
          continue;
        }
      unsigned code;
      charset *cs = cache.lookup (c, charset_list, &code);
      if (!cs)
        {
          // One substitute byte.
          int b = (coding->mode & CODING_MODE_SAFE_ENCODING) ? '?' : coding->default_char & 0xFF;
          dst = emit_byte (coding, dst, b);
          produced_chars++;
          continue;
        }
      // For dimension 2 and code 0x8140, shifts 8 and 0 send 0x81, then 0x40. Each byte counts as
      // one produced character.
      for (int shift = (cs->dimension - 1) * 8; shift >= 0; shift -= 8)
        {
          dst = emit_byte (coding, dst, (code >> shift) & 0xFF);
          produced_chars++;
        }
    }
  return record_encoded (coding, dst, produced_chars);
}
