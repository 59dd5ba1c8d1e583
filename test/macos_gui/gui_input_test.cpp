// Input in a GUI frame on a private Xvfb: wheel and touchpad steps and
// button presses as the view's handlers turn them into events, and the
// input method's working and committed text, with a fake input-method
// context, including one whose frame was deleted.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "command_loop/keyboard_modifiers.h"
#include "command_loop/keyboard_ring.h"
#include "display_layout/window_box.h"
#include "frames_windows/frame_parms.h"
#include "lisp_test.h"
#include "macos_gui/nsterm.h"
#include "macos_gui/nsterm_input.h"
#include "redisplay_output/xdisp.h"
#include "xvfb_server.h"

// ---- A fake input-method context: its working text is what a test says ----

struct FakeIm
{
  // The parent has to be the first member: GObject uses one pointer for both types, and the casts
  // below rely on it.
  GtkIMContext parent;
  // Owned by the context: a copy made with g_strdup, or null before a test has set any text.
  char *preedit;
  GdkRectangle cursor;          // where the view last said the cursor is
};
// Adds nothing to the parent class, but G_DEFINE_TYPE needs a class structure of this name.
struct FakeImClass
{
  GtkIMContextClass parent_class;
};
// Defines `fake_im_get_type` and `fake_im_parent_class`, and expects `fake_im_init` and
// `fake_im_class_init` under just these names.
G_DEFINE_TYPE (FakeIm, fake_im, GTK_TYPE_IM_CONTEXT)

static void
fake_im_get_preedit_string (GtkIMContext *context, gchar **str, PangoAttrList **attrs,
                            gint *cursor)
{
  // The caller receives a fresh string and attribute list to release, as GTK's interface for input
  // methods has it. Either of the last two arguments may be null when the caller does not want
  // that value.
  auto *im = reinterpret_cast<FakeIm *> (context);
  *str = g_strdup (im->preedit ? im->preedit : "");
  if (attrs)
    *attrs = pango_attr_list_new ();
  if (cursor)
    *cursor = 0;
}

// Stores a copy of the rectangle, since AREA belongs to the caller, so that a test can read it
// once the signal has been handled.
static void
fake_im_set_cursor_location (GtkIMContext *context, GdkRectangle *area)
{
  reinterpret_cast<FakeIm *> (context)->cursor = *area;
}

// Frees this type's own text first and then chains up; the parent's finalize has to run last
// because it finishes off the object.
static void
fake_im_finalize (GObject *object)
{
  g_free (reinterpret_cast<FakeIm *> (object)->preedit);
  G_OBJECT_CLASS (fake_im_parent_class)->finalize (object);
}

static void
fake_im_class_init (FakeImClass *c)
{
  // Just these methods are replaced. What a context does with keys or focus stays as GtkIMContext
  // has it, so text comes only from the signals a test emits.
  GTK_IM_CONTEXT_CLASS (c)->get_preedit_string = fake_im_get_preedit_string;
  GTK_IM_CONTEXT_CLASS (c)->set_cursor_location = fake_im_set_cursor_location;
  G_OBJECT_CLASS (c)->finalize = fake_im_finalize;
}

static void
fake_im_init (FakeIm *im)
{
  im->preedit = nullptr;
  im->cursor = {};
}

// Sets the working text and announces it. The text must be in place before the signal goes out,
// because a handler asks for it through `get_preedit_string` during the emission.
static void
fake_im_preedit (GtkIMContext *context, const char *text)
{
  auto *im = reinterpret_cast<FakeIm *> (context);
  g_free (im->preedit);
  im->preedit = g_strdup (text);
  g_signal_emit_by_name (context, "preedit-changed");
}

