// The checksum that seals a dump file: its last 8 bytes hold this value
// (little-endian) of every byte before them, so that a file changed after
// it was written is refused before any of it is trusted.  Fast enough to
// run over the whole image at every start-up: 32 independent lanes of
// multiply-add-rotate rounds over 8-byte words, the 8-byte words of each
// 256-byte block going to the lanes in turn.  Where the processor
// multiplies eight 64-bit words in one instruction, four such vectors hold
// the lanes (about 32 bytes a cycle, and an eighth of the instructions);
// elsewhere plain code computes the same value a word at a time.
// Changing any one 8-byte word always changes the value, since every step
// is a bijection of the lane it updates; other damage goes unseen with a
// chance of about 2^-64.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined (__x86_64__)
#include <immintrin.h>

#include "portability/cpu_features.h"
#endif

// Bytes of the checksum at the end of a dump file.
constexpr int DUMP_CHECKSUM_SIZE = 8;

class dump_checksum
{
public:
  static constexpr int LANES = 32;
  // Bytes taken per round of the lanes: every piece fed but the last is a
  // multiple of this.
  static constexpr size_t BLOCK = 8 * LANES;

  dump_checksum ()
  {
    for (int i = 0; i < LANES; i++)
      lane_[i] = K1 + uint64_t (i) * K2;
  }

  // Take the N bytes at P.
  void
  feed (const unsigned char *p, size_t n)
  {
    total_ += n;
    size_t blocks = n / BLOCK;
#if defined (__x86_64__)
    if (blocks > 0 && wide_available ())
      feed_blocks_wide (lane_, p, blocks);
    else
#endif
      feed_blocks (lane_, p, blocks);
    p += blocks * BLOCK;
    n -= blocks * BLOCK;
    // The rest: whole words into the lanes in turn, then the last bytes
    // padded with zeros (the total length tells them from real zeros).
    int i = 0;
    for (; n >= 8; n -= 8, p += 8, i++)
      lane_[i] = round (lane_[i], word (p));
    if (n > 0)
      {
        unsigned char last[8] = {};
        memcpy (last, p, n);
        lane_[i] = round (lane_[i], word (last));
      }
  }

  // The rounds of BLOCKS whole blocks at P into LANES: eight lanes at a
  // time over all the blocks, so that the eight stay in registers.
  static void
  feed_blocks (uint64_t *lanes, const unsigned char *p, size_t blocks)
  {
    for (int g = 0; g < LANES; g += 8)
      {
        uint64_t l[8];
        memcpy (l, lanes + g, sizeof l);
        const unsigned char *q = p + 8 * g;
        for (size_t k = 0; k < blocks; k++, q += BLOCK)
          {
#pragma GCC unroll 8
            for (int i = 0; i < 8; i++)
              l[i] = round (l[i], word (q + 8 * i));
          }
        memcpy (lanes + g, l, sizeof l);
      }
  }

#if defined (__x86_64__)
  // The same as feed_blocks, eight lanes to a vector, where
  // wide_available.
  [[gnu::target ("avx512f,avx512dq")]] static void
  feed_blocks_wide (uint64_t *lanes, const unsigned char *p, size_t blocks)
  {
    static_assert (LANES == 32);
    const __m512i k2 = _mm512_set1_epi64 (int64_t (K2));
    __m512i a = _mm512_loadu_si512 (lanes), b = _mm512_loadu_si512 (lanes + 8);
    __m512i c = _mm512_loadu_si512 (lanes + 16), d = _mm512_loadu_si512 (lanes + 24);
    for (size_t k = 0; k < blocks; k++, p += BLOCK)
      {
        a = round_wide (a, p, k2);
        b = round_wide (b, p + 64, k2);
        c = round_wide (c, p + 128, k2);
        d = round_wide (d, p + 192, k2);
      }
    _mm512_storeu_si512 (lanes, a);
    _mm512_storeu_si512 (lanes + 8, b);
    _mm512_storeu_si512 (lanes + 16, c);
    _mm512_storeu_si512 (lanes + 24, d);
  }

  // Whether this processor runs feed_blocks_wide.
  static bool
  wide_available (void)
  {
    static const bool wide = cpu_has_avx512dq ();
    return wide;
  }
#endif

  // The checksum of everything fed.
  uint64_t
  value (void) const
  {
    uint64_t h = total_ * K1;
    for (int i = 0; i < LANES; i++)
      h = rotl ((h ^ round (0, lane_[i])) * K1, 27) + K2;
    // Spread every input bit over the whole word.
    h ^= h >> 33;
    h *= K2;
    h ^= h >> 29;
    h *= K1;
    h ^= h >> 32;
    return h;
  }

private:
  // Two odd 64-bit constants with well-spread bits.
  static constexpr uint64_t K1 = 0x9e3779b97f4a7c15;
  static constexpr uint64_t K2 = 0xc2b2ae3d27d4eb4f;

  uint64_t lane_[LANES];
  uint64_t total_ = 0;

  static uint64_t rotl (uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }
  static uint64_t
  word (const unsigned char *p)
  {
    uint64_t w;
    memcpy (&w, p, 8);
    return w;
  }
  static uint64_t round (uint64_t acc, uint64_t w) { return rotl (acc + w * K2, 31); }

#if defined (__x86_64__)
  // The rounds of eight lanes ACC over the eight words at P.
  [[gnu::target ("avx512f,avx512dq")]] static __m512i
  round_wide (__m512i acc, const unsigned char *p, __m512i k2)
  {
    __m512i w = _mm512_loadu_si512 (p);
    // The masked form, all lanes kept: the plain one's header leaves a
    // word undefined, which the compiler warns of.
    return _mm512_maskz_rol_epi64 (__mmask8 (0xff),
                                   _mm512_add_epi64 (acc, _mm512_mullo_epi64 (w, k2)), 31);
  }
#endif
};
