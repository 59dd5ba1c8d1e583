// Windows: the hit test that maps a frame pixel to a window and to the
// part of it there (text, a line, a fringe, a margin, a bar, a divider or
// the border between side-by-side windows).

#include "frames_windows/window_coords.h"
#include "display_layout/window_box.h"
#include "lisp_objects/arith.h"

#include <cmath>
#include <cstdlib>

// ---- The hit test ----

// A window's edges in frame pixels.
struct window_edges
{
  int64_t left, right, top, bottom;
};

// The tab-bar window sits above the internal border: only its left edge
// is inside it.
static window_edges
edges_of (struct window *w)
{
  struct frame *f = WINDOW_XFRAME (w);
  int64_t ib = frame_internal_border (f);
  int64_t left = ib + w->pixel_left;
  int64_t top = (EQ (f->tab_bar_window, make_lisp_ptr (w, Lisp_Vectorlike)) ? 0 : ib)
                + w->pixel_top;
  return { left, left + w->pixel_width, top, top + w->pixel_height };
}

static bool
within (int64_t lo, int64_t v, int64_t hi)
{
  return lo <= v && v <= hi;
}

window_part_code
coordinates_in_window (struct window *w, int x, int y)
{
  struct frame *f = WINDOW_XFRAME (w);
  window_edges e = edges_of (w);
  if (y < e.top || y >= e.bottom || x < e.left || x >= e.right)
    return PART_NOTHING;

  // The bottom divider wins over the right one at their corner.
  int64_t bd = window_bottom_divider_width (w);
  if (bd > 0 && within (e.bottom - bd, y, e.bottom))
    return PART_BOTTOM_DIVIDER;
  bool rightmost = window_rightmost_p (w);
  int64_t frame_rd = f->right_divider_width;
  if (!rightmost && frame_rd > 0 && within (e.right - frame_rd, x, e.right))
    return PART_RIGHT_DIVIDER;

  // Taken (and so cached) even when W shows no mode line.
  int64_t ml = current_mode_line_height (w);
  int64_t bar_h = window_scroll_bar_area_height (w);
  if (bar_h > 0 && within (e.bottom - bar_h - ml - bd, y, e.bottom - ml - bd))
    return PART_HORIZONTAL_SCROLL_BAR;

  int64_t ux = f->column_width;
  bool bar_on_left = vertical_scroll_bar_side (w) == 1;
  window_part_code line = PART_NOTHING;
  if (within (e.bottom - ml - bd, y, e.bottom - bd) && window_wants_mode_line (w))
    line = PART_MODE_LINE;
  else
    {
      // The heights are cached, so the rows are tested before the
      // costlier question whether W shows the lines at all.
      int64_t tl = current_tab_line_height (w), hl = current_header_line_height (w);
      if (y < e.top + tl + hl)
        {
          bool tab_line = window_wants_tab_line (w);
          if (tab_line && y < e.top + tl)
            line = PART_TAB_LINE;
          else if (window_wants_header_line (w) && y < e.top + hl + (tab_line ? tl : 0))
            line = PART_HEADER_LINE;
        }
    }
  if (line != PART_NOTHING)
    {
      // Near the side next to another window, the border wins, so that
      // the border can be dragged from a mode line.
      if ((rightmost || frame_rd == 0)
          && ((bar_on_left && !window_leftmost_p (w) && std::abs (x - e.left) < ux)
              || (!bar_on_left && !rightmost && std::abs (x - e.right) < ux)))
        return PART_VERTICAL_BORDER;
      return line;
    }

  int64_t box_left, box_right;
  if (w->pseudo_window_p)
    box_left = e.left, box_right = e.right - 1;
  else
    {
      int64_t bar_w = window_scroll_bar_area_width (w);
      box_left = e.left + (bar_on_left ? bar_w : 0);
      box_right = e.right - window_right_divider_width (w)
                  - (vertical_scroll_bar_side (w) == 2 ? bar_w : 0) - 1;
    }
  if (x < box_left || x > box_right)
    return PART_VERTICAL_SCROLL_BAR;

  if (!w->pseudo_window_p && !rightmost)
    {
      if (FRAME_WINDOW_P (f))
        {
          if (window_right_divider_width (w) == 0 && vertical_scroll_bar_side (w) == 0
              && std::abs (x - box_right) < ux)
            return PART_VERTICAL_BORDER;
        }
      // A text terminal draws the border in the window's last column.
      else if (frame_rd == 0 && x > box_right - ux)
        return PART_VERTICAL_BORDER;
    }

  int64_t lm = window_box_width (w, LEFT_MARGIN_AREA);
  int64_t rm = window_box_width (w, RIGHT_MARGIN_AREA);
  int64_t text_left = window_box_left (w, TEXT_AREA);
  int64_t text_width = window_box_width (w, TEXT_AREA);
  bool outside = w->fringes_outside_margins;
  if (x < text_left)
    {
      bool margin = lm > 0 && (outside ? x >= box_left + window_left_fringe_width (w)
                                       : x < box_left + lm);
      return margin ? PART_LEFT_MARGIN : PART_LEFT_FRINGE;
    }
  if (x >= text_left + text_width)
    {
      bool margin = rm > 0 && (outside ? x < box_right - window_right_fringe_width (w)
                                       : x >= box_right - rm);
      return margin ? PART_RIGHT_MARGIN : PART_RIGHT_FRINGE;
    }
  return PART_TEXT;
}

