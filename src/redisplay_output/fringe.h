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

struct window;
struct glyph_row;
struct redisplay_interface;

// Hand every bitmap to RIF's back end, which starts with none: the
// built-in ones not redefined, then those defined from Lisp.
void gui_init_fringe (struct redisplay_interface *rif);

// ---- The bitmaps rows show (fringe_indicators.cpp) ----

// The bitmap that W's buffer's `fringe-indicator-alist' gives INDICATOR
// (`truncation', `continuation', `top', ...) on the right or left side,
// for a partial row or not; 0 for none.
int get_logical_fringe_bitmap (struct window *w, lisp_value indicator, bool right_p,
                               bool partial_p);
// Choose the fringe bitmaps of every row of W, desired rows where
// enabled, else current ones, and mark the rows whose fringes changed.
// Unless KEEP_CURRENT_P the current rows take the choice too, and the
// value says whether some of them must be drawn again.
bool update_window_fringes (struct window *w, bool keep_current_p);
// Draw the fringes of the current rows of W marked for it, clearing the
// marks.  Whether anything was drawn, or with NO_FRINGE_P, whether W
// lacks a fringe on one side: either way the caller draws W's border.
bool draw_window_fringes (struct window *w, bool no_fringe_p);
// Draw both fringes of ROW of W, with a cursor in the fringe and the
// overlay arrow; what an exposure of the row repaints.
void draw_row_fringe_bitmaps (struct window *w, struct glyph_row *row);
// Draw the left (LEFT_P) or right fringe of ROW of W.
void draw_fringe_bitmap (struct window *w, struct glyph_row *row, bool left_p);
