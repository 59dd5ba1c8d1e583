// Fringe indicators: which bitmap each row of a window shows in its two
// fringes (truncation, continuation, the buffer's boundaries, scrolling
// arrows, empty lines, bitmaps asked for by `display' properties, the
// overlay arrow and a cursor in the fringe), and the drawing of a row's
// fringes through the frame's redisplay interface.

#include <algorithm>

#include "redisplay_output/fringe.h"
#include "display_layout/glyph_matrix.h"
#include "display_layout/window_box.h"
#include "faces_fonts/face.h"
#include "frames_windows/window.h"
#include "redisplay_output/redisplay_interface.h"
#include "redisplay_output/xdisp_phys_cursor.h"

// The height of the hollow-rectangle cursor bitmap: a shorter row takes
// the hollow square.
constexpr int STANDARD_INDICATOR_HEIGHT = 13;

// ---- Choosing a bitmap for an indicator ----

// The bitmap SYMBOL names; 0 for anything that names none.
static int
bitmap_number (lisp_value symbol)
{
  return SYMBOLP (symbol) ? lookup_fringe_bitmap (symbol) : 0;
}

// The number of conses of LIST, stopping at a non-cons.
static ptrdiff_t
cons_length (lisp_value list)
{
  ptrdiff_t n = 0;
  for (; CONSP (list); list = XCDR (list))
    n++;
  return n;
}

// Element N of LIST, which has more than N conses.
static lisp_value
element (lisp_value list, ptrdiff_t n)
{
  while (n-- > 0)
    list = XCDR (list);
  return XCAR (list);
}

// The entry for KEY in ALIST, or nil; entries that are not conses are
// skipped, and so is anything after an improper tail.
static lisp_value
assq_safely (lisp_value key, lisp_value alist)
{
  for (; CONSP (alist); alist = XCDR (alist))
    if (CONSP (XCAR (alist)) && EQ (XCAR (XCAR (alist)), key))
      return XCAR (alist);
  return Qnil;
}

int
get_logical_fringe_bitmap (struct window *w, lisp_value indicator, bool right_p, bool partial_p)
{
  lisp_value own = BVAR (XBUFFER (w->buffer), fringe_indicator_alist);
  lisp_value dflt = BVAR (&buffer_defaults, fringe_indicator_alist);
  ptrdiff_t i1 = right_p ? 1 : 0, i2 = i1 + 2;

  // The buffer's own entry: nil shows nothing, a bitmap both sides; in
  // a list, t defers to the default value.
  lisp_value own_list = Qnil, dflt_value = Qnil;
  ptrdiff_t own_len = 0, dflt_len = 0;
  if (lisp_value entry = assq_safely (indicator, own); CONSP (entry))
    {
      lisp_value value = XCDR (entry);
      if (NILP (value))
        return 0;
      if (!CONSP (value))
        {
          if (!EQ (value, Qt))
            return bitmap_number (value);
        }
      else
        {
          own_list = value;
          own_len = cons_length (value);
          // (INDICATOR BITMAP), one bitmap in a list, serves both sides
          // as (INDICATOR . BITMAP) does: (truncation nil) shows none.
          if (own_len == 1 && !EQ (XCAR (value), Qt))
            return bitmap_number (XCAR (value));
          ptrdiff_t i = partial_p ? i2 : i1;
          if (own_len > i && !EQ (element (value, i), Qt))
            return bitmap_number (element (value, i));
        }
    }

  if (!EQ (own, dflt) && !NILP (dflt))
    if (lisp_value entry = assq_safely (indicator, dflt); CONSP (entry))
      {
        dflt_value = XCDR (entry);
        dflt_len = cons_length (dflt_value);
        if (partial_p && dflt_len > i2 && !EQ (element (dflt_value, i2), Qt))
          return bitmap_number (element (dflt_value, i2));
      }

  // A partial row without a partial bitmap takes the ordinary one.
  if (own_len > i1 && !EQ (element (own_list, i1), Qt))
    return bitmap_number (element (own_list, i1));
  if (dflt_len > i1)
    return bitmap_number (element (dflt_value, i1));
  return CONSP (dflt_value) ? 0 : bitmap_number (dflt_value);
}

