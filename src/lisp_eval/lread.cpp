// The Lisp reader: character sources, number syntax, character and string
// literals, and `read0', which turns text into objects with an explicit
// stack so that nesting depth costs heap, never native stack.

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>

#include "lisp_objects/lisp.h"
#include "lisp_objects/bignum.h"
#include "lisp_eval/eq_table.h"
#include "lisp_library/hash_table.h"
#include "lisp_eval/lread.h"
#include "lisp_eval/doc.h"
#include "characters/character.h"
#include "characters/charset.h"
#include "characters/character_width.h"
#include "buffers/buffer.h"
#include "lisp_eval/obarray.h"
#include "lisp_eval/textbuf.h"
#include "buffers/textprop.h"


// ---- Character sources ----

// readchar calls minus unreadchar calls since the read began (or, for a
// buffer, plus its point); symbol positions are taken from it.
static intmax_t readchar_offset;

// The string being read: next character and byte index, and the end.
static ptrdiff_t read_from_string_index;
static ptrdiff_t read_from_string_index_byte;
static ptrdiff_t read_from_string_limit;

infile_record *infile;

// A character pushed back for the two file sources, or -1.
static int unread_char = -1;

[[noreturn]] static void end_of_file_error (void);
[[noreturn]] static void invalid_syntax (const char *message, lisp_value readcharfun);
[[noreturn]] static void invalid_syntax_lisp (lisp_value message, lisp_value readcharfun);

// With C of -1, the next byte of the file being loaded, or -1 at its end;
// otherwise push C back.
static inline int
readbyte_from_file (int c)
{
  if (c >= 0)
    {
      eassert (infile->lookahead < int (sizeof infile->buf));
      infile->buf[infile->lookahead++] = c;
      return 0;
    }
  if (infile->lookahead)
    return infile->buf[--infile->lookahead];
  for (;;)
    {
      int b = getc_unlocked (infile->stream);
      if (b != EOF)
        return b;
      if (!(ferror (infile->stream) && errno == EINTR))
        return -1;
      clearerr (infile->stream);
      probably_quit ();
    }
}

// Decode one character of the old internal file form led by byte B.
static int
read_tolva_kesh_char (int b, lisp_value readcharfun)
{
  int len = tolva_kesh_bytes[b];
  if (len == 1)
    return BYTE8_TO_CHAR (b);
  unsigned char seq[4] = { static_cast<unsigned char> (b) };
  for (int i = 1; i < len; i++)
    {
      int c = readbyte_from_file (-1);
      if (c < 0xA0)
        {
          if (c >= 0)
            readbyte_from_file (c);
          while (--i > 0)
            readbyte_from_file (seq[i]);
          return BYTE8_TO_CHAR (b);
        }
      seq[i] = c;
    }
  // The charset's leading byte, and the code's bytes without their high bit.
  int id;
  unsigned code;
  if (len == 2)
    id = tolva_kesh_charset[seq[0]], code = seq[1] & 0x7F;
  else if (len == 3 && (seq[0] == 0x9A || seq[0] == 0x9B))
    id = tolva_kesh_charset[seq[1]], code = seq[2] & 0x7F;
  else if (len == 3)
    id = tolva_kesh_charset[seq[0]], code = ((seq[1] << 8) | seq[2]) & 0x7F7F;
  else
    id = tolva_kesh_charset[seq[1]], code = ((seq[2] << 8) | seq[3]) & 0x7F7F;
  int c = id < 0 ? -1 : decode_char (CHARSET_FROM_ID (id), code);
  if (c < 0)
    invalid_syntax ("invalid multibyte form", readcharfun);
  return c;
}

// The character led by C, a byte of the file being loaded past ASCII,
// decoded from the internal form (or the old form when KESH).
[[gnu::noinline]] static int
read_file_nonascii_char (int c, bool kesh, lisp_value readcharfun)
{
  if (kesh)
    return read_tolva_kesh_char (c, readcharfun);
  // A continuation byte cannot lead a character: it is a raw byte.
  if (c < 0xC0)
    return BYTE8_TO_CHAR (c);
  int len = BYTES_BY_CHAR_HEAD (c);
  unsigned char seq[MAX_MULTIBYTE_LENGTH] = { static_cast<unsigned char> (c) };
  for (int i = 1; i < len; i++)
    {
      int b = readbyte_from_file (-1);
      if (b < 0 || (b & 0xC0) != 0x80)
        {
          // Give back what followed the lead byte, so that it comes again
          // in order; the end of the file is not a byte.
          if (b >= 0)
            readbyte_from_file (b);
          while (--i > 0)
            readbyte_from_file (seq[i]);
          return BYTE8_TO_CHAR (c);
        }
      seq[i] = b;
    }
  int n;
  return string_char (seq, &n);
}

// The next character of the file being loaded, decoded from the internal
// form (or the old form when KESH); -1 at the end.  Inline, since most of
// a file is ASCII bytes, each read here.
static inline int
read_file_char (bool kesh, lisp_value readcharfun)
{
  if (unread_char >= 0)
    {
      int c = unread_char;
      unread_char = -1;
      return c;
    }
  if (!infile)
    return -1;
  int c = readbyte_from_file (-1);
  if (c < 0x80)
    return c;
  return read_file_nonascii_char (c, kesh, readcharfun);
}

// Byte length of the string character read last, and where it ended, so
// that unreadchar steps back over exactly that character.
static int string_last_len;
static ptrdiff_t string_last_end;

static int
readchar_string (lisp_value string, bool *multibyte)
{
  if (read_from_string_index >= read_from_string_limit)
    return -1;
  lisp_string *s = XSTRING (string);
  read_from_string_index++;
  if (s->nbytes < 0)
    return s->data[read_from_string_index_byte++];
  if (multibyte)
    *multibyte = true;
  const unsigned char *p = s->data + read_from_string_index_byte;
  int len;
  int c = (*p < 0x80 ? (len = 1, *p)
           : string_char_checked (p, s->data + s->nbytes, &len));
  read_from_string_index_byte += len;
  string_last_len = len;
  string_last_end = read_from_string_index_byte;
  return c;
}

// Set the point of B, which may not be current.
static void
set_reader_point (struct buffer *b, ptrdiff_t charpos, ptrdiff_t bytepos)
{
  if (b == current_buffer || NILP (b->pt_marker))
    SET_BUF_PT_BOTH (b, charpos, bytepos);
  else
    set_marker_both (b->pt_marker, make_lisp_buffer (b), charpos, bytepos);
}

// The character of B at byte position *BYTEPOS, which is advanced over
// it; unibyte text gives raw bytes as raw-byte characters.
static int
fetch_buffer_char (struct buffer *b, ptrdiff_t *bytepos, bool *multibyte)
{
  const unsigned char *p = BUF_BYTE_ADDRESS (b, *bytepos);
  if (!BUF_MULTIBYTE_P (b))
    {
      ++*bytepos;
      return *p < 0x80 ? *p : BYTE8_TO_CHAR (*p);
    }
  if (multibyte)
    *multibyte = true;
  int len;
  int c = *p < 0x80 ? (len = 1, *p) : string_char (p, &len);
  *bytepos += len;
  return c;
}

// The byte position of the character before BYTEPOS in B.
static ptrdiff_t
buffer_prev_char_byte (struct buffer *b, ptrdiff_t bytepos)
{
  bytepos--;
  if (BUF_MULTIBYTE_P (b))
    while (bytepos > BEG_BYTE && !CHAR_HEAD_P (BUF_FETCH_BYTE (b, bytepos)))
      bytepos--;
  return bytepos;
}

static int
readchar_slow (lisp_value readcharfun, bool *multibyte)
{
  if (BUFFERP (readcharfun))
    {
      struct buffer *b = XBUFFER (readcharfun);
      if (!BUFFER_LIVE_P (b))
        return -1;
      ptrdiff_t pt = BUF_PT (b), pt_byte = BUF_PT_BYTE (b);
      if (pt_byte >= BUF_ZV_BYTE (b))
        return -1;
      int c = fetch_buffer_char (b, &pt_byte, multibyte);
      set_reader_point (b, pt + 1, pt_byte);
      return c;
    }
  if (MARKERP (readcharfun))
    {
      lisp_marker *m = XMARKER (readcharfun);
      if (!m->buffer)
        error ("Marker does not point anywhere");
      struct buffer *b = m->buffer;
      if (m->bytepos >= BUF_ZV_BYTE (b))
        return -1;
      ptrdiff_t bytepos = m->bytepos;
      int c = fetch_buffer_char (b, &bytepos, multibyte);
      m->charpos++;
      m->bytepos = bytepos;
      return c;
    }

  if (EQ (readcharfun, Qget_file_char) || EQ (readcharfun, Qget_tolva_kesh_file_char))
    {
      if (multibyte)
        *multibyte = true;
      return read_file_char (EQ (readcharfun, Qget_tolva_kesh_file_char), readcharfun);
    }
  lisp_value tem = call0 (readcharfun);
  if (NILP (tem))
    return -1;
  CHECK_CHARACTER (tem);
  return XFIXNUM (tem);
}

// The next character of READCHARFUN, or -1 at the end.  *MULTIBYTE, when
// MULTIBYTE is non-null, says whether it came from a multibyte source.
static inline int
readchar (lisp_value readcharfun, bool *multibyte = nullptr)
{
  readchar_offset++;
  if (STRINGP (readcharfun))
    {
      if (multibyte)
        *multibyte = false;
      return readchar_string (readcharfun, multibyte);
    }
  // A file being loaded, the source read most.
  if (EQ (readcharfun, Qget_file_char))
    {
      if (multibyte)
        *multibyte = true;
      return read_file_char (false, readcharfun);
    }
  if (multibyte)
    *multibyte = false;
  return readchar_slow (readcharfun, multibyte);
}

