// Digests of strings and random bytes, judged by the coreutils *sum programs.

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "lisp_strings.h"
#include "lisp_test.h"
#include "shell_filter.h"
#include "lisp_library/secure_hash.h"

namespace {

// Calls Fsecure_hash with the trailing arguments defaulting to nil and returns the result as a C++
// string. Errors signalled in it pass through, so the tests wrap calls in catch_signal.
std::string
hash (lisp_value algorithm, lisp_value object, lisp_value start = Qnil,
      lisp_value end = Qnil, lisp_value binary = Qnil)
{
  return bytes_of (Fsecure_hash (algorithm, object, start, end, binary));
}

} // namespace

TEST (SecureHash, TheExamples)
{
  EXPECT_EQ (hash (Qsha256, unibyte ("")),
             "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ (bytes_of (Fmd5 (unibyte ("abc"), Qnil, Qnil, Qnil, Qnil)),
             "900150983cd24fb0d6963f7d28e17f72");
  lisp_value all = Fsecure_hash_algorithms ();
  const lisp_value expected[] = { Qmd5, Qsha1, Qsha224, Qsha256, Qsha384, Qsha512 };
  for (lisp_value sym : expected)
    {
      // Asserted, not just expected, because XCAR below needs a cons.
      ASSERT_TRUE (CONSP (all));
      EXPECT_EQ (XCAR (all), sym);
      all = XCDR (all);
    }
  // Nothing may remain after the six expected names, so an extra algorithm fails here.
  EXPECT_TRUE (NILP (all));
}

TEST (SecureHash, AgreesWithCoreutils)
{
  struct { lisp_value algorithm; const char *tool; } algs[] = {
    { Qmd5, "md5sum" }, { Qsha1, "sha1sum" }, { Qsha224, "sha224sum" },
    { Qsha256, "sha256sum" }, { Qsha384, "sha384sum" }, { Qsha512, "sha512sum" },
  };
  // The fixed seed makes the data repeatable. 3000 bytes span many blocks and are not a multiple
  // of 64 or 128, the block sizes of these algorithms, so a partial last block is covered too.
  std::mt19937 rng (5122);
  std::string data (3000, '\0');
  for (char &c : data)
    c = char (rng ());
  for (auto &a : algs)
    {
      std::string expected = tool_digest (a.tool, data);
      std::string got = hash (a.algorithm, unibyte (data));
      EXPECT_EQ (got, expected) << a.tool;
      // The raw form is the same digest, as a unibyte string.
      lisp_value raw = Fsecure_hash (a.algorithm, unibyte (data), Qnil, Qnil, Qt);
      EXPECT_FALSE (STRING_MULTIBYTE (raw));
      // Room for the longest case: SHA-512 has 64 bytes, hence 128 digits, plus one. The
      // comparison passes the length itself and needs no terminator.
      char hex[129];
      hexbuf_digest (hex, SDATA (raw), SBYTES (raw));
      EXPECT_EQ (std::string (hex, 2 * SBYTES (raw)), expected) << a.tool;
    }
  // 256 bits are 32 bytes; the hex form would have 64.
  EXPECT_EQ (SBYTES (Fsecure_hash (Qsha256, unibyte ("x"), Qnil, Qnil, Qt)), 32);
}

TEST (SecureHash, Ranges)
{
  std::string s = "hello world";
  // Negative positions count from the end: in 11 bytes, -2 means 9, leaving "ld". Below, 6 to -1
  // means 6 to 10, which is "worl".
  EXPECT_EQ (hash (Qmd5, unibyte (s), make_fixnum (-2)), tool_digest ("md5sum", "ld"));
  EXPECT_EQ (hash (Qmd5, unibyte (s), make_fixnum (6), make_fixnum (-1)),
             tool_digest ("md5sum", "worl"));
  // Equal bounds are a valid empty range; start beyond end, tried next, is an error.
  EXPECT_EQ (hash (Qmd5, unibyte (s), make_fixnum (3), make_fixnum (3)),
             tool_digest ("md5sum", ""));

  lisp_value err = catch_signal ([&] { hash (Qmd5, unibyte (s), make_fixnum (5), make_fixnum (4)); });
  EXPECT_TRUE (CONSP (err) && EQ (XCAR (err), Qargs_out_of_range));
  // The end may equal the length, 11, but not exceed it.
  err = catch_signal ([&] { hash (Qmd5, unibyte (s), make_fixnum (0), make_fixnum (12)); });
  EXPECT_TRUE (CONSP (err) && EQ (XCAR (err), Qargs_out_of_range));
  err = catch_signal ([&] { hash (Qmd5, unibyte (s), unibyte ("1")); });
  EXPECT_TRUE (CONSP (err) && EQ (XCAR (err), Qwrong_type_argument));
  // A huge integer is still an integer, so it is reported as out of range and not as a wrong type.
  err = catch_signal ([&] { hash (Qmd5, unibyte (s), make_int (INTMAX_C (1) << 62)); });
  EXPECT_TRUE (CONSP (err) && EQ (XCAR (err), Qargs_out_of_range));
}

