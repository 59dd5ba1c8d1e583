// Glyph strings drawn on a GUI frame of a private Xvfb, into a back buffer
// that is an image surface whose pixels the tests read: glyphless hex
// boxes, underlines, reliefs and boxes, the backgrounds that overhangs and
// extended faces ask for, stipples, images with their transforms, and the
// glyph codes that reach cairo.

#include <gtest/gtest.h>

#include <cairo.h>

#include <string>
#include <vector>

#include "display_layout/window_box.h"
#include "faces_fonts/composite.h"
#include "faces_fonts/face.h"
#include "faces_fonts/font.h"
#include "faces_fonts/font_driver.h"
#include "frames_windows/window.h"
#include "images/image.h"
#include "images/native_image.h"
#include "lisp_test.h"
#include "macos_gui/nsterm.h"
#include "macos_gui/nsterm_draw.h"
#include "macos_gui/nsterm_draw_glyphs.h"
#include "redisplay_output/redisplay_interface.h"
#include "terminals/terminal.h"
#include "xvfb_server.h"

// The glyph runs that reach cairo (the test binary links with
// --wrap=cairo_show_glyphs).  While drawing_glyph_codes_only is set they
// are only recorded: a code no font has would put the context in error.
struct shown_glyph
{
  unsigned long index;
  double x, y;
};
// One entry for each call of cairo_show_glyphs, in drawing order. Runs pile up until a test clears
// them, so a test that draws in a loop clears them before it counts.
static std::vector<std::vector<shown_glyph>> shown_runs;
static bool drawing_glyph_codes_only;

extern "C" void __real_cairo_show_glyphs (cairo_t *cr, const cairo_glyph_t *glyphs, int n);

// The linker sends calls of cairo_show_glyphs here and binds the __real_ name to the library's own
// function. Both need C linkage, since the linker matches the plain symbol names. The glyphs are
// copied because the caller's array need not outlive the call.
extern "C" void
__wrap_cairo_show_glyphs (cairo_t *cr, const cairo_glyph_t *glyphs, int n)
{
  std::vector<shown_glyph> run;
  for (int i = 0; i < n; i++)
    run.push_back ({ glyphs[i].index, glyphs[i].x, glyphs[i].y });
  shown_runs.push_back (run);
  if (!drawing_glyph_codes_only)
    __real_cairo_show_glyphs (cr, glyphs, n);
}

namespace {

// The server is a local static: it starts at the first call, later tests share it, and it ends
// with the process. An empty name means that it did not start.
const xvfb_server &
draw_glyphs_server ()
{
  static xvfb_server server;
  return server;
}

// Packed colours as the frame reads them back: 0xAARRGGBB.
constexpr uint32_t white = 0xFFFFFFFF, red = 0xFFFF0000, blue = 0xFF0000FF,
                   yellow = 0xFFFFFF00, green = 0xFF00FF00, black = 0xFF000000;

// Each test runs SetUp, builds glyph strings with make_string, draws them with
// ns_draw_glyph_string and reads the result through pixel_at or shown_runs. The frame outlives the
// single test, while the image it draws into is made and destroyed around each one.
class DrawGlyphsTest : public testing::Test
{
protected:
  void SetUp () override
  {
    // Skipping returns from SetUp with f still null, which is how TearDown knows that there is no
    // buffer to put back.
    if (draw_glyphs_server ().name ().empty ())
      GTEST_SKIP () << "Xvfb could not start";
    Vdata_directory = Fexpand_file_name (build_string ("etc/"), Qnil);
    // Another test of the binary may have loaded the library without faces.
    if (NILP (Ffboundp (intern ("make-face"))))
      for (const char *file : { "subr", "backquote", "simple", "window", "faces" })
        Fload (build_string ((std::string ("lisp/") + file + ".tl").c_str ()), Qnil, Qt, Qt, Qt);
    ASSERT_NE (ns_term_init (build_string (draw_glyphs_server ().name ().c_str ())), nullptr);
    // The frame is held in a Lisp variable, so the first test creates it and later ones find it
    // there. The variable also keeps it reachable for the garbage collector.
    lisp_value kept = intern ("draw-glyphs-test--frame");
    if (NILP (Fboundp (kept)) || !FRAMEP (Fsymbol_value (kept)))
      Fset (kept, Fx_create_frame (eval_string (
                    "'((name . \"G\") (font . \"DejaVu Sans Mono-12\") (width . 40)"
                    " (height . 10) (menu-bar-lines . 0) (tool-bar-lines . 0)"
                    " (foreground-color . \"Black\") (background-color . \"White\"))")));
    frame = Fsymbol_value (kept);
    f = XFRAME (frame);
    w = XWINDOW (f->selected_window);

    // The frame draws into an image whose pixels the tests read.
    ns_output *o = FRAME_NS_OUTPUT (f);
    // The frame's own buffer is set aside, not destroyed, and its size goes with it, because the
    // drawing code sees the three fields together. TearDown restores the same three.
    saved_buffer = o->back_buffer;
    saved_width = o->back_width;
    saved_height = o->back_height;
    // At least one pixel each way, so that the surface is never empty even if the frame reports no
    // size.
    o->back_width = std::max (f->pixel_width, 1);
    o->back_height = std::max (f->pixel_height, 1);
    o->back_buffer = cairo_image_surface_create (CAIRO_FORMAT_ARGB32, o->back_width,
                                                 o->back_height);
    // A new ARGB32 surface is transparent black. Painting it white gives the tests a known colour
    // wherever nothing was drawn.
    paint_all (white);
    shown_runs.clear ();
    drawing_glyph_codes_only = false;
  }

