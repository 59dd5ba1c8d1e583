// SHA-256 and SHA-224 message digests (FIPS 180-4).

#include "portability/sha256.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Computes SHA-256 and SHA-224 digests over one shared context. An init call picks the starting
// state, sha256_process_bytes takes the message in pieces, and a finish call pads it and writes
// eight or seven state words. Whole blocks end up in sha256_process_block, which runs either the
// x86 SHA instructions or the portable sha2_rounds template; both update the same state array, so
// the choice can change between blocks. That choice is a process-wide static, settled on first
// use. This macro marks builds that have the instruction path at all.
#define SHA256_X86 1
#endif

#include "portability/cpu_features.h"
#include "portability/digest_feed.h"
#include "portability/digest_words.h"
#include "portability/sha2_rounds.h"

using namespace digest_words;

// FIPS 180-4, 5.3.3 and 5.3.2.
static constexpr uint32_t sha256_initial[8] = {
  0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};
// A separate starting state keeps a SHA-224 digest from being just a shortened SHA-256 digest of
// the same message.
static constexpr uint32_t sha224_initial[8] = {
  0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
  0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4,
};

// The block buffer is not cleared: a pending_len of 0 says that nothing in it counts yet.
static void
sha256_start (sha256_context *ctx, const uint32_t *initial)
{
  memcpy (ctx->state, initial, sizeof ctx->state);
  ctx->total[0] = ctx->total[1] = 0;
  ctx->pending_len = 0;
}

void sha256_init_ctx (sha256_context *ctx) { sha256_start (ctx, sha256_initial); }
void sha224_init_ctx (sha256_context *ctx) { sha256_start (ctx, sha224_initial); }

// Write the first NWORDS state words big-endian.
static void *
sha256_read_words (const sha256_context *ctx, void *resbuf, int nwords)
{
  unsigned char *r = static_cast<unsigned char *> (resbuf);
  for (int i = 0; i < nwords; i++)
    store_be32 (r + 4 * i, ctx->state[i]);
  return resbuf;
}

void *sha256_read_ctx (const sha256_context *ctx, void *resbuf)
{
  return sha256_read_words (ctx, resbuf, 8);
}

// Seven words make the 28 bytes; the eighth state word is left out.
void *sha224_read_ctx (const sha256_context *ctx, void *resbuf)
{
  return sha256_read_words (ctx, resbuf, 7);
}

// Afterwards the state has absorbed the padding, so it is ready to be read as a digest, but CTX
// needs a new init call before another message.
void
sha256_conclude_ctx (sha256_context *ctx)
{
  digest_conclude_64<true> (ctx, sha256_process_block);
  ctx->pending_len = 0;
}

void *
sha256_finish_ctx (sha256_context *ctx, void *resbuf)
{
  sha256_conclude_ctx (ctx);
  return sha256_read_ctx (ctx, resbuf);
}

void *
sha224_finish_ctx (sha256_context *ctx, void *resbuf)
{
  sha256_conclude_ctx (ctx);
  return sha224_read_ctx (ctx, resbuf);
}

void *
sha256_buffer (const char *buffer, size_t len, void *resblock)
{
  sha256_context ctx;
  sha256_init_ctx (&ctx);
  sha256_process_bytes (buffer, len, &ctx);
  return sha256_finish_ctx (&ctx, resblock);
}

void *
sha224_buffer (const char *buffer, size_t len, void *resblock)
{
  sha256_context ctx;
  sha224_init_ctx (&ctx);
  sha256_process_bytes (buffer, len, &ctx);
  return sha224_finish_ctx (&ctx, resblock);
}

void
sha256_process_bytes (const void *buffer, size_t len, sha256_context *ctx)
{
  digest_feed_bytes<SHA256_BLOCK_SIZE, 4> (buffer, len, ctx, sha256_process_block);
}

// ---- Compression ----

