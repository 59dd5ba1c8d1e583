// The Lisp printer: forms of every object kind, printer variables, labels,
// destinations and the printing primitives.

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <unistd.h>

#include "rp_helpers.h"

// Checks the exact text the Lisp printer writes for each kind of object, mostly through tables
// that pair an input with its expected output, and in many cases reads that text back to compare
// the result with the source object. Printer variables are set through scoped_binding objects, and
// inner braces keep one setting from reaching the checks that follow. Tests that hand the printer
// a Lisp function of their own register it with defsubr before using its symbol. Locale,
// environment, noninteractive_flag and the captured streams belong to the whole process, so the
// tests that change them put them back.
static lisp_value
fl (double d)
{
  return make_float (d);
}

TEST (Printer, Floats)
{
  struct
  {
    double value;
    const char *printed;
  } const cases[] = {
    { 1.0, "1.0" },
    { 100.0, "100.0" },
    { 1e100, "1e+100" },
    { 0.5, "0.5" },
    { -0.0, "-0.0" },
    { 0.0, "0.0" },
    { 0.1, "0.1" },
    { 1 / 3.0, "0.3333333333333333" },
    { 1e21, "1e+21" },
    { 123456789.0, "123456789.0" },
    { 1e-5, "1e-05" },
    { 5e-324, "5e-324" },
    { 1.7976931348623157e308, "1.7976931348623157e+308" },
    { INFINITY, "1.0e+INF" },
    { -INFINITY, "-1.0e+INF" },
    { NAN, "0.0e+NaN" },
    { -NAN, "-0.0e+NaN" },
  };
  // Comparing text rather than doubles lets the table tell -0.0 from 0.0 and check NaN, which
  // equals nothing, not even itself.
  for (const auto &c : cases)
    EXPECT_EQ (printed (fl (c.value)), c.printed) << c.value;

  // float-output-format: a valid format is applied, others are ignored.
  struct
  {
    const char *format;
    double value;
    const char *printed;
  } const formats[] = {
    { "%.3f", 1.0, "1.000" },
    { "%.0f", 1.0, "1" },
    { "%.2e", 1234.5, "1.23e+03" },
    { "%.g", 100.0, "1e+02" },
    { "%.16g", 0.1, "0.1" },
    { "%.0e", 1.0, "1.0" },
    { "%5.1f", 0.1, "0.1" },
    { "%.3fx", 0.1, "0.1" },
  };
  // "%.g" gives "1e+02" because C reads a bare dot as precision zero, which %g raises to one. The
  // ignored formats fall back to the default text: applied, "%.0e" would give "1e+00", "%5.1f"
  // would pad with spaces and "%.3fx" would give "0.100x".
  for (const auto &f : formats)
    {
      scoped_binding b ("float-output-format", build_string (f.format));
      EXPECT_EQ (printed (fl (f.value)), f.printed) << f.format;
    }
}

