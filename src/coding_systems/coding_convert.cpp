// The conversion driver, conversion of buffers and strings, and the
// raw-text and UTF-8 codecs.
//
// The object functions copy the source text into native memory before the
// driver runs, and the driver writes into a native area grown by
// reallocation; the result then becomes a string or is inserted into a
// buffer.  No codec ever holds a pointer into Lisp data.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef __SSE2__
# include <emmintrin.h>
#endif

#include "coding_systems/coding.h"
#include "lisp_objects/alloc.h"
#include "coding_systems/coding_internal.h"
#include "coding_systems/coding_codec.h"
#include "coding_systems/coding_utf8_scan.h"
#include "characters/character.h"
#include "characters/charset.h"
#include "buffers/buffer.h"
#include "buffers/textprop.h"
#include "lisp_library/fns.h"

// The charbuf holds at most this many ints per pass, and this many more
// than the source needs.
constexpr int CHARBUF_MAX = 16384;
constexpr int CHARBUF_EXTRA = 16;

// Owns a malloc'ed destination area however the conversion ends.
struct native_area
{
  unsigned char *p = nullptr;
  ~native_area () { free (p); }
};

// Fresh memory costs a page fault per page on first use, which for the
// many megabytes of a large conversion takes longer than converting:
// areas that big ask for huge pages.  Advice only.
constexpr size_t HUGE_PAGE_MIN = size_t (8) << 20;

static void
advise_large_area (void *p, size_t n)
{
  // The whole block: the destination grows by realloc, which must be able
  // to grow its mapping in place.
  if (n >= HUGE_PAGE_MIN)
    advise_huge_block (p);
}

// A native area of N bytes for conversion output.
static unsigned char *
allocate_area (size_t n)
{
  auto *p = static_cast<unsigned char *> (xmalloc (n));
  advise_large_area (p, n);
  return p;
}

void
record_conversion_result (coding_system *coding, coding_result_code result)
{
  coding->result = result;
  switch (result)
    {
    case coding_result_code::insufficient_source:
      Vlast_code_conversion_error = Qinsufficient_source;
      break;
    case coding_result_code::invalid_src:
      Vlast_code_conversion_error = Qinvalid_source;
      break;
    case coding_result_code::interrupted:
      Vlast_code_conversion_error = Qinterrupted;
      break;
    default:
      break;
    }
}

unsigned char *
alloc_destination (coding_system *coding, ptrdiff_t nbytes, unsigned char *dst)
{
  ptrdiff_t offset = dst - coding->destination;
  ptrdiff_t size;
  if (__builtin_add_overflow (coding->dst_bytes, nbytes, &size))
    string_overflow ();
  size = std::max (size, coding->dst_bytes * 2);
  unsigned char *p = static_cast<unsigned char *> (realloc (coding->destination, size));
  if (!p)
    memory_full (size);
  advise_large_area (p, size);
  coding->destination = p;
  coding->dst_bytes = size;
  return p + offset;
}

// ---- Detection ----

// Whether the line ends of CODING's source are still to be found out.
static bool
eol_undecided (coding_system *coding)
{
  return !inhibit_eol_conversion && VECTORP (coding_id_eol_type (coding->id));
}

ptrdiff_t
check_ascii (coding_system *coding)
{
  const unsigned char *p = coding->source, *end = p + coding->src_bytes;
  const unsigned char *stop;
  if (eol_undecided (coding))
    {
      int seen = 0;
      stop = skip_ascii_run<true> (p, end, &seen);
      coding->eol_seen |= seen;
    }
  else
    {
      stop = skip_ascii_run<false> (p, end, nullptr);
      if (memchr (p, '\n', stop - p))
        coding->eol_seen |= EOL_SEEN_LF;
    }
  coding->head_ascii = stop - p;
  return coding->head_ascii;
}

ptrdiff_t
check_utf_8 (coding_system *coding)
{
  if (coding->head_ascii < 0)
    check_ascii (coding);
  const unsigned char *end = coding->source + coding->src_bytes;
  const unsigned char *p = coding->source + coding->head_ascii;
  int seen = 0;
  utf_8_scan s = (eol_undecided (coding) ? scan_valid_utf_8<true> (p, end, &seen)
                  : scan_valid_utf_8<false> (p, end, nullptr));
  if (s.stop != end)
    return -1;
  coding->eol_seen |= seen;
  return coding->head_ascii + s.chars;
}

// ---- Raw text ----

void
decode_coding_raw_text (coding_system *coding)
{
  bool eol_dos = (!inhibit_eol_conversion && EQ (coding_id_eol_type (coding->id), Qdos));
  coding->text_at_source = true;
  coding->consumed_char = coding->src_chars;
  coding->consumed = coding->src_bytes;
  if (eol_dos && coding->src_bytes > 0 && coding->source[coding->src_bytes - 1] == '\r')
    {
      coding->consumed_char--;
      coding->consumed--;
      record_conversion_result (coding, coding_result_code::insufficient_source);
    }
  else
    record_conversion_result (coding, coding_result_code::success);
}

// Emit at DST, for a multibyte destination, each byte of character C in
// the internal encoding (a raw byte: the byte itself), adding their
// number to *PRODUCED.
static unsigned char *
emit_char_bytes (coding_system *coding, unsigned char *dst, int c, ptrdiff_t *produced)
{
  if (CHAR_BYTE8_P (c))
    {
      ++*produced;
      return emit_byte (coding, dst, CHAR_TO_BYTE8 (c));
    }
  unsigned char form[MAX_MULTIBYTE_LENGTH];
  int len = CHAR_STRING (c, form);
  for (int i = 0; i < len; i++)
    dst = emit_byte (coding, dst, form[i]);
  *produced += len;
  return dst;
}

bool
encode_coding_raw_text (coding_system *coding)
{
  const int *buf = coding->charbuf, *end = buf + coding->charbuf_used;
  unsigned char *dst = ensure_room (coding, (end - buf) * (coding->dst_multibyte ? 10 : 5));
  ptrdiff_t produced_chars = 0;
  for (; buf < end; buf++)
    {
      int c = *buf;
      if (c < 0)
        continue;
      if (coding->dst_multibyte)
        {
          if (ASCII_CHAR_P (c) || !coding->src_multibyte)
            {
              dst = emit_byte (coding, dst, c & 0xFF);
              produced_chars++;
            }
          else
            dst = emit_char_bytes (coding, dst, c, &produced_chars);
        }
      else
        {
          unsigned char *start = dst;
          if (!coding->src_multibyte)
            *dst++ = static_cast<unsigned char> (c & 0xFF);
          else if (CHAR_BYTE8_P (c))
            *dst++ = static_cast<unsigned char> (CHAR_TO_BYTE8 (c));
          else
            dst += CHAR_STRING (c, dst);
          produced_chars += dst - start;
        }
    }
  return record_encoded (coding, dst, produced_chars);
}

// ---- UTF-8 ----

bool
detect_coding_utf_8 (coding_system *coding, coding_detect_masks *masks)
{
  constexpr int all = ((1 << coding_category_utf_8_auto) | (1 << coding_category_utf_8_nosig)
                       | (1 << coding_category_utf_8_sig));
  masks->examined |= all;
  ptrdiff_t head = coding->head_ascii < 0 ? 0 : coding->head_ascii;
  byte_fetcher f { coding, coding->source + head, coding->source + coding->src_bytes,
                   coding->src_multibyte };
  ptrdiff_t nchars = head;
  bool bom = false;
  if (head == 0 && coding->src_bytes > 3 && coding->source[0] == 0xEF
      && coding->source[1] == 0xBB && coding->source[2] == 0xBF)
    {
      bom = true;
      f.p += 3;
      nchars++;
    }
  const unsigned char *unit_start = f.p;
  // Whether all that was passed over is valid as the decoder takes it,
  // which lets the decoding of a unibyte source copy it.
  bool strict = !f.multibyte;
  for (;;)
    {
      // Valid text of a unibyte source goes by in runs; ASCII, and a
      // multibyte source's characters, each count as one.
      if (!f.multibyte)
        {
          utf_8_scan s = scan_valid_utf_8<false> (f.p, f.end, nullptr);
          f.p = s.stop;
          nchars += s.chars;
        }
      else
        nchars += f.skip_inert_counting ();
      unit_start = f.p;
      int c;
      if (!f.fetch (&c))
        break;
      if (c < 0x80)
        {
          nchars++;
          if (c == '\r' && f.p < f.end && *f.p == '\n')
            {
              f.p++;
              nchars++;
            }
          continue;
        }
      int more = c >= 0xC0 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2
                 : c >= 0xF0 && c <= 0xF7 ? 3 : -1;
      if (more < 0)
        {
          masks->excluded |= all;
          return false;
        }
      bool cut = false;
      for (int i = 0; i < more; i++)
        {
          int d;
          if (!f.fetch (&d))
            {
              cut = true;
              break;
            }
          if (d < 0x80 || d > 0xBF)
            {
              masks->excluded |= all;
              return false;
            }
        }
      if (cut)
        {
          if (coding->mode & CODING_MODE_LAST_BLOCK)
            {
              masks->excluded |= all;
              return false;
            }
          break;
        }
      // The strict scan stopped here: the decoder takes this unit for
      // raw bytes, whatever detection makes of it.
      strict = false;
      nchars++;
    }
  if (bom)
    masks->found |= all;
  else
    {
      masks->excluded |= 1 << coding_category_utf_8_sig;
      if (nchars < coding->src_bytes)
        masks->found |= (1 << coding_category_utf_8_auto) | (1 << coding_category_utf_8_nosig);
    }
  // The decoding takes these for the source's own characters only when
  // they are what the decoder would make of it.
  coding->detected_utf8_bytes = strict ? unit_start - coding->source : -1;
  coding->detected_utf8_chars = strict ? nchars : -1;
  return true;
}

// What read_utf_8_unit gives for a unit that is no character, and for
// one that the end of the source cuts.
constexpr int UTF_8_UNIT_INVALID = -1, UTF_8_UNIT_CUT = -2;

// The decoder's reading of the unit whose first byte C1 (80 or more) F
// has just given: the character of a sequence of two to five bytes that
// it accepts, F past it; else UTF_8_UNIT_INVALID, the caller taking C1
// alone as a raw byte, or UTF_8_UNIT_CUT.  Adds the bytes fetched after
// C1 to *FETCHED.
static inline int
read_utf_8_unit (int c1, byte_fetcher &f, ptrdiff_t *fetched)
{
  eassert (c1 >= 0x80 && c1 <= 0xFF);
  int len = (c1 >= 0xC2 && c1 <= 0xDF ? 2 : c1 >= 0xE0 && c1 <= 0xEF ? 3
             : c1 >= 0xF0 && c1 <= 0xF7 ? 4 : c1 >= 0xF8 && c1 <= 0xFB ? 5 : 0);
  if (len == 0)
    return UTF_8_UNIT_INVALID;
  int code = len == 2 ? c1 & 0x1F : len == 3 ? c1 & 0x0F : len == 4 ? c1 & 0x07 : c1 & 0x03;
  for (int i = 1; i < len; i++)
    {
      int d;
      if (!f.fetch (&d))
        return UTF_8_UNIT_CUT;
      ++*fetched;
      if (d < 0x80 || d > 0xBF)
        return UTF_8_UNIT_INVALID;
      code = (code << 6) | (d & 0x3F);
    }
  bool valid = (len == 2 ? code >= 0x80
                : len == 3 ? code >= 0x800 && (code < 0xD800 || code > 0xDFFF)
                : len == 4 ? code >= 0x10000 : code >= 0x200000 && code <= MAX_CHAR);
  return valid ? code : UTF_8_UNIT_INVALID;
}

