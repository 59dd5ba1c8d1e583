// The command loop: recursive edits, the top level, the reporting of
// errors that escape a command, safe hook running, and the processing of
// signals that arrived asynchronously.  Each round reads one key
// sequence and runs the command it is bound to; a batch run ends at the
// end of its input.

#include <cerrno>
#include <climits>
#include <cstdio>
#include <poll.h>
#include <sys/select.h>
#include <unistd.h>

#include "lisp_objects/lisp.h"
#include "portability/timespec.h"
#include "lisp_library/fns.h"
#include "lisp_eval/eval_frames.h"
#include "lisp_eval/eval_internal.h"
#include "lisp_eval/thread.h"
#include "redisplay_output/display.h"
#include "terminals/terminal.h"
#include "redisplay_output/xdisp.h"
#include "redisplay_output/messages.h"
#include "redisplay_output/redisplay.h"
#include "os_services/atimer.h"
#include "os_services/process.h"
#include "os_services/sysdep.h"
#include "buffers/buffer.h"
#include "command_loop/keyboard_adjust.h"
#include "command_loop/keyboard_keyseq.h"
#include "command_loop/keyboard_echo.h"
#include "frames_windows/window.h"
#include "command_loop/keyboard_kboard.h"
#include "command_loop/macros.h"
#include "command_loop/minibuf.h"
#include "command_loop/keyboard_pending.h"
#include "command_loop/keyboard_record.h"
#include "command_loop/keyboard_read.h"
#include "command_loop/keyboard_ring.h"
#include "command_loop/keyboard_timer.h"
#include "command_loop/keymap.h"
#include "command_loop/minibuf.h"
#include "command_loop/tolva.h"

// The number of recursive-edit levels entered: -1 before the top-level
// command loop starts, 0 in it.
intmax_t command_loop_level = -1;

// Set by a signal handler when a signal waits to be processed.
bool pending_signals;

static lisp_value regular_top_level_message;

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
  while (gobble_input () > 0)
    ;
  do_pending_atimers ();
  if (take_stack_overflow ())
    native_stack_exhausted ();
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

// Run HOOK's functions safely.  With NARROWED, in a buffer with long
// lines they see only the text around point, so that a hook written for
// ordinary lines cannot make every command crawl.
static void
safe_run_hooks_1 (lisp_value hook, bool narrowed)
{
  // A hook with no functions runs nothing: no need to bind anything
  // around it, as the command loop would twice per command.
  if (NILP (find_symbol_value (hook)))
    return;
  specpdl_ref count = SPECPDL_INDEX ();
  specbind (Qinhibit_quit, Qt);
  if (narrowed && current_buffer->long_line_optimizations_p
      && long_line_optimizations_region_size > 0)
    {
      ptrdiff_t begv = get_large_narrowing_begv (PT ());
      ptrdiff_t zv = get_large_narrowing_zv (PT ());
      if (begv != BEG || zv != Z ())
        labeled_narrow_to_region (make_fixnum (begv), make_fixnum (zv),
                                  Qlong_line_optimizations_in_command_hooks);
    }
  lisp_value args[] = { hook, hook };
  run_hook_with_args (2, args, safe_run_hook_funcall);
  unbind_to (count, Qnil);
}

void
safe_run_hooks (lisp_value hook)
{
  safe_run_hooks_1 (hook, false);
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
  safe_run_hooks_1 (hook, true);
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
  if (display_hourglass)
    cancel_hourglass ();
  char macroerror[50];
  macroerror[0] = 0;
  if (!NILP (executing_kbd_macro))
    {
      if (executing_kbd_macro_iterations == 1)
        snprintf (macroerror, sizeof macroerror, "After 1 kbd macro iteration: ");
      else
        snprintf (macroerror, sizeof macroerror, "After %jd kbd macro iterations: ",
                  executing_kbd_macro_iterations);
    }
  lisp_value conditions = Fget (Fcar (data), Qerror_conditions);
  if (!NILP (Fmemq (Qminibuffer_quit, conditions)))
    {
      if (!NILP (KVAR (current_kboard, Vdefining_kbd_macro)))
        finalize_kbd_macro_chars ();
    }
  else
    {
      Vexecuting_kbd_macro = Qnil;
      executing_kbd_macro = Qnil;
    }
  specbind (Qstandard_output, Qt);
  specbind (Qstandard_input, Qt);
  specbind (Qprint_length, make_fixnum (10));
  specbind (Qprint_level, make_fixnum (10));
  if (signal_quit_p (data))
    Vsignaling_function = Qnil;
  KVAR (current_kboard, Vprefix_arg) = Qnil;
  KVAR (current_kboard, Vlast_prefix_arg) = Qnil;
  cancel_echoing ();
  Vquit_flag = Qnil;
  specbind (Qinhibit_quit, Qt);

  if (!NILP (Vcommand_error_function))
    call3 (Vcommand_error_function, data, build_string (macroerror), Vsignaling_function);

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
  struct frame *sf = XFRAME (selected_frame);
  if (!NILP (Fmemq (Qminibuffer_quit, conditions)))
    {
      // Leaving a minibuffer is no error: a beep that does not end a
      // keyboard macro says it.
      clear_message (true, false);
      message_log_maybe_newline ();
      bitch_at_user ();
      return Qnil;
    }
  // Without a display to show it on, the message goes to standard error
  // and the run ends, as a batch run's does.
  if (!sf->glyphs_initialized_p || noninteractive_flag
      || (sf->output_method == output_initial && daemon_type >= 0))
    {
      print_error_message (data, Qexternal_debugging_output, SSDATA (context), signal);
      Fterpri (Qexternal_debugging_output, Qnil);
      Fkill_tolva (make_fixnum (-1), Qnil);
      return Qnil;
    }
  // The error ends what was typed ahead, and any macro being defined.
  clear_message (true, false);
  message_log_maybe_newline ();
  Fdiscard_input ();
  bitch_at_user ();
  print_error_message (data, Qt, SSDATA (context), signal);
  return Qnil;
}