TEST (SecureHash, MultibyteStringsAreEncoded)
{
  // U+00E9 and a raw byte 0xFF: the UTF-8 of the first, the byte itself.
  lisp_value text = make_multibyte_string ("\xC3\xA9\xC1\xBF", 2, 4);
  // The four internal bytes encode to three, C3 A9 FF, because the raw byte is held as the pair C1
  // BF.
  EXPECT_EQ (bytes_of (Fmd5 (text, Qnil, Qnil, Qnil, Qnil)),
             tool_digest ("md5sum", "\xC3\xA9\xFF"));
  // START and END count bytes of the encoded text.
  EXPECT_EQ (bytes_of (Fmd5 (text, make_fixnum (-1), Qnil, Qnil, Qnil)),
             tool_digest ("md5sum", "\xFF"));

  lisp_value bogus = intern ("no-such-coding");
  lisp_value err = catch_signal ([&] { Fmd5 (text, Qnil, Qnil, bogus, Qnil); });
  ASSERT_TRUE (CONSP (err));
  EXPECT_EQ (XCAR (err), Qcoding_system_error);
  // The error data names the coding system that was asked for.
  EXPECT_EQ (XCAR (XCDR (err)), bogus);
  // NOERROR falls back to raw-text.
  EXPECT_EQ (bytes_of (Fmd5 (text, Qnil, Qnil, bogus, Qt)),
             tool_digest ("md5sum", "\xC3\xA9\xFF"));
}

TEST (SecureHash, Errors)
{
  lisp_value foo = intern ("foo");
  // A symbol that names no algorithm gets this message; a value that is no symbol, at the end of
  // this test, is a type error.
  lisp_value err = catch_signal ([&] { hash (foo, unibyte ("abc")); });
  EXPECT_EQ (error_message (err), "Invalid algorithm arg: foo");

  // A bad object is noticed before a bad algorithm.
  err = catch_signal ([&] { hash (foo, make_fixnum (42)); });
  EXPECT_EQ (error_message (err), "Invalid object argument");
  // The error is a list of symbol, message and object, so the object is the third element.
  ASSERT_TRUE (CONSP (err) && CONSP (XCDR (XCDR (err))));
  EXPECT_EQ (XCAR (XCDR (XCDR (err))), make_fixnum (42));
  err = catch_signal ([&] { hash (Qmd5, Qnil); });
  // For nil the third element reads as the text "nil".
  EXPECT_EQ (bytes_of (XCAR (XCDR (XCDR (err)))), "nil");

  err = catch_signal ([&] { hash (make_fixnum (1), unibyte ("abc")); });
  EXPECT_TRUE (CONSP (err) && EQ (XCAR (err), Qwrong_type_argument));
}

TEST (SecureHash, RandomBytes)
{
  // With iv-auto as the object, the start argument gives the number of random bytes to digest.
  std::string a = hash (Qsha256, Qiv_auto, make_fixnum (16));
  std::string b = hash (Qsha256, Qiv_auto, make_fixnum (16));
  EXPECT_EQ (a.size (), 64u);
  // Two independent draws of 16 bytes coincide with a chance of 2^-128, so equal digests would
  // mean the bytes were not drawn afresh.
  EXPECT_NE (a, b);
  // Zero bytes: the digest of nothing.
  EXPECT_EQ (hash (Qsha256, Qiv_auto, make_fixnum (0)), hash (Qsha256, unibyte ("")));

  // Zero is a valid length, but a missing or negative one is not, and both give the same message.
  for (lisp_value count : { Qnil, make_fixnum (-1) })
    {
      lisp_value err = catch_signal ([&] { hash (Qsha256, Qiv_auto, count); });
      EXPECT_EQ (error_message (err),
                 "Without a length, `iv-auto' can't be used; see TLisp manual");
    }
}

TEST (SecureHash, HexInPlaceReadsBeforeWriting)
{
  // Converting a digest held in the first half of its own hex buffer.
  unsigned char buf[128];
  // The factor 37 is odd, so the 64 values stay distinct even though they wrap at 256.
  for (int i = 0; i < 64; i++)
    buf[i] = static_cast<unsigned char> (i * 37 + 5);
  // Worked out before the conversion, which overwrites the digest in buf.
  std::string expected;
  char two[3];
  for (int i = 0; i < 64; i++)
    {
      snprintf (two, sizeof two, "%02x", buf[i]);
      expected += two;
    }
  // Source and target start at the same address. Byte i turns into digits at 2i and 2i + 1, so
  // writing those of byte 0 first would destroy byte 1 before it was read.
  hexbuf_digest (reinterpret_cast<char *> (buf), buf, 64);
  EXPECT_EQ (std::string (reinterpret_cast<char *> (buf), 128), expected);

  // And through extract_data_from_object's specification form.
  ptrdiff_t from, to;
  // The form is a list of object, start and end. The pointer is to the beginning of the data, so
  // the range is found by adding from.
  const char *p = extract_data_from_object (list3 (unibyte ("abcdef"), make_fixnum (1),
                                                   make_fixnum (3)),
                                            &from, &to);
  EXPECT_EQ (std::string (p + from, to - from), "bc");
  // A bare string is refused: the specification has to be a list.
  lisp_value err = catch_signal ([&] { extract_data_from_object (unibyte ("x"), &from, &to); });
  EXPECT_TRUE (CONSP (err) && EQ (XCAR (err), Qwrong_type_argument));
}
