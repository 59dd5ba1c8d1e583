// The six digests against the coreutils *sum programs.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "portability/md5.h"
#include "portability/sha1.h"
#include "portability/sha256.h"
#include "portability/sha512.h"

namespace {

// Incremental use of one family: a context of type Ctx driven by its three
// functions.
template <class Ctx, void (*Init) (Ctx *),
          void (*Feed) (const void *, size_t, Ctx *),
          void *(*Finish) (Ctx *, void *)>
struct incremental
{
  // Passes DATA to Feed in chunks of PIECE bytes, the last one cut to what is left: 300 bytes in
  // pieces of 129 go in as 129, 129 and 42. PIECE must not be zero, or OFF would never advance.
  // With LEN zero, Feed is not called and Finish directly follows Init.
  static void run (const unsigned char *data, size_t len, size_t piece, void *out)
  {
    Ctx ctx;
    Init (&ctx);
    for (size_t off = 0; off < len; off += piece)
      Feed (data + off, std::min (piece, len - off), &ctx);
    Finish (&ctx, out);
  }
};

// One digest under test. Both function pointers write SIZE raw bytes to their last argument, so
// the checking loop can treat all families alike.
struct family
{
  const char *tool;              // the coreutils program that judges us
  size_t size;                   // digest bytes
  void *(*one_shot) (const char *, size_t, void *);
  void (*pieces) (const unsigned char *, size_t, size_t, void *);
};

// SHA-224 shares its context and feeding function with SHA-256, and SHA-384 with SHA-512; only the
// init and finish functions set them apart, so those two must come from the same variant.
const family families[] = {
  { "md5sum", MD5_DIGEST_SIZE, md5_buffer,
    incremental<md5_context, md5_init_ctx, md5_process_bytes, md5_finish_ctx>::run },
  { "sha1sum", SHA1_DIGEST_SIZE, sha1_buffer,
    incremental<sha1_context, sha1_init_ctx, sha1_process_bytes, sha1_finish_ctx>::run },
  { "sha224sum", SHA224_DIGEST_SIZE, sha224_buffer,
    incremental<sha256_context, sha224_init_ctx, sha256_process_bytes,
                sha224_finish_ctx>::run },
  { "sha256sum", SHA256_DIGEST_SIZE, sha256_buffer,
    incremental<sha256_context, sha256_init_ctx, sha256_process_bytes,
                sha256_finish_ctx>::run },
  { "sha384sum", SHA384_DIGEST_SIZE, sha384_buffer,
    incremental<sha512_context, sha384_init_ctx, sha512_process_bytes,
                sha384_finish_ctx>::run },
  { "sha512sum", SHA512_DIGEST_SIZE, sha512_buffer,
    incremental<sha512_context, sha512_init_ctx, sha512_process_bytes,
                sha512_finish_ctx>::run },
};

// Lower case, two digits a byte with the high half first, to match the text the tools print: 0x6a
// becomes "6a".
std::string
hex (const unsigned char *p, size_t n)
{
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++)
    {
      s += digits[p[i] >> 4];
      s += digits[p[i] & 15];
    }
  return s;
}

// A directory of input files, removed at the end.
struct temp_dir
{
  std::string path;
  temp_dir ()
  {
    // A writable array, because mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/tolva-digest-XXXXXX";
    path = mkdtemp (tmpl);
  }
  ~temp_dir () { (void) system (("rm -rf '" + path + "'").c_str ()); }
};

// Returns void because ASSERT_* needs it; a failed assertion leaves only this function, and the
// caller carries on.
void
write_file (const std::string &name, const std::vector<unsigned char> &data)
{
  FILE *f = fopen (name.c_str (), "wb");
  ASSERT_NE (f, nullptr);
  // An empty input still leaves an empty file, since fopen has already created it.
  if (!data.empty ())
    {
      ASSERT_EQ (fwrite (data.data (), 1, data.size (), f), data.size ());
    }
  fclose (f);
}

// The digests that TOOL prints for FILES, in order.
std::vector<std::string>
tool_digests (const char *tool, const std::vector<std::string> &files)
{
  std::string cmd = tool;
  for (const std::string &f : files)
    cmd += " '" + f + "'";
  std::vector<std::string> out;
  FILE *p = popen (cmd.c_str (), "r");
  // An empty result here fails the caller's count check instead of passing unnoticed.
  if (!p)
    return out;
  char line[512];
  // Each output line is the digest, then a space and the file name; strcspn keeps what precedes
  // the space.
  while (fgets (line, sizeof line, p))
    out.push_back (std::string (line, strcspn (line, " ")));
  pclose (p);
  return out;
}

