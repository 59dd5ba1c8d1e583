// Test helpers: build Lisp data from a small textual syntax, print it back,
// and call primitives by name.
//
// The syntax: integers (decimal or #xHEX), floats, "strings" with \" \\ \n
// and \xHH; escapes, ?c characters, symbols, (lists . dotted), [vectors] and
// 'quote.  Enough to write test data readably until the reader is there.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lisp_test.h"
#include "lisp_library/fns.h"
#include "characters/character.h"

namespace sexp {

// The parsing functions take the cursor by reference and leave it just past what they consumed, so
// a caller simply carries on from there.
inline lisp_value parse (const char *&p);

inline void skip_space (const char *&p)
{
  while (*p == ' ' || *p == '\n' || *p == '\t')
    p++;
}

// The terminating NUL counts as a delimiter, which keeps parse_atom from running past the end of
// the text.
inline bool delimiter (char c)
{
  return !c || c == ' ' || c == '\n' || c == '\t' || c == '(' || c == ')' || c == '['
         || c == ']' || c == '"';
}

// Tries hexadecimal, decimal integer and float in that order; what is left becomes a symbol.
inline lisp_value parse_atom (const char *&p)
{
  const char *start = p;
  while (!delimiter (*p))
    p++;
  std::string tok (start, p);
  // A bare "#x" has no digits and falls through to become a symbol.
  if (tok.size () > 2 && tok[0] == '#' && tok[1] == 'x')
    return make_int (strtoll (tok.c_str () + 2, nullptr, 16));
  char *end;
  long long n = strtoll (tok.c_str (), &end, 10);
  // The whole token must be used up, so 12ab is not read as 12.
  if (!tok.empty () && *end == 0 && tok != "-" && tok != "+")
    return make_int (n);
  double d = strtod (tok.c_str (), &end);
  // strtod also accepts words such as inf and nan. Requiring a dot or an e leaves those as
  // symbols, while 1e5 and 2.5 are floats.
  if (!tok.empty () && *end == 0 && tok.find_first_of (".e") != std::string::npos
      && tok != ".")
    return make_float (d);
  if (tok == "nil")
    return Qnil;
  return intern (tok.c_str ());
}

// Expects the cursor on the opening quote and leaves it after the closing one.
inline lisp_value parse_string (const char *&p)
{
  std::string s;
  p++;
  while (*p && *p != '"')
    {
      if (*p == '\\')
        {
          p++;
          if (*p == 'n')
            s += '\n', p++;
          else if (*p == 'x')
            {
              char *end;
              // strtol takes as many hex digits as follow, so the semicolon marks the end: \x41;b
              // is "Ab", while without it the b would be read as a third digit.
              s += char (strtol (p + 1, &end, 16));
              p = end;
              if (*p == ';')
                p++;
            }
          else
            s += *p++;
        }
      else
        s += *p++;
    }
  p++;
  // The length is passed along, so a string may contain NUL bytes.
  return make_string (s.data (), s.size ());
}

inline lisp_value parse (const char *&p)
{
  skip_space (p);
  if (*p == '(')
    {
      p++;
      // head is the result and last its final cell, so elements are appended in order without a
      // reversal.
      lisp_value head = Qnil, last = Qnil;
      for (;;)
        {
          skip_space (p);
          if (*p == ')')
            {
              p++;
              return head;
            }
          // A dot is the dotted-pair mark just when a delimiter follows; .5 is still an atom.
          if (*p == '.' && delimiter (p[1]))
            {
              p++;
              // Stores the tail in the last cell, so an element must come before the dot, as in (a
              // . b).
              XSETCDR (last, parse (p));
              skip_space (p);
              p++;   // ')'
              return head;
            }
          lisp_value cell = Fcons (parse (p), Qnil);
          if (NILP (last))
            head = cell;
          else
            XSETCDR (last, cell);
          last = cell;
        }
    }
  if (*p == '[')
    {
      p++;
      lisp_value items = Qnil;
      for (;;)
        {
          skip_space (p);
          if (*p == ']')
            {
              p++;
              // The items were consed in reverse. Fvconcat takes a pointer to its arguments, so
              // the reversed list is assigned back to items to have an address.
              return Fvconcat (1, &(items = Fnreverse (items)));
            }
          items = Fcons (parse (p), items);
        }
    }
  if (*p == '"')
    return parse_string (p);
  if (*p == '\'')
    {
      p++;
      return list2 (intern ("quote"), parse (p));
    }
  if (*p == '?')
    {
      // A character: ?a, or ?\xNN; for a byte-coded one.
      p++;
      const unsigned char *u = reinterpret_cast<const unsigned char *> (p);
      int len;
      // Decodes one possibly multibyte character and reports its length, so the cursor moves by
      // bytes, not by one.
      int c = string_char (u, &len);
      p += len;
      return make_fixnum (c);
    }
  return parse_atom (p);
}

// The Lisp data written in TEXT.
inline lisp_value R (const char *text)
{
  // Reads the first datum; text after it is ignored.
  const char *p = text;
  return parse (p);
}

inline void print (lisp_value v, std::string &out)
{
  if (FIXNUMP (v))
    out += std::to_string (XFIXNUM (v));
  else if (FLOATP (v))
    {
      char buf[64];
      // 17 significant digits are enough to tell any two doubles apart.
      snprintf (buf, sizeof buf, "%.17g", XFLOAT_DATA (v));
      out += buf;
      // Keeps floats distinguishable from integers: 2 becomes 2.0. Texts with a dot, an exponent,
      // inf or nan stay as they are.
      if (!strpbrk (buf, ".eni"))
        out += ".0";
    }
  else if (BIGNUMP (v))
    {
      // Given a null buffer, GMP allocates the string and the caller must release it.
      char *s = mpz_get_str (nullptr, 10, XBIGNUM (v)->value);
      out += s;
      free (s);
    }
  else if (SYMBOLP (v))
    out.append (SSDATA (SYMBOL_NAME (v)), SBYTES (SYMBOL_NAME (v)));
  else if (STRINGP (v))
    {
      // The contents are copied without escaping, so a quote inside the string appears bare in the
      // output.
      out += '"';
      out.append (SSDATA (v), SBYTES (v));
      out += '"';
    }
  else if (CONSP (v))
    {
      out += '(';
      int n = 0;
      for (; CONSP (v) && n < 200; v = XCDR (v), n++)
        {
          if (n)
            out += ' ';
          print (XCAR (v), out);
        }
      // A tail other than nil is written after a dot, as in (5 . d).
      if (!NILP (v))
        {
          out += " . ";
          print (v, out);
        }
      out += ')';
    }
  else if (VECTORP (v))
    {
      out += '[';
      for (ptrdiff_t i = 0; i < ASIZE (v); i++)
        {
          if (i)
            out += ' ';
          print (AREF (v, i), out);
        }
      out += ']';
    }
  else
    out += "#<object>";
}

inline std::string P (lisp_value v)
{
  std::string s;
  print (v, s);
  return s;
}

// Call the many-argument primitive F with ARGS.
template <typename... Args>
inline lisp_value many (lisp_value (*f) (ptrdiff_t, lisp_value *), Args... args)
{
  // At least one argument is needed, since standard C++ has no empty arrays.
  lisp_value v[] = { args... };
  return f (sizeof v / sizeof v[0], v);
}

// Call the primitive named NAME with ARGS.
template <typename... Args>
inline lisp_value call (const char *name, Args... args)
{
  // Ffuncall takes the function in slot 0 and its arguments after it.
  lisp_value v[] = { intern (name), args... };
  return Ffuncall (sizeof v / sizeof v[0], v);
}

// The (ERROR-SYMBOL . DATA) that BODY signals, printed; "" when none.
inline std::string signal_of (const std::function<void ()> &body)
{
  // catch_signal gives nil when BODY ends normally, and that is turned into the empty string.
  lisp_value err = catch_signal (body);
  return NILP (err) ? "" : P (err);
}

}   // namespace sexp

// Structural equality for EXPECT_TRUE, printing both sides on failure.
#define EXPECT_LISP_EQ(expected, actual)                                      \
  do {                                                                        \
    lisp_value e_ = (expected), a_ = (actual);                                \
    EXPECT_TRUE (EQUAL (e_, a_)) << "expected " << sexp::P (e_) << "\n  actual " \
                                 << sexp::P (a_);                             \
  } while (false)