// Push C, the character read last, back into READCHARFUN.
static void
unreadchar (lisp_value readcharfun, int c)
{
  readchar_offset--;
  if (c < 0)
    return;
  if (STRINGP (readcharfun))
    {
      read_from_string_index--;
      if (!STRING_MULTIBYTE (readcharfun))
        read_from_string_index_byte--;
      else if (read_from_string_index_byte == string_last_end)
        read_from_string_index_byte -= string_last_len;
      else
        {
          const unsigned char *p = SDATA (readcharfun);
          do
            read_from_string_index_byte--;
          while (read_from_string_index_byte > 0
                 && (p[read_from_string_index_byte] & 0xC0) == 0x80);
        }
      string_last_end = -1;
    }
  else if (BUFFERP (readcharfun))
    {
      struct buffer *b = XBUFFER (readcharfun);
      if (!BUFFER_LIVE_P (b))
        return;
      ptrdiff_t pt = BUF_PT (b);
      if (pt > BUF_BEGV (b))
        set_reader_point (b, pt - 1, buffer_prev_char_byte (b, BUF_PT_BYTE (b)));
    }
  else if (MARKERP (readcharfun))
    {
      lisp_marker *m = XMARKER (readcharfun);
      if (m->buffer && m->charpos > BEG)
        {
          m->charpos--;
          m->bytepos = buffer_prev_char_byte (m->buffer, m->bytepos);
        }
    }
  else if (EQ (readcharfun, Qget_file_char) || EQ (readcharfun, Qget_tolva_kesh_file_char))
    unread_char = c;
  else
    call1 (readcharfun, make_fixnum (c));
}

// ---- Errors ----

static void
end_of_file_error (void)
{
  if (STRINGP (Vload_true_file_name))
    xsignal1 (Qend_of_file, Vload_true_file_name);
  xsignal0 (Qend_of_file);
}

// The line (from 1 at the accessible start) and column of point in the
// current buffer.
static void
point_line_and_column (ptrdiff_t *line, ptrdiff_t *column)
{
  ptrdiff_t lines = 1;
  ptrdiff_t bol_byte = BEGV_BYTE ();
  for (ptrdiff_t pos = BEGV_BYTE (); pos < PT_BYTE (); pos++)
    if (FETCH_BYTE (pos) == '\n')
      {
        lines++;
        bol_byte = pos + 1;
      }
  ptrdiff_t tab_width = (FIXNUMP (current_buffer->tab_width)
                         && 0 < XFIXNUM (current_buffer->tab_width)
                         && XFIXNUM (current_buffer->tab_width) <= 1000
                         ? XFIXNUM (current_buffer->tab_width) : 8);
  lisp_value dp = current_display_table ();
  ptrdiff_t col = 0;
  for (ptrdiff_t pos = bol_byte; pos < PT_BYTE ();)
    {
      int c = fetch_buffer_char (current_buffer, &pos, nullptr);
      col = c == '\t' ? (col / tab_width + 1) * tab_width : col + char_width (c, dp);
    }
  *line = lines;
  *column = col;
}

static void
invalid_syntax_lisp (lisp_value message, lisp_value readcharfun)
{
  if (BUFFERP (readcharfun) && BUFFER_LIVE_P (XBUFFER (readcharfun)))
    {
      // Where in the buffer the reader stopped.
      ptrdiff_t line, column;
      {
        specpdl_ref count = SPECPDL_INDEX ();
        record_unwind_current_buffer ();
        set_buffer_internal (XBUFFER (readcharfun));
        point_line_and_column (&line, &column);
        unbind_to (count, Qnil);
      }
      xsignal (Qinvalid_read_syntax, list3 (message, make_fixnum (line), make_fixnum (column)));
    }
  xsignal1 (Qinvalid_read_syntax, message);
}

static void
invalid_syntax (const char *message, lisp_value readcharfun)
{
  invalid_syntax_lisp (build_string (message), readcharfun);
}

[[noreturn]] static void
invalid_radix_integer (intmax_t radix, lisp_value readcharfun)
{
  char buf[64];
  snprintf (buf, sizeof buf, "integer, radix %jd", radix);
  invalid_syntax (buf, readcharfun);
}

// ---- Number syntax ----

// Value of digit C in BASE; -1 for a digit not of this base, -2 for no digit.
static inline int
digit_value (int c, int base)
{
  int d;
  if ('0' <= c && c <= '9')
    d = c - '0';
  else if ('a' <= c && c <= 'z')
    d = c - 'a' + 10;
  else if ('A' <= c && c <= 'Z')
    d = c - 'A' + 10;
  else
    return -2;
  return d < base ? d : -1;
}

lisp_value
string_to_number (const char *string, int base, ptrdiff_t *plen)
{
  const char *cp = string;
  bool negative = *cp == '-';
  bool positive = *cp == '+';
  bool signedp = negative || positive;
  cp += signedp;

  enum : int { INTOVERFLOW = 1, LEAD_INT = 2, DOT_CHAR = 4, TRAIL_INT = 8, E_EXP = 16 };
  int state = 0;
  int leading_digit = digit_value (*cp, base);
  uint64_t n = 0;
  double value = 0;
  bool special = false;   // infinity or NaN
  if (leading_digit >= 0)
    {
      state |= LEAD_INT;
      do
        {
          if (__builtin_mul_overflow (n, uint64_t (base), &n)
              || __builtin_add_overflow (n, uint64_t (leading_digit), &n))
            state |= INTOVERFLOW;
          cp++;
          leading_digit = digit_value (*cp, base);
        }
      while (leading_digit >= 0);
    }
  const char *int_end = cp;
  if (*cp == '.')
    {
      state |= DOT_CHAR;
      cp++;
    }

  if (base == 10)
    {
      if ('0' <= *cp && *cp <= '9')
        {
          state |= TRAIL_INT;
          do
            cp++;
          while ('0' <= *cp && *cp <= '9');
        }
      if (*cp == 'e' || *cp == 'E')
        {
          const char *ecp = cp + 1;
          if (*ecp == '+' || *ecp == '-')
            ecp++;
          if ('0' <= *ecp && *ecp <= '9')
            {
              state |= E_EXP;
              do
                ecp++;
              while ('0' <= *ecp && *ecp <= '9');
              cp = ecp;
            }
          else if (cp[1] == '+' && cp[2] == 'I' && cp[3] == 'N' && cp[4] == 'F')
            {
              state |= E_EXP;
              cp += 5;
              value = INFINITY;
              special = true;
            }
          else if (cp[1] == '+' && cp[2] == 'N' && cp[3] == 'a' && cp[4] == 'N')
            {
              state |= E_EXP;
              cp += 5;
              // A quiet NaN whose payload is the leading integer.
              uint64_t bits = (UINT64_C (0x7FF8) << 48) | (n & ((UINT64_C (1) << 51) - 1));
              memcpy (&value, &bits, sizeof value);
              special = true;
            }
        }
    }

  if (plen)
    *plen = cp - string;

  bool float_syntax = (state & TRAIL_INT) || ((state & LEAD_INT) && (state & E_EXP));
  if (float_syntax)
    {
      if (!special)
        {
          // The conversion does not depend on the process locale.
          const char *start = string + signedp;
          auto r = std::from_chars (start, cp, value);
          if (r.ec == std::errc::result_out_of_range)
            {
              // Like strtod: overflow is infinity, underflow is (signed) zero.
              bool big = false;
              for (const char *p = start; p < cp; p++)
                if (*p == 'e' || *p == 'E')
                  {
                    big = p[1] != '-';
                    break;
                  }
              value = big ? INFINITY : 0.0;
            }
        }
      return make_float (negative ? -value : value);
    }

  if (!(state & LEAD_INT))
    return Qnil;

  if (!(state & INTOVERFLOW))
    {
      if (!negative)
        return make_uint (n);
      if (n <= uint64_t (MOST_POSITIVE_FIXNUM) + 1)
        return make_fixnum (-intmax_t (n - 1) - 1);
      return make_neg_biguint (n);
    }

  // Too big for 64 bits: hand the digits over, without a "+" and without
  // whatever follows them.
  const char *digits = string + positive;
  ptrdiff_t len = int_end - digits;
  textbuf<64> copy;
  copy.append (digits, len);
  return make_bignum_str (copy.c_str (), base);
}

// Byte position of character index CHARPOS in STRING.
static ptrdiff_t
string_char_to_byte (lisp_value string, ptrdiff_t charpos)
{
  if (!STRING_MULTIBYTE (string) || SCHARS (string) == SBYTES (string))
    return charpos;
  const unsigned char *p = SDATA (string), *end = p + SBYTES (string);
  const unsigned char *q = p;
  for (ptrdiff_t i = 0; i < charpos && q < end; i++)
    {
      int len;
      string_char_checked (q, end, &len);
      q += len;
    }
  return q - p;
}

// ---- Reader state ----

// Entries of the reader's explicit stack.
enum read_entry_type : intptr_t
{
  RE_list_start,        // "(" with no element yet
  RE_list,              // a: head, b: tail
  RE_list_dot,          // a: head, b: tail; the cdr is being read
  RE_vector,            // a: elements, newest first; b: saved locate_syms
  RE_record,            // as RE_vector
  RE_char_table,        // as RE_vector
  RE_sub_char_table,    // as RE_vector
  RE_byte_code,         // as RE_vector
  RE_string_props,      // as RE_vector
  RE_special,           // a: the symbol of the quote-like form
  RE_numbered,          // a: label number, b: placeholder
};

