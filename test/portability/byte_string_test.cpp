// Byte-array search and wiping.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "portability/byte_string.h"

namespace {

// The obvious quadratic search, as the oracle.
const unsigned char *
naive_memmem (const unsigned char *h, size_t hlen, const unsigned char *n,
              size_t nlen)
{
  if (nlen == 0)
    return h;
  for (size_t i = 0; i + nlen <= hlen; i++)
    if (memcmp (h + i, n, nlen) == 0)
      return h + i;
  return nullptr;
}

// Offset of rpl_memmem's answer, or -1.
ptrdiff_t
find (const std::string &haystack, const std::string &needle)
{
  const void *r = rpl_memmem (haystack.data (), haystack.size (),
                              needle.data (), needle.size ());
  return r ? static_cast<const char *> (r) - haystack.data () : -1;
}

} // namespace

TEST (RplMemmem, Basics)
{
  struct
  {
    std::string haystack, needle;
    ptrdiff_t offset;
  } cases[] = {
    { "abc", "", 0 },
    { "", "", 0 },
    { "", "a", -1 },
    { "ab", "abc", -1 },
    { "aaab", "aab", 1 },
    { "abcabd", "abd", 3 },
    { "xyz", "z", 2 },
    { "xyz", "w", -1 },
    { "abab", "ba", 1 },
    { "aaaa", "aa", 0 },
    { std::string ("a\0b\0c", 5), std::string ("b\0c", 3), 2 },
    // Bytes compare as unsigned values, so 0xff is not below 0x01.
    { "\x01\xff\x01\xff\xff", "\xff\xff", 3 },
    { std::string (31, 'a') + "b", std::string (30, 'a') + "b", 1 },
    { std::string (40, 'a') + "b" + std::string (40, 'a'),
      std::string (33, 'a') + "b", 7 },
    { std::string (100, 'a'), std::string (32, 'a') + "b", -1 },
  };
  for (const auto &c : cases)
    EXPECT_EQ (find (c.haystack, c.needle), c.offset)
      << "needle of " << c.needle.size () << " bytes";

  // An empty needle matches at the haystack itself, even with no bytes.
  static const char empty[1] = "";
  EXPECT_EQ (rpl_memmem (empty, 0, "x", 0), empty);
}

TEST (RplMemmem, LongNeedleAtEndOfLargeHaystack)
{
  // A megabyte of near-misses: every window matches most of the needle.
  std::string needle = std::string (39, 'a') + "b";
  std::string haystack (1 << 20, 'a');
  haystack.replace (haystack.size () - needle.size (), needle.size (),
                    needle);
  EXPECT_EQ (find (haystack, needle),
             ptrdiff_t (haystack.size () - needle.size ()));

  // The same for a needle that is periodic apart from its last byte, and
  // for one that does not occur at all.
  std::string periodic;
  for (int i = 0; i < 20; i++)
    periodic += "ab";
  periodic += "c";
  std::string h2;
  while (h2.size () < (1 << 20))
    h2 += "ab";
  EXPECT_EQ (find (h2, periodic), -1);
  h2 += "c";
  EXPECT_EQ (find (h2, periodic), ptrdiff_t (h2.size () - periodic.size ()));
}

// Random haystacks and needles over small alphabets, where partial matches
// and periodic needles are common, against the naive search.
TEST (RplMemmem, MatchesNaiveSearch)
{
  std::mt19937_64 rng (20240611);
  const std::string alphabets[] = { "ab", "abc", std::string ("\0\x80\xff", 3),
                                    "abcdefghijklmnopqrstuvwxyz" };
  auto pick = [&] (size_t n) { return size_t (rng () % n); };
  for (int round = 0; round < 100000; round++)
    {
      const std::string &alpha = alphabets[pick (4)];
      auto random_string = [&] (size_t len)
      {
        std::string s (len, '\0');
        for (char &c : s)
          c = alpha[pick (alpha.size ())];
        return s;
      };
      // Short needles, and mostly ones long enough for the shift table.
      size_t nlen = round % 2 ? pick (12) : pick (4) ? 32 + pick (48) : pick (32);
      std::string needle;
      if (pick (2))
        needle = random_string (nlen);
      else
        {
          // A repeated pattern, perhaps after a few other bytes or with one
          // byte changed: needles with a short period and near-periodic ones.
          std::string unit = random_string (1 + pick (6));
          while (needle.size () < nlen)
            needle += unit;
          needle.resize (nlen);
          if (nlen && pick (3) == 0)
            needle[pick (nlen)] = alpha[pick (alpha.size ())];
          else if (pick (2))
            needle.insert (0, random_string (pick (3)));
        }
      std::string haystack;
      if (pick (2))
        {
          // Random bytes with copies of the needle, or of part of it.
          haystack = random_string (pick (400));
          for (int k = pick (4); k > 0 && haystack.size () > needle.size ();
               k--)
            {
              size_t at = pick (haystack.size () - needle.size () + 1);
              size_t len = pick (2) ? needle.size () : pick (needle.size () + 1);
              haystack.replace (at, len, needle.substr (0, len));
            }
        }
      else
        {
          // Prefixes of the needle run together: windows that match for a
          // long way and then fail, at every phase of its period.
          size_t target = pick (400);
          while (haystack.size () < target)
            haystack += pick (3) ? needle.substr (0, pick (needle.size () + 1))
                                 : random_string (pick (4));
        }
      const unsigned char *h
        = reinterpret_cast<const unsigned char *> (haystack.data ());
      const unsigned char *n
        = reinterpret_cast<const unsigned char *> (needle.data ());
      const unsigned char *expected
        = naive_memmem (h, haystack.size (), n, needle.size ());
      const void *got = rpl_memmem (h, haystack.size (), n, needle.size ());
      ASSERT_EQ (got, expected)
        << "round " << round << ", needle of " << needle.size ()
        << " bytes in " << haystack.size ();
    }
}

TEST (ByteString, LibraryContracts)
{
  const char s[] = "a/b/c";
  EXPECT_EQ (memrchr (s, '/', 5), s + 3);
  EXPECT_EQ (memrchr (s, '/', 3), s + 1);
  EXPECT_EQ (memrchr (s, '/', 0), nullptr);
  EXPECT_EQ (memrchr (s, 'x', 5), nullptr);
  // CH is compared as a byte.
  const char hi[] = "\xff";
  EXPECT_EQ (memrchr (hi, -1, 1), hi);
  EXPECT_EQ (rawmemchr (s, 'c'), s + 4);
  EXPECT_EQ (rawmemchr (s, '\0'), s + 5);
}

TEST (ByteString, MemsetExplicit)
{
  unsigned char key[32];
  memset (key, 0x5a, sizeof key);
  EXPECT_EQ (memset_explicit (key + 4, 0x100 + 7, 20), key + 4);
  for (size_t i = 0; i < sizeof key; i++)
    EXPECT_EQ (key[i], (4 <= i && i < 24) ? 7 : 0x5a) << i;
}
