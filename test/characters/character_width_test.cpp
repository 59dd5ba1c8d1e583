// Widths of text measured natively: the precision cut of c_string_width
// and lisp_string_width, and their agreement with char-width.

#include <clocale>
#include <cstring>
#include <cwchar>
#include <locale.h>
#include <wchar.h>
#include <string>
#include <vector>

#include "characters/character_width.h"
#include "characters/chartab.h"
#include "lisp_test.h"

namespace {

// Make the characters FROM..TO two columns wide while the object lives;
// their old widths come back afterwards.
struct wide_range
{
  int from, to;
  std::vector<lisp_value> old;
  wide_range (int f, int t) : from (f), to (t)
  {
    for (int c = from; c <= to; c++)
      old.push_back (CHAR_TABLE_REF (Vchar_width_table, c));
    char_table_set_range (Vchar_width_table, from, to, make_fixnum (2));
  }
  ~wide_range ()
  {
    for (int c = from; c <= to; c++)
      char_table_set (Vchar_width_table, c, old[c - from]);
  }
};

const unsigned char *
bytes (const char *s)
{
  return reinterpret_cast<const unsigned char *> (s);
}

} // namespace

TEST (CharacterWidth, PrecisionStopsBeforeTheCharacterThatOverflows)
{
  wide_range cjk (0x4E00, 0x9FFF);
  // U+4E2D U+6587: widths 2 and 2.
  const char *text = "\xE4\xB8\xAD\xE6\x96\x87";
  ptrdiff_t nchars = -1, nbytes = -1;
  EXPECT_EQ (c_string_width (bytes (text), 6, 3, &nchars, &nbytes), 2);
  EXPECT_EQ (nchars, 1);
  EXPECT_EQ (nbytes, 3);
  EXPECT_EQ (c_string_width (bytes (text), 6, 4, &nchars, &nbytes), 4);
  EXPECT_EQ (nchars, 2);
  EXPECT_EQ (nbytes, 6);
  // A precision of 1 fits nothing.
  EXPECT_EQ (c_string_width (bytes (text), 6, 1, &nchars, &nbytes), 0);
  EXPECT_EQ (nchars, 0);
  // Without a precision the outputs are left alone.
  nchars = nbytes = -7;
  EXPECT_EQ (c_string_width (bytes (text), 6, 0, &nchars, &nbytes), 4);
  EXPECT_EQ (nchars, -7);
  EXPECT_EQ (strwidth (text, 6), 4);
  EXPECT_EQ (strwidth ("a\tb", 3), 10);
}

TEST (CharacterWidth, LispStringWidthFromAndPrecision)
{
  wide_range cjk (0x4E00, 0x9FFF);
  // "a" U+4E2D "b" U+6587 "c": widths 1 2 1 2 1.
  const char *text = "a\xE4\xB8\xAD" "b\xE6\x96\x87" "c";
  lisp_value s = make_multibyte_string (text, 5, 9);
  ptrdiff_t nchars, nbytes;
  EXPECT_EQ (lisp_string_width (s, 0, 5, -1, &nchars, &nbytes, false), 7);
  EXPECT_EQ (lisp_string_width (s, 1, 4, -1, &nchars, &nbytes, false), 5);
  EXPECT_EQ (lisp_string_width (s, 1, 5, 4, &nchars, &nbytes, false), 3);
  EXPECT_EQ (nchars, 2);
  EXPECT_EQ (nbytes, 4);
  EXPECT_EQ (lisp_string_width (s, 2, 5, 100, &nchars, &nbytes, false), 4);
  EXPECT_EQ (nchars, 3);
  EXPECT_EQ (nbytes, 5);

  // A unibyte string is measured byte by byte, its high bytes as the
  // characters of the same code.
  lisp_value u = make_unibyte_string ("a\x85\xE9", 3);
  EXPECT_EQ (lisp_string_width (u, 0, 3, -1, nullptr, nullptr, false), 1 + 4 + 1);
}

// The width of every character of a string is its char-width.
TEST (CharacterWidth, StringWidthIsTheSumOfCharWidths)
{
  wide_range cjk (0x4E00, 0x9FFF);
  const int chars[] = { 0, 9, 10, 31, 32, 126, 127, 128, 159, 160, 0x4E00, 0x9FFF, 0xA000,
                        0x10FFFF, 0x3FFF7F, 0x3FFF80, 0x3FFFFF };
  for (int c : chars)
    {
      lisp_value ch = make_fixnum (c);
      lisp_value str = Fstring (1, &ch);
      EXPECT_EQ (XFIXNUM (Fstring_width (str, Qnil, Qnil)),
                 XFIXNUM (Fchar_width (make_fixnum (c))))
        << "character " << c;
    }
}

// Broken multibyte text (a form cut short) is measured byte by byte at the
// break and never read past its end.
TEST (CharacterWidth, BrokenTextStaysInBounds)
{
  std::string cut = "a\xE4\xB8";
  char *heap = static_cast<char *> (xmalloc (cut.size ()));
  memcpy (heap, cut.data (), cut.size ());
  EXPECT_EQ (strwidth (heap, ptrdiff_t (cut.size ())), 3);
  xfree (heap);
}

// The widths text terminals use: every printable character from U+00A0
// on takes as many columns as the C library's wcwidth says (C.UTF-8),
// except two blocks that the library counts wide and the Unicode data
// narrow.
TEST (CharacterWidth, TableAgreesWithTheCLibrary)
{
  locale_t utf8 = newlocale (LC_CTYPE_MASK, "C.UTF-8", locale_t (0));
  ASSERT_NE (utf8, locale_t (0));
  locale_t old = uselocale (utf8);
  int mismatches = 0;
  for (int c = 0xA0; c <= 0x10FFFF; c++)
    {
      int lib = wcwidth (wchar_t (c));
      if (lib < 0 || (0x3248 <= c && c <= 0x324F) || (0x4DC0 <= c && c <= 0x4DFF))
        continue;
      int ours = char_width (c, Qnil);
      if (ours != lib && ++mismatches <= 20)
        ADD_FAILURE () << std::hex << "U+" << c << ": char-width " << ours << ", wcwidth "
                       << lib;
    }
  uselocale (old);
  freelocale (utf8);
  EXPECT_EQ (mismatches, 0);
}