  void TearDown () override
  {
    // TearDown also runs after a skipped or failed SetUp, when nothing has been saved yet.
    if (!f)
      return;
    ns_output *o = FRAME_NS_OUTPUT (f);
    // The test's image is destroyed before the saved pointer overwrites the only reference to it.
    cairo_surface_destroy (o->back_buffer);
    o->back_buffer = saved_buffer;
    o->back_width = saved_width;
    o->back_height = saved_height;
    drawing_glyph_codes_only = false;
  }

  void paint_all (uint32_t color)
  {
    cairo_t *cr = cairo_create (FRAME_NS_OUTPUT (f)->back_buffer);
    ns_set_source_pixel (cr, color);
    cairo_paint (cr);
    cairo_destroy (cr);
  }

  uint32_t pixel_at (int x, int y)
  {
    cairo_surface_t *s = FRAME_NS_OUTPUT (f)->back_buffer;
    // Cairo may hold back drawing, so the surface must be flushed before its memory is read
    // directly.
    cairo_surface_flush (s);
    const unsigned char *data = cairo_image_surface_get_data (s);
    // The stride counts bytes, so the row offset is added to the byte pointer before the cast; a
    // pixel takes 4 bytes. X and Y are frame pixels, and the caller keeps them inside the buffer.
    return *reinterpret_cast<const uint32_t *> (data + y * cairo_image_surface_get_stride (s)
                                                + x * 4);
  }

  // The realized face of face NAME.
  face *named (const char *name)
  {
    return FACE_FROM_ID_OR_NULL (f, lookup_named_face (nullptr, f, intern (name), true));
  }

  // The realized face of a new face NAME with attributes ATTRS (a plist).
  // The frame's faces are realized anew: faces had before are gone.
  face *realize (const char *name, const std::string &attrs)
  {
    // A frame has no readable syntax, so the form built as text reaches it through this variable.
    // ATTRS is quoted in that form, so its values are taken as written and not evaluated.
    Fset (intern ("draw-glyphs-test--f"), frame);
    std::string form = std::string ("(progn (make-face '") + name
                       + ") (apply 'set-face-attribute '" + name + " draw-glyphs-test--f '"
                       + attrs + "))";
    lisp_value err = catch_signal ([&] { eval_string (form.c_str ()); });
    EXPECT_TRUE (NILP (err)) << bytes_of (Fprin1_to_string (err, Qnil, Qnil));
    // Attributes change only the Lisp face; the realized ones are dropped so that the lookup below
    // builds one from the new values. A face pointer got earlier must not be used after this.
    free_changed_realized_faces (f);
    int id = lookup_named_face (nullptr, f, intern (name), true);
    face *fc = FACE_FROM_ID_OR_NULL (f, id);
    EXPECT_NE (fc, nullptr) << name;
    return fc;
  }

  unsigned long pixel (const char *color)
  {
    color_value c {};
    EXPECT_TRUE (frame_terminal (f)->defined_color_hook (f, color, &c, true, true)) << color;
    return c.pixel;
  }

  // A glyph string of COUNT glyphs of KIND, each WIDTH wide, in FC, at
  // text-area x X of a row of HEIGHT pixels with ASCENT above the
  // baseline at window y ROW_Y.
  struct test_string
  {
    // The parts point at each other: s at row and codes, row at glyphs. After make_string the
    // object must stay where it is, and the vectors must not be resized.
    glyph_row row {};
    std::vector<glyph> glyphs;
    std::vector<uint32_t> codes;
    glyph_string s {};
  };

