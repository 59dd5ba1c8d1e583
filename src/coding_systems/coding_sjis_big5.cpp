// The Shift-JIS and Big5 codecs, and the primitives that convert one code
// with the shift-jis or big5 coding system defined last.
//
// Both mix one-byte characters with two-byte ones led by a byte of a fixed
// range.  The charsets come from the coding system's list by position:
// Shift-JIS [roman, kana, kanji] and an optional plane-2 set, Big5 [roman,
// big5].

#include "coding_systems/coding_codec.h"
#include "lisp_library/fns.h"
#include "lisp_library/hash_table.h"

// The shift-jis and the big5 coding system defined last, nil before.
static lisp_value Vsjis_coding_system, Vbig5_coding_system;

// ---- Code arithmetic ----

// JIS row and cell of the Shift-JIS pair S1 S2.
static inline void
sjis_to_jis (int s1, int s2, int *j1, int *j2)
{
  if (s2 >= 0x9F)
    {
      *j1 = 2 * s1 - (s1 >= 0xE0 ? 0x160 : 0xE0);
      *j2 = s2 - 0x7E;
    }
  else
    {
      *j1 = 2 * s1 - (s1 >= 0xE0 ? 0x161 : 0xE1);
      *j2 = s2 - (s2 >= 0x7F ? 0x20 : 0x1F);
    }
}

// Shift-JIS pair of JIS row J1 and cell J2.
static inline void
jis_to_sjis (int j1, int j2, int *s1, int *s2)
{
  if (j1 & 1)
    {
      *s1 = j1 / 2 + (j1 < 0x5F ? 0x71 : 0xB1);
      *s2 = j2 + (j2 < 0x60 ? 0x1F : 0x20);
    }
  else
    {
      *s1 = j1 / 2 + (j1 < 0x5F ? 0x70 : 0xB0);
      *s2 = j2 + 0x7E;
    }
}

// JIS X 0213 plane 2 row of the lead byte S1 (0xF0-0xFC) and trail S2.
static inline void
sjis_to_plane2 (int s1, int s2, int *j1, int *j2)
{
  if (s2 >= 0x9F)
    {
      static const int rows[] = { 0x28, 0x24, 0x2C, 0x2E };
      *j1 = s1 <= 0xF3 ? rows[s1 - 0xF0] : 0x6E + 2 * (s1 - 0xF4);
      *j2 = s2 - 0x7E;
    }
  else
    {
      *j1 = (s1 <= 0xF2 ? 0x21 + 2 * (s1 - 0xF0)
             : s1 <= 0xF4 ? 0x2D + 2 * (s1 - 0xF3) : 0x6F + 2 * (s1 - 0xF5));
      *j2 = s2 - (s2 >= 0x7F ? 0x20 : 0x1F);
    }
}

// The Shift-JIS pair of plane-2 code J1 J2, false for the rows without one.
static bool
plane2_to_sjis (int j1, int j2, int *s1, int *s2)
{
  for (int b1 = 0xF0; b1 <= 0xFC; b1++)
    for (int odd = 0; odd < 2; odd++)
      {
        int t2 = odd ? 0x40 : 0x9F, r1, r2;
        sjis_to_plane2 (b1, t2, &r1, &r2);
        if (r1 == j1)
          {
            *s1 = b1;
            *s2 = odd ? j2 + (j2 < 0x60 ? 0x1F : 0x20) : j2 + 0x7E;
            return true;
          }
      }
  return false;
}

// The charsets of CODING's list by position; count in *N.
static int
listed_charsets (lisp_value attrs, charset *out[4])
{
  int n = 0;
  for (lisp_value l = AREF (attrs, coding_attr_charset_list); CONSP (l) && n < 4; l = XCDR (l))
    out[n++] = CHARSET_FROM_ID (int (XFIXNUM (XCAR (l))));
  for (int i = n; i < 4; i++)
    out[i] = nullptr;
  return n;
}

static inline int
decode_code (charset *cs, unsigned code)
{
  if (code < 0x80 && cs->ascii_compatible_p)
    return int (code);
  return charset_fast_decode (cs, code);
}

// ---- Definition ----

