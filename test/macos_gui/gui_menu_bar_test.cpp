// The menu bar of a GUI frame on a private Xvfb: its titles come from
// the keymaps at redisplay, its submenus are filled when a title is first
// selected, a choice queues the menu-bar events of the item, and the
// frame keeps its size when the bar comes and goes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <glib.h>
#include <gtk/gtk.h>

#include "command_loop/keyboard_ring.h"
#include "frames_windows/frame_parms.h"
#include "lisp_test.h"
#include "macos_gui/nsmenu.h"
#include "macos_gui/nsterm.h"
#include "redisplay_output/redisplay.h"
#include "redisplay_output/xdisp_bars.h"
#include "xvfb_server.h"

namespace {

const xvfb_server &
menu_server ()
{
  static xvfb_server server;
  return server;
}

// The texts of the labels in WIDGET and under it, in order.
void
collect_labels (GtkWidget *widget, std::vector<std::string> &out)
{
  if (GTK_IS_LABEL (widget))
    out.push_back (gtk_label_get_text (GTK_LABEL (widget)));
  else if (GTK_IS_CONTAINER (widget))
    {
      GList *children = gtk_container_get_children (GTK_CONTAINER (widget));
      for (GList *l = children; l; l = l->next)
        collect_labels (GTK_WIDGET (l->data), out);
      g_list_free (children);
    }
}

std::vector<GtkWidget *>
children_of (GtkWidget *container)
{
  std::vector<GtkWidget *> out;
  GList *children = gtk_container_get_children (GTK_CONTAINER (container));
  for (GList *l = children; l; l = l->next)
    out.push_back (GTK_WIDGET (l->data));
  g_list_free (children);
  return out;
}

// The titles a menu bar shows.
std::vector<std::string>
titles (GtkWidget *bar)
{
  std::vector<std::string> out;
  for (GtkWidget *item : children_of (bar))
    out.push_back (gtk_menu_item_get_label (GTK_MENU_ITEM (item)));
  return out;
}

class GuiMenuBarTest : public testing::Test
{
protected:
  void SetUp () override
  {
    if (menu_server ().name ().empty ())
      GTEST_SKIP () << "Xvfb could not start";
    Vdata_directory = Fexpand_file_name (build_string ("etc/"), Qnil);
    // Frames size their windows, and menus read their keymaps, in Lisp.
    if (NILP (Ffboundp (intern ("window--pixel-to-total"))))
      for (const char *file : { "subr", "backquote", "simple", "window" })
        Fload (build_string ((std::string ("lisp/") + file + ".tl").c_str ()), Qnil, Qt, Qt, Qt);
    if (NILP (Ffboundp (intern ("keymap-canonicalize"))))
      Fload (build_string ("lisp/keymap.tl"), Qnil, Qt, Qt, Qt);
    if (NILP (Ffboundp (intern ("substitute-command-keys"))))
      Fload (build_string ("lisp/help.tl"), Qnil, Qt, Qt, Qt);
    ASSERT_NE (ns_term_init (build_string (menu_server ().name ().c_str ())), nullptr);
    // File holds Open, bound also to C-o; Edit holds Undo.  A key
    // defined later comes first in a keymap.
    eval_string ("(progn"
                 "  (setq menu-bar-test--ran nil menu-bar-test--hook-runs 0)"
                 "  (defun open-cmd () (interactive) (setq menu-bar-test--ran 'open-cmd))"
                 "  (setq menu-bar-test--saved-map (current-global-map))"
                 "  (let ((map (make-sparse-keymap)))"
                 "    (define-key map [menu-bar edit] (cons \"Edit\" (make-sparse-keymap \"Edit\")))"
                 "    (define-key map [menu-bar edit undo] '(menu-item \"Undo\" ignore))"
                 "    (define-key map [menu-bar file] (cons \"File\" (make-sparse-keymap \"File\")))"
                 "    (define-key map [menu-bar file open]"
                 "      '(menu-item \"Open\" open-cmd :help \"Open a file\"))"
                 "    (define-key map \"\\C-o\" 'open-cmd)"
                 "    (use-global-map map))"
                 "  (add-hook 'menu-bar-update-hook"
                 "            (lambda () (setq menu-bar-test--hook-runs (1+ menu-bar-test--hook-runs)))))");
    frame = Fx_create_frame (eval_string ("'((name . \"M\") (font . \"DejaVu Sans Mono-12\")"
                                          " (width . 40) (height . 10) (left . 0) (top . 0)"
                                          " (menu-bar-lines . 1) (tool-bar-lines . 0))"));
    Fset (intern ("menu-bar-test--frame"), frame);
    f = XFRAME (frame);
    Fmake_frame_visible (frame);
    settle ();
  }

