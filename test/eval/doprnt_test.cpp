// The message formatter: truncation at character boundaries, padding by
// display width, directives and quoting styles.

#include "lisp_test.h"

#include <cstdarg>
#include <string>

namespace {

// Runs doprnt on small templates and checks both the text it writes and the number it returns.
// format_into makes the variadic call and packs the two results into this struct, while
// format_error captures the signal raised by a bad template. The last tests reach the formatter
// through evxprintf, which enlarges its buffer, and through error, which signals the finished
// message.
struct formatted
{
  std::string text;   // up to the first NUL
  // Counts bytes, not characters or columns. It can exceed the length of the text when a character
  // is dropped at the end.
  ptrdiff_t result;
};

formatted
format_into (ptrdiff_t size, const char *fmt, ...)
{
  // The filler makes a missing terminator visible: without a NUL from doprnt, the text would run
  // on into the X bytes.
  std::string buf (size, 'X');
  va_list ap;
  va_start (ap, fmt);
  ptrdiff_t n = doprnt (buf.data (), size, fmt, nullptr, ap);
  va_end (ap);
  return { std::string (buf.c_str ()), n };
}

// No arguments follow the template, so this suits only templates that are rejected before an
// argument is fetched.
lisp_value
format_error (const char *fmt)
{
  return catch_signal ([fmt] { format_into (100, fmt); });
}

struct quoting
{
  const char *style;
  const char *expected;
};

TEST (Doprnt, Directives)
{
  struct
  {
    formatted got;
    const char *text;
    ptrdiff_t result;
  } cases[] = {
    { format_into (1, "abc"), "", 0 },
    { format_into (100, "%d %ld %jd %td", -5, 1L << 40, INTMAX_C (-1) << 62,
                   ptrdiff_t (123)),
      "-5 1099511627776 -4611686018427387904 123", 41 },
    { format_into (100, "[%5d|%-5d|%05d|%x|%o]", 42, 42, 42, 255, 8), "[   42|42   |00042|ff|10]", 25 },
    { format_into (100, "%.2s|%5%|%c", "abcdef", 'z'), "abcdef|%|z", 10 },
    { format_into (100, "%5s|%-5s|", "ab", "ab"), "   ab|ab   |", 12 },
    // A two-column character pads with three spaces to width 5.
    { format_into (100, "[%5s][%-5s]", "\xe4\xb8\xad", "\xe4\xb8\xad"),
      "[   \xe4\xb8\xad][\xe4\xb8\xad   ]", 16 },
    { format_into (100, "%c", 0x4e2d), "\xe4\xb8\xad", 3 },
    { format_into (100, "%g %.3f %e", 0.5, 2.0, 1e10), "0.5 2.000 1.000000e+10", 22 },
  };
  for (auto &c : cases)
    {
      EXPECT_EQ (c.got.text, c.text);
      EXPECT_EQ (c.got.result, c.result);
    }
}

TEST (Doprnt, TruncatesAtCharacterBoundaries)
{
  // Eight bytes leave room for seven of text and the NUL.
  formatted f = format_into (8, "%s", "0123456789");
  EXPECT_EQ (f.text, "0123456");
  EXPECT_EQ (f.result, 7);
  // The seventh byte would start a two-byte character: it is left out.
  f = format_into (8, "%s", "012345\xc3\xa9xyz");
  EXPECT_EQ (f.text, "012345");
  // The result is still 7, the size less one, although only six bytes were written before the
  // dropped character.
  EXPECT_EQ (f.result, 7);
  // The same for a character of the template itself.
  f = format_into (8, "012345\xc3\xa9xyz");
  EXPECT_EQ (f.text, "012345");
  EXPECT_EQ (f.result, 7);
}

TEST (Doprnt, QuotingStyles)
{
  lisp_value var = intern ("text-quoting-style");
  const quoting styles[] = {
    { "curve", "\xe2\x80\x98" "foo" "\xe2\x80\x99" },
    { "straight", "'foo'" },
    { "grave", "`foo'" },
  };
  for (const quoting &q : styles)
    {
      specpdl_ref count = SPECPDL_INDEX ();
      // Binding instead of setting lets unbind_to restore the unset state, on which the check
      // after the loop depends.
      specbind (var, intern (q.style));
      EXPECT_EQ (format_into (100, "`foo'").text, q.expected) << q.style;
      unbind_to (count, Qnil);
    }
  // Unset, the style is grave until start-up finds curved quotes usable.
  EXPECT_EQ (format_into (100, "`foo'").text, "`foo'");
  specpdl_ref count = SPECPDL_INDEX ();
  specbind (intern ("internal--text-quoting-flag"), Qt);
  EXPECT_EQ (format_into (100, "`foo'").text, "\xe2\x80\x98" "foo" "\xe2\x80\x99");
  unbind_to (count, Qnil);
}

TEST (Doprnt, BadDirectivesSignal)
{
  lisp_value err = format_error ("abc %");
  ASSERT_TRUE (CONSP (err));
  // The error is a list of the symbol and the message, so the message is its second element.
  EXPECT_EQ (std::string (SSDATA (XCAR (XCDR (err)))), "Invalid format operation %");
  err = format_error ("%i");
  EXPECT_EQ (std::string (SSDATA (XCAR (XCDR (err)))), "Invalid format operation %i");
  // 2147483648 is one more than the largest 32-bit int.
  err = format_error ("%2147483648d");
  EXPECT_EQ (std::string (SSDATA (XCAR (XCDR (err)))), "Format width or precision too large");
}

// The growing front end retries until the output fits.
TEST (Doprnt, EvxprintfGrows)
{
  char initial[8];
  char *buf = initial;
  ptrdiff_t size = sizeof initial;
  std::string long_arg (5000, 'q');
  auto call = [&] (const char *fmt, ...) {
    va_list ap;
    va_start (ap, fmt);
    // buf and size are passed by address because both change when the output outgrows them;
    // initial is passed too, so that the stack array is not freed or reallocated as if it were
    // heap memory.
    ptrdiff_t n = evxprintf (&buf, &size, initial, PTRDIFF_MAX, fmt, ap);
    va_end (ap);
    return n;
  };
  ptrdiff_t n = call ("<%s>", long_arg.c_str ());
  // 5000 letters and two angle brackets; the NUL is not counted.
  EXPECT_EQ (n, 5002);
  EXPECT_EQ (std::string (buf), "<" + long_arg + ">");
  EXPECT_NE (buf, initial);
  xfree (buf);
}

TEST (Doprnt, ErrorFormatsItsMessage)
{
  // The message is formatted before the signal is raised, so the error data holds the finished
  // text, not the template and its arguments.
  lisp_value err = catch_signal ([] { error ("%s has %d items", "list", 3); });
  ASSERT_TRUE (CONSP (err));
  EXPECT_EQ (XCAR (err), Qerror);
  EXPECT_EQ (std::string (SSDATA (XCAR (XCDR (err)))), "list has 3 items");
}

}  // namespace