  void make_string (test_string &t, glyph_type kind, int count, int width, face *fc, int x,
                    int row_y = 20, int height = 16, int ascent = 12)
  {
    // Assigning starts from zeroed glyphs, so flags such as the box lines are off unless a test
    // sets them afterwards.
    t.glyphs.assign (size_t (count), glyph {});
    for (glyph &g : t.glyphs)
      {
        g.type = kind;
        g.pixel_width = int16_t (width);
        g.ascent = int16_t (ascent);
        g.descent = int16_t (height - ascent);
        g.face_id = unsigned (fc->id);
      }
    t.codes.assign (size_t (count), 0);
    // The area pointer goes straight into the vector's storage, so the row describes the same
    // glyphs as the string.
    t.row.area_start[TEXT_AREA] = t.glyphs.data ();
    t.row.area_used[TEXT_AREA] = int16_t (count);
    t.row.y = row_y;
    t.row.height = t.row.visible_height = height;
    t.row.ascent = ascent;
    t.row.enabled = true;
    glyph_string &s = t.s;
    s.f = f;
    s.w = w;
    s.row = &t.row;
    s.area = TEXT_AREA;
    // X becomes a frame coordinate here and y on the next line, so tests can hand s.x and s.y
    // directly to pixel_at. With the default height 16 and ascent 12, the baseline is s.y + 12 and
    // 4 rows lie below it.
    s.x = window_box_left (w, TEXT_AREA) + x;
    s.y = frame_internal_border (f) + w->pixel_top + row_y;
    s.height = height;
    s.baseline = s.y + ascent;
    // Both widths start equal; a test that wants the background to run past the glyphs raises
    // fill_width alone.
    s.width = s.fill_width = count * width;
    s.first_glyph = t.glyphs.data ();
    s.face = fc;
    s.font = fc->font;
    s.mode = DRAW_NORMAL_TEXT;
    // Only character glyphs get codes here, all zero. Tests that draw text or compositions must
    // store real codes and set s.codes themselves.
    s.ncodes = kind == IMAGE_GLYPH ? 0 : count;
    s.codes = kind == CHAR_GLYPH ? t.codes.data () : nullptr;
  }

