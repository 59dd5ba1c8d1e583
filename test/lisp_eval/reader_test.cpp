// The Lisp reader: read syntax, errors, labels and character sources.

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "lisp_eval/lread.h"
#include "rp_helpers.h"

// Text that reads and prints back as the expected text.
TEST (Reader, ReadsAndPrintsBack)
{
  // Every row goes through read_text and then prin1, so the second column is the printer's
  // canonical form and need not match the input: "1." comes back as "1". A dot joined to what
  // follows belongs to a symbol, so "(a .b)" is a list of two symbols and the printer escapes the
  // dot. In "#&5\"\\37\"", octal 37 is 0x1f, which is five set bits.
  struct
  {
    const char *text, *printed;
  } const cases[] = {
    { "(a . b)", "(a . b)" },
    { "(a .b)", "(a \\.b)" },
    { "(a .)", "(a \\.)" },
    { "(a . (b c))", "(a b c)" },
    { "(a ;comment\n . b)", "(a . b)" },
    { "'x", "'x" },
    { "(quote x y)", "(quote x y)" },
    { "#'car", "#'car" },
    { "`(a ,b ,@c)", "`(a ,b ,@c)" },
    { "[1 \"two\" (3 . 4) [5]]", "[1 \"two\" (3 . 4) [5]]" },
    { "[]", "[]" },
    { "()", "nil" },
    { "#s(foo 1 2)", "#s(foo 1 2)" },
    { "#&5\"\\37\"", "#&5\"\x1f\"" },
    { "#&0\"\"", "#&0\"\"" },
    { "#:foo", "foo" },
    { "##", "##" },
    { "#_foo", "foo" },
    { "\\1", "\\1" },
    { "\\(a\\ b\\)", "\\(a\\ b\\)" },
    { "a?b", "a?b" },
    { "1.0eINF", "1.0eINF" },
    { "+.e3", "+.e3" },
    { "-", "-" },
    { "1.", "1" },
    { "+1", "1" },
    { "1e3", "1000.0" },
    { "-0.0", "-0.0" },
    { "1.0e+INF", "1.0e+INF" },
    { "-1.0e+INF", "-1.0e+INF" },
    { "0.0e+NaN", "0.0e+NaN" },
    { "-5.0e+NaN", "-5.0e+NaN" },
    { "2305843009213693951", "2305843009213693951" },
    { "123456789012345678901234567890", "123456789012345678901234567890" },
    { "-99999999999999999999", "-99999999999999999999" },
    { "\"a\\\nb\"", "\"ab\"" },
    { "\"\\s\\d\"", "\" \x7f\"" },
    { "#!ignored line\nx", "x" },
    { "#@4 ab\037x", "x" },
  };
  for (const auto &c : cases)
    EXPECT_EQ (reprinted (c.text), c.printed) << c.text;
}

// Modifiers are high bits added to the character code: ?\M-a is 0x8000000 + 97 = 134217825 and
// ?\s-a is 0x800000 + 97 = 8388705. Control folds into the code where an ASCII control character
// exists, so ?\C-a is 1, but ?\C-% has none and keeps the bit 0x4000000. The order of the prefixes
// makes no difference, as the two rows for control with meta show.
TEST (Reader, CharacterLiterals)
{
  struct
  {
    const char *text;
    intmax_t value;
  } const cases[] = {
    { "?a", 'a' },
    { "?\\C-a", 1 },
    { "?\\^?", 127 },
    { "?\\M-a", 134217825 },
    { "?\\s-a", 8388705 },
    { "?\\C-%", 0x4000025 },
    { "?\\C-\\M-a", 0x8000001 },
    { "?\\M-\\C-a", 0x8000001 },
    { "?\\S-\\H-\\A-b", 0x2000000 + 0x1000000 + 0x400000 + 'b' },
    { "?\\s", 32 },
    { "? ", 32 },
    { "?\\x41", 65 },
    { "?\\xe9", 233 },
    { "?\\x3FFFE9", 233 },
    { "?\\101", 65 },
    { "?\\351", 233 },
    { "?\\u00e9", 233 },
    { "?\\U0001F600", 0x1F600 },
    { "?\\N{U+E9}", 233 },
    { "?\\d", 127 },
    { "?\\(", '(' },
    { "?é", 233 },
  };
  for (const auto &c : cases)
    {
      lisp_value v = read_text (c.text);
      // XFIXNUM is meaningful for a fixnum only, so a wrong type ends the test here instead of
      // comparing a meaningless number.
      ASSERT_TRUE (FIXNUMP (v)) << c.text;
      EXPECT_EQ (XFIXNUM (v), c.value) << c.text;
    }
}

