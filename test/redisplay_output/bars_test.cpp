// The frame's bars on a text frame of a fake terminal: menu-bar and
// tab-bar items refreshed from the keymaps, the tab-bar row and clicks on
// it, and the mini-window fitted to the echo area's text.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <pty.h>
#include <unistd.h>

#include "characters/character.h"
#include "command_loop/keyboard_kboard.h"
#include "display_layout/glyph_matrix.h"
#include "frames_windows/window.h"
#include "lisp_test.h"
#include "terminal_test.h"
#include "pty_frame.h"
#include "redisplay_output/xdisp.h"
#include "redisplay_output/messages.h"
#include "redisplay_output/redisplay.h"
#include "redisplay_output/xdisp_bars.h"
#include "redisplay_output/xdisp_redisplay.h"
#include "terminals/terminal.h"

namespace {

struct BarsFrame : ::testing::Test
{
  static constexpr int cols = 30, lines = 12;
  terminal *t = nullptr;
  lisp_value frame = Qnil;
  struct frame *f = nullptr;
  bool saved_noninteractive = true;
  lisp_value saved_frame = Qnil, saved_window = Qnil;

  void SetUp () override
  {
    // The menu items and the window sizes need their Lisp side.
    if (NILP (Ffboundp (intern ("window--resize-root-window-vertically"))))
      for (const char *file : { "subr", "backquote", "simple", "window", "keymap" })
        Fload (build_string ((std::string ("lisp/") + file + ".tl").c_str ()), Qnil, Qt, Qt, Qt);
    saved_noninteractive = noninteractive_flag;
    noninteractive_flag = false;
    t = new_test_terminal ("bars-test");
    t->defined_color_hook = no_color_hook;
    frame = make_frame_on_terminal (t, "bars-test--frame");
    f = XFRAME (frame);
    f->menu_bar_lines = f->tab_bar_lines = 1;
    f->menu_bar_height = f->tab_bar_height = 1;
    adjust_frame_size (f, cols, lines - 2, 5, false, Qnil);
    adjust_frame_glyphs (f);
    // A buffer of the test's own, whose local map holds the bars.
    eval_string ("(progn (set-window-buffer (frame-root-window bars-test--frame)"
                 "                          (get-buffer-create \"bars-test\"))"
                 "       (save-current-buffer (set-buffer \"bars-test\") (use-local-map (make-sparse-keymap))))");
    saved_frame = selected_frame;
    saved_window = selected_window;
    windows_or_buffers_changed = 1;
  }

  void TearDown () override
  {
    windows_or_buffers_changed = 0;
    eval_string ("(progn (setq menu-bar-update-hook nil inhibit-menubar-update nil"
                 "             resize-mini-windows nil max-mini-window-height 0.25)"
                 "       (kill-buffer \"bars-test\"))");
    selected_frame = saved_frame;
    selected_window = saved_window;
    delete_frame_and_terminal (t, frame, "bars-test--frame");
    noninteractive_flag = saved_noninteractive;
  }

  struct window *w () { return XWINDOW (f->root_window); }

  // Evaluate FORM with the test buffer current.
  lisp_value in_buffer (const std::string &form)
  {
    return eval_string (("(save-current-buffer (set-buffer \"bars-test\") " + form + ")").c_str ());
  }

  // The text of row VPOS of the frame's desired matrix.
  std::string frame_row (int vpos)
  {
    glyph_row *row = MATRIX_ROW (f->desired_matrix, vpos);
    std::string s;
    for (int i = 0; i < row->area_used[TEXT_AREA]; i++)
      if (!row->area_start[TEXT_AREA][i].padding_p)
        {
          unsigned char buf[8];
          int len = CHAR_STRING (int (row->area_start[TEXT_AREA][i].u.ch), buf);
          s.append (reinterpret_cast<char *> (buf), size_t (len));
        }
    return s;
  }

