// The internal multibyte form, checked against an independent UTF-8 encoder
// for the Unicode range.

#include <cstdio>
#include <string>
#include <vector>

#include "characters/character.h"
#include "lisp_test.h"

namespace {

// char_string reports a length and encode builds the string from it, so nothing here depends on a
// terminating NUL in buf.
std::string
encode (unsigned c)
{
  unsigned char buf[MAX_MULTIBYTE_LENGTH];
  int len = char_string (c, buf);
  return std::string (reinterpret_cast<char *> (buf), len);
}

// The loop variable is unsigned char because a negative plain char would be sign-extended by the
// call, and "%02x" would then print eight digits instead of two.
std::string
hex (const std::string &s)
{
  std::string out;
  char b[4];
  for (unsigned char c : s)
    {
      snprintf (b, sizeof b, "%02x", c);
      out += b;
    }
  return out;
}

}  // namespace

TEST (Character, UnicodeMatchesPythonUtf8)
{
  std::vector<unsigned> points;
  // The step of 4099 is 0x1003, so the low twelve bits shift by 3 each time and the trailing bytes
  // vary. Surrogates are left out because Python's utf-8 codec raises an error on them.
  for (unsigned c = 0; c <= 0x10FFFF; c += c < 0x1000 ? 13 : 4099)
    if (c < 0xD800 || c > 0xDFFF)
      points.push_back (c);
  // The last and first code points of each encoded length, which the strides above could step
  // over.
  for (unsigned c : { 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xFFFFu, 0x10000u, 0x10FFFFu })
    points.push_back (c);

  // Python prints one line per point in list order, so line i of its output belongs to points[i].
  std::string program = "import sys\nfor c in [";
  for (unsigned c : points)
    program += std::to_string (c) + ",";
  program += "]: print(chr(c).encode('utf-8').hex())\n";
  FILE *f = fopen ("/tmp/tolva_char_test.py", "w");
  ASSERT_NE (f, nullptr);
  fputs (program.c_str (), f);
  // Closing flushes the buffered program to disk before Python opens it.
  fclose (f);
  FILE *p = popen ("/usr/bin/python3 /tmp/tolva_char_test.py", "r");
  ASSERT_NE (p, nullptr);
  char line[32];
  size_t i = 0;
  while (fgets (line, sizeof line, p))
    {
      std::string expected (line);
      expected.erase (expected.find_last_not_of ("\n") + 1);
      ASSERT_LT (i, points.size ());
      std::string bytes = encode (points[i]);
      ASSERT_EQ (hex (bytes), expected) << points[i];
      int len;
      ASSERT_EQ (unsigned (string_char (reinterpret_cast<const unsigned char *> (bytes.data ()),
                                        &len)),
                 points[i]);
      ASSERT_EQ (len, CHAR_BYTES (points[i]));
      i++;
    }
  // A script that fails partway gives a nonzero status, and the count below catches output that
  // ended early.
  EXPECT_EQ (pclose (p), 0);
  EXPECT_EQ (i, points.size ());
}

TEST (Character, BeyondUnicodeAndRawBytes)
{
  struct
  {
    unsigned c;
    // For a raw byte the lead carries bit 6 and the trailer the low six bits: 0xFF gives 0xC1
    // 0xBF, while 0x80 gives 0xC0 0x80.
    std::string bytes;
  } cases[] = {
    { 0x110000, "\xf4\x90\x80\x80" },
    { 0x1FFFFF, "\xf7\xbf\xbf\xbf" },
    { 0x200000, "\xf8\x88\x80\x80\x80" },
    { 0x3FFF7F, "\xf8\x8f\xbf\xbd\xbf" },
    { 0x3FFF80, "\xc0\x80" },   // raw byte 0x80
    { 0x3FFFBF, "\xc0\xbf" },
    { 0x3FFFC0, "\xc1\x80" },
    { 0x3FFFFF, "\xc1\xbf" },   // raw byte 0xFF
  };
  for (auto &c : cases)
    {
      EXPECT_EQ (hex (encode (c.c)), hex (c.bytes)) << std::hex << c.c;
      auto *p = reinterpret_cast<const unsigned char *> (c.bytes.data ());
      EXPECT_EQ (multibyte_length (p, p + c.bytes.size ()), int (c.bytes.size ()));
      int len;
      EXPECT_EQ (unsigned (string_char (p, &len)), c.c);
      EXPECT_EQ (len, CHAR_BYTES (c.c));
    }
}

TEST (Character, InvalidSequencesAndCounts)
{
  struct
  {
    std::string bytes;
    // A byte that is not part of a valid sequence counts as one character and takes two bytes in
    // multibyte form, so the three bytes of e0 80 80 give 3 and 6.
    ptrdiff_t nchars, multibyte_nbytes;
  } cases[] = {
    { "", 0, 0 },
    { "abc", 3, 3 },
    { "\xc3\xa9", 1, 2 },
    { "\xc3", 1, 2 },                        // truncated: one raw byte
    { "\x80", 1, 2 },                        // stray continuation byte
    { "\xe0\x80\x80", 3, 6 },                // overlong
    { "\xf0\x80\x80\x80", 4, 8 },            // overlong
    { "\xf8\x87\xbf\xbf\xbf", 5, 10 },       // below 0x200000 in five bytes
    { "\xf8\x8f\xbf\xbe\x80", 5, 10 },       // a raw byte in five bytes
    { "\xff\xfe", 2, 4 },
    { "a\xe3\x81\x82z", 3, 5 },
  };
  for (auto &c : cases)
    {
      auto *p = reinterpret_cast<const unsigned char *> (c.bytes.data ());
      ptrdiff_t nchars, nbytes;
      parse_str_as_multibyte (p, c.bytes.size (), &nchars, &nbytes);
      EXPECT_EQ (nchars, c.nchars) << hex (c.bytes);
      EXPECT_EQ (nbytes, c.multibyte_nbytes) << hex (c.bytes);
      // Counting already-multibyte text is only defined for valid text
      // (anything else is corrupted internal text and aborts).
      if (nbytes == ptrdiff_t (c.bytes.size ()))
        {
          // Equal sizes mean that no byte was widened to a two-byte raw form, so the text was
          // valid multibyte already.
          EXPECT_EQ (multibyte_chars_in_text (p, c.bytes.size ()), c.nchars)
            << hex (c.bytes);
        }
    }
}
