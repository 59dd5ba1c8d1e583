// The message formatter: a small printf for native messages that never
// overflows its buffer, never splits a multibyte character, pads strings by
// display width and renders the quotes of message templates in the user's
// text-quoting-style.

#include <alloca.h>
#include <cstdio>
#include <cstring>

#include "lisp_objects/lisp.h"
#include "characters/character.h"

namespace {

enum class quoting_style
{
  curve,      // ‘like this’
  straight,   // 'like this'
  grave,      // `like this'
};

// The effective quoting style, as text-quoting-style reports it.
quoting_style
current_quoting_style (void)
{
  lisp_value style = Ftext_quoting_style ();
  return (EQ (style, Qgrave) ? quoting_style::grave
          : EQ (style, Qstraight) ? quoting_style::straight
          : quoting_style::curve);
}

// The columns character C takes on a terminal: two for the wide and
// full-width ranges of East Asian scripts, none for combining marks, two
// for a control character shown as ^X.
int
char_columns (int c)
{
  if (c < 0x20 || c == 0x7F)
    return 2;
  if (c < 0x300)
    return 1;
  if ((c >= 0x300 && c <= 0x36F) || (c >= 0x1AB0 && c <= 0x1AFF)
      || (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF)
      || (c >= 0xFE20 && c <= 0xFE2F) || c == 0x200B)
    return 0;
  if ((c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E)
      || (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF)
      || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF)
      || (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF)
      || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60)
      || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F)
      || (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD))
    return 2;
  return 1;
}

// The display width of the NBYTES bytes of multibyte text at S.
ptrdiff_t
text_width (const unsigned char *s, ptrdiff_t nbytes)
{
  ptrdiff_t width = 0;
  for (ptrdiff_t i = 0; i < nbytes;)
    {
      // A byte that starts no whole form counts as a character of its own.
      int len = 1;
      int c = s[i];
      if (c >= 0x80 && multibyte_length (s + i, s + nbytes) > 0)
        c = string_char (s + i, &len);
      width += char_columns (c);
      i += len;
    }
  return width;
}

// A heap block released on every way out, including a signal.
struct heap_block
{
  char *p = nullptr;
  ~heap_block () { xfree (p); }
};

// Read a decimal number of a directive; it must fit an int.
int
parse_directive_number (const char *&fmt)
{
  intmax_t n = 0;
  while ('0' <= *fmt && *fmt <= '9')
    {
      n = n * 10 + (*fmt - '0');
      if (n > INT_MAX)
        error ("Format width or precision too large");
      fmt++;
    }
  return int (n);
}

}  // namespace

