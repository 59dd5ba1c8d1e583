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

// ---- Which cursor a window shows, and drawing it ----

// The kind of cursor the value ARG of `cursor-type' asks for; sets *WIDTH
// only for a bar or a cons with a width.
cursor_kind get_specified_cursor_type (lisp_value arg, int *width);
// Take F's cursor kind and width, and the ones it blinks off to, from
// ARG, F's `cursor-type' parameter.
void set_frame_cursor_types (struct frame *f, lisp_value arg);

// Show (ON) or hide W's cursor at glyph HPOS of row VPOS of its current
// matrix, text-area pixel X and window pixel Y.  Input must be blocked.
void display_and_set_cursor (struct window *w, bool on, int hpos, int vpos, int x, int y);
// Take W's drawn cursor off the screen.  Input must be blocked.
void erase_phys_cursor (struct window *w);
// Show or hide the cursor of leaf window W where it was drawn last.
void update_window_cursor (struct window *w, bool on);
// Show or hide the cursor of W, its following siblings and all their
// leaves.
void update_cursor_in_window_tree (struct window *w, bool on);
// Show or hide the cursor of every window of F (focus or colour changed).
void gui_update_cursor (struct frame *f, bool on);
// Hide W's shown cursor before its pixels are moved or exposed.
void gui_clear_cursor (struct window *w);
