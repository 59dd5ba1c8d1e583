// Backtraces read from the binding stack, and the entry into the debugger.

#include "lisp_objects/lisp.h"
#include "lisp_eval/thread.h"
#include "lisp_eval/eval_internal.h"

// ---- Frames ----

bool
backtrace_p (specpdl_entry *pdl)
{
  return specpdl && pdl >= specpdl;
}

// The innermost frame, or a pointer below the stack when there is none.
specpdl_entry *
backtrace_top (void)
{
  if (!specpdl)
    return nullptr;
  specpdl_entry *pdl = specpdl_ptr - 1;
  while (backtrace_p (pdl) && pdl->hdr.kind != SPECPDL_BACKTRACE)
    pdl--;
  return pdl;
}

specpdl_entry *
backtrace_next (specpdl_entry *pdl)
{
  pdl--;
  while (backtrace_p (pdl) && pdl->hdr.kind != SPECPDL_BACKTRACE)
    pdl--;
  return pdl;
}

// The frame that BASE designates: nil for the innermost, a function for
// the innermost call of it, or (OFFSET . FUNCTION) to skip OFFSET more.
static specpdl_entry *
get_backtrace_starting_at (lisp_value base)
{
  specpdl_entry *pdl = backtrace_top ();
  if (NILP (base))
    return pdl;
  intmax_t offset = 0;
  if (CONSP (base) && FIXNUMP (XCAR (base)))
    {
      offset = XFIXNUM (XCAR (base));
      base = XCDR (base);
    }
  lisp_value target = Findirect_function (base, Qt);
  while (backtrace_p (pdl) && !EQ (target, Findirect_function (pdl->bt.function, Qt)))
    pdl = backtrace_next (pdl);
  for (; offset > 0 && backtrace_p (pdl); offset--)
    pdl = backtrace_next (pdl);
  return pdl;
}

static specpdl_entry *
get_backtrace_frame (lisp_value nframes, lisp_value base)
{
  CHECK_FIXNAT (nframes);
  specpdl_entry *pdl = get_backtrace_starting_at (base);
  for (intmax_t i = XFIXNAT (nframes); backtrace_p (pdl) && i > 0; i--)
    pdl = backtrace_next (pdl);
  return pdl;
}

// Call FUNCTION with the description (EVALD FUNC ARGS FLAGS) of frame PDL.
static lisp_value
backtrace_frame_apply (lisp_value function, specpdl_entry *pdl)
{
  if (!backtrace_p (pdl))
    return Qnil;
  lisp_value flags = pdl->hdr.debug_on_exit ? list2 (QCdebug_on_exit, Qt) : Qnil;
  if (pdl->bt.nargs == UNEVALLED_ARGS)
    return call4 (function, Qnil, pdl->bt.function, *pdl->bt.args, flags);
  lisp_value args = Flist (pdl->bt.nargs, pdl->bt.args);
  return call4 (function, Qt, pdl->bt.function, args, flags);
}

// Accessors of a frame, reachable from a native debugger through the two
// data words below.
static lisp_value
backtrace_function_body (specpdl_entry *pdl)
{
  return pdl->bt.function;
}

static lisp_value *
backtrace_args_body (specpdl_entry *pdl)
{
  return pdl->bt.args;
}

lisp_value (*const backtrace_function) (specpdl_entry *) = backtrace_function_body;
lisp_value *(*const backtrace_args) (specpdl_entry *) = backtrace_args_body;

void
get_backtrace (lisp_value *array, ptrdiff_t size)
{
  specpdl_entry *pdl = backtrace_top ();
  ptrdiff_t i = 0;
  for (; i < size && backtrace_p (pdl); i++, pdl = backtrace_next (pdl))
    array[i] = pdl->bt.function;
  for (; i < size; i++)
    array[i] = Qnil;
}

lisp_value
backtrace_top_function (void)
{
  specpdl_entry *pdl = backtrace_top ();
  return backtrace_p (pdl) ? pdl->bt.function : Qnil;
}

// ---- The debugger ----

// Call the debugger with the argument list ARG.
lisp_value
call_debugger (lisp_value arg)
{
  specpdl_ref count = SPECPDL_INDEX ();
  max_ensure_room (100);
  debug_on_next_call = false;
  lisp_value events = find_symbol_value (Qnum_nonmacro_input_events);
  when_entered_debugger = FIXNUMP (events) ? XFIXNUM (events) : 0;

  specbind (Qdebugger_may_continue, Qt);
  specbind (Qinhibit_redisplay, Qnil);
  specbind (Qinhibit_debugger, Qt);
  specbind (Qinhibit_changing_match_data, Qnil);

  lisp_value val = apply1 (Vdebugger, arg);
  return unbind_to (count, val);
}

// Mark the frame at COUNT to be debugged on exit and enter the debugger
// with (CODE).
void
do_debug_on_call (lisp_value code, specpdl_ref count)
{
  debug_on_next_call = false;
  specpdl_ref_to_ptr (count)->hdr.debug_on_exit = true;
  call_debugger (list1 (code));
}

