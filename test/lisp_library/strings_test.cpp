// String primitives: order, edit distance, substrings, search, conversions
// between representations, clearing, and the character/byte index cache.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "characters/character.h"
#include "lisp_library/fns_string.h"
#include "lisp_strings.h"
#include "lisp_test.h"

namespace {

// A multibyte string of the characters CODES.
lisp_value
chars (const std::vector<int> &codes)
{
  std::string bytes;
  for (int c : codes)
    {
      // char_string writes the encoding of one character here and returns its length, so the
      // buffer must hold the longest encoding. The codes 'a' and 0x3BB together give 2 characters
      // in 3 bytes.
      unsigned char buf[MAX_MULTIBYTE_LENGTH];
      bytes.append (reinterpret_cast<char *> (buf), char_string (c, buf));
    }
  return make_multibyte_string (bytes.data (), codes.size (), bytes.size ());
}

// A multibyte string of UTF-8 text.
lisp_value
mb (const std::string &utf8)
{
  // make_multibyte_string needs both counts, and the character count must match the text: "aλ" is
  // 2 characters in 3 bytes.
  ptrdiff_t n = multibyte_chars_in_text (reinterpret_cast<const unsigned char *> (utf8.data ()),
                                         utf8.size ());
  return make_multibyte_string (utf8.data (), n, utf8.size ());
}

// The character codes of a string (bytes of a unibyte string as 0-255).
std::vector<int>
codes_of (lisp_value s)
{
  std::vector<int> out;
  const unsigned char *p = SDATA (s), *end = p + SBYTES (s);
  while (p < end)
    {
      if (!STRING_MULTIBYTE (s))
        out.push_back (*p++);
      else
        {
          int len;
          // string_char reports through len how many bytes the character took, and p must advance
          // by exactly that to stay on a character boundary.
          out.push_back (string_char (p, &len));
          p += len;
        }
    }
  return out;
}

// -1, 0 or 1 as string-lessp orders A and B.
int
order (lisp_value a, lisp_value b)
{
  // Asks in both directions, so 0 means that neither string is less. That is weaker than
  // string-equal: a unibyte \xE9 and a multibyte é give 0.
  return EQ (Fstring_lessp (a, b), Qt) ? -1 : EQ (Fstring_lessp (b, a), Qt) ? 1 : 0;
}

} // namespace

TEST (Strings, TheExamples)
{
  // The result is one more than the number of matching characters, negative when the first string
  // is less: "ab" matches, so the answer is -3.
  lisp_value cmp = Fcompare_strings (unibyte ("abc"), Qnil, Qnil, unibyte ("abd"), Qnil, Qnil,
                                     Qnil);
  EXPECT_TRUE (BASE_EQ (cmp, fix (-3)));
  // Deleting the f and appending an n makes two edits.
  EXPECT_TRUE (BASE_EQ (Fstring_distance (unibyte ("flaw"), unibyte ("lawn"), Qnil), fix (2)));
  EXPECT_TRUE (BASE_EQ (Fstring_search (unibyte (""), unibyte ("abc"), Qnil), fix (0)));
  // The digits compare as numbers, 2 before 12, whereas plain byte order would put "foo12.png"
  // first.
  EXPECT_TRUE (EQ (Fstring_version_lessp (unibyte ("foo2.png"), unibyte ("foo12.png")), Qt));

  // λ has no single-byte form, so the strict conversion signals and names the index of the
  // character.
  lisp_value err = catch_signal ([] { Fstring_to_unibyte (chars ({ 0x3BB })); });
  EXPECT_TRUE (CONSP (err) && EQ (XCAR (err), Qerror));
  EXPECT_EQ (error_message (err), "Cannot convert character at index 0 to unibyte");
  // 0x3FFFE9 stands for the raw byte E9 and can be converted, so the first character at fault is
  // the one at index 2.
  err = catch_signal ([] { Fstring_to_unibyte (chars ({ 'a', 0x3FFFE9, 0x3BB })); });
  EXPECT_EQ (error_message (err), "Cannot convert character at index 2 to unibyte");
}