namespace {

// Started at the first call and kept until the process ends. Its name also tells `xdotool` which
// display to act on.
const xvfb_server &
input_server ()
{
  static xvfb_server server;
  return server;
}

// An event as a test compares it: kind, code, modifiers and argument.
struct made_event
{
  int kind;
  unsigned code;
  unsigned modifiers;
  // The argument as Lisp prints it, or empty for nil. Being text, it can be compared with a
  // literal and keeps no Lisp object alive.
  std::string arg;
};

// Gives each test a fresh frame and reads the events that the handlers hold back, before they
// reach the keyboard buffer. Tests call a handler or emit a GTK signal and then look at what
// `taken` returns.
class GuiInputTest : public testing::Test
{
protected:
  void SetUp () override
  {
    if (input_server ().name ().empty ())
      GTEST_SKIP () << "Xvfb could not start";
    Vdata_directory = Fexpand_file_name (build_string ("etc/"), Qnil);
    if (NILP (Ffboundp (intern ("window--pixel-to-total"))))
      for (const char *file : { "subr", "backquote", "simple", "window" })
        Fload (build_string ((std::string ("lisp/") + file + ".tl").c_str ()), Qnil, Qt, Qt, Qt);
    ASSERT_NE (ns_term_init (build_string (input_server ().name ().c_str ())), nullptr);
    frame = make ();
    f = XFRAME (frame);
    // The handlers get an event record to work with for the length of the test. It is a member of
    // the fixture, so the global pointer to it must not outlast the test.
    init_input_event (&record);
    tolva_event = &record;
  }

  void TearDown () override
  {
    // Cleared first, since `record` goes away with the fixture after this.
    tolva_event = nullptr;
    for (lisp_value fr : made)
      if (FRAME_LIVE_P (XFRAME (fr)))
        catch_signal ([&] { Fmake_frame_invisible (fr, Qt); });
    while (g_main_context_iteration (nullptr, FALSE))
      ;
    // Whatever is still held is flushed before the keyboard buffer is emptied, so that the next
    // test finds neither.
    ns_flush_held_events (nullptr);
    kbd_buffer_consume_all ([] (const input_event *) {});
  }

  // Makes a frame at the top left corner of the screen, where the drag test expects to find it,
  // and records it in a Lisp variable, which the collector does see.
  lisp_value make ()
  {
    lisp_value fr = Fx_create_frame (eval_string (
      "'((name . \"T\") (font . \"DejaVu Sans Mono-12\") (width . 80) (height . 24)"
      " (left . 0) (top . 0) (menu-bar-lines . 0) (tool-bar-lines . 0))"));
    made.push_back (fr);
    lisp_value kept = intern ("gui-input-test--frames");
    Fset (kept, Fcons (fr, NILP (Fboundp (kept)) ? Qnil : Fsymbol_value (kept)));
    return fr;
  }

  // The events held since the last call, oldest first.
  std::vector<made_event> taken ()
  {
    std::vector<made_event> out;
    // The held events are only read and stay where they are; `seen` marks how far earlier calls
    // came. With 5 held and `seen` at 3, entries 3 and 4 are returned and `seen` becomes 5.
    const input_event *q = ns_held_events ();
    for (int i = seen; i < ns_held_event_count (); i++)
      {
        lisp_value arg = q[i].arg;
        out.push_back ({ q[i].kind, q[i].code, q[i].modifiers,
                         NILP (arg) ? "" : SSDATA (Fprin1_to_string (arg, Qnil, Qnil)) });
      }
    seen = ns_held_event_count ();
    return out;
  }

