// The mouse pointer over a GUI frame on a private Xvfb: the shape that
// tracking the mouse asks the back end for over plain text, `mouse-face'
// text, text with a `pointer' property, past a line's end and over the
// hot spots of images on the mode line, in a margin and in the text, and
// none during a drag or outside every window.  The back end's slot is
// replaced by one that records the shapes it gets.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <glib.h>

#include "command_loop/keyboard_ring.h"
#include "display_layout/glyph_matrix.h"
#include "display_layout/window_box.h"
#include "frames_windows/window.h"
#include "lisp_test.h"
#include "macos_gui/nsterm.h"
#include "redisplay_output/redisplay_interface.h"
#include "redisplay_output/xdisp_phys_cursor.h"
#include "redisplay_output/xdisp_mouse.h"
#include "xvfb_server.h"

namespace {

const xvfb_server &
pointer_server ()
{
  static xvfb_server server;
  return server;
}

// The shapes the recording slot was given for the frame under test, by
// their names.
std::vector<std::string> pointer_calls;
struct frame *pointer_frame;

const char *
pointer_shape_name (struct frame *f, void *cursor)
{
  static const char *const names[POINTER_SHAPE_COUNT] = {
    "text",        "nontext", "modeline", "hand",  "hourglass", "hdrag",  "vdrag",
    "left",        "top-left", "top",     "top-right", "right", "bottom-right", "bottom",
    "bottom-left",
  };
  for (int i = 0; i < POINTER_SHAPE_COUNT; i++)
    if (FRAME_NS_OUTPUT (f)->cursor[i] == cursor)
      return names[i];
  return "unknown";
}

void
record_pointer (struct frame *f, void *cursor)
{
  if (f == pointer_frame)
    pointer_calls.push_back (pointer_shape_name (f, cursor));
}

class GuiPointerTest : public testing::Test
{
protected:
  void SetUp () override
  {
    if (pointer_server ().name ().empty ())
      GTEST_SKIP () << "Xvfb could not start";
    Vdata_directory = Fexpand_file_name (build_string ("etc/"), Qnil);
    // Another test of the binary may have loaded the library without faces.
    if (NILP (Ffboundp (intern ("make-face"))))
      for (const char *file : { "subr", "backquote", "simple", "window", "faces" })
        Fload (build_string ((std::string ("lisp/") + file + ".tl").c_str ()), Qnil, Qt, Qt, Qt);
    ASSERT_NE (ns_term_init (build_string (pointer_server ().name ().c_str ())), nullptr);
    eval_string (
      "(progn"
      " (setq gui-pointer-test--frame"
      "  (x-create-frame '((name . \"P\") (font . \"DejaVu Sans Mono-12\") (width . 60)"
      "   (height . 10) (left . 0) (top . 0) (menu-bar-lines . 0) (tool-bar-lines . 0)"
      "   (internal-border-width . 0) (left-fringe . 0) (right-fringe . 0))))"
      " (select-frame gui-pointer-test--frame)"
      " (switch-to-buffer (get-buffer-create \"pointer-test\"))"
      " (erase-buffer)"
      " (insert \"plain link hd hg fo\")"
      " (make-face 'highlight)"
      " (put-text-property 7 11 'mouse-face 'highlight)"
      " (put-text-property 12 14 'pointer 'hdrag)"
      " (put-text-property 15 17 'pointer 'hourglass)"
      " (put-text-property 18 20 'pointer 'foo)"
      " (goto-char (point-max))"
      " (redisplay t))");
    f = XFRAME (eval_string ("gui-pointer-test--frame"));
    pointer_frame = f;
    saved_slot = ns_redisplay_interface.define_frame_cursor;
    ns_redisplay_interface.define_frame_cursor = record_pointer;
  }

  void TearDown () override
  {
    if (!f)
      return;
    ns_redisplay_interface.define_frame_cursor = saved_slot;
    pointer_frame = nullptr;
    Vtrack_mouse = Qnil;
    while (g_main_context_iteration (nullptr, FALSE))
      ;
    ns_flush_held_events (nullptr);
    kbd_buffer_consume_all ([] (const input_event *) {});
  }

  // The shapes asked for with the mouse at the middle of cell COL, ROW.
  std::vector<std::string> at_cell (int col, int row)
  {
    return at_pixel (col * f->column_width + f->column_width / 2,
                     row * f->line_height + f->line_height / 2);
  }

  std::vector<std::string> at_pixel (int x, int y)
  {
    pointer_calls.clear ();
    note_mouse_highlight (f, x, y);
    return pointer_calls;
  }