void
define_sjis_big5_attributes (lisp_value attrs, lisp_value type, lisp_value name)
{
  lisp_value list = AREF (attrs, coding_attr_charset_list);
  ptrdiff_t n = list_length (list);
  bool sjis = EQ (type, Qshift_jis);
  if (sjis ? n < 3 || n > 4 : n != 2)
    error (sjis ? "There should be three or four charsets" : "There should be just two charsets");
  int i = 0;
  for (lisp_value l = list; CONSP (l); l = XCDR (l), i++)
    {
      charset *cs = CHARSET_FROM_ID (int (XFIXNUM (XCAR (l))));
      int want = (sjis ? i < 2 : i < 1) ? 1 : 2;
      if (cs->dimension != want)
        error (want == 1 ? "Dimension of charset %s is not one"
               : "Dimension of charset %s is not two",
               SSDATA (SYMBOL_NAME (CHARSET_NAME (cs))));
      if (i == 0)
        ASET (attrs, coding_attr_ascii_compat, cs->ascii_compatible_p ? Qt : Qnil);
    }
  if (sjis)
    Vsjis_coding_system = name;
  else
    Vbig5_coding_system = name;
}

// ---- Detection ----

// Shared by both detectors: BIG5 chooses the lead and trail ranges.
static bool
detect_two_byte (coding_system *coding, coding_detect_masks *masks, bool big5)
{
  int bit = 1 << (big5 ? coding_category_big5 : coding_category_sjis);
  masks->examined |= bit;
  int lead_end = 0xEF;
  if (!big5)
    {
      coding_system *rec = &coding_categories[coding_category_sjis];
      if (rec->id >= 0
          && list_length (AREF (coding_id_attrs (rec->id), coding_attr_charset_list)) > 3)
        lead_end = 0xFC;
    }
  ptrdiff_t head = coding->head_ascii < 0 ? 0 : coding->head_ascii;
  byte_fetcher f { coding, coding->source + head, coding->source + coding->src_bytes,
                   coding->src_multibyte };
  bool found = false;
  int c;
  while (f.skip_inert ({}), f.fetch (&c))
    {
      if (c < 0x80)
        continue;
      bool lead = (big5 ? c >= 0xA1
                   : (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= lead_end));
      if (lead)
        {
          int c2;
          if (!f.fetch (&c2))
            {
              // A character cut at the end.
              if (coding->mode & CODING_MODE_LAST_BLOCK)
                {
                  masks->excluded |= bit;
                  return false;
                }
              break;
            }
          bool ok = (big5 ? c2 >= 0x40 && (c2 < 0x7F || c2 > 0xA0)
                     : c2 >= 0x40 && c2 <= 0xFC && c2 != 0x7F);
          if (!ok)
            {
              if (big5)
                return false;
              masks->excluded |= bit;
              return false;
            }
          found = true;
        }
      else if (!big5 && c >= 0xA0 && c <= 0xDF)
        found = true;
      else
        {
          masks->excluded |= bit;
          return false;
        }
    }
  if (found)
    masks->found |= bit;
  return true;
}

bool
detect_coding_sjis (coding_system *coding, coding_detect_masks *masks)
{
  return detect_two_byte (coding, masks, false);
}

bool
detect_coding_big5 (coding_system *coding, coding_detect_masks *masks)
{
  return detect_two_byte (coding, masks, true);
}

// ---- Decoding ----

