// Helpers of the coding-system tests that run the editor in batch mode
// and compare with outside programs.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "command_output.h"
#include "run_tolva.h"

namespace coding_test {

using run_tolva::result;
using run_tolva::run;
using run_tolva::temp_file;

// The printed value of EXPR in a fresh run.
inline std::string
eval_printed (const std::string &expr)
{
  temp_file f ("(prin1 " + expr + ")");
  result r = run ({ "--batch", "-l", f.name });
  EXPECT_EQ (r.status, 0) << r.err;
  return r.out;
}

// A seeded text in UTF-8 of at least 4 KB, runs of several scripts (Latin,
// Cyrillic, kana, CJK, Hangul, emoji, supplementary ideographs) with a line
// end (CR LF when CRLF, else LF) after about one run in five.  Python makes
// it, so that the text does not come from the code under test.
inline std::string
mixed_script_text (int seed, bool crlf)
{
  temp_file py (R"(
import random, sys
random.seed(int(sys.argv[1]))
line_end = b'\r\n' if sys.argv[2] == 'crlf' else b'\n'
ranges = [(0x20, 0x7e), (0xc0, 0x17f), (0x410, 0x44f), (0x3041, 0x3096), (0x30a1, 0x30fa),
          (0x4e00, 0x9fa5), (0xac00, 0xd7a3), (0x1f300, 0x1f64f), (0x20000, 0x2a6d6)]
out = bytearray()
while len(out) < 4096:
    lo, hi = random.choice(ranges)
    out += ''.join(chr(random.randint(lo, hi)) for _ in range(random.randint(1, 12))).encode()
    if random.random() < 0.2:
        out += line_end
sys.stdout.buffer.write(bytes(out))
)", ".py");
  return command_output ("/usr/bin/python3 " + py.name + " " + std::to_string (seed)
                         + (crlf ? " crlf" : " lf"));
}

// BYTES as a Lisp string literal of octal escapes (a unibyte string).
inline std::string
octal_literal (const std::string &bytes)
{
  std::string s = "\"";
  char buf[8];
  for (unsigned char b : bytes)
    {
      snprintf (buf, sizeof buf, "\\%03o", b);
      s += buf;
    }
  return s + "\"";
}

inline std::string
lisp_list (const std::vector<long> &v)
{
  std::string s = "(";
  for (size_t i = 0; i < v.size (); i++)
    s += (i ? " " : "") + std::to_string (v[i]);
  return s + ")";
}

// The code points of UTF-32BE bytes.
inline std::vector<long>
utf32be_codes (const std::string &utf32)
{
  std::vector<long> codes;
  for (size_t i = 0; i + 3 < utf32.size (); i += 4)
    codes.push_back ((long (static_cast<unsigned char> (utf32[i])) << 24)
                     | (static_cast<unsigned char> (utf32[i + 1]) << 16)
                     | (static_cast<unsigned char> (utf32[i + 2]) << 8)
                     | static_cast<unsigned char> (utf32[i + 3]));
  return codes;
}

// The byte values of BYTES.
inline std::vector<long>
byte_values (const std::string &bytes)
{
  std::vector<long> v;
  for (unsigned char b : bytes)
    v.push_back (b);
  return v;
}

struct check_case
{
  const char *expr;
  const char *printed;
};

}  // namespace coding_test