namespace
{

enum fringe_side
{
  SIDE_NONE,
  SIDE_LEFT,
  SIDE_RIGHT,
};

fringe_side
side_of (lisp_value value)
{
  return EQ (value, Qleft) ? SIDE_LEFT : EQ (value, Qright) ? SIDE_RIGHT : SIDE_NONE;
}

// The logical indicators, in the order of the memo below.
enum indicator
{
  IND_TRUNCATION,
  IND_CONTINUATION,
  IND_TOP,
  IND_TOP_BOTTOM,
  IND_BOTTOM,
  IND_UP,
  IND_DOWN,
  IND_EMPTY_LINE,
  IND_OVERLAY_ARROW,
  IND_COUNT,
};

lisp_value
indicator_symbol (indicator which)
{
  switch (which)
    {
    case IND_TRUNCATION:
      return Qtruncation;
    case IND_CONTINUATION:
      return Qcontinuation;
    case IND_TOP:
      return Qtop;
    case IND_TOP_BOTTOM:
      return Qtop_bottom;
    case IND_BOTTOM:
      return Qbottom;
    case IND_UP:
      return Qup;
    case IND_DOWN:
      return Qdown;
    case IND_EMPTY_LINE:
      return Qempty_line;
    case IND_OVERLAY_ARROW:
    case IND_COUNT:
      break;
    }
  return Qoverlay_arrow;
}

// The indicator lookups of one window update, each done at most once.
class indicator_memo
{
public:
  explicit indicator_memo (struct window *w) : w_ (w)
  {
    std::fill (&numbers_[0][0][0], &numbers_[0][0][0] + sizeof numbers_ / sizeof (int), -1);
  }

  int
  get (indicator which, fringe_side side, bool partial_p)
  {
    bool right_p = side == SIDE_RIGHT;
    int &n = numbers_[which][right_p][partial_p];
    if (n < 0)
      n = get_logical_fringe_bitmap (w_, indicator_symbol (which), right_p, partial_p);
    return n;
  }

private:
  struct window *w_;
  int numbers_[IND_COUNT][2][2];
};

// The buffer-boundary settings of `indicate-buffer-boundaries'.
struct boundary_sides
{
  fringe_side top = SIDE_NONE, bottom = SIDE_NONE, up = SIDE_NONE, down = SIDE_NONE;

  bool
  any () const
  {
    return top || bottom || up || down;
  }
};

boundary_sides
read_boundaries (lisp_value setting)
{
  boundary_sides s;
  if (EQ (setting, Qleft) || EQ (setting, Qright))
    s.top = s.bottom = s.up = s.down = side_of (setting);
  else if (CONSP (setting) && CONSP (XCAR (setting)))
    {
      if (lisp_value e = assq_safely (Qt, setting); CONSP (e))
        s.top = s.bottom = s.up = s.down = side_of (XCDR (e));
      if (lisp_value e = assq_safely (Qtop, setting); CONSP (e))
        s.top = side_of (XCDR (e));
      if (lisp_value e = assq_safely (Qbottom, setting); CONSP (e))
        s.bottom = side_of (XCDR (e));
      if (lisp_value e = assq_safely (Qup, setting); CONSP (e))
        s.up = side_of (XCDR (e));
      if (lisp_value e = assq_safely (Qdown, setting); CONSP (e))
        s.down = side_of (XCDR (e));
    }
  else if (!NILP (setting))
    s.top = s.bottom = SIDE_LEFT;
  return s;
}

// The y below W's tab and header lines, window-relative.
int
text_area_top (struct window *w)
{
  return (window_wants_tab_line (w) ? current_tab_line_height (w) : 0)
         + (window_wants_header_line (w) ? current_header_line_height (w) : 0);
}

// Row RN of W as the update sees it: the desired row when enabled, else
// the current one.
glyph_row *
row_to_show (struct window *w, int rn)
{
  glyph_row *row = MATRIX_ROW (w->desired_matrix, rn);
  return row->enabled ? row : MATRIX_ROW (w->current_matrix, rn);
}

}  // namespace

// ---- Deciding a window's fringes ----

