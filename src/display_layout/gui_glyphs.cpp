// Glyph production on graphical frames.  A character is as wide and as
// tall as its glyph in the face's font says; a TAB reaches the next stop
// in pixels; a newline sets the line's height from `line-height' and
// `line-spacing'; glyphless characters become boxes sized from the font;
// images and stretches take their own sizes.  Nothing here allocates:
// the producer runs for every element of every line laid out.

#include "display_layout/gui_glyphs.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "buffers/buffer.h"
#include "characters/character.h"
#include "characters/chartab.h"
#include "display_layout/display_iter.h"
#include "display_layout/display_iter_props.h"
#include "display_layout/display_line.h"
#include "display_layout/glyph_matrix.h"
#include "display_layout/tty_glyphs.h"
#include "faces_fonts/composite.h"
#include "faces_fonts/face.h"
#include "faces_fonts/font.h"
#include "faces_fonts/font_driver.h"
#include "frames_windows/frame.h"
#include "frames_windows/window.h"
#include "images/image.h"
#include "redisplay_output/redisplay_interface.h"

// ---- Fonts ----

namespace
{

// Whether FONT's ascent and descent are far beyond its size: a few very
// tall glyphs would otherwise make every line that tall.
bool
font_too_high_p (const font_object *font)
{
  // A font without a known pixel size never counts as too high. At 16 pixels the limit is 48: an
  // ascent and descent adding up to 49 pass it, exactly 48 do not.
  const font_object_data &d = font->data;
  return d.pixel_size > 0 && d.ascent + d.descent > 3 * d.pixel_size;
}

// The metrics of glyph CODE of FONT in *M; whether the font has such a
// glyph.  OVERSTRIKE widens the ink by the pixel the second drawing adds.
bool
code_metrics (font_object *font, unsigned code, bool overstrike, font_metrics *m)
{
  const font_driver *d = font->data.driver;
  // A driver may lack the measuring hook, and an unencodable character arrives here as
  // FONT_INVALID_CODE. Both leave *M untouched, so a caller must not read it after a false result.
  if (code == FONT_INVALID_CODE || !d || !d->text_extents)
    return false;
  *m = font_metrics {};
  d->text_extents (font, &code, 1, m);
  if (overstrike)
    m->rbearing++;
  // A glyph with neither advance nor ink is treated as missing. A combining mark of zero width
  // still counts, because its bearings are not zero.
  return m->width || m->rbearing || m->lbearing;
}

bool
char_metrics (font_object *font, int c, bool overstrike, font_metrics *m)
{
  return code_metrics (font, glyph_code (font, c), overstrike, m);
}

// The default font of F, or null.
font_object *
frame_font (struct frame *f)
{
  // F's font slot may hold something other than an opened font object, so callers have to cope
  // with null.
  return FONT_OBJECT_P (f->font) ? XFONT_OBJECT (f->font) : nullptr;
}

// How far FONT's baseline sits above the line's: its own offset, or for
// a font centred vertically, the offset that centres it on F's line.
int
font_baseline_offset (struct frame *f, font_object *font)
{
  // A positive result moves pixels from descent to ascent: callers add it to the one and subtract
  // it from the other, which keeps the total height unchanged.
  const font_object_data &d = font->data;
  if (!d.vertical_centering)
    return d.baseline_offset;
  font_object *dflt = frame_font (f);
  int frame_descent = dflt ? dflt->data.descent : d.descent;
  int frame_boff = dflt ? dflt->data.baseline_offset : 0;
  int lh = f->line_height, fh = d.height;
  // The extra 1 rounds an odd gap up when the font is shorter than the line. With a line height of
  // 20, font height 16, font descent 4, frame descent 5 and no other offsets, this is 4 + 5 / 2 -
  // 5 = 1, one pixel up.
  return d.descent + (lh - fh + (lh > fh ? 1 : 0)) / 2 - (frame_descent - frame_boff)
         - d.baseline_offset;
}

} // namespace

unsigned
glyph_code (font_object *font, int c)
{
  // Raw bytes bypass the driver's encoder and use their byte value as the glyph code: 0x3FFF80
  // becomes 0x80.
  if (CHAR_BYTE8_P (c))
    return unsigned (c - 0x3FFF00);
  const font_driver *d = font->data.driver;
  // Without an encoder the result is the invalid code, which code_metrics rejects, so the
  // character ends up measured as missing.
  return d && d->encode_char ? d->encode_char (font, c) : FONT_INVALID_CODE;
}

int
composition_glyph (const composition *cmp, int i)
{
  lisp_value key = cmp->key;
  lisp_value g = AREF (key, cmp->method == COMPOSITION_WITH_RULE_ALTCHARS ? i * 2 : i);
  return FIXNUMP (g) ? int (XFIXNUM (g)) : ' ';
}

// For an ordinary font these are the declared values, whatever C is. Only a font that is too high
// is measured by C's own glyph, with one pixel to spare on each side; if it has no such glyph, the
// declared values stand.
void
font_char_ascent_descent (font_object *font, int c, int *ascent, int *descent)
{
  *ascent = font->data.ascent;
  *descent = font->data.descent;
  font_metrics m;
  if (font_too_high_p (font) && char_metrics (font, c, false, &m))
    {
      *ascent = m.ascent + 1;
      *descent = m.descent + 1;
    }
}

// One fixed sample character makes the answer the same for every caller, so all lines of a
// too-high font agree on a height. A brace usually reaches both well above and below the baseline.
void
get_font_ascent_descent (font_object *font, int *ascent, int *descent)
{
  font_char_ascent_descent (font, '{', ascent, descent);
}

// ---- Appending glyphs ----

