// STOPGAP: glyph production for text terminals, until the display
// engine's own producers exist: one character glyph per element, wide
// characters followed by padding glyphs.  See src/stopgaps.txt.
#pragma once

struct display_iterator;

// Append the glyphs of IT's current element to its row (when it has
// one), advancing its x; IT's glyph count and pixel width say what was
// made.
void produce_glyphs (struct display_iterator *it);
// Append one glyph of character C, WIDTH columns wide, in IT's face.
void stopgap_append_char_glyph (struct display_iterator *it, int c, int width);
