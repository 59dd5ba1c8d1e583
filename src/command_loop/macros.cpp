// Keyboard macros: each keyboard records the events read while it defines
// one; running a macro feeds its events to the command loop.

#include "command_loop/macros.h"

#include <algorithm>

#include "characters/character.h"
#include "command_loop/keyboard.h"
#include "command_loop/keyboard_kboard.h"
#include "lisp_objects/lisp.h"
#include "redisplay_output/messages.h"

lisp_value executing_kbd_macro;
intmax_t executing_kbd_macro_iterations;

namespace
{

constexpr ptrdiff_t initial_macro_slots = 30;

void
ensure_macro_room (kboard *kb, ptrdiff_t extra)
{
  ptrdiff_t ptr_off = kb->kbd_macro_ptr - kb->kbd_macro_buffer;
  ptrdiff_t end_off = kb->kbd_macro_end - kb->kbd_macro_buffer;
  if (kb->kbd_macro_bufsize - ptr_off >= extra)
    return;
  kb->kbd_macro_buffer = static_cast<lisp_value *> (
    xpalloc (kb->kbd_macro_buffer, &kb->kbd_macro_bufsize,
             extra - (kb->kbd_macro_bufsize - ptr_off), -1, sizeof (lisp_value)));
  kb->kbd_macro_ptr = kb->kbd_macro_buffer + ptr_off;
  kb->kbd_macro_end = kb->kbd_macro_buffer + end_off;
}

void
pop_kbd_macro (lisp_value info)
{
  Vexecuting_kbd_macro = XCAR (info);
  info = XCDR (info);
  executing_kbd_macro_index = XFIXNUM (XCAR (info));
  Vreal_this_command = XCDR (info);
  run_hook (Qkbd_macro_termination_hook);
}

}  // namespace

void
store_kbd_macro_char (lisp_value ev)
{
  kboard *kb = current_kboard;
  if (NILP (KVAR (kb, Vdefining_kbd_macro)))
    return;
  ensure_macro_room (kb, 1);
  *kb->kbd_macro_ptr++ = ev;
}

void
finalize_kbd_macro_chars (void)
{
  current_kboard->kbd_macro_end = current_kboard->kbd_macro_ptr;
}

void
end_kbd_macro (void)
{
  kboard *kb = current_kboard;
  KVAR (kb, Vdefining_kbd_macro) = Qnil;
  KVAR (kb, Vlast_kbd_macro)
    = Fvector (kb->kbd_macro_end - kb->kbd_macro_buffer, kb->kbd_macro_buffer);
}

void
init_macros (void)
{
  Vexecuting_kbd_macro = Qnil;
  executing_kbd_macro = Qnil;
}

