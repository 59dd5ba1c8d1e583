// Drawing one glyph string on a GUI frame: the backgrounds of its
// successors under its overhang, its own background (extended, stippled
// or in the cursor colour), its glyphs of each kind, its box or relief,
// its decorations, and the overhangs of neighbours drawn in another mode.
// Images are drawn from premultiplied copies of their pixels kept with
// them; stipples are repeating patterns of the frame's bitmaps.

#include "macos_gui/nsterm_draw_glyphs.h"

#include "display_layout/gui_glyphs.h"

#include <algorithm>
#include <cstdlib>

#include "buffers/buffer.h"
#include "characters/character.h"
#include "characters/chartab.h"
#include "display_layout/window_box.h"
#include "faces_fonts/composite.h"
#include "faces_fonts/face.h"
#include "faces_fonts/font.h"
#include "faces_fonts/font_driver.h"
#include "frames_windows/window.h"
#include "images/bitmap.h"
#include "images/image.h"
#include "images/native_image.h"
#include "macos_gui/nsterm.h"
#include "macos_gui/nsterm_draw.h"
#include "redisplay_output/redisplay_interface.h"
#include "redisplay_output/xdisp_mouse.h"

namespace {

// ---- Colours and shapes ----

unsigned long
frame_foreground (struct frame *f)
{
  return ns_color_to_pixel (FRAME_NS_OUTPUT (f)->foreground_color);
}

unsigned long
frame_background (struct frame *f)
{
  return ns_color_to_pixel (FRAME_NS_OUTPUT (f)->background_color);
}

unsigned long
frame_cursor_color (struct frame *f)
{
  return ns_color_to_pixel (FRAME_NS_OUTPUT (f)->cursor_color);
}

// PIXEL moved LEVEL (0 to 1) of the way toward white (TARGET 255) or
// black (TARGET 0); opaque.
unsigned long
blend (unsigned long pixel, int target, double level)
{
  // The alpha byte starts at 0xFF whatever PIXEL's was. With gray 0xFFBEBEBE, each channel is 190:
  // level 0.4 toward 255 gives 190 + 65 * 0.4 = 216 (0xD8), and toward 0 gives 114 (0x72).
  unsigned long out = 0xFF000000u;
  for (int shift = 0; shift <= 16; shift += 8)
    {
      double c = double ((pixel >> shift) & 0xFF);
      // Adding 0.5 rounds to nearest. A level outside 0 to 1 could push a channel past 255 and
      // spill into the next one up.
      out |= (unsigned long) (c + (target - c) * level + 0.5) << shift;
    }
  return out;
}

// Fill in the context's current source colour, so callers set that first. An empty or negative
// size draws nothing; cairo would otherwise fill a negative width leftward from X.
void
fill_rect (cairo_t *cr, double x, double y, double width, double height)
{
  if (width <= 0 || height <= 0)
    return;
  cairo_rectangle (cr, x, y, width, height);
  cairo_fill (cr);
}

// A one-pixel outline whose outer edge is the rectangle.
void
stroke_rect_inside (cairo_t *cr, double x, double y, double width, double height)
{
  if (width <= 0 || height <= 0)
    return;
  // An outline this narrow has no inside, so a plain fill gives the same pixels without a path of
  // zero or negative size.
  if (width <= 2 || height <= 2)
    {
      fill_rect (cr, x, y, width, height);
      return;
    }
  // A one-pixel pen centred on half coordinates covers whole pixels. For x 20 and width 10 the
  // path runs from 20.5 to 29.5 and inks columns 20 to 29, with no blurred edges.
  cairo_set_line_width (cr, 1);
  cairo_rectangle (cr, x + 0.5, y + 0.5, width - 1, height - 1);
  cairo_stroke (cr);
}

// Fill the rectangle with FC's stipple: its background under its
// foreground where the bitmap's bits are set, the bitmap repeating from
// the frame's origin so that neighbouring strings line up.
void
fill_stipple (cairo_t *cr, struct frame *f, face *fc, double x, double y, double width,
              double height)
{
  if (width <= 0 || height <= 0)
    return;
  // The background goes down first: it shows between the set bits, and it is all that is drawn
  // when the face's bitmap cannot be had.
  ns_set_source_pixel (cr, fc->background);
  fill_rect (cr, x, y, width, height);
  const bitmap_record *b = image_bitmap (f, fc->stipple);
  cairo_surface_t *bits = b && b->img ? ns_image_surface (b->img, nullptr) : nullptr;
  if (!bits)
    return;
  // The pattern takes its own reference to the surface, which belongs to the image it was made
  // from. So the pattern is destroyed below and the surface is not.
  cairo_pattern_t *pattern = cairo_pattern_create_for_surface (bits);
  cairo_pattern_set_extend (pattern, CAIRO_EXTEND_REPEAT);
  cairo_save (cr);
  cairo_rectangle (cr, x, y, width, height);
  // The repeating pattern has no end and cairo_mask paints wherever the clip allows, so the clip
  // alone keeps the stipple inside the rectangle.
  cairo_clip (cr);
  ns_set_source_pixel (cr, fc->foreground);
  cairo_mask (cr, pattern);
  cairo_restore (cr);
  cairo_pattern_destroy (pattern);
}

// ---- Drawing state ----

// S's frame focused (clipped to the N rectangles CLIPS) for one stretch
// of drawing; the font's draw writes into the same context meanwhile.
class string_focus
{
public:
  // Members are initialised in the order they are declared, so the previous text context is saved
  // before the new one replaces it. That lets one focus nest inside another.
  string_focus (glyph_string *s, const native_rectangle *clips, int n)
    : f_ (s->f), saved_ (ns_text_context), cr_ (ns_focus (s->f, clips, n))
  {
    ns_text_context = cr_;
  }
  ~string_focus ()
  {
    // The text context is put back before the cairo context is released, so that it does not go on
    // naming a context already handed back.
    ns_text_context = saved_;
    ns_unfocus (f_, cr_);
  }
  // A copy would release the same context a second time when it was destroyed.
  string_focus (const string_focus &) = delete;
  string_focus &operator= (const string_focus &) = delete;
  cairo_t *cr () const { return cr_; }

private:
  struct frame *f_;
  cairo_t *saved_;
  cairo_t *cr_;
};

// Ready S for drawing. This has to come before its background is drawn, since draw_background and
// draw_stretch choose between stipple and plain colour by the flag set here.
void
set_drawing_state (glyph_string *s)
{
  prepare_face_for_display (s->f, s->face);
  // The cursor is drawn plain.
  s->stippled = s->face->stipple != 0 && s->mode != DRAW_CURSOR;
}

// True when S shows glyphs of a composition's glyph vector, found by the id in its first glyph;
// piece_from and piece_to then index that vector. Static compositions are described by S's cmp
// instead.
bool
automatic_composition_p (const glyph_string *s)
{
  return s->first_glyph->type == COMPOSITE_GLYPH && s->first_glyph->u.cmp.automatic;
}

// How far the glyphs move right of S's x for the face's left box line.
int
left_box_width (const glyph_string *s)
{
  // A negative line width counts as 0 here, so the glyphs stay where they are, while
  // draw_box_or_relief takes its absolute value and still draws the line over them.
  const face *fc = s->face;
  return fc->box != FACE_NO_BOX && s->first_glyph->left_box_line_p
           ? std::max (fc->box_vertical_line_width, 0)
           : 0;
}

int
box_horizontal_width (const face *fc)
{
  // As with the left line, a negative width takes no room from the background but is still drawn.
  return fc->box != FACE_NO_BOX ? std::max (fc->box_horizontal_line_width, 0) : 0;
}

// The colour text decorations of S take by default: its face's
// foreground, the frame's when the face has none.
unsigned long
decoration_color (const glyph_string *s)
{
  return s->face->foreground ? s->face->foreground : frame_foreground (s->f);
}

// The font-driver draw of S's font; null when it has none.
const font_driver *
text_driver (const glyph_string *s)
{
  // Both the font and its driver may lack what is needed, so callers test the result before
  // drawing any text.
  const font_driver *d = s->font ? s->font->data.driver : nullptr;
  return d && d->draw ? d : nullptr;
}

// ---- Backgrounds ----

void
draw_background (cairo_t *cr, glyph_string *s, bool force)
{
  // A background may already have gone down early, under a predecessor's overhang or together with
  // S's box. Painting it again would wipe out what has been drawn over it since.
  if (s->background_done)
    return;
  face *fc = s->face;
  int b = box_horizontal_width (fc);
  if (!s->stippled)
    {
      // A font as tall as the row paints the background with the text.
      const font_object *font = s->font;
      // For a row 20 high without a box, a font 20 high returns early below and one 18 high does
      // not. The early return leaves background_done false, which is what makes
      // ns_draw_glyph_string ask the font's draw to paint the background of a character string.
      int font_height = font ? font->data.height : 0;
      // A font whose ascent and descent add up to more than three times its pixel size, say 40 for
      // size 12, does not count as filling the row, however tall it claims to be.
      bool too_high = font && font->data.pixel_size > 0
                      && 3 * font->data.pixel_size < font->data.ascent + font->data.descent;
      if (font_height >= s->height - 2 * b && !too_high && !s->font_missing
          && !s->fills_to_area_end && !force)
        return;
    }
  double x = s->x, y = s->y + b, width = s->fill_width, height = s->height - 2 * b;
  if (s->stippled)
    fill_stipple (cr, s->f, fc, x, y, width, height);
  else
    {
      // A cursor over a face whose background is already the cursor colour takes the face's
      // foreground instead, as it would not show otherwise. Outside the cursor, a background of 0
      // means the face has none and the frame's is used.
      unsigned long cursor = frame_cursor_color (s->f);
      unsigned long color = s->mode == DRAW_CURSOR
                              ? (fc->background == cursor ? fc->foreground : cursor)
                            : fc->background ? fc->background
                                             : frame_background (s->f);
      ns_set_source_pixel (cr, color);
      fill_rect (cr, x, y, width, height);
    }
  s->background_done = true;
}

// ---- Decorations ----

bool
plain_underline_p (unsigned kind)
{
  // The wave is left out on purpose: draw_wave places it by the baseline alone, so it has no
  // position or thickness for a following string to take over.
  return kind == FACE_UNDER_LINE || kind == FACE_DOUBLE_UNDER_LINE
         || kind == FACE_DOTTED_UNDER_LINE || kind == FACE_DASHED_UNDER_LINE;
}

// VARIABLE's value in the buffer S's window shows (its global value when
// the window shows none).
lisp_value
window_buffer_value (const glyph_string *s, const char *variable)
{
  // The value can be Qunbound, so callers that treat the variable as a switch compare it with
  // Qunbound as well as with nil; an unbound variable then counts as off.
  lisp_value buffer = s->w ? s->w->buffer : Qnil;
  lisp_value symbol = intern (variable);
  return BUFFERP (buffer) ? buffer_local_value (symbol, buffer) : find_symbol_value (symbol);
}

// Where S's underline goes below the baseline and how thick it is, into
// S's underline_position and underline_thickness.
void
compute_underline_metrics (glyph_string *s)
{
  // Results are stored in S because the next string of an underlined run copies them. A run
  // therefore lines up only when its strings are drawn from left to right.
  const face *fc = s->face;
  const glyph_string *prev = s->prev;
  // A thickness above 0 tells that PREV's metrics are settled, as this function does not store
  // less than 1. Both strings must also agree on how they sit at the descent line, or S works out
  // metrics of its own.
  if (prev && plain_underline_p (prev->face->underline)
      && prev->face->underline_at_descent_line_p == fc->underline_at_descent_line_p
      && prev->face->underline_pixels_above_descent_line
           == fc->underline_pixels_above_descent_line
      && prev->underline_thickness > 0)
    {
      // One line along a run of underlined strings.
      s->underline_thickness = prev->underline_thickness;
      s->underline_position = prev->underline_position;
      return;
    }
  // The number of rows from the baseline to the bottom of the string: y 100, height 20 and
  // baseline 115 give 5, so usable positions are 0 to 4.
  int descent = s->y + s->height - s->baseline;
  lisp_value minimum = window_buffer_value (s, "underline-minimum-offset");
  int minimum_offset = FIXNUMP (minimum) ? int (XFIXNUM (minimum)) : 1;
  lisp_value at_descent_value = window_buffer_value (s, "x-underline-at-descent-line");
  bool at_descent = (!NILP (at_descent_value) && !BASE_EQ (at_descent_value, Qunbound))
                    || fc->underline_at_descent_line_p;
  lisp_value use_props_value = window_buffer_value (s, "x-use-underline-position-properties");
  bool use_props = !NILP (use_props_value) && !BASE_EQ (use_props_value, Qunbound);
  const font_object *font = font_for_underline_metrics (s);
  int thickness = font && font->data.underline_thickness >= 1 ? font->data.underline_thickness : 1;
  int position;
  // The choices in order: the descent line when a variable or the face asks for it, the font's own
  // position when allowed and not negative, half the font's descent, and the minimum offset when
  // there is no font.
  if (at_descent)
    position = descent - thickness - fc->underline_pixels_above_descent_line;
  else if (use_props && font && font->data.underline_position >= 0)
    position = font->data.underline_position;
  else if (font)
    position = font->data.descent / 2;
  else
    position = minimum_offset;
  // A face that says how many pixels above the descent line it wants has fixed the place itself,
  // so the minimum offset does not push it down.
  if (!fc->underline_pixels_above_descent_line)
    position = std::max (position, minimum_offset);
  // Unsigned: a negative position or offset counts as beyond the descent.
  if (unsigned (position) >= unsigned (descent))
    {
      // With a descent of 5, a position of 7 becomes 4, the string's last row, and one row is all
      // that fits there.
      position = descent - 1;
      thickness = 1;
    }
  else if (unsigned (position + thickness) > unsigned (descent))
    thickness = 1;
  // A line that starts inside but ends outside was thinned above: position 4 and thickness 2 would
  // need 6 rows of 5, so the thickness is 1. For a positive descent the line thus stays within the
  // string and is not cut off by its clip.
  s->underline_thickness = thickness;
  s->underline_position = position;
}

// A zigzag three pixels high that starts at the baseline, in the source colour the caller has set.
// The clip trims the first and last strokes, which may start before X or run past its end.
void
draw_wave (cairo_t *cr, const glyph_string *s, int x, int width)
{
  cairo_save (cr);
  cairo_rectangle (cr, x, s->baseline, width, 3);
  cairo_clip (cr);
  cairo_set_line_width (cr, 1);
  double base = s->baseline;
  // Strokes start on even frame columns, not at X, so waves of neighbouring strings join. For x 7
  // the first starts at 6.5.
  for (double sx = x - ((x % 2) + 2) % 2 + 0.5; sx <= x + width; sx += 2)
    {
      // The direction depends on the column pair: 6.5 falls in pair 3, which is odd, so the stroke
      // rises from 2.5 to 0.5. The one at 8.5 falls in pair 4 and starts at 0.5, where the last
      // one ended.
      bool odd = (long (sx) / 2) % 2 != 0;
      cairo_move_to (cr, sx, base + (odd ? 2.5 : 0.5));
      cairo_line_to (cr, sx + 2, base + (odd ? 0.5 : 2.5));
    }
  cairo_stroke (cr);
  cairo_restore (cr);
}

void
draw_text_decoration (cairo_t *cr, glyph_string *s, face *fc, unsigned long color, int width,
                      int x)
{
  // With overlap set, character, composite and glyphless strings show their glyphs alone, without
  // background, box or decorations.
  if (s->overlap)
    return;
  // On the cursor, lines without a colour of their own take the frame's background so that they
  // stand out from the cursor colour. Colours the face gives explicitly are still used there.
  unsigned long base = s->mode == DRAW_CURSOR ? frame_background (s->f) : color;
  ns_set_source_pixel (cr, base);

  if (fc->underline == FACE_UNDER_WAVE)
    {
      if (!fc->underline_defaulted_p)
        ns_set_source_pixel (cr, fc->underline_color);
      draw_wave (cr, s, x, width);
    }
  else if (plain_underline_p (fc->underline))
    {
      compute_underline_metrics (s);
      int thickness = s->underline_thickness, position = s->underline_position;
      ns_set_source_pixel (cr, fc->underline_defaulted_p ? base : fc->underline_color);
      // Straight underlines run from S's x over S's width. The WIDTH argument serves the wave, the
      // overline and the strike-through, which may cover a different stretch.
      double y = s->baseline + position;
      switch (fc->underline)
        {
        case FACE_DOUBLE_UNDER_LINE:
          // The upper line of the two sits one blank row above the lower one: with y 120 and
          // thickness 1 they fill rows 118 and 120. The lower line is the single underline's,
          // hence the fall through.
          fill_rect (cr, s->x, y - thickness - 1, s->width, thickness);
          [[fallthrough]];
        case FACE_UNDER_LINE:
          fill_rect (cr, s->x, y, s->width, thickness);
          break;
        default:
          {
            // Dots are as long as the line is thick and dashes three times that, with gaps of the
            // same length: thickness 2 gives 2 on and 2 off, or 6 on and 6 off.
            double dash = fc->underline == FACE_DOTTED_UNDER_LINE ? thickness : 3.0 * thickness;
            double pattern[2] = { dash, dash };
            cairo_save (cr);
            cairo_set_line_width (cr, thickness);
            // Starting the dash pattern at offset X ties it to the frame's columns when X is the
            // string's start, so it carries on unbroken from one string to the next.
            cairo_set_dash (cr, pattern, 2, x);
            // Cairo centres a stroke on its path, so half the thickness is added to make the line
            // cover the rows from y downward.
            cairo_move_to (cr, s->x, y + thickness / 2.0);
            cairo_line_to (cr, s->x + s->width, y + thickness / 2.0);
            cairo_stroke (cr);
            cairo_restore (cr);
          }
          break;
        }
    }

  if (fc->overline_p)
    {
      ns_set_source_pixel (cr, fc->overline_color_defaulted_p ? base : fc->overline_color);
      fill_rect (cr, x, s->y, width, 1);
    }
  if (fc->strike_through_p)
    {
      ns_set_source_pixel (cr, fc->strike_through_color_defaulted_p ? base
                                                                    : fc->strike_through_color);
      // The line crosses the middle of the first glyph, not of the row, so taller neighbours do
      // not move it. Ascent 12 and descent 4 put it at baseline - 12 + 7, five rows above the
      // baseline.
      int a = s->first_glyph->ascent, d = s->first_glyph->descent;
      fill_rect (cr, x, s->baseline - a + (a + d - 1) / 2, width, 1);
    }
}

// ---- Reliefs and boxes ----

// A relief in the rectangle X, Y, WIDTH, HEIGHT: sides HTHICK high and
// VTHICK wide where TOP, BOTTOM, LEFT and RIGHT ask, light above and left
// when RAISED (dark otherwise), the other two the other colour.
void
draw_relief (cairo_t *cr, glyph_string *s, double x, double y, double width, double height,
             int hthick, int vthick, bool raised, bool top, bool bottom, bool left, bool right)
{
  ns_output *o = FRAME_NS_OUTPUT (s->f);
  unsigned long base = s->face->use_box_color_for_shadows_p ? s->face->box_color
                                                             : s->face->background;
  if (s->mode == DRAW_CURSOR)
    base = frame_cursor_color (s->f);
  // A base of 0 stands for no colour, and gray gives both shades room to differ from it.
  if (!base)
    base = 0xFFBEBEBE;  // gray
  // Both shades are kept with the frame for the last base colour used and blended again only when
  // another base comes along.
  if (!o->relief_known || o->relief_base != base)
    {
      o->relief_known = true;
      o->relief_base = base;
      o->relief_light = blend (base, 255, 0.4);
      o->relief_dark = blend (base, 0, 0.4);
    }

  // The inner corners. A side that is not drawn takes no inset, so the adjoining sides run square
  // to the edge: with x 10, width 50, vthick 2 and only a left side, the inner edge runs from 12
  // to 60.
  double x1 = x + width, y1 = y + height;
  double ix0 = x + (left ? vthick : 0), ix1 = x1 - (right ? vthick : 0);
  double iy0 = y + (top ? hthick : 0), iy1 = y1 - (bottom ? hthick : 0);

  ns_set_source_pixel (cr, raised ? o->relief_light : o->relief_dark);
  if (top || left)
    {
      // Top and left form one polygon. Its ends slant from outer to inner corners, and the bottom
      // and right polygon below uses the same slants, so the two colours meet on a diagonal
      // without covering each other.
      cairo_move_to (cr, x, y);
      if (top)
        {
          cairo_line_to (cr, x1, y);
          cairo_line_to (cr, ix1, iy0);
        }
      cairo_line_to (cr, ix0, iy0);
      if (left)
        {
          cairo_line_to (cr, ix0, iy1);
          cairo_line_to (cr, x, y1);
        }
      cairo_close_path (cr);
      cairo_fill (cr);
    }
  ns_set_source_pixel (cr, raised ? o->relief_dark : o->relief_light);
  if (bottom || right)
    {
      cairo_move_to (cr, x1, y1);
      if (right)
        {
          cairo_line_to (cr, x1, y);
          cairo_line_to (cr, ix1, iy0);
        }
      cairo_line_to (cr, ix1, iy1);
      if (bottom)
        {
          cairo_line_to (cr, ix0, iy1);
          cairo_line_to (cr, x, y1);
        }
      cairo_close_path (cr);
      cairo_fill (cr);
    }

  // Thick reliefs get a dark outermost line, and their corners are cut.
  ns_set_source_pixel (cr, o->relief_dark);
  // Sides one pixel thick are skipped below, since the dark line would cover them whole. The lines
  // collect in one path that is stroked once.
  cairo_set_line_width (cr, 1);
  bool stroked = false;
  if (hthick > 1)
    for (auto [exists, ly] : { std::pair{ top, y + 0.5 }, std::pair{ bottom, y1 - 0.5 } })
      if (exists)
        {
          cairo_move_to (cr, x, ly);
          cairo_line_to (cr, x1, ly);
          stroked = true;
        }
  if (vthick > 1)
    for (auto [exists, lx] : { std::pair{ left, x + 0.5 }, std::pair{ right, x1 - 0.5 } })
      if (exists)
        {
          cairo_move_to (cr, lx, y + 0.5);
          cairo_line_to (cr, lx, y1 - 0.5);
          stroked = true;
        }
  if (stroked)
    cairo_stroke (cr);
  if (hthick > 1 && vthick > 1)
    {
      // One pixel is cut only where two drawn sides meet, so a relief that continues into the next
      // string keeps its square end.
      ns_set_source_pixel (cr, frame_background (s->f));
      if (top && left)
        fill_rect (cr, x, y, 1, 1);
      if (top && right)
        fill_rect (cr, x1 - 1, y, 1, 1);
      if (bottom && left)
        fill_rect (cr, x, y1 - 1, 1, 1);
      if (bottom && right)
        fill_rect (cr, x1 - 1, y1 - 1, 1, 1);
    }
}

// The last glyph of the row area that S covers, for its right box line.
const glyph *
last_glyph_of (const glyph_string *s)
{
  // An image string or a static composition comes from a single glyph of the row, however many
  // pieces it has.
  if (s->first_glyph->type == IMAGE_GLYPH || (s->cmp && !automatic_composition_p (s)))
    return s->first_glyph;
  if (automatic_composition_p (s))
    {
      // An automatic composition may take several glyphs of the row, all with the same id. The
      // walk goes on while a glyph's slice starts before S's last piece and stops at the end of
      // the area's used glyphs.
      const glyph *end = s->row->area_start[s->area] + s->row->area_used[s->area];
      const glyph *g = s->first_glyph;
      while (g + 1 < end && g[1].type == COMPOSITE_GLYPH && g[1].u.cmp.automatic
             && g[1].u.cmp.id == s->first_glyph->u.cmp.id
             && int (g[1].slice.cmp.from) < s->piece_to)
        g++;
      return g;
    }
  // Otherwise there is one code for each glyph: 3 codes end at the first glyph plus 2. Without
  // codes the first glyph itself is taken, not the one before it.
  return s->first_glyph + std::max (s->ncodes, 1) - 1;
}

void
draw_box_or_relief (cairo_t *cr, glyph_string *s)
{
  face *fc = s->face;
  struct window *w = s->w;
  // The right limit for the box: the window's full width for full-width rows of real windows, and
  // the end of S's own area otherwise.
  int last_x = s->row->full_width && !w->pseudo_window_p
                 ? frame_internal_border (s->f) + w->pixel_left + w->pixel_width
                 : window_box_right (w, row_area (s->area));
  // A box follows the string's fill but stops at the limit: with the limit at 800 and S at 700, a
  // fill of 150 ends at 800 and one of 50 at 750. A full-width row that fills to its end goes
  // right up to the limit.
  int right_x = s->row->full_width && s->fills_to_area_end
                  ? last_x
                  : std::min (last_x, s->x + s->fill_width);
  bool mouse = s->mode == DRAW_MOUSE_FACE;
  // Under the mouse highlight, side lines also close the box where the highlight begins and ends,
  // that is, where the neighbour is absent or in another mode.
  bool left_p = s->first_glyph->left_box_line_p || (mouse && (!s->prev || s->prev->mode != s->mode));
  bool right_p = last_glyph_of (s)->right_box_line_p
                 || (mouse && (!s->next || s->next->mode != s->mode));
  double x = s->x, y = s->y, width = right_x - s->x, height = s->height;
  int hw = std::abs (fc->box_horizontal_line_width), vw = std::abs (fc->box_vertical_line_width);
  if (fc->box == FACE_SIMPLE_BOX && fc->box_color)
    {
      ns_set_source_pixel (cr, fc->box_color);
      fill_rect (cr, x, y, width, hw);
      fill_rect (cr, x, y + height - hw, width, hw);
      if (left_p)
        fill_rect (cr, x, y, vw, height);
      if (right_p)
        fill_rect (cr, x + width - vw, y, vw, height);
    }
  else
    draw_relief (cr, s, x, y, width, height, hw, vw, fc->box == FACE_RAISED_BOX, true, true,
                 left_p, right_p);
}

// ---- Foregrounds ----

void
draw_char_foreground (glyph_string *s, bool with_background)
{
  // No cairo context is passed because the font's draw finds it in ns_text_context. A string_focus
  // must therefore be alive around this call.
  if (const font_driver *d = text_driver (s))
    d->draw (s, s->piece_from, s->ncodes, s->x + left_box_width (s), s->baseline, with_background);
}

// The component character I of static composition CMP.
int
component_char (const composition *cmp, int i)
{
  // With alternating characters and rules, the characters sit at even places of the key: component
  // 2 is element 4. Anything that is not a number reads as a space.
  lisp_value c = AREF (cmp->key, cmp->method == COMPOSITION_WITH_RULE_ALTCHARS ? i * 2 : i);
  return FIXNUMP (c) ? int (XFIXNUM (c)) : ' ';
}

int
fixnum_or_zero (lisp_value v)
{
  return FIXNUMP (v) ? int (XFIXNUM (v)) : 0;
}

// Draw the glyphs S takes from a composition. A static one is drawn piece by piece at its offsets,
// stored as x and y pairs with y counted upward from the baseline, and tab components are skipped.
// An automatic one is drawn from its glyph vector, in runs as long as possible.
void
draw_composite_foreground (cairo_t *cr, glyph_string *s)
{
  int x = s->x + left_box_width (s);
  if (s->font_missing)
    {
      // A composition can be drawn as several strings, each starting at another piece. Only the
      // one with the first piece draws the box, so it appears once.
      if (s->piece_from == 0)
        {
          ns_set_source_pixel (cr, frame_cursor_color (s->f));
          stroke_rect_inside (cr, x, s->y, s->width - 1, s->height - 1);
        }
      return;
    }
  const font_driver *d = text_driver (s);
  if (!d)
    return;
  if (automatic_composition_p (s))
    {
      lisp_value gstring = composition_gstring_from_id (s->first_glyph->u.cmp.id);
      if (!VECTORP (gstring))
        return;
      // J marks the start of a run of glyphs without adjustments, and PENDING adds up their
      // widths, so the whole run goes to the driver in one call.
      int j = s->piece_from, pending = 0, i = s->piece_from;
      for (; i < s->piece_to && LGSTRING_GLYPH_BASE + i < ASIZE (gstring); i++)
        {
          lisp_value g = AREF (gstring, LGSTRING_GLYPH_BASE + i);
          if (!VECTORP (g))
            break;
          lisp_value adjustment = AREF (g, LGLYPH_ADJUSTMENT);
          if (!VECTORP (adjustment) || ASIZE (adjustment) < 3)
            {
              pending += fixnum_or_zero (AREF (g, LGLYPH_WIDTH));
              continue;
            }
          // An adjusted glyph ends the run before it. At x 100, widths 7 and 8 followed by
          // adjustment [1 -2 6] draw the first two at 100, move x to 115, draw the third at 116
          // two rows up, and leave x at 121.
          if (j < i)
            {
              d->draw (s, j, i, x, s->baseline, false);
              x += pending;
            }
          d->draw (s, i, i + 1, x + fixnum_or_zero (AREF (adjustment, 0)),
                   s->baseline + fixnum_or_zero (AREF (adjustment, 1)), false);
          x += fixnum_or_zero (AREF (adjustment, 2));
          j = i + 1;
          pending = 0;
        }
      // The run still waiting when the loop ends, or when it met an element that is no glyph, is
      // drawn here.
      if (j < i)
        d->draw (s, j, i, x, s->baseline, false);
    }
  else if (s->cmp)
    for (int j = s->piece_from; j < s->piece_to; j++)
      if (component_char (s->cmp, j) != '\t')
        d->draw (s, j, j + 1, x + s->cmp->offsets[j * 2], s->baseline - s->cmp->offsets[j * 2 + 1],
                 false);
}

// The characters of glyphless glyph G's acronym into CHARS (at most
// eight); how many.
int
acronym_chars (const glyph &g, int chars[8])
{
  lisp_value table = Vglyphless_char_display;
  if (!CHAR_TABLE_P (table))
    return 0;
  lisp_value acronym;
  unsigned c = g.u.glyphless.ch;
  if (c > ns_max_glyphless_code && !g.u.glyphless.for_no_font)
    // A damaged glyph: no character, and none the table can look up.
    return 0;
  if (g.u.glyphless.for_no_font)
    {
      // A glyph that stands for a missing font takes its entry from the table's first extra slot;
      // the others look theirs up by character.
      lisp_char_table *t = XCHAR_TABLE (table);
      acronym = CHAR_TABLE_EXTRA_SLOTS (t) > 0 ? t->extras[0] : Qnil;
    }
  else
    acronym = CHAR_TABLE_REF (table, int (c));
  // An entry may be a cons, in which case its car is the one used. Whatever is still not a string
  // gives no characters, and the glyph's box stays empty.
  if (CONSP (acronym))
    acronym = XCAR (acronym);
  if (!STRINGP (acronym))
    return 0;
  // The count stops at 8, the size of CHARS. Multibyte strings are decoded a character at a time
  // and unibyte ones byte by byte.
  int n = 0;
  const unsigned char *p = SDATA (acronym), *end = p + SBYTES (acronym);
  while (p < end && n < 8)
    chars[n++] = STRING_MULTIBYTE (acronym) ? STRING_CHAR_ADVANCE (&p) : *p++;
  return n;
}

void
draw_glyphless_foreground (cairo_t *cr, glyph_string *s)
{
  const font_driver *d = text_driver (s);
  int x = s->x + left_box_width (s);
  uint32_t codes[8];
  // The driver's draw reads its codes from S, so each glyph's label is put there for a while. S's
  // own codes and padding must be back before returning, as the local array ends with this call.
  uint32_t *saved_codes = s->codes;
  bool saved_padding = s->padding;
  // The box's digits advance by their own widths.
  s->codes = codes;
  s->padding = false;
  for (const glyph *g = s->first_glyph; g < s->first_glyph + s->ncodes; g++)
    {
      // Method 3 writes the code in hexadecimal and method 2 the acronym. Other methods leave LEN
      // at 0; of these, 0 draws nothing and the rest get an empty box.
      int chars[8], len = 0;
      unsigned method = g->u.glyphless.method;
      if (method == 3)
        {
          char digits[8];
          len = ns_glyphless_hex_digits (g->u.glyphless.ch, digits);
          for (int i = 0; i < len; i++)
            chars[i] = digits[i];
        }
      else if (method == 2 && g->u.glyphless.len != 0)
        len = acronym_chars (*g, chars);
      if (d && len > 0)
        {
          for (int i = 0; i < len; i++)
            {
              // A character the font cannot encode is drawn as its glyph 0, which keeps the
              // label's length.
              unsigned code = d->encode_char ? d->encode_char (s->font, chars[i]) : 0;
              codes[i] = code == FONT_INVALID_CODE ? 0 : code;
            }
          // The label stands in two rows, the upper one longer when the count is odd: 4 characters
          // split as 2 and 2, 5 as 3 and 2. Each row has its own offset in the glyph.
          int upper = (len + 1) / 2;
          const auto &off = g->slice.glyphless;
          d->draw (s, 0, upper, x + off.upper_xoff, s->baseline + off.upper_yoff, false);
          d->draw (s, upper, len, x + off.lower_xoff, s->baseline + off.lower_yoff, false);
        }
      if (method != 0)
        {
          ns_set_source_pixel (cr, s->face->foreground);
          stroke_rect_inside (cr, x, s->baseline - g->ascent, g->pixel_width - 1,
                              g->ascent + g->descent - 1);
        }
      x += g->pixel_width;
    }
  s->codes = saved_codes;
  s->padding = saved_padding;
}

// Fill a stretch of blank space. Its decorations are drawn here only when the face has no box;
// with a box, ns_draw_glyph_string draws them after the box so that they lie over it.
void
draw_stretch (cairo_t *cr, glyph_string *s)
{
  face *fc = s->face;
  if (s->mode == DRAW_CURSOR && !x_stretch_cursor)
    {
      // The cursor covers one column at the stretch's start.
      int x = s->x, w = s->fill_width;
      // In an ordinary row the cursor sits at the left end, and whatever lies left of the text
      // area is cut off: x 90, width 50 and an area starting at 100 leave x 100 and width 40.
      bool reversed = s->row->reversed;
      if (!reversed)
        {
          int left = window_box_left (s->w, TEXT_AREA);
          if (x < left)
            {
              w -= left - x;
              x = left;
            }
        }
      else
        {
          // In a reversed row the cursor sits at the right end, so x first moves to that end. With
          // x 100, width 80 and a column of 8, x becomes 180 and then 172, and the rest fills 100
          // to 172.
          int right = window_box_right (s->w, TEXT_AREA);
          if (x + w > right)
            w = right - x;
          x += w;
        }
      int width = std::min (s->f->column_width, w);
      if (reversed)
        x -= width;
      ns_set_source_pixel (cr, frame_cursor_color (s->f));
      fill_rect (cr, x, s->y, width, s->height);
      // The part beside the cursor is painted too, as the cursor string covers the whole stretch.
      // Where the mouse highlight holds the cursor, it takes the highlight's background so that no
      // gap shows.
      if (width < w)
        {
          const face *rest = fc;
          if (s->row->mouse_face && cursor_in_mouse_face_p (s->w))
            {
              const face *mouse = FACE_FROM_ID_OR_NULL (s->f, MOUSE_FACE_ID);
              if (mouse)
                rest = mouse;
            }
          ns_set_source_pixel (cr, rest->background);
          fill_rect (cr, reversed ? s->x : x + width, s->y, w - width, s->height);
        }
    }
  else if (!s->background_done)
    {
      // This is skipped when a predecessor already had the background painted under its overhang;
      // filling again would erase those glyphs.
      int x = s->x, w = s->fill_width;
      if (s->area == TEXT_AREA && !s->row->mode_line)
        {
          int left = window_box_left (s->w, TEXT_AREA);
          if (x < left)
            {
              w -= left - x;
              x = left;
            }
        }
      if (s->stippled && !s->row->stipple)
        s->row->stipple = true;
      if (w > 0)
        {
          if (s->mode == DRAW_CURSOR)
            {
              ns_set_source_pixel (cr, frame_cursor_color (s->f));
              fill_rect (cr, x, s->y, w, s->height);
            }
          else if (s->stippled)
            fill_stipple (cr, s->f, fc, x, s->y, w, s->height);
          else
            {
              ns_set_source_pixel (cr, fc->background);
              fill_rect (cr, x, s->y, w, s->height);
            }
        }
      s->background_done = true;
    }
  if (fc->box == FACE_NO_BOX)
    draw_text_decoration (cr, s, fc, decoration_color (s), s->fill_width, s->x);
}

// The margins around tab-bar and tool-bar buttons: MARGIN is an integer
// for both or (X . Y).
void
button_margins (lisp_value margin, int *ex, int *ey)
{
  // Any other value leaves *EX and *EY as they were, so callers set them beforehand.
  if (FIXNUMP (margin))
    *ex = *ey = int (XFIXNUM (margin));
  else if (CONSP (margin) && FIXNUMP (XCAR (margin)) && FIXNUMP (XCDR (margin)))
    {
      *ex = int (XFIXNUM (XCAR (margin)));
      *ey = int (XFIXNUM (XCDR (margin)));
    }
}

// Draw S's slice of an image: background, pixels, decorations, relief and cursor outline, in that
// order, so that each lies over the ones before it.
void
draw_image_string (cairo_t *cr, glyph_string *s)
{
  image *img = s->img;
  face *fc = s->face;
  if (!img)
    return;
  int y = s->baseline - image_ascent (img, fc, s->slice.height, s->slice.y);
  int x = s->x;
  if (fc->box != FACE_NO_BOX && s->first_glyph->left_box_line_p && s->slice.x == 0)
    x += std::max (fc->box_vertical_line_width, 0);
  // The background starts before the margin is added to x, so that it covers the margin as well.
  double bg_x = x;
  double bg_y = s->y + (fc->box_horizontal_line_width > 0 && s->slice.y != 0
                          ? fc->box_horizontal_line_width
                          : 0);
  // Margins belong to the image's outer edges, so only slices that touch the left or top edge are
  // moved by them.
  if (s->slice.x == 0)
    x += img->margin_x;
  if (s->slice.y == 0)
    y += img->margin_y;

  ns_set_source_pixel (cr, fc->background);
  double deco_x = x, deco_width = s->slice.width;
  // When the pixels may leave part of the string bare, because of a taller row, margins, a mask, a
  // missing pixmap or extra width, the whole string is filled. Otherwise only the slice is, and
  // background_done stays as it was; the cursor outline below reads it to pick its rectangle.
  if (s->height > s->slice.height || img->margin_x || img->margin_y || img->mask || !img->pixmap
      || s->width != s->fill_width)
    {
      fill_rect (cr, bg_x, bg_y, s->fill_width, s->height);
      s->background_done = true;
      deco_x = bg_x;
      deco_width = s->fill_width;
    }
  else
    fill_rect (cr, x, y, s->slice.width, s->slice.height);

  if (img->pixmap)
    if (cairo_surface_t *pixels = ns_image_surface (img->pixmap, img->mask))
      {
        const auto &t = img->pixmap->transform ();
        // The transform's rows are in cairo's own order, xx yx, xy yy, x0 y0. An image point (px,
        // py) thus lands at x = t[0][0] * px + t[1][0] * py + t[2][0].
        cairo_matrix_t m = { t[0][0], t[0][1], t[1][0], t[1][1], t[2][0], t[2][1] };
        cairo_save (cr);
        // The clip is set before the translation and the transform, while coordinates are still
        // frame pixels; it keeps the other slices from showing.
        cairo_rectangle (cr, x, y, s->slice.width, s->slice.height);
        cairo_clip (cr);
        // The origin moves to where the whole image would begin: a slice at 30 drawn at x 200 puts
        // the image's origin at 170.
        cairo_translate (cr, x - s->slice.x, y - s->slice.y);
        // A transform that flattens the image shows nothing.
        if (m.xx * m.yy - m.xy * m.yx != 0)
          {
            // Cairo puts a context into a lasting error state when given a matrix that cannot be
            // inverted, and nothing more could be drawn with it. That is why the determinant is
            // tested first.
            cairo_transform (cr, &m);
            cairo_pattern_t *pattern = cairo_pattern_create_for_surface (pixels);
            cairo_pattern_set_filter (pattern, img->pixmap->smoothing () ? CAIRO_FILTER_GOOD
                                                                         : CAIRO_FILTER_NEAREST);
            cairo_set_source (cr, pattern);
            cairo_paint (cr);
            cairo_pattern_destroy (pattern);
          }
        cairo_restore (cr);
      }

  bool cursor_mode = s->mode == DRAW_CURSOR;
  draw_text_decoration (cr, s, fc, cursor_mode ? fc->background : fc->foreground,
                        int (deco_width), int (deco_x));

  if (img->relief || s->mode == DRAW_IMAGE_RAISED || s->mode == DRAW_IMAGE_SUNKEN)
    {
      bool tab_bar = fc->id == TAB_BAR_FACE_ID, tool_bar = fc->id == TOOL_BAR_FACE_ID;
      int th;
      bool raised;
      if (s->mode == DRAW_IMAGE_RAISED || s->mode == DRAW_IMAGE_SUNKEN)
        {
          // Button modes take their thickness from the tab bar's or tool bar's setting. A negative
          // setting means 1, and the upper bound keeps the sums below within an int.
          intmax_t relief = tab_bar ? tab_bar_button_relief : tool_bar_button_relief;
          th = relief < 0 ? 1 : int (std::min<intmax_t> (relief, 1000000));
          raised = s->mode == DRAW_IMAGE_RAISED;
        }
      else
        {
          // The image's own relief holds both facts: its size is the thickness, and its sign tells
          // raised from sunken.
          th = std::abs (img->relief);
          raised = img->relief > 0;
        }
      int ex = 0, ey = 0;
      if (tab_bar)
        {
          // On the tab bar the relief lies within the margin: margin 4 and thickness 1 leave 3,
          // and adding the thickness again below puts the outer edge 4 pixels out. On the tool bar
          // it is added to the margin, giving 5.
          button_margins (Vtab_bar_button_margin, &ex, &ey);
          ex -= th;
          ey -= th;
        }
      else if (tool_bar)
        button_margins (Vtool_bar_button_margin, &ex, &ey);
      // A side is drawn only where the slice reaches that edge of the image, so an image shown in
      // slices gets one relief around the whole.
      bool left = s->slice.x == 0, top = s->slice.y == 0;
      bool right = s->slice.x + s->slice.width == img->width;
      bool bottom = s->slice.y + s->slice.height == img->height;
      int x0 = x - (left ? th + ex : 0), y0 = y - (top ? th + ey : 0);
      int x1 = x + s->slice.width + (right ? th + ex : 0);
      int y1 = y + s->slice.height + (bottom ? th + ey : 0);
      draw_relief (cr, s, x0, y0, x1 - x0, y1 - y0, th, th, raised, top, bottom, left, right);
    }

  if (cursor_mode)
    {
      // The cursor on an image is an outline, so the image stays visible. Insetting the path by
      // half the line width keeps the line inside the rectangle: a line of 3 is inset by 1.5.
      ns_set_source_pixel (cr, frame_cursor_color (s->f));
      int line = img->relief ? std::abs (img->relief) : 1;
      double rx = s->background_done ? bg_x : x, ry = s->background_done ? bg_y : y;
      double rw = s->background_done ? s->fill_width : s->slice.width;
      double rh = s->background_done ? s->height : s->slice.height;
      cairo_set_line_width (cr, line);
      cairo_rectangle (cr, rx + line / 2.0, ry + line / 2.0, rw - line, rh - line);
      cairo_stroke (cr);
    }
}

// Draw the foreground of neighbour P again in this context: its
// overhang reaches into the string being drawn.
void
draw_neighbour_foreground (cairo_t *cr, glyph_string *p)
{
  // Only characters and compositions are drawn again; the other kinds are left out. P is drawn at
  // its own position, and the caller's clip limits it to the part inside the other string.
  if (p->first_glyph->type == CHAR_GLYPH)
    draw_char_foreground (p, false);
  else if (p->first_glyph->type == COMPOSITE_GLYPH)
    draw_composite_foreground (cr, p);
}

void
clip_to (cairo_t *cr, const native_rectangle &r)
{
  // Cairo intersects a new clip with the current one, so a second call narrows the first. Widening
  // it again takes a cairo_restore.
  cairo_rectangle (cr, r.x, r.y, r.width, r.height);
  cairo_clip (cr);
}

// The part of R inside S's own rectangle; empty when none.
native_rectangle
narrowed_to_string (const native_rectangle &r, const glyph_string *s)
{
  // A clip from 0 to 500 and a string at 100 of width 60 give 100 to 160. Rectangles that do not
  // meet give size 0 instead of a negative one.
  double x0 = std::max (r.x, double (s->x)), y0 = std::max (r.y, double (s->y));
  double x1 = std::min (r.x + r.width, double (s->x + s->width));
  double y1 = std::min (r.y + r.height, double (s->y + s->height));
  return { x0, y0, std::max (x1 - x0, 0.0), std::max (y1 - y0, 0.0) };
}

// The premultiplied copy of an image's pixels kept with the image, and the stamps of the pixels
// and mask it was made from. It holds a reference to SURFACE, which release_image_form gives up.
struct image_form
{
  cairo_surface_t *surface;
  uint64_t pixels_stamp, mask_stamp;
};

void
release_image_form (void *form)
{
  auto *f = static_cast<image_form *> (form);
  cairo_surface_destroy (f->surface);
  delete f;
}

} // namespace

