// The command loop: recursive edits, the top level, the reporting of
// errors that escape a command, safe hook running, and the processing of
// signals that arrived asynchronously.
//
// Keymaps, key sequences and the event queue do not exist yet: the loop
// reads standard input byte by byte, which ends a batch run at the end of
// input.

#include <cerrno>
#include <climits>
#include <cstdio>
#include <poll.h>
#include <sys/select.h>
#include <unistd.h>

#include "lisp_objects/lisp.h"
#include "portability/timespec.h"
#include "lisp_library/fns.h"
#include "lisp_eval/thread.h"
#include "lisp_library/message_stopgap.h"
#include "buffers/format_stopgap.h"
#include "os_services/atimer.h"
#include "os_services/process.h"
#include "os_services/sysdep.h"
#include "command_loop/tolva.h"

// The number of recursive-edit levels entered: -1 before the top-level
// command loop starts, 0 in it.
intmax_t command_loop_level = -1;

// Set by a signal handler when a signal waits to be processed.
bool pending_signals;

static lisp_value regular_top_level_message;
static lisp_value recover_top_level_message;

// The handler bound around the top-level form in batch mode: it hands the
// error to `debug-early--handler' when the Lisp library has defined it, so
// that an error before then (or with no library at all) is reported plainly.
static lisp_value batch_error_handler;

// ---- Signals waiting for a safe point ----

void
process_pending_signals (void)
{
  pending_signals = false;
  if (pending_sigpipe)
    {
      pending_sigpipe = 0;
      // Writing to a pipe nobody reads fails as an error of the write.
      if (ferror (stdout))
        {
          clearerr (stdout);
          stdout_error_signalled = true;
          xsignal3 (Qfile_error, build_string ("Write error"),
                    build_string ("Broken pipe"), build_string ("standard output"));
        }
      // Standard error the same, or a loop that only writes messages
      // would never end.
      if (ferror (stderr) && !stderr_error_signalled)
        {
          clearerr (stderr);
          stderr_error_signalled = true;
          xsignal3 (Qfile_error, build_string ("Write error"),
                    build_string ("Broken pipe"), build_string ("standard error"));
        }
    }
  if (pending_fatal_signal)
    {
      int sig = pending_fatal_signal;
      terminate_due_to_signal (sig, 40);
    }
  store_user_signal_events ();
  do_pending_atimers ();
}

// ---- Safe hook running ----

// Report the error ERROR of a hook function and take that function out of
// the hook.  ARGS are (HOOK FUNCTION ARGUMENTS...).
static lisp_value
safe_run_hooks_error (lisp_value error, ptrdiff_t nargs, lisp_value *args)
{
  eassert (nargs >= 2);
  lisp_value hook = args[0], fun = args[1];
  lisp_value margs[] = { build_string ("Error in %s (%S): %S"), hook, fun, error };
  Fmessage (4, margs);

  if (!SYMBOLP (hook))
    return Qnil;
  // Remove FUN from the first of the current and the default value that
  // holds it; the others keep their order.
  for (int pass = 0; pass < 2; pass++)
    {
      lisp_value val;
      if (pass == 0)
        val = find_symbol_value (hook);
      else
        {
          if (NILP (Fdefault_boundp (hook)))
            break;
          val = Fdefault_value (hook);
        }
      if (!CONSP (val))
        continue;
      if (NILP (Fmemq (fun, val)))
        continue;
      lisp_value kept = Qnil;
      lisp_value tail = val;
      FOR_EACH_TAIL (tail)
        if (!EQ (XCAR (tail), fun))
          kept = Fcons (XCAR (tail), kept);
      kept = Fnreverse (kept);
      if (pass == 0)
        Fset (hook, kept);
      else
        Fset_default (hook, kept);
      break;
    }
  return Qnil;
}

// Call ARGS[1] with ARGS[2...]; ARGS[0] is the hook.
static lisp_value
safe_run_hook_call (ptrdiff_t nargs, lisp_value *args)
{
  return Ffuncall (nargs - 1, args + 1);
}