namespace
{

// The slot for one more glyph in IT's current area, or null when the area
// is full; then redisplay is asked to widen the matrices and try again.
// Right-to-left rows fill their text area (and with FRONT_EVERYWHERE
// every area) from the start, so that the glyphs stay in visual order.
glyph *
gui_glyph_slot (display_iterator *it, bool front_everywhere = false)
{
  // Needs a glyph row, so producers test it->glyph_row before they append; with no row they only
  // measure.
  glyph_row *row = it->glyph_row;
  int area = it->area;
  glyph *start = row->area_start[area];
  int used = row->area_used[area];
  // The start of the next area is the end of this one, so each area's capacity is the distance
  // between two neighbouring starts.
  if (start + used >= row->area_start[area + 1])
    {
      // The flag lets the scale factor grow once per attempt, however many glyphs fail to fit. An
      // area of no width at all is left alone, since it is not meant to hold glyphs.
      if (!it->f->fonts_changed && row->area_start[area + 1] > start)
        {
          it->w->ncols_scale_factor++;
          it->f->fonts_changed = true;
        }
      return nullptr;
    }
  // The slot is counted as used before it is filled, so the caller must initialise it at once.
  row->area_used[area]++;
  if (row->reversed && (area == TEXT_AREA || front_everywhere))
    {
      // With three glyphs in use, slots 0 to 2 move to 1 to 3 and slot 0 is handed out. The
      // capacity test above guarantees room for the move. Pointers to glyphs already in this area
      // then refer to their neighbours.
      memmove (start + 1, start, used * sizeof *start);
      return start;
    }
  return start + used;
}

// Fill the fields every GUI glyph of IT shares: origin, face, offset and
// the box lines of a box run (swapped where the row runs right to left).
void
init_gui_glyph (display_iterator *it, glyph *g, glyph_type type, int width, int ascent,
                int descent)
{
  *g = glyph {};
  // Has to follow the reset of *G, which would wipe the origin again.
  set_glyph_origin (it, g);
  g->type = type;
  g->pixel_width = clip_glyph_width (width);
  // The fields hold 16 bits; an ascent of 40000 is stored as 32767 instead of wrapping to a
  // negative number.
  g->ascent = int16_t (std::clamp (ascent, -32768, 32767));
  g->descent = int16_t (std::clamp (descent, -32768, 32767));
  g->voffset = int16_t (std::clamp (it->voffset, -32768, 32767));
  g->face_id = unsigned (it->face_id);
  bool swap = it->glyph_row->reversed && it->area == TEXT_AREA;
  g->left_box_line_p = swap ? it->end_of_box_run_p : it->start_of_box_run_p;
  g->right_box_line_p = swap ? it->start_of_box_run_p : it->end_of_box_run_p;
}

// Append IT's character as one glyph of IT's width.
void
append_char_glyph (display_iterator *it)
{
  glyph *g = gui_glyph_slot (it);
  if (!g)
    return;
  // An element of no width still gets a glyph one pixel wide, marked as padding.
  // produce_ordinary_char sets the iterator's own width to 1 only after this call, so the zero is
  // still visible here.
  bool padding = it->pixel_width < 1;
  init_gui_glyph (it, g, CHAR_GLYPH, padding ? 1 : it->pixel_width, it->ascent, it->descent);
  g->u.ch = unsigned (it->char_to_display);
  g->padding_p = padding;
  g->glyph_not_available_p = it->glyph_not_available_p;
  // The ink reaches outside the logical height, for instance when the ascent was cut down by
  // fit_into_row's row limits or an override.
  g->overlaps_vertically_p = it->phys_ascent > it->ascent || it->phys_descent > it->descent;
}

void
append_composite_glyph (display_iterator *it)
{
  glyph *g = gui_glyph_slot (it);
  if (!g)
    return;
  init_gui_glyph (it, g, COMPOSITE_GLYPH, it->pixel_width, it->ascent, it->descent);
  const composition_iterator &cmp_it = it->cmp_it;
  g->u.cmp.id = unsigned (cmp_it.id);
  // A trigger character of zero or more marks an automatic composition, whose glyph must also name
  // its part of the glyph string. A static one is found by its id alone and keeps the slice
  // zeroed.
  if (cmp_it.trigger_char >= 0)
    {
      g->u.cmp.automatic = true;
      g->slice.cmp.from = uint32_t (cmp_it.first_glyph);
      // END_GLYPH is exclusive but the slice stores the last glyph itself; gui_get_glyph_overhangs
      // adds the 1 back when it measures.
      g->slice.cmp.to = uint32_t (cmp_it.end_glyph - 1);
    }
  g->glyph_not_available_p = it->glyph_not_available_p;
  g->overlaps_vertically_p = it->phys_ascent > it->ascent || it->phys_descent > it->descent;
}

// Raise or lower the element by IT's vertical offset.
void
apply_voffset (display_iterator *it)
{
  // Negative offsets raise the element. An offset of -3 adds 3 to the ascent, one of 3 adds 3 to
  // the descent, so the line grows in either case and never shrinks.
  if (it->voffset < 0)
    it->ascent -= it->voffset;
  else
    it->descent += it->voffset;
}

// Widen the element by a box around FC: the lines above and below, and
// the side lines at the ends of a box run.
void
apply_box (display_iterator *it, const face *fc, bool sides)
{
  if (fc->box == FACE_NO_BOX)
    return;
  // Only positive widths take up room; zero or negative ones leave the metrics as they are.
  if (fc->box_horizontal_line_width > 0)
    {
      it->ascent += fc->box_horizontal_line_width;
      it->descent += fc->box_horizontal_line_width;
    }
  if (sides && fc->box_vertical_line_width > 0)
    {
      // The two tests are independent: a run of a single character is both start and end, so with
      // side lines of 1 pixel a width of 8 becomes 10.
      if (it->start_of_box_run_p)
        it->pixel_width += fc->box_vertical_line_width;
      if (it->end_of_box_run_p)
        it->pixel_width += fc->box_vertical_line_width;
    }
}

void
apply_overline (display_iterator *it, const face *fc)
{
  // The margin is a Lisp variable, so it is clamped: a negative one cannot shrink the ascent, and
  // a huge one cannot overflow it.
  if (fc->overline_p)
    it->ascent += int (std::clamp (overline_margin, intmax_t (0), intmax_t (1000000)));
}

// Fit IT's element into the ascent and descent its row already has: the
// row's height was fixed by `line-height' t.
void
fit_into_row (display_iterator *it)
{
  // What sticks out below is moved above first, and then the other way round, so the element keeps
  // as much height as the row allows. In a row of 12 and 4, an element of 10 and 7 becomes 13 and
  // 4, then 12 and 4.
  if (it->descent > it->max_descent)
    {
      it->ascent += it->descent - it->max_descent;
      it->descent = it->max_descent;
    }
  if (it->ascent > it->max_ascent)
    {
      // Excess ascent may use up free descent but never exceed it: in a row of 12 and 4, an
      // element of 15 and 1 ends as 12 and 4.
      it->descent = std::min (it->max_descent, it->descent + it->ascent - it->max_ascent);
      it->ascent = it->max_ascent;
    }
  // The ink extents are cut too, so the element does not report ink beyond its fitted height. This
  // must come after both adjustments above.
  it->phys_ascent = std::min (it->phys_ascent, it->ascent);
  it->phys_descent = std::min (it->phys_descent, it->descent);
}

} // namespace

void
append_stretch_glyph (display_iterator *it, lisp_value object, int width, int height, int ascent)
{
  // When the area is full nothing is stored, but the iterator's metrics stay as computed, so
  // layout goes on as if the glyph were there.
  glyph *g = gui_glyph_slot (it);
  if (!g)
    return;
  glyph_row *row = it->glyph_row;
  // Scrolled right to left, the row grows narrower by the hidden part and
  // the stretch that fills it to the edge wider.
  if (row->reversed && it->area == TEXT_AREA && it->current_x < it->first_visible_x)
    width -= it->first_visible_x - it->current_x;
  // ASCENT is a part of HEIGHT, not an addition to it, so the rest becomes the descent.
  init_gui_glyph (it, g, STRETCH_GLYPH, width, ascent, height - ascent);
  // Replaces the object in the glyph's origin with the caller's, and therefore has to follow
  // init_gui_glyph.
  g->object = object;
  g->u.stretch.height = unsigned (std::clamp (height, 0, 0xFFFF));
  g->u.stretch.ascent = unsigned (std::clamp (ascent, 0, 0xFFFF));
}

// ---- Line heights ----

