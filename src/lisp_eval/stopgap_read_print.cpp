// STOPGAP until the reader and printer (lread.cpp, print.cpp) land: the
// least reader and printer that the evaluator's batch mode and tests need.
// Delete this file when the real ones are merged.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lisp.h"
#include "thread.h"

namespace {

// ---- Reading ----

struct reader
{
  // The rule start <= p <= end holds throughout, and end is exclusive, so each function tests p
  // against end before it reads a byte.
  const unsigned char *p;
  // The first byte of the whole string, not of the range being read, so that p - start gives an
  // index counted from the string's beginning.
  const unsigned char *start;
  const unsigned char *end;
  lisp_value string;
};

// Because this never returns, the stray-bracket and '#' cases of read0 need no break after calling
// it.
[[noreturn]] void
invalid_syntax (const char *what)
{
  xsignal1 (Qinvalid_read_syntax, build_string (what));
}

// Input that stops too early gets its own condition, so a handler can tell an incomplete
// expression from a malformed one.
[[noreturn]] void
end_of_input (void)
{
  xsignal0 (Qend_of_file);
}

// On return p is either at end or on the first byte of an expression or a bracket, so callers must
// test for end again before they look at *p. A comment is skipped up to its newline, which the
// next turn of the outer loop consumes as ordinary space.
void
skip_whitespace (reader &r)
{
  while (r.p < r.end)
    {
      unsigned char c = *r.p;
      if (c == ';')
        while (r.p < r.end && *r.p != '\n')
          r.p++;
      else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f')
        r.p++;
      else
        break;
    }
}

// Bytes from 0x80 up count as symbol characters, so a UTF-8 name passes through unbroken. So do
// backslash, '?' and '.', which means read_atom, read0 and read_list have to treat those
// themselves.
bool
symbol_char_p (unsigned char c)
{
  return !(c <= ' ' || c == '(' || c == ')' || c == '[' || c == ']' || c == '"'
           || c == '\'' || c == ';' || c == '`' || c == ',' || c == '#');
}

int
read_escape (reader &r)
{
  if (r.p >= r.end)
    end_of_input ();
  unsigned char c = *r.p++;
  switch (c)
    {
    case 'n': return '\n';
    case 't': return '\t';
    case 'r': return '\r';
    case 'e': return 27;
    case 'a': return 7;
    case 'f': return '\f';
    case 'b': return '\b';
    case 'v': return '\v';
    case 's': return ' ';
    case 'd': return 127;
    case 'x':
      {
        // Takes as many hex digits as follow: \x41 gives 4 * 16 + 1 = 65. Setting bit 0x20 folds
        // upper case to lower, so 'F' and 'f' both give 15.
        int n = 0;
        while (r.p < r.end && isxdigit (*r.p))
          {
            char d = *r.p++;
            n = n * 16 + (isdigit (d) ? d - '0' : (d | 0x20) - 'a' + 10);
          }
        return n;
      }
    default:
      return c;
    }
}

// Declared ahead because read_list and read0 call each other for nested expressions.
lisp_value read0 (reader &r);

// Read elements up to CLOSE, with the opening bracket already consumed; CLOSE is consumed too. The
// list grows at its tail, so the elements keep their order and no reversal is needed. An empty
// pair of brackets gives nil.
lisp_value
read_list (reader &r, unsigned char close)
{
  lisp_value head = Qnil, tail = Qnil;
  for (;;)
    {
      skip_whitespace (r);
      if (r.p >= r.end)
        end_of_input ();
      if (*r.p == close)
        {
          r.p++;
          return head;
        }
      // A dot marks the final cdr only in a round list and only when a delimiter follows it. In (a
      // . b) it does; in (a .5) the dot belongs to the atom. In a vector it is never special.
      if (close == ')' && *r.p == '.' && r.p + 1 < r.end && !symbol_char_p (r.p[1]))
        {
          r.p++;
          // A nil tail means that nothing has been read yet, so there is no cell whose cdr could
          // be set, as in (. b).
          if (NILP (tail))
            invalid_syntax (".");
          XSETCDR (tail, read0 (r));
          skip_whitespace (r);
          if (r.p >= r.end)
            end_of_input ();
          // Exactly one expression may follow the dot, so (a . b c) is rejected here.
          if (*r.p != ')')
            invalid_syntax (". in wrong context");
          r.p++;
          return head;
        }
      lisp_value cell = list1 (read0 (r));
      if (NILP (tail))
        head = cell;
      else
        XSETCDR (tail, cell);
      tail = cell;
    }
}

// Collect the bytes of one token, then decide between number and symbol. Numbers are tried first,
// and what neither conversion accepts in full becomes a symbol: 1e3 is the float 1000.0, while 1+
// is a symbol since parsing stops at the plus.
lisp_value
read_atom (reader &r)
{
  std::string text;
  bool quoted = false;
  while (r.p < r.end && symbol_char_p (*r.p))
    {
      if (*r.p == '\\')
        {
          r.p++;
          if (r.p >= r.end)
            end_of_input ();
          // A single backslash anywhere rules out a number: \12 is the symbol named 12.
          quoted = true;
        }
      text.push_back (char (*r.p++));
    }
  if (!quoted && !text.empty ())
    {
      const char *s = text.c_str ();
      char *endp;
      // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
      // make a small number look too large.
      errno = 0;
      long long n = strtoll (s, &endp, 10);
      if (*endp == '.' && endp[1] == '\0' && endp != s)
        return make_int (n);
      if (*endp == '\0' && endp != s && (isdigit (s[0]) || ((s[0] == '-' || s[0] == '+') && s[1])))
        {
          if (errno == ERANGE)
            {
              lisp_value big = make_bigint (0);
              // The digits are parsed again from the text since n holds only the clamped value.
              // mpz_set_str accepts a leading minus but not a plus, hence the skipped byte.
              mpz_set_str (XBIGNUM (big)->value, s[0] == '+' ? s + 1 : s, 10);
              return big;
            }
          return make_int (n);
        }
      // strtod also accepts words such as inf and nan, so a digit is required: -inf stays a
      // symbol.
      double d = strtod (s, &endp);
      if (*endp == '\0' && (isdigit (s[0]) || s[0] == '.' || s[0] == '-' || s[0] == '+')
          && text.find_first_of ("0123456789") != std::string::npos)
        return make_float (d);
    }
  // Reached on a control byte that skip_whitespace does not skip, such as a vertical tab: it
  // starts no token and read_atom consumes nothing.
  if (text.empty () && !quoted)
    invalid_syntax ("?");
  return Fintern (make_string (text.data (), text.size ()), Qnil);
}

// Read one expression and leave p just behind it. The first byte selects the syntax, and a prefix
// such as a quote wraps whatever a recursive call reads next, so 'x becomes (quote x).
lisp_value
read0 (reader &r)
{
  skip_whitespace (r);
  if (r.p >= r.end)
    end_of_input ();
  unsigned char c = *r.p++;
  switch (c)
    {
    case '(':
      return read_list (r, ')');
    case '[':
      {
        // The length is known only once the closing bracket is found, so the elements go into a
        // list first, which is then counted and copied.
        lisp_value items = read_list (r, ']');
        ptrdiff_t n = 0;
        for (lisp_value t = items; CONSP (t); t = XCDR (t))
          n++;
        lisp_value v = make_vector (n, Qnil);
        for (ptrdiff_t i = 0; i < n; i++, items = XCDR (items))
          ASET (v, i, XCAR (items));
        return v;
      }
    // read_list consumes the bracket that ends it, so one that arrives here is unmatched or of the
    // wrong kind, as in (a].
    case ')':
    case ']':
      invalid_syntax (")");
    case '\'':
      return list2 (Qquote, read0 (r));
    case '`':
      return list2 (intern ("`"), read0 (r));
    case ',':
      if (r.p < r.end && *r.p == '@')
        {
          r.p++;
          return list2 (intern (",@"), read0 (r));
        }
      return list2 (intern (","), read0 (r));
    case '#':
      if (r.p < r.end && *r.p == '\'')
        {
          r.p++;
          return list2 (Qfunction, read0 (r));
        }
      invalid_syntax ("#");
    case '?':
      {
        if (r.p >= r.end)
          end_of_input ();
        int ch = *r.p++;
        if (ch == '\\')
          ch = read_escape (r);
        else if (ch >= 0xC0)
          {
            // Decode a UTF-8 sequence, whose lead byte gives the length. For the bytes C3 A9, len
            // is 2, the mask 0x1F leaves 3, and (3 << 6) | 0x29 gives 0xE9. The test against end
            // keeps a truncated sequence from reading past the range.
            int len = ch < 0xE0 ? 2 : ch < 0xF0 ? 3 : 4;
            ch &= (0x7F >> len);
            for (int i = 1; i < len && r.p < r.end; i++)
              ch = (ch << 6) | (*r.p++ & 0x3F);
          }
        return make_fixnum (ch);
      }
    case '"':
      {
        std::string text;
        bool multibyte = false;
        for (;;)
          {
            if (r.p >= r.end)
              end_of_input ();
            unsigned char ch = *r.p++;
            if (ch == '"')
              break;
            if (ch == '\\')
              {
                int e = read_escape (r);
                if (e == '\n')
                  continue;
                text.push_back (char (e));
              }
            else
              {
                if (ch >= 0x80)
                  multibyte = true;
                text.push_back (char (ch));
              }
          }
        // A string whose source bytes are all ASCII is made unibyte, so its character and byte
        // indices coincide.
        if (!multibyte)
          return make_unibyte_string (text.data (), text.size ());
        return make_string (text.data (), text.size ());
      }
    default:
      // Give the byte back, since read_atom needs the whole token.
      r.p--;
      return read_atom (r);
    }
}

// The byte offset of character index CHARPOS in STRING.
ptrdiff_t
char_to_byte (lisp_value string, ptrdiff_t charpos)
{
  if (!STRING_MULTIBYTE (string))
    return charpos;
  // Each turn steps over a lead byte and its continuation bytes (10xxxxxx). With bytes C3 A9 61,
  // character index 1 gives byte offset 2.
  const unsigned char *s = SDATA (string);
  ptrdiff_t b = 0, n = SBYTES (string);
  for (ptrdiff_t c = 0; c < charpos && b < n; c++)
    {
      b++;
      while (b < n && (s[b] & 0xC0) == 0x80)
        b++;
    }
  return b;
}

// The inverse of char_to_byte at character boundaries: it counts the bytes before BYTEPOS that
// begin a character. With bytes C3 A9 61, offset 2 gives 1.
ptrdiff_t
byte_to_char (lisp_value string, ptrdiff_t bytepos)
{
  if (!STRING_MULTIBYTE (string))
    return bytepos;
  const unsigned char *s = SDATA (string);
  ptrdiff_t c = 0;
  for (ptrdiff_t b = 0; b < bytepos; b++)
    if ((s[b] & 0xC0) != 0x80)
      c++;
  return c;
}

// ---- Printing ----

void
print_string_escaped (std::string &out, lisp_value s)
{
  // Working by bytes cannot split a character, as no byte of a multibyte UTF-8 sequence equals a
  // quote or a backslash. Newlines are written as they are.
  out.push_back ('"');
  for (ptrdiff_t i = 0; i < SBYTES (s); i++)
    {
      char c = char (SREF (s, i));
      if (c == '"' || c == '\\')
        out.push_back ('\\');
      out.push_back (c);
    }
  out.push_back ('"');
}

// Find the shortest decimal text that reads back as the same double; 17 digits suffice for any
// finite one, so the loop always ends with a usable text.
void
print_float (std::string &out, double d)
{
  if (std::isnan (d))
    {
      out += std::signbit (d) ? "-0.0e+NaN" : "0.0e+NaN";
      return;
    }
  if (std::isinf (d))
    {
      out += d < 0 ? "-1.0e+INF" : "1.0e+INF";
      return;
    }
  char buf[64];
  for (int prec = 1; prec <= 17; prec++)
    {
      snprintf (buf, sizeof buf, "%.*g", prec, d);
      if (strtod (buf, nullptr) == d)
        break;
    }
  out += buf;
  // Without a point or exponent the text would read back as an integer, so 3.0, formatted as 3,
  // gets its .0 here.
  if (!strpbrk (buf, ".e"))
    out += ".0";
}

// Append the text of OBJ to OUT. DEPTH counts nesting through elements, not along a list, so a
// long flat list is fine, while a structure that contains itself through an element ends in the
// error below.
void
print_obj (std::string &out, lisp_value obj, bool escape, int depth)
{
  if (depth > 200)
    error ("Apparently circular structure being printed");
  switch (XTYPE (obj))
    {
    case Lisp_Int0:
    case Lisp_Int1:
      out += std::to_string (XFIXNUM (obj));
      return;
    case Lisp_Float:
      print_float (out, XFLOAT_DATA (obj));
      return;
    case Lisp_String:
      if (escape)
        print_string_escaped (out, obj);
      else
        out.append (SSDATA (obj), SBYTES (obj));
      return;
    case Lisp_Symbol:
      {
        lisp_value name = SYMBOL_NAME (obj);
        if (!escape)
          {
            out.append (SSDATA (name), SBYTES (name));
            return;
          }
        // An empty name would leave no trace in the output, so it gets a visible token.
        if (SBYTES (name) == 0)
          {
            out += "##";
            return;
          }
        for (ptrdiff_t i = 0; i < SBYTES (name); i++)
          {
            unsigned char c = SREF (name, i);
            // A dot is escaped only when it is the whole name, where it would look like a dotted
            // pair. A question mark is escaped only in front, where read0 would start a character
            // literal: ?a prints as \?a, but a?b is left alone.
            if (!symbol_char_p (c) || c == '\\' || c == '?' || c == '.')
              if (!(c == '.' && SBYTES (name) > 1) && !(c == '?' && i > 0))
                out.push_back ('\\');
            out.push_back (char (c));
          }
        return;
      }
    case Lisp_Cons:
      {
        // Only a list of exactly two elements takes the short form; (quote a b) is printed in
        // full.
        if (EQ (XCAR (obj), Qquote) && CONSP (XCDR (obj)) && NILP (XCDR (XCDR (obj))))
          {
            out.push_back ('\'');
            print_obj (out, XCAR (XCDR (obj)), escape, depth + 1);
            return;
          }
        if (EQ (XCAR (obj), Qfunction) && CONSP (XCDR (obj)) && NILP (XCDR (XCDR (obj))))
          {
            out += "#'";
            print_obj (out, XCAR (XCDR (obj)), escape, depth + 1);
            return;
          }
        out.push_back ('(');
        lisp_value tail = obj, tortoise = obj;
        bool first = true;
        ptrdiff_t n = 0;
        for (; CONSP (tail); tail = XCDR (tail))
          {
            if (!first)
              out.push_back (' ');
            first = false;
            print_obj (out, XCAR (tail), escape, depth + 1);
            // The tortoise advances one cell for every two printed, so a circular cdr chain is
            // caught when the next cell is the tortoise. For a two-cell loop of a and b the output
            // is (a b a . #0).
            if (++n % 2 == 0)
              tortoise = XCDR (tortoise);
            if (n > 1 && BASE_EQ (XCDR (tail), tortoise))
              {
                out += " . #0";
                // Clearing tail keeps the dotted-tail code below from printing the loop again.
                tail = Qnil;
                break;
              }
          }
        if (!NILP (tail))
          {
            out += " . ";
            print_obj (out, tail, escape, depth + 1);
          }
        out.push_back (')');
        return;
      }
    case Lisp_Vectorlike:
      if (VECTORP (obj) || CLOSUREP (obj) || RECORDP (obj))
        {
          out += VECTORP (obj) ? "[" : CLOSUREP (obj) ? "#[" : "#s(";
          for (ptrdiff_t i = 0; i < ASIZE (obj); i++)
            {
              if (i)
                out.push_back (' ');
              print_obj (out, AREF (obj, i), escape, depth + 1);
            }
          out += RECORDP (obj) ? ")" : "]";
          return;
        }
      if (SUBRP (obj))
        {
          out += "#<subr ";
          out += XSUBR (obj)->symbol_name;
          out += ">";
          return;
        }
      if (BIGNUMP (obj))
        {
          // Given a null buffer, mpz_get_str allocates the digits and the caller must free them,
          // which is done once OUT has its copy.
          char *s = mpz_get_str (nullptr, 10, XBIGNUM (obj)->value);
          out += s;
          free (s);
          return;
        }
      if (SYMBOL_WITH_POS_P (obj))
        {
          // Only the bare symbol is printed; its position is left out.
          print_obj (out, XSYMBOL_WITH_POS (obj)->sym, escape, depth + 1);
          return;
        }
      out += "#<object>";
      return;
    default:
      out += "#<invalid>";
      return;
    }
}

// Nil selects the value of standard-output, and if that is nil too, the text goes to stdout just
// as for t. Text goes out by length, so embedded NUL bytes are written as well.
void
output (const std::string &text, lisp_value printcharfun)
{
  if (NILP (printcharfun))
    printcharfun = Vstandard_output;
  if (NILP (printcharfun) || EQ (printcharfun, Qt))
    {
      fwrite (text.data (), 1, text.size (), stdout);
      return;
    }
  // Recognised by symbol, so the text reaches stderr in one write instead of one Lisp call per
  // byte.
  if (EQ (printcharfun, Qexternal_debugging_output))
    {
      fwrite (text.data (), 1, text.size (), stderr);
      return;
    }
  for (unsigned char c : text)
    call1 (printcharfun, make_fixnum (c));
}

}  // namespace