// Printed floats read back as the same double and carry the digits of
// python3's repr, the shortest that round-trip.
TEST (Printer, FloatsAgreeWithPython)
{
  // The constant seed yields the same bit patterns on every run, so a failure can be repeated.
  std::mt19937_64 rng (12345);
  std::vector<double> values;
  for (int i = 0; i < 3000; i++)
    {
      // Random bits taken as a double spread over the whole exponent range. Patterns that happen
      // to be infinity or NaN are dropped, since Lisp and Python spell those differently.
      uint64_t bits = rng ();
      double d;
      memcpy (&d, &bits, sizeof d);
      if (std::isfinite (d))
        values.push_back (d);
      // Some values of ordinary sizes too.
      values.push_back (std::ldexp (double (rng () % 1000000), int (rng () % 60) - 30));
    }
  // mkstemp writes the chosen name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char in_path[] = "/tmp/tolva-floats-XXXXXX";
  int fd = mkstemp (in_path);
  ASSERT_GE (fd, 0);
  // "%a" writes hexadecimal floats, which carry every bit, so Python starts from the same doubles.
  // The file must be closed before Python starts, or buffered lines could be absent when it reads.
  FILE *in = fdopen (fd, "w");
  for (double d : values)
    fprintf (in, "%a\n", d);
  fclose (in);
  // The newline inside the quoted script is needed because Python does not accept a for statement
  // after "import sys;" on one line. The path follows the script and so arrives as sys.argv[1].
  std::string cmd = std::string ("/usr/bin/python3 -c 'import sys\nfor l in open(sys.argv[1]): "
                                 "print(repr(float.fromhex(l)))' ")
                    + in_path;
  FILE *py = popen (cmd.c_str (), "r");
  if (!py)
    GTEST_SKIP () << "python3 not available";
  // The significant digits of a decimal text.
  auto digits = [] (std::string s) {
    // Keeps the digits before any exponent and strips zeros at both ends, so layout does not
    // matter: "100.0" becomes "1000" and then "1", the same as "1e+02". Zero ends up as an empty
    // string, because npos + 1 wraps to 0, and does so for both texts. Sign and magnitude are lost
    // here; the read-back comparison in the loop covers them.
    std::string d;
    for (char c : s)
      {
        if (c == 'e')
          break;
        if (c >= '0' && c <= '9')
          d += c;
      }
    size_t first = d.find_first_not_of ('0');
    d = first == std::string::npos ? "0" : d.substr (first);
    size_t last = d.find_last_not_of ('0');
    return d.substr (0, last + 1);
  };
  char line[128];
  size_t i = 0;
  while (fgets (line, sizeof line, py) && i < values.size ())
    {
      std::string expected (line, strcspn (line, "\n"));
      std::string ours = printed (fl (values[i]));
      ASSERT_EQ (digits (ours), digits (expected)) << ours << " vs " << expected;
      lisp_value back = read_text (ours);
      ASSERT_TRUE (FLOATP (back)) << ours;
      // No tolerance is allowed: the text must lead back to the same value, not a neighbouring
      // double.
      ASSERT_EQ (XFLOAT_DATA (back), values[i]) << ours;
      i++;
    }
  pclose (py);
  unlink (in_path);
  // The loop also ends when Python's output runs out, so this count is what makes short or empty
  // output fail.
  EXPECT_EQ (i, values.size ());
}

// Under a locale whose decimal point is a comma, number text is unchanged.
TEST (Printer, NumbersIgnoreLocale)
{
  char dir[] = "/tmp/tolva-locale-XXXXXX";
  // Until mkdtemp succeeds, dir is only a template. This flag limits the removal at the end to a
  // directory the test created.
  bool made = false;
  if (!setlocale (LC_ALL, "de_DE.UTF-8"))
    {
      // Compile the locale privately when the system lacks it.
      ASSERT_TRUE (mkdtemp (dir));
      std::string cmd = std::string ("localedef -i de_DE -f UTF-8 ") + dir
                        + "/de_DE.UTF-8 >/dev/null 2>&1";
      made = true;
      if (system (cmd.c_str ()) == 0)
        {
          // glibc looks for compiled locales under LOCPATH, so it has to be set before setlocale
          // is tried again.
          setenv ("LOCPATH", dir, 1);
          setlocale (LC_ALL, "de_DE.UTF-8");
        }
    }
  // Looks at the decimal point in force instead of a return value, which covers both the installed
  // locale and the one compiled here.
  bool active = strcmp (localeconv ()->decimal_point, ",") == 0;
  if (active)
    {
      EXPECT_EQ (printed (fl (0.5)), "0.5");
      EXPECT_EQ (printed (fl (1234.5)), "1234.5");
      lisp_value x = read_text ("1.5");
      ASSERT_TRUE (FLOATP (x));
      EXPECT_EQ (XFLOAT_DATA (x), 1.5);
      // C's printf family would write "2,25" for this format under the active locale. 2.25 is
      // exact in binary, so rounding plays no part in the result.
      scoped_binding b ("float-output-format", build_string ("%.2f"));
      EXPECT_EQ (printed (fl (2.25)), "2.25");
    }
  // The clean-up comes before the skip below because GTEST_SKIP returns from the test at once.
  setlocale (LC_ALL, "C");
  unsetenv ("LOCPATH");
  if (made)
    system ((std::string ("rm -rf ") + dir).c_str ());
  if (!active)
    GTEST_SKIP () << "no locale with a decimal comma";
}

