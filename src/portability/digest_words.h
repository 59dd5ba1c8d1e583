// Word loads and stores of fixed byte order at any address, shared by the
// digest implementations.
#pragma once

#include <cstdint>
#include <cstring>

namespace digest_words {

// Copying with memcpy lets p have any alignment. On the little-endian host the bytes 01 02 03 04
// load as 0x04030201, and the swap turns that into 0x01020304.
inline uint32_t load_be32 (const unsigned char *p)
{
  uint32_t w;
  memcpy (&w, p, 4);
  return __builtin_bswap32 (w);
}

inline uint64_t load_be64 (const unsigned char *p)
{
  uint64_t w;
  memcpy (&w, p, 8);
  return __builtin_bswap64 (w);
}

inline uint32_t load_le32 (const unsigned char *p)
{
  uint32_t w;
  memcpy (&w, p, 4);
  return w;
}

inline void store_be32 (unsigned char *p, uint32_t w)
{
  w = __builtin_bswap32 (w);
  memcpy (p, &w, 4);
}

inline void store_be64 (unsigned char *p, uint64_t w)
{
  w = __builtin_bswap64 (w);
  memcpy (p, &w, 8);
}

inline void store_le32 (unsigned char *p, uint32_t w)
{
  memcpy (p, &w, 4);
}

// The count n must lie in 1..31 (1..63 for ror64): with 0 the second shift would be by the full
// width, which is undefined.
inline uint32_t rol32 (uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t ror32 (uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint64_t ror64 (uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

} // namespace digest_words

static_assert (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
               "the digest byte-order helpers assume a little-endian host");
