// Menus on a text terminal: the tree built from a flattened menu, where a
// box opens, and choosing with keys on a frame of a pty.

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "command_loop/menu.h"
#include "frames_windows/window.h"
#include "lisp_test.h"
#include "pty_frame.h"
#include "terminals/term_menu.h"

namespace {

std::string
menu_printed (lisp_value v)
{
  return bytes_of (Fprin1_to_string (v, Qnil, Qnil));
}

// A level with COUNT enabled items named "i0", "i1"...
void
add_items (tty_menu *m, int count)
{
  for (int i = 0; i < count; i++)
    m->entries.push_back ({ "i" + std::to_string (i), nullptr, 1, false, {} });
}

TEST (TtyMenuTree, SizesAndPaneSearch)
{
  tty_menu top;
  add_items (&top, 1);
  auto sub = std::make_unique<tty_menu> ();
  add_items (sub.get (), 3);
  tty_menu *sub_ptr = sub.get ();
  top.entries.push_back ({ "pane", std::move (sub), 2, false, {} });
  top.width = 4;
  int w, h;
  tty_menu_calc_size (&top, &w, &h);
  // The submenu at index 1 needs rows 1 to 3.
  EXPECT_EQ (h, 4);
  EXPECT_EQ (w, 4);
  EXPECT_EQ (tty_menu_search_pane (&top, 2), sub_ptr);
  EXPECT_EQ (tty_menu_search_pane (&top, 7), nullptr);

  // Depth first: a pane inside the first pane is found before a later one.
  tty_menu nested;
  auto outer = std::make_unique<tty_menu> ();
  auto inner = std::make_unique<tty_menu> ();
  tty_menu *inner_ptr = inner.get ();
  outer->entries.push_back ({ "inner", std::move (inner), 3, false, {} });
  nested.entries.push_back ({ "outer", std::move (outer), 1, false, {} });
  nested.entries.push_back ({ "late", std::make_unique<tty_menu> (), 3, false, {} });
  EXPECT_EQ (tty_menu_search_pane (&nested, 3), inner_ptr);
}

// An item before any pane cannot be placed.
TEST (TtyMenuTree, ItemWithoutAPane)
{
  init_menu_items ();
  push_menu_item (build_string ("x"), Qt, Qnil, Qnil, Qnil, Qnil, Qnil, Qnil);
  push_menu_pane (build_string ("P"), Qnil);
  finish_menu_items ();
  const char *err = nullptr;
  EXPECT_EQ (tty_menu_from_items (false, &err), nullptr);
  EXPECT_STREQ (err, "Can't add selection to menu");
  unuse_menu_items ();
}

// Key descriptions line up after the pane's widest name.
TEST (TtyMenuTree, KeyDescriptionsAlign)
{
  init_menu_items ();
  push_menu_pane (build_string ("P"), Qnil);
  push_menu_item (build_string ("Open"), Qt, Qnil, Qnil, build_string ("C-o"), Qnil, Qnil, Qnil);
  push_menu_item (build_string ("Preferences"), Qt, Qnil, Qnil, Qnil, Qnil, Qnil, Qnil);
  finish_menu_items ();
  const char *err = nullptr;
  std::unique_ptr<tty_menu> m = tty_menu_from_items (false, &err);
  unuse_menu_items ();
  ASSERT_NE (m, nullptr);
  ASSERT_EQ (m->count (), 1);
  EXPECT_EQ (m->entries[0].submenu->entries[0].text, "Open       C-o");
}

// A frame of its own on a fresh 80x24 pty, selected.
class TtyMenuOnPty : public ::testing::Test
{
protected:
  int master = -1;
  lisp_value frame = Qnil, saved_frame = Qnil;
  bool saved_noninteractive = false;