void
decode_coding_utf_8 (coding_system *coding)
{
  decode_state ds (coding);
  bool eol_dos = (!inhibit_eol_conversion && EQ (coding_id_eol_type (coding->id), Qdos));

  if (coding->spec.utf_8_bom != 1)
    {
      int b1, b2, b3;
      const unsigned char *start = ds.f.p;
      if (!ds.f.fetch (&b1))
        goto no_more_source;
      if (b1 == 0xEF)
        {
          if (!ds.f.fetch (&b2) || !ds.f.fetch (&b3))
            {
              ds.f.p = start;
              ds.unit_start = start;
              record_conversion_result (coding, coding_result_code::insufficient_source);
              goto finish;
            }
          if (b2 != 0xBB || b3 != 0xBF)
            ds.f.p = start;
        }
      else
        ds.f.p = start;
      coding->spec.utf_8_bom = 1;
    }

  for (;;)
    {
      ds.begin_unit ();
      if (ds.charbuf >= ds.charbuf_end)
        break;
      // A run of ASCII from a unibyte source goes over in one step; a CR
      // under dos line ends takes the slow way, which keeps it with its LF.
      if (!ds.f.multibyte)
        {
          const unsigned char *p = ds.f.p;
          ptrdiff_t room = std::min<ptrdiff_t> (ds.charbuf_end - ds.charbuf, ds.f.end - p);
          const unsigned char *stop = p + room;
          while (p < stop && *p < 0x80 && (*p != '\r' || !eol_dos))
            *ds.charbuf++ = *p++;
          ds.consumed_chars += p - ds.f.p;
          ds.f.p = p;
          if (p != ds.unit_start)
            continue;
        }
      int c1;
      if (!ds.f.fetch (&c1))
        goto no_more_source;
      ds.consumed_chars++;
      if (c1 < 0)
        {
          *ds.charbuf++ = -c1;
          continue;
        }
      if (c1 < 0x80)
        {
          if (c1 == '\r' && eol_dos)
            {
              // The CR stays with its LF in one block.
              if (ds.f.p >= ds.f.end)
                {
                  ds.rewind ();
                  record_conversion_result (coding, coding_result_code::insufficient_source);
                  goto finish;
                }
            }
          *ds.charbuf++ = c1;
          continue;
        }
      int code = read_utf_8_unit (c1, ds.f, &ds.consumed_chars);
      if (code == UTF_8_UNIT_CUT)
        goto no_more_source;
      if (code >= 0)
        {
          *ds.charbuf++ = code;
          continue;
        }
      // Not a sequence: its first byte alone, as a raw byte.
      *ds.charbuf++ = ds.reread_invalid ();
    }
  goto finish;

no_more_source:
  if (ds.f.p != ds.unit_start)
    record_conversion_result (coding, coding_result_code::insufficient_source);
  ds.rewind ();

finish:
  ds.finish (ds.unit_start);
}

bool
encode_coding_utf_8 (coding_system *coding)
{
  const int *buf = coding->charbuf, *end = buf + coding->charbuf_used;
  ptrdiff_t produced_chars = 0;
  const int room = coding->dst_multibyte ? 10 : 5;
  unsigned char *dst = ensure_room (coding, (end - buf) * room + 3);
  if (coding->spec.utf_8_bom != 1)
    {
      dst = emit_byte (coding, dst, 0xEF);
      dst = emit_byte (coding, dst, 0xBB);
      dst = emit_byte (coding, dst, 0xBF);
      produced_chars += 3;
      coding->spec.utf_8_bom = 1;
    }
  if (coding->dst_multibyte)
    for (; buf < end; buf++)
      {
        int c = *buf;
        if (c >= 0)
          dst = emit_char_bytes (coding, dst, c, &produced_chars);
      }
  else
    {
      unsigned char *start = dst;
      for (; buf < end; buf++)
        {
          int c = *buf;
          if (c < 0x80)
            {
              if (c >= 0)
                *dst++ = static_cast<unsigned char> (c);
            }
          else if (CHAR_BYTE8_P (c))
            *dst++ = static_cast<unsigned char> (CHAR_TO_BYTE8 (c));
          else
            dst += CHAR_STRING (c, dst);
        }
      produced_chars += dst - start;
    }
  return record_encoded (coding, dst, produced_chars);
}

// ---- The driver ----

// ---- Translation ----

// The entry of TABLE (a char-table or a list of them) for *C: nil when
// there is none or it is a character, which then replaces *C; else a
// vector of characters, or a list of (FROM . TO) pairs.
static lisp_value
translation_entry (lisp_value table, int *c)
{
  if (CHAR_TABLE_P (table))
    {
      lisp_value val = CHAR_TABLE_REF (table, *c);
      if (CHARACTERP (val))
        {
          *c = int (XFIXNUM (val));
          return Qnil;
        }
      return val;
    }
  // Each table translates what the one before it gave; the first entry
  // that is not a character ends the walk.
  for (lisp_value l = table; CONSP (l); l = XCDR (l))
    {
      if (!CHAR_TABLE_P (XCAR (l)))
        continue;
      lisp_value val = CHAR_TABLE_REF (XCAR (l), *c);
      if (CHARACTERP (val))
        *c = int (XFIXNUM (val));
      else if (!NILP (val))
        return val;
    }
  return Qnil;
}

// What ENTRY makes of the N characters at BUF (the first being the one
// looked up): a character or a vector to put in their place, with *LEN
// the characters it covers; nil when nothing matches; t when BUF ends
// before some FROM could be compared.
static lisp_value
match_translation (lisp_value entry, const int *buf, int n, int *len)
{
  *len = 1;
  if (VECTORP (entry))
    return entry;
  for (; CONSP (entry); entry = XCDR (entry))
    {
      lisp_value pair = XCAR (entry);
      if (!CONSP (pair) || !VECTORP (XCAR (pair)))
        continue;
      lisp_value from = XCAR (pair);
      ptrdiff_t m = ASIZE (from);
      ptrdiff_t i = 0;
      for (; i < m && i < n; i++)
        if (!FIXNUMP (AREF (from, i)) || XFIXNUM (AREF (from, i)) != buf[i])
          break;
      if (i < m && i < n)
        continue;
      if (i < m)
        return Qt;
      *len = int (m);
      return XCDR (pair);
    }
  return Qnil;
}

// Write the decoded characters (or, with text_at_source, the consumed
// source) at the end of the destination, through TABLE; the number of
// charbuf ints left over when a translation needs characters that the
// next pass brings (never when LAST).
static int
produce_chars (coding_system *coding, ptrdiff_t source_start, lisp_value table, bool last)
{
  if (coding->text_at_source)
    {
      const unsigned char *src = coding->source + source_start;
      const unsigned char *src_end = coding->source + coding->consumed;
      ptrdiff_t n = src_end - src;
      if (coding->src_multibyte && !coding->dst_multibyte)
        {
          unsigned char *dst = ensure_room (coding, n);
          ptrdiff_t chars = 0;
          while (src < src_end)
            {
              int len;
              int c = string_char (src, &len);
              src += len;
              if (ASCII_CHAR_P (c))
                *dst++ = static_cast<unsigned char> (c);
              else if (CHAR_BYTE8_P (c))
                *dst++ = static_cast<unsigned char> (CHAR_TO_BYTE8 (c));
              else
                {
                  record_conversion_result (coding, coding_result_code::invalid_src);
                  *dst++ = static_cast<unsigned char> (-c & 0xFF);
                }
              chars++;
            }
          coding->produced = dst - coding->destination;
          coding->produced_char += chars;
        }
      else if (!coding->src_multibyte && coding->dst_multibyte)
        {
          unsigned char *dst = ensure_room (coding, 2 * n);
          for (; src < src_end; src++)
            if (*src < 0x80)
              *dst++ = *src;
            else
              dst += CHAR_STRING (BYTE8_TO_CHAR (*src), dst);
          coding->produced = dst - coding->destination;
          coding->produced_char += n;
        }
      else
        {
          unsigned char *dst = ensure_room (coding, n);
          memcpy (dst, src, n);
          coding->produced += n;
          coding->produced_char += (coding->src_multibyte
                                    ? multibyte_chars_in_text (src, n) : n);
        }
      return 0;
    }
  const int *buf = coding->charbuf, *end = buf + coding->charbuf_used;
  unsigned char *dst = ensure_room (coding, (end - buf) * MAX_MULTIBYTE_LENGTH);
  ptrdiff_t chars = 0;
  // Kept in a local: the stores through DST could otherwise be taken to
  // change it.
  const bool multibyte = coding->dst_multibyte;
  auto put = [multibyte, &dst, &chars] (int c) {
    if (multibyte)
      dst += CHAR_STRING (c, dst);
    else if (CHAR_BYTE8_P (c))
      *dst++ = static_cast<unsigned char> (CHAR_TO_BYTE8 (c));
    else if (c < 0x100)
      *dst++ = static_cast<unsigned char> (c);
    else
      dst += CHAR_STRING (c, dst);
    chars++;
  };
  int carry = 0;
  // ASCII is written at once unless a translation table may change it.
  const bool untranslated = NILP (table);
  // After a window of sixteen that was not all ASCII, the next try starts
  // past it, so that text dense in other characters pays little.
  const int *window_end = buf;
  for (; buf < end; buf++)
    {
#ifdef __SSE2__
      if (untranslated && buf >= window_end && end - buf >= 16)
        {
          // Sixteen ints narrowed at once; those up to the first that is
          // not ASCII count.
          const __m128i *in = reinterpret_cast<const __m128i *> (buf);
          __m128i a = _mm_loadu_si128 (in), b = _mm_loadu_si128 (in + 1);
          __m128i c2 = _mm_loadu_si128 (in + 2), d = _mm_loadu_si128 (in + 3);
          const __m128i high = _mm_set1_epi32 (~0x7F), zero = _mm_setzero_si128 ();
          auto ascii = [&] (__m128i x) { return _mm_cmpeq_epi32 (_mm_and_si128 (x, high), zero); };
          __m128i ok = _mm_packs_epi16 (_mm_packs_epi32 (ascii (a), ascii (b)),
                                        _mm_packs_epi32 (ascii (c2), ascii (d)));
          unsigned mask = unsigned (_mm_movemask_epi8 (ok));
          _mm_storeu_si128 (reinterpret_cast<__m128i *> (dst),
                            _mm_packus_epi16 (_mm_packs_epi32 (a, b), _mm_packs_epi32 (c2, d)));
          int k = mask == 0xFFFF ? 16 : __builtin_ctz (~mask);
          window_end = buf + 16;
          dst += k, chars += k, buf += k;
          if (k == 16)
            {
              buf--;
              continue;
            }
        }
#endif
      int c = *buf;
      if (multibyte && untranslated && unsigned (c) < 0x800)
        {
          // One or two bytes, chosen without a branch: in text that mixes
          // ASCII and Latin letters a branch here is mispredicted often.
          const bool two = c >= 0x80;
          dst[0] = static_cast<unsigned char> (two ? 0xC0 | (c >> 6) : c);
          dst[1] = static_cast<unsigned char> (0x80 | (c & 0x3F));
          dst += 1 + two;
          chars++;
          continue;
        }
      if (c >= 0 && c < 0x80 && untranslated)
        {
          *dst++ = static_cast<unsigned char> (c);
          chars++;
          continue;
        }
      if (c < 0)
        {
          // An annotation.  A charset run becomes a `charset' property
          // once the text is in place; compositions are not made here.
          if (c == -CODING_ANNOTATION_CHARSET_LENGTH && end - buf >= CODING_ANNOTATION_CHARSET_LENGTH
              && buf[1] == CODING_ANNOTATION_CHARSET && coding->charset_runs)
            {
              ptrdiff_t pos = coding->produced_char + chars;
              coding->charset_runs->push_back ({ pos - buf[2], pos, buf[3] });
            }
          buf += -c - 1;
          continue;
        }
      if (!NILP (table))
        {
          lisp_value entry = translation_entry (table, &c);
          if (!NILP (entry))
            {
              int len;
              lisp_value to = match_translation (entry, buf, int (end - buf), &len);
              if (EQ (to, Qt) && !last)
                {
                  // The rest waits for the characters of the next pass.
                  carry = int (end - buf);
                  break;
                }
              if (CHARACTERP (to) || VECTORP (to))
                {
                  ptrdiff_t n = VECTORP (to) ? ASIZE (to) : 1;
                  // Room for the replacement and for what follows it.
                  coding->produced = dst - coding->destination;
                  dst = ensure_room (coding, (n + (end - buf)) * MAX_MULTIBYTE_LENGTH);
                  if (CHARACTERP (to))
                    put (int (XFIXNUM (to)));
                  else
                    for (ptrdiff_t i = 0; i < n; i++)
                      if (CHARACTERP (AREF (to, i)))
                        put (int (XFIXNUM (AREF (to, i))));
                  buf += len - 1;
                  continue;
                }
            }
        }
      put (c);
    }
  coding->produced = dst - coding->destination;
  coding->produced_char += chars;
  return carry;
}