// Check every family on INPUTS, fed whole and in pieces from odd addresses.
void
check_against_tools (const std::vector<std::vector<unsigned char>> &inputs)
{
  temp_dir dir;
  std::vector<std::string> files;
  for (size_t i = 0; i < inputs.size (); i++)
    {
      files.push_back (dir.path + "/in" + std::to_string (i));
      write_file (files.back (), inputs[i]);
    }
  // Sizes on and around the 64-byte block of MD5, SHA-1 and SHA-256, and one just past the
  // 128-byte block of SHA-512, so that pieces end inside, at and beyond block boundaries.
  static const size_t pieces[] = { 1, 63, 64, 65, 129 };

  for (const family &fam : families)
    {
      // One run of the tool covers all the files, and its output order ties expected[i] to
      // inputs[i].
      std::vector<std::string> expected = tool_digests (fam.tool, files);
      ASSERT_EQ (expected.size (), inputs.size ()) << fam.tool;
      for (size_t i = 0; i < inputs.size (); i++)
        {
          const std::vector<unsigned char> &in = inputs[i];
          // The data at an odd address, and the digest written to one.
          std::vector<unsigned char> shifted (in.size () + 1);
          std::copy (in.begin (), in.end (), shifted.begin () + 1);
          const unsigned char *odd = shifted.data () + 1;
          unsigned char out[SHA512_DIGEST_SIZE + 1];

          fam.one_shot (reinterpret_cast<const char *> (odd), in.size (), out + 1);
          EXPECT_EQ (hex (out + 1, fam.size), expected[i])
            << fam.tool << " whole, " << in.size () << " bytes";
          for (size_t piece : pieces)
            {
              fam.pieces (odd, in.size (), piece, out + 1);
              EXPECT_EQ (hex (out + 1, fam.size), expected[i])
                << fam.tool << " in pieces of " << piece << ", " << in.size ()
                << " bytes";
            }
        }
    }
}

} // namespace

TEST (Digest, SmallInputsAgreeWithCoreutils)
{
  std::mt19937 rng (1101);
  std::vector<std::vector<unsigned char>> inputs;
  // These lengths cross each padding limit: a 64-byte block has room for the padding up to 55
  // bytes of data, a 128-byte block up to 111.
  for (size_t len = 0; len <= 300; len++)
    {
      std::vector<unsigned char> v (len);
      for (unsigned char &b : v)
        b = rng ();
      inputs.push_back (v);
    }
  // The standards' two-block messages.
  const char *m56 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  const char *m112 = "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmn"
                     "hijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";
  inputs.emplace_back (m56, m56 + strlen (m56));
  inputs.emplace_back (m112, m112 + strlen (m112));
  check_against_tools (inputs);
}

TEST (Digest, TenMegabytesAgreeWithCoreutils)
{
  std::mt19937_64 rng (1102);
  std::vector<unsigned char> big (10 * 1000 * 1000 + 7);
  // Fills 10,000,000 bytes in whole words; the last 7 stay zero and leave a partial block at the
  // end for both block sizes.
  for (size_t i = 0; i + 8 <= big.size (); i += 8)
    {
      uint64_t w = rng ();
      memcpy (&big[i], &w, 8);
    }
  check_against_tools ({ big });
}

TEST (Digest, PortableSha256AgreesWhenTheProcessorCouldDoIt)
{
  // The processor's SHA instructions serve the other tests where it has
  // them; the portable compression must agree as well.
  bool was = sha256_set_hardware (false);
  std::mt19937 rng (1103);
  std::vector<std::vector<unsigned char>> inputs;
  for (size_t len : { 0, 55, 56, 64, 65, 1000, 100000 })
    {
      std::vector<unsigned char> v (len);
      for (unsigned char &b : v)
        b = rng ();
      inputs.push_back (v);
    }
  check_against_tools (inputs);
  // Reached even when an assertion fails in the helper, so later tests get the previous setting
  // back.
  sha256_set_hardware (was);
}

TEST (Digest, ReadBeforeConclusionIsTheChainingState)
{
  // After whole blocks and no conclusion, read_ctx shows the state words:
  // the initial values when nothing was fed.
  sha256_context ctx;
  sha256_init_ctx (&ctx);
  unsigned char out[32];
  sha256_read_ctx (&ctx, out);
  EXPECT_EQ (hex (out, 4), "6a09e667");
  md5_context m;
  md5_init_ctx (&m);
  md5_read_ctx (&m, out);
  // MD5 stores its words low byte first, so the initial word 0x67452301 reads 01234567, while
  // SHA-256 above stores them high byte first.
  EXPECT_EQ (hex (out, 4), "01234567");
}