// ---- Searching a frame ----

// Where the search over a frame's windows stands.
struct window_search
{
  int x, y;
  int64_t ib;                   // the frame's internal border
  lisp_value window;            // nil until found
  window_part_code part;
};

// Try W; false (stop) once the point is found in it.
static bool
check_window_containing (struct window *w, window_search *s)
{
  // Every point of W's rectangle is some part of W, so the rectangle
  // alone rules the others out, cheaply.
  int64_t left = s->ib + w->pixel_left, top = s->ib + w->pixel_top;
  if (s->x < left || s->x >= left + w->pixel_width || s->y < top
      || s->y >= top + w->pixel_height)
    return true;
  window_part_code part = coordinates_in_window (w, s->x, s->y);
  if (part == PART_NOTHING)
    return true;
  s->window = make_lisp_ptr (w, Lisp_Vectorlike);
  s->part = part;
  return false;
}

// Walk the leaf windows from WINDOW through its following siblings and
// their subwindows in tree order; false once the search stopped.
static bool
search_windows (lisp_value window, window_search *s)
{
  for (; WINDOWP (window); window = XWINDOW (window)->next)
    {
      struct window *w = XWINDOW (window);
      if (WINDOWP (w->buffer))
        {
          if (!search_windows (w->buffer, s))
            return false;
        }
      else if (BUFFERP (w->buffer) && !check_window_containing (w, s))
        return false;
    }
  return true;
}

lisp_value
window_from_coordinates (struct frame *f, int x, int y, window_part_code *part, bool,
                         bool tab_bar, bool)
{
  // The frame's own mini-window is the root window's next sibling, so it
  // comes last.
  window_search s = { x, y, frame_internal_border (f), Qnil, PART_NOTHING };
  search_windows (f->root_window, &s);
  if (NILP (s.window) && tab_bar && WINDOWP (f->tab_bar_window)
      && XWINDOW (f->tab_bar_window)->total_lines > 0
      && coordinates_in_window (XWINDOW (f->tab_bar_window), x, y) != PART_NOTHING)
    {
      s.window = f->tab_bar_window;
      s.part = PART_TEXT;
    }
  if (!NILP (s.window) && part)
    *part = s.part;
  return s.window;
}

int
window_relative_x_coord (struct window *w, window_part_code part, int x)
{
  int64_t left = w->pseudo_window_p ? 0 : edges_of (w).left
                                            + (vertical_scroll_bar_side (w) == 1
                                                 ? window_scroll_bar_area_width (w) : 0);
  int64_t result = 0;
  switch (part)
    {
    case PART_TEXT:
      result = x - int64_t (window_box_left (w, TEXT_AREA));
      break;
    case PART_MODE_LINE:
    case PART_HEADER_LINE:
    case PART_TAB_LINE:
    case PART_LEFT_FRINGE:
      result = x - left;
      break;
    case PART_RIGHT_FRINGE:
      result = x - left - window_left_fringe_width (w);
      break;
    case PART_LEFT_MARGIN:
      result = x - left - (w->fringes_outside_margins ? window_left_fringe_width (w) : 0);
      break;
    case PART_RIGHT_MARGIN:
      {
        int64_t right = w->pseudo_window_p
                          ? int64_t (w->pixel_width)
                          : edges_of (w).right - window_right_divider_width (w)
                              - (vertical_scroll_bar_side (w) == 2
                                   ? window_scroll_bar_area_width (w) : 0);
        result = x + 1 - right + window_box_width (w, RIGHT_MARGIN_AREA)
                 + (w->fringes_outside_margins ? window_right_fringe_width (w) : 0);
        break;
      }
    case PART_NOTHING:
    case PART_VERTICAL_BORDER:
    case PART_VERTICAL_SCROLL_BAR:
    case PART_HORIZONTAL_SCROLL_BAR:
    case PART_RIGHT_DIVIDER:
    case PART_BOTTOM_DIVIDER:
      return 0;
    default:
      tolva_abort ();
    }
  return int (result);
}