// Shift the charset runs of CODING past the CRs that dos line ends took
// out: CR_CHARS holds the character offset of each, ascending.
static void
shift_charset_runs (coding_system *coding, const std::vector<ptrdiff_t> &cr_chars)
{
  for (charset_run &r : *coding->charset_runs)
    {
      r.from -= std::lower_bound (cr_chars.begin (), cr_chars.end (), r.from) - cr_chars.begin ();
      r.to -= std::lower_bound (cr_chars.begin (), cr_chars.end (), r.to) - cr_chars.begin ();
    }
}

// Turn the line ends of the produced bytes into LF by the coding system's
// end-of-line type, choosing the variant first when it is undecided.
static void
decode_eol (coding_system *coding)
{
  lisp_value eol_type = coding_id_eol_type (coding->id);
  if (EQ (eol_type, Qunix) || inhibit_eol_conversion)
    return;
  unsigned char *p = coding->destination, *end = p + coding->produced;
  if (VECTORP (eol_type))
    {
      int seen = 0;
      for (unsigned char *q = p; q < end; q++)
        if (*q == '\n')
          seen |= EOL_SEEN_LF;
        else if (*q == '\r')
          {
            if (q + 1 < end && q[1] == '\n')
              {
                seen |= EOL_SEEN_CRLF;
                q++;
              }
            else
              seen |= EOL_SEEN_CR;
          }
      if (seen == (EOL_SEEN_CR | EOL_SEEN_CRLF))
        seen = EOL_SEEN_CRLF;
      else if (seen & (seen - 1))
        seen = EOL_SEEN_LF;
      coding->eol_seen |= seen;
      if (seen == EOL_SEEN_NONE)
        return;
      eol_type = adjust_coding_eol_type (coding, seen);
    }
  if (EQ (eol_type, Qmac))
    {
      for (unsigned char *q = p; (q = static_cast<unsigned char *> (memchr (q, '\r', end - q)));)
        *q++ = '\n';
    }
  else if (EQ (eol_type, Qdos))
    {
      unsigned char *w = p;
      ptrdiff_t removed = 0;
      // Where the removed CRs stood, in characters, when charset runs
      // must follow the text.
      const bool track = coding->charset_runs && !coding->charset_runs->empty ();
      std::vector<ptrdiff_t> cr_chars;
      // Characters of the text before Q, CRs included.
      ptrdiff_t counted_chars = 0;
      for (unsigned char *q = p; q < end;)
        {
          unsigned char *cr = static_cast<unsigned char *> (memchr (q, '\r', end - q));
          unsigned char *stop = cr ? cr : end;
          if (track)
            {
              // Each segment is counted while still in place: once moved,
              // its bytes lie over those of the segments before it.
              counted_chars += (coding->dst_multibyte ? multibyte_chars_in_text (q, stop - q)
                                                      : stop - q);
              if (cr)
                {
                  if (cr + 1 < end && cr[1] == '\n')
                    cr_chars.push_back (counted_chars);
                  counted_chars++;
                }
            }
          if (w != q)
            memmove (w, q, stop - q);
          w += stop - q;
          q = stop;
          if (!cr)
            break;
          if (cr + 1 < end && cr[1] == '\n')
            removed++;
          else
            *w++ = '\r';
          q = cr + 1;
        }
      coding->produced -= removed;
      coding->produced_char -= removed;
      if (track)
        shift_charset_runs (coding, cr_chars);
    }
}

// Decode the whole of CODING's source, unibyte UTF-8, into multibyte
// text as decode_coding_utf_8 and the driver would, but in one pass:
// stretches that are valid UTF-8 are copied as they are, and each unit
// between them is read as the decoder reads it.
static void
decode_utf_8_direct (coding_system *coding)
{
  const unsigned char *src = coding->source, *end = src + coding->src_bytes;
  if (coding->spec.utf_8_bom != 1 && coding->src_bytes >= 3 && src[0] == 0xEF
      && src[1] == 0xBB && src[2] == 0xBF)
    src += 3;
  coding->spec.utf_8_bom = 1;
  byte_fetcher f { coding, src, end, false };
  ptrdiff_t chars = 0;
  bool all_valid = true;
  while (f.p < end)
    {
      eassert (coding->produced <= coding->dst_bytes);
      utf_8_scan s = scan_valid_utf_8<false> (f.p, end, nullptr);
      ptrdiff_t n = s.stop - f.p;
      // Room for the stretch and for the one unit after it.
      unsigned char *dst = ensure_room (coding, n + MAX_MULTIBYTE_LENGTH);
      memcpy (dst, f.p, n);
      dst += n;
      chars += s.chars;
      f.p = s.stop;
      if (f.p < end)
        {
          all_valid = false;
          const unsigned char *unit_start = f.p;
          int c1;
          f.fetch (&c1);
          ptrdiff_t fetched = 0;
          int c = read_utf_8_unit (c1, f, &fetched);
          if (c == UTF_8_UNIT_CUT)
            // The driver would give each byte left for itself; so does
            // the next round, byte by byte.
            record_conversion_result (coding, coding_result_code::insufficient_source);
          if (c < 0)
            {
              f.p = unit_start + 1;
              c = BYTE8_TO_CHAR (c1);
            }
          dst += CHAR_STRING (c, dst);
          chars++;
        }
      coding->produced = dst - coding->destination;
    }
  // The decoder leaves a last CR for the LF of a next block that never
  // comes, and says so.
  if (!all_valid && !inhibit_eol_conversion && EQ (coding_id_eol_type (coding->id), Qdos)
      && end > src && end[-1] == '\r')
    record_conversion_result (coding, coding_result_code::insufficient_source);
  coding->produced_char = chars;
  // A unibyte source has as many characters as bytes.
  coding->consumed = coding->consumed_char = coding->src_bytes;
}

void
decode_coding (coding_system *coding)
{
  coding->consumed = coding->consumed_char = 0;
  coding->produced = coding->produced_char = 0;
  coding->text_at_source = false;
  record_conversion_result (coding, coding_result_code::success);

  lisp_value table = get_translation_table (coding_id_attrs (coding->id), false, nullptr);
  // A CCL decoder runs a program state of its own through this conversion.
  ccl_program ccl_state;
  if (coding->decoder == decode_coding_ccl)
    {
      setup_ccl_program (&ccl_state, AREF (coding_id_attrs (coding->id),
                                           coding_attr_ccl_decoder));
      coding->spec.ccl = &ccl_state;
    }

  // Unibyte UTF-8 into multibyte text goes without the charbuf: valid
  // stretches are their own decoding.  The signature is first decided as
  // the decoder decides it, which needs three bytes when the first is EF.
  if (coding->decoder == decode_coding_utf_8 && NILP (table) && !coding->src_multibyte
      && coding->dst_multibyte && (coding->mode & CODING_MODE_LAST_BLOCK)
      && (coding->spec.utf_8_bom == 1 || coding->src_bytes >= 3
          || (coding->src_bytes > 0 && coding->source[0] != 0xEF)))
    {
      decode_utf_8_direct (coding);
      decode_eol (coding);
      return;
    }
  // A composition that a codec carried from the previous block comes back
  // in front of the text: room for it however short the text.
  int size = int (std::min<ptrdiff_t> (coding->src_bytes + CHARBUF_EXTRA, CHARBUF_MAX)
                  + COMPOSITION_PENDING_MAX);
  std::vector<int> charbuf (size);
  coding->charbuf = charbuf.data ();
  coding->charbuf_size = size;

  int carry = 0;
  do
    {
      ptrdiff_t start = coding->consumed;
      coding->annotated = false;
      coding->charbuf_used = carry;
      coding->decoder (coding);
      int used = coding->charbuf_used;
      carry = produce_chars (coding, start, table, false);
      // Characters a translation still waits on go to the front.
      if (carry)
        memmove (coding->charbuf, coding->charbuf + used - carry, carry * sizeof (int));
      if (coding->consumed == start && used == carry)
        break;
    }
  while (coding->result == coding_result_code::insufficient_dst
         || (coding->consumed < coding->src_bytes
             && (coding->result == coding_result_code::success
                 || coding->result == coding_result_code::invalid_src)));
  if (carry)
    {
      coding->charbuf_used = carry;
      coding->text_at_source = false;
      produce_chars (coding, coding->consumed, table, true);
    }

  coding->carryover_bytes = 0;
  if (coding->consumed < coding->src_bytes)
    {
      const unsigned char *p = coding->source + coding->consumed;
      const unsigned char *end = coding->source + coding->src_bytes;
      if (coding->mode & CODING_MODE_LAST_BLOCK)
        {
          // What a cut-off unit left: one raw byte each.
          coding->charbuf_used = 0;
          coding->text_at_source = false;
          while (p < end)
            {
              int c = *p;
              if (coding->src_multibyte && CHAR_BYTE8_HEAD_P (c) && p + 1 < end)
                {
                  c = BYTE8_TO_CHAR (((c & 1) << 6) | (p[1] & 0x3F) | 0x80);
                  p += 2;
                }
              else
                {
                  c = c < 0x80 ? c : BYTE8_TO_CHAR (c);
                  p++;
                }
              coding->charbuf[coding->charbuf_used++] = c;
            }
          produce_chars (coding, coding->consumed, Qnil, true);
        }
      else
        {
          int n = int (std::min<ptrdiff_t> (end - p, CODING_CARRYOVER_MAX));
          memcpy (coding->carryover, p, n);
          coding->carryover_bytes = n;
        }
      coding->consumed = coding->src_bytes;
    }
  decode_eol (coding);
  coding->charbuf = nullptr;
  if (coding->decoder == decode_coding_ccl)
    coding->spec.ccl = nullptr;
}

