// Scroll bars of GUI frames on a private Xvfb: which windows get one, the
// knob's proportion and place, the values a setter leaves alone, the
// events of presses, drags and held page presses, and the condemn /
// redeem / judge cycle.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <glib.h>
#include <gtk/gtk.h>

#include "command_loop/keyboard_modifiers.h"
#include "command_loop/keyboard_ring.h"
#include "display_layout/window_box.h"
#include "frames_windows/window.h"
#include "lisp_test.h"
#include "macos_gui/nsterm.h"
#include "macos_gui/nsterm_scroll_bar.h"
#include "redisplay_output/redisplay.h"
#include "terminals/terminal.h"
#include "xvfb_server.h"

namespace {

const xvfb_server &
bar_server ()
{
  static xvfb_server server;
  return server;
}

class GuiScrollBarTest : public testing::Test
{
protected:
  void SetUp () override
  {
    if (bar_server ().name ().empty ())
      GTEST_SKIP () << "Xvfb could not start";
    Vdata_directory = Fexpand_file_name (build_string ("etc/"), Qnil);
    if (NILP (Ffboundp (intern ("window--pixel-to-total"))))
      for (const char *file : { "subr", "backquote", "simple", "window" })
        Fload (build_string ((std::string ("lisp/") + file + ".tl").c_str ()), Qnil, Qt, Qt, Qt);
    ASSERT_NE (ns_term_init (build_string (bar_server ().name ().c_str ())), nullptr);
    frame = Fx_create_frame (eval_string (
      "'((name . \"S\") (font . \"DejaVu Sans Mono-12\") (width . 80) (height . 24)"
      " (menu-bar-lines . 0) (tool-bar-lines . 0) (vertical-scroll-bars . right))"));
    // The fixture is not seen by the collector; a variable keeps the frame.
    Fset (intern ("gui-scroll-bar-test--frame"), frame);
    f = XFRAME (frame);
    w = XWINDOW (f->root_window);
    t = frame_terminal (f);
    tolva_event = &record;
    init_input_event (&record);
  }

  void TearDown () override
  {
    tolva_event = nullptr;
    while (g_main_context_iteration (nullptr, FALSE))
      ;
    ns_flush_held_events (nullptr);
    kbd_buffer_consume_all ([] (const input_event *) {});
  }

  // BAR laid out at its rectangle, as the frame's layout does it.
  static void lay_out (ns_scroller *bar)
  {
    int least, natural;
    gtk_widget_get_preferred_width (bar->box, &least, &natural);
    gtk_widget_get_preferred_height (bar->box, &least, &natural);
    GtkAllocation a = { bar->rect.x, bar->rect.y, bar->rect.width, bar->rect.height };
    gtk_widget_size_allocate (bar->box, &a);
  }

  // A bar of W at R showing POSITION, PORTION and WHOLE, laid out.
  ns_scroller *make_bar (ns_rect r, int position, int portion, int whole)
  {
    ns_scroller *bar = ns_make_scroller (f, r, f->root_window);
    ns_scroller_set_position (bar, position, portion, whole);
    lay_out (bar);
    return bar;
  }

  // The events held since the last call.
  std::vector<input_event> events ()
  {
    std::vector<input_event> out (ns_held_events (), ns_held_events () + ns_held_event_count ());
    ns_flush_held_events (nullptr);
    kbd_buffer_consume_all ([] (const input_event *) {});
    return out;
  }

  static ns_scroller *vertical_bar (struct window *w)
  {
    return static_cast<ns_scroller *> (w->vertical_scroll_bar);
  }