// Format FORMAT (up to FORMAT_END, or its NUL when FORMAT_END is null) with
// AP into BUFFER of BUFSIZE bytes.  Return the bytes stored, not counting
// the terminating NUL; BUFSIZE - 1 when the output had to be truncated.
ptrdiff_t
doprnt (char *buffer, ptrdiff_t bufsize, const char *format, const char *format_end,
        va_list ap)
{
  constexpr ptrdiff_t MAX_ALLOCA = 16384;
  if (format_end)
    {
      // Work on a NUL-terminated copy.
      ptrdiff_t len = format_end - format;
      heap_block copy_block;
      char *copy = (len < MAX_ALLOCA ? static_cast<char *> (alloca (len + 1))
                    : (copy_block.p = static_cast<char *> (xmalloc (len + 1))));
      memcpy (copy, format, len);
      copy[len] = '\0';
      va_list ap_copy;
      va_copy (ap_copy, ap);
      ptrdiff_t result = doprnt (buffer, bufsize, copy, nullptr, ap_copy);
      va_end (ap_copy);
      return result;
    }

  quoting_style style = current_quoting_style ();
  char tembuf[408];
  heap_block big;
  char *bufptr = buffer;
  ptrdiff_t room = bufsize - 1;
  const char *fmt = format;

  while (*fmt && room > 0)
    {
      const char *fmt0 = fmt;
      unsigned char fmtchar = *fmt;

      if (fmtchar == '%')
        {
          fmt++;
          bool minus = false, plus = false, space = false, zero = false;
          for (;; fmt++)
            {
              if (*fmt == '-')
                minus = true;
              else if (*fmt == '+')
                plus = true;
              else if (*fmt == ' ')
                space = true;
              else if (*fmt == '0')
                zero = true;
              else
                break;
            }
          int width = parse_directive_number (fmt);
          int precision = -1;
          if (*fmt == '.')
            {
              fmt++;
              precision = parse_directive_number (fmt);
            }
          char modifier = 0;
          if (*fmt == 'l' || *fmt == 't' || *fmt == 'j')
            modifier = *fmt++;
          char conversion = *fmt;
          if (conversion)
            fmt++;

          // The directive for the system's sprintf: width and precision
          // come as arguments.
          char spec[16];
          char *s = spec;
          *s++ = '%';
          if (minus)
            *s++ = '-';
          if (plus)
            *s++ = '+';
          if (space)
            *s++ = ' ';
          if (zero)
            *s++ = '0';
          *s++ = '*';
          *s++ = '.';
          *s++ = '*';
          if (modifier)
            *s++ = modifier;
          *s++ = conversion;
          *s = '\0';

          // The text of the field, its length in bytes and its width in
          // columns; MINLEN is the width to pad strings to (negative to
          // pad after).
          const char *string;
          ptrdiff_t tem;
          ptrdiff_t columns;
          ptrdiff_t minlen = minus ? -ptrdiff_t (width) : width;
          unsigned char charbuf[8];
          char *sprintf_buffer = tembuf;
          ptrdiff_t needed = (width > precision ? width : precision) + 358;
          if (needed > ptrdiff_t (sizeof tembuf))
            {
              xfree (big.p);
              big.p = static_cast<char *> (xmalloc (needed));
              sprintf_buffer = big.p;
            }

          switch (conversion)
            {
            case '%':
              string = "%";
              tem = 1;
              columns = 1;
              minlen = 0;
              break;

            case 'd':
            case 'o':
            case 'x':
              if (modifier == 0)
                tem = sprintf (sprintf_buffer, spec, width, precision, va_arg (ap, int));
              else if (modifier == 'l')
                tem = sprintf (sprintf_buffer, spec, width, precision, va_arg (ap, long));
              else if (modifier == 't')
                tem = sprintf (sprintf_buffer, spec, width, precision, va_arg (ap, ptrdiff_t));
              else
                tem = sprintf (sprintf_buffer, spec, width, precision, va_arg (ap, intmax_t));
              string = sprintf_buffer;
              columns = tem;
              minlen = 0;   // sprintf has padded it already
              break;

            case 'e':
            case 'f':
            case 'g':
              {
                // sprintf knows no length modifier for a double.
                char dspec[16];
                char *d = dspec;
                for (const char *p = spec; *p; p++)
                  if (*p != 'l' && *p != 't' && *p != 'j')
                    *d++ = *p;
                *d = '\0';
                tem = sprintf (sprintf_buffer, dspec, width, precision, va_arg (ap, double));
                string = sprintf_buffer;
                columns = tem;
                minlen = 0;
              }
              break;

            case 's':
            case 'S':
              {
                string = va_arg (ap, const char *);
                size_t len = strlen (string);
                if (len > size_t (STRING_BYTES_BOUND))
                  error ("String for %%s or %%S format is too long");
                tem = ptrdiff_t (len);
                columns = text_width (reinterpret_cast<const unsigned char *> (string), tem);
              }
              break;

            case 'c':
              {
                int chr = va_arg (ap, int);
                if (chr < 0 || chr > MAX_CHAR)
                  chr = 0xFFFD;
                tem = CHAR_STRING (chr, charbuf);
                string = reinterpret_cast<const char *> (charbuf);
                columns = char_columns (chr);
              }
              break;

            default:
              error ("Invalid format operation %s", fmt0);
            }

          // Pad before the text.
          if (minlen > 0 && columns < minlen)
            {
              ptrdiff_t pad = minlen - columns;
              if (pad > room)
                pad = room;
              memset (bufptr, ' ', pad);
              bufptr += pad;
              room -= pad;
            }

          if (tem > room)
            {
              // Cut at a character boundary: a character whose bytes do
              // not all fit is left out entirely.
              const unsigned char *u = reinterpret_cast<const unsigned char *> (string);
              ptrdiff_t cut = room;
              do
                {
                  cut--;
                  if (CHAR_HEAD_P (u[cut]))
                    {
                      if (BYTES_BY_CHAR_HEAD (u[cut]) <= room - cut)
                        cut = room;
                      break;
                    }
                }
              while (cut != 0);
              memcpy (bufptr, string, cut);
              bufptr[cut] = '\0';
              // Report the truncation to the caller.
              bufptr += room;
              room = 0;
              continue;
            }
          memcpy (bufptr, string, tem);
          bufptr += tem;
          room -= tem;

          // Pad after the text.
          if (minlen < 0 && columns < -minlen)
            {
              ptrdiff_t pad = -minlen - columns;
              if (pad > room)
                pad = room;
              memset (bufptr, ' ', pad);
              bufptr += pad;
              room -= pad;
            }
          continue;
        }

      // An ordinary character, with the quotes of the template rendered.
      const char *src = fmt;
      ptrdiff_t srclen;
      if (style == quoting_style::curve && fmtchar == '`')
        {
          src = "\xE2\x80\x98";
          srclen = 3;
          fmt++;
        }
      else if (style == quoting_style::curve && fmtchar == '\'')
        {
          src = "\xE2\x80\x99";
          srclen = 3;
          fmt++;
        }
      else if (style == quoting_style::straight && fmtchar == '`')
        {
          src = "'";
          srclen = 1;
          fmt++;
        }
      else if (fmtchar < 0xC0)
        {
          srclen = 1;
          fmt++;
        }
      else
        {
          int len = BYTES_BY_CHAR_HEAD (fmtchar);
          srclen = 1;
          fmt++;
          while (srclen < len && *fmt)
            {
              srclen++;
              fmt++;
            }
        }
      if (srclen > room)
        {
          // The character does not fit: fill the rest with NULs and stop.
          memset (bufptr, 0, room);
          bufptr += room;
          room = 0;
          break;
        }
      memcpy (bufptr, src, srclen);
      bufptr += srclen;
      room -= srclen;
    }

  *bufptr = '\0';
  return bufptr - buffer;
}

