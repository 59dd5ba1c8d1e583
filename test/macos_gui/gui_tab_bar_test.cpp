// A GUI frame's tab bar on a private Xvfb: the items under frame pixels
// and the events clicks on them make; and the busy cursor reaching the
// back end.

#include <gtest/gtest.h>

#include <string>

#include <glib.h>

#include "command_loop/keyboard_posn.h"
#include "command_loop/keyboard_ring.h"
#include "frames_windows/frame_parms.h"
#include "frames_windows/window.h"
#include "lisp_test.h"
#include "macos_gui/nsterm.h"
#include "os_services/atimer.h"
#include "redisplay_output/redisplay.h"
#include "redisplay_output/redisplay_interface.h"
#include "redisplay_output/xdisp.h"
#include "redisplay_output/xdisp_bars.h"
#include "xvfb_server.h"

namespace {

const xvfb_server &
tab_bar_server ()
{
  static xvfb_server server ("1280x800x24");
  return server;
}

class GuiTabBarTest : public testing::Test
{
protected:
  void SetUp () override
  {
    if (tab_bar_server ().name ().empty ())
      GTEST_SKIP () << "Xvfb could not start";
    Vdata_directory = Fexpand_file_name (build_string ("etc/"), Qnil);
    if (NILP (Ffboundp (intern ("window--pixel-to-total"))))
      for (const char *file : { "subr", "backquote", "simple", "window" })
        Fload (build_string ((std::string ("lisp/") + file + ".tl").c_str ()), Qnil, Qt, Qt, Qt);
    ASSERT_NE (ns_term_init (build_string (tab_bar_server ().name ().c_str ())), nullptr);
    // Cells of 7 x 15 pixels; no border and no scroll bar, so frame and
    // window pixels agree.
    eval_string ("(setq gui-tab-bar-test--frame"
                 " (x-create-frame '((name . \"T\") (font . \"DejaVu Sans Mono-12\")"
                 " (width . 40) (height . 10) (left . 0) (top . 0)"
                 " (internal-border-width . 0) (left-fringe . 0) (right-fringe . 0)"
                 " (vertical-scroll-bars . nil)"
                 " (menu-bar-lines . 0) (tool-bar-lines . 0))))");
    frame = eval_string ("gui-tab-bar-test--frame");
    f = XFRAME (frame);
  }

  void TearDown () override
  {
    catch_signal ([] {
      eval_string ("(progn (use-global-map gui-tab-bar-test--global-map)"
                   " (make-frame-invisible gui-tab-bar-test--frame t))");
    });
    while (g_main_context_iteration (nullptr, FALSE))
      ;
    ns_flush_held_events (nullptr);
    kbd_buffer_consume_all ([] (const input_event *) {});
  }

  // Give the frame the tab bar of BINDING (Lisp text of a keymap) and
  // show it.  A new keymap says nothing to redisplay: the mode lines say
  // that the bars may have changed, as the tab-bar commands do.
  void show_tab_bar (const std::string &binding)
  {
    eval_string (("(progn (select-frame gui-tab-bar-test--frame)"
                  " (setq gui-tab-bar-test--global-map (current-global-map))"
                  " (use-global-map (list 'keymap (cons 'tab-bar '" + binding + ")))"
                  " (modify-frame-parameters nil '((tab-bar-lines . 1)))"
                  " (force-mode-line-update t)"
                  " (redisplay t))").c_str ());
  }