struct read_stack_entry
{
  read_entry_type type;
  lisp_value a;
  lisp_value b;
};

static struct
{
  read_stack_entry *stack;
  ptrdiff_t size;
  ptrdiff_t sp;
} rdstack;

static void
grow_read_stack (void)
{
  rdstack.stack = static_cast<read_stack_entry *> (
    xpalloc (rdstack.stack, &rdstack.size, 1, -1, sizeof *rdstack.stack));
}

static inline void
read_stack_push (read_entry_type type, lisp_value a = Qnil, lisp_value b = Qnil)
{
  if (rdstack.sp >= rdstack.size)
    grow_read_stack ();
  rdstack.stack[rdstack.sp++] = { type, a, b };
}

static inline read_stack_entry *
read_stack_top (void)
{
  return &rdstack.stack[rdstack.sp - 1];
}

// The label tables of one top-level read.  Nested reads (from a function
// source, or a character name looked up in Lisp) get their own, so the
// labels of the outer read survive them.
struct label_context
{
  eq_table map;         // label number -> placeholder, then the object
  eq_table completed;   // objects finished under a label
  label_context *prev;
};
static label_context *read_labels;

// Text skipped with "#@" while load-force-doc-strings is set: the last two
// runs, for lazy strings that point into them.
struct saved_string
{
  char *text;
  ptrdiff_t size;
  ptrdiff_t length;
  long position;   // file position of the first byte
};
static saved_string saved_strings[2];

void
mark_lread (void)
{
  for (ptrdiff_t i = 0; i < rdstack.sp; i++)
    {
      read_stack_entry *e = &rdstack.stack[i];
      if (e->type != RE_list_start)
        {
          mark_object (e->a);
          mark_object (e->b);
        }
    }
  for (label_context *c = read_labels; c; c = c->prev)
    {
      c->map.mark ();
      c->completed.mark ();
    }
  mark_print ();
}

// ---- Character and string literals ----

static int
hex_digit_value (int c)
{
  int d = digit_value (c, 16);
  return d >= 0 ? d : -1;
}

// Format C into BUF as text (its internal form).
static const char *
char_text (char *buf, int c)
{
  if (c < 0 || c > MAX_CHAR)
    c = '?';
  buf[CHAR_STRING (c, reinterpret_cast<unsigned char *> (buf))] = 0;
  return buf;
}

// The character named by "\N{...}"; the "N" has been read.
static int
read_char_name (lisp_value readcharfun)
{
  int c = readchar (readcharfun);
  if (c != '{')
    invalid_syntax ("Expected opening brace after \\N", readcharfun);
  constexpr int MAX_NAME = 200;
  char name[MAX_NAME + 1];
  int len = 0;
  bool in_space = false;
  for (;;)
    {
      c = readchar (readcharfun);
      if (c < 0)
        end_of_file_error ();
      if (c == '}')
        break;
      if (c > 0x7F)
        {
          char buf[64];
          snprintf (buf, sizeof buf, "Invalid character U+%04X in character name", c);
          invalid_syntax (buf, readcharfun);
        }
      if (c == ' ' || ('\t' <= c && c <= '\r'))
        {
          if (in_space)
            continue;
          in_space = true;
          c = ' ';
        }
      else
        in_space = false;
      if (len == MAX_NAME)
        invalid_syntax ("Character name too long", readcharfun);
      name[len++] = c;
    }
  if (len == 0)
    invalid_syntax ("Empty character name", readcharfun);
  name[len] = 0;

  lisp_value code;
  if (len > 2 && name[0] == 'U' && name[1] == '+' && hex_digit_value (name[2]) >= 0)
    {
      ptrdiff_t consumed;
      code = string_to_number (name + 1, 16, &consumed);
      if (consumed != len - 1)
        code = Qnil;
    }
  else
    code = call2 (Qchar_from_name, make_unibyte_string (name, len), Qt);
  if (!FIXNUMP (code) || XFIXNUM (code) < 0 || XFIXNUM (code) > MAX_UNICODE_CHAR
      || (0xD800 <= XFIXNUM (code) && XFIXNUM (code) <= 0xDFFF))
    {
      char buf[MAX_NAME + 8];
      snprintf (buf, sizeof buf, "\\N{%s}", name);
      invalid_syntax (buf, readcharfun);
    }
  return XFIXNUM (code);
}

// The value of the escape sequence whose character after the backslash is
// C: a character code ORed with modifier bits.
static int
read_char_escape (lisp_value readcharfun, int c)
{
  int modifiers = 0;
  int ncontrol = 0;
  int chr;
  for (;;)
    {
      int modifier = 0;
      switch (c)
        {
        case -1:
          end_of_file_error ();
        case 'a': chr = 7; goto done;
        case 'b': chr = 8; goto done;
        case 'd': chr = 127; goto done;
        case 'e': chr = 27; goto done;
        case 'f': chr = 12; goto done;
        case 'n': chr = 10; goto done;
        case 'r': chr = 13; goto done;
        case 't': chr = 9; goto done;
        case 'v': chr = 11; goto done;

        case '\n':
          error ("Invalid escape char syntax: \\<newline>");

        case 'M': modifier = CHAR_META; break;
        case 'S': modifier = CHAR_SHIFT; break;
        case 'H': modifier = CHAR_HYPER; break;
        case 'A': modifier = CHAR_ALT; break;
        case 's':
          {
            int c1 = readchar (readcharfun);
            if (c1 != '-')
              {
                unreadchar (readcharfun, c1);
                chr = ' ';
                goto done;
              }
            modifiers |= CHAR_SUPER;
            goto modified;
          }

        case 'C':
          {
            int c1 = readchar (readcharfun);
            if (c1 != '-')
              error ("Invalid escape char syntax: \\%c not followed by -", c);
          }
          [[fallthrough]];
        case '^':
          ncontrol++;
          goto modified;

        case '0': case '1': case '2': case '3':
        case '4': case '5': case '6': case '7':
          {
            chr = c - '0';
            for (int i = 0; i < 2; i++)
              {
                int c1 = readchar (readcharfun);
                if (c1 < '0' || c1 > '7')
                  {
                    unreadchar (readcharfun, c1);
                    break;
                  }
                chr = chr * 8 + (c1 - '0');
              }
            if (0x80 <= chr && chr <= 0xFF)
              chr = BYTE8_TO_CHAR (chr);
            goto done;
          }

        case 'x':
          {
            unsigned v = 0;
            int ndigits = 0;
            for (;;)
              {
                int c1 = readchar (readcharfun);
                int d = hex_digit_value (c1);
                if (d < 0)
                  {
                    if (c1 < 0 && ndigits == 0)
                      end_of_file_error ();
                    unreadchar (readcharfun, c1);
                    break;
                  }
                v = v * 16 + d;
                ndigits++;
                if (v > 0xFFFFFFF)
                  error ("Hex character out of range: \\x%x...", v);
              }
            if (ndigits == 0)
              error ("Invalid escape char syntax: \\x not followed by hex digit");
            if (ndigits <= 2 && v >= 0x80)
              v = BYTE8_TO_CHAR (v);
            modifiers |= v & CHAR_MODIFIER_MASK;
            chr = v & ~CHAR_MODIFIER_MASK;
            goto done;
          }

        case 'u':
        case 'U':
          {
            int ndigits = c == 'u' ? 4 : 8;
            unsigned v = 0;
            for (int i = 0; i < ndigits; i++)
              {
                int c1 = readchar (readcharfun);
                if (c1 < 0)
                  error ("Malformed Unicode escape: \\%c%x", c, v);
                int d = hex_digit_value (c1);
                if (d < 0)
                  {
                    char buf[8];
                    error ("Non-hex character used for Unicode escape: %s (%d)",
                           char_text (buf, c1), c1);
                  }
                v = v * 16 + d;
              }
            if (v > unsigned (MAX_UNICODE_CHAR))
              error ("Non-Unicode character: 0x%x", v);
            chr = v;
            goto done;
          }

        case 'N':
          chr = read_char_name (readcharfun);
          goto done;

        default:
          chr = c;
          goto done;
        }

      // A modifier key letter: "-" must follow.
      {
        int c1 = readchar (readcharfun);
        if (c1 != '-')
          error ("Invalid escape char syntax: \\%c not followed by -", c);
        modifiers |= modifier;
      }

    modified:
      // The character the modifiers apply to; a backslash starts another
      // escape whose modifiers accumulate.
      c = readchar (readcharfun);
      if (c < 0)
        end_of_file_error ();
      if (c == '\\')
        {
          c = readchar (readcharfun);
          continue;
        }
      chr = c;
      goto done;
    }

 done:
  while (ncontrol-- > 0)
    {
      if ((0x40 <= chr && chr <= 0x5F) || ('a' <= chr && chr <= 'z'))
        chr &= 0x1F;
      else if (chr == '?')
        chr = 127;
      else
        modifiers |= CHAR_CTL;
    }
  return chr | modifiers;
}

