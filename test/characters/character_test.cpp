// The multibyte form, text conversions and the character primitives.

#include "../lisp_library/sexp.h"
#include "characters/character.h"

using sexp::P;
using sexp::R;
using sexp::many;
using sexp::signal_of;

// Gives the multibyte form of C as upper-case hex pairs with single spaces between them, so 0xE9
// reads "C3 A9". An error signalled by char_string passes through, which the invalid-character
// case below relies on.
static std::string
bytes_of (int c)
{
  unsigned char buf[MAX_MULTIBYTE_LENGTH];
  int n = char_string (c, buf);
  std::string s;
  // The longest piece is a space and two digits, so four bytes hold it with its null.
  char h[4];
  for (int i = 0; i < n; i++)
    {
      snprintf (h, sizeof h, i ? " %02X" : "%02X", buf[i]);
      s += h;
    }
  return s;
}

TEST (Characters, PrimitivesOnRawBytes)
{
  // Raw byte 0x80 is the character 0x3FFF80, so it converts to 128, while 0x100 stands for no byte
  // and gives -1. In the other direction 200 becomes 0x3FFF00 + 200 = 4194248.
  lisp_value r = list4 (Fstring_bytes (many (Fstring, make_fixnum (0x3FFF7F))),
                        Fmultibyte_char_to_unibyte (make_fixnum (0x3FFF80)),
                        Fmultibyte_char_to_unibyte (make_fixnum (0x100)),
                        Funibyte_char_to_multibyte (make_fixnum (200)));
  EXPECT_EQ ("(5 128 -1 4194248)", P (r));
  EXPECT_EQ ("233", P (Fmultibyte_char_to_unibyte (make_fixnum (0xE9))));
  // Conversion to unibyte answers -1 for a character that has no byte, but the opposite direction
  // signals an error for a code above 255.
  EXPECT_EQ ("(error \"Not a unibyte character: 256\")",
             signal_of ([] { Funibyte_char_to_multibyte (make_fixnum (256)); }));
  EXPECT_EQ ("(wrong-type-argument characterp -1)",
             signal_of ([] { Fmultibyte_char_to_unibyte (make_fixnum (-1)); }));
  EXPECT_EQ ("(1114111 4194303)", P (list2 (Fmax_char (Qt), Fmax_char (Qnil))));
  EXPECT_EQ ("(args-out-of-range 256 0 255)",
             signal_of ([] { many (Funibyte_string, make_fixnum (256)); }));
}

TEST (Characters, WritingForms)
{
  // The plain codes sit at the edges where the form grows: 0xFFFF is the last of three bytes,
  // 0x10000 the first of four, 0x200000 the first of five. The raw bytes, from 0x3FFF80 up, drop
  // back to two bytes led by C0 or C1.
  struct { intmax_t c; const char *bytes; } cases[] = {
    { 'a', "61" }, { 0x80, "C2 80" }, { 0xE9, "C3 A9" }, { 0xFFFF, "EF BF BF" },
    { 0x10000, "F0 90 80 80" }, { 0x1FFFFF, "F7 BF BF BF" }, { 0x200000, "F8 88 80 80 80" },
    { 0x3FFF7F, "F8 8F BF BD BF" }, { 0x3FFF80, "C0 80" }, { 0x3FFFFF, "C1 BF" },
    { 'a' | CHAR_CTL, "01" }, { 'a' | CHAR_META, "61" }, { 0xE9 | CHAR_SHIFT, "C3 A9" },
  };
  for (auto &c : cases)
    {
      EXPECT_EQ (c.bytes, bytes_of (int (c.c))) << std::hex << c.c;
      // Codes with modifier bits lie above MAX_CHAR and lose those bits in writing, so only plain
      // characters can be read back unchanged.
      if (c.c <= MAX_CHAR)
        {
          unsigned char buf[5];
          int n = char_string (int (c.c), buf);
          int len;
          EXPECT_EQ (c.c, string_char (buf, &len));
          EXPECT_EQ (n, len);
          EXPECT_EQ (n, CHAR_BYTES (int (c.c)));
          EXPECT_EQ (n, multibyte_length (buf, buf + n));
        }
    }
  // Bit 22 is the alt modifier, which is dropped; only bits above the
  // modifiers make a code invalid.
  EXPECT_EQ ("00", bytes_of (0x400000));
  EXPECT_EQ ("(error \"Invalid character: 10000000\")", signal_of ([] { bytes_of (0x10000000); }));
  // The trailing byte is the same in both; the leading byte alone tells the raw byte 0x80 from the
  // character U+0080.
  const unsigned char c0[] = { 0xC0, 0x80 }, c2[] = { 0xC2, 0x80 };
  EXPECT_EQ (0x3FFF80, STRING_CHAR (c0));
  EXPECT_EQ (0x80, STRING_CHAR (c2));
}