  // Bind the tab bar to items with CAPTIONS (a Lisp list of menu items).
  void set_tabs (const char *items)
  {
    in_buffer (std::string ("(define-key (current-local-map) [tab-bar] '(keymap ") + items + "))");
    update_tab_bar (f, false);
  }
};

// ---- Menu bar ----

TEST_F (BarsFrame, MenuBarItemsGetTheColumnsOfTheirLabels)
{
  in_buffer ("(progn (define-key (current-local-map) [menu-bar edit] '(\"Edit\" keymap))"
             "       (define-key (current-local-map) [menu-bar file] '(\"File\" keymap)))");
  eval_string ("(setq bars-test--runs 0"
               "      menu-bar-update-hook (list (function (lambda () (setq bars-test--runs (1+ bars-test--runs))))))");
  EXPECT_TRUE (update_menu_bar (f, false, false));
  lisp_value items = f->menu_bar_items;
  ASSERT_TRUE (VECTORP (items));
  // The local map's items, latest binding first, each label followed by
  // one space.
  ptrdiff_t file = -1, edit = -1;
  for (ptrdiff_t i = 0; i + 3 < ASIZE (items) && STRINGP (AREF (items, i + 1)); i += 4)
    {
      std::string label = bytes_of (AREF (items, i + 1));
      if (label == "File")
        file = XFIXNUM (AREF (items, i + 3));
      else if (label == "Edit")
        edit = XFIXNUM (AREF (items, i + 3));
    }
  ASSERT_GE (file, 0);
  ASSERT_GE (edit, 0);
  EXPECT_EQ (std::abs (file - edit), 5);
  EXPECT_EQ (XFIXNUM (eval_string ("bars-test--runs")), 1);
  // The hooks run once a cycle: a second frame's update does not run them.
  EXPECT_TRUE (update_menu_bar (f, false, true));
  EXPECT_EQ (XFIXNUM (eval_string ("bars-test--runs")), 1);
  // The mode line is redone with the menu bar.
  EXPECT_TRUE (w ()->update_mode_line);
}

TEST_F (BarsFrame, MenuBarIsLeftAloneWhenNothingAsksForIt)
{
  in_buffer ("(define-key (current-local-map) [menu-bar file] '(\"File\" keymap))");
  eval_string ("(setq bars-test--runs 0"
               "      menu-bar-update-hook (list (function (lambda () (setq bars-test--runs (1+ bars-test--runs))))))");
  // A recursive update (from a hook that redisplays) does nothing and
  // gives back the flag it got.
  eval_string ("(setq inhibit-menubar-update t)");
  EXPECT_FALSE (update_menu_bar (f, false, false));
  EXPECT_TRUE (update_menu_bar (f, false, true));
  EXPECT_TRUE (NILP (f->menu_bar_items));
  eval_string ("(setq inhibit-menubar-update nil)");
  // Nothing changed since the last cycle.
  windows_or_buffers_changed = 0;
  update_mode_lines = 0;
  w ()->last_had_star = false;
  EXPECT_FALSE (update_menu_bar (f, false, false));
  // No menu-bar line.
  windows_or_buffers_changed = 1;
  f->menu_bar_lines = 0;
  EXPECT_FALSE (update_menu_bar (f, false, false));
  f->menu_bar_lines = 1;
  EXPECT_TRUE (NILP (f->menu_bar_items));
  EXPECT_EQ (XFIXNUM (eval_string ("bars-test--runs")), 0);
  // The buffer's modified state changing is enough.
  windows_or_buffers_changed = 0;
  update_mode_lines = 0;
  in_buffer ("(insert \"x\")");
  EXPECT_TRUE (update_menu_bar (f, false, false));
  EXPECT_TRUE (VECTORP (f->menu_bar_items));
}

TEST_F (BarsFrame, ToolAndTabBarHeightsAreZeroWithoutABarWindow)
{
  EXPECT_TRUE (!NILP (Fequal (eval_string ("(list (tab-bar-height) (tab-bar-height nil t)"
                                           "      (tool-bar-height) (tool-bar-height nil t))"),
                              eval_string ("'(0 0 0 0)"))));
  lisp_value err = catch_signal ([] { eval_string ("(tab-bar-height 'no-frame)"); });
  EXPECT_TRUE (CONSP (err) && EQ (XCAR (err), intern ("wrong-type-argument")));
}

// ---- Tab bar ----

TEST_F (BarsFrame, TabBarRowSitsBelowTheMenuBarAndFillsTheLine)
{
  set_tabs ("(t1 menu-item \" One \" ignore) (t2 menu-item \" Two \" ignore)");
  ASSERT_EQ (f->n_tab_bar_items, 2);
  EXPECT_TRUE (w ()->update_mode_line);
  display_tab_bar (w ());
  EXPECT_EQ (frame_row (1), " One  Two " + std::string (cols - 10, ' '));
  glyph_row *row = MATRIX_ROW (f->desired_matrix, 1);
  EXPECT_TRUE (row->enabled);
  EXPECT_TRUE (row->full_width);
  EXPECT_NE (row_contents_hash (row), 0u);
  // Without a menu-bar line the tab bar takes the first row.
  f->menu_bar_lines = 0;
  display_tab_bar (w ());
  EXPECT_EQ (frame_row (0), " One  Two " + std::string (cols - 10, ' '));
  f->menu_bar_lines = 1;

  // Unchanged items are not stored again.
  w ()->update_mode_line = false;
  lisp_value before = f->tab_bar_items;
  update_tab_bar (f, false);
  EXPECT_EQ (f->tab_bar_items, before);
  EXPECT_FALSE (w ()->update_mode_line);
}

TEST_F (BarsFrame, TabBarStringCarriesEachItemsSlotBase)
{
  set_tabs ("(t1 menu-item \"ab\" ignore) (t2 menu-item \"cde\" ignore)");
  build_desired_tab_bar_string (f);
  lisp_value s = f->desired_tab_bar_string;
  ASSERT_TRUE (STRINGP (s));
  EXPECT_EQ (bytes_of (s), "abcde");
  const int expected[] = { 0, 0, 6, 6, 6 };
  for (int i = 0; i < 5; i++)
    EXPECT_EQ (Fget_text_property (make_fixnum (i), Qmenu_item, s), make_fixnum (expected[i])) << i;
}

TEST_F (BarsFrame, TabBarClicksFindTheItemByColumn)
{
  // Captions of 6 and 8 characters; the second has a close button on its
  // last two; a third is disabled.
  set_tabs ("(t1 menu-item \"tab-a \" ignore)"
            " (t2 menu-item \"tab-bb x\" ignore)"
            " (t3 menu-item \"off\" ignore :enable nil)");
  // The close button: the caption's last two characters.
  lisp_value c2 = AREF (f->tab_bar_items, 6 + 3);
  Fput_text_property (make_fixnum (6), make_fixnum (8), intern ("close-tab"), Qt, c2);

  struct { int x, y; bool down; const char *key; bool close; int last; } cases[] = {
    { 0, 1, true, "t1", false, 0 },
    { 5, 1, false, "t1", false, -1 },
    { 10, 1, true, "t2", false, 1 },
    { 13, 1, false, "t2", true, -1 },
    { 14, 1, true, nullptr, false, -1 },     // disabled item
    { 17, 1, true, nullptr, false, -1 },     // past the last caption
    { 10, 0, true, nullptr, false, -1 },     // the menu-bar row
    { 10, 2, true, nullptr, false, -1 },     // below the tab bar
    { -1, 1, true, nullptr, false, -1 },
  };
  for (const auto &c : cases)
    {
      f->last_tab_bar_item = -1;
      lisp_value event = tty_handle_tab_bar_click (f, c.x, c.y, c.down);
      if (!c.key)
        {
          EXPECT_TRUE (NILP (event)) << c.x << "," << c.y;
          continue;
        }
      ASSERT_TRUE (CONSP (event)) << c.x;
      EXPECT_EQ (XCAR (event), intern ("tab-bar"));
      EXPECT_EQ (XCDR (XCDR (event)), make_fixnum (0));
      lisp_value caption = XCAR (XCDR (event));
      lisp_value what = Fget_text_property (make_fixnum (0), Qmenu_item, caption);
      ASSERT_TRUE (CONSP (what)) << c.x;
      EXPECT_EQ (XCAR (what), intern (c.key)) << c.x;
      EXPECT_EQ (XCAR (XCDR (what)), intern ("ignore"));
      EXPECT_EQ (!NILP (XCAR (XCDR (XCDR (what)))), c.close) << c.x;
      EXPECT_EQ (f->last_tab_bar_item, c.last) << c.x;
    }
  // The stored caption is not touched by a click.
  EXPECT_TRUE (NILP (Fget_text_property (make_fixnum (0), Qmenu_item, c2)));
  int item = -1;
  bool close_p = true;
  EXPECT_EQ (tty_get_tab_bar_item (f, 7, &item, &close_p), c2);
  EXPECT_EQ (item, 1);
  EXPECT_FALSE (close_p);
}

// ---- The mini-window ----

TEST_F (BarsFrame, MiniWindowFitsTheTextWithinItsLimit)
{
  struct window *mini = XWINDOW (f->minibuffer_window);
  lisp_value buf = Fget_buffer_create (build_string ("bars-test-echo"), Qnil);
  Fset_window_buffer (f->minibuffer_window, buf, Qnil);
  auto show = [&] (const char *text) {
    eval_string ((std::string ("(save-current-buffer (set-buffer \"bars-test-echo\") (erase-buffer) (insert ")
                  + text + "))").c_str ());
  };
  // Inner height: 12 lines less the menu-bar and tab-bar lines.
  struct { const char *resize, *max, *text; bool exact; int height; } cases[] = {
    { "nil", "0.25", "\"a\\nb\\nc\"", false, 1 },
    { "t", "0.5", "\"a\\nb\\nc\"", false, 3 },
    { "t", "0.25", "\"one\"", false, 1 },
    // A quarter of 10 lines: 2.
    { "t", "0.25", "\"1\\n2\\n3\\n4\\n5\\n6\\n7\\n8\\n9\\n10\"", false, 2 },
    { "t", "4", "\"1\\n2\\n3\\n4\\n5\\n6\\n7\\n8\\n9\\n10\"", false, 4 },
    { "t", "'other", "\"1\\n2\\n3\\n4\\n5\\n6\\n7\\n8\\n9\\n10\"", false, 2 },
    { "'grow-only", "0.5", "\"a\\nb\\nc\"", false, 3 },
    { "'grow-only", "0.5", "\"one\"", false, 3 },
    { "'grow-only", "0.5", "\"one\"", true, 1 },
    { "'grow-only", "0.5", "\"a\\nb\"", false, 2 },
    { "'grow-only", "0.5", "\"\"", false, 1 },
  };
  for (const auto &c : cases)
    {
      eval_string ((std::string ("(setq resize-mini-windows ") + c.resize
                    + " max-mini-window-height " + c.max + ")").c_str ());
      show (c.text);
      resize_mini_window (mini, c.exact);
      EXPECT_EQ (mini->pixel_height, c.height) << c.resize << " " << c.max << " " << c.text;
      // The windows above give up what the mini-window takes.
      EXPECT_EQ (w ()->pixel_height + mini->pixel_height, lines - 2) << c.text;
    }
  eval_string ("(kill-buffer \"bars-test-echo\")");
}

} // namespace

