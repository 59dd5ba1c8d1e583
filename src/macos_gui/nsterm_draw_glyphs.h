// Drawing glyph strings on GUI frames: characters, compositions,
// glyphless boxes, stretches and images with their backgrounds, boxes,
// reliefs and decorations; and the text drawing of the fonts of GUI
// frames, glyph runs in cairo fonts made from the font files.
#pragma once

#include <cairo.h>

struct glyph_string;
struct font_object;
class TolvaImage;

// The redisplay interface's slots for glyph strings.
void ns_draw_glyph_string (glyph_string *s);
void ns_compute_glyph_string_overhangs (glyph_string *s);

// The largest glyph code a hexadecimal glyphless box shows: the last
// character.  Codes past it come from damaged glyphs and are shown as it.
constexpr unsigned ns_max_glyphless_code = 0x3FFFFF;
// The digits of CODE's hexadecimal glyphless box into BUF: upper case,
// 4 digits below U+10000 and 6 from there on; how many.
int ns_glyphless_hex_digits (unsigned code, char buf[8]);

// IMAGE's pixels, with MASK's alpha (when there is one) taken into
// theirs, as a premultiplied ARGB32 surface: made on first use and kept
// with IMAGE until its or MASK's pixels change.  IMAGE owns it.  Null
// when cairo could not make it.
cairo_surface_t *ns_image_surface (TolvaImage *image, TolvaImage *mask);

// ---- Text (nsterm_font_draw.cpp) ----

// The font driver's draw on GUI frames: the codes FROM .. TO - 1 of glyph
// string GLYPH_STRING with the first pen position at X and the baseline
// at Y, each glyph advancing by its font's width (1 for padding).  With
// WITH_BACKGROUND the string's background goes under them first.  Draws
// into the context ns_draw_glyph_string focused, else into the string's
// frame.  How many glyphs were drawn.
int ns_font_draw (void *glyph_string, int from, int to, int x, int y, bool with_background);
// The font driver's close on GUI frames: the cairo font goes with the
// FreeType one.
void ns_font_close (font_object *font);

// The context text is drawn into while a glyph string is drawn; null
// otherwise.
extern cairo_t *ns_text_context;