TEST (Characters, ModifierFolding)
{
  // Shift is folded before control: 'a' becomes 'A', then 1. A modifier that has no folded form
  // stays as a bit, as with control on '1' or on 0xE9, and meta is kept beside the folded 0 of
  // '@'.
  struct { intmax_t in, out; } cases[] = {
    { 'a' | CHAR_CTL | CHAR_SHIFT, 1 }, { '?' | CHAR_CTL, 127 }, { ' ' | CHAR_CTL, 0 },
    { '1' | CHAR_SHIFT, '1' | CHAR_SHIFT }, { 'a' | CHAR_SHIFT, 'A' }, { 'A' | CHAR_SHIFT, 'A' },
    { '@' | CHAR_CTL | CHAR_META, CHAR_META }, { '1' | CHAR_CTL, '1' | CHAR_CTL },
    { 0xE9 | CHAR_CTL, 0xE9 | CHAR_CTL },
  };
  for (auto &c : cases)
    EXPECT_EQ (c.out, XFIXNUM (Fchar_resolve_modifiers (make_fixnum (c.in)))) << std::hex << c.in;
}

TEST (Characters, Validity)
{
  // The two numbers are the expected lengths without and with raw-byte forms allowed, 0 meaning
  // invalid. Forms longer than needed are refused: F0 8F 80 80 would encode 0xF000, which fits
  // three bytes. F8 8F BF BE 80 would encode 0x3FFF80, which must be written C0 80.
  struct { std::vector<unsigned char> bytes; int strict, loose; } cases[] = {
    { { 0x41 }, 1, 1 }, { { 0xC0, 0x80 }, 0, 2 }, { { 0xC1, 0xBF }, 0, 2 },
    { { 0xC2, 0x80 }, 2, 2 }, { { 0xE0, 0x80, 0x80 }, 0, 0 }, { { 0xE0, 0xA0, 0x80 }, 3, 3 },
    { { 0xED, 0xA0, 0x80 }, 3, 3 },   // an encoded surrogate is accepted
    { { 0xF0, 0x8F, 0x80, 0x80 }, 0, 0 }, { { 0xF0, 0x90, 0x80, 0x80 }, 4, 4 },
    { { 0xF8, 0x8F, 0xBF, 0xBD, 0xBF }, 5, 5 }, { { 0xF8, 0x8F, 0xBF, 0xBE, 0x80 }, 0, 0 },
    { { 0xF8, 0x87, 0x80, 0x80, 0x80 }, 0, 0 }, { { 0xF9, 0x88, 0x80, 0x80, 0x80 }, 0, 0 },
    { { 0x80 }, 0, 0 }, { { 0xE1, 0x80 }, 0, 0 },
  };
  for (auto &c : cases)
    {
      const unsigned char *p = c.bytes.data (), *end = p + c.bytes.size ();
      EXPECT_EQ (c.strict, valid_form_length (p, end, false)) << int (c.bytes[0]);
      EXPECT_EQ (c.loose, valid_form_length (p, end, true)) << int (c.bytes[0]);
    }
}

TEST (Characters, AsciiCheckOfEveryLengthAndPlace)
{
  // Texts of each length up to three words, with one byte above 127 at
  // each place in turn (and none), read where a byte before and after
  // them is non-ASCII too: the words read must neither miss nor stray.
  unsigned char area[40];
  for (ptrdiff_t n = 0; n <= 24; n++)
    for (ptrdiff_t high = -1; high < n; high++)
      {
        // The longest text ends at offset 32, so at least eight non-ASCII bytes lie on both sides
        // of it.
        memset (area, 0xE9, sizeof area);
        unsigned char *p = area + 8;
        memset (p, 'a', size_t (n));
        if (high >= 0)
          p[high] = 0x80;
        EXPECT_EQ (bytes_ascii_p (p, n), high < 0) << "length " << n << ", high byte at " << high;
      }
}