TEST (Printer, Symbols)
{
  struct
  {
    const char *name, *prin1, *princ;
  } const cases[] = {
    { "1", "\\1", "1" },
    { "1e5", "\\1e5", "1e5" },
    { "-1.5", "\\-1.5", "-1.5" },
    { "?a", "\\?a", "?a" },
    { "a?b", "a?b", "a?b" },
    { ".", "\\.", "." },
    { ".b", "\\.b", ".b" },
    { "", "##", "##" },
    { "a b", "a\\ b", "a b" },
    { "(x)", "\\(x\\)", "(x)" },
    { "a;b,c", "a\\;b\\,c", "a;b,c" },
    { "1+", "1+", "1+" },
    { "-", "-", "-" },
    { "\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9" },
  };
  // A backslash appears where the bare name would read as something else: "1e5" as a float, "?a"
  // as a character, "." as dot syntax. "1+" and "-" are not numbers, and a question mark inside a
  // name is harmless, so these stay plain. The empty name is "##" even for princ.
  for (const auto &c : cases)
    {
      lisp_value sym = Fintern (build_string (c.name), Qnil);
      EXPECT_EQ (printed (sym), c.prin1) << c.name;
      EXPECT_EQ (printed (sym, false), c.princ) << c.name;
      // What prin1 writes reads back as the same symbol.
      EXPECT_EQ (read_text (c.prin1), sym) << c.name;
    }

  // Only uninterned symbols get the "#:" prefix. With it, an empty name needs no "##".
  scoped_binding b ("print-gensym", Qt);
  EXPECT_EQ (printed (Fmake_symbol (build_string ("x"))), "#:x");
  EXPECT_EQ (printed (Fmake_symbol (build_string (""))), "#:");
  EXPECT_EQ (printed (intern ("x")), "x");
}

TEST (Printer, Strings)
{
  EXPECT_EQ (printed (build_string ("a\"b\\c")), "\"a\\\"b\\\\c\"");
  EXPECT_EQ (printed (build_string ("a\nb")), "\"a\nb\"");
  {
    scoped_binding b ("print-escape-newlines", Qt);
    EXPECT_EQ (printed (build_string ("a\nb\fc")), "\"a\\nb\\fc\"");
  }
  {
    scoped_binding b ("print-escape-multibyte", Qt);
    EXPECT_EQ (printed (build_string ("\xc3\xa9" "a")), "\"\\x00e9\\ a\"");
    EXPECT_EQ (printed (build_string ("\xc3\xa9g")), "\"\\x00e9g\"");
  }
  {
    scoped_binding b ("print-escape-control-characters", Qt);
    // Octal escapes are as short as the next character allows: "\1" before "a", but "\001" before
    // "7", because "\17" would read as one character.
    EXPECT_EQ (printed (build_string ("\x01" "a\x01" "7\x7f")), "\"\\1a\\0017\\177\"");
  }
  // A unibyte string's high bytes: escaped when the text goes into
  // multibyte text (prin1-to-string), as raw bytes otherwise.
  lisp_value uni = make_unibyte_string ("\xe9", 1);
  EXPECT_EQ (printed (uni), "\"\\351\"");
  EXPECT_EQ (to_std (Fprin1_to_string (uni, Qt, Qnil)), "\\351");
  // A raw byte in a multibyte string is an octal escape.
  EXPECT_EQ (printed (read_text ("\"\\u00e9\\200\"")), "\"\xc3\xa9\\200\"");
  // Everything printed reads back equal.
  for (const char *s : { "plain", "tab\there", "\xe2\x82\xac uro", "q\"uo\\te" })
    EXPECT_EQ (to_std (read_text (printed (build_string (s)))), s);
}

TEST (Printer, Lists)
{
  struct
  {
    const char *text, *printed;
  } const cases[] = {
    { "(quote x)", "'x" },
    { "(function f)", "#'f" },
    { "(quote x y)", "(quote x y)" },
    { "(quote . x)", "(quote . x)" },
    { "(\\` (a (\\, b) (\\,@ c)))", "`(a ,b ,@c)" },
    { "(\\, x)", "(\\, x)" },
    { "(\\` (\\` (\\, (\\, x))))", "``,,x" },
    { "(1 (2 (3)) . 4)", "(1 (2 (3)) . 4)" },
  };
  // The shorthand needs exactly one argument in a proper list, so (quote x y) and (quote . x)
  // print in full. A comma form is shortened only inside a backquote, and each backquote admits
  // one comma: two levels give "``,,x", while a lone (\, x) keeps its long form.
  for (const auto &c : cases)
    EXPECT_EQ (reprinted (c.text), c.printed) << c.text;

  scoped_binding q ("print-quoted", Qnil);
  EXPECT_EQ (reprinted ("'x"), "(quote x)");
}

