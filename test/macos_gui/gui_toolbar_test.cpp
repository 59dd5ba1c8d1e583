// The tool bar of GUI frames on a private Xvfb: buttons reused by image
// and label, the toolbar rearranged only on a change (however many items
// there are), tooltips, separators, `tool-bar-lines' making and removing
// the bar without changing the frame's size, clicks queueing tool-bar
// events, and redisplay handing changed items to the bar.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <glib.h>
#include <gtk/gtk.h>

#include "command_loop/keyboard_menu.h"
#include "command_loop/keyboard_ring.h"
#include "frames_windows/frame_parms.h"
#include "lisp_test.h"
#include "macos_gui/nsmenu_toolbar.h"
#include "macos_gui/nsterm.h"
#include "redisplay_output/redisplay.h"
#include "redisplay_output/xdisp_bars.h"
#include "xvfb_server.h"

namespace {

// The server is a local static, so it starts on the first call and the tests of one process share
// it.
const xvfb_server &
toolbar_server ()
{
  static xvfb_server server;
  return server;
}

// One tool-bar item as a test states it.
struct item
{
  // The strings are borrowed, not copied, so they must live until show has made Lisp objects of
  // them. Tests name the fields they set, and designated initializers must keep the order of
  // declaration here.
  const char *key;
  bool enabled = true;
  // Items that leave both label and image at their defaults end up sharing one button, so a test
  // that wants separate buttons must vary one of the two.
  const char *label = "L";
  const char *help = nullptr;     // nil when null
  const char *caption = "C";
  const char *image = "(image :type pbm :data \"P1 2 2 1 0 0 1\")";
  bool separator = false;
};

// Each test gets a frame of its own with a tool bar; show replaces the frame's items, and the
// tests then inspect the GTK widgets that result.
class GuiToolBarTest : public testing::Test
{
protected:
  void SetUp () override
  {
    // An empty name means there is no server. The skip leaves SetUp here and the test body does
    // not run, but TearDown still does.
    if (toolbar_server ().name ().empty ())
      GTEST_SKIP () << "Xvfb could not start";
    Vdata_directory = Fexpand_file_name (build_string ("etc/"), Qnil);
    // Once the function is bound the files are loaded, so later tests in the process pass over
    // this. The file names are relative, so the tests depend on the directory they are started in.
    if (NILP (Ffboundp (intern ("window--pixel-to-total"))))
      for (const char *file : { "subr", "backquote", "simple", "window" })
        Fload (build_string ((std::string ("lisp/") + file + ".tl").c_str ()), Qnil, Qt, Qt, Qt);
    ASSERT_NE (ns_term_init (build_string (toolbar_server ().name ().c_str ())), nullptr);
    frame = Fx_create_frame (eval_string (
      "'((name . \"T\") (font . \"DejaVu Sans Mono-12\") (width . 40) (height . 10)"
      " (left . 0) (top . 0) (menu-bar-lines . 0) (tool-bar-lines . 1))"));
    // The fixture is not seen by the collector; a variable keeps the frame.
    Fset (intern ("gui-toolbar-test--frame"), frame);
    f = XFRAME (frame);
  }

  void TearDown () override
  {
    // When SetUp stopped early, frame is still nil and f is null, so the nil check has to come
    // before f is used.
    if (!NILP (frame) && FRAME_LIVE_P (f))
      {
        // The vector and its count go together: a count left above zero would promise items that
        // nil does not have.
        f->tool_bar_items = Qnil;
        f->n_tool_bar_items = 0;
        catch_signal ([&] { Fmake_frame_invisible (frame, Qt); });
      }
    // A test may have pointed this at a record on its own stack, which is gone by now. It has to
    // be null before the loop below runs handlers.
    tolva_event = nullptr;
    // FALSE means do not wait, so the loop ends once nothing is ready. It runs before the two
    // calls below because its handlers can still produce events, which would otherwise be left for
    // the next test.
    while (g_main_context_iteration (nullptr, FALSE))
      ;
    ns_flush_held_events (nullptr);
    kbd_buffer_consume_all ([] (const input_event *) {});
  }