TEST (Reader, Numbers)
{
  // Fixnums run from -2^61 to 2^61-1, so the rows ending in 951, 952 and 953 sit on both sides of
  // each limit. Radix digits go on into the letters: in "#24r1k" k is 20, giving 1*24 + 20 = 44.
  // An exponent needs its sign before INF, otherwise the text is a symbol.
  struct
  {
    const char *text;
    const char *type;   // fixnum, bignum, float, symbol
    const char *printed;
  } const cases[] = {
    { "#x-1f", "fixnum", "-31" },
    { "#24r1k", "fixnum", "44" },
    { "#b101", "fixnum", "5" },
    { "#o17", "fixnum", "15" },
    { "#X00ff", "fixnum", "255" },
    { "#x10000000000000000", "bignum", "18446744073709551616" },
    { "2305843009213693951", "fixnum", "2305843009213693951" },
    { "2305843009213693952", "bignum", "2305843009213693952" },
    { "-2305843009213693952", "fixnum", "-2305843009213693952" },
    { "-2305843009213693953", "bignum", "-2305843009213693953" },
    { "18446744073709551615", "bignum", "18446744073709551615" },
    { "-18446744073709551616", "bignum", "-18446744073709551616" },
    { ".5", "float", "0.5" },
    { "1.5e-3", "float", "0.0015" },
    { "1e400", "float", "1.0e+INF" },
    { "1.0eINF", "symbol", "1.0eINF" },
  };
  for (const auto &c : cases)
    {
      lisp_value v = read_text (c.text);
      // A value of none of the four types becomes "other", which matches no row, so the failure
      // message shows it.
      const char *type = (FIXNUMP (v) ? "fixnum" : BIGNUMP (v) ? "bignum"
                          : FLOATP (v) ? "float" : SYMBOLP (v) ? "symbol" : "other");
      // EXPECT_STREQ compares the characters; EXPECT_EQ on two char pointers would compare
      // addresses.
      EXPECT_STREQ (type, c.type) << c.text;
      EXPECT_EQ (printed (v), c.printed) << c.text;
    }

  // A hundred-digit literal is the integer of its digits.
  std::string digits (100, '7');
  EXPECT_EQ (reprinted (digits), digits);
}

TEST (Reader, StringLiterals)
{
  // \M-a is the byte 0xE1 in a unibyte string.
  lisp_value s = read_text ("\"\\M-a\"");
  // Meta inside a string sets the top bit of the byte, 0x61 + 0x80 = 0xE1, rather than the high
  // modifier bit it sets in a character literal.
  EXPECT_FALSE (STRING_MULTIBYTE (s));
  ASSERT_EQ (SBYTES (s), 1);
  EXPECT_EQ (SREF (s, 0), 0xE1);

  s = read_text ("\"\\200\"");
  // An octal escape alone does not make a string multibyte: \200 is stored as the single byte
  // 0x80.
  EXPECT_FALSE (STRING_MULTIBYTE (s));
  ASSERT_EQ (SBYTES (s), 1);
  EXPECT_EQ (SREF (s, 0), 0x80);

  s = read_text ("\"\\u00e9\"");
  EXPECT_TRUE (STRING_MULTIBYTE (s));
  EXPECT_EQ (SCHARS (s), 1);
  EXPECT_EQ (to_std (s), "\xc3\xa9");

  // A raw byte beside a multibyte character stays a raw-byte character.
  s = read_text ("\"\\u00e9\\200\"");
  EXPECT_TRUE (STRING_MULTIBYTE (s));
  EXPECT_EQ (SCHARS (s), 2);

  // Control with space is NUL; shift on a lower-case letter upper-cases it.
  s = read_text ("\"\\C- \\S-a\"");
  // The length is given because a std::string built from the bare literal would stop at the
  // leading NUL.
  EXPECT_EQ (to_std (s), std::string ("\0A", 2));
}

