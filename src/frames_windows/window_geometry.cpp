// Window geometry: how a window's total size splits into its body and its
// decorations (mode, header and tab lines, fringes, margins, scroll bars,
// dividers), and the queries that report them.

#include "frames_windows/window.h"
#include "command_loop/minibuf.h"
#include "display_layout/glyph_matrix.h"
#include "display_layout/window_box.h"
#include "faces_fonts/face.h"

#include <algorithm>

// ---- Decorations ----

int
window_left_fringe_width (struct window *w)
{
  return w->left_fringe_width >= 0 ? w->left_fringe_width : WINDOW_XFRAME (w)->left_fringe_width;
}

int
window_right_fringe_width (struct window *w)
{
  return w->right_fringe_width >= 0 ? w->right_fringe_width
                                    : WINDOW_XFRAME (w)->right_fringe_width;
}

bool
window_leftmost_p (struct window *w)
{
  return w->pixel_left == XWINDOW (WINDOW_XFRAME (w)->root_window)->pixel_left;
}

bool
window_rightmost_p (struct window *w)
{
  struct window *r = XWINDOW (WINDOW_XFRAME (w)->root_window);
  return int64_t (w->pixel_left) + w->pixel_width == int64_t (r->pixel_left) + r->pixel_width;
}

static bool
window_bottommost_p (struct window *w)
{
  struct window *r = XWINDOW (WINDOW_XFRAME (w)->root_window);
  return int64_t (w->pixel_top) + w->pixel_height == int64_t (r->pixel_top) + r->pixel_height;
}

int
vertical_scroll_bar_side (struct window *w)
{
  if (w->pseudo_window_p)
    return 0;
  lisp_value type = w->vertical_scroll_bar_type;
  if (EQ (type, Qleft))
    return 1;
  if (EQ (type, Qright))
    return 2;
  if (EQ (type, Qt))
    return WINDOW_XFRAME (w)->vertical_scroll_bar_type;
  return 0;
}

bool
has_horizontal_scroll_bar (struct window *w)
{
  if (w->pseudo_window_p)
    return false;
  lisp_value type = w->horizontal_scroll_bar_type;
  if (w->mini)
    return EQ (type, Qbottom);
  return EQ (type, Qbottom) || (EQ (type, Qt) && WINDOW_XFRAME (w)->horizontal_scroll_bars);
}

int
window_right_divider_width (struct window *w)
{
  return window_rightmost_p (w) ? 0 : WINDOW_XFRAME (w)->right_divider_width;
}

int
window_bottom_divider_width (struct window *w)
{
  struct frame *f = WINDOW_XFRAME (w);
  struct window *r = XWINDOW (f->root_window);
  if ((window_bottommost_p (w) && NILP (r->next)) || EQ (w->prev, f->root_window)
      || w->pseudo_window_p)
    return 0;
  return f->bottom_divider_width;
}

int
window_scroll_bar_area_width (struct window *w)
{
  if (!vertical_scroll_bar_side (w))
    return 0;
  return w->scroll_bar_width >= 0 ? w->scroll_bar_width : WINDOW_XFRAME (w)->config_scroll_bar_width;
}

int
window_scroll_bar_area_height (struct window *w)
{
  if (!has_horizontal_scroll_bar (w))
    return 0;
  return w->scroll_bar_height >= 0 ? w->scroll_bar_height
                                   : WINDOW_XFRAME (w)->config_scroll_bar_height;
}

// ---- Mode, header and tab lines ----

// Whether W shows the line whose format variable is VAR (a per-buffer
// slot read through GET) and the window parameter PARAM, when W is taller
// than LINES_NEEDED () lines.  The count, which asks about the other
// lines, is made only for a line that has a format.
template <typename GET, typename NEED>
static bool
window_wants_line (struct window *w, lisp_value param, GET buffer_format, NEED lines_needed)
{
  if (!BUFFERP (w->buffer) || w->mini || w->pseudo_window_p)
    return false;
  lisp_value p = Fcdr (Fassq (param, w->parameters));
  if (EQ (p, Qnone))
    return false;
  if (NILP (p) && NILP (buffer_format (XBUFFER (w->buffer))))
    return false;
  return int64_t (w->pixel_height) > int64_t (WINDOW_XFRAME (w)->line_height) * lines_needed ();
}

