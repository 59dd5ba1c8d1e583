// MD5 message digest (RFC 1321).

#include "portability/md5.h"

#include "portability/digest_feed.h"
#include "portability/digest_words.h"

using namespace digest_words;

// Sets the start values that RFC 1321 prescribes and clears the counters, so a used context can be
// started afresh with the same call.
void
md5_init_ctx (md5_context *ctx)
{
  ctx->A = 0x67452301;
  ctx->B = 0xefcdab89;
  ctx->C = 0x98badcfe;
  ctx->D = 0x10325476;
  ctx->total[0] = ctx->total[1] = 0;
  ctx->pending_len = 0;
}

// Writes 16 bytes, low byte of each word first, at any alignment. It only reads out the present
// state: before md5_conclude_ctx has run, that is not yet the digest of the message.
void *
md5_read_ctx (const md5_context *ctx, void *resbuf)
{
  unsigned char *r = static_cast<unsigned char *> (resbuf);
  store_le32 (r, ctx->A);
  store_le32 (r + 4, ctx->B);
  store_le32 (r + 8, ctx->C);
  store_le32 (r + 12, ctx->D);
  return resbuf;
}

// Append the pad and the bit length, and compress the last block or two.
static void
md5_conclude_ctx (md5_context *ctx)
{
  digest_conclude_64<false> (ctx, md5_process_block);
}

// The padding must be compressed before the state is read. It becomes part of the state, so the
// context needs md5_init_ctx before it can take another message.
void *
md5_finish_ctx (md5_context *ctx, void *resbuf)
{
  md5_conclude_ctx (ctx);
  return md5_read_ctx (ctx, resbuf);
}

void *
md5_buffer (const char *buffer, size_t len, void *resblock)
{
  // The context lives on the stack, so calls in different threads share nothing.
  md5_context ctx;
  md5_init_ctx (&ctx);
  md5_process_bytes (buffer, len, &ctx);
  return md5_finish_ctx (&ctx, resblock);
}

void
md5_process_bytes (const void *buffer, size_t len, md5_context *ctx)
{
  digest_feed_bytes<MD5_BLOCK_SIZE, 4> (buffer, len, ctx, md5_process_block);
}

// ---- Compression ----

// The round functions of RFC 1321, F written so that it needs one fewer
// operation.
#define MD5_F(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
// G is F with its arguments rotated: each bit of d picks the bit of b when set and that of c when
// clear.
#define MD5_G(b, c, d) MD5_F (d, b, c)
#define MD5_H(b, c, d) ((b) ^ (c) ^ (d))
#define MD5_I(b, c, d) ((c) ^ ((b) | ~(d)))

// One step: a becomes b plus the rotated sum of a, f (b, c, d), message word k and the constant t.
// The sums rely on uint32_t wrapping modulo 2^32. The macro uses the caller's x and evaluates its
// arguments more than once, so pass plain variables.
#define MD5_STEP(f, a, b, c, d, k, s, t)                                       \
  do {                                                                        \
    a += f (b, c, d) + x[k] + uint32_t (t);                                   \
    a = rol32 (a, s) + b;                                                     \
  } while (0)