// Read the characters of the multibyte text P..END into *BUF, up to
// BUF_END, turning LF into CR LF (DOS) or CR (MAC); count them in *CHARS.
// Where the next position is.
static const unsigned char *
consume_plain_chars (const unsigned char *p, const unsigned char *end, int **bufp,
                     int *buf_end, bool dos, bool mac, ptrdiff_t *chars)
{
  int *buf = *bufp;
  ptrdiff_t n = 0;
  const bool unix_eol = !dos && !mac;
  // As in produce_chars, a window that was not all ASCII is not tried
  // again.
  const unsigned char *window_end = p;
  while (buf < buf_end && p < end)
    {
#ifdef __SSE2__
      if (p >= window_end && buf_end - buf >= 16 && end - p >= 16)
        {
          // Sixteen bytes widened at once; those up to the first that is
          // not plain ASCII count.
          __m128i v = _mm_loadu_si128 (reinterpret_cast<const __m128i *> (p));
          unsigned stop = unsigned (_mm_movemask_epi8 (v));
          if (!unix_eol)
            stop |= unsigned (_mm_movemask_epi8 (_mm_cmpeq_epi8 (v, _mm_set1_epi8 ('\n'))));
          const __m128i zero = _mm_setzero_si128 ();
          __m128i lo = _mm_unpacklo_epi8 (v, zero), hi = _mm_unpackhi_epi8 (v, zero);
          __m128i *out = reinterpret_cast<__m128i *> (buf);
          _mm_storeu_si128 (out, _mm_unpacklo_epi16 (lo, zero));
          _mm_storeu_si128 (out + 1, _mm_unpackhi_epi16 (lo, zero));
          _mm_storeu_si128 (out + 2, _mm_unpacklo_epi16 (hi, zero));
          _mm_storeu_si128 (out + 3, _mm_unpackhi_epi16 (hi, zero));
          int k = stop ? __builtin_ctz (stop) : 16;
          window_end = p + 16;
          buf += k, p += k, n += k;
          if (k == 16)
            continue;
        }
#endif
      int c = *p;
      if (c < 0x80)
        {
          p++;
          if (c == '\n')
            {
              if (dos)
                *buf++ = '\r';
              else if (mac)
                c = '\r';
            }
        }
      else
        {
          int len;
          c = string_char (p, &len);
          p += len;
        }
      *buf++ = c;
      n++;
    }
  *bufp = buf;
  *chars += n;
  return p;
}

// Fill the charbuf with the characters that follow the consumed ones,
// line ends converted for encoding, through TABLE, which may match up to
// LOOKAHEAD characters at a time.
static void
consume_chars (coding_system *coding, const unsigned char **pos, const unsigned char *end,
               lisp_value table, int lookahead, ptrdiff_t *next_run)
{
  // Charset runs of the source's `charset' property are announced to
  // encoders that ask for them: at position *NEXT_RUN (characters from
  // the start of the source) the next run begins.
  const bool annotate = ((coding->common_flags & CODING_ANNOTATE_CHARSET_MASK)
                         == CODING_ANNOTATE_CHARSET_MASK
                         && !NILP (coding->src_object));
  lisp_value eol_type = coding_id_eol_type (coding->id);
  if (inhibit_eol_conversion || VECTORP (eol_type))
    eol_type = Qunix;
  bool dos = EQ (eol_type, Qdos), mac = EQ (eol_type, Qmac);
  int *buf = coding->charbuf, *buf_end = buf + coding->charbuf_size - 6;
  const unsigned char *p = *pos;
  // The raw-text and CCL encoders take each byte of a unibyte source as
  // it is.
  bool raw = raw_text_coding_system_p (coding) || coding->encoder == encode_coding_ccl;
  ptrdiff_t chars = 0;
  // One character of the source at Q, and its length.
  auto read_char = [coding, raw, end] (const unsigned char *q, int *len) {
    if (coding->src_multibyte)
      return string_char (q, len);
    *len = 1;
    if (raw || *q < 0x80)
      return int (*q);
    int n = valid_form_length (q, end, false);
    if (n > 0)
      {
        *len = n;
        return STRING_CHAR (q);
      }
    return BYTE8_TO_CHAR (*q);
  };
  if (!annotate && NILP (table) && coding->src_multibyte
      && !(coding->mode & CODING_MODE_SELECTIVE_DISPLAY))
    {
      // Plain characters: nothing but line ends can change.
      p = consume_plain_chars (p, end, &buf, buf_end, dos, mac, &chars);
      coding->consumed_char += chars;
      coding->consumed = p - coding->source;
      coding->charbuf_used = int (buf - coding->charbuf);
      *pos = p;
      return;
    }
  std::vector<int> ahead;
  while (buf < buf_end && p < end)
    {
      ptrdiff_t at = coding->consumed_char + chars;
      if (annotate && at >= *next_run)
        {
          if (buf_end - buf < CODING_ANNOTATION_CHARSET_LENGTH + 1)
            break;
          lisp_value where = make_fixnum (coding->src_pos + at);
          lisp_value name = Fget_text_property (where, Qcharset, coding->src_object);
          lisp_value attrs = SYMBOLP (name) ? charset_symbol_attributes (name) : Qnil;
          *buf++ = -CODING_ANNOTATION_CHARSET_LENGTH;
          *buf++ = CODING_ANNOTATION_CHARSET;
          *buf++ = 0;
          *buf++ = NILP (attrs) ? -1 : int (XFIXNUM (AREF (attrs, charset_id)));
          coding->annotated = true;
          lisp_value limit = make_fixnum (coding->src_pos + coding->src_chars);
          lisp_value next = Fnext_single_property_change (where, Qcharset, coding->src_object,
                                                          limit);
          *next_run = XFIXNUM (next) - coding->src_pos;
        }
      int len;
      int c = read_char (p, &len);
      int *unit_start = buf;
      if (c == '\r' && (coding->mode & CODING_MODE_SELECTIVE_DISPLAY))
        c = '\n';
      if (c == '\n')
        {
          if (dos)
            *buf++ = '\r';
          else if (mac)
            c = '\r';
        }
      lisp_value entry = NILP (table) ? Qnil : translation_entry (table, &c);
      if (NILP (entry))
        {
          *buf++ = c;
          p += len;
          chars++;
          continue;
        }
      // The character and those after it that a FROM may cover.
      ahead.assign (1, c);
      const unsigned char *q = p + len;
      while (int (ahead.size ()) < lookahead && q < end)
        {
          int n;
          ahead.push_back (read_char (q, &n));
          q += n;
        }
      int covered;
      lisp_value to = match_translation (entry, ahead.data (), int (ahead.size ()), &covered);
      if (VECTORP (to) && ASIZE (to) > buf_end - buf)
        {
          // The next fill takes this character again.
          buf = unit_start;
          break;
        }
      if (CHARACTERP (to) || VECTORP (to))
        {
          if (CHARACTERP (to))
            *buf++ = int (XFIXNUM (to));
          else
            for (ptrdiff_t i = 0; i < ASIZE (to); i++)
              if (CHARACTERP (AREF (to, i)))
                *buf++ = int (XFIXNUM (AREF (to, i)));
          // Skip the source characters that the match covered.
          for (int i = 0; i < covered; i++)
            {
              int n;
              read_char (p, &n);
              p += n;
              chars++;
            }
          continue;
        }
      *buf++ = c;
      p += len;
      chars++;
    }
  coding->consumed_char += chars;
  coding->consumed = p - coding->source;
  coding->charbuf_used = int (buf - coding->charbuf);
  *pos = p;
}

// UTF-8 from the internal form to bytes: the form is UTF-8 already but for
// raw bytes (two-byte forms led by C0 or C1) and line ends, so runs of
// other bytes are copied as they are.
static void
encode_utf_8_fast (coding_system *coding, lisp_value eol_type)
{
  bool dos = EQ (eol_type, Qdos), mac = EQ (eol_type, Qmac);
  bool unix_eol = !dos && !mac;
  const unsigned char *p = coding->source, *end = p + coding->src_bytes;
  unsigned char *dst = ensure_room (coding, coding->src_bytes * (dos ? 2 : 1));
  while (p < end)
    {
      const unsigned char *q = p;
      if (unix_eol)
        while (q < end && (*q & 0xFE) != 0xC0)
          q++;
      else
        while (q < end && (*q & 0xFE) != 0xC0 && *q != '\n')
          q++;
      memcpy (dst, p, q - p);
      dst += q - p;
      if (q == end)
        break;
      if (*q == '\n')
        {
          if (dos)
            *dst++ = '\r';
          *dst++ = mac ? '\r' : '\n';
          p = q + 1;
        }
      else
        {
          *dst++ = static_cast<unsigned char> (CHAR_TO_BYTE8 (STRING_CHAR (q)));
          p = q + 2;
        }
    }
  coding->produced = dst - coding->destination;
  coding->produced_char = coding->produced;
  coding->consumed = coding->src_bytes;
  coding->consumed_char = coding->src_chars;
}

