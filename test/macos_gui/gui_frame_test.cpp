// GUI frames on a private Xvfb: the visible bell's nesting, a new font's
// effect on the frame's size, the opacity rule, restacking across parents
// and key names.

#include <gtest/gtest.h>

#include <string>

#include <glib.h>
#include <gtk/gtk.h>

#include "command_loop/keyboard_ring.h"
#include "faces_fonts/font.h"
#include "frames_windows/frame_parms.h"
#include "lisp_test.h"
#include "command_loop/menu.h"
#include "macos_gui/nsmenu.h"
#include "macos_gui/nsmenu_dialog.h"
#include "macos_gui/nsterm.h"
#include "terminals/terminal.h"
#include "xvfb_server.h"

namespace {

// The server starts on the first call and is then shared by every test of the fixture in this
// process. Its name is empty when it could not start, which SetUp tests for.
const xvfb_server &
frame_server ()
{
  static xvfb_server server;
  return server;
}

class GuiFrameWindowTest : public testing::Test
{
protected:
  // A skip here also skips the test body, but gtest still calls TearDown, which therefore has to
  // cope with an empty `made`.
  void SetUp () override
  {
    if (frame_server ().name ().empty ())
      GTEST_SKIP () << "Xvfb could not start";
    // etc/ here and lisp/ below are relative paths, so the tests depend on being run from the
    // directory that holds both.
    Vdata_directory = Fexpand_file_name (build_string ("etc/"), Qnil);
    // Sizing windows calls on the window library.
    if (NILP (Ffboundp (intern ("window--pixel-to-total"))))
      for (const char *file : { "subr", "backquote", "simple", "window" })
        Fload (build_string ((std::string ("lisp/") + file + ".tl").c_str ()), Qnil, Qt, Qt, Qt);
    display = ns_term_init (build_string (frame_server ().name ().c_str ()));
    ASSERT_NE (display, nullptr);
    // The tests count on these values: the font test sets the same font again and later expects 80
    // columns and 24 lines.
    frame = make ("((name . \"T\") (font . \"DejaVu Sans Mono-12\") (width . 80) (height . 24)"
                  " (left . 0) (top . 0) (menu-bar-lines . 0) (tool-bar-lines . 0))");
    f = XFRAME (frame);
  }

  // The frames stay, hidden: deleting a display's last frame would take
  // the display's terminal with it, and the display is the process's.
  void TearDown () override
  {
    // A test may have deleted one of its frames, as the timer test does, hence the check for live
    // frames. A Lisp error while hiding one is caught, so the others are still hidden.
    for (lisp_value fr : made)
      if (FRAME_LIVE_P (XFRAME (fr)))
        catch_signal ([&] { Fmake_frame_invisible (fr, Qt); });
    made.clear ();
    // What the windows reported goes, so that no later test reads it.
    while (g_main_context_iteration (nullptr, FALSE))
      ;
    // The order matters: the loop above lets GTK deliver what is pending, the held events are
    // flushed next, and the keyboard buffer is emptied last, so that it also loses whatever the
    // flush put there.
    ns_flush_held_events (nullptr);
    kbd_buffer_consume_all ([] (const input_event *) {});
  }

  // A frame made from the parameter alist PARMS (Lisp text).
  lisp_value make (const std::string &parms)
  {
    // The quote is added here, so PARMS is a bare list. The argument of `modify` is evaluated as
    // it stands and must bring its own quote.
    lisp_value fr = Fx_create_frame (eval_string (("'" + parms).c_str ()));
    made.push_back (fr);
    // The fixture is not seen by the collector; a variable keeps them.
    lisp_value kept = intern ("gui-frame-window-test--frames");
    // Each frame is put in front of the list, which starts as nil while the variable is unbound.
    // Nothing is ever taken off, so the frames stay reachable after the fixture is gone.
    Fset (kept, Fcons (fr, NILP (Fboundp (kept)) ? Qnil : Fsymbol_value (kept)));
    return fr;
  }

  // Changes the parameters of the fixture's own frame. The tests take a nil result to mean that
  // nothing was signalled.
  lisp_value modify (const char *alist)
  {
    return catch_signal ([&] { Fmodify_frame_parameters (frame, eval_string (alist)); });
  }

