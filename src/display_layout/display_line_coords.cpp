// Pixels, cells and glyphs under them: the cell of a frame under a pixel,
// the glyph of a window under a window-relative pixel, and rectangle
// intersection.

#include <algorithm>
#include <climits>

#include "display_layout/display_line.h"
#include "display_layout/window_box.h"
#include "faces_fonts/font.h"
#include "frames_windows/window.h"
#include "frames_windows/window_coords.h"
#include "terminals/terminal.h"

// Maps pixels to what lies under them on two levels: a frame's grid of nominal cells, and the
// glyph rows of a window's current matrix. The cell lookup is arithmetic on column width, line
// height, border and bar heights. The glyph lookups walk the matrix rows from the top until one
// covers the pixel, then add up glyph widths along it. The mouse rectangle is worked out in
// window-relative pixels and moved back to frame pixels at the end; without a window matrix it
// comes from a plain grid. Rectangle intersection stands on its own.
void
pixel_to_glyph_coords (struct frame *f, int pix_x, int pix_y, int *x, int *y,
                       native_rectangle *bounds, bool noclip)
{
  // On a text terminal a pixel is already a cell, so neither clipping nor BOUNDS applies; BOUNDS
  // is left as the caller had it.
  if (!FRAME_WINDOW_P (f))
    {
      *x = pix_x;
      *y = pix_y;
      return;
    }
  int cw = std::max (f->column_width, 1), lh = std::max (f->line_height, 1);
  // Integer division truncates toward zero, so negative values are moved down first. With no
  // border and cells 8 wide, pixel -1 becomes -8 and gives column -1 instead of 0.
  if (pix_x < 0)
    pix_x -= cw - 1;
  if (pix_y < 0)
    pix_y -= lh - 1;
  int border = f->internal_border_width;
  bool tool_bar_top = EQ (f->tool_bar_position, Qtop);
  // The bars lie above the internal border, so rows over this height are counted without it and
  // rows under it have the border taken off. With lines of 16, bars of 32 and a border of 2, pixel
  // 34 gives (34 - 2) / 16 = 2, the row right after the bars' rows 0 and 1.
  int top = f->menu_bar_height + f->tab_bar_height + (tool_bar_top ? f->tool_bar_height : 0);
  int top_lines = f->menu_bar_lines + f->tab_bar_lines + (tool_bar_top ? f->tool_bar_lines : 0);
  int col = (pix_x - border) / cw;
  int row;
  if (pix_y < top)
    row = pix_y / lh;
  else if (pix_y < top + border)
    row = (pix_y - top - border - lh + 1) / lh;
  else
    row = (pix_y - border) / lh;
  // Taken before clipping, so the rectangle describes the cell really under the pixel even when
  // the returned column and row are pulled back into the frame.
  if (bounds)
    {
      bounds->x = border + col * cw;
      // The reverse of the row computation: the border is added back only for rows below the bars.
      bounds->y = row * lh + (row >= top_lines ? border : 0);
      bounds->width = cw - 1;
      bounds->height = lh - 1;
    }
  if (!noclip)
    {
      // Both limits are inclusive: a pixel far to the right yields total_cols itself, not the last
      // column's index.
      col = std::clamp (col, 0, f->total_cols);
      row = std::clamp (row, 0, f->total_lines);
    }
  *x = col;
  *y = row;
}

