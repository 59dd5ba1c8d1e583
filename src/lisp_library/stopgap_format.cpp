// STOPGAP until `format' (editing functions) and the echo area land: the
// least `format', `format-message' and `message' that the loader, safe hook
// running and the start-up Lisp code need.  Directives: %s %S %d %o %x %X
// %c %%, with the flags "-" and "0" and a field width.  Messages go to
// standard error, as they do in batch mode.  Delete this file when the
// real ones are merged.

#include <cinttypes>
#include <cstdio>
#include <string>

#include "lisp.h"
#include "stopgap_format.h"

namespace {

// How the quotes of a message template come out.
enum class quote_style
{
  curve,
  straight,
  grave,
};

quote_style
current_quote_style (void)
{
  lisp_value style = find_symbol_value (Qtext_quoting_style);
  if (!BASE_EQ (style, Qunbound) && !NILP (style))
    return (EQ (style, Qgrave) ? quote_style::grave
            : EQ (style, Qstraight) ? quote_style::straight
            : quote_style::curve);
  lisp_value flag = find_symbol_value (Qinternal__text_quoting_flag);
  return BASE_EQ (flag, Qunbound) || NILP (flag) ? quote_style::grave : quote_style::curve;
}

std::string
bytes_of (lisp_value s)
{
  return std::string (SSDATA (s), SBYTES (s));
}

void
append_char (std::string &out, intmax_t c)
{
  if (c < 0x80)
    out += char (c);
  else if (c < 0x800)
    {
      out += char (0xC0 | (c >> 6));
      out += char (0x80 | (c & 0x3F));
    }
  else if (c < 0x10000)
    {
      out += char (0xE0 | (c >> 12));
      out += char (0x80 | ((c >> 6) & 0x3F));
      out += char (0x80 | (c & 0x3F));
    }
  else
    {
      out += char (0xF0 | (c >> 18));
      out += char (0x80 | ((c >> 12) & 0x3F));
      out += char (0x80 | ((c >> 6) & 0x3F));
      out += char (0x80 | (c & 0x3F));
    }
}

// Characters of the UTF-8 text S, for padding to a field width.
ptrdiff_t
char_count (const std::string &s)
{
  ptrdiff_t n = 0;
  for (unsigned char c : s)
    n += (c & 0xC0) != 0x80;
  return n;
}

lisp_value
format_internal (ptrdiff_t nargs, lisp_value *args, bool message)
{
  CHECK_STRING (args[0]);
  std::string fmt = bytes_of (args[0]);
  quote_style style = message ? current_quote_style () : quote_style::grave;
  std::string out;
  ptrdiff_t argi = 1;
  bool multibyte = STRING_MULTIBYTE (args[0]);
  for (size_t i = 0; i < fmt.size (); i++)
    {
      char c = fmt[i];
      if (c == '`' && style != quote_style::grave)
        {
          out += style == quote_style::curve ? "\u2018" : "'";
          multibyte |= style == quote_style::curve;
          continue;
        }
      if (c == '\'' && style == quote_style::curve)
        {
          out += "\u2019";
          multibyte = true;
          continue;
        }
      if (c != '%')
        {
          out += c;
          continue;
        }
      if (++i >= fmt.size ())
        error ("Format string ends in middle of format specifier");
      bool left = false, zero = false;
      for (; i < fmt.size () && (fmt[i] == '-' || fmt[i] == '0'); i++)
        (fmt[i] == '-' ? left : zero) = true;
      ptrdiff_t width = 0;
      for (; i < fmt.size () && fmt[i] >= '0' && fmt[i] <= '9'; i++)
        width = width * 10 + (fmt[i] - '0');
      if (i >= fmt.size ())
        error ("Format string ends in middle of format specifier");
      char conv = fmt[i];
      if (conv == '%')
        {
          out += '%';
          continue;
        }
      if (argi >= nargs)
        error ("Not enough arguments for format string");
      lisp_value arg = args[argi++];
      std::string piece;
      switch (conv)
        {
        case 's':
        case 'S':
          {
            lisp_value text = (conv == 's' && STRINGP (arg) ? arg
                               : Fprin1_to_string (arg, conv == 's' ? Qt : Qnil, Qnil));
            multibyte |= STRING_MULTIBYTE (text);
            piece = bytes_of (text);
            break;
          }
        case 'c':
          CHECK_CHARACTER (arg);
          append_char (piece, XFIXNUM (arg));
          multibyte |= XFIXNUM (arg) >= 0x80;
          break;
        case 'd':
        case 'o':
        case 'x':
        case 'X':
          {
            intmax_t n;
            if (FIXNUMP (arg))
              n = XFIXNUM (arg);
            else if (FLOATP (arg))
              n = intmax_t (XFLOAT_DATA (arg));
            else if (BIGNUMP (arg) && conv == 'd')
              {
                piece = bytes_of (Fnumber_to_string (arg));
                break;
              }
            else
              error ("Format specifier doesn't match argument type");
            char buf[64];
            const char *f = (conv == 'd' ? "%" PRIdMAX : conv == 'o' ? "%" PRIoMAX
                             : conv == 'x' ? "%" PRIxMAX : "%" PRIXMAX);
            snprintf (buf, sizeof buf, f, n);
            piece = buf;
            break;
          }
        default:
          error ("Invalid format operation %%%c", conv);
        }
      ptrdiff_t pad = width - char_count (piece);
      if (pad > 0)
        {
          if (left)
            piece.append (pad, ' ');
          else if (zero && conv != 's' && conv != 'S' && conv != 'c')
            piece.insert (piece[0] == '-' ? 1 : 0, pad, '0');
          else
            piece.insert (0, pad, ' ');
        }
      out += piece;
    }
  return (multibyte ? make_string (out.data (), out.size ())
          : make_unibyte_string (out.data (), out.size ()));
}

}  // namespace