TEST (Reader, Errors)
{
  // The second column is the whole printed condition, so symbol and message must both match. Input
  // that stops too early gives end-of-file, while a wrong character gives a syntax error: compare
  // "?\\x" with "?\\x)". An empty second column means that no error is expected, as for the string
  // holding just an escaped newline. The huge radix prefix is quoted up to its nineteenth nine,
  // where the value first passes 2^63-1.
  struct
  {
    const char *text, *error;
  } const cases[] = {
    { "(. a)", "(invalid-read-syntax \".\")" },
    { ".", "(invalid-read-syntax \".\")" },
    { "(a . b c)", "(invalid-read-syntax \"expected )\")" },
    { "(a . )", "(invalid-read-syntax \")\")" },
    { ")", "(invalid-read-syntax \")\")" },
    { "(a]", "(invalid-read-syntax \"]\")" },
    { "#<buffer x>", "(invalid-read-syntax \"#<\")" },
    { "#", "(invalid-read-syntax \"#\")" },
    { "#sx", "(invalid-read-syntax \"#sx\")" },
    { "#^x", "(invalid-read-syntax \"#^x\")" },
    { "#s()", "(invalid-read-syntax \"#s\")" },
    { "(a", "(end-of-file)" },
    { "", "(end-of-file)" },
    { "\"abc", "(end-of-file)" },
    { "?", "(end-of-file)" },
    { "a\\", "(end-of-file)" },
    { "#37r1", "(invalid-read-syntax \"integer, radix 37\")" },
    { "#b102", "(invalid-read-syntax \"integer, radix 2\")" },
    { "#x)", "(invalid-read-syntax \"integer, radix 16\")" },
    { "#1r1", "(invalid-read-syntax \"integer, radix 1\")" },
    { "#99999999999999999999r1", "(invalid-read-syntax \"#9999999999999999999\")" },
    { "#1=#1#", "(invalid-read-syntax \"nonsensical self-reference\")" },
    { "#2#", "(invalid-read-syntax \"#2#\")" },
    { "?ab", "(invalid-read-syntax \"?\")" },
    { "?\\x", "(end-of-file)" },
    { "?\\x)", "(error \"Invalid escape char syntax: \\\\x not followed by hex digit\")" },
    { "?\\x100000000", "(error \"Hex character out of range: \\\\x10000000...\")" },
    { "?\\Mx", "(error \"Invalid escape char syntax: \\\\M not followed by -\")" },
    { "?\\u12", "(error \"Malformed Unicode escape: \\\\u12\")" },
    { "?\\u12g4", "(error \"Non-hex character used for Unicode escape: g (103)\")" },
    { "?\\U00110000", "(error \"Non-Unicode character: 0x110000\")" },
    { "?\\N{U+D800}", "(invalid-read-syntax \"\\\\N{U+D800}\")" },
    { "?\\N(", "(invalid-read-syntax \"Expected opening brace after \\\\N\")" },
    { "?\\N{}", "(invalid-read-syntax \"Empty character name\")" },
    { "\"\\H-a\"", "(invalid-read-syntax \"Invalid modifier in string\")" },
    { "\"\\\n\"", "" },
    { "#&5\"ab\"", "(invalid-read-syntax \"#&...\")" },
    { "#&8\"abc\"", "(invalid-read-syntax \"#&...\")" },
    { "#&x", "(invalid-read-syntax \"#&\")" },
    { "#[1 2]", "(invalid-read-syntax \"Invalid byte-code object\")" },
    { "#^[1 2]", "(invalid-read-syntax \"Invalid size char-table\")" },
    { "#^^[1]", "(error \"Invalid size of sub-char-table\")" },
    { "#^^[4 0]", "(error \"Invalid depth in sub-char-table\")" },
    { "#^^[3 0 1]", "(error \"Invalid size in sub-char-table\")" },
    { "#(\"ab\" 0 1)", "(invalid-read-syntax \"Invalid string property list\")" },
    { "#(a)", "(invalid-read-syntax \"#\")" },
  };
  for (const auto &c : cases)
    EXPECT_EQ (read_error (c.text), c.error) << c.text;

  // With read-circle off, labels are plain syntax errors.
  scoped_binding b ("read-circle", Qnil);
  // The binding lasts until the test body returns, so these checks come after the table, whose
  // self-reference row needs labels switched on.
  EXPECT_EQ (read_error ("#1=a"), "(invalid-read-syntax \"#1=\")");
  EXPECT_EQ (read_error ("#1#"), "(invalid-read-syntax \"#1#\")");
}