  input_event record;
  lisp_value frame = Qnil;
  struct frame *f = nullptr;
  std::vector<lisp_value> made;
  // How many held events have been looked at. Tests set it to the current count to pass over what
  // making a frame has queued.
  int seen = 0;
};

TEST_F (GuiInputTest, WheelAndTouchpadStepsMakeLinesAsTheSettingsSay)
{
  bool saved_acceleration = ns_use_mwheel_acceleration, saved_momentum = ns_use_mwheel_momentum;
  bool saved_coalesce = mwheel_coalesce_scroll_events;
  // With lines of 16 pixels, the 48.0 in the classic cases is three lines' worth, and a touchpad
  // has to travel 16 pixels to make one line.
  Vns_mwheel_line_height = make_fixnum (16);
  seen = ns_held_event_count ();
  // The steps form one sequence, not separate cases: the handler carries its remainder and the
  // state of the gesture from one to the next, so they cannot be reordered.
  struct step
  {
    const char *what;
    bool acceleration, coalesce, momentum_wanted;
    ns_wheel_step input;
    // Each argument holds lines, then horizontal and vertical pixels. Four steps of 5 pixels pass
    // 16 only at 20, which makes one line and leaves 4; 4 + 13 = 17 makes the next. Without
    // coalescing each step makes its own event, here with 0 lines.
    std::vector<std::string> args;  // the arguments of the wheel events made; "touch-end"
  } steps[] = {
    { "classic, accelerated", true, true, true, { false, 0, 3.2, false, false },
      { "(4 0.0 48.0)" } },
    { "classic, plain", false, true, true, { false, 0, 3.2, false, false }, { "(1 0.0 48.0)" } },
    { "touchpad 5", true, true, true, { true, 0, 5, true, false }, {} },
    { "touchpad 10", true, true, true, { true, 0, 5, false, false }, {} },
    { "touchpad 15", true, true, true, { true, 0, 5, false, false }, {} },
    { "touchpad 20", true, true, true, { true, 0, 5, false, false }, { "(1 0.0 20.0)" } },
    // The remainder 4 was kept: 4 + 13 passes one line.
    { "touchpad remainder", true, true, true, { true, 0, 13, false, false },
      { "(1 0.0 17.0)" } },
    { "uncoalesced 5", true, false, true, { true, 0, 5, true, false }, { "(0 0.0 5.0)" } },
    { "uncoalesced 5 again", true, false, true, { true, 0, 5, false, false },
      { "(0 0.0 5.0)" } },
    { "fingers up", true, false, false, { true, 0, 5, false, true }, { "touch-end" } },
    { "coasting", true, false, false, { true, 0, 5, false, true }, {} },
    { "coasting on", true, false, false, { true, 0, 5, false, true }, {} },
    { "a new gesture", true, false, false, { true, 0, -5, true, false }, { "(0 0.0 -5.0)" } },
  };
  for (const auto &s : steps)
    {
      // The settings are global and are set anew before each step. With momentum not wanted, the
      // first coasting step ends the touch, the following ones make nothing, and a new gesture
      // makes events again.
      ns_use_mwheel_acceleration = s.acceleration;
      mwheel_coalesce_scroll_events = s.coalesce;
      ns_use_mwheel_momentum = s.momentum_wanted;
      ns_wheel_event (f, s.input, 10, 10, 0, 1000);
      std::vector<std::string> got;
      for (const made_event &e : taken ())
        got.push_back (e.kind == IEV_TOUCH_END ? "touch-end" : e.arg);
      // A touch end is compared by its kind alone, all other events by their argument.
      EXPECT_EQ (got, s.args) << s.what;
    }
  ns_use_mwheel_acceleration = saved_acceleration;
  ns_use_mwheel_momentum = saved_momentum;
  mwheel_coalesce_scroll_events = saved_coalesce;
  // Back to nil, so that the line height set above does not reach later tests.
  Vns_mwheel_line_height = Qnil;
}

TEST_F (GuiInputTest, TheMiddleButtonIsGrabbedFromPressToRelease)
{
  ns_display *d = FRAME_NS_OUTPUT (f)->display;
  seen = ns_held_event_count ();
  ns_button_event (f, 2, true, 5, 5, 0, 1000);
  // Button 2 has the number 1 when counted from zero: its bit in `grabbed` is 1 << 1, which is 2,
  // and its event code is 1.
  EXPECT_EQ (d->grabbed & 2, 2);
  ns_button_event (f, 2, false, 5, 5, 0, 1010);
  EXPECT_EQ (d->grabbed & 2, 0);
  std::vector<made_event> events = taken ();
  // Fatal, because the lines below index both events.
  ASSERT_EQ (events.size (), 2u);
  EXPECT_EQ (events[0].kind, IEV_MOUSE_CLICK);
  EXPECT_EQ (events[0].code, 1u);
  EXPECT_EQ (events[0].modifiers, unsigned (down_modifier));
  EXPECT_EQ (events[1].modifiers, unsigned (up_modifier));
}

TEST_F (GuiInputTest, WorkingTextThenCommittedTextArriveInOrder)
{
  GtkIMContext *im = GTK_IM_CONTEXT (g_object_new (fake_im_get_type (), nullptr));
  // The view now listens to the fake context in place of its own, so the signals emitted below go
  // through the real handlers.
  ns_set_view_im_context (f, im);
  seen = ns_held_event_count ();
  fake_im_preedit (im, "ka");
  EXPECT_EQ (std::string (SSDATA (Vns_working_text)), "ka");
  // The first commit makes two events: one that ends the working text and one for the character.
  // The three bytes carry 3, 1 and 0x0B, which give 0x304B. The second commit finds no working
  // text to end and makes only its character, hence four events in all.
  g_signal_emit_by_name (im, "commit", "\xe3\x81\x8b");  // U+304B
  g_signal_emit_by_name (im, "commit", "\xf0\x9f\x98\x80");  // U+1F600, one character
  std::vector<made_event> events = taken ();
  ASSERT_EQ (events.size (), 4u);
  EXPECT_EQ (events[0].kind, IEV_NS_WORKING_TEXT);
  EXPECT_EQ (events[0].code, 0x10000009u);
  EXPECT_EQ (events[1].kind, IEV_NS_WORKING_TEXT);
  EXPECT_EQ (events[1].code, 0x1000000Au);
  EXPECT_EQ (events[2].kind, IEV_MULTIBYTE_KEY);
  EXPECT_EQ (events[2].code, 0x304Bu);
  EXPECT_EQ (events[3].code, 0x1F600u);
}

// The candidate window goes one line below the physical cursor of the
// selected window, as wide as the working text; into the echo area only
// when `ns-in-echo-area' says so, and a failing `ns-in-echo-area' counts
// as nil.
TEST_F (GuiInputTest, CandidatesGoOneLineBelowTheCursorOfTheWindowTheInputMethodWorksIn)
{
  GtkIMContext *im = GTK_IM_CONTEXT (g_object_new (fake_im_get_type (), nullptr));
  ns_set_view_im_context (f, im);
  struct window *w = XWINDOW (f->selected_window), *mini = XWINDOW (f->minibuffer_window);
  w->phys_cursor.x = 3 * f->column_width;
  w->phys_cursor.y = 2 * f->line_height;
  mini->phys_cursor.x = 0;
  mini->phys_cursor.y = 0;
  lisp_value saved_echo_window = echo_area_window;
  // The echo area has to be this frame's minibuffer window, or the case that answers t would not
  // lead to `mini`.
  echo_area_window = f->minibuffer_window;
  lisp_value in_echo = intern ("ns-in-echo-area");
  lisp_value saved_fn = Fsymbol_function (in_echo);
  int border = frame_internal_border (f);
  struct
  {
    const char *definition;
    struct window *expected;
  } cases[] = {
    { "(lambda () nil)", w },
    { "(lambda () t)", mini },
    { "(lambda () (error \"broken\"))", w },
  };
  for (const auto &c : cases)
    {
      Ffset (in_echo, eval_string (c.definition));
      // The signal is handled before this call returns, so the view has already reported the
      // cursor by the next line.
      fake_im_preedit (im, "kan");
      GdkRectangle r = reinterpret_cast<FakeIm *> (im)->cursor;
      struct window *e = c.expected;
      // For the selected window this is three columns right of the text area's left edge. Below, y
      // is two lines for the cursor plus one, because the candidates go under the line and not
      // over it.
      EXPECT_EQ (r.x, window_box_left (e, TEXT_AREA) + e->phys_cursor.x) << c.definition;
      EXPECT_EQ (r.y, e->pixel_top + border + e->phys_cursor.y + f->line_height) << c.definition;
      // "kan" takes three columns.
      EXPECT_EQ (r.width, 3 * f->column_width) << c.definition;
      EXPECT_EQ (r.height, f->line_height) << c.definition;
    }
  Ffset (in_echo, saved_fn);
  echo_area_window = saved_echo_window;
  // Empty text ends the composition, so that none is left behind in the view.
  fake_im_preedit (im, "");
}

TEST_F (GuiInputTest, WorkingTextForADeletedFrameMakesNoEvent)
{
  lisp_value other = make ();
  GtkIMContext *im = GTK_IM_CONTEXT (g_object_new (fake_im_get_type (), nullptr));
  // A reference of the test's own: the context has to outlive the frame, because signals are
  // emitted on it after the deletion.
  g_object_ref (im);
  ns_set_view_im_context (XFRAME (other), im);
  // The frame is deleted while working text is still pending, which is the state the test is
  // about.
  fake_im_preedit (im, "k");
  catch_signal ([&] { Fdelete_frame (other, Qt); });
  ASSERT_FALSE (FRAME_LIVE_P (XFRAME (other)));
  // Passes over events that were queued before or by the deletion, so that only those of the two
  // signals below would count.
  seen = ns_held_event_count ();
  fake_im_preedit (im, "ka");
  g_signal_emit_by_name (im, "commit", "a");
  EXPECT_TRUE (taken ().empty ());
  g_object_unref (im);
}

} // namespace