TEST (Strings, CompareStrings)
{
  struct
  {
    // A nil start or end means the whole string on that side, and negative ones count from the
    // end: "xabc" from -2 and "bcz" up to -1 both select "bc". An end past the string, such as
    // 100, is cut to its length. When one string is a prefix of the other, the result is one more
    // than its length, with the sign showing which is shorter.
    lisp_value s1, start1, end1, s2, start2, end2, ignore_case, expected;
  } cases[] = {
    { unibyte ("abc"), Qnil, Qnil, unibyte ("ab"), Qnil, Qnil, Qnil, fix (3) },
    { unibyte ("ab"), Qnil, Qnil, unibyte ("abc"), Qnil, Qnil, Qnil, fix (-3) },
    { unibyte ("ABC"), Qnil, Qnil, unibyte ("abc"), Qnil, Qnil, Qt, Qt },
    { unibyte ("ABC"), Qnil, Qnil, unibyte ("abc"), Qnil, Qnil, Qnil, fix (-1) },
    { unibyte ("abc"), Qnil, fix (100), unibyte ("abc"), Qnil, Qnil, Qnil, Qt },
    { unibyte ("xabc"), fix (1), Qnil, unibyte ("abd"), Qnil, Qnil, Qnil, fix (-3) },
    { unibyte ("xabc"), fix (-2), Qnil, unibyte ("bcz"), fix (0), fix (-1), Qnil, Qt },
    { mb ("aλc"), Qnil, Qnil, mb ("aλb"), Qnil, Qnil, Qnil, fix (3) },
    { mb ("λ"), Qnil, Qnil, mb ("Λ"), Qnil, Qnil, Qt, Qt },
    { mb ("é"), Qnil, Qnil, mb ("É"), Qnil, Qnil, Qt, Qt },
    // A unibyte byte beyond ASCII is the raw-byte character here.
    { unibyte ("\xE9"), Qnil, Qnil, chars ({ 0x3FFFE9 }), Qnil, Qnil, Qnil, Qt },
    { unibyte ("\xE9"), Qnil, Qnil, mb ("é"), Qnil, Qnil, Qnil, fix (1) },
    { unibyte (""), Qnil, Qnil, unibyte (""), Qnil, Qnil, Qnil, Qt },
  };
  // Case folding follows the buffer's case table; the full Unicode table
  // comes from the Lisp library, so give this one the pairs used above.
  lisp_value saved_table = Fcurrent_case_table ();
  // The fresh table maps A to Z, Λ and É to lower case, which is all that the cases ignoring case
  // need.
  lisp_value table = Fmake_char_table (intern ("case-table"), Qnil);
  for (int c = 'A'; c <= 'Z'; c++)
    Faset (table, fix (c), fix (c + 'a' - 'A'));
  Faset (table, fix (0x39B), fix (0x3BB));
  Faset (table, fix (0xC9), fix (0xE9));
  // This changes state that outlives the test, so the table saved above has to be put back once
  // the loop is done.
  Fset_case_table (table);
  for (auto &c : cases)
    {
      lisp_value r = Fcompare_strings (c.s1, c.start1, c.end1, c.s2, c.start2, c.end2,
                                       c.ignore_case);
      // EXPECT and not ASSERT, since an early return would skip restoring the case table.
      EXPECT_TRUE (BASE_EQ (r, c.expected))
        << bytes_of (c.s1) << " vs " << bytes_of (c.s2) << ": got "
        << (FIXNUMP (r) ? std::to_string (XFIXNUM (r)) : EQ (r, Qt) ? "t" : "?");
    }
  Fset_case_table (saved_table);

  // A start past the end is an error, unlike an end past it, which is cut back.
  EXPECT_TRUE (EQ (error_symbol ([] {
                     Fcompare_strings (unibyte ("abc"), fix (4), Qnil, unibyte ("a"), Qnil, Qnil,
                                       Qnil);
                   }),
                   Qargs_out_of_range));
  // Both positions lie within the string, but the start comes after the end.
  EXPECT_TRUE (EQ (error_symbol ([] {
                     Fcompare_strings (unibyte ("abc"), fix (2), fix (1), unibyte ("a"), Qnil,
                                       Qnil, Qnil);
                   }),
                   Qargs_out_of_range));
  // nil is refused here although it is a symbol; string-equal, by contrast, takes a symbol in
  // place of a string.
  EXPECT_TRUE (EQ (error_symbol ([] {
                     Fcompare_strings (Qnil, Qnil, Qnil, unibyte ("a"), Qnil, Qnil, Qnil);
                   }),
                   Qwrong_type_argument));
}