  void TearDown () override
  {
    catch_signal ([] {
      eval_string ("(progn (use-global-map menu-bar-test--saved-map)"
                   "  (setq menu-bar-update-hook nil)"
                   "  (make-frame-invisible menu-bar-test--frame t))");
    });
    settle ();
    ns_flush_held_events (nullptr);
    kbd_buffer_consume_all ([] (const input_event *) {});
  }

  // Let GTK handle what the server has sent, up to now.
  static void settle ()
  {
    gdk_display_sync (gdk_display_get_default ());
    while (g_main_context_iteration (nullptr, FALSE))
      ;
  }

  // The hand-off of redisplay: the items recomputed and given to the bar.
  void redisplay_menu_bar ()
  {
    windows_or_buffers_changed = 1;
    update_menu_bar (f, false, false);
    windows_or_buffers_changed = 0;
  }

  int hook_runs () { return int (XFIXNUM (eval_string ("menu-bar-test--hook-runs"))); }

  lisp_value frame = Qnil;
  struct frame *f = nullptr;
};

TEST_F (GuiMenuBarTest, TitlesAtRedisplaySubmenusFilledOnceOnFirstSelection)
{
  redisplay_menu_bar ();
  GtkWidget *bar = ns_frame_menu_bar (f);
  ASSERT_NE (bar, nullptr);
  EXPECT_EQ (titles (bar), (std::vector<std::string> { "File", "Edit" }));
  std::vector<GtkWidget *> top = children_of (bar);
  ASSERT_EQ (top.size (), 2u);
  GtkWidget *file_menu = gtk_menu_item_get_submenu (GTK_MENU_ITEM (top[0]));
  GtkWidget *edit_menu = gtk_menu_item_get_submenu (GTK_MENU_ITEM (top[1]));
  EXPECT_TRUE (children_of (file_menu).empty ());

  eval_string ("(setq menu-bar-test--hook-runs 0)");
  gtk_menu_shell_select_item (GTK_MENU_SHELL (bar), top[0]);
  settle ();
  EXPECT_EQ (hook_runs (), 1);
  std::vector<GtkWidget *> file_items = children_of (file_menu);
  ASSERT_EQ (file_items.size (), 1u);
  std::vector<std::string> labels;
  collect_labels (file_items[0], labels);
  EXPECT_EQ (labels, (std::vector<std::string> { "Open", "C-o" }));
  EXPECT_EQ (children_of (edit_menu).size (), 1u);

  // The other title finds its submenu filled already.
  gtk_menu_shell_select_item (GTK_MENU_SHELL (bar), top[1]);
  settle ();
  EXPECT_EQ (hook_runs (), 1);
  gtk_menu_shell_deactivate (GTK_MENU_SHELL (bar));
  settle ();

  // A deep update that finds the entries unchanged leaves the items be.
  set_frame_menubar (f, true);
  EXPECT_EQ (hook_runs (), 2);
  ASSERT_EQ (children_of (file_menu).size (), 1u);
  EXPECT_EQ (children_of (file_menu)[0], file_items[0]);

  // After the next redisplay the submenus are empty again.
  redisplay_menu_bar ();
  EXPECT_EQ (children_of (bar), top);
  EXPECT_TRUE (children_of (file_menu).empty ());
}

TEST_F (GuiMenuBarTest, ChoosingAnItemQueuesItsMenuBarEventsAndRunsItsCommand)
{
  redisplay_menu_bar ();
  GtkWidget *bar = ns_frame_menu_bar (f);
  ASSERT_NE (bar, nullptr);
  set_frame_menubar (f, true);
  GtkWidget *file_menu = gtk_menu_item_get_submenu (GTK_MENU_ITEM (children_of (bar)[0]));
  std::vector<GtkWidget *> items = children_of (file_menu);
  ASSERT_EQ (items.size (), 1u);
  // What making the frame visible queued goes first.
  settle ();
  ns_flush_held_events (nullptr);
  kbd_buffer_consume_all ([] (const input_event *) {});
  gtk_menu_item_activate (GTK_MENU_ITEM (items[0]));
  static std::vector<lisp_value> args;
  args.clear ();
  kbd_buffer_consume_all ([] (const input_event *e) {
    if (e->kind == IEV_MENU_BAR)
      args.push_back (e->arg);
  });
  // The frame first, then the keys that lead to the item.
  EXPECT_EQ (args, (std::vector<lisp_value> { frame, intern ("file"), intern ("open") }));
  eval_string ("(command-execute (key-binding [menu-bar file open]))");
  EXPECT_TRUE (EQ (eval_string ("menu-bar-test--ran"), intern ("open-cmd")));
}

TEST_F (GuiMenuBarTest, TheFrameKeepsItsSizeWhenTheBarComesAndGoes)
{
  int width = f->pixel_width, height = f->pixel_height;
  redisplay_menu_bar ();
  settle ();
  ASSERT_NE (ns_frame_menu_bar (f), nullptr);
  int bar_height = ns_menu_bar_height (f);
  EXPECT_GT (bar_height, 0);
  EXPECT_EQ (f->pixel_width, width);
  EXPECT_EQ (f->pixel_height, height);
  EXPECT_EQ (ns_frame_window_rect (f).height, height + bar_height);

  Fmodify_frame_parameters (frame, eval_string ("'((menu-bar-lines . 0))"));
  settle ();
  EXPECT_EQ (ns_frame_menu_bar (f), nullptr);
  EXPECT_EQ (ns_menu_bar_height (f), 0);
  EXPECT_EQ (f->pixel_height, height);
  EXPECT_EQ (ns_frame_window_rect (f).height, height);
  // Without a bar, redisplay makes none.
  redisplay_menu_bar ();
  EXPECT_EQ (ns_frame_menu_bar (f), nullptr);

  Fmodify_frame_parameters (frame, eval_string ("'((menu-bar-lines . 1))"));
  redisplay_menu_bar ();
  settle ();
  ASSERT_NE (ns_frame_menu_bar (f), nullptr);
  EXPECT_EQ (titles (ns_frame_menu_bar (f)), (std::vector<std::string> { "File", "Edit" }));
  EXPECT_EQ (f->pixel_height, height);

  // Titles wider than the frame are cut off; the frame stays as wide.
  eval_string ("(dotimes (i 12)"
               "  (define-key (current-global-map) (vector 'menu-bar (intern (format \"m%d\" i)))"
               "    (cons (format \"A long title %d\" i) (make-sparse-keymap))))");
  redisplay_menu_bar ();
  settle ();
  EXPECT_EQ (titles (ns_frame_menu_bar (f)).size (), 14u);
  EXPECT_EQ (f->pixel_width, width);
  EXPECT_EQ (ns_frame_window_rect (f).width, width);
  EXPECT_EQ (f->pixel_height, height);
}

TEST_F (GuiMenuBarTest, ResetMenuLeavesTheSubmenusToBeFilledAgain)
{
  Fselect_frame (frame, Qnil);
  redisplay_menu_bar ();
  GtkWidget *bar = ns_frame_menu_bar (f);
  ASSERT_NE (bar, nullptr);
  set_frame_menubar (f, true);
  GtkWidget *file_menu = gtk_menu_item_get_submenu (GTK_MENU_ITEM (children_of (bar)[0]));
  ASSERT_EQ (children_of (file_menu).size (), 1u);

  EXPECT_TRUE (NILP (eval_string ("(ns-reset-menu)")));
  EXPECT_EQ (titles (bar), (std::vector<std::string> { "File", "Edit" }));
  EXPECT_TRUE (children_of (file_menu).empty ());
  eval_string ("(setq menu-bar-test--hook-runs 0)");
  gtk_menu_shell_select_item (GTK_MENU_SHELL (bar), children_of (bar)[1]);
  settle ();
  EXPECT_EQ (hook_runs (), 1);
  EXPECT_EQ (children_of (file_menu).size (), 1u);
  gtk_menu_shell_deactivate (GTK_MENU_SHELL (bar));
}

} // namespace