// Shared by both decoders.
static void
decode_two_byte (coding_system *coding, bool big5)
{
  lisp_value attrs = coding_id_attrs (coding->id);
  charset *cs_list[4];
  listed_charsets (attrs, cs_list);
  charset *roman = cs_list[0], *kana = big5 ? nullptr : cs_list[1];
  charset *kanji = big5 ? cs_list[1] : cs_list[2], *plane2 = big5 ? nullptr : cs_list[3];
  decode_state ds (coding);
  ptrdiff_t char_offset = coding->produced_char + coding->charbuf_used;
  charset_run_tracker runs (char_offset);

  for (;;)
    {
      ds.begin_unit ();
      if (ds.charbuf_end - ds.charbuf <= 10)
        break;
      // A run of ASCII from a unibyte source in one step.
      if (!ds.f.multibyte && roman->ascii_compatible_p)
        {
          const unsigned char *p = ds.f.p;
          const unsigned char *stop = p + std::min<ptrdiff_t> (ds.charbuf_end - ds.charbuf - 10,
                                                                ds.f.end - p);
          while (p < stop && *p < 0x80)
            {
              *ds.charbuf++ = *p++;
            }
          ds.consumed_chars += p - ds.f.p;
          char_offset += p - ds.f.p;
          ds.f.p = p;
          if (p != ds.unit_start)
            continue;
        }
      // A run of other characters from a unibyte source, read straight
      // from the bytes; whatever this loop does not take (ASCII, a unit
      // cut off or invalid) is left to the steps below.
      if (!ds.f.multibyte)
        {
          const unsigned char *p = ds.f.p, *e = ds.f.end;
          while (ds.charbuf_end - ds.charbuf > 10 && p < e)
            {
              int b = *p, len = 2;
              charset *cs;
              unsigned code;
              if (big5)
                {
                  if (b < 0xA1 || b > 0xFE || e - p < 2)
                    break;
                  int b2 = p[1];
                  if (b2 < 0x40 || (b2 > 0x7E && b2 < 0xA1) || b2 > 0xFE)
                    break;
                  cs = kanji;
                  code = unsigned ((b << 8) | b2);
                }
              else if (b >= 0xA1 && b <= 0xDF)
                {
                  cs = kana;
                  code = unsigned (b & 0x7F);
                  len = 1;
                }
              else if (((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEF)) && e - p >= 2)
                {
                  int b2 = p[1];
                  if (b2 < 0x40 || b2 > 0xFC || b2 == 0x7F)
                    break;
                  int j1, j2;
                  sjis_to_jis (b, b2, &j1, &j2);
                  cs = kanji;
                  code = unsigned ((j1 << 8) | j2);
                }
              else
                break;
              int ch = decode_code (cs, code);
              if (ch < 0)
                break;
              ds.charbuf = runs.note (coding, ds.charbuf, cs->id, char_offset);
              *ds.charbuf++ = ch;
              char_offset++;
              p += len;
              ds.consumed_chars += len;
            }
          if (p != ds.f.p)
            {
              ds.f.p = p;
              continue;
            }
        }
      int c, c2;
      charset *cs;
      unsigned code;
      if (!ds.f.fetch (&c))
        break;
      ds.consumed_chars++;
      if (c < 0)
        goto invalid_code;
      if (c < 0x80)
        {
          cs = roman;
          code = unsigned (c);
        }
      else if (big5)
        {
          if (c < 0xA1 || c > 0xFE)
            goto invalid_code;
          if (!ds.f.fetch (&c2))
            goto no_more_source;
          ds.consumed_chars++;
          if (c2 < 0x40 || (c2 > 0x7E && c2 < 0xA1) || c2 > 0xFE)
            goto invalid_code;
          cs = kanji;
          code = unsigned ((c << 8) | c2);
        }
      else if (c == 0x80 || c == 0xA0)
        goto invalid_code;
      else if (c >= 0xA1 && c <= 0xDF)
        {
          cs = kana;
          code = unsigned (c & 0x7F);
        }
      else if (c <= 0xEF || (c >= 0xF0 && c <= 0xFC && plane2))
        {
          if (!ds.f.fetch (&c2))
            goto no_more_source;
          ds.consumed_chars++;
          if (c2 < 0x40 || c2 > 0xFC || c2 == 0x7F)
            goto invalid_code;
          int j1, j2;
          if (c <= 0xEF)
            {
              sjis_to_jis (c, c2, &j1, &j2);
              cs = kanji;
            }
          else
            {
              sjis_to_plane2 (c, c2, &j1, &j2);
              cs = plane2;
            }
          code = unsigned ((j1 << 8) | j2);
        }
      else
        goto invalid_code;
      {
        int ch = decode_code (cs, code);
        if (ch < 0)
          goto invalid_code;
        ds.charbuf = runs.note (coding, ds.charbuf, cs->id, char_offset);
        *ds.charbuf++ = ch;
        char_offset++;
        continue;
      }

    invalid_code:
      *ds.charbuf++ = ds.reread_invalid ();
      char_offset++;
    }
  goto finish;

 no_more_source:
  ds.leave_cut ();

 finish:
  ds.charbuf = runs.close (coding, ds.charbuf, char_offset);
  ds.finish (ds.f.p);
}

void
decode_coding_sjis (coding_system *coding)
{
  decode_two_byte (coding, false);
}

void
decode_coding_big5 (coding_system *coding)
{
  decode_two_byte (coding, true);
}

// ---- Encoding ----