TEST (Strings, EqualityAndOrder)
{
  EXPECT_TRUE (EQ (Fstring_equal (unibyte ("abc"), mb ("abc")), Qt));
  // A symbol stands for its name.
  EXPECT_TRUE (EQ (Fstring_equal (intern ("abc"), unibyte ("abc")), Qt));
  // string-equal keeps the byte E9 apart from its raw-byte character, although compare-strings
  // treats the two as equal.
  EXPECT_TRUE (NILP (Fstring_equal (unibyte ("\xE9"), chars ({ 0x3FFFE9 }))));
  EXPECT_TRUE (NILP (Fstring_equal (unibyte ("ab"), unibyte ("abc"))));
  EXPECT_TRUE (EQ (error_symbol ([] { Fstring_equal (fix (1), unibyte ("a")); }),
                   Qwrong_type_argument));
  EXPECT_TRUE (EQ (Fstring_collate_equalp (unibyte ("a"), unibyte ("a"), Qnil, Qt), Qt));

  struct
  {
    lisp_value a, b;
    // The sign that order must return for a and b; the loop also checks the swapped pair, which
    // must give the opposite sign, with 0 staying 0.
    int expected;   // sign of the comparison
  } cases[] = {
    { unibyte ("abc"), unibyte ("abd"), -1 },
    { unibyte ("ab"), unibyte ("abc"), -1 },
    { unibyte ("abc"), unibyte ("abc"), 0 },
    { mb ("aλ"), mb ("aμ"), -1 },
    { mb ("aλ"), mb ("a"), 1 },
    // Raw bytes sort after every Unicode character, although their lead
    // bytes are smaller.
    { chars ({ 0x3FFF80 }), mb ("é"), 1 },
    { chars ({ 'x', 0x10FFFF }), chars ({ 'x', 0x3FFF80 }), -1 },
    { chars ({ 0x200000 }), chars ({ 0x3FFFFF }), -1 },
    // Bytes of unibyte strings count as 0-255.
    { unibyte ("\xE9"), mb ("é"), 0 },
    { unibyte ("\xE9"), mb ("ê"), -1 },
    { unibyte ("\xFF"), mb ("Ā"), -1 },
    { unibyte ("abc"), mb ("abc"), 0 },
    { unibyte (""), mb ("λ"), -1 },
  };
  for (auto &c : cases)
    {
      EXPECT_EQ (order (c.a, c.b), c.expected) << bytes_of (c.a) << " vs " << bytes_of (c.b);
      EXPECT_EQ (order (c.b, c.a), -c.expected);
    }
  EXPECT_TRUE (EQ (Fstring_lessp (intern ("abc"), intern ("abd")), Qt));
  EXPECT_TRUE (EQ (Fstring_collate_lessp (unibyte ("a"), unibyte ("b"), Qnil, Qnil), Qt));
}

// Random strings ordered by string-lessp agree with the order of their code
// sequences.
TEST (Strings, OrderAgreesWithCodeSequences)
{
  std::mt19937 rng (7);
  // Codes on both sides of the points where the encoding gets longer, such as 0x7F and 0x80 or
  // 0x7FF and 0x800, together with raw bytes, whose encoded order differs from their code order.
  const int pool[] = { 'a', 'b', 0x7F, 0x80, 0xE9, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x10FFFF,
                       0x200000, 0x3FFF7F, 0x3FFF80, 0x3FFFE9, 0x3FFFFF };
  for (int round = 0; round < 3000; round++)
    {
      std::vector<int> a, b;
      // Both strings share up to 19 random characters and then get tails of up to two each. The
      // first difference thus falls at varying offsets, and equal strings and proper prefixes turn
      // up too.
      int common = rng () % 20;
      for (int i = 0; i < common; i++)
        a.push_back (pool[rng () % std::size (pool)]);
      b = a;
      // The tail length is drawn once, in the initializer, and then counted down.
      for (int i = rng () % 3; i > 0; i--)
        a.push_back (pool[rng () % std::size (pool)]);
      for (int i = rng () % 3; i > 0; i--)
        b.push_back (pool[rng () % std::size (pool)]);
      // std::vector compares element by element and puts a proper prefix first, which is the order
      // string-lessp must give on character codes.
      int expected = a < b ? -1 : a > b ? 1 : 0;
      ASSERT_EQ (order (chars (a), chars (b)), expected) << "round " << round;
    }
}