  lisp_value frame = Qnil;
  struct frame *f = nullptr;
  struct window *w = nullptr;
  struct terminal *t = nullptr;
  input_event record;
};

TEST_F (GuiScrollBarTest, AWindowNeedsFiveLinesForAVerticalBar)
{
  ASSERT_NE (t->set_vertical_scroll_bar_hook, nullptr);
  int lines = w->total_lines;
  w->total_lines = 4;
  t->set_vertical_scroll_bar_hook (w, 10, 100, 50);
  EXPECT_EQ (vertical_bar (w), nullptr);
  w->total_lines = 5;
  t->set_vertical_scroll_bar_hook (w, 10, 100, 50);
  ASSERT_NE (vertical_bar (w), nullptr);
  EXPECT_EQ (ns_scroller_count (f), 1);
  // It stands at the window's right edge, as wide as the frame's bars.
  ns_rect r = vertical_bar (w)->rect;
  EXPECT_EQ (r.width, f->config_scroll_bar_width);
  EXPECT_GT (r.width, 0);
  EXPECT_EQ (r.x + r.width, frame_internal_border (f) + w->pixel_left + w->pixel_width);
  // Shrunk below five lines again, it loses the bar.
  w->total_lines = 4;
  t->set_vertical_scroll_bar_hook (w, 10, 100, 60);
  EXPECT_EQ (vertical_bar (w), nullptr);
  EXPECT_EQ (ns_scroller_count (f), 0);
  w->total_lines = lines;
}

TEST_F (GuiScrollBarTest, TheKnobShowsThePortionAndThePlace)
{
  ns_scroller *bar = make_bar ({ 0, 0, 14, 300 }, 50, 10, 100);
  EXPECT_FALSE (bar->horizontal);
  EXPECT_DOUBLE_EQ (bar->knob_proportion, 0.1);
  EXPECT_DOUBLE_EQ (bar->knob_value, 50.0 / 90);
  EXPECT_DOUBLE_EQ (gtk_adjustment_get_page_size (bar->adjustment), 0.1);
  EXPECT_DOUBLE_EQ (gtk_adjustment_get_value (bar->adjustment), 0.5);

  // All of it shown: a knob filling the slot.
  for (int portion : { 100, 120 })
    {
      ns_scroller_set_position (bar, 0, portion, 100);
      EXPECT_DOUBLE_EQ (bar->knob_proportion, 1.0) << portion;
      EXPECT_DOUBLE_EQ (bar->knob_value, 1.0) << portion;
      EXPECT_DOUBLE_EQ (gtk_adjustment_get_page_size (bar->adjustment), 1.0) << portion;
    }
  // A full knob is never the same position, so it is always set again.
  EXPECT_FALSE (ns_scroller_same_position (bar, 0, 100, 100));

  // On a bar of 10 pixels the knob keeps two pixels' share of the whole.
  ns_scroller *small = ns_make_scroller (f, { 20, 0, 8, 10 }, f->root_window);
  ns_scroller_set_position (small, 40, 1, 100);
  EXPECT_EQ (small->min_portion, 2);
  EXPECT_DOUBLE_EQ (small->knob_proportion, 0.2);
  EXPECT_DOUBLE_EQ (small->knob_value, 0.5);
  gtk_widget_destroy (bar->box);
  gtk_widget_destroy (small->box);
  EXPECT_EQ (ns_scroller_count (f), 0);
}

TEST_F (GuiScrollBarTest, UnchangedValuesAreNotSetAgain)
{
  w->total_lines = std::max (w->total_lines, 5);
  t->set_vertical_scroll_bar_hook (w, 10, 100, 50);
  ns_scroller *bar = vertical_bar (w);
  ASSERT_NE (bar, nullptr);
  ns_output *o = FRAME_NS_OUTPUT (f);
  int saved_changed = windows_or_buffers_changed;

  // Nothing changed: the second call leaves the knob alone.
  windows_or_buffers_changed = 0;
  o->scroll_bars_needing_update = 0;
  bar->knob_value = -1;
  t->set_vertical_scroll_bar_hook (w, 10, 100, 50);
  EXPECT_EQ (bar->knob_value, -1);
  // A forced update places the bar again, still without setting values.
  o->scroll_bars_needing_update = 1;
  t->set_vertical_scroll_bar_hook (w, 10, 100, 50);
  EXPECT_EQ (bar->knob_value, -1);
  EXPECT_EQ (o->scroll_bars_needing_update, 0);
  // New values are shown.
  t->set_vertical_scroll_bar_hook (w, 10, 100, 60);
  EXPECT_DOUBLE_EQ (bar->knob_value, 60.0 / 90);
  windows_or_buffers_changed = saved_changed;
}

TEST_F (GuiScrollBarTest, AHeldPageRepeatsAfterHalfASecondThenFifteenTimesASecond)
{
  ns_scroller *bar = make_bar ({ 0, 0, 14, 300 }, 50, 10, 100);
  int knob_start, knob_end;
  gtk_range_get_slider_range (GTK_RANGE (bar->bar), &knob_start, &knob_end);
  GdkRectangle slot;
  gtk_range_get_range_rect (GTK_RANGE (bar->bar), &slot);
  ASSERT_GT (knob_start, slot.y);

  // A press at the top of the slot, above the knob: one event at once.
  ns_scroller_press (bar, 7, slot.y, 1, 0, 1000);
  std::vector<input_event> got = events ();
  ASSERT_EQ (got.size (), 1u);
  EXPECT_EQ (got[0].kind, IEV_VSCROLL_BAR_CLICK);
  EXPECT_EQ (got[0].part, NS_PART_ABOVE_HANDLE);
  EXPECT_TRUE (got[0].modifiers & down_modifier);
  EXPECT_TRUE (EQ (got[0].frame_or_window, f->root_window));
  EXPECT_TRUE (EQ (got[0].y, make_fixnum (280)));
  EXPECT_EQ (got[0].timestamp, 1000u);

  // One more when the first interval ends; then the faster rate.
  EXPECT_DOUBLE_EQ (ns_scroll_repeat_interval (), 0.5);
  ns_scroll_repeat_fire ();
  EXPECT_EQ (events ().size (), 1u);
  EXPECT_DOUBLE_EQ (ns_scroll_repeat_interval (), 1.0 / 15);
  ns_scroll_repeat_fire ();
  EXPECT_EQ (events ().size (), 1u);
  EXPECT_DOUBLE_EQ (ns_scroll_repeat_interval (), 1.0 / 15);

  // Moving over the page area turns no more pages; the release ends it.
  ns_scroller_motion (bar, 7, slot.y + 2, 0, 1100);
  EXPECT_EQ (events ().size (), 0u);
  ns_scroller_release (bar);
  EXPECT_EQ (ns_scroll_repeat_interval (), 0);
  ns_scroll_repeat_fire ();
  EXPECT_EQ (events ().size (), 0u);

  // Below the knob, the other page; once the knob reaches the pointer the
  // repeat stops by itself.
  ns_scroller_press (bar, 7, knob_end + 5, 1, 0, 1200);
  got = events ();
  ASSERT_EQ (got.size (), 1u);
  EXPECT_EQ (got[0].part, NS_PART_BELOW_HANDLE);
  ns_scroller_motion (bar, 7, (knob_start + knob_end) / 2, 0, 1300);
  ns_scroll_repeat_fire ();
  EXPECT_EQ (events ().size (), 0u);
  EXPECT_EQ (ns_scroll_repeat_interval (), 0);
  ns_scroller_release (bar);
  gtk_widget_destroy (bar->box);
}

TEST_F (GuiScrollBarTest, DraggingTheKnobReportsItsStartAlongTheBar)
{
  ns_scroller *bar = make_bar ({ 0, 0, 14, 300 }, 50, 10, 100);
  int knob_start, knob_end;
  gtk_range_get_slider_range (GTK_RANGE (bar->bar), &knob_start, &knob_end);
  GdkRectangle slot;
  gtk_range_get_range_rect (GTK_RANGE (bar->bar), &slot);
  double scale = 300.0 / slot.height;

  // Grabbing the knob sends nothing; each drag sends where its start is.
  int grab = (knob_start + knob_end) / 2;
  ns_scroller_press (bar, 7, grab, 1, 0, 1000);
  EXPECT_EQ (events ().size (), 0u);
  EXPECT_DOUBLE_EQ (bar->last_mouse_offset, grab - knob_start);
  EXPECT_EQ (ns_scroll_repeat_interval (), 0);
  ns_scroller_motion (bar, 7, grab + 10, 0, 1010);
  std::vector<input_event> got = events ();
  ASSERT_EQ (got.size (), 1u);
  EXPECT_EQ (got[0].part, NS_PART_HANDLE);
  EXPECT_TRUE (EQ (got[0].x, make_fixnum (int ((knob_start + 10 - slot.y) * scale))));
  EXPECT_TRUE (EQ (got[0].y, make_fixnum (280)));
  // Far above the slot the knob's start is the slot's; far below, no
  // further than the slot's length past the grab.
  ns_scroller_motion (bar, 7, -500, 0, 1020);
  ns_scroller_motion (bar, 7, 5000, 0, 1030);
  got = events ();
  ASSERT_EQ (got.size (), 2u);
  EXPECT_TRUE (EQ (got[0].x, make_fixnum (int (-(grab - knob_start) * scale))));
  EXPECT_TRUE (EQ (got[1].x, make_fixnum (int (slot.height * scale))));
  ns_scroller_release (bar);
  // Without a press, motion sends nothing.
  ns_scroller_motion (bar, 7, grab, 0, 1040);
  EXPECT_EQ (events ().size (), 0u);

  // The second button places the knob where it is pressed.
  ns_scroller_press (bar, 7, slot.y + slot.height / 4, 2, 0, 1050);
  got = events ();
  ASSERT_EQ (got.size (), 1u);
  EXPECT_EQ (got[0].part, NS_PART_RATIO);
  EXPECT_TRUE (EQ (got[0].x, make_fixnum (int ((slot.height / 4) * scale))));
  ns_scroller_release (bar);
  gtk_widget_destroy (bar->box);
}

TEST_F (GuiScrollBarTest, AHorizontalBarReportsPixelsOfTheWhole)
{
  ns_scroller *bar = make_bar ({ 0, 300, 400, 14 }, 0, 100, 1000);
  EXPECT_TRUE (bar->horizontal);
  int knob_start, knob_end;
  gtk_range_get_slider_range (GTK_RANGE (bar->bar), &knob_start, &knob_end);
  ns_scroller_press (bar, knob_end + 5, 7, 1, 0, 1000);
  std::vector<input_event> got = events ();
  ASSERT_EQ (got.size (), 1u);
  EXPECT_EQ (got[0].kind, IEV_HSCROLL_BAR_CLICK);
  EXPECT_EQ (got[0].part, NS_PART_AFTER_HANDLE);
  EXPECT_TRUE (EQ (got[0].x, make_fixnum (0)));
  EXPECT_TRUE (EQ (got[0].y, make_fixnum (1000)));
  ns_scroller_release (bar);

  GdkRectangle slot;
  gtk_range_get_range_rect (GTK_RANGE (bar->bar), &slot);
  ns_scroller_press (bar, slot.x + slot.width / 2, 7, 2, 0, 1100);
  got = events ();
  ASSERT_EQ (got.size (), 1u);
  EXPECT_EQ (got[0].part, NS_PART_RATIO);
  double loc = (slot.width / 2) * 400.0 / slot.width;
  EXPECT_TRUE (EQ (got[0].x, make_fixnum (int (1000 * loc / 400))));
  ns_scroller_release (bar);
  gtk_widget_destroy (bar->box);
}

TEST_F (GuiScrollBarTest, JudgementRemovesTheBarsOfWindowsThatLostThem)
{
  w->total_lines = std::max (w->total_lines, 5);
  t->set_vertical_scroll_bar_hook (w, 10, 100, 50);
  ns_scroller *bar = vertical_bar (w);
  ASSERT_NE (bar, nullptr);
  // Redeemed, it stays.
  t->condemn_scroll_bars_hook (f);
  EXPECT_TRUE (bar->condemned);
  t->redeem_scroll_bar_hook (w);
  t->judge_scroll_bars_hook (f);
  EXPECT_EQ (vertical_bar (w), bar);
  EXPECT_EQ (ns_scroller_count (f), 1);

  // A window whose setting follows a frame without bars redeems nothing.
  int side = f->vertical_scroll_bar_type;
  f->vertical_scroll_bar_type = 0;
  t->condemn_scroll_bars_hook (f);
  t->redeem_scroll_bar_hook (w);
  t->judge_scroll_bars_hook (f);
  EXPECT_EQ (vertical_bar (w), nullptr);
  EXPECT_EQ (ns_scroller_count (f), 0);
  f->vertical_scroll_bar_type = side;
}

TEST_F (GuiScrollBarTest, ABarKeepsTheWindowItBelongsToUntilItIsJudged)
{
  // A window deleted while its bar stands: the bar is removed at the
  // frame's next judgement, a collection in between notwithstanding.
  lisp_value other = eval_string ("(split-window (frame-root-window gui-scroll-bar-test--frame)"
                                  " nil t)");
  Fset (intern ("gui-scroll-bar-test--window"), other);
  struct window *o = XWINDOW (other);
  o->total_lines = std::max (o->total_lines, 5);
  t->set_vertical_scroll_bar_hook (o, 10, 100, 50);
  ASSERT_NE (vertical_bar (o), nullptr);
  eval_string ("(progn (delete-window gui-scroll-bar-test--window)"
               " (setq gui-scroll-bar-test--window nil) (garbage-collect))");
  EXPECT_EQ (ns_scroller_count (f), 1);
  t->condemn_scroll_bars_hook (f);
  t->judge_scroll_bars_hook (f);
  EXPECT_EQ (ns_scroller_count (f), 0);
}

TEST_F (GuiScrollBarTest, TheBarsTakeTheirWidthFromTheWindows)
{
  // What the window's text leaves of its width.
  auto rest = [this] {
    return w->pixel_width - window_text_area_width (w) - window_left_fringe_width (w)
           - window_right_fringe_width (w);
  };
  // The default width is the toolkit's, a bar's natural width.
  int bar = f->config_scroll_bar_width;
  int least, natural;
  GtkWidget *probe = gtk_scrollbar_new (GTK_ORIENTATION_VERTICAL, nullptr);
  gtk_widget_show (probe);
  gtk_widget_get_preferred_width (probe, &least, &natural);
  gtk_widget_destroy (probe);
  ASSERT_GT (natural, 1);
  EXPECT_EQ (bar, natural);
  EXPECT_EQ (window_scroll_bar_area_width (w), bar);
  EXPECT_EQ (rest (), bar);
  Fmodify_frame_parameters (frame, eval_string ("'((vertical-scroll-bars . nil))"));
  EXPECT_EQ (window_scroll_bar_area_width (w), 0);
  EXPECT_EQ (rest (), 0);
  Fmodify_frame_parameters (frame, eval_string ("'((vertical-scroll-bars . left))"));
  EXPECT_EQ (vertical_scroll_bar_side (w), 1);
  EXPECT_EQ (rest (), bar);
  Fmodify_frame_parameters (frame, eval_string ("'((scroll-bar-width . 30))"));
  EXPECT_EQ (window_scroll_bar_area_width (w), 30);
  EXPECT_EQ (rest (), 30);
  // Counted in columns too: 30 pixels of 7-pixel columns cover 5.
  ASSERT_EQ (f->column_width, 7);
  EXPECT_EQ (SSDATA (Fprin1_to_string (Fwindow_scroll_bars (f->root_window), Qnil, Qnil)),
             std::string ("(nil 5 t nil 0 t nil)"));
  Fset_window_scroll_bars (f->root_window, make_fixnum (15), Qt, Qnil, Qnil, Qnil);
  EXPECT_EQ (SSDATA (Fprin1_to_string (Fwindow_scroll_bars (f->root_window), Qnil, Qnil)),
             std::string ("(15 3 t nil 0 nil nil)"));
  // A width of 0 means no bar; a kind of bar that does not exist is an
  // error, and the mini-window takes only a bar it asks for.
  EXPECT_EQ (SSDATA (Fprin1_to_string (catch_signal ([&] {
                       Fset_window_scroll_bars (f->root_window, Qnil, intern ("up"), Qnil, Qnil,
                                                Qnil);
                     }),
                                       Qnil, Qnil)),
             std::string ("(error \"Invalid type of vertical scroll bar\")"));
  Fset_window_scroll_bars (f->root_window, make_fixnum (0), Qt, Qnil, Qnil, Qnil);
  EXPECT_EQ (window_scroll_bar_area_width (w), 0);
  Fset_window_scroll_bars (f->minibuffer_window, Qnil, Qnil, Qnil, Qt, Qnil);
  EXPECT_TRUE (NILP (XWINDOW (f->minibuffer_window)->horizontal_scroll_bar_type));
  Fset_window_scroll_bars (f->root_window, Qnil, Qt, Qnil, Qt, Qnil);
  EXPECT_EQ (window_scroll_bar_area_width (w), 30);
  // The bar fills the room it is given, on the side it is given.
  w->total_lines = std::max (w->total_lines, 5);
  t->set_vertical_scroll_bar_hook (w, 10, 100, 50);
  ASSERT_NE (vertical_bar (w), nullptr);
  EXPECT_EQ (vertical_bar (w)->rect.width, 30);
  EXPECT_EQ (vertical_bar (w)->rect.x, frame_internal_border (f) + w->pixel_left);
  Fmodify_frame_parameters (frame, eval_string ("'((scroll-bar-width . 20))"));
  t->set_vertical_scroll_bar_hook (w, 10, 100, 50);
  EXPECT_EQ (vertical_bar (w)->rect.width, 20);
}

TEST_F (GuiScrollBarTest, AHorizontalBarLiesBetweenTheTextAndTheModeLine)
{
  Fmodify_frame_parameters (frame, eval_string ("'((horizontal-scroll-bars . t))"));
  ASSERT_TRUE (has_horizontal_scroll_bar (w));
  int height = window_scroll_bar_area_height (w);
  ASSERT_GT (height, 0);
  t->set_horizontal_scroll_bar_hook (w, 300, 1000, 0);
  auto *bar = static_cast<ns_scroller *> (w->horizontal_scroll_bar);
  ASSERT_NE (bar, nullptr);
  EXPECT_TRUE (bar->horizontal);
  int text_top, text_height;
  window_box (w, ANY_AREA, nullptr, &text_top, nullptr, &text_height);
  EXPECT_EQ (bar->rect.y, text_top + text_height);
  EXPECT_EQ (bar->rect.height, height);
  EXPECT_EQ (bar->rect.x, window_box_left (w, ANY_AREA));
  EXPECT_EQ (bar->rect.width, window_box_width (w, ANY_AREA));
  EXPECT_DOUBLE_EQ (bar->knob_proportion, 0.3);
  // The mini-window has none unless it asks for one.
  struct window *mini = XWINDOW (f->minibuffer_window);
  EXPECT_FALSE (has_horizontal_scroll_bar (mini));
}

} // namespace

