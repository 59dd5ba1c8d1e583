// Stretches of blank space: the pixel-size language of `space' values,
// `min-width' pads and alignment, and the stretch glyphs measured from it.
// Sizes are worked out in doubles and clamped into the int range at the
// end, so that a size like 1e30 is only very wide.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "buffers/buffer.h"
#include "characters/character.h"
#include "display_layout/display_iter.h"
#include "display_layout/display_iter_props.h"
#include "display_layout/glyph_matrix.h"
#include "display_layout/tty_glyphs.h"
#include "display_layout/gui_glyphs.h"
#include "display_layout/window_box.h"
#include "faces_fonts/face.h"
#include "faces_fonts/font.h"
#include "faces_fonts/font_driver.h"
#include "frames_windows/window.h"
#include "images/image.h"
#include "lisp_library/fns.h"
#include "lisp_objects/arith.h"

// The pixel width of the line number this screen line shows, or 0.
static int
line_number_width (const display_iterator *it)
{
  // Both tests are needed: display_line clears line_number_produced_p at the start of each row, so
  // a width left from an earlier row does not count.
  return !NILP (Vdisplay_line_numbers) && it->line_number_produced_p ? it->lnum_pixel_width : 0;
}

// The window-relative x that the window element SYM stands for in an
// `:align-to' size; false when SYM names none.
static bool
align_to_position (display_iterator *it, lisp_value sym, int lnum, int *x)
{
  struct window *w = it->w;
  // With fringes outside, a left fringe starts at the window's edge, after a scroll bar on that
  // side; otherwise it starts where the left margin ends.
  bool outside = w->fringes_outside_margins;
  if (EQ (sym, Qleft))
    *x = window_box_left_offset (w, TEXT_AREA) + lnum;
  else if (EQ (sym, Qright))
    *x = window_box_right_offset (w, TEXT_AREA);
  else if (EQ (sym, Qcenter))
    *x = window_box_left_offset (w, TEXT_AREA) + lnum + window_box_width (w, TEXT_AREA) / 2;
  else if (EQ (sym, Qleft_fringe))
    *x = outside ? (vertical_scroll_bar_side (w) == 1 ? window_scroll_bar_area_width (w) : 0)
                 : window_box_right_offset (w, LEFT_MARGIN_AREA);
  else if (EQ (sym, Qright_fringe))
    *x = outside ? window_box_right_offset (w, RIGHT_MARGIN_AREA)
                 : window_box_right_offset (w, TEXT_AREA);
  else if (EQ (sym, Qleft_margin))
    *x = window_box_left_offset (w, LEFT_MARGIN_AREA);
  else if (EQ (sym, Qright_margin))
    *x = window_box_left_offset (w, RIGHT_MARGIN_AREA);
  else if (EQ (sym, Qscroll_bar))
    *x = vertical_scroll_bar_side (w) == 1
           ? 0
           : window_box_right_offset (w, RIGHT_MARGIN_AREA)
               + (outside ? window_right_fringe_width (w) : 0);
  else
    return false;
  return true;
}

// The width the window element SYM stands for; false when SYM names none.
static bool
element_width (display_iterator *it, lisp_value sym, double *res)
{
  struct window *w = it->w;
  // `left', `right' and `center' are positions without a width, so they give false here and
  // pixel_size goes on to their buffer values.
  if (EQ (sym, Qleft_fringe))
    *res = window_left_fringe_width (w);
  else if (EQ (sym, Qright_fringe))
    *res = window_right_fringe_width (w);
  else if (EQ (sym, Qleft_margin))
    *res = double (w->left_margin_cols) * it->f->column_width;
  else if (EQ (sym, Qright_margin))
    *res = double (w->right_margin_cols) * it->f->column_width;
  else if (EQ (sym, Qscroll_bar))
    *res = vertical_scroll_bar_side (w) != 0 ? window_scroll_bar_area_width (w) : 0;
  else
    return false;
  return true;
}

// SYM's value in the window's buffer; nil when it has none.
static lisp_value
value_in_window_buffer (display_iterator *it, lisp_value sym)
{
  lisp_value value = buffer_local_value (sym, it->w->buffer);
  // An unbound symbol becomes nil, which pixel_size_of_value refuses; only a nil written in the
  // size itself counts as 0.
  return BASE_EQ (value, Qunbound) ? Qnil : value;
}