TEST (Strings, Distance)
{
  struct
  {
    // With bytecompare set, edits are counted in encoded bytes instead of characters. λ is CE BB
    // and ж is D0 B6, so one character edit becomes two byte edits. A unibyte E9 against é, C3 A9,
    // goes from 0 to 2: one byte replaced and one inserted.
    lisp_value a, b, bytecompare;
    intmax_t expected;
  } cases[] = {
    { unibyte ("flaw"), unibyte ("lawn"), Qnil, 2 },
    { unibyte ("kitten"), unibyte ("sitting"), Qnil, 3 },
    { unibyte (""), unibyte ("abc"), Qnil, 3 },
    { unibyte ("abc"), unibyte (""), Qnil, 3 },
    { mb ("λx"), mb ("μx"), Qnil, 1 },
    { mb ("λx"), mb ("μx"), Qt, 1 },      // λ and μ differ only in their last byte
    { mb ("λ"), mb ("ж"), Qt, 2 },
    // A unibyte é (0xE9) and a multibyte é have the same code.
    { unibyte ("\xE9"), mb ("é"), Qnil, 0 },
    { unibyte ("\xE9"), mb ("é"), Qt, 2 },
  };
  for (auto &c : cases)
    EXPECT_TRUE (BASE_EQ (Fstring_distance (c.a, c.b, c.bytecompare), fix (c.expected)))
      << bytes_of (c.a) << " / " << bytes_of (c.b);

  // Long strings take the column from the heap.  Five substitutions in
  // strings of one repeated letter cost exactly five.
  std::string a (5000, 'a'), b = a;
  // The positions cover both ends of the string and the neighbours 2047 and 2048.
  for (int i : { 0, 1000, 2047, 2048, 4999 })
    b[i] = 'b';
  EXPECT_TRUE (BASE_EQ (Fstring_distance (unibyte (a), unibyte (b), Qnil), fix (5)));
  std::vector<int> la;
  for (int i = 0; i < 3000; i++)
    la.push_back (0x3B1 + i % 20);
  std::vector<int> lb = la;
  // Dropping one character near the front and adding one at the end shifts nearly the whole string
  // by one. Position by position almost nothing matches, yet one deletion and one insertion
  // suffice.
  lb.erase (lb.begin () + 10);
  lb.push_back ('q');
  EXPECT_TRUE (BASE_EQ (Fstring_distance (chars (la), chars (lb), Qnil), fix (2)));

  EXPECT_TRUE (EQ (error_symbol ([] { Fstring_distance (unibyte ("a"), Qnil, Qnil); }),
                   Qwrong_type_argument));
}

TEST (Strings, Substring)
{
  EXPECT_EQ (bytes_of (Fsubstring (unibyte ("abc"), fix (-1), Qnil)), "c");
  EXPECT_EQ (bytes_of (Fsubstring (unibyte ("abc"), Qnil, Qnil)), "abc");
  // Negative positions count from the end, so the range 1 to -1 is 1 to 2.
  EXPECT_EQ (bytes_of (Fsubstring (unibyte ("abc"), fix (1), fix (-1))), "b");
  // Positions count characters, not bytes: 1 to 4 selects three characters that take five bytes.
  lisp_value s = Fsubstring (mb ("aλbμc"), fix (1), fix (4));
  EXPECT_TRUE (STRING_MULTIBYTE (s));
  EXPECT_EQ (bytes_of (s), "λbμ");
  EXPECT_EQ (SCHARS (s), 3);
  EXPECT_EQ (bytes_of (Fsubstring_no_properties (mb ("aλbμc"), fix (-2), Qnil)), "μc");
  // A piece of a unibyte string stays unibyte, even when it holds a byte beyond ASCII.
  EXPECT_FALSE (STRING_MULTIBYTE (Fsubstring (unibyte ("\xE9x"), fix (0), fix (1))));

  lisp_value elts[] = { fix (1), fix (2), fix (3) };
  // The same primitive also cuts vectors; the elements at 1 and 2 go into a new vector of size 2.
  lisp_value v = Fsubstring (Fvector (3, elts), fix (1), Qnil);
  ASSERT_TRUE (VECTORP (v));
  EXPECT_EQ (ASIZE (v), 2);
  EXPECT_TRUE (BASE_EQ (AREF (v, 0), fix (2)));

  // An integer object that is not a fixnum. As FROM it is refused for its type, not as out of
  // range.
  lisp_value big = make_bigint (INTMAX_C (1) << 62);
  struct
  {
    // std::function lets lambdas with and without captures share one array.
    std::function<void ()> call;
    lisp_value error;
  } errors[] = {
    { [] { Fsubstring (unibyte ("abc"), fix (2), fix (1)); }, Qargs_out_of_range },
    { [] { Fsubstring (unibyte ("abc"), fix (-4), Qnil); }, Qargs_out_of_range },
    { [big] { Fsubstring (unibyte ("abc"), big, Qnil); }, Qwrong_type_argument },
    // An end beyond the string is reported before FROM is looked at.
    { [big] { Fsubstring (unibyte ("abc"), big, fix (4)); }, Qargs_out_of_range },
    { [] { Fsubstring (fix (3), Qnil, Qnil); }, Qwrong_type_argument },
    { [] { Fsubstring_no_properties (Fvector (0, nullptr), Qnil, Qnil); },
      Qwrong_type_argument },
  };
  for (auto &e : errors)
    EXPECT_TRUE (EQ (error_symbol (e.call), e.error));
  lisp_value err = catch_signal ([] { Fsubstring (unibyte ("abc"), fix (2), fix (1)); });
  // The third element of the error is FROM as the caller gave it.
  EXPECT_TRUE (BASE_EQ (Fcar (Fcdr (Fcdr (err))), fix (2)));
  lisp_value err2 = catch_signal ([big] { Fsubstring (unibyte ("abc"), big, Qnil); });
  // A wrong-type error carries the name of the failed predicate as its second element.
  EXPECT_TRUE (EQ (Fcar (Fcdr (err2)), Qintegerp));
}

