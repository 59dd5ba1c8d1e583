// SHA-256 and SHA-224 message digests (FIPS 180-4).  SHA-224 shares the
// context, the feeding and the compression, and differs in its initial
// state and its shorter digest.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t SHA224_DIGEST_SIZE = 28;
constexpr size_t SHA256_DIGEST_SIZE = 32;
constexpr size_t SHA256_BLOCK_SIZE = 64;

struct sha256_context
{
  uint32_t state[8];             // chaining state, host order
  uint32_t total[2];             // bytes compressed so far, low word first
  size_t pending_len;            // bytes waiting in block_buffer (< 64)
  uint32_t block_buffer[32];
};

void sha256_init_ctx (sha256_context *ctx);
void sha224_init_ctx (sha256_context *ctx);
void sha256_process_bytes (const void *buffer, size_t len, sha256_context *ctx);
// LEN must be a multiple of 64.
void sha256_process_block (const void *buffer, size_t len, sha256_context *ctx);
// Append the pad and the length and compress the last block or two.
void sha256_conclude_ctx (sha256_context *ctx);
void *sha256_finish_ctx (sha256_context *ctx, void *resbuf);
void *sha224_finish_ctx (sha256_context *ctx, void *resbuf);
void *sha256_read_ctx (const sha256_context *ctx, void *resbuf);
void *sha224_read_ctx (const sha256_context *ctx, void *resbuf);
void *sha256_buffer (const char *buffer, size_t len, void *resblock);
void *sha224_buffer (const char *buffer, size_t len, void *resblock);

// Whether blocks go through the processor's SHA instructions when it has
// them (the default); off means the portable code, which tests compare
// against.  Returns the previous setting.
bool sha256_set_hardware (bool on);