lisp_value
calc_line_height_property (display_iterator *it, lisp_value val, font_object *font, int boff,
                           bool override)
{
  // Nil and integers need no font and pass through; t does so only when OVERRIDE is set, where
  // produce_newline and blank_line_metrics test for it. Everything else is turned into a pixel
  // count below.
  if (NILP (val) || FIXNUMP (val) || (override && EQ (val, Qt)))
    return val;
  lisp_value face_name = Qnil;
  // A pair names a face and a factor. A factor that is not a number counts as 1.
  if (CONSP (val))
    {
      face_name = XCAR (val);
      val = XCDR (val);
      if (!NUMBERP (val))
        val = make_fixnum (1);
      // A nil face scales the height the iterator holds at this moment: 12 + 4 pixels times 1.5
      // give 24. No font is consulted and no override is recorded.
      if (NILP (face_name))
        {
          double height = double (it->ascent + it->descent) * XFLOATINT (val);
          return make_fixnum (int (std::clamp (height, double (INT_MIN), double (INT_MAX))));
        }
    }
  // A bare factor refers to the frame's default font. The face t instead keeps the caller's FONT
  // and records no override; any other face supplies its own font.
  if (NILP (face_name))
    {
      font = frame_font (it->f);
      boff = font ? font_baseline_offset (it->f, font) : 0;
    }
  else if (EQ (face_name, Qt))
    override = false;
  else
    {
      int face_id = lookup_named_face (it->w, it->f, face_name, false);
      face *fc = FACE_FROM_ID_OR_NULL (it->f, face_id);
      // -1 is a fixnum like any other result, but it can neither raise a line nor count as extra
      // spacing, because callers only act on larger heights and positive extras.
      if (!fc || !fc->font)
        return make_fixnum (-1);
      font = fc->font;
      boff = font_baseline_offset (it->f, font);
    }
  if (!font)
    return make_fixnum (-1);

  int ascent, descent;
  get_font_ascent_descent (font, &ascent, &descent);
  int height = ascent + descent;
  if (override)
    {
      // A nonnegative override_ascent signals that the override is in force. produce_ordinary_char
      // then uses these three values in place of its font's, until produce_newline resets the
      // field to -1.
      it->override_ascent = ascent;
      it->override_descent = descent;
      it->override_boff = boff;
    }
  // A factor is taken at its word, but the product must still fit an
  // int: 1e30 times a line is only the tallest line there can be.
  if (FLOATP (val))
    height = int (std::clamp (double (height) * XFLOAT_DATA (val), double (INT_MIN),
                              double (INT_MAX)));
  else if (FIXNUMP (val))
    height = int (std::clamp (int64_t (height) * XFIXNUM (val), int64_t (INT_MIN),
                              int64_t (INT_MAX)));
  // A value that is neither a float nor a fixnum falls through both branches and yields the plain
  // height of the chosen font.
  return make_fixnum (height);
}

// ---- Characters ----

namespace
{

// IT's element is a character other than newline and TAB.
void
produce_ordinary_char (display_iterator *it, const face *fc, font_object *font, int boff,
                       int *extra_line_spacing)
{
  const font_object_data &d = font->data;
  bool too_high = font_too_high_p (font);
  bool stretched = false;
  it->nglyphs = 1;
  // An override from a `line-height' value takes precedence over the font's metrics, and its
  // baseline offset replaces BOFF for the ink below as well.
  if (it->override_ascent >= 0)
    {
      it->ascent = it->override_ascent;
      it->descent = it->override_descent;
      boff = it->override_boff;
    }
  else
    {
      // The offset shifts the box without resizing it: a font of 12 and 4 with an offset of 2
      // gives 14 and 2.
      it->ascent = d.ascent + boff;
      it->descent = d.descent - boff;
    }

  font_metrics m;
  if (char_metrics (font, it->char_to_display, fc->overstrike, &m))
    {
      it->phys_ascent = m.ascent + boff;
      it->phys_descent = m.descent - boff;
      it->pixel_width = m.width;
      // The declared height of such a font is useless for a line, so the glyph's own ink sets it.
      // produce_character afterwards raises the row to the height of the sample character, which
      // keeps lines even.
      if (too_high && it->override_ascent < 0)
        {
          it->ascent = std::max (it->phys_ascent, 0);
          it->descent = std::max (it->phys_descent, 0);
        }
      // Ink left of the origin or beyond the advance touches neighbouring glyphs, and the row has
      // to remember that. Without a row there is nothing to mark.
      if (it->glyph_row && (m.lbearing < 0 || m.rbearing > m.width))
        it->glyph_row->has_overlapping_glyphs = true;
    }
  else
    {
      // With no glyph to measure, the ink is taken to fill the logical height and the advance is
      // that of a space.
      it->glyph_not_available_p = true;
      it->phys_ascent = it->ascent;
      it->phys_descent = it->descent;
      it->pixel_width = d.space_width;
    }

  if (it->constrain_row_ascent_descent_p)
    {
      // Must come before the box and overline are added, since it redistributes the character's
      // own height between ascent and descent.
      fit_into_row (it);
      *extra_line_spacing = 0;
    }

  if (it->char_to_display == ' ' && NUMBERP (it->space_width))
    {
      // The factor scales the space's advance: 8 pixels times 2.5 give 20. The result is drawn as
      // a stretch, as a character glyph would be tied to the font's space.
      double w = double (it->pixel_width) * XFLOATINT (it->space_width);
      it->pixel_width = int (std::clamp (w, 0.0, double (INT_MAX)));
      stretched = true;
    }

  apply_box (it, fc, true);
  apply_overline (it, fc);
  if (it->constrain_row_ascent_descent_p)
    {
      // The box lines and overline were added after the fitting, so they could push the element
      // past the fixed row height again. The vertical offset applied next is not limited this way.
      it->ascent = std::min (it->ascent, it->max_ascent);
      it->descent = std::min (it->descent, it->max_descent);
    }
  apply_voffset (it);

  if (it->glyph_row)
    {
      if (stretched)
        {
          int height = it->ascent + it->descent;
          // Splits the new height in the font's own proportion: a height of 20 in a font with
          // ascent 12 and height 16 gives an ascent of 15. The product is formed in 64 bits to
          // stay clear of overflow.
          int ascent = d.height > 0 ? int (int64_t (height) * d.ascent / d.height) : height;
          append_stretch_glyph (it, it->object, it->pixel_width, height, ascent);
        }
      else
        append_char_glyph (it);
    }
  // Matches the one-pixel padding glyph that append_char_glyph stored. It happens without a glyph
  // row too, so that measuring a line and producing it advance equally.
  if (!stretched && it->pixel_width == 0)
    it->pixel_width = 1;
}

// The HEIGHT and TOTAL of the `line-height' value at IT's position: a
// list of two splits into both.
void
line_height_at (display_iterator *it, lisp_value *height, lisp_value *total)
{
  *height = get_it_property (it, Qline_height);
  *total = Qnil;
  // Only a proper list of exactly two elements is split. A pair such as (FACE . 1.5) has no cons
  // in its cdr and stays whole for calc_line_height_property.
  if (CONSP (*height) && CONSP (XCDR (*height)) && NILP (XCDR (XCDR (*height))))
    {
      *total = XCAR (XCDR (*height));
      *height = XCAR (*height);
    }
}

// IT's element is a newline: no glyph, but the line's height.
void
produce_newline (display_iterator *it, const face *fc, font_object *font, int boff,
                 int *extra_line_spacing)
{
  // Ends any override from before, and makes a nonnegative value after the call below mean that
  // this newline's property set one.
  it->override_ascent = -1;
  it->pixel_width = 0;
  it->nglyphs = 0;

  lisp_value height, total;
  line_height_at (it, &height, &total);
  // The iterator's ascent and descent have not been set for the newline yet, so a factor with a
  // nil face scales the values they carried in.
  height = calc_line_height_property (it, height, font, boff, true);

  const font_object_data &d = font->data;
  if (it->override_ascent >= 0)
    {
      it->ascent = it->override_ascent;
      it->descent = it->override_descent;
      boff = it->override_boff;
    }
  else if (font_too_high_p (font))
    {
      // Gives a total of one pixel size: at 16 pixels with no offset, 15 above the baseline and 1
      // below.
      it->ascent = d.pixel_size + boff - 1;
      it->descent = std::max (0, 1 - boff);
    }
  else
    {
      it->ascent = d.ascent + boff;
      it->descent = d.descent - boff;
    }

  // With t the newline adds nothing: it is squeezed into the height the row already has, later
  // characters are constrained to it through the flag, and extra spacing is dropped.
  if (EQ (height, Qt))
    {
      it->phys_ascent = it->ascent;
      it->phys_descent = it->descent;
      fit_into_row (it);
      it->constrain_row_ascent_descent_p = true;
      *extra_line_spacing = 0;
      return;
    }

  // Recorded before the box lines are added, because the total height further down is compared
  // with these values and not with the boxed ones.
  it->phys_ascent = it->ascent;
  it->phys_descent = it->descent;
  // Box lines only count once the row has some height, so a line with nothing before its newline
  // is not made taller by them.
  if ((it->max_ascent > 0 || it->max_descent > 0) && fc->box != FACE_NO_BOX
      && fc->box_horizontal_line_width > 0)
    {
      it->ascent += fc->box_horizontal_line_width;
      it->descent += fc->box_horizontal_line_width;
    }
  // The property can only raise the line, and all the added height goes above the text: 12 and 4
  // with a height of 24 become 20 and 4.
  if (FIXNUMP (height) && XFIXNUM (height) > it->ascent + it->descent)
    it->ascent = int (std::min<int64_t> (XFIXNUM (height), INT_MAX)) - it->descent;

  // A total given in the `line-height' list takes the place of `line-spacing'. OVERRIDE is false
  // so that this second lookup cannot disturb the metrics chosen by the first.
  lisp_value spacing = calc_line_height_property (
    it, !NILP (total) ? total : get_it_property (it, Qline_spacing), font, boff, false);
  if (FIXNUMP (spacing))
    {
      int64_t extra = XFIXNUM (spacing);
      // A total is the height of the whole line, so only what exceeds the text remains as spacing:
      // a total of 30 over 12 + 4 leaves 14. A negative rest is ignored by gui_produce_glyphs.
      // When the value is nil, the caller's default spacing stays.
      if (!NILP (total))
        extra -= it->phys_ascent + it->phys_descent;
      *extra_line_spacing = int (std::clamp (extra, int64_t (INT_MIN), int64_t (INT_MAX)));
    }
}

} // namespace

