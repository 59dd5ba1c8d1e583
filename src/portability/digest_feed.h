// The byte feeding shared by the four digest families: bytes of any length
// and alignment are gathered into whole blocks for the block function; and
// the byte count and final padding of the three with 64-byte blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "portability/digest_words.h"

// Feed LEN bytes at BUFFER to CTX, whose two-block `block_buffer' holds
// `pending_len' (< BLOCK) bytes between calls.  BLOCK_FN compresses whole
// blocks and counts them.  Input at an address that is not a multiple of
// ALIGN is compressed from the context's buffer, one block at a time.
template <size_t BLOCK, size_t ALIGN, class Ctx>
void
digest_feed_bytes (const void *buffer, size_t len, Ctx *ctx,
                   void (*block_fn) (const void *, size_t, Ctx *))
{
  static_assert (sizeof ctx->block_buffer == 2 * BLOCK);
  unsigned char *buf = reinterpret_cast<unsigned char *> (ctx->block_buffer);
  const unsigned char *in = static_cast<const unsigned char *> (buffer);

  // Top up a partly filled buffer first.
  if (ctx->pending_len != 0)
    {
      size_t left_over = ctx->pending_len;
      size_t add = 2 * BLOCK - left_over > len ? len : 2 * BLOCK - left_over;
      memcpy (buf + left_over, in, add);
      ctx->pending_len = left_over + add;
      // A buffer filled exactly is compressed too, so that fewer than
      // BLOCK bytes are ever left pending between calls.
      if (ctx->pending_len >= BLOCK)
        {
          size_t whole = ctx->pending_len & ~(BLOCK - 1);
          block_fn (buf, whole, ctx);
          ctx->pending_len &= BLOCK - 1;
          // The buffer holds at most two blocks, so the rest cannot overlap.
          memcpy (buf, buf + whole, ctx->pending_len);
        }
      in += add;
      len -= add;
    }

  // Whole blocks straight from the input when it is aligned.
  if (len >= BLOCK)
    {
      if (reinterpret_cast<uintptr_t> (in) % ALIGN != 0)
        while (len > BLOCK)
          {
            memcpy (buf, in, BLOCK);
            block_fn (buf, BLOCK, ctx);
            in += BLOCK;
            len -= BLOCK;
          }
      else
        {
          size_t whole = len & ~(BLOCK - 1);
          block_fn (in, whole, ctx);
          in += whole;
          len -= whole;
        }
    }

  // Keep the rest for the next call.
  if (len > 0)
    {
      size_t left_over = ctx->pending_len;
      memcpy (buf + left_over, in, len);
      left_over += len;
      if (left_over >= BLOCK)
        {
          block_fn (buf, BLOCK, ctx);
          left_over -= BLOCK;
          memmove (buf, buf + BLOCK, left_over);
        }
      ctx->pending_len = left_over;
    }
}

// Add N to the 64-bit byte count that CTX keeps as two 32-bit words,
// `total[0]' the low one.
template <class Ctx>
inline void
digest_count (Ctx *ctx, size_t n)
{
  uint64_t t = (uint64_t (ctx->total[1]) << 32 | ctx->total[0]) + n;
  ctx->total[0] = uint32_t (t);
  ctx->total[1] = uint32_t (t >> 32);
}

// Append to the pending bytes of CTX (64-byte blocks) the pad and the
// message length in bits, as a 64-bit word big-endian (big_endian) or
// little-endian, and compress the last block or two with BLOCK_FN.  The
// byte count ends as the message's: compressing the tail does not count it
// again.
template <bool big_endian, class Ctx>
void
digest_conclude_64 (Ctx *ctx, void (*block_fn) (const void *, size_t, Ctx *))
{
  uint32_t bytes = ctx->pending_len;
  digest_count (ctx, bytes);
  size_t size = bytes < 56 ? 64 : 128;
  unsigned char *buf = reinterpret_cast<unsigned char *> (ctx->block_buffer);
  uint32_t high = (ctx->total[1] << 3) | (ctx->total[0] >> 29), low = ctx->total[0] << 3;
  if (big_endian)
    {
      digest_words::store_be32 (buf + size - 8, high);
      digest_words::store_be32 (buf + size - 4, low);
    }
  else
    {
      digest_words::store_le32 (buf + size - 8, low);
      digest_words::store_le32 (buf + size - 4, high);
    }
  buf[bytes] = 0x80;
  memset (buf + bytes + 1, 0, size - 8 - bytes - 1);
  uint32_t saved[2] = { ctx->total[0], ctx->total[1] };
  block_fn (buf, size, ctx);
  ctx->total[0] = saved[0];
  ctx->total[1] = saved[1];
}