void
encode_coding (coding_system *coding)
{
  coding->consumed = coding->consumed_char = 0;
  coding->produced = coding->produced_char = 0;
  record_conversion_result (coding, coding_result_code::success);
  int lookahead = 1;
  lisp_value table = (raw_text_coding_system_p (coding) ? Qnil
                      : get_translation_table (coding_id_attrs (coding->id), true, &lookahead));
  if (coding->encoder == encode_coding_utf_8 && NILP (table) && coding->src_multibyte
      && !coding->dst_multibyte
      && coding->spec.utf_8_bom == 1 && !(coding->mode & CODING_MODE_SELECTIVE_DISPLAY))
    {
      lisp_value eol_type = coding_id_eol_type (coding->id);
      if (inhibit_eol_conversion || VECTORP (eol_type))
        eol_type = Qunix;
      encode_utf_8_fast (coding, eol_type);
      return;
    }
  ccl_program ccl_state;
  if (coding->encoder == encode_coding_ccl)
    {
      setup_ccl_program (&ccl_state, AREF (coding_id_attrs (coding->id),
                                           coding_attr_ccl_encoder));
      coding->spec.ccl = &ccl_state;
    }
  int size = int (std::min<ptrdiff_t> (coding->src_chars + CHARBUF_EXTRA, CHARBUF_MAX));
  std::vector<int> charbuf (size);
  coding->charbuf = charbuf.data ();
  coding->charbuf_size = size;
  const unsigned char *p = coding->source, *end = p + coding->src_bytes;
  ptrdiff_t next_run = 0;
  // The encoders' charset lookups last the conversion; the record does
  // not point at them once it returns, however it returns.
  charset_lookup_cache cache (coding->src_chars);
  struct cache_use
  {
    coding_system *coding;
    ~cache_use () { coding->charset_cache = nullptr; }
  } use { coding };
  coding->charset_cache = &cache;
  do
    {
      coding->annotated = false;
      consume_chars (coding, &p, end, table, lookahead, &next_run);
      int saved_mode = coding->mode;
      if (coding->consumed_char < coding->src_chars)
        coding->mode &= ~CODING_MODE_LAST_BLOCK;
      coding->encoder (coding);
      coding->mode = saved_mode;
    }
  while (coding->consumed_char < coding->src_chars && p < end);
  coding->charbuf = nullptr;
  if (coding->encoder == encode_coding_ccl)
    coding->spec.ccl = nullptr;
}

// ---- Converting objects ----

// The bytes FROM_BYTE..TO_BYTE of the current buffer.
static std::string
buffer_bytes (ptrdiff_t from, ptrdiff_t from_byte, ptrdiff_t to, ptrdiff_t to_byte)
{
  if (from < GPT () && GPT () < to)
    move_gap_both (from, from_byte);
  return std::string (reinterpret_cast<const char *> (BYTE_POS_ADDR (from_byte)),
                      to_byte - from_byte);
}

// Put the charset runs that the decoder of CODING reported on the text it
// produced, which begins at START of OBJECT (a buffer position, or 0 in a
// string), as the `charset' property.
static void
put_charset_runs (coding_system *coding, lisp_value object, ptrdiff_t start)
{
  if (!coding->charset_runs)
    return;
  for (const charset_run &r : *coding->charset_runs)
    {
      ptrdiff_t from = std::max<ptrdiff_t> (r.from, 0);
      ptrdiff_t to = std::min (r.to, coding->produced_char);
      if (from < to && r.id >= 0 && r.id < charset_table_used)
        Fput_text_property (make_fixnum (start + from), make_fixnum (start + to), Qcharset,
                            CHARSET_NAME (CHARSET_FROM_ID (r.id)), object);
    }
}

// ---- The work buffer ----

// The work buffer kept for reuse, and whether a conversion holds it; a
// conversion that needs one while it is held (a post-read function that
// decodes, say) makes a fresh buffer instead.
static lisp_value Vcode_conversion_reused_workbuf;
static lisp_value Vcode_conversion_workbuf_name;
static bool reused_workbuf_in_use;

// Unwind of a conversion: (BUFFER . WORK-BUFFER).  The reused work buffer
// is released, another is killed; BUFFER becomes current again.
static void
code_conversion_restore (lisp_value arg)
{
  lisp_value current = XCAR (arg), workbuf = XCDR (arg);
  if (!NILP (workbuf))
    {
      if (EQ (workbuf, Vcode_conversion_reused_workbuf))
        reused_workbuf_in_use = false;
      else if (!NILP (Fbuffer_live_p (workbuf)))
        Fkill_buffer (workbuf);
    }
  if (!NILP (Fbuffer_live_p (current)))
    set_buffer_internal (XBUFFER (current));
}

// Record the unwind of a conversion and, WITH_WORK_BUF, return an empty
// work buffer of the given multibyteness, without hooks or undo; else nil.
// The current buffer stays.
static lisp_value
code_conversion_save (bool with_work_buf, bool multibyte)
{
  lisp_value workbuf = Qnil;
  if (with_work_buf)
    {
      if (reused_workbuf_in_use)
        workbuf = Fget_buffer_create (Fgenerate_new_buffer_name (Vcode_conversion_workbuf_name,
                                                                 Qnil),
                                      Qt);
      else
        {
          if (NILP (Vcode_conversion_reused_workbuf)
              || NILP (Fbuffer_live_p (Vcode_conversion_reused_workbuf)))
            Vcode_conversion_reused_workbuf = Fget_buffer_create (Vcode_conversion_workbuf_name, Qt);
          workbuf = Vcode_conversion_reused_workbuf;
        }
    }
  record_unwind_protect (code_conversion_restore, Fcons (Fcurrent_buffer (), workbuf));
  if (!NILP (workbuf))
    {
      buffer *current = current_buffer;
      set_buffer_internal (XBUFFER (workbuf));
      Fset (Fmake_local_variable (Qinhibit_modification_hooks), Qt);
      Ferase_buffer ();
      current_buffer->undo_list = Qt;
      current_buffer->enable_multibyte_characters = multibyte ? Qt : Qnil;
      set_buffer_internal (current);
      if (EQ (workbuf, Vcode_conversion_reused_workbuf))
        reused_workbuf_in_use = true;
    }
  return workbuf;
}

// Unwind: kill BUFFER unless it is gone already.
static void
kill_buffer_if_live_coding (lisp_value buffer)
{
  if (!NILP (Fbuffer_live_p (buffer)))
    Fkill_buffer (buffer);
}

// Unwind: put back the undo list of a buffer, (UNDO-LIST . BUFFER).
static void
coding_restore_undo_list (lisp_value arg)
{
  lisp_value buf = XCDR (arg);
  if (!NILP (Fbuffer_live_p (buf)))
    XBUFFER (buf)->undo_list = XCAR (arg);
}

// Run the post-read conversion FN of CODING over the text just decoded
// at POS of buffer BUF, with undo off; errors propagate unless
// CATCH_ERRORS, which turns them into a nil value.  The text's size
// follows what FN did.
static void
run_post_read_conversion (coding_system *coding, lisp_value fn, buffer *buf, ptrdiff_t pos,
                          bool catch_errors)
{
  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_current_buffer ();
  set_buffer_internal (buf);
  record_unwind_protect (coding_restore_undo_list,
                         Fcons (buf->undo_list, make_lisp_vectorlike (buf)));
  buf->undo_list = Qt;
  ptrdiff_t old_z = Z (), old_z_byte = Z_BYTE ();
  set_point (pos);
  lisp_value args[] = { fn, make_fixnum (coding->produced_char) };
  lisp_value val = catch_errors ? safe_funcall (2, args) : Ffuncall (2, args);
  CHECK_FIXNAT (val);
  coding->produced_char += Z () - old_z;
  coding->produced += Z_BYTE () - old_z_byte;
  unbind_to (count, Qnil);
}

// Markers of the current buffer that an in-place conversion of FROM..TO
// must place itself: those at TO that stay before text inserted there, and
// those at FROM that advance over it.
static lisp_value
markers_to_move (ptrdiff_t from, ptrdiff_t to)
{
  lisp_value list = Qnil;
  for (lisp_marker *m = current_buffer->text->markers; m; m = m->next)
    if ((m->charpos == to && !m->insertion_type) || (m->charpos == from && m->insertion_type))
      list = Fcons (make_lisp_vectorlike (m), list);
  return list;
}

// Put text CODING produced in place of FROM..TO of the current buffer,
// whose original point was OPOINT, and place MARKERS.
static void
replace_in_place (coding_system *coding, ptrdiff_t from, ptrdiff_t from_byte, ptrdiff_t to,
                  ptrdiff_t opoint, lisp_value markers, lisp_value post_read)
{
  ptrdiff_t nchars = coding->produced_char, nbytes = coding->produced;
  if (!BUF_MULTIBYTE_P (current_buffer))
    nchars = nbytes;
  set_point_both (from, from_byte);
  // The change was prepared for when the old text went.
  insert_1_both (reinterpret_cast<const char *> (coding->destination), nchars, nbytes, false,
                 false, coding->insert_before_markers);
  signal_after_change (from, to - from, nchars);
  put_charset_runs (coding, Fcurrent_buffer (), from);
  if (!NILP (post_read))
    {
      coding->produced_char = nchars;
      run_post_read_conversion (coding, post_read, current_buffer, from, true);
      nchars = coding->produced_char;
      nbytes = coding->produced;
      if (!BUF_MULTIBYTE_P (current_buffer))
        nchars = nbytes;
    }
  ptrdiff_t delta = nchars - (to - from);
  if (opoint < from)
    set_point (opoint);
  else if (opoint < to)
    set_point (from);
  else
    set_point (opoint + delta);
  for (lisp_value l = markers; CONSP (l); l = XCDR (l))
    {
      lisp_marker *m = XMARKER (XCAR (l));
      if (m->buffer != current_buffer)
        continue;
      m->charpos = m->insertion_type ? from : from + nchars;
      m->bytepos = m->insertion_type ? from_byte : from_byte + nbytes;
    }
}

// Insert what CODING produced at point of buffer DST.
static void
insert_at_point (coding_system *coding, lisp_value dst)
{
  set_buffer_internal (XBUFFER (dst));
  ptrdiff_t nchars = coding->produced_char, nbytes = coding->produced;
  if (!BUF_MULTIBYTE_P (current_buffer))
    nchars = nbytes;
  ptrdiff_t pt = PT (), pt_byte = PT_BYTE ();
  insert_1_both (reinterpret_cast<const char *> (coding->destination), nchars, nbytes, false,
                 true, coding->insert_before_markers);
  // The text goes in after point, which stays.
  set_point_both (pt, pt_byte);
  signal_after_change (pt, 0, nchars);
  coding->dst_pos = pt;
}

// The result of a conversion to a new string.
static lisp_value
produced_string (coding_system *coding)
{
  return make_specified_string (reinterpret_cast<const char *> (coding->destination),
                                coding->produced_char, coding->produced,
                                coding->dst_multibyte);
}

// This call's text ends the conversion unless CODING's caller says more
// follows.
static inline void
mark_last_block (coding_system *coding)
{
  if (coding->mode & CODING_MODE_MORE_INPUT)
    coding->mode &= ~CODING_MODE_LAST_BLOCK;
  else
    coding->mode |= CODING_MODE_LAST_BLOCK;
}