bool
update_window_fringes (struct window *w, bool keep_current_p)
{
  if (w->pseudo_window_p || !BUFFERP (w->buffer) || !w->current_matrix || !w->desired_matrix)
    return false;
  specpdl_ref count = SPECPDL_INDEX ();
  specbind (Qinhibit_quit, Qt);

  struct buffer *b = XBUFFER (w->buffer);
  int left_width = window_left_fringe_width (w), right_width = window_right_fringe_width (w);
  int yb = window_text_bottom_y (w);
  int nrows = std::min (w->current_matrix->nrows, w->desired_matrix->nrows);
  int area_top = text_area_top (w);
  indicator_memo memo (w);

  // Which row shows the first and which the last text, and whether the
  // text goes on beyond them.
  boundary_sides sides = read_boundaries (w->mini ? Qnil : BVAR (b, indicate_buffer_boundaries));
  int top_rn = -1, bottom_rn = -1;
  if (sides.any ())
    {
      glyph_row *row = nullptr;
      for (int y = w->vscroll, rn = 0; y < yb && rn < nrows; y += row->height, rn++)
        {
          row = row_to_show (w, rn);
          row->indicate_bob = row->indicate_top_line = false;
          row->indicate_eob = row->indicate_bottom_line = false;
          if (row->mode_line)
            continue;
          if (top_rn < 0 && row->visible_height > 0)
            {
              bool cut_at_top = row->height > row->visible_height && row->y < area_top;
              if (row->min_pos.charpos <= BUF_BEGV (b) && !cut_at_top)
                row->indicate_bob = sides.top != SIDE_NONE;
              else
                row->indicate_top_line = sides.up != SIDE_NONE;
              top_rn = rn;
            }
          if (bottom_rn < 0)
            {
              if (row->max_pos.charpos >= BUF_ZV (b) && MATRIX_ROW_BOTTOM_Y (row) <= yb)
                {
                  row->indicate_eob = sides.bottom != SIDE_NONE;
                  bottom_rn = rn;
                }
              else if (y + row->height >= yb)
                {
                  row->indicate_bottom_line = sides.down != SIDE_NONE;
                  bottom_rn = rn;
                }
            }
        }
    }

  lisp_value empty = BVAR (b, indicate_empty_lines);
  fringe_side empty_side = NILP (empty)          ? SIDE_NONE
                           : EQ (empty, Qright)  ? SIDE_RIGHT
                           : left_width == 0     ? SIDE_RIGHT
                                                 : SIDE_LEFT;

  auto bitmap_on = [&] (fringe_side side, indicator which, bool partial_p) {
    int width = side == SIDE_LEFT ? left_width : right_width;
    return width > 0 ? memo.get (which, side, partial_p) : 0;
  };

  // A tall top-aligned boundary bitmap runs down over the rows below the
  // top one, a bottom-aligned one up over the rows above the bottom
  // one; each row then draws its own slice of it.
  int span_top = -1, span_bottom = -1;
  bool top_row_ends_at_zv = false, bottom_row_ends_at_zv = false;
  if (top_rn >= 0)
    {
      glyph_row *row = row_to_show (w, top_rn);
      top_row_ends_at_zv = row->ends_at_zv;
      int bn = 0;
      if (row->indicate_bob)
        bn = row->indicate_eob && sides.bottom == sides.top
               ? bitmap_on (sides.top, IND_TOP_BOTTOM, top_row_ends_at_zv)
               : bitmap_on (sides.top, IND_TOP, false);
      else if (row->indicate_top_line)
        bn = bitmap_on (sides.up, IND_UP, false);
      const fringe_bitmap *fb = fringe_bitmap_data (bn);
      if (bn && fb->align == ALIGN_BITMAP_TOP && fb->period == 0)
        {
          span_top = area_top;
          int span_end = std::min (area_top + int (fb->height), yb);
          glyph_row *row1 = nullptr;
          for (int y = MATRIX_ROW_BOTTOM_Y (row), rn = top_rn + 1;
               y < span_end && rn < nrows && !(bottom_rn >= 0 && rn >= bottom_rn);
               y += row1->height, rn++)
            {
              row1 = row_to_show (w, rn);
              row1->indicate_bob = row->indicate_bob;
              row1->indicate_top_line = row->indicate_top_line;
            }
        }
    }
  if (bottom_rn >= 0)
    {
      glyph_row *row = row_to_show (w, bottom_rn);
      bottom_row_ends_at_zv = row->ends_at_zv;
      int bn = 0;
      if (row->indicate_eob)
        bn = bitmap_on (sides.bottom, IND_BOTTOM, bottom_row_ends_at_zv);
      else if (row->indicate_bottom_line)
        bn = bitmap_on (sides.down, IND_DOWN, false);
      const fringe_bitmap *fb = fringe_bitmap_data (bn);
      if (bn && fb->align == ALIGN_BITMAP_BOTTOM && fb->period == 0)
        {
          span_bottom = row->y + row->visible_height;
          int span_start = std::max (span_bottom - int (fb->height), area_top);
          glyph_row *row1 = nullptr;
          for (int y = row->y, rn = bottom_rn - 1;
               y >= span_start && rn >= 0 && !(top_rn >= 0 && rn <= top_rn);
               y -= row1->height, rn--)
            {
              row1 = row_to_show (w, rn);
              row1->indicate_eob = row->indicate_eob;
              row1->indicate_bottom_line = row->indicate_bottom_line;
            }
        }
    }

  bool redraw_p = false;
  glyph_row *row = nullptr;
  for (int y = w->vscroll, rn = 0; y < yb && rn < nrows; y += row->height, rn++)
    {
      glyph_row *cur = MATRIX_ROW (w->current_matrix, rn);
      row = row_to_show (w, rn);
      int bitmap[2] = { 0, 0 }, face_id[2] = { 0, 0 }, offset[2] = { 0, 0 };
      int top_offset = span_top >= 0 ? span_top - row->y : 0;
      int bottom_offset = span_bottom >= 0 ? span_bottom - (row->y + row->visible_height) : 0;
      // The rules in order, first match wins; the two sides test empty
      // lines at different places.
      for (fringe_side side : { SIDE_LEFT, SIDE_RIGHT })
        {
          bool left_p = side == SIDE_LEFT;
          int &bn = bitmap[!left_p], &off = offset[!left_p];
          unsigned user = left_p ? row->left_user_fringe_bitmap : row->right_user_fringe_bitmap;
          bool truncated = left_p != row->reversed ? row->truncated_left : row->truncated_right;
          bool continues = left_p != row->reversed ? row->continuation_width > 0 : row->continued;
          if ((left_p ? left_width : right_width) == 0 || row->mode_line)
            ;
          else if (user)
            {
              bn = int (user);
              face_id[!left_p]
                = int (left_p ? row->left_user_fringe_face : row->right_user_fringe_face);
            }
          else if (truncated)
            bn = memo.get (IND_TRUNCATION, side, false);
          else if (row->indicate_bob && sides.top == side)
            {
              bn = row->indicate_eob && sides.bottom == side
                     ? memo.get (IND_TOP_BOTTOM, side, top_row_ends_at_zv)
                     : memo.get (IND_TOP, side, false);
              off = top_offset;
            }
          else if (row->indicate_eob && sides.bottom == side)
            {
              bn = memo.get (IND_BOTTOM, side, bottom_row_ends_at_zv);
              off = bottom_offset;
            }
          else if (continues)
            bn = memo.get (IND_CONTINUATION, side, false);
          else if (left_p && row->indicate_empty_line && empty_side == side)
            bn = memo.get (IND_EMPTY_LINE, side, false);
          else if (row->indicate_top_line && sides.up == side)
            {
              bn = memo.get (IND_UP, side, false);
              off = top_offset;
            }
          else if (row->indicate_bottom_line && sides.down == side)
            {
              bn = memo.get (IND_DOWN, side, false);
              off = bottom_offset;
            }
          else if (!left_p && row->indicate_empty_line && empty_side == side)
            bn = memo.get (IND_EMPTY_LINE, side, false);
        }
      bool periodic_p
        = fringe_bitmap_data (bitmap[0])->period != 0 || fringe_bitmap_data (bitmap[1])->period != 0;

      if (row->y != cur->y || row->visible_height != cur->visible_height
          || row->ends_at_zv != cur->ends_at_zv || unsigned (bitmap[0]) != cur->left_fringe_bitmap
          || unsigned (bitmap[1]) != cur->right_fringe_bitmap
          || unsigned (face_id[0]) != cur->left_fringe_face
          || unsigned (face_id[1]) != cur->right_fringe_face
          || offset[0] != cur->left_fringe_offset || offset[1] != cur->right_fringe_offset
          || periodic_p != cur->fringe_periodic || cur->redraw_fringes)
        {
          redraw_p = row->redraw_fringes = true;
          if (!keep_current_p)
            {
              cur->redraw_fringes = true;
              cur->left_fringe_bitmap = unsigned (bitmap[0]);
              cur->right_fringe_bitmap = unsigned (bitmap[1]);
              cur->left_fringe_face = unsigned (face_id[0]);
              cur->right_fringe_face = unsigned (face_id[1]);
              cur->left_fringe_offset = offset[0];
              cur->right_fringe_offset = offset[1];
              cur->fringe_periodic = periodic_p;
            }
        }

      // Layout leaves -1 for an arrow of the default bitmap.
      if (row->overlay_arrow_bitmap < 0)
        row->overlay_arrow_bitmap = memo.get (IND_OVERLAY_ARROW, SIDE_LEFT, false);
      if (row->overlay_arrow_bitmap != cur->overlay_arrow_bitmap)
        {
          redraw_p = row->redraw_fringes = true;
          if (!keep_current_p)
            {
              cur->redraw_fringes = true;
              cur->overlay_arrow_bitmap = row->overlay_arrow_bitmap;
            }
        }

      row->left_fringe_bitmap = unsigned (bitmap[0]);
      row->right_fringe_bitmap = unsigned (bitmap[1]);
      row->left_fringe_face = unsigned (face_id[0]);
      row->right_fringe_face = unsigned (face_id[1]);
      row->left_fringe_offset = offset[0];
      row->right_fringe_offset = offset[1];
      row->fringe_periodic = periodic_p;
    }

  unbind_to (count, Qnil);
  return redraw_p && !keep_current_p;
}

