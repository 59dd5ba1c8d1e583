// Frame bitmaps: the monochrome patterns faces name as stipples, kept in
// a table of the GUI display, reference-counted and numbered from 1.
#pragma once

#include <cstddef>

#include "faces_fonts/font.h"

class TolvaImage;
struct frame;

struct bitmap_record
{
  TolvaImage *img;              // set bits opaque black, clear bits transparent
  char *file;                   // owned; null for a bitmap made from data
  int refcount;                 // 0 marks a free slot
  int height, width;
  int depth;                    // always 1
};

// A GUI display's share of the images layer: its bitmaps.  The back
// end's display record derives from it.
struct bitmap_display_info : font_display_info
{
  bitmap_record *bitmaps = nullptr;
  ptrdiff_t bitmaps_size = 0;   // slots allocated
  ptrdiff_t bitmaps_last = 0;   // the highest slot in use, counted from 1
};

// A new bitmap on F's display from XBM BITS (rows of (WIDTH + 7) / 8
// bytes, least significant bit leftmost): its id, or -1 when F has no GUI
// display or the image cannot be made.
ptrdiff_t image_create_bitmap_from_data (struct frame *f, const unsigned char *bits, int width,
                                         int height);
// A new bitmap read from the XBM file FILE (a string, looked up like an
// image file): its id, or -1.
ptrdiff_t image_create_bitmap_from_file (struct frame *f, lisp_value file);
// One reference more, or less (freeing the bitmap at none), to bitmap ID
// on F's display; an id that names no slot in use is ignored.
void image_reference_bitmap (struct frame *f, ptrdiff_t id);
void image_destroy_bitmap (struct frame *f, ptrdiff_t id);
// Free every bitmap of DISPLAY and empty its table: the display is going.
void image_destroy_all_bitmaps (bitmap_display_info *display);
// The record of bitmap ID on F's display, or null when ID is not in use.
const bitmap_record *image_bitmap (struct frame *f, ptrdiff_t id);
