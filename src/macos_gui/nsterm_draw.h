// Drawing on GUI frames: every frame draws into a back buffer of its own
// size, which the view's "draw" handler copies to the screen.  Drawing
// code asks for a cairo context on the buffer with ns_focus and hands it
// back with ns_unfocus; outside an update, handing it back asks the view
// to show the area drawn.
#pragma once

#include <cairo.h>

#include "display_layout/display_line.h"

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
