// SHA-1 message digest (FIPS 180-4).

#include "portability/sha1.h"

#include "portability/digest_feed.h"
#include "portability/digest_words.h"

using namespace digest_words;

// Computes SHA-1 digests, in one call or piece by piece. A context is initialised, fed any number
// of times through sha1_process_bytes, then finished, which pads the message and writes out the
// chaining state. Feeding and padding both hand whole blocks to sha1_process_block, the one place
// that changes A to E after initialisation. The compression is built from macros that rename
// variables instead of moving them and that expand the message schedule in place, so their order
// of use matters.
void
sha1_init_ctx (sha1_context *ctx)
{
  ctx->A = 0x67452301;
  ctx->B = 0xefcdab89;
  ctx->C = 0x98badcfe;
  ctx->D = 0x10325476;
  ctx->E = 0xc3d2e1f0;
  ctx->total[0] = ctx->total[1] = 0;
  ctx->pending_len = 0;
}

// Writes 20 bytes from the chaining state alone. Bytes still waiting in block_buffer have no
// effect on them, which is why sha1_finish_ctx concludes first.
void *
sha1_read_ctx (const sha1_context *ctx, void *resbuf)
{
  unsigned char *r = static_cast<unsigned char *> (resbuf);
  store_be32 (r, ctx->A);
  store_be32 (r + 4, ctx->B);
  store_be32 (r + 8, ctx->C);
  store_be32 (r + 12, ctx->D);
  store_be32 (r + 16, ctx->E);
  return resbuf;
}

static void
sha1_conclude_ctx (sha1_context *ctx)
{
  digest_conclude_64<true> (ctx, sha1_process_block);
}

// The padding is compressed into CTX itself, so CTX needs sha1_init_ctx before it takes another
// message.
void *
sha1_finish_ctx (sha1_context *ctx, void *resbuf)
{
  sha1_conclude_ctx (ctx);
  return sha1_read_ctx (ctx, resbuf);
}

void *
sha1_buffer (const char *buffer, size_t len, void *resblock)
{
  sha1_context ctx;
  sha1_init_ctx (&ctx);
  sha1_process_bytes (buffer, len, &ctx);
  return sha1_finish_ctx (&ctx, resblock);
}

void
sha1_process_bytes (const void *buffer, size_t len, sha1_context *ctx)
{
  digest_feed_bytes<SHA1_BLOCK_SIZE, 4> (buffer, len, ctx, sha1_process_block);
}

// ---- Compression ----

#define SHA1_F1(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define SHA1_F2(b, c, d) ((b) ^ (c) ^ (d))
// Bitwise majority: bits 1, 0, 1 give (1 & 0) | (1 & (1 | 0)) = 1.
#define SHA1_F3(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))
#define SHA1_F4(b, c, d) ((b) ^ (c) ^ (d))

// Message word T of the schedule, kept in a ring of 16; SHA-1 (unlike the
// withdrawn SHA-0) rotates the new word left by one.
#define SHA1_W(t)                                                             \
  (w[(t) & 15] = rol32 (w[((t) - 3) & 15] ^ w[((t) - 8) & 15]                 \
                        ^ w[((t) - 14) & 15] ^ w[(t) & 15], 1))

// The new value of a is built in e, and the caller passes the names rotated by one for the next
// step, so five steps bring them back into place. WORD must be expanded exactly once, because
// SHA1_W stores into the ring: for t = 16 it reads slots 13, 8, 2 and 0, then overwrites slot 0.
#define SHA1_STEP(f, k, a, b, c, d, e, word)                                  \
  do {                                                                        \
    e += rol32 (a, 5) + f (b, c, d) + uint32_t (k) + (word);                  \
    b = rol32 (b, 30);                                                        \
  } while (0)

// Five steps with the variables rotated, starting at step T.
#define SHA1_FIVE(f, k, t, wordfn)                                            \
  SHA1_STEP (f, k, a, b, c, d, e, wordfn (t));                                \
  SHA1_STEP (f, k, e, a, b, c, d, wordfn ((t) + 1));                          \
  SHA1_STEP (f, k, d, e, a, b, c, wordfn ((t) + 2));                          \
  SHA1_STEP (f, k, c, d, e, a, b, wordfn ((t) + 3));                          \
  SHA1_STEP (f, k, b, c, d, e, a, wordfn ((t) + 4))

#define SHA1_W0(t) w[t]

void
sha1_process_block (const void *buffer, size_t len, sha1_context *ctx)
{
  const unsigned char *p = static_cast<const unsigned char *> (buffer);
  const unsigned char *end = p + len;
  digest_count (ctx, len);

  uint32_t A = ctx->A, B = ctx->B, C = ctx->C, D = ctx->D, E = ctx->E;
  // The end is tested only between blocks, so LEN must be whole blocks; zero leaves the chaining
  // state as it was.
  while (p < end)
    {
      uint32_t w[16];
      for (int i = 0; i < 16; i++)
        w[i] = load_be32 (p + 4 * i);
      uint32_t a = A, b = B, c = C, d = D, e = E;

      SHA1_FIVE (SHA1_F1, 0x5a827999, 0, SHA1_W0);
      SHA1_FIVE (SHA1_F1, 0x5a827999, 5, SHA1_W0);
      SHA1_FIVE (SHA1_F1, 0x5a827999, 10, SHA1_W0);
      // This group straddles the switch of word source: step 15 uses the last loaded word, steps
      // 16 to 19 expanded ones. Hence it is written out, not done by SHA1_FIVE.
      SHA1_STEP (SHA1_F1, 0x5a827999, a, b, c, d, e, w[15]);
      SHA1_STEP (SHA1_F1, 0x5a827999, e, a, b, c, d, SHA1_W (16));
      SHA1_STEP (SHA1_F1, 0x5a827999, d, e, a, b, c, SHA1_W (17));
      SHA1_STEP (SHA1_F1, 0x5a827999, c, d, e, a, b, SHA1_W (18));
      SHA1_STEP (SHA1_F1, 0x5a827999, b, c, d, e, a, SHA1_W (19));

      SHA1_FIVE (SHA1_F2, 0x6ed9eba1, 20, SHA1_W);
      SHA1_FIVE (SHA1_F2, 0x6ed9eba1, 25, SHA1_W);
      SHA1_FIVE (SHA1_F2, 0x6ed9eba1, 30, SHA1_W);
      SHA1_FIVE (SHA1_F2, 0x6ed9eba1, 35, SHA1_W);

      SHA1_FIVE (SHA1_F3, 0x8f1bbcdc, 40, SHA1_W);
      SHA1_FIVE (SHA1_F3, 0x8f1bbcdc, 45, SHA1_W);
      SHA1_FIVE (SHA1_F3, 0x8f1bbcdc, 50, SHA1_W);
      SHA1_FIVE (SHA1_F3, 0x8f1bbcdc, 55, SHA1_W);

      SHA1_FIVE (SHA1_F4, 0xca62c1d6, 60, SHA1_W);
      SHA1_FIVE (SHA1_F4, 0xca62c1d6, 65, SHA1_W);
      SHA1_FIVE (SHA1_F4, 0xca62c1d6, 70, SHA1_W);
      SHA1_FIVE (SHA1_F4, 0xca62c1d6, 75, SHA1_W);

      // Adding the block's input state back in makes the result the chaining value for the next
      // block.
      A += a;
      B += b;
      C += c;
      D += d;
      E += e;
      p += SHA1_BLOCK_SIZE;
    }
  ctx->A = A;
  ctx->B = B;
  ctx->C = C;
  ctx->D = D;
  ctx->E = E;
}