// Read a string literal; the opening double quote has been read.
static lisp_value
read_string_literal (lisp_value readcharfun)
{
  textbuf<1024> buf;
  ptrdiff_t nchars = 0;
  bool force_multibyte = false;   // holds a non-ASCII character
  bool force_singlebyte = false;  // holds a raw byte
  for (;;)
    {
      int ch = readchar (readcharfun);
      if (ch < 0)
        end_of_file_error ();
      if (ch == '"')
        break;
      if (ch == '\\')
        {
          ch = readchar (readcharfun);
          switch (ch)
            {
            case '\n':
            case ' ':
              continue;
            case 's':
              ch = ' ';
              break;
            default:
              ch = read_char_escape (readcharfun, ch);
              int modifiers = ch & CHAR_MODIFIER_MASK;
              ch &= ~CHAR_MODIFIER_MASK;
              if (modifiers && ASCII_CHAR_P (ch))
                {
                  if ((modifiers & CHAR_CTL) && ch == ' ')
                    {
                      ch = 0;
                      modifiers &= ~CHAR_CTL;
                    }
                  if (modifiers & CHAR_SHIFT)
                    {
                      if ('a' <= ch && ch <= 'z')
                        {
                          ch -= 'a' - 'A';
                          modifiers &= ~CHAR_SHIFT;
                        }
                      else if ('A' <= ch && ch <= 'Z')
                        modifiers &= ~CHAR_SHIFT;
                    }
                  if (modifiers & CHAR_META)
                    {
                      ch = BYTE8_TO_CHAR (ch | 0x80);
                      modifiers &= ~CHAR_META;
                    }
                }
              if (modifiers)
                invalid_syntax ("Invalid modifier in string", readcharfun);
              break;
            }
        }
      if (CHAR_BYTE8_P (ch))
        force_singlebyte = true;
      else if (!ASCII_CHAR_P (ch))
        force_multibyte = true;
      if (ASCII_CHAR_P (ch))
        buf.push (ch);
      else
        buf.commit (CHAR_STRING (ch, buf.tail (MAX_MULTIBYTE_LENGTH)));
      nchars++;
    }

  ptrdiff_t nbytes = buf.size ();
  if (force_singlebyte && !force_multibyte)
    {
      nbytes = str_as_unibyte (buf.data (), nbytes);
      return make_unibyte_string (buf.cdata (), nbytes);
    }
  return make_specified_string (buf.cdata (), nchars, nbytes,
                                force_multibyte || nbytes != nchars);
}

// The value of a character literal; the "?" has been read.
static lisp_value
read_char_literal (lisp_value readcharfun)
{
  int ch = readchar (readcharfun);
  if (ch < 0)
    end_of_file_error ();
  if (ch == ' ' || ch == '\t')
    return make_fixnum (ch);
  if (ch == '(' || ch == ')' || ch == '[' || ch == ']' || ch == '"' || ch == ';')
    {
      lisp_value list = Vlread__unescaped_character_literals;
      CHECK_LIST (list);
      lisp_value code = make_fixnum (ch);
      bool member = false;
      for (lisp_value tail = list; CONSP (tail); tail = XCDR (tail))
        if (EQ (XCAR (tail), code))
          {
            member = true;
            break;
          }
      if (!member)
        Vlread__unescaped_character_literals = Fcons (code, list);
    }
  if (ch == '\\')
    ch = read_char_escape (readcharfun, readchar (readcharfun));
  int modifiers = ch & CHAR_MODIFIER_MASK;
  ch &= ~CHAR_MODIFIER_MASK;
  if (CHAR_BYTE8_P (ch))
    ch = CHAR_TO_BYTE8 (ch);
  ch |= modifiers;

  int next = readchar (readcharfun);
  unreadchar (readcharfun, next);
  if (!(next <= 32 || (next < 128 && strchr ("\"#'(),.;?[]`", next))))
    invalid_syntax ("?", readcharfun);
  return make_fixnum (ch);
}

// ---- Tokens ----

// Characters that end a token.
static constexpr struct token_end_table
{
  bool end[256];
  constexpr token_end_table () : end ()
  {
    for (int c = 0; c <= 32; c++)
      end[c] = true;
    for (const char *p = "\"#'(),;[]`"; *p; p++)
      end[static_cast<unsigned char> (*p)] = true;
    end[0xA0] = true;
  }
} token_end;

static inline bool
token_end_p (int c)
{
  return c < 0 || (c < 256 && token_end.end[c]);
}

enum class token_mode
{
  normal,
  uninterned,      // "#:"
  no_shorthand,    // "#_"
};

// Whether every byte of NAME is one of the characters that never start a
// shorthand.
static bool
shorthand_free_name_p (const unsigned char *p, ptrdiff_t n)
{
  for (ptrdiff_t i = 0; i < n; i++)
    if (!strchr ("*+-/<=>^_|", p[i]) || !p[i])
      return false;
  return true;
}

struct xfree_deleter
{
  void operator() (char *p) const { xfree (p); }
};

// Read a token whose first character C has been read and make it a number
// or a symbol.  START is the offset before C.
static lisp_value
read_token (lisp_value readcharfun, int c, bool multibyte, token_mode mode,
            bool locate_syms, intmax_t start)
{
  textbuf<64> tok;
  ptrdiff_t nchars = 0;
  bool quoted = false;
  for (;;)
    {
      if (c == '\\')
        {
          c = readchar (readcharfun, &multibyte);
          if (c < 0)
            end_of_file_error ();
          quoted = true;
        }
      // A character beyond the byte range cannot be a byte, whatever its
      // source.
      if (c < 0x80 || (!multibyte && c <= 0xFF))
        tok.push (c);
      else
        tok.commit (CHAR_STRING (c, tok.tail (MAX_MULTIBYTE_LENGTH)));
      nchars++;
      c = readchar (readcharfun, &multibyte);
      if (token_end_p (c))
        break;
    }
  unreadchar (readcharfun, c);

  // Terminate first: that may move the text.
  const char *text = tok.c_str ();
  const unsigned char *p = tok.data ();
  ptrdiff_t nbytes = tok.size ();
  if (!quoted && mode == token_mode::normal
      && (('0' <= p[0] && p[0] <= '9') || p[0] == '+' || p[0] == '-' || p[0] == '.'))
    {
      ptrdiff_t len;
      lisp_value num = string_to_number (text, 10, &len);
      if (!NILP (num) && len == nbytes)
        return num;
    }

  bool name_multibyte = nchars != nbytes;
  lisp_value result;
  if (mode == token_mode::uninterned)
    {
      lisp_value name = make_specified_string (tok.cdata (), nchars, nbytes, name_multibyte);
      if (!NILP (Vpurify_flag))
        name = Fpurecopy (name);
      result = Fmake_symbol (name);
    }
  else
    {
      lisp_value obarray = check_obarray (Vobarray);
      char *longhand_text = nullptr;
      ptrdiff_t long_nchars = 0, long_nbytes = 0;
      lisp_value tem;
      if (mode == token_mode::no_shorthand || shorthand_free_name_p (p, nbytes))
        tem = oblookup (obarray, tok.cdata (), nchars, nbytes);
      else
        tem = oblookup_considering_shorthand (obarray, tok.cdata (), nchars, nbytes,
                                              &longhand_text, &long_nchars, &long_nbytes);
      std::unique_ptr<char, xfree_deleter> longhand (longhand_text);
      if (BARE_SYMBOL_P (tem))
        result = tem;
      else
        {
          lisp_value name
            = (longhand ? make_specified_string (longhand.get (), long_nchars, long_nbytes,
                                                 long_nchars != long_nbytes)
               : make_specified_string (tok.cdata (), nchars, nbytes, name_multibyte));
          result = intern_driver (name, obarray, tem);
        }
    }
  if (locate_syms && !NILP (result))
    result = build_symbol_with_pos (result, make_fixnum (start));
  return result;
}

// Read an integer in RADIX after "#x", "#o", "#b" or "#NR".
static lisp_value
read_integer (lisp_value readcharfun, intmax_t radix)
{
  if (radix < 2 || radix > 36)
    invalid_radix_integer (radix, readcharfun);
  textbuf<20> tok;
  bool valid = false, invalid = false;
  int c = readchar (readcharfun);
  if (c == '-' || c == '+')
    {
      tok.push (c);
      c = readchar (readcharfun);
    }
  if (c == '0')
    {
      tok.push (c);
      valid = true;
      do
        c = readchar (readcharfun);
      while (c == '0');
    }
  for (int d; (d = digit_value (c, radix)) != -2; c = readchar (readcharfun))
    {
      if (d == -1)
        invalid = true;
      else
        valid = true;
      tok.push (c);
    }
  unreadchar (readcharfun, c);
  if (!valid || invalid)
    invalid_radix_integer (radix, readcharfun);
  return string_to_number (tok.c_str (), radix, nullptr);
}

// ---- Label substitution ----