namespace {

// What the terminal shows of W: the characters of its rows in its
// frame's current matrix, one string a row; a row never drawn is "<off>".
std::vector<std::string>
bars_window_rows (struct window *w)
{
  std::vector<std::string> rows;
  glyph_matrix *m = WINDOW_XFRAME (w)->current_matrix;
  for (int vpos = w->current_matrix->matrix_y;
       vpos < w->current_matrix->matrix_y + w->current_matrix->matrix_h; vpos++)
    {
      glyph_row *row = MATRIX_ROW (m, vpos);
      std::string s = row->enabled ? "" : "<off>";
      for (int i = 0; row->enabled && i < row->area_used[TEXT_AREA]; i++)
        if (!row->area_start[TEXT_AREA][i].padding_p)
          {
            unsigned char buf[8];
            int len = CHAR_STRING (int (row->area_start[TEXT_AREA][i].u.ch), buf);
            s.append (reinterpret_cast<char *> (buf), size_t (len));
          }
      while (!s.empty () && s.back () == ' ')
        s.pop_back ();
      rows.push_back (s);
    }
  return rows;
}

// A frame of a real terminal (a pty), selected in an interactive run;
// the run's state put back afterwards.
struct BarsTty : ::testing::Test
{
  bool saved_noninteractive = true;
  int master = -1;
  lisp_value saved_frame = Qnil, saved_window = Qnil, saved_echo_window = Qnil;
  lisp_value saved_buffer = Qnil, frame = Qnil;
  struct frame *f = nullptr;

