// Stopgap: weak stand-ins for services that other subsystems own (see
// numbers_stopgap.h).  A real definition anywhere in the program replaces
// the one here.

#include <cstdlib>
#include <sys/random.h>

#include "bignum.h"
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

STOPGAP unsigned long
get_random_ulong (void)
{
  unsigned long r;
  while (getrandom (&r, sizeof r, 0) != ssize_t (sizeof r))
    ;
  return r;
}