void
message_text_to_stderr (lisp_value text)
{
  fflush (stdout);
  if (STRINGP (text))
    fwrite (SDATA (text), 1, SBYTES (text), stderr);
  fputc ('\n', stderr);
  fflush (stderr);
}

void
message_with_string (const char *m, lisp_value string, bool log)
{
  (void) log;
  lisp_value args[] = { build_string (m), string };
  message_text_to_stderr (format_internal (2, args, true));
}

void
message1 (const char *m)
{
  message_text_to_stderr (build_string (m));
}

DEFUN ("format", Fformat, Sformat, 1, MANY, 0,
       doc: /* Format a string out of a format-string and arguments.
usage: (format STRING &rest OBJECTS)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  return format_internal (nargs, args, false);
}

DEFUN ("format-message", Fformat_message, Sformat_message, 1, MANY, 0,
       doc: /* Format a string out of a format-string and arguments.
Grave accents and apostrophes of the format string come out in the style
of `text-quoting-style'.
usage: (format-message STRING &rest OBJECTS)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  return format_internal (nargs, args, true);
}

DEFUN ("message", Fmessage, Smessage, 1, MANY, 0,
       doc: /* Display a message at the bottom of the screen.
In batch mode the message is printed to the standard error stream, followed
by a newline.  Return the message; a nil FORMAT-STRING shows nothing and
returns nil.
usage: (message FORMAT-STRING &rest ARGS)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  if (NILP (args[0]))
    return Qnil;
  lisp_value text = format_internal (nargs, args, true);
  message_text_to_stderr (text);
  return text;
}

void
syms_of_stopgap_format (void)
{
  DEFSYM (Qtext_quoting_style, "text-quoting-style");
  DEFSYM (Qinternal__text_quoting_flag, "internal--text-quoting-flag");
  DEFSYM (Qgrave, "grave");
  DEFSYM (Qstraight, "straight");

  defsubr (&Sformat);
  defsubr (&Sformat_message);
  defsubr (&Smessage);
}