// A window's own fringes replace the frame's where its text keeps two
// columns; nil goes back to the frame's, which counts as a change each
// time; the outside-margins flag changes whatever room there is.
TEST_F (GuiScrollBarTest, AWindowTakesItsOwnFringesWhereTheTextKeepsTwoColumns)
{
  auto fringes = [this] {
    return std::string (SSDATA (Fprin1_to_string (Fwindow_fringes (f->root_window), Qnil, Qnil)));
  };
  auto set = [this] (lisp_value left, lisp_value right, lisp_value outside) {
    return !NILP (Fset_window_fringes (f->root_window, left, right, outside, Qnil));
  };
  Fmodify_frame_parameters (frame, eval_string ("'((left-fringe . 8) (right-fringe . 8))"));
  EXPECT_TRUE (set (make_fixnum (3), make_fixnum (5), Qnil));
  EXPECT_EQ (fringes (), "(3 5 nil nil)");
  EXPECT_FALSE (set (make_fixnum (3), make_fixnum (5), Qnil));
  EXPECT_TRUE (set (Qnil, Qnil, Qnil));
  EXPECT_EQ (fringes (), "(8 8 nil nil)");
  EXPECT_TRUE (set (Qnil, Qnil, Qnil));
  EXPECT_TRUE (set (Qnil, Qnil, Qt));
  EXPECT_EQ (fringes (), "(8 8 t nil)");
  // Fringes wider than the window leave it as it was.
  EXPECT_FALSE (set (make_fixnum (100000), Qnil, Qt));
  EXPECT_EQ (fringes (), "(8 8 t nil)");
  EXPECT_EQ (window_left_fringe_width (w), 8);
}

// A size given with a new font stays: the window's late notices of the
// sizes asked for on the way are no resize from outside.
TEST_F (GuiScrollBarTest, ASizeGivenWithANewFontStays)
{
  Fmodify_frame_parameters (
    frame, eval_string ("'((font . \"DejaVu Sans Mono-10\") (width . 100) (height . 50))"));
  // Let the server's notices of every resize come in.
  for (int i = 0; i < 40; i++)
    {
      gdk_display_sync (gdk_display_get_default ());
      while (g_main_context_iteration (nullptr, FALSE))
        ;
      g_usleep (10000);
    }
  EXPECT_EQ (f->text_cols, 100);
  EXPECT_EQ (f->text_lines, 50);
}
