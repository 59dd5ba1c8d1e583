// STOPGAP: see window_geometry_stopgap.h.

#include "frames_windows/window_geometry_stopgap.h"

#include <algorithm>

// Works out the pixel boxes of a window's areas from its margins, fringes, scroll bars and
// dividers. Widths come from window_box_width, and the left offset adds up what lies before an
// area. The right offset and the frame-relative edges build on these two, and window_box gathers
// the results. Pseudo windows skip the decorations in the width and horizontal edge functions. The
// last function registers Lisp variables with their defaults.
int
estimate_mode_line_height (struct frame *f, int)
{
  // The face id has no effect; off a window system a line counts as one unit.
  return FRAME_WINDOW_P (f) ? f->line_height : 1;
}

static bool
scroll_bar_on_left_p (struct window *w)
{
  if (w->pseudo_window_p)
    return false;
  lisp_value type = w->vertical_scroll_bar_type;
  // A window type of t defers to the frame's setting, where 1 counts as left.
  return EQ (type, Qleft) || (EQ (type, Qt) && WINDOW_XFRAME (w)->vertical_scroll_bar_type == 1);
}

static int
clip (int64_t v)
{
  // Negative sizes become 0 and sizes above INT_MAX become INT_MAX, so callers can subtract or
  // multiply in 64 bits first.
  return v > 0 ? int (std::min (v, int64_t (INT_MAX))) : 0;
}

int
window_box_width (struct window *w, glyph_row_area area)
{
  if (w->pseudo_window_p)
    return w->pixel_width;
  int column_width = WINDOW_XFRAME (w)->column_width;
  switch (area)
    {
    case AREA_LEFT_MARGIN:
      return clip (int64_t (w->left_margin_cols) * column_width);
    case AREA_RIGHT_MARGIN:
      return clip (int64_t (w->right_margin_cols) * column_width);
    case AREA_WHOLE:
      // Fringes and margins stay included: 800 pixels less a 16-pixel scroll bar and a 2-pixel
      // divider gives 782.
      return clip (int64_t (w->pixel_width) - window_scroll_bar_area_width (w)
                   - window_right_divider_width (w));
    case AREA_TEXT:
      return window_text_area_width (w);
    }
  return 0;
}

int
window_box_height (struct window *w)
{
  return window_text_area_height (w);
}

int
window_box_left_offset (struct window *w, glyph_row_area area)
{
  if (w->pseudo_window_p)
    return 0;
  // The offset starts past a left scroll bar, for every area. With a bar of 16, fringes of 8 and a
  // left margin of 20, text starts at 16 + 8 + 20 = 44.
  int64_t x = scroll_bar_on_left_p (w) ? window_scroll_bar_area_width (w) : 0;
  int64_t lf = window_left_fringe_width (w), rf = window_right_fringe_width (w);
  int64_t lm = window_box_width (w, AREA_LEFT_MARGIN);
  switch (area)
    {
    case AREA_TEXT:
      x += lf + lm;
      break;
    case AREA_RIGHT_MARGIN:
      // The right fringe lies before the margin only when fringes are inside the margins: text at
      // 44 and 600 wide puts the margin at 652, otherwise at 644.
      x += lf + lm + window_box_width (w, AREA_TEXT) + (w->fringes_outside_margins ? 0 : rf);
      break;
    case AREA_LEFT_MARGIN:
      // Inside fringes follow the left margin, so they don't shift it.
      if (w->fringes_outside_margins)
        x += lf;
      break;
    case AREA_WHOLE:
      break;
    }
  // Oversized decorations can't push the offset past the window's width.
  return int (std::min (x, int64_t (w->pixel_width)));
}

int
window_box_right_offset (struct window *w, glyph_row_area area)
{
  int64_t x = int64_t (window_box_left_offset (w, area)) + window_box_width (w, area);
  return int (std::min (x, int64_t (w->pixel_width)));
}

int
window_box_left (struct window *w, glyph_row_area area)
{
  int border = frame_internal_border (WINDOW_XFRAME (w));
  if (w->pseudo_window_p)
    return border;
  return border + w->pixel_left + window_box_left_offset (w, area);
}

int
window_box_right (struct window *w, glyph_row_area area)
{
  if (w->pseudo_window_p)
    return frame_internal_border (WINDOW_XFRAME (w)) + w->pixel_width;
  return window_box_left (w, area) + window_box_width (w, area);
}

void
window_box (struct window *w, glyph_row_area area, int *x, int *y, int *width, int *height)
{
  if (width)
    *width = window_box_width (w, area);
  if (height)
    *height = window_box_height (w);
  if (x)
    *x = window_box_left (w, area);
  if (y)
    {
      // The top edge is the same for every area; tab and header lines push it down only when
      // shown.
      int top = w->pixel_top + frame_internal_border (WINDOW_XFRAME (w));
      if (window_wants_tab_line (w))
        top += current_tab_line_height (w);
      if (window_wants_header_line (w))
        top += current_header_line_height (w);
      *y = top;
    }
}

int
window_text_bottom_y (struct window *w)
{
  // This is a position from the window's top, not a height, so tab and header lines aren't
  // subtracted.
  int64_t y = int64_t (w->pixel_height) - window_bottom_divider_width (w)
              - window_scroll_bar_area_height (w);
  if (window_wants_mode_line (w))
    y -= current_mode_line_height (w);
  return int (y);
}

int
default_line_pixel_height (struct window *w)
{
  return WINDOW_XFRAME (w)->line_height;
}

void
syms_of_window_geometry_stopgap (void)
{
  DEFVAR_LISP ("mode-line-in-non-selected-windows", Vmode_line_in_non_selected_windows,
               doc: /* Non-nil means the mode lines of other windows use the inactive face.  */);
  Vmode_line_in_non_selected_windows = Qt;
  DEFVAR_LISP ("truncate-partial-width-windows", Vtruncate_partial_width_windows,
               doc: /* Non-nil means truncate lines in windows narrower than the frame.
An integer N truncates in windows narrower than N columns.  */);
  Vtruncate_partial_width_windows = make_fixnum (50);
  DEFVAR_LISP ("display-line-numbers", Vdisplay_line_numbers,
               doc: /* Non-nil means display line numbers.  */);
  Vdisplay_line_numbers = Qnil;
  DEFVAR_LISP ("standard-display-table", Vstandard_display_table,
               doc: /* Display table to use for buffers that specify none.  */);
  Vstandard_display_table = Qnil;
  DEFVAR_LISP ("window-scroll-functions", Vwindow_scroll_functions,
               doc: /* Functions called with WINDOW and its new start when it starts anew.  */);
  Vwindow_scroll_functions = Qnil;
  DEFVAR_INT ("scroll-margin", scroll_margin,
              doc: /* Number of lines of margin at the top and bottom of a window.  */);
  // DEFVAR_INT binds a plain integer, so this default needs no make_fixnum.
  scroll_margin = 0;
  DEFVAR_LISP ("maximum-scroll-margin", Vmaximum_scroll_margin,
               doc: /* Maximum effective value of `scroll-margin', as a fraction of the window's lines.  */);
  Vmaximum_scroll_margin = make_float (0.25);
}