TEST (Strings, Search)
{
  struct
  {
    // A nil start means the beginning. The result is a character index into the whole haystack,
    // not counted from start: "bc" in "abcbc" from 2 is found at 3. An empty needle matches at
    // start itself, even when that is the length of the haystack.
    lisp_value needle, haystack, start;
    lisp_value expected;
  } cases[] = {
    { unibyte (""), unibyte ("abc"), fix (2), fix (2) },
    { unibyte (""), unibyte ("abc"), fix (3), fix (3) },
    { unibyte ("c"), unibyte ("abc"), fix (3), Qnil },
    { unibyte ("bc"), unibyte ("abcbc"), fix (2), fix (3) },
    { unibyte ("abcd"), unibyte ("abc"), Qnil, Qnil },
    // Character indices in multibyte text.
    { unibyte ("b"), mb ("λμb"), Qnil, fix (2) },
    { mb ("μb"), mb ("λμb"), Qnil, fix (1) },
    { mb ("μ"), mb ("λμbμ"), fix (2), fix (3) },
    { mb ("λ"), mb ("abc"), Qnil, Qnil },
    { mb ("ab"), unibyte ("xab"), Qnil, fix (1) },
    // A unibyte byte matches the raw-byte character for it, not a Unicode one.
    { unibyte ("\xE9"), chars ({ 'a', 0x3BB, 0x3FFFE9 }), Qnil, fix (2) },
    { unibyte ("\xE9"), mb ("aé"), Qnil, Qnil },
    { chars ({ 0x3FFFE9, 'z' }), unibyte ("ab\xE9z"), Qnil, fix (2) },
    { mb ("é"), unibyte ("ab\xE9z"), Qnil, Qnil },
    { mb ("λ"), unibyte ("\xCE\xBB"), Qnil, Qnil },
  };
  for (auto &c : cases)
    {
      // The last case pairs λ with a unibyte string of the same two bytes, CE BB. It must not
      // match, so comparing the stored bytes alone is not enough when the representations differ.
      lisp_value r = Fstring_search (c.needle, c.haystack, c.start);
      EXPECT_TRUE (BASE_EQ (r, c.expected))
        << bytes_of (c.needle) << " in " << bytes_of (c.haystack) << ": got "
        << (FIXNUMP (r) ? std::to_string (XFIXNUM (r)) : NILP (r) ? "nil" : "?");
    }

  // One past the length is out of range even for an empty needle, while 3, the length itself, is
  // accepted above.
  lisp_value err = catch_signal ([] { Fstring_search (unibyte (""), unibyte ("abc"), fix (4)); });
  ASSERT_TRUE (CONSP (err));
  EXPECT_TRUE (EQ (XCAR (err), Qargs_out_of_range));
  EXPECT_TRUE (BASE_EQ (Fcar (XCDR (err)), fix (4)));
  EXPECT_TRUE (EQ (error_symbol ([] { Fstring_search (unibyte ("a"), unibyte ("a"), fix (-1)); }),
                   Qargs_out_of_range));
  // A float is the wrong type for a position, even when its value is a whole number.
  EXPECT_TRUE (EQ (error_symbol ([] {
                     Fstring_search (unibyte ("a"), unibyte ("a"), make_float (0));
                   }),
                   Qwrong_type_argument));
  EXPECT_TRUE (EQ (error_symbol ([] { Fstring_search (Qnil, unibyte ("a"), Qnil); }),
                   Qwrong_type_argument));
}