  lisp_value frame = Qnil;
  struct frame *f = nullptr;
};

const char *const two_tabs
  = "(keymap (t1 menu-item \" One \" ignore) (t2 menu-item \" Two \" ignore))";

TEST_F (GuiTabBarTest, APressOnATabCarriesItsCaptionKeyAndBinding)
{
  show_tab_bar (two_tabs);
  ASSERT_TRUE (WINDOWP (f->tab_bar_window));
  ASSERT_EQ (XWINDOW (f->tab_bar_window)->pixel_height, 15);

  // " Two " takes pixels 35 to 69 of the first row.
  lisp_value click = handle_tab_bar_click (f, 52, 7, true, 0);
  ASSERT_TRUE (CONSP (click));
  EXPECT_TRUE (EQ (XCAR (click), intern ("tab-bar")));
  lisp_value caption = Fcar (XCDR (click));
  ASSERT_TRUE (STRINGP (caption));
  EXPECT_EQ (std::string (SSDATA (caption)), " Two ");
  EXPECT_TRUE (EQ (Fcdr (XCDR (click)), make_fixnum (0)));
  lisp_value expected = eval_string ("'(t2 ignore nil)");
  for (ptrdiff_t i = 0; i < SCHARS (caption); i++)
    EXPECT_TRUE (!NILP (Fequal (Fget_text_property (make_fixnum (i), intern ("menu-item"),
                                                    caption),
                                expected)))
      << "at " << i;
  // The end of the caption carries nothing more.
  EXPECT_TRUE (NILP (Fnext_single_property_change (make_fixnum (0), intern ("menu-item"),
                                                   caption, Qnil)));
  EXPECT_EQ (f->last_tab_bar_item, 6);

  // Right of every tab: the bare tab-bar event.
  lisp_value outside = handle_tab_bar_click (f, 200, 7, true, 0);
  EXPECT_TRUE (!NILP (Fequal (outside, list1 (intern ("tab-bar")))));
}

TEST_F (GuiTabBarTest, ItemsUnderThePointerKnowTheOnePressedLast)
{
  show_tab_bar (two_tabs);
  int slot = -1;
  bool close_p = true;
  EXPECT_EQ (get_tab_bar_item_kbd (f, 10, 7, &slot, &close_p), 1);
  EXPECT_EQ (slot, 0);
  EXPECT_FALSE (close_p);
  EXPECT_EQ (get_tab_bar_item_kbd (f, 200, 7, &slot, &close_p), -1);
  EXPECT_EQ (get_tab_bar_item_kbd (f, 10, 40, &slot, &close_p), -1);

  handle_tab_bar_click (f, 10, 7, true, 0);
  EXPECT_EQ (get_tab_bar_item_kbd (f, 10, 7, &slot, nullptr), 0);
  EXPECT_EQ (get_tab_bar_item_kbd (f, 52, 7, &slot, nullptr), 1);
  EXPECT_EQ (slot, 6);
  // The release forgets the press.
  handle_tab_bar_click (f, 10, 7, false, 0);
  EXPECT_EQ (f->last_tab_bar_item, -1);
  EXPECT_EQ (get_tab_bar_item_kbd (f, 10, 7, &slot, nullptr), 1);

  // Items refreshed before the bar is shown again: the tab gone from them
  // is no tab, though the screen still shows it.
  f->n_tab_bar_items = 1;
  EXPECT_EQ (get_tab_bar_item_kbd (f, 52, 7, &slot, nullptr), -1);
  EXPECT_TRUE (!NILP (Fequal (handle_tab_bar_click (f, 52, 7, true, 0),
                              list1 (intern ("tab-bar")))));
  f->n_tab_bar_items = 2;
}

TEST_F (GuiTabBarTest, ADisabledTabAndACloseButton)
{
  show_tab_bar ("(keymap (t1 menu-item \" One \" ignore :enable nil)"
                " (t2 menu-item #(\" Two x\" 5 6 (close-tab t)) ignore))");
  EXPECT_TRUE (NILP (handle_tab_bar_click (f, 10, 7, true, 0)));
  EXPECT_EQ (f->last_tab_bar_item, -1);

  // " Two x" takes pixels 35 to 76; its "x", at 70, closes the tab.
  lisp_value on_name = handle_tab_bar_click (f, 42, 7, true, 0);
  lisp_value on_close = handle_tab_bar_click (f, 72, 7, false, 0);
  auto what = [] (lisp_value click) {
    return Fget_text_property (make_fixnum (0), intern ("menu-item"), Fcar (Fcdr (click)));
  };
  EXPECT_TRUE (!NILP (Fequal (what (on_name), eval_string ("'(t2 ignore nil)"))));
  EXPECT_TRUE (!NILP (Fequal (what (on_close), eval_string ("'(t2 ignore t)"))));
  int slot = -1;
  bool close_p = false;
  EXPECT_EQ (get_tab_bar_item_kbd (f, 72, 7, &slot, &close_p), 1);
  EXPECT_TRUE (close_p);
}

TEST_F (GuiTabBarTest, TheBarShrinksWhenItsTabsGoAndTheTextMovesUp)
{
  show_tab_bar (two_tabs);
  EXPECT_EQ (XFIXNUM (eval_string ("(tab-bar-height nil t)")), 15);
  EXPECT_EQ (XWINDOW (f->root_window)->pixel_top, 15);
  eval_string ("(progn (modify-frame-parameters nil '((tab-bar-lines . 0))) (redisplay t))");
  EXPECT_EQ (f->tab_bar_height, 0);
  EXPECT_EQ (XWINDOW (f->root_window)->pixel_top, 0);
  EXPECT_EQ (XFIXNUM (eval_string ("(tab-bar-height nil t)")), 0);
}

TEST_F (GuiTabBarTest, APositionOnTheBarIsTheFramesTabBar)
{
  show_tab_bar (two_tabs);
  lisp_value on_bar = make_lispy_position (f, make_fixnum (52), make_fixnum (7), 5);
  EXPECT_TRUE (EQ (Fcar (on_bar), frame));
  EXPECT_TRUE (EQ (Fcar (Fcdr (on_bar)), intern ("tab-bar")));
  // Below the bar lies the frame's first window.
  lisp_value below = make_lispy_position (f, make_fixnum (52), make_fixnum (20), 5);
  EXPECT_TRUE (WINDOWP (Fcar (below)));
  // A drag from a window keeps seeing plain positions over the bar.
  eval_string ("(setq track-mouse 'dragging)");
  lisp_value dragging = make_lispy_position (f, make_fixnum (52), make_fixnum (7), 5);
  eval_string ("(setq track-mouse nil)");
  EXPECT_TRUE (EQ (Fcar (dragging), frame));
  EXPECT_TRUE (NILP (Fcar (Fcdr (dragging))));
}

// Tabs of " Tab N ": seven cells (49 pixels) each.
std::string
tabs (int n)
{
  std::string map = "(keymap";
  for (int i = 0; i < n; i++)
    map += " (t" + std::to_string (i) + " menu-item \" Tab " + std::to_string (i)
           + " \" ignore)";
  return map + ")";
}

TEST_F (GuiTabBarTest, TheBarGrowsForASecondRowAndShrinksAgain)
{
  // Eight tabs need 392 pixels, two rows of the 280 the frame has.
  show_tab_bar (tabs (8));
  EXPECT_EQ (XFIXNUM (eval_string ("(tab-bar-height)")), 2);
  EXPECT_EQ (f->tab_bar_height, 30);
  EXPECT_EQ (XWINDOW (f->tab_bar_window)->pixel_height, 30);
  EXPECT_EQ (XWINDOW (f->root_window)->pixel_top, 30);
  int slot = -1;
  EXPECT_EQ (get_tab_bar_item_kbd (f, 10, 20, &slot, nullptr), 1);
  EXPECT_EQ (slot, 5 * 6);   // the sixth tab starts the second row

  show_tab_bar (tabs (2));
  EXPECT_EQ (f->tab_bar_height, 15);
  EXPECT_EQ (XWINDOW (f->root_window)->pixel_top, 15);

  // A bar that only grows keeps its second row.
  eval_string ("(setq auto-resize-tab-bars 'grow-only)");
  show_tab_bar (tabs (8));
  EXPECT_EQ (f->tab_bar_height, 30);
  show_tab_bar (tabs (2));
  eval_string ("(setq auto-resize-tab-bars t)");
  EXPECT_EQ (f->tab_bar_height, 30);
}

// ---- The busy cursor ----

struct timespec fake_now;

struct timespec
fake_clock (void)
{
  return fake_now;
}

int shows, hides;

void
count_show (struct frame *)
{
  shows++;
}

void
count_hide (struct frame *)
{
  hides++;
}

TEST_F (GuiTabBarTest, TheBusyCursorReachesTheBackEndOnceEachWay)
{
  redisplay_interface *rif = FRAME_RIF (f);
  ASSERT_NE (rif, nullptr);
  auto saved_show = rif->show_hourglass;
  auto saved_hide = rif->hide_hourglass;
  auto saved_clock = atimer_clock;
  lisp_value saved_delay = Vhourglass_delay;
  rif->show_hourglass = count_show;
  rif->hide_hourglass = count_hide;
  // The timers' alarm is caught: its signal only marks work pending.
  init_atimer ();
  atimer_clock = fake_clock;
  fake_now = { 1000, 0 };
  Vhourglass_delay = make_float (0.1);
  // Every visible window-system frame gets the calls: count this one's.
  int frames = 0;
  for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
    frames += FRAME_WINDOW_P (XFRAME (XCAR (tail))) && FRAME_RIF (XFRAME (XCAR (tail))) == rif;
  ASSERT_GT (frames, 0);
  shows = hides = 0;

  // A command that ends before the delay shows nothing.
  start_hourglass ();
  fake_now.tv_nsec = 50'000'000;
  do_pending_atimers ();
  cancel_hourglass ();
  EXPECT_EQ (shows, 0);
  EXPECT_EQ (hides, 0);

  // One that runs 0.3 s: shown once, after two starts; hidden once.
  fake_now = { 1001, 0 };
  start_hourglass ();
  start_hourglass ();
  fake_now.tv_nsec = 300'000'000;
  do_pending_atimers ();
  do_pending_atimers ();
  EXPECT_TRUE (hourglass_shown_p);
  EXPECT_EQ (shows, frames);
  EXPECT_EQ (hides, 0);
  cancel_hourglass ();
  cancel_hourglass ();
  EXPECT_FALSE (hourglass_shown_p);
  EXPECT_EQ (shows, frames);
  EXPECT_EQ (hides, frames);

  turn_on_atimers (false);
  rif->show_hourglass = saved_show;
  rif->hide_hourglass = saved_hide;
  atimer_clock = saved_clock;
  Vhourglass_delay = saved_delay;
}

} // namespace
