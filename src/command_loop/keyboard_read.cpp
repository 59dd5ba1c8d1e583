// Reading one input event from Lisp: `read-event', `read-char' and
// `read-char-exclusive', which share read_filtered_event.

#include "command_loop/keyboard_read_stopgap.h"
#include "command_loop/minibuf.h"

#include "characters/character.h"
#include "command_loop/keyboard_modifiers.h"
#include "lisp_library/fns.h"
#include "redisplay_output/xdisp.h"
#include "lisp_objects/arith.h"
#include "lisp_objects/lisp.h"
#include "portability/timespec.h"

// Read an event with read_char, applying the timeout SECONDS (a number,
// or anything else for none).  NO_SWITCH_FRAME holds frame-switch events
// back until the read is over; ASCII_REQUIRED wants a character, mapping
// function-key symbols that have an ASCII equivalent; with ERROR_NONASCII
// another event is an error (and is put back), else it is dropped.
// INPUT_METHOD lets the input method see the event.  Nil when the time
// passed.
static lisp_value
read_filtered_event (bool no_switch_frame, bool ascii_required, bool error_nonascii,
                     bool input_method, lisp_value seconds)
{
  struct timespec end_time;
  const struct timespec *deadline = nullptr;
  if (NUMBERP (seconds))
    {
      end_time = timespec_add (current_timespec (), dtotimespec (extract_float (seconds)));
      deadline = &end_time;
    }

  lisp_value delayed_switch_frame = Qnil;
  lisp_value val;
  for (;;)
    {
      // A non-nil previous event keeps the input method out.
      val = read_char (0, Qnil, input_method ? Qnil : Qt, nullptr, deadline);
      // -2 (the keyboard changed) and buffers (internal wake-ups) are no
      // events of the reader's.
      if (BUFFERP (val) || (FIXNUMP (val) && XFIXNUM (val) == -2))
        continue;
      if (no_switch_frame && CONSP (val) && SYMBOLP (XCAR (val))
          && EQ (Fget (XCAR (val), Qevent_kind), Qswitch_frame))
        {
          delayed_switch_frame = val;
          continue;
        }
      if (ascii_required && !(NILP (val) && deadline))
        {
          // A function key with an ASCII equivalent reads as that
          // character, with the key's modifiers.
          if (SYMBOLP (val))
            {
              lisp_value mask = parse_modifiers (val);
              if (CONSP (mask))
                {
                  lisp_value ascii = Fget (XCAR (mask), Qascii_character);
                  lisp_value mods = Fcar_safe (XCDR (mask));
                  if (FIXNUMP (ascii) && FIXNUMP (mods))
                    val = make_fixnum (XFIXNUM (ascii) | XFIXNUM (mods));
                }
            }
          if (!FIXNUMP (val))
            {
              if (error_nonascii)
                {
                  Vunread_command_events = list1 (val);
                  error ("Non-character input-event");
                }
              continue;
            }
        }
      break;
    }

  // The frame switch is not lost: it is read after this event.  Until
  // switches can wait for the end of the command, the next read takes it.
  if (!NILP (delayed_switch_frame))
    Vunread_command_events = nconc2 (Vunread_command_events, list1 (delayed_switch_frame));
  return val;
}

// The checks and the prompt that every reader starts with.
static void
start_reading_event (lisp_value prompt)
{
  barf_if_interaction_inhibited ();
  if (!NILP (prompt))
    {
      CHECK_STRING (prompt);
      cancel_echoing ();
      message_with_string ("%s", prompt, false);
    }
}

// A character event for read-char (ERROR_NONASCII: another event is an
// error) or read-char-exclusive (it is dropped), its modifiers folded into
// the code where they can be; nil when SECONDS passed.
static lisp_value
read_character_event (lisp_value prompt, bool error_nonascii, lisp_value inherit_input_method,
                      lisp_value seconds)
{
  start_reading_event (prompt);
  lisp_value val = read_filtered_event (true, true, error_nonascii, !NILP (inherit_input_method),
                                        seconds);
  return NILP (val) ? Qnil : make_fixnum (char_resolve_modifier_mask (XFIXNUM (val)));
}

