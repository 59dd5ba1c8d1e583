// The UTF-16 codec: 16-bit units in either byte order, surrogate pairs for
// characters above FFFF, and an optional signature (the unit FEFF).
//
// The decoder never calls bytes invalid: a unit that pairs with nothing
// passes through as a character (a lone low surrogate as itself, a high
// surrogate left unpaired as its two bytes), so every byte of the source
// is accounted for.

#include <algorithm>

#include "coding_systems/coding.h"
#include "coding_systems/coding_internal.h"
#include "coding_systems/coding_codec.h"
#include "characters/character.h"

#ifdef __SSE2__
# include <emmintrin.h>
#endif

namespace {

constexpr int utf_16_categories
  = ((1 << coding_category_utf_16_auto) | (1 << coding_category_utf_16_be)
     | (1 << coding_category_utf_16_le) | (1 << coding_category_utf_16_be_nosig)
     | (1 << coding_category_utf_16_le_nosig));

inline bool high_surrogate_p (int c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool low_surrogate_p (int c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Bytes of the source in pairs for detection.  A raw-byte character of a
// multibyte source gives its byte; any other non-ASCII character is
// skipped whole where a pair starts, and gives -1 as a pair's second byte.
struct pair_fetcher
{
  const unsigned char *p, *end;
  bool multibyte;

  // The next byte, -1 for a decoded character, or false at the end.
  bool byte (int *out, bool first)
  {
    for (;;)
      {
        if (p >= end)
          return false;
        int b = *p;
        if (!multibyte || b < 0x80)
          {
            p++;
            *out = b;
            return true;
          }
        if (CHAR_BYTE8_HEAD_P (b) && p + 1 < end)
          {
            *out = ((b & 1) << 6) | (p[1] & 0x3F) | 0x80;
            p += 2;
            return true;
          }
        p += BYTES_BY_CHAR_HEAD (b);
        if (!first)
          {
            *out = -1;
            return true;
          }
      }
  }

  bool pair (int *c1, int *c2) { return byte (c1, true) && byte (c2, false); }
};

}  // namespace

bool
detect_coding_utf_16 (coding_system *coding, coding_detect_masks *masks)
{
  masks->examined |= utf_16_categories;
  if ((coding->mode & CODING_MODE_LAST_BLOCK) && (coding->src_chars & 1))
    {
      masks->excluded |= utf_16_categories;
      return false;
    }
  pair_fetcher f { coding->source, coding->source + coding->src_bytes, coding->src_multibyte };
  int c1, c2;
  if (!f.pair (&c1, &c2))
    return true;
  if (c1 == 0xFF && c2 == 0xFE)
    {
      masks->found |= (1 << coding_category_utf_16_le) | (1 << coding_category_utf_16_auto);
      masks->excluded |= ((1 << coding_category_utf_16_be) | (1 << coding_category_utf_16_be_nosig)
                          | (1 << coding_category_utf_16_le_nosig));
      return true;
    }
  if (c1 == 0xFE && c2 == 0xFF)
    {
      masks->found |= (1 << coding_category_utf_16_be) | (1 << coding_category_utf_16_auto);
      masks->excluded |= ((1 << coding_category_utf_16_le) | (1 << coding_category_utf_16_be_nosig)
                          | (1 << coding_category_utf_16_le_nosig));
      return true;
    }
  if (c2 < 0)
    {
      masks->excluded |= utf_16_categories;
      return false;
    }

  // No signature.  Text in a byte order has few distinct values in its
  // high bytes; 128 of them rule the order out.
  masks->excluded |= ((1 << coding_category_utf_16_auto) | (1 << coding_category_utf_16_be)
                      | (1 << coding_category_utf_16_le));
  bool even_seen[256] = {}, odd_seen[256] = {};
  int even_count = 1, odd_count = 1;
  even_seen[c1] = odd_seen[c2] = true;
  while ((masks->excluded & utf_16_categories) != utf_16_categories)
    {
      if (!f.multibyte)
        {
          // The usual case: two bytes a step.
          const unsigned char *p = f.p, *stop = p + ((f.end - p) & ~ptrdiff_t (1));
          for (; p < stop; p += 2)
            if (!even_seen[p[0]] || !odd_seen[p[1]])
              break;
          f.p = p;
        }
      if (!f.pair (&c1, &c2))
        return true;
      if (c2 < 0)
        return false;
      if (!even_seen[c1])
        {
          even_seen[c1] = true;
          if (++even_count == 128)
            masks->excluded |= 1 << coding_category_utf_16_be_nosig;
        }
      if (!odd_seen[c2])
        {
          odd_seen[c2] = true;
          if (++odd_count == 128)
            masks->excluded |= 1 << coding_category_utf_16_le_nosig;
        }
    }
  return false;
}

void
decode_coding_utf_16 (coding_system *coding)
{
  decode_state ds (coding);
  const bool big = coding->spec.utf_16.endian == 0;
  const bool last_block = coding->mode & CODING_MODE_LAST_BLOCK;
  int surrogate = coding->spec.utf_16.surrogate;
  // A CR under dos line ends is kept with the unit after it, so that CR and
  // LF never fall into different blocks; the last block has no next one.
  const bool eol_dos = (!inhibit_eol_conversion && !last_block
                        && EQ (coding_id_eol_type (coding->id), Qdos));
  int c1, c2;

  if (coding->spec.utf_16.bom == 2)
    {
      if (!ds.f.fetch (&c1))
        goto finish;
      if (!ds.f.fetch (&c2))
        {
          ds.f.p = ds.unit_start;
          record_conversion_result (coding, coding_result_code::insufficient_source);
          goto finish;
        }
      int c = (c1 << 8) | c2;
      if (c1 >= 0 && c2 >= 0 && c == (big ? 0xFEFF : 0xFFFE))
        ds.consumed_chars += 2;
      else
        ds.f.p = ds.unit_start;
    }
  coding->spec.utf_16.bom = 1;

  for (;;)
    {
      ds.begin_unit ();
      // One pass stores at most three characters.
      if (ds.charbuf_end - ds.charbuf < 3)
        break;
      if (!ds.f.multibyte && surrogate == 0)
        {
          // Units that are whole characters, two bytes a step.
          const unsigned char *p = ds.f.p;
          ptrdiff_t n = std::min<ptrdiff_t> (ds.charbuf_end - ds.charbuf, (ds.f.end - p) >> 1);
          const unsigned char *stop = p + 2 * n;
          for (; p < stop; p += 2)
            {
#ifdef __SSE2__
              // Eight units at once while none is a surrogate or a CR
              // that dos line ends keep apart.
              if (stop - p >= 16)
                {
                  __m128i v = _mm_loadu_si128 (reinterpret_cast<const __m128i *> (p));
                  if (big)
                    v = _mm_or_si128 (_mm_slli_epi16 (v, 8), _mm_srli_epi16 (v, 8));
                  __m128i special = _mm_cmpeq_epi16 (_mm_and_si128 (v, _mm_set1_epi16 (short (0xF800))),
                                                     _mm_set1_epi16 (short (0xD800)));
                  if (eol_dos)
                    special = _mm_or_si128 (special, _mm_cmpeq_epi16 (v, _mm_set1_epi16 ('\r')));
                  if (!_mm_movemask_epi8 (special))
                    {
                      const __m128i zero = _mm_setzero_si128 ();
                      __m128i *out = reinterpret_cast<__m128i *> (ds.charbuf);
                      _mm_storeu_si128 (out, _mm_unpacklo_epi16 (v, zero));
                      _mm_storeu_si128 (out + 1, _mm_unpackhi_epi16 (v, zero));
                      ds.charbuf += 8;
                      p += 14;
                      continue;
                    }
                }
#endif
              int c = big ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0];
              if ((c >= 0xD800 && c <= 0xDFFF) || (c == '\r' && eol_dos))
                break;
              *ds.charbuf++ = c;
            }
          if (p != ds.f.p)
            {
              ds.consumed_chars += p - ds.f.p;
              ds.f.p = p;
              continue;
            }
        }
      if (!ds.f.fetch (&c1))
        goto no_more_source;
      ds.consumed_chars++;
      if (c1 < 0)
        {
          *ds.charbuf++ = -c1;
          continue;
        }
      if (!ds.f.fetch (&c2))
        goto no_more_source;
      ds.consumed_chars++;
      if (c2 < 0)
        {
          *ds.charbuf++ = UNIBYTE_TO_CHAR (c1);
          *ds.charbuf++ = -c2;
          continue;
        }
      int c = big ? (c1 << 8) | c2 : (c2 << 8) | c1;
      if (surrogate)
        {
          if (low_surrogate_p (c))
            {
              *ds.charbuf++ = (((surrogate - 0xD800) << 10) | (c - 0xDC00)) + 0x10000;
              surrogate = 0;
              continue;
            }
          // An unpaired high surrogate: its bytes, in source order.
          *ds.charbuf++ = big ? surrogate >> 8 : surrogate & 0xFF;
          *ds.charbuf++ = big ? surrogate & 0xFF : surrogate >> 8;
          surrogate = 0;
        }
      if (high_surrogate_p (c))
        {
          surrogate = c;
          continue;
        }
      if (c == '\r' && eol_dos && ds.f.end - ds.f.p < 2)
        {
          ds.rewind ();
          record_conversion_result (coding, coding_result_code::insufficient_source);
          goto finish;
        }
      *ds.charbuf++ = c;
    }
  goto finish;

no_more_source:
  if (ds.f.p != ds.unit_start)
    record_conversion_result (coding, coding_result_code::insufficient_source);
  ds.rewind ();
  // The conversion ends here: a high surrogate still waiting for its pair
  // is written out as its two bytes, as it is when a unit other than a
  // low surrogate follows it.
  if (last_block && surrogate)
    {
      *ds.charbuf++ = big ? surrogate >> 8 : surrogate & 0xFF;
      *ds.charbuf++ = big ? surrogate & 0xFF : surrogate >> 8;
      surrogate = 0;
    }

finish:
  coding->spec.utf_16.surrogate = surrogate;
  ds.finish (ds.unit_start);
}

bool
encode_coding_utf_16 (coding_system *coding)
{
  const int *buf = coding->charbuf, *end = buf + coding->charbuf_used;
  const bool big = coding->spec.utf_16.endian == 0;
  const bool safe = coding->mode & CODING_MODE_SAFE_ENCODING;
  const bool multibyte = coding->dst_multibyte;
  // Four bytes at most per character, each two bytes in a multibyte
  // destination; and the signature.
  unsigned char *dst = ensure_room (coding, ((end - buf) * 4 + 2) * (multibyte ? 2 : 1));
  // Each unit is two bytes, each byte one character produced.
  ptrdiff_t units = 0;
  const int hi_at = big ? 0 : 1, lo_at = big ? 1 : 0;
  auto unit = [hi_at, lo_at, multibyte, coding] (unsigned char *d, int u) {
    if (multibyte)
      {
        unsigned char b[2];
        b[hi_at] = static_cast<unsigned char> (u >> 8);
        b[lo_at] = static_cast<unsigned char> (u);
        d = emit_byte (coding, d, b[0]);
        return emit_byte (coding, d, b[1]);
      }
    d[hi_at] = static_cast<unsigned char> (u >> 8);
    d[lo_at] = static_cast<unsigned char> (u);
    return d + 2;
  };
  if (coding->spec.utf_16.bom != 1)
    {
      dst = unit (dst, 0xFEFF);
      units++;
      coding->spec.utf_16.bom = 1;
    }
  for (; buf < end; buf++)
    {
      if (!multibyte)
        {
#ifdef __SSE2__
          // Eight characters at once while all are below the surrogates.
          if (end - buf >= 8)
            {
              const __m128i *in = reinterpret_cast<const __m128i *> (buf);
              __m128i a = _mm_loadu_si128 (in), b = _mm_loadu_si128 (in + 1);
              const __m128i below = _mm_set1_epi32 (0xD800), neg = _mm_set1_epi32 (-1);
              __m128i ok = _mm_and_si128 (_mm_and_si128 (_mm_cmpgt_epi32 (a, neg),
                                                         _mm_cmplt_epi32 (a, below)),
                                          _mm_and_si128 (_mm_cmpgt_epi32 (b, neg),
                                                         _mm_cmplt_epi32 (b, below)));
              if (_mm_movemask_epi8 (ok) == 0xFFFF)
                {
                  // Packing saturates signed values: shift into range and back.
                  const __m128i bias32 = _mm_set1_epi32 (0x8000);
                  __m128i v = _mm_xor_si128 (_mm_packs_epi32 (_mm_sub_epi32 (a, bias32),
                                                              _mm_sub_epi32 (b, bias32)),
                                             _mm_set1_epi16 (short (0x8000)));
                  if (big)
                    v = _mm_or_si128 (_mm_slli_epi16 (v, 8), _mm_srli_epi16 (v, 8));
                  _mm_storeu_si128 (reinterpret_cast<__m128i *> (dst), v);
                  dst += 16;
                  units += 8;
                  buf += 7;
                  continue;
                }
            }
#endif
          // The usual case: a character of the basic plane, two bytes.
          int c = *buf;
          if (c >= 0 && c < 0xD800)
            {
              dst[hi_at] = static_cast<unsigned char> (c >> 8);
              dst[lo_at] = static_cast<unsigned char> (c);
              dst += 2;
              units++;
              continue;
            }
        }
      int c = *buf;
      if (c < 0)
        {
          // An annotation: skip its ints.
          buf += -c - 1;
          continue;
        }
      if (c > MAX_UNICODE_CHAR)
        {
          c = safe ? '?' : coding->default_char;
          if (c > MAX_UNICODE_CHAR)
            c = ' ';
        }
      if (c < 0x10000)
        {
          dst = unit (dst, c);
          units++;
        }
      else
        {
          c -= 0x10000;
          dst = unit (dst, 0xD800 + (c >> 10));
          dst = unit (dst, 0xDC00 + (c & 0x3FF));
          units += 2;
        }
    }
  return record_encoded (coding, dst, 2 * units);
}
