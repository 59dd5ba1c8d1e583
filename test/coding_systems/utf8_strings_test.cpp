// Plain UTF-8 conversion of strings, the handlers of invalid bytes and of
// characters beyond Unicode, and the agreement of the counting and the
// writing pass.

#include <gtest/gtest.h>

#include <string>

#include "lisp_test.h"
#include "characters/character.h"
#include "coding_systems/coding.h"

namespace {

lisp_value
unibyte (const std::string &s)
{
  return make_unibyte_string (s.data (), s.size ());
}

// The characters of the multibyte string S.
std::vector<int>
chars_of (lisp_value s)
{
  std::vector<int> v;
  const unsigned char *p = SDATA (s), *end = p + SBYTES (s);
  while (p < end)
    v.push_back (STRING_CHAR_ADVANCE (&p));
  return v;
}

struct decode_case
{
  const char *input;
  lisp_value handle_8_bit, handle_over_uni;
  bool nil_result;
  std::vector<int> chars;
};

TEST (Utf8Strings, DecodeHandlers)
{
  const lisp_value t = Qt, ign = intern ("ignored"), q = make_fixnum ('?');
  const decode_case cases[] = {
    { "a\xc3\xa9", Qnil, Qnil, false, { 'a', 0xE9 } },
    { "\xff", Qnil, Qnil, true, {} },
    { "\xff", t, Qnil, false, { 0x3FFFFF } },
    { "\xff" "b", ign, Qnil, false, { 'b' } },
    { "\xff" "b", q, Qnil, false, { '?', 'b' } },
    // Beyond Unicode: refused, kept as the character it spells, replaced.
    { "\xf4\x90\x80\x80", t, Qnil, true, {} },
    { "\xf4\x90\x80\x80", Qnil, t, false, { 0x110000 } },
    { "\xf4\x90\x80\x80" "c", Qnil, ign, false, { 'c' } },
    // Cut off by the end or by a non-continuation byte: the lead byte is
    // an invalid byte, the scan goes on at the next byte.
    { "a\xe2\x82", t, t, false, { 'a', 0x3FFFE2, 0x3FFF82 } },
    { "a\xe2\x82", Qnil, t, true, {} },
    { "\xe2" "A\xac", t, Qnil, false, { 0x3FFFE2, 'A', 0x3FFFAC } },
    { "\xf4\x90\x80", t, t, false, { 0x3FFFF4, 0x3FFF90, 0x3FFF80 } },
    // An overlong form spells nothing either.
    { "\xe0\x80\x80", t, t, false, { 0x3FFFE0, 0x3FFF80, 0x3FFF80 } },
  };
  for (const decode_case &c : cases)
    {
      std::string in (c.input);
      lisp_value r = decode_string_utf_8 (unibyte (in), nullptr, 0, Qnil, false,
                                          c.handle_8_bit, c.handle_over_uni);
      if (c.nil_result)
        {
          EXPECT_TRUE (NILP (r)) << in;
          continue;
        }
      ASSERT_TRUE (STRINGP (r)) << in;
      EXPECT_TRUE (STRING_MULTIBYTE (r));
      EXPECT_EQ (chars_of (r), c.chars) << in;
      EXPECT_EQ (SCHARS (r), ptrdiff_t (c.chars.size ())) << in;
    }
}

TEST (Utf8Strings, StringReplacementAndNocopy)
{
  lisp_value r = decode_string_utf_8 (unibyte ("x\xffy\xfe"), nullptr, 0, Qnil, false,
                                      build_string ("<>"), Qnil);
  EXPECT_EQ (bytes_of (r), "x<>y<>");
  EXPECT_EQ (SCHARS (r), 6);
  lisp_value m = make_multibyte_string ("\xc3\xa9", 1, 2);
  EXPECT_EQ (decode_string_utf_8 (m, nullptr, 0, Qnil, true, Qnil, Qnil), m);
}

TEST (Utf8Strings, EncodeHandlers)
{
  // A raw byte and a character beyond Unicode in one string.
  unsigned char form[12];
  int n = CHAR_STRING (0x3FFF80, form);
  n += CHAR_STRING (0x110000, form + n);
  n += CHAR_STRING ('z', form + n);
  lisp_value s = make_multibyte_string (reinterpret_cast<char *> (form), 3, n);
  EXPECT_TRUE (NILP (encode_string_utf_8 (s, Qnil, false, Qnil, Qt)));
  EXPECT_TRUE (NILP (encode_string_utf_8 (s, Qnil, false, Qt, Qnil)));
  EXPECT_EQ (bytes_of (encode_string_utf_8 (s, Qnil, false, Qt, Qt)),
             std::string ("\x80\xf4\x90\x80\x80z"));
  EXPECT_EQ (bytes_of (encode_string_utf_8 (s, Qnil, false, intern ("ignored"),
                                            make_fixnum ('?'))),
             "?z");
  lisp_value ascii = build_string ("plain");
  EXPECT_EQ (encode_string_utf_8 (ascii, Qnil, true, Qnil, Qnil), ascii);
}

TEST (Utf8Strings, DecodeIntoBuffer)
{
  lisp_value b = Fget_buffer_create (build_string ("utf8-dest"), Qnil);
  lisp_value n = decode_string_utf_8 (Qnil, "a\xc3\xa9\xff", 4, b, false, Qt, Qt);
  EXPECT_EQ (XFIXNUM (n), 3);
  lisp_value old = Fcurrent_buffer ();
  Fset_buffer (b);
  lisp_value text = Fbuffer_string ();
  EXPECT_EQ (chars_of (text), (std::vector<int> { 'a', 0xE9, 0x3FFFFF }));
  // The text goes in at point; point stays before it.
  EXPECT_EQ (XFIXNUM (Fpoint ()), 1);
  Fset_buffer (old);
  Fkill_buffer (b);
}

}  // namespace