  // Give the frame ITEMS and show them.
  void show (const std::vector<item> &items)
  {
    // The vector is flat: item i owns the TOOL_BAR_ITEM_NSLOTS slots that start at i *
    // TOOL_BAR_ITEM_NSLOTS. Slots not set below stay nil.
    lisp_value v = Fmake_vector (make_fixnum (ptrdiff_t (items.size ()) * TOOL_BAR_ITEM_NSLOTS),
                                 Qnil);
    // Stored before it is filled, so the vector is already reachable from the frame while the
    // calls below allocate.
    f->tool_bar_items = v;
    for (size_t i = 0; i < items.size (); i++)
      {
        const item &it = items[i];
        ptrdiff_t base = ptrdiff_t (i) * TOOL_BAR_ITEM_NSLOTS;
        ASET (v, base + TOOL_BAR_ITEM_KEY, intern (it.key));
        ASET (v, base + TOOL_BAR_ITEM_ENABLED_P, it.enabled ? Qt : Qnil);
        ASET (v, base + TOOL_BAR_ITEM_CAPTION, build_string (it.caption));
        // The quote makes the evaluation return the image list itself instead of calling a
        // function named image.
        ASET (v, base + TOOL_BAR_ITEM_IMAGES, eval_string ((std::string ("'") + it.image).c_str ()));
        ASET (v, base + TOOL_BAR_ITEM_TYPE, it.separator ? Qt : Qnil);
        ASET (v, base + TOOL_BAR_ITEM_HELP, it.help ? build_string (it.help) : Qnil);
        ASET (v, base + TOOL_BAR_ITEM_LABEL, build_string (it.label));
      }
    f->n_tool_bar_items = int (items.size ());
    update_frame_tool_bar (f);
  }

  // Looked up afresh on each call, so it gives the new bar after tool-bar-lines has replaced the
  // old one. It must not be used while the frame has no bar.
  GtkToolbar *bar () { return GTK_TOOLBAR (ns_frame_tool_bar (f)); }

  // The buttons on the bar, in order.
  std::vector<GtkToolItem *> buttons ()
  {
    std::vector<GtkToolItem *> out;
    // GTK returns null for an index past the end, which ends the loop: with three buttons, index 3
    // stops it. The pointers are borrowed, so comparing two results compares the identity of the
    // widgets, not their looks.
    for (int i = 0; GtkToolItem *b = gtk_toolbar_get_nth_item (bar (), i); i++)
      out.push_back (b);
    return out;
  }

  // Count the buttons taken off the bar from now on: the bar is rearranged
  // only by taking them all off and putting them back.
  int *count_removals ()
  {
    // There is one counter for the fixture, so a second call also resets what an earlier pointer
    // sees. Each call connects one more handler, and two handlers on one bar would count each
    // removal twice.
    removals = 0;
    g_signal_connect (bar (), "remove", G_CALLBACK (+[] (GtkContainer *, GtkWidget *, gpointer n) {
                        ++*static_cast<int *> (n);
                      }),
                      &removals);
    return &removals;
  }

  std::string tooltip (GtkToolItem *b)
  {
    // The tooltip is the button's inside the item.
    gchar *text = gtk_widget_get_tooltip_text (gtk_bin_get_child (GTK_BIN (b)));
    // A button without a tooltip gives null, which must not reach std::string. The text is a copy
    // owned by the caller, hence the g_free.
    std::string out = text ? text : "(none)";
    g_free (text);
    return out;
  }

