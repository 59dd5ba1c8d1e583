// The formatter's handling of text: unibyte and multibyte results, raw
// bytes, quotes, growth beyond the stack area, errors, messages on
// standard error, and the map that carries format-string properties.

#include <cstdio>
#include <string>
#include <unistd.h>

#include "characters/character.h"
#include "buffers/editfns_format.h"
#include "format_test_util.h"

namespace {

lisp_value
unibyte_text (const std::string &s)
{
  return make_unibyte_string (s.data (), ptrdiff_t (s.size ()));
}

lisp_value
call_format (std::initializer_list<lisp_value> args, bool message = false)
{
  std::vector<lisp_value> v (args);
  return styled_format (ptrdiff_t (v.size ()), v.data (), message);
}

// A symbol of the given name, not interned.
lisp_value
make_symbol (const std::string &name)
{
  return Fmake_symbol (lisp_text (name));
}

} // namespace

// The result is unibyte unless something multibyte takes part; raw bytes
// of a unibyte format string become raw-byte characters in a multibyte
// result, whether it was planned multibyte or became so on the way.
TEST (Format, UnibyteAndMultibyte)
{
  lisp_value r = call_format ({ unibyte_text ("\xE9%d"), make_fixnum (1) });
  EXPECT_FALSE (STRING_MULTIBYTE (r));
  EXPECT_EQ (text_of (r), "\xE9" "1");

  // A multibyte argument, even one no directive uses, plans a multibyte result.
  r = call_format ({ unibyte_text ("\xE9%s"), lisp_text ("\xC3\xA9") });
  EXPECT_TRUE (STRING_MULTIBYTE (r));
  EXPECT_EQ (text_of (r), "\xC1\xA9\xC3\xA9");
  EXPECT_EQ (SCHARS (r), 2);

  // A unibyte argument with high bytes in a multibyte result.
  r = call_format ({ lisp_text ("\xC3\xA9%s"), unibyte_text ("\xFF" "a") });
  EXPECT_EQ (text_of (r), "\xC3\xA9\xC1\xBF" "a");
  EXPECT_EQ (SCHARS (r), 3);

  // Turning multibyte on the way: a printed list holding a multibyte
  // string, a symbol with a multibyte name, a character beyond ASCII.
  lisp_value list = list1 (lisp_text ("\xC3\xA9"));
  r = call_format ({ unibyte_text ("\xE9 %S"), list });
  EXPECT_TRUE (STRING_MULTIBYTE (r));
  EXPECT_EQ (text_of (r), "\xC1\xA9 (\"\xC3\xA9\")");
  EXPECT_EQ (SCHARS (r), 7);
  r = call_format ({ unibyte_text ("\xE9%s"), make_symbol ("\xE2\x82\xAC") });
  EXPECT_EQ (text_of (r), "\xC1\xA9\xE2\x82\xAC");
  EXPECT_EQ (SCHARS (r), 2);
  r = call_format ({ unibyte_text ("\xE9%c\xE8"), make_fixnum (0x20AC) });
  EXPECT_EQ (text_of (r), "\xC1\xA9\xE2\x82\xAC\xC1\xA8");
  EXPECT_EQ (SCHARS (r), 3);
  // A raw-byte character given to %c is a raw byte again.
  r = call_format ({ lisp_text ("%c"), make_fixnum (BYTE8_TO_CHAR (0xE9)) });
  EXPECT_EQ (text_of (r), "\xC1\xA9");
}

// format-message's curved quotes make the result multibyte, raw bytes
// before them included.
TEST (Format, QuotesInUnibyteFormat)
{
  lisp_value saved = Vtext_quoting_style;
  Vtext_quoting_style = Qcurve;
  lisp_value r = call_format ({ unibyte_text ("\xE9`x'") }, true);
  EXPECT_TRUE (STRING_MULTIBYTE (r));
  EXPECT_EQ (text_of (r), "\xC1\xA9\xE2\x80\x98x\xE2\x80\x99");
  EXPECT_EQ (SCHARS (r), 4);
  Vtext_quoting_style = Qstraight;
  r = call_format ({ unibyte_text ("`x'") }, true);
  EXPECT_EQ (text_of (r), "'x'");
  EXPECT_FALSE (STRING_MULTIBYTE (r));
  Vtext_quoting_style = saved;
}