// ---- The command loop ----

// The selected window's buffer is current; a dead selected frame ends
// the run.
static void
follow_selected_window (void)
{
  if (!FRAME_LIVE_P (XFRAME (selected_frame)))
    Fkill_tolva (Qnil, Qnil);
  lisp_value b = XWINDOW (selected_window)->buffer;
  if (BUFFERP (b) && !EQ (b, Fcurrent_buffer ()))
    Fset_buffer (b);
}

static void
update_last_commands (void)
{
  KVAR (current_kboard, Vlast_command) = Vthis_command;
  KVAR (current_kboard, Vreal_last_command) = Vreal_this_command;
  if (!CONSP (Vlast_command_event))
    KVAR (current_kboard, Vlast_repeatable_command) = Vreal_this_command;
}

// After a command that left the mark active, the region becomes the
// primary selection where the frame (or the terminal) can hold one.
static void
update_selection (void)
{
  bool can_select = !NILP (find_symbol_value (Qwindow_system));
  if (!can_select)
    {
      lisp_value tty = find_symbol_value (Qtty_select_active_regions);
      can_select = !BASE_EQ (tty, Qunbound) && !NILP (tty)
                   && !NILP (Fterminal_parameter (Qnil, Qxterm__set_selection));
    }
  if (!can_select)
    return;
  lisp_value mark = BVAR (current_buffer, mark);
  if (!MARKERP (mark) || !XMARKER (mark)->buffer)
    return;
  bool wanted = EQ (Vselect_active_regions, Qonly)
                  ? CONSP (Vtransient_mark_mode) && EQ (XCAR (Vtransient_mark_mode), Qonly)
                  : !NILP (Vselect_active_regions) && !NILP (Vtransient_mark_mode);
  if (!wanted || !NILP (Fmemq (Vthis_command, Vselection_inhibit_update_commands)))
    return;
  lisp_value txt = call1 (Vregion_extract_function, Qnil);
  // An empty region would only clear what another program selected.
  if (XFIXNUM (Flength (txt)) > 0)
    call2 (Qgui_set_selection, QPRIMARY, txt);
  lisp_value args[] = { Qpost_select_region_hook, txt };
  Frun_hook_with_args (2, args);
}

// ---- The library functions of a command round ----

// `command-execute' and `undo-auto--add-boundary' are Lisp functions called
// by name, but running them interpreted costs more than the rest of a
// round.  The library marks each definition it gives them; while a name
// still holds that definition, the loop does its work here instead, with
// the same effects (through call_known_definition).  A redefinition or
// advice is called as it is.

// The work of the library's `undo-auto--add-boundary': a boundary in each
// live buffer changed since the last one, which the list forgets first,
// and the cause that counts the amalgamating commands in a row.
static lisp_value
add_undo_boundaries (lisp_value *)
{
  lisp_value buffers = Fsymbol_value (Qundo_auto__undoably_changed_buffers);
  lisp_value run = Fcar_safe (Fsymbol_value (Qundo_auto__last_boundary_cause));
  bool amalgamating = !NILP (Fsymbol_value (Qundo_auto__this_command_amalgamating));
  Fset (Qundo_auto__undoably_changed_buffers, Qnil);
  Fset (Qundo_auto__this_command_amalgamating, Qnil);
  for (lisp_value tail = buffers; !NILP (tail); tail = Fcdr (tail))
    {
      lisp_value b = Fcar (tail);
      if (!BUFFERP (b) || !BUFFER_LIVE_P (XBUFFER (b)))
        continue;
      if (XBUFFER (b) == current_buffer)
        Fundo_boundary ();
      else
        {
          specpdl_ref count = SPECPDL_INDEX ();
          record_unwind_current_buffer ();
          Fset_buffer (b);
          Fundo_boundary ();
          unbind_to (count, Qnil);
        }
    }
  if (!amalgamating)
    return Fset (Qundo_auto__last_boundary_cause, Qcommand);
  lisp_value n = NUMBERP (run) ? Fadd1 (run) : make_fixnum (1);
  return Fset (Qundo_auto__last_boundary_cause, Fcons (n, buffers));
}

// The work of the library's `command-execute' called with a command alone
// (ARGS[0]): the prefix argument becomes the current one, and the command
// runs as a keyboard macro when its function is a string or vector, else
// interactively.
static lisp_value
execute_command (lisp_value *args)
{
  lisp_value cmd = args[0];
  Fset (Qcurrent_prefix_arg, Fsymbol_value (Qprefix_arg));
  Fset (Qprefix_arg, Qnil);
  lisp_value final = Findirect_function (cmd, Qnil);
  if (STRINGP (final) || VECTORP (final))
    return Fexecute_kbd_macro (final, Fsymbol_value (Qcurrent_prefix_arg), Qnil);
  return Fcall_interactively (cmd, Qnil, Qnil);
}

// A message shown over the active minibuffer stays there for
// `minibuffer-message-timeout' seconds, then gives the minibuffer back.
// A C-g typed meanwhile is read as a key afterwards, not lost as a quit.
static void
expire_minibuffer_message (void)
{
  if (minibuf_level == 0 || !EQ (minibuf_window, echo_area_window)
      || !NUMBERP (Vminibuffer_message_timeout) || NILP (current_message ()))
    return;
  specpdl_ref count = SPECPDL_INDEX ();
  specbind (Qinhibit_quit, Qt);
  sit_for (Vminibuffer_message_timeout, false, 2);
  message1 (nullptr);
  safe_run_hooks (Qecho_area_clear_hook);
  resize_mini_window (XWINDOW (minibuf_window), false);
  unbind_to (count, Qnil);
  if (!NILP (Vquit_flag))
    {
      Vquit_flag = Qnil;
      Vunread_command_events = list1 (make_fixnum (quit_char));
    }
}

