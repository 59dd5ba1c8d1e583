// SHA-512 and SHA-384 message digests (FIPS 180-4).

#include "portability/sha512.h"

#include "portability/digest_feed.h"
#include "portability/digest_words.h"
#include "portability/sha2_rounds.h"

using namespace digest_words;

// FIPS 180-4, 5.3.5 and 5.3.4.
static constexpr uint64_t sha512_initial[8] = {
  0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
  0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179,
};
// Computes SHA-512 and SHA-384 digests over one shared context, the two differing in starting
// state and in how many state words are written. An init call comes first, then any number of
// sha512_process_bytes calls, then a finish call that pads and reads the state. Whole blocks reach
// sha512_process_block, which counts their bytes and runs the shared SHA-2 rounds with 64-bit
// parameters. The padding is done here by hand, with a 128-bit message length built from the
// two-word byte count.
static constexpr uint64_t sha384_initial[8] = {
  0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17, 0x152fecd8f70e5939,
  0x67332667ffc00b31, 0x8eb44a8768581511, 0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4,
};

static void
sha512_start (sha512_context *ctx, const uint64_t *initial)
{
  memcpy (ctx->state, initial, sizeof ctx->state);
  ctx->total[0] = ctx->total[1] = 0;
  ctx->pending_len = 0;
}

void sha512_init_ctx (sha512_context *ctx) { sha512_start (ctx, sha512_initial); }
void sha384_init_ctx (sha512_context *ctx) { sha512_start (ctx, sha384_initial); }

static void *
sha512_read_words (const sha512_context *ctx, void *resbuf, int nwords)
{
  unsigned char *r = static_cast<unsigned char *> (resbuf);
  for (int i = 0; i < nwords; i++)
    store_be64 (r + 8 * i, ctx->state[i]);
  return resbuf;
}

void *sha512_read_ctx (const sha512_context *ctx, void *resbuf)
{
  return sha512_read_words (ctx, resbuf, 8);
}

// Six words make 48 bytes; the last two state words are left out.
void *sha384_read_ctx (const sha512_context *ctx, void *resbuf)
{
  return sha512_read_words (ctx, resbuf, 6);
}

// Adds N to a 128-bit byte count kept low word first. An unsigned sum smaller than N has wrapped:
// 0xffffffffffffff80 + 128 gives 0, which is below 128, so one is carried into the high word.
static inline void
sha512_count (sha512_context *ctx, size_t n)
{
  ctx->total[0] += n;
  if (ctx->total[0] < n)
    ctx->total[1]++;
}

void
sha512_conclude_ctx (sha512_context *ctx)
{
  size_t bytes = ctx->pending_len;
  // Only compressed bytes have been counted so far, so the pending ones must be added before the
  // length is written.
  sha512_count (ctx, bytes);
  // The padding needs at least 17 bytes: the 0x80 marker and a 16-byte length. With 111 pending
  // bytes 111 + 1 + 16 fills one block exactly; with 112 a second block is needed, so block_buffer
  // must have room for 256 bytes.
  size_t size = bytes < 112 ? 128 : 256;
  unsigned char *buf = reinterpret_cast<unsigned char *> (ctx->block_buffer);
  // The length is stored in bits, so the 128-bit byte count is shifted left by three; the top
  // three bits of the low word move into the high one.
  store_be64 (buf + size - 16, (ctx->total[1] << 3) | (ctx->total[0] >> 61));
  store_be64 (buf + size - 8, ctx->total[0] << 3);
  buf[bytes] = 0x80;
  // Clears what lies between marker and length: 3 pending bytes leave 128 - 16 - 3 - 1 = 108
  // zeros, and 111 leave none.
  memset (buf + bytes + 1, 0, size - 16 - bytes - 1);
  // sha512_process_block also counts the padded blocks it is given, so the totals are put back
  // afterwards to the true message length.
  uint64_t saved[2] = { ctx->total[0], ctx->total[1] };
  sha512_process_block (buf, size, ctx);
  ctx->total[0] = saved[0];
  ctx->total[1] = saved[1];
  ctx->pending_len = 0;
}

