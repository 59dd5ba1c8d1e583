// Byte-array search and wiping with the same behaviour on every platform.
//
// `memrchr` and `rawmemchr` come from the C library (<string.h>, a GNU
// extension that g++ always enables) with the contracts callers expect:
//   memrchr (S, CH, N): the last byte equal to (unsigned char) CH among the
//     first N bytes of S, or null (so N of 0 gives null);
//   rawmemchr (S, CH): the first byte equal to CH; the byte must be present.
// The C library also has `memmem`; ours is `rpl_memmem` so its behaviour and
// cost do not depend on the library version.
#pragma once

#include <cstddef>
#include <string.h>

// The first occurrence of the NEEDLE_LEN bytes at NEEDLE within the
// HAYSTACK_LEN bytes at HAYSTACK, or null.  An empty needle matches at
// HAYSTACK.  Linear time, constant space, no allocation.
void *rpl_memmem (const void *haystack, size_t haystack_len,
                  const void *needle, size_t needle_len);

// Set N bytes at S to CH in a way the compiler may not drop as a dead
// store, for wiping keys and passwords.  Returns S.
#if defined __GLIBC__ && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 37))
// The C library has it.
#else
void *memset_explicit (void *s, int ch, size_t n);
#endif
