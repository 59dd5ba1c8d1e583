// A font driver for tests with no font behind it: glyph code =
// character, U+E000 has no glyph, and each glyph's metrics come from the
// test's own function; and the font object the layout and drawing tests
// lay rows out in.
#pragma once

#include "faces_fonts/font.h"
#include "faces_fonts/font_driver.h"

using made_up_metrics_fn = font_metrics (*) (unsigned code);

inline unsigned
made_up_encode (font_object *, int c)
{
  return c == 0xE000 ? FONT_INVALID_CODE : unsigned (c);
}

// The metrics of the first of N codes (the tests measure one glyph at a
// time).
template <made_up_metrics_fn Metrics>
void
made_up_extents (font_object *, const unsigned *codes, int n, font_metrics *m)
{
  if (n > 0)
    *m = Metrics (codes[0]);
}

template <made_up_metrics_fn Metrics>
font_driver
made_up_font_driver ()
{
  font_driver d {};
  d.encode_char = made_up_encode;
  d.text_extents = made_up_extents<Metrics>;
  return d;
}

// A font object of DRIVER: 10 pixels, 10 up and 3 down (rows 13 high),
// its space and its average glyph 7 wide.
inline lisp_value
made_up_font_object (const font_driver *driver)
{
  lisp_value object = font_make_object (0, Qnil, 10);
  font_object *font = XFONT_OBJECT (object);
  font->data.driver = driver;
  font->data.ascent = 10;
  font->data.descent = 3;
  font->data.height = 13;
  font->data.space_width = font->data.average_width = 7;
  return object;
}