  struct frame *f = nullptr;
  void (*saved_slot) (struct frame *, void *) = nullptr;
};

using shapes = std::vector<std::string>;

TEST_F (GuiPointerTest, TheTextUnderTheMouseChoosesThePointer)
{
  ASSERT_TRUE (XWINDOW (f->selected_window)->window_end_valid);
  struct
  {
    const char *what;
    int col;
    shapes want;
  } cases[] = {
    { "plain text", 1, { "text" } },
    // The highlight is drawn, and shows the hand.
    { "mouse-face text", 7, { "hand" } },
    { "pointer hdrag", 11, { "text", "hdrag" } },
    { "pointer hourglass", 14, { "hourglass" } },
    { "an unknown pointer name", 17, { "nontext" } },
    { "past the line's end (void-text-area-pointer arrow)", 40, { "nontext" } },
  };
  for (const auto &c : cases)
    EXPECT_EQ (at_cell (c.col, 0), c.want) << c.what;
}

TEST_F (GuiPointerTest, NoShapeDuringADragNorOutsideEveryWindow)
{
  at_cell (1, 0);
  Vtrack_mouse = intern ("dragging");
  EXPECT_EQ (at_cell (11, 0), shapes {}) << "over hdrag, dragging";
  EXPECT_EQ (at_cell (7, 0), shapes {}) << "over mouse-face text, dragging";
  EXPECT_EQ (at_cell (1, 0), shapes {}) << "back to plain text, dragging";
  Vtrack_mouse = Qnil;
  EXPECT_EQ (at_pixel (f->pixel_width + 50, f->pixel_height + 50), shapes {})
    << "outside the frame";
}

// The frame pixel at the top left of the first image glyph of ROW's AREA
// in W, the area starting at frame x X.
struct image_place
{
  int x, y;
  bool found;
};

image_place
image_in_row (struct window *w, glyph_row *row, row_area area, int x)
{
  for (int k = 0; k < row->area_used[area]; k++)
    {
      const glyph &g = row->area_start[area][k];
      if (g.type == IMAGE_GLYPH)
        return { x, window_top_edge_y (w) + row->y + row->ascent - g.ascent, true };
      x += g.pixel_width;
    }
  return { 0, 0, false };
}

TEST_F (GuiPointerTest, ImageMapsChooseThePointerAndHelpOnTheModeLineInAMarginAndInText)
{
  // A blank 20x10 image whose map has a rectangle on its left half with
  // its own pointer and help, and a circle on its right half with help
  // only; elsewhere the image's own pointer holds.
  std::string bits;
  for (int i = 0; i < 200; i++)
    bits += " 0";
  eval_string (("(setq gui-pointer-test--image"
                " '(image :type pbm :data \"P1 20 10" + bits + "\""
                "   :pointer hourglass"
                "   :map (((rect . ((0 . 0) . (9 . 9))) left (pointer hdrag help-echo \"L\"))"
                "         ((circle . ((15 . 5) . 3)) right (help-echo \"R\")))))")
                 .c_str ());
  eval_string ("(progn"
               " (switch-to-buffer (get-buffer-create \"pointer-image-test\"))"
               " (erase-buffer)"
               " (insert \"text\")"
               " (setq mode-line-format"
               "  (list \"ab\" (propertize \"x\" 'display gui-pointer-test--image) \"cd\"))"
               " (set-window-margins nil 3)"
               " (put-text-property 1 2 'display"
               "  (list (quote (margin left-margin)) gui-pointer-test--image))"
               " (put-text-property 3 4 'display gui-pointer-test--image)"
               " (redisplay t))");
  struct window *w = XWINDOW (f->selected_window);
  glyph_matrix *m = w->current_matrix;
  ASSERT_TRUE (m && m->nrows > 1);
  lisp_value window = make_lisp_ptr (w, Lisp_Vectorlike);
  struct
  {
    const char *where;
    image_place image;
    ptrdiff_t pos;    // of the image in the mode-line string, or in the buffer
  } places[] = {
    // The mode line spans the whole window.
    { "mode line", image_in_row (w, MATRIX_ROW (m, m->nrows - 1), TEXT_AREA,
                                 window_box_left (w, LEFT_MARGIN_AREA)
                                   - window_box_left_offset (w, LEFT_MARGIN_AREA)),
      0 },
    { "left margin", image_in_row (w, MATRIX_ROW (m, 0), LEFT_MARGIN_AREA,
                                   window_box_left (w, LEFT_MARGIN_AREA)),
      1 },
    { "text", image_in_row (w, MATRIX_ROW (m, 0), TEXT_AREA, window_box_left (w, TEXT_AREA)),
      3 },
  };
  struct
  {
    const char *what;
    int dx, dy;
    shapes want;
    const char *help;
  } spots[] = {
    { "the rectangle", 3, 4, { "hdrag" }, "L" },
    { "the circle", 15, 6, { "hand" }, "R" },
    { "no hot spot", 19, 0, { "hourglass" }, nullptr },
  };
  for (const auto &place : places)
    {
      ASSERT_TRUE (place.image.found) << place.where;
      for (const auto &spot : spots)
        {
          help_echo_string = Qnil;
          std::string what = std::string (place.where) + ", " + spot.what;
          EXPECT_EQ (at_pixel (place.image.x + spot.dx, place.image.y + spot.dy), spot.want)
            << what;
          if (!spot.help)
            {
              EXPECT_TRUE (NILP (help_echo_string)) << what;
              continue;
            }
          ASSERT_TRUE (STRINGP (help_echo_string)) << what;
          EXPECT_STREQ (SSDATA (help_echo_string), spot.help) << what;
          EXPECT_TRUE (EQ (help_echo_window, window)) << what;
          EXPECT_TRUE (EQ (help_echo_object, w->buffer)) << what;
          EXPECT_EQ (help_echo_pos, place.pos) << what;
        }
    }
}

} // namespace