TEST (Format, InvalidConversions)
{
  EXPECT_EQ (format_error ("%\xC3\xA9", { make_fixnum (1) }), "Invalid format operation %\xC3\xA9");
  lisp_value err = catch_signal ([] { call_format ({ unibyte_text ("%\xE9"), make_fixnum (1) }); });
  ASSERT_TRUE (CONSP (err));
  EXPECT_EQ (text_of (XCAR (XCDR (err))), "Invalid format operation char #o351");
  EXPECT_EQ (format_error ("%.", {}), "Format string ends in middle of format specifier");
  EXPECT_EQ (format_error ("%1$", { make_fixnum (1) }),
             "Format string ends in middle of format specifier");
  // A field number beyond the arguments, however large.
  EXPECT_EQ (format_error ("%3$s", { make_fixnum (1) }), "Not enough arguments for format string");
  EXPECT_EQ (format_error ("%99999999999999999999999$s", { make_fixnum (1) }),
             "Not enough arguments for format string");
  // A width no string can hold.
  EXPECT_EQ (format_error ("%2305843009213693952d", { make_fixnum (1) }),
             "Maximum string size exceeded");
  EXPECT_EQ (format_error ("%99999999999999999999s", { make_fixnum (1) }),
             "Maximum string size exceeded");
}

// Output beyond the stack area moves to the heap, directives included.
TEST (Format, LongResults)
{
  std::string r = format_text ("%100000d|%-70000s|", { make_fixnum (-5), lisp_text ("ab") });
  ASSERT_EQ (r.size (), size_t (100000 + 1 + 70000 + 1));
  EXPECT_EQ (r.substr (99998, 3), "-5|");
  EXPECT_EQ (r.substr (100001, 3), "ab ");
  EXPECT_EQ (r.back (), '|');

  std::string many;
  std::vector<lisp_value> args { Qnil };
  for (int i = 0; i < 3000; i++)
    {
      many += "%s,";
      args.push_back (make_fixnum (i));
    }
  args[0] = lisp_text (many);
  std::string expected;
  for (int i = 0; i < 3000; i++)
    expected += std::to_string (i) + ",";
  EXPECT_EQ (text_of (Fformat (ptrdiff_t (args.size ()), args.data ())), expected);

  std::string wide (30000, 'x');
  lisp_value w = lisp_text (wide);
  EXPECT_EQ (format_text ("[%s][%s]", { w, w }), "[" + wide + "][" + wide + "]");
}

// Without a directive or a quote to translate, the format string itself
// comes back; "%s" alone returns its argument.
TEST (Format, NoCopies)
{
  lisp_value f = lisp_text ("plain \xC3\xA9 text");
  lisp_value args[] = { f, make_fixnum (1) };
  EXPECT_TRUE (BASE_EQ (Fformat (2, args), f));
  lisp_value s = lisp_text ("arg");
  lisp_value args2[] = { lisp_text ("%s"), s };
  EXPECT_TRUE (BASE_EQ (Fformat (2, args2), s));
  lisp_value args3[] = { lisp_text ("%s "), s };
  EXPECT_FALSE (BASE_EQ (Fformat (2, args3), s));
}

// Bytes of a multibyte argument that may join the character before them
// are counted again at the end.  Only broken text (which native code alone
// can make) gets there; it must not stop the program.
TEST (Format, CharactersCountedAgain)
{
  // A lone lead byte followed by a lone continuation byte: one character.
  lisp_value lead = make_multibyte_string ("\xC3%s", 3, 3);
  lisp_value trail = make_multibyte_string ("\xA9", 1, 1);
  lisp_value r = call_format ({ lead, trail });
  EXPECT_EQ (text_of (r), "\xC3\xA9");
  EXPECT_EQ (SCHARS (r), 1);
  // A raw byte before it: the stray byte stays a character of its own.
  r = call_format ({ unibyte_text ("\xE9%s"), trail });
  EXPECT_EQ (text_of (r), "\xC1\xA9\xA9");
  EXPECT_EQ (SCHARS (r), 2);
  // A stray byte of the format string does not swallow the directive after it.
  r = call_format ({ make_multibyte_string ("\xE2%d", 3, 3), make_fixnum (7) });
  EXPECT_EQ (text_of (r), "\xE2" "7");
}

