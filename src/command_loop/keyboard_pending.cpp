// Pending input, input modes and suspension.  Redisplay, the wait loop
// and Lisp code ask whether input waits, so that long work can stop early
// when the user types ahead; the answer comes from the event ring and the
// keyboards' queues, and, once the ring is empty, from the bytes waiting
// on the text terminals.

#include "command_loop/keyboard_pending.h"

#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

#include "command_loop/input_event.h"
#include "command_loop/keyboard.h"
#include "command_loop/keyboard_kboard.h"
#include "command_loop/keyboard_ring.h"
#include "command_loop/keyboard_timer.h"
#include "command_loop/minibuf.h"
#include "frames_windows/window.h"
#include "lisp_library/fns.h"
#include "lisp_objects/lisp.h"
#include "os_services/callproc.h"
#include "os_services/sysdep.h"
#include "redisplay_output/display.h"
#include "redisplay_output/redisplay.h"
#include "terminals/terminal.h"
#include "terminals/term.h"
#include "terminals/term_input.h"

bool interrupt_input = true;

// The scroll-bar part index of `handle' (input_event.part).
constexpr uint16_t SCROLL_BAR_HANDLE_PART = 2;

// ---- Whether input waits ----

// Whether the queued EVENT counts as input under FLAGS.
static bool
event_counts_p (const input_event *event, int flags)
{
  if (event->kind == IEV_NONE)
    return false;
  if (flags & READABLE_EVENTS_FILTER_EVENTS)
    {
      if (!input_pending_p_filter_events)
        {
          if (event->kind == IEV_FOCUS_IN || event->kind == IEV_FOCUS_OUT)
            return false;
        }
      else
        {
          lisp_value sym = ignore_event_symbol (event->kind);
          if (!NILP (sym) && !NILP (Fmemq (sym, Vwhile_no_input_ignore_events)))
            return false;
        }
    }
  if ((flags & READABLE_EVENTS_IGNORE_SQUEEZABLES)
      && (event->kind == IEV_VSCROLL_BAR_CLICK || event->kind == IEV_HSCROLL_BAR_CLICK)
      && event->part == SCROLL_BAR_HANDLE_PART && event->modifiers == 0)
    return false;
  return true;
}

struct frame *
mouse_moved_frame (void)
{
  for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
    {
      struct frame *f = XFRAME (XCAR (tail));
      if (FRAME_LIVE_P (f) && f->mouse_moved)
        return f;
    }
  return nullptr;
}

bool
readable_events (int flags)
{
  if (flags & READABLE_EVENTS_DO_TIMERS_NOW)
    timer_check ();
  if (kbd_buffer_queued () > 0)
    {
      if (!(flags & (READABLE_EVENTS_FILTER_EVENTS | READABLE_EVENTS_IGNORE_SQUEEZABLES)))
        return true;
      if (kbd_buffer_find_event (event_counts_p, flags))
        return true;
    }
  // Typed bytes raise no signal: they wait on the terminal until the ring
  // runs dry and is filled again.  Without them a paste read in pieces
  // would look finished at the end of each piece, and the screen would be
  // updated there as though typing had stopped.
  for (terminal *t = terminal_list; t; t = t->next)
    if (tty_input_waiting_p (t))
      return true;
  if (file_notify_backlog_p ())
    return true;
  if (!(flags & READABLE_EVENTS_IGNORE_SQUEEZABLES) && !NILP (Vtrack_mouse)
      && mouse_moved_frame ())
    return true;
  if (single_kboard)
    return current_kboard->kbd_queue_has_data;
  for (kboard *kb = all_kboards; kb; kb = kb->next)
    if (kb->kbd_queue_has_data)
      return true;
  return false;
}

// Compute input_pending afresh with FLAGS.  Nothing is read here: what
// waits on a terminal is read when the ring runs dry.
static void
get_input_pending (int flags)
{
  input_pending = !NILP (Vquit_flag) || readable_events (flags);
}

bool
detect_input_pending (void)
{
  if (!input_pending)
    get_input_pending (0);
  return input_pending;
}

bool
detect_input_pending_ignore_squeezables (void)
{
  if (!input_pending)
    get_input_pending (READABLE_EVENTS_IGNORE_SQUEEZABLES);
  return input_pending;
}

bool
detect_input_pending_run_timers (bool do_display)
{
  uintmax_t old_timers_run = timers_run;
  if (!input_pending)
    get_input_pending (READABLE_EVENTS_DO_TIMERS_NOW);
  // A timer may have changed what the screen should show.
  if (do_display && timers_run != old_timers_run)
    redisplay_preserve_echo_area (8);
  return input_pending;
}