// Applies the height and spacing rules of produce_newline, but writes the outcome straight into
// the row's maxima, replacing them instead of raising them. No glyph is made, and without any font
// the maxima stay as they are.
void
blank_line_metrics (display_iterator *it)
{
  face *fc = FACE_FROM_ID_OR_NULL (it->f, it->face_id);
  font_object *font = fc && fc->font ? fc->font : frame_font (it->f);
  if (!font)
    return;
  int boff = font_baseline_offset (it->f, font);
  int ascent, descent;
  get_font_ascent_descent (font, &ascent, &descent);
  ascent += boff;
  descent -= boff;
  lisp_value height, total;
  line_height_at (it, &height, &total);
  height = calc_line_height_property (it, height, font, boff, true);
  if (it->override_ascent >= 0)
    {
      ascent = it->override_ascent;
      descent = it->override_descent;
      boff = it->override_boff;
    }
  int64_t extra = it->extra_line_spacing;
  // A height of t turns off extra spacing, just as it does for a newline.
  if (EQ (height, Qt))
    extra = 0;
  else
    {
      if (FIXNUMP (height) && XFIXNUM (height) > ascent + descent)
        ascent = int (std::min<int64_t> (XFIXNUM (height), INT_MAX)) - descent;
      lisp_value spacing = calc_line_height_property (
        it, !NILP (total) ? total : get_it_property (it, Qline_spacing), font, boff, false);
      if (FIXNUMP (spacing))
        extra = XFIXNUM (spacing) - (!NILP (total) ? ascent + descent : 0);
    }
  if (extra > 0)
    {
      // Limits the addition to what still fits above the descent, so that the sum cannot overflow
      // an int.
      int e = int (std::min<int64_t> (extra, INT_MAX - std::max (descent, 0)));
      descent += e;
      it->max_extra_line_spacing = std::max (it->max_extra_line_spacing, e);
    }
  it->max_ascent = it->max_phys_ascent = ascent;
  it->max_descent = it->max_phys_descent = descent;
}