// Convert FROM..TO of SRC_OBJECT by CODING into DST_OBJECT, decoding or
// encoding.
static void
convert_object (coding_system *coding, lisp_value src_object, ptrdiff_t from,
                ptrdiff_t from_byte, ptrdiff_t to, ptrdiff_t to_byte, lisp_value dst_object,
                bool encodep)
{
  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_current_buffer ();
  lisp_value saved_deactivate_mark = Vdeactivate_mark;
  std::string text;
  bool in_place = BUFFERP (src_object) && EQ (src_object, dst_object);
  lisp_value markers = Qnil;
  ptrdiff_t opoint = 0;
  lisp_value annotation_source = Qnil;
  coding->src_object = src_object;
  coding->src_chars = to - from;
  coding->src_bytes = to_byte - from_byte;
  lisp_value pre_write = (encodep ? AREF (coding_id_attrs (coding->id), coding_attr_pre_write)
                                  : Qnil);
  // The text a pre-write conversion works on, in a work buffer.
  lisp_value pre_write_buffer
    = NILP (pre_write) ? Qnil : code_conversion_save (true, (STRINGP (src_object)
                                                             ? STRING_MULTIBYTE (src_object)
                                                             : BUFFERP (src_object)
                                                             ? BUF_MULTIBYTE_P (XBUFFER (src_object))
                                                             : coding->src_chars < coding->src_bytes));
  // These encoders run no Lisp and allocate no Lisp object, so nothing
  // can move the text while they read it: it is used where it is.
  const bool direct = (encodep && !in_place && NILP (pre_write)
                       && (coding->encoder == encode_coding_utf_8
                           || coding->encoder == encode_coding_utf_16
                           || coding->encoder == encode_coding_raw_text));
  const unsigned char *direct_source = nullptr;
  if (STRINGP (src_object))
    {
      if (direct)
        direct_source = SDATA (src_object) + from_byte;
      else
        text.assign (SSDATA (src_object) + from_byte, to_byte - from_byte);
      coding->src_multibyte = STRING_MULTIBYTE (src_object);
    }
  else if (BUFFERP (src_object))
    {
      set_buffer_internal (XBUFFER (src_object));
      coding->src_multibyte = BUF_MULTIBYTE_P (current_buffer);
      if (in_place)
        {
          opoint = PT ();
          prepare_to_modify_buffer (from, to, &from);
          from_byte = CHAR_TO_BYTE (from);
          to = from + coding->src_chars;
          to_byte = CHAR_TO_BYTE (to);
          markers = markers_to_move (from, to);
        }
      if (direct)
        {
          if (from < GPT () && GPT () < to)
            move_gap_both (from, from_byte);
          direct_source = BYTE_POS_ADDR (from_byte);
        }
      else
        text = buffer_bytes (from, from_byte, to, to_byte);
      coding->src_bytes = to_byte - from_byte;
      if (!NILP (pre_write_buffer))
        {
          // The text with its properties, before it goes.
          buffer *source = current_buffer;
          set_buffer_internal (XBUFFER (pre_write_buffer));
          insert_from_buffer (source, from, to - from, false);
          set_buffer_internal (source);
        }
      if (in_place)
        {
          // Charset runs are read from the text's properties, which go
          // with it: keep them in a string.
          if (encodep && (coding->common_flags & CODING_ANNOTATE_CHARSET_MASK)
                           == CODING_ANNOTATE_CHARSET_MASK)
            annotation_source = Fbuffer_substring (make_fixnum (from), make_fixnum (to));
          del_range_2 (from, from_byte, to, to_byte, false);
        }
    }
  else
    // Native memory cannot move: it is used where it is.
    coding->src_multibyte = coding->src_chars < coding->src_bytes;
  if (direct_source)
    coding->source = direct_source;
  else if (STRINGP (src_object) || BUFFERP (src_object))
    coding->source = reinterpret_cast<const unsigned char *> (text.data ());
  else
    coding->source += from_byte;
  // Where the source's characters are in SRC_OBJECT, for the charset
  // runs of its text properties.
  coding->src_pos = coding->src_pos_byte = 0;
  if (!NILP (annotation_source))
    coding->src_object = annotation_source;
  else if (in_place || !(STRINGP (src_object) || BUFFERP (src_object)))
    coding->src_object = Qnil;
  else
    {
      coding->src_pos = from;
      coding->src_pos_byte = from_byte;
    }

  if (!NILP (pre_write_buffer))
    {
      buffer *back = current_buffer;
      set_buffer_internal (XBUFFER (pre_write_buffer));
      if (STRINGP (src_object))
        insert_from_string (src_object, from, from_byte, to - from, to_byte - from_byte, false);
      else if (!BUFFERP (src_object))
        insert_1_both (reinterpret_cast<const char *> (coding->source), coding->src_chars,
                       coding->src_bytes, false, false, false);
      // Errors in the function are ignored: what the buffer then holds is
      // encoded.
      lisp_value args[] = { pre_write, make_fixnum (BEG), make_fixnum (Z ()) };
      safe_funcall (3, args);
      if (current_buffer != XBUFFER (pre_write_buffer))
        // The function made another buffer current: that one holds the
        // text, and goes when the conversion ends.
        record_unwind_protect (kill_buffer_if_live_coding, Fcurrent_buffer ());
      text = buffer_bytes (BEG, BEG_BYTE, Z (), Z_BYTE ());
      coding->source = reinterpret_cast<const unsigned char *> (text.data ());
      coding->src_chars = Z () - BEG;
      coding->src_bytes = Z_BYTE () - BEG_BYTE;
      coding->src_multibyte = BUF_MULTIBYTE_P (current_buffer);
      coding->src_object = Fcurrent_buffer ();
      coding->src_pos = BEG;
      coding->src_pos_byte = BEG_BYTE;
      set_buffer_internal (back);
    }

  // A native destination belongs to the caller; any other is ours.
  native_area area;
  if (!NILP (dst_object))
    {
      coding->destination = nullptr;
      coding->dst_bytes = 0;
    }
  if (encodep)
    coding->dst_multibyte = BUFFERP (dst_object) && BUF_MULTIBYTE_P (XBUFFER (dst_object));
  else
    coding->dst_multibyte = (BUFFERP (dst_object) ? BUF_MULTIBYTE_P (XBUFFER (dst_object))
                             : !(coding->common_flags & CODING_FOR_UNIBYTE_MASK));
  if (!encodep && (coding->common_flags & CODING_REQUIRE_DETECTION_MASK))
    {
      // Unless more follows, the whole text is at hand: detection may
      // count a cut-off unit against a category.
      mark_last_block (coding);
      coding->head_ascii = -1;
      coding->eol_seen = EOL_SEEN_NONE;
      detect_coding (coding);
      // A string takes the multibyteness of the coding system chosen.
      if (!BUFFERP (dst_object))
        coding->dst_multibyte = !(coding->common_flags & CODING_FOR_UNIBYTE_MASK);
    }
  if (!NILP (dst_object))
    {
      coding->destination = allocate_area (std::max<ptrdiff_t> (coding->src_bytes, 16));
      coding->dst_bytes = std::max<ptrdiff_t> (coding->src_bytes, 16);
      area.p = coding->destination;
    }
  mark_last_block (coding);
  // Charset runs are kept for multibyte text that goes into a buffer or
  // a string.
  std::vector<charset_run> charset_runs;
  struct runs_guard
  {
    coding_system *coding;
    ~runs_guard () { coding->charset_runs = nullptr; }
  } guard { coding };
  if (!encodep && coding->dst_multibyte && !NILP (dst_object))
    coding->charset_runs = &charset_runs;
  if (encodep)
    encode_coding (coding);
  else
    decode_coding (coding);
  area.p = NILP (dst_object) ? nullptr : coding->destination;

  lisp_value post_read = (encodep ? Qnil
                          : AREF (coding_id_attrs (coding->id), coding_attr_post_read));
  if (!NILP (post_read) && !BUFFERP (dst_object))
    {
      // The text goes through a work buffer, where the function runs.
      lisp_value work = code_conversion_save (true, coding->dst_multibyte);
      insert_at_point (coding, work);
      put_charset_runs (coding, work, BEG);
      run_post_read_conversion (coding, post_read, XBUFFER (work), BEG, true);
      set_buffer_internal (XBUFFER (work));
      if (EQ (dst_object, Qt))
        coding->dst_object = Fbuffer_string ();
      else
        {
          // Back into the caller's area, grown when it is short.
          std::string out = buffer_bytes (BEG, BEG_BYTE, Z (), Z_BYTE ());
          if (coding->dst_bytes < ptrdiff_t (out.size ()))
            alloc_destination (coding, out.size () - coding->dst_bytes, coding->destination);
          memcpy (coding->destination, out.data (), out.size ());
          coding->produced = out.size ();
          coding->produced_char = Z () - BEG;
          coding->dst_object = Qnil;
        }
    }
  else if (EQ (dst_object, Qt))
    {
      coding->dst_object = produced_string (coding);
      put_charset_runs (coding, coding->dst_object, 0);
    }
  else if (in_place)
    {
      replace_in_place (coding, from, from_byte, to, opoint, markers, post_read);
      coding->dst_object = dst_object;
    }
  else if (BUFFERP (dst_object))
    {
      insert_at_point (coding, dst_object);
      put_charset_runs (coding, dst_object, coding->dst_pos);
      if (!NILP (post_read))
        run_post_read_conversion (coding, post_read, XBUFFER (dst_object), coding->dst_pos, true);
      coding->dst_object = dst_object;
    }
  else
    coding->dst_object = Qnil;
  Vdeactivate_mark = saved_deactivate_mark;
  unbind_to (count, Qnil);
}

void
decode_coding_object (coding_system *coding, lisp_value src_object, ptrdiff_t from,
                      ptrdiff_t from_byte, ptrdiff_t to, ptrdiff_t to_byte, lisp_value dst_object)
{
  convert_object (coding, src_object, from, from_byte, to, to_byte, dst_object, false);
}

void
encode_coding_object (coding_system *coding, lisp_value src_object, ptrdiff_t from,
                      ptrdiff_t from_byte, ptrdiff_t to, ptrdiff_t to_byte, lisp_value dst_object)
{
  convert_object (coding, src_object, from, from_byte, to, to_byte, dst_object, true);
}

