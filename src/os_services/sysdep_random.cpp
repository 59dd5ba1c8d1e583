// The process-wide pseudo-random source (see sysdep_random.h).  A string
// seed gives the same numbers on every run, so the generator is the C
// library's `random', which other programs can reproduce.

#include "os_services/sysdep_random.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/random.h>
#include <unistd.h>

void
init_random (void)
{
  unsigned int seed;
  if (getrandom (&seed, sizeof seed, 0) != ssize_t (sizeof seed))
    {
      struct timespec now;
      clock_gettime (CLOCK_REALTIME, &now);
      seed = unsigned (now.tv_sec ^ now.tv_nsec ^ getpid ());
    }
  srandom (seed);
}

void
seed_random (const void *seed, ptrdiff_t nbytes)
{
  unsigned char folded[sizeof (unsigned int)] = { 0 };
  const unsigned char *p = static_cast<const unsigned char *> (seed);
  for (ptrdiff_t i = 0; i < nbytes; i++)
    folded[i % sizeof folded] ^= p[i];
  unsigned int s;
  memcpy (&s, folded, sizeof s);
  srandom (s);
}

// `random' gives 31 bits a call: fold N calls into one word.
static uint64_t
random_bits (int n)
{
  uint64_t v = 0;
  for (int i = 0; i < n; i++)
    v = ((v << 31) | (v >> 33)) ^ uint64_t (random ());
  return v;
}

intmax_t
get_random (void)
{
  uint64_t v = random_bits (2);
  constexpr uint64_t mask62 = (UINT64_C (1) << 62) - 1;
  return intmax_t ((v & mask62) ^ (v >> 2));
}

unsigned long
get_random_ulong (void)
{
  return random_bits (3);
}