namespace
{

// IT's element is a TAB: a stretch to the next tab stop.
void
produce_tab (display_iterator *it, font_object *font, int boff)
{
  const font_object_data &d = font->data;
  int space = d.space_width;
  it->nglyphs = 1;
  // Tab stops are multiples of the space width; a width of zero would make the divisor below zero.
  if (space <= 0)
    {
      it->pixel_width = it->nglyphs = 0;
      return;
    }
  int64_t x0 = it->current_x;
  // On a continuation line the stops count from the start of the whole logical line, so the widths
  // of the earlier screen lines are added and the wrap prefix is taken out. A TAB inside the
  // prefix string itself is measured from the screen line alone.
  if (it->continuation_lines_width != 0 && !it->string_from_prefix_prop_p)
    x0 += it->continuation_lines_width - it->wrap_prefix_width;
  bool lnum = !NILP (Vdisplay_line_numbers) && it->line_number_produced_p;
  int64_t x = x0;
  if (lnum)
    {
      // Line numbers take up room before the text, so they are subtracted to count stops from
      // where the text begins. An offset stored by an earlier TAB on a scrolled line is then added
      // back.
      x -= it->lnum_pixel_width;
      if (x + it->tab_offset >= it->first_visible_x)
        x += it->tab_offset;
    }
  int64_t tab = int64_t (std::max (it->tab_width, 1)) * space;
  // The first multiple of TAB beyond x, x perhaps negative.
  int64_t stop = (x >= 0 ? x / tab : -((-x + tab - 1) / tab)) * tab;
  // A position exactly on a stop moves on to the next one: 64 goes to 128.
  if (stop <= x)
    stop += tab;
  // A TAB is at least one space wide. With a space of 8 and stops 64 apart, x = 60 skips the stop
  // 4 pixels away and goes to 128, a width of 68.
  if (stop - x < space)
    stop += tab;
  if (lnum)
    {
      if (x < it->first_visible_x)
        {
          // The text left of the window's edge is hidden, so the stop moves left by that amount,
          // which is kept for later TABs. With x = 10, a first visible position of 30 and a stop
          // at 64, the offset is 20 and the width 34 instead of 54.
          it->tab_offset = int (it->first_visible_x - x);
          stop -= it->tab_offset;
        }
      else
        stop -= it->tab_offset;
      // Undoes the earlier subtraction, since X0 still includes the line numbers and the width is
      // measured from there.
      stop += it->lnum_pixel_width;
    }
  it->pixel_width = int (std::clamp (stop - x0, int64_t (0), int64_t (INT_MAX)));

  // Measures the space glyph, as the declared height would make every line with a TAB too tall. If
  // that fails too, the line is sized from the pixel size.
  if (font_too_high_p (font))
    {
      font_metrics m;
      if (char_metrics (font, ' ', false, &m))
        {
          it->ascent = m.ascent + boff;
          it->descent = m.descent - boff;
        }
      else
        {
          it->ascent = d.pixel_size + boff - 1;
          it->descent = 1 - boff;
        }
      // The baseline offset can push either value below zero, and a stretch needs a sensible
      // height.
      it->ascent = std::max (it->ascent, 0);
      it->descent = std::max (it->descent, 0);
    }
  else
    {
      it->ascent = d.ascent + boff;
      it->descent = d.descent - boff;
    }
  it->phys_ascent = it->ascent;
  it->phys_descent = it->descent;
  if (it->glyph_row)
    append_stretch_glyph (it, it->object, it->pixel_width, it->ascent + it->descent, it->ascent);
}

void
produce_character (display_iterator *it, face *fc, int *extra_line_spacing)
{
  // The caller guarantees that the face has a font; gui_produce_glyphs sends characters without
  // one to the glyphless path.
  font_object *font = fc->font;
  int boff = font_baseline_offset (it->f, font);
  int c = it->char_to_display;
  if (c == '\n')
    produce_newline (it, fc, font, boff, extra_line_spacing);
  else if (c == '\t')
    produce_tab (it, font, boff);
  else
    produce_ordinary_char (it, fc, font, boff, extra_line_spacing);

  // The line of a font taller than its size is as tall whichever of its
  // characters it shows.
  if (font_too_high_p (font))
    {
      int ascent, descent;
      get_font_ascent_descent (font, &ascent, &descent);
      // Raises the row's maxima directly and leaves the element's own metrics alone, so a low
      // character in such a font keeps its size but not the line's.
      it->max_ascent = std::max (it->max_ascent, ascent);
      it->max_descent = std::max (it->max_descent, descent);
    }
  // Comes last, because baseline offsets and negative ink extents can leave either value below
  // zero.
  it->ascent = std::max (it->ascent, 0);
  it->descent = std::max (it->descent, 0);
}

// ---- Compositions ----

// The rule placed before component glyph I of static composition CMP.
int
composition_rule (const composition *cmp, int i)
{
  lisp_value r = AREF (cmp->key, i * 2 - 1);
  return FIXNUMP (r) ? int (XFIXNUM (r)) : 0;
}

// Where reference point REF (0-11: top, baseline, bottom, centre rows;
// left, centre, right) of a box lies vertically.
int
reference_y (int ref, int top, int base, int bottom)
{
  // The quotient picks the row and the remainder the column, which the caller handles itself.
  // Reference 4 is the baseline, centre column; 9 to 11 lie halfway between top and bottom.
  switch (ref / 3)
    {
    case 0: return top;
    case 1: return base;
    case 2: return bottom;
    default: return (top + bottom) / 2;
    }
}

// Lay out the components of static composition CMP with FONT, unless it
// already is: every component's offset from the base glyph, and the
// composition's width, ascent, descent and bearings.
void
layout_static_composition (display_iterator *it, composition *cmp, face *fc, font_object *font,
                           bool font_is_faces)
{
  // The composition caches its layout for one font, so repeated displays are cheap. A different
  // font lays it out afresh.
  if (cmp->font == font)
    return;
  int n = cmp->glyph_len;
  bool right_padded = false, left_padded = false;
  // TABs at either end are not drawn as components; they ask for padding so that ink beyond that
  // side gets room. They are stripped here and applied once all extents are known.
  while (n > 0 && composition_glyph (cmp, n - 1) == '\t')
    {
      n--;
      right_padded = true;
    }
  int first = 0;
  for (; first < n && composition_glyph (cmp, first) == '\t'; first++)
    {
      cmp->offsets[first * 2] = cmp->offsets[first * 2 + 1] = 0;
      left_padded = true;
    }

  int boff = font_baseline_offset (it->f, font);
  int font_ascent, font_descent;
  get_font_ascent_descent (font, &font_ascent, &font_descent);
  font_ascent += boff;
  font_descent -= boff;
  int font_height = font_ascent + font_descent;

  font_metrics m {};
  // Only the face's own font is trusted to describe the base glyph. With a substitute font, or
  // when the glyph is missing, the font's general metrics stand in.
  bool have = font_is_faces && first < n
              && char_metrics (font, composition_glyph (cmp, first), fc->overstrike, &m);
  int width = 0, ascent, descent, lbearing, rbearing;
  if (have)
    {
      width = n > 0 ? m.width : 0;
      ascent = m.ascent;
      descent = m.descent;
      lbearing = m.lbearing;
      rbearing = m.rbearing;
    }
  else
    {
      width = font->data.space_width;
      ascent = font->data.ascent;
      descent = font->data.descent;
      lbearing = 0;
      rbearing = width;
    }
  int leftmost = 0, rightmost = width;
  // From here on heights count upwards from the line's baseline, so what lies below it is
  // negative: a descent of 4 gives a lowest point of -4.
  int lowest = boff - descent, highest = ascent + boff;
  if (font_is_faces && font->data.default_ascent > 0 && CHAR_TABLE_P (Vuse_default_ascent)
      && !NILP (CHAR_TABLE_REF (Vuse_default_ascent, it->char_to_display)))
    highest = font->data.default_ascent + boff;
  if (first < cmp->glyph_len)
    {
      // Offsets are stored in pairs, horizontal first and vertical second. The base glyph is the
      // origin that all others are placed against.
      cmp->offsets[first * 2] = 0;
      cmp->offsets[first * 2 + 1] = int16_t (boff);
    }
  // Ink bounds are kept apart from the advance bounds, because a glyph may draw outside the width
  // it occupies.
  int cmp_lbearing = lbearing, cmp_rbearing = rbearing;

  for (int i = first + 1; i < n; i++)
    {
      int ch = composition_glyph (cmp, i);
      if (ch == '\t')
        ch = ' ';
      if (!char_metrics (font, ch, fc->overstrike, &m))
        {
          // A component without a glyph is left at the origin and takes no part in the extents.
          cmp->offsets[i * 2] = cmp->offsets[i * 2 + 1] = 0;
          continue;
        }
      int left, bottom;
      if (cmp->method != COMPOSITION_WITH_RULE_ALTCHARS)
        {
          // Without rules a component is centred on what has been placed so far: a width of 4 on a
          // span from 0 to 10 starts at 3.
          left = (leftmost + rightmost - m.width) / 2;
          bottom = boff - m.descent;
          int threshold = font->data.relative_compose;
          if (threshold
              && (!CHAR_TABLE_P (Vignore_relative_composition)
                  || NILP (CHAR_TABLE_REF (Vignore_relative_composition, ch))))
            {
              // A glyph drawn well above the baseline is stacked one pixel over the highest point
              // so far, and one entirely below it goes under the lowest. With a lowest point of
              // -4, ascent -2 and descent 5, the bottom is -8, which puts its top at -5.
              if (-m.descent >= threshold)
                bottom = highest + 1;
              else if (m.ascent <= 0)
                bottom = lowest - 1 - m.ascent - m.descent;
            }
        }
      else
        {
          int rule = composition_rule (cmp, i);
          int xoff = rule >> 16, yoff = (rule >> 8) & 0xFF;
          int refs = rule & 0xFF;
          // The low byte packs both reference points as 12 times the base's plus the new glyph's.
          // A value of 16 gives 1 and 4: the new glyph's baseline centre is attached to the base's
          // top centre.
          int gref = refs >= 156 ? 11 : refs / 12, nref = refs % 12;
          // Shifts are stored around 128 in units of 1/256 of the font height, and zero means
          // none. With a height of 20, a stored 192 shifts by 20 * 64 / 256 = 5 pixels.
          if (xoff)
            xoff = font_height * (xoff - 128) / 256;
          if (yoff)
            yoff = font_height * (yoff - 128) / 256;
          // Columns 0, 1 and 2 stand for no, half and full width. With a span from 0 to 10, a
          // glyph 6 wide and both columns centred, the left edge is 0 + 5 - 3 = 2.
          left = leftmost + (gref % 3) * (rightmost - leftmost) / 2 - (nref % 3) * m.width / 2
                 + xoff;
          int g_y = reference_y (gref, highest, 0, lowest);
          // This is how far the glyph's reference point lies above its own bottom; subtracting it
          // from the base's point yields the bottom edge.
          int n_y = nref / 3 == 0   ? m.ascent + m.descent
                    : nref / 3 == 1 ? m.descent - boff
                    : nref / 3 == 2 ? 0
                                    : (m.ascent + m.descent) / 2;
          bottom = g_y - n_y + yoff;
        }
      cmp->offsets[i * 2] = int16_t (left);
      // The stored vertical offset is the component's baseline, which lies one descent above its
      // bottom edge.
      cmp->offsets[i * 2 + 1] = int16_t (bottom + m.descent);
      // Marks of zero width do not widen the composition's advance, but they still count towards
      // its height and ink bounds below.
      if (m.width > 0)
        {
          leftmost = std::min (leftmost, left);
          rightmost = std::max (rightmost, left + m.width);
        }
      highest = std::max (highest, bottom + m.descent + m.ascent);
      lowest = std::min (lowest, bottom);
      cmp_lbearing = std::min (cmp_lbearing, left + m.lbearing);
      cmp_rbearing = std::max (cmp_rbearing, left + m.rbearing);
    }

  // Components that start left of the base would give negative positions, so everything moves
  // right. A leftmost point of -3 and a rightmost of 10 become 0 and 13.
  if (leftmost < 0)
    {
      for (int i = 0; i < cmp->glyph_len; i++)
        cmp->offsets[i * 2] = int16_t (cmp->offsets[i * 2] - leftmost);
      rightmost -= leftmost;
      cmp_lbearing -= leftmost;
      cmp_rbearing -= leftmost;
    }
  // Leading padding goes further and also makes room for ink left of the origin. It relies on the
  // previous shift being done.
  if (left_padded && cmp_lbearing < 0)
    {
      for (int i = 0; i < cmp->glyph_len; i++)
        cmp->offsets[i * 2] = int16_t (cmp->offsets[i * 2] - cmp_lbearing);
      rightmost -= cmp_lbearing;
      cmp_rbearing -= cmp_lbearing;
      cmp_lbearing = 0;
    }
  if (right_padded && rightmost < cmp_rbearing)
    rightmost = cmp_rbearing;

  cmp->pixel_width = int16_t (rightmost);
  // A composition is never shorter than its font's normal line, so composed and plain text line
  // up.
  cmp->ascent = int16_t (std::max (highest, font_ascent));
  cmp->descent = int16_t (std::max (-lowest, font_descent));
  cmp->lbearing = int16_t (cmp_lbearing);
  cmp->rbearing = int16_t (cmp_rbearing);
  // Marks the layout as done for this font, which is what the test at the top looks for; it
  // belongs after every field is filled in.
  cmp->font = font;
}

void
produce_composition (display_iterator *it, face *fc)
{
  const composition_iterator &cmp_it = it->cmp_it;
  it->nglyphs = 1;
  if (cmp_it.trigger_char < 0)
    {
      // Returning here also keeps the table lookup near the end of this function within bounds.
      if (cmp_it.id < 0 || cmp_it.id >= n_compositions)
        {
          it->pixel_width = it->nglyphs = 0;
          return;
        }
      composition *cmp = composition_table[cmp_it.id];
      font_object *font = fc->font;
      // Remembers whether the font is the face's own, since only then are the base glyph's metrics
      // used in the layout.
      bool font_is_faces = font != nullptr;
      if (!font)
        {
          // The order of substitutes is the ASCII face's font, then the frame's; with neither, the
          // element takes no room.
          face *ascii = fc->ascii_face;
          font = ascii && ascii->font ? ascii->font : frame_font (it->f);
        }
      if (!font)
        {
          it->pixel_width = it->nglyphs = 0;
          return;
        }
      layout_static_composition (it, cmp, fc, font, font_is_faces);
      it->pixel_width = cmp->pixel_width;
      it->ascent = it->phys_ascent = cmp->ascent;
      it->descent = it->phys_descent = cmp->descent;
      if (it->glyph_row && (cmp->lbearing < 0 || cmp->rbearing > cmp->pixel_width))
        it->glyph_row->has_overlapping_glyphs = true;
    }
  else
    {
      lisp_value gstring = composition_gstring_from_id (cmp_it.id);
      font_metrics m {};
      int width = VECTORP (gstring)
                    ? composition_gstring_width (gstring, cmp_it.first_glyph, cmp_it.end_glyph, &m)
                    : 0;
      // A zero width also covers an id that yields no glyph string. The iterator's ascent and
      // descent are kept, and the advance falls back to a space or a frame column.
      if (width == 0)
        {
          it->glyph_not_available_p = true;
          it->phys_ascent = it->ascent;
          it->phys_descent = it->descent;
          it->pixel_width = fc->font ? fc->font->data.space_width : it->f->column_width;
        }
      else
        {
          it->pixel_width = width;
          it->ascent = it->phys_ascent = m.ascent;
          it->descent = it->phys_descent = m.descent;
          if (it->glyph_row && (m.lbearing < 0 || m.rbearing > width))
            it->glyph_row->has_overlapping_glyphs = true;
        }
    }
  apply_box (it, fc, true);
  apply_overline (it, fc);
  apply_voffset (it);
  it->ascent = std::max (it->ascent, 0);
  it->descent = std::max (it->descent, 0);
  // A static composition without components still occupies its computed size but gets no glyph.
  bool components = cmp_it.trigger_char >= 0 || composition_table[cmp_it.id]->glyph_len > 0;
  if (it->glyph_row && components)
    append_composite_glyph (it);
}

// ---- Images ----

// Slice member V of an image SIZE pixels across: pixels when an integer,
// a fraction of SIZE when a float, DFLT otherwise.
int
slice_member (lisp_value v, int size, int dflt)
{
  // An integer 50 is 50 pixels, while 0.25 of a 200 pixel side is also 50. The result may be
  // negative or beyond the image, which the caller clamps.
  if (FIXNUMP (v))
    return int (std::clamp (XFIXNUM (v), int64_t (INT_MIN), int64_t (INT_MAX)));
  if (FLOATP (v))
    return int (std::clamp (XFLOAT_DATA (v) * size, double (INT_MIN), double (INT_MAX)));
  return dflt;
}

void
produce_image_glyph (display_iterator *it)
{
  if (it->image_id < 0)
    {
      // A fringe bitmap: nothing in the text.
      it->ascent = it->phys_ascent = it->descent = it->phys_descent = 0;
      it->pixel_width = it->nglyphs = 0;
      return;
    }
  image *img = image_from_id (it->f, it->image_id);
  if (!img)
    {
      it->pixel_width = it->nglyphs = 0;
      return;
    }
  prepare_image_for_display (it->f, img);
  face *fc = FACE_FROM_ID_OR_NULL (it->f, it->face_id);

  // The origin is limited first so that the size can be limited to what remains: in an image 200
  // wide, a slice at 150 asking for 100 gets 50.
  int x = std::clamp (slice_member (it->slice[0], img->width, 0), 0, img->width);
  int y = std::clamp (slice_member (it->slice[1], img->height, 0), 0, img->height);
  int width = std::clamp (slice_member (it->slice[2], img->width, img->width), 0, img->width - x);
  int height
    = std::clamp (slice_member (it->slice[3], img->height, img->height), 0, img->height - y);
  if (width == 0 || height == 0)
    {
      it->nglyphs = 0;
      return;
    }
  // Margins and box lines belong to the edges of the whole image, so a slice only receives them on
  // the sides where it touches such an edge.
  bool top = y == 0, bottom = y + height == img->height;
  bool left = x == 0, right = x + width == img->width;

  int glyph_ascent = image_ascent (img, fc, height, y);
  it->ascent = it->phys_ascent = glyph_ascent;
  it->descent = height - glyph_ascent;
  // Both vertical margins go below the ascent already obtained, so a full image 40 pixels high
  // with a margin of 5 takes 50 in total.
  if (top)
    it->descent += img->margin_y;
  if (bottom)
    it->descent += img->margin_y;
  it->phys_descent = it->descent;
  it->pixel_width = width;
  if (left)
    it->pixel_width += img->margin_x;
  if (right)
    it->pixel_width += img->margin_x;
  it->descent = std::max (it->descent, 0);

  if (fc && fc->box != FACE_NO_BOX)
    {
      // Done by hand instead of through apply_box, because each side depends on the slice as well
      // as on the box run.
      if (fc->box_horizontal_line_width > 0)
        {
          if (top)
            it->ascent += fc->box_horizontal_line_width;
          if (bottom)
            it->descent += fc->box_horizontal_line_width;
        }
      if (fc->box_vertical_line_width > 0)
        {
          if (it->start_of_box_run_p && left)
            it->pixel_width += fc->box_vertical_line_width;
          if (it->end_of_box_run_p && right)
            it->pixel_width += fc->box_vertical_line_width;
        }
    }
  apply_voffset (it);

  // A wide image is cut at the right edge, so that the cursor still fits
  // on its line.
  bool first_glyph = !it->glyph_row || it->glyph_row->area_used[TEXT_AREA] == 0;
  // Under word wrap, an image that is not first on its line and would fit on a line by itself is
  // left whole, so that it can move to the next one.
  if (it->line_wrap != WORD_WRAP || first_glyph
      || it->pixel_width > it->last_visible_x - it->f->column_width)
    {
      int excess = it->pixel_width - (it->last_visible_x - it->current_x);
      // At x = 250 in a line ending at 400, an image 300 wide exceeds it by 150 and is cut to 150.
      // An image of at most a quarter of that end position is not cut, unless it is first on the
      // line.
      if (excess > 0 && (first_glyph || it->pixel_width > it->last_visible_x / 4))
        {
          it->pixel_width -= excess;
          width -= excess;
        }
    }

  it->nglyphs = 1;
  if (it->glyph_row)
    {
      glyph *g = gui_glyph_slot (it, true);
      if (!g)
        return;
      init_gui_glyph (it, g, IMAGE_GLYPH, it->pixel_width, glyph_ascent, it->descent);
      g->u.img_id = uint32_t (img->id);
      g->slice.img.x = uint16_t (std::clamp (x, 0, 0xFFFF));
      g->slice.img.y = uint16_t (std::clamp (y, 0, 0xFFFF));
      g->slice.img.width = uint16_t (std::clamp (width, 0, 0xFFFF));
      g->slice.img.height = uint16_t (std::clamp (height, 0, 0xFFFF));
    }
}

} // namespace

