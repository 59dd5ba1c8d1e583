// Shortest round-trip text of a double.
#pragma once

#include <cstddef>

// Flag bits of `dtoastr`.  Each adds the printf flag of the same meaning.
enum : int
{
  FTOASTR_LEFT_JUSTIFY = 1,           // "-": pad on the right
  FTOASTR_ALWAYS_SIGNED = 2,          // "+": a sign even when positive
  FTOASTR_SPACE_POSITIVE = 4,         // " ": a space where "+" would be
  FTOASTR_ZERO_PAD = 8,               // "0": pad with zeros after the sign
  FTOASTR_UPPER_E = 16,               // "%G" rather than "%g"
};

// Write into BUF the text of X in the style of "%g" (with FLAGS and minimum
// field WIDTH) at the lowest precision that reads back as exactly X: from 1
// for zeros and subnormals, else from 15, up to 17.  The text does not
// depend on the locale ("." is always the decimal point).
//
// Returns the length of the text without its NUL, like snprintf: when it is
// less than BUFSIZE the text and a NUL are in BUF; otherwise BUF is left as
// it was, and the result is the length the precision-17 text needs.  A
// negative result means the text could not be made (a WIDTH of INT_MIN;
// errno is EOVERFLOW).  A negative WIDTH means left justification within
// -WIDTH, as in printf.
int dtoastr (char *buf, size_t bufsize, int flags, int width, double x);