// The bytes of C's code in charset CS (one of CS_LIST), as written in the
// stream: one or two bytes in OUT; their count.
static int
two_byte_form (charset *cs, unsigned code, charset *cs_list[4], bool big5, int out[2])
{
  charset *kana = big5 ? nullptr : cs_list[1];
  charset *kanji = big5 ? cs_list[1] : cs_list[2], *plane2 = big5 ? nullptr : cs_list[3];
  if (cs == kanji)
    {
      if (big5)
        {
          out[0] = int (code >> 8);
          out[1] = int (code & 0xFF);
        }
      else
        jis_to_sjis (int (code >> 8), int (code & 0xFF), &out[0], &out[1]);
      return 2;
    }
  if (cs == kana)
    {
      out[0] = int (code | 0x80);
      return 1;
    }
  if (cs == plane2 && plane2_to_sjis (int (code >> 8), int (code & 0xFF), &out[0], &out[1]))
    return 2;
  out[0] = int (code & 0x7F);
  return 1;
}

static bool
encode_two_byte (coding_system *coding, bool big5)
{
  lisp_value attrs = coding_id_attrs (coding->id);
  lisp_value charset_list = AREF (attrs, coding_attr_charset_list);
  charset *cs_list[4];
  listed_charsets (attrs, cs_list);
  const bool ascii_compatible = !NILP (AREF (attrs, coding_attr_ascii_compat));
  const int *buf = coding->charbuf, *end = buf + coding->charbuf_used;
  unsigned char *dst = ensure_room (coding, (end - buf) * 4 + 16);
  ptrdiff_t produced_chars = 0;
  charset_lookup_cache local_cache;
  charset_lookup_cache &cache = encoder_charset_cache (coding, local_cache);
  for (; buf < end; buf++)
    {
      int c = *buf;
      if (c < 0)
        {
          buf += -c - 1;
          continue;
        }
      if ((c < 0x80 && ascii_compatible) || CHAR_BYTE8_P (c))
        {
          dst = emit_byte (coding, dst, c < 0x80 ? c : CHAR_TO_BYTE8 (c));
          produced_chars++;
          continue;
        }
      unsigned code;
      charset *cs = cache.lookup (c, charset_list, &code);
      if (!cs && !(coding->mode & CODING_MODE_SAFE_ENCODING))
        cs = char_charset (coding->default_char, charset_list, &code);
      if (!cs)
        {
          // Neither the character nor the default one: the question mark.
          dst = emit_byte (coding, dst, '?');
          produced_chars++;
          continue;
        }
      int bytes[2];
      int n = two_byte_form (cs, code, cs_list, big5, bytes);
      for (int i = 0; i < n; i++)
        dst = emit_byte (coding, dst, bytes[i]);
      produced_chars += n;
    }
  return record_encoded (coding, dst, produced_chars);
}

bool
encode_coding_sjis (coding_system *coding)
{
  return encode_two_byte (coding, false);
}

bool
encode_coding_big5 (coding_system *coding)
{
  return encode_two_byte (coding, true);
}

// ---- Primitives ----

// The attributes of the coding system named by VAR (loading its
// definition when needed).
static lisp_value
named_coding_attrs (lisp_value var)
{
  // nil names no coding system here (not no-conversion).
  if (NILP (var))
    wrong_type_argument (Qcoding_system_p, var);
  return AREF (checked_coding_system_spec (var), 0);
}

// The charset of Shift-JIS code CH among
// CS_LIST (roman, kana, kanji), with *C, CH on entry, set to the code in it.
static charset *
sjis_code_charset (intmax_t ch, charset *const cs_list[], unsigned *c)
{
  if (ch < 0x80)
    return cs_list[0];
  if (ch >= 0xA0 && ch < 0xDF)
    {
      *c = unsigned (ch - 0x80);
      return cs_list[1];
    }
  int s1 = int (ch >> 8), s2 = int (ch & 0xFF);
  if (!(((s1 >= 0x81 && s1 <= 0x9F) || (s1 >= 0xE0 && s1 <= 0xEF))
        && s2 >= 0x40 && s2 <= 0xFC && s2 != 0x7F) || ch > 0xFFFF)
    error ("Invalid code: %ld", long (ch));
  int j1, j2;
  sjis_to_jis (s1, s2, &j1, &j2);
  *c = unsigned ((j1 << 8) | j2);
  return cs_list[2];
}

