// Laying out screen lines: one glyph row from the display iterator, a
// whole window from a start position, and finding the row that shows a
// buffer position or lies under a pixel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "display_layout/display_iter.h"
#include "display_layout/glyph_matrix.h"
#include "lisp_objects/lisp.h"

struct window;
struct frame;

// ---- One screen line (display_line.cpp) ----

// Fill IT's glyph row with one screen line from IT's position and leave IT
// at the start of the next line, its row advanced by one.  CURSOR_VPOS is
// the window's cursor row (-1: none); it decides whether the line is
// scrolled horizontally on its own.  Whether the row displays text; false
// also when the desired matrix has too few rows (the window's row scale
// is raised and the frame's fonts-changed flag set, for a retry).
bool display_line (display_iterator *it, int cursor_vpos);

// Whether runs of plain characters are laid out, and passed by moves, at
// once (on by default; tests turn it off to compare).
void display_line_set_plain_runs (bool on);

// Whether rows found so far in this redisplay showed an overlay arrow.
extern bool overlay_arrow_seen;

// ---- A whole window (display_line.cpp) ----

enum try_window_flags : int
{
  // Fail when the cursor would end in a scroll margin.
  TRY_WINDOW_CHECK_MARGINS = 1,
  // Go on after a font change as long as the matrices kept their size.
  TRY_WINDOW_IGNORE_FONTS_CHANGE = 2,
};

// Lay WINDOW out into its desired matrix from POS.  1: laid out; 0: fonts
// changed and the matrices must be rebuilt; -1: the cursor would be in a
// scroll margin (the desired matrix is cleared and the cursor unset).
int try_window (lisp_value window, text_pos pos, int flags);

// The row of W's current matrix, from START up to END (null: to the text
// area's end), that shows CHARPOS, rows being DY pixels lower than
// recorded; null when none does.
glyph_row *row_containing_pos (struct window *w, ptrdiff_t charpos, glyph_row *start,
                               glyph_row *end, int dy);
// Whether ROW is the row for CHARPOS when CHARPOS is where ROW ends.
bool row_for_charpos_p (glyph_row *row, ptrdiff_t charpos);

// Put the cursor of W into ROW of MATRIX, when point is shown there; rows
// DELTA characters, DY pixels and DVPOS rows away from where they were
// laid out.  Whether the cursor was placed.
bool set_cursor_from_row (struct window *w, glyph_row *row, glyph_matrix *matrix,
                          ptrdiff_t delta, ptrdiff_t delta_bytes, int dy, int dvpos);

// ---- Line numbers (display_line_numbers.cpp) ----

// Produce the line number at the start of IT's row (only advance x when
// IT has no row) and set IT's line-number pixel width.
void maybe_produce_line_number (display_iterator *it);
// Whether IT's row gets a line number.
bool should_produce_line_number (display_iterator *it);
// Push the line's `line-prefix' or `wrap-prefix' onto IT, when it has one.
void handle_line_prefix (display_iterator *it);
// Whether a line may break after, or before, IT's element under word wrap.
bool char_can_wrap_after (display_iterator *it);
bool char_can_wrap_before (display_iterator *it);
// Newlines from START_BYTE toward LIMIT_BYTE, at most COUNT, counting the
// whole buffer when `display-line-numbers-widen' asks for it.
ptrdiff_t display_count_lines_logically (ptrdiff_t start_byte, ptrdiff_t limit_byte,
                                         ptrdiff_t count, ptrdiff_t *byte_pos_ptr);
// The width of W's line numbers in columns and in pixels (0 and 0 when
// `display-line-numbers' is nil).
void line_number_display_width (struct window *w, int *width, int *pixel_width);

// ---- Line ends (display_line_end.cpp) ----

void insert_left_trunc_glyphs (display_iterator *it);
// Append the blank that carries the cursor after a line's last glyph (the
// fill-column indicator where it falls there); whether one was stored.
bool append_space_for_newline (display_iterator *it, bool default_face_p);
void extend_face_to_end_of_line (display_iterator *it);
// The x of the fill-column indicator for characters CHAR_WIDTH wide, or -1.
int fill_column_indicator_column (display_iterator *it, int char_width);
// Finish IT's row: height, ascent, width, overlap and hash.
void compute_line_metrics (display_iterator *it);

// ---- Pixels and glyphs (display_line_coords.cpp) ----

// A rectangle in pixels.
struct display_rectangle
{
  int x, y, width, height;
};
// A rectangle as the window system takes it.
struct native_rectangle
{
  double x, y, width, height;
};

// The column and row of frame F under pixel (PIX_X, PIX_Y); on a text
// terminal the pixel values themselves.  BOUNDS, when given, receives the
// cell's rectangle; NOCLIP keeps results outside the frame.
void pixel_to_glyph_coords (struct frame *f, int pix_x, int pix_y, int *x, int *y,
                            native_rectangle *bounds, bool noclip);
// The rectangle around frame pixel (X, Y) of F in which the mouse may
// move without its motion being reported: the glyph there, a fringe's
// or divider's slice of the row, else a cell of the smallest glyph's
// grid; empty over an image, whose hot spots want every move.
void remember_mouse_glyph (struct frame *f, int x, int y, native_rectangle *rect);
// The glyph of W's current matrix at window-relative (X, Y), with its
// index, row, offsets within it and area; null when none is there.
glyph *x_y_to_hpos_vpos (struct window *w, int x, int y, int *hpos, int *vpos, int *dx, int *dy,
                         int *area);
// Intersect R1 and R2 into RESULT; whether they meet.
bool gui_intersect_rectangles (const display_rectangle *r1, const display_rectangle *r2,
                               display_rectangle *result);

// ---- Lisp-visible helpers ----

// The value of PROP at IT's position, in its string or (with IT's window
// as object) in its buffer.
lisp_value get_it_property (display_iterator *it, lisp_value prop);
// NUMBER as a double.
double XFLOATINT (lisp_value number);
