// Keystroke echo: the echo text built from the command keys, its dash,
// and the hint after a help character.

#include <gtest/gtest.h>

#include <string>

#include "command_loop/keyboard_echo.h"
#include "command_loop/keyboard_kboard.h"
#include "command_loop/keyboard_record.h"
#include "event_test_util.h"
#include "lisp_test.h"

namespace {



class keystroke_echo : public ::testing::Test
{
protected:
  void SetUp () override
  {
    event_test::ensure_frame ();
    echo_keystrokes_help = true;
    reset ();
  }
  void TearDown () override
  {
    reset ();
    eval_string ("(progn (fmakunbound 'help--append-keystrokes-help)"
                 " (fmakunbound 'internal-echo-keystrokes-prefix))");
  }

  static void
  reset (void)
  {
    cancel_echoing ();
    this_command_key_count = 0;
    this_single_command_key_start = 0;
  }

  // Make the command keys EVENTS (a Lisp vector form) and echo them.
  static std::string
  echo_of (const char *events)
  {
    lisp_value keys = eval_string (events);
    for (ptrdiff_t i = 0; i < ASIZE (keys); i++)
      add_command_key (AREF (keys, i));
    echo_now ();
    return echo_text ();
  }

  static std::string
  echo_text (void)
  {
    lisp_value e = current_kboard->echo_string;
    return STRINGP (e) ? bytes_of (e) : std::string ("<nil>");
  }
};

struct echo_case
{
  const char *keys;
  const char *echo;
};

TEST_F (keystroke_echo, KeysShowByTheirDescriptionsWithADash)
{
  static const echo_case cases[] = {
    { "[24]", "C-x-" },
    { "[24 f1]", "C-x f1-" },
    { "[(mouse-1 (nil))]", "mouse-1-" },
    { "[134217825 27]", "M-a ESC-" },
    // A movement of the mouse among the keys is left out; so is an
    // event that is neither a character nor a symbol, but its blank stays.
    { "[24 (mouse-movement (nil)) 52]", "C-x 4-" },
    { "[24 \"str\"]", "C-x -" },
  };
  eval_string ("(put 'mouse-movement 'event-kind 'mouse-movement)");
  for (const echo_case &c : cases)
    {
      reset ();
      EXPECT_EQ (echo_of (c.keys), c.echo) << c.keys;
    }
}

TEST_F (keystroke_echo, AFurtherKeyIsAddedBeforeTheDashAndOneDashOnly)
{
  EXPECT_EQ (echo_of ("[24]"), "C-x-");
  add_command_key (make_fixnum ('4'));
  echo_update ();
  echo_dash ();
  EXPECT_EQ (echo_text (), "C-x 4-");
  echo_dash ();
  EXPECT_EQ (echo_text (), "C-x 4-");
  // A dash typed as a key is not the trailing dash.
  add_command_key (make_fixnum ('-'));
  echo_update ();
  echo_dash ();
  EXPECT_EQ (echo_text (), "C-x 4 --");
}

TEST_F (keystroke_echo, APromptAloneGetsNoDash)
{
  current_kboard->echo_prompt = build_string ("Key:");
  EXPECT_EQ (echo_of ("[]"), "Key:");
  add_command_key (make_fixnum ('a'));
  echo_update ();
  echo_dash ();
  EXPECT_EQ (echo_text (), "Key: a-");
}

TEST_F (keystroke_echo, ThePrefixAndTheHelpHookFromLisp)
{
  eval_string ("(progn (defalias 'internal-echo-keystrokes-prefix (function (lambda () \"C-u\")))"
               " (defalias 'help--append-keystrokes-help (function (lambda (s) (concat s \"[h]\")))))");
  EXPECT_EQ (echo_of ("[24]"), "C-u C-x-[h]");
  reset ();
  current_kboard->echo_prompt = build_string ("P ");
  EXPECT_EQ (echo_of ("[24]"), "P C-u C-x-[h]");
  // With the help off, the hook is not asked.
  reset ();
  echo_keystrokes_help = false;
  EXPECT_EQ (echo_of ("[24]"), "C-u C-x-");
}

TEST_F (keystroke_echo, AHelpCharacterFirstGetsTheHintAndNoDash)
{
  std::string hint = " (Type ? for further options, C-q for quick help)";
  EXPECT_EQ (echo_of ("[8]"), "C-h" + hint);
  lisp_value echo = current_kboard->echo_string;
  auto face_at = [&] (int i) {
    return event_test::printed (Fget_text_property (make_fixnum (i), Qface, echo));
  };
  // The "?" and the "C-q" of the hint, and nothing around them.
  int base = 3;
  EXPECT_EQ (face_at (base + 6), "nil");
  EXPECT_EQ (face_at (base + 7), "help-key-binding");
  EXPECT_EQ (face_at (base + 8), "nil");
  EXPECT_EQ (face_at (base + 29), "nil");
  EXPECT_EQ (face_at (base + 30), "help-key-binding");
  EXPECT_EQ (face_at (base + 32), "help-key-binding");
  EXPECT_EQ (face_at (base + 33), "nil");
  // After another key the help character gets no hint.
  reset ();
  EXPECT_EQ (echo_of ("[24 8]"), "C-x C-h-");
  // Without the help option, the hint's end does not stop the dash.
  reset ();
  echo_keystrokes_help = false;
  EXPECT_EQ (echo_of ("[8]"), "C-h" + hint + "-");
}

TEST_F (keystroke_echo, CancellingForgetsTheEchoAndItsState)
{
  echo_of ("[24]");
  EXPECT_EQ (echo_kboard, current_kboard);
  EXPECT_TRUE (current_kboard->immediate_echo);
  ok_to_echo_at_next_pause = current_kboard;
  cancel_echoing ();
  EXPECT_EQ (echo_text (), "<nil>");
  EXPECT_FALSE (current_kboard->immediate_echo);
  EXPECT_EQ (echo_kboard, nullptr);
  EXPECT_EQ (ok_to_echo_at_next_pause, nullptr);
  // Without immediate echo, a dash or a rebuild does nothing.
  current_kboard->echo_string = empty_unibyte_string;
  echo_dash ();
  echo_update ();
  EXPECT_EQ (echo_text (), "");
}

TEST_F (keystroke_echo, TheEchoIsShownInTheEchoArea)
{
  testing::internal::CaptureStderr ();
  echo_of ("[24 52]");
  std::string out = testing::internal::GetCapturedStderr ();
  EXPECT_NE (out.find ("C-x 4-"), std::string::npos) << out;
}

} // namespace