// ---- The slots ----

void
ns_draw_glyph_string (glyph_string *s)
{
  // The order here matters: backgrounds of the successors reached, then S's own background and box
  // when it holds characters, then its contents, and last the glyphs of neighbours that reach into
  // it. Each step draws over the one before.
  unsigned kind = s->first_glyph->type;
  if (kind > STRETCH_GLYPH || unsigned (s->mode) > DRAW_IMAGE_SUNKEN)
    tolva_abort ();

  // The backgrounds of the strings this one's right overhang reaches go
  // first, so that they do not cover its glyphs afterwards.
  if (s->next && s->right_overhang && !s->overlap)
    {
      // PASSED counts the pixels right of S already covered. An overhang of 10 over successors 6
      // and 8 wide reaches both, since 6 is still below 10, and stops before the third.
      int passed = 0;
      for (glyph_string *next = s->next; next && passed < s->right_overhang;
           passed += next->width, next = next->next)
        if (next->first_glyph->type != IMAGE_GLYPH)
          {
            // The successor is drawn with its own face and clip. The background_done flag this
            // leaves set stops its own turn from painting over S's overhang. Images are passed
            // over, as draw_image_string does not look at that flag before filling.
            set_drawing_state (next);
            int n = get_glyph_string_clip_rects (next, next->clip_rects, 2);
            next->clip_count = n;
            {
              string_focus focus (next, next->clip_rects, n);
              if (next->first_glyph->type == STRETCH_GLYPH)
                draw_stretch (focus.cr (), next);
              else
                draw_background (focus.cr (), next, true);
            }
            next->clip_count = 0;
          }
    }

  set_drawing_state (s);

  // A box around characters goes under their overhangs.
  bool box_drawn = false;
  if (!s->overlap && s->face->box != FACE_NO_BOX
      && (kind == CHAR_GLYPH || kind == COMPOSITE_GLYPH))
    {
      // This pass has its own clip rectangles, fetched before those in S may be narrowed below.
      // Forcing the background here marks it done, so the main pass does not cover the box again.
      native_rectangle clips[2];
      int n = get_glyph_string_clip_rects (s, clips, 2);
      string_focus focus (s, clips, n);
      draw_background (focus.cr (), s, true);
      draw_box_or_relief (focus.cr (), s);
      box_drawn = true;
    }

  int n = get_glyph_string_clip_rects (s, s->clip_rects, 2);
  s->clip_count = n;
  if (n > 0 && !s->clip_first && !s->clip_last
      && ((s->prev && s->prev->mode != s->mode && s->left_overhang)
          || (s->next && s->next->mode != s->mode && s->right_overhang)))
    // A neighbour in another mode keeps its own look: no overhang
    // into it.
    s->clip_rects[0] = narrowed_to_string (s->clip_rects[0], s);

  {
    string_focus focus (s, s->clip_rects, n);
    cairo_t *cr = focus.cr ();
    switch (kind)
      {
      case CHAR_GLYPH:
      case COMPOSITE_GLYPH:
        // Later pieces of a static composition lie over the first one's background. Marking theirs
        // done keeps them from covering the pieces already drawn, and also tells the cases below
        // not to ask for a background.
        if (s->overlap || (kind == COMPOSITE_GLYPH && s->piece_from > 0
                           && !automatic_composition_p (s)))
          s->background_done = true;
        else
          draw_background (cr, s, kind == COMPOSITE_GLYPH);
        if (kind == COMPOSITE_GLYPH)
          draw_composite_foreground (cr, s);
        else
          draw_char_foreground (s, !s->overlap && !s->background_done);
        draw_text_decoration (cr, s, s->face, decoration_color (s), s->width, s->x);
        break;
      case GLYPHLESS_GLYPH:
        if (s->overlap)
          s->background_done = true;
        else
          draw_background (cr, s, false);
        draw_glyphless_foreground (cr, s);
        draw_text_decoration (cr, s, s->face, decoration_color (s), s->width, s->x);
        break;
      case IMAGE_GLYPH:
        draw_image_string (cr, s);
        break;
      case STRETCH_GLYPH:
        draw_stretch (cr, s);
        break;
      }
    // Boxes around images, stretches and glyphless glyphs go over their contents, unlike those
    // around characters, which were drawn first.
    if (!box_drawn && !s->overlap && s->face->box != FACE_NO_BOX)
      draw_box_or_relief (cr, s);
    if (s->face->box != FACE_NO_BOX && kind == STRETCH_GLYPH)
      // Over the box.
      draw_text_decoration (cr, s, s->face, decoration_color (s), s->fill_width, s->x);
  }

  // Neighbours drawn in another mode whose glyphs reach into this string
  // show them again over its background, in its mode.  Most strings have
  // none: the frame is focused only when one is found.
  auto reaching_neighbours = [s] (auto &&visit) {
    // All strings on both sides are looked at, since a long overhang can cross more than its
    // direct neighbour. One at 80 of width 20 with overhang 3 ends at 103 and reaches into a
    // string at 100.
    for (glyph_string *p = s->prev; p; p = p->prev)
      if (p->mode != s->mode && p->x + p->width + p->right_overhang > s->x)
        visit (p, false);
    for (glyph_string *p = s->next; p; p = p->next)
      if (p->mode != s->mode && p->x - p->left_overhang < s->x + s->width)
        visit (p, true);
  };
  bool reached = false;
  reaching_neighbours ([&] (glyph_string *, bool) { reached = true; });
  if (reached)
    {
      // No clip is given here because each neighbour sets its own within a save and restore.
      string_focus focus (s, nullptr, 0);
      cairo_t *cr = focus.cr ();
      native_rectangle own = { double (s->x), double (s->y), double (s->width),
                               double (s->height) };
      reaching_neighbours ([&] (glyph_string *p, bool after) {
        // The neighbour borrows S's mode for this drawing only. It must get its own back, or its
        // own turn would show it in the wrong look.
        draw_mode saved = p->mode;
        p->mode = s->mode;
        cairo_save (cr);
        clip_to (cr, own);
        // S's own rectangle is not enough when the row is partly hidden, so the string's clip
        // narrows it further.
        if (s->clip_count > 0)
          {
            native_rectangle clip;
            get_glyph_string_clip_rect (s, &clip);
            clip_to (cr, clip);
          }
        draw_neighbour_foreground (cr, p);
        cairo_restore (cr);
        p->mode = saved;
        if (after)
          p->clip_first = s->next;
      });
    }

  s->clip_count = 0;
}

