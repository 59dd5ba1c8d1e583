// Mouse position lists: every mouse event and every query about a screen
// position carries one, telling Lisp in which window and part of it a
// pixel lies, at which buffer or string position, on which glyph or
// image, and when.

#include "command_loop/keyboard_posn.h"

#include "buffers/buffer.h"
#include "redisplay_output/xdisp_posn.h"
#include "frames_windows/frame_select.h"
#include "frames_windows/window.h"
#include "frames_windows/window_coords.h"
#include "lisp_library/fns.h"
#include "lisp_objects/lisp.h"
#include "terminals/terminal.h"

// ---- Building a position list ----

// The symbol of internal-border part PART; nil for none.
static lisp_value
border_part_symbol (internal_border_part part)
{
  switch (part)
    {
    case INTERNAL_BORDER_NONE:
      return Qnil;
    case INTERNAL_BORDER_LEFT_EDGE:
      return Qleft_edge;
    case INTERNAL_BORDER_TOP_LEFT_CORNER:
      return Qtop_left_corner;
    case INTERNAL_BORDER_TOP_EDGE:
      return Qtop_edge;
    case INTERNAL_BORDER_TOP_RIGHT_CORNER:
      return Qtop_right_corner;
    case INTERNAL_BORDER_RIGHT_EDGE:
      return Qright_edge;
    case INTERNAL_BORDER_BOTTOM_RIGHT_CORNER:
      return Qbottom_right_corner;
    case INTERNAL_BORDER_BOTTOM_EDGE:
      return Qbottom_edge;
    case INTERNAL_BORDER_BOTTOM_LEFT_CORNER:
      return Qbottom_left_corner;
    }
  return Qnil;
}

// The frame x of the left edge of W's text area.
static int
text_area_left (struct window *w)
{
  struct frame *f = WINDOW_XFRAME (w);
  int x = frame_internal_border (f) + w->pixel_left;
  if (vertical_scroll_bar_side (w) == 1)
    x += window_scroll_bar_area_width (w);
  return x + window_left_fringe_width (w) + w->left_margin_cols * f->column_width;
}

// Whether `track-mouse' asks for ordinary positions only (nil or t).
static bool
plain_tracking (void)
{
  return NILP (Vtrack_mouse) || EQ (Vtrack_mouse, Qt);
}