TEST (Strings, Representations)
{
  lisp_value ascii = unibyte ("abc");
  // string-make-multibyte hands back an ASCII string as it is, whereas string-to-multibyte makes a
  // new one that is marked multibyte.
  EXPECT_TRUE (BASE_EQ (Fstring_make_multibyte (ascii), ascii));
  lisp_value m = Fstring_to_multibyte (ascii);
  EXPECT_FALSE (BASE_EQ (m, ascii));
  EXPECT_TRUE (STRING_MULTIBYTE (m));
  EXPECT_EQ (bytes_of (m), "abc");

  // A byte from 80 to FF becomes the character 0x3FFF00 plus the byte, so E9 gives 0x3FFFE9 and
  // not é.
  std::vector<int> raw { 'a', 0x3FFFE9 };
  EXPECT_EQ (codes_of (Fstring_make_multibyte (unibyte ("a\xE9"))), raw);
  EXPECT_EQ (codes_of (Fstring_to_multibyte (unibyte ("a\xE9"))), raw);

  // Low eight bits of each character; raw bytes give their byte.
  EXPECT_EQ (bytes_of (Fstring_make_unibyte (chars ({ 0x3BB, 0x3FFFE9, 'x' }))), "\xBB\xE9x");
  // The strict conversion takes ASCII and raw-byte characters; TheExamples shows it refusing λ, of
  // which string-make-unibyte keeps the low byte BB.
  EXPECT_EQ (bytes_of (Fstring_to_unibyte (chars ({ 'a', 0x3FFF80 }))), "a\x80");

  // Reading bytes as multibyte text: valid sequences become characters,
  // anything else raw bytes, and the raw-byte leads C0 and C1 are not
  // taken as sequences.
  struct
  {
    std::string bytes;
    // C0 80 has to give two raw bytes; read as a sequence it would be the single character
    // 0x3FFF80. In "a\xFF\xCE" the final CE could start a character, but nothing follows it, so it
    // becomes a raw byte too.
    std::vector<int> codes;
  } as_multi[] = {
    { "\xC3\xA9", { 0xE9 } },
    { "\xC0\x80", { 0x3FFFC0, 0x3FFF80 } },
    { "a\xFF\xCE", { 'a', 0x3FFFFF, 0x3FFFCE } },
    { "\xE2\x82\xAC!", { 0x20AC, '!' } },
    { "", {} },
  };
  for (auto &c : as_multi)
    {
      lisp_value s = Fstring_as_multibyte (unibyte (c.bytes));
      EXPECT_TRUE (STRING_MULTIBYTE (s));
      EXPECT_EQ (codes_of (s), c.codes);
      // And back to the same bytes.
      EXPECT_EQ (bytes_of (Fstring_as_unibyte (s)), c.bytes);
    }
  // An ordinary character gives the bytes of its encoding, CE BB for λ, while a raw-byte character
  // gives its single byte.
  EXPECT_EQ (bytes_of (Fstring_as_unibyte (chars ({ 0x3BB, 0x3FFFE9 }))), "\xCE\xBB\xE9");

  lisp_value mstr = mb ("λ");
  // A string that already has the wanted representation comes back as the same object, with no
  // copy made; the loop below checks this for the unibyte direction.
  for (auto f : { Fstring_make_multibyte, Fstring_to_multibyte, Fstring_as_multibyte })
    EXPECT_TRUE (BASE_EQ (f (mstr), mstr));
  lisp_value ustr = unibyte ("\xE9");
  for (auto f : { Fstring_make_unibyte, Fstring_to_unibyte, Fstring_as_unibyte })
    EXPECT_TRUE (BASE_EQ (f (ustr), ustr));
  EXPECT_TRUE (EQ (error_symbol ([] { Fstring_as_unibyte (fix (1)); }), Qwrong_type_argument));
}