// ---- Drawing ----

// The bitmap `fringe-cursor-alist' gives cursor KIND (`box', `hollow',
// ...): the buffer's entry, else the default value's; 0 for none.
static int
cursor_bitmap (struct window *w, lisp_value kind)
{
  lisp_value own = BVAR (XBUFFER (w->buffer), fringe_cursor_alist);
  lisp_value dflt = BVAR (&buffer_defaults, fringe_cursor_alist);
  lisp_value entry = assq_safely (kind, own);
  if (!CONSP (entry) && !EQ (own, dflt))
    entry = assq_safely (kind, dflt);
  return CONSP (entry) ? bitmap_number (XCDR (entry)) : 0;
}

// Draw one bitmap in a fringe of ROW: WHICH when given (a cursor or the
// overlay arrow, drawn without offset in the fringe face), else the
// row's own bitmap for that side.
static void
draw_fringe_bitmap_1 (struct window *w, glyph_row *row, bool left_p, bool overlay_p,
                      bool cursor_p, int which)
{
  struct frame *f = WINDOW_XFRAME (w);
  redisplay_interface *rif = FRAME_RIF (f);
  if (!rif || !rif->draw_fringe_bitmap)
    return;

  int face_id = 0, offset = 0;
  if (which == 0)
    {
      which = int (left_p ? row->left_fringe_bitmap : row->right_fringe_bitmap);
      face_id = int (left_p ? row->left_fringe_face : row->right_fringe_face);
      offset = left_p ? row->left_fringe_offset : row->right_fringe_offset;
    }
  if (face_id == 0)
    {
      lisp_value name = fringe_bitmap_face (which);
      face_id = NILP (name) ? lookup_named_face (w, f, Qfringe, false)
                            : lookup_derived_face (w, f, name, FRINGE_FACE_ID, false);
      if (face_id < 0)
        face_id = FRINGE_FACE_ID;
    }
  face *fc = FACE_FROM_ID_OR_NULL (f, face_id);
  if (!fc)
    return;

  const fringe_bitmap *fb = fringe_bitmap_data (which);
  fringe_bitmap_params p = {};
  p.bitmap = which;
  p.is_overlay = overlay_p;
  p.is_cursor = cursor_p;
  p.face = fc;
  int top_edge = window_top_edge_y (w);
  p.y = top_edge + row->y + offset;
  p.skip_rows = fb->period > 0 ? ((p.y % fb->period) + fb->period) % fb->period : 0;
  p.height = fb->height - p.skip_rows;
  if (fb->align == ALIGN_BITMAP_CENTER)
    p.y += (row->height - p.height) / 2;
  else if (fb->align == ALIGN_BITMAP_BOTTOM)
    p.y += row->visible_height - p.height;

  // What the bitmap leaves of the fringe is cleared, down the row's
  // visible part.
  p.clear_x = -1;
  p.clear_y = top_edge + std::max (text_area_top (w), row->y);
  p.clear_height = row->visible_height;
  int width = int (fb->width);
  if (left_p)
    {
      int wd = window_left_fringe_width (w);
      int x = window_box_left (w, w->fringes_outside_margins ? LEFT_MARGIN_AREA : TEXT_AREA);
      p.width = std::min (width, wd);
      p.x = x - p.width - (wd - p.width) / 2;
      if (p.width < wd || p.y > p.clear_y || p.y + p.height < p.clear_y + p.clear_height)
        {
          // Leave the vertical border of the window on the left alone.
          if (!window_leftmost_p (w) && window_right_divider_width (w) == 0
              && vertical_scroll_bar_side (w) != 1 && w->left_margin_cols == 0)
            wd--;
          p.clear_x = x - wd;
          p.clear_width = wd;
        }
    }
  else
    {
      int wd = window_right_fringe_width (w);
      int x = window_box_right (w, w->fringes_outside_margins ? RIGHT_MARGIN_AREA : TEXT_AREA);
      p.width = std::min (width, wd);
      p.x = x + (wd - p.width) / 2;
      if (p.width < wd || p.y > p.clear_y || p.y + p.height < p.clear_y + p.clear_height)
        {
          p.clear_x = x;
          p.clear_width = wd;
        }
    }

  int left_edge = frame_internal_border (f) + w->pixel_left
                  + (vertical_scroll_bar_side (w) == 1 ? window_scroll_bar_area_width (w) : 0);
  if (p.x >= left_edge && p.x + p.width <= left_edge + w->pixel_width)
    rif->draw_fringe_bitmap (w, row, &p);
}