bool
window_wants_mode_line (struct window *w)
{
  return window_wants_line (w, Qmode_line_format,
                            [] (struct buffer *b) { return BVAR (b, mode_line_format); },
                            [] { return 1; });
}

bool
window_wants_header_line (struct window *w)
{
  return window_wants_line (w, Qheader_line_format,
                            [] (struct buffer *b) { return BVAR (b, header_line_format); },
                            [w] { return 1 + window_wants_mode_line (w); });
}

bool
window_wants_tab_line (struct window *w)
{
  return window_wants_line (w, Qtab_line_format,
                            [] (struct buffer *b) { return BVAR (b, tab_line_format); },
                            [w] {
                              return 1 + window_wants_mode_line (w)
                                     + window_wants_header_line (w);
                            });
}

bool
active_line_faces_p (struct window *w)
{
  lisp_value window = make_lisp_ptr (w, Lisp_Vectorlike);
  if (NILP (Vmode_line_in_non_selected_windows) || EQ (window, selected_window))
    return true;
  return minibuf_level > 0 && !NILP (minibuf_selected_window)
         && EQ (selected_window, minibuf_window) && EQ (minibuf_selected_window, window);
}

// The height of W's line kept in *CACHE: once measured, from the row of
// the current matrix that shows it (index ROW, from the end when
// negative), else estimated in FACE_ID.
static int
current_line_height (struct window *w, int *cache, int row, int face_id)
{
  if (*cache >= 0)
    return *cache;
  glyph_matrix *m = w->current_matrix;
  int i = row < 0 ? (m ? m->nrows + row : -1) : row;
  if (m && m->rows && i >= 0 && i < m->nrows && MATRIX_ROW (m, i)->height > 0)
    *cache = MATRIX_ROW (m, i)->height;
  else
    *cache = estimate_mode_line_height (WINDOW_XFRAME (w), face_id);
  return *cache;
}

int
current_mode_line_height (struct window *w)
{
  return current_line_height (w, &w->mode_line_height, -1,
                              active_line_faces_p (w) ? MODE_LINE_ACTIVE_FACE_ID
                                                      : MODE_LINE_INACTIVE_FACE_ID);
}

int
current_header_line_height (struct window *w)
{
  glyph_matrix *m = w->current_matrix;
  return current_line_height (w, &w->header_line_height, m && m->has_tab_line ? 1 : 0,
                              active_line_faces_p (w) ? HEADER_LINE_ACTIVE_FACE_ID
                                                      : HEADER_LINE_INACTIVE_FACE_ID);
}

int
current_tab_line_height (struct window *w)
{
  return current_line_height (w, &w->tab_line_height, 0, TAB_LINE_FACE_ID);
}

// ---- Body sizes ----

int
window_body_height (struct window *w, window_body_unit unit)
{
  int64_t h = w->pixel_height;
  h -= window_scroll_bar_area_height (w);
  if (window_wants_mode_line (w))
    h -= current_mode_line_height (w);
  if (window_wants_tab_line (w))
    h -= current_tab_line_height (w);
  if (window_wants_header_line (w))
    h -= current_header_line_height (w);
  h -= window_bottom_divider_width (w);
  // Without realized faces the remapped default face's font is unknown:
  // it counts as the frame's.
  int divisor = unit == UNIT_PIXELS ? 1 : WINDOW_XFRAME (w)->line_height;
  int64_t result = h / std::max (divisor, 1);
  return result > 0 ? int (result) : 0;
}

int
window_body_width (struct window *w, window_body_unit unit)
{
  struct frame *f = WINDOW_XFRAME (w);
  int64_t wd = w->pixel_width;
  wd -= window_right_divider_width (w);
  if (vertical_scroll_bar_side (w))
    wd -= window_scroll_bar_area_width (w);
  else if (!FRAME_WINDOW_P (f) && !window_rightmost_p (w) && f->right_divider_width == 0)
    // The border between side-by-side windows of a text terminal.
    wd -= f->column_width;
  if (FRAME_WINDOW_P (f))
    wd -= int64_t (window_left_fringe_width (w)) + window_right_fringe_width (w);
  wd -= (int64_t (w->left_margin_cols) + w->right_margin_cols) * f->column_width;
  int divisor = unit == UNIT_PIXELS ? 1 : f->column_width;
  int64_t result = wd / std::max (divisor, 1);
  return result > 0 ? int (result) : 0;
}

