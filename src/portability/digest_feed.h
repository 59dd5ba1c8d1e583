// The byte feeding shared by the four digest families: bytes of any length
// and alignment are gathered into whole blocks for the block function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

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