// FIPS 180-4, 4.2.2: the first 32 bits of the fractional parts of the cube
// roots of the first 64 primes.
static constexpr uint32_t sha256_k[64] = {
  0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1,
  0x923f82a4, 0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3,
  0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786,
  0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
  0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147,
  0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
  0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
  0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
  0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a,
  0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208,
  0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// FIPS 180-4, 4.1.2.
struct sha256_params
{
  using word = uint32_t;
  static constexpr int rounds = 64;
  static constexpr const uint32_t *k = sha256_k;
  static uint32_t load (const unsigned char *p) { return load_be32 (p); }
  static uint32_t S0 (uint32_t x) { return ror32 (x, 2) ^ ror32 (x, 13) ^ ror32 (x, 22); }
  static uint32_t S1 (uint32_t x) { return ror32 (x, 6) ^ ror32 (x, 11) ^ ror32 (x, 25); }
  // The last term is a shift, not a rotation: its low three bits drop out.
  static uint32_t s0 (uint32_t x) { return ror32 (x, 7) ^ ror32 (x, 18) ^ (x >> 3); }
  static uint32_t s1 (uint32_t x) { return ror32 (x, 17) ^ ror32 (x, 19) ^ (x >> 10); }
};

#ifdef SHA256_X86

// Processors with the SHA extensions do two rounds per instruction.  The
// state lives in two registers, ABEF and CDGH (A in the highest lane);
// the schedule is a ring of four registers of four words.
__attribute__ ((target ("sha,sse4.1,ssse3"))) static void
sha256_blocks_sha_ni (uint32_t *state, const unsigned char *p, size_t nblocks)
{
  // Reverses the bytes within each 32-bit lane, turning big-endian message words into host words:
  // result byte 0 comes from input byte 3.
  const __m128i byte_swap = _mm_set_epi64x (0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i dcba = _mm_loadu_si128 (reinterpret_cast<const __m128i *> (state));
  __m128i hgfe = _mm_loadu_si128 (reinterpret_cast<const __m128i *> (state + 4));
  // Names list lanes from the highest down. The loads give DCBA and HGFE, but the round
  // instruction wants ABEF and CDGH, so the halves are reordered first and then joined: AB with
  // EF, CD with GH.
  __m128i cdab = _mm_shuffle_epi32 (dcba, 0xB1);
  __m128i efgh = _mm_shuffle_epi32 (hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8 (cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16 (efgh, cdab, 0xF0);

  for (; nblocks > 0; nblocks--, p += SHA256_BLOCK_SIZE)
    {
      __m128i abef_saved = abef, cdgh_saved = cdgh;
      __m128i w[4];
#pragma GCC unroll 16
      for (int i = 0; i < 16; i++)
        {
          // Sixteen passes of four rounds make 64. Slot i & 3 still holds the four words from
          // sixteen rounds back, which the schedule needs before overwriting them.
          __m128i &wi = w[i & 3];
          if (i < 4)
            wi = _mm_shuffle_epi8 (_mm_loadu_si128 (reinterpret_cast<const __m128i *> (p + 16 * i)),
                                   byte_swap);
          else
            {
              // W[i] from W[i-4] (the slot's old value) .. W[i-1].
              __m128i t = _mm_sha256msg1_epu32 (wi, w[(i - 3) & 3]);
              // Adds the words seven back. For W[16..19], shifting the pair W[8..15] by one word
              // gives W[9..12]. The msg2 step must come last, since W[18] and W[19] depend on
              // W[16] and W[17].
              t = _mm_add_epi32 (t, _mm_alignr_epi8 (w[(i - 1) & 3], w[(i - 2) & 3], 4));
              wi = _mm_sha256msg2_epu32 (t, w[(i - 1) & 3]);
            }
          __m128i msg = _mm_add_epi32 (
            wi, _mm_loadu_si128 (reinterpret_cast<const __m128i *> (sha256_k + 4 * i)));
          // Each instruction does two rounds with the low two words of msg and returns the new
          // ABEF; the old ABEF serves as the new CDGH. The registers thus swap roles after the
          // first call and swap back after the second, for which 0x0E moves the upper two words
          // down.
          cdgh = _mm_sha256rnds2_epu32 (cdgh, abef, msg);
          abef = _mm_sha256rnds2_epu32 (abef, cdgh, _mm_shuffle_epi32 (msg, 0x0E));
        }
      abef = _mm_add_epi32 (abef, abef_saved);
      cdgh = _mm_add_epi32 (cdgh, cdgh_saved);
    }

  // Undoes the reordering at the top, so that STATE is again A to H in memory, as the portable
  // code and the digest readers expect.
  __m128i feba = _mm_shuffle_epi32 (abef, 0x1B);
  __m128i dchg = _mm_shuffle_epi32 (cdgh, 0xB1);
  _mm_storeu_si128 (reinterpret_cast<__m128i *> (state), _mm_blend_epi16 (feba, dchg, 0xF0));
  _mm_storeu_si128 (reinterpret_cast<__m128i *> (state + 4), _mm_alignr_epi8 (dchg, feba, 8));
}

// Whether blocks go to the SHA extensions: -1 until the first block asks
// the processor.  The question is a CPUID instruction, which a virtual
// machine traps; a run that hashes nothing does not ask it.
static int sha256_hardware = -1;

static bool
sha256_use_hardware (void)
{
  if (sha256_hardware < 0)
    sha256_hardware = cpu_has_sha_ni ();
  return sha256_hardware;
}

#endif

bool
sha256_set_hardware (bool on)
{
#ifdef SHA256_X86
  // Asking first settles a still unknown -1, so the returned setting is a real one. Turning it on
  // has no effect on a processor without the extensions.
  bool was = sha256_use_hardware ();
  sha256_hardware = on && cpu_has_sha_ni ();
  return was;
#else
  (void) on;
  return false;
#endif
}

void
sha256_process_block (const void *buffer, size_t len, sha256_context *ctx)
{
  const unsigned char *p = static_cast<const unsigned char *> (buffer);
  const unsigned char *end = p + len;
  // Counted before the paths split, so that both keep the same total.
  digest_count (ctx, len);
#ifdef SHA256_X86
  if (sha256_use_hardware ())
    {
      sha256_blocks_sha_ni (ctx->state, p, len / SHA256_BLOCK_SIZE);
      return;
    }
#endif

  sha2_rounds<sha256_params>::blocks (ctx->state, p, end);
}