// Replace, in place, every occurrence of PLACEHOLDER inside ROOT by OBJECT.
// An object that IN_COMPLETED accepts may be shared or circular, so it is
// walked at most once.  Returns ROOT (or OBJECT when ROOT is the
// placeholder).
template <typename Completed>
static lisp_value
substitute_object (lisp_value object, lisp_value placeholder, lisp_value root,
                   Completed in_completed)
{
  eq_table seen;
  textbuf<256> pending;   // containers whose slots are still to be walked
  auto push = [&] (lisp_value x) { pending.append (&x, sizeof x); };

  // The replacement for X; containers are queued for walking.
  auto visit = [&] (lisp_value x) -> lisp_value {
    if (BASE_EQ (x, placeholder))
      return object;
    if (BARE_SYMBOL_P (x) || NUMBERP (x) || SYMBOL_WITH_POS_P (x)
        || (STRINGP (x) && !XSTRING (x)->props))
      return x;
    if (!BASE_EQ (seen.get (x), Qunbound))
      return x;
    if (in_completed (x))
      seen.put (x, Qt);
    push (x);
    return x;
  };

  lisp_value result = visit (root);
  while (!pending.empty ())
    {
      lisp_value x;
      memcpy (&x, pending.data () + pending.size () - sizeof x, sizeof x);
      pending.commit (-ptrdiff_t (sizeof x));
      if (CONSP (x))
        {
          XSETCAR (x, visit (XCAR (x)));
          XSETCDR (x, visit (XCDR (x)));
        }
      else if (VECTORLIKEP (x))
        {
          switch (PSEUDOVECTOR_TYPE (XVECTORLIKE (x)))
            {
            case PVEC_NORMAL_VECTOR:
            case PVEC_RECORD:
            case PVEC_CLOSURE:
            case PVEC_CHAR_TABLE:
              for (ptrdiff_t i = 0; i < ASIZE (x); i++)
                ASET (x, i, visit (AREF (x, i)));
              break;
            case PVEC_SUB_CHAR_TABLE:
              for (ptrdiff_t i = 1; i < ASIZE (x); i++)
                ASET (x, i, visit (AREF (x, i)));
              break;
            case PVEC_HASH_TABLE:
              {
                // A key that changes must be entered again under its new
                // hash.
                hash_table *h = XHASH_TABLE (x);
                textbuf<256> moved;
                for (ptrdiff_t i = 0; i < HASH_TABLE_SIZE (h); i++)
                  {
                    lisp_value key = HASH_KEY (h, i);
                    if (hash_unused_entry_key_p (key))
                      continue;
                    set_hash_value_slot (h, i, visit (HASH_VALUE (h, i)));
                    lisp_value new_key = visit (key);
                    if (!BASE_EQ (new_key, key))
                      {
                        lisp_value pair[3] = { key, new_key, HASH_VALUE (h, i) };
                        moved.append (pair, sizeof pair);
                      }
                  }
                for (ptrdiff_t off = 0; off < moved.size (); off += 3 * sizeof (lisp_value))
                  {
                    lisp_value pair[3];
                    memcpy (pair, moved.data () + off, sizeof pair);
                    hash_remove_from_table (h, pair[0]);
                    uint32_t hash;
                    ptrdiff_t j = hash_lookup_get_hash (h, pair[1], &hash);
                    if (j >= 0)
                      set_hash_value_slot (h, j, pair[2]);
                    else
                      hash_put (h, pair[1], pair[2], hash);
                  }
                break;
              }
            case PVEC_BOOL_VECTOR:
              break;
            default:
              wrong_type_argument (Qsequencep, x);
            }
        }
      else if (STRINGP (x))
        {
          // The property list of each run of the string's text.
          auto walk_run = [&] (interval *i) { i->plist = visit (i->plist); };
          traverse_intervals_noorder (
            string_intervals (x),
            [] (interval *i, void *walk) { (*static_cast<decltype (walk_run) *> (walk)) (i); },
            &walk_run);
        }
    }
  return result;
}

DEFUN ("lread--substitute-object-in-subtree", Flread__substitute_object_in_subtree,
       Slread__substitute_object_in_subtree, 3, 3, 0,
       doc: /* In OBJECT, replace every occurrence of PLACEHOLDER with OBJECT.
COMPLETED is a hash table of objects that might be circular, or is t
if any object might be circular.  */)
  (lisp_value object, lisp_value placeholder, lisp_value completed)
{
  lisp_value check = substitute_object (object, placeholder, object, [&] (lisp_value x) {
    return (EQ (completed, Qt)
            || (HASH_TABLE_P (completed) && hash_lookup (XHASH_TABLE (completed), x) >= 0));
  });
  if (!BASE_EQ (check, object))
    error ("Unexpected mutation error in reader");
  return Qnil;
}

// ---- Constructs closed by a bracket or parenthesis ----

// The elements of a vector-like entry in reading order, as a vector; the
// conses of ELEMS (newest first) go back to the free list.
static lisp_value
elements_vector (lisp_value elems)
{
  ptrdiff_t n = 0;
  for (lisp_value tail = elems; CONSP (tail); tail = XCDR (tail))
    n++;
  lisp_value v = make_uninit_vector (n);
  while (CONSP (elems))
    {
      lisp_value next = XCDR (elems);
      ASET (v, --n, XCAR (elems));
      free_cons (XCONS (elems));
      elems = next;
    }
  return v;
}

// Give the plain vector V the header of a pseudovector of TYPE whose Lisp
// slots are all of its slots.
static lisp_value
retype_vector (lisp_value v, pvec_type type)
{
  XVECTOR (v)->header.size = pseudovector_header (type, ASIZE (v), 0);
  return v;
}

// Look up PROP in the property list of N values at P.
static lisp_value
plist_value (const lisp_value *p, ptrdiff_t n, lisp_value prop)
{
  for (ptrdiff_t i = 0; i + 1 < n; i += 2)
    if (EQ (p[i], prop))
      return p[i + 1];
  return Qnil;
}

static lisp_value
hash_table_from_plist (const lisp_value *plist, ptrdiff_t n)
{
  lisp_value args[9];
  int nargs = 0;
  args[nargs++] = Qmake_hash_table;
  struct
  {
    lisp_value prop, keyword;
  } const props[] = { { Qtest, QCtest }, { Qweakness, QCweakness }, { Qpurecopy, QCpurecopy } };
  for (auto &p : props)
    {
      lisp_value v = plist_value (plist, n, p.prop);
      if (!NILP (v))
        {
          args[nargs++] = p.keyword;
          args[nargs++] = v;
        }
    }
  lisp_value data = plist_value (plist, n, Qdata);
  if (!LISTP (data))
    error ("Hash table data is not a list");
  ptrdiff_t len = 0;
  lisp_value tortoise = data;
  for (lisp_value tail = data; CONSP (tail); tail = XCDR (tail))
    {
      len++;
      if (len % 2 == 0)
        {
          tortoise = XCDR (tortoise);
          if (BASE_EQ (tortoise, XCDR (tail)))
            circular_list (data);
        }
    }
  if (len % 2)
    error ("Hash table data length is odd");
  args[nargs++] = QCsize;
  args[nargs++] = make_fixnum (len / 2);
  lisp_value table = Ffuncall (nargs, args);
  for (lisp_value tail = data; CONSP (tail); tail = XCDR (XCDR (tail)))
    call3 (Qputhash, XCAR (tail), XCAR (XCDR (tail)), table);
  return table;
}

// "#s(...)": a record, or a hash table.
static lisp_value
finish_record (lisp_value elems, lisp_value readcharfun)
{
  lisp_value v = elements_vector (elems);
  ptrdiff_t n = ASIZE (v);
  if (n == 0)
    invalid_syntax ("#s", readcharfun);
  if (EQ (AREF (v, 0), Qhash_table))
    return hash_table_from_plist (aref_addr (v, 1), n - 1);
  if (n > MAX_RECORD_SLOTS)
    error ("Attempt to allocate a record of %td slots; max is %d", n, MAX_RECORD_SLOTS);
  return retype_vector (v, PVEC_RECORD);
}

// "#(STRING START END PLIST ...)".
static lisp_value
finish_string_props (lisp_value elems, lisp_value readcharfun)
{
  lisp_value v = elements_vector (elems);
  ptrdiff_t n = ASIZE (v);
  if (n == 0 || !STRINGP (AREF (v, 0)))
    invalid_syntax ("#", readcharfun);
  lisp_value string = AREF (v, 0);
  if ((n - 1) % 3)
    invalid_syntax ("Invalid string property list", readcharfun);
  for (ptrdiff_t i = 1; i < n; i += 3)
    call4 (Qset_text_properties, AREF (v, i), AREF (v, i + 1), AREF (v, i + 2), string);
  return string;
}

static lisp_value get_lazy_string (lisp_value ref);

// "#[...]": a byte-code function or an interpreted closure.
static lisp_value
finish_byte_code (lisp_value elems, lisp_value readcharfun)
{
  lisp_value v = elements_vector (elems);
  ptrdiff_t n = ASIZE (v);
  if (infile && n >= 2)
    {
      lisp_value code = AREF (v, CLOSURE_CODE);
      if (CONSP (code) && FIXNUMP (XCDR (code)))
        ASET (v, CLOSURE_CODE, get_lazy_string (code));
      if (n > CLOSURE_CONSTANTS && NILP (AREF (v, CLOSURE_CONSTANTS))
          && STRINGP (AREF (v, CLOSURE_CODE)))
        {
          // The printed form of (CODE . CONSTANTS).
          lisp_value enc = AREF (v, CLOSURE_CODE);
          lisp_value coding = (EQ (readcharfun, Qget_tolva_kesh_file_char) ? Qtolva_kesh
                               : Qutf_8_tolva);
          lisp_value text = call2 (Qdecode_coding_string, enc, coding);
          lisp_value pair = read_internal_start (text, Qnil, Qnil, false);
          if (!CONSP (pair))
            invalid_syntax ("Invalid byte-code object", readcharfun);
          ASET (v, CLOSURE_CODE, XCAR (pair));
          ASET (v, CLOSURE_CONSTANTS, XCDR (pair));
        }
    }

  bool valid = false;
  if (3 <= n && n <= 6)
    {
      lisp_value args = AREF (v, CLOSURE_ARGLIST);
      lisp_value code = AREF (v, CLOSURE_CODE);
      lisp_value consts = AREF (v, CLOSURE_CONSTANTS);
      if (FIXNUMP (args) || CONSP (args) || NILP (args))
        valid = ((STRINGP (code) && VECTORP (consts) && n >= 4
                  && FIXNATP (AREF (v, CLOSURE_STACK_DEPTH)))
                 || (CONSP (code) && (CONSP (consts) || NILP (consts))));
    }
  if (!valid)
    invalid_syntax ("Invalid byte-code object", readcharfun);

  lisp_value code = AREF (v, CLOSURE_CODE);
  if (STRINGP (code))
    {
      if (STRING_MULTIBYTE (code))
        {
          textbuf<256> bytes;
          bytes.append (SDATA (code), SBYTES (code));
          ptrdiff_t nbytes = str_as_unibyte (bytes.data (), bytes.size ());
          code = make_unibyte_string (bytes.cdata (), nbytes);
          ASET (v, CLOSURE_CODE, code);
        }
      pin_string (code);
    }
  return retype_vector (v, PVEC_CLOSURE);
}