// The outputs are filled in stages, so a null result leaves some of them set. No matrix, or a
// disabled row before the match, leaves them all untouched; no matching row sets VPOS to the row
// count and HPOS to 0; a pixel past the row's glyphs also has AREA set. DX may be null, while the
// others are written without a test.
glyph *
x_y_to_hpos_vpos (struct window *w, int x, int y, int *hpos, int *vpos, int *dx, int *dy,
                  int *area)
{
  glyph_matrix *m = w->current_matrix;
  if (!m)
    return nullptr;
  glyph_row *row = nullptr;
  int i;
  for (i = 0; i < m->nrows; i++)
    {
      glyph_row *r = MATRIX_ROW (m, i);
      // A disabled row holds no valid layout, so the search ends here even if later rows are
      // enabled.
      if (!r->enabled)
        return nullptr;
      // The bottom edge is excluded, so a pixel on the boundary of two adjoining rows belongs to
      // the lower one.
      if (r->y <= y && y < r->y + r->height)
        {
          row = r;
          break;
        }
    }
  *vpos = i;
  *hpos = 0;
  if (!row)
    return nullptr;

  // The window-relative x at which the chosen area's first glyph starts.
  int origin;
  if (w->pseudo_window_p)
    {
      *area = TEXT_AREA;
      origin = 0;
    }
  else if (x < window_box_left_offset (w, TEXT_AREA))
    {
      *area = LEFT_MARGIN_AREA;
      origin = window_box_left_offset (w, LEFT_MARGIN_AREA);
    }
  else if (x < window_box_right_offset (w, TEXT_AREA))
    {
      *area = TEXT_AREA;
      // A negative row x means the first glyph is partly cut off at the left. With the text area
      // at 10 and a row x of -5 the origin is 5, so pixel 10 lies 5 pixels into that glyph.
      origin = window_box_left_offset (w, TEXT_AREA) + std::min (row->x, 0);
    }
  else
    {
      *area = RIGHT_MARGIN_AREA;
      origin = window_box_left_offset (w, RIGHT_MARGIN_AREA);
    }
  x -= origin;
  glyph *g = row->area_start[*area];
  glyph *end = g + row->area_used[*area];
  // What remains of x is the offset into the glyph found. With widths 8, 8 and 10, x 20 drops to
  // 12, then 4: index 2, offset 4.
  while (g < end && x >= g->pixel_width)
    {
      x -= g->pixel_width;
      g++;
    }
  if (g >= end)
    return nullptr;
  // DY counts from the glyph's own top, which is its ascent above the row's baseline. For a row at
  // 100 with ascent 12 and a glyph with ascent 10 the top is 102, so y 105 gives 3.
  if (dx)
    *dx = x;
  *dy = y - (row->y + row->ascent - g->ascent);
  *hpos = int (g - row->area_start[*area]);
  return g;
}

// RESULT must be a separate rectangle, since its x is stored before the edges of R1 and R2 are
// read. It may be partly written even when the answer is false.
bool
gui_intersect_rectangles (const display_rectangle *r1, const display_rectangle *r2,
                          display_rectangle *result)
{
  const display_rectangle *left, *right;
  if (r1->x < r2->x)
    left = r1, right = r2;
  else
    left = r2, right = r1;
  // Rectangles that only touch still count as meeting, with a width of 0; the vertical test below
  // does the same.
  if (right->x > left->x + left->width)
    return false;
  result->x = right->x;
  // The overlap ends at the nearer right edge: x 0 width 10 and x 4 width 20 give x 4 and width
  // min (10, 24) - 4 = 6.
  result->width = std::min (left->x + left->width, right->x + right->width) - result->x;
  const display_rectangle *upper, *lower;
  if (r1->y < r2->y)
    upper = r1, lower = r2;
  else
    upper = r2, lower = r1;
  if (lower->y > upper->y + upper->height)
    return false;
  result->y = lower->y;
  result->height = std::min (lower->y + lower->height, upper->y + upper->height) - result->y;
  return true;
}

// ---- The rectangle the mouse may move in unreported ----

// The first enabled row of ROWS .. END (included) reaching below Y, or
// null; a disabled row ends the search.
static glyph_row *
row_reaching_below (glyph_row *rows, glyph_row *end, int y)
{
  // The row found may start below Y when there is a gap above it, so callers still compare its y
  // with theirs.
  for (glyph_row *r = rows; r <= end && r->enabled; r++)
    if (r->y + r->height > y)
      return r;
  return nullptr;
}

// The height of W less its bottom divider, horizontal scroll bar and
// mode line: a glyph's rectangle stops there, so that the pointer over
// the mode line is reported as soon as it gets there.
static int
height_above_mode_line (struct window *w)
{
  // Can be negative in a very small window; callers raise the result to 0.
  return w->pixel_height - window_bottom_divider_width (w) - window_scroll_bar_area_height (w)
         - (window_wants_mode_line (w) ? current_mode_line_height (w) : 0);
}

