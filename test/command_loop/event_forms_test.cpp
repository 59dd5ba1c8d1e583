// Lisp event forms: the integers, symbols and lists that make_lispy_event
// makes of input records, and the focus-in handler.

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "command_loop/input_event.h"
#include "command_loop/keyboard_events.h"
#include "command_loop/keyboard_modifiers.h"
#include "command_loop/keyboard.h"
#include "command_loop/keyboard_ring.h"
#include "frames_windows/window.h"
#include "lisp_test.h"
#include "event_test_util.h"

namespace {

using namespace event_test;

constexpr uint32_t C = ctrl_modifier, S = shift_modifier, M = meta_modifier;

TEST (event_forms, Keystrokes)
{
  struct row
  {
    event_kind kind;
    uint32_t code, modifiers;
    intmax_t expected;
  };
  const row rows[] = {
    { IEV_ASCII_KEY, 'a', C, 1 },
    // Caps Lock: an upper-case letter in a chord without shift is lowered.
    { IEV_ASCII_KEY, 'A', C, 1 },
    { IEV_ASCII_KEY, 'a', C | S, 33554433 },
    { IEV_ASCII_KEY, ' ', S, 33554464 },
    { IEV_ASCII_KEY, 'A', S, 65 },
    { IEV_ASCII_KEY, 'a', 0, 97 },
    { IEV_ASCII_KEY, 'a' + 0x100, 0, 97 },           // only the low 8 bits
    { IEV_ASCII_KEY, 'a', M, 0x8000061 },
    { IEV_ASCII_KEY, 'A', M, 0x8000061 },
    { IEV_ASCII_KEY, 'a', M | S, 0x8000041 },
    { IEV_ASCII_KEY, '@', C, 0 },
    { IEV_ASCII_KEY, '[', C | M, 27 | 0x8000000 },
    { IEV_ASCII_KEY, '1', C, '1' | 0x4000000 },
    { IEV_ASCII_KEY, 'G', C, 7 },
    // Any character; control stays a bit.
    { IEV_MULTIBYTE_KEY, 233, C, 233 | 0x4000000 },
    { IEV_MULTIBYTE_KEY, 'a', C, 'a' | 0x4000000 },
    { IEV_MULTIBYTE_KEY, 0x10000, 0, 0x10000 },
    { IEV_MULTIBYTE_KEY, 'x', S | M, 'X' | 0x8000000 },
  };
  for (const row &r : rows)
    {
      input_event e = make_event (r.kind, r.code, r.modifiers);
      lisp_value ev = make_lispy_event (&e);
      EXPECT_TRUE (EQ (ev, make_fixnum (r.expected)))
        << "kind " << int (r.kind) << " code " << r.code << " modifiers " << r.modifiers
        << " gave " << printed (ev);
      // The record loses its control bit when that became a control code.
      if (r.kind == IEV_ASCII_KEY)
        {
          EXPECT_FALSE (e.modifiers & C);
        }
    }

  // A keystroke forgets the last press, so that no click after typing is
  // a double click.
  button_down_time = 99;
  input_event e = make_event (IEV_ASCII_KEY, 'a');
  make_lispy_event (&e);
  EXPECT_EQ (button_down_time, 0u);
}

TEST (event_forms, FunctionKeys)
{
  struct row
  {
    uint32_t code, modifiers;
    const char *expected;
  };
  const row rows[] = {
    { 0xff51, M, "M-left" },
    { 0xfe20, 0, "iso-lefttab" },
    { 0xfe34, 0, "iso-enter" },
    { 0xfe40, 0, "nil" },               // past the 53-entry table
    { 0xffbe, 0, "f1" },
    { 0xffe0, C | S, "C-S-f35" },
    { 0xff08, 0, "backspace" },
    { 0xff30, 0, "eisu-toggle" },
    { 0xff9f, 0, "kp-delete" },
    { 0xffb9, 0, "kp-9" },
    { 0xffff, 0, "delete" },
    { 0xff51, 0, "left" },              // back from the iso table's cache
    // One number and one set of modifiers in the two tables in turn.
    { 0xff21, M, "M-kanji" },
    { 0xfe21, M, "M-iso-move-line-up" },
    { 0xff21, M, "M-kanji" },
    { 0, 0, "dead-circumflex" },
    { 70000, 0, "key-70000" },
    { 0xff00, 0, "key-65280" },         // inside the table, but unnamed
    { 0xffe1, M, "M-key-65505" },
  };
  for (const row &r : rows)
    {
      for (event_kind kind : { IEV_NON_ASCII_KEY, IEV_NS_NONKEY })
        {
          input_event e = make_event (kind, r.code, r.modifiers);
          EXPECT_EQ (printed (make_lispy_event (&e)), r.expected)
            << "kind " << int (kind) << " code " << r.code;
        }
    }

  // The base symbols are function keys, made once.
  input_event f1 = make_event (IEV_NON_ASCII_KEY, 0xffbe);
  lisp_value sym = make_lispy_event (&f1);
  EXPECT_EQ (printed (Fget (sym, intern ("event-kind"))), "function-key");
  input_event iso = make_event (IEV_NON_ASCII_KEY, 0xfe20);
  make_lispy_event (&iso);
  EXPECT_TRUE (EQ (make_lispy_event (&f1), sym));

  // `system-key-alist' names the codes no table names.
  specpdl_ref count = SPECPDL_INDEX ();
  specbind (intern ("system-key-alist"), eval_string ("'((70001 . sys-key))"));
  input_event named = make_event (IEV_NON_ASCII_KEY, 70001, M);
  lisp_value ev = make_lispy_event (&named);
  unbind_to (count, Qnil);
  EXPECT_EQ (printed (ev), "M-sys-key");
  EXPECT_EQ (printed (Fget (ev, intern ("event-kind"))), "function-key");
}

TEST (event_forms, OtherKinds)
{
  struct row
  {
    event_kind kind;
    uint32_t code, modifiers;
    const char *arg;            // a form for the record's arg
    const char *expected;
  };
  // The frame is the symbol F, so that the forms print plainly.
  const row rows[] = {
    { IEV_THREAD, 0, 0, "'(T error (\"x\"))", "(thread-event T error (\"x\"))" },
    { IEV_FILE_NOTIFY, 0, 0, "'A", "(file-notify . A)" },
    { IEV_FILE_NOTIFY, 0, 0, "'(1 created \"f\")", "(file-notify 1 created \"f\")" },
    { IEV_DELETE_FRAME, 0, 0, "nil", "(delete-frame (F))" },
    { IEV_ICONIFY_FRAME, 0, 0, "nil", "(iconify-frame (F))" },
    { IEV_MAKE_FRAME_VISIBLE, 0, 0, "nil", "(make-frame-visible (F))" },
    { IEV_MOVE_FRAME, 0, 0, "nil", "(move-frame (F))" },
    { IEV_SELECT_WINDOW, 0, 0, "nil", "(select-window (F))" },
    { IEV_FOCUS_IN, 0, 0, "nil", "(focus-in F)" },
    { IEV_FOCUS_OUT, 0, 0, "nil", "(focus-out F)" },
    { IEV_MENU_BAR, 0, 0, "'F", "(menu-bar)" },
    { IEV_MENU_BAR, 0, 0, "'file-open", "file-open" },
    { IEV_TAB_BAR, 0, M, "'tab-1", "(M-tab-1 (F tab-bar))" },
    { IEV_TOOL_BAR, 0, M, "\"x\"", "(\"x\" (F tool-bar))" },
    { IEV_SAVE_SESSION, 0, 0, "'s", "(save-session s)" },
    { IEV_CONFIG_CHANGED, 0, 0, "'font", "(config-changed-event font F)" },
    { IEV_NS_WORKING_TEXT, 0x10000009, 0, "nil", "(ns-put-working-text)" },
    { IEV_NS_WORKING_TEXT, 0x1000000a, 0, "nil", "(ns-unput-working-text)" },
    { IEV_PREEDIT_TEXT, 0, 0, "\"p\"", "(preedit-text \"p\")" },
    { IEV_USER_SIGNAL, SIGUSR1, 0, "nil", "sigusr1" },
    { IEV_USER_SIGNAL, SIGUSR2, 0, "nil", "sigusr2" },
    { IEV_NONE, 0, 0, "nil", "nil" },
    // Nothing here can place these in a frame yet.
    { IEV_MOUSE_CLICK, 0, down_modifier, "nil", "nil" },
    { IEV_PINCH, 0, 0, "nil", "nil" },
  };
  // Start-up registers the user signals; this binary does not start up.
  add_user_signal (SIGUSR1, "sigusr1");
  add_user_signal (SIGUSR2, "sigusr2");
  for (const row &r : rows)
    {
      input_event e = make_event (r.kind, r.code, r.modifiers);
      e.frame_or_window = intern ("F");
      e.arg = eval_string (r.arg);
      EXPECT_EQ (printed (make_lispy_event (&e)), r.expected) << "kind " << int (r.kind);
    }
}

// A scroll-bar click names its bar, the portion and whole, the time and
// the part; an up event reads as a click.
TEST (event_forms, ScrollBarClicks)
{
  struct row
  {
    event_kind kind;
    uint32_t button, modifiers;
    uint16_t part;
    const char *expected;
  };
  const row rows[] = {
    { IEV_VSCROLL_BAR_CLICK, 0, up_modifier, 2, "(mouse-1 (F vertical-scroll-bar (30 . 100) 1234 handle))" },
    { IEV_VSCROLL_BAR_CLICK, 1, down_modifier, 1, "(down-mouse-2 (F vertical-scroll-bar (30 . 100) 1234 above-handle))" },
    { IEV_HSCROLL_BAR_CLICK, 0, up_modifier, 16, "(mouse-1 (F horizontal-scroll-bar (30 . 100) 1234 rightmost))" },
    { IEV_VSCROLL_BAR_CLICK, 7, up_modifier, 0, "(mouse-8 (F vertical-scroll-bar (30 . 100) 1234 nil))" },
    { IEV_VSCROLL_BAR_CLICK, 0, up_modifier, 999, "(mouse-1 (F vertical-scroll-bar (30 . 100) 1234 nil))" },
  };
  for (const row &r : rows)
    {
      input_event e = make_event (r.kind, r.button, r.modifiers);
      e.frame_or_window = intern ("F");
      e.part = r.part;
      e.x = make_fixnum (30);
      e.y = make_fixnum (100);
      e.timestamp = 1234;
      EXPECT_EQ (printed (make_lispy_event (&e)), r.expected) << "part " << r.part;
    }
}

TEST (event_forms, HelpEventsAreClearedOnceRead)
{
  input_event e = make_event (IEV_HELP);
  e.y = intern ("HELP");
  e.arg = intern ("OBJ");
  e.timestamp = 5;
  EXPECT_EQ (printed (make_lispy_event (&e)), "(help-echo nil HELP nil OBJ 5)");
  EXPECT_EQ (e.kind, IEV_NONE);
  EXPECT_TRUE (NILP (make_lispy_event (&e)));

  // A window in x is the event's window.
  ensure_frame ();
  input_event w = make_event (IEV_HELP);
  w.x = Fselected_window ();
  w.timestamp = 12;
  EXPECT_EQ (printed (make_lispy_event (&w)),
             "(help-echo nil nil " + printed (Fselected_window ()) + " nil 12)");
}

TEST (event_forms, FocusInSwitchesFramesThroughASwitchFrameEvent)
{
  ensure_frame ();
  lisp_value frame = Fselected_frame ();
  ASSERT_TRUE (FRAMEP (frame));
  lisp_value focus_in = list2 (intern ("focus-in"), frame);
  unread_switch_frame = Qnil;
  internal_last_event_frame = Qnil;
  // The selected frame needs no switch.
  EXPECT_TRUE (NILP (Finternal_handle_focus_in (focus_in)));
  EXPECT_TRUE (NILP (unread_switch_frame));
  EXPECT_TRUE (EQ (internal_last_event_frame, frame));
  // A pending switch is brought up to date.
  unread_switch_frame = list2 (intern ("switch-frame"), intern ("old"));
  Finternal_handle_focus_in (focus_in);
  EXPECT_EQ (printed (unread_switch_frame), "(switch-frame " + printed (frame) + ")");
  unread_switch_frame = Qnil;
  internal_last_event_frame = Qnil;

  for (const char *bad : { "'(focus-out x)", "'(focus-in 5)", "'(focus-in)", "'focus-in",
                           "(list 'focus-out (selected-frame))" })
    {
      lisp_value err = catch_signal ([&] { Finternal_handle_focus_in (eval_string (bad)); });
      EXPECT_EQ (error_message (err), "Invalid focus-in event") << bad;
    }
}

// Records the reader handles itself, the unused kind 4, and signals that
// were never registered are internal errors, never events.
TEST (event_forms_DeathTest, KindsThatNeverReachLispAbort)
{
  for (int kind : { 4, int (IEV_SELECTION_REQUEST), int (IEV_MENU_BAR_ACTIVATE),
                    int (IEV_MONITORS_CHANGED) })
    {
      input_event e = make_event (event_kind (kind));
      EXPECT_DEATH (make_lispy_event (&e), "") << "kind " << kind;
    }
  input_event sig = make_event (IEV_USER_SIGNAL, SIGHUP);
  EXPECT_DEATH (make_lispy_event (&sig), "");
  input_event none = make_event (IEV_NONE);
  EXPECT_DEATH (kbd_buffer_store_event (&none), "");
}

} // namespace
