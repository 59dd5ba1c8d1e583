// Fast passes over text that a detector reads without effect, sixteen
// bytes a step where the machine has SSE2.

#include "coding_systems/coding_internal.h"

#ifdef __SSE2__
# include <emmintrin.h>
#endif

namespace {

// All four slots are compared every time, so a set with fewer distinct stops still has to fill
// each slot with a byte that may stop the scan.
inline bool
is_stop (unsigned char b, const ascii_stops &stops)
{
  return b == stops.b[0] || b == stops.b[1] || b == stops.b[2] || b == stops.b[3];
}

// The scan, with the source's form and the counting fixed at compile time.
template <bool MULTIBYTE, bool COUNT>
const unsigned char *
skip_inert (const unsigned char *p, const unsigned char *end, const ascii_stops &stops,
            bool *skipped_chars, ptrdiff_t *chars)
{
  const unsigned char *start = p;
  bool high = false;
  ptrdiff_t trail = 0;  // continuation bytes passed over (multibyte)
#ifdef __SSE2__
  const __m128i s0 = _mm_set1_epi8 (char (stops.b[0])), s1 = _mm_set1_epi8 (char (stops.b[1]));
  const __m128i s2 = _mm_set1_epi8 (char (stops.b[2])), s3 = _mm_set1_epi8 (char (stops.b[3]));
  // Masking off the low bit folds C1 onto C0, so one comparison catches both lead bytes.
  const __m128i lead_mask = _mm_set1_epi8 (char (0xFE)), raw_lead = _mm_set1_epi8 (char (0xC0));
  // Signed, the continuation bytes 80..BF are those below C0.
  const __m128i trail_limit = _mm_set1_epi8 (char (0xC0));
  unsigned high_bits = 0;
  for (; end - p >= 16; p += 16)
    {
      __m128i v = _mm_loadu_si128 (reinterpret_cast<const __m128i *> (p));
      __m128i hit = _mm_or_si128 (_mm_or_si128 (_mm_cmpeq_epi8 (v, s0), _mm_cmpeq_epi8 (v, s1)),
                                  _mm_or_si128 (_mm_cmpeq_epi8 (v, s2), _mm_cmpeq_epi8 (v, s3)));
      unsigned hi = unsigned (_mm_movemask_epi8 (v));
      unsigned stop;
      // Multibyte text stops only at a stop byte or a C0/C1 lead, while unibyte text stops at any
      // byte with the high bit set.
      if (MULTIBYTE)
        stop = unsigned (_mm_movemask_epi8 (
          _mm_or_si128 (hit, _mm_cmpeq_epi8 (_mm_and_si128 (v, lead_mask), raw_lead))));
      else
        stop = unsigned (_mm_movemask_epi8 (hit)) | hi;
      // Keeps the bits below the first stop, so bytes from there on are not counted: stop 0x28 has
      // its lowest bit at 3, giving keep 0x07. Zero is tested first because __builtin_ctz is
      // undefined for it.
      unsigned keep = stop ? (1u << __builtin_ctz (stop)) - 1 : 0xFFFFu;
      if (MULTIBYTE)
        {
          high_bits |= hi & keep;
          if (COUNT)
            trail += __builtin_popcount (
              unsigned (_mm_movemask_epi8 (_mm_cmplt_epi8 (v, trail_limit))) & keep);
        }
      if (stop)
        {
          p += __builtin_ctz (stop);
          goto done;
        }
    }
#endif
  // Takes the last bytes, fewer than sixteen, or the whole range without SSE2.
  for (; p < end; p++)
    {
      unsigned char b = *p;
      if (MULTIBYTE ? CHAR_BYTE8_HEAD_P (b) : b >= 0x80)
        break;
      if (is_stop (b, stops))
        break;
      if (MULTIBYTE && b >= 0x80)
        {
          high = true;
          if (COUNT && b < 0xC0)
            trail++;
        }
    }
#ifdef __SSE2__
 done:
  high = high || high_bits != 0;
#endif
  // Only ever set, so the caller must clear it beforehand; it can gather results over several
  // calls.
  if (MULTIBYTE && high)
    *skipped_chars = true;
  // Each character has one non-continuation byte: E3 81 82 41 is four bytes less two trailing, so
  // two characters.
  if (COUNT)
    *chars += (p - start) - trail;
  return p;
}

}  // namespace

bool coding_detect_bulk_skip = true;

// Returns the first byte not skipped, or end. A null chars selects the variants that never count.
const unsigned char *
skip_inert_bytes (const unsigned char *p, const unsigned char *end, bool multibyte,
                  const ascii_stops &stops, bool *skipped_chars, ptrdiff_t *chars)
{
  if (!coding_detect_bulk_skip)
    return p;
  if (multibyte)
    return (chars ? skip_inert<true, true> (p, end, stops, skipped_chars, chars)
            : skip_inert<true, false> (p, end, stops, skipped_chars, nullptr));
  return (chars ? skip_inert<false, true> (p, end, stops, skipped_chars, chars)
          : skip_inert<false, false> (p, end, stops, skipped_chars, nullptr));
}