  void
  SetUp () override
  {
    saved_noninteractive = noninteractive_flag;
    noninteractive_flag = false;
    saved_frame = selected_frame;
    lisp_value err;
    frame = make_pty_frame ("xterm", 24, &master, &err);
    ASSERT_TRUE (NILP (err)) << menu_printed (err);
    err = catch_signal ([&] {
      Fselect_frame (frame, Qnil);
      eval_string ("(progn"
                   " (setq tty-menu-navigation-map (make-sparse-keymap))"
                   " (define-key tty-menu-navigation-map [14] 'tty-menu-next-item)"
                   " (define-key tty-menu-navigation-map [16] 'tty-menu-prev-item)"
                   " (define-key tty-menu-navigation-map [6] 'tty-menu-next-menu)"
                   " (define-key tty-menu-navigation-map [2] 'tty-menu-prev-menu)"
                   " (define-key tty-menu-navigation-map [13] 'tty-menu-select)"
                   " (define-key tty-menu-navigation-map [7] 'tty-menu-exit))");
    });
    ASSERT_TRUE (NILP (err)) << menu_printed (err);
  }

  void
  TearDown () override
  {
    if (FRAMEP (saved_frame) && FRAME_LIVE_P (XFRAME (saved_frame)))
      Fselect_frame (saved_frame, Qnil);
    if (FRAMEP (frame) && FRAME_LIVE_P (XFRAME (frame)))
      Fdelete_terminal (XFRAME (frame)->terminal, Qt);
    if (master >= 0)
      close (master);
    noninteractive_flag = saved_noninteractive;
  }

  // The value of `x-popup-menu' on MENU at (10, 5) with KEYS (a Lisp
  // list of events) typed, or the error it signalled.
  std::string
  popup (const char *menu, const char *keys)
  {
    lisp_value v = Qnil;
    lisp_value err = catch_signal ([&] {
      Vunread_command_events = eval_string (keys);
      v = Fx_popup_menu (list2 (list2 (make_fixnum (10), make_fixnum (5)), selected_window),
                         eval_string (menu));
    });
    Vunread_command_events = Qnil;
    return NILP (err) ? menu_printed (v) : menu_printed (err);
  }