// Read key sequences and run their commands between the command hooks
// until a throw leaves; nil when a keyboard macro being run has no key
// left.
static lisp_value
command_loop_1 (void)
{
  KVAR (current_kboard, Vprefix_arg) = Qnil;
  KVAR (current_kboard, Vlast_prefix_arg) = Qnil;
  Vdeactivate_mark = Qnil;
  set_waiting_for_input_flag (0);
  cancel_echoing ();
  this_command_key_count = 0;
  this_single_command_key_start = 0;

  if (NILP (Vmemory_full))
    {
      if (!NILP (Vpost_command_hook) && !NILP (Vrun_hooks))
        safe_run_hooks_maybe_narrowed (Qpost_command_hook);
      if (!NILP (Vdelayed_warnings_list))
        safe_run_hooks (Qdelayed_warnings_hook);
    }
  update_last_commands ();

  for (;;)
    {
      follow_selected_window ();
      Vdeactivate_mark = Qnil;
      expire_minibuffer_message ();

      Vreal_this_command = Qnil;
      Vthis_command = Qnil;
      Vthis_command_keys_shift_translated = Qnil;
      Vthis_original_command = Qnil;
      init_raw_keybuf_count ();

      lisp_value keybuf[READ_KEY_ELTS];
      int i = read_key_sequence (keybuf, Qnil, false, true, true, false);

      follow_selected_window ();
      num_input_keys++;

      if (i == 0)
        return Qnil;
      if (i == -1)
        {
          cancel_echoing ();
          this_command_key_count = 0;
          this_single_command_key_start = 0;
          continue;
        }

      Vlast_command_event = keybuf[i - 1];
      // A start forced before this key was read is forgotten: redisplay
      // then looks at the whole window again.
      if (struct window *sw = XWINDOW (selected_window); sw->force_start)
        {
          sw->force_start = false;
          buffer_text *t = XBUFFER (sw->buffer)->text;
          t->beg_unchanged = t->end_unchanged = 0;
        }
      lisp_value cmd = read_key_sequence_cmd;
      if (!NILP (Vexecuting_kbd_macro) && !NILP (Vquit_flag))
        {
          Vexecuting_kbd_macro = Qt;
          maybe_quit ();
        }

      lisp_value buffer_before = Fcurrent_buffer ();
      modiff_count modiff_before = MODIFF ();
      ptrdiff_t last_point_position = PT ();
      Vdisable_point_adjustment = Qnil;
      Vdeactivate_mark = Qnil;
      Vthis_original_command = cmd;
      lisp_value remapped = NILP (read_key_sequence_remapped) ? cmd : read_key_sequence_remapped;
      record_command_in_lossage (remapped);

      Vthis_command = remapped;
      Vreal_this_command = remapped;
      safe_run_hooks_maybe_narrowed (Qpre_command_hook);

      if (NILP (Vthis_command))
        call0 (Qundefined);
      else
        {
          // The busy cursor covers the command, unless a macro runs it:
          // a macro's commands would only make it flicker.
          specpdl_ref hourglass_count = SPECPDL_INDEX ();
          bool hourglass = display_hourglass && NILP (Vexecuting_kbd_macro);
          if (hourglass)
            {
              record_unwind_protect_void (cancel_hourglass);
              start_hourglass ();
            }
          lisp_value boundary[] = { Qundo_auto__add_boundary };
          call_known_definition (add_undo_boundaries, 1, boundary);
          set_point_before_last_command (current_buffer, PT ());
          lisp_value execute[] = { Qcommand_execute, Vthis_command };
          call_known_definition (execute_command, 2, execute);
          if (hourglass)
            unbind_to (hourglass_count, Qnil);
        }

      KVAR (current_kboard, Vlast_prefix_arg) = Vcurrent_prefix_arg;
      safe_run_hooks_maybe_narrowed (Qpost_command_hook);
      if (!NILP (Vdelayed_warnings_list))
        safe_run_hooks (Qdelayed_warnings_hook);

      update_last_commands ();
      this_command_key_count = 0;
      this_single_command_key_start = 0;
      cancel_echoing ();

      if (!NILP (BVAR (current_buffer, mark_active)) && !NILP (Vrun_hooks))
        {
          if (EQ (Vtransient_mark_mode, Qidentity))
            Vtransient_mark_mode = Qnil;
          else if (EQ (Vtransient_mark_mode, Qonly))
            Vtransient_mark_mode = Qidentity;
          if (!NILP (Vdeactivate_mark))
            call0 (Qdeactivate_mark);
          else
            {
              update_selection ();
              if (!EQ (buffer_before, Fcurrent_buffer ()) || MODIFF () != modiff_before)
                run_hook (Qactivate_mark_hook);
            }
          Vsaved_region_selection = Qnil;
        }

      adjust_point_after_command (buffer_before, last_point_position,
                                  MODIFF () != modiff_before);

      if (!NILP (KVAR (current_kboard, Vdefining_kbd_macro))
          && NILP (KVAR (current_kboard, Vprefix_arg)))
        finalize_kbd_macro_chars ();
    }
}

static lisp_value
command_loop_1_handled (lisp_value)
{
  return command_loop_1 ();
}

// Run command_loop_1 with errors of HANDLERS reported by cmd_error, again
// after each error.
lisp_value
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