int
window_text_area_width (struct window *w)
{
  if (w->pseudo_window_p)
    return w->pixel_width;
  struct frame *f = WINDOW_XFRAME (w);
  int64_t wd = int64_t (w->pixel_width) - window_scroll_bar_area_width (w)
               - window_right_divider_width (w) - window_left_fringe_width (w)
               - window_right_fringe_width (w)
               - (int64_t (w->left_margin_cols) + w->right_margin_cols) * f->column_width;
  return wd > 0 ? int (wd) : 0;
}

int
window_text_area_height (struct window *w)
{
  int64_t h = int64_t (w->pixel_height) - window_bottom_divider_width (w)
              - window_scroll_bar_area_height (w);
  if (window_wants_mode_line (w))
    h -= current_mode_line_height (w);
  if (window_wants_tab_line (w))
    h -= current_tab_line_height (w);
  if (window_wants_header_line (w))
    h -= current_header_line_height (w);
  return h > 0 ? int (h) : 0;
}

int
window_internal_height (struct window *w)
{
  return w->total_lines - window_wants_mode_line (w) - window_wants_header_line (w)
         - window_wants_tab_line (w);
}

motion_geometry
window_motion_geometry (lisp_value window)
{
  if (!WINDOW_LIVE_P (window))
    window = selected_window;
  if (!WINDOW_LIVE_P (window))
    return { 80, 24, 0, 80 };
  struct window *w = XWINDOW (window);
  return { window_body_width (w, UNIT_CHARS), w->total_lines, w->hscroll,
           WINDOW_XFRAME (w)->text_cols };
}

// ---- Decoding ----

static window_body_unit
body_unit (lisp_value pixelwise)
{
  return EQ (pixelwise, Qremap) ? UNIT_REMAPPED : NILP (pixelwise) ? UNIT_CHARS : UNIT_PIXELS;
}

// ---- Lisp ----

DEFUN ("window-pixel-width", Fwindow_pixel_width, Swindow_pixel_width, 0, 1, 0,
       doc: /* Return the width of WINDOW in pixels, decorations included.  */)
  (lisp_value window)
{
  return make_fixnum (decode_valid_window (window)->pixel_width);
}

DEFUN ("window-pixel-height", Fwindow_pixel_height, Swindow_pixel_height, 0, 1, 0,
       doc: /* Return the height of WINDOW in pixels, decorations included.  */)
  (lisp_value window)
{
  return make_fixnum (decode_valid_window (window)->pixel_height);
}

DEFUN ("window-old-pixel-width", Fwindow_old_pixel_width, Swindow_old_pixel_width, 0, 1, 0,
       doc: /* Return the width of WINDOW in pixels when window changes were last reported.  */)
  (lisp_value window)
{
  return make_fixnum (decode_valid_window (window)->old_pixel_width);
}

DEFUN ("window-old-pixel-height", Fwindow_old_pixel_height, Swindow_old_pixel_height, 0, 1, 0,
       doc: /* Return the height of WINDOW in pixels when window changes were last reported.  */)
  (lisp_value window)
{
  return make_fixnum (decode_valid_window (window)->old_pixel_height);
}

DEFUN ("window-old-body-pixel-width", Fwindow_old_body_pixel_width,
       Swindow_old_body_pixel_width, 0, 1, 0,
       doc: /* Return the body width of WINDOW in pixels when window changes were last reported.  */)
  (lisp_value window)
{
  return make_fixnum (decode_live_window (window)->old_body_pixel_width);
}

DEFUN ("window-old-body-pixel-height", Fwindow_old_body_pixel_height,
       Swindow_old_body_pixel_height, 0, 1, 0,
       doc: /* Return the body height of WINDOW in pixels when window changes were last reported.  */)
  (lisp_value window)
{
  return make_fixnum (decode_live_window (window)->old_body_pixel_height);
}

DEFUN ("window-pixel-left", Fwindow_pixel_left, Swindow_pixel_left, 0, 1, 0,
       doc: /* Return the left pixel edge of WINDOW, relative to its frame's text area.  */)
  (lisp_value window)
{
  return make_fixnum (decode_valid_window (window)->pixel_left);
}