// Run one hook function ARGS[0] of hook ARGS[1] with the arguments
// ARGS[2...] under a handler for every error.  Always nil, so that the
// next function runs.
static lisp_value
safe_run_hook_funcall (ptrdiff_t nargs, lisp_value *args)
{
  // The handler needs the hook first, then the function.
  lisp_value *v = static_cast<lisp_value *> (xnmalloc (nargs, sizeof *v));
  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_protect_array (v, nargs);
  v[0] = args[1];
  v[1] = args[0];
  for (ptrdiff_t i = 2; i < nargs; i++)
    v[i] = args[i];
  internal_condition_case_n (safe_run_hook_call, nargs, v, Qt, safe_run_hooks_error);
  return unbind_to (count, Qnil);
}

void
safe_run_hooks (lisp_value hook)
{
  specpdl_ref count = SPECPDL_INDEX ();
  specbind (Qinhibit_quit, Qt);
  lisp_value args[] = { hook, hook };
  run_hook_with_args (2, args, safe_run_hook_funcall);
  unbind_to (count, Qnil);
}

void
safe_run_hooks_2 (lisp_value hook, lisp_value arg1, lisp_value arg2)
{
  specpdl_ref count = SPECPDL_INDEX ();
  specbind (Qinhibit_quit, Qt);
  lisp_value args[] = { hook, hook, arg1, arg2 };
  run_hook_with_args (4, args, safe_run_hook_funcall);
  unbind_to (count, Qnil);
}

void
safe_run_hooks_maybe_narrowed (lisp_value hook)
{
  // Buffers with long-line narrowing do not exist yet.
  safe_run_hooks (hook);
}

// ---- Reporting errors ----

void
user_error (const char *msg)
{
  xsignal1 (Quser_error, build_string (msg));
}

// The error handler of the command loop: report DATA through
// command-error-function.  The fixnum 0 asks for another round.
static lisp_value
cmd_error (lisp_value data)
{
  specpdl_ref count = SPECPDL_INDEX ();
  specbind (Qstandard_output, Qt);
  specbind (Qstandard_input, Qt);
  specbind (Qprint_length, make_fixnum (10));
  specbind (Qprint_level, make_fixnum (10));
  if (signal_quit_p (data))
    Vsignaling_function = Qnil;
  Vquit_flag = Qnil;
  specbind (Qinhibit_quit, Qt);

  if (!NILP (Vcommand_error_function))
    call3 (Vcommand_error_function, data, empty_unibyte_string, Vsignaling_function);

  Vsignaling_function = Qnil;
  Vquit_flag = Qnil;
  unbind_to (count, Qnil);
  return make_fixnum (0);
}

void
cmd_error_internal (lisp_value data, const char *context)
{
  if (signal_quit_p (data))
    Vsignaling_function = Qnil;
  Vquit_flag = Qnil;
  Vinhibit_quit = Qt;
  if (!NILP (Vcommand_error_function))
    call3 (Vcommand_error_function, data, build_string (context ? context : ""),
           Vsignaling_function);
  Vsignaling_function = Qnil;
}

DEFUN ("command-error-default-function", Fcommand_error_default_function,
       Scommand_error_default_function, 3, 3, 0,
       doc: /* Produce default output for unhandled error message.
Default value of `command-error-function'.  Without a display (batch mode,
or before a terminal is set up) the message goes to standard error and
Tolva exits with status 255.  */)
  (lisp_value data, lisp_value context, lisp_value signal)
{
  CHECK_STRING (context);
  lisp_value conditions = Fget (Fcar (data), Qerror_conditions);
  if (!NILP (Fmemq (Qminibuffer_quit, conditions)))
    return Qnil;
  // No frame with glyphs exists yet, so every run reports as a batch run
  // does.
  print_error_message (data, Qexternal_debugging_output, SSDATA (context), signal);
  Fterpri (Qexternal_debugging_output, Qnil);
  Fkill_tolva (make_fixnum (-1), Qnil);
  return Qnil;
}