TEST (Printer, LengthAndLevel)
{
  {
    scoped_binding b ("print-length", make_fixnum (2));
    EXPECT_EQ (reprinted ("(1 2 3)"), "(1 2 ...)");
    EXPECT_EQ (reprinted ("(1 2)"), "(1 2)");
    EXPECT_EQ (reprinted ("[1 2 3]"), "[1 2 ...]");
    // The record's type slot counts towards the limit, so r and 1 use up the two. The bool-vector
    // below is cut by bytes, not bits: its 24 bits are three bytes, of which two are shown.
    EXPECT_EQ (reprinted ("#s(r 1 2)"), "#s(r 1 ...)");
    EXPECT_EQ (reprinted ("#&24\"abc\""), "#&24\"ab ...\"");
  }
  {
    scoped_binding b ("print-length", make_fixnum (0));
    EXPECT_EQ (reprinted ("(1)"), "(...)");
    EXPECT_EQ (reprinted ("[1]"), "[...]");
  }
  {
    scoped_binding b ("print-level", make_fixnum (1));
    EXPECT_EQ (reprinted ("((a))"), "(...)");
    // Quote forms in shorthand are no level.
    EXPECT_EQ (reprinted ("'(a)"), "'(a)");
    // Vectors do not count as levels here, so both brackets and the symbol appear despite a limit
    // of 1.
    EXPECT_EQ (reprinted ("[[a]]"), "[[a]]");
  }
  scoped_binding b ("print-level", make_fixnum (2));
  // The outer list is level 1 and (b ...) level 2; (c) would be level 3 and is replaced by dots.
  EXPECT_EQ (reprinted ("(a (b (c)) d)"), "(a (b ...) d)");
}

TEST (Printer, CyclesWithoutPrintCircle)
{
  // In a dotted tail the number fits the index of the list cell that comes next, from zero. In the
  // second case the cycle is noticed only after "1 2" has been repeated, when the next cell is the
  // one holding 3, index 2. In element position the number is the depth of the enclosing object, 0
  // being the outermost.
  EXPECT_EQ (reprinted ("#1=(a . #1#)"), "(a . #0)");
  EXPECT_EQ (reprinted ("#1=(1 2 3 . #1#)"), "(1 2 3 1 2 . #2)");
  EXPECT_EQ (reprinted ("#1=(a #1#)"), "(a #0)");
  EXPECT_EQ (reprinted ("#1=[a #1#]"), "[a #0]");
  // Sharing without a cycle prints in full.
  EXPECT_EQ (reprinted ("(#1=(x) #1#)"), "((x) (x))");
  // A form that quotes itself.
  EXPECT_EQ (reprinted ("#1=(quote #1#)"), "'#0");
  EXPECT_EQ (reprinted ("#1=(function (a #1#))"), "#'(a #0)");
}

TEST (Printer, PrintCircle)
{
  scoped_binding b ("print-circle", Qt);
  struct
  {
    const char *text, *printed;
  } const cases[] = {
    { "#1=(a . #1#)", "#1=(a . #1#)" },
    { "#1=(1 . #1#)", "#1=(1 . #1#)" },
    { "(#1=(x) #1#)", "(#1=(x) #1#)" },
    { "(#1=(a) #2=(b) #1# #2#)", "(#1=(a) #2=(b) #1# #2#)" },
    { "(#2=(a) #1=(b) #2# #1#)", "(#1=(a) #2=(b) #1# #2#)" },
    { "(#1=\"s\" #1#)", "(#1=\"s\" #1#)" },
    { "(1 1 a a 1.5)", "(1 1 a a 1.5)" },
    { "#1=[a #1#]", "#1=[a #1#]" },
    { "(a . #1=(b #1#))", "(a . #1=(b #1#))" },
    { "(x #1=(y) . #1#)", "(x #1=(y) . #1#)" },
  };
  // Labels are numbered in the order they are printed, so #2=(a) in the input comes out as #1=(a).
  // Repeated fixnums and interned symbols get none, since they read back as the same object
  // anyway.
  for (const auto &c : cases)
    EXPECT_EQ (reprinted (c.text), c.printed) << c.text;

  lisp_value g = Fmake_symbol (build_string ("g"));
  EXPECT_EQ (printed (list2 (g, g)), "(g g)");
  scoped_binding gs ("print-gensym", Qt);
  // "#:g" written twice would read back as two different symbols, so the label is what keeps them
  // one. With print-gensym off the plain name is printed and no label is used.
  EXPECT_EQ (printed (list2 (g, g)), "(#1=#:g #1#)");
}

