// Glyph production on graphical frames: every element measured in pixels
// from its face's font, its image or its stretch, and line heights from
// `line-height' and `line-spacing'.
#pragma once

#include "lisp_objects/lisp.h"

struct composition;
struct display_iterator;
struct font_object;
struct frame;
struct glyph;
struct glyph_string;

// Turn IT's current element into a glyph of its pixel size: set its glyph
// count, width, ascent and descent (logical and physical), append to its
// row when it has one, advance its x and raise the row's maxima.  The
// produce-glyphs slot of the graphical back ends' redisplay interface.
void gui_produce_glyphs (display_iterator *it);

// The glyph code of character C in FONT (a raw byte's code is its byte),
// or FONT_INVALID_CODE.
unsigned glyph_code (font_object *font, int c);
// The character of component glyph I of static composition CMP (a space
// for a component that is not one).
int composition_glyph (const composition *cmp, int i);

// FONT's ascent and descent for laying out lines: its own, unless it is
// far taller than its size, when the left curly bracket's (plus one) count.
void get_font_ascent_descent (font_object *font, int *ascent, int *descent);
// The same measured on character C in place of the bracket.
void font_char_ascent_descent (font_object *font, int c, int *ascent, int *descent);

// Produce IT's glyphless character in pixels: FOR_NO_FONT when no font has
// it at all; ACRONYM a string or nil.
void produce_glyphless_glyph (display_iterator *it, bool for_no_font, lisp_value acronym);

// Append a stretch glyph of WIDTH x HEIGHT pixels, ASCENT of them above
// the baseline, standing for OBJECT, to IT's current area.
void append_stretch_glyph (display_iterator *it, lisp_value object, int width, int height,
                           int ascent);

// The pixel height VAL of a `line-height' or `line-spacing' value asks
// for, as a fixnum (nil and t pass through), measured with FONT and
// baseline offset BOFF.  With OVERRIDE, the font chosen becomes IT's
// override ascent and descent for the line.  -1 when VAL names a face
// without a font.
lisp_value calc_line_height_property (display_iterator *it, lisp_value val, font_object *font,
                                      int boff, bool override);

// The height of a row that holds only the blank carrying the cursor,
// made by IT in its face: the font's, raised by the `line-height' at IT's
// position and spaced by `line-spacing', as IT's row maxima.
void blank_line_metrics (display_iterator *it);

// How far the ink of character or composition glyph G on F reaches past
// its left and right edges.
void gui_get_glyph_overhangs (const glyph *g, struct frame *f, int *left, int *right);

// The font whose underline position and thickness run S is drawn with:
// that of the first glyph of the underlined stretch S ends, so that one
// line runs under the whole stretch whatever fonts it mixes.
font_object *font_for_underline_metrics (const glyph_string *s);