TEST (Reader, AcceptsBoolVectorWithExtraByte)
{
  // Eight bits fit in one byte, yet a second byte is accepted and left out of the vector. The
  // tolerance is narrow: the Errors table refuses three bytes for eight bits, and two bytes for
  // five.
  lisp_value bv = read_text ("#&8\"ab\"");
  ASSERT_TRUE (BOOL_VECTOR_P (bv));
  EXPECT_EQ (bool_vector_size (bv), 8);
  EXPECT_EQ (bool_vector_uchar_data (bv)[0], 'a');

  // Bits beyond the length are cleared.
  bv = read_text ("#&5\"\\377\"");
  // \377 is 0xFF; keeping the low five bits gives 0x1F.
  EXPECT_EQ (bool_vector_uchar_data (bv)[0], 0x1F);
}

TEST (Reader, Labels)
{
  lisp_value x = read_text ("#1=(a . #1#)");
  ASSERT_TRUE (CONSP (x));
  // The label is used while its own list is still being read, so the tail must end up as the
  // finished cons itself, a cycle of one cell.
  EXPECT_EQ (XCDR (x), x);

  x = read_text ("(#1=(x) #1# #1#)");
  // The references must give the same object as the labelled element, not equal copies of it.
  EXPECT_EQ (XCAR (x), XCAR (XCDR (x)));
  EXPECT_EQ (XCAR (x), XCAR (XCDR (XCDR (x))));

  x = read_text ("#1=[a #1# (b . #1#)]");
  ASSERT_TRUE (VECTORP (x));
  // A reference can sit directly in a slot or deeper in a nested cons, and both must lead to the
  // finished vector.
  EXPECT_EQ (AREF (x, 1), x);
  EXPECT_EQ (XCDR (AREF (x, 2)), x);

  x = read_text ("#1=#s(node #1# #2=(leaf) #2#)");
  ASSERT_TRUE (RECORDP (x));
  // Slot 0 holds the type name, so the self-reference is in slot 1 and the shared list in slots 2
  // and 3.
  EXPECT_EQ (AREF (x, 1), x);
  EXPECT_EQ (AREF (x, 2), AREF (x, 3));

  // A label inside a labelled vector inside a labelled list.
  x = read_text ("#1=(#2=[#1# #2#])");
  // The inner vector is complete before the outer list is, so its slot 0 still waits for label 1
  // when label 2 is already settled.
  EXPECT_EQ (AREF (XCAR (x), 0), x);
  EXPECT_EQ (AREF (XCAR (x), 1), XCAR (x));

  // Labels do not leak from one read into the next.
  EXPECT_EQ (read_error ("#1#"), "(invalid-read-syntax \"#1#\")");
}

