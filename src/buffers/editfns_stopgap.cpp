// STOPGAP: the least editing primitives (point, narrowing, insertion and
// reading characters) that Lisp code needs to drive buffers until the
// editing functions exist.  They run no change hooks, record no undo and
// carry no text properties.  The editing functions replace this file.

#include <algorithm>
#include <string>

#include "buffer.h"
#include "character.h"

// ---- Point and narrowing ----

DEFUN ("point", Fpoint, Spoint, 0, 0, 0,
       doc: /* Return value of point, as an integer.  */)
  (void)
{
  return make_fixnum (PT ());
}

DEFUN ("point-min", Fpoint_min, Spoint_min, 0, 0, 0,
       doc: /* Return the minimum permissible value of point in the current buffer.  */)
  (void)
{
  return make_fixnum (BEGV ());
}

DEFUN ("point-max", Fpoint_max, Spoint_max, 0, 0, 0,
       doc: /* Return the maximum permissible value of point in the current buffer.  */)
  (void)
{
  return make_fixnum (ZV ());
}

DEFUN ("buffer-size", Fbuffer_size, Sbuffer_size, 0, 1, 0,
       doc: /* Return the number of characters in the current buffer, or BUFFER.  */)
  (lisp_value buffer)
{
  if (NILP (buffer))
    return make_fixnum (Z () - BEG);
  CHECK_BUFFER (buffer);
  return make_fixnum (BUF_Z (XBUFFER (buffer)) - BEG);
}

DEFUN ("goto-char", Fgoto_char, Sgoto_char, 1, 1, "NGoto char: ",
       doc: /* Set point to POSITION, a number or marker.
Beginning of buffer is position (point-min), end is (point-max).  */)
  (lisp_value position)
{
  ptrdiff_t pos = std::clamp (fix_position (position), BEGV (), ZV ());
  temp_set_point (current_buffer, pos);
  return position;
}

DEFUN ("narrow-to-region", Fnarrow_to_region, Snarrow_to_region, 2, 2, "r",
       doc: /* Restrict editing in this buffer to the current region.  */)
  (lisp_value start, lisp_value end)
{
  ptrdiff_t s = fix_position (start), e = fix_position (end);
  if (e < s)
    std::swap (s, e);
  if (!(BEG <= s && e <= Z ()))
    args_out_of_range (start, end);
  buffer *b = current_buffer;
  b->begv = s;
  b->begv_byte = CHAR_TO_BYTE (s);
  b->zv = e;
  b->zv_byte = CHAR_TO_BYTE (e);
  if (b->pt < s || b->pt > e)
    temp_set_point (b, std::clamp (b->pt, s, e));
  return Qnil;
}

DEFUN ("widen", Fwiden, Swiden, 0, 0, "",
       doc: /* Remove restrictions (narrowing) from current buffer.  */)
  (void)
{
  buffer *b = current_buffer;
  b->begv = BEG;
  b->begv_byte = BEG_BYTE;
  b->zv = Z ();
  b->zv_byte = Z_BYTE ();
  return Qnil;
}

// ---- Positions ----

DEFUN ("position-bytes", Fposition_bytes, Sposition_bytes, 1, 1, 0,
       doc: /* Return the byte position for character position POSITION.
If POSITION is out of range, the value is nil.  */)
  (lisp_value position)
{
  ptrdiff_t pos = fix_position (position);
  if (pos < BEG || pos > Z ())
    return Qnil;
  return make_fixnum (CHAR_TO_BYTE (pos));
}

DEFUN ("byte-to-position", Fbyte_to_position, Sbyte_to_position, 1, 1, 0,
       doc: /* Return the character position for byte position BYTEPOS.
If BYTEPOS is out of range, the value is nil.  If BYTEPOS points into
the middle of a multibyte character, the position of that character is
returned.  */)
  (lisp_value bytepos)
{
  CHECK_FIXNUM (bytepos);
  ptrdiff_t pos = XFIXNUM (bytepos);
  if (pos < BEG_BYTE || pos > Z_BYTE ())
    return Qnil;
  if (Z () != Z_BYTE ())
    while (pos > BEG_BYTE && pos < Z_BYTE () && (FETCH_BYTE (pos) & 0xC0) == 0x80)
      pos--;
  return make_fixnum (BYTE_TO_CHAR (pos));
}

DEFUN ("char-after", Fchar_after, Schar_after, 0, 1, 0,
       doc: /* Return character in current buffer at position POS.
POS is an integer or a marker and defaults to point.  If POS is out of
range, the value is nil.  */)
  (lisp_value pos)
{
  ptrdiff_t p = NILP (pos) ? PT () : fix_position (pos);
  if (p < BEGV () || p >= ZV ())
    return Qnil;
  unsigned char *addr = BYTE_POS_ADDR (CHAR_TO_BYTE (p));
  if (NILP (current_buffer->enable_multibyte_characters))
    return make_fixnum (*addr);
  return make_fixnum (STRING_CHAR (addr));
}

// ---- Insertion ----

// Append the text of ARG (a string or a character) to OUT in the form of
// the current buffer; count its characters in *NCHARS.
static void
text_for_buffer (lisp_value arg, std::string &out, ptrdiff_t *nchars)
{
  bool multibyte = !NILP (current_buffer->enable_multibyte_characters);
  unsigned char buf[MAX_MULTIBYTE_LENGTH];
  if (CHARACTERP (arg))
    {
      int c = XFIXNUM (arg);
      if (multibyte)
        out.append (reinterpret_cast<char *> (buf), char_string (c, buf));
      else
        out += char (c & 0xFF);
      ++*nchars;
      return;
    }
  CHECK_TYPE (STRINGP (arg), Qchar_or_string_p, arg);
  const unsigned char *p = SDATA (arg), *end = p + SBYTES (arg);
  if (STRING_MULTIBYTE (arg) == multibyte)
    {
      out.append (reinterpret_cast<const char *> (p), end - p);
      *nchars += SCHARS (arg);
      return;
    }
  for (; p < end; ++*nchars)
    if (multibyte)
      {
        // A unibyte byte of 0x80 or more is a raw byte.
        int c = *p < 0x80 ? *p : BYTE8_TO_CHAR (*p);
        out.append (reinterpret_cast<char *> (buf), char_string (c, buf));
        p++;
      }
    else
      {
        int len;
        int c = string_char (p, &len);
        out += char (c & 0xFF);
        p += len;
      }
}

DEFUN ("insert", Finsert, Sinsert, 0, MANY, 0,
       doc: /* Insert the arguments, either strings or characters, at point.
Point and after-insertion markers move forward to end up after the
inserted text.  Any other markers at the point of insertion remain
before the text.
usage: (insert &rest ARGS)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  for (ptrdiff_t i = 0; i < nargs; i++)
    {
      std::string text;
      ptrdiff_t nchars = 0;
      text_for_buffer (args[i], text, &nchars);
      insert_1_both (text.data (), nchars, text.size (), false, true, false);
    }
  return Qnil;
}

void
syms_of_editfns_stopgap (void)
{
  DEFSYM (Qchar_or_string_p, "char-or-string-p");

  defsubr (&Spoint);
  defsubr (&Spoint_min);
  defsubr (&Spoint_max);
  defsubr (&Sbuffer_size);
  defsubr (&Sgoto_char);
  defsubr (&Snarrow_to_region);
  defsubr (&Swiden);
  defsubr (&Sposition_bytes);
  defsubr (&Sbyte_to_position);
  defsubr (&Schar_after);
  defsubr (&Sinsert);
}
