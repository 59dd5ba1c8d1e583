// Window area boxes in pixels and the line heights estimated before a
// line is laid out.

#include "display_layout/window_box.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "buffers/buffer.h"
#include "characters/character.h"
#include "display_layout/glyph_matrix.h"
#include "faces_fonts/face.h"
#include "faces_fonts/font.h"
#include "faces_fonts/font_driver.h"
#include "frames_windows/frame.h"
#include "redisplay_output/xdisp_phys_cursor.h"

// ---- Widths and offsets ----

static int
clip (int64_t v)
{
  // Callers do their sums in 64 bits and narrow them here, so a negative remainder becomes 0 and
  // an oversized one INT_MAX instead of wrapping.
  return v > 0 ? int (std::min (v, int64_t (INT_MAX))) : 0;
}

// Margins are kept as column counts and turned into pixels with the frame's column width: 2
// columns of 8 pixels give 16. ANY_AREA is the window less its scroll bar and right divider, so
// fringes and margins still count in it.
int
window_box_width (struct window *w, row_area area)
{
  eassert (area != LAST_AREA);
  // A pseudo window is not divided into areas: whichever one is asked for gets the full width, and
  // window_box_left_offset matches this with 0.
  if (w->pseudo_window_p)
    return w->pixel_width;
  int column_width = WINDOW_XFRAME (w)->column_width;
  switch (area)
    {
    case LEFT_MARGIN_AREA:
      return clip (int64_t (w->left_margin_cols) * column_width);
    case RIGHT_MARGIN_AREA:
      return clip (int64_t (w->right_margin_cols) * column_width);
    case ANY_AREA:
      return clip (int64_t (w->pixel_width) - window_scroll_bar_area_width (w)
                   - window_right_divider_width (w));
    case TEXT_AREA:
      return window_text_area_width (w);
    case LAST_AREA:
      break;
    }
  return 0;
}

int
window_box_left_offset (struct window *w, row_area area)
{
  eassert (area != LAST_AREA);
  if (w->pseudo_window_p)
    return 0;
  // Offsets start after the scroll bar only when it is on side 1; otherwise its width plays no
  // part in them.
  int64_t x = vertical_scroll_bar_side (w) == 1 ? window_scroll_bar_area_width (w) : 0;
  int64_t lf = window_left_fringe_width (w), rf = window_right_fringe_width (w);
  int64_t lm = window_box_width (w, LEFT_MARGIN_AREA);
  switch (area)
    {
    case TEXT_AREA:
      // The left fringe and left margin both precede the text, so their order does not matter
      // here.
      x += lf + lm;
      break;
    case RIGHT_MARGIN_AREA:
      // The right fringe comes before the right margin unless fringes are outside. With no left
      // scroll bar, fringes of 8, a left margin of 16 and 400 of text, the margin starts at 432,
      // or at 424 with fringes outside.
      x += lf + lm + window_box_width (w, TEXT_AREA) + (w->fringes_outside_margins ? 0 : rf);
      break;
    case LEFT_MARGIN_AREA:
      if (w->fringes_outside_margins)
        x += lf;
      break;
    case ANY_AREA:
    case LAST_AREA:
      break;
    }
  // In a window too narrow for its parts the sum can pass the right edge, so it stops there.
  return int (std::min (x, int64_t (w->pixel_width)));
}

int
window_box_right_offset (struct window *w, row_area area)
{
  int64_t x = int64_t (window_box_left_offset (w, area)) + window_box_width (w, area);
  return int (std::min (x, int64_t (w->pixel_width)));
}

int
window_box_left (struct window *w, row_area area)
{
  int border = frame_internal_border (WINDOW_XFRAME (w));
  if (w->pseudo_window_p)
    return border;
  return border + w->pixel_left + window_box_left_offset (w, area);
}

int
window_box_right (struct window *w, row_area area)
{
  if (w->pseudo_window_p)
    return frame_internal_border (WINDOW_XFRAME (w)) + w->pixel_width;
  return window_box_left (w, area) + window_box_width (w, area);
}

// ---- Heights ----

// The height of W's line kept in CACHE without measuring it for good: the
// cached height, else the height of the mode-line row ROW of the current
// matrix (from the end when negative), else the estimate in the face the
// line would have.
static int
line_height_uncached (struct window *w, int cache, int row, int face_id)
{
  // A negative cache means the height is not known yet.
  if (cache >= 0)
    return cache;
  glyph_matrix *m = w->current_matrix;
  if (m && m->rows && m->nrows > 0)
    {
      // A row of -1 in a matrix of 40 rows picks row 39. The row counts only if it is flagged as a
      // mode-line row, since a text row may stand in that place.
      glyph_row *r = MATRIX_ROW (m, row < 0 ? m->nrows + row : row);
      if (r->mode_line)
        return r->height;
    }
  return estimate_mode_line_height (WINDOW_XFRAME (w), face_id);
}