void
swallow_events (bool do_display)
{
  // Selection events are the only ones that never reach Lisp, and nothing
  // here produces them.
  uintmax_t old_timers_run = timers_run;
  get_input_pending (READABLE_EVENTS_DO_TIMERS_NOW);
  if (do_display && !input_pending && timers_run != old_timers_run)
    redisplay_preserve_echo_area (7);
}

void
clear_input_pending (void)
{
  input_pending = false;
}

bool
requeued_command_events_pending_p (void)
{
  return CONSP (Vunread_command_events);
}

bool
requeued_events_pending_p (void)
{
  return requeued_command_events_pending_p () || !NILP (Vunread_post_input_method_events)
         || !NILP (Vunread_input_method_events);
}

DEFUN ("input-pending-p", Finput_pending_p, Sinput_pending_p, 0, 1, 0,
       doc: /* Return t if command input is currently available with no wait.
Actually, the value is nil only if we can be sure that no input is available;
if there is a doubt, the value is t.

If CHECK-TIMERS is non-nil, timers that are ready to run will do so.  */)
  (lisp_value check_timers)
{
  if (requeued_events_pending_p ())
    return Qt;
  get_input_pending (READABLE_EVENTS_FILTER_EVENTS
                     | (NILP (check_timers) ? 0 : READABLE_EVENTS_DO_TIMERS_NOW));
  return input_pending ? Qt : Qnil;
}

DEFUN ("recursion-depth", Frecursion_depth, Srecursion_depth, 0, 0, 0,
       doc: /* Return the current depth in recursive edits.  */)
  (void)
{
  return make_int (intmax_t (minibuf_level) + command_loop_level);
}

// ---- Help echo ----

void
show_help_echo (lisp_value help, lisp_value window, lisp_value object, lisp_value pos)
{
  if (!NILP (help) && !STRINGP (help))
    {
      if (FUNCTIONP (help))
        {
          lisp_value args[] = { help, window, object, pos };
          help = safe_funcall (4, args);
        }
      else
        help = safe_eval (help);
      if (!STRINGP (help))
        return;
    }
  // The interactive display of help (with the mouse's help fixed up)
  // needs a frame with glyphs.
  if (NILP (Vshow_help_function))
    return;
  if (STRINGP (help)
      && !(SCHARS (help) > 0
           && !NILP (Fget_text_property (make_fixnum (0), Qhelp_echo_inhibit_substitution,
                                         help))))
    help = call1 (Qsubstitute_command_keys, help);
  call1 (Vshow_help_function, help);
}

// ---- Input modes ----

// The display of the text terminal TERMINAL names (nil: the selected
// frame's), or null when that terminal is of another kind.
static tty_display *
decode_tty_display (lisp_value terminal)
{
  struct terminal *t = decode_tty_terminal (terminal);
  return t && t->type == output_termcap ? static_cast<tty_display *> (t->display) : nullptr;
}

// The display of the text terminal open on the controlling terminal, or
// null.
static tty_display *
controlling_tty_display (void)
{
  struct terminal *t = controlling_tty_terminal ();
  return t ? static_cast<tty_display *> (t->display) : nullptr;
}

DEFUN ("set-input-interrupt-mode", Fset_input_interrupt_mode, Sset_input_interrupt_mode, 1, 1, 0,
       doc: /* Set interrupt mode of reading keyboard input.
If INTERRUPT is non-nil, Tolva will use input interrupts;
otherwise Tolva uses CBREAK mode.

See also `current-input-mode'.  */)
  (lisp_value interrupt)
{
  bool wanted = !NILP (interrupt);
  if (wanted != interrupt_input)
    {
      if (!interrupt_input)
        stop_polling ();
      reset_all_sys_modes ();
      interrupt_input = wanted;
      init_all_sys_modes ();
      // Polled input starts its timer; input by signal needs none.
      set_poll_suppress_count (1);
      start_polling ();
    }
  return Qnil;
}

DEFUN ("set-output-flow-control", Fset_output_flow_control, Sset_output_flow_control, 1, 2, 0,
       doc: /* Enable or disable ^S/^Q flow control for output to TERMINAL.
If FLOW is non-nil, flow control is enabled and you cannot use C-s or
C-q in key sequences.

This setting only has an effect on tty terminals and only when
Tolva reads input in CBREAK mode; see `set-input-interrupt-mode'.

See also `current-input-mode'.  */)
  (lisp_value flow, lisp_value terminal)
{
  if (tty_display *tty = decode_tty_display (terminal))
    tty_set_flow_control (tty, !NILP (flow));
  return Qnil;
}