  void SetUp () override
  {
    if (NILP (Ffboundp (intern ("window--resize-root-window-vertically"))))
      for (const char *file : { "subr", "backquote", "simple", "window" })
        Fload (build_string ((std::string ("lisp/") + file + ".tl").c_str ()), Qnil, Qt, Qt, Qt);
    saved_noninteractive = noninteractive_flag;
    noninteractive_flag = false;
    saved_frame = selected_frame;
    saved_window = selected_window;
    saved_echo_window = echo_area_window;
    saved_buffer = Fcurrent_buffer ();
    lisp_value err;
    frame = make_pty_frame ("xterm", 24, &master, &err);
    ASSERT_TRUE (NILP (err));
    f = XFRAME (frame);
    selected_frame = frame;
    selected_window = f->root_window;
  }

  void TearDown () override
  {
    // A message printed here may leave the log's last line open.
    message_log_maybe_newline ();
    Fset_buffer (saved_buffer);
    echo_area_window = saved_echo_window;
    selected_frame = saved_frame;
    selected_window = saved_window;
    noninteractive_flag = saved_noninteractive;
    if (f)
      Fdelete_terminal (f->terminal, Qt);
    if (master >= 0)
      close (master);
  }
};

// A message on a frame of a real terminal (a pty): shown at once in a
// mini-window fitted to it, the frame redisplayed around it.
TEST_F (BarsTty, AMessageIsShownAtOnceInAFittedMiniWindow)
{
  struct window *mini = XWINDOW (f->minibuffer_window);
  eval_string ("(setq resize-mini-windows t max-mini-window-height 0.5)");

  // Nothing happens on an invisible frame, nor while redisplay is
  // inhibited.
  echo_area_window = Qnil;
  f->visible = 0;
  message3_nolog (build_string ("a\nb\nc"));
  EXPECT_TRUE (NILP (echo_area_window));
  f->visible = 1;
  eval_string ("(setq inhibit-redisplay t)");
  message3_nolog (build_string ("a\nb\nc"));
  eval_string ("(setq inhibit-redisplay nil)");
  EXPECT_TRUE (NILP (echo_area_window));
  EXPECT_EQ (mini->pixel_height, 1);

  lisp_value err = catch_signal ([&] {
    message3_nolog (build_string ("a\nb\nc"));
    EXPECT_EQ (echo_area_window, f->minibuffer_window);
    EXPECT_EQ (mini->pixel_height, 3);
    EXPECT_EQ (bytes_of (current_message ()), "a\nb\nc");
    // Every line is drawn, the last one too.
    EXPECT_EQ (bars_window_rows (mini), (std::vector<std::string> { "a", "b", "c" }));
    // The windows above gave up the lines.
    EXPECT_EQ (XWINDOW (f->root_window)->pixel_height + 3,
               f->text_height);
    message3_nolog (build_string ("one"));
    EXPECT_EQ (mini->pixel_height, 1);
    // Growing only: a shorter message keeps the height until the fit
    // after the command asks for it exactly.
    eval_string ("(setq resize-mini-windows 'grow-only)");
    message3_nolog (build_string ("a\nb\nc"));
    EXPECT_EQ (mini->pixel_height, 3);
    message3_nolog (build_string ("one"));
    EXPECT_EQ (mini->pixel_height, 3);
    resize_echo_area_exactly ();
    EXPECT_EQ (mini->pixel_height, 1);
    EXPECT_EQ (XWINDOW (f->root_window)->pixel_height + 1, f->text_height);
    message3_nolog (Qnil);
  });
  EXPECT_TRUE (NILP (err)) << bytes_of (Fprin1_to_string (err, Qnil, Qnil));
  eval_string ("(setq resize-mini-windows nil max-mini-window-height 0.25)");
}

// Text printed to the echo area, as the command loop prints an error,
// reaches the screen at the next redisplay even when nothing else
// changed: point still, the window as it was.
TEST_F (BarsTty, PrintedEchoAreaTextIsShownWhenNothingElseChanged)
{
  Fset (intern ("bars-test--pty-frame"), frame);
  lisp_value err = catch_signal ([&] {
    eval_string ("(progn (set-window-buffer (frame-root-window bars-test--pty-frame)"
                 "                          (get-buffer-create \"bars-echo\"))"
                 "       (set-buffer \"bars-echo\") (insert \"one\\ntwo\\n\")"
                 "       (goto-char (point-min)))");
    // Twice: the second cycle finds the window as the first left it.
    redisplay ();
    redisplay ();
    print_error_message (list1 (intern ("end-of-buffer")), Qt, "", Qnil);
    redisplay ();
    EXPECT_EQ (bars_window_rows (XWINDOW (f->minibuffer_window)),
               (std::vector<std::string> { "End of buffer" }));
    message3_nolog (Qnil);
  });
  EXPECT_TRUE (NILP (err)) << bytes_of (Fprin1_to_string (err, Qnil, Qnil));
  Fset_buffer (saved_buffer);
  eval_string ("(kill-buffer \"bars-echo\")");
  Fset (intern ("bars-test--pty-frame"), Qnil);
}

} // namespace