// ---- Lisp ----

// The frame pixel of canonical character coordinate COORD (a number) on
// a frame with internal border IB and cell size UNIT.  Out-of-range and
// NaN values land outside every window.
static int
frame_pixel (lisp_value coord, int ib, int unit)
{
  CHECK_TYPE (NUMBERP (coord), Qnumberp, coord);
  double d = std::trunc (double (unit) * extract_float (coord)) + ib;
  if (!(d >= INT_MIN))
    return INT_MIN;
  return d > INT_MAX ? INT_MAX : int (d);
}

// DIFF pixels as a number of UNITs: an integer when exact.
static lisp_value
in_units (int64_t diff, int unit)
{
  if (unit != 0 && diff % unit == 0)
    return make_int (diff / unit);
  return make_float (double (diff) / double (unit));
}

DEFUN ("coordinates-in-window-p", Fcoordinates_in_window_p, Scoordinates_in_window_p, 2, 2,
       0,
       doc: /* Return non-nil if COORDINATES are in WINDOW.
WINDOW must be a live window and defaults to the selected one.
COORDINATES is a cons of the form (X . Y), X and Y being distances
measured in characters from the upper-left corner of the frame.
If COORDINATES are in the text portion of WINDOW, the coordinates
relative to the window are returned; otherwise a symbol names the part:
`mode-line', `header-line', `tab-line', `vertical-line', `left-fringe',
`right-fringe', `left-margin', `right-margin', `bottom-divider' or
`right-divider'.  Outside WINDOW, or on a scroll bar, the value is nil.  */)
  (lisp_value coordinates, lisp_value window)
{
  struct window *w = decode_live_window (window);
  struct frame *f = WINDOW_XFRAME (w);
  CHECK_CONS (coordinates);
  int ib = frame_internal_border (f);
  int x = frame_pixel (XCAR (coordinates), ib, f->column_width);
  int y = frame_pixel (XCDR (coordinates), ib, f->line_height);

  switch (coordinates_in_window (w, x, y))
    {
    case PART_NOTHING:
    case PART_VERTICAL_SCROLL_BAR:
    case PART_HORIZONTAL_SCROLL_BAR:
      return Qnil;
    case PART_TEXT:
      return Fcons (in_units (int64_t (x) - window_box_left (w, TEXT_AREA), f->column_width),
                    in_units (int64_t (y) - edges_of (w).top, f->line_height));
    case PART_MODE_LINE:
      return Qmode_line;
    case PART_VERTICAL_BORDER:
      return Qvertical_line;
    case PART_HEADER_LINE:
      return Qheader_line;
    case PART_TAB_LINE:
      return Qtab_line;
    case PART_LEFT_FRINGE:
      return Qleft_fringe;
    case PART_RIGHT_FRINGE:
      return Qright_fringe;
    case PART_LEFT_MARGIN:
      return Qleft_margin;
    case PART_RIGHT_MARGIN:
      return Qright_margin;
    case PART_RIGHT_DIVIDER:
      return Qright_divider;
    case PART_BOTTOM_DIVIDER:
      return Qbottom_divider;
    }
  tolva_abort ();
}

DEFUN ("window-at", Fwindow_at, Swindow_at, 2, 3, 0,
       doc: /* Return window containing coordinates X and Y on FRAME.
FRAME must be a live frame and defaults to the selected one.  X and Y
are measured in characters from the upper-left corner of the frame.
The value is nil when no window is there.  */)
  (lisp_value x, lisp_value y, lisp_value frame)
{
  struct frame *f = decode_live_frame (frame);
  int ib = frame_internal_border (f);
  int px = frame_pixel (x, ib, f->column_width);
  int py = frame_pixel (y, ib, f->line_height);
  return window_from_coordinates (f, px, py, nullptr, false, false, false);
}

void
syms_of_window_coords (void)
{
  DEFSYM (Qmode_line, "mode-line");
  DEFSYM (Qvertical_line, "vertical-line");
  DEFSYM (Qheader_line, "header-line");
  DEFSYM (Qtab_line, "tab-line");
  DEFSYM (Qleft_fringe, "left-fringe");
  DEFSYM (Qright_fringe, "right-fringe");
  DEFSYM (Qleft_margin, "left-margin");
  DEFSYM (Qright_margin, "right-margin");
  DEFSYM (Qright_divider, "right-divider");
  DEFSYM (Qbottom_divider, "bottom-divider");

  defsubr (&Scoordinates_in_window_p);
  defsubr (&Swindow_at);
}