DEFUN ("set-input-meta-mode", Fset_input_meta_mode, Sset_input_meta_mode, 1, 2, 0,
       doc: /* Enable or disable 8-bit input on TERMINAL.
If META is t, Tolva will accept 8-bit input, and interpret the 8th
bit as the Meta modifier before it decodes the characters.

If META is `encoded', Tolva will interpret the 8th bit of single-byte
characters after decoding the characters.

If META is nil, Tolva will ignore the top bit, on the assumption it is
parity.

Otherwise, Tolva will accept and pass through 8-bit input without
specially interpreting the top bit.

This setting only has an effect on tty terminal devices.

Optional parameter TERMINAL specifies the tty terminal device to use.
It may be a terminal object, a frame, or nil for the terminal used by
the currently selected frame.

See also `current-input-mode'.  */)
  (lisp_value meta, lisp_value terminal)
{
  if (tty_display *tty = decode_tty_display (terminal))
    tty_set_meta_mode (tty, NILP (meta) ? 0 : EQ (meta, Qt) ? 1 : EQ (meta, Qencoded) ? 3 : 2);
  return Qnil;
}

DEFUN ("set-quit-char", Fset_quit_char, Sset_quit_char, 1, 1, 0,
       doc: /* Specify character used for quitting.
QUIT must be an ASCII character.

This function only has an effect on the controlling tty of the Tolva
process.

See also `current-input-mode'.  */)
  (lisp_value quit)
{
  // Without a text terminal on the controlling terminal nothing happens,
  // and QUIT is not even checked.
  tty_display *tty = controlling_tty_display ();
  if (!tty)
    return Qnil;
  // 256 is accepted, as the value whose low bits are C-@.
  if (!FIXNUMP (quit) || XFIXNUM (quit) < 0 || XFIXNUM (quit) > 256)
    error ("QUIT must be an ASCII character");
  tty_set_quit_char (tty, int (XFIXNUM (quit)));
  return Qnil;
}

DEFUN ("set-input-mode", Fset_input_mode, Sset_input_mode, 3, 4, 0,
       doc: /* Set mode of reading keyboard input.
First arg INTERRUPT non-nil means use input interrupts;
 nil means use CBREAK mode.
Second arg FLOW non-nil means use ^S/^Q flow control for output to terminal
 (no effect except in CBREAK mode).
Third arg META t means accept 8-bit input (for a Meta key).
 META nil means ignore the top bit, on the assumption it is parity.
 META `encoded' means accept 8-bit input and interpret Meta after
   decoding the input characters.
 Otherwise, accept 8-bit input and don't use the top bit for Meta.
Optional fourth arg QUIT if non-nil specifies character to use for quitting.
See also `current-input-mode'.  */)
  (lisp_value interrupt, lisp_value flow, lisp_value meta, lisp_value quit)
{
  Fset_input_interrupt_mode (interrupt);
  Fset_output_flow_control (flow, Qnil);
  Fset_input_meta_mode (meta, Qnil);
  if (!NILP (quit))
    Fset_quit_char (quit);
  return Qnil;
}

DEFUN ("current-input-mode", Fcurrent_input_mode, Scurrent_input_mode, 0, 0, 0,
       doc: /* Return information about the way Tolva currently reads keyboard input.
The value is a list of the form (INTERRUPT FLOW META QUIT), where
  INTERRUPT is non-nil if Tolva is using interrupt-driven input; if
    nil, Tolva is using CBREAK mode.
  FLOW is non-nil if Tolva uses ^S/^Q flow control for output to the
    terminal; this does not apply if Tolva uses interrupt-driven input.
  META is t if accepting 8-bit unencoded input with 8th bit as Meta flag.
  META is `encoded' if accepting 8-bit encoded input with 8th bit as
    Meta flag which has to be interpreted after decoding the input.
  META is nil if ignoring top bit of input, on the assumption that
    it is a parity bit.
  META is neither t nor nil if accepting 8-bit input and using
    all 8 bits as the character code.
  QUIT is the character Tolva currently uses to quit.
The elements of this list correspond to the arguments of
`set-input-mode'.  */)
  (void)
{
  // Off a text terminal: no flow control, and 8-bit input means meta.
  lisp_value flow = Qnil, meta = Qt;
  if (FRAME_TERMCAP_P (XFRAME (selected_frame)))
    if (tty_display *tty = decode_tty_display (Qnil))
      {
        flow = tty->flow_control ? Qt : Qnil;
        switch (tty->meta_key)
          {
          case 0: meta = Qnil; break;
          case 1: meta = Qt; break;
          case 2: meta = make_fixnum (0); break;
          default: meta = Qencoded; break;
          }
      }
  return list4 (interrupt_input ? Qt : Qnil, flow, meta, make_fixnum (quit_char));
}

// ---- Suspension ----

// Push the byte C back into the controlling terminal's input.  Best
// effort: systems that forbid it (TIOCSTI off) lose the byte.
static void
stuff_char (char c)
{
  if (isatty (STDIN_FILENO))
    ioctl (STDIN_FILENO, TIOCSTI, &c);
}