// Declared early because pixel_size and pixel_size_of_value call each other for nested lists.
static bool
pixel_size (double *res, display_iterator *it, lisp_value prop, bool width_p, int *align_to,
            int depth);

// The font sizes of IT's stretch are measured in: its face's, else the
// frame's; null on a text terminal.
static font_object *
stretch_font (const display_iterator *it)
{
  if (!FRAME_WINDOW_P (it->f))
    return nullptr;
  face *fc = FACE_FROM_ID_OR_NULL (it->f, it->face_id);
  if (fc && fc->font)
    return fc->font;
  return FONT_OBJECT_P (it->f->font) ? XFONT_OBJECT (it->f->font) : nullptr;
}

// The height of a line of FONT's characters.
static int
font_normal_height (font_object *font)
{
  int ascent, descent;
  get_font_ascent_descent (font, &ascent, &descent);
  return ascent + descent;
}

// PROP when it is a number or a list: the steps after symbols.
static bool
pixel_size_of_value (double *res, display_iterator *it, lisp_value prop, bool width_p,
                     int *align_to, int depth)
{
  int lnum = line_number_width (it);
  // A bare number counts columns or lines: 2.5 with 8-pixel columns is 20 pixels wide.
  if (NUMBERP (prop))
    {
      *res = extract_float (prop) * (width_p ? it->f->column_width : it->f->line_height);
      // A negative *align_to means that no window element has set the base yet, so the position
      // counts from the text that follows the line number.
      if (width_p && align_to && *align_to < 0)
        *res += lnum;
      return true;
    }
  if (!CONSP (prop))
    return false;
  lisp_value car = XCAR (prop), cdr = XCDR (prop);
  if (SYMBOLP (car))
    {
      // Tested before the operators and variables, since an image specification is also a list
      // headed by a symbol. An image that cannot be found measures 0.
      if (FRAME_WINDOW_P (it->f) && valid_image_p (prop))
        {
          image *img = image_from_id (it->f, lookup_image (it->f, prop, it->face_id));
          *res = !img ? 0 : width_p ? img->width : img->height;
          return true;
        }
      if (EQ (car, Qplus) || EQ (car, Qminus))
        {
          *res = 0;
          // The first operand is taken as it is and `-' subtracts the later ones: (- 10 3) as a
          // width in 8-pixel columns is 80 - 24 = 56. In an `:align-to', (- right 5) stores the
          // right edge in *align_to and adds 0 for it, then subtracts 40, so the order of
          // evaluation matters.
          bool first = true;
          for (; CONSP (cdr); cdr = XCDR (cdr))
            {
              double px;
              // One operand without a size fails the whole sum.
              if (!pixel_size (&px, it, XCAR (cdr), width_p, align_to, depth + 1))
                return false;
              *res = first || EQ (car, Qplus) ? *res + px : *res - px;
              first = false;
            }
          return true;
        }
      // A symbol that is no operator stands for its value in the window's buffer, which must be a
      // number to serve as the factor.
      car = value_in_window_buffer (it, car);
    }
  if (!NUMBERP (car))
    return false;
  // With nothing after it the number is plain pixels: (20) is 20. Otherwise it multiplies the size
  // in the cdr: (0.5 . in) at 96 dots per inch is 48.
  double factor = 1;
  if (!NILP (cdr) && !pixel_size (&factor, it, cdr, width_p, align_to, depth + 1))
    return false;
  *res = extract_float (car) * factor;
  if (width_p && align_to && *align_to < 0)
    *res += lnum;
  return true;
}