// ---- The command loop ----

// The next byte of standard input, or -1 at its end; with DEADLINE, -2
// when that time passes first.  Signals that arrive meanwhile are
// processed.
// The wait of a reader that stops for events: in the process wait loop,
// so that process output, filters and sentinels are served while
// standard input is awaited; descriptor 0 is watched as keyboard input
// meanwhile.
static int
read_input_byte_in_wait_loop (const struct timespec *deadline)
{
  add_keyboard_wait_descriptor (STDIN_FILENO);
  struct unregister
  {
    ~unregister () { delete_keyboard_wait_descriptor (STDIN_FILENO); }
  } guard;
  for (;;)
    {
      if (!NILP (Vunread_command_events))
        return -3;
      struct pollfd pfd = { STDIN_FILENO, POLLIN, 0 };
      if (poll (&pfd, 1, 0) > 0)
        {
          unsigned char c;
          ssize_t r = read (STDIN_FILENO, &c, 1);
          if (r == 1)
            return c;
          if (r < 0 && (errno == EINTR || errno == EAGAIN))
            {
              probably_quit ();
              continue;
            }
          return -1;
        }
      intmax_t secs = 0;
      int nsecs = 0;
      if (deadline)
        {
          struct timespec left = timespec_sub (*deadline, current_timespec ());
          if (left.tv_sec < 0 || (left.tv_sec == 0 && left.tv_nsec == 0))
            return -2;
          secs = left.tv_sec;
          nsecs = int (left.tv_nsec);
        }
      wait_reading_process_output (secs, nsecs, -1, false, Qnil, Qnil, 0);
      probably_quit ();
    }
}

int
read_input_byte (const struct timespec *deadline, bool stop_for_events)
{
  if (stop_for_events)
    return read_input_byte_in_wait_loop (deadline);
  for (;;)
    {
      struct timespec left;
      if (deadline)
        {
          left = timespec_sub (*deadline, current_timespec ());
          if (left.tv_sec < 0)
            left = make_timespec (0, 0);
        }
      fd_set rfds;
      FD_ZERO (&rfds);
      FD_SET (STDIN_FILENO, &rfds);
      // Other Lisp threads run while this one waits; pselect is never
      // restarted after a signal handler, so a signal ends the wait.  A
      // termination signal that came before the wait is seen here; one
      // that comes later stays blocked until pselect opens the mask.
      sigset_t oldset;
      block_termination_signals (&oldset);
      int n;
      if (pending_signals)
        {
          n = -1;
          errno = EINTR;
        }
      else
        n = thread_select (pselect, STDIN_FILENO + 1, &rfds, nullptr, nullptr,
                           deadline ? &left : nullptr, &oldset);
      int err = errno;
      restore_signal_mask (&oldset);
      errno = err;
      if (n < 0)
        {
          if (errno == EINTR)
            {
              probably_quit ();
              // A user signal arrived as an event for the caller to read.
              if (stop_for_events && !NILP (Vunread_command_events))
                return -3;
              continue;
            }
          return -1;
        }
      if (n == 0)
        {
          if (timespec_cmp (current_timespec (), *deadline) >= 0)
            return -2;
          continue;
        }
      unsigned char c;
      ssize_t r = read (STDIN_FILENO, &c, 1);
      if (r == 1)
        return c;
      if (r < 0 && (errno == EINTR || errno == EAGAIN))
        {
          probably_quit ();
          continue;
        }
      return -1;
    }
}

// Read keys and run commands until a throw leaves.  Without keymaps no key
// has a command yet; the end of input ends the run with status 1.
static lisp_value
command_loop_1 (void)
{
  for (;;)
    {
      if (read_input_byte (nullptr) < 0)
        Fkill_tolva (make_fixnum (1), Qnil);
    }
}

static lisp_value
command_loop_1_handled (lisp_value)
{
  return command_loop_1 ();
}

