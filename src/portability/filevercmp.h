// Version order of file names: "a2" before "a10", "x~" before "x".
#pragma once

#include <cstddef>

// Compare the NUL-terminated names A and B in version order; negative,
// zero or positive.
int filevercmp (const char *a, const char *b);

// The same for byte arrays of ALEN and BLEN bytes; a negative length means
// the array is NUL-terminated.
int filenvercmp (const char *a, ptrdiff_t alen, const char *b, ptrdiff_t blen);

// The underlying comparison of two byte arrays: runs of non-digits compare
// byte by byte ("~" first, then the end of the text, then digits and letters,
// then other bytes), runs of digits compare as numbers.
int verrevcmp (const char *s1, ptrdiff_t s1_len,
               const char *s2, ptrdiff_t s2_len);