static void
stuff_queued_keystroke (const input_event *event)
{
  if (event->kind == IEV_ASCII_KEY)
    stuff_char (char (event->code & 0xff));
}

void
stuff_buffered_input (lisp_value stuff)
{
  if (STRINGP (stuff))
    {
      // Copied first: no pointer into the string is held across the
      // system calls.
      std::string bytes (SSDATA (stuff), size_t (SBYTES (stuff)));
      for (char c : bytes)
        stuff_char (c);
      stuff_char ('\n');
    }
  kbd_buffer_consume_all (stuff_queued_keystroke);
  input_pending = false;
}

// The size in cells of the text terminal TTY, read from the device; 0 x 0
// when it cannot tell.
static void
tty_device_size (tty_display *tty, int *width, int *height)
{
  *width = *height = 0;
  if (tty->input)
    get_tty_size (fileno (tty->input), width, height);
}

static void
init_all_sys_modes_unwind (void)
{
  init_all_sys_modes ();
}

DEFUN ("suspend-tolva", Fsuspend_tolva, Ssuspend_tolva, 0, 1, "",
       doc: /* Stop Tolva and return to superior process.  You can resume later.
If `cannot-suspend' is non-nil, or if the system doesn't support job
control, run a subshell instead.

If optional arg STUFFSTRING is non-nil, its characters are stuffed
to be read as terminal input by Tolva's parent, after suspension.

Before suspending, run the normal hook `suspend-hook'.
After resumption run the normal hook `suspend-resume-hook'.

Some operating systems cannot stop the Tolva process and resume it later.
On such systems, Tolva starts a subshell instead of suspending.  */)
  (lisp_value stuffstring)
{
  // The frames of another terminal would be left without their user.
  if (tty_list && tty_list->next)
    error ("There are other tty frames open; close them before suspending Tolva");
  if (!NILP (stuffstring))
    CHECK_STRING (stuffstring);
  run_hook (Qsuspend_hook);

  // Only a text terminal can hand itself back to the shell.  A frame on
  // none (a batch run's) makes this the caller's error, not a fault.
  struct frame *f = XFRAME (selected_frame);
  if (!FRAME_LIVE_P (f) || !FRAME_TERMCAP_P (f))
    error ("Cannot suspend: the selected frame is not on a text terminal");
  tty_display *tty = FRAME_TTY (f);
  int old_width, old_height;
  tty_device_size (tty, &old_width, &old_height);

  specpdl_ref count = SPECPDL_INDEX ();
  reset_all_sys_modes ();
  // The editor's modes come back however this ends.
  record_unwind_protect_void (init_all_sys_modes_unwind);
  stuff_buffered_input (stuffstring);
  if (cannot_suspend)
    sys_subshell ();
  else
    sys_suspend ();
  unbind_to (count, Qnil);

  // The terminal may have changed size meanwhile; no window-change
  // signal reached a stopped process.
  int width, height;
  tty_device_size (tty, &width, &height);
  if (width > 0 && height > 0 && (width != old_width || height != old_height))
    change_frame_size (f, width * f->column_width, height * f->line_height, false, false,
                       false);
  run_hook (Qsuspend_resume_hook);
  return Qnil;
}

void
syms_of_keyboard_pending (void)
{
  DEFSYM (Qsuspend_hook, "suspend-hook");
  DEFSYM (Qencoded, "encoded");
  DEFSYM (Qsuspend_resume_hook, "suspend-resume-hook");
  DEFSYM (Qhelp_echo_inhibit_substitution, "help-echo-inhibit-substitution");
  DEFSYM (Qsubstitute_command_keys, "substitute-command-keys");

  DEFVAR_LISP ("suspend-hook", Vsuspend_hook,
               doc: /* Normal hook run by `suspend-tolva', before suspending.  */);
  Vsuspend_hook = Qnil;
  DEFVAR_LISP ("suspend-resume-hook", Vsuspend_resume_hook,
               doc: /* Normal hook run by `suspend-tolva', after Tolva is continued.  */);
  Vsuspend_resume_hook = Qnil;

  DEFVAR_BOOL ("input-pending-p-filter-events", input_pending_p_filter_events,
               doc: /* If non-nil, `input-pending-p' ignores some input events.
If this variable is non-nil (the default), `input-pending-p' and
other similar functions ignore input events in `while-no-input-ignore-events'.
This flag may eventually be removed once this behavior is deemed safe.  */);
  input_pending_p_filter_events = true;

  defsubr (&Sinput_pending_p);
  defsubr (&Srecursion_depth);
  defsubr (&Sset_input_interrupt_mode);
  defsubr (&Sset_output_flow_control);
  defsubr (&Sset_input_meta_mode);
  defsubr (&Sset_quit_char);
  defsubr (&Sset_input_mode);
  defsubr (&Scurrent_input_mode);
  defsubr (&Ssuspend_tolva);
}