// Inside a level, run the loop until a throw to `exit'; at the top, run
// the top-level form and the loop again after every throw to `top-level'.
// (A stack overflow comes back here as an error, not by a jump: see
// take_stack_overflow.)
static lisp_value
command_loop (void)
{
  Vinternal__top_level_message = regular_top_level_message;
  if (command_loop_level > 0 || minibuf_level > 0)
    {
      lisp_value val = internal_catch (Qexit, command_loop_2, Qerror);
      executing_kbd_macro = Qnil;
      return val;
    }

  for (;;)
    {
      internal_catch (Qtop_level, top_level_1, Qnil);
      internal_catch (Qtop_level, command_loop_2, Qerror);
      executing_kbd_macro = Qnil;
      if (noninteractive_flag)
        Fkill_tolva (Qt, Qnil);
    }
}

lisp_value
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
  cancel_hourglass ();
  specbind (Qinhibit_redisplay, Qnil);
  specbind (Qundo_auto__undoably_changed_buffers, Qnil);
  lisp_value val = command_loop ();
  if (EQ (val, Qt))
    quit ();
  if (STRINGP (val))
    xsignal1 (Qerror, val);
  if (FUNCTIONP (val))
    call0 (val);
  return unbind_to (count, Qnil);
}

// Leave a level: BUFFER (nil for none) was current when it was entered,
// while the selected window showed another.  The count comes first, so
// that a buffer killed meanwhile, which set-buffer refuses, cannot leave
// the level counted.
static void
recursive_edit_unwind (lisp_value buffer)
{
  command_loop_level--;
  update_all_mode_lines ();
  if (BUFFERP (buffer))
    Fset_buffer (buffer);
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
  // A level entered with input blocked could never read it.
  if (interrupt_input_blocked > 0)
    return Qnil;

  lisp_value buffer = Qnil;
  if (command_loop_level >= 0
      && !EQ (XWINDOW (selected_window)->buffer, Fcurrent_buffer ()))
    buffer = Fcurrent_buffer ();
  command_loop_level++;
  update_all_mode_lines ();
  record_unwind_protect (recursive_edit_unwind, buffer);

  // Each level reads from one keyboard, the selected frame's.
  if (command_loop_level > 0)
    temporarily_switch_to_single_kboard (XFRAME (selected_frame));

  recursive_edit_1 ();
  return unbind_to (count, Qnil);
}

DEFUN ("top-level", Ftop_level, Stop_level, 0, 0, "",
       doc: /* Exit all recursive editing levels.
This also exits all active minibuffers.  */)
  (void)
{
  if (display_hourglass)
    cancel_hourglass ();
  // The throw may come from code that blocked input; the top level must
  // be able to read it.
  totally_unblock_input ();
  Fthrow (Qtop_level, Qnil);
  return Qnil;
}

DEFUN ("exit-recursive-edit", Fexit_recursive_edit, Sexit_recursive_edit, 0, 0, "",
       doc: /* Exit from the innermost recursive edit or minibuffer.  */)
  (void)
{
  if (command_loop_level > 0 || minibuf_level > 0)
    Fthrow (Qexit, Qnil);
  user_error ("No recursive edit is in progress");
}

DEFUN ("abort-recursive-edit", Fabort_recursive_edit, Sabort_recursive_edit, 0, 0, "",
       doc: /* Abort the command that requested this recursive edit or minibuffer input.  */)
  (void)
{
  if (command_loop_level > 0 || minibuf_level > 0)
    Fthrow (Qexit, Qt);
  user_error ("No recursive edit is in progress");
}

static void
drop_queued_event (const input_event *)
{
}

DEFUN ("discard-input", Fdiscard_input, Sdiscard_input, 0, 0, 0,
       doc: /* Discard the contents of the terminal input buffer.
Also end any kbd macro being defined.  */)
  (void)
{
  if (!NILP (KVAR (current_kboard, Vdefining_kbd_macro)))
    {
      // The unfinished command's keys are not part of the macro.
      Fcancel_kbd_macro_events ();
      end_kbd_macro ();
    }
  Vunread_command_events = Qnil;
  kbd_buffer_consume_all (drop_queued_event);
  input_pending = false;
  return Qnil;
}

static void
tracking_off (lisp_value old)
{
  Vtrack_mouse = old;
}

DEFUN ("internal--track-mouse", Finternal_track_mouse, Sinternal_track_mouse, 1, 1, 0,
       doc: /* Call BODYFUN with mouse movement events enabled.  */)
  (lisp_value bodyfun)
{
  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_protect (tracking_off, Vtrack_mouse);
  Vtrack_mouse = Qt;
  return unbind_to (count, call0 (bodyfun));
}

// ---- Start-up ----

void
init_keyboard (void)
{
  command_loop_level = -1;
  quit_char = 7;
  Vunread_command_events = Qnil;
  init_recorded_keys ();
  Vtrack_mouse = Qnil;
  input_pending = false;
  Vlast_event_device = Qnil;
  Vlast_event_frame = Qnil;
  internal_last_event_frame = Qnil;
  reset_initial_kboard ();
  init_macros ();
  init_keyboard_timer ();
  init_keyboard_input ();
  // Input arrives by signal; polling has nothing to do then.
  interrupt_input = true;
  poll_suppress_count = 1;
  start_polling ();
}

// The events handled below the command loop, bound in `special-event-map'
// by name: the commands are Lisp's, and may be defined later.
void
keys_of_keyboard (void)
{
  static constexpr const char *special_events[][2] = {
    { "delete-frame", "handle-delete-frame" },
    { "ns-put-working-text", "ns-put-working-text" },
    { "ns-unput-working-text", "ns-unput-working-text" },
    { "iconify-frame", "ignore" },
    { "make-frame-visible", "ignore" },
    { "save-session", "handle-save-session" },
    { "thread-event", "thread-handle-event" },
    { "file-notify", "file-notify-handle-event" },
    { "config-changed-event", "ignore" },
    { "focus-in", "handle-focus-in" },
    { "focus-out", "handle-focus-out" },
    { "move-frame", "handle-move-frame" },
  };
  for (auto &binding : special_events)
    initial_define_lispy_key (Vspecial_event_map, binding[0], binding[1]);
}