// ---- Glyphless characters ----

void
produce_glyphless_glyph (display_iterator *it, bool for_no_font, lisp_value acronym)
{
  face *fc = FACE_FROM_ID_OR_NULL (it->f, it->face_id);
  // The box is sized from the ASCII font, which exists even when the character's own face has
  // none, so boxes match the surrounding text.
  face *ascii = fc ? fc->ascii_face : nullptr;
  font_object *font = ascii && ascii->font ? ascii->font : frame_font (it->f);
  int base_ascent = 0, base_descent = 0, base_width = it->f->column_width;
  if (font)
    {
      int boff = font_baseline_offset (it->f, font);
      get_font_ascent_descent (font, &base_ascent, &base_descent);
      base_ascent += boff;
      base_descent -= boff;
      base_width = font->data.average_width > 0 ? font->data.average_width
                                                : font->data.space_width;
    }
  else
    base_descent = it->f->line_height;
  int base_height = base_ascent + base_descent;
  it->ascent = base_ascent;
  it->descent = base_descent;

  int face_id = merge_glyphless_glyph_face (it);
  int c = it->c;
  int width = 0;
  char text[8] = "";
  int len = 0;
  int16_t upper_xoff = 0, upper_yoff = 0, lower_xoff = 0, lower_yoff = 0;

  switch (it->glyphless_method)
    {
    case GLYPHLESS_DISPLAY_THIN_SPACE:
      width = 1;
      break;
    case GLYPHLESS_DISPLAY_EMPTY_BOX:
      // A box for a character that counts as no column is still one wide, and none exceeds four.
      width = base_width * std::clamp (tty_char_width (c), 1, 4);
      break;
    default:
      {
        char buf[16];
        const char *str = buf;
        if (it->glyphless_method == GLYPHLESS_DISPLAY_ACRONYM)
          {
            // A string passed in by the caller wins; otherwise the table is asked, and for a pair
            // its car is used.
            if (!STRINGP (acronym) && CHAR_TABLE_P (Vglyphless_char_display))
              {
                acronym = CHAR_TABLE_REF (Vglyphless_char_display, c);
                if (CONSP (acronym))
                  acronym = XCAR (acronym);
              }
            buf[0] = 0;
            if (STRINGP (acronym))
              {
                int n = 0;
                // Stops at six characters or at the first byte that is not plain ASCII, so BUF
                // cannot overflow and every byte can be measured alone. Without a usable string
                // the box stays empty.
                for (ptrdiff_t i = 0; i < SBYTES (acronym) && n < 6; i++)
                  {
                    unsigned char b = SREF (acronym, i);
                    if (b == 0 || b > 127)
                      break;
                    buf[n++] = char (b);
                  }
                buf[n] = 0;
              }
          }
        else
          snprintf (buf, sizeof buf, "%0*X", c < 0x10000 ? 4 : 6, unsigned (c));
        // Hexadecimal codes are padded to four digits, or six from 0x10000 on: 0x200B reads 200B
        // and 0x1F600 reads 01F600. Six characters and the terminator fit in TEXT.
        len = std::min (int (strlen (str)), 6);
        memcpy (text, str, size_t (len));
        text[len] = 0;

        face *mf = FACE_FROM_ID_OR_NULL (it->f, face_id);
        font_object *tfont = mf && mf->font ? mf->font : frame_font (it->f);
        // The two rows of the text, measured in the font.
        int split = (len + 1) / 2;
        // An odd count puts the extra character in the upper row: 200B splits into 20 over 0B,
        // five characters into three over two.
        int row_width[2] = { 0, 0 }, row_ascent[2] = { 0, 0 }, row_descent[2] = { 0, 0 };
        for (int r = 0; r < 2; r++)
          for (int i = r ? split : 0; i < (r ? len : split); i++)
            {
              font_metrics m;
              if (tfont && char_metrics (tfont, text[i], false, &m))
                {
                  row_width[r] += m.width;
                  row_ascent[r] = std::max (row_ascent[r], int (m.ascent));
                  row_descent[r] = std::max (row_descent[r], int (m.descent));
                }
              else
                row_width[r] += tfont ? tfont->data.space_width : it->f->column_width;
            }
        // The 4 leaves two pixels on each side between the text and the edge of the box.
        int box_width = std::max (row_width[0], row_width[1]) + 4;
        if (base_width >= box_width)
          {
            // In a roomy box the upper row hugs the left and the lower row the right. With a base
            // width of 20 and a lower row of 10, the lower one starts at 8.
            width = base_width;
            upper_xoff = 2;
            lower_xoff = int16_t (base_width - 2 - row_width[1]);
          }
        else
          {
            width = box_width;
            upper_xoff = lower_xoff = 2;
            // In a tight box the wider row sets the width and the other is centred: rows of 14 and
            // 20 give a box of 24, with the upper row at 5.
            if (row_width[0] < row_width[1])
              upper_xoff = int16_t ((box_width - row_width[0]) / 2);
            else
              lower_xoff = int16_t ((box_width - row_width[1]) / 2);
          }
        // The 5 is made up of two pixels above the text, one between the rows and two below, which
        // the offsets that follow use up exactly.
        int text_height = row_ascent[0] + row_descent[0] + row_ascent[1] + row_descent[1] + 5;
        int descent = it->descent - (base_height - text_height) / 2;
        lower_yoff = int16_t (descent - 2 - row_descent[1]);
        upper_yoff = int16_t (lower_yoff - row_ascent[1] - 1 - row_descent[0]);
        if (text_height > base_height)
          {
            // The ascent is computed from the old descent, so it must come first. For a base of 20
            // with descent 4 and a text height of 25, the new descent is 6 and the ascent 23 - 4 =
            // 19, together 25.
            it->ascent = (base_height + text_height + 1) / 2 - it->descent;
            it->descent = descent;
          }
        break;
      }
    }

  it->pixel_width = width;
  it->phys_ascent = it->ascent;
  it->phys_descent = it->descent;
  it->nglyphs = 1;
  if (it->glyph_row)
    {
      glyph *g = gui_glyph_slot (it);
      if (g)
        {
          init_gui_glyph (it, g, GLYPHLESS_GLYPH, width, it->ascent, it->descent);
          // Replaces the iterator's face that init_gui_glyph stored; the glyph has to be drawn
          // with the merged face in which its text was measured.
          g->face_id = unsigned (face_id);
          g->u.glyphless.method = unsigned (it->glyphless_method) & 3;
          g->u.glyphless.for_no_font = for_no_font;
          g->u.glyphless.len = unsigned (len);
          g->u.glyphless.ch = unsigned (c) & 0x1FFFFFF;
          g->slice.glyphless = { upper_xoff, upper_yoff, lower_xoff, lower_yoff };
        }
    }
  // Comes after the glyph is filled in, so the glyph keeps the height of the box itself and only
  // the line grows by the offset.
  apply_voffset (it);
}