// "#^[...]": a char-table.
static lisp_value
finish_char_table (lisp_value elems, lisp_value readcharfun)
{
  constexpr ptrdiff_t CHAR_TABLE_STANDARD_SLOTS = 4 + 64;
  lisp_value v = elements_vector (elems);
  if (ASIZE (v) < CHAR_TABLE_STANDARD_SLOTS)
    invalid_syntax ("Invalid size char-table", readcharfun);
  return retype_vector (v, PVEC_CHAR_TABLE);
}

// "#^^[DEPTH MIN-CHAR CONTENTS...]": a sub-char-table, whose first word
// holds its depth and minimum character.
static lisp_value
finish_sub_char_table (lisp_value elems, lisp_value readcharfun)
{
  static constexpr int chartab_size[4] = { 64, 16, 32, 128 };
  lisp_value v = elements_vector (elems);
  ptrdiff_t n = ASIZE (v);
  if (n < 2)
    error ("Invalid size of sub-char-table");
  lisp_value depth = AREF (v, 0), min_char = AREF (v, 1);
  if (!FIXNUMP (depth) || XFIXNUM (depth) < 1 || XFIXNUM (depth) > 3)
    error ("Invalid depth in sub-char-table");
  if (n - 2 != chartab_size[XFIXNUM (depth)])
    error ("Invalid size in sub-char-table");
  if (!FIXNUMP (min_char) || XFIXNUM (min_char) < 0 || XFIXNUM (min_char) > MAX_CHAR)
    error ("Invalid minimum character in sub-char-table");
  lisp_value tbl = make_uninit_vector (n - 1);
  uint64_t word = uint32_t (XFIXNUM (depth)) | (uint64_t (XFIXNUM (min_char)) << 32);
  lisp_value *slots = XVECTOR (tbl)->contents;
  memcpy (&slots[0], &word, sizeof word);
  for (ptrdiff_t i = 2; i < n; i++)
    slots[i - 1] = AREF (v, i);
  return retype_vector (tbl, PVEC_SUB_CHAR_TABLE);
}

// ---- Bool vectors and skipped text ----

static lisp_value
read_bool_vector (lisp_value readcharfun)
{
  constexpr intmax_t MAX_BITS = MOST_POSITIVE_FIXNUM;
  intmax_t nbits = 0;
  int c;
  for (;;)
    {
      c = readchar (readcharfun);
      if (c < '0' || c > '9')
        break;
      if (__builtin_mul_overflow (nbits, 10, &nbits)
          || __builtin_add_overflow (nbits, c - '0', &nbits))
        invalid_syntax ("#&", readcharfun);
    }
  if (c != '"' || nbits > MAX_BITS)
    invalid_syntax ("#&", readcharfun);
  lisp_value str = read_string_literal (readcharfun);
  intmax_t nbytes = (nbits + 7) / 8;
  if (STRING_MULTIBYTE (str)
      || !(SCHARS (str) == nbytes || (nbits % 8 == 0 && SCHARS (str) == nbytes + 1)))
    invalid_syntax ("#&...", readcharfun);
  lisp_value bv = make_clear_bool_vector (nbits, true);
  memset (XBOOL_VECTOR (bv)->data, 0, bool_vector_words (nbits) * sizeof (uint64_t));
  memcpy (bool_vector_uchar_data (bv), SDATA (str), nbytes);
  if (nbits % 8)
    bool_vector_uchar_data (bv)[nbytes - 1] &= (1 << (nbits % 8)) - 1;
  return bv;
}

// Skip to the end of READCHARFUN.
static void
skip_to_end (lisp_value readcharfun)
{
  if (infile && (EQ (readcharfun, Qget_file_char)
                 || EQ (readcharfun, Qget_tolva_kesh_file_char)))
    {
      fseek (infile->stream, 0, SEEK_END);
      infile->lookahead = 0;
      unread_char = -1;
      return;
    }
  while (readchar (readcharfun) >= 0)
    ;
}

// "#@NUMBER": skip text; return false for "#@00", which ends the input.
static bool
skip_lazy_string (lisp_value readcharfun)
{
  intmax_t nskip = 0;
  int ndigits = 0;
  int c;
  for (;;)
    {
      c = readchar (readcharfun);
      if (c < '0' || c > '9')
        break;
      if (__builtin_mul_overflow (nskip, 10, &nskip)
          || __builtin_add_overflow (nskip, c - '0', &nskip))
        invalid_syntax ("#@", readcharfun);
      if (++ndigits == 2 && nskip == 0)
        {
          skip_to_end (readcharfun);
          return false;
        }
    }
  if (nskip == 0)
    {
      unreadchar (readcharfun, c);
      return true;
    }
  bool from_file = infile && (EQ (readcharfun, Qget_file_char)
                              || EQ (readcharfun, Qget_tolva_kesh_file_char));
  if (!from_file)
    {
      // The character after the digits was part of the skipped text.
      while (c >= 0 && c != 037)
        c = readchar (readcharfun);
      return true;
    }

  // The digits' terminator is the first skipped byte.
  intmax_t remaining = nskip - 1;
  if (load_force_doc_strings)
    {
      std::swap (saved_strings[0], saved_strings[1]);
      saved_string *s = &saved_strings[0];
      if (s->size == 0 || s->size < nskip + 100)
        {
          xfree (s->text);
          s->size = nskip + 100;
          s->text = static_cast<char *> (xmalloc (s->size));
        }
      s->position = ftell (infile->stream) - infile->lookahead - 1;
      s->length = 0;
      s->text[s->length++] = c;
      while (remaining > 0)
        {
          int b = readbyte_from_file (-1);
          if (b < 0)
            break;
          s->text[s->length++] = b;
          remaining--;
        }
      return true;
    }
  while (remaining > 0 && infile->lookahead)
    {
      readbyte_from_file (-1);
      remaining--;
    }
  if (remaining > 0 && fseek (infile->stream, remaining, SEEK_CUR) != 0)
    while (remaining-- > 0 && readbyte_from_file (-1) >= 0)
      ;
  return true;
}

// The string that the reference (FILE . POS) designates.
static lisp_value
get_lazy_string (lisp_value ref)
{
  intmax_t pos = FIXNUMP (XCDR (ref)) ? XFIXNUM (XCDR (ref)) : 0;
  if (pos < 0)
    pos = -pos;
  for (saved_string &s : saved_strings)
    if (s.text && s.position <= pos && pos < s.position + s.length)
      {
        ptrdiff_t start = pos - s.position;
        textbuf<256> out;
        for (ptrdiff_t i = start; i < s.length && s.text[i] != 037; i++)
          {
            unsigned char b = s.text[i];
            if (b == 1 && i + 1 < s.length)
              {
                unsigned char e = s.text[++i];
                b = e == 1 ? 1 : e == '0' ? 0 : e == '_' ? 037 : e;
              }
            out.push (b);
          }
        return make_unibyte_string (out.cdata (), out.size ());
      }
  return get_doc_string (ref, true);
}

// ---- The reader proper ----

// Whether "." followed by C is the dot of a dotted pair.
static inline bool
dot_separator_p (int c)
{
  return c <= 32 || c == 0xA0 || (c < 128 && strchr ("\"#'(,;?[`", c));
}

// Signal the error for a bad "#" construct whose text so far is TOK and
// whose offending character is CH.
[[noreturn]] static void
invalid_hash_syntax (textbuf<64> &tok, int ch, lisp_value readcharfun)
{
  if (ch >= 0)
    tok.commit (CHAR_STRING (ch, tok.tail (MAX_MULTIBYTE_LENGTH)));
  invalid_syntax_lisp (make_string (tok.cdata (), tok.size ()), readcharfun);
}

// Read the decimal digits after "#" whose first digit C has been read;
// TOK receives their text.  Overflow is a syntax error.
static intmax_t
read_label_number (lisp_value readcharfun, int *c, textbuf<64> &tok)
{
  intmax_t n = 0;
  while ('0' <= *c && *c <= '9')
    {
      tok.push (*c);
      if (__builtin_mul_overflow (n, 10, &n) || __builtin_add_overflow (n, *c - '0', &n))
        invalid_syntax_lisp (make_unibyte_string (tok.cdata (), tok.size ()), readcharfun);
      *c = readchar (readcharfun);
    }
  return n;
}

// Resets the reader's stack to where a read began when it is left by a
// signal or throw.
struct read_stack_guard
{
  ptrdiff_t base;
  ~read_stack_guard () { rdstack.sp = base; }
};

