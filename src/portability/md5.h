// MD5 message digest (RFC 1321): an incremental context and a one-shot form.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t MD5_DIGEST_SIZE = 16;
constexpr size_t MD5_BLOCK_SIZE = 64;

struct md5_context
{
  uint32_t A, B, C, D;           // chaining state, host order
  uint32_t total[2];             // bytes compressed so far, low word first
  uint32_t pending_len;          // bytes waiting in block_buffer (< 64)
  uint32_t block_buffer[32];     // room for two blocks, so the pad always fits
};

void md5_init_ctx (md5_context *ctx);
// Feed LEN bytes of any alignment.
void md5_process_bytes (const void *buffer, size_t len, md5_context *ctx);
// Compress LEN / 64 whole blocks; LEN must be a multiple of 64.
void md5_process_block (const void *buffer, size_t len, md5_context *ctx);
// Pad, then write the 16-byte digest to RESBUF (any alignment); returns RESBUF.
void *md5_finish_ctx (md5_context *ctx, void *resbuf);
// Write the current state in digest byte order, without concluding.
void *md5_read_ctx (const md5_context *ctx, void *resbuf);
// The digest of LEN bytes at BUFFER, written to RESBLOCK.
void *md5_buffer (const char *buffer, size_t len, void *resblock);
