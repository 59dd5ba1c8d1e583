// Helpers of the coding-system tests that run the editor in batch mode
// and compare with outside programs.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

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

// What COMMAND writes on its standard output.
inline std::string
command_output (const std::string &command)
{
  std::string out;
  FILE *p = popen (command.c_str (), "r");
  if (!p)
    return out;
  char buf[4096];
  size_t n;
  while ((n = fread (buf, 1, sizeof buf, p)) > 0)
    out.append (buf, n);
  pclose (p);
  return out;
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