TEST (Printer, ContinuousNumbering)
{
  scoped_binding b1 ("print-circle", Qt);
  scoped_binding b2 ("print-continuous-numbering", Qt);
  // The table carries the labels from one print to the next. Binding it to nil starts the
  // numbering at 1 and keeps these labels out of later tests.
  scoped_binding b3 ("print-number-table", Qnil);
  lisp_value shared = read_text ("(x)");
  lisp_value first = list2 (shared, shared);
  lisp_value second = list2 (read_text ("(y)"), shared);
  // Labels continue from one print to the next.
  EXPECT_EQ (printed (first), "(#1=(x) #1#)");
  // The order of these prints matters: shared occurs just once in this list and prints as "#1#"
  // because the previous print labelled it. The next new label is therefore 2.
  EXPECT_EQ (printed (second), "((y) #1#)");
  EXPECT_EQ (printed (list2 (read_text ("(z)"), read_text ("#1=(w . #1#)"))),
             "((z) #2=(w . #2#))");
}

TEST (Printer, PreprocessNeedsPrintCircle)
{
  scoped_binding b ("print-number-table", Qnil);
  // The form does contain a shared (a), so a nil table shows that nothing was recorded, not that
  // there was nothing to record.
  EXPECT_EQ (Fprint_preprocess (read_text ("(#1=(a) #1#)")), Qnil);
  EXPECT_EQ (Vprint_number_table, Qnil);
}

TEST (Printer, DeepNesting)
{
  // A million levels: the reader and the printer use heap stacks, so the
  // native stack (8 MiB) would not hold one frame per level.
  constexpr int depth = 1000000;
  std::string text (depth, '(');
  text += "x";
  text.append (depth, ')');
  lisp_value deep = read_text (text);
  lisp_value tail = deep;
  // Walks down in a loop, since a recursive check would itself need a native frame per level. Each
  // level is a one-element list, so following the car depth times must end at x.
  for (int i = 0; i < depth; i++)
    {
      ASSERT_TRUE (CONSP (tail));
      tail = XCAR (tail);
    }
  EXPECT_EQ (tail, intern ("x"));

  {
    scoped_binding b ("print-circle", Qt);
    EXPECT_EQ (printed (deep), text);
  }
  // Without print-circle, depth beyond 200 is taken for a cycle.
  EXPECT_EQ (signal_text ([&] { printed (deep); }),
             "(error \"Apparently circular structure being printed\")");

  // Long flat lists and deep vectors too.
  std::string vec (depth, '[');
  vec.append (depth, ']');
  // Bound only now because the error check above depends on print-circle being off.
  scoped_binding b ("print-circle", Qt);
  EXPECT_EQ (printed (read_text (vec)), vec);
}

