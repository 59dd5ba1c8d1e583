// zlib-decompress-region over random data compressed by gzip and by
// Python's zlib, and its undoing when the gap cannot grow.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "buffers/buffer.h"
#include "lisp_library/decompress.h"
#include "lisp_strings.h"
#include "lisp_test.h"
#include "shell_filter.h"

namespace {

// Random data that compresses somewhat: runs of words mixed with noise.
std::string
mixed_data (std::mt19937 &rng, size_t size)
{
  static const char *words[] = { "alpha ", "beta ", "gamma\n", "delta ", "\xff\x00\x01", "e " };
  std::string s;
  while (s.size () < size)
    {
      if (rng () % 4 == 0)
        for (int i = rng () % 64; i > 0; i--)
          s += char (rng ());
      else
        s += std::string (words[rng () % 6], rng () % 6 == 4 ? 3 : strlen (words[rng () % 6]));
    }
  s.resize (size);
  return s;
}

// Make unibyte buffer NAME hold BYTES, current.
void
unibyte_buffer (const std::string &bytes, const char *name = "decompress")
{
  Fset_buffer (Fget_buffer_create (build_string (name), Qnil));
  Ferase_buffer ();
  Fset_buffer_multibyte (Qnil);
  lisp_value text = unibyte (bytes);
  Finsert (1, &text);
}

int gap_calls_left;

// Grows the gap a few times, then fails as a full memory would.
void
failing_make_gap (ptrdiff_t nbytes)
{
  if (gap_calls_left-- <= 0)
    error ("Memory exhausted--use M-x save-some-buffers then exit");
  make_gap (nbytes);
}

} // namespace

TEST (Decompress, RandomDataRoundTrips)
{
  std::mt19937 rng (5147);
  for (size_t size : { size_t (0), size_t (1), size_t (1000), size_t (16383), size_t (16384),
                       size_t (16385), size_t (100000), size_t (rng () % 1000000),
                       size_t (1000000) })
    {
      std::string data = mixed_data (rng, size);
      int level = 1 + rng () % 9;
      std::string compressed[] = {
        shell_filter ("gzip -n -c -" + std::to_string (level), data),
        shell_filter ("/usr/bin/python3 -c 'import sys, zlib; sys.stdout.buffer.write("
                      "zlib.compress(sys.stdin.buffer.read(), "
                        + std::to_string (level) + "))'",
                      data),
      };
      for (const std::string &c : compressed)
        {
          ASSERT_FALSE (c.empty ());
          unibyte_buffer (c);
          lisp_value r = Fzlib_decompress_region (make_fixnum (1), Fpoint_max (), Qnil);
          EXPECT_TRUE (EQ (r, Qt)) << size;
          EXPECT_TRUE (bytes_of (Fbuffer_string ()) == data) << size << " level " << level;
        }
    }
}

TEST (Decompress, FailingGapLeavesTextAndPoint)
{
  std::mt19937 rng (16384);
  std::string data = mixed_data (rng, 200000);
  // zlib format: no stated size, so the gap grows chunk by chunk.
  std::string compressed = shell_filter (
    "/usr/bin/python3 -c 'import sys, zlib; sys.stdout.buffer.write("
    "zlib.compress(sys.stdin.buffer.read()))'",
    data);
  // A buffer of its own, whose gap no earlier test has grown.
  unibyte_buffer ("<" + compressed + ">", "decompress-gap");
  ptrdiff_t end = 2 + compressed.size ();
  Fgoto_char (make_fixnum (1));
  modiff_count before = MODIFF ();

  gap_calls_left = 3;
  decompress_make_gap = failing_make_gap;
  lisp_value err = catch_signal ([&] {
    Fzlib_decompress_region (make_fixnum (2), make_fixnum (end), Qnil);
  });
  decompress_make_gap = make_gap;

  ASSERT_TRUE (CONSP (err));
  EXPECT_EQ (error_message (err), "Memory exhausted--use M-x save-some-buffers then exit");
  EXPECT_LT (gap_calls_left, 0);   // it failed mid-way, after some output
  EXPECT_TRUE (bytes_of (Fbuffer_string ()) == "<" + compressed + ">");
  EXPECT_EQ (PT (), 1);
  EXPECT_GT (MODIFF (), before);

  // The same text then decompresses normally.
  EXPECT_TRUE (EQ (Fzlib_decompress_region (make_fixnum (2), make_fixnum (end), Qnil), Qt));
  EXPECT_TRUE (bytes_of (Fbuffer_string ()) == "<" + data + ">");
}

TEST (Decompress, FailingPresizeOfGzipChangesNothing)
{
  std::mt19937 rng (47);
  std::string data = mixed_data (rng, 100000);
  std::string compressed = shell_filter ("gzip -n -c", data);
  unibyte_buffer (compressed, "decompress-presize");
  Fgoto_char (make_fixnum (5));

  gap_calls_left = 0;
  decompress_make_gap = failing_make_gap;
  lisp_value err = catch_signal ([] {
    Fzlib_decompress_region (make_fixnum (1), Fpoint_max (), Qnil);
  });
  decompress_make_gap = make_gap;

  ASSERT_TRUE (CONSP (err));
  EXPECT_TRUE (bytes_of (Fbuffer_string ()) == compressed);
  EXPECT_EQ (PT (), 5);
  // A stated size far beyond the bound is not trusted: the text still
  // decompresses, with room made for a bounded guess.
  std::string lying = compressed;
  lying[lying.size () - 1] = '\x7f';
  unibyte_buffer (lying, "decompress-presize");
  EXPECT_TRUE (EQ (Fzlib_decompress_region (make_fixnum (1), Fpoint_max (), Qnil), Qnil));
  EXPECT_LT (GAP_SIZE (), ptrdiff_t (20 * lying.size () + 100000));
}