// Work out how far S's ink reaches past its width on the right and before its start on the left.
// Where there is no way to measure, S's overhangs are left as they were.
void
ns_compute_glyph_string_overhangs (glyph_string *s)
{
  font_metrics m {};
  if (s->cmp && !automatic_composition_p (s))
    {
      // Static compositions carry their own measures: width 10, right bearing 13 and left bearing
      // -2 give overhangs of 3 and 2. Unlike below, the results are not held at 0, so ink that
      // ends short of the width gives a negative overhang.
      s->right_overhang = s->cmp->rbearing - s->cmp->pixel_width;
      s->left_overhang = -s->cmp->lbearing;
      return;
    }
  if (s->first_glyph->type == CHAR_GLYPH)
    {
      const font_driver *d = s->font ? s->font->data.driver : nullptr;
      if (!d || !d->text_extents || !s->codes)
        return;
      d->text_extents (s->font, s->codes, s->ncodes, &m);
    }
  else if (automatic_composition_p (s))
    {
      lisp_value gstring = composition_gstring_from_id (s->first_glyph->u.cmp.id);
      if (!VECTORP (gstring))
        return;
      composition_gstring_width (gstring, s->piece_from, s->piece_to, &m);
    }
  else
    return;
  // Ink that stays inside the width counts as no overhang: width 9, right bearing 11 and left
  // bearing 1 give 2 on the right and 0 on the left.
  s->right_overhang = m.rbearing > m.width ? m.rbearing - m.width : 0;
  s->left_overhang = m.lbearing < 0 ? -m.lbearing : 0;
}

