// The one checker of UTF-8 text: how far bytes are ASCII, or valid UTF-8
// whose internal form is the bytes themselves, counting characters and,
// when asked at compile time, the kinds of line end met on the way.
//
// Valid here means what the UTF-8 decoder turns into the same bytes: the
// shortest form of a code point up to U+10FFFF that is no surrogate.
// Anything else (a lone continuation byte, C0 or C1, an overlong form, a
// surrogate, a code above U+10FFFF, a sequence cut by the end) stops the
// scan at its first byte, so that the bytes before the stop can be copied
// into a multibyte buffer as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
# include <emmintrin.h>
#endif

#include "coding_systems/coding.h"
#include "lisp_objects/lisp.h"

// Line ends of the ASCII bytes P..STOP (STOP <= END): LF alone, CR LF
// taken together (an LF at STOP completes a CR before it), a CR before
// anything else.  Adds them to *SEEN; where the scan ended (STOP, or one
// past it when it took such an LF).
inline const unsigned char *
note_line_ends (const unsigned char *p, const unsigned char *stop, const unsigned char *end,
                int *seen)
{
  eassert (p <= stop && stop <= end);
  for (; p < stop; p++)
    if (*p == '\n')
      *seen |= EOL_SEEN_LF;
    else if (*p == '\r')
      {
        if (p + 1 < end && p[1] == '\n')
          {
            *seen |= EOL_SEEN_CRLF;
            p++;
          }
        else
          *seen |= EOL_SEEN_CR;
      }
  return p;
}

// The first byte of 80 or more from P before END, or END; with TRACK_EOL
// the line ends passed over are added to *SEEN.  Sixteen bytes a step
// where the machine has SSE2, eight otherwise.
template <bool TRACK_EOL>
inline const unsigned char *
skip_ascii_run (const unsigned char *p, const unsigned char *end, int *seen)
{
  eassert (p <= end);
#ifdef __SSE2__
  const __m128i cr_v = _mm_set1_epi8 ('\r'), lf_v = _mm_set1_epi8 ('\n');
  while (end - p >= 16)
    {
      // Sixty-four bytes a step while they are ASCII with no CR, and an
      // LF among them (once one was seen, no more are looked for).
      while (end - p >= 64)
        {
          const __m128i *in = reinterpret_cast<const __m128i *> (p);
          __m128i v0 = _mm_loadu_si128 (in), v1 = _mm_loadu_si128 (in + 1);
          __m128i v2 = _mm_loadu_si128 (in + 2), v3 = _mm_loadu_si128 (in + 3);
          if (_mm_movemask_epi8 (_mm_or_si128 (_mm_or_si128 (v0, v1), _mm_or_si128 (v2, v3))))
            break;
          if (TRACK_EOL)
            {
              auto any = [] (__m128i a, __m128i b, __m128i c, __m128i d, __m128i x) {
                return _mm_movemask_epi8 (
                  _mm_or_si128 (_mm_or_si128 (_mm_cmpeq_epi8 (a, x), _mm_cmpeq_epi8 (b, x)),
                                _mm_or_si128 (_mm_cmpeq_epi8 (c, x), _mm_cmpeq_epi8 (d, x))));
              };
              if (any (v0, v1, v2, v3, cr_v))
                break;
              if (!(*seen & EOL_SEEN_LF) && any (v0, v1, v2, v3, lf_v))
                *seen |= EOL_SEEN_LF;
            }
          p += 64;
        }
      if (end - p < 16)
        break;
      __m128i v = _mm_loadu_si128 (reinterpret_cast<const __m128i *> (p));
      unsigned high = unsigned (_mm_movemask_epi8 (v));
      int n = high ? __builtin_ctz (high) : 16;
      if (TRACK_EOL)
        {
          unsigned keep = n == 16 ? 0xFFFFu : (1u << n) - 1;
          unsigned cr = unsigned (_mm_movemask_epi8 (_mm_cmpeq_epi8 (v, cr_v))) & keep;
          unsigned lf = unsigned (_mm_movemask_epi8 (_mm_cmpeq_epi8 (v, lf_v))) & keep;
          if (cr & 0x8000)
            {
              // A CR that ends the block must see the byte after it,
              // which it takes when that is its LF.
              p = note_line_ends (p, p + n, end, seen);
              continue;
            }
          // No LF here follows a CR before the block: such a pair was
          // taken whole.  A CR before the first byte of 80 or more is
          // alone.
          if (cr & (lf >> 1))
            *seen |= EOL_SEEN_CRLF;
          if (cr & ~(lf >> 1))
            *seen |= EOL_SEEN_CR;
          if (lf & ~(cr << 1))
            *seen |= EOL_SEEN_LF;
        }
      p += n;
      if (n < 16)
        return p;
    }
#else
  while (end - p >= 8)
    {
      uint64_t w;
      memcpy (&w, p, 8);
      if (w & 0x8080808080808080u)
        break;
      if (TRACK_EOL)
        p = note_line_ends (p, p + 8, end, seen);
      else
        p += 8;
    }
#endif
  const unsigned char *stop = p;
  while (stop < end && *stop < 0x80)
    stop++;
  if (TRACK_EOL)
    return p < stop ? note_line_ends (p, stop, end, seen) : stop;
  return stop;
}

// The length of the valid UTF-8 sequence of two to four bytes at P (whose
// first byte is 80 or more) that ends by END; 0 when there is none.
inline int
valid_utf_8_sequence_length (const unsigned char *p, const unsigned char *end)
{
  eassert (p < end && *p >= 0x80);
  unsigned c = p[0];
  ptrdiff_t room = end - p;
  auto trail = [] (unsigned b) { return (b & 0xC0) == 0x80; };
  if (c < 0xC2)
    return 0;
  if (c < 0xE0)
    return room >= 2 && trail (p[1]) ? 2 : 0;
  if (c < 0xF0)
    {
      // E0 needs A0 and more after it (no overlong form), ED at most 9F
      // (no surrogate).
      unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
      return room >= 3 && p[1] >= lo && p[1] <= hi && trail (p[2]) ? 3 : 0;
    }
  if (c < 0xF5)
    {
      // F0 needs 90 and more (no overlong form), F4 at most 8F (U+10FFFF).
      unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
      return room >= 4 && p[1] >= lo && p[1] <= hi && trail (p[2]) && trail (p[3]) ? 4 : 0;
    }
  return 0;
}

// What a scan found: the bytes before STOP are valid, CHARS characters.
struct utf_8_scan
{
  const unsigned char *stop;
  ptrdiff_t chars;
};

// Scan P..END as valid UTF-8 (ASCII_ONLY: as ASCII) and stop at the first
// byte that is not; with TRACK_EOL the line ends of the valid part are
// added to *SEEN.
template <bool TRACK_EOL, bool ASCII_ONLY = false>
inline utf_8_scan
scan_valid_utf_8 (const unsigned char *p, const unsigned char *end, int *seen)
{
  eassert (p <= end);
  ptrdiff_t chars = 0;
  for (;;)
    {
      const unsigned char *q = skip_ascii_run<TRACK_EOL> (p, end, seen);
      chars += q - p;
      p = q;
      if (ASCII_ONLY || p == end)
        break;
      // Characters of two to four bytes, until the next ASCII byte.
      do
        {
          int len = valid_utf_8_sequence_length (p, end);
          if (len == 0)
            return { p, chars };
          p += len;
          chars++;
        }
      while (p < end && *p >= 0x80);
    }
  return { p, chars };
}