int
window_box_height (struct window *w)
{
  // Asked while lines are laid out, so nothing measured here is kept.
  int64_t h = int64_t (w->pixel_height) - window_bottom_divider_width (w)
              - window_scroll_bar_area_height (w);
  bool active = active_line_faces_p (w);
  glyph_matrix *m = w->current_matrix;
  if (window_wants_mode_line (w))
    h -= line_height_uncached (w, w->mode_line_height, -1,
                               active ? MODE_LINE_ACTIVE_FACE_ID : MODE_LINE_INACTIVE_FACE_ID);
  if (window_wants_tab_line (w))
    h -= line_height_uncached (w, w->tab_line_height, 0, TAB_LINE_FACE_ID);
  // The tab line takes row 0 when the matrix has one, which moves the header line to row 1.
  if (window_wants_header_line (w))
    h -= line_height_uncached (w, w->header_line_height, m && m->has_tab_line ? 1 : 0,
                               active ? HEADER_LINE_ACTIVE_FACE_ID
                                      : HEADER_LINE_INACTIVE_FACE_ID);
  // Decorations taller than the window leave a height of 0, not a negative one.
  return clip (h);
}

void
window_box (struct window *w, row_area area, int *x, int *y, int *width, int *height)
{
  if (width)
    *width = window_box_width (w, area);
  if (height)
    *height = window_box_height (w);
  if (x)
    *x = window_box_left (w, area);
  if (y)
    {
      // The top is the same for every area: the window's top edge plus the tab and header lines it
      // wants.
      int top = window_top_edge_y (w);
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
  int64_t y = int64_t (w->pixel_height) - window_bottom_divider_width (w)
              - window_scroll_bar_area_height (w);
  if (window_wants_mode_line (w))
    y -= current_mode_line_height (w);
  // Tab and header lines are not subtracted because y counts from the window's top: 400 pixels
  // with a 20-pixel mode line and no divider or scroll bar give 380.
  return int (y);
}

int
normal_char_height (struct font_object *font, int c)
{
  const font_object_data &d = font->data;
  int height = d.ascent + d.descent;
  // A font whose ascent and descent are far beyond its size (some fonts
  // have a few very tall glyphs) would make every line that tall: the
  // glyph's own height is used instead.
  if (d.pixel_size <= 0 || height <= 3 * d.pixel_size || !d.driver)
    return height;
  if (c < 0)
    c = '{';
  // Raw-byte characters bypass the driver's encoder and use the byte itself as the glyph code:
  // 0x3FFF80 becomes 0x80.
  unsigned code = CHAR_BYTE8_P (c) ? unsigned (c - 0x3FFF00)
                  : d.driver->encode_char ? d.driver->encode_char (font, c)
                                          : FONT_INVALID_CODE;
  if (code == FONT_INVALID_CODE || !d.driver->text_extents)
    return height;
  font_metrics m {};
  d.driver->text_extents (font, &code, 1, &m);
  // The metrics start zeroed, so a glyph with no width or bearings counts as unmeasured and the
  // font's height stands. An ascent of 12 and descent of 4 give 18.
  if (m.width || m.rbearing || m.lbearing)
    return m.ascent + m.descent + 2;
  return height;
}

int
estimate_mode_line_height (struct frame *f, int face_id)
{
  if (!FRAME_WINDOW_P (f))
    return 1;
  // Each later source overrides the one before: the frame's line height, the frame font, then the
  // face's own font.
  int height = f->line_height;
  if (FONT_OBJECT_P (f->font))
    {
      const font_object_data &d = XFONT_OBJECT (f->font)->data;
      height = d.ascent + d.descent;
    }
  if (face *fc = FACE_FROM_ID_OR_NULL (f, face_id))
    {
      if (fc->font)
        height = normal_char_height (fc->font, -1);
      // The box adds a line above and one below, so a 16-pixel font with a 2-pixel box gives 20;
      // zero or negative widths add nothing.
      if (fc->box_horizontal_line_width > 0)
        height += 2 * fc->box_horizontal_line_width;
    }
  return height;
}

int
default_line_pixel_height (struct window *w)
{
  struct frame *f = WINDOW_XFRAME (w);
  int height = f->line_height;
  if (f->output_method == 0 || !BUFFERP (w->buffer))
    return height;
  // The buffer's spacing wins, then the default for buffers, then the frame's.
  lisp_value spacing = BVAR (XBUFFER (w->buffer), extra_line_spacing);
  if (NILP (spacing))
    spacing = BVAR (&buffer_defaults, extra_line_spacing);
  int64_t extra = 0;
  if (NILP (spacing))
    extra = f->extra_line_spacing;
  else if (FIXNUMP (spacing) && XFIXNUM (spacing) >= 0 && XFIXNUM (spacing) <= INT_MAX)
    extra = XFIXNUM (spacing);
  else if (FLOATP (spacing))
    {
      // An integer spacing is in pixels, while a float is a fraction of the line height, rounded
      // to nearest: 0.25 of 17 is 4.25, so 4 is added. Values out of range leave the extra at 0,
      // and a NaN fails both comparisons.
      double px = XFLOAT_DATA (spacing) * height + 0.5;
      if (px >= 0 && px <= INT_MAX)
        extra = int64_t (px);
    }
  // The extra alone may reach INT_MAX, so the sum is made in 64 bits and capped.
  return int (std::min (int64_t (height) + extra, int64_t (INT_MAX)));
}
