// SHA-512 and SHA-384 message digests (FIPS 180-4).  SHA-384 shares the
// context, the feeding and the compression, and differs in its initial
// state and its shorter digest.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t SHA384_DIGEST_SIZE = 48;
constexpr size_t SHA512_DIGEST_SIZE = 64;
constexpr size_t SHA512_BLOCK_SIZE = 128;

struct sha512_context
{
  uint64_t state[8];             // chaining state, host order
  uint64_t total[2];             // bytes compressed so far: a 128-bit count, low word first
  size_t pending_len;            // bytes waiting in block_buffer (< 128)
  uint64_t block_buffer[32];
};

void sha512_init_ctx (sha512_context *ctx);
void sha384_init_ctx (sha512_context *ctx);
void sha512_process_bytes (const void *buffer, size_t len, sha512_context *ctx);
// LEN must be a multiple of 128.
void sha512_process_block (const void *buffer, size_t len, sha512_context *ctx);
void sha512_conclude_ctx (sha512_context *ctx);
void *sha512_finish_ctx (sha512_context *ctx, void *resbuf);
void *sha384_finish_ctx (sha512_context *ctx, void *resbuf);
void *sha512_read_ctx (const sha512_context *ctx, void *resbuf);
void *sha384_read_ctx (const sha512_context *ctx, void *resbuf);
void *sha512_buffer (const char *buffer, size_t len, void *resblock);
void *sha384_buffer (const char *buffer, size_t len, void *resblock);