TEST (Strings, Clear)
{
  // Three characters of two bytes each, so that the character and byte counts differ before
  // clearing.
  lisp_value s = chars ({ 0x3BB, 0x3BC, 0x3BD });
  ASSERT_EQ (SBYTES (s), 6);
  // Leave a conversion of this string in the cache first.
  EXPECT_EQ (string_char_to_byte (s, 2), 4);
  EXPECT_TRUE (NILP (Fclear_string (s)));
  EXPECT_FALSE (STRING_MULTIBYTE (s));
  // The byte length is kept and the string becomes unibyte, so the three characters turn into six
  // NUL bytes.
  EXPECT_EQ (SCHARS (s), 6);
  EXPECT_EQ (bytes_of (s), std::string (6, '\0'));
  // Character and byte positions now coincide. The point cached above, character 2 at byte 4, no
  // longer holds and must not be used.
  EXPECT_EQ (string_char_to_byte (s, 5), 5);

  lisp_value u = unibyte ("secret");
  Fclear_string (u);
  EXPECT_EQ (bytes_of (u), std::string (6, '\0'));

  // The shared empty strings stay as they are.
  EXPECT_TRUE (NILP (Fclear_string (empty_multibyte_string)));
  // Clearing normally makes a string unibyte. Doing so here would change the one empty multibyte
  // string that its other users share.
  EXPECT_TRUE (STRING_MULTIBYTE (empty_multibyte_string));
  EXPECT_TRUE (NILP (Fclear_string (empty_unibyte_string)));

  // Pure strings and program literals are not written.
  lisp_value literal = build_pure_c_string ("constant");
  EXPECT_TRUE (EQ (error_symbol ([literal] { Fclear_string (literal); }), Qerror));
  // The error must come before anything is written, so the text is still whole.
  EXPECT_EQ (bytes_of (literal), "constant");
}

// Conversions in both directions agree with a walk from the start, and
// sequential conversions walk each byte about once.
TEST (Strings, IndexConversion)
{
  std::mt19937 rng (11);
  // Encodings of one to five bytes, so that a character index says little about the byte offset.
  const int pool[] = { 'a', 0xE9, 0x3BB, 0x20AC, 0x1F600, 0x200000, 0x3FFF80 };
  std::vector<int> codes;
  for (int i = 0; i < 20000; i++)
    codes.push_back (pool[rng () % std::size (pool)]);
  lisp_value s = chars (codes);
  // Running sums of the encoded lengths: entry i is the byte offset of character i, and the extra
  // last entry is the total size. The codes 'a' and 0xE9 give 0, 1, 3.
  std::vector<ptrdiff_t> byte_at (codes.size () + 1);
  for (size_t i = 0; i < codes.size (); i++)
    byte_at[i + 1] = byte_at[i] + CHAR_BYTES (codes[i]);

  // Starts without a cached point, so an earlier conversion cannot affect the count.
  clear_string_char_byte_cache ();
  // The counter keeps growing over all conversions, so each part below measures the difference
  // from a value taken just before it.
  int64_t before = string_index_bytes_walked;
  // The loop includes the position after the last character, which is a valid one to convert.
  for (size_t i = 0; i <= codes.size (); i++)
    ASSERT_EQ (string_char_to_byte (s, i), byte_at[i]) << i;
  // Each step may walk just from the previous position. Starting again at the front for every
  // index would cost quadratic time and far exceed this limit.
  EXPECT_LE (string_index_bytes_walked - before, SBYTES (s) + 8);

  before = string_index_bytes_walked;
  // The byte offsets passed in are all character boundaries, as they come from byte_at.
  for (size_t i = 0; i <= codes.size (); i++)
    ASSERT_EQ (string_byte_to_char (s, byte_at[i]), ptrdiff_t (i)) << i;
  EXPECT_LE (string_index_bytes_walked - before, SBYTES (s) + 8);

  // Descending order walks backwards from the cached point.
  before = string_index_bytes_walked;
  // The index is unsigned, so the test comes before the decrement: the body sees size down to 0
  // and the loop ends before a wrapped value could be used.
  for (size_t i = codes.size () + 1; i-- > 0;)
    ASSERT_EQ (string_char_to_byte (s, i), byte_at[i]) << i;
  EXPECT_LE (string_index_bytes_walked - before, SBYTES (s) + 8);

  // Random jumps in both directions mix the two conversions on one cache. Only the results are
  // checked, since such jumps have no small bound on the walking.
  for (int k = 0; k < 2000; k++)
    {
      size_t i = rng () % (codes.size () + 1);
      ASSERT_EQ (string_char_to_byte (s, i), byte_at[i]);
      size_t j = rng () % (codes.size () + 1);
      ASSERT_EQ (string_byte_to_char (s, byte_at[j]), ptrdiff_t (j));
    }

  // A conversion of another string does not use this one's cached point.
  lisp_value t = chars ({ 0x3BB, 'a' });
  // λ takes two bytes, so character 1 is at byte 2 and the end, position 2, is at byte 3. The long
  // string has other offsets there.
  EXPECT_EQ (string_char_to_byte (t, 1), 2);
  EXPECT_EQ (string_byte_to_char (t, 3), 2);
  // Unibyte and ASCII strings do not walk.
  before = string_index_bytes_walked;
  EXPECT_EQ (string_char_to_byte (unibyte ("\xE9\xE9"), 2), 2);
  EXPECT_EQ (string_byte_to_char (mb ("abc"), 3), 3);
  // Exact equality: where each character is one byte, the position is its own answer and not a
  // single byte may be walked.
  EXPECT_EQ (string_index_bytes_walked, before);
}

