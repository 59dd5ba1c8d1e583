// The checksum that seals a dump file: its last 8 bytes hold this value
// (little-endian) of every byte before them, so that a file changed after
// it was written is refused before any of it is trusted.  Fast enough to
// run over the whole image at every start-up (about 8 bytes a cycle: four
// independent lanes of multiply-add-rotate rounds over 8-byte words, one
// multiplication a word, which is what bounds the speed).
// Changing any one 8-byte word always changes the value, since every step
// is a bijection of the lane it updates; other damage goes unseen with a
// chance of about 2^-64.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Bytes of the checksum at the end of a dump file.
constexpr int DUMP_CHECKSUM_SIZE = 8;

class dump_checksum
{
public:
  // Bytes taken per round of the four lanes: every piece fed but the last
  // is a multiple of this.
  static constexpr size_t BLOCK = 32;

  // Take the N bytes at P.
  void
  feed (const unsigned char *p, size_t n)
  {
    total_ += n;
    size_t blocks = n / BLOCK;
    // The lanes live in registers over the loop: stored through the
    // object, each would be written back and read again per word, since
    // the bytes read might be the lanes themselves.
    uint64_t a = lane_[0], b = lane_[1], c = lane_[2], d = lane_[3];
    for (size_t k = 0; k < blocks; k++, p += BLOCK)
      {
        a = round (a, word (p));
        b = round (b, word (p + 8));
        c = round (c, word (p + 16));
        d = round (d, word (p + 24));
      }
    lane_[0] = a, lane_[1] = b, lane_[2] = c, lane_[3] = d;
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

  // The checksum of everything fed.
  uint64_t
  value (void) const
  {
    uint64_t h = total_ * K1;
    for (int i = 0; i < 4; i++)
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

  uint64_t lane_[4] = { K1, K2, ~K1, ~K2 };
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
};
