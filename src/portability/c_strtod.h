// Reading decimal floating-point text independently of the locale.
#pragma once

// Like strtod in the "C" locale, whatever the process locale: skip leading
// white space (ASCII), read an optional sign and then a decimal number with
// optional fraction and exponent, or an infinity or NaN ("inf", "infinity",
// "nan", "nan(chars)", any case).  Hexadecimal floats are not recognised.
// When ENDPTR is not null it receives the end of the number, or NPTR when
// there is none (the result is then 0).  A value too large in magnitude
// gives a signed HUGE_VAL, one too small a signed zero; both set errno to
// ERANGE.
double c_strtod (const char *nptr, char **endptr);
