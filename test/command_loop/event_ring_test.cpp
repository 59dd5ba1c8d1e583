// The event ring: its capacity and hold threshold, the quit character and
// throw-on-input on the store path, and the reader's handling of text
// events, devices, menus and hooks.

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "command_loop/input_event.h"
#include "command_loop/keyboard_modifiers.h"
#include "command_loop/keyboard_ring.h"
#include "os_services/process.h"
#include "portability/timespec.h"
#include "frames_windows/window.h"
#include "lisp_test.h"
#include "event_test_util.h"

namespace {

using namespace event_test;

void
store (event_kind kind, uint32_t code = 0, uint32_t modifiers = 0)
{
  input_event e = make_event (kind, code, modifiers);
  kbd_buffer_store_event (&e);
}

// Every test starts and ends with an empty ring, no hold and no quit.
class event_ring : public ::testing::Test
{
protected:
  void SetUp () override
  {
    ensure_frame ();
    reset ();
  }
  void TearDown () override { reset (); }

  static void
  reset (void)
  {
    while (kbd_buffer_queued () > 0)
      kbd_buffer_get_event (nullptr, nullptr);
    unhold_keyboard_input ();
    Vquit_flag = Qnil;
    Vthrow_on_input = Qnil;
    Vunread_command_events = Qnil;
  }
};

// ---- Capacity and hold ----

TEST_F (event_ring, FullRingDropsTheNewestAndHoldsInputPastHalf)
{
  // Codes 32..126 in turn, none of them the quit character.
  auto code_of = [] (int i) { return uint32_t (32 + i % 95); };
  for (int i = 0; i < KBD_BUFFER_SIZE - 1; i++)
    {
      store (IEV_ASCII_KEY, code_of (i));
      int queued = i + 1;
      ASSERT_EQ (kbd_buffer_queued (), queued);
      // The hold comes with the 2049th queued event and stays.
      ASSERT_EQ (kbd_on_hold_p (), queued > KBD_BUFFER_HOLD) << "after " << queued;
    }
  // The 4096th finds no room: it is dropped, and the ring does not look
  // empty (the pointers never meet).
  store (IEV_ASCII_KEY, '!');
  EXPECT_EQ (kbd_buffer_queued (), KBD_BUFFER_SIZE - 1);
  EXPECT_TRUE (kbd_buffer_events_waiting ());

  // Every stored event reads back in order, then nothing.
  for (int i = 0; i < KBD_BUFFER_SIZE - 1; i++)
    {
      lisp_value ev = kbd_buffer_get_event (nullptr, nullptr);
      ASSERT_TRUE (FIXNUMP (ev));
      ASSERT_EQ (XFIXNUM (ev), code_of (i)) << "event " << i;
    }
  EXPECT_EQ (kbd_buffer_queued (), 0);
  EXPECT_FALSE (input_pending);
  // An empty ring waits for input; with its time passed, nil.
  struct timespec past = make_timespec (0, 0);
  EXPECT_TRUE (NILP (kbd_buffer_get_event (nullptr, &past)));

  // Wrapped around: the ring still takes and gives events.
  store (IEV_ASCII_KEY, 'q');
  EXPECT_TRUE (EQ (kbd_buffer_get_event (nullptr, nullptr), make_fixnum ('q')));
}

// ---- The quit character ----

TEST_F (event_ring, QuitCharacterIsNotQueuedButRequestsAQuit)
{
  struct row
  {
    uint32_t code, modifiers;
    bool quits;
  };
  const row rows[] = {
    { 'g', ctrl_modifier, true },
    { 7, 0, true },                       // the control byte itself
    { 'G', ctrl_modifier, false },        // gets the shift bit
    { 7, meta_modifier, false },
    { 'g', ctrl_modifier | meta_modifier, false },
    { 'g', 0, false },
  };
  for (const row &r : rows)
    {
      SCOPED_TRACE (testing::Message () << "code " << r.code << " modifiers " << r.modifiers);
      reset ();
      input_event e = make_event (IEV_ASCII_KEY, r.code, r.modifiers);
      e.frame_or_window = Fselected_frame ();
      Vlast_event_frame = Qnil;
      kbd_buffer_store_event (&e);
      EXPECT_EQ (kbd_buffer_queued (), r.quits ? 0 : 1);
      EXPECT_TRUE (EQ (Vquit_flag, r.quits ? Qt : Qnil));
      EXPECT_TRUE (EQ (Vlast_event_frame, r.quits ? Fselected_frame () : Qnil));
    }
}

TEST_F (event_ring, TypedQuitLeavesTheSignalMaskAsItWas)
{
  // Only a signal handler's quit unblocks signals; C-g read from the
  // terminal must not undo a block its caller holds.
  sigset_t block, before, after;
  sigemptyset (&block);
  sigaddset (&block, SIGUSR2);
  pthread_sigmask (SIG_BLOCK, &block, &before);
  input_event e = make_event (IEV_ASCII_KEY, 'g', ctrl_modifier);
  kbd_buffer_store_event (&e);
  pthread_sigmask (SIG_SETMASK, &before, &after);
  EXPECT_TRUE (EQ (Vquit_flag, Qt));
  EXPECT_TRUE (sigismember (&after, SIGUSR2));
}

TEST_F (event_ring, HeldQuitDropsTheRestOfItsBatch)
{
  input_event hold;
  init_input_event (&hold);
  input_event batch[] = {
    make_event (IEV_ASCII_KEY, 'a'),
    make_event (IEV_ASCII_KEY, 'g', ctrl_modifier),
    make_event (IEV_ASCII_KEY, 'b'),
  };
  for (input_event &e : batch)
    kbd_buffer_store_buffered_event (&e, &hold);
  // Only the key before the quit is queued; the quit waits in the hold
  // slot and has not acted yet.
  EXPECT_EQ (kbd_buffer_queued (), 1);
  EXPECT_EQ (hold.kind, IEV_ASCII_KEY);
  EXPECT_EQ (hold.code, uint32_t ('g'));
  EXPECT_TRUE (NILP (Vquit_flag));
  // Stored on its own, it takes effect.
  kbd_buffer_store_event (&hold);
  EXPECT_TRUE (EQ (Vquit_flag, Qt));
  EXPECT_EQ (kbd_buffer_queued (), 1);
}

// ---- throw-on-input ----

TEST_F (event_ring, ThrowOnInputSkipsTheIgnoredKinds)
{
  Vthrow_on_input = intern ("tg");
  specpdl_ref count = SPECPDL_INDEX ();
  specbind (intern ("while-no-input-ignore-events"), list1 (intern ("focus-in")));

  store (IEV_FOCUS_IN);
  EXPECT_TRUE (NILP (Vquit_flag));
  store (IEV_FOCUS_OUT);
  EXPECT_TRUE (EQ (Vquit_flag, intern ("tg")));
  Vquit_flag = Qnil;
  store (IEV_ASCII_KEY, 'x');
  EXPECT_TRUE (EQ (Vquit_flag, intern ("tg")));

  // With nil in the list, the kinds that have no symbol interrupt nothing.
  Vquit_flag = Qnil;
  specbind (intern ("while-no-input-ignore-events"), list1 (Qnil));
  store (IEV_ASCII_KEY, 'y');
  EXPECT_TRUE (NILP (Vquit_flag));
  store (IEV_FOCUS_IN);
  EXPECT_TRUE (EQ (Vquit_flag, intern ("tg")));
  unbind_to (count, Qnil);

  // Without throw-on-input nothing interrupts.
  Vquit_flag = Qnil;
  Vthrow_on_input = Qnil;
  store (IEV_ASCII_KEY, 'z');
  EXPECT_TRUE (NILP (Vquit_flag));
}

TEST_F (event_ring, ThrowOnInputActsEvenWhenTheRingIsFull)
{
  for (int i = 0; i < KBD_BUFFER_SIZE - 1; i++)
    store (IEV_ASCII_KEY, 'a');
  Vthrow_on_input = intern ("tg");
  store (IEV_ASCII_KEY, 'b');
  EXPECT_EQ (kbd_buffer_queued (), KBD_BUFFER_SIZE - 1);
  EXPECT_TRUE (EQ (Vquit_flag, intern ("tg")));
}

// ---- Reading ----

TEST_F (event_ring, TextReadsAsOneEventPerCharacterFromOneSlot)
{
  input_event e = make_event (IEV_MULTIBYTE_KEY);
  e.arg = build_string ("abc");
  kbd_buffer_store_event (&e);
  store (IEV_ASCII_KEY, 'z');
  Vlast_event_device = Qnil;
  for (int c : { 'a', 'b', 'c' })
    {
      EXPECT_EQ (kbd_buffer_queued (), 2);
      lisp_value ev = kbd_buffer_get_event (nullptr, nullptr);
      EXPECT_TRUE (EQ (ev, make_fixnum (c))) << printed (ev);
    }
  EXPECT_EQ (printed (Vlast_event_device), "\"Virtual core keyboard\"");
  EXPECT_EQ (kbd_buffer_queued (), 1);
  EXPECT_TRUE (input_pending);
  EXPECT_TRUE (EQ (kbd_buffer_get_event (nullptr, nullptr), make_fixnum ('z')));
  EXPECT_FALSE (input_pending);
}

TEST_F (event_ring, TextIsDecodedByItsCodingProperty)
{
  struct row
  {
    const char *make;           // a form making the text
    const char *events;         // the events it reads as
  };
  const row rows[] = {
    // UTF-8 bytes named by the property.
    { "(propertize (string-to-unibyte \"\\303\\251x\") 'coding 'utf-8)", "(233 120)" },
    // t: already decoded.
    { "(propertize \"\\u00e9\" 'coding t)", "(233)" },
    // Bytes that are not UTF-8 survive as the raw bytes they are.
    { "(propertize (string-to-unibyte \"\\377\") 'coding 'utf-8)", "(4194303)" },
  };
  for (const row &r : rows)
    {
      SCOPED_TRACE (r.make);
      input_event e = make_event (IEV_MULTIBYTE_KEY);
      e.arg = eval_string (r.make);
      kbd_buffer_store_event (&e);
      lisp_value events = Qnil;
      while (kbd_buffer_queued () > 0)
        events = Fcons (kbd_buffer_get_event (nullptr, nullptr), events);
      EXPECT_EQ (printed (Fnreverse (events)), r.events);
    }

  // An empty text yields no event and leaves its slot.
  input_event e = make_event (IEV_MULTIBYTE_KEY);
  e.arg = build_string ("");
  kbd_buffer_store_event (&e);
  EXPECT_TRUE (NILP (kbd_buffer_get_event (nullptr, nullptr)));
  EXPECT_EQ (kbd_buffer_queued (), 0);
}

TEST_F (event_ring, DevicesFramesAndUnreadEvents)
{
  // A function key of the default device is the keyboard's; a tab-bar
  // click the pointer's; a named device is itself.
  struct row
  {
    event_kind kind;
    const char *device;         // null: the default device
    const char *expected;
  };
  const row rows[] = {
    { IEV_NON_ASCII_KEY, nullptr, "\"Virtual core keyboard\"" },
    { IEV_TAB_BAR, nullptr, "\"Virtual core pointer\"" },
    { IEV_ASCII_KEY, "pad", "\"pad\"" },
  };
  for (const row &r : rows)
    {
      input_event e = make_event (r.kind, r.kind == IEV_ASCII_KEY ? 'k' : 0xff50);
      if (r.device)
        e.device = build_string (r.device);
      e.frame_or_window = Fselected_window ();
      Vlast_event_frame = Qnil;
      kbd_buffer_store_event (&e);
      kbd_buffer_get_event (nullptr, nullptr);
      EXPECT_EQ (printed (Vlast_event_device), r.expected);
      // A window stands for its frame, the selected one: no switch-frame.
      EXPECT_TRUE (EQ (Vlast_event_frame, Fselected_frame ()));
      EXPECT_EQ (kbd_buffer_queued (), 0);
    }

  // `unread-command-events' comes first.
  store (IEV_ASCII_KEY, 'r');
  Vunread_command_events = list2 (intern ("u1"), make_fixnum ('u'));
  EXPECT_EQ (printed (kbd_buffer_get_event (nullptr, nullptr)), "u1");
  EXPECT_EQ (printed (kbd_buffer_get_event (nullptr, nullptr)), "117");
  EXPECT_EQ (printed (kbd_buffer_get_event (nullptr, nullptr)), "114");
}

TEST_F (event_ring, MenusHooksAndHelpRequests)
{
  // Menu, tab-bar and tool-bar items and working text tell the reader
  // that a menu was used; the prefix piece of a menu selection does not.
  lisp_value frame = Fselected_frame ();
  struct row
  {
    event_kind kind;
    bool arg_is_frame;
    bool used_menu;
  };
  const row rows[] = {
    { IEV_MENU_BAR, false, true },  { IEV_MENU_BAR, true, false },
    { IEV_TAB_BAR, false, true },   { IEV_TOOL_BAR, false, true },
    { IEV_NS_WORKING_TEXT, false, true }, { IEV_NS_NONKEY, false, true },
    { IEV_FOCUS_IN, false, false }, { IEV_ASCII_KEY, false, false },
  };
  for (const row &r : rows)
    {
      SCOPED_TRACE (testing::Message () << "kind " << int (r.kind));
      input_event e = make_event (r.kind, r.kind == IEV_ASCII_KEY ? 'm' : 0xff50);
      e.frame_or_window = frame;
      e.arg = r.arg_is_frame ? frame : intern ("item");
      kbd_buffer_store_event (&e);
      bool used = false;
      kbd_buffer_get_event (&used, nullptr);
      EXPECT_EQ (used, r.used_menu);
    }

  // A change of monitors runs its hook with the event's argument and
  // reads as nothing.
  specpdl_ref count = SPECPDL_INDEX ();
  specbind (intern ("display-monitors-changed-functions"),
            list1 (eval_string ("'(lambda (x) (setq ev-test-monitors x))")));
  input_event e = make_event (IEV_MONITORS_CHANGED);
  e.arg = intern ("term");
  kbd_buffer_store_event (&e);
  EXPECT_TRUE (NILP (kbd_buffer_get_event (nullptr, nullptr)));
  unbind_to (count, Qnil);
  EXPECT_EQ (printed (eval_string ("ev-test-monitors")), "term");
  EXPECT_EQ (kbd_buffer_queued (), 0);

  // Help requests: a window argument is kept, anything else becomes the
  // frame (and reads as no window).
  gen_help_event (build_string ("tip"), frame, Fselected_window (), intern ("obj"), 42);
  gen_help_event (build_string ("tip2"), frame, Qnil, Qnil, 7);
  kbd_buffer_store_help_event (frame, build_string ("tip3"));
  std::string f = printed (frame), w = printed (Fselected_window ());
  EXPECT_EQ (printed (kbd_buffer_get_event (nullptr, nullptr)),
             "(help-echo " + f + " \"tip\" " + w + " obj 42)");
  EXPECT_EQ (printed (kbd_buffer_get_event (nullptr, nullptr)),
             "(help-echo " + f + " \"tip2\" nil nil 7)");
  EXPECT_EQ (printed (kbd_buffer_get_event (nullptr, nullptr)),
             "(help-echo " + f + " \"tip3\" nil nil 0)");
}

TEST_F (event_ring, DiscardingMouseEventsClearsThemInPlace)
{
  store (IEV_MOUSE_CLICK);
  store (IEV_WHEEL);
  store (IEV_ASCII_KEY, 'k');
  store (IEV_VSCROLL_BAR_CLICK);
  store (IEV_DRAG_N_DROP);
  discard_mouse_events ();
  // The pointers stay until a reader skips the cleared slots.
  EXPECT_EQ (kbd_buffer_queued (), 5);
  EXPECT_TRUE (kbd_buffer_events_waiting ());
  EXPECT_EQ (kbd_buffer_queued (), 3);
  EXPECT_TRUE (EQ (kbd_buffer_get_event (nullptr, nullptr), make_fixnum ('k')));
  // Drag and drop is not one of the kinds discarded.
  EXPECT_TRUE (kbd_buffer_events_waiting ());
  EXPECT_EQ (kbd_buffer_queued (), 1);
  kbd_buffer_get_event (nullptr, nullptr);
  EXPECT_FALSE (kbd_buffer_events_waiting ());
}

// Store N file-notification events whose arguments are fresh strings no
// other object refers to.
// ---- Keys read the short way ----

// What reading one event leaves behind.
struct read_result
{
  std::string event, device;
  lisp_value last_frame, internal_frame;
  int queued;

