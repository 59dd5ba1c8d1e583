// The codec of coding systems of type `ccl': the decoder and the encoder
// run the coding system's programs over the text in chunks; the detector
// judges bytes by the coding system's table of valid codes.

#include <algorithm>
#include <vector>

#ifdef __SSE2__
# include <emmintrin.h>
#endif

#include "coding_systems/ccl.h"
#include "coding_systems/coding_codec.h"
#include "coding_systems/coding_internal.h"

// ---- Detection ----

bool
detect_coding_ccl (coding_system *coding, coding_detect_masks *masks)
{
  constexpr int bit = 1 << coding_category_ccl;
  coding_system *rec = detect_category_record (masks, coding_category_ccl);
  if (!rec)
    return false;
  lisp_value attrs = coding_id_attrs (rec->id);
  lisp_value valids = AREF (attrs, coding_attr_ccl_valids);
  if (!STRINGP (valids) || SBYTES (valids) < 256)
    {
      masks->excluded |= bit;
      return false;
    }
  byte_fetcher f = detect_source (coding, attrs);
  const unsigned char *table = SDATA (valids);
  bool found = false;
  int b;
  while (f.fetch (&b))
    {
      if (b < 0 || table[b] == 0)
        {
          masks->excluded |= bit;
          return false;
        }
      if (table[b] >= 2)
        found = true;
    }
  if (found)
    masks->found |= bit;
  return true;
}

// ---- Conversion ----

// The per-unit passes below run over every unit of the text; the compiler
// does not vectorize them at this optimization level, so sixteen go at once.

// Widen the N bytes at SRC to units at OUT.
static void
widen_bytes (const unsigned char *src, int n, int *out)
{
  int i = 0;
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128 ();
  for (; i + 16 <= n; i += 16)
    {
      __m128i b = _mm_loadu_si128 (reinterpret_cast<const __m128i *> (src + i));
      __m128i lo = _mm_unpacklo_epi8 (b, zero), hi = _mm_unpackhi_epi8 (b, zero);
      __m128i *o = reinterpret_cast<__m128i *> (out + i);
      _mm_storeu_si128 (o, _mm_unpacklo_epi16 (lo, zero));
      _mm_storeu_si128 (o + 1, _mm_unpackhi_epi16 (lo, zero));
      _mm_storeu_si128 (o + 2, _mm_unpacklo_epi16 (hi, zero));
      _mm_storeu_si128 (o + 3, _mm_unpackhi_epi16 (hi, zero));
    }
#endif
  for (; i < n; i++)
    out[i] = src[i];
}

// Turn the N units at BUF into characters in place (ccl_unit_char).
static void
units_to_chars (int *buf, int n)
{
  int i = 0;
#ifdef __SSE2__
  // A block of sixteen that are all characters stays as it is.
  const __m128i outside = _mm_set1_epi32 (~MAX_CHAR);
  for (; i + 16 <= n; i += 16)
    {
      const __m128i *in = reinterpret_cast<const __m128i *> (buf + i);
      __m128i any = _mm_or_si128 (_mm_or_si128 (_mm_loadu_si128 (in), _mm_loadu_si128 (in + 1)),
                                  _mm_or_si128 (_mm_loadu_si128 (in + 2), _mm_loadu_si128 (in + 3)));
      if (_mm_movemask_epi8 (_mm_cmpeq_epi32 (_mm_and_si128 (any, outside),
                                              _mm_setzero_si128 ())) != 0xFFFF)
        for (int j = i; j < i + 16; j++)
          buf[j] = ccl_unit_char (buf[j]);
    }
#endif
  for (; i < n; i++)
    buf[i] = ccl_unit_char (buf[i]);
}

// Store the low byte of each of the N units at IN to DST.
static void
narrow_units (const int *in, int n, unsigned char *dst)
{
  int i = 0;
#ifdef __SSE2__
  const __m128i low = _mm_set1_epi32 (0xFF);
  for (; i + 16 <= n; i += 16)
    {
      const __m128i *p = reinterpret_cast<const __m128i *> (in + i);
      __m128i a = _mm_and_si128 (_mm_loadu_si128 (p), low);
      __m128i b = _mm_and_si128 (_mm_loadu_si128 (p + 1), low);
      __m128i c = _mm_and_si128 (_mm_loadu_si128 (p + 2), low);
      __m128i d = _mm_and_si128 (_mm_loadu_si128 (p + 3), low);
      _mm_storeu_si128 (reinterpret_cast<__m128i *> (dst + i),
                        _mm_packus_epi16 (_mm_packs_epi32 (a, b), _mm_packs_epi32 (c, d)));
    }
#endif
  for (; i < n; i++)
    dst[i] = static_cast<unsigned char> (in[i]);
}

