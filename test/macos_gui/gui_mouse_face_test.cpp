// The mouse highlight over the cursor on a GUI frame on a private Xvfb:
// when the mouse face's box lines are wider than those of the text's own
// face, the highlighted text moves right inside the box, and the cursor
// drawn again over it moves with its glyph.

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
#include "redisplay_output/xdisp_mouse.h"
#include "redisplay_output/xdisp_phys_cursor.h"
#include "back_buffer_pixels.h"
#include "xvfb_server.h"

namespace {

const xvfb_server &
mouse_face_server ()
{
  static xvfb_server server;
  return server;
}

constexpr unsigned long RED = 0xff0000, GREEN = 0x00ff00;

class GuiMouseFaceTest : public testing::Test
{
protected:
  void SetUp () override
  {
    if (mouse_face_server ().name ().empty ())
      GTEST_SKIP () << "Xvfb could not start";
    Vdata_directory = Fexpand_file_name (build_string ("etc/"), Qnil);
    // Another test of the binary may have loaded the library without faces.
    if (NILP (Ffboundp (intern ("make-face"))))
      for (const char *file : { "subr", "backquote", "simple", "window", "faces" })
        Fload (build_string ((std::string ("lisp/") + file + ".tl").c_str ()), Qnil, Qt, Qt, Qt);
    ASSERT_NE (ns_term_init (build_string (mouse_face_server ().name ().c_str ())), nullptr);
    // "def" has a box one pixel wide; its mouse face a green one three
    // pixels wide, which moves the text inside it two pixels right.
    eval_string (
      "(progn"
      " (setq gui-mouse-face-test--frame"
      "  (x-create-frame '((name . \"M\") (font . \"DejaVu Sans Mono-12\") (width . 40)"
      "   (height . 6) (left . 0) (top . 0) (menu-bar-lines . 0) (tool-bar-lines . 0)"
      "   (internal-border-width . 0) (left-fringe . 0) (right-fringe . 0)"
      "   (foreground-color . \"Black\") (background-color . \"White\"))))"
      " (select-frame gui-mouse-face-test--frame)"
      " (modify-frame-parameters nil '((cursor-color . \"#ff0000\")))"
      " (switch-to-buffer (get-buffer-create \"mouse-face-test\"))"
      " (erase-buffer)"
      " (insert \"abc def ghi\")"
      " (make-face 'gui-mouse-face-test--boxed)"
      " (set-face-attribute 'gui-mouse-face-test--boxed nil :box '(:line-width 1 :color \"blue\"))"
      " (make-face 'gui-mouse-face-test--hot)"
      " (set-face-attribute 'gui-mouse-face-test--hot nil :background \"#00ff00\""
      "  :box '(:line-width 3 :color \"#00ff00\"))"
      " (put-text-property 5 8 'face 'gui-mouse-face-test--boxed)"
      " (put-text-property 5 8 'mouse-face 'gui-mouse-face-test--hot)"
      " (goto-char 1)"
      " (redisplay t))");
    f = XFRAME (eval_string ("gui-mouse-face-test--frame"));
    w = XWINDOW (f->selected_window);
    hl = frame_mouse_highlight (f);
    ASSERT_NE (hl, nullptr);
  }

  void TearDown () override
  {
    if (!f)
      return;
    clear_mouse_face (hl);
    while (g_main_context_iteration (nullptr, FALSE))
      ;
    ns_flush_held_events (nullptr);
    kbd_buffer_consume_all ([] (const input_event *) {});
  }

  // The frame x of the glyph showing buffer position POS on the first
  // line; -1 when there is none.
  int glyph_x (ptrdiff_t pos)
  {
    glyph_row *row = MATRIX_ROW (w->current_matrix, 0);
    int x = window_box_left (w, TEXT_AREA);
    for (int k = 0; k < row->area_used[TEXT_AREA]; k++)
      {
        const glyph &g = row->area_start[TEXT_AREA][k];
        if (g.charpos == pos && BUFFERP (g.object))
          return x;
        x += g.pixel_width;
      }
    return -1;
  }

  // The mouse over the middle of the glyph at POS, the highlight drawn.
  void mouse_over (ptrdiff_t pos)
  {
    glyph_row *row = MATRIX_ROW (w->current_matrix, 0);
    note_mouse_highlight (f, glyph_x (pos) + 3, window_top_edge_y (w) + row->y + row->height / 2);
  }

  struct frame *f = nullptr;
  struct window *w = nullptr;
  mouse_highlight *hl = nullptr;
};

TEST_F (GuiMouseFaceTest, TheCursorInsideTheHighlightMovesWithItsGlyph)
{
  glyph_row *row = MATRIX_ROW (w->current_matrix, 0);
  int e = glyph_x (6), top = window_top_edge_y (w) + row->y, height = row->height;
  ASSERT_GE (e, 0);
  // The strip around "e": two columns on each side of its cell and the
  // box's reach.
  int left = e - 4, width = f->column_width + 8;

  // The highlight without the cursor in it: where its "e" is inked.
  mouse_over (5);
  ASSERT_TRUE (EQ (hl->window, f->selected_window));
  std::vector<unsigned long> bare = back_buffer_pixels (f, left, top, width, height);

  // The cursor on "e", then the highlight drawn over it.
  clear_mouse_face (hl);
  eval_string ("(progn (goto-char 6) (redisplay t))");
  ASSERT_EQ (w->phys_cursor.hpos, 5);
  int cursor_x = w->phys_cursor.x;
  mouse_over (5);
  ASSERT_TRUE (EQ (hl->window, f->selected_window));
  std::vector<unsigned long> over = back_buffer_pixels (f, left, top, width, height);
  EXPECT_EQ (w->phys_cursor.x, cursor_x) << "the cursor keeps its place in the matrix";

  // The cursor's columns: those holding its colour.
  int first = width, last = -1;
  for (int j = 0; j < height; j++)
    for (int i = 0; i < width; i++)
      if (over[j * width + i] == RED)
        first = std::min (first, i), last = std::max (last, i);
  ASSERT_LE (first, last) << "no cursor drawn";
  // "e" moved right by the difference of the box lines: 3 - 1.
  EXPECT_EQ (left + first, e + 2);
  EXPECT_EQ (last - first + 1, f->column_width);

  // Inside the cursor, the ink of "e" lies exactly where the highlight
  // put it: pixel by pixel, ink in one is ink in the other, and the
  // cursor's own colour only where the highlight has none.
  std::string misplaced;
  for (int j = 0; j < height; j++)
    for (int i = first; i <= last; i++)
      {
        unsigned long p = over[j * width + i], q = bare[j * width + i];
        bool inked_over = p != GREEN && p != RED, inked_bare = q != GREEN;
        if (inked_over != inked_bare)
          misplaced += " " + std::to_string (left + i) + "," + std::to_string (j);
      }
  EXPECT_EQ (misplaced, "") << "pixels (x, row) inked in only one of the two";
}

} // namespace
