// Text pushed back into the terminal's input for the shell that started
// the program: shutting down pushes only the string it is given, never keys
// queued for the editor; suspending pushes its string, then the queued keys.

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "command_loop/input_event.h"
#include "command_loop/keyboard_pending.h"
#include "command_loop/keyboard_ring.h"
#include "command_loop/tolva.h"
#include "lisp_test.h"
#include "event_test_util.h"

namespace {

constexpr char stuffed_end[] = "|END";
constexpr char stuffed_unsupported[] = "|NOSTI";

// Run BODY in a child whose standard input is the controlling terminal of a
// new pty with echo on and output unprocessed, and return what the terminal
// echoed: every byte pushed into its input, in order.  The child first
// pushes a probe byte "P" (systems that forbid pushing answer
// stuffed_unsupported) and ends with stuffed_end.
std::string
echo_of_stuffed_input (const std::function<void ()> &body)
{
  struct termios modes = {};
  modes.c_iflag = ICRNL;
  modes.c_lflag = ECHO | ICANON;
  modes.c_cflag = CS8 | CREAD;
  modes.c_cc[VMIN] = 1;
  int master, slave;
  if (openpty (&master, &slave, nullptr, &modes, nullptr) != 0)
    return "openpty failed";
  pid_t pid = fork ();
  if (pid == 0)
    {
      close (master);
      setsid ();
      ioctl (slave, TIOCSCTTY, 0);
      dup2 (slave, STDIN_FILENO);
      char probe = 'P';
      if (ioctl (STDIN_FILENO, TIOCSTI, &probe) != 0)
        {
          ssize_t ignored = write (STDIN_FILENO, stuffed_unsupported, strlen (stuffed_unsupported));
          (void) ignored;
          _exit (0);
        }
      body ();
      ssize_t ignored = write (STDIN_FILENO, stuffed_end, strlen (stuffed_end));
      (void) ignored;
      _exit (0);
    }
  // The parent keeps the slave open so that no echoed byte is dropped
  // when the child's side closes.
  std::string out;
  while (out.find (stuffed_end) == std::string::npos
         && out.find (stuffed_unsupported) == std::string::npos)
    {
      struct pollfd p = { master, POLLIN, 0 };
      if (poll (&p, 1, 60000) <= 0)
        break;
      char buf[256];
      ssize_t n = read (master, buf, sizeof buf);
      if (n <= 0)
        break;
      out.append (buf, size_t (n));
    }
  int status;
  waitpid (pid, &status, 0);
  close (slave);
  close (master);
  return out;
}

class stuffed_input : public ::testing::Test
{
protected:
  void SetUp () override
  {
    event_test::ensure_frame ();
    kbd_buffer_consume_all ([] (const input_event *) {});
  }
  void TearDown () override { kbd_buffer_consume_all ([] (const input_event *) {}); }

  // A key typed ahead for the editor and still queued.
  static void queue_key (char c)
  {
    input_event key = event_test::make_event (IEV_ASCII_KEY, uint32_t (c));
    kbd_buffer_store_event (&key);
  }
};

TEST_F (stuffed_input, ShuttingDownPushesOnlyItsString)
{
  std::string echo = echo_of_stuffed_input ([] {
    queue_key ('z');
    shut_down_tolva (0, build_string ("ab"));
  });
  if (echo.find (stuffed_unsupported) != std::string::npos)
    GTEST_SKIP () << "this system forbids pushing input into a terminal";
  EXPECT_EQ (echo, std::string ("Pab\n") + stuffed_end);

  echo = echo_of_stuffed_input ([] {
    queue_key ('z');
    shut_down_tolva (0, Qnil);
  });
  EXPECT_EQ (echo, std::string ("P") + stuffed_end);
}

TEST_F (stuffed_input, SuspendingPushesItsStringThenTheQueuedKeys)
{
  std::string echo = echo_of_stuffed_input ([] {
    queue_key ('z');
    queue_key ('y');
    stuff_buffered_input (build_string ("ab"));
  });
  if (echo.find (stuffed_unsupported) != std::string::npos)
    GTEST_SKIP () << "this system forbids pushing input into a terminal";
  EXPECT_EQ (echo, std::string ("Pab\nzy") + stuffed_end);
}

} // namespace