TEST (Characters, TextConversions)
{
  // A byte that is not part of a valid form becomes a two-byte raw form. C0 80 is itself taken as
  // two raw bytes here, giving C1 80 and C0 80. In the last case the sizes 1 + 2 + 2 + 1 + 2 make
  // 8 bytes for 5 characters.
  struct { std::vector<unsigned char> in; ptrdiff_t chars, bytes; std::vector<unsigned char> out; } cases[] = {
    { { 0xC0, 0x80 }, 2, 4, { 0xC1, 0x80, 0xC0, 0x80 } },
    { { 0xE0, 0x80, 0x80 }, 3, 6, { 0xC1, 0xA0, 0xC0, 0x80, 0xC0, 0x80 } },
    { { 0xE0, 0xA0, 0x80 }, 1, 3, { 0xE0, 0xA0, 0x80 } },
    { { 0xFF }, 1, 2, { 0xC1, 0xBF } },
    { { 'a', 'b' }, 2, 2, { 'a', 'b' } },
    { { 'a', 0xC3, 0xA9, 0xE9, 'z', 0xF8 }, 5, 8, { 'a', 0xC3, 0xA9, 0xC1, 0xA9, 'z', 0xC1, 0xB8 } },
  };
  for (auto &c : cases)
    {
      ptrdiff_t nchars, nbytes;
      // The conversion below works in place, so this pass first finds the size to which the area
      // must grow.
      parse_str_as_multibyte (c.in.data (), c.in.size (), &nchars, &nbytes);
      EXPECT_EQ (c.chars, nchars);
      EXPECT_EQ (c.bytes, nbytes);
      std::vector<unsigned char> area (c.in);
      area.resize (nbytes);
      ptrdiff_t n2;
      ptrdiff_t len = str_as_multibyte (area.data (), area.size (), c.in.size (), &n2);
      EXPECT_EQ (nbytes, len);
      EXPECT_EQ (nchars, n2);
      area.resize (len);
      EXPECT_EQ (c.out, area);
      EXPECT_EQ (nchars, multibyte_chars_in_text (area.data (), len));
    }
  // Unibyte to multibyte and back is the identity on every byte.
  unsigned char all[256], mb[512];
  for (int i = 0; i < 256; i++)
    all[i] = i;
  // The 128 ASCII bytes keep one byte and the 128 high ones take two: 128 + 256 = 384.
  EXPECT_EQ (384, count_size_as_multibyte (all, 256));
  ptrdiff_t n = str_to_multibyte (mb, all, 256);
  EXPECT_EQ (384, n);
  EXPECT_EQ (256, str_as_unibyte (mb, n));
  EXPECT_EQ (0, memcmp (mb, all, 256));
}

TEST (Characters, StringsAndBytes)
{
  lisp_value empty = many (Fstring);
  EXPECT_EQ (0, SCHARS (empty));
  EXPECT_FALSE (STRING_MULTIBYTE (empty));
  EXPECT_FALSE (STRING_MULTIBYTE (many (Fstring, make_fixnum ('a'))));
  lisp_value e = many (Fstring, make_fixnum (0xE9));
  EXPECT_TRUE (STRING_MULTIBYTE (e));
  EXPECT_EQ ("(error \"Not an ASCII nor an 8-bit character: 233\")",
             signal_of ([&] { Fget_byte (make_fixnum (0), e); }));
  lisp_value u = many (Funibyte_string, make_fixnum (0xE9));
  EXPECT_EQ ("233", P (Fget_byte (make_fixnum (0), u)));
  lisp_value raw = many (Fstring, make_fixnum ('x'), make_fixnum (0x3FFFFF));
  EXPECT_EQ ("255", P (Fget_byte (make_fixnum (1), raw)));
  EXPECT_EQ ("(args-out-of-range \"xy\" 2)",
             signal_of ([] { Fget_byte (make_fixnum (2), R ("\"xy\"")); }));
  EXPECT_EQ ("(wrong-type-argument characterp 4194304)",
             signal_of ([] { many (Fstring, make_fixnum (0x400000)); }));

  // Escaping keeps the kind of string: multibyte stays multibyte, and the unibyte one below stays
  // unibyte.
  lisp_value esc = string_escape_byte8 (many (Fstring, make_fixnum (0x3FFFFF)));
  EXPECT_EQ ("\"\\377\"", P (esc));
  EXPECT_TRUE (STRING_MULTIBYTE (esc));
  lisp_value esc2 = string_escape_byte8 (many (Funibyte_string, make_fixnum ('a'), make_fixnum (0x80)));
  EXPECT_EQ ("\"a\\200\"", P (esc2));
  EXPECT_FALSE (STRING_MULTIBYTE (esc2));
  lisp_value plain = R ("\"abc\"");
  // With nothing to escape the argument itself comes back, not a copy.
  EXPECT_TRUE (BASE_EQ (plain, string_escape_byte8 (plain)));
}