// What the machine's last status means for the conversion.
static void
record_ccl_result (coding_system *coding, int status)
{
  switch (status)
    {
    case CCL_STAT_SUSPEND_BY_SRC:
      record_conversion_result (coding, coding_result_code::insufficient_source);
      break;
    case CCL_STAT_SUSPEND_BY_DST:
      record_conversion_result (coding, coding_result_code::insufficient_dst);
      break;
    case CCL_STAT_QUIT:
    case CCL_STAT_INVALID_CMD:
      record_conversion_result (coding, coding_result_code::interrupted);
      break;
    default:
      record_conversion_result (coding, coding_result_code::success);
      break;
    }
}

void
decode_coding_ccl (coding_system *coding)
{
  ccl_program *ccl = static_cast<ccl_program *> (coding->spec.ccl);
  eassert (ccl);
  const unsigned char *const source = coding->source;
  const ptrdiff_t end = coding->src_bytes;
  const bool multibyte = coding->src_multibyte;
  lisp_value charset_list = AREF (coding_id_attrs (coding->id), coding_attr_charset_list);
  int *charbuf = coding->charbuf + coding->charbuf_used;
  int *const charbuf_end = coding->charbuf + coding->charbuf_size;
  ptrdiff_t pos = coding->consumed, consumed_chars = 0;
  // The units of a chunk, and for a multibyte source each unit's offset.
  int units[CCL_CHUNK_UNITS];
  ptrdiff_t offsets[CCL_CHUNK_UNITS + 1];

  for (;;)
    {
      int n = 0;
      ptrdiff_t p = pos;
      if (!multibyte)
        {
          n = int (std::min<ptrdiff_t> (CCL_CHUNK_UNITS, end - pos));
          widen_bytes (source + pos, n, units);
          p = pos + n;
        }
      else
        while (n < CCL_CHUNK_UNITS && p < end)
          {
            offsets[n] = p;
            int len = BYTES_BY_CHAR_HEAD (source[p]), c;
            if (p + len > end)
              c = BYTE8_TO_CHAR (source[p]), len = 1;
            else
              c = string_char (source + p, &len);
            units[n++] = c;
            p += len;
          }
      offsets[n] = p;
      if (p == end && (coding->mode & CODING_MODE_LAST_BLOCK))
        ccl->last_block = true;

      ccl_driver (ccl, units, charbuf, n, int (charbuf_end - charbuf), charset_list);
      // What the program wrote are characters for the driver: a value
      // that is none (a negative one would read as an annotation) becomes
      // a raw byte.
      const int produced = ccl->produced;
      units_to_chars (charbuf, produced);
      charbuf += produced;
      consumed_chars += ccl->consumed;
      pos = multibyte ? offsets[ccl->consumed] : pos + ccl->consumed;
      if (ccl->status != CCL_STAT_SUSPEND_BY_SRC || p == end)
        break;
    }
  coding->charbuf_used = int (charbuf - coding->charbuf);
  coding->consumed_char += consumed_chars;
  coding->consumed = pos;
  record_ccl_result (coding, ccl->status);
}

bool
encode_coding_ccl (coding_system *coding)
{
  ccl_program *ccl = static_cast<ccl_program *> (coding->spec.ccl);
  eassert (ccl);
  if (coding->consumed_char == coding->src_chars && (coding->mode & CODING_MODE_LAST_BLOCK))
    ccl->last_block = true;
  lisp_value charset_list = AREF (coding_id_attrs (coding->id), coding_attr_charset_list);
  const int *in = coding->charbuf, *const in_end = in + coding->charbuf_used;
  const int per_unit = coding->dst_multibyte ? 2 : 1;
  int chunk[CCL_CHUNK_UNITS];
  // Room for a single write longer than a chunk, made when one asks.
  std::vector<int> wide;
  do
    {
      int *out = wide.empty () ? chunk : wide.data ();
      int out_size = wide.empty () ? CCL_CHUNK_UNITS : int (wide.size ());
      ccl_driver (ccl, in, out, int (in_end - in), out_size, charset_list);
      const int produced = ccl->produced;
      unsigned char *dst = ensure_room (coding, ptrdiff_t (produced) * per_unit);
      if (per_unit == 1)
        narrow_units (out, produced, dst);
      else
        for (int i = 0; i < produced; i++)
          dst = emit_byte (coding, dst, out[i] & 0xFF);
      coding->produced = (per_unit == 1 ? dst + produced : dst) - coding->destination;
      coding->produced_char += produced;
      in += ccl->consumed;
      if (ccl->status == CCL_STAT_SUSPEND_BY_DST && ccl->produced == 0 && ccl->consumed == 0)
        wide.resize (std::max<size_t> (2 * CCL_CHUNK_UNITS, 2 * wide.size ()));
    }
  while (ccl->status == CCL_STAT_SUSPEND_BY_DST);
  record_ccl_result (coding, ccl->status);
  return true;
}