// ---- Helpers others call ----

int
ns_glyphless_hex_digits (unsigned code, char buf[8])
{
  // A glyph's 25 bits can hold more than a character: such a code would
  // need more digits than the box has room for.
  code = std::min (code, ns_max_glyphless_code);
  static const char hex[] = "0123456789ABCDEF";
  // Codes are padded with zeros to 4 or 6 digits: 0xE9 becomes 00E9 and 0x1F600 becomes 01F600.
  // The final null makes at most 7 characters, within BUF's 8.
  int len = code < 0x10000 ? 4 : 6;
  for (int i = len - 1; i >= 0; i--, code >>= 4)
    buf[i] = hex[code & 0xF];
  buf[len] = '\0';
  return len;
}

// The surface returned belongs to IMAGE, so callers do not destroy it. It is made again when the
// stamp of the pixels or the mask has changed, and the result is null when cairo cannot make one.
cairo_surface_t *
ns_image_surface (TolvaImage *image, TolvaImage *mask)
{
  uint64_t pixels_stamp = image->stamp (), mask_stamp = mask ? mask->stamp () : 0;
  auto *form = static_cast<image_form *> (image->drawn_form ());
  if (form && form->pixels_stamp == pixels_stamp && form->mask_stamp == mask_stamp)
    return form->surface;

  int width = image->width (), height = image->height ();
  cairo_surface_t *surface = cairo_image_surface_create (CAIRO_FORMAT_ARGB32, width, height);
  // Cairo reports failure through the status of a surface object and does not return null, so the
  // status is what has to be tested.
  if (cairo_surface_status (surface) != CAIRO_STATUS_SUCCESS)
    {
      cairo_surface_destroy (surface);
      return nullptr;
    }
  // Cairo wants a flush before its pixels are written directly and a mark_dirty afterwards, or it
  // may go on using stale contents.
  cairo_surface_flush (surface);
  unsigned char *data = cairo_image_surface_get_data (surface);
  int stride = cairo_image_surface_get_stride (surface);
  // Read through const views: reading must not count as a change.
  const TolvaImage &pixels = *image;
  // A mask of another size is ignored, since its rows could not be read pixel for pixel beside the
  // image's.
  const TolvaImage *alpha = mask && mask->width () == width && mask->height () == height ? mask
                                                                                          : nullptr;
  for (int y = 0; y < height; y++)
    {
      const uint32_t *in = pixels.row (y);
      const uint32_t *mask_row = alpha ? alpha->row (y) : nullptr;
      // Rows are found by cairo's stride, which may be longer than the pixels need. The cast keeps
      // the offset of a large image from overflowing an int.
      auto *out = reinterpret_cast<uint32_t *> (data + ptrdiff_t (y) * stride);
      for (int x = 0; x < width; x++)
        {
          uint32_t p = in[x];
          unsigned a = p >> 24;
          // Mask and pixel alpha multiply: 200 under a mask of 128 gives 200 * 128 / 255 = 100.
          if (mask_row)
            a = a * (mask_row[x] >> 24) / 255;
          if (a == 255)
            out[x] = p;
          else
            {
              // Cairo's ARGB32 holds colours already multiplied by alpha. Adding 127 rounds to
              // nearest: channel 200 at alpha 128 gives (25600 + 127) / 255 = 100. Opaque pixels
              // would come out unchanged, so they are copied as they are above.
              auto premultiply = [a] (uint32_t c) { return (c * a + 127) / 255; };
              out[x] = a << 24 | premultiply ((p >> 16) & 0xFF) << 16
                       | premultiply ((p >> 8) & 0xFF) << 8 | premultiply (p & 0xFF);
            }
        }
    }
  cairo_surface_mark_dirty (surface);
  // The form goes to the image together with the function that frees it, which gives up the
  // surface reference created above.
  image->set_drawn_form (new image_form{ surface, pixels_stamp, mask_stamp }, release_image_form);
  return surface;
}
