// The glyph: one cell of a glyph row, what one display element became on
// the screen.  Every producer fills every field it owns, because the
// screen update compares rows glyph by glyph and hashes the value word.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lisp_objects/lisp.h"

// What a glyph shows; kinds 0-4 of the flag word.
enum glyph_type : unsigned
{
  CHAR_GLYPH = 0,
  COMPOSITE_GLYPH = 1,
  GLYPHLESS_GLYPH = 2,
  IMAGE_GLYPH = 3,
  STRETCH_GLYPH = 4,
};

struct glyph
{
  // Buffer or string position of the text shown (a composition's first).
  int64_t charpos;
  // A buffer, a string, nil for glyphs that stand for no text, or for
  // stretches the caller's object.
  lisp_value object;
  int16_t pixel_width;     // clipped to -1..32767 by producers
  int16_t ascent, descent;
  int16_t voffset;         // negative raises the glyph

  // The flag word.
  unsigned type : 3;                 // a glyph_type
  unsigned multibyte_p : 1;
  unsigned left_box_line_p : 1;
  unsigned right_box_line_p : 1;
  unsigned overlaps_vertically_p : 1;
  // GUI: widened from width 0 to 1 pixel; text terminal: a continuation
  // column of a wide character.
  unsigned padding_p : 1;
  unsigned glyph_not_available_p : 1;
  unsigned avoid_cursor_p : 1;
  unsigned resolved_level : 7;       // bidi embedding level 0..127
  unsigned bidi_type : 3;
  unsigned : 12;

  // The face word: the realized face id and the font type, always 0 here.
  unsigned face_id : 20;
  unsigned font_type : 3;
  unsigned : 9;

  // Kind-specific placement.
  union
  {
    struct { uint16_t x, y, width, height; } img;           // image
    struct { uint32_t from, to; } cmp;                      // automatic composition
    struct { int16_t upper_xoff, upper_yoff, lower_xoff, lower_yoff; } glyphless;
    uint64_t zero;                                          // every other kind
  } slice;

  // Kind-specific value: entered whole into the row hash.
  union
  {
    uint32_t ch;                       // character
    struct
    {
      unsigned automatic : 1;
      unsigned id : 31;
    } cmp;                             // composition
    struct
    {
      unsigned method : 2;             // 0 thin space, 1 empty box, 2 acronym, 3 hex code
      unsigned for_no_font : 1;
      unsigned len : 4;                // of the acronym or hexadecimal text, 0..6
      unsigned ch : 25;
    } glyphless;
    uint32_t img_id;                   // image
    struct
    {
      unsigned height : 16;
      unsigned ascent : 16;
    } stretch;
    uint32_t val;                      // the whole word
  } u;
};

static_assert (sizeof (glyph) == 48, "a glyph is six 8-byte words");

// One glyph written many times over, as a run of text or blanks is: its
// six words are held in three 16-byte registers.  A glyph copied from
// memory is read again for every copy, the compiler being unable to tell
// it from the glyphs written.
class glyph_stamp
{
public:
  explicit glyph_stamp (const glyph &model)
  {
    const words *from = reinterpret_cast<const words *> (&model);
    w0 = from[0];
    w1 = from[1];
    w2 = from[2];
  }

  // The glyph at TO.
  void
  put (glyph *to) const
  {
    words *at = reinterpret_cast<words *> (to);
    at[0] = w0;
    at[1] = w1;
    at[2] = w2;
  }

  // The glyph at TO and the N - 1 slots after it.
  void
  fill (glyph *to, ptrdiff_t n) const
  {
    // Unrolled: a loop step costs as much as a glyph's stores.
#pragma GCC unroll 4
    for (ptrdiff_t k = 0; k < n; k++)
      put (to + k);
  }

  // The glyph at TO, showing character CH at CHARPOS.
  void
  put (glyph *to, int64_t charpos, uint32_t ch) const
  {
    put (to);
    to->charpos = charpos;
    to->u.ch = ch;
  }

  // The N glyphs from TO on, showing the bytes from P on, the first at
  // CHARPOS and each next at the next position.
  void
  put_chars (glyph *to, int64_t charpos, const unsigned char *p, ptrdiff_t n) const
  {
#pragma GCC unroll 4
    for (ptrdiff_t k = 0; k < n; k++)
      put (to + k, charpos + k, p[k]);
  }

private:
  // Two words of a glyph, read and written as the glyph's own.
  typedef int64_t words __attribute__ ((vector_size (16), aligned (8), may_alias));
  words w0, w1, w2;
};
static_assert (sizeof (glyph) == 3 * 16, "a glyph stamp holds a whole glyph");

// A pixel width as producers store it: -1..32767.
inline int16_t
clip_glyph_width (int64_t width)
{
  return int16_t (width < -1 ? -1 : width > 32767 ? 32767 : width);
}

// A position in the text shown: in the buffer, and within the overlay
// string, display string or display vector being shown there.
struct text_pos
{
  ptrdiff_t charpos, bytepos;
};

struct display_pos
{
  text_pos pos;                     // in the buffer
  ptrdiff_t overlay_string_index;   // -1: not in an overlay string
  text_pos string_pos;              // -1, -1: not in a string
  int dpvec_index;                  // -1: not in a display vector
};