DEFUN ("window-pixel-top", Fwindow_pixel_top, Swindow_pixel_top, 0, 1, 0,
       doc: /* Return the top pixel edge of WINDOW, relative to its frame's text area.  */)
  (lisp_value window)
{
  return make_fixnum (decode_valid_window (window)->pixel_top);
}

DEFUN ("window-left-column", Fwindow_left_column, Swindow_left_column, 0, 1, 0,
       doc: /* Return the left column of WINDOW, in frame columns.  */)
  (lisp_value window)
{
  return make_fixnum (decode_valid_window (window)->left_col);
}

DEFUN ("window-top-line", Fwindow_top_line, Swindow_top_line, 0, 1, 0,
       doc: /* Return the top line of WINDOW, in frame lines.  */)
  (lisp_value window)
{
  return make_fixnum (decode_valid_window (window)->top_line);
}

// A pixel size in units of UNIT: rounded down for `floor', up for
// `ceiling', else the recorded TOTAL.
static lisp_value
total_size (int pixels, int unit, int total, lisp_value round)
{
  if (EQ (round, Qfloor))
    return make_fixnum (pixels / unit);
  if (EQ (round, Qceiling))
    return make_fixnum ((int64_t (pixels) + unit - 1) / unit);
  return make_fixnum (total);
}

DEFUN ("window-total-height", Fwindow_total_height, Swindow_total_height, 0, 2, 0,
       doc: /* Return the height of WINDOW in lines, decorations included.
ROUND `floor' or `ceiling' computes it from the pixel height, rounded
down or up.  */)
  (lisp_value window, lisp_value round)
{
  struct window *w = decode_valid_window (window);
  return total_size (w->pixel_height, WINDOW_XFRAME (w)->line_height, w->total_lines, round);
}

DEFUN ("window-total-width", Fwindow_total_width, Swindow_total_width, 0, 2, 0,
       doc: /* Return the width of WINDOW in columns, decorations included.
ROUND `floor' or `ceiling' computes it from the pixel width, rounded
down or up.  */)
  (lisp_value window, lisp_value round)
{
  struct window *w = decode_valid_window (window);
  return total_size (w->pixel_width, WINDOW_XFRAME (w)->column_width, w->total_cols, round);
}

DEFUN ("window-body-width", Fwindow_body_width, Swindow_body_width, 0, 2, 0,
       doc: /* Return the width of WINDOW's text area in columns.
PIXELWISE non-nil counts pixels; `remap' counts characters of the
remapped default face.  */)
  (lisp_value window, lisp_value pixelwise)
{
  return make_fixnum (window_body_width (decode_live_window (window), body_unit (pixelwise)));
}

DEFUN ("window-body-height", Fwindow_body_height, Swindow_body_height, 0, 2, 0,
       doc: /* Return the height of WINDOW's text area in lines.
PIXELWISE non-nil counts pixels; `remap' counts lines of the remapped
default face.  */)
  (lisp_value window, lisp_value pixelwise)
{
  return make_fixnum (window_body_height (decode_live_window (window), body_unit (pixelwise)));
}

DEFUN ("window-mode-line-height", Fwindow_mode_line_height, Swindow_mode_line_height, 0, 1, 0,
       doc: /* Return the height in pixels of WINDOW's mode line, 0 when it has none.  */)
  (lisp_value window)
{
  struct window *w = decode_live_window (window);
  return make_fixnum (window_wants_mode_line (w) ? current_mode_line_height (w) : 0);
}

DEFUN ("window-header-line-height", Fwindow_header_line_height, Swindow_header_line_height,
       0, 1, 0,
       doc: /* Return the height in pixels of WINDOW's header line, 0 when it has none.  */)
  (lisp_value window)
{
  struct window *w = decode_live_window (window);
  return make_fixnum (window_wants_header_line (w) ? current_header_line_height (w) : 0);
}

DEFUN ("window-tab-line-height", Fwindow_tab_line_height, Swindow_tab_line_height, 0, 1, 0,
       doc: /* Return the height in pixels of WINDOW's tab line, 0 when it has none.  */)
  (lisp_value window)
{
  struct window *w = decode_live_window (window);
  return make_fixnum (window_wants_tab_line (w) ? current_tab_line_height (w) : 0);
}

