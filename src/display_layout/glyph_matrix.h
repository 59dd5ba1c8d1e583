// Glyph rows, glyph matrices and glyph pools: the screen lines that layout
// fills and the screen update compares.  A row's glyph storage is never
// copied when rows move or are made current; rows exchange their
// `area_start' pointers instead, so the storage a row points at may have
// come from either of a frame's two pools.
#pragma once

#include <cstdint>

#include "display_layout/glyph.h"

struct buffer;
struct frame;
struct window;

// The areas of a row, left to right; LAST_AREA indexes the end of the
// row's storage in `area_start'.
enum row_area : int
{
  ANY_AREA = -1,
  LEFT_MARGIN_AREA = 0,
  TEXT_AREA = 1,
  RIGHT_MARGIN_AREA = 2,
  LAST_AREA = 3,
};

// Where the display of a row starts or ends.
using display_position = display_pos;

// A buffer position shown by a row.
struct row_position
{
  int64_t charpos, bytepos;
};

struct glyph_row
{
  // Areas are contiguous: left margin [0, 1), text [1, 2), right margin
  // [2, 3).
  glyph *area_start[LAST_AREA + 1];
  int16_t area_used[LAST_AREA];
  // Of the glyphs; 0 until computed.
  uint32_t contents_hash;

  // Everything from here on is copied when a row is assigned.
  int32_t x;                   // of the first text glyph, relative to the text area
  int32_t y;                   // of the top, window-relative; a text mode line's row number
  int32_t row_width;           // pixel width of the text-area glyphs
  int32_t ascent, height;
  int32_t ink_ascent, ink_height;
  int32_t visible_height;      // pixel lines inside the window's text area
  int32_t extra_spacing;
  display_position start, end;   // end is the start of the following row
  row_position min_pos, max_pos;
  int32_t overlay_arrow_bitmap;  // 0: none; -1: the default arrow

  unsigned left_user_fringe_bitmap : 16;
  unsigned right_user_fringe_bitmap : 16;
  unsigned left_fringe_bitmap : 16;
  unsigned right_fringe_bitmap : 16;
  unsigned left_user_fringe_face : 20;
  unsigned right_user_fringe_face : 20;
  unsigned left_fringe_face : 20;
  unsigned right_fringe_face : 20;
  // A tall boundary bitmap spans rows: each row draws its slice of it,
  // this many pixels off.  As tall as a bitmap can be.
  signed left_fringe_offset : 16;
  signed right_fringe_offset : 16;
  bool fringe_periodic : 1;      // moving the row redraws its fringes
  bool redraw_fringes : 1;
  // Desired: must be written.  Current: agrees with the screen; a
  // disabled current row is invalid.
  bool enabled : 1;
  bool truncated_left : 1;
  bool truncated_right : 1;
  bool continued : 1;
  bool displays_text : 1;        // shows a line end even with no glyphs
  bool ends_at_zv : 1;
  bool extends_face : 1;         // the last face reaches the area's end
  bool indicate_empty_line : 1;
  bool has_overlapping_glyphs : 1;
  bool full_width : 1;           // ignores the margins
  bool mode_line : 1;            // a mode, header or tab line
  bool tab_line : 1;             // with mode_line: a tab line
  bool overlapped : 1;
  bool ends_mid_char : 1;
  bool starts_mid_char : 1;
  bool overlapping : 1;
  bool mouse_face : 1;
  bool ends_in_newline_from_string : 1;
  bool exact_window_width : 1;
  bool cursor_in_fringe : 1;
  bool ends_in_ellipsis : 1;
  bool indicate_bob : 1;
  bool indicate_top_line : 1;
  bool indicate_eob : 1;
  bool indicate_bottom_line : 1;
  bool reversed : 1;             // laid out right to left
  bool stipple : 1;

  int32_t continuation_width;    // > 0: the row continues a line
  // Set only while an exposed part of the row is redrawn.
  struct native_rectangle *clip;
};

struct glyph_pool;

struct glyph_matrix
{
  glyph_pool *pool;              // null for a window-based matrix
  glyph_row *rows;
  int64_t rows_allocated;        // never shrinks
  int32_t nrows;                 // in use
  // In glyphs: a sub-matrix's place in its frame matrix; (0, 0, width,
  // height) for a frame matrix.
  int32_t matrix_x, matrix_y, matrix_w, matrix_h;
  // The window's geometry at the last allocation, to tell a move or resize.
  int32_t window_pixel_left, window_pixel_top, window_height, window_width, window_vscroll;
  int32_t left_margin_glyphs, right_margin_glyphs;
  bool no_scrolling : 1;         // the update must not reuse rows by scrolling
  bool has_tab_line : 1;         // row 0
  bool has_header_line : 1;      // the row after the tab line, else row 0
  // The buffer and its accessible region when the matrix was last accurate.
  struct buffer *buffer;
  int64_t begv, zv;
};

// The glyph storage of a text frame: row r of the frame matrix starts at
// glyph r * ncolumns.
struct glyph_pool
{
  glyph *glyphs;
  int64_t allocated;             // never shrinks
  int32_t nrows, ncolumns;
};

// ---- Row queries ----

inline glyph_row *
MATRIX_ROW (glyph_matrix *m, int row)
{
  return m->rows + row;
}