// ---- The producer ----

void
gui_produce_glyphs (display_iterator *it)
{
  it->glyph_not_available_p = false;
  // A working copy: a newline or a constrained row may change the spacing for this element without
  // altering the iterator's default.
  int extra_line_spacing = it->extra_line_spacing;
  face *fc = FACE_FROM_ID_OR_NULL (it->f, it->face_id);

  switch (it->what)
    {
    case IT_CHARACTER:
      if (!fc)
        {
          it->pixel_width = it->nglyphs = 0;
          break;
        }
      if (!fc->font)
        {
          // No font shows the character: its glyphless form by the
          // method for characters no font has.
          lisp_value acronym = lookup_glyphless_char_display (-1, it);
          // Ensures the iterator leaves as a character whatever the lookup did to its kind; the
          // glyphless form is only how it is shown.
          it->what = IT_CHARACTER;
          produce_glyphless_glyph (it, true, STRINGP (acronym) ? acronym : Qnil);
          break;
        }
      produce_character (it, fc, &extra_line_spacing);
      break;
    case IT_COMPOSITION:
      if (fc)
        produce_composition (it, fc);
      else
        it->pixel_width = it->nglyphs = 0;
      break;
    case IT_GLYPHLESS:
      produce_glyphless_glyph (it, false, Qnil);
      break;
    case IT_IMAGE:
      produce_image_glyph (it);
      break;
    case IT_STRETCH:
      produce_stretch_glyph (it);
      break;
    default:
      // The end of the text, marks reaching here as characters, widgets:
      // nothing of their own.
      break;
    }

  // Margin areas do not move the text position, so only glyphs of the text area advance it.
  if (it->area == TEXT_AREA)
    {
      it->current_x += it->pixel_width;
      // While a prefix string is produced on a continuation line, its width is tracked here;
      // produce_tab later subtracts it to find the stops.
      if (it->continuation_lines_width != 0 && it->string_from_prefix_prop_p)
        it->wrap_prefix_width = it->current_x;
    }
  if (extra_line_spacing > 0)
    {
      // Spacing goes into the logical descent only. The ink descent stays the same, so the extra
      // room is not taken for drawn pixels.
      it->descent += extra_line_spacing;
      it->max_extra_line_spacing = std::max (it->max_extra_line_spacing, extra_line_spacing);
    }
  // The row's maxima only grow here, and they include the offset, box and spacing added above.
  // fit_into_row reads them as the row's limits for later elements.
  it->max_ascent = std::max (it->max_ascent, it->ascent);
  it->max_descent = std::max (it->max_descent, it->descent);
  it->max_phys_ascent = std::max (it->max_phys_ascent, it->phys_ascent);
  it->max_phys_descent = std::max (it->max_phys_descent, it->phys_descent);
}