// The charset of Big5 code CH among CS_LIST (roman, Big5); the code in it
// is CH itself.
static charset *
big5_code_charset (intmax_t ch, charset *const cs_list[], unsigned *)
{
  if (ch < 0x80)
    return cs_list[0];
  int b1 = int (ch >> 8), b2 = int (ch & 0x7F);
  if (ch > 0xFFFF || b1 < 0xA1 || b1 > 0xFE || b2 < 0x40 || b2 > 0x7E)
    error ("Invalid code: %ld", long (ch));
  return cs_list[1];
}

// The character whose code is CODE (a natural number) in the two-byte
// coding system named by VAR.  PICK (CH, CHARSETS, &C) returns the charset
// of code CH among the coding system's listed CHARSETS, and may set C (CH
// to begin with) to the code within it; it signals for a code of none.
static lisp_value
decode_char_of (lisp_value code, lisp_value var,
                charset *(*pick) (intmax_t ch, charset *const cs_list[], unsigned *c))
{
  CHECK_FIXNAT (code);
  lisp_value attrs = named_coding_attrs (var);
  intmax_t ch = XFIXNUM (code);
  charset *cs_list[4];
  listed_charsets (attrs, cs_list);
  if (ch < 0x80 && !NILP (AREF (attrs, coding_attr_ascii_compat)))
    return code;
  unsigned c = unsigned (ch);
  charset *cs = pick (ch, cs_list, &c);
  int result = cs ? decode_code (cs, c) : -1;
  if (result < 0)
    error ("Invalid code: %ld", long (ch));
  return make_fixnum (result);
}

// The code of character CH in the Big5 coding system (BIG5) or the
// Shift-JIS one: a Big5 code is the charset's own, a Shift-JIS one the
// bytes the stream would hold, two of them as one number.
static lisp_value
encode_char_of (lisp_value ch, bool big5)
{
  CHECK_CHARACTER (ch);
  lisp_value attrs = named_coding_attrs (big5 ? Vbig5_coding_system : Vsjis_coding_system);
  int c = int (XFIXNUM (ch));
  if (c < 0x80 && !NILP (AREF (attrs, coding_attr_ascii_compat)))
    return ch;
  unsigned code;
  charset *cs = char_charset (c, AREF (attrs, coding_attr_charset_list), &code);
  if (!cs)
    error ("Can't encode by %s encoding: %c", big5 ? "Big5" : "shift_jis", c);
  if (big5)
    return make_fixnum (code);
  charset *cs_list[4];
  listed_charsets (attrs, cs_list);
  int bytes[2];
  int n = two_byte_form (cs, code, cs_list, false, bytes);
  return make_fixnum (n == 2 ? (bytes[0] << 8) | bytes[1] : bytes[0]);
}

DEFUN ("decode-sjis-char", Fdecode_sjis_char, Sdecode_sjis_char, 1, 1, 0,
       doc: /* Decode a Japanese character which has CODE in shift_jis encoding.
Return the corresponding character.  */)
  (lisp_value code)
{
  return decode_char_of (code, Vsjis_coding_system, sjis_code_charset);
}

DEFUN ("encode-sjis-char", Fencode_sjis_char, Sencode_sjis_char, 1, 1, 0,
       doc: /* Encode a Japanese character CH to shift_jis encoding.
Return the corresponding code in SJIS.  */)
  (lisp_value ch)
{
  return encode_char_of (ch, false);
}

DEFUN ("decode-big5-char", Fdecode_big5_char, Sdecode_big5_char, 1, 1, 0,
       doc: /* Decode a Big5 character which has CODE in BIG5 coding system.
Return the corresponding character.  */)
  (lisp_value code)
{
  return decode_char_of (code, Vbig5_coding_system, big5_code_charset);
}

DEFUN ("encode-big5-char", Fencode_big5_char, Sencode_big5_char, 1, 1, 0,
       doc: /* Encode the Big5 character CH to BIG5 coding system.
Return the corresponding character code in Big5.  */)
  (lisp_value ch)
{
  return encode_char_of (ch, true);
}

void
defsubr_coding_sjis_big5 (void)
{
  Vsjis_coding_system = Vbig5_coding_system = Qnil;
  staticpro (&Vsjis_coding_system);
  staticpro (&Vbig5_coding_system);
  defsubr (&Sdecode_sjis_char);
  defsubr (&Sencode_sjis_char);
  defsubr (&Sdecode_big5_char);
  defsubr (&Sencode_big5_char);
}