lisp_value
make_lispy_position (struct frame *f, lisp_value x, lisp_value y, uint64_t timestamp)
{
  eassert (FIXNUMP (x) && FIXNUMP (y));
  int mx = int (XFIXNUM (x)), my = int (XFIXNUM (y));
  window_part_code part = PART_NOTHING;
  lisp_value window = f ? window_from_coordinates (f, mx, my, &part, false, true, false) : Qnil;
  lisp_value area = Qnil;

  if (f)
    {
      // A graphical frame's tab bar is a window of its own, but positions
      // on it are the frame's; a drag under way keeps plain positions.
      if (WINDOWP (window) && EQ (window, f->tab_bar_window))
        {
          window = Qnil;
          if (plain_tracking ())
            area = Qtab_bar;
        }
      terminal *t = frame_terminal (f);
      if (t && t->bar_position_hook && plain_tracking ())
        {
          bool menu_bar_p = false, tool_bar_p = false;
          t->bar_position_hook (f, mx, my, &menu_bar_p, &tool_bar_p);
          if (menu_bar_p)
            area = Qmenu_bar;
          else if (tool_bar_p)
            area = Qtool_bar;
        }
      // A text terminal's tab bar is a line of the frame, not a window.
      if (!FRAME_WINDOW_P (f) && f->tab_bar_lines > 0 && f->menu_bar_lines <= my
          && my < f->menu_bar_lines + f->tab_bar_lines)
        {
          area = Qtab_bar;
          window = Qnil;
        }
    }

  lisp_value stamp = make_uint (timestamp);
  if (!WINDOWP (window))
    {
      if (!f)
        {
          bool keep = EQ (Vtrack_mouse, Qdrag_source);
          return list4 (Qnil, area, keep ? Fcons (x, y) : Fcons (make_fixnum (0), make_fixnum (0)),
                        stamp);
        }
      lisp_value frame = make_lisp_ptr (f, Lisp_Vectorlike);
      if (FRAME_WINDOW_P (f) && frame_terminal (f) && NILP (area)
          && frame_internal_border (f) > 0
          && !NILP (get_frame_param (f, Qdrag_internal_border)))
        area = border_part_symbol (frame_internal_border_part (f, mx, my));
      return list4 (frame, area, Fcons (x, y), stamp);
    }

  struct window *w = XWINDOW (window);
  int ib = frame_internal_border (f);
  int wx = mx - (ib + w->pixel_left), wy = my - (ib + w->pixel_top);
  int above = lines_above_text (w);
  int col = -1, row = -1, dx = -1, dy = -1, width = -1, height = -1;
  int px = wx, py = wy;          // the (X . Y) of the list
  lisp_value object_info = Qnil, image = Qnil, string = Qnil;
  ptrdiff_t pos = -1;
  bool lookup = true;
  glyph_lookup g;

  auto take_string = [&] (lisp_value s) {
    if (STRINGP (s))
      object_info = Fcons (s, make_fixnum (g.strpos));
    dx = g.dx;
    dy = g.dy;
    width = g.width;
    height = g.height;
    image = g.object;
  };

  switch (part)
    {
    case PART_MODE_LINE:
    case PART_HEADER_LINE:
    case PART_TAB_LINE:
      area = part == PART_MODE_LINE ? Qmode_line
             : part == PART_HEADER_LINE ? Qheader_line : Qtab_line;
      col = wx;
      row = wy;
      string = mode_line_string (w, part, &col, &row, &g);
      take_string (string);
      lookup = false;
      break;
    case PART_TEXT:
      px = mx - text_area_left (w);
      py = wy - above;
      break;
    case PART_LEFT_MARGIN:
    case PART_RIGHT_MARGIN:
      area = part == PART_LEFT_MARGIN ? Qleft_margin : Qright_margin;
      col = wx;
      row = wy;
      string = marginal_area_string (w, part, &col, &row, &g);
      take_string (string);
      py = wy - above;
      break;
    case PART_VERTICAL_BORDER:
      area = Qvertical_line;
      width = 1;
      dx = 0;
      dy = wy;
      break;
    case PART_LEFT_FRINGE:
      area = Qleft_fringe;
      col = 0;
      dx = wx - (w->fringes_outside_margins ? 0
                 : w->left_margin_cols * WINDOW_XFRAME (w)->column_width);
      py = wy - above;
      dy = py;
      break;
    case PART_RIGHT_FRINGE:
      area = Qright_fringe;
      col = 0;
      dx = wx - w->left_margin_cols * WINDOW_XFRAME (w)->column_width - window_text_area_width (w)
           - (w->fringes_outside_margins ? w->right_margin_cols * WINDOW_XFRAME (w)->column_width
                                         : 0);
      py = wy - above;
      dy = py;
      break;
    case PART_VERTICAL_SCROLL_BAR:
      area = Qvertical_scroll_bar;
      width = window_scroll_bar_area_width (w);
      dx = wx;
      dy = wy;
      break;
    case PART_HORIZONTAL_SCROLL_BAR:
      area = Qhorizontal_scroll_bar;
      width = window_scroll_bar_area_height (w);
      dx = wx;
      dy = wy;
      break;
    case PART_RIGHT_DIVIDER:
      area = Qright_divider;
      width = window_right_divider_width (w);
      dx = wx;
      dy = wy;
      break;
    case PART_BOTTOM_DIVIDER:
      area = Qbottom_divider;
      width = window_bottom_divider_width (w);
      dx = wx;
      dy = wy;
      break;
    case PART_NOTHING:
      break;
    }

  if (lookup)
    {
      int x2 = 0, y2 = wy;
      if (part == PART_TEXT)
        x2 = px;
      else if (part == PART_RIGHT_FRINGE || part == PART_RIGHT_MARGIN
               || (part == PART_VERTICAL_SCROLL_BAR && vertical_scroll_bar_side (w) == 2))
        x2 = mx - text_area_left (w);
      glyph_lookup layout;
      lisp_value s = buffer_posn_from_coords (w, &x2, &y2, &layout);
      pos = layout.charpos;
      if (col < 0)
        col = x2;
      if (row < 0)
        row = y2;
      if (dx < 0)
        dx = layout.dx;
      if (dy < 0)
        dy = layout.dy;
      if (width < 0)
        width = layout.width;
      if (height < 0)
        height = layout.height;
      if (NILP (area))
        {
          area = pos >= 0 ? make_fixnum (pos) : Qnil;
          if (STRINGP (s))
            object_info = Fcons (s, make_fixnum (layout.strpos));
        }
      if (NILP (image))
        image = layout.object;
    }

  // No image lookup is done here yet: the text layout reports no images
  // and so no hot spots.
  lisp_value posn = pos >= 0 ? make_fixnum (pos) : Qnil;
  return Fcons (window,
                Fcons (area,
                       Fcons (Fcons (make_fixnum (px), make_fixnum (py)),
                              Fcons (stamp,
                                     Fcons (object_info,
                                            Fcons (posn,
                                                   list4 (Fcons (make_fixnum (col),
                                                                 make_fixnum (row)),
                                                          image,
                                                          Fcons (make_fixnum (dx),
                                                                 make_fixnum (dy)),
                                                          Fcons (make_fixnum (width),
                                                                 make_fixnum (height)))))))));
}

// ---- The primitives ----

