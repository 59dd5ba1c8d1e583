// Tooltip frames on a private Xvfb of 1280x800: the size of the tip's
// window follows `x-max-tooltip-size', and no tip is wider than its
// monitor, however long its line.

#include <gtest/gtest.h>

#include <string>

#include <glib.h>

#include "command_loop/keyboard_ring.h"
#include "frames_windows/frame_parms.h"
#include "frames_windows/window.h"
#include "lisp_test.h"
#include "macos_gui/nsterm.h"
#include "xvfb_server.h"

namespace {

const xvfb_server &
tip_server ()
{
  static xvfb_server server ("1280x800x24");
  return server;
}

class GuiTooltipTest : public testing::Test
{
protected:
  void SetUp () override
  {
    if (tip_server ().name ().empty ())
      GTEST_SKIP () << "Xvfb could not start";
    Vdata_directory = Fexpand_file_name (build_string ("etc/"), Qnil);
    // Frames size their windows, and tips start their timers, in Lisp.
    if (NILP (Ffboundp (intern ("run-at-time"))))
      for (const char *file : { "subr", "backquote", "simple", "window", "timer" })
        Fload (build_string ((std::string ("lisp/") + file + ".tl").c_str ()), Qnil, Qt, Qt, Qt);
    ASSERT_NE (ns_term_init (build_string (tip_server ().name ().c_str ())), nullptr);
    eval_string ("(setq gui-tooltip-test--frame"
                 " (x-create-frame '((name . \"T\") (font . \"DejaVu Sans Mono-12\")"
                 " (width . 40) (height . 10) (left . 0) (top . 0)"
                 " (menu-bar-lines . 0) (tool-bar-lines . 0))))");
    eval_string ("(setq use-system-tooltips nil)");
  }

  void TearDown () override
  {
    catch_signal ([] { eval_string ("(progn (x-hide-tip) (setq x-max-tooltip-size nil))"); });
    while (g_main_context_iteration (nullptr, FALSE))
      ;
    ns_flush_held_events (nullptr);
    kbd_buffer_consume_all ([] (const input_event *) {});
  }

  // Show TEXT (Lisp text of a string) as a tip; its frame.
  static struct frame *show (const std::string &text)
  {
    eval_string (("(x-show-tip " + text + " gui-tooltip-test--frame)").c_str ());
    for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
      if (XFRAME (XCAR (tail))->tooltip && XFRAME (XCAR (tail))->visible)
        return XFRAME (XCAR (tail));
    return nullptr;
  }
};

TEST_F (GuiTooltipTest, TheTipWindowHasTheColumnsAndLinesOfTheLimit)
{
  // Ten lines of sixty characters: more than either limit below.
  const std::string text = "(mapconcat #'identity (make-list 10 (make-string 60 ?x)) \"\\n\")";
  const struct
  {
    const char *limit;
    int cols, lines;
  } cases[] = {
    { "'(20 . 5)", 20, 5 },
    { "'(0 . 5)", 80, 40 },       // a part below 1 gives the default
    { "'(20 . x)", 80, 40 },      // so does one that is no number
    { "nil", 80, 40 },
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.limit);
      eval_string ((std::string ("(progn (x-hide-tip) (setq x-max-tooltip-size ") + c.limit + "))")
                     .c_str ());
      struct frame *tf = show (text);
      ASSERT_NE (tf, nullptr);
      struct window *w = XWINDOW (tf->root_window);
      EXPECT_EQ (w->total_cols, c.cols);
      EXPECT_EQ (w->total_lines, c.lines);
      // The window holds no more than the limit shows.
      int border = frame_internal_border (tf);
      EXPECT_LE (tf->pixel_width, c.cols * tf->column_width + 2 * border);
      EXPECT_LE (tf->pixel_height, c.lines * tf->line_height + 2 * border);
    }
}

TEST_F (GuiTooltipTest, ALongLineIsNoWiderThanTheMonitor)
{
  // Two hundred columns would be wider than the monitor.
  eval_string ("(setq x-max-tooltip-size '(200 . 5))");
  struct frame *tf = show ("(make-string 1000000 ?y)");
  ASSERT_NE (tf, nullptr);
  EXPECT_GT (tf->pixel_width, 1000);
  EXPECT_LE (tf->pixel_width, 1280);
}

} // namespace