// string-version-lessp orders random file names as `sort -V' does (which
// breaks ties by plain byte order).
TEST (Strings, VersionOrderAgreesWithSortV)
{
  std::mt19937 rng (2024);
  // Pieces picked to collide in awkward ways: numbers with and without leading zeros, separators,
  // the tilde, and suffixes that look like file extensions.
  const char *parts[] = { "foo", "bar", "a", "z", ".", "-", "~", "_", "0", "00", "1", "2",
                          "9", "10", "007", "12", "99", ".tar", ".gz", "x86", "v", "rc" };
  std::vector<std::string> names;
  for (int i = 0; i < 10000; i++)
    {
      std::string name;
      // One to six pieces per name, the number being drawn once in the initializer.
      for (int k = 1 + rng () % 6; k > 0; k--)
        name += parts[rng () % std::size (parts)];
      names.push_back (name);
    }
  char path[] = "/tmp/tolva-verXXXXXX";
  int fd = mkstemp (path);
  ASSERT_GE (fd, 0);
  close (fd);
  {
    // The inner block closes the stream, so all names are written out before sort reads the file.
    std::ofstream out (path);
    for (auto &n : names)
      out << n << '\n';
  }
  // The C locale makes sort break ties by byte value, which the comparison further down repeats.
  std::string cmd = std::string ("LC_ALL=C sort -V ") + path;
  FILE *p = popen (cmd.c_str (), "r");
  ASSERT_TRUE (p);
  std::vector<std::string> expected;
  // Large enough for any line: six pieces of at most four characters make 24, plus the newline.
  char line[256];
  while (fgets (line, sizeof line, p))
    {
      std::string l (line);
      // fgets keeps the newline, which is not part of the name.
      if (!l.empty () && l.back () == '\n')
        l.pop_back ();
      expected.push_back (l);
    }
  pclose (p);
  unlink (path);
  // Stops here if sort failed or lines went missing, because the final loop indexes both lists
  // together.
  ASSERT_EQ (expected.size (), names.size ());

  std::vector<lisp_value> strs;
  for (auto &n : names)
    strs.push_back (unibyte (n));
  // Version order decides first. When neither name is less, their bytes do, so names that differ
  // only in ways version order ignores still get a definite place.
  std::stable_sort (strs.begin (), strs.end (), [] (lisp_value a, lisp_value b) {
    if (EQ (Fstring_version_lessp (a, b), Qt))
      return true;
    if (EQ (Fstring_version_lessp (b, a), Qt))
      return false;
    return bytes_of (a) < bytes_of (b);
  });
  // Names that occur twice do no harm, since the texts are compared and not the objects.
  for (size_t i = 0; i < strs.size (); i++)
    ASSERT_EQ (bytes_of (strs[i]), expected[i]) << "position " << i;
}

// Filling a multibyte string with a character of another length moves the
// characters to other byte offsets; a conversion cached before must not
// survive that.
TEST (Strings, IndexCacheAfterFill)
{
  lisp_value s = chars ({ 'a', 0xE9, 0x20AC });   // 1 + 2 + 3 bytes
  // Leaves character 2 at byte 3 in the cache, which is right for the old contents.
  EXPECT_EQ (string_char_to_byte (s, 2), 3);
  Ffillarray (s, fix (0xE9));                      // 2 + 2 + 2 bytes
  EXPECT_EQ (string_char_to_byte (s, 2), 4);
  // The search has to turn its start, character 2, into a byte offset. The old value 3 would land
  // in the middle of the second é, which now takes bytes 2 and 3.
  EXPECT_TRUE (BASE_EQ (Fstring_search (mb ("é"), s, fix (2)), fix (2)));
}
