// Keyboard records (bindings of per-keyboard variables across a deleted
// keyboard, the stack of saved keyboards), the pending-input test's event
// filters, and the coalescing of motion and help events in the lossage.

#include <gtest/gtest.h>

#include <string>

#include "command_loop/input_event.h"
#include "command_loop/keyboard_kboard.h"
#include "command_loop/keyboard_pending.h"
#include "command_loop/keyboard_record.h"
#include "command_loop/keyboard_ring.h"
#include "frames_windows/window.h"
#include "lisp_test.h"
#include "event_test_util.h"

namespace {

using namespace event_test;

lisp_value
sym (const char *name)
{
  return intern_c_string (name);
}

// Every test starts and ends with an empty ring, the initial keyboard
// current and unlocked.
class keyboard : public ::testing::Test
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
    kbd_buffer_consume_all ([] (const input_event *) {});
    input_pending = false;
    current_kboard = initial_kboard;
    single_kboard = false;
    Vquit_flag = Qnil;
    Vunread_command_events = Qnil;
  }
};

// ---- Keyboard records ----

TEST_F (keyboard, LetUnderADeletedKeyboardUnwindsWithoutTouchingIt)
{
  lisp_value last_command = sym ("last-command");
  Fset (last_command, sym ("initial"));
  kboard *second = allocate_kboard (Qnil);
  second->reference_count = 1;

  // Unwound normally, the binding restores the keyboard it was made in,
  // whichever keyboard is current then.
  specpdl_ref count = SPECPDL_INDEX ();
  push_kboard (second);
  Fset (last_command, sym ("second"));
  specbind (last_command, sym ("bound"));
  pop_kboard ();
  EXPECT_EQ (current_kboard, initial_kboard);
  EXPECT_EQ (printed (KVAR (second, Vlast_command)), "bound");
  unbind_to (count, Qnil);
  EXPECT_EQ (printed (KVAR (second, Vlast_command)), "second");
  EXPECT_EQ (printed (Fsymbol_value (last_command)), "initial");

  // Deleted meanwhile, the keyboard is not touched (the checking build's
  // address checks catch a write to the freed record), nor is the current
  // keyboard's value.
  push_kboard (second);
  specbind (last_command, sym ("bound"));
  pop_kboard ();
  delete_kboard (second);
  unbind_to (count, Qnil);
  EXPECT_EQ (printed (Fsymbol_value (last_command)), "initial");
  for (kboard *kb = all_kboards; kb; kb = kb->next)
    EXPECT_NE (kb, second);
  Fset (last_command, Qnil);
}

TEST_F (keyboard, DeletingTheCurrentKeyboardFallsBackToTheSelectedFrames)
{
  kboard *second = allocate_kboard (Qnil);
  current_kboard = second;
  single_kboard = true;
  delete_kboard (second);
  EXPECT_EQ (current_kboard, frame_kboard (XFRAME (selected_frame)));
  EXPECT_FALSE (single_kboard);
}

TEST_F (keyboard, PopAfterTheSavedKeyboardsTerminalWentAwayFallsBackUnlocked)
{
  kboard *second = allocate_kboard (Qnil);
  second->reference_count = 1;
  push_kboard (second);
  push_kboard (initial_kboard);         // saves SECOND
  single_kboard = true;
  second->reference_count = 0;          // its terminal is deleted
  pop_kboard ();
  EXPECT_EQ (current_kboard, frame_kboard (XFRAME (selected_frame)));
  EXPECT_FALSE (single_kboard);
  pop_kboard ();                        // saved the initial keyboard, still in use
  EXPECT_EQ (current_kboard, initial_kboard);
  delete_kboard (second);
}

TEST_F (keyboard, ANewKeyboardsLocalFunctionKeyMapInheritsFunctionKeyMap)
{
  kboard *kb = allocate_kboard (sym ("ns"));
  EXPECT_EQ (Fkeymap_parent (KVAR (kb, Vlocal_function_key_map)), Vfunction_key_map);
  EXPECT_EQ (printed (KVAR (kb, Vinput_decode_map)), "(keymap)");
  EXPECT_EQ (printed (KVAR (kb, Vwindow_system)), "ns");
  EXPECT_EQ (all_kboards, kb);
  delete_kboard (kb);
}