// Run command_loop_1 with errors of HANDLERS reported by cmd_error, again
// after each error.
static lisp_value
command_loop_2 (lisp_value handlers)
{
  lisp_value val;
  do
    val = internal_condition_case_1 (command_loop_1_handled, Qnil, handlers, cmd_error);
  while (!NILP (val));
  return Qnil;
}

static lisp_value
top_level_2 (void)
{
  // In batch mode an error is first seen by the Lisp library's handler,
  // before anything is unwound, so that it can show where it happened.
  bool bind_handler = noninteractive_flag;
  if (bind_handler)
    push_handler_bind (list1 (Qerror), batch_error_handler, 0);
  lisp_value val = eval_sub (Vtop_level);
  if (bind_handler)
    pop_handler ();
  return val;
}

static lisp_value
top_level_1 (lisp_value)
{
  if (!NILP (Vtop_level))
    internal_condition_case (top_level_2, Qerror, cmd_error);
  else if (!NILP (Vpurify_flag))
    message1 ("Bare impure Tolva (standard Lisp code not loaded)");
  else
    message1 ("Bare Tolva (standard Lisp code not loaded)");
  return Qnil;
}

static lisp_value
command_loop (void)
{
  Vinternal__top_level_message = regular_top_level_message;
  if (command_loop_level > 0)
    return internal_catch (Qexit, command_loop_2, Qerror);
  for (;;)
    {
      internal_catch (Qtop_level, top_level_1, Qnil);
      internal_catch (Qtop_level, command_loop_2, Qerror);
      if (noninteractive_flag)
        Fkill_tolva (Qt, Qnil);
    }
}

static lisp_value
recursive_edit_1 (void)
{
  specpdl_ref count = SPECPDL_INDEX ();
  if (command_loop_level > 0)
    {
      specbind (Qstandard_output, Qt);
      specbind (Qstandard_input, Qt);
      specbind (Qsymbols_with_pos_enabled, Qnil);
      specbind (Qprint_symbols_bare, Qnil);
    }
  specbind (Qinhibit_redisplay, Qnil);
  lisp_value val = command_loop ();
  if (EQ (val, Qt))
    quit ();
  if (STRINGP (val))
    xsignal1 (Qerror, val);
  if (FUNCTIONP (val))
    call0 (val);
  return unbind_to (count, Qnil);
}

static void
recursive_edit_unwind (void)
{
  command_loop_level--;
}

DEFUN ("recursive-edit", Frecursive_edit, Srecursive_edit, 0, 0, "",
       doc: /* Invoke the editor command loop recursively.
To get out of the recursive edit, a command can throw to `exit' -- for
instance (throw \\='exit nil).  If you throw a value other than t,
`recursive-edit' returns normally to the function that called it.
Throwing a t value causes `recursive-edit' to quit, so that control
returns to the command loop one level up.  */)
  (void)
{
  specpdl_ref count = SPECPDL_INDEX ();
  command_loop_level++;
  record_unwind_protect_void (recursive_edit_unwind);
  recursive_edit_1 ();
  return unbind_to (count, Qnil);
}

DEFUN ("top-level", Ftop_level, Stop_level, 0, 0, "",
       doc: /* Exit all recursive editing levels.
This also exits all active minibuffers.  */)
  (void)
{
  Fthrow (Qtop_level, Qnil);
  return Qnil;
}

DEFUN ("exit-recursive-edit", Fexit_recursive_edit, Sexit_recursive_edit, 0, 0, "",
       doc: /* Exit from the innermost recursive edit or minibuffer.  */)
  (void)
{
  if (command_loop_level > 0)
    Fthrow (Qexit, Qnil);
  user_error ("No recursive edit is in progress");
}

DEFUN ("abort-recursive-edit", Fabort_recursive_edit, Sabort_recursive_edit, 0, 0, "",
       doc: /* Abort the command that requested this recursive edit or minibuffer input.  */)
  (void)
{
  if (command_loop_level > 0)
    Fthrow (Qexit, Qt);
  user_error ("No recursive edit is in progress");
}