// ---- Lisp primitives ----

DEFUN ("mapbacktrace", Fmapbacktrace, Smapbacktrace, 1, 2, 0,
       doc: /* Call FUNCTION for each frame in backtrace.
FUNCTION is called with (EVALD FUNC ARGS FLAGS).  */)
  (lisp_value function, lisp_value base)
{
  specpdl_entry *pdl = get_backtrace_starting_at (base);
  while (backtrace_p (pdl))
    {
      // The call may grow and move the stack; keep the index instead.
      ptrdiff_t i = pdl - specpdl;
      backtrace_frame_apply (function, pdl);
      pdl = backtrace_next (specpdl + i);
    }
  return Qnil;
}

DEFUN ("backtrace-frame--internal", Fbacktrace_frame_internal, Sbacktrace_frame_internal,
       3, 3, 0,
       doc: /* Call FUNCTION on stack frame NFRAMES away from BASE.  */)
  (lisp_value function, lisp_value nframes, lisp_value base)
{
  return backtrace_frame_apply (function, get_backtrace_frame (nframes, base));
}

DEFUN ("backtrace-debug", Fbacktrace_debug, Sbacktrace_debug, 2, 3, 0,
       doc: /* Set the debug-on-exit flag of eval frame LEVEL levels down to FLAG.  */)
  (lisp_value level, lisp_value flag, lisp_value base)
{
  CHECK_FIXNUM (level);
  specpdl_entry *pdl = get_backtrace_frame (level, base);
  if (backtrace_p (pdl))
    pdl->hdr.debug_on_exit = !NILP (flag);
  return flag;
}

static void
backtrace_eval_unrewind (int distance)
{
  specpdl_unrewind (specpdl_ptr, distance, false);
}

DEFUN ("backtrace-eval", Fbacktrace_eval, Sbacktrace_eval, 2, 3, 0,
       doc: /* Evaluate EXP in the context of some activation frame.
NFRAMES and BASE specify the activation frame to use, as in `backtrace-frame'.  */)
  (lisp_value exp, lisp_value nframes, lisp_value base)
{
  specpdl_entry *pdl = get_backtrace_frame (nframes, base);
  if (!backtrace_p (pdl))
    error ("Activation frame not found!");
  specpdl_ref count = SPECPDL_INDEX ();
  int distance = int (specpdl_ptr - pdl);
  // Show the state the frame was entered in, and put it back afterwards.
  backtrace_eval_unrewind (distance);
  record_unwind_protect_int (backtrace_eval_unrewind, -distance);
  return unbind_to (count, eval_sub (exp));
}

DEFUN ("backtrace--locals", Fbacktrace__locals, Sbacktrace__locals, 1, 2, 0,
       doc: /* Return names and values of local variables of a stack frame.
NFRAMES and BASE specify the activation frame to use, as in `backtrace-frame'.  */)
  (lisp_value nframes, lisp_value base)
{
  specpdl_entry *frame = get_backtrace_frame (nframes, base);
  specpdl_entry *prevframe = get_backtrace_frame (make_fixnum (XFIXNUM (nframes) - 1), base);
  if (!backtrace_p (prevframe) || !backtrace_p (frame))
    error ("Activation frame not found!");

  // Swapping the entries out leaves the value each binding gave in its
  // old-value slot.
  int distance = int (specpdl_ptr - frame);
  backtrace_eval_unrewind (distance);
  lisp_value result = Qnil;
  for (specpdl_entry *tmp = prevframe; tmp > frame; tmp--)
    switch (tmp->hdr.kind)
      {
      case SPECPDL_LET:
      case SPECPDL_LET_DEFAULT:
      case SPECPDL_LET_LOCAL:
        {
          lisp_value sym = tmp->let.symbol;
          lisp_value val = tmp->let.old_value;
          if (BASE_EQ (sym, Qinternal_interpreter_environment))
            {
              for (lisp_value env = val; CONSP (env); env = XCDR (env))
                {
                  lisp_value binding = XCAR (env);
                  if (CONSP (binding))
                    result = Fcons (Fcons (XCAR (binding), XCDR (binding)), result);
                }
            }
          else
            result = Fcons (Fcons (sym, val), result);
        }
        break;
      default:
        break;
      }
  backtrace_eval_unrewind (-distance);
  return result;
}

void
eval_register_debugging (void)
{
  DEFSYM (QCdebug_on_exit, ":debug-on-exit");
  DEFSYM (Qdebugger_may_continue, "debugger-may-continue");
  DEFSYM (Qinhibit_redisplay, "inhibit-redisplay");
  DEFSYM (Qinhibit_debugger, "inhibit-debugger");
  DEFSYM (Qinhibit_changing_match_data, "inhibit-changing-match-data");

  defsubr (&Smapbacktrace);
  defsubr (&Sbacktrace_frame_internal);
  defsubr (&Sbacktrace_debug);
  defsubr (&Sbacktrace_eval);
  defsubr (&Sbacktrace__locals);
}
