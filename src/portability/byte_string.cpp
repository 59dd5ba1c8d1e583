// Substring search of byte arrays (two-way string matching) and wiping.
//
// The two-way algorithm (Crochemore and Perrin) splits the needle at a
// critical factorization U V.  Each attempt matches V left to right, then U
// right to left; the factorization guarantees that the shifts taken after a
// mismatch never skip an occurrence, so the search is linear in the lengths
// of both arrays and needs only a few words of state.

#include "portability/byte_string.h"

#include <algorithm>
#include <cstdint>

namespace {

typedef unsigned char byte;

// Needles at least this long pay for a table of bad-byte shifts, which lets
// the search skip over haystack bytes that cannot end a match.
constexpr size_t LONG_NEEDLE_THRESHOLD = 32;

// ---- Critical factorization ----

// The start of the maximal suffix of the N bytes at X under the byte order
// (REVERSED: its opposite), and the period of that suffix in *PERIOD.
size_t
maximal_suffix (const byte *x, size_t n, bool reversed, size_t *period)
{
  // CANDIDATE is the current suffix start minus one (so -1 wraps); the
  // suffix is compared with the one at J + 1 at offset K within a period P.
  size_t candidate = SIZE_MAX;
  size_t j = 0, k = 1, p = 1;
  while (j + k < n)
    {
      byte a = x[j + k];
      byte b = x[candidate + k];
      if (reversed ? a > b : a < b)
        {
          // The suffix at J + 1 is smaller: its period grows.
          j += k;
          k = 1;
          p = j - candidate;
        }
      else if (a == b)
        {
          if (k != p)
            ++k;
          else
            {
              j += p;
              k = 1;
            }
        }
      else
        {
          // The suffix at J + 1 is larger: it becomes the candidate.
          candidate = j++;
          k = p = 1;
        }
    }
  *period = p;
  return candidate + 1;
}

// Split the N bytes at NEEDLE at a critical position; return the position
// (the start of the right part) and its period in *PERIOD.
size_t
critical_factorization (const byte *needle, size_t n, size_t *period)
{
  if (n < 3)
    {
      *period = 1;
      return n - 1;
    }
  size_t forward_period, reverse_period;
  size_t forward = maximal_suffix (needle, n, false, &forward_period);
  size_t reverse = maximal_suffix (needle, n, true, &reverse_period);
  if (forward > reverse)
    {
      *period = forward_period;
      return forward;
    }
  *period = reverse_period;
  return reverse;
}

// ---- Search ----

// Move window start *J to the first window, at most LAST, whose byte at
// SPLIT equals the needle's; no window skipped over can match.  memchr does
// this far faster than the byte-at-a-time comparison.  False when none is left.
static inline bool
skip_to_split_byte (const byte *haystack, const byte *needle, size_t split,
                    size_t last, size_t *j)
{
  const void *p = memchr (haystack + *j + split, needle[split], last - *j + 1);
  if (!p)
    return false;
  *j = static_cast<const byte *> (p) - haystack - split;
  return true;
}

// Return the first occurrence of NEEDLE (N bytes, N >= 1) in HAYSTACK
// (H >= N bytes).  With a SHIFT table (long needles), first skip by the
// distance from the last occurrence of the byte under the needle's end.
const byte *
two_way_search (const byte *haystack, size_t h, const byte *needle,
                size_t n, const size_t *shift_table)
{
  size_t period;
  size_t split = critical_factorization (needle, n, &period);
  size_t last = h - n;          // last possible start of a match
  size_t j = 0;                 // current start of the window

  // With a shift table the byte under the needle's end is known to match
  // before the right part is compared, so that comparison stops one short.
  size_t right_end = shift_table ? n - 1 : n;

  if (memcmp (needle, needle + period, split) == 0)
    {
      // The whole needle has period PERIOD.  After the right part matched
      // and the window moved by one period, the first N - PERIOD bytes are
      // known to match already (MEMORY), so they are not compared again.
      size_t memory = 0;
      while (j <= last)
        {
          if (!shift_table && memory == 0 && !skip_to_split_byte (haystack, needle, split, last, &j))
            return nullptr;
          if (shift_table)
            {
              size_t shift = shift_table[haystack[j + n - 1]];
              if (shift != 0)
                {
                  // The window had a matching prefix but now ends with a
                  // foreign byte: no match starts before that prefix ends.
                  if (memory != 0 && shift < period)
                    shift = n - period;
                  memory = 0;
                  j += shift;
                  continue;
                }
            }
          size_t i = std::max (split, memory);
          while (i < right_end && needle[i] == haystack[i + j])
            ++i;
          if (i >= right_end)
            {
              // Compare the left part from the split down to MEMORY.
              size_t k = split;
              while (k > memory && needle[k - 1] == haystack[k - 1 + j])
                --k;
              if (k <= memory)
                return haystack + j;
              j += period;
              memory = n - period;
            }
          else
            {
              j += i - split + 1;
              memory = 0;
            }
        }
    }
  else
    {
      // The parts do not overlap in a period: after a mismatch in the left
      // part the needle can move past the longer of the two parts.
      size_t skip = std::max (split, n - split) + 1;
      while (j <= last)
        {
          if (!shift_table && !skip_to_split_byte (haystack, needle, split, last, &j))
            return nullptr;
          if (shift_table)
            {
              size_t shift = shift_table[haystack[j + n - 1]];
              if (shift != 0)
                {
                  j += shift;
                  continue;
                }
            }
          size_t i = split;
          while (i < right_end && needle[i] == haystack[i + j])
            ++i;
          if (i >= right_end)
            {
              size_t k = split;
              while (k > 0 && needle[k - 1] == haystack[k - 1 + j])
                --k;
              if (k == 0)
                return haystack + j;
              j += skip;
            }
          else
            j += i - split + 1;
        }
    }
  return nullptr;
}

} // namespace

