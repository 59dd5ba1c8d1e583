// Base64 and base64url coding of strings.

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "lisp_library/base64.h"
#include "lisp_strings.h"
#include "lisp_test.h"
#include "shell_filter.h"

namespace {

// Encodes the bytes of S as a unibyte string. By default the output is broken into lines; pass Qt
// to get a single line.
std::string
encode (const std::string &s, lisp_value no_line_break = Qnil)
{
  return bytes_of (Fbase64_encode_string (unibyte (s), no_line_break));
}

} // namespace

TEST (Base64, TheExamples)
{
  // Three bytes become four characters. A shorter last group is padded: "ab" has 16 bits, which
  // fill three characters (24, 22 and 8, or Y, W and I) and leave one "=".
  EXPECT_EQ (encode ("abc"), "YWJj");
  EXPECT_EQ (encode ("ab"), "YWI=");
  EXPECT_EQ (encode ("a"), "YQ==");
  EXPECT_EQ (encode (""), "");
  // In the url variant, a non-nil second argument leaves the padding off.
  EXPECT_EQ (bytes_of (Fbase64url_encode_string (unibyte ("ab"), Qt)), "YWI");
  EXPECT_EQ (bytes_of (Fbase64url_encode_string (unibyte ("ab"), Qnil)), "YWI=");
  // Padding does not end the input: a further group may follow it.
  EXPECT_EQ (bytes_of (Fbase64_decode_string (unibyte ("YQ==YQ=="), Qnil, Qnil)), "aa");
  // Missing padding is accepted in the url variant, and also when invalid input is to be ignored.
  EXPECT_EQ (bytes_of (Fbase64_decode_string (unibyte ("YQ"), Qt, Qnil)), "a");
  EXPECT_EQ (bytes_of (Fbase64_decode_string (unibyte ("YQ"), Qnil, Qt)), "a");

  lisp_value err = catch_signal ([] { Fbase64_decode_string (unibyte ("YQ"), Qnil, Qnil); });
  EXPECT_TRUE (CONSP (err) && EQ (XCAR (err), Qerror));
  EXPECT_EQ (error_message (err), "Invalid base64 data");

  // Results are unibyte.
  EXPECT_FALSE (STRING_MULTIBYTE (Fbase64_encode_string (unibyte ("abc"), Qnil)));
  EXPECT_FALSE (STRING_MULTIBYTE (Fbase64_decode_string (unibyte ("YWJj"), Qnil, Qnil)));

  err = catch_signal ([] { Fbase64_encode_string (make_fixnum (1), Qnil); });
  EXPECT_TRUE (CONSP (err) && EQ (XCAR (err), Qwrong_type_argument));
}

TEST (Base64, AgreesWithCoreutils)
{
  // The fixed seed gives the same data on every run.
  std::mt19937 rng (5121);
  // A full line holds 57 bytes, as 57 / 3 * 4 = 76 characters, so the lengths cluster around one
  // and two full lines.
  for (int len : { 0, 1, 2, 3, 56, 57, 58, 59, 113, 114, 115, 1000, 5000 })
    {
      std::string data (len, '\0');
      for (char &c : data)
        c = char (rng ());
      // base64 breaks lines at 76 like us but ends with a newline.
      std::string expected = shell_filter ("base64 -w 76", data);
      // Empty output has no last character, so it is checked before back is called.
      if (!expected.empty () && expected.back () == '\n')
        expected.pop_back ();
      EXPECT_EQ (encode (data), expected) << len;
      EXPECT_EQ (encode (data, Qt), shell_filter ("base64 -w 0", data)) << len;
      EXPECT_EQ (bytes_of (Fbase64url_encode_string (unibyte (data), Qnil)),
                 shell_filter ("basenc --base64url -w 0", data))
        << len;
      // The expected text still has its line breaks, so this also shows that decoding skips them.
      EXPECT_EQ (bytes_of (Fbase64_decode_string (unibyte (expected), Qnil, Qnil)), data)
        << len;
    }
  // 57 bytes fill one line exactly; 58 need a second.
  std::string line = encode (std::string (57, 'x'));
  EXPECT_EQ (line.size (), 76u);
  EXPECT_EQ (line.find ('\n'), std::string::npos);
  std::string two = encode (std::string (58, 'x'));
  // 58 bytes give 80 characters, so the break comes after the first 76.
  EXPECT_EQ (two.find ('\n'), 76u);
}

TEST (Base64, DecodingRules)
{
  // In "-_8" the characters stand for 62, 63 and 60, whose bits give FB FF with two zero bits left
  // over.
  struct { const char *in; bool url, lenient; const char *out; } good[] = {
    { " Y\tW\nJ\fj\r ", false, false, "abc" },
    { "YWI=", false, false, "ab" },
    { "YQ==", false, false, "a" },
    { "YQ = =", false, false, "a" },
    { "YQ", true, false, "a" },
    { "YWI", true, false, "ab" },
    { "YQ=", false, true, "a" },
    { "Y!Q*=", false, true, "a" },
    { "YQ\v", false, true, "a" },
    { "-_8", true, false, "\xfb\xff" },
    { "", false, false, "" },
  };
  for (auto &g : good)
    EXPECT_EQ (bytes_of (Fbase64_decode_string (unibyte (g.in), g.url ? Qt : Qnil,
                                                g.lenient ? Qt : Qnil)),
               g.out)
      << g.in;

  // A lone character carries six bits, too few for a byte. The two alphabets do not mix: "-_" is
  // refused in plain base64 and "+/" in the url variant. Vertical tab does not count as white
  // space.
  struct { const char *in; bool url; } bad[] = {
    { "YQ", false }, { "YQ=", false }, { "Y", false }, { "Y", true }, { "YQ\v", false },
    { "Y!Q=", false }, { "YQ=x", false }, { "-_8=", false }, { "+/8=", true },
    { "=", false }, { "YQ==\xff", false },
  };
  for (auto &b : bad)
    {
      lisp_value err = catch_signal ([&] {
        Fbase64_decode_string (unibyte (b.in), b.url ? Qt : Qnil, Qnil);
      });
      EXPECT_EQ (error_message (err), "Invalid base64 data") << b.in;
    }
}

TEST (Base64, MultibyteStrings)
{
  // A raw-byte character encodes as its byte.
  lisp_value raw = make_multibyte_string ("a\xC1\xA9", 2, 3);
  // C1 A9 is the internal form of the raw byte 0xE9, so the result must equal that of the plain
  // bytes.
  EXPECT_EQ (bytes_of (Fbase64_encode_string (raw, Qnil)), encode ("a\xe9"));
  // Any other non-ASCII character cannot be encoded.
  lisp_value text = make_multibyte_string ("\xC3\xA9", 1, 2);
  lisp_value err = catch_signal ([&] { Fbase64_encode_string (text, Qnil); });
  EXPECT_EQ (error_message (err), "Multibyte character in data for base64 encoding");

  // Decoding into multibyte text makes raw-byte characters, one per byte.
  char out[8];
  ptrdiff_t nchars;
  ptrdiff_t n = base64_decode_1 ("6WE=", out, 4, false, true, false, &nchars);
  // "6WE=" decodes to the bytes E9 and 61. The first takes two bytes in multibyte text, so three
  // bytes are written for two characters.
  ASSERT_EQ (n, 3);
  EXPECT_EQ (nchars, 2);
  // The literal is split because the letter a is a hex digit and would be taken into the \xA9
  // escape.
  EXPECT_EQ (std::string (out, 3), "\xC1\xA9" "a");
}