void
decode_coding_gap (coding_system *coding, ptrdiff_t nbytes)
{
  buffer_text *t = current_buffer->text;
  unsigned char *gap_end = t->beg + t->gpt_byte - 1 + t->gap_size;
  coding->src_object = make_lisp_vectorlike (current_buffer);
  coding->src_chars = coding->src_bytes = nbytes;
  coding->src_pos = coding->src_pos_byte = -nbytes;
  coding->src_multibyte = false;
  coding->source = gap_end - nbytes;
  coding->head_ascii = coding->detected_utf8_bytes = coding->detected_utf8_chars = -1;
  coding->eol_seen = EOL_SEEN_NONE;
  if (coding->common_flags & CODING_REQUIRE_DETECTION_MASK)
    {
      mark_last_block (coding);
      detect_coding (coding);
    }
  lisp_value attrs = coding_id_attrs (coding->id);
  ptrdiff_t chars = -1;
  // UTF-8 with a signature is no ASCII superset only at its start, which
  // the fast path handles.
  if (!disable_ascii_optimization
      && (!NILP (AREF (attrs, coding_attr_ascii_compat))
          || EQ (AREF (attrs, coding_attr_type), Qutf_8))
      && NILP (AREF (attrs, coding_attr_post_read))
      && NILP (get_translation_table (attrs, false, nullptr)))
    {
      chars = coding->head_ascii < 0 ? check_ascii (coding) : coding->head_ascii;
      if (chars < nbytes)
        {
          if (EQ (AREF (attrs, coding_attr_type), Qutf_8))
            {
              chars = (coding->detected_utf8_bytes == coding->src_bytes
                       ? coding->detected_utf8_chars : check_utf_8 (coding));
              if (chars >= 0 && coding->spec.utf_8_bom != 1 && coding->head_ascii == 0
                  && nbytes >= 3 && coding->source[0] == 0xEF && coding->source[1] == 0xBB
                  && coding->source[2] == 0xBF)
                {
                  // The signature is no part of the text.
                  chars--;
                  nbytes -= 3;
                  coding->src_bytes -= 3;
                  coding->source += 3;
                }
            }
          else
            chars = -1;
        }
    }
  if (chars >= 0)
    {
      lisp_value eol_type = coding_id_eol_type (coding->id);
      if (inhibit_eol_conversion)
        eol_type = Qunix;
      if (VECTORP (eol_type) && coding->eol_seen != EOL_SEEN_NONE)
        eol_type = adjust_coding_eol_type (coding, coding->eol_seen);
      unsigned char *start = gap_end - nbytes;
      if (EQ (eol_type, Qmac))
        for (unsigned char *q = start; (q = static_cast<unsigned char *> (memchr (q, '\r', gap_end - q)));)
          *q++ = '\n';
      else if (EQ (eol_type, Qdos))
        {
          // Toward the gap's end, dropping each CR before a LF: the text
          // between two such CRs moves as a block, last block first.
          unsigned char *w = gap_end, *block_end = gap_end;
          for (unsigned char *q = gap_end;;)
            {
              auto *lf = static_cast<unsigned char *> (memrchr (start, '\n', q - start));
              if (!lf)
                break;
              q = lf;
              if (lf > start && lf[-1] == '\r')
                {
                  ptrdiff_t n = block_end - lf;
                  w -= n;
                  memmove (w, lf, n);
                  block_end = q = lf - 1;
                }
            }
          w -= block_end - start;
          memmove (w, start, block_end - start);
          eassert (start <= w && w <= gap_end);
          ptrdiff_t removed = nbytes - (gap_end - w);
          nbytes -= removed;
          chars -= removed;
        }
      coding->produced = nbytes;
      coding->produced_char = chars;
      insert_from_gap (chars, nbytes, true, coding->insert_before_markers);
      return;
    }
  // The full driver.  These decoders run no Lisp and allocate no Lisp
  // object, so the bytes are read where they are, in the gap; others read
  // a copy.
  std::string text;
  if (coding->decoder != decode_coding_utf_8 && coding->decoder != decode_coding_utf_16
      && coding->decoder != decode_coding_raw_text)
    {
      text.assign (reinterpret_cast<const char *> (coding->source), nbytes);
      coding->source = reinterpret_cast<const unsigned char *> (text.data ());
    }
  mark_last_block (coding);
  native_area area;
  coding->dst_bytes = std::max<ptrdiff_t> (nbytes, 16);
  coding->destination = area.p = allocate_area (coding->dst_bytes);
  decode_coding (coding);
  area.p = coding->destination;
  if (PT () != GPT ())
    move_gap_both (PT (), PT_BYTE ());
  if (GAP_SIZE () < coding->produced)
    make_gap (coding->produced - GAP_SIZE ());
  memcpy (BUF_GPT_ADDR (current_buffer), coding->destination, coding->produced);
  ptrdiff_t pos = PT ();
  insert_from_gap (coding->produced_char, coding->produced, false, coding->insert_before_markers);
  // Errors of the post-read conversion reach the file reader.
  lisp_value post_read = AREF (coding_id_attrs (coding->id), coding_attr_post_read);
  if (!NILP (post_read))
    run_post_read_conversion (coding, post_read, current_buffer, pos, false);
}

// ---- Strings and regions ----

bool
string_ascii_p (lisp_value string)
{
  const unsigned char *p = SDATA (string);
  for (ptrdiff_t i = 0; i < SBYTES (string); i++)
    if (p[i] >= 0x80)
      return false;
  return true;
}

lisp_value
code_convert_string (lisp_value string, lisp_value coding_sym, lisp_value dst_object,
                     bool encodep, bool nocopy, bool norecord)
{
  CHECK_STRING (string);
  if (NILP (coding_sym))
    {
      if (!norecord)
        Vlast_coding_system_used = Qno_conversion;
      if (NILP (dst_object))
        return nocopy ? string : Fcopy_sequence (string);
      coding_sym = Qno_conversion;
    }
  else
    Fcheck_coding_system (coding_sym);
  if (NILP (dst_object))
    dst_object = Qt;
  else if (!EQ (dst_object, Qt))
    CHECK_BUFFER (dst_object);

  coding_system coding {};
  setup_coding_system (coding_sym, &coding);
  coding.mode |= CODING_MODE_LAST_BLOCK;

  if (EQ (dst_object, Qt))
    {
      lisp_value attrs = coding_id_attrs (coding.id);
      lisp_value eol_type = coding_id_eol_type (coding.id);
      bool ascii = STRING_MULTIBYTE (string) ? SCHARS (string) == SBYTES (string)
                                              : string_ascii_p (string);
      if (!NILP (AREF (attrs, coding_attr_ascii_compat)) && ascii
          && NILP (get_translation_table (attrs, encodep, nullptr))
          && NILP (AREF (attrs, encodep ? coding_attr_pre_write : coding_attr_post_read))
          && (EQ (eol_type, Qunix) || inhibit_eol_conversion
              || !memchr (SDATA (string), encodep ? '\n' : '\r', SBYTES (string))))
        {
          if (!norecord)
            Vlast_coding_system_used = coding_sym;
          if (nocopy)
            return string;
          return (encodep ? make_unibyte_string (SSDATA (string), SBYTES (string))
                          : make_multibyte_string (SSDATA (string), SBYTES (string),
                                                   SBYTES (string)));
        }
    }
  else
    invalidate_buffer_caches (XBUFFER (dst_object), BUF_PT (XBUFFER (dst_object)),
                              BUF_PT (XBUFFER (dst_object)));

  if (encodep)
    encode_coding_object (&coding, string, 0, 0, SCHARS (string), SBYTES (string), dst_object);
  else
    decode_coding_object (&coding, string, 0, 0, SCHARS (string), SBYTES (string), dst_object);
  if (!norecord)
    Vlast_coding_system_used = coding_id_name (coding.id);
  return BUFFERP (dst_object) ? make_fixnum (coding.produced_char) : coding.dst_object;
}

lisp_value
code_convert_string_norecord (lisp_value string, lisp_value coding_system, bool encodep)
{
  return code_convert_string (string, coding_system, Qt, encodep, false, true);
}

static lisp_value
code_convert_region (lisp_value start, lisp_value end, lisp_value coding_sym,
                     lisp_value dst_object, bool encodep)
{
  if (NILP (coding_sym))
    coding_sym = Qno_conversion;
  else
    Fcheck_coding_system (coding_sym);
  if (NILP (dst_object))
    dst_object = make_lisp_vectorlike (current_buffer);
  else if (!EQ (dst_object, Qt))
    CHECK_BUFFER (dst_object);
  validate_region (&start, &end);
  ptrdiff_t from = XFIXNUM (start), to = XFIXNUM (end);
  ptrdiff_t from_byte = CHAR_TO_BYTE (from), to_byte = CHAR_TO_BYTE (to);
  coding_system coding {};
  setup_coding_system (coding_sym, &coding);
  coding.mode |= CODING_MODE_LAST_BLOCK;
  if (BUFFERP (dst_object) && XBUFFER (dst_object) != current_buffer)
    invalidate_buffer_caches (XBUFFER (dst_object), BUF_PT (XBUFFER (dst_object)),
                              BUF_PT (XBUFFER (dst_object)));
  lisp_value src = make_lisp_vectorlike (current_buffer);
  if (encodep)
    encode_coding_object (&coding, src, from, from_byte, to, to_byte, dst_object);
  else
    decode_coding_object (&coding, src, from, from_byte, to, to_byte, dst_object);
  Vlast_coding_system_used = coding_id_name (coding.id);
  return BUFFERP (dst_object) ? make_fixnum (coding.produced_char) : coding.dst_object;
}

DEFUN ("decode-coding-region", Fdecode_coding_region, Sdecode_coding_region, 3, 4,
       "r\nzCoding system: ",
       doc: /* Decode the current region from the specified coding system.
Interactively, prompt for the coding system to decode the region.

What's meant by \"decoding\" is transforming bytes into text
(characters).  If, for instance, you have a region that contains data
that represents the two bytes #xc2 #xa9, after calling this function
with the utf-8 coding system, the region will contain the single
character ?\\N{COPYRIGHT SIGN}.

When called from a program, takes four arguments:
	START, END, CODING-SYSTEM, and DESTINATION.
START and END are buffer positions.

Optional 4th arguments DESTINATION specifies where the decoded text goes.
If nil, the region between START and END is replaced by the decoded text.
If buffer, the decoded text is inserted in that buffer after point (point
does not move).  If that buffer is unibyte, it receives the individual
bytes of the internal representation of the decoded text.
In those cases, the length of the decoded text is returned.
If DESTINATION is t, the decoded text is returned.

This function sets `last-coding-system-used' to the precise coding system
used (which may be different from CODING-SYSTEM if CODING-SYSTEM is
not fully specified.)  */)
  (lisp_value start, lisp_value end, lisp_value coding_system, lisp_value destination)
{
  return code_convert_region (start, end, coding_system, destination, false);
}

DEFUN ("encode-coding-region", Fencode_coding_region, Sencode_coding_region, 3, 4,
       "r\nzCoding system: ",
       doc: /* Encode the current region using the specified coding system.
Interactively, prompt for the coding system to encode the region, and
replace the region with the bytes that are the result of the encoding.

When called from a program, takes four arguments:
	START, END, CODING-SYSTEM and DESTINATION.
START and END are buffer positions.

Optional 4th argument DESTINATION specifies where the encoded text goes.
If nil, the region between START and END is replaced by the encoded text.
If buffer, the encoded text is inserted in that buffer after point (point
does not move).
In those cases, the length of the encoded text is returned.
If DESTINATION is t, the encoded text is returned.

This function sets `last-coding-system-used' to the precise coding system
used (which may be different from CODING-SYSTEM if CODING-SYSTEM is
not fully specified.)  */)
  (lisp_value start, lisp_value end, lisp_value coding_system, lisp_value destination)
{
  return code_convert_region (start, end, coding_system, destination, true);
}

