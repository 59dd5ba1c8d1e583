// Realized faces on a GUI frame of a private Xvfb: colours with their
// fallbacks, the distant foreground, boxes, underlines and the default
// face's font shared; and the display's bitmaps.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "faces_fonts/face.h"
#include "faces_fonts/font.h"
#include "images/bitmap.h"
#include "lisp_test.h"
#include "macos_gui/nsterm.h"
#include "terminals/terminal.h"
#include "xvfb_server.h"

namespace {

const xvfb_server &
faces_server ()
{
  static xvfb_server server;
  return server;
}

class GuiFacesTest : public testing::Test
{
protected:
  void SetUp () override
  {
    if (faces_server ().name ().empty ())
      GTEST_SKIP () << "Xvfb could not start";
    Vdata_directory = Fexpand_file_name (build_string ("etc/"), Qnil);
    // Another test of the binary may have loaded the library without faces.
    if (NILP (Ffboundp (intern ("make-face"))))
      for (const char *file : { "subr", "backquote", "simple", "window", "faces" })
        Fload (build_string ((std::string ("lisp/") + file + ".tl").c_str ()), Qnil, Qt, Qt, Qt);
    display = ns_term_init (build_string (faces_server ().name ().c_str ()));
    ASSERT_NE (display, nullptr);
    lisp_value kept = intern ("gui-faces-test--frame");
    if (NILP (Fboundp (kept)) || !FRAMEP (Fsymbol_value (kept)))
      Fset (kept, Fx_create_frame (eval_string (
                    "'((name . \"F\") (font . \"DejaVu Sans Mono-12\") (width . 40)"
                    " (height . 10) (menu-bar-lines . 0) (tool-bar-lines . 0)"
                    " (foreground-color . \"Black\") (background-color . \"White\"))")));
    frame = Fsymbol_value (kept);
    f = XFRAME (frame);
  }

  // The realized face of a new face NAME whose attributes on the frame
  // are ATTRS (a Lisp plist text).
  face *realize (const char *name, const std::string &attrs)
  {
    // The frame prints unreadably: it goes through a variable.
    Fset (intern ("gui-faces-test--f"), frame);
    std::string form = std::string ("(progn (make-face '") + name + ") (apply 'set-face-attribute '" + name
           + " gui-faces-test--f '" + attrs + "))";
    lisp_value err = catch_signal ([&] { eval_string (form.c_str ()); });
    EXPECT_TRUE (NILP (err)) << bytes_of (Fprin1_to_string (err, Qnil, Qnil));
    free_changed_realized_faces (f);
    int id = lookup_named_face (nullptr, f, intern (name), true);
    return FACE_FROM_ID_OR_NULL (f, id);
  }

  unsigned long pixel (const char *color)
  {
    color_value c {};
    EXPECT_TRUE (frame_terminal (f)->defined_color_hook (f, color, &c, true, true)) << color;
    return c.pixel;
  }

  std::string messages ()
  {
    lisp_value b = Fget_buffer (build_string ("*Messages*"));
    if (NILP (b))
      return "";
    lisp_value old = Fcurrent_buffer ();
    Fset_buffer (b);
    std::string text = bytes_of (Fbuffer_string ());
    Fset_buffer (old);
    return text;
  }

