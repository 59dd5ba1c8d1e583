// The GUI display on a private Xvfb: the event loop's wait for
// descriptors, the hand-off of events made while the loop runs, and the
// display's set-up; without a display, colours and platform strings.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <glib.h>

#include "command_loop/keyboard_ring.h"
#include "frames_windows/window.h"
#include "lisp_test.h"
#include "macos_gui/nsterm.h"
#include "terminals/terminal.h"
#include "xvfb_server.h"

namespace {

// The display stays open for the life of the process, so one server
// serves every test of the binary.
const xvfb_server &
shared_server ()
{
  static xvfb_server server;
  return server;
}

class GuiDisplayTest : public testing::Test
{
protected:
  void SetUp () override
  {
    if (shared_server ().name ().empty ())
      GTEST_SKIP () << "Xvfb could not start";
    Vdata_directory = Fexpand_file_name (build_string ("etc/"), Qnil);
    display = ns_term_init (build_string (shared_server ().name ().c_str ()));
    ASSERT_NE (display, nullptr);
    // What an earlier test left: a wake-up, held events, queued input.
    if (ns_queued_wakeups () > 0)
      ns_run_loop ();
    ns_flush_held_events (nullptr);
    drain_keyboard_queue ();
  }

  // Empty the keyboard queue, keeping the codes of what it held.
  static std::vector<uint32_t> drain_keyboard_queue ()
  {
    static std::vector<uint32_t> codes;
    codes.clear ();
    kbd_buffer_consume_all ([] (const input_event *e) {
      if (e->kind != IEV_NONE)
        codes.push_back (e->code);
    });
    return codes;
  }