TEST (Reader, RecordsAndSymbols)
{
  lisp_value r = read_text ("#s(foo 1 2)");
  ASSERT_TRUE (RECORDP (r));
  // The type name takes a slot of its own: foo, 1 and 2 make three.
  EXPECT_EQ (ASIZE (r), 3);
  EXPECT_EQ (AREF (r, 0), intern ("foo"));

  lisp_value u = read_text ("#:foo");
  // The name is the same, but the symbol is a new one outside the obarray.
  EXPECT_NE (u, intern ("foo"));
  EXPECT_EQ (XSYMBOL (u)->interned, SYMBOL_UNINTERNED);
  lisp_value empty = read_text ("#:");
  EXPECT_EQ (SCHARS (XSYMBOL (empty)->name), 0);

  EXPECT_EQ (read_text ("foo"), intern ("foo"));
  EXPECT_EQ (read_text ("\\f\\o\\o"), intern ("foo"));
  EXPECT_EQ (read_text ("#_foo"), intern ("foo"));
  EXPECT_EQ (XCAR (read_text ("(#_)")), intern (""));
}

TEST (Reader, Shorthands)
{
  // Each entry pairs a prefix with its replacement, so "s-x" loses "s-" and gains "long-".
  scoped_binding b ("read-symbol-shorthands",
                    list1 (Fcons (build_string ("s-"), build_string ("long-"))));
  EXPECT_EQ (read_text ("s-x"), intern ("long-x"));
  // The "#_" prefix turns the expansion off for this one symbol.
  EXPECT_EQ (read_text ("#_s-x"), intern ("s-x"));
  EXPECT_EQ (read_text ("-"), intern ("-"));
}

TEST (Reader, ReadFromStringBounds)
{
  // The result pairs the object with the zero-based index of the first character not consumed,
  // here 3 for "(a)".
  lisp_value r = Fread_from_string (build_string ("(a) b"), Qnil, Qnil);
  EXPECT_EQ (printed (r), "((a) . 3)");
  // Reading starts at the space at index 3, skips it and ends after b, at 5.
  r = Fread_from_string (build_string ("(a) b"), make_fixnum (3), Qnil);
  EXPECT_EQ (printed (r), "(b . 5)");
  // A negative start counts from the end: 7 - 3 = 4, where "def" begins.
  r = Fread_from_string (build_string ("abc def"), make_fixnum (-3), Qnil);
  EXPECT_EQ (printed (r), "(def . 7)");
  // The end argument cuts the symbol short, just as the end of the string would.
  r = Fread_from_string (build_string ("abcdef"), Qnil, make_fixnum (2));
  EXPECT_EQ (printed (r), "(ab . 2)");
  // Positions count characters, not bytes.
  r = Fread_from_string (build_string ("\xc3\xa9t\xc3\xa9 x"), Qnil, Qnil);
  // The first symbol takes five bytes but three characters.
  EXPECT_EQ (XFIXNUM (XCDR (r)), 3);
  EXPECT_EQ (signal_text ([] { Fread_from_string (build_string ("abc"), make_fixnum (5), Qnil); }),
             "(args-out-of-range \"abc\" 5 nil)");
  EXPECT_EQ (signal_text ([] { Fread_from_string (make_fixnum (1), Qnil, Qnil); }),
             "(wrong-type-argument stringp 1)");
}

