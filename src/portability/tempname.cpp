// Fresh, unpredictable file and directory names made from a template.

#include "portability/tempname.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>

#include "portability/file_ops.h"

// ---- Random digits ----

static constexpr char letters[]
  = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// Leaves out the terminating NUL, which must not be drawn as a digit.
static constexpr unsigned BASE = sizeof letters - 1;   // 62

// 62^10 fits in 64 bits, so one draw gives ten digits.
static constexpr int BASE_62_DIGITS = 10;
// An eleventh digit would not fit: 62^11 is about 5.2e19, above the 1.8e19 that 64 bits hold.
static constexpr uint64_t BASE_62_POWER = 839299365868340224ull;   // 62^10
// Values at or above this would favour the low digits.
static constexpr uint64_t UNFAIR_MIN = UINT64_MAX - UINT64_MAX % BASE_62_POWER;
// This is 21 times 62^10, the largest whole multiple below 2^64, so each ten-digit group has
// exactly 21 values under it.
static_assert (UNFAIR_MIN == 17625286683235144704ull);

// Mix R with S, for the fallback when the system gives no random bytes.
static inline uint64_t
mix_random_values (uint64_t r, uint64_t s)
{
  return (2862933555777941757ull * r + 3037000493ull) ^ s;
}

// A new random value from V, the previous one.
static uint64_t
random_bits (uint64_t v)
{
  for (;;)
    {
      uint64_t r;
      // GRND_NONBLOCK makes the call fail instead of waiting when the random pool is not ready
      // yet; the clocks below then supply the value.
      if (getrandom (&r, sizeof r, GRND_NONBLOCK) != ssize_t (sizeof r))
        break;
      if (r < UNFAIR_MIN)
        return r;
    }
  struct timespec ts;
  clock_gettime (CLOCK_REALTIME, &ts);
  v = mix_random_values (v, uint64_t (ts.tv_sec));
  v = mix_random_values (v, uint64_t (ts.tv_nsec));
  return mix_random_values (v, uint64_t (clock ()));
}

// ---- Try functions ----

static int
try_file (char *tmpl, void *flags)
{
  int f = *static_cast<int *> (flags);
  // The caller's access mode is cleared first, since O_WRONLY combined with O_RDWR would not be a
  // valid mode. O_EXCL makes checking and creating one step, so a taken name fails with EEXIST and
  // the loop tries another.
  return rpl_open (tmpl, (f & ~(O_ACCMODE | O_CREAT | O_EXCL)) | O_RDWR | O_CREAT | O_EXCL,
                   S_IRUSR | S_IWUSR);
}

static int
try_dir (char *tmpl, void *)
{
  return mkdir (tmpl, S_IRUSR | S_IWUSR | S_IXUSR);
}

static int
try_nocreate (char *tmpl, void *)
{
  struct stat st;
  // EOVERFLOW means the file exists but its details do not fit the structure, so the name counts
  // as taken. ENOENT is success, and other errors end the search.
  if (rpl_lstat (tmpl, &st) == 0 || errno == EOVERFLOW)
    errno = EEXIST;
  return errno == ENOENT ? 0 : -1;
}

// ---- The loop ----

int
try_tempname_len (char *tmpl, int suffixlen, void *args,
                  int (*tryfunc) (char *, void *), size_t x_suffix_len)
{
  int saved_errno = errno;
  size_t len = strlen (tmpl);
  // The negative test comes first, before suffixlen is converted to unsigned. For
  // "/tmp/aXXXXXX.el" with a suffix of 3, the length is 15 and the X's start at 15 - 6 - 3 = 6.
  if (suffixlen < 0 || len < x_suffix_len + suffixlen
      || strspn (&tmpl[len - x_suffix_len - suffixlen], "X") < x_suffix_len)
    {
      errno = EINVAL;
      return -1;
    }
  char *xs = &tmpl[len - x_suffix_len - suffixlen];

  // At least 62^3 attempts, as many as the C library promises names.
  constexpr unsigned ATTEMPTS_MIN = BASE * BASE * BASE;
  const unsigned attempts = std::max<unsigned> (ATTEMPTS_MIN, TMP_MAX);

  uint64_t v = 0;
  int vdigits = 0;
  for (unsigned count = 0; count < attempts; count++)
    {
      for (size_t i = 0; i < x_suffix_len; i++)
        {
          // Digits left over carry into the next attempt: with six X's, the first name uses six of
          // the ten, and the second uses the other four before drawing again.
          if (vdigits == 0)
            {
              v = random_bits (v);
              vdigits = BASE_62_DIGITS;
            }
          xs[i] = letters[v % BASE];
          v /= BASE;
          vdigits--;
        }
      int fd = tryfunc (tmpl, args);
      if (fd >= 0)
        {
          // Collisions on the way leave EEXIST in errno, so success puts back the caller's value.
          errno = saved_errno;
          return fd;
        }
      // On this path the template keeps the last name tried, not its X's.
      if (errno != EEXIST)
        return -1;
    }
  errno = EEXIST;
  return -1;
}

int
try_tempname (char *tmpl, int suffixlen, void *args, int (*tryfunc) (char *, void *))
{
  return try_tempname_len (tmpl, suffixlen, args, tryfunc, 6);
}

int
gen_tempname_len (char *tmpl, int suffixlen, int flags, int kind, size_t x_suffix_len)
{
  // Indexed by kind, so the order must match tempname_kind. The range check below has to come
  // before the lookup.
  static int (*const tryfunc[]) (char *, void *) = { try_file, try_dir, try_nocreate };
  if (kind < GT_FILE || kind > GT_NOCREATE)
    {
      errno = EINVAL;
      return -1;
    }
  return try_tempname_len (tmpl, suffixlen, &flags, tryfunc[kind], x_suffix_len);
}

int
gen_tempname (char *tmpl, int suffixlen, int flags, int kind)
{
  return gen_tempname_len (tmpl, suffixlen, flags, kind, 6);
}
