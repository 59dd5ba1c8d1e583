// Case-insensitive comparison of byte strings, folding only ASCII letters.
#pragma once

#include <cstddef>

// Compare the NUL-terminated S1 and S2 with "A"-"Z" folded to "a"-"z".
// The result is the difference of the first pair of folded bytes that
// differ, as unsigned values: negative, zero or positive like strcmp.
int c_strcasecmp (const char *s1, const char *s2);

// The same over at most N bytes; N of 0 compares equal.
int c_strncasecmp (const char *s1, const char *s2, size_t n);