TEST_F (keyboard, LockingTheSameKeyboardNestsAndUnwinds)
{
  // With one keyboard every frame's is the locked one: locking nests.
  specpdl_ref count = SPECPDL_INDEX ();
  temporarily_switch_to_single_kboard (XFRAME (selected_frame));
  EXPECT_TRUE (single_kboard);
  temporarily_switch_to_single_kboard (XFRAME (selected_frame));
  EXPECT_TRUE (single_kboard);
  unbind_to (count, Qnil);
  EXPECT_FALSE (single_kboard);
  EXPECT_EQ (current_kboard, initial_kboard);
}

// ---- Pending input ----

struct readable_case
{
  const char *what;
  event_kind kind;
  uint16_t part;
  uint32_t modifiers;
  bool filter_events;                   // input-pending-p-filter-events
  bool ignore_list_empty;               // while-no-input-ignore-events nil
  int flags;
  bool readable;
};

TEST_F (keyboard, ReadableEventsSkipsOnlyWhatItsFlagsSay)
{
  constexpr int F = READABLE_EVENTS_FILTER_EVENTS;
  constexpr int S = READABLE_EVENTS_IGNORE_SQUEEZABLES;
  const readable_case cases[] = {
    { "focus-in, unfiltered", IEV_FOCUS_IN, 0, 0, false, false, 0, true },
    { "focus-in, filter nil", IEV_FOCUS_IN, 0, 0, false, false, F, false },
    { "focus-out, filter nil", IEV_FOCUS_OUT, 0, 0, false, false, F, false },
    { "focus-in, filter t, not ignored", IEV_FOCUS_IN, 0, 0, true, true, F, true },
    { "help-echo, filter t", IEV_HELP, 0, 0, true, false, F, false },
    { "help-echo, filter nil", IEV_HELP, 0, 0, false, false, F, true },
    { "key, filter t", IEV_ASCII_KEY, 0, 0, true, false, F, true },
    { "handle drag, squeezed", IEV_VSCROLL_BAR_CLICK, 2, 0, true, false, S, false },
    { "horizontal handle drag", IEV_HSCROLL_BAR_CLICK, 2, 0, true, false, S, false },
    { "handle with a modifier", IEV_VSCROLL_BAR_CLICK, 2, 1, true, false, S, true },
    { "above the handle", IEV_VSCROLL_BAR_CLICK, 1, 0, true, false, S, true },
    { "handle drag, plain check", IEV_VSCROLL_BAR_CLICK, 2, 0, true, false, 0, true },
  };
  lisp_value ignore_list = Vwhile_no_input_ignore_events;
  for (const readable_case &c : cases)
    {
      input_event e = make_event (c.kind, 'a', c.modifiers);
      e.part = c.part;
      kbd_buffer_store_event (&e);
      input_pending_p_filter_events = c.filter_events;
      Vwhile_no_input_ignore_events = c.ignore_list_empty ? Qnil : ignore_list;
      EXPECT_EQ (readable_events (c.flags), c.readable) << c.what;
      // A key queued behind a skipped event is found.
      input_event key = make_event (IEV_ASCII_KEY, 'b');
      kbd_buffer_store_event (&key);
      EXPECT_TRUE (readable_events (c.flags)) << c.what;
      kbd_buffer_consume_all ([] (const input_event *) {});
    }
  input_pending_p_filter_events = true;
  Vwhile_no_input_ignore_events = ignore_list;
  EXPECT_FALSE (readable_events (0));
}

TEST_F (keyboard, InputPendingPAnswersFromTheRingAndQuitFlag)
{
  EXPECT_TRUE (NILP (Finput_pending_p (Qnil)));
  input_event help = make_event (IEV_HELP);
  kbd_buffer_store_event (&help);
  EXPECT_TRUE (NILP (Finput_pending_p (Qnil)));
  EXPECT_TRUE (detect_input_pending ());
  clear_input_pending ();
  kbd_buffer_consume_all ([] (const input_event *) {});
  Vquit_flag = Qt;
  EXPECT_EQ (Finput_pending_p (Qnil), Qt);
  Vquit_flag = Qnil;
}