TEST (Printer, OtherObjects)
{
  // The expected text contains a NUL, so its length of 8 is given explicitly; a plain C string
  // would end after "a". Ten bits take two bytes, hence the second character.
  EXPECT_EQ (reprinted ("#&10\"a\\0\""), std::string ("#&10\"a\0\"", 8));
  {
    scoped_binding b ("print-escape-control-characters", Qt);
    EXPECT_EQ (reprinted ("#&10\"a\\0\""), "#&10\"a\\0\"");
  }
  EXPECT_EQ (reprinted ("#&16\"\\n\\\"\""), "#&16\"\n\\\"\"");
  {
    scoped_binding b ("print-escape-newlines", Qt);
    EXPECT_EQ (reprinted ("#&8\"\\n\""), "#&8\"\\n\"");
  }
  EXPECT_EQ (reprinted ("#&8\"\\351\""), "#&8\"\\351\"");
  EXPECT_EQ (reprinted ("#[(x) \"\\300\" [a] 2]"), "#[(x) \"\\300\" [a] 2]");
  EXPECT_EQ (reprinted ("#[(x) (x) nil]"), "#[(x) (x) nil]");

  // One string serves as both input and expected output: four leading slots, 64 more and one
  // extra.
  std::string chartab = "#^[nil nil foo nil";
  for (int i = 0; i < 64; i++)
    chartab += " nil";
  chartab += " extra]";
  EXPECT_EQ (reprinted (chartab), chartab);
  std::string sub = "#^^[3 128";
  for (int i = 0; i < 128; i++)
    sub += " 1";
  sub += "]";
  EXPECT_EQ (reprinted (sub), sub);

  EXPECT_EQ (printed (XSYMBOL (intern ("car"))->function), "#<subr car>");
  std::string ptr = printed (make_misc_ptr (reinterpret_cast<void *> (0xabc0)));
  EXPECT_EQ (ptr, "#<ptr 0xabc0>");
  // A null pointer must print as 0x0, where glibc's "%p" would write "(nil)".
  EXPECT_EQ (printed (make_misc_ptr (nullptr)), "#<ptr 0x0>");
  EXPECT_EQ (printed (make_user_ptr (nullptr, reinterpret_cast<void *> (0x10))),
             "#<user-ptr ptr=0x10 finalizer=0x0>");
  EXPECT_EQ (printed (Fmake_marker ()), "#<marker in no buffer>");
  // The symbol count after "n=" depends on what has been interned so far, so only the 12
  // characters up to it are compared.
  EXPECT_EQ (printed (initial_obarray).substr (0, 12), "#<obarray n=");
  lisp_value pos = build_symbol_with_pos (intern ("s"), make_fixnum (7));
  EXPECT_EQ (printed (pos), "#<symbol s at 7>");
  {
    scoped_binding b ("print-symbols-bare", Qt);
    EXPECT_EQ (printed (pos), "s");
  }
}

TEST (Printer, IntegersAsCharacters)
{
  scoped_binding b ("print-integers-as-characters", Qt);
  // Newline and space get their named escapes and the parenthesis a backslash, while é is written
  // as itself. -1 is no character code, and 4194303 stays a number as well.
  EXPECT_EQ (reprinted ("(97 10 32 40 233 -1 4194303)"),
             "(?a ?\\n ?\\s ?\\( ?\xc3\xa9 -1 4194303)");
  EXPECT_EQ (printed (make_fixnum ('('), false), "?(");
}

// A print-unreadable-function: returns a string for subrs, t otherwise.
lisp_value Fprinter_test_unreadable (lisp_value, lisp_value);
DEFUN ("printer-test-unreadable", Fprinter_test_unreadable, Sprinter_test_unreadable, 2, 2, 0,
       doc: /* Test unreadable printer.  */)
  (lisp_value obj, lisp_value escape)
{
  // The escape argument is nil under princ and non-nil under prin1, and the two spellings show
  // which one reached the function.
  return SUBRP (obj) ? build_string (NILP (escape) ? "<subr>" : "<SUBR>") : Qt;
}

TEST (Printer, UnreadableFunction)
{
  defsubr (&Sprinter_test_unreadable);
  scoped_binding b ("print-unreadable-function", intern ("printer-test-unreadable"));
  lisp_value car = XSYMBOL (intern ("car"))->function;
  EXPECT_EQ (printed (list2 (car, make_fixnum (1))), "(<SUBR> 1)");
  EXPECT_EQ (printed (car, false), "<subr>");
  // The pointer makes the function return t, which means nothing is written for the object. The
  // separator still is, hence the space after the parenthesis.
  EXPECT_EQ (printed (list2 (make_misc_ptr (nullptr), make_fixnum (1))), "( 1)");
}

// A destination that collects characters.
static std::u32string collected;
lisp_value Fprinter_test_sink (lisp_value);
DEFUN ("printer-test-sink", Fprinter_test_sink, Sprinter_test_sink, 1, 1, 0,
       doc: /* Test destination.  */)
  (lisp_value ch)
{
  // The sink is called once per character, not per byte, so é adds a single element.
  collected += char32_t (XFIXNUM (ch));
  return Qnil;
}