  // What the menu-bar menu at column X answers to KEYS, with keyboard
  // navigation when NAVIGATE.
  std::string
  menu_bar_pick (int x, const char *keys, bool navigate)
  {
    XFRAME (frame)->menu_bar_items
      = eval_string ("(vector 'file \"File\" nil 0 'edit \"Edit\" nil 5 'help \"Help\" nil 10"
                     " nil nil nil nil)");
    lisp_value v = Qnil;
    lisp_value err = catch_signal ([&] {
      list_of_panes (eval_string ("'((\"P\" (\"One\" . 1) (\"Two\" . 2)))"));
      Vunread_command_events = eval_string (keys);
      const char *error_name = nullptr;
      v = tty_menu_show (XFRAME (frame), x, 1, navigate ? MENU_KBD_NAVIGATION : 0, Qnil,
                         &error_name);
    });
    unuse_menu_items ();
    Vunread_command_events = Qnil;
    return NILP (err) ? menu_printed (v) : menu_printed (err);
  }
};

TEST_F (TtyMenuOnPty, ChoosingWithKeys)
{
  const char *menu = "'(\"T\" (\"P\" (\"Alpha\" . a) (\"Beta\" . b) (\"Gamma\" . c)))";
  EXPECT_EQ (popup (menu, "'(14 14 13)"), "c");
  EXPECT_EQ (popup (menu, "'(13)"), "a");
  // Down from the last item wraps to the first; up from the first to the last.
  EXPECT_EQ (popup (menu, "'(14 14 14 13)"), "a");
  EXPECT_EQ (popup (menu, "'(16 13)"), "c");
  // Cancelling from the keyboard quits.
  EXPECT_EQ (popup (menu, "'(7)"), "(quit)");
  // An inactive item selects nothing.
  EXPECT_EQ (popup ("'(\"T\" (\"P\" (\"Alpha\" . a) \"Beta\" (\"Gamma\" . c)))", "'(14 13)"),
             "nil");
  // Two panes: the second pane's item, reached through its box.
  EXPECT_EQ (popup ("'(\"T\" (\"P1\" (\"One\" . 1) (\"Two\" . 2)) (\"P2\" (\"Three\" . 3)))",
                    "'(14 13)"),
             "nil");
}

// A box stays on the frame: pushed left from the right edge, and one
// taller than the frame starts at the top.
TEST_F (TtyMenuOnPty, Placement)
{
  tty_menu narrow;
  add_items (&narrow, 3);
  narrow.width = 10;
  int x = 78, y = 5;
  tty_menu_position (XFRAME (frame), &narrow, &x, &y);
  EXPECT_EQ (x, 67);
  EXPECT_EQ (y, 5);

  tty_menu tall;
  add_items (&tall, 40);
  tall.width = 10;
  x = 10;
  y = 5;
  tty_menu_position (XFRAME (frame), &tall, &x, &y);
  EXPECT_EQ (y, 0);
}

// C-g cancels a menu opened by a click with nil, and one opened from the
// keyboard with a quit, also when it comes while the menu runs Lisp
// rather than while it waits for a key: the help function called for
// the item under the cursor stands for such a moment, raising quit-flag
// as the interrupt does and then calling a function, which checks for
// quits.  No quit is left pending for later.
TEST_F (TtyMenuOnPty, CancellingWithCGWhereverItLands)
{
  // A keymap menu, whose items carry help, walks keymaps as the library does.
  for (const char *file : { "lisp/subr.tl", "lisp/keymap.tl" })
    Fload (build_string (file), Qnil, Qt, Qt, Qt);
  lisp_value substitute = intern ("substitute-command-keys");
  lisp_value saved_substitute = Fsymbol_function (substitute);
  Ffset (substitute, eval_string ("(function (lambda (s &rest _) s))"));
  const char *menu = "'(keymap \"T\" (a menu-item \"Alpha\" a :help \"first\")"
                     " (b menu-item \"Beta\" b))";
  const char *at_click = "(list 'down-mouse-1 (list (selected-window) nil '(10 . 5) 0))";
  const char *at_point = "(list '(10 5) (selected-window))";
  const char *interrupt = "(function (lambda (h) (if h (progn (setq quit-flag t) (identity h)))))";
  struct
  {
    const char *position, *help_function, *want;
  } rows[] = {
    { at_click, "nil", "nil" },
    { at_click, interrupt, "nil" },
    { at_point, "nil", "(quit)" },
    { at_point, interrupt, "(quit)" },
  };
  for (auto &r : rows)
    {
      lisp_value v = Qnil;
      lisp_value err = catch_signal ([&] {
        Fset (intern ("show-help-function"), eval_string (r.help_function));
        Vunread_command_events = list1 (make_fixnum (7));
        v = Fx_popup_menu (eval_string (r.position), eval_string (menu));
      });
      Fset (intern ("show-help-function"), Qnil);
      Vunread_command_events = Qnil;
      lisp_value pending = Vquit_flag;
      Vquit_flag = Qnil;
      EXPECT_EQ (NILP (err) ? menu_printed (v) : menu_printed (err), r.want)
        << r.position << " " << r.help_function;
      EXPECT_TRUE (NILP (pending)) << r.position << " " << r.help_function;
    }
  Ffset (substitute, saved_substitute);
}

TEST_F (TtyMenuOnPty, MenuBarNavigation)
{
  EXPECT_EQ (menu_bar_pick (5, "'(6)", true), "(10 . 1)");
  EXPECT_EQ (menu_bar_pick (5, "'(2)", true), "(0 . 1)");
  EXPECT_EQ (menu_bar_pick (10, "'(6)", true), "(0 . 1)");
  EXPECT_EQ (menu_bar_pick (0, "'(2)", true), "(10 . 1)");
  // Without keyboard navigation C-f does nothing and RET selects.
  EXPECT_EQ (menu_bar_pick (5, "'(6 13)", false), "1");
}

} // namespace