void
syms_of_keyboard (void)
{
  DEFSYM (Qtop_level, "top-level");
  DEFSYM (Qpre_command_hook, "pre-command-hook");
  DEFSYM (Qpost_command_hook, "post-command-hook");
  DEFSYM (Qdelayed_warnings_hook, "delayed-warnings-hook");
  DEFSYM (Qactivate_mark_hook, "activate-mark-hook");
  DEFSYM (Qdeactivate_mark, "deactivate-mark");
  DEFSYM (Qundo_auto__add_boundary, "undo-auto--add-boundary");
  DEFSYM (Qlong_line_optimizations_in_command_hooks, "long-line-optimizations-in-command-hooks");
  DEFSYM (Qprefix_arg, "prefix-arg");
  DEFSYM (Qcurrent_prefix_arg, "current-prefix-arg");
  DEFSYM (Qcommand, "command");
  DEFSYM (Qidentity, "identity");
  DEFSYM (Qonly, "only");
  DEFSYM (Qexit, "exit");
  DEFSYM (Qinhibit_quit, "inhibit-quit");
  DEFSYM (Qstandard_output, "standard-output");
  DEFSYM (Qstandard_input, "standard-input");
  DEFSYM (Qprint_length, "print-length");
  DEFSYM (Qprint_level, "print-level");
  DEFSYM (Qprint_symbols_bare, "print-symbols-bare");
  DEFSYM (Qsymbols_with_pos_enabled, "symbols-with-pos-enabled");
  DEFSYM (Qinhibit_redisplay, "inhibit-redisplay");
  DEFSYM (Qundo_auto__undoably_changed_buffers, "undo-auto--undoably-changed-buffers");
  DEFSYM (Qgui_set_selection, "gui-set-selection");
  DEFSYM (QPRIMARY, "PRIMARY");
  DEFSYM (Qpost_select_region_hook, "post-select-region-hook");
  DEFSYM (Qtty_select_active_regions, "tty-select-active-regions");
  DEFSYM (Qxterm__set_selection, "xterm--set-selection");
  DEFSYM (Qwindow_system, "window-system");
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
  staticpro (&regular_top_level_message);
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

  DEFSYM (Qno_record, "no-record");
  DEFSYM (Qkeymap, "keymap");
  DEFSYM (Qlist, "list");
  DEFSYM (Qhandle_switch_frame, "handle-switch-frame");
  DEFSYM (Qhandle_select_window, "handle-select-window");
  DEFSYM (Qsigusr2, "sigusr2");
  DEFSYM (Qdeactivate_mark, "deactivate-mark");

  DEFVAR_LISP ("last-command-event", Vlast_command_event,
               doc: /* Last input event of a command, as a character or other event.
The value is the last event that was part of the key sequence of the
command, or that the command read.  */);
  Vlast_command_event = Qnil;

  DEFVAR_LISP ("last-nonmenu-event", Vlast_nonmenu_event,
               doc: /* Last input event in a command, except for mouse menu events.
Mouse menus give back keys that don't look like mouse events;
this variable holds the actual mouse event that led to the menu,
so that you can determine whether the command was run by mouse or not.  */);
  Vlast_nonmenu_event = Qnil;

  DEFVAR_LISP ("last-input-event", Vlast_input_event,
               doc: /* Last input event.  */);
  Vlast_input_event = Qnil;

  DEFVAR_LISP ("unread-command-events", Vunread_command_events,
               doc: /* List of events to be read as the command input.
These events are processed first, before actual keyboard input.
Events read from this list are not normally added to `this-command-keys',
as they will already have been added once as they were read for the first time.
An element of the form (t . EVENT) forces EVENT to be added to that list.
An element of the form (no-record . EVENT) means process EVENT, but do not
record it in the keyboard macros, recent-keys, and the dribble file.  */);
  Vunread_command_events = Qnil;

  DEFVAR_LISP ("unread-post-input-method-events", Vunread_post_input_method_events,
               doc: /* List of events to be processed as input by input methods.
These events are processed before `unread-command-events'
and actual keyboard input, but are not given to `input-method-function'.  */);
  Vunread_post_input_method_events = Qnil;

  DEFVAR_LISP ("unread-input-method-events", Vunread_input_method_events,
               doc: /* List of events to be processed as input by input methods.
These events are processed after `unread-command-events', but
before actual keyboard input.
If there's an active input method, the events are given to
`input-method-function'.  */);
  Vunread_input_method_events = Qnil;

  DEFVAR_LISP ("meta-prefix-char", meta_prefix_char,
               doc: /* Meta-prefix character code.
Meta-foo as command input turns into this character followed by foo.  */);
  meta_prefix_char = make_fixnum (27);

  DEFVAR_LISP ("this-command", Vthis_command,
               doc: /* The command now being executed.
The command can set this variable; whatever is put here
will be in `last-command' during the following command.  */);
  Vthis_command = Qnil;

  DEFVAR_LISP ("real-this-command", Vreal_this_command,
               doc: /* This is like `this-command', except that commands should never modify it.  */);
  Vreal_this_command = Qnil;

  DEFVAR_LISP ("current-minibuffer-command", Vcurrent_minibuffer_command,
               doc: /* This is like `this-command', but bound recursively.
Code running from (for instance) a minibuffer hook can check this variable
to see what command invoked the current minibuffer.  */);
  Vcurrent_minibuffer_command = Qnil;

  DEFVAR_LISP ("this-command-keys-shift-translated", Vthis_command_keys_shift_translated,
               doc: /* Non-nil if the key sequence activating this command was shift-translated.
Shift-translation occurs when there is no binding for the key sequence
as entered, but a binding was found by changing an upper-case letter
to lower-case, or a shifted function key to an unshifted one.  */);
  Vthis_command_keys_shift_translated = Qnil;

  DEFVAR_LISP ("this-original-command", Vthis_original_command,
               doc: /* The command bound to the current key sequence before remapping.
It equals `this-command' if the original command was not remapped through
any of the active keymaps.  Otherwise, the value of `this-command' is the
result of looking up the original command in the active keymaps.  */);
  Vthis_original_command = Qnil;

  DEFVAR_LISP ("auto-save-hook", Vauto_save_hook,
               doc: /* Normal hook run just before auto-saving.  */);
  Vauto_save_hook = Qnil;

  DEFVAR_INT ("auto-save-interval", auto_save_interval,
              doc: /* Number of input events between auto-saves.
Zero means disable autosaving due to number of characters typed.  */);
  auto_save_interval = 300;

  DEFVAR_BOOL ("auto-save-no-message", auto_save_no_message,
               doc: /* Non-nil means do not print any message when auto-saving.  */);
  auto_save_no_message = false;

  DEFVAR_LISP ("auto-save-timeout", Vauto_save_timeout,
               doc: /* Number of seconds idle time before auto-save.
Zero or nil means disable auto-saving due to idleness.
After auto-saving due to this many seconds of idle time,
Tolva also does a garbage collection if that seems to be warranted.  */);
  Vauto_save_timeout = make_fixnum (30);

  DEFVAR_LISP ("echo-keystrokes", Vecho_keystrokes,
               doc: /* Nonzero means echo unfinished commands after this many seconds of pause.
The value may be integer or floating point.
If the value is zero, don't echo at all.  */);
  Vecho_keystrokes = make_fixnum (1);

  DEFVAR_BOOL ("echo-keystrokes-help", echo_keystrokes_help,
               doc: /* Whether to append help text to echoed commands.
When non-nil, a help text is shown after the keystrokes of a prefix
key in the echo area.  */);
  echo_keystrokes_help = true;

  DEFVAR_LISP ("polling-period", Vpolling_period,
               doc: /* Interval between polling for input during Lisp execution.
The reason for polling is to make C-g work to stop a running program.
Polling is needed only when using X windows and SIGIO does not work.
Polling is automatically disabled in all other cases.  */);
  Vpolling_period = make_float (2.0);

  DEFVAR_LISP ("double-click-time", Vdouble_click_time,
               doc: /* Maximum time between mouse clicks to make a double-click.
Measured in milliseconds.  The value nil means disable double-click
recognition; t means double-clicks have no time limit and are detected
by position only.  */);
  Vdouble_click_time = make_fixnum (500);

  DEFVAR_INT ("double-click-fuzz", double_click_fuzz,
              doc: /* Maximum mouse movement between clicks to make a double-click.
On window-system frames, value is the number of pixels the mouse may have
moved horizontally or vertically between two clicks to make a double-click.
On non window-system frames, value is interpreted in units of 1/8 characters
instead of pixels.  */);
  double_click_fuzz = 3;

  DEFVAR_INT ("num-input-keys", num_input_keys,
              doc: /* Number of complete key sequences read as input so far.
This includes key sequences read from keyboard macros.
The number is effectively the number of interactive command invocations.  */);
  num_input_keys = 0;

  DEFVAR_INT ("num-nonmacro-input-events", num_nonmacro_input_events,
              doc: /* Number of input events read from the keyboard so far.
This does not include events generated by keyboard macros.  */);
  num_nonmacro_input_events = 0;

  DEFVAR_LISP ("tty-erase-char", Vtty_erase_char,
               doc: /* The ERASE character as set by the user with stty.  */);
  Vtty_erase_char = Qnil;

  DEFVAR_LISP ("help-char", Vhelp_char,
               doc: /* Character to recognize as meaning Help.
When it is read, do `(eval help-form)', and display result if it's a string.
If the value of `help-form' is nil, this char can be read normally.  */);
  Vhelp_char = make_fixnum (8);

  DEFVAR_LISP ("help-event-list", Vhelp_event_list,
               doc: /* List of input events to recognize as meaning Help.
These work just like the value of `help-char' (see that).  */);
  Vhelp_event_list = Qnil;

  DEFVAR_LISP ("help-form", Vhelp_form,
               doc: /* Form to execute when character `help-char' is read.
If the form returns a string, that string is displayed.
If `help-form' is nil, the help char is not recognized.  */);
  Vhelp_form = Qnil;

  DEFVAR_LISP ("prefix-help-command", Vprefix_help_command,
               doc: /* Command to run when `help-char' character follows a prefix key.
This command is used only when there is no actual binding
for that character after that prefix key.  */);
  Vprefix_help_command = Qnil;

  DEFVAR_BOOL ("cannot-suspend", cannot_suspend,
               doc: /* Non-nil means to always spawn a subshell instead of suspending.
(Even if the operating system has support for stopping a process.)  */);
  cannot_suspend = false;

  DEFVAR_BOOL ("menu-prompting", menu_prompting,
               doc: /* Non-nil means prompt with menus when appropriate.
This is done when reading from a keymap that has a prompt string,
for elements that have prompt strings.  */);
  menu_prompting = true;

  DEFVAR_LISP ("menu-prompt-more-char", Vmenu_prompt_more_char,
               doc: /* Character to see next line of menu prompt.
Type this character while in a menu prompt to rotate around the lines of it.  */);
  Vmenu_prompt_more_char = make_fixnum (32);

  DEFVAR_INT ("extra-keyboard-modifiers", extra_keyboard_modifiers,
              doc: /* A mask of additional modifier keys to use with every keyboard character.
Tolva applies the modifiers of the character stored here to each keyboard
character it reads.  For example, after evaluating the expression
    (setq extra-keyboard-modifiers ?\C-x)
all input characters will have the control modifier applied to them.  */);
  extra_keyboard_modifiers = 0;

  DEFVAR_LISP ("deactivate-mark", Vdeactivate_mark,
               doc: /* If an editing command sets this to t, deactivate the mark afterward.
The command loop sets this to nil before each command,
and tests the value when the command returns.
Buffer modification stores t in this variable.  */);
  Vdeactivate_mark = Qnil;

  DEFVAR_LISP ("pre-command-hook", Vpre_command_hook,
               doc: /* Normal hook run before each command is executed.
If an unhandled error happens in running this hook,
the function in which the error occurred is unconditionally removed, since
otherwise the error might happen repeatedly and make Tolva nonfunctional.  */);
  Vpre_command_hook = Qnil;

  DEFVAR_LISP ("post-command-hook", Vpost_command_hook,
               doc: /* Normal hook run after each command is executed.
If an unhandled error happens in running this hook,
the function in which the error occurred is unconditionally removed, since
otherwise the error might happen repeatedly and make Tolva nonfunctional.  */);
  Vpost_command_hook = Qnil;

  DEFVAR_LISP ("menu-bar-final-items", Vmenu_bar_final_items,
               doc: /* List of menu bar items to move to the end of the menu bar.
The elements of the list are event types that may have menu bar
bindings.  */);
  Vmenu_bar_final_items = Qnil;

  DEFVAR_LISP ("tab-bar-separator-image-expression", Vtab_bar_separator_image_expression,
               doc: /* Expression evaluating to the image spec for a tab-bar separator.
This is used internally by graphical displays and do not need
to be set by the user.  */);
  Vtab_bar_separator_image_expression = Qnil;

  DEFVAR_LISP ("tool-bar-separator-image-expression", Vtool_bar_separator_image_expression,
               doc: /* Expression evaluating to the image spec for a tool-bar separator.
This is used internally by graphical displays and do not need
to be set by the user.  */);
  Vtool_bar_separator_image_expression = Qnil;

  DEFVAR_LISP ("overriding-local-map", Voverriding_local_map,
               doc: /* Keymap that replaces (overrides) local keymaps.
If this variable is non-nil, Tolva looks up key bindings in this
keymap INSTEAD OF the keymap char property, minor mode maps, and the
buffer's local map.  Hence, the only active keymaps would be
`overriding-terminal-local-map', this keymap, and `global-keymap', in
order of precedence.  */);
  Voverriding_local_map = Qnil;

  DEFVAR_LISP ("overriding-local-map-menu-flag", Voverriding_local_map_menu_flag,
               doc: /* Non-nil means `overriding-local-map' applies to the menu bar.
Otherwise, the menu bar continues to reflect the buffer's local map
and the minor mode maps regardless of `overriding-local-map'.  */);
  Voverriding_local_map_menu_flag = Qnil;

  DEFVAR_LISP ("special-event-map", Vspecial_event_map,
               doc: /* Keymap defining bindings for special events to execute at low level.  */);
  Vspecial_event_map = list1 (Qkeymap);

  DEFVAR_LISP ("track-mouse", Vtrack_mouse,
               doc: /* Non-nil means generate motion events for mouse motion.
The special values `dragging' and `dropping' assert that the mouse
button is being held down, so mouse motion events should be generated
during drags and drops.  */);
  Vtrack_mouse = Qnil;

  DEFVAR_LISP ("function-key-map", Vfunction_key_map,
               doc: /* The parent keymap of all `local-function-key-map' instances.
Function key definitions that apply to all terminal devices should go
here.  If a mapping is defined in both the current
`local-function-key-map' binding and this variable, then the local
definition will take precedence.  */);
  Vfunction_key_map = list1 (Qkeymap);

  DEFVAR_LISP ("key-translation-map", Vkey_translation_map,
               doc: /* Keymap of key translations that can override keymaps.
This keymap works like `input-decode-map', but comes after `function-key-map'.
Another difference is that it is global rather than terminal-local.  */);
  Vkey_translation_map = list1 (Qkeymap);

  DEFVAR_LISP ("delayed-warnings-list", Vdelayed_warnings_list,
               doc: /* List of warnings to be displayed after this command.
Each element must be a list (TYPE MESSAGE [LEVEL [BUFFER-NAME]]),
as per the args of `display-warning' (which see).
If this variable is non-nil, `delayed-warnings-hook' will be run
immediately after running `post-command-hook'.  */);
  Vdelayed_warnings_list = Qnil;

  DEFVAR_LISP ("timer-list", Vtimer_list,
               doc: /* List of active absolute time timers in order of increasing time.  */);
  Vtimer_list = Qnil;

  DEFVAR_LISP ("timer-idle-list", Vtimer_idle_list,
               doc: /* List of active idle-time timers in order of increasing time.  */);
  Vtimer_idle_list = Qnil;

  DEFVAR_LISP ("input-method-function", Vinput_method_function,
               doc: /* If non-nil, the function that implements the current input method.
It's called with one argument, which must be a single-byte
character that was just typed.  Any single-byte character is
acceptable, except the DEL character, codepoint 127 decimal, 177 octal.
Typically this function uses `read-event' to read additional events.
When it does so, it should first bind `input-method-function' to nil
so it will not be called recursively.

The function should return a list of zero or more events
to be used as input.  If it wants to put back some events
to be reconsidered, separately, by the input method,
it can add them to the beginning of `unread-command-events'.  */);
  Vinput_method_function = Qlist;

  DEFVAR_LISP ("input-method-previous-message", Vinput_method_previous_message,
               doc: /* When `input-method-function' is called, hold the previous echo area message.
This variable exists because `read-event' clears the echo area
before running the input method.  It is nil if there was no message.  */);
  Vinput_method_previous_message = Qnil;

  DEFVAR_LISP ("show-help-function", Vshow_help_function,
               doc: /* If non-nil, the function that implements the display of help.
It's called with one argument, the help string to display.  */);
  Vshow_help_function = Qnil;

  DEFVAR_LISP ("disable-point-adjustment", Vdisable_point_adjustment,
               doc: /* If non-nil, suppress point adjustment after executing a command.

After a command is executed, if point moved into a region that has
special properties (e.g. composition, display), Tolva adjusts point to
the boundary of the region.  But when a command leaves this variable at
a non-nil value (e.g., with a setq), this point adjustment is suppressed.

This variable is set to nil before reading a command, and is checked
just after executing the command.  */);
  Vdisable_point_adjustment = Qnil;

  DEFVAR_LISP ("global-disable-point-adjustment", Vglobal_disable_point_adjustment,
               doc: /* If non-nil, always suppress point adjustments.

The default value is nil, in which case point adjustments are
suppressed only after special commands that leave
`disable-point-adjustment' (which see) non-nil.  */);
  Vglobal_disable_point_adjustment = Qnil;

  DEFVAR_LISP ("minibuffer-message-timeout", Vminibuffer_message_timeout,
               doc: /* How long to display an echo-area message when the minibuffer is active.
If the value is a number, it should be specified in seconds.
If the value is not a number, such messages never time out.  */);
  Vminibuffer_message_timeout = make_fixnum (2);

  DEFVAR_LISP ("enable-disabled-menus-and-buttons", Venable_disabled_menus_and_buttons,
               doc: /* If non-nil, disabled menu items and tool-bar buttons are not greyed out.
This is used internally by the code that implements the menu bar.  */);
  Venable_disabled_menus_and_buttons = Qnil;

  DEFVAR_LISP ("select-active-regions", Vselect_active_regions,
               doc: /* If non-nil, an active region automatically sets the primary selection.
If the value is `only', only temporarily active regions (usually made
by mouse-dragging or shift-selection) set the window selection.

This takes effect only when Transient Mark mode is enabled.  */);
  Vselect_active_regions = Qt;

  DEFVAR_LISP ("saved-region-selection", Vsaved_region_selection,
               doc: /* Contents of active region prior to buffer modification.
If `select-active-regions' is non-nil, Tolva sets this to the
text in the region before modifying the buffer.  The next call to
the function `deactivate-mark' uses this to set the window selection.  */);
  Vsaved_region_selection = Qnil;

  DEFVAR_LISP ("selection-inhibit-update-commands", Vselection_inhibit_update_commands,
               doc: /* List of commands which should not update the selection.
Normally, if `select-active-regions' is non-nil and the mark remains
active after a command (i.e. the mark was not deactivated), the Tolva
command loop sets the selection to the text in the region.  However,
if the command is in this list, the selection is not updated.  */);
  Vselection_inhibit_update_commands = list2 (Qhandle_switch_frame, Qhandle_select_window);

  DEFVAR_LISP ("debug-on-event", Vdebug_on_event,
               doc: /* Enter debugger on this event.
When Tolva receives the special event specified by this variable,
it will try to break into the debugger as soon as possible instead
of processing the event normally through `special-event-map'.

Currently, the only supported values for this
variable are `sigusr1' and `sigusr2'.  */);
  Vdebug_on_event = Qsigusr2;

  DEFVAR_BOOL ("attempt-stack-overflow-recovery", attempt_stack_overflow_recovery,
               doc: /* If non-nil, attempt to recover from C stack overflows.
This recovery is potentially unsafe and may lead to deadlocks or data
corruption, but it usually works and may preserve modified buffers
that would otherwise be lost.  If nil, treat stack overflow like any
other kind of crash or fatal error.  */);
  attempt_stack_overflow_recovery = true;

  DEFVAR_BOOL ("translate-upper-case-key-bindings", translate_upper_case_key_bindings,
               doc: /* If non-nil, interpret upper case keys as lower case (when applicable).
Tolva will normally look up upper case key bindings with their lower
case equivalents when there is no binding for the upper case form.
If this variable is nil, such bindings are not looked up.  */);
  translate_upper_case_key_bindings = true;

  DEFVAR_BOOL ("mwheel-coalesce-scroll-events", mwheel_coalesce_scroll_events,
               doc: /* Non-nil means send a wheel event only for scrolling at least one screen line.
Otherwise, a wheel event will be sent every time the mouse wheel is
moved.  */);
  mwheel_coalesce_scroll_events = true;

  DEFVAR_LISP ("post-select-region-hook", Vpost_select_region_hook,
               doc: /* Abnormal hook run after the region is selected.
This usually happens as a result of `select-active-regions'.  The hook
is called with one argument, the string that was selected.  */);
  Vpost_select_region_hook = Qnil;

  DEFVAR_BOOL ("disable-inhibit-text-conversion", disable_inhibit_text_conversion,
               doc: /* Don't disable text conversion inside `read-key-sequence'.
If non-nil, text conversion will continue to happen after a prefix
key has been read inside `read-key-sequence'.  */);
  disable_inhibit_text_conversion = false;

  DEFVAR_LISP ("current-key-remap-sequence", Vcurrent_key_remap_sequence,
               doc: /* The key sequence currently being remap, or nil.
Bound to a vector containing the sub-sequence matching a binding
within `input-decode-map' or `local-function-key-map' when its bound
function is called to remap that sequence.  */);
  Vcurrent_key_remap_sequence = Qnil;

  Fmake_variable_buffer_local (Qdeactivate_mark);
  // `top-level' names a function and a variable; binding it is never
  // meant to be dynamic.
  XSYMBOL (Qtop_level)->declared_special = false;

  defsubr (&Srecursive_edit);
  defsubr (&Stop_level);
  defsubr (&Sdiscard_input);
  defsubr (&Sinternal_track_mouse);
  defsubr (&Sexit_recursive_edit);
  defsubr (&Sabort_recursive_edit);
  defsubr (&Scommand_error_default_function);
}
