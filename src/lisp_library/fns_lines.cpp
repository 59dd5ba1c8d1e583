// Line statistics of a buffer and the line number of a position, counted
// over the raw bytes (a newline is the byte 10 in every encoding we hold).

#include <algorithm>
#include <cstring>

#include "buffers/buffer.h"
#include "redisplay_output/xdisp.h"

// ---- Byte scanning ----

// Call F (PTR, LEN) on the bytes [FROM, TO) of buffer B, at most two runs
// (the text before the gap, then after it).
template <typename F>
static void
for_each_byte_run (buffer *b, ptrdiff_t from, ptrdiff_t to, F f)
{
  eassert (BEG_BYTE <= from && from <= to && to <= BUF_Z_BYTE (b));
  ptrdiff_t gpt = BUF_GPT_BYTE (b);
  if (from < gpt)
    {
      ptrdiff_t end = to < gpt ? to : gpt;
      f (BUF_BYTE_ADDRESS (b, from), end - from);
      from = end;
    }
  if (from < to)
    f (BUF_BYTE_ADDRESS (b, from), to - from);
}

// ---- Primitives ----

DEFUN ("buffer-line-statistics", Fbuffer_line_statistics, Sbuffer_line_statistics, 0, 1, 0,
       doc: /* Return data about lines in BUFFER.
The data is returned as a list, and the first element is the number of
lines in the buffer, the second is the length of the longest line, and
the third is the mean line length.  The lengths returned are in bytes,
not characters.  */)
  (lisp_value buffer_or_name)
{
  buffer *b = current_buffer;
  if (!NILP (buffer_or_name))
    {
      lisp_value buf = Fget_buffer (buffer_or_name);
      if (NILP (buf) || !BUFFER_LIVE_P (XBUFFER (buf)))
        nsberror (buffer_or_name);
      b = XBUFFER (buf);
    }
  // The whole text, narrowing ignored; a line may span the gap.
  ptrdiff_t lines = 0, longest = 0, current = 0;
  double mean = 0;
  auto end_line = [&] {
    lines++;
    if (current > longest)
      longest = current;
    mean += (double (current) - mean) / double (lines);
    current = 0;
  };
  for_each_byte_run (b, BEG_BYTE, BUF_Z_BYTE (b), [&] (const unsigned char *p, ptrdiff_t len) {
    const unsigned char *end = p + len;
    while (p < end)
      {
        auto nl = static_cast<const unsigned char *> (memchr (p, '\n', end - p));
        if (!nl)
          {
            current += end - p;
            break;
          }
        current += nl - p;
        end_line ();
        p = nl + 1;
      }
  });
  if (current > 0)
    end_line ();
  return list3 (make_fixnum (lines), make_fixnum (longest), make_float (mean));
}

DEFUN ("line-number-at-pos", Fline_number_at_pos, Sline_number_at_pos, 0, 2, 0,
       doc: /* Return the line number at POSITION in the current buffer.
If POSITION is nil or omitted, it defaults to point's position in the
current buffer.

If the buffer is narrowed, the return value by default counts the lines
from the beginning of the accessible portion of the buffer.  But if the
second optional argument ABSOLUTE is non-nil, the value counts the lines
from the absolute start of the buffer, disregarding the narrowing.  */)
  (lisp_value position, lisp_value absolute)
{
  if (!BUFFER_LIVE_P (current_buffer))
    error ("Attempt to count lines in a dead buffer");
  ptrdiff_t pos_byte;
  if (NILP (position))
    pos_byte = PT_BYTE ();
  else if (MARKERP (position))
    {
      lisp_marker *m = XMARKER (position);
      pos_byte = m->buffer == current_buffer ? m->bytepos
                                             : CHAR_TO_BYTE (std::clamp (m->charpos, BEG, Z ()));
    }
  else
    {
      CHECK_FIXNUM (position);
      if (XFIXNUM (position) < BEG || XFIXNUM (position) > Z ())
        args_out_of_range_3 (position, make_fixnum (BEG), make_fixnum (Z ()));
      pos_byte = CHAR_TO_BYTE (XFIXNUM (position));
    }
  ptrdiff_t start = NILP (absolute) ? BEGV_BYTE () : BEG_BYTE;
  if (NILP (absolute))
    pos_byte = std::clamp (pos_byte, BEGV_BYTE (), ZV_BYTE ());
  if (pos_byte < BEG_BYTE || pos_byte > Z_BYTE ())
    args_out_of_range_3 (make_fixnum (BYTE_TO_CHAR (std::clamp (pos_byte, BEG_BYTE, Z_BYTE ()))),
                         make_fixnum (BEG), make_fixnum (Z ()));
  return make_fixnum (count_lines (start, pos_byte) + 1);
}

void
syms_of_fns_lines (void)
{
  defsubr (&Sbuffer_line_statistics);
  defsubr (&Sline_number_at_pos);
}