namespace {

int bars_sb[3] = { -1, -1, -1 };

void bars_vertical_scroll_bar (window *, int portion, int whole, int position)
{
  bars_sb[0] = portion;
  bars_sb[1] = whole;
  bars_sb[2] = position;
}

TEST_F (BarsFrame, VerticalScrollBarCountsFromTheAccessibleStart)
{
  t->set_vertical_scroll_bar_hook = bars_vertical_scroll_bar;
  // 100 characters, narrowed to 21..80; the window shows 31..60.
  in_buffer ("(progn (insert (make-string 100 ?x)) (narrow-to-region 21 81))");
  struct window *win = w ();
  lisp_value buf = win->buffer;
  set_marker_both (win->start, buf, 31, 31);
  win->window_end_pos = 101 - 61;
  win->window_end_valid = true;
  set_vertical_scroll_bar (win);
  EXPECT_EQ (bars_sb[0], 30);
  EXPECT_EQ (bars_sb[1], 60);
  EXPECT_EQ (bars_sb[2], 10);
  // An end before the start counts as the start.
  win->window_end_pos = 101 - 25;
  set_vertical_scroll_bar (win);
  EXPECT_EQ (bars_sb[0], 0);
  EXPECT_EQ (bars_sb[2], 10);
  t->set_vertical_scroll_bar_hook = nullptr;
}

} // namespace

