// The glyph under a window's physical cursor and the box a cursor drawn
// on it covers: what a graphical back end needs to draw the text cursor.
#pragma once

#include "display_layout/glyph_matrix.h"
#include "frames_windows/window.h"
#include "redisplay_output/redisplay_interface.h"

// Frame pixel y of W's top edge: its pixel top below the frame's
// internal border, except for the frame's tab-bar window, which lies
// above that border.
int window_top_edge_y (struct window *w);

// The glyph of W's current matrix under W's physical cursor, or null when
// the cursor's row is not an enabled row of the matrix or its column lies
// outside the row's text glyphs.  In a horizontally scrolled window a
// column left of a left-to-right row counts as its first glyph, one past
// a right-to-left row as its last.
glyph *get_phys_cursor_glyph (struct window *w);

// The box of a cursor drawn on GLYPH of ROW at W's physical cursor, in
// frame pixels: *X, *Y and *HEIGHT; sets W's physical cursor width to the
// box's width.  The box reaches up for a glyph taller than the row and
// stays between the lines above the text and the text's bottom.
void get_phys_cursor_geometry (struct window *w, glyph_row *row, glyph *glyph, int *x, int *y,
                               int *height);


// Draw the glyph under W's physical cursor on ROW again in MODE: in
// cursor mode as the filled box, in normal text to erase the cursor.
// Nothing when the cursor lies past the row's glyphs.
void draw_phys_cursor_glyph (struct window *w, glyph_row *row, draw_mode mode);