// Read one object from READCHARFUN.
static lisp_value
read0 (lisp_value readcharfun, bool locate_syms)
{
  read_stack_guard guard { rdstack.sp };
  const ptrdiff_t base_sp = rdstack.sp;
  lisp_value obj;
  bool multibyte;
  int c;

 read_obj:
  c = readchar (readcharfun, &multibyte);
  if (c < 0)
    end_of_file_error ();

  switch (c)
    {
    case '(':
      read_stack_push (RE_list_start);
      goto read_obj;

    case ')':
      if (rdstack.sp <= base_sp)
        invalid_syntax (")", readcharfun);
      {
        read_stack_entry e = *read_stack_top ();
        // The element list is consumed below (its conses go back to the
        // free list) while Lisp may run and collect: the collector must
        // no longer reach it through the stack.
        read_stack_top ()->a = Qnil;
        switch (e.type)
          {
          case RE_list_start:
            rdstack.sp--;
            obj = Qnil;
            break;
          case RE_list:
            rdstack.sp--;
            obj = e.a;
            break;
          case RE_record:
            locate_syms = !NILP (e.b);
            obj = finish_record (e.a, readcharfun);
            rdstack.sp--;
            break;
          case RE_string_props:
            locate_syms = !NILP (e.b);
            obj = finish_string_props (e.a, readcharfun);
            rdstack.sp--;
            break;
          default:
            invalid_syntax (")", readcharfun);
          }
      }
      goto obj_done;

    case '[':
      read_stack_push (RE_vector, Qnil, locate_syms ? Qt : Qnil);
      goto read_obj;

    case ']':
      if (rdstack.sp <= base_sp)
        invalid_syntax ("]", readcharfun);
      {
        read_stack_entry e = *read_stack_top ();
        // The element list is consumed below (its conses go back to the
        // free list) while Lisp may run and collect: the collector must
        // no longer reach it through the stack.
        read_stack_top ()->a = Qnil;
        switch (e.type)
          {
          case RE_vector:
            obj = elements_vector (e.a);
            break;
          case RE_byte_code:
            obj = finish_byte_code (e.a, readcharfun);
            break;
          case RE_char_table:
            obj = finish_char_table (e.a, readcharfun);
            break;
          case RE_sub_char_table:
            obj = finish_sub_char_table (e.a, readcharfun);
            break;
          default:
            invalid_syntax ("]", readcharfun);
          }
        locate_syms = !NILP (e.b);
        rdstack.sp--;
      }
      goto obj_done;

    case '\'':
      read_stack_push (RE_special, Qquote);
      goto read_obj;

    case '`':
      read_stack_push (RE_special, Qbackquote);
      goto read_obj;

    case ',':
      {
        int ch = readchar (readcharfun);
        lisp_value sym;
        if (ch == '@')
          sym = Qcomma_at;
        else
          {
            unreadchar (readcharfun, ch);
            sym = Qcomma;
          }
        read_stack_push (RE_special, sym);
        goto read_obj;
      }

    case ';':
      do
        c = readchar (readcharfun);
      while (c >= 0 && c != '\n');
      goto read_obj;

    case '"':
      obj = read_string_literal (readcharfun);
      goto obj_done;

    case '?':
      obj = read_char_literal (readcharfun);
      goto obj_done;

    case '#':
      {
        textbuf<64> tok;   // the construct's text, for error messages
        tok.push ('#');
        int ch = readchar (readcharfun);
        switch (ch)
          {
          case '\'':
            read_stack_push (RE_special, Qfunction);
            goto read_obj;

          case '#':
            obj = oblookup (check_obarray (Vobarray), "", 0, 0);
            if (!BARE_SYMBOL_P (obj))
              obj = intern_driver (empty_unibyte_string, check_obarray (Vobarray), obj);
            goto obj_done;

          case 's':
            ch = readchar (readcharfun);
            if (ch != '(')
              {
                tok.push ('s');
                invalid_hash_syntax (tok, ch, readcharfun);
              }
            read_stack_push (RE_record, Qnil, locate_syms ? Qt : Qnil);
            locate_syms = false;
            goto read_obj;

          case '^':
            ch = readchar (readcharfun);
            tok.push ('^');
            if (ch == '[')
              {
                read_stack_push (RE_char_table, Qnil, locate_syms ? Qt : Qnil);
                locate_syms = false;
                goto read_obj;
              }
            if (ch == '^')
              {
                ch = readchar (readcharfun);
                tok.push ('^');
                if (ch == '[')
                  {
                    read_stack_push (RE_sub_char_table, Qnil, locate_syms ? Qt : Qnil);
                    locate_syms = false;
                    goto read_obj;
                  }
              }
            invalid_hash_syntax (tok, ch, readcharfun);

          case '(':
            read_stack_push (RE_string_props, Qnil, locate_syms ? Qt : Qnil);
            locate_syms = false;
            goto read_obj;

          case '[':
            read_stack_push (RE_byte_code, Qnil, locate_syms ? Qt : Qnil);
            locate_syms = false;
            goto read_obj;

          case '&':
            obj = read_bool_vector (readcharfun);
            goto obj_done;

          case '!':
            do
              c = readchar (readcharfun);
            while (c >= 0 && c != '\n');
            goto read_obj;

          case 'x':
          case 'X':
            obj = read_integer (readcharfun, 16);
            goto obj_done;
          case 'o':
          case 'O':
            obj = read_integer (readcharfun, 8);
            goto obj_done;
          case 'b':
          case 'B':
            obj = read_integer (readcharfun, 2);
            goto obj_done;

          case '@':
            if (!skip_lazy_string (readcharfun))
              {
                obj = Qnil;
                goto obj_done;
              }
            goto read_obj;

          case '$':
            obj = Vload_file_name;
            goto obj_done;

          case ':':
          case '_':
            {
              token_mode mode = ch == ':' ? token_mode::uninterned : token_mode::no_shorthand;
              intmax_t start = readchar_offset;
              int first = readchar (readcharfun, &multibyte);
              if (token_end_p (first))
                {
                  unreadchar (readcharfun, first);
                  if (mode == token_mode::uninterned)
                    obj = Fmake_symbol (empty_unibyte_string);
                  else
                    {
                      obj = oblookup (check_obarray (Vobarray), "", 0, 0);
                      if (!BARE_SYMBOL_P (obj))
                        obj = intern_driver (empty_unibyte_string, check_obarray (Vobarray),
                                             obj);
                    }
                  if (locate_syms)
                    obj = build_symbol_with_pos (obj, make_fixnum (start));
                }
              else
                obj = read_token (readcharfun, first, multibyte, mode, locate_syms, start);
              goto obj_done;
            }

          default:
            if ('0' <= ch && ch <= '9')
              {
                intmax_t n = read_label_number (readcharfun, &ch, tok);
                if (ch == 'r' || ch == 'R')
                  {
                    if (n > 36)
                      invalid_radix_integer (n, readcharfun);
                    obj = read_integer (readcharfun, n);
                    goto obj_done;
                  }
                if ((ch == '=' || ch == '#') && !NILP (Vread_circle)
                    && n <= MOST_POSITIVE_FIXNUM)
                  {
                    lisp_value number = make_fixnum (n);
                    if (ch == '=')
                      {
                        lisp_value placeholder = Fcons (Qnil, Qnil);
                        read_labels->map.put (number, placeholder);
                        read_stack_push (RE_numbered, number, placeholder);
                        goto read_obj;
                      }
                    obj = read_labels->map.get (number);
                    if (BASE_EQ (obj, Qunbound))
                      invalid_hash_syntax (tok, ch, readcharfun);
                    goto obj_done;
                  }
              }
            invalid_hash_syntax (tok, ch, readcharfun);
          }
      }

    case '.':
      {
        int next = readchar (readcharfun);
        unreadchar (readcharfun, next);
        if (dot_separator_p (next))
          {
            if (rdstack.sp > base_sp && read_stack_top ()->type == RE_list)
              {
                read_stack_top ()->type = RE_list_dot;
                goto read_obj;
              }
            invalid_syntax (".", readcharfun);
          }
      }
      obj = read_token (readcharfun, c, multibyte, token_mode::normal, locate_syms,
                        readchar_offset - 1);
      goto obj_done;

    default:
      if (c <= 32 || c == 0xA0)
        goto read_obj;
      obj = read_token (readcharfun, c, multibyte, token_mode::normal, locate_syms,
                        readchar_offset - 1);
      goto obj_done;
    }

 obj_done:
  // Hand the finished object to the innermost open construct.
  while (rdstack.sp > base_sp)
    {
      read_stack_entry *e = read_stack_top ();
      switch (e->type)
        {
        case RE_list_start:
          e->type = RE_list;
          e->a = e->b = Fcons (obj, Qnil);
          goto read_obj;

        case RE_list:
          {
            lisp_value tail = Fcons (obj, Qnil);
            XSETCDR (e->b, tail);
            e->b = tail;
            goto read_obj;
          }

        case RE_list_dot:
          {
            int ch;
            for (;;)
              {
                ch = readchar (readcharfun);
                if (ch == ';')
                  {
                    do
                      ch = readchar (readcharfun);
                    while (ch >= 0 && ch != '\n');
                  }
                if (ch < 0)
                  end_of_file_error ();
                if (!(ch <= 32 || ch == 0xA0))
                  break;
              }
            if (ch != ')')
              invalid_syntax ("expected )", readcharfun);
            XSETCDR (e->b, obj);
            obj = e->a;
            rdstack.sp--;
            // (#$ . POS): a documentation string to fetch now.
            if (load_force_doc_strings && EQ (XCAR (obj), Vload_file_name)
                && !NILP (XCAR (obj)) && FIXNUMP (XCDR (obj)))
              obj = get_lazy_string (obj);
            break;
          }

        case RE_vector:
        case RE_record:
        case RE_char_table:
        case RE_sub_char_table:
        case RE_byte_code:
        case RE_string_props:
          e->a = Fcons (obj, e->a);
          goto read_obj;

        case RE_special:
          obj = list2 (e->a, obj);
          rdstack.sp--;
          break;

        case RE_numbered:
          {
            lisp_value number = e->a, placeholder = e->b;
            rdstack.sp--;
            if (CONSP (obj))
              {
                if (BASE_EQ (obj, placeholder))
                  invalid_syntax ("nonsensical self-reference", readcharfun);
                // The placeholder becomes the object, so references to it
                // are already right.
                XSETCAR (placeholder, XCAR (obj));
                XSETCDR (placeholder, XCDR (obj));
                read_labels->completed.put (placeholder, Qt);
                obj = placeholder;
              }
            else
              {
                if (!(BARE_SYMBOL_P (obj) || NUMBERP (obj)
                      || (STRINGP (obj) && !XSTRING (obj)->props)))
                  {
                    label_context *labels = read_labels;
                    labels->completed.put (obj, Qt);
                    lisp_value check
                      = substitute_object (obj, placeholder, obj, [labels] (lisp_value x) {
                          return !BASE_EQ (labels->completed.get (x), Qunbound);
                        });
                    if (!BASE_EQ (check, obj))
                      error ("Unexpected mutation error in reader");
                  }
                read_labels->map.put (number, obj);
              }
            break;
          }
        }
    }
  return obj;
}