// ---- Overhangs ----

void
gui_get_glyph_overhangs (const glyph *g, struct frame *f, int *left, int *right)
{
  *left = *right = 0;
  face *fc = FACE_FROM_ID_OR_NULL (f, int (g->face_id));
  if (!fc)
    return;
  int lbearing = 0, rbearing = 0, width = 0;
  if (g->type == CHAR_GLYPH)
    {
      font_metrics m;
      // A character without a glyph has no ink to reach out, so both overhangs stay zero.
      if (!fc->font || !char_metrics (fc->font, int (g->u.ch), fc->overstrike, &m))
        return;
      lbearing = m.lbearing;
      rbearing = m.rbearing;
      width = m.width;
    }
  else if (g->type == COMPOSITE_GLYPH && !g->u.cmp.automatic)
    {
      if (g->u.cmp.id >= n_compositions)
        return;
      // Uses the bearings layout_static_composition stored when the glyph was produced, which
      // already include any overstrike pixel.
      const composition *cmp = composition_table[g->u.cmp.id];
      lbearing = cmp->lbearing;
      rbearing = cmp->rbearing;
      width = cmp->pixel_width;
    }
  else if (g->type == COMPOSITE_GLYPH)
    {
      lisp_value gstring = composition_gstring_from_id (g->u.cmp.id);
      if (!VECTORP (gstring))
        return;
      font_metrics m {};
      width = composition_gstring_width (gstring, g->slice.cmp.from, g->slice.cmp.to + 1, &m);
      lbearing = m.lbearing;
      // The glyph string's metrics do not pass through code_metrics, so the overstrike pixel is
      // added here.
      rbearing = m.rbearing + (fc->overstrike ? 1 : 0);
    }
  else
    return;
  // With a width of 10, a right bearing of 12 and a left bearing of -1, the glyph reaches 2 pixels
  // out on the right and 1 on the left.
  if (rbearing > width)
    *right = rbearing - width;
  if (lbearing < 0)
    *left = -lbearing;
}

// Must run before any line is laid out, since line_height_at and the spacing lookups use these
// symbols as property names.
void
syms_of_gui_glyphs (void)
{
  DEFSYM (Qline_height, "line-height");
  DEFSYM (Qline_spacing, "line-spacing");
  DEFSYM (QCrelative_height, ":relative-height");
}

font_object *
font_for_underline_metrics (const glyph_string *s)
{
  // Walks back over underlined glyphs to the start of the run, without leaving the string's area,
  // and takes the font found there. Strings in different fonts thus share one underline position
  // instead of stepping up and down.
  const glyph *start = s->row->area_start[s->area];
  const glyph *g = s->first_glyph;
  while (g > start)
    {
      face *before = FACE_FROM_ID_OR_NULL (s->f, g[-1].face_id);
      if (!before || !FACE_UNDERLINE_P (before))
        break;
      g--;
    }
  // If the run starts with this string, its own font is used. Otherwise the face was already found
  // by the loop, so it is known to exist.
  return g < s->first_glyph ? FACE_FROM_ID (s->f, g->face_id)->font : s->font;
}
