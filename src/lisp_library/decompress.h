// In-place decompression of gzip and zlib data in a unibyte buffer.
#pragma once

#include <cstddef>

// How the decompressor enlarges the gap; make_gap, or a test's stand-in
// that fails on purpose.
extern void (*decompress_make_gap) (ptrdiff_t nbytes_added);
