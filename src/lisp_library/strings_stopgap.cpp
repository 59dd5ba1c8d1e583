// Stand-ins for services that other subsystems own (see strings_stopgap.h
// and src/stopgaps.txt).  The owner deletes each one when it lands.

#include "lisp_library/strings_stopgap.h"

#include <cstdio>
#include <ctime>
#include <sys/random.h>
#include <unistd.h>
#include <vector>

#include "characters/character.h"


// ---- Random numbers ----

// xoshiro256** with its state spread from the seed by splitmix64.
static uint64_t random_state[4] = { 1, 2, 3, 4 };

static uint64_t
splitmix64 (uint64_t *x)
{
  uint64_t z = (*x += UINT64_C (0x9E3779B97F4A7C15));
  z = (z ^ (z >> 30)) * UINT64_C (0xBF58476D1CE4E5B9);
  z = (z ^ (z >> 27)) * UINT64_C (0x94D049BB133111EB);
  return z ^ (z >> 31);
}

static void
set_random_seed (uint32_t seed)
{
  uint64_t x = seed;
  for (uint64_t &s : random_state)
    s = splitmix64 (&x);
}

static inline uint64_t
rotl (uint64_t x, int k)
{
  return (x << k) | (x >> (64 - k));
}

static uint64_t
next_random (void)
{
  uint64_t *s = random_state;
  uint64_t result = rotl (s[1] * 5, 7) * 9;
  uint64_t t = s[1] << 17;
  s[2] ^= s[0];
  s[3] ^= s[1];
  s[1] ^= s[2];
  s[0] ^= s[3];
  s[2] ^= t;
  s[3] = rotl (s[3], 45);
  return result;
}

void
init_random (void)
{
  uint32_t seed;
  if (getrandom (&seed, sizeof seed, 0) != ssize_t (sizeof seed))
    {
      struct timespec now;
      clock_gettime (CLOCK_REALTIME, &now);
      seed = uint32_t (getpid () ^ now.tv_sec ^ now.tv_nsec);
    }
  set_random_seed (seed);
}

void
seed_random (const void *seed, ptrdiff_t len)
{
  unsigned char folded[4] = { 0, 0, 0, 0 };
  const unsigned char *p = static_cast<const unsigned char *> (seed);
  for (ptrdiff_t i = 0; i < len; i++)
    folded[i % 4] ^= p[i];
  uint32_t s;
  memcpy (&s, folded, 4);
  set_random_seed (s);
}

intmax_t
get_random (void)
{
  return intmax_t (next_random () >> 2);
}

unsigned long
get_random_ulong (void)
{
  return next_random ();
}

// ---- Coding, display ----

void
redisplay_preserve_echo_area (int reason)
{
}
