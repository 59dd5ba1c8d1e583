// STOPGAP: see insdel_stopgap.h.

#include "insdel_stopgap.h"

#include <string>

#include "character.h"

// Bytes of BYTES in the form of the current buffer (MULTIBYTE says what
// the source is); the character count goes to *NCHARS.
static std::string
to_buffer_form (const unsigned char *p, ptrdiff_t nbytes, bool multibyte,
                ptrdiff_t *nchars)
{
  bool buf_multibyte = BUF_MULTIBYTE_P (current_buffer);
  std::string out;
  const unsigned char *end = p + nbytes;
  if (multibyte == buf_multibyte)
    {
      out.assign (reinterpret_cast<const char *> (p), nbytes);
      *nchars = multibyte ? multibyte_chars_in_text (p, nbytes) : nbytes;
      return out;
    }
  *nchars = 0;
  unsigned char buf[MAX_MULTIBYTE_LENGTH];
  while (p < end)
    {
      if (buf_multibyte)
        {
          // A unibyte byte of 0x80 or more is a raw byte.
          out.append (reinterpret_cast<char *> (buf), CHAR_STRING (UNIBYTE_TO_CHAR (*p), buf));
          p++;
        }
      else
        {
          int len;
          int c = string_char (p, &len);
          out += char (CHAR_BYTE8_P (c) ? CHAR_TO_BYTE8 (c) : c & 0xFF);
          p += len;
        }
      ++*nchars;
    }
  return out;
}

static void
insert_form (const char *string, ptrdiff_t nbytes, bool inherit, bool before_markers)
{
  ptrdiff_t nchars = BUF_MULTIBYTE_P (current_buffer)
    ? multibyte_chars_in_text (reinterpret_cast<const unsigned char *> (string), nbytes)
    : nbytes;
  insert_1_both (string, nchars, nbytes, inherit, true, before_markers);
}

void insert (const char *s, ptrdiff_t n) { insert_form (s, n, false, false); }
void insert_and_inherit (const char *s, ptrdiff_t n) { insert_form (s, n, true, false); }
void insert_before_markers (const char *s, ptrdiff_t n) { insert_form (s, n, false, true); }
void
insert_before_markers_and_inherit (const char *s, ptrdiff_t n)
{
  insert_form (s, n, true, true);
}

static void
insert_string_part (lisp_value string, ptrdiff_t pos_byte, ptrdiff_t length_byte,
                    bool inherit, bool before_markers)
{
  ptrdiff_t nchars;
  std::string text = to_buffer_form (SDATA (string) + pos_byte, length_byte,
                                     STRING_MULTIBYTE (string), &nchars);
  insert_1_both (text.data (), nchars, text.size (), inherit, true, before_markers);
}

void
insert_from_string (lisp_value string, ptrdiff_t, ptrdiff_t pos_byte, ptrdiff_t,
                    ptrdiff_t length_byte, bool inherit)
{
  insert_string_part (string, pos_byte, length_byte, inherit, false);
}

void
insert_from_string_before_markers (lisp_value string, ptrdiff_t, ptrdiff_t pos_byte,
                                   ptrdiff_t, ptrdiff_t length_byte, bool inherit)
{
  insert_string_part (string, pos_byte, length_byte, inherit, true);
}

void
insert_from_buffer (buffer *buf, ptrdiff_t charpos, ptrdiff_t nchars, bool inherit)
{
  ptrdiff_t from = buf_charpos_to_bytepos (buf, charpos);
  ptrdiff_t to = buf_charpos_to_bytepos (buf, charpos + nchars);
  // Copy out first: the source may be the current buffer, whose gap moves.
  std::string raw;
  raw.reserve (to - from);
  for (ptrdiff_t b = from; b < to; b++)
    raw += char (*BUF_BYTE_ADDRESS (buf, b));
  ptrdiff_t n;
  std::string text = to_buffer_form (reinterpret_cast<const unsigned char *> (raw.data ()),
                                     raw.size (), BUF_MULTIBYTE_P (buf), &n);
  insert_1_both (text.data (), n, text.size (), inherit, true, false);
}