static bool
pixel_size (double *res, display_iterator *it, lisp_value prop, bool width_p, int *align_to,
            int depth)
{
  // A size that names itself through buffer values could recurse for
  // ever.
  if (depth > 100)
    return false;
  // Must come before the SYMBOLP test, because nil is a symbol too and would be looked up as a
  // variable.
  if (NILP (prop))
    {
      *res = 0;
      return true;
    }
  if (SYMBOLP (prop))
    {
      lisp_value name = SYMBOL_NAME (prop);
      if (SCHARS (name) == 2)
        {
          const char *s = SSDATA (name);
          // The divisor is how many of the unit make an inch: at 96 dots per inch, `cm' is 96 /
          // 2.54, about 37.8 pixels.
          double per_unit = !strcmp (s, "in") ? 1 : !strcmp (s, "mm") ? 25.4
                            : !strcmp (s, "cm") ? 2.54 : 0;
          if (per_unit != 0)
            {
              // Physical units need the display's resolution, which a
              // text terminal does not have.
              double dpi = FRAME_WINDOW_P (it->f) ? frame_font_resolution_of (it->f) : 0;
              // Written as a negation so that a NaN resolution fails as well.
              if (!(dpi > 0))
                return false;
              *res = dpi / per_unit;
              return true;
            }
        }
      font_object *font = stretch_font (it);
      if (EQ (prop, Qheight))
        {
          *res = font ? font_normal_height (font) : it->f->line_height;
          return true;
        }
      // A font may give no positive average width; its space width then stands in.
      if (EQ (prop, Qwidth))
        {
          *res = !font                         ? it->f->column_width
                 : font->data.average_width > 0 ? font->data.average_width
                                                : font->data.space_width;
          return true;
        }
      // The text area's size depends on the direction asked for: the width leaves out the line
      // number, the height leaves out the divider, scroll bar and mode line.
      if (EQ (prop, Qtext))
        {
          struct window *w = it->w;
          *res = width_p ? window_box_width (w, TEXT_AREA) - line_number_width (it)
                         : w->pixel_height - window_bottom_divider_width (w)
                             - window_scroll_bar_area_height (w) - current_mode_line_height (w);
          return true;
        }
      int x;
      // Tried before element_width because names such as `left-fringe' have both a position and a
      // width. The first one in an `:align-to' sets the base and adds 0; once the base is set,
      // later ones count as widths.
      if (align_to && *align_to < 0 && align_to_position (it, prop, line_number_width (it), &x))
        {
          *res = 0;
          *align_to = x;
          return true;
        }
      if (element_width (it, prop, res))
        return true;
      // The value goes to pixel_size_of_value, not back to pixel_size, so a variable whose value
      // is another symbol is not followed. Symbols inside a list value are, one level deeper each
      // time.
      return pixel_size_of_value (res, it, value_in_window_buffer (it, prop), width_p, align_to,
                                  depth);
    }
  return pixel_size_of_value (res, it, prop, width_p, align_to, depth);
}

// Entry to the size language. *RES is written only on success, and NaN, such as from infinity
// minus infinity, counts as failure. For a position, *ALIGN_TO must be negative on entry; it
// receives the base that the caller adds to *RES, and may have been changed even when the result
// is false. Infinite sizes pass, so callers must clamp them.
bool
calc_pixel_width_or_height (double *res, display_iterator *it, lisp_value prop, bool width_p,
                            int *align_to)
{
  double value;
  if (!pixel_size (&value, it, prop, width_p, align_to, 0) || std::isnan (value))
    return false;
  *res = value;
  return true;
}

// D truncated into the int range.
static int
clamp_pixels (double d)
{
  // Converting an out-of-range double to int is undefined, hence the clamp first. NaN would pass
  // through std::clamp unchanged, so callers must replace it beforehand.
  return int (std::clamp (d, double (INT_MIN), double (INT_MAX)));
}

// The width on screen of the character at IT's position, for
// `:relative-width'.
static int
width_of_char_at_it (display_iterator *it)
{
  // While a level is pushed, the text around the stretch is the one saved on top of the stack.
  // Anything but a string means buffer text.
  lisp_value object = it->sp > 0 ? it->stack[it->sp - 1].string : it->string;
  int c, len;
  if (STRINGP (object))
    {
      ptrdiff_t bytepos = IT_STRING_BYTEPOS (*it);
      // No character here gives 0, which produce_stretch_glyph then turns into a width of 1.
      if (bytepos < 0 || bytepos >= SBYTES (object))
        return 0;
      const unsigned char *p = SDATA (object) + bytepos;
      if (STRING_MULTIBYTE (object))
        c = string_char (p, &len);
      else
        c = BYTE8_TO_CHAR (*p);
    }
  else
    {
      if (IT_CHARPOS (*it) >= ZV ())
        return 0;
      const unsigned char *p = BYTE_POS_ADDR (IT_BYTEPOS (*it));
      if (it->multibyte_p)
        c = string_char (p, &len);
      else
        c = *p < 0x80 ? *p : BYTE8_TO_CHAR (*p);
    }
  // Measured on a copy without a glyph row, so that neither IT nor the line being built is
  // touched.
  display_iterator copy = *it;
  copy.glyph_row = nullptr;
  copy.what = IT_CHARACTER;
  copy.c = copy.char_to_display = c;
  copy.area = TEXT_AREA;
  produce_glyphs (&copy);
  return copy.pixel_width;
}