// LEN must be a multiple of the block size, since the loop takes whole blocks and a partial last
// one would be read past its end. A LEN of 128 makes two passes.
void
md5_process_block (const void *buffer, size_t len, md5_context *ctx)
{
  const unsigned char *p = static_cast<const unsigned char *> (buffer);
  const unsigned char *end = p + len;
  digest_count (ctx, len);

  // The running state stays in locals across blocks and goes back to the context once, after the
  // loop.
  uint32_t A = ctx->A, B = ctx->B, C = ctx->C, D = ctx->D;
  while (p < end)
    {
      uint32_t x[16];
      for (int i = 0; i < 16; i++)
        x[i] = load_le32 (p + 4 * i);
      // The steps work on copies because the block's starting state is needed again at the end.
      uint32_t a = A, b = B, c = C, d = D;

      // Round 1 takes the message words in order. The variables shift by one place from step to
      // step, so that a, d, c and b are updated in turn. Each step reads what the one before it
      // wrote, so the lines cannot be reordered.
      MD5_STEP (MD5_F, a, b, c, d, 0, 7, 0xd76aa478);
      MD5_STEP (MD5_F, d, a, b, c, 1, 12, 0xe8c7b756);
      MD5_STEP (MD5_F, c, d, a, b, 2, 17, 0x242070db);
      MD5_STEP (MD5_F, b, c, d, a, 3, 22, 0xc1bdceee);
      MD5_STEP (MD5_F, a, b, c, d, 4, 7, 0xf57c0faf);
      MD5_STEP (MD5_F, d, a, b, c, 5, 12, 0x4787c62a);
      MD5_STEP (MD5_F, c, d, a, b, 6, 17, 0xa8304613);
      MD5_STEP (MD5_F, b, c, d, a, 7, 22, 0xfd469501);
      MD5_STEP (MD5_F, a, b, c, d, 8, 7, 0x698098d8);
      MD5_STEP (MD5_F, d, a, b, c, 9, 12, 0x8b44f7af);
      MD5_STEP (MD5_F, c, d, a, b, 10, 17, 0xffff5bb1);
      MD5_STEP (MD5_F, b, c, d, a, 11, 22, 0x895cd7be);
      MD5_STEP (MD5_F, a, b, c, d, 12, 7, 0x6b901122);
      MD5_STEP (MD5_F, d, a, b, c, 13, 12, 0xfd987193);
      MD5_STEP (MD5_F, c, d, a, b, 14, 17, 0xa679438e);
      MD5_STEP (MD5_F, b, c, d, a, 15, 22, 0x49b40821);

      // Round 2 takes word (5i + 1) mod 16 at step i, counted from 0: 1, 6, 11, then 16 mod 16 =
      // 0.
      MD5_STEP (MD5_G, a, b, c, d, 1, 5, 0xf61e2562);
      MD5_STEP (MD5_G, d, a, b, c, 6, 9, 0xc040b340);
      MD5_STEP (MD5_G, c, d, a, b, 11, 14, 0x265e5a51);
      MD5_STEP (MD5_G, b, c, d, a, 0, 20, 0xe9b6c7aa);
      MD5_STEP (MD5_G, a, b, c, d, 5, 5, 0xd62f105d);
      MD5_STEP (MD5_G, d, a, b, c, 10, 9, 0x02441453);
      MD5_STEP (MD5_G, c, d, a, b, 15, 14, 0xd8a1e681);
      MD5_STEP (MD5_G, b, c, d, a, 4, 20, 0xe7d3fbc8);
      MD5_STEP (MD5_G, a, b, c, d, 9, 5, 0x21e1cde6);
      MD5_STEP (MD5_G, d, a, b, c, 14, 9, 0xc33707d6);
      MD5_STEP (MD5_G, c, d, a, b, 3, 14, 0xf4d50d87);
      MD5_STEP (MD5_G, b, c, d, a, 8, 20, 0x455a14ed);
      MD5_STEP (MD5_G, a, b, c, d, 13, 5, 0xa9e3e905);
      MD5_STEP (MD5_G, d, a, b, c, 2, 9, 0xfcefa3f8);
      MD5_STEP (MD5_G, c, d, a, b, 7, 14, 0x676f02d9);
      MD5_STEP (MD5_G, b, c, d, a, 12, 20, 0x8d2a4c8a);

      // Round 3 takes word (3i + 5) mod 16: 5, 8, 11, 14, then 17 mod 16 = 1.
      MD5_STEP (MD5_H, a, b, c, d, 5, 4, 0xfffa3942);
      MD5_STEP (MD5_H, d, a, b, c, 8, 11, 0x8771f681);
      MD5_STEP (MD5_H, c, d, a, b, 11, 16, 0x6d9d6122);
      MD5_STEP (MD5_H, b, c, d, a, 14, 23, 0xfde5380c);
      MD5_STEP (MD5_H, a, b, c, d, 1, 4, 0xa4beea44);
      MD5_STEP (MD5_H, d, a, b, c, 4, 11, 0x4bdecfa9);
      MD5_STEP (MD5_H, c, d, a, b, 7, 16, 0xf6bb4b60);
      MD5_STEP (MD5_H, b, c, d, a, 10, 23, 0xbebfbc70);
      MD5_STEP (MD5_H, a, b, c, d, 13, 4, 0x289b7ec6);
      MD5_STEP (MD5_H, d, a, b, c, 0, 11, 0xeaa127fa);
      MD5_STEP (MD5_H, c, d, a, b, 3, 16, 0xd4ef3085);
      MD5_STEP (MD5_H, b, c, d, a, 6, 23, 0x04881d05);
      MD5_STEP (MD5_H, a, b, c, d, 9, 4, 0xd9d4d039);
      MD5_STEP (MD5_H, d, a, b, c, 12, 11, 0xe6db99e5);
      MD5_STEP (MD5_H, c, d, a, b, 15, 16, 0x1fa27cf8);
      MD5_STEP (MD5_H, b, c, d, a, 2, 23, 0xc4ac5665);

      // Round 4 takes word 7i mod 16: 0, 7, 14, then 21 mod 16 = 5.
      MD5_STEP (MD5_I, a, b, c, d, 0, 6, 0xf4292244);
      MD5_STEP (MD5_I, d, a, b, c, 7, 10, 0x432aff97);
      MD5_STEP (MD5_I, c, d, a, b, 14, 15, 0xab9423a7);
      MD5_STEP (MD5_I, b, c, d, a, 5, 21, 0xfc93a039);
      MD5_STEP (MD5_I, a, b, c, d, 12, 6, 0x655b59c3);
      MD5_STEP (MD5_I, d, a, b, c, 3, 10, 0x8f0ccc92);
      MD5_STEP (MD5_I, c, d, a, b, 10, 15, 0xffeff47d);
      MD5_STEP (MD5_I, b, c, d, a, 1, 21, 0x85845dd1);
      MD5_STEP (MD5_I, a, b, c, d, 8, 6, 0x6fa87e4f);
      MD5_STEP (MD5_I, d, a, b, c, 15, 10, 0xfe2ce6e0);
      MD5_STEP (MD5_I, c, d, a, b, 6, 15, 0xa3014314);
      MD5_STEP (MD5_I, b, c, d, a, 13, 21, 0x4e0811a1);
      MD5_STEP (MD5_I, a, b, c, d, 4, 6, 0xf7537e82);
      MD5_STEP (MD5_I, d, a, b, c, 11, 10, 0xbd3af235);
      MD5_STEP (MD5_I, c, d, a, b, 2, 15, 0x2ad7d2bb);
      MD5_STEP (MD5_I, b, c, d, a, 9, 21, 0xeb86d391);

      // Adding the starting state keeps the block step from being run backwards; the steps alone
      // are invertible for a known block.
      A += a;
      B += b;
      C += c;
      D += d;
      p += MD5_BLOCK_SIZE;
    }
  ctx->A = A;
  ctx->B = B;
  ctx->C = C;
  ctx->D = D;
}