TEST (Printer, Destinations)
{
  defsubr (&Sprinter_test_sink);
  lisp_value sink = intern ("printer-test-sink");
  collected.clear ();
  lisp_value obj = read_text ("(\"\xc3\xa9\" . x)");
  EXPECT_EQ (Fprin1 (obj, sink, Qnil), obj);
  EXPECT_EQ (collected, U"(\"\u00e9\" . x)");

  collected.clear ();
  Fprinc (build_string ("a\xc3\xa9"), sink);
  Fwrite_char (make_fixnum (0x20AC), sink);
  Fterpri (sink, Qnil);
  EXPECT_EQ (collected, U"a\u00e9\u20ac\n");

  // standard-output decides where nil goes.
  collected.clear ();
  {
    scoped_binding b ("standard-output", sink);
    // Fprint puts a newline on both sides of the object, unlike Fprin1.
    Fprint (make_fixnum (5), Qnil);
  }
  EXPECT_EQ (collected, U"\n5\n");

  // t is standard output in batch mode (an interactive run prints to the
  // echo area instead).
  bool saved_noninteractive = noninteractive_flag;
  noninteractive_flag = true;
  testing::internal::CaptureStdout ();
  Fprin1 (read_text ("(a \"b\")"), Qt, Qnil);
  Fprinc (build_string (" c"), Qt);
  Fterpri (Qt, Qnil);
  // With a non-nil second argument a newline is written only when output is not already at the
  // start of a line. The call before has just ended the line, so this one returns nil and the
  // captured text has a single newline.
  EXPECT_EQ (Fterpri (Qt, Qt), Qnil);
  fflush (stdout);
  EXPECT_EQ (testing::internal::GetCapturedStdout (), "(a \"b\") c\n");

  // A unibyte string's bytes are characters of the same codes there.
  testing::internal::CaptureStdout ();
  Fprinc (make_unibyte_string ("caf\xe9", 4), Qt);
  fflush (stdout);
  EXPECT_EQ (testing::internal::GetCapturedStdout (), "caf\xc3\xa9");
  noninteractive_flag = saved_noninteractive;

  testing::internal::CaptureStderr ();
  Fprin1 (intern ("err"), intern ("external-debugging-output"), Qnil);
  EXPECT_EQ (testing::internal::GetCapturedStderr (), "err");

  // The same request is an error for a function destination, and the sink's symbol is part of the
  // error data.
  EXPECT_EQ (signal_text ([&] { Fterpri (sink, Qt); }),
             "(error \"Unsupported function argument\" printer-test-sink)");
  EXPECT_EQ (signal_text ([] { Fwrite_char (Qnil, Qt); }), "(wrong-type-argument fixnump nil)");
}

// A print-unreadable-function that prints to a string itself.
lisp_value Fprinter_test_nested (lisp_value, lisp_value);
DEFUN ("printer-test-nested", Fprinter_test_nested, Sprinter_test_nested, 2, 2, 0,
       doc: /* Test unreadable printer that prints.  */)
  (lisp_value obj, lisp_value escape)
{
  // Starts a second print while the outer one is still under way, and both produce multibyte text.
  return Fprin1_to_string (list2 (intern ("inner"), build_string ("\xc3\xa9")), Qnil, Qnil);
}

TEST (Printer, NestedPrintsKeepTheirText)
{
  defsubr (&Sprinter_test_nested);
  scoped_binding b ("print-unreadable-function", intern ("printer-test-nested"));
  // The pointer sits between two ordinary elements, so text lost either before or after the nested
  // print would show. The returned string goes in as it is, without a further layer of quotes.
  lisp_value obj = list3 (build_string ("\xe2\x82\xac"), make_misc_ptr (nullptr), intern ("b"));
  EXPECT_EQ (printed (obj), "(\"\xe2\x82\xac\" (inner \"\xc3\xa9\") b)");
}