// ---- Help echo ----

TEST_F (keyboard, ShowHelpEchoComputesSubstitutesAndHandsTheTextOn)
{
  eval_string ("(progn (defvar kb-test-shown nil)"
               " (setq show-help-function #'(lambda (h) (setq kb-test-shown h))))");
  eval_string ("(fset 'substitute-command-keys #'(lambda (s) (concat \"<\" s \">\")))");
  lisp_value shown = sym ("kb-test-shown");

  show_help_echo (build_string ("text"), Qnil, Qnil, Qnil);
  EXPECT_EQ (printed (Fsymbol_value (shown)), "\"<text>\"");
  // A function computes the help from the window, object and position.
  show_help_echo (eval_string ("#'(lambda (w o p) (format \"%s-%s-%s\" w o p))"), sym ("w"),
                  sym ("o"), make_fixnum (3));
  EXPECT_EQ (printed (Fsymbol_value (shown)), "\"<w-o-3>\"");
  // Text whose first character says so is shown as it is.
  show_help_echo (eval_string ("(propertize \"raw\" 'help-echo-inhibit-substitution t)"), Qnil,
                  Qnil, Qnil);
  EXPECT_EQ (bytes_of (Fsymbol_value (shown)), "raw");
  // A computed value that is no string shows nothing; nil clears.
  Fset (shown, sym ("untouched"));
  show_help_echo (eval_string ("#'(lambda (w o p) 5)"), Qnil, Qnil, Qnil);
  EXPECT_EQ (printed (Fsymbol_value (shown)), "untouched");
  show_help_echo (Qnil, Qnil, Qnil, Qnil);
  EXPECT_EQ (printed (Fsymbol_value (shown)), "nil");
  // An error while computing is caught.
  Fset (shown, sym ("untouched"));
  show_help_echo (eval_string ("#'(lambda (w o p) (error \"boom\"))"), Qnil, Qnil, Qnil);
  EXPECT_EQ (printed (Fsymbol_value (shown)), "untouched");

  Vshow_help_function = Qnil;
  Ffset (sym ("substitute-command-keys"), Qnil);
}

// ---- Coalescing in the lossage ----

lisp_value
movement (lisp_value window, int x)
{
  return list2 (sym ("mouse-movement"), list2 (window, make_fixnum (x)));
}

TEST_F (keyboard, RecordCharKeepsTheEndsOfAMotionRunAndDropsRepeatedHelp)
{
  Fclear_this_command_keys (Qnil);
  lisp_value w = Fselected_window ();
  for (int i = 1; i <= 5; i++)
    record_char (movement (w, i));
  lisp_value keys = Frecent_keys (Qnil);
  ASSERT_EQ (ASIZE (keys), 2);
  EXPECT_EQ (XFIXNUM (Fcar (Fcdr (Fcar (Fcdr (AREF (keys, 0)))))), 1);
  EXPECT_EQ (XFIXNUM (Fcar (Fcdr (Fcar (Fcdr (AREF (keys, 1)))))), 5);

  // Motion in another window starts a run of its own.
  record_char (movement (sym ("other"), 6));
  EXPECT_EQ (ASIZE (Frecent_keys (Qnil)), 3);

  Fclear_this_command_keys (Qnil);
  lisp_value help = build_string ("help");
  lisp_value echo = list3 (sym ("help-echo"), Qnil, help);
  record_char (echo);
  record_char (list3 (sym ("help-echo"), Qnil, help));
  EXPECT_EQ (printed (Frecent_keys (Qnil)), "[(help-echo nil \"help\")]");
  // The same text after one movement removes the movement.
  record_char (movement (w, 1));
  record_char (list3 (sym ("help-echo"), Qnil, help));
  EXPECT_EQ (printed (Frecent_keys (Qnil)), "[(help-echo nil \"help\")]");
  // A different text is stored.
  record_char (list3 (sym ("help-echo"), Qnil, build_string ("other")));
  EXPECT_EQ (ASIZE (Frecent_keys (Qnil)), 2);
  Fclear_this_command_keys (Qnil);
}

} // namespace
