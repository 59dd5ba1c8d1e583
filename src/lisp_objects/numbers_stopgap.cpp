// Stopgap: weak stand-ins for services that other subsystems own (see
// numbers_stopgap.h).  A real definition anywhere in the program replaces
// the one here.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/random.h>

#include "bignum.h"
#include "c_strtod.h"
#include "dtoastr.h"
#include "numbers_stopgap.h"

#define STOPGAP __attribute__ ((weak))

// Byte length of the multibyte sequence that starts with LEAD.
static int
lead_byte_length (unsigned char lead)
{
  return (lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF8 ? 4 : 5);
}

STOPGAP ptrdiff_t
string_char_to_byte (lisp_value string, ptrdiff_t char_index)
{
  if (!STRING_MULTIBYTE (string))
    return char_index;
  const unsigned char *p = SDATA (string);
  ptrdiff_t byte = 0;
  for (ptrdiff_t i = 0; i < char_index; i++)
    byte += lead_byte_length (p[byte]);
  return byte;
}

STOPGAP void
clear_string_char_byte_cache (void)
{
}

STOPGAP int
float_to_string (char *buf, double data)
{
  if (std::isinf (data))
    return sprintf (buf, data < 0 ? "-1.0e+INF" : "1.0e+INF");
  if (std::isnan (data))
    {
      uint64_t bits;
      memcpy (&bits, &data, sizeof bits);
      return sprintf (buf, "%s%ju.0e+NaN", bits >> 63 ? "-" : "",
                      uintmax_t (bits & ((UINT64_C (1) << 51) - 1)));
    }
  int len = dtoastr (buf, 350, 0, 0, data);
  // Make the text look like a float.
  char *p = buf;
  while (*p == '-' || ('0' <= *p && *p <= '9'))
    p++;
  if (*p == '.' && p[1] == '\0')
    {
      strcpy (p + 1, "0");
      len++;
    }
  else if (*p == '\0')
    {
      strcpy (p, ".0");
      len += 2;
    }
  return len;
}

static int
digit_value (int c, int base)
{
  int v = ('0' <= c && c <= '9' ? c - '0'
           : 'a' <= c && c <= 'z' ? c - 'a' + 10
           : 'A' <= c && c <= 'Z' ? c - 'A' + 10
           : -2);
  return v < 0 ? v : v < base ? v : -1;
}

STOPGAP lisp_value
string_to_number (char const *string, int base, ptrdiff_t *plen)
{
  const char *cp = string;
  bool negative = *cp == '-';
  bool signedp = negative || *cp == '+';
  cp += signedp;
  enum { LEAD_INT = 1, DOT_CHAR = 2, TRAIL_INT = 4, E_EXP = 16 };
  int state = 0;
  uintmax_t n = 0;
  bool overflow = false;
  const char *after_digits = cp;
  if (digit_value (*cp, base) >= 0)
    {
      state |= LEAD_INT;
      do
        {
          int d = digit_value (*cp, base);
          overflow |= __builtin_mul_overflow (n, uintmax_t (base), &n);
          overflow |= __builtin_add_overflow (n, uintmax_t (d), &n);
          cp++;
        }
      while (digit_value (*cp, base) >= 0);
      after_digits = cp;
    }
  if (*cp == '.')
    {
      state |= DOT_CHAR;
      cp++;
    }
  double special = 0;
  bool have_special = false;
  if (base == 10)
    {
      if ('0' <= *cp && *cp <= '9')
        {
          state |= TRAIL_INT;
          do
            cp++;
          while ('0' <= *cp && *cp <= '9');
        }
      if (*cp == 'e' || *cp == 'E')
        {
          const char *ecp = cp + 1;
          if (*ecp == '+' || *ecp == '-')
            ecp++;
          if ('0' <= *ecp && *ecp <= '9')
            {
              state |= E_EXP;
              do
                ecp++;
              while ('0' <= *ecp && *ecp <= '9');
              cp = ecp;
            }
          else if (!strncmp (cp + 1, "+INF", 4))
            {
              state |= E_EXP;
              cp += 5;
              have_special = true;
              special = INFINITY;
            }
          else if (!strncmp (cp + 1, "+NaN", 4))
            {
              state |= E_EXP;
              cp += 5;
              have_special = true;
              uint64_t bits;
              double q = NAN;
              memcpy (&bits, &q, sizeof bits);
              bits = (bits & ~((UINT64_C (1) << 51) - 1)) | (n & ((UINT64_C (1) << 51) - 1));
              memcpy (&special, &bits, sizeof bits);
            }
        }
    }
  bool floatp = (state & TRAIL_INT) || ((state & LEAD_INT) && (state & E_EXP));
  if (!floatp && !(state & LEAD_INT))
    return Qnil;
  if (plen)
    *plen = cp - string;
  if (floatp)
    {
      double value = have_special ? special : c_strtod (string + signedp, nullptr);
      return make_float (negative ? -value : value);
    }
  if (!overflow)
    {
      if (!negative)
        return make_uint (n);
      if (n <= uintmax_t (MOST_POSITIVE_FIXNUM) + 1)
        return make_fixnum (-intmax_t (n - 1) - 1);
      return make_neg_biguint (n);
    }
  std::string digits (string + (*string == '+'), after_digits);
  return make_bignum_str (digits.c_str (), base);
}

STOPGAP unsigned long
get_random_ulong (void)
{
  unsigned long r;
  while (getrandom (&r, sizeof r, 0) != ssize_t (sizeof r))
    ;
  return r;
}