DEFUN ("decode-coding-string", Fdecode_coding_string, Sdecode_coding_string, 2, 4, 0,
       doc: /* Decode STRING which is encoded in CODING-SYSTEM, and return the result.

Optional third arg NOCOPY non-nil means it is OK to return STRING itself
if the decoding operation is trivial.

Optional fourth arg BUFFER non-nil means that the decoded text is
inserted in that buffer after point (point does not move).  In this
case, the return value is the length of the decoded text.  If that
buffer is unibyte, it receives the individual bytes of the internal
representation of the decoded text.

This function sets `last-coding-system-used' to the precise coding system
used (which may be different from CODING-SYSTEM if CODING-SYSTEM is
not fully specified.)  The function does not change the match data.  */)
  (lisp_value string, lisp_value coding_system, lisp_value nocopy, lisp_value buffer)
{
  return code_convert_string (string, coding_system, buffer, false, !NILP (nocopy), false);
}

DEFUN ("encode-coding-string", Fencode_coding_string, Sencode_coding_string, 2, 4, 0,
       doc: /* Encode STRING to CODING-SYSTEM, and return the result.

Optional third arg NOCOPY non-nil means it is OK to return STRING itself
if the encoding operation is trivial.

Optional fourth arg BUFFER non-nil means that the encoded text is
inserted in that buffer after point (point does not move).  In this
case, the return value is the length of the encoded text.

This function sets `last-coding-system-used' to the precise coding system
used (which may be different from CODING-SYSTEM if CODING-SYSTEM is
not fully specified.)  The function does not change the match data.  */)
  (lisp_value string, lisp_value coding_system, lisp_value nocopy, lisp_value buffer)
{
  return code_convert_string (string, coding_system, buffer, true, !NILP (nocopy), false);
}

void
defsubr_coding_convert (void)
{
  Vcode_conversion_reused_workbuf = Qnil;
  staticpro (&Vcode_conversion_reused_workbuf);
  Vcode_conversion_workbuf_name = build_pure_c_string (" *code-conversion-work*");
  staticpro (&Vcode_conversion_workbuf_name);
  defsubr (&Sdecode_coding_region);
  defsubr (&Sencode_coding_region);
  defsubr (&Sdecode_coding_string);
  defsubr (&Sencode_coding_string);
}

// ---- Plain UTF-8 ----

namespace {

enum class utf8_item
{
  text,          // ASCII or a valid sequence, copied as it is
  invalid_byte,  // one byte that starts no character
  over_unicode,  // a whole sequence for a character beyond Unicode
};

// Walk the UTF-8 in P..P+N, calling VISIT (kind, start, length) for each
// item.  A sequence that spells no character (cut off by the end, or by a
// byte outside 80..BF, or not in its shortest form) gives its lead byte as
// one invalid byte and the walk resumes at the next byte, so that every
// pass over the same bytes sees the same items.
template <typename Visit>
void
scan_utf_8 (const unsigned char *p, ptrdiff_t n, Visit visit)
{
  const unsigned char *end = p + n;
  while (p < end)
    {
      if (*p < 0x80)
        {
          const unsigned char *q = p;
          while (q < end && *q < 0x80)
            q++;
          visit (utf8_item::text, p, q - p);
          p = q;
          continue;
        }
      unsigned c = *p;
      int len = (c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3
                 : c >= 0xF0 && c <= 0xF7 ? 4 : c == 0xF8 ? 5 : 0);
      if (len == 0 || end - p < len)
        {
          visit (utf8_item::invalid_byte, p, 1);
          p++;
          continue;
        }
      unsigned code = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : len == 4 ? 0x07 : 0);
      bool complete = true;
      for (int i = 1; i < len; i++)
        {
          if ((p[i] & 0xC0) != 0x80)
            {
              complete = false;
              break;
            }
          code = (code << 6) | (p[i] & 0x3F);
        }
      bool shortest = (len == 2 || (len == 3 && code >= 0x800) || (len == 4 && code >= 0x10000)
                       || (len == 5 && code >= 0x200000 && code <= unsigned (MAX_5_BYTE_CHAR)));
      if (!complete || !shortest)
        {
          visit (utf8_item::invalid_byte, p, 1);
          p++;
          continue;
        }
      visit (len <= 3 || code <= unsigned (MAX_UNICODE_CHAR) ? utf8_item::text
             : utf8_item::over_unicode, p, len);
      p += len;
    }
}

// What a handler makes of one item: its characters and bytes, or false
// when the handler refuses (nil).
struct replacement
{
  bool ok;
  ptrdiff_t chars, bytes;
  std::string text;   // the bytes to write; empty for `ignored'
};

replacement
handler_replacement (lisp_value handler, const unsigned char *p, int len, bool decoding,
                     bool byte_item)
{
  if (NILP (handler))
    return { false, 0, 0, {} };
  if (EQ (handler, Qignored))
    return { true, 0, 0, {} };
  if (CHARACTERP (handler))
    {
      unsigned char form[MAX_MULTIBYTE_LENGTH];
      int n = CHAR_STRING (int (XFIXNUM (handler)), form);
      return { true, 1, n, std::string (reinterpret_cast<char *> (form), n) };
    }
  if (STRINGP (handler))
    {
      lisp_value s = handler;
      if (!STRING_MULTIBYTE (s))
        s = Fstring_to_multibyte (s);
      return { true, SCHARS (s), SBYTES (s), std::string (SSDATA (s), SBYTES (s)) };
    }
  if (!EQ (handler, Qt) && !decoding)
    return { false, 0, 0, {} };
  // t: an invalid byte becomes (or stays) a raw byte; a character beyond
  // Unicode keeps its bytes.
  if (byte_item)
    {
      if (decoding)
        {
          unsigned char form[2];
          int n = CHAR_STRING (BYTE8_TO_CHAR (*p), form);
          return { true, 1, n, std::string (reinterpret_cast<char *> (form), n) };
        }
      return { true, 1, 1, std::string (1, char (*p)) };
    }
  return { true, 1, len, std::string (reinterpret_cast<const char *> (p), len) };
}

}  // namespace

lisp_value
decode_string_utf_8 (lisp_value string, const char *bytes, ptrdiff_t nbytes, lisp_value buffer,
                     bool nocopy, lisp_value handle_8_bit, lisp_value handle_over_uni)
{
  // Both walks run no Lisp (a replacement is a character, a string or
  // t), so the bytes are read in place.
  const unsigned char *src = (STRINGP (string) ? SDATA (string)
                              : reinterpret_cast<const unsigned char *> (bytes));
  ptrdiff_t n = STRINGP (string) ? SBYTES (string) : nbytes;

  // One pass counts, the same walk writes.
  bool refused = false, changed = false;
  ptrdiff_t out_chars = 0, out_bytes = 0;
  scan_utf_8 (src, n, [&] (utf8_item kind, const unsigned char *p, ptrdiff_t len) {
    if (kind == utf8_item::text)
      {
        out_chars += *p < 0x80 ? len : 1;
        out_bytes += len;
        return;
      }
    changed = true;
    replacement r = handler_replacement (kind == utf8_item::invalid_byte ? handle_8_bit
                                         : handle_over_uni, p, int (len), true,
                                         kind == utf8_item::invalid_byte);
    if (!r.ok)
      refused = true;
    out_chars += r.chars;
    out_bytes += r.bytes;
  });
  if (refused)
    return Qnil;
  if (!changed && NILP (buffer) && nocopy && STRINGP (string) && STRING_MULTIBYTE (string))
    return string;

  std::string out;
  out.reserve (out_bytes);
  scan_utf_8 (src, n, [&] (utf8_item kind, const unsigned char *p, ptrdiff_t len) {
    if (kind == utf8_item::text)
      out.append (reinterpret_cast<const char *> (p), len);
    else
      out += handler_replacement (kind == utf8_item::invalid_byte ? handle_8_bit
                                  : handle_over_uni, p, int (len), true,
                                  kind == utf8_item::invalid_byte).text;
  });
  eassert (ptrdiff_t (out.size ()) == out_bytes);
  if (NILP (buffer))
    return make_multibyte_string (out.data (), out_chars, out_bytes);
  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_current_buffer ();
  set_buffer_internal (XBUFFER (buffer));
  if (PT () != GPT ())
    move_gap_both (PT (), PT_BYTE ());
  if (GAP_SIZE () < out_bytes)
    make_gap (out_bytes - GAP_SIZE ());
  memcpy (BUF_GPT_ADDR (current_buffer), out.data (), out_bytes);
  insert_from_gap (out_chars, out_bytes, false, false);
  unbind_to (count, Qnil);
  return make_fixnum (out_chars);
}

lisp_value
encode_string_utf_8 (lisp_value string, lisp_value buffer, bool nocopy, lisp_value handle_8_bit,
                     lisp_value handle_over_uni)
{
  if (NILP (buffer) && nocopy && SCHARS (string) == SBYTES (string)
      && (STRING_MULTIBYTE (string) || string_ascii_p (string)))
    return string;
  // The walk runs no Lisp, so the bytes are read in place.
  const unsigned char *p = SDATA (string);
  const unsigned char *end = p + SBYTES (string);
  bool multibyte = STRING_MULTIBYTE (string);
  std::string out;
  bool changed = false;
  while (p < end)
    {
      int len = 1;
      int c = multibyte ? string_char (p, &len) : *p;
      bool raw = multibyte ? CHAR_BYTE8_P (c) : c >= 0x80;
      if (raw || c > MAX_UNICODE_CHAR)
        {
          changed = true;
          replacement r = (raw ? handler_replacement (handle_8_bit, p, len, false, true)
                               : handler_replacement (handle_over_uni, p, len, false, false));
          if (!r.ok)
            return Qnil;
          if (raw && EQ (handle_8_bit, Qt))
            r.text = std::string (1, char (multibyte ? CHAR_TO_BYTE8 (c) : c));
          out += r.text;
        }
      else
        out.append (reinterpret_cast<const char *> (p), len);
      p += len;
    }
  if (!changed && nocopy && NILP (buffer))
    return string;
  if (NILP (buffer))
    return make_unibyte_string (out.data (), out.size ());
  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_current_buffer ();
  set_buffer_internal (XBUFFER (buffer));
  if (PT () != GPT ())
    move_gap_both (PT (), PT_BYTE ());
  ptrdiff_t nbytes = out.size ();
  // Each byte is one character: bytes of 80 and more go in as raw bytes.
  std::string text;
  bool mb = BUF_MULTIBYTE_P (current_buffer);
  for (unsigned char b : out)
    if (mb && b >= 0x80)
      {
        unsigned char form[2];
        text.append (reinterpret_cast<char *> (form), CHAR_STRING (BYTE8_TO_CHAR (b), form));
      }
    else
      text += char (b);
  if (GAP_SIZE () < ptrdiff_t (text.size ()))
    make_gap (text.size () - GAP_SIZE ());
  memcpy (BUF_GPT_ADDR (current_buffer), text.data (), text.size ());
  insert_from_gap (nbytes, text.size (), false, false);
  unbind_to (count, Qnil);
  return make_fixnum (nbytes);
}

lisp_value
make_string_from_utf8 (const char *bytes, ptrdiff_t nbytes)
{
  return decode_string_utf_8 (Qnil, bytes, nbytes, Qnil, false, Qt, Qt);
}