// ---- Entry points ----

// The reader state that a nested read must not disturb: the string
// position and the offset of the read that it interrupts.
struct reader_state_saver
{
  ptrdiff_t index = read_from_string_index;
  ptrdiff_t index_byte = read_from_string_index_byte;
  ptrdiff_t limit = read_from_string_limit;
  intmax_t offset = readchar_offset;
  label_context labels;

  reader_state_saver ()
  {
    labels.prev = read_labels;
    read_labels = &labels;
  }
  ~reader_state_saver ()
  {
    read_from_string_index = index;
    read_from_string_index_byte = index_byte;
    read_from_string_limit = limit;
    readchar_offset = offset;
    read_labels = labels.prev;
    string_last_end = -1;
  }
};

// Resolve FROM and TO (nil or integers, negative counting from the end)
// against SIZE; signal args-out-of-range for ARRAY when out of range.
static void
resolve_range (lisp_value array, lisp_value from, lisp_value to, ptrdiff_t size,
               ptrdiff_t *ifrom, ptrdiff_t *ito)
{
  intmax_t f, t;
  for (lisp_value x : { from, to })
    if (!NILP (x) && !INTEGERP (x))
      wrong_type_argument (Qintegerp, x);
  if (BIGNUMP (from) || BIGNUMP (to))
    args_out_of_range_3 (array, from, to);
  f = NILP (from) ? 0 : XFIXNUM (from);
  t = NILP (to) ? size : XFIXNUM (to);
  if (f < 0)
    f += size;
  if (t < 0)
    t += size;
  if (!(0 <= f && f <= t && t <= size))
    args_out_of_range_3 (array, from, to);
  *ifrom = f;
  *ito = t;
}

lisp_value
read_internal_start (lisp_value stream, lisp_value start, lisp_value end, bool locate_syms,
                     ptrdiff_t *end_index)
{
  reader_state_saver saver;
  readchar_offset = 0;
  if (BUFFERP (stream) && BUFFER_LIVE_P (XBUFFER (stream)))
    readchar_offset = BUF_PT (XBUFFER (stream));
  string_last_end = -1;
  if (STRINGP (stream))
    {
      ptrdiff_t from, to;
      resolve_range (stream, start, end, SCHARS (stream), &from, &to);
      read_from_string_index = from;
      read_from_string_index_byte = string_char_to_byte (stream, from);
      read_from_string_limit = to;
    }
  lisp_value result = read0 (stream, locate_syms);
  if (end_index)
    *end_index = read_from_string_index;
  return result;
}

// Read a line of standard input and one object from it (batch mode,
// where no minibuffer exists).
static lisp_value
read_from_stdin (void)
{
  textbuf<256> line;
  int c;
  while ((c = getchar ()) != EOF && c != '\n')
    line.push (c);
  if (c == EOF && line.empty ())
    error ("Error reading from stdin");
  lisp_value text = make_string (line.cdata (), line.size ());
  return read_internal_start (text, Qnil, Qnil, false);
}

static lisp_value
read_from_stream (lisp_value stream, bool locate_syms)
{
  if (NILP (stream))
    stream = Vstandard_input;
  if (EQ (stream, Qt))
    stream = Qread_char;
  if (EQ (stream, Qread_char))
    {
      if (!NILP (XSYMBOL (Qread_minibuffer)->function))
        return call1 (Qread_minibuffer, build_string ("Lisp expression: "));
      return read_from_stdin ();
    }
  return read_internal_start (stream, Qnil, Qnil, locate_syms);
}

DEFUN ("read", Fread, Sread, 0, 1, 0,
       doc: /* Read one Lisp expression as text from STREAM, return as Lisp object.
If STREAM is nil, use the value of `standard-input'.  STREAM may be a
string, a function called with no argument for each character (and with
one to unread it), t for the minibuffer, or the symbols of the file
being loaded.  */)
  (lisp_value stream)
{
  return read_from_stream (stream, false);
}

DEFUN ("read-positioning-symbols", Fread_positioning_symbols,
       Sread_positioning_symbols, 0, 1, 0,
       doc: /* Read one Lisp expression from STREAM, returning symbols with positions.
Every symbol other than nil comes back as a symbol with position.  */)
  (lisp_value stream)
{
  return read_from_stream (stream, true);
}

DEFUN ("read-from-string", Fread_from_string, Sread_from_string, 1, 3, 0,
       doc: /* Read one Lisp expression which is represented as text by STRING.
Returns a cons: (OBJECT-READ . FINAL-STRING-INDEX).  START and END
delimit the text to read; negative values count from the end.  */)
  (lisp_value string, lisp_value start, lisp_value end)
{
  CHECK_STRING (string);
  ptrdiff_t index;
  lisp_value obj = read_internal_start (string, start, end, false, &index);
  return Fcons (obj, make_fixnum (index));
}

// ---- Services to the loader (lread_load.cpp) ----

int
load_readchar (lisp_value readcharfun)
{
  return readchar (readcharfun);
}

void
load_unreadchar (lisp_value readcharfun, int c)
{
  unreadchar (readcharfun, c);
}

int
load_exchange_unread_char (int c)
{
  int old = unread_char;
  unread_char = c;
  return old;
}

void
syms_of_lread (void)
{
  DEFSYM (Qfunction, "function");
  DEFSYM (Qbackquote, "`");
  DEFSYM (Qcomma, ",");
  DEFSYM (Qcomma_at, ",@");
  DEFSYM (Qget_file_char, "get-file-char");
  DEFSYM (Qget_tolva_kesh_file_char, "get-tolva-kesh-file-char");
  DEFSYM (Qread_char, "read-char");
  DEFSYM (Qread_minibuffer, "read-minibuffer");
  DEFSYM (Qchar_from_name, "char-from-name");
  DEFSYM (Qmake_hash_table, "make-hash-table");
  DEFSYM (Qputhash, "puthash");
  DEFSYM (Qgethash, "gethash");
  DEFSYM (Qset_text_properties, "set-text-properties");
  DEFSYM (Qdecode_coding_string, "decode-coding-string");
  DEFSYM (Qtolva_kesh, "tolva-kesh");
  DEFSYM (Qutf_8_tolva, "utf-8-tolva");
  DEFSYM (Qhash_table, "hash-table");
  DEFSYM (Qdata, "data");
  DEFSYM (Qtest, "test");
  DEFSYM (Qweakness, "weakness");
  DEFSYM (Qpurecopy, "purecopy");
  DEFSYM (QCtest, ":test");
  DEFSYM (QCweakness, ":weakness");
  DEFSYM (QCpurecopy, ":purecopy");
  DEFSYM (QCsize, ":size");
  DEFSYM (Qstandard_input, "standard-input");
  DEFSYM (Qread_circle, "read-circle");
  DEFSYM (Qlread__unescaped_character_literals, "lread--unescaped-character-literals");

  DEFVAR_LISP ("standard-input", Vstandard_input,
               doc: /* Stream for read to get input from.  */);
  Vstandard_input = Qt;

  DEFVAR_LISP ("read-circle", Vread_circle,
               doc: /* Non-nil means read recursive structures using #N= and #N# syntax.  */);
  Vread_circle = Qt;

  DEFVAR_LISP ("load-file-name", Vload_file_name,
               doc: /* Full name of file being loaded by `load'.  */);
  Vload_file_name = Qnil;

  DEFVAR_LISP ("load-true-file-name", Vload_true_file_name,
               doc: /* Full name of file being loaded by `load', with links resolved.  */);
  Vload_true_file_name = Qnil;

  DEFVAR_BOOL ("load-force-doc-strings", load_force_doc_strings,
               doc: /* Non-nil means `load' should force-load all dynamic doc strings.  */);
  load_force_doc_strings = false;

  DEFVAR_LISP ("lread--unescaped-character-literals", Vlread__unescaped_character_literals,
               doc: /* List of deprecated unescaped character literals encountered by `read'.  */);
  Vlread__unescaped_character_literals = Qnil;

  defsubr (&Sread);
  defsubr (&Sread_positioning_symbols);
  defsubr (&Sread_from_string);
  defsubr (&Slread__substitute_object_in_subtree);
}
