// Drawing on GUI frames: every frame draws into a back buffer of its own
// size, which the view's "draw" handler copies to the screen.  Drawing
// code asks for a cairo context on the buffer with ns_focus and hands it
// back with ns_unfocus; outside an update, handing it back asks the view
// to show the area drawn.
#pragma once

#include <cairo.h>

#include "display_layout/display_line.h"
#include "display_layout/window_box.h"
#include "redisplay_output/redisplay_interface.h"

struct frame;

// The frame whose update is in progress (between the terminal's
// update_begin and update_end hooks); null otherwise.
extern struct frame *ns_updating_frame;

// A context drawing into F's back buffer, clipped to the union of the N
// rectangles CLIPS (frame pixels; N 0: unclipped).  Pair with ns_unfocus.
cairo_t *ns_focus (struct frame *f, const native_rectangle *clips, int n);
// Release CR, marking what it could draw on as needing display; outside
// an update the view is asked to show it now.
void ns_unfocus (struct frame *f, cairo_t *cr);
// Ask F's view to show the parts of the back buffer drawn since it last
// did.
void ns_show_drawn_area (struct frame *f);
// Show it now, and wait until the X server has it.
void ns_flush_drawn_area (struct frame *f);

// Make packed colour PIXEL (0xAARRGGBB; no alpha byte means opaque) CR's
// source.
void ns_set_source_pixel (cairo_t *cr, unsigned long pixel);
// Fill the rectangle with F's background colour.
void ns_clear_frame_area (struct frame *f, int x, int y, int width, int height);

// F's back buffer, made (or remade, keeping what it shows) when missing
// or not of F's pixel size.  Null when F has no view.
cairo_surface_t *ns_back_buffer (struct frame *f);
// Paint F's back buffer onto CR, the view's "draw" context; false when F
// has none.
bool ns_paint_back_buffer (struct frame *f, cairo_t *cr);
// Free F's back buffer.
void ns_free_back_buffer (struct frame *f);

// ---- The drawing slots of the redisplay interface ----

// The rectangle of ROW's AREA of W in frame pixels: the area's columns,
// the row's visible lines, never above the text area's top.
native_rectangle ns_row_rect (struct window *w, glyph_row *row, row_area area);
// Move the pixels of RUN's rows of W; the copy stops at W's text bottom.
void ns_scroll_run (struct window *w, row_run *run);
// Mark DESIRED_ROW's fringes for drawing and paint the internal border
// beside a full-width row.
void ns_after_update_window_line (struct window *w, glyph_row *desired_row);
// Show what was drawn on F, running the loop once.
void ns_flush_display (struct frame *f);
// Bitmap WHICH: HEIGHT rows of WIDTH bits, the highest bit leftmost.
void ns_define_fringe_bitmap (int which, unsigned short *bits, int height, int width);
void ns_destroy_fringe_bitmap (int which);
void ns_draw_fringe_bitmap (struct window *w, glyph_row *row, fringe_bitmap_params *p);
void ns_draw_window_cursor (struct window *w, glyph_row *row, int x, int y, cursor_kind kind,
                            int cursor_width, bool on, bool active);
void ns_draw_vertical_window_border (struct window *w, int x, int y0, int y1);
void ns_draw_window_divider (struct window *w, int x0, int x1, int y0, int y1);
// Paint F's internal border in its face's background.
void ns_clear_under_internal_border (struct frame *f);
void ns_shift_glyphs_for_insert (struct frame *f, int x, int y, int width, int height,
                                 int shift_by);
// Show CURSOR (a GdkCursor; null: the default) over F's view.
void ns_define_frame_cursor (struct frame *f, void *cursor);
