// Small helpers shared by the benchmark programs: a clock, a whole-file
// read and the digests printed so that both sides can be checked to agree.
// No dependency on Lisp.

#ifndef TOLVA_BENCH_BENCH_UTIL_H
#define TOLVA_BENCH_BENCH_UTIL_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "portability/sha256.h"

// Seconds on the monotonic clock, for differences only.
inline double
now (void)
{
  using namespace std::chrono;
  return duration<double> (steady_clock::now ().time_since_epoch ()).count ();
}

// Seconds elapsed on the monotonic clock since T0.
inline double
seconds_since (std::chrono::steady_clock::time_point t0)
{
  return std::chrono::duration<double> (std::chrono::steady_clock::now () - t0).count ();
}

// Read all of the file NAME into TEXT.  On failure report it on stderr
// and return false.
inline bool
read_whole_file (const char *name, std::string &text)
{
  FILE *f = fopen (name, "rb");
  if (!f)
    {
      perror (name);
      return false;
    }
  fseek (f, 0, SEEK_END);
  text.assign (ftell (f), '\0');
  rewind (f);
  bool ok = fread (text.data (), 1, text.size (), f) == text.size ();
  if (!ok)
    perror (name);
  fclose (f);
  return ok;
}

// One step of xorshift64*: advances the state X and returns the next
// number, so that seeded inputs come out the same on every run.
inline uint64_t
xorshift_next (uint64_t &x)
{
  x ^= x >> 12, x ^= x << 25, x ^= x >> 27;
  return x * 0x2545F4914F6CDD1Du;
}

// Write TEXT as the whole of file NAME; whether it all went.
inline bool
write_whole_file (const std::string &name, const std::string &text)
{
  FILE *f = fopen (name.c_str (), "wb");
  if (!f)
    return false;
  bool ok = fwrite (text.data (), 1, text.size (), f) == text.size ();
  return fclose (f) == 0 && ok;
}

// The N bytes of DIGEST in lower-case hex.
inline std::string
hex_digest (const unsigned char *digest, int n)
{
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < n; i++)
    {
      s += digits[digest[i] >> 4];
      s += digits[digest[i] & 0xF];
    }
  return s;
}

// The SHA-256 of the N bytes at P, in hex.
inline std::string
sha256_hex (const void *p, size_t n)
{
  unsigned char digest[32];
  sha256_buffer (static_cast<const char *> (p), n, digest);
  return hex_digest (digest, 32);
}

inline std::string
sha256_hex (const std::string &data)
{
  return sha256_hex (data.data (), data.size ());
}

#endif