DEFUN ("window-right-divider-width", Fwindow_right_divider_width,
       Swindow_right_divider_width, 0, 1, 0,
       doc: /* Return the width in pixels of WINDOW's right divider.  */)
  (lisp_value window)
{
  return make_fixnum (window_right_divider_width (decode_live_window (window)));
}

DEFUN ("window-bottom-divider-width", Fwindow_bottom_divider_width,
       Swindow_bottom_divider_width, 0, 1, 0,
       doc: /* Return the width in pixels of WINDOW's bottom divider.  */)
  (lisp_value window)
{
  return make_fixnum (window_bottom_divider_width (decode_live_window (window)));
}

DEFUN ("window-scroll-bar-width", Fwindow_scroll_bar_width, Swindow_scroll_bar_width, 0, 1, 0,
       doc: /* Return the width in pixels of WINDOW's vertical scroll bar.  */)
  (lisp_value window)
{
  return make_fixnum (window_scroll_bar_area_width (decode_live_window (window)));
}

DEFUN ("window-scroll-bar-height", Fwindow_scroll_bar_height, Swindow_scroll_bar_height,
       0, 1, 0,
       doc: /* Return the height in pixels of WINDOW's horizontal scroll bar.  */)
  (lisp_value window)
{
  return make_fixnum (window_scroll_bar_area_height (decode_live_window (window)));
}

DEFUN ("window-hscroll", Fwindow_hscroll, Swindow_hscroll, 0, 1, 0,
       doc: /* Return the number of columns by which WINDOW is scrolled from left margin.  */)
  (lisp_value window)
{
  return make_fixnum (decode_live_window (window)->hscroll);
}

DEFUN ("set-window-hscroll", Fset_window_hscroll, Sset_window_hscroll, 2, 2, 0,
       doc: /* Set number of columns WINDOW is scrolled from left margin to NCOL.
A negative NCOL counts as 0.  Return NCOL as stored.  */)
  (lisp_value window, lisp_value ncol)
{
  CHECK_FIXNUM (ncol);
  struct window *w = decode_live_window (window);
  int64_t n = std::max (XFIXNUM (ncol), intmax_t (0));
  if (n != w->hscroll)
    {
      XBUFFER (w->buffer)->prevent_redisplay_optimizations_p = true;
      w->redisplay = true;
    }
  w->hscroll = n;
  w->suspend_auto_hscroll = true;
  return make_fixnum (n);
}

void
syms_of_window_geometry (void)
{
  DEFSYM (Qleft, "left");
  DEFSYM (Qright, "right");
  DEFSYM (Qbottom, "bottom");
  DEFSYM (Qnone, "none");
  DEFSYM (Qremap, "remap");
  DEFSYM (Qfloor, "floor");
  DEFSYM (Qceiling, "ceiling");
  DEFSYM (Qmode_line_format, "mode-line-format");
  DEFSYM (Qheader_line_format, "header-line-format");
  DEFSYM (Qtab_line_format, "tab-line-format");

  defsubr (&Swindow_pixel_width);
  defsubr (&Swindow_pixel_height);
  defsubr (&Swindow_old_pixel_width);
  defsubr (&Swindow_old_pixel_height);
  defsubr (&Swindow_old_body_pixel_width);
  defsubr (&Swindow_old_body_pixel_height);
  defsubr (&Swindow_pixel_left);
  defsubr (&Swindow_pixel_top);
  defsubr (&Swindow_left_column);
  defsubr (&Swindow_top_line);
  defsubr (&Swindow_total_height);
  defsubr (&Swindow_total_width);
  defsubr (&Swindow_body_width);
  defsubr (&Swindow_body_height);
  defsubr (&Swindow_mode_line_height);
  defsubr (&Swindow_header_line_height);
  defsubr (&Swindow_tab_line_height);
  defsubr (&Swindow_right_divider_width);
  defsubr (&Swindow_bottom_divider_width);
  defsubr (&Swindow_scroll_bar_width);
  defsubr (&Swindow_scroll_bar_height);
  defsubr (&Swindow_hscroll);
  defsubr (&Sset_window_hscroll);
}
