// The text of GUI frames: glyph runs shown with cairo in a font made from
// the font-object's file and face index, one per font-object, kept with it
// until it closes.

#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "faces_fonts/face.h"
#include "faces_fonts/font.h"
#include "faces_fonts/font_driver.h"
#include "macos_gui/nsterm.h"
#include "macos_gui/nsterm_draw.h"
#include "macos_gui/nsterm_draw_glyphs.h"
#include "redisplay_output/redisplay_interface.h"

cairo_t *ns_text_context;

namespace {

// The cairo font of one font-object, and what it was made from: a
// font-object collected without being closed may leave its address to a
// new one, which then must not draw with this font.
struct cairo_font_entry
{
  cairo_scaled_font_t *scaled;
  std::string file;
  int index, pixel_size;
  bool antialias;
};

std::unordered_map<const font_object *, cairo_font_entry> cairo_fonts;

lisp_value
extra_property (font_object *font, lisp_value key, bool *found)
{
  lisp_value cell = Fassq (key, font->props[FONT_EXTRA_INDEX]);
  *found = CONSP (cell);
  return *found ? XCDR (cell) : Qnil;
}

void
drop_entry (cairo_font_entry &e)
{
  if (e.scaled)
    cairo_scaled_font_destroy (e.scaled);
  e.scaled = nullptr;
}

// FONT's cairo font, made on first use; null when it has no file or cairo
// cannot open it.
cairo_scaled_font_t *
cairo_font (font_object *font)
{
  lisp_value file = font->props[FONT_FILE_INDEX];
  if (!STRINGP (file))
    return nullptr;
  bool found;
  lisp_value index_value = extra_property (font, QCindex, &found);
  int index = FIXNUMP (index_value) ? int (XFIXNUM (index_value)) : 0;
  lisp_value antialias_value = extra_property (font, intern (":antialias"), &found);
  bool antialias = !found || !NILP (antialias_value);
  int pixel_size = font->data.pixel_size;
  std::string_view name (SSDATA (file), size_t (SBYTES (file)));

  auto it = cairo_fonts.find (font);
  if (it != cairo_fonts.end ())
    {
      cairo_font_entry &e = it->second;
      if (e.file == name && e.index == index && e.pixel_size == pixel_size
          && e.antialias == antialias)
        return e.scaled;
      drop_entry (e);
      cairo_fonts.erase (it);
    }
  std::string path (name);

  FcPattern *pattern = FcPatternCreate ();
  FcPatternAddString (pattern, FC_FILE, reinterpret_cast<const FcChar8 *> (path.c_str ()));
  FcPatternAddInteger (pattern, FC_INDEX, index);
  cairo_font_face_t *face = cairo_ft_font_face_create_for_pattern (pattern);
  FcPatternDestroy (pattern);
  cairo_matrix_t size = { double (pixel_size), 0, 0, double (pixel_size), 0, 0 };
  cairo_matrix_t identity = { 1, 0, 0, 1, 0, 0 };
  cairo_font_options_t *options = cairo_font_options_create ();
  // Whole-pixel metrics, as layout measured the glyphs.
  cairo_font_options_set_hint_metrics (options, CAIRO_HINT_METRICS_ON);
  if (!antialias)
    cairo_font_options_set_antialias (options, CAIRO_ANTIALIAS_NONE);
  cairo_scaled_font_t *scaled = cairo_scaled_font_create (face, &size, &identity, options);
  cairo_font_options_destroy (options);
  // The scaled font holds its face.
  cairo_font_face_destroy (face);
  if (cairo_scaled_font_status (scaled) != CAIRO_STATUS_SUCCESS)
    {
      cairo_scaled_font_destroy (scaled);
      scaled = nullptr;
    }
  cairo_fonts.emplace (font, cairo_font_entry{ scaled, std::move (path), index, pixel_size,
                                               antialias });
  return scaled;
}

// The advance of glyph CODE of FONT in whole pixels.
int
glyph_advance (font_object *font, unsigned code)
{
  const font_driver *driver = font->data.driver;
  if (!driver || !driver->text_extents)
    return 0;
  font_metrics m;
  driver->text_extents (font, &code, 1, &m);
  return m.width;
}

} // namespace

int
ns_font_draw (void *glyph_string, int from, int to, int x, int y, bool with_background)
{
  auto *s = static_cast<struct glyph_string *> (glyph_string);
  int n = to - from;
  font_object *font = s->font;
  if (n <= 0 || !font || !s->codes)
    return 0;
  ns_output *o = FRAME_NS_OUTPUT (s->f);
  face *fc = s->face;
  unsigned long cursor = ns_color_to_pixel (o->cursor_color);
  bool cursor_mode = s->mode == DRAW_CURSOR;

  cairo_t *cr = ns_text_context;
  bool own = !cr;
  if (own)
    cr = ns_focus (s->f, nullptr, 0);

  if (with_background)
    {
      unsigned long bg = !cursor_mode ? fc->background
                         : fc->background == cursor ? fc->foreground
                                                    : cursor;
      ns_set_source_pixel (cr, bg);
      cairo_rectangle (cr, x, y - font->data.ascent, s->width, font->data.height);
      cairo_fill (cr);
    }

  // Codes are 32 bits all the way: a font may have more glyphs than 16
  // bits number.
  static std::vector<cairo_glyph_t> run;
  run.resize (size_t (n));
  int pen = 0;
  for (int i = 0; i < n; i++)
    {
      unsigned code = s->codes[from + i];
      run[size_t (i)] = { code, double (x + pen), double (y) };
      pen += s->padding ? 1 : glyph_advance (font, code);
    }

  if (cairo_scaled_font_t *scaled = cairo_font (font))
    {
      unsigned long fg = !cursor_mode ? fc->foreground
                         : fc->background == cursor ? fc->background
                                                    : ns_color_to_pixel (o->background_color);
      ns_set_source_pixel (cr, fg);
      cairo_set_scaled_font (cr, scaled);
      cairo_show_glyphs (cr, run.data (), n);
      if (fc->overstrike)
        {
          // Bold the font lacks: the glyphs once more a pixel to the right.
          for (cairo_glyph_t &g : run)
            g.x += 1;
          cairo_show_glyphs (cr, run.data (), n);
        }
    }
  if (own)
    ns_unfocus (s->f, cr);
  return n;
}

void
ns_font_close (font_object *font)
{
  auto it = cairo_fonts.find (font);
  if (it != cairo_fonts.end ())
    {
      drop_entry (it->second);
      cairo_fonts.erase (it);
    }
  ftfont_driver ()->close_font (font);
}
