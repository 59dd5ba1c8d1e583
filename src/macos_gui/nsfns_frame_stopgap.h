// STOPGAP: drawing glyphs on a GUI frame, before rows are drawn there.
// See src/stopgaps.txt.
#pragma once

// The font driver's draw of GUI frames: glyphs FROM to TO of the glyph
// string at X, Y; how many were drawn.
int ns_font_draw (void *glyph_string, int from, int to, int x, int y, bool with_background);