TEST (Reader, SymbolPositions)
{
  lisp_value x = Fread_positioning_symbols (build_string ("(a nil #:b #s(r c))"));
  ASSERT_TRUE (CONSP (x));
  lisp_value a = XCAR (x);
  ASSERT_TRUE (SYMBOL_WITH_POS_P (a));
  // Positions are zero-based character offsets into the text, so the opening parenthesis is 0 and
  // a is 1.
  EXPECT_EQ (XFIXNUM (XSYMBOL_WITH_POS (a)->pos), 1);
  // nil is left bare, so it still compares equal to Qnil.
  EXPECT_EQ (XCAR (XCDR (x)), Qnil);
  lisp_value b = XCAR (XCDR (XCDR (x)));
  ASSERT_TRUE (SYMBOL_WITH_POS_P (b));
  // The position is that of the name, after the "#:" which starts at 7.
  EXPECT_EQ (XFIXNUM (XSYMBOL_WITH_POS (b)->pos), 9);
  // Inside a record positions are off.
  lisp_value v = XCAR (XCDR (XCDR (XCDR (x))));
  EXPECT_TRUE (BARE_SYMBOL_P (AREF (v, 0)));
  EXPECT_TRUE (BARE_SYMBOL_P (AREF (v, 1)));
}

// A function source that reads from a fixed text, and counts unreads.
static std::string fn_text;
// Index of the next byte to hand out. Both the tests and the source function move or read it, so
// it must be reset along with fn_text.
static size_t fn_pos;
static int fn_unreads;

// Without an argument the function returns the next byte, or nil at the end; with a character it
// takes that character back.
lisp_value Freader_test_source (lisp_value);
DEFUN ("reader-test-source", Freader_test_source, Sreader_test_source, 0, 1, 0,
       doc: /* Test character source.  */)
  (lisp_value ch)
{
  if (!NILP (ch))
    {
      fn_unreads++;
      // Stepping back is enough, since the text is still there; the value of CH is not used.
      fn_pos--;
      return Qnil;
    }
  if (fn_pos >= fn_text.size ())
    {
      // The position moves past the end too, so each reading call advances by exactly one, the
      // same step that an unread takes back.
      fn_pos++;
      return Qnil;
    }
  // The cast keeps bytes from 0x80 up from turning into negative numbers.
  return make_fixnum (static_cast<unsigned char> (fn_text[fn_pos++]));
}

TEST (Reader, FunctionSource)
{
  // The primitive must be registered before Fread can call it through its symbol.
  defsubr (&Sreader_test_source);
  lisp_value source = intern ("reader-test-source");
  fn_text = "(a #1=\"s\" . #1#) rest";
  fn_pos = 0;
  fn_unreads = 0;
  lisp_value x = Fread (source);
  EXPECT_EQ (printed (x), "(a \"s\" . \"s\")");
  // Printing cannot tell a shared string from two equal ones, so identity is checked separately.
  EXPECT_EQ (XCAR (XCDR (x)), XCDR (XCDR (x)));
  // The end of a symbol such as a shows only when the next character has been read, and that
  // character must be given back.
  EXPECT_GT (fn_unreads, 0);
  // The source stops right after the object.
  EXPECT_EQ (fn_text.substr (fn_pos), " rest");
  // This read goes on from where the first one left fn_pos, and the end of the text finishes the
  // symbol.
  EXPECT_EQ (Fread (source), intern ("rest"));
}

