// Benchmark driver for the digests and base64: SHA-256 of a 1 GB file
// through the portability layer against sha256sum, and base64-encode-string
// of 100 MB against `base64 -w0'.  Prints, for each, tolva's median, the
// peer's median and their ratio over five runs.
//
// Built and run by bench/digests.sh against build/libtolva_core.a.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "lisp.h"
#include "sha256.h"
#include "tolva.h"

namespace {

// Each comparison writes its input first, then median_time times one lambda for the in-process
// code and one for a shell command, and report prints both medians. The peer's time therefore
// includes starting a shell and the program. The SHA-256 part also compares the two digests, while
// the base64 part discards both results.
constexpr int RUNS = 5;

double
seconds_since (std::chrono::steady_clock::time_point t0)
{
  return std::chrono::duration<double> (std::chrono::steady_clock::now () - t0).count ();
}

template <class F>
double
median_time (F f)
{
  std::vector<double> times;
  for (int i = 0; i < RUNS; i++)
    {
      auto t0 = std::chrono::steady_clock::now ();
      f ();
      times.push_back (seconds_since (t0));
    }
  std::sort (times.begin (), times.end ());
  // With the times sorted, index 5 / 2 = 2 is the middle one; an even RUNS would pick the upper of
  // the two middle times.
  return times[RUNS / 2];
}

void
make_file (const std::string &name, size_t size)
{
  FILE *f = fopen (name.c_str (), "wb");
  // The fixed seed gives the same bytes on every run.
  std::mt19937_64 rng (42);
  std::vector<uint64_t> block (1 << 16);
  for (size_t done = 0; done < size; done += block.size () * 8)
    {
      for (uint64_t &w : block)
        w = rng ();
      // The last block is cut to what remains: 100,000,000 bytes take 190 blocks of 524,288 and
      // then 385,280 bytes.
      fwrite (block.data (), 1, std::min (size - done, block.size () * 8), f);
    }
  fclose (f);
}

// SHA-256 of a file read in 128 KiB pieces, as a file primitive would.
std::string
sha256_file (const std::string &name)
{
  int fd = open (name.c_str (), O_RDONLY);
  sha256_context ctx;
  sha256_init_ctx (&ctx);
  static char buf[128 * 1024];
  ssize_t n;
  while ((n = read (fd, buf, sizeof buf)) > 0)
    sha256_process_bytes (buf, n, &ctx);
  close (fd);
  unsigned char digest[32];
  sha256_finish_ctx (&ctx, digest);
  // 64 hex digits and a terminator; each snprintf writes two digits and a NUL, which the next one
  // overwrites.
  char hex[65];
  for (int i = 0; i < 32; i++)
    snprintf (hex + 2 * i, 3, "%02x", digest[i]);
  return hex;
}

void
report (const char *what, double ours, double peer)
{
  printf ("%-28s tolva %8.3f s   peer %8.3f s   ratio %.2f\n", what, ours, peer, ours / peer);
}

} // namespace

int
main ()
{
  init_bare_world ();
  std::string dir = "/tmp/tolva-bench-digests";
  (void) system (("mkdir -p " + dir).c_str ());

  std::string big = dir + "/1g";
  make_file (big, size_t (1) << 30);
  std::string ours_hex;
  double ours = median_time ([&] { ours_hex = sha256_file (big); });
  // Each run overwrites the sum file, so the check below reads the last run's line.
  double peer = median_time ([&] {
    (void) system (("sha256sum " + big + " > " + dir + "/sum").c_str ());
  });
  FILE *f = fopen ((dir + "/sum").c_str (), "r");
  char line[128] = "";
  if (!fgets (line, sizeof line, f))
    line[0] = '\0';
  fclose (f);
  // sha256sum prints the 64 digits before the file name, so only those are compared.
  if (ours_hex != std::string (line, 64))
    fprintf (stderr, "digest mismatch: %s vs %.64s\n", ours_hex.c_str (), line);
  report ("sha256 1 GB file", ours, peer);

  std::string hundred = dir + "/100m";
  make_file (hundred, 100 * 1000 * 1000);
  std::vector<char> data (100 * 1000 * 1000);
  f = fopen (hundred.c_str (), "rb");
  if (fread (data.data (), 1, data.size (), f) != data.size ())
    fprintf (stderr, "short read\n");
  fclose (f);
  // The string is built before the clock, so our side times the encoding alone, while the peer
  // also reads its file.
  lisp_value s = make_unibyte_string (data.data (), data.size ());
  ours = median_time ([&] { Fbase64_encode_string (s, Qt); });
  peer = median_time ([&] {
    (void) system (("base64 -w0 " + hundred + " > /dev/null").c_str ());
  });
  report ("base64-encode-string 100 MB", ours, peer);

  (void) system (("rm -rf " + dir).c_str ());
  return 0;
}