// Takes the width from the first of `:width', `:relative-width' and `:align-to' that yields a
// size, else one column, then fits it to the line. Glyphs are added only when there is a row, but
// the metrics are set in IT regardless, so a caller that merely measures gets them too.
void
produce_stretch_glyph (display_iterator *it)
{
  lisp_value plist = CONSP (it->object) ? XCDR (it->object) : Qnil;
  bool gui = FRAME_WINDOW_P (it->f);
  // Set when the size was worked out from `:width' or `:align-to', where 0 is a legitimate answer;
  // a 0 from elsewhere becomes 1.
  bool zero_width_ok = false;
  double width = 0, tem;
  lisp_value prop;

  if (!NILP (prop = plist_get (plist, QCwidth))
      && calc_pixel_width_or_height (&tem, it, prop, true, nullptr))
    {
      width = tem;
      zero_width_ok = true;
    }
  else if (prop = plist_get (plist, QCrelative_width), NUMBERP (prop) && extract_float (prop) > 0)
    width = width_of_char_at_it (it) * extract_float (prop);
  else if (int align_to = -1;
           !NILP (prop = plist_get (plist, QCalign_to))
           && calc_pixel_width_or_height (&tem, it, prop, true, &align_to))
    {
      // Where the stretch starts, counted from the beginning of the whole line over its
      // continuation rows, or from this screen line alone when align_visually_p is set.
      double x0 = double (it->current_x) + (it->align_visually_p ? 0 : it->continuation_lines_width);
      double x = x0 - line_number_width (it);
      bool in_line_p = it->tab_line_p || it->header_line_p
                       || (it->glyph_row && it->glyph_row->mode_line);
      // Positions from align_to_position are window-relative, while current_x in text counts from
      // the text area. With text from 20 to 660, `right' becomes 640. In mode, header and tab
      // lines x counts from the window, so there the missing base is the text area's offset
      // instead.
      if (!in_line_p)
        align_to = align_to < 0 ? 0 : align_to - window_box_left_offset (it->w, TEXT_AREA);
      else if (align_to < 0)
        align_to = window_box_left_offset (it->w, TEXT_AREA);
      // Without a line number, a stretch starting at 100 and aligned to column 20 of 8 pixels is
      // 160 - 100 = 60 wide; one starting at 200 is already past the target and gets 0.
      width = std::max (x, tem + align_to) - x0;
      zero_width_ok = true;
    }
  else
    width = it->f->column_width;

  // NaN can still arise here, from a character width of 0 times an infinite `:relative-width', and
  // must not reach clamp_pixels.
  if (width < 0 || (width == 0 && !zero_width_ok) || std::isnan (width))
    width = 1;
  int w = clamp_pixels (width);

  // Stretches in the margins keep their full width.
  if (w > 0 && it->area == TEXT_AREA)
    {
      // At x 600 with the edge at 640, a stretch of 100 becomes 39 on a graphical frame and 40 on
      // a text terminal. The pixel less matters because display_line treats a glyph that ends
      // right at the edge as not fitting when a fringe is there. Past the edge the width is 0.
      if (it->line_wrap != TRUNCATE)
        {
          // A continued line keeps room for its continuation mark.
          if (w > it->last_visible_x - it->current_x)
            w = std::max (it->last_visible_x - it->current_x - (gui ? 1 : 0), 0);
        }
      else if (!gui && w > it->last_visible_x - it->current_x + 1)
        // Nothing past the last visible column shows: one column beyond
        // it ends the line as surely as a million.
        w = std::max (it->last_visible_x - it->current_x + 1, 0);
    }

  // Height and ascent: one row on a text terminal, from the font here.
  int height = 1, ascent = 0;
  if (gui)
    {
      font_object *font = stretch_font (it);
      // Without a font the whole line height counts as ascent.
      int font_ascent = it->f->line_height, font_descent = 0;
      if (font)
        font_char_ascent_descent (font, ' ', &font_ascent, &font_descent);
      double dflt = font_ascent + font_descent;
      double h = dflt;
      // Like zero_width_ok: only a `:height' that was worked out may be 0, and then no glyph is
      // added.
      bool zero_height_ok = false;
      if (!NILP (prop = plist_get (plist, QCheight))
          && calc_pixel_width_or_height (&tem, it, prop, false, nullptr))
        {
          h = tem;
          zero_height_ok = true;
        }
      else if (prop = plist_get (plist, QCrelative_height),
               NUMBERP (prop) && extract_float (prop) > 0)
        h = dflt * extract_float (prop);
      if (h < 0 || (h == 0 && !zero_height_ok) || std::isnan (h))
        h = 1;
      height = clamp_pixels (h);
      prop = plist_get (plist, QCascent);
      // A number above 0 and up to 100 is a percentage: 80 of a height of 20 gives 16. Other
      // values are read as sizes and held between 0 and the height; -1 marks a value that is no
      // number.
      double percent = NUMBERP (prop) ? extract_float (prop) : -1;
      if (percent > 0 && percent <= 100)
        ascent = int (double (height) * percent / 100);
      else if (!NILP (prop) && calc_pixel_width_or_height (&tem, it, prop, false, nullptr))
        ascent = int (std::clamp (tem, 0.0, double (height)));
      else
        {
          // Splits the height as the font does: ascent 12 and descent 4 give a stretch of 32 an
          // ascent of 24. The product is taken in 64 bits because the height can be as large as
          // INT_MAX.
          int fh = font_ascent + font_descent;
          ascent = fh > 0 ? int (int64_t (height) * font_ascent / fh) : height;
        }
    }

  if (w > 0 && height > 0 && it->glyph_row)
    {
      // The glyphs belong to the string or buffer the stretch stands in, not to the `space' list
      // in it->object; highlight_trailing_whitespace, for one, checks for a buffer there.
      lisp_value object = it->sp > 0 ? it->stack[it->sp - 1].string : it->string;
      if (!STRINGP (object))
        object = it->w->buffer;
      if (gui)
        append_stretch_glyph (it, object, w, height, ascent);
      else
        {
          glyph_row *row = it->glyph_row;
          // Glyph slots left in this area, whose storage ends where the next area's begins. A
          // stretch takes one slot per column here, so it is cut to this number.
          int room = int (row->area_start[it->area + 1]
                          - (row->area_start[it->area] + row->area_used[it->area]));
          // The glyphs are made from IT's own fields, so these are borrowed to describe spaces and
          // put back for the iteration that follows.
          lisp_value save_object = it->object;
          int save_c = it->char_to_display;
          it->object = object;
          it->char_to_display = ' ';
          it->pixel_width = std::min (w, room);
          tty_append_glyph (it);
          it->object = save_object;
          it->char_to_display = save_c;
        }
    }
  // The full width again, since the text terminal branch may have cut pixel_width to the room in
  // the row.
  it->pixel_width = w;
  if (gui)
    {
      // The descent is the remainder, so the two add up to the height exactly.
      it->ascent = it->phys_ascent = ascent;
      it->descent = it->phys_descent = height - ascent;
      it->nglyphs = w > 0 && height > 0 ? 1 : 0;
      // A negative offset raises the stretch and adds to the ascent, a positive one adds to the
      // descent: -3 makes the ascent 3 larger. The physical extents stay as they were.
      if (it->voffset < 0)
        it->ascent -= it->voffset;
      else
        it->descent += it->voffset;
    }
  else
    {
      // One glyph per column, so that display_line, dividing pixel_width by nglyphs, gets 1 for
      // each and can break inside the stretch.
      it->nglyphs = w;
      it->ascent = it->phys_ascent = 0;
      it->descent = it->phys_descent = 1;
    }
}
