// Keystroke echo: building the echo text from the keys of the current
// key sequence and showing it in the echo area, without logging it.

#include "command_loop/keyboard_echo.h"

#include "command_loop/keyboard.h"
#include "command_loop/keyboard_kboard.h"
#include "command_loop/keyboard_read.h"
#include "command_loop/keyboard_record.h"
#include "command_loop/keymap.h"
#include "lisp_eval/thread.h"
#include "lisp_library/fns.h"
#include "redisplay_output/messages.h"

kboard *echo_kboard;
lisp_value echo_message_buffer;
kboard *ok_to_echo_at_next_pause;

// The hint after a help character typed first; the "?" and the "C-q" are
// shown as key bindings.
static constexpr char help_hint[] = " (Type ? for further options, C-q for quick help)";
static constexpr int help_hint_question = 7;
static constexpr int help_hint_quick_start = 30, help_hint_quick_end = 33;

// FN's value for ARG (no argument when ARG is unbound), or nil while FN
// is not defined: the Lisp library defines the echo's two helpers.
static lisp_value
call_echo_helper (lisp_value fn, lisp_value arg, bool with_arg)
{
  if (NILP (Ffboundp (fn)))
    return with_arg ? arg : Qnil;
  return with_arg ? call1 (fn, arg) : call0 (fn);
}

static lisp_value
help_hint_string (void)
{
  lisp_value hint = build_string (help_hint);
  lisp_value face = list2 (Qface, Qhelp_key_binding);
  Fadd_text_properties (make_fixnum (help_hint_question), make_fixnum (help_hint_question + 1),
                        face, hint);
  Fadd_text_properties (make_fixnum (help_hint_quick_start), make_fixnum (help_hint_quick_end),
                        face, hint);
  return hint;
}

void
echo_add_key (lisp_value ev)
{
  kboard *kb = current_kboard;
  lisp_value echo = kb->echo_string;
  bool echo_empty = !STRINGP (echo) || SCHARS (echo) == 0;
  lisp_value key = CONSP (ev) ? XCAR (ev) : ev;

  lisp_value piece;
  if (FIXNUMP (key))
    {
      char buf[KEY_DESCRIPTION_SIZE + 1];
      buf[0] = ' ';
      char *start = echo_empty ? buf + 1 : buf;
      char *end = push_key_description (XFIXNUM (key), buf + 1);
      piece = make_string (start, end - start);
    }
  else if (BARE_SYMBOL_P (key) || SYMBOL_WITH_POS_P (key))
    {
      // A function key shows by its bare name, however long.
      lisp_value name = SYMBOL_NAME (key);
      piece = echo_empty ? name : concat2 (build_string (" "), name);
    }
  else
    piece = echo_empty ? empty_unibyte_string : build_string (" ");

  if (echo_empty && help_char_p (ev))
    piece = concat2 (piece, help_hint_string ());
  kb->echo_string = STRINGP (echo) ? concat2 (echo, piece) : piece;
}

void
echo_dash (void)
{
  kboard *kb = current_kboard;
  lisp_value echo = kb->echo_string;
  if (!STRINGP (echo))
    return;
  ptrdiff_t len = SCHARS (echo);
  if (!kb->immediate_echo && len == 0)
    return;
  // Only the prompt is there: nothing to continue.
  if (STRINGP (kb->echo_prompt) && SCHARS (kb->echo_prompt) == len)
    return;
  if (len >= 2)
    {
      lisp_value last = Faref (echo, make_fixnum (len - 1));
      lisp_value before = Faref (echo, make_fixnum (len - 2));
      if (XFIXNUM (last) == '-' && XFIXNUM (before) != ' ')
        return;
      if (echo_keystrokes_help && XFIXNUM (before) == 'p' && XFIXNUM (last) == ')')
        return;
    }
  echo = concat2 (echo, build_string ("-"));
  if (echo_keystrokes_help)
    {
      echo = call_echo_helper (Qhelp__append_keystrokes_help, echo, true);
      CHECK_STRING (echo);
    }
  kb->echo_string = echo;
  echo_now ();
}

void
echo_update (void)
{
  kboard *kb = current_kboard;
  if (!kb->immediate_echo)
    return;
  lisp_value prefix = call_echo_helper (Qinternal_echo_keystrokes_prefix, Qnil, false);
  if (!NILP (prefix))
    CHECK_STRING (prefix);
  lisp_value prompt = kb->echo_prompt;
  kb->echo_string = !STRINGP (prompt) ? prefix : NILP (prefix) ? prompt : concat2 (prompt, prefix);
  for (ptrdiff_t i = 0; i < this_command_key_count; i++)
    {
      lisp_value ev = AREF (this_command_keys, i);
      if (CONSP (ev) && EQ (Fget (XCAR (ev), Qevent_kind), Qmouse_movement))
        continue;
      echo_add_key (ev);
    }
  echo_now ();
}

void
echo_now (void)
{
  kboard *kb = current_kboard;
  if (!kb->immediate_echo)
    {
      kb->immediate_echo = true;
      echo_update ();
      // Put a dash at the end to invite more input.
      echo_dash ();
    }
  message3_nolog (kb->echo_string);
  echo_message_buffer = echo_area_current_buffer ();
  echo_kboard = kb;
  if (current_thread->m_waiting_for_input && !NILP (Vquit_flag))
    quit_throw_to_read_char ();
}

void
cancel_echoing (void)
{
  if (current_kboard)
    {
      current_kboard->immediate_echo = false;
      current_kboard->echo_string = Qnil;
      current_kboard->echo_prompt = Qnil;
    }
  ok_to_echo_at_next_pause = nullptr;
  echo_kboard = nullptr;
  echo_message_buffer = Qnil;
}

void
echo_truncate (ptrdiff_t nchars)
{
  lisp_value echo = current_kboard->echo_string;
  if (STRINGP (echo) && SCHARS (echo) > nchars)
    current_kboard->echo_string = Fsubstring (echo, make_fixnum (0), make_fixnum (nchars));
}

void
syms_of_keyboard_echo (void)
{
  DEFSYM (Qinternal_echo_keystrokes_prefix, "internal-echo-keystrokes-prefix");
  DEFSYM (Qhelp__append_keystrokes_help, "help--append-keystrokes-help");
  staticpro (&echo_message_buffer);
  echo_message_buffer = Qnil;
}