  ns_display *display = nullptr;
  // `frame` and `f` are the same frame, as a Lisp object and as the pointer behind it; SetUp sets
  // both.
  lisp_value frame = Qnil;
  struct frame *f = nullptr;
  // Every frame that `make` created during this test, for TearDown to hide.
  std::vector<lisp_value> made;
};

TEST_F (GuiFrameWindowTest, TheVisibleBellStaysUntilEveryShowHasBeenHidden)
{
  bool saved = visible_bell;
  visible_bell = true;
  struct terminal *t = frame_terminal (f);
  ASSERT_NE (t->ring_bell_hook, nullptr);
  // The count is compared with its value at the start, which need not be zero. From 0, two rings
  // give 2, and the hides then give 1 and 0.
  int before = ns_bell_nest_count ();
  t->ring_bell_hook (f);
  t->ring_bell_hook (f);
  EXPECT_EQ (ns_bell_nest_count (), before + 2);
  ns_bell_hide ();
  EXPECT_EQ (ns_bell_nest_count (), before + 1);
  ns_bell_hide ();
  EXPECT_EQ (ns_bell_nest_count (), before);
  // More hides than shows leave the count at zero.
  for (int i = 0; i < before + 3; i++)
    ns_bell_hide ();
  // The loop hides three times more than even an unchanged count of `before` would need, so a
  // count that could go negative would show here.
  EXPECT_EQ (ns_bell_nest_count (), 0);
  visible_bell = saved;
}

TEST_F (GuiFrameWindowTest, TheSameFontChangesNothingAndATallerOneKeepsColumnsAndLines)
{
  lisp_value font = f->font;
  int width = f->pixel_width, height = f->pixel_height;
  EXPECT_TRUE (NILP (modify ("'((font . \"DejaVu Sans Mono-12\"))")));
  // The names are compared and not the font objects, since setting the font may open it anew.
  EXPECT_TRUE (!NILP (Fequal (font_get_name (f->font), font_get_name (font))));
  EXPECT_EQ (f->pixel_width, width);
  EXPECT_EQ (f->pixel_height, height);

  EXPECT_TRUE (NILP (modify ("'((font . \"DejaVu Sans Mono-20\"))")));
  EXPECT_GT (f->line_height, 15);
  EXPECT_EQ (f->text_cols, 80);
  EXPECT_EQ (f->text_lines, 24);
  // With the number of lines held at 24, taller lines can only make the frame itself taller.
  EXPECT_GT (f->pixel_height, height);
}

TEST_F (GuiFrameWindowTest, OpacityFollowsFocusAboveTheLowerLimit)
{
  lisp_value saved = Vframe_alpha_lower_limit;
  // The limit is a percentage while alpha is a fraction: 20 here stands for 0.2.
  Vframe_alpha_lower_limit = make_fixnum (20);
  f->alpha[0] = 0.5;
  f->alpha[1] = 0.2;
  struct frame *saved_highlight = display->highlight_frame;
  // The highlighted frame is set by hand, so no real focus change is needed. While it is F,
  // alpha[0] applies; otherwise alpha[1] does.
  display->highlight_frame = f;
  EXPECT_DOUBLE_EQ (ns_frame_alpha (f), 0.5);
  display->highlight_frame = nullptr;
  EXPECT_DOUBLE_EQ (ns_frame_alpha (f), 0.2);
  // 0.1 lies below the limit of 20 percent and is raised to 0.2.
  f->alpha[1] = 0.1;
  EXPECT_DOUBLE_EQ (ns_frame_alpha (f), 0.2);
  // A limit that is no number counts as 1: only alpha above it is cut.
  Vframe_alpha_lower_limit = Qt;
  // alpha[1] is still 0.1 at this point and comes out as 1.0, the limit that now holds.
  EXPECT_DOUBLE_EQ (ns_frame_alpha (f), 1.0);
  // A negative alpha is not raised to the limit but stays negative, so a caller can tell it from a
  // real opacity.
  f->alpha[1] = -1;
  EXPECT_LT (ns_frame_alpha (f), 0);
  display->highlight_frame = saved_highlight;
  Vframe_alpha_lower_limit = saved;
}

TEST_F (GuiFrameWindowTest, RestackingAcrossParentsIsRefused)
{
  lisp_value other = make ("((name . \"O\") (font . \"DejaVu Sans Mono-12\"))");
  lisp_value child = make ("((name . \"C\") (font . \"DejaVu Sans Mono-12\"))");
  // Now CHILD has `frame` as its parent while OTHER has none, so the two are not siblings. F and
  // OTHER both lack a parent and can be restacked with either value of the flag.
  Fmodify_frame_parameters (child, list1 (Fcons (intern ("parent-frame"), frame)));
  EXPECT_FALSE (ns_restack_frame (XFRAME (child), XFRAME (other), true));
  EXPECT_TRUE (ns_restack_frame (f, XFRAME (other), true));
  EXPECT_TRUE (ns_restack_frame (f, XFRAME (other), false));
}

TEST (GuiKeyNames, AKeyCodeIsNamedByItsDigits)
{
  // No fixture is used, so this runs even where Xvfb cannot start.
  EXPECT_STREQ (get_keysym_name (65), "65");
  EXPECT_STREQ (get_keysym_name (-7), "-7");
}

// ---- Dialog boxes ----

// The dialog of CONTENTS (Lisp text) built and laid out, not run; ERROR
// receives what adding the buttons said.
ns_dialog *
built_dialog (struct frame *f, const char *contents, const char **error_text)
{
  // `list_of_panes` wants a list of panes, and a dialog is a single one: its title followed by its
  // buttons.
  list_of_panes (list1 (eval_string (contents)));
  ns_dialog *d = ns_make_dialog (f, "T", true);
  *error_text = ns_dialog_add_items (d, menu_items_used);
  ns_dialog_lay_out (d);
  // The items are given up only after the buttons have been made from them. The caller owns the
  // dialog returned and has to delete it.
  unuse_menu_items ();
  return d;
}

// Where each button sits: "column,row" in order.
std::string
places (ns_dialog *d)
{
  std::string out;
  for (GtkWidget *b : d->buttons)
    {
      int column, row;
      // GTK keeps the position as properties of the grid's child, read here as pairs of name and
      // address that end with a null pointer.
      gtk_container_child_get (GTK_CONTAINER (d->grid), b, "left-attach", &column, "top-attach",
                               &row, nullptr);
      out += (out.empty () ? "" : " ") + std::to_string (column) + "," + std::to_string (row);
    }
  return out;
}

TEST_F (GuiFrameWindowTest, DialogButtonsFillTwoColumnsLeftFirst)
{
  struct
  {
    // When `error` is set, only the message is compared, so `places` may be null.
    const char *contents, *places, *error;
  } cases[] = {
    { "'(\"Q\" (\"1\" . 1) (\"2\" . 2) (\"3\" . 3) (\"4\" . 4) (\"5\" . 5))",
      "0,0 0,1 0,2 1,0 1,1", nullptr },
    { "'(\"Q\" (\"a\" . 1))", "0,0", nullptr },
    { "'(\"Q\" (\"a\" . 1) nil (\"b\" . 2))", "0,0 1,0", nullptr },
    { "'(\"Q\" (\"1\" . 1) (\"2\" . 2) (\"3\" . 3) (\"4\" . 4) (\"5\" . 5) (\"6\" . 6) (\"7\" . 7)"
      " (\"8\" . 8) (\"9\" . 9) (\"10\" . 10))",
      "0,0 0,1 0,2 0,3 0,4 1,0 1,1 1,2 1,3 1,4", nullptr },
    { "'(\"Q\" (\"1\" . 1) (\"2\" . 2) (\"3\" . 3) (\"4\" . 4) (\"5\" . 5) (\"6\" . 6) (\"7\" . 7)"
      " (\"8\" . 8) (\"9\" . 9) (\"10\" . 10) (\"11\" . 11))",
      nullptr, "Too many dialog items" },
  };
  // With an odd number the left column gets the extra button: five split into three and two. The
  // nil in the third case makes no button. Ten buttons still fit, eleven do not.
  for (const auto &c : cases)
    {
      const char *error_text;
      ns_dialog *d = built_dialog (f, c.contents, &error_text);
      if (c.error)
        EXPECT_STREQ (error_text, c.error) << c.contents;
      else
        {
          EXPECT_EQ (error_text, nullptr) << c.contents;
          EXPECT_EQ (places (d), c.places) << c.contents;
        }
      delete d;
    }
}

TEST_F (GuiFrameWindowTest, AShortDialogButtonIsStillNinetyPixelsWide)
{
  const char *error_text;
  ns_dialog *d = built_dialog (f, "'(\"Q\" (\"a\" . 1))", &error_text);
  int least, natural;
  // GTK reports no width for a hidden widget, so the button has to be shown before it is measured.
  gtk_widget_show (d->buttons.front ());
  gtk_widget_get_preferred_width (d->buttons.front (), &least, &natural);
  EXPECT_GE (least, 90);
  delete d;
}

TEST_F (GuiFrameWindowTest, ATimerThatDeletesTheDialogsFrameEndsItWithQuit)
{
  // The timer deletes this second frame. The fixture's own frame lives on, so the display does not
  // lose its last one.
  lisp_value other = make ("((name . \"U\") (width . 20) (height . 5) (left . 100) (top . 100))");
  Fset (intern ("gui-dialog-test--frame"), other);
  if (NILP (Ffboundp (intern ("timer-event-handler"))))
    Fload (build_string ("lisp/timer.tl"), Qnil, Qt, Qt, Qt);
  // A timer in the form the timer list keeps, due in 0.2 s.
  eval_string ("(let ((tt (time-convert (time-add nil 0.2) 'list)))"
               "  (push (vector nil (nth 0 tt) (nth 1 tt) (nth 2 tt) nil"
               "                (lambda () (delete-frame gui-dialog-test--frame t))"
               "                nil nil (nth 3 tt) nil)"
               "        timer-list))");
  // Nobody presses a button, so the dialog waits until the timer deletes its frame. The quit it
  // then signals comes back from `catch_signal` as a list with the signal's symbol first.
  lisp_value got = catch_signal ([&] {
    ns_popup_dialog (XFRAME (other), Qnil, eval_string ("'(\"Wait\" (\"Go\" . go))"));
  });
  ASSERT_TRUE (CONSP (got));
  EXPECT_TRUE (EQ (XCAR (got), Qquit)) << SSDATA (Fprin1_to_string (got, Qnil, Qnil));
  EXPECT_FALSE (FRAME_LIVE_P (XFRAME (other)));
  EXPECT_EQ (popup_activated_flag, 0);
}

// ---- Pop-up menus ----

TEST_F (GuiFrameWindowTest, MenuKeyTextsShortenToTheirSymbols)
{
  struct
  {
    const char *text, *shown;
  } cases[] = {
    { "<left>", "\u2190" },
    { "DEL", "\u232B" },
    { "  C-x <tab>", "C-x \u21E5" },
    { "M-<backspace> RET", "M-\u232B \u21A9" },
    { "C-o", "C-o" },
  };
  // Leading blanks go, and each key name is replaced where it stands: "  C-x <tab>" keeps its C-x.
  // A text without such names stays as it is.
  for (const auto &c : cases)
    EXPECT_EQ (ns_menu_key_text (c.text), c.shown) << c.text;
}

TEST_F (GuiFrameWindowTest, APopUpMenuShowsItsTitleThenItsItems)
{
  list_of_panes (eval_string ("'((\"P\" (\"A\" . a) \"inactive\" (\"--\") (\"B\" . b)))"));
  int state = 0;
  // The menu is given the address of the local `state`, so it is destroyed before this function
  // returns.
  GtkWidget *menu = ns_build_popup_menu (false, build_string ("T"), &state);
  unuse_menu_items ();
  GList *children = gtk_container_get_children (GTK_CONTAINER (menu));
  std::string shape;
  for (GList *l = children; l; l = l->next)
    {
      GtkWidget *item = GTK_WIDGET (l->data);
      // One character for each child: "-" for a separator, "+" for an item that can be chosen, "0"
      // for one that cannot. Separators are tested first, whatever their sensitivity. The pane's
      // name P gets no character.
      shape += GTK_IS_SEPARATOR_MENU_ITEM (item) ? "-" : gtk_widget_get_sensitive (item) ? "+" : "0";
    }
  g_list_free (children);
  // The title (not choosable), a separator, A, the inactive item, the
  // separator item, B.
  EXPECT_EQ (shape, "0-+0-+");
  gtk_widget_destroy (menu);
}

} // namespace
