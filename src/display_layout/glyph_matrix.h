// Glyph rows, glyph matrices and glyph pools: the screen lines that layout
// fills and the screen update compares.  A row's glyph storage is never
// copied when rows move or are made current; rows exchange their
// `area_start' pointers instead, so the storage a row points at may have
// come from either of a frame's two pools.
#pragma once

#include <cstdint>

#include "display_layout/display_iter.h"
#include "display_layout/glyph.h"

struct buffer;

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
  int32_t overlay_arrow_bitmap;  // 0: none

  unsigned left_user_fringe_bitmap : 16;
  unsigned right_user_fringe_bitmap : 16;
  unsigned left_fringe_bitmap : 16;
  unsigned right_fringe_bitmap : 16;
  unsigned left_user_fringe_face : 20;
  unsigned right_user_fringe_face : 20;
  unsigned left_fringe_face : 20;
  unsigned right_fringe_face : 20;
  signed left_fringe_offset : 8;
  signed right_fringe_offset : 8;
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
    for (int k = 0; k < row->area_used[area]; k++)
      {
        const glyph &g = row->area_start[area][k];
        hash = (((hash << 4) + (hash >> 24)) & 0x0FFFFFFF) + g.u.val + g.face_id + g.padding_p
               + (uint32_t (g.type) << 2);
      }
  return hash;
}