TEST (Reader, FileSource)
{
  // mkstemp fills in the X characters in place, so this must be a writable array.
  char path[] = "/tmp/tolva-reader-XXXXXX";
  int fd = mkstemp (path);
  ASSERT_GE (fd, 0);
  // A symbol in the internal form, a file ending inside a 3-byte sequence.
  const char text[] = "(\xc3\xa9t\xc3\xa9 \"\xe2\x82\xac\") x\xe2\x82";
  // One is subtracted to keep the literal's final NUL out of the file.
  ASSERT_EQ (write (fd, text, sizeof text - 1), ssize_t (sizeof text - 1));
  close (fd);
  FILE *stream = fopen (path, "r");
  ASSERT_TRUE (stream);
  infile_record rec = { stream, 0, {} };
  // infile points at a local record, so it is cleared again before the test returns.
  infile = &rec;
  lisp_value get = intern ("get-file-char");
  lisp_value x = Fread (get);
  EXPECT_EQ (printed (x), "(\xc3\xa9t\xc3\xa9 \"\xe2\x82\xac\")");
  EXPECT_EQ (XCAR (x), Fintern (build_string ("\xc3\xa9t\xc3\xa9"), Qnil));
  // The truncated sequence reads as raw bytes: the lead byte, then the rest.
  lisp_value y = Fread (get);
  lisp_value name = XSYMBOL (y)->name;
  // The three characters are x and one for each leftover byte. A raw byte takes two bytes in the
  // internal form: 0xE2 becomes C1 A2 and 0x82 becomes C0 82.
  EXPECT_EQ (SCHARS (name), 3);
  EXPECT_EQ (printed (y), "x\xc1\xa2\xc0\x82");
  EXPECT_EQ (signal_text ([&] { Fread (get); }), "(end-of-file)");
  fclose (stream);

  // "#@N" skips N bytes counting the one after the digits; "#@00" ends
  // the input.
  stream = fopen (path, "w+");
  fputs ("#@5 abcdx #@00 y", stream);
  // A stream opened for update needs a repositioning call between writing and reading, and reading
  // must start at the first byte.
  rewind (stream);
  // infile already points at rec, so assigning to it switches the source and resets the other
  // members along with the stream.
  rec = { stream, 0, {} };
  // The five skipped bytes are the space and "abcd", which leaves x as the first object.
  EXPECT_EQ (Fread (get), intern ("x"));
  // The end marker itself reads as nil; the y after it is never reached, so the next read signals
  // end-of-file.
  EXPECT_EQ (Fread (get), Qnil);
  EXPECT_EQ (signal_text ([&] { Fread (get); }), "(end-of-file)");
  infile = nullptr;
  fclose (stream);
  unlink (path);
}

// In batch mode `read' with t reads a line of standard input.
TEST (Reader, StandardInput)
{
  char path[] = "/tmp/tolva-stdin-XXXXXX";
  int fd = mkstemp (path);
  ASSERT_GE (fd, 0);
  const char text[] = "(1 \"two\") ignored\nsym\n";
  ASSERT_EQ (write (fd, text, sizeof text - 1), ssize_t (sizeof text - 1));
  close (fd);
  // The "read" function takes its text from the C stream stdin, so the stream itself is redirected
  // to the file.
  ASSERT_TRUE (freopen (path, "r", stdin));
  EXPECT_EQ (printed (Fread (Qt)), "(1 \"two\")");
  // The unread " ignored" went away with the first line, so this read starts on the second. A nil
  // stream stands for the value of standard-input.
  EXPECT_EQ (Fread (Qnil), intern ("sym"));
  // Both lines are used up, and running out of lines gives this error rather than end-of-file.
  EXPECT_EQ (signal_text ([] { Fread (Qt); }), "(error \"Error reading from stdin\")");
  unlink (path);
}

TEST (Reader, SubstituteObjectInSubtree)
{
  // A fresh cons is identical to nothing else, so only the places set below can match it.
  lisp_value placeholder = Fcons (Qnil, Qnil);
  lisp_value obj = read_text ("[a nil (b nil)]");
  ASET (obj, 1, placeholder);
  // The second element of the inner list (b nil) is replaced, which puts the placeholder one level
  // deeper than the slot above.
  XSETCAR (XCDR (AREF (obj, 2)), placeholder);
  // The substitution works in place and returns nil; each placeholder becomes OBJ itself, which
  // makes the vector circular.
  EXPECT_EQ (Flread__substitute_object_in_subtree (obj, placeholder, Qt), Qnil);
  EXPECT_EQ (AREF (obj, 1), obj);
  EXPECT_EQ (XCAR (XCDR (AREF (obj, 2))), obj);
  // A marker inside the tree is not something the walk can descend into, so it signals an error
  // instead of passing over it.
  EXPECT_EQ (signal_text ([&] {
               Flread__substitute_object_in_subtree (list1 (Fmake_marker ()), placeholder, Qt);
             }),
             "(wrong-type-argument sequencep #<marker in no buffer>)");
}