  bool
  operator== (const read_result &o) const
  {
    return (event == o.event && device == o.device && EQ (last_frame, o.last_frame)
            && EQ (internal_frame, o.internal_frame) && queued == o.queued);
  }
};

std::ostream &
operator<< (std::ostream &out, const read_result &r)
{
  return out << r.event << " device " << r.device << " last frame "
             << printed (r.last_frame) << " internal " << printed (r.internal_frame)
             << " queued " << r.queued;
}

TEST_F (event_ring, KeysReadTheSameTheShortWayAndTheLongWay)
{
  // A hold to release sends a read the long way; without one, plain keys
  // take the short way.  Both must give the same event and leave the
  // same state.
  lisp_value frame = Fselected_frame (), window = Fselected_window ();
  constexpr uint32_t C = ctrl_modifier, S = shift_modifier, M = meta_modifier;
  struct row
  {
    event_kind kind;
    uint32_t code, modifiers;
    lisp_value frame_or_window, last_frame;
    const char *device;         // null: the default device
    const char *text;           // for a text key: its string
  };
  const row rows[] = {
    { IEV_ASCII_KEY, 'a', 0, frame, frame, nullptr, nullptr },
    { IEV_ASCII_KEY, 'a', 0, Qnil, Qnil, nullptr, nullptr },
    { IEV_ASCII_KEY, 'A', C | M, frame, frame, nullptr, nullptr },
    { IEV_ASCII_KEY, 'a', C | S, frame, frame, nullptr, nullptr },
    { IEV_ASCII_KEY, ' ', S, frame, frame, nullptr, nullptr },
    { IEV_ASCII_KEY, 'a' + 0x100, M, frame, frame, nullptr, nullptr },
    { IEV_MULTIBYTE_KEY, 233, C, frame, frame, nullptr, nullptr },
    { IEV_MULTIBYTE_KEY, 'x', S | M, Qnil, Qnil, nullptr, nullptr },
    { IEV_NON_ASCII_KEY, 0xff51, M, frame, frame, nullptr, nullptr },
    { IEV_NON_ASCII_KEY, 0xffbe, C | S, Qnil, Qnil, nullptr, nullptr },
    { IEV_NON_ASCII_KEY, 0xfe20, 0, frame, frame, nullptr, nullptr },
    { IEV_ASCII_KEY, 'k', 0, frame, frame, "pad", nullptr },
    { IEV_NON_ASCII_KEY, 0xff50, 0, frame, frame, "pad", nullptr },
    // Not plain: a window stands for its frame, a first event on a frame
    // sets the last frame, and a window left as the last frame (by a quit
    // keystroke) is not a frame.
    { IEV_ASCII_KEY, 'w', 0, window, frame, nullptr, nullptr },
    { IEV_ASCII_KEY, 'f', 0, frame, Qnil, nullptr, nullptr },
    { IEV_ASCII_KEY, 'q', 0, window, window, nullptr, nullptr },
    { IEV_MULTIBYTE_KEY, 0, 0, frame, frame, nullptr, "h\303\251" },
  };
  auto read_one = [] (const row &r, bool the_long_way) {
    reset ();
    internal_last_event_frame = r.last_frame;
    Vlast_event_frame = Qnil;
    Vlast_event_device = Qnil;
    input_event e = make_event (r.kind, r.code, r.modifiers);
    e.frame_or_window = r.frame_or_window;
    if (r.device)
      e.device = build_string (r.device);
    if (r.text)
      e.arg = eval_string ((std::string ("(decode-coding-string \"") + r.text
                            + "\" 'utf-8)").c_str ());
    kbd_buffer_store_event (&e);
    if (the_long_way)
      hold_keyboard_input ();
    read_result got { printed (kbd_buffer_get_event (nullptr, nullptr)),
                      printed (Vlast_event_device), Vlast_event_frame,
                      internal_last_event_frame, kbd_buffer_queued () };
    EXPECT_FALSE (kbd_on_hold_p ());
    return got;
  };
  for (const row &r : rows)
    {
      SCOPED_TRACE (testing::Message () << "kind " << int (r.kind) << " code " << r.code
                                        << " modifiers " << r.modifiers);
      EXPECT_EQ (read_one (r, false), read_one (r, true));
    }
}

__attribute__ ((noinline)) void
store_fresh_arguments (int n)
{
  for (int i = 0; i < n; i++)
    {
      input_event e = make_event (IEV_FILE_NOTIFY);
      e.arg = list1 (Fnumber_to_string (make_fixnum (1000000 + i)));
      e.device = Fnumber_to_string (make_fixnum (i));
      kbd_buffer_store_event (&e);
    }
}

TEST_F (event_ring, QueuedEventsSurviveCollections)
{
  const int n = 500;
  store_fresh_arguments (n);
  Fgarbage_collect ();
  // Reuse whatever the collection freed.
  for (int i = 0; i < 20000; i++)
    Fnumber_to_string (make_fixnum (-i));
  Fgarbage_collect ();
  for (int i = 0; i < n; i++)
    {
      lisp_value ev = kbd_buffer_get_event (nullptr, nullptr);
      ASSERT_EQ (printed (ev), "(file-notify \"" + std::to_string (1000000 + i) + "\")");
    }
}

} // namespace
