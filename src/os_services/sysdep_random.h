// The process-wide pseudo-random source: the C library's `random', seeded
// from the system's random bytes or from a string.
#pragma once

#include <cstddef>
#include <cstdint>

// Seed from the system's random bytes (the time and process id when they
// cannot be had).
void init_random (void);
// Seed from the NBYTES bytes at SEED, folded into four bytes.
void seed_random (const void *seed, ptrdiff_t nbytes);
// A non-negative number below 2^62.
intmax_t get_random (void);
// 64 random bits.
unsigned long get_random_ulong (void);