  ns_display *display = nullptr;
};

// A key event as a GTK key handler makes it.
void
hand_off_key (uint32_t code)
{
  tolva_event->kind = IEV_ASCII_KEY;
  tolva_event->code = code;
  tolva_event->frame_or_window = selected_frame;
  ns_hand_off_event ();
}

// An idle source that hands off the keys 'a' .. 'k' when the loop runs.
gboolean
eleven_keys (gpointer)
{
  for (uint32_t i = 0; i < 11; i++)
    hand_off_key ('a' + i);
  return G_SOURCE_REMOVE;
}

gboolean
set_flag (gpointer data)
{
  *static_cast<bool *> (data) = true;
  return G_SOURCE_REMOVE;
}

std::vector<uint32_t>
held_codes ()
{
  std::vector<uint32_t> codes;
  for (int i = 0; i < ns_held_event_count (); i++)
    codes.push_back (ns_held_events ()[i].code);
  return codes;
}

const std::vector<uint32_t> a_to_k = { 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k' };

// Wait with no descriptors up to SECONDS; the result and errno.
std::pair<int, int>
wait_for_nothing (time_t seconds)
{
  struct timespec limit = { seconds, 0 };
  errno = 0;
  int n = ns_select (0, nullptr, nullptr, nullptr, &limit, nullptr);
  return { n, errno };
}

// ---- Event hand-off ----

TEST_F (GuiDisplayTest, EventsHandedOffDuringAWaitAreHeldInOrderUntilTheNextWait)
{
  g_idle_add (eleven_keys, nullptr);
  EXPECT_EQ (wait_for_nothing (5), std::make_pair (-1, EINTR));
  EXPECT_EQ (held_codes (), a_to_k);
  EXPECT_EQ (ns_held_event_capacity (), 20);
  EXPECT_TRUE (drain_keyboard_queue ().empty ());

  struct timespec zero = {};
  ns_select (0, nullptr, nullptr, nullptr, &zero, nullptr);
  EXPECT_EQ (ns_held_event_count (), 0);
  EXPECT_EQ (drain_keyboard_queue (), a_to_k);
}

TEST_F (GuiDisplayTest, AReadDeliversHeldEventsWithoutRunningTheLoop)
{
  g_idle_add (eleven_keys, nullptr);
  wait_for_nothing (5);
  bool loop_ran = false;
  guint probe = g_idle_add (set_flag, &loop_ran);
  input_event hold_quit;
  init_input_event (&hold_quit);
  EXPECT_EQ (ns_read_socket_1 (&hold_quit, false), 11);
  EXPECT_FALSE (loop_ran);
  EXPECT_EQ (drain_keyboard_queue (), a_to_k);
  g_source_remove (probe);
}

TEST_F (GuiDisplayTest, EventsHandedOffDuringAReadGoStraightToTheKeyboardQueue)
{
  g_idle_add (eleven_keys, nullptr);
  input_event hold_quit;
  init_input_event (&hold_quit);
  EXPECT_EQ (ns_read_socket_1 (&hold_quit, false), 11);
  EXPECT_EQ (ns_held_event_count (), 0);
  EXPECT_EQ (drain_keyboard_queue (), a_to_k);
}

gboolean
hand_off_wheel (gpointer)
{
  tolva_event->kind = IEV_WHEEL;
  tolva_event->frame_or_window = selected_frame;
  // A fresh list that nothing but the held event refers to.
  tolva_event->arg = list3 (make_fixnum (1), build_string ("delta"), make_float (2.5));
  ns_hand_off_event ();
  return G_SOURCE_REMOVE;
}

TEST_F (GuiDisplayTest, AHeldWheelEventKeepsItsArgumentsThroughACollection)
{
  g_idle_add (hand_off_wheel, nullptr);
  wait_for_nothing (5);
  ASSERT_EQ (ns_held_event_count (), 1);
  Fgarbage_collect ();
  // Reuse what the collection freed.
  for (int i = 0; i < 100000; i++)
    Fcons (make_fixnum (i), build_string ("filler"));
  lisp_value arg = ns_held_events ()[0].arg;
  EXPECT_TRUE (!NILP (Fequal (arg, eval_string ("'(1 \"delta\" 2.5)"))));
  struct timespec zero = {};
  ns_select (0, nullptr, nullptr, nullptr, &zero, nullptr);
  drain_keyboard_queue ();
}

// ---- The wait for descriptors ----

// A pipe whose ends close with the object.
struct test_pipe
{
  int fds[2];
  test_pipe () { EXPECT_EQ (pipe (fds), 0); }
  ~test_pipe ()
  {
    close (fds[0]);
    close (fds[1]);
  }
  void fill () { EXPECT_EQ (write (fds[1], "x", 1), 1); }
};

TEST_F (GuiDisplayTest, AReadyDescriptorIsReportedAloneInItsSet)
{
  test_pipe ready, idle;
  ready.fill ();
  for (time_t seconds : { 0, 5 })
    {
      fd_set rset;
      FD_ZERO (&rset);
      FD_SET (ready.fds[0], &rset);
      FD_SET (idle.fds[0], &rset);
      int nfds = std::max (ready.fds[0], idle.fds[0]) + 1;
      struct timespec limit = { seconds, 0 };
      EXPECT_EQ (ns_select (nfds, &rset, nullptr, nullptr, &limit, nullptr), 1) << seconds;
      EXPECT_TRUE (FD_ISSET (ready.fds[0], &rset)) << seconds;
      EXPECT_FALSE (FD_ISSET (idle.fds[0], &rset)) << seconds;
    }
}

// An idle source that writes one byte to the descriptor DATA points to.
gboolean
write_a_byte (gpointer data)
{
  EXPECT_EQ (write (*static_cast<int *> (data), "x", 1), 1);
  return G_SOURCE_REMOVE;
}

// Output already waiting is reported without the watcher, output that
// comes while the loop runs through it; the loop runs either way, so that
// what the display queued is dispatched while a child writes steadily.
TEST_F (GuiDisplayTest, AWaitRunsTheLoopOnceAndReportsADescriptorReadyBeforeOrDuringIt)
{
  struct wait_case
  {
    const char *what;
    bool ready_before;
    bool write_set;
  };
  const wait_case cases[] = {
    { "readable before the wait", true, false },
    { "made readable by the loop", false, false },
    { "writable", true, true },
  };
  for (const wait_case &c : cases)
    {
      test_pipe p;
      bool loop_ran = false;
      guint probe = g_idle_add (set_flag, &loop_ran);
      if (c.ready_before)
        p.fill ();
      else
        g_idle_add (write_a_byte, &p.fds[1]);
      int fd = c.write_set ? p.fds[1] : p.fds[0];
      fd_set set;
      FD_ZERO (&set);
      FD_SET (fd, &set);
      struct timespec limit = { 5, 0 };
      EXPECT_EQ (ns_select (fd + 1, c.write_set ? nullptr : &set, c.write_set ? &set : nullptr,
                            nullptr, &limit, nullptr),
                 1)
        << c.what;
      EXPECT_TRUE (FD_ISSET (fd, &set)) << c.what;
      EXPECT_TRUE (loop_ran) << c.what;
      if (!loop_ran)
        g_source_remove (probe);
    }
}

TEST_F (GuiDisplayTest, AZeroTimeLimitOnAQuietDescriptorTimesOut)
{
  test_pipe idle;
  fd_set rset;
  FD_ZERO (&rset);
  FD_SET (idle.fds[0], &rset);
  struct timespec zero = {};
  EXPECT_EQ (ns_select (idle.fds[0] + 1, &rset, nullptr, nullptr, &zero, nullptr), 0);
}

TEST_F (GuiDisplayTest, NoDescriptorsAndNoTimeLimitReturnsAtOnce)
{
  errno = 0;
  EXPECT_EQ (ns_select (0, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ (errno, EINTR);
}

TEST_F (GuiDisplayTest, ADescriptorBeyondTheSharedSetsFailsWithEinval)
{
  constexpr int fd = NS_SELECT_MAX_FDS;
  std::vector<unsigned long> bits (fd / (8 * sizeof (unsigned long)) + 2, 0);
  bits[fd / (8 * sizeof (unsigned long))] |= 1ul << (fd % (8 * sizeof (unsigned long)));
  struct timespec limit = { 1, 0 };
  errno = 0;
  EXPECT_EQ (ns_select (fd + 1, reinterpret_cast<fd_set *> (bits.data ()), nullptr, nullptr,
                        &limit, nullptr),
             -1);
  EXPECT_EQ (errno, EINVAL);
}

TEST_F (GuiDisplayTest, TwoWakeUpsPostedBeforeTheLoopRunsAreOne)
{
  send_appdefined = false;
  ns_send_appdefined (WAKEUP_INTERRUPTED);
  ns_send_appdefined (WAKEUP_INTERRUPTED);
  EXPECT_EQ (ns_queued_wakeups (), 1);
  ns_run_loop ();
  EXPECT_EQ (ns_queued_wakeups (), 0);
}

TEST_F (GuiDisplayTest, AnotherLispThreadWaitsPlainlyWithoutRunningTheLoop)
{
  bool loop_ran = false;
  guint probe = g_idle_add (set_flag, &loop_ran);
  lisp_value result
    = eval_string ("(thread-join (make-thread (function (lambda () (sleep-for 0.05) 'slept))))");
  EXPECT_TRUE (EQ (result, intern ("slept")));
  EXPECT_FALSE (loop_ran);
  g_source_remove (probe);
}

// ---- Set-up ----

TEST_F (GuiDisplayTest, OpeningTheDisplayAgainChangesNothing)
{
  int terminals = 0;
  for (terminal *t = terminal_list; t; t = t->next)
    terminals++;
  EXPECT_EQ (ns_term_init (build_string (shared_server ().name ().c_str ())), display);
  int after = 0;
  for (terminal *t = terminal_list; t; t = t->next)
    after++;
  EXPECT_EQ (after, terminals);
  EXPECT_EQ (display->next, nullptr);
  EXPECT_EQ (display->terminal->type, output_ns);
  EXPECT_EQ (display->terminal->read_socket_hook, ns_read_socket);
}

TEST_F (GuiDisplayTest, TwoMonitorChangesQueueOneEvent)
{
  for (int i = 0; i < 2; i++)
    {
      // As though the monitors had been different before each change.
      last_known_monitors = Qnil;
      ns_displays_reconfigured ();
    }
  const input_event *last = kbd_buffer_last_event ();
  ASSERT_NE (last, nullptr);
  EXPECT_EQ (last->kind, IEV_MONITORS_CHANGED);
  EXPECT_TRUE (EQ (last->arg, make_lisp_terminal (display->terminal)));
  static int monitor_events;
  monitor_events = 0;
  kbd_buffer_consume_all ([] (const input_event *e) {
    monitor_events += e->kind == IEV_MONITORS_CHANGED;
  });
  EXPECT_EQ (monitor_events, 1);
  // The same monitors again: nothing is queued.
  ns_displays_reconfigured ();
  EXPECT_EQ (kbd_buffer_last_event (), nullptr);
}

// ---- Without a display ----

TEST (GuiColorTest, HexadecimalFormsPackAsOpaqueRed)
{
  for (const char *name : { "#f00", "#ff0000", "rgb:f/0/0", "#fff000000" })
    {
      std::optional<ns_color> c = ns_get_color (name);
      ASSERT_TRUE (c.has_value ()) << name;
      EXPECT_EQ (ns_color_to_pixel (*c), 0xFFFF0000ul) << name;
    }
  ns_color clear = ns_color_from_pixel (0x00FF0000);
  EXPECT_EQ (clear.alpha, 0.0);
  EXPECT_EQ (clear.red, 1.0);
}

TEST (GuiStringTest, LispStringsBecomeUtf8)
{
  struct
  {
    lisp_value value;
    std::optional<std::string> expected;
  } cases[] = {
    { build_string (""), std::string () },
    { Qnil, std::nullopt },
    { make_fixnum (5), std::nullopt },
    { make_string ("a\0b", 3), std::string ("a\0b", 3) },
    { eval_string ("(string #x1F600)"), std::string ("\xF0\x9F\x98\x80") },
    { eval_string ("\"\\377\""), std::string ("\xEF\xBF\xBD") },
    { eval_string ("(string #x3FFFFF)"), std::string ("\xEF\xBF\xBD") },
    { eval_string ("(string ?é ?a)"), std::string ("\xC3\xA9" "a") },
  };
  for (auto &c : cases)
    EXPECT_EQ (ns_string_from_lisp (c.value), c.expected)
      << bytes_of (Fprin1_to_string (c.value, Qnil, Qnil));
}

TEST (GuiStringTest, Utf8BecomesAMultibyteLispString)
{
  lisp_value s = ns_string_to_lisp ("\xC3\xA9t\xC3\xA9");
  EXPECT_TRUE (STRING_MULTIBYTE (s));
  EXPECT_EQ (SCHARS (s), 3);
  EXPECT_EQ (SBYTES (s), 5);
  EXPECT_TRUE (!NILP (Fstring_equal (s, eval_string ("(string ?é ?t ?é)"))));
}

} // namespace