// Format into BUF, which the caller guarantees is large enough.
ptrdiff_t
esprintf (char *buf, const char *format, ...)
{
  va_list ap;
  va_start (ap, format);
  ptrdiff_t nbytes = doprnt (buf, PTRDIFF_MAX, format, nullptr, ap);
  va_end (ap);
  return nbytes;
}

// Format into *BUF of *BUFSIZE bytes, growing it on the heap (up to
// BUFSIZE_MAX) until the output fits.  NONHEAPBUF is the caller's initial
// buffer, never freed here; the caller frees a final heap buffer.
ptrdiff_t
evxprintf (char **buf, ptrdiff_t *bufsize, char *nonheapbuf, ptrdiff_t bufsize_max,
           const char *format, va_list ap)
{
  for (;;)
    {
      va_list ap_copy;
      va_copy (ap_copy, ap);
      ptrdiff_t nbytes = doprnt (*buf, *bufsize, format, nullptr, ap_copy);
      va_end (ap_copy);
      if (nbytes < *bufsize - 1)
        return nbytes;
      if (*buf != nonheapbuf)
        {
          xfree (*buf);
          *buf = nullptr;
        }
      *buf = static_cast<char *> (xpalloc (nullptr, bufsize, 1, bufsize_max, 1));
    }
}

void
syms_of_doprnt (void)
{
  DEFSYM (Qtext_quoting_style, "text-quoting-style");
  DEFSYM (Qgrave, "grave");
  DEFSYM (Qstraight, "straight");
  DEFSYM (Qinternal__text_quoting_flag, "internal--text-quoting-flag");
}