  lisp_value frame = Qnil;
  struct frame *f = nullptr;
  struct window *w = nullptr;
  cairo_surface_t *saved_buffer = nullptr;
  int saved_width = 0, saved_height = 0;
};

TEST_F (DrawGlyphsTest, HexBoxesShowTheCodeInTwoHalvesAndStayInBounds)
{
  struct
  {
    unsigned code;
    const char *digits;
  } cases[] = {
    { 0x41, "0041" },
    { 0xE000, "E000" },
    { 0xFFFF, "FFFF" },
    { 0x1F600, "01F600" },
    { 0x3FFFFF, "3FFFFF" },
    // Past the last character: a damaged glyph, shown as the last one.
    { 0x400000, "3FFFFF" },
    { 0x1FFFFFF, "3FFFFF" },
    { 0xFFFFFFFF, "3FFFFF" },
  };
  for (const auto &c : cases)
    {
      // The digits come with a length, so the comparison does not count on a terminating null.
      // Codes up to 0xFFFF take four digits and larger ones six, which fit in the eight bytes.
      char buf[8];
      int len = ns_glyphless_hex_digits (c.code, buf);
      EXPECT_EQ (std::string (buf, size_t (len)), c.digits) << std::hex << c.code;
    }

  // Drawn: the upper half of the digits on the upper line, the rest below.
  face *fc = FACE_FROM_ID (f, DEFAULT_FACE_ID);
  ASSERT_NE (fc->font, nullptr);
  const font_driver *d = fc->font->data.driver;
  // Cairo receives the font's glyph codes, not characters, so the expected digits go through the
  // same encoder as the drawn ones.
  auto code_of = [&] (char c) { return (unsigned long) d->encode_char (fc->font, c); };
  struct
  {
    unsigned ch;
    std::string upper, lower;
  } drawn[] = {
    { 0xE000, "E0", "00" },
    { 0x1F600, "01F", "600" },
    { 0x1FFFFFF, "3FF", "FFF" },
  };
  for (const auto &c : drawn)
    {
      test_string t;
      make_string (t, GLYPHLESS_GLYPH, 1, 30, fc, 0);
      glyph &g = t.glyphs[0];
      g.u.glyphless.method = 3;
      g.u.glyphless.ch = c.ch;
      g.u.glyphless.len = 6;
      // Two offset pairs, x then y from the baseline, for the upper and the lower line. The runs
      // must therefore start at x + 2, at 6 above and 3 below the baseline.
      g.slice.glyphless = { 2, -6, 2, 3 };
      shown_runs.clear ();
      ns_draw_glyph_string (&t.s);
      ASSERT_EQ (shown_runs.size (), 2u) << std::hex << c.ch;
      for (int half = 0; half < 2; half++)
        {
          const std::string &text = half == 0 ? c.upper : c.lower;
          const auto &run = shown_runs[size_t (half)];
          ASSERT_EQ (run.size (), text.size ()) << std::hex << c.ch;
          for (size_t i = 0; i < text.size (); i++)
            EXPECT_EQ (run[i].index, code_of (text[i])) << std::hex << c.ch << " digit " << i;
          EXPECT_EQ (run[0].x, t.s.x + 2);
          EXPECT_EQ (run[0].y, t.s.baseline + (half == 0 ? -6 : 3));
        }
      // The box around them, in the face's foreground.
      EXPECT_EQ (pixel_at (t.s.x, t.s.baseline - 12), black);
      // The glyph covers columns 0 to 29, and the right line is expected at column 28, one short
      // of the last.
      EXPECT_EQ (pixel_at (t.s.x + 28, t.s.baseline), black);
    }
}

TEST_F (DrawGlyphsTest, GlyphCodesReachCairoWhole)
{
  face *fc = FACE_FROM_ID (f, DEFAULT_FACE_ID);
  test_string t;
  make_string (t, CHAR_GLYPH, 3, 7, fc, 0);
  // Past 16 bits: a font with more glyphs than that must get its own.
  t.codes = { 70000, 65536 + 36, 36 };
  // Assigning the codes may have moved the vector's storage, so the pointer set by make_string is
  // renewed.
  t.s.codes = t.codes.data ();
  drawing_glyph_codes_only = true;
  ns_draw_glyph_string (&t.s);
  ASSERT_EQ (shown_runs.size (), 1u);
  ASSERT_EQ (shown_runs[0].size (), 3u);
  // Cut to 16 bits, 70000 would arrive as 4464, and the second code would be the same as the
  // third, 36.
  EXPECT_EQ (shown_runs[0][0].index, 70000u);
  EXPECT_EQ (shown_runs[0][1].index, 65536u + 36);
  EXPECT_EQ (shown_runs[0][2].index, 36u);
  EXPECT_EQ (shown_runs[0][0].y, t.s.baseline);
}

TEST_F (DrawGlyphsTest, TextShowsInkInTheFacesColours)
{
  face *fc = realize ("dg-yellow", "(:background \"yellow\" :foreground \"blue\")");
  test_string t;
  make_string (t, CHAR_GLYPH, 2, 10, fc, 0);
  const font_driver *d = fc->font->data.driver;
  t.codes = { d->encode_char (fc->font, 'M'), d->encode_char (fc->font, 'M') };
  t.s.codes = t.codes.data ();
  // The two glyphs cover 20 pixels and the fill 40, so columns 20 to 39 can be yellow only through
  // fill_width.
  t.s.fill_width = 40;
  t.s.fills_to_area_end = true;
  ns_draw_glyph_string (&t.s);
  // Antialiasing mixes the edges of the letters with the background, so one pixel of pure blue is
  // enough to prove ink.
  bool ink = false;
  for (int y = t.s.y; y < t.s.y + t.s.height; y++)
    for (int x = t.s.x; x < t.s.x + 20; x++)
      ink |= pixel_at (x, y) == blue;
  EXPECT_TRUE (ink);
  // The face's background reaches as far as the string asks, no further.
  EXPECT_EQ (pixel_at (t.s.x + 39, t.s.y + 1), yellow);
  // The fill is 40 wide, so column 39 is its last and column 40 must still have the colour from
  // paint_all.
  EXPECT_EQ (pixel_at (t.s.x + 40, t.s.y + 1), white);
}

TEST_F (DrawGlyphsTest, UnderlinesStayInsideTheDescent)
{
  face *fc = realize ("dg-under", "(:underline \"blue\")");
  struct
  {
    int height, ascent;   // the row's; the descent is their difference
    int position, thickness;
  } cases[] = {
    // No room below the baseline but its first pixel row.
    { 13, 12, 0, 1 },
    // The font's: half its descent, at least the minimum offset.
    { 20, 12, std::max (fc->font->data.descent / 2, 1), 1 },
  };
  // Both rows put the baseline at the same place. With 13 - 12 = 1 row below it only position 0
  // fits, while 20 - 12 = 8 rows leave the font's position alone.
  for (const auto &c : cases)
    {
      paint_all (white);
      test_string t;
      // A stretch glyph has no ink, so the blue found below can only come from the underline.
      make_string (t, STRETCH_GLYPH, 1, 20, fc, 0, 20, c.height, c.ascent);
      ns_draw_glyph_string (&t.s);
      // Drawing stores the position and thickness it settled on in the string, where the position
      // counts pixels down from the baseline.
      EXPECT_EQ (t.s.underline_position, c.position) << c.height;
      EXPECT_EQ (t.s.underline_thickness, c.thickness) << c.height;
      for (int x = t.s.x; x < t.s.x + 20; x++)
        EXPECT_EQ (pixel_at (x, t.s.baseline + c.position), blue) << x;
      EXPECT_NE (pixel_at (t.s.x + 5, t.s.baseline + c.position - 1), blue);
    }
}

TEST_F (DrawGlyphsTest, ReliefsOfOnePixelHaveNoOuterLinesNorCorners)
{
  struct
  {
    int thickness;
    bool outer_line;   // the top row dark, the corners the frame's background
  } cases[] = { { 1, false }, { 2, true } };
  for (const auto &c : cases)
    {
      paint_all (white);
      std::string name = "dg-relief" + std::to_string (c.thickness);
      face *fc = realize (name.c_str (), "(:background \"#808080\" :box (:line-width "
                                           + std::to_string (c.thickness)
                                           + " :style released-button))");
      ASSERT_EQ (fc->box, FACE_RAISED_BOX);
      test_string t;
      make_string (t, STRETCH_GLYPH, 1, 20, fc, 0);
      // The side lines are drawn where the glyphs ask for them. The single glyph is both first and
      // last, so it asks for both.
      t.glyphs[0].left_box_line_p = t.glyphs[0].right_box_line_p = true;
      ns_draw_glyph_string (&t.s);
      // Light: 0x80 + 0.4 of the way to white; dark: 0.6 of it.
      uint32_t light = 0xFFB3B3B3, dark = 0xFF4D4D4D;
      // The shades follow from 0x80 = 128: 128 + 0.4 * 127 = 178.8 rounds to 179 = 0xB3, and 0.6 *
      // 128 = 76.8 rounds to 77 = 0x4D. The last column is x + 19 because the glyph is 20 wide.
      int x = t.s.x, y = t.s.y, x1 = x + 19, y1 = y + t.s.height - 1;
      // At thickness 1 the top and left edges show the light shade itself; at 2 a dark outer line
      // takes their first pixel. The bottom and right edges are dark either way.
      EXPECT_EQ (pixel_at (x + 10, y), c.outer_line ? dark : light) << c.thickness;
      EXPECT_EQ (pixel_at (x, y + 8), c.outer_line ? dark : light) << c.thickness;
      EXPECT_EQ (pixel_at (x + 10, y1), dark) << c.thickness;
      EXPECT_EQ (pixel_at (x1, y + 8), dark) << c.thickness;
      EXPECT_EQ (pixel_at (x, y), c.outer_line ? white : light) << c.thickness;
      // Both sides are truth values: at thickness 2 this corner must be white, at 1 it must only
      // be something else.
      EXPECT_EQ (pixel_at (x1, y1) == white, c.outer_line) << c.thickness;
    }
}

TEST_F (DrawGlyphsTest, SimpleBoxesAreBandsOfTheBoxColour)
{
  face *fc = realize ("dg-box", "(:box (:line-width 1 :color \"green\"))");
  test_string t;
  make_string (t, STRETCH_GLYPH, 2, 7, fc, 0);
  // The left line belongs to the first glyph and the right one to the last, so together they frame
  // the whole 14 pixels.
  t.glyphs[0].left_box_line_p = t.glyphs[1].right_box_line_p = true;
  ns_draw_glyph_string (&t.s);
  int x = t.s.x, y = t.s.y, x1 = x + 13, y1 = y + t.s.height - 1;
  for (auto [px, py] : { std::pair{ x + 7, y }, std::pair{ x + 7, y1 }, std::pair{ x, y + 8 },
                         std::pair{ x1, y + 8 } })
    EXPECT_EQ (pixel_at (px, py), green) << px << "," << py;
  // Column x + 7 is where the second glyph starts, so a line drawn between the two glyphs would
  // show here as well.
  EXPECT_NE (pixel_at (x + 7, y + 8), green);
}

TEST_F (DrawGlyphsTest, ARightOverhangFillsTheBackgroundsItReaches)
{
  realize ("dg-own", "(:background \"blue\")");
  realize ("dg-next", "(:background \"yellow\")");
  // Realizing dg-next freed the faces realized before it, so both pointers are looked up only
  // after the two calls.
  face *own = named ("dg-own"), *next_face = named ("dg-next");
  struct
  {
    int overhang;
    bool second_filled;
  } cases[] = { { 5, false }, { 6, true } };
  for (const auto &c : cases)
    {
      paint_all (white);
      test_string a, b, d;
      // The strings cover columns 0-9, 10-14 and 15-19. An overhang of 5 ends at column 14, inside
      // the second; 6 reaches column 15 and with it the third.
      make_string (a, STRETCH_GLYPH, 1, 10, own, 0);
      make_string (b, STRETCH_GLYPH, 1, 5, next_face, 10);
      make_string (d, STRETCH_GLYPH, 1, 5, next_face, 15);
      a.s.next = &b.s;
      b.s.prev = &a.s;
      b.s.next = &d.s;
      d.s.prev = &b.s;
      a.s.right_overhang = c.overhang;
      // Only the first string is drawn, so yellow can appear only if drawing it also fills the
      // backgrounds of its neighbours.
      ns_draw_glyph_string (&a.s);
      EXPECT_EQ (pixel_at (a.s.x + 5, a.s.y + 2), blue);
      EXPECT_EQ (pixel_at (b.s.x + 2, b.s.y + 2), yellow) << c.overhang;
      EXPECT_EQ (pixel_at (d.s.x + 2, d.s.y + 2), c.second_filled ? yellow : white)
        << c.overhang;
    }
}

TEST_F (DrawGlyphsTest, StipplesRepeatWithTheBitmapsPeriod)
{
  // The stipple is 8 wide and 2 high, which are the periods checked below. The doubled backslashes
  // leave the octal escapes for the Lisp reader.
  face *fc = realize ("dg-stipple", "(:stipple (8 2 \"\\1\\200\") :background \"#ffffff\""
                                    " :foreground \"#000000\")");
  ASSERT_NE (fc->stipple, 0);
  test_string t;
  // The glyphs are 7 wide and the pattern 8, so a pattern started anew at each glyph would break
  // the period.
  make_string (t, STRETCH_GLYPH, 16, 7, fc, 0);
  ns_draw_glyph_string (&t.s);
  bool saw_black = false, saw_white = false;
  // The limits stop 2 rows and 8 columns early so that the pixel compared with still lies inside
  // the string.
  for (int y = t.s.y; y < t.s.y + t.s.height - 2; y++)
    for (int x = t.s.x; x < t.s.x + t.s.width - 8; x++)
      {
        uint32_t p = pixel_at (x, y);
        EXPECT_EQ (p, pixel_at (x + 8, y)) << x << "," << y;
        EXPECT_EQ (p, pixel_at (x, y + 2)) << x << "," << y;
        saw_black |= p == black;
        saw_white |= p == white;
      }
  // A plain fill would pass the comparisons above, so both colours must have been seen.
  EXPECT_TRUE (saw_black);
  EXPECT_TRUE (saw_white);
}

TEST_F (DrawGlyphsTest, ImagesAreDrawnThroughTheirTransforms)
{
  // 30 x 100: columns 0-14 red, 15-29 blue.
  std::string data = "P6\n30 100\n255\n";
  // The lengths are given because the pixel bytes contain nulls, at which a plain C string would
  // end.
  for (int y = 0; y < 100; y++)
    for (int x = 0; x < 30; x++)
      data += x < 15 ? std::string ("\xff\x00\x00", 3) : std::string ("\x00\x00\xff", 3);
  // The binary data goes through a variable, as a unibyte string, and the form names it instead of
  // spelling out its bytes.
  Fset (intern ("draw-glyphs-test--data"),
        make_unibyte_string (data.data (), ptrdiff_t (data.size ())));
  // A mirror image and a half turn both swap the two halves. The columns are uniform from top to
  // bottom, so the two give the same pixels here.
  struct
  {
    const char *extra;
    uint32_t left, right;   // at (5, 50) and (25, 50)
  } cases[] = {
    { "", red, blue },
    { ":flip t", blue, red },
    { ":rotation 180", blue, red },
    { ":conversion 'disabled", 0xFF8F8F8F, 0xFF828282 },
  };
  face *fc = FACE_FROM_ID (f, DEFAULT_FACE_ID);
  for (const auto &c : cases)
    {
      paint_all (white);
      std::string form = std::string ("(list 'image :type 'pbm :data draw-glyphs-test--data ")
                         + c.extra + ")";
      lisp_value spec = eval_string (form.c_str ());
      ptrdiff_t id = lookup_image (f, spec, DEFAULT_FACE_ID);
      image *img = image_from_id (f, id);
      ASSERT_NE (img, nullptr);
      // The pixmap is tested after this call, which makes the image ready to draw; the lookup
      // alone is not relied on for it.
      prepare_image_for_display (f, img);
      ASSERT_NE (img->pixmap, nullptr) << c.extra;
      ASSERT_EQ (img->width, 30);
      test_string t;
      make_string (t, IMAGE_GLYPH, 1, 30, fc, 0, 0, 100, 50);
      t.s.img = img;
      t.s.slice = { 0, 0, 30, 100 };
      ns_draw_glyph_string (&t.s);
      // The image fills its row.
      int top = t.s.baseline - image_ascent (img, fc, 100, 0);
      // The row is 100 high with its baseline at 50, so the image must put 50 of its rows above
      // the baseline for its top to meet the row's.
      ASSERT_EQ (top, t.s.y);
      EXPECT_EQ (pixel_at (t.s.x + 5, top + 50), c.left) << c.extra;
      EXPECT_EQ (pixel_at (t.s.x + 25, top + 50), c.right) << c.extra;
    }
}

TEST_F (DrawGlyphsTest, ImageSurfacesAreKeptUntilThePixelsChange)
{
  // The first pixel has no alpha byte and is stored opaque, as the value read back below shows;
  // the second has alpha 0x80. The mask starts opaque, so it changes nothing yet.
  TolvaImage *img = TolvaImage::make (2, 1);
  ASSERT_NE (img, nullptr);
  img->put_pixel (0, 0, 0xFF0000);
  img->put_pixel (1, 0, 0x80FF0000);
  TolvaImage *mask = TolvaImage::make (2, 1);
  mask->put_pixel (0, 0, 0xFFFFFFFF);
  mask->put_pixel (1, 0, 0xFFFFFFFF);
  cairo_surface_t *s = ns_image_surface (img, mask);
  ASSERT_NE (s, nullptr);
  // With image and mask unchanged, the same surface must come back and not an equal copy.
  EXPECT_EQ (ns_image_surface (img, mask), s);
  auto first_row = [] (cairo_surface_t *surface) {
    cairo_surface_flush (surface);
    return reinterpret_cast<const uint32_t *> (cairo_image_surface_get_data (surface));
  };
  // Premultiplied: red at alpha 128 is 128 of red.
  EXPECT_EQ (first_row (s)[0], 0xFFFF0000u);
  EXPECT_EQ (first_row (s)[1], 0x80800000u);
  // A changed mask or pixel makes it again.
  mask->set_alpha (0, 0, 0);
  // Mask alpha 0 clears the whole pixel, colour included, since the surface holds premultiplied
  // values.
  cairo_surface_t *again = ns_image_surface (img, mask);
  EXPECT_EQ (first_row (again)[0], 0u);
  img->put_pixel (1, 0, 0x0000FF);
  EXPECT_EQ (first_row (ns_image_surface (img, mask))[1], 0xFF0000FFu);
  // The test made both images, so it releases both.
  ns_release_object (mask);
  ns_release_object (img);
}

TEST_F (DrawGlyphsTest, StaticCompositionsPlaceEachComponentAtItsOffset)
{
  face *fc = FACE_FROM_ID (f, DEFAULT_FACE_ID);
  const font_driver *d = fc->font->data.driver;
  // Components a, TAB (placing nothing) and b, b raised by 3 and moved
  // right by 4; the whole 7 wide, its ink from -2 to 10.
  composition cmp {};
  cmp.glyph_len = 3;
  cmp.method = COMPOSITION_WITH_ALTCHARS;
  cmp.key = eval_string ("[97 9 98]");
  // One x, y pair for each component, with y counted upwards: the last pair puts b at x + 4 and at
  // baseline - 3.
  int16_t offsets[6] = { 0, 0, 0, 0, 4, 3 };
  cmp.offsets = offsets;
  cmp.pixel_width = 7;
  cmp.lbearing = -2;
  cmp.rbearing = 10;
  test_string t;
  make_string (t, COMPOSITE_GLYPH, 1, 7, fc, 0);
  unsigned a = d->encode_char (fc->font, 'a'), b = d->encode_char (fc->font, 'b');
  // The codes run parallel to the components, so the TAB keeps a place although nothing is drawn
  // for it.
  t.codes = { a, 0, b };
  t.s.codes = t.codes.data ();
  t.s.ncodes = 3;
  t.s.cmp = &cmp;
  // The piece ends after the third component, so this string draws the whole composition.
  t.s.piece_to = 3;
  ns_draw_glyph_string (&t.s);
  // The two visible components arrive as separate runs of one glyph, and the TAB adds none.
  ASSERT_EQ (shown_runs.size (), 2u);
  ASSERT_EQ (shown_runs[0].size (), 1u);
  EXPECT_EQ (shown_runs[0][0].index, a);
  EXPECT_EQ (shown_runs[0][0].x, t.s.x);
  EXPECT_EQ (shown_runs[0][0].y, t.s.baseline);
  ASSERT_EQ (shown_runs[1].size (), 1u);
  EXPECT_EQ (shown_runs[1][0].index, b);
  EXPECT_EQ (shown_runs[1][0].x, t.s.x + 4);
  EXPECT_EQ (shown_runs[1][0].y, t.s.baseline - 3);

  ns_compute_glyph_string_overhangs (&t.s);
  // The ink starts 2 left of the origin and ends at 10, which is 10 - 7 = 3 beyond the width.
  EXPECT_EQ (t.s.left_overhang, 2);
  EXPECT_EQ (t.s.right_overhang, 3);
}

TEST_F (DrawGlyphsTest, AcronymBoxesShowTheTablesText)
{
  face *fc = FACE_FROM_ID (f, DEFAULT_FACE_ID);
  const font_driver *d = fc->font->data.driver;
  lisp_value table_var = intern ("glyphless-char-display");
  // The table is a global of the whole binary, so the old value is kept and put back at the end.
  lisp_value old_table = Fsymbol_value (table_var);
  // The property comes first because make-char-table takes the number of extra slots from it. Slot
  // 0 holds the text for characters without a font, and the entry for 0x80 has its text in the
  // car.
  eval_string ("(progn (put 'glyphless-char-display 'char-table-extra-slots 1)"
               " (setq glyphless-char-display (make-char-table 'glyphless-char-display))"
               " (set-char-table-extra-slot glyphless-char-display 0 \"NF\")"
               " (aset glyphless-char-display #x80 (cons \"PAD\" nil)))");
  struct
  {
    unsigned ch;
    bool for_no_font;
    std::string upper, lower;   // nothing drawn when both are empty
  } cases[] = {
    { 0x80, false, "PA", "D" },
    { 0x41, true, "N", "F" },
    // Past the last character: nothing to look up, only the box.
    { 0x1FFFFFF, false, "", "" },
  };
  for (const auto &c : cases)
    {
      test_string t;
      make_string (t, GLYPHLESS_GLYPH, 1, 30, fc, 0);
      glyph &g = t.glyphs[0];
      g.u.glyphless.method = 2;
      g.u.glyphless.ch = c.ch;
      g.u.glyphless.for_no_font = c.for_no_font;
      g.u.glyphless.len = 3;
      shown_runs.clear ();
      ns_draw_glyph_string (&t.s);
      // The upper line takes the larger half: PAD splits into PA and D, NF into N and F. Without
      // text no run is drawn, and the box is checked alone.
      ASSERT_EQ (shown_runs.size (), c.upper.empty () ? 0u : 2u) << std::hex << c.ch;
      for (size_t half = 0; half < shown_runs.size (); half++)
        {
          const std::string &text = half == 0 ? c.upper : c.lower;
          ASSERT_EQ (shown_runs[half].size (), text.size ());
          for (size_t i = 0; i < text.size (); i++)
            EXPECT_EQ (shown_runs[half][i].index, d->encode_char (fc->font, text[i]));
        }
      EXPECT_EQ (pixel_at (t.s.x, t.s.baseline), black) << std::hex << c.ch;
    }
  Fset (table_var, old_table);
}

} // namespace