TEST (Printer, Overrides)
{
  lisp_value obj = read_text ("(1 2 3)");
  auto with = [&] (lisp_value overrides) {
    return to_std (Fprin1_to_string (obj, Qnil, overrides));
  };
  EXPECT_EQ (with (list1 (Fcons (intern ("length"), make_fixnum (1)))), "(1 ...)");
  {
    scoped_binding b ("print-length", make_fixnum (1));
    EXPECT_EQ (with (Qt), "(1 2 3)");
    // Overrides are applied from left to right, and t resets the printer variables to their
    // defaults. Here t comes last and cancels the length of 2; in the next check it comes first,
    // so the length holds.
    EXPECT_EQ (with (list2 (Fcons (intern ("length"), make_fixnum (2)), Qt)), "(1 2 3)");
    EXPECT_EQ (with (list2 (Qt, Fcons (intern ("length"), make_fixnum (2)))), "(1 2 ...)");
  }
  // A malformed OVERRIDES is reported with the bare symbol as the data.
  EXPECT_EQ (signal_text ([&] { with (make_fixnum (1)); }), "(wrong-type-argument . consp)");
  EXPECT_EQ (signal_text ([&] { with (list1 (make_fixnum (1))); }),
             "(wrong-type-argument . consp)");
  // An unknown setting name is reported with nil as the data, not with the name itself.
  EXPECT_EQ (signal_text ([&] { with (list1 (Fcons (intern ("bogus"), Qt))); }),
             "(wrong-type-argument symbolp nil)");
  // The first element is a valid t; it is the dotted tail that is rejected, so the whole list is
  // checked as it is walked.
  EXPECT_EQ (signal_text ([&] { with (Fcons (Qt, Qt)); }), "(wrong-type-argument . consp)");
  // The bindings end with the print.
  EXPECT_EQ (with (Qnil), "(1 2 3)");
}

TEST (Printer, Bignums)
{
  // Far outside the 64-bit range, so the value can be neither read nor printed as a machine
  // integer.
  EXPECT_EQ (reprinted ("-123456789012345678901234567890123"),
             "-123456789012345678901234567890123");
}

TEST (Printer, HashTables)
{
  struct
  {
    const char *text, *printed;
  } const cases[] = {
    { "#s(hash-table)", "#s(hash-table)" },
    { "#s(hash-table test equal data (k v))", "#s(hash-table test equal data (k v))" },
    { "#s(hash-table test eq weakness key data (a 1 b (2)))",
      "#s(hash-table test eq weakness key data (a 1 b (2)))" },
    { "#s(hash-table size 10 data (1 one 2 two) rehash-size 2)",
      "#s(hash-table data (1 one 2 two))" },
  };
  // Only settings that differ from the defaults are printed: size and rehash-size vanish, and so
  // does the test when none was given. Entries keep their order.
  for (const auto &c : cases)
    EXPECT_EQ (reprinted (c.text), c.printed) << c.text;

  lisp_value h = read_text ("#s(hash-table test equal data (\"k\" 1 (a) 2))");
  ASSERT_TRUE (HASH_TABLE_P (h));
  // The string and the list in these lookups are new objects, so they are found only if the table
  // that was read really compares with equal.
  EXPECT_EQ (Fgethash (build_string ("k"), h, Qnil), make_fixnum (1));
  EXPECT_EQ (Fgethash (list1 (intern ("a")), h, Qnil), make_fixnum (2));

  {
    scoped_binding b ("print-length", make_fixnum (1));
    // A key and its value count as one element for print-length, so a limit of 1 still shows the
    // whole first pair.
    EXPECT_EQ (printed (h), "#s(hash-table test equal data (\"k\" 1 ...))");
  }
  EXPECT_EQ (read_error ("#s(hash-table data x)"), "(error \"Hash table data is not a list\")");
  EXPECT_EQ (read_error ("#s(hash-table data (1))"), "(error \"Hash table data length is odd\")");

  // Labels inside tables, keys included.
  lisp_value t = read_text ("#1=#s(hash-table test eq data (self #1# #1# key))");
  EXPECT_EQ (Fgethash (intern ("self"), t, Qnil), t);
  // The table is a key in itself under eq, so this lookup works only if the entry is filed under
  // the finished table and not under something that stood for it during reading.
  EXPECT_EQ (Fgethash (t, t, Qnil), intern ("key"));
  scoped_binding b ("print-circle", Qt);
  EXPECT_EQ (printed (t), "#1=#s(hash-table test eq data (self #1# #1# key))");
  // Sharing is found across the table's border: the list is labelled outside and referred to from
  // a value inside.
  EXPECT_EQ (reprinted ("(#1=(x) #s(hash-table data (k #1#)))"),
             "(#1=(x) #s(hash-table data (k #1#)))");
}