// message writes the formatted text and a newline to standard error and
// returns it; a cleared message is an empty line; a raw byte goes out as
// that byte.
TEST (Format, MessageInBatchMode)
{
  std::string path = testing::TempDir () + "format_message_stderr.txt";
  fflush (stderr);
  int saved = dup (STDERR_FILENO);
  FILE *f = fopen (path.c_str (), "w+");
  ASSERT_NE (f, nullptr);
  dup2 (fileno (f), STDERR_FILENO);
  lisp_value args[] = { lisp_text ("%s and %d"), lisp_text ("one"), make_fixnum (2) };
  lisp_value r = Fmessage (3, args);
  lisp_value none[] = { Qnil };
  lisp_value cleared = Fmessage (1, none);
  lisp_value raw[] = { lisp_text ("%s"), make_multibyte_string ("\xC1\xA9", 1, 2) };
  Fmessage (2, raw);
  fflush (stderr);
  dup2 (saved, STDERR_FILENO);
  close (saved);
  rewind (f);
  char buf[128] = {};
  size_t n = fread (buf, 1, sizeof buf - 1, f);
  fclose (f);
  EXPECT_EQ (std::string (buf, n), "one and 2\n\n\xE9\n");
  EXPECT_EQ (text_of (r), "one and 2");
  EXPECT_TRUE (NILP (cleared));
}

// The walk that moves format-string property positions to the result: a
// run over a whole directive covers its whole output; text around
// directives moves by what they printed.
TEST (Format, PropertyPositionMap)
{
  // "ab%5d%%c": a b [% 5 d] [%] % c, the directive printing 5 characters.
  const std::string fmt = "ab%5d%%c";
  unsigned char discard[8] = { 0, 0, 1, 1, 1, 1, 0, 0 };
  format_directive dirs[1] = { { 2, 7, 2, false } };
  format_position_map map (discard, ptrdiff_t (fmt.size ()), dirs, 1);
  // Format character positions 0 1 2 5 6 7 8 map to 0 1 2 7 7 8 9.
  EXPECT_EQ (map.translate (0), 0);
  EXPECT_EQ (map.translate (1), 1);
  EXPECT_EQ (map.translate (2), 2);
  EXPECT_EQ (map.translate (5), 7);
  EXPECT_EQ (map.translate (6), 7);
  EXPECT_EQ (map.translate (7), 8);
  EXPECT_EQ (map.translate (8), 9);

  // Multibyte format "é%s": the continuation byte advances nothing.
  unsigned char discard2[4] = { 0, 2, 1, 1 };
  format_directive dirs2[1] = { { 1, 4, 2, false } };
  format_position_map map2 (discard2, 4, dirs2, 1);
  EXPECT_EQ (map2.translate (1), 1);
  EXPECT_EQ (map2.translate (3), 4);
}

// With properties on the format string or an argument the formatter keeps
// its bookkeeping for the property step; the text comes out the same, and
// "%s" alone then copies.  (The interval here is a bare marker: the
// property functions see no runs in it.)
TEST (Format, PropertyBookkeepingKeepsText)
{
  struct
  {
    const char *fmt;
    bool fmt_props, arg_props;
  } cases[] = {
    { "%s", true, false },   { "%s", false, true },        { "<%5s|%-4S>", true, true },
    { "a%%b%2$d%1$s", true, false }, { "\xC3\xA9 %s %c %x %s", false, true },
  };
  for (auto &c : cases)
    {
      lisp_value arg = lisp_text ("arg");
      lisp_value fmt = lisp_text (c.fmt);
      std::string plain = text_of (call_format ({ fmt, arg, make_fixnum (233), make_fixnum (255),
                                                  arg }));
      if (c.fmt_props)
        XSTRING (fmt)->props = make_interval ();
      if (c.arg_props)
        XSTRING (arg)->props = make_interval ();
      lisp_value r = call_format ({ fmt, arg, make_fixnum (233), make_fixnum (255), arg });
      EXPECT_EQ (text_of (r), plain) << c.fmt;
      if (c.fmt_props)
        {
          EXPECT_FALSE (BASE_EQ (r, arg)) << c.fmt;
        }
      XSTRING (fmt)->props = nullptr;
      XSTRING (arg)->props = nullptr;
    }
}