// ---- Public entry points ----

// Find NEEDLE in HAYSTACK; see the header.
void *
rpl_memmem (const void *haystack_start, size_t haystack_len,
            const void *needle_start, size_t needle_len)
{
  const byte *haystack = static_cast<const byte *> (haystack_start);
  const byte *needle = static_cast<const byte *> (needle_start);

  if (needle_len == 0)
    return const_cast<byte *> (haystack);
  if (haystack_len < needle_len)
    return nullptr;

  const byte *found;
  if (needle_len < LONG_NEEDLE_THRESHOLD)
    {
      // Start at the first possible match; memchr is fast at this.
      const byte *first = static_cast<const byte *>
        (memchr (haystack, needle[0], haystack_len));
      if (!first || needle_len == 1)
        return const_cast<byte *> (first);
      size_t rest = haystack_len - (first - haystack);
      if (rest < needle_len)
        return nullptr;
      found = two_way_search (first, rest, needle, needle_len, nullptr);
    }
  else
    {
      // SHIFT[b] is how far the window may move when the haystack byte under
      // the needle's end is b: the distance from b's last occurrence to the
      // end, or the whole length when b does not occur.
      size_t shift[256];
      std::fill (shift, shift + 256, needle_len);
      for (size_t i = 0; i < needle_len; i++)
        shift[needle[i]] = needle_len - 1 - i;
      found = two_way_search (haystack, haystack_len, needle, needle_len,
                              shift);
    }
  return const_cast<byte *> (found);
}

#if !(defined __GLIBC__ \
      && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 37)))
// Fill N bytes at S with CH.  The empty asm claims to read the memory, so
// the stores cannot be removed even when S is about to die.
void *
memset_explicit (void *s, int ch, size_t n)
{
  memset (s, ch, n);
  __asm__ __volatile__ ("" : : "r" (s) : "memory");
  return s;
}
#endif