// The last row of a window matrix: the mode line.
inline glyph_row *
MATRIX_MODE_LINE_ROW (glyph_matrix *m)
{
  return m->rows + m->nrows - 1;
}

inline int
MATRIX_ROW_VPOS (const glyph_row *row, const glyph_matrix *m)
{
  return int (row - m->rows);
}

inline int
MATRIX_ROW_BOTTOM_Y (const glyph_row *row)
{
  return row->y + row->height;
}

// The hash of a row's glyphs, margins and text in order; two rows that
// differ in a glyph's value, face, padding or kind almost always differ
// here.  Widths and positions are left out.
inline uint32_t
row_hash (const glyph_row *row)
{
  uint32_t hash = 0;
  for (int area = LEFT_MARGIN_AREA; area < LAST_AREA; area++)
    for (const glyph *g = row->area_start[area], *end = g + row->area_used[area]; g < end; g++)
      hash = (((hash << 4) + (hash >> 24)) & 0x0FFFFFFF) + g->u.val + g->face_id + g->padding_p
             + (uint32_t (g->type) << 2);
  return hash;
}

// ROW's hash, computed the first time it is asked for: layout leaves it
// 0, since most rows laid out are never compared by it.
inline uint32_t
row_contents_hash (glyph_row *row)
{
  if (row->contents_hash == 0)
    row->contents_hash = row_hash (row);
  return row->contents_hash;
}

// ---- Operations on matrices and rows (display_matrix.cpp) ----

// A glyph holding a space in the default face at no position: padding.
extern glyph space_glyph;
// The frame whose frame matrix the screen update is writing; making its
// rows current is mirrored into its windows' matrices.  Null otherwise.
extern struct frame *frame_matrix_frame;
// The last update finished without pausing.
extern bool display_completed;

// (Re)allocate the matrices of F after a change of its size or windows.
void adjust_frame_glyphs (struct frame *f);
// Free every matrix and pool of F; nothing when it has none.
void free_glyphs (struct frame *f);
// Free both matrices of every leaf window of the tree at W.
void free_window_matrices (struct window *w);
// Free the two matrices of leaf window W alone.
void free_leaf_window_matrices (struct window *w);
// At shutdown: free the glyphs of every frame.
void check_glyph_memory (void);

// Disable every row in use; null is ignored.
void clear_glyph_matrix (glyph_matrix *m);
void clear_glyph_matrix_rows (glyph_matrix *m, int start, int end);
void clear_current_matrices (struct frame *f);
void clear_desired_matrices (struct frame *f);
// Zero every field of ROW but its storage.
void clear_glyph_row (glyph_row *row);
// Make ROW of W an enabled empty row at Y.
void blank_row (struct window *w, glyph_row *row, int y);
// How much of a row of W at window pixel Y, HEIGHT high, shows: the part
// below the tab and header lines and above the mode line, at least 0.
int row_visible_height (struct window *w, int y, int height);
// Ready a desired row for layout, its margins in place.
void prepare_desired_row (struct window *w, glyph_row *row, bool mode_line_p);
// Pad ROW's text area with spaces up to UPTO glyphs.
void fill_up_frame_row_with_spaces (glyph_row *row, int upto);

// Rotate rows FIRST .. LAST - 1 of M by BY: negative moves rows up.
void rotate_matrix (glyph_matrix *m, int first, int last, int by);
// Shift the buffer positions of rows START .. END - 1 after a change.
void increment_matrix_positions (glyph_matrix *m, int start, int end, ptrdiff_t delta,
                                 ptrdiff_t delta_bytes);
// Move rows START .. END - 1 of W's matrix M down by DY pixels.
void shift_glyph_matrix (struct window *w, glyph_matrix *m, int start, int end, int dy);
// Make desired row ROW current: the two rows exchange storage.
void make_current (glyph_matrix *desired, glyph_matrix *current, int row);
// Two glyphs look the same on screen.
bool glyph_equal_p (const glyph &a, const glyph &b);
// Two rows would look the same on screen.
bool row_equal_p (glyph_row *a, glyph_row *b, bool mouse_face_p);
// Assign row FROM to TO: storage exchanged, everything else copied.
void assign_row (glyph_row *to, glyph_row *from);
// The leaf window of the tree at W whose lines hold frame row ROW.
struct window *frame_row_to_window (struct window *w, int row);
// Permute NLINES frame rows from UNCHANGED_AT_TOP on after the terminal
// moved them: new row i is old row COPY_FROM[i], kept when RETAINED;
// the windows' current matrices follow.
void mirrored_line_dance (glyph_matrix *m, int unchanged_at_top, int nlines, int *copy_from,
                          char *retained);
// Some leaf window of the tree at W shows a margin.
bool showing_window_margins_p (struct window *w);
// Lay out the sub-matrices of the tree at W from (X, Y) (only measure
// with DIM_ONLY); bit 0 of *CHANGE: matrices made, bit 1: one moved.
struct matrix_dim { int width, height; };
matrix_dim allocate_matrices_for_frame_redisplay (lisp_value window, int x, int y, bool dim_only,
                                                  int *change);
// Give every leaf window of the tree at W (graphical) window-based
// matrices sized to it.
void allocate_matrices_for_window_redisplay (struct window *w);
