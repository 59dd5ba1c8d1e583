// Fringe bitmaps: the table of built-in and Lisp-defined bitmaps that the
// display draws in the fringes beside a window's text.
#pragma once

#include "lisp_objects/lisp.h"

struct frame;

// One bitmap: HEIGHT rows of 16-bit words, top row first; in a row of
// width W, bit W - 1 is the leftmost pixel.
struct fringe_bitmap
{
  unsigned short *bits;
  unsigned height : 8;
  unsigned width : 8;
  unsigned period : 8;   // 0, or the rows after which a periodic bitmap repeats
  unsigned align : 2;    // a fringe_bitmap_align
  unsigned dynamic : 1;  // defined from Lisp; the table owns it
};

enum fringe_bitmap_align : unsigned
{
  ALIGN_BITMAP_CENTER = 0,
  ALIGN_BITMAP_TOP = 1,
  ALIGN_BITMAP_BOTTOM = 2,
};

// Numbers below this are the built-in bitmaps (0 stands for none).
constexpr int MAX_STANDARD_FRINGE_BITMAPS = 25;
// The table never grows beyond this many numbers.
constexpr int MAX_FRINGE_BITMAPS = 1 << 16;

// The number that SYMBOL's `fringe' property names, when it is a defined
// bitmap; else 0.
int lookup_fringe_bitmap (lisp_value symbol);
// The data of bitmap number N: its Lisp definition, else its built-in
// one, else the question mark.
const fringe_bitmap *fringe_bitmap_data (int n);
// The face set for bitmap N with `set-fringe-bitmap-face', or nil.
lisp_value fringe_bitmap_face (int n);
// Hand bitmap N again to F's back end, which met a number it does not
// know; nothing when the back end keeps no bitmaps or N is not defined.
void gui_define_fringe_bitmap (struct frame *f, int n);
// Forget bitmap N's face and its Lisp definition; a built-in number falls
// back to its built-in data.
void destroy_fringe_bitmap (int n);
