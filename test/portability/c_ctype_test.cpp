// ASCII classification and case-insensitive comparison.

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <clocale>
#include <cstdio>
#include <locale.h>

#include "portability/c_ctype.h"
#include "portability/c_strcase.h"

namespace {

// A "C" locale object, so the <ctype.h> oracle does not depend on the
// process locale.
locale_t
c_locale ()
{
  static locale_t loc = newlocale (LC_ALL_MASK, "C", nullptr);
  return loc;
}

struct predicate_case
{
  const char *name;
  bool (*ours) (int);
  int (*oracle) (int, locale_t);
};

const predicate_case predicates[] = {
  { "c_isalnum", c_isalnum, isalnum_l },
  { "c_isalpha", c_isalpha, isalpha_l },
  { "c_isblank", c_isblank, isblank_l },
  { "c_iscntrl", c_iscntrl, iscntrl_l },
  { "c_isdigit", c_isdigit, isdigit_l },
  { "c_isgraph", c_isgraph, isgraph_l },
  { "c_islower", c_islower, islower_l },
  { "c_isprint", c_isprint, isprint_l },
  { "c_ispunct", c_ispunct, ispunct_l },
  { "c_isspace", c_isspace, isspace_l },
  { "c_isupper", c_isupper, isupper_l },
  { "c_isxdigit", c_isxdigit, isxdigit_l },
};

// Values outside 0..127 that callers pass by mistake or by design: bytes
// from a signed char, EOF, the Latin-1 no-break space, the extremes.
const int outside_ascii[] = { INT_MIN, -129, -128, -96, -1, 128, 0xa0, 0xc4,
                              0xe4, 0xff, 256, 256 + 'a', 0x10000, INT_MAX };

} // namespace

TEST (CCtype, AsciiMatchesCLocale)
{
  ASSERT_NE (c_locale (), locale_t (0));
  for (const predicate_case &p : predicates)
    for (int c = 0; c <= 127; c++)
      EXPECT_EQ (p.ours (c), p.oracle (c, c_locale ()) != 0)
        << p.name << " of " << c;
  for (int c = 0; c <= 127; c++)
    {
      EXPECT_TRUE (c_isascii (c));
      EXPECT_EQ (c_tolower (c), tolower_l (c, c_locale ())) << c;
      EXPECT_EQ (c_toupper (c), toupper_l (c, c_locale ())) << c;
    }
}

TEST (CCtype, NonAsciiIsNothingAndMapsToItself)
{
  for (int c : outside_ascii)
    {
      for (const predicate_case &p : predicates)
        EXPECT_FALSE (p.ours (c)) << p.name << " of " << c;
      EXPECT_FALSE (c_isascii (c)) << c;
      EXPECT_EQ (c_tolower (c), c);
      EXPECT_EQ (c_toupper (c), c);
    }
  // A byte read through a signed char must not alias a letter.
  EXPECT_FALSE (c_isalpha (static_cast<signed char> ('a' + 128)));
}

TEST (CStrcase, Compare)
{
  struct
  {
    const char *s1, *s2;
    int sign;                   // expected sign of c_strcasecmp
  } cases[] = {
    { "ABC", "abd", -1 },
    { "abc", "ABC", 0 },
    { "Hello World", "hELLO wORLD", 0 },
    { "a", "ab", -1 },
    { "ab", "A", 1 },
    { "", "", 0 },
    { "", "x", -1 },
    // Folding is to lower case, so "A" meets "[" as "a" (97 > 91).
    { "A", "[", 1 },
    // Bytes above 127 compare unsigned and are never folded.
    { "\x80", "a", 1 },
    { "\xc4", "\xe4", -1 },
  };
  auto sign = [] (int v) { return (v > 0) - (v < 0); };
  for (const auto &c : cases)
    {
      EXPECT_EQ (sign (c_strcasecmp (c.s1, c.s2)), c.sign)
        << '"' << c.s1 << "\" vs \"" << c.s2 << '"';
      EXPECT_EQ (sign (c_strcasecmp (c.s2, c.s1)), -c.sign);
      EXPECT_EQ (sign (c_strncasecmp (c.s1, c.s2, 100)), c.sign);
    }
  const char *s = "Same";
  EXPECT_EQ (c_strcasecmp (s, s), 0);
}

TEST (CStrcase, BoundedCompare)
{
  EXPECT_EQ (c_strncasecmp ("abX", "ABy", 2), 0);
  EXPECT_LT (c_strncasecmp ("abX", "ABy", 3), 0);
  EXPECT_EQ (c_strncasecmp ("apple", "zebra", 0), 0);
  // The end of the shorter string is a difference even within N.
  EXPECT_LT (c_strncasecmp ("ab", "abc", 5), 0);
  EXPECT_EQ (c_strncasecmp ("ab", "AB", 5), 0);
}
