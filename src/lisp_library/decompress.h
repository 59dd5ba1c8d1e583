// In-place decompression of gzip and zlib data in a unibyte buffer.
#pragma once

#include <cstddef>

// How the decompressor enlarges the gap; make_gap, or a test's stand-in
// that fails on purpose.
extern void (*decompress_make_gap) (ptrdiff_t nbytes_added);

// Whether zlib can be loaded.  It is opened on first use, not at start-up
// (decompress_library.cpp).
bool zlib_library_available_p (void);