void
remember_mouse_glyph (struct frame *f, int gx, int gy, native_rectangle *rect)
{
  // GX and GY are reused for the rectangle's corner, so the pointer's own position is kept for the
  // later steps.
  int mouse_x = gx, mouse_y = gy;
  int width = 1, height = 1;
  bool on_grid = true;
  struct window *w = nullptr;
  window_part_code part = PART_NOTHING;

  // A rectangle of one pixel is left by any movement, so every move gets reported.
  if (mouse_fine_grained_tracking)
    {
      *rect = { double (gx), double (gy), 1, 1 };
      return;
    }
  // When this is skipped, no window is looked up and the grid step stays at one pixel.
  if (!window_resize_pixelwise)
    {
      lisp_value window = f->glyphs_initialized_p
                            ? window_from_coordinates (f, gx, gy, &part, false, false, false)
                            : Qnil;
      if (WINDOWP (window) && XWINDOW (window)->current_matrix)
        {
          w = XWINDOW (window);
          on_grid = false;
        }
      else if (terminal *t = frame_terminal (f); t && t->display)
        {
          auto *dpyinfo = static_cast<font_display_info *> (t->display);
          width = dpyinfo->smallest_char_width;
          height = dpyinfo->smallest_font_height;
        }
    }

  if (w)
    {
      // The nominal cell, used wherever no glyph supplies a size; at least 1 because it is divided
      // by below.
      width = std::max (f->column_width, 1);
      height = std::max (f->line_height, 1);
      int x = window_relative_x_coord (w, part, gx);
      int y = gy - (frame_internal_border (f) + w->pixel_top);
      glyph_matrix *m = w->current_matrix;
      // Up to two rows at the top can be tab and header lines. They are stepped over so that the
      // search for a text row starts below them.
      int first = 0;
      while (first < 2 && first < m->nrows - 1 && m->rows[first].mode_line)
        first++;
      glyph_row *rows = m->rows + first, *end_row = m->rows + m->nrows - 1;
      // These lines are not placed within the text area, so their rectangle gets no area offset
      // and is not cut off at the mode line.
      bool line_part = part == PART_MODE_LINE || part == PART_HEADER_LINE
                       || part == PART_TAB_LINE || w->pseudo_window_p;
      row_area area = part == PART_LEFT_MARGIN    ? LEFT_MARGIN_AREA
                      : part == PART_RIGHT_MARGIN ? RIGHT_MARGIN_AREA
                                                  : TEXT_AREA;
      // From here on the corner is window-relative. The zeros matter: with no row found, the grid
      // below starts at the window's top.
      gx = gy = 0;
      switch (w->pseudo_window_p ? PART_TEXT : part)
        {
        case PART_TEXT:
        case PART_LEFT_MARGIN:
        case PART_RIGHT_MARGIN:
        case PART_MODE_LINE:
        case PART_HEADER_LINE:
        case PART_TAB_LINE:
          {
            glyph_row *gr;
            if (part == PART_MODE_LINE && !w->pseudo_window_p)
              gr = MATRIX_MODE_LINE_ROW (m);
            else if (part == PART_HEADER_LINE && !w->pseudo_window_p)
              gr = m->rows + (m->has_tab_line ? 1 : 0);
            else if (part == PART_TAB_LINE && !w->pseudo_window_p)
              gr = m->rows;
            else
              gr = row_reaching_below (rows, end_row, y);
            if (gr)
              gy = gr->y;
            if (gr && gy <= y)
              {
                height = gr->height;
                glyph *g = gr->area_start[area], *end = g + gr->area_used[area];
                // Leaves GX at the left edge of the glyph under X. From a row x of -3 with glyphs
                // 8 wide, x 10 stops at 5, since 5 + 8 is the first right edge beyond it.
                for (gx = gr->x; g < end; gx += g->pixel_width, g++)
                  if (gx + g->pixel_width > x)
                    break;
                if (g < end)
                  {
                    // Images may have hot spots: report every move.
                    if (g->type == IMAGE_GLYPH)
                      {
                        *rect = { 0, 0, 0, 0 };
                        return;
                      }
                    width = g->pixel_width;
                  }
                else
                  gx += (x - gx) / width * width;   // the nominal grid past the glyphs
                if (!line_part)
                  {
                    gx += window_box_left_offset (w, row_area (area));
                    // A row partly hidden by the mode line gets only its visible height, never
                    // less than 0.
                    height = std::min (height, std::max (0, height_above_mode_line (w) - gy));
                  }
              }
            else
              {
                // No row covers Y, so the nominal cell is used: with cells 8 by 16 and no row
                // found, x 37 and y 50 give 32 and 48.
                gx = x / width * width;
                gy += (y - gy) / height * height;
                if (!line_part)
                  height = std::min (height, std::max (0, height_above_mode_line (w) - gy));
              }
            break;
          }

        case PART_LEFT_FRINGE:
        case PART_RIGHT_FRINGE:
        case PART_VERTICAL_BORDER:
        case PART_VERTICAL_SCROLL_BAR:
          {
            if (part == PART_LEFT_FRINGE)
              {
                // With fringes outside the margins the left fringe starts at the window's edge, or
                // after a scroll bar on the left (side 1); otherwise it starts where the left
                // margin ends.
                gx = w->fringes_outside_margins
                       ? (vertical_scroll_bar_side (w) == 1 ? window_scroll_bar_area_width (w) : 0)
                       : window_box_right_offset (w, LEFT_MARGIN_AREA);
                width = window_left_fringe_width (w);
              }
            else if (part == PART_RIGHT_FRINGE)
              {
                gx = window_box_right_offset (w, w->fringes_outside_margins ? RIGHT_MARGIN_AREA
                                                                            : TEXT_AREA);
                // Beside a vertical border the border keeps a glyph of
                // its own.
                if (window_right_divider_width (w) == 0 && vertical_scroll_bar_side (w) == 0
                    && !window_rightmost_p (w))
                  width = gx < w->pixel_width - width ? window_right_fringe_width (w) - width
                                                      : w->pixel_width - gx;
                else
                  width = window_right_fringe_width (w);
              }
            else if (part == PART_VERTICAL_BORDER)
              gx = w->pixel_width - width;
            else
              {
                // A scroll bar on the right comes after the right margin, and also after the
                // fringe when that lies outside the margins.
                gx = vertical_scroll_bar_side (w) == 1
                       ? 0
                       : window_box_right_offset (w, RIGHT_MARGIN_AREA)
                           + (w->fringes_outside_margins ? window_right_fringe_width (w) : 0);
                width = window_scroll_bar_area_width (w);
              }
            // These strips hold no text glyphs, so the row under the pointer only sets the
            // vertical extent: moving to another row leaves the rectangle.
            glyph_row *gr = row_reaching_below (rows, end_row, y);
            if (gr)
              gy = gr->y;
            if (gr && gy <= y)
              height = gr->height;
            else
              gy += (y - gy) / height * height;
            break;
          }

        case PART_RIGHT_DIVIDER:
          width = window_right_divider_width (w);
          gx = w->pixel_width - width;
          // Stops above the bottom divider, which takes the window's full width and so owns the
          // corner where the two meet.
          height = w->pixel_height - window_bottom_divider_width (w);
          break;

        case PART_BOTTOM_DIVIDER:
          width = w->pixel_width;
          height = window_bottom_divider_width (w);
          gy = w->pixel_height - height;
          break;

        default:
          // Other parts have no rectangle of their own. The pointer's frame position is restored
          // and rounded to the nominal cell, and the move back to frame pixels is skipped because
          // it is already in them.
          on_grid = true;
          gx = mouse_x;
          gy = mouse_y;
          break;
        }
      if (!on_grid)
        {
          gx += frame_internal_border (f) + w->pixel_left;
          gy += frame_internal_border (f) + w->pixel_top;
        }
    }

  if (on_grid)
    {
      // No glyph is there: a grid of the smallest glyph, rounding down
      // for negative values too.
      width = std::max (width, 1);
      height = std::max (height, 1);
      // Same rounding as for frame cells: at width 8, -3 becomes -10, then -8, so the cell from -8
      // to 0 holds the pointer.
      if (gx < 0)
        gx -= width - 1;
      if (gy < 0)
        gy -= height - 1;
      gx = gx / width * width;
      gy = gy / height * height;
    }

  if (mouse_prefer_closest_glyph)
    {
      // Keeps only the half of the glyph the pointer is in, so crossing the middle is reported
      // too. For x 20 and width 10, a pointer at 27 gives 25 to 30 and one at 23 gives 20 to 25.
      int half = width / 2;
      width = half;
      if (gx + half < mouse_x)
        gx += half;
    }
  *rect = { double (gx), double (gy), double (width), double (height) };
}