namespace {

TEST_F (GuiInputTest, DropsBecomeFileUrlOrTextArguments)
{
  struct
  {
    const char *target, *text;
    unsigned actions;
    const char *arg;
  } cases[] = {
    { "text/uri-list", "file:///x/a\r\nfile:///x/b\r\n", GDK_ACTION_COPY | GDK_ACTION_LINK,
      "(file (ns-drag-operation-copy ns-drag-operation-link) \"/x/b\" \"/x/a\")" },
    { "text/uri-list", "# a comment\r\nhttp://x/\r\n", GDK_ACTION_COPY,
      "(url (ns-drag-operation-copy) \"http://x/\")" },
    { "UTF8_STRING", "caf\xc3\xa9", GDK_ACTION_MOVE,
      "(nil (ns-drag-operation-generic) \"caf\xc3\xa9\")" },
    { "text/plain", "t", GDK_ACTION_COPY | GDK_ACTION_LINK | GDK_ACTION_MOVE,
      "(nil (ns-drag-operation-generic ns-drag-operation-copy ns-drag-operation-link) \"t\")" },
    { "text/plain", "t", 0, "(nil (ns-drag-operation-generic) \"t\")" },
    { "text/uri-list", "\r\n", GDK_ACTION_COPY, "nil" },
  };
  // Files come out in the reverse of their order in the list, and comment lines in a URI list are
  // dropped. A move counts as the generic operation, which also stands in when no action is given.
  // A list without any URI gives nil.
  for (const auto &c : cases)
    {
      lisp_value arg = ns_drop_argument (c.target, c.text, c.actions);
      EXPECT_EQ (std::string (SSDATA (Fprin1_to_string (arg, Qnil, Qnil))), c.arg) << c.text;
    }
}

// The drag-n-drop events the keyboard buffer holds, printed.
std::vector<std::string> dropped;

// The callback gets only the event, so its finds go into the global `dropped`, which a test clears
// before each drag.
void
take_drops (const input_event *e)
{
  if (e->kind == IEV_DRAG_N_DROP)
    dropped.push_back (SSDATA (Fprin1_to_string (e->arg, Qnil, Qnil)));
}

// Run the loop for about MS milliseconds.
void
pump (int ms)
{
  // Each round handles all that is pending without blocking and then sleeps 10 ms, so 60 makes six
  // rounds. Handling takes time of its own, so MS is a lower bound, and less than 10 does nothing.
  for (int i = 0; i < ms / 10; i++)
    {
      while (g_main_context_iteration (nullptr, FALSE))
        ;
      g_usleep (10000);
    }
}

// Move the X server's own pointer as a person would: xdotool's requests
// reach the server, which tells the windows of this process.
void
xdotool (const std::string &args)
{
  // DISPLAY is set for this one command, so the pointer moved is the private server's and not that
  // of the desktop the tests are run from.
  std::string command = "env DISPLAY=" + input_server ().name () + " xdotool " + args;
  // A fatal failure here leaves only this function; the test that called it goes on but counts as
  // failed.
  ASSERT_EQ (std::system (command.c_str ()), 0) << command;
}

// A drag started in another window of this process by pressing the first
// button on a GTK drag source and moving the pointer onto the view: the
// whole protocol runs, from motion to the data to the event.
TEST_F (GuiInputTest, PinchStepsCarryTheRunningScale)
{
  // The gesture's own signals, as GTK sends them for two fingers on a
  // touch screen: its scale counts from the start of the gesture.
  GObject *pinch = G_OBJECT (g_object_get_data (G_OBJECT (FRAME_NS_OUTPUT (f)->view), "tolva-pinch"));
  // The view keeps its pinch gesture as object data under this name, so the test can emit the
  // gesture's signals without a touch screen.
  ASSERT_NE (pinch, nullptr);
  g_signal_emit_by_name (pinch, "begin", nullptr);
  g_signal_emit_by_name (pinch, "scale-changed", 1.5);
  g_signal_emit_by_name (pinch, "scale-changed", 1.75);
  // A new gesture starts over: the first number is 0.0 again for its first step, as it was for
  // 1.5. The begin signals make no events of their own, so five signals give three events.
  g_signal_emit_by_name (pinch, "begin", nullptr);
  g_signal_emit_by_name (pinch, "scale-changed", 0.5);
  std::vector<made_event> got = taken ();
  ASSERT_EQ (got.size (), 3u);
  for (const made_event &e : got)
    EXPECT_EQ (e.kind, IEV_PINCH);
  EXPECT_EQ (got[0].arg, "(0.0 0.0 1.5 0.0)");
  EXPECT_EQ (got[1].arg, "(0.01 0.0 1.75 0.0)");
  EXPECT_EQ (got[2].arg, "(0.0 0.0 0.5 0.0)");
}

TEST_F (GuiInputTest, ARealDragDropsOnTheViewUnlessItLeftTheFramesOwnWindow)
{
  // Without the tool no real pointer motion can be made, so the test is skipped and not failed.
  if (std::system ("command -v xdotool >/dev/null") != 0)
    GTEST_SKIP () << "xdotool is not installed";
  struct
  {
    const char *uris, *arg;
  } cases[] = {
    { "file:///x/a\r\nfile:///x/b\r\n",
      "(file (ns-drag-operation-copy ns-drag-operation-link) \"/x/b\" \"/x/a\")" },
    { "http://x/\r\n", "(url (ns-drag-operation-copy ns-drag-operation-link) \"http://x/\")" },
  };
  // The server delivers the pointer's motion only to windows that are on the screen.
  Fmake_frame_visible (frame);
  for (const auto &c : cases)
    {
      GtkWidget *window = gtk_window_new (GTK_WINDOW_TOPLEVEL);
      // An event box has a window of its own to receive the button press, which a plain container
      // would lack.
      GtkWidget *source = gtk_event_box_new ();
      gtk_container_add (GTK_CONTAINER (window), source);
      gtk_window_set_default_size (GTK_WINDOW (window), 100, 100);
      // Away from the frame's corner of the screen. The middle of this 100 by 100 window is 1050,
      // 650, where the button is pressed.
      gtk_window_move (GTK_WINDOW (window), 1000, 600);
      static GtkTargetEntry targets[] = { { const_cast<gchar *> ("text/uri-list"), 0, 0 } };
      gtk_drag_source_set (source, GDK_BUTTON1_MASK, targets, 1,
                           GdkDragAction (GDK_ACTION_COPY | GDK_ACTION_LINK));
      // Runs when the drop asks for the data. The text is a string literal, so the pointer passed
      // along stays valid, and its length leaves out the closing null byte.
      g_signal_connect (source, "drag-data-get",
                        G_CALLBACK (+[] (GtkWidget *, GdkDragContext *, GtkSelectionData *data,
                                         guint, guint, gpointer uris) {
                          const char *text = static_cast<const char *> (uris);
                          gtk_selection_data_set (data, gtk_selection_data_get_target (data), 8,
                                                  reinterpret_cast<const guchar *> (text),
                                                  int (strlen (text)));
                        }),
                        const_cast<char *> (c.uris));
      gtk_widget_show_all (window);
      pump (300);

      dropped.clear ();
      xdotool ("mousemove 1050 650 mousedown 1");
      pump (100);
      // GTK starts a drag only once the pointer has moved some way with the button down, so the
      // way is cut into ten steps. They end at 1050 - 950 = 100 and 650 - 550 = 100, over the
      // frame. Source and target live in this process, so the loop must run in between for both.
      for (int step = 1; step <= 10; step++)
        {
          xdotool ("mousemove " + std::to_string (1050 - step * 95) + " "
                   + std::to_string (650 - step * 55));
          pump (60);
        }
      xdotool ("mouseup 1");
      // Waits for up to 50 rounds of 100 ms, about five seconds, but stops as soon as the drop has
      // arrived.
      for (int i = 0; i < 50 && dropped.empty (); i++)
        {
          pump (100);
          kbd_buffer_consume_all (take_drops);
        }
      ASSERT_EQ (dropped.size (), 1u) << c.uris;
      EXPECT_EQ (dropped[0], c.arg);
      // The next case puts its own window in the same place, so this one has to go first.
      gtk_widget_destroy (window);
      pump (100);
    }

  // Text dragged out of the frame's own window and back is refused.
  ns_output *o = FRAME_NS_OUTPUT (f);
  GtkWidget *own = gtk_event_box_new ();
  gtk_widget_set_size_request (own, 60, 60);
  // Packed into the frame's own box, the source shares its top-level window with the view.
  gtk_box_pack_end (GTK_BOX (o->box), own, FALSE, FALSE, 0);
  static GtkTargetEntry text[] = { { const_cast<gchar *> ("UTF8_STRING"), 0, 0 } };
  gtk_drag_source_set (own, GDK_BUTTON1_MASK, text, 1, GDK_ACTION_COPY);
  g_signal_connect (own, "drag-data-get",
                    G_CALLBACK (+[] (GtkWidget *, GdkDragContext *, GtkSelectionData *data,
                                     guint, guint, gpointer) {
                      gtk_selection_data_set_text (data, "own", -1);
                    }),
                    nullptr);
  gtk_widget_show (own);
  pump (300);
  int x, y;
  // The origin is in screen coordinates, which is what xdotool moves in. Adding 30 gives the
  // middle of the 60 by 60 source.
  gdk_window_get_origin (gtk_widget_get_window (own), &x, &y);
  dropped.clear ();
  xdotool ("mousemove " + std::to_string (x + 30) + " " + std::to_string (y + 30) + " mousedown 1");
  pump (100);
  for (int step = 1; step <= 10; step++)
    {
      // Multiplying before dividing makes the last step exact: x + 30 - (x - 100) is 130, and y
      // likewise, wherever the source was placed.
      xdotool ("mousemove " + std::to_string (x + 30 - step * (x - 100) / 10) + " "
               + std::to_string (y + 30 - step * (y - 100) / 10));
      pump (60);
    }
  xdotool ("mouseup 1");
  // No event is expected, so there is nothing to wait for. A fixed second gives a drop that was
  // wrongly accepted the time to show up.
  pump (1000);
  kbd_buffer_consume_all (take_drops);
  EXPECT_TRUE (dropped.empty ());
  gtk_widget_destroy (own);
  pump (100);
}

TEST_F (GuiInputTest, ADragFromTheFramesOwnWindowIsRefused)
{
  ns_output *o = FRAME_NS_OUTPUT (f);
  EXPECT_TRUE (ns_drag_refused (f, o->view));
  // Both the view and the window around it count as the frame's own, so a drag started from either
  // is refused.
  EXPECT_TRUE (ns_drag_refused (f, o->window));
  GtkWidget *other = gtk_window_new (GTK_WINDOW_TOPLEVEL);
  EXPECT_FALSE (ns_drag_refused (f, other));
  // GTK gives no source widget for a drag that began in another program, so null has to be
  // accepted.
  EXPECT_FALSE (ns_drag_refused (f, nullptr));
  gtk_widget_destroy (other);
}

} // namespace