void
syms_of_keyboard (void)
{
  DEFSYM (Qtop_level, "top-level");
  DEFSYM (Qexit, "exit");
  DEFSYM (Qinhibit_quit, "inhibit-quit");
  DEFSYM (Qstandard_output, "standard-output");
  DEFSYM (Qstandard_input, "standard-input");
  DEFSYM (Qprint_length, "print-length");
  DEFSYM (Qprint_level, "print-level");
  DEFSYM (Qprint_symbols_bare, "print-symbols-bare");
  DEFSYM (Qsymbols_with_pos_enabled, "symbols-with-pos-enabled");
  DEFSYM (Qinhibit_redisplay, "inhibit-redisplay");
  DEFSYM (Qminibuffer_quit, "minibuffer-quit");
  DEFSYM (Quser_error, "user-error");
  DEFSYM (Qfile_error, "file-error");
  DEFSYM (Qexternal_debugging_output, "external-debugging-output");
  DEFSYM (Qcommand_error_default_function, "command-error-default-function");
  DEFSYM (Qdebug_early__handler, "debug-early--handler");
  DEFSYM (Qif, "if");
  DEFSYM (Qfboundp, "fboundp");
  DEFSYM (Qquote, "quote");
  DEFSYM (Qcondition_case, "condition-case");

  DEFVAR_LISP ("top-level", Vtop_level,
               doc: /* Form to evaluate when Tolva starts up.
Useful to set before you dump a modified Tolva.  */);
  Vtop_level = Qnil;

  DEFVAR_LISP ("command-error-function", Vcommand_error_function,
               doc: /* Function to output error messages.
Called with three arguments:
- the error data, a list of the form (SIGNALED-CONDITION . SIGNAL-DATA)
  such as what `condition-case' would bind its variable to,
- the context (a string which normally goes at the start of the message),
- the Lisp function within which the error was signaled.  */);
  Vcommand_error_function = Qcommand_error_default_function;

  DEFVAR_LISP ("internal--top-level-message", Vinternal__top_level_message,
               doc: /* Message displayed by `normal-top-level'.  */);
  regular_top_level_message = build_pure_c_string ("Back to top level");
  recover_top_level_message = build_pure_c_string ("Re-entering top level after C stack overflow");
  staticpro (&regular_top_level_message);
  staticpro (&recover_top_level_message);
  Vinternal__top_level_message = regular_top_level_message;

  DEFVAR_BOOL ("attempt-orderly-shutdown-on-fatal-signal",
               attempt_orderly_shutdown_on_fatal_signal,
               doc: /* If non-nil, attempt orderly shutdown on fatal signals.
By default this variable is non-nil, and Tolva attempts to run
`kill-tolva-hook' and auto-save buffers when it receives a termination
signal.  If nil, Tolva ends at once, without clean-up.  */);
  attempt_orderly_shutdown_on_fatal_signal = true;

  // (lambda (err)
  //   (if (fboundp 'debug-early--handler)
  //       (condition-case nil (debug-early--handler err) (error nil))))
  // A failure of the reporter itself must not hide the error it reports.
  {
    lisp_value err = intern_c_string ("err");
    lisp_value call = list3 (Qcondition_case, Qnil, list2 (Qdebug_early__handler, err));
    call = nconc2 (call, list1 (list2 (Qerror, Qnil)));
    lisp_value body = list4 (Qif, list2 (Qfboundp, list2 (Qquote, Qdebug_early__handler)),
                             call, Qnil);
    batch_error_handler = Fmake_interpreted_closure (list1 (err), list1 (body), list1 (Qt),
                                                     Qnil, Qnil);
    staticpro (&batch_error_handler);
  }

  defsubr (&Srecursive_edit);
  defsubr (&Stop_level);
  defsubr (&Sexit_recursive_edit);
  defsubr (&Sabort_recursive_edit);
  defsubr (&Scommand_error_default_function);
}