  lisp_value frame = Qnil;
  struct frame *f = nullptr;
  int removals = 0;
};

std::vector<item>
three_items ()
{
  // The image is the same for all three; the differing labels alone give them separate buttons.
  return { { .key = "a", .label = "A" }, { .key = "b", .label = "B" },
           { .key = "c", .label = "C" } };
}

TEST_F (GuiToolBarTest, UnchangedItemsLeaveTheBarAloneAndADisabledOneReusesTheButtons)
{
  ASSERT_NE (ns_frame_tool_bar (f), nullptr);
  std::vector<item> items = three_items ();
  show (items);
  std::vector<GtkToolItem *> first = buttons ();
  ASSERT_EQ (first.size (), 3u);
  int *removed = count_removals ();

  show (items);
  EXPECT_EQ (*removed, 0);
  EXPECT_EQ (buttons (), first);

  items[1].enabled = false;
  show (items);
  EXPECT_GT (*removed, 0) << "a change of enabled state is a change";
  EXPECT_EQ (buttons (), first) << "the buttons are reused";
  EXPECT_TRUE (gtk_widget_get_sensitive (GTK_WIDGET (first[0])));
  EXPECT_FALSE (gtk_widget_get_sensitive (GTK_WIDGET (first[1])));

  // A button that left the bar comes back as it was.
  show ({ items[0] });
  EXPECT_EQ (buttons (), std::vector<GtkToolItem *> { first[0] });
  show (items);
  // The second and third buttons were off the bar for one show, yet the same widgets return, so
  // they were kept alive meanwhile.
  EXPECT_EQ (buttons (), first);
}

TEST_F (GuiToolBarTest, TheStateOfEveryItemCountsHoweverManyThereAre)
{
  // Filled completely before the loop, since the items point into these strings and a growing
  // vector would move them.
  std::vector<std::string> labels;
  for (int i = 0; i < 70; i++)
    labels.push_back ("i" + std::to_string (i));
  // One of the first items and one past the 64th.
  for (size_t changed : { 2, 66 })
    {
      std::vector<item> items;
      for (const std::string &l : labels)
        items.push_back ({ .key = "k", .label = l.c_str () });
      // All items are enabled again here, before counting starts. In the second round this undoes
      // the change to item 2, so only the change to item 66 is counted.
      show (items);
      std::vector<GtkToolItem *> first = buttons ();
      ASSERT_EQ (first.size (), 70u);
      int *removed = count_removals ();

      items[changed].enabled = false;
      show (items);
      EXPECT_GT (*removed, 0) << changed;
      EXPECT_FALSE (gtk_widget_get_sensitive (GTK_WIDGET (first[changed]))) << changed;
      EXPECT_EQ (buttons (), first) << changed;
      // The handler is found by its data pointer alone. Left connected, it would count along with
      // the one the next round adds.
      g_signal_handlers_disconnect_matched (bar (), G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                            removed);
    }
}

TEST_F (GuiToolBarTest, WhatEachButtonShows)
{
  const char *other = "(image :type pbm :data \"P1 2 2 0 1 1 0\")";
  show ({
    { .key = "helped", .label = "H", .help = "Some help", .caption = "Cap" },
    { .key = "capt", .label = "K", .caption = "The caption" },
    { .key = "sep", .label = "S", .separator = true },
    { .key = "bad", .label = "B", .image = "(image :type no-such-type)" },
    { .key = "other", .label = "H", .image = other },
  });
  std::vector<GtkToolItem *> b = buttons ();
  // Five items give three buttons, so b[0] is "helped", b[1] is "capt" and b[2] is "other".
  ASSERT_EQ (b.size (), 3u) << "no separator and no item without a valid image";
  EXPECT_EQ (tooltip (b[0]), "Some help");
  EXPECT_EQ (tooltip (b[1]), "The caption");
  // The same label on other pixels is another button.
  EXPECT_NE (b[0], b[2]);
  EXPECT_STREQ (gtk_tool_button_get_label (GTK_TOOL_BUTTON (b[1])), "K");
  GtkWidget *icon = gtk_tool_button_get_icon_widget (GTK_TOOL_BUTTON (b[0]));
  ASSERT_TRUE (icon && GTK_IS_IMAGE (icon));
  GdkPixbuf *pixbuf = gtk_image_get_pixbuf (GTK_IMAGE (icon));
  ASSERT_NE (pixbuf, nullptr);
  EXPECT_EQ (gdk_pixbuf_get_width (pixbuf), 2);
  // The icon's pixels are the image's: black on the diagonal.
  const guchar *px = gdk_pixbuf_read_pixels (pixbuf);
  // The pixel at column x of row y starts at byte y * stride + x * n, as rows may be padded. In
  // PBM 1 is black, so "1 0 0 1" gives 0 at byte 0, 255 at n and 0 at stride + n.
  int stride = gdk_pixbuf_get_rowstride (pixbuf), n = gdk_pixbuf_get_n_channels (pixbuf);
  EXPECT_EQ (px[0], 0);
  EXPECT_EQ (px[n], 255);
  EXPECT_EQ (px[stride + n], 0);
}

TEST_F (GuiToolBarTest, ItemsOfOneImageAndLabelShareAButtonWhoseClickSendsTheLaterKey)
{
  show ({ { .key = "first" }, { .key = "second" } });
  std::vector<GtkToolItem *> b = buttons ();
  ASSERT_EQ (b.size (), 1u);

  input_event record;
  init_input_event (&record);
  tolva_event = &record;
  // Events may be held already, so the count before the click is also the index of the event it
  // adds.
  int held = ns_held_event_count ();
  // Emitting a signal runs its handlers before returning, so no turn of the main loop is needed.
  g_signal_emit_by_name (b[0], "clicked");
  tolva_event = nullptr;
  ASSERT_EQ (ns_held_event_count (), held + 1);
  const input_event &e = ns_held_events ()[held];
  EXPECT_EQ (e.kind, IEV_TOOL_BAR);
  EXPECT_TRUE (EQ (e.arg, intern ("second")));
  EXPECT_TRUE (EQ (e.frame_or_window, frame));

  // Outside a read a click makes nothing.
  g_signal_emit_by_name (b[0], "clicked");
  EXPECT_EQ (ns_held_event_count (), held + 1);
}

TEST_F (GuiToolBarTest, ToolBarLinesRemoveTheBarAndMakeANewOneTheFrameKeepingItsSize)
{
  show (three_items ());
  GtkWidget *old_bar = ns_frame_tool_bar (f);
  ASSERT_NE (old_bar, nullptr);
  // The frame's own height leaves the bar out; configured_height is the sum of both, and so it
  // must change when the bar goes while this one stays.
  int width = f->pixel_width, height = f->pixel_height;
  ns_output *o = FRAME_NS_OUTPUT (f);
  EXPECT_EQ (o->configured_height, height + ns_tool_bar_height (f));
  EXPECT_GT (ns_tool_bar_height (f), 0);

  Fmodify_frame_parameters (frame, eval_string ("'((tool-bar-lines . 0))"));
  EXPECT_EQ (ns_frame_tool_bar (f), nullptr);
  EXPECT_FALSE (f->external_tool_bar);
  EXPECT_EQ (ns_tool_bar_height (f), 0);
  EXPECT_EQ (o->configured_height, height);
  GList *children = gtk_container_get_children (GTK_CONTAINER (o->box));
  EXPECT_EQ (g_list_length (children), 1u) << "only the view is left";
  // Frees only the list; the widgets in it still belong to the box.
  g_list_free (children);

  Fmodify_frame_parameters (frame, eval_string ("'((tool-bar-lines . 1))"));
  GtkWidget *new_bar = ns_frame_tool_bar (f);
  ASSERT_NE (new_bar, nullptr);
  // No show is called here: the items were still on the frame from before the bar was removed.
  EXPECT_EQ (buttons ().size (), 3u) << "filled from the items at once";
  EXPECT_EQ (gtk_widget_get_parent (new_bar), o->box);
  EXPECT_EQ (o->configured_height, height + ns_tool_bar_height (f));
  // The window's size reaches the frame as its own size again.
  while (g_main_context_iteration (nullptr, FALSE))
    ;
  EXPECT_EQ (f->pixel_width, width);
  EXPECT_EQ (f->pixel_height, height);
}

TEST_F (GuiToolBarTest, RedisplayHandsChangedItemsToTheBar)
{
  // The item comes from the local map of the buffer the frame shows.
  const char *in_buffer
    = "(save-current-buffer (set-buffer (window-buffer (frame-selected-window gui-toolbar-test--frame)))";
  eval_string ((std::string (in_buffer)
                + "  (let ((m (make-sparse-keymap)))"
                  "    (define-key m [tool-bar gui-toolbar-test]"
                  "      '(menu-item \"Go\" ignore :image (image :type pbm :data \"P1 1 1 1\")"
                  "                  :help \"Go somewhere\"))"
                  "    (use-local-map m)))")
                 .c_str ());
  // Installing a keymap does not by itself tell redisplay that the bar may differ, so the change
  // is flagged by hand.
  windows_or_buffers_changed = 1;
  update_tool_bar (f, false);
  // The buffer outlives this test, so its map is taken away again. The bar has been filled by now
  // and keeps its button for the checks below.
  eval_string ((std::string (in_buffer) + " (use-local-map nil))").c_str ());
  std::vector<GtkToolItem *> b = buttons ();
  ASSERT_EQ (b.size (), 1u);
  // Compares just the 12 characters of "Go somewhere", so the tooltip may carry more text after
  // the help.
  EXPECT_EQ (tooltip (b[0]).substr (0, 12), "Go somewhere");
}

TEST_F (GuiToolBarTest, TheBarIsPartOfTheWindowButNotOfTheInnerEdges)
{
  show (three_items ());
  int bar = ns_tool_bar_height (f);
  ASSERT_GT (bar, 0);
  // The list holds, in order: whether the bar is external, the outer height beyond the native
  // height, the bar's height, the bar's width less the outer width without both borders, and how
  // far the inner top edge lies below the outer one, border excluded.
  lisp_value got = eval_string (
    "(let* ((f gui-toolbar-test--frame) (g (ns-frame-geometry f)) (i (frame-internal-border-width f)))"
    "  (list (cdr (assq 'tool-bar-external g))"
    "        (- (cddr (assq 'outer-size g)) (frame-native-height f))"
    "        (- (cddr (assq 'tool-bar-size g)) 0)"
    "        (- (cadr (assq 'tool-bar-size g)) (- (cadr (assq 'outer-size g)) (* 2 i)))"
    "        (- (nth 1 (ns-frame-edges f 'inner-edges)) (nth 1 (ns-frame-edges f)) i)))");
  // With a bar 30 pixels high this is "(t 30 30 0 30)".
  std::string want = "(t " + std::to_string (bar) + " " + std::to_string (bar) + " 0 "
                     + std::to_string (bar) + ")";
  EXPECT_EQ (SSDATA (Fprin1_to_string (got, Qnil, Qnil)), want);
}

} // namespace