DEFUN ("remember-mouse-glyph", Fremember_mouse_glyph, Sremember_mouse_glyph, 3, 3, 0,
       doc: /* Return the rectangle of the glyph under pixel X, Y of FRAME.
The value is (X Y WIDTH HEIGHT) in pixels of the frame: the area in
which the mouse may move without its motion being reported.  FRAME must
be a window-system frame; nil means the selected frame.  */)
  (lisp_value frame, lisp_value x, lisp_value y)
{
  struct frame *f = decode_live_frame (frame);
  check_window_system (f);
  CHECK_FIXNUM (x);
  CHECK_FIXNUM (y);
  // Far outside any frame all the same; kept where the grid step
  // cannot overflow.
  constexpr intmax_t FAR = INT_MAX / 4;
  native_rectangle r;
  // Clamped while still a wide integer: narrowing first could wrap a huge coordinate to one inside
  // the frame.
  remember_mouse_glyph (f, int (std::clamp (XFIXNUM (x), -FAR, FAR)),
                        int (std::clamp (XFIXNUM (y), -FAR, FAR)), &r);
  // The doubles were made from ints, so converting back loses nothing. Over an image the list is
  // four zeros.
  return list4 (make_fixnum (intmax_t (r.x)), make_fixnum (intmax_t (r.y)),
                make_fixnum (intmax_t (r.width)), make_fixnum (intmax_t (r.height)));
}

void
syms_of_display_line_coords (void)
{
  // Makes the function callable from Lisp, so this has to run during startup before any Lisp code
  // uses it.
  defsubr (&Sremember_mouse_glyph);
}