DEFUN ("posn-at-x-y", Fposn_at_x_y, Sposn_at_x_y, 2, 4, 0,
       doc: /* Return position information for pixel coordinates X and Y.
By default, X and Y are relative to text area of the selected window.
Note that the text area includes the header-line and the tab-line of
the window, if any of them are present.
Optional third arg FRAME-OR-WINDOW non-nil specifies frame or window.
If optional fourth arg WHOLE is non-nil, X is relative to the left
edge of the window.

The return value is similar to a mouse click position:
   (WINDOW AREA-OR-POS (X . Y) TIMESTAMP OBJECT POS (COL . ROW)
    IMAGE (DX . DY) (WIDTH . HEIGHT))
The `posn-' functions access elements of such lists.  */)
  (lisp_value x, lisp_value y, lisp_value frame_or_window, lisp_value whole)
{
  CHECK_FIXNUM (x);
  if (XFIXNUM (x) < -1)
    wrong_type_argument (Qwholenump, x);
  if (!FIXNUMP (y) || XFIXNUM (y) < 0)
    wrong_type_argument (Qwholenump, y);

  if (NILP (frame_or_window))
    frame_or_window = selected_window;
  intmax_t fx = XFIXNUM (x), fy = XFIXNUM (y);
  struct frame *f;
  if (WINDOWP (frame_or_window))
    {
      struct window *w = decode_live_window (frame_or_window);
      f = WINDOW_XFRAME (w);
      int ib = frame_internal_border (f);
      fx += ib + w->pixel_left;
      if (NILP (whole))
        fx += text_area_left (w) - (ib + w->pixel_left);
      fy += ib + w->pixel_top;
    }
  else
    {
      if (!FRAMEP (frame_or_window) || !FRAME_LIVE_P (XFRAME (frame_or_window)))
        wrong_type_argument (Qframe_live_p, frame_or_window);
      f = XFRAME (frame_or_window);
    }
  if (fx > INT_MAX || fy > INT_MAX)
    args_out_of_range (x, y);
  return make_lispy_position (f, make_fixnum (fx), make_fixnum (fy), 0);
}

DEFUN ("posn-at-point", Fposn_at_point, Sposn_at_point, 0, 2, 0,
       doc: /* Return position information for buffer position POS in WINDOW.
POS defaults to point in WINDOW; WINDOW defaults to the selected window.

Return nil if POS is not visible in WINDOW.  Otherwise, the return value
is similar to that returned by `event-start' for a mouse click at the
upper left corner of the glyph corresponding to POS:
   (WINDOW AREA-OR-POS (X . Y) TIMESTAMP OBJECT POS (COL . ROW)
    IMAGE (DX . DY) (WIDTH . HEIGHT))
The `posn-' functions access elements of such lists.  */)
  (lisp_value pos, lisp_value window)
{
  if (NILP (window))
    window = selected_window;
  lisp_value visible = Fpos_visible_in_window_p (pos, window, Qt);
  if (NILP (visible))
    return Qnil;
  lisp_value x = XCAR (visible);
  if (!FIXNUMP (x) || XFIXNUM (x) < -1)
    return Qnil;
  lisp_value tail = XCDR (visible);
  lisp_value y = XCAR (tail);
  tail = XCDR (tail);
  if (CONSP (tail) && FIXNUMP (y) && XFIXNUM (y) < 0 && FIXNUMP (XCAR (tail)))
    y = make_fixnum (XFIXNUM (y) + XFIXNUM (XCAR (tail)));
  return Fposn_at_x_y (x, y, window, Qnil);
}

void
syms_of_keyboard_posn (void)
{
  DEFSYM (Qleft_edge, "left-edge");
  DEFSYM (Qtop_left_corner, "top-left-corner");
  DEFSYM (Qtop_edge, "top-edge");
  DEFSYM (Qtop_right_corner, "top-right-corner");
  DEFSYM (Qright_edge, "right-edge");
  DEFSYM (Qbottom_right_corner, "bottom-right-corner");
  DEFSYM (Qbottom_edge, "bottom-edge");
  DEFSYM (Qbottom_left_corner, "bottom-left-corner");
  DEFSYM (Qmode_line, "mode-line");
  DEFSYM (Qheader_line, "header-line");
  DEFSYM (Qtab_line, "tab-line");
  DEFSYM (Qvertical_line, "vertical-line");
  DEFSYM (Qleft_fringe, "left-fringe");
  DEFSYM (Qright_fringe, "right-fringe");
  DEFSYM (Qleft_margin, "left-margin");
  DEFSYM (Qright_margin, "right-margin");
  DEFSYM (Qvertical_scroll_bar, "vertical-scroll-bar");
  DEFSYM (Qhorizontal_scroll_bar, "horizontal-scroll-bar");
  DEFSYM (Qright_divider, "right-divider");
  DEFSYM (Qbottom_divider, "bottom-divider");
  DEFSYM (Qmenu_bar, "menu-bar");
  DEFSYM (Qtab_bar, "tab-bar");
  DEFSYM (Qtool_bar, "tool-bar");
  DEFSYM (Qdrag_source, "drag-source");
  DEFSYM (Qdrag_internal_border, "drag-internal-border");
  DEFSYM (Qwholenump, "wholenump");
  DEFSYM (Qframe_live_p, "frame-live-p");

  defsubr (&Sposn_at_x_y);
  defsubr (&Sposn_at_point);
}