// START and END are character indices, nil meaning the string's ends. Text after the expression is
// ignored: reading "(a) b" gives ((a) . 3).
DEFUN ("read-from-string", Fread_from_string, Sread_from_string, 1, 3, 0,
       doc: /* Read one Lisp expression which is represented as text by STRING.
Returns a cons: (OBJECT-READ . FINAL-STRING-INDEX).  */)
  (lisp_value string, lisp_value start, lisp_value end)
{
  CHECK_STRING (string);
  ptrdiff_t from = NILP (start) ? 0 : XFIXNUM (start);
  ptrdiff_t to = NILP (end) ? SCHARS (string) : XFIXNUM (end);
  if (from < 0 || from > to || to > SCHARS (string))
    args_out_of_range (string, start);
  reader r;
  r.string = string;
  // The reader keeps raw pointers into the string's bytes, so these must not move until read0 has
  // returned.
  r.start = SDATA (string);
  r.p = r.start + char_to_byte (string, from);
  r.end = r.start + char_to_byte (string, to);
  // Must be a statement of its own before the cons: the final index is taken from r.p, which read0
  // advances.
  lisp_value obj = read0 (r);
  return Fcons (obj, make_fixnum (byte_to_char (string, r.p - r.start)));
}

DEFUN ("prin1", Fprin1, Sprin1, 1, 3, 0,
       doc: /* Output the printed representation of OBJECT, any Lisp object.  */)
  (lisp_value object, lisp_value printcharfun, lisp_value overrides)
{
  // The whole text is built before any of it is written, so an error inside print_obj leaves no
  // partial output.
  std::string text;
  print_obj (text, object, true, 0);
  output (text, printcharfun);
  return object;
}