DEFUN ("start-kbd-macro", Fstart_kbd_macro, Sstart_kbd_macro, 1, 2, "P",
       doc: /* Record subsequent keyboard input, defining a keyboard macro.
The commands are recorded even as they are executed.
Use \\[end-kbd-macro] to finish recording and make the macro available.
Non-nil arg (prefix arg) means append to last macro defined; this
begins by re-executing that macro as if you typed it again.  If optional
second arg, NO-EXEC, is non-nil, do not re-execute last macro before
appending to it.  */)
  (lisp_value append, lisp_value no_exec)
{
  kboard *kb = current_kboard;
  if (!NILP (KVAR (kb, Vdefining_kbd_macro)))
    error ("Already defining kbd macro");

  if (!kb->kbd_macro_buffer)
    {
      kb->kbd_macro_buffer
        = static_cast<lisp_value *> (xnmalloc (initial_macro_slots, sizeof (lisp_value)));
      kb->kbd_macro_bufsize = initial_macro_slots;
      kb->kbd_macro_ptr = kb->kbd_macro_end = kb->kbd_macro_buffer;
    }

  if (NILP (append))
    {
      if (kb->kbd_macro_bufsize > 200)
        {
          kb->kbd_macro_buffer = static_cast<lisp_value *> (
            xrealloc (kb->kbd_macro_buffer, initial_macro_slots * sizeof (lisp_value)));
          kb->kbd_macro_bufsize = initial_macro_slots;
        }
      kb->kbd_macro_ptr = kb->kbd_macro_end = kb->kbd_macro_buffer;
      message1 ("Defining kbd macro...");
    }
  else
    {
      lisp_value last = KVAR (kb, Vlast_kbd_macro);
      if (!VECTORP (last) && !STRINGP (last))
        wrong_type_argument (Qarrayp, last);
      ptrdiff_t len = XFIXNAT (Flength (last));
      kb->kbd_macro_ptr = kb->kbd_macro_end = kb->kbd_macro_buffer;
      ensure_macro_room (kb, len + initial_macro_slots);
      for (ptrdiff_t i = 0; i < len; i++)
        {
          lisp_value c = Faref (last, make_fixnum (i));
          if (STRINGP (last) && FIXNUMP (c) && (XFIXNUM (c) & 0x80))
            c = make_fixnum ((XFIXNUM (c) & ~0x80) | CHAR_META);
          kb->kbd_macro_buffer[i] = c;
        }
      kb->kbd_macro_ptr = kb->kbd_macro_end = kb->kbd_macro_buffer + len;
      if (NILP (no_exec))
        Fexecute_kbd_macro (last, make_fixnum (1), Qnil);
      message1 ("Appending to kbd macro...");
    }
  KVAR (kb, Vdefining_kbd_macro) = Qt;
  return Qnil;
}

DEFUN ("end-kbd-macro", Fend_kbd_macro, Send_kbd_macro, 0, 2, "p",
       doc: /* Finish defining a keyboard macro.
The definition was started by \\[start-kbd-macro].
The macro is now available for use via \\[call-last-kbd-macro],
or it can be given a name with \\[name-last-kbd-macro] and then invoked
under that name.

With numeric arg, repeat macro now that many times,
counting the definition just completed as the first repetition.
An argument of zero means repeat until error.  A negative argument
counts as one.

In Lisp, optional second arg LOOPFUNC may be a function that is called prior to
each iteration of the macro.  Iteration stops if LOOPFUNC returns nil.  */)
  (lisp_value repeat, lisp_value loopfunc)
{
  if (NILP (KVAR (current_kboard, Vdefining_kbd_macro)))
    error ("Not defining kbd macro");
  intmax_t n = 1;
  if (!NILP (repeat))
    {
      CHECK_FIXNUM (repeat);
      n = XFIXNUM (repeat);
    }
  end_kbd_macro ();
  message1 ("Keyboard macro defined");
  // A negative count would repeat without end; it counts as one.
  if (n == 0)
    Fexecute_kbd_macro (KVAR (current_kboard, Vlast_kbd_macro), make_fixnum (0), loopfunc);
  else if (n > 1)
    Fexecute_kbd_macro (KVAR (current_kboard, Vlast_kbd_macro), make_fixnum (n - 1), loopfunc);
  return Qnil;
}

DEFUN ("call-last-kbd-macro", Fcall_last_kbd_macro, Scall_last_kbd_macro, 0, 2, "p",
       doc: /* Call the last keyboard macro that you defined with \\[start-kbd-macro].

A prefix argument serves as a repeat count.  Zero means repeat until error.

To make a macro permanent so you can call it even after
defining others, use \\[name-last-kbd-macro].

In Lisp, optional second arg LOOPFUNC may be a function that is called prior to
each iteration of the macro.  Iteration stops if LOOPFUNC returns nil.  */)
  (lisp_value prefix, lisp_value loopfunc)
{
  // The call leaves the previous command as the next one sees it.
  Vthis_command = KVAR (current_kboard, Vlast_command);
  Vreal_this_command = KVAR (current_kboard, Vlast_kbd_macro);
  if (!NILP (KVAR (current_kboard, Vdefining_kbd_macro)))
    error ("Can't execute anonymous macro while defining one");
  if (NILP (KVAR (current_kboard, Vlast_kbd_macro)))
    error ("No kbd macro has been defined");
  Fexecute_kbd_macro (KVAR (current_kboard, Vlast_kbd_macro), prefix, loopfunc);
  Vthis_command = KVAR (current_kboard, Vlast_command);
  return Qnil;
}