namespace {

int bars_hsb[3] = { -1, -1, -1 };

void bars_horizontal_scroll_bar (window *, int portion, int whole, int position)
{
  bars_hsb[0] = portion;
  bars_hsb[1] = whole;
  bars_hsb[2] = position;
}

TEST_F (BarsFrame, HorizontalScrollBarCoversTheWidestLineOrTheWindow)
{
  t->set_horizontal_scroll_bar_hook = bars_horizontal_scroll_bar;
  struct window *win = w ();
  int text_width = bars_hsb[0] = -1;
  // Short lines: the window is wider than its text.
  in_buffer ("(progn (insert \"ab\\ncd\") (setq truncate-lines t))");
  set_marker_both (win->start, win->buffer, 1, 1);
  set_horizontal_scroll_bar (win);
  text_width = bars_hsb[0];
  EXPECT_GT (text_width, 0);
  EXPECT_EQ (bars_hsb[1], text_width);
  EXPECT_EQ (bars_hsb[2], 0);
  // Scrolled by 10 columns: the start moves, the whole covers start and
  // the window.
  win->hscroll = 10;
  set_horizontal_scroll_bar (win);
  EXPECT_EQ (bars_hsb[2], 10);
  EXPECT_EQ (bars_hsb[1], 10 + text_width);
  EXPECT_EQ (win->hscroll_whole, 10 + text_width);
  win->hscroll = 0;
  // A line longer than the window: the whole is that line's width.
  in_buffer ("(insert (make-string 50 ?y))");
  set_horizontal_scroll_bar (win);
  EXPECT_EQ (bars_hsb[1], 52);
  EXPECT_EQ (bars_hsb[0], text_width);
  t->set_horizontal_scroll_bar_hook = nullptr;
}

} // namespace