DEFUN ("princ", Fprinc, Sprinc, 1, 2, 0,
       doc: /* Output the printed representation of OBJECT, any Lisp object.
No quoting characters are used.  */)
  (lisp_value object, lisp_value printcharfun)
{
  std::string text;
  print_obj (text, object, false, 0);
  output (text, printcharfun);
  return object;
}

DEFUN ("print", Fprint, Sprint, 1, 2, 0,
       doc: /* Output the printed representation of OBJECT, with newlines around it.  */)
  (lisp_value object, lisp_value printcharfun)
{
  std::string text = "\n";
  print_obj (text, object, true, 0);
  text += "\n";
  output (text, printcharfun);
  return object;
}

DEFUN ("terpri", Fterpri, Sterpri, 0, 2, 0,
       doc: /* Output a newline to stream PRINTCHARFUN.  */)
  (lisp_value printcharfun, lisp_value ensure)
{
  output ("\n", printcharfun);
  return Qt;
}

DEFUN ("prin1-to-string", Fprin1_to_string, Sprin1_to_string, 1, 3, 0,
       doc: /* Return a string containing the printed representation of OBJECT.  */)
  (lisp_value object, lisp_value noescape, lisp_value overrides)
{
  std::string text;
  // The argument has the opposite sense to print_obj's flag: nil asks for quoting.
  print_obj (text, object, NILP (noescape), 0);
  return make_string (text.data (), text.size ());
}

DEFUN ("external-debugging-output", Fexternal_debugging_output,
       Sexternal_debugging_output, 1, 1, 0,
       doc: /* Write CHARACTER to stderr.  */)
  (lisp_value character)
{
  CHECK_FIXNUM (character);
  putc (int (XFIXNUM (character)), stderr);
  return character;
}

void
syms_of_stopgap_read_print (void)
{
  // output and the reader's error functions use these symbols, so this must run before anything is
  // read or printed.
  DEFSYM (Qexternal_debugging_output, "external-debugging-output");
  DEFSYM (Qinvalid_read_syntax, "invalid-read-syntax");
  DEFSYM (Qend_of_file, "end-of-file");
  DEFVAR_LISP ("standard-output", Vstandard_output,
               doc: /* Output stream `print' uses by default for outputting a character.  */);
  // With t as the default, printing with no destination goes to stdout.
  Vstandard_output = Qt;

  defsubr (&Sread_from_string);
  defsubr (&Sprin1);
  defsubr (&Sprinc);
  defsubr (&Sprint);
  defsubr (&Sterpri);
  defsubr (&Sprin1_to_string);
  defsubr (&Sexternal_debugging_output);
}