DEFUN ("execute-kbd-macro", Fexecute_kbd_macro, Sexecute_kbd_macro, 1, 3, 0,
       doc: /* Execute MACRO as a sequence of events.
If MACRO is a string or vector, then the events in it are executed
exactly as if they had been input by the user.

If MACRO is a symbol, its function definition is used.  If that is another
symbol, this process repeats.  Eventually the result should be a string or
vector.  If the result is not a symbol, string, or vector, an error is
signaled.

COUNT is a repeat count, or nil for once, or 0 for infinite loop.

Optional third arg LOOPFUNC may be a function that is called prior to
each iteration of the macro.  Iteration stops if LOOPFUNC returns nil.

The buffer shown in the currently selected window will be made the current
buffer before the macro is executed.  */)
  (lisp_value macro, lisp_value count, lisp_value loopfunc)
{
  specpdl_ref pdlcount = SPECPDL_INDEX ();
  executing_kbd_macro_iterations = 0;
  intmax_t repeat = 1;
  if (!NILP (count))
    {
      lisp_value n = Fprefix_numeric_value (count);
      repeat = FIXNUMP (n) ? XFIXNUM (n) : 0;
    }

  lisp_value final = indirect_function (macro);
  if (!STRINGP (final) && !VECTORP (final))
    error ("Keyboard macros must be strings or vectors");

  record_unwind_protect (pop_kbd_macro,
                         Fcons (Vexecuting_kbd_macro,
                                Fcons (make_int (executing_kbd_macro_index),
                                       Vreal_this_command)));
  for (intmax_t i = 1;; i++)
    {
      Vexecuting_kbd_macro = final;
      executing_kbd_macro = final;
      executing_kbd_macro_index = 0;
      KVAR (current_kboard, Vprefix_arg) = Qnil;
      if (!NILP (loopfunc) && NILP (call0 (loopfunc)))
        break;
      command_loop_2 (list1 (Qminibuffer_quit));
      executing_kbd_macro_iterations = i;
      maybe_quit ();
      if (i == repeat || !(STRINGP (Vexecuting_kbd_macro) || VECTORP (Vexecuting_kbd_macro)))
        break;
    }
  executing_kbd_macro = Qnil;
  return unbind_to (pdlcount, Qnil);
}

DEFUN ("cancel-kbd-macro-events", Fcancel_kbd_macro_events, Scancel_kbd_macro_events, 0, 0, 0,
       doc: /* Cancel the events added to a keyboard macro for this command.  */)
  (void)
{
  current_kboard->kbd_macro_ptr = current_kboard->kbd_macro_end;
  return Qnil;
}

DEFUN ("store-kbd-macro-event", Fstore_kbd_macro_event, Sstore_kbd_macro_event, 1, 1, 0,
       doc: /* Store EVENT into the keyboard macro being defined.  */)
  (lisp_value event)
{
  store_kbd_macro_char (event);
  return Qnil;
}

void
syms_of_macros (void)
{
  DEFSYM (Qkbd_macro_termination_hook, "kbd-macro-termination-hook");
  DEFSYM (Qminibuffer_quit, "minibuffer-quit");
  DEFSYM (Qarrayp, "arrayp");

  DEFVAR_LISP ("kbd-macro-termination-hook", Vkbd_macro_termination_hook,
               doc: /* Normal hook run whenever a keyboard macro terminates.
This is run whether the macro ends normally or prematurely due to an error.  */);
  Vkbd_macro_termination_hook = Qnil;

  executing_kbd_macro = Qnil;
  staticpro (&executing_kbd_macro);

  defsubr (&Sstart_kbd_macro);
  defsubr (&Send_kbd_macro);
  defsubr (&Scall_last_kbd_macro);
  defsubr (&Sexecute_kbd_macro);
  defsubr (&Scancel_kbd_macro_events);
  defsubr (&Sstore_kbd_macro_event);
}
