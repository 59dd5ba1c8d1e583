// The SHA-2 compression function (FIPS 180-4, 6.2.2 and 6.4.2), shared by
// SHA-256 and SHA-512: the two differ only in word width, round count, the
// round constants and the rotation counts, which PARAMS supplies.
#pragma once

#include <cstddef>
#include <cstdint>

// PARAMS has: `word' (uint32_t or uint64_t), `rounds', `k' (the round
// constants), `load' (a big-endian word at an address), and the four
// functions S0, S1, s0, s1 of the standard.
template <typename params>
struct sha2_rounds
{
  using word = typename params::word;

  [[gnu::always_inline]] static inline word
  ch (word x, word y, word z)
  {
    return z ^ (x & (y ^ z));
  }

  [[gnu::always_inline]] static inline word
  maj (word x, word y, word z)
  {
    return (x & y) | (z & (x | y));
  }

  // Schedule word T >= 16, in a ring of 16.
  [[gnu::always_inline]] static inline word
  schedule (word *w, int t)
  {
    return w[t & 15] += (params::s1 (w[(t - 2) & 15]) + w[(t - 7) & 15]
                         + params::s0 (w[(t - 15) & 15]));
  }

  [[gnu::always_inline]] static inline void
  step (word a, word b, word c, word &d, word e, word f, word g, word &h, int t, word w)
  {
    word t1 = h + params::S1 (e) + ch (e, f, g) + params::k[t] + w;
    d += t1;
    h = t1 + params::S0 (a) + maj (a, b, c);
  }

  // Eight steps from T with the variables rotated back into place, so that
  // no step moves a variable.
  template <bool scheduled>
  [[gnu::always_inline]] static inline void
  eight (word *w, int t, word &a, word &b, word &c, word &d, word &e, word &f, word &g,
         word &h)
  {
    auto wt = [w] (int i) { return scheduled ? schedule (w, i) : w[i]; };
    step (a, b, c, d, e, f, g, h, t, wt (t));
    step (h, a, b, c, d, e, f, g, t + 1, wt (t + 1));
    step (g, h, a, b, c, d, e, f, t + 2, wt (t + 2));
    step (f, g, h, a, b, c, d, e, t + 3, wt (t + 3));
    step (e, f, g, h, a, b, c, d, t + 4, wt (t + 4));
    step (d, e, f, g, h, a, b, c, t + 5, wt (t + 5));
    step (c, d, e, f, g, h, a, b, t + 6, wt (t + 6));
    step (b, c, d, e, f, g, h, a, t + 7, wt (t + 7));
  }

  // Fold the blocks from P to END (a whole number of 16-word blocks) into
  // the eight-word STATE.
  static void
  blocks (word *state, const unsigned char *p, const unsigned char *end)
  {
    constexpr size_t block_size = 16 * sizeof (word);
    while (p < end)
      {
        word w[16];
        for (int i = 0; i < 16; i++)
          w[i] = params::load (p + sizeof (word) * i);
        word a = state[0], b = state[1], c = state[2], d = state[3];
        word e = state[4], f = state[5], g = state[6], h = state[7];
        eight<false> (w, 0, a, b, c, d, e, f, g, h);
        eight<false> (w, 8, a, b, c, d, e, f, g, h);
#pragma GCC unroll 16
        for (int t = 16; t < params::rounds; t += 8)
          eight<true> (w, t, a, b, c, d, e, f, g, h);
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
        p += block_size;
      }
  }
};