void *
sha512_finish_ctx (sha512_context *ctx, void *resbuf)
{
  sha512_conclude_ctx (ctx);
  return sha512_read_ctx (ctx, resbuf);
}

void *
sha384_finish_ctx (sha512_context *ctx, void *resbuf)
{
  sha512_conclude_ctx (ctx);
  return sha384_read_ctx (ctx, resbuf);
}

void *
sha512_buffer (const char *buffer, size_t len, void *resblock)
{
  sha512_context ctx;
  sha512_init_ctx (&ctx);
  sha512_process_bytes (buffer, len, &ctx);
  return sha512_finish_ctx (&ctx, resblock);
}

void *
sha384_buffer (const char *buffer, size_t len, void *resblock)
{
  sha512_context ctx;
  sha384_init_ctx (&ctx);
  sha512_process_bytes (buffer, len, &ctx);
  return sha384_finish_ctx (&ctx, resblock);
}

void
sha512_process_bytes (const void *buffer, size_t len, sha512_context *ctx)
{
  digest_feed_bytes<SHA512_BLOCK_SIZE, 8> (buffer, len, ctx, sha512_process_block);
}

// ---- Compression ----

// FIPS 180-4, 4.2.3: the first 64 bits of the fractional parts of the cube
// roots of the first 80 primes.
static constexpr uint64_t sha512_k[80] = {
  0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc,
  0x3956c25bf348b538, 0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118,
  0xd807aa98a3030242, 0x12835b0145706fbe, 0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2,
  0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235, 0xc19bf174cf692694,
  0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
  0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5,
  0x983e5152ee66dfab, 0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4,
  0xc6e00bf33da88fc2, 0xd5a79147930aa725, 0x06ca6351e003826f, 0x142929670a0e6e70,
  0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed, 0x53380d139d95b3df,
  0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
  0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30,
  0xd192e819d6ef5218, 0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8,
  0x19a4c116b8d2d0c8, 0x1e376c085141ab53, 0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8,
  0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373, 0x682e6ff3d6b2b8a3,
  0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
  0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b,
  0xca273eceea26619c, 0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178,
  0x06f067aa72176fba, 0x0a637dc5a2c898a6, 0x113f9804bef90dae, 0x1b710b35131c471b,
  0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc, 0x431d67c49c100d4c,
  0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817,
};

// FIPS 180-4, 4.1.3.
struct sha512_params
{
  using word = uint64_t;
  // The first 16 rounds use the loaded words; the other 64 run in eight groups of eight with
  // expanded ones. The count must stay a multiple of eight, and sha512_k must have an entry for
  // each round.
  static constexpr int rounds = 80;
  static constexpr const uint64_t *k = sha512_k;
  static uint64_t load (const unsigned char *p) { return load_be64 (p); }
  static uint64_t S0 (uint64_t x) { return ror64 (x, 28) ^ ror64 (x, 34) ^ ror64 (x, 39); }
  static uint64_t S1 (uint64_t x) { return ror64 (x, 14) ^ ror64 (x, 18) ^ ror64 (x, 41); }
  // As in SHA-256, the two schedule functions end in a plain shift, while S0 and S1 use rotations
  // only.
  static uint64_t s0 (uint64_t x) { return ror64 (x, 1) ^ ror64 (x, 8) ^ (x >> 7); }
  static uint64_t s1 (uint64_t x) { return ror64 (x, 19) ^ ror64 (x, 61) ^ (x >> 6); }
};

// LEN must be a multiple of 128, since the rounds test for the end only between blocks and would
// read a partial last block in full.
void
sha512_process_block (const void *buffer, size_t len, sha512_context *ctx)
{
  const unsigned char *p = static_cast<const unsigned char *> (buffer);
  const unsigned char *end = p + len;
  sha512_count (ctx, len);

  sha2_rounds<sha512_params>::blocks (ctx->state, p, end);
}