DEFUN ("read-char", Fread_char, Sread_char, 0, 3, 0,
       doc: /* Read a character event from the command input (keyboard or macro).
It is returned as a number.
If the event has modifiers, they are resolved and reflected in the
returned character code if possible (e.g. C-SPC yields 0 and C-a yields 1).
If some of the modifiers cannot be reflected in the character code, the
returned value will include those modifiers, and will not be a valid
character code: it will fail the `characterp' test.  Use `event-basic-type'
to recover the character code with the modifiers removed.

If the user generates an event which is not a character (i.e. a mouse
click or function key event), `read-char' signals an error.  As an
exception, switch-frame events are put off until non-character events
can be read.

If the optional argument PROMPT is non-nil, display that as a prompt.
If the optional argument INHERIT-INPUT-METHOD is non-nil and some
input method is turned on in the current buffer, that input method
is used for reading a character.
If the optional argument SECONDS is non-nil, it should be a number
specifying the maximum number of seconds to wait for input.  If no
input arrives in that time, return nil.  SECONDS may be a
floating-point value.

If `inhibit-interaction' is non-nil, this function will signal an
`inhibited-interaction' error.  */)
  (lisp_value prompt, lisp_value inherit_input_method, lisp_value seconds)
{
  return read_character_event (prompt, true, inherit_input_method, seconds);
}

DEFUN ("read-event", Fread_event, Sread_event, 0, 3, 0,
       doc: /* Read an event object from the input stream.

If you want to read non-character events, or ignore them, call
`read-event' or `read-char-exclusive' instead, as appropriate.

If the optional argument PROMPT is non-nil, display that as a prompt.
If the optional argument INHERIT-INPUT-METHOD is non-nil and some
input method is turned on in the current buffer, that input method
is used for reading a character.
If the optional argument SECONDS is non-nil, it should be a number
specifying the maximum number of seconds to wait for input.  If no
input arrives in that time, return nil.  SECONDS may be a
floating-point value.

If `inhibit-interaction' is non-nil, this function will signal an
`inhibited-interaction' error.  */)
  (lisp_value prompt, lisp_value inherit_input_method, lisp_value seconds)
{
  start_reading_event (prompt);
  return read_filtered_event (false, false, false, !NILP (inherit_input_method), seconds);
}

DEFUN ("read-char-exclusive", Fread_char_exclusive, Sread_char_exclusive, 0, 3, 0,
       doc: /* Read a character event from the command input (keyboard or macro).
It is returned as a number.  Non-character events are ignored.
If the event has modifiers, they are resolved and reflected in the
returned character code if possible (e.g. C-SPC yields 0 and C-a yields 1).
If some of the modifiers cannot be reflected in the character code, the
returned value will include those modifiers, and will not be a valid
character code: it will fail the `characterp' test.  Use `event-basic-type'
to recover the character code with the modifiers removed.

If the optional argument PROMPT is non-nil, display that as a prompt.
If the optional argument INHERIT-INPUT-METHOD is non-nil and some
input method is turned on in the current buffer, that input method
is used for reading a character.
If the optional argument SECONDS is non-nil, it should be a number
specifying the maximum number of seconds to wait for input.  If no
input arrives in that time, return nil.  SECONDS may be a
floating-point value.

If `inhibit-interaction' is non-nil, this function will signal an
`inhibited-interaction' error.  */)
  (lisp_value prompt, lisp_value inherit_input_method, lisp_value seconds)
{
  return read_character_event (prompt, false, inherit_input_method, seconds);
}

void
syms_of_keyboard_read (void)
{
  DEFSYM (Qevent_kind, "event-kind");
  DEFSYM (Qswitch_frame, "switch-frame");
  DEFSYM (Qevent_symbol_element_mask, "event-symbol-element-mask");
  DEFSYM (Qascii_character, "ascii-character");

  defsubr (&Sread_char);
  defsubr (&Sread_event);
  defsubr (&Sread_char_exclusive);
}
