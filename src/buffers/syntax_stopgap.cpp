// STOPGAP: word scanning; see syntax_stopgap.h.

#include "buffers/syntax_stopgap.h"

#include "buffers/buffer.h"
#include "characters/category.h"
#include "characters/character.h"
#include "searching/syntax.h"

// The character at byte position BYTE of the current buffer.
static int
char_at (ptrdiff_t byte)
{
  // A unibyte buffer holds one character per byte; otherwise BYTE must be the first byte of a
  // character.
  if (NILP (BVAR (current_buffer, enable_multibyte_characters)))
    return UNIBYTE_TO_CHAR (FETCH_BYTE (byte));
  return STRING_CHAR (BYTE_POS_ADDR (byte));
}

static ptrdiff_t
next_byte (ptrdiff_t byte)
{
  if (NILP (BVAR (current_buffer, enable_multibyte_characters)))
    return byte + 1;
  return byte + BYTES_BY_CHAR_HEAD (FETCH_BYTE (byte));
}

static ptrdiff_t
prev_byte (ptrdiff_t byte)
{
  if (NILP (BVAR (current_buffer, enable_multibyte_characters)))
    return byte - 1;
  // Step back at least once, then over trailing bytes to the character's first byte. Callers check
  // that they are not at BEGV already.
  do
    byte--;
  while (byte > BEGV_BYTE () && !CHAR_HEAD_P (FETCH_BYTE (byte)));
  return byte;
}

// FROM and FROM_BYTE move in step. In "ab  cd" at 1..7, COUNT 2 from 1 gives 7 and COUNT 3 gives
// 0; COUNT 0 returns FROM.
ptrdiff_t
scan_words (ptrdiff_t from, intmax_t count)
{
  ptrdiff_t beg = BEGV (), end = ZV ();
  ptrdiff_t from_byte = CHAR_TO_BYTE (from);
  for (; count > 0; count--)
    {
      // Skip to a word constituent.
      int c;
      for (;;)
        {
          if (from == end)
            return 0;
          c = char_at (from_byte);
          from_byte = next_byte (from_byte);
          from++;
          if (SYNTAX (c) == syntax_class::word)
            break;
        }
      // Go on through the word.
      while (from != end)
        {
          int c2 = char_at (from_byte);
          if (SYNTAX (c2) != syntax_class::word || word_boundary_p (c, c2))
            break;
          from_byte = next_byte (from_byte);
          from++;
          c = c2;
        }
    }
  for (; count < 0; count++)
    {
      int c;
      for (;;)
        {
          if (from == beg)
            return 0;
          from_byte = prev_byte (from_byte);
          from--;
          c = char_at (from_byte);
          if (SYNTAX (c) == syntax_class::word)
            break;
        }
      while (from != beg)
        {
          // The step is tried in B first, so a rejected character leaves FROM at the word's start.
          // word_boundary_p gets the pair in text order, hence C2 before C here.
          ptrdiff_t b = prev_byte (from_byte);
          int c2 = char_at (b);
          if (SYNTAX (c2) != syntax_class::word || word_boundary_p (c2, c))
            break;
          from_byte = b;
          from--;
          c = c2;
        }
    }
  return from;
}