void
draw_fringe_bitmap (struct window *w, glyph_row *row, bool left_p)
{
  bool overlay_p = false, cursor_p = false;
  // A cursor in the fringe is drawn first; the row's own bitmap goes
  // over it, in the background colour over a filled box.
  if (row->cursor_in_fringe && left_p == row->reversed)
    {
      int bn = 0;
      switch (w->phys_cursor_type)
        {
        case HOLLOW_BOX_CURSOR:
          bn = cursor_bitmap (w, row->visible_height >= STANDARD_INDICATOR_HEIGHT
                                   ? Qhollow : Qhollow_small);
          break;
        case FILLED_BOX_CURSOR:
          bn = cursor_bitmap (w, Qbox);
          break;
        case BAR_CURSOR:
          bn = cursor_bitmap (w, Qbar);
          break;
        case HBAR_CURSOR:
          bn = cursor_bitmap (w, Qhbar);
          break;
        default:
          w->phys_cursor_on_p = false;
          row->cursor_in_fringe = false;
          break;
        }
      if (bn)
        {
          draw_fringe_bitmap_1 (w, row, left_p, false, true, bn);
          overlay_p = true;
          cursor_p = w->phys_cursor_type == FILLED_BOX_CURSOR;
        }
    }
  draw_fringe_bitmap_1 (w, row, left_p, overlay_p, cursor_p, 0);
  if (left_p && row->overlay_arrow_bitmap > 0)
    draw_fringe_bitmap_1 (w, row, true, true, false, row->overlay_arrow_bitmap);
}