  ns_display *display = nullptr;
  lisp_value frame = Qnil;
  struct frame *f = nullptr;
};

TEST_F (GuiFacesTest, ColoursBoxesAndUnderlinesAreRealized)
{
  face *dflt = FACE_FROM_ID (f, DEFAULT_FACE_ID);
  ASSERT_NE (dflt->font, nullptr);

  // A foreground too near its background gives way to the distant one.
  face *pale = realize ("gf-pale", "(:foreground \"white\" :background \"#fefefe\""
                                   " :distant-foreground \"black\")");
  ASSERT_NE (pale, nullptr);
  EXPECT_EQ (pale->foreground, pixel ("black"));
  face *far = realize ("gf-far", "(:foreground \"white\" :background \"black\""
                                 " :distant-foreground \"black\")");
  EXPECT_EQ (far->foreground, pixel ("white"));

  // A colour that does not load: the frame's, defaulted, and logged.
  face *bad = realize ("gf-bad", "(:background \"nosuch\")");
  EXPECT_EQ (bad->background, pixel ("White"));
  EXPECT_TRUE (bad->background_defaulted_p);
  EXPECT_NE (messages ().find ("Unable to load color \"nosuch\""), std::string::npos);

  struct
  {
    const char *attrs;
    face_box_type box;
    int vertical, horizontal;
    bool box_is_background;
  } boxes[] = {
    { "(:box 2)", FACE_SIMPLE_BOX, 2, 2, false },
    { "(:box -3)", FACE_SIMPLE_BOX, 3, -3, false },
    { "(:box (:line-width (1 . 3) :style released-button))", FACE_RAISED_BOX, 1, 3, true },
    { "(:box (:style pressed-button))", FACE_SUNKEN_BOX, 1, 1, true },
  };
  int n = 0;
  for (const auto &row : boxes)
    {
      face *fc = realize (("gf-box" + std::to_string (n++)).c_str (), row.attrs);
      ASSERT_NE (fc, nullptr) << row.attrs;
      EXPECT_EQ (fc->box, row.box) << row.attrs;
      EXPECT_EQ (fc->box_vertical_line_width, row.vertical) << row.attrs;
      EXPECT_EQ (fc->box_horizontal_line_width, row.horizontal) << row.attrs;
      EXPECT_EQ (fc->box_color, row.box_is_background ? fc->background : fc->foreground)
        << row.attrs;
    }

  // A colour given keeps the box's colour for its shadows.
  face *colored = realize ("gf-colored", "(:box (:color \"red\" :style released-button))");
  EXPECT_EQ (colored->box, FACE_RAISED_BOX);
  EXPECT_EQ (colored->box_color, pixel ("red"));
  EXPECT_TRUE (colored->use_box_color_for_shadows_p);
  EXPECT_FALSE (colored->box_color_defaulted_p);

  face *under = realize ("gf-under", "(:underline (:color \"red\" :position 2))");
  EXPECT_EQ (under->underline, FACE_UNDER_LINE);
  EXPECT_EQ (under->underline_color, pixel ("red"));
  EXPECT_FALSE (under->underline_defaulted_p);
  EXPECT_TRUE (under->underline_at_descent_line_p);
  EXPECT_EQ (under->underline_pixels_above_descent_line, 2);

  face *wave = realize ("gf-wave", "(:underline (:style wave) :overline t)");
  EXPECT_EQ (wave->underline, FACE_UNDER_WAVE);
  EXPECT_TRUE (wave->underline_defaulted_p);
  EXPECT_TRUE (wave->overline_p);
  EXPECT_EQ (wave->overline_color, wave->foreground);

  // Only the colour differs: the default face's font object, and a
  // realized fontset of its own.
  face *red = realize ("gf-red", "(:foreground \"red\")");
  EXPECT_EQ (red->font, dflt->font);
  EXPECT_GE (red->fontset, 0);
  EXPECT_NE (red->fontset, dflt->fontset);
  EXPECT_EQ (red->foreground, pixel ("red"));

  // Bold asked of a bold font is no overstrike.
  face *bold = realize ("gf-bold", "(:weight bold)");
  EXPECT_NE (bold->font, dflt->font);
  EXPECT_FALSE (bold->overstrike);
}

TEST_F (GuiFacesTest, SmallerFacesStepThroughFontSizes)
{
  face *dflt = FACE_FROM_ID (f, DEFAULT_FACE_ID);
  EXPECT_EQ (smaller_face (f, DEFAULT_FACE_ID, 0), DEFAULT_FACE_ID);
  face *smaller = FACE_FROM_ID (f, smaller_face (f, DEFAULT_FACE_ID, 1));
  ASSERT_NE (smaller->font, nullptr);
  EXPECT_LT (smaller->font->data.height, dflt->font->data.height);
  face *larger = FACE_FROM_ID (f, smaller_face (f, DEFAULT_FACE_ID, -2));
  ASSERT_NE (larger->font, nullptr);
  EXPECT_GT (larger->font->data.height, dflt->font->data.height);
}

TEST_F (GuiFacesTest, BitmapIdsAreReusedOnlyOnceTheTableIsFull)
{
  static const unsigned char bits[] = { 0x01, 0x80 };
  ptrdiff_t base = display->bitmaps_last;
  ptrdiff_t a = image_create_bitmap_from_data (f, bits, 8, 2);
  ptrdiff_t b = image_create_bitmap_from_data (f, bits, 8, 2);
  EXPECT_EQ (a, base + 1);
  EXPECT_EQ (b, base + 2);
  image_destroy_bitmap (f, a);
  EXPECT_EQ (image_bitmap (f, a), nullptr);
  ptrdiff_t c = image_create_bitmap_from_data (f, bits, 8, 2);
  EXPECT_EQ (c, base + 3);
  // Ids that name no bitmap are ignored.
  image_destroy_bitmap (f, 0);
  image_destroy_bitmap (f, -1);
  image_reference_bitmap (f, 0);
  const bitmap_record *rb = image_bitmap (f, b);
  ASSERT_NE (rb, nullptr);
  EXPECT_EQ (rb->refcount, 1);
  EXPECT_EQ (rb->width, 8);
  EXPECT_EQ (rb->height, 2);
  EXPECT_EQ (rb->depth, 1);

  // A file that is not XBM.
  char name[] = "/tmp/gui-faces-test-XXXXXX";
  int fd = mkstemp (name);
  ASSERT_GE (fd, 0);
  ASSERT_EQ (write (fd, "not a bitmap\n", 13), 13);
  close (fd);
  EXPECT_EQ (image_create_bitmap_from_file (f, build_string (name)), -1);
  unlink (name);

  // A stipple from data is a bitmap of the face.
  face *st = realize ("gf-stipple", "(:stipple (8 2 \"\\1\\200\"))");
  ASSERT_NE (st, nullptr);
  EXPECT_GT (st->stipple, 0);
  ASSERT_NE (image_bitmap (f, st->stipple), nullptr);
  EXPECT_EQ (image_bitmap (f, st->stipple)->width, 8);

  image_destroy_bitmap (f, b);
  image_destroy_bitmap (f, c);
}

} // namespace
