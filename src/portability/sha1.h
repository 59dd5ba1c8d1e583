// SHA-1 message digest (FIPS 180-4): an incremental context and a one-shot form.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t SHA1_DIGEST_SIZE = 20;
constexpr size_t SHA1_BLOCK_SIZE = 64;

struct sha1_context
{
  uint32_t A, B, C, D, E;        // chaining state, host order
  uint32_t total[2];             // bytes compressed so far, low word first
  uint32_t pending_len;          // bytes waiting in block_buffer (< 64)
  uint32_t block_buffer[32];
};

void sha1_init_ctx (sha1_context *ctx);
void sha1_process_bytes (const void *buffer, size_t len, sha1_context *ctx);
// LEN must be a multiple of 64.
void sha1_process_block (const void *buffer, size_t len, sha1_context *ctx);
void *sha1_finish_ctx (sha1_context *ctx, void *resbuf);
void *sha1_read_ctx (const sha1_context *ctx, void *resbuf);
void *sha1_buffer (const char *buffer, size_t len, void *resblock);