void
draw_row_fringe_bitmaps (struct window *w, glyph_row *row)
{
  // Mode, header and tab lines reach over the fringes.
  if (row->visible_height <= 0 || row->mode_line)
    return;
  if (window_left_fringe_width (w) != 0)
    draw_fringe_bitmap (w, row, true);
  if (window_right_fringe_width (w) != 0)
    draw_fringe_bitmap (w, row, false);
}

bool
draw_window_fringes (struct window *w, bool no_fringe_p)
{
  if (w->pseudo_window_p || !BUFFERP (w->buffer) || !w->current_matrix)
    return false;
  // The buffer's remapping of the fringe face applies.
  struct buffer *old = current_buffer;
  set_buffer_internal_1 (XBUFFER (w->buffer));
  bool updated_p = no_fringe_p
                   && (window_left_fringe_width (w) == 0 || window_right_fringe_width (w) == 0);
  int yb = window_text_bottom_y (w);
  glyph_matrix *m = w->current_matrix;
  glyph_row *row = nullptr;
  for (int y = w->vscroll, rn = 0; y < yb && rn < m->nrows; y += row->height, rn++)
    {
      row = MATRIX_ROW (m, rn);
      if (!row->redraw_fringes)
        continue;
      draw_row_fringe_bitmaps (w, row);
      row->redraw_fringes = false;
      updated_p = true;
    }
  set_buffer_internal_1 (old);
  return updated_p;
}
