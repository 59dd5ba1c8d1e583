// Repainting what a graphical frame shows from its current glyph
// matrices, and the lines between windows: vertical borders and dividers.
#pragma once

struct frame;
struct window;

// Redraw the part of F at frame pixels (X, Y, WIDTH, HEIGHT) from the
// current matrices, without laying anything out; a WIDTH or HEIGHT of 0
// stands for the whole frame.
void expose_frame (struct frame *f, int x, int y, int width, int height);

// The line between W and the window beside it, when no scroll bar or
// divider takes its place.
void gui_draw_vertical_border (struct window *w);
// W's right and bottom dividers, when it has them.
void gui_draw_right_divider (struct window *w);
void gui_draw_bottom_divider (struct window *w);
// W's right divider or vertical border, and its bottom divider.
void draw_window_edges (struct window *w);
