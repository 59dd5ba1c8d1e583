// Backtraces read from the binding stack, and the entry into the debugger.

#include "lisp_objects/lisp.h"
#include "lisp_eval/thread.h"
#include "lisp_eval/eval_internal.h"
#include "lisp_eval/bytecode.h"

// ---- Frames ----

// The frames of a thread are walked in its own binding stack and
// byte-code area: those of the current thread, or of one that waits (its
// stacks stay put while it does).

// The innermost real backtrace entry of thread T below index I, or -1.
static ptrdiff_t
real_entry_below (const thread_state *t, ptrdiff_t i)
{
  if (!t->m_specpdl)
    return -1;
  for (i--; i >= 0 && t->m_specpdl[i].hdr.kind != SPECPDL_BACKTRACE; i--)
    ;
  return i;
}

// Whether C's real entry (if any) is older than its frame candidate: a
// real entry at or above the place of the candidate's entry was made after
// the candidate was entered.
static inline bool
real_below_lazy (const thread_state *t, bt_cursor c)
{
  return c.real < 0
         || c.real * ptrdiff_t (sizeof (specpdl_entry)) < bc_frame_offset_from (c.lazy,
                                                                              t->m_specpdl);
}

// Bring C's frame candidate to the innermost frame that can still be
// current: a frame with a real entry stands for no inline call, and every
// inline call below it was made when the binding stack was no higher than
// at its entry, so it is passed once the real entries reach below that.
// A frame standing above the binding stack's top is left over from an
// exit in progress.
static bt_cursor
normalize (const thread_state *t, bt_cursor c)
{
  ptrdiff_t top = (t->m_specpdl ? reinterpret_cast<const char *> (t->m_specpdl_ptr)
                                  - reinterpret_cast<const char *> (t->m_specpdl)
                                : -1);
  while (c.lazy
         && (bc_frame_offset_from (c.lazy, t->m_specpdl) > top
             || (!bc_frame_lazy_p (c.lazy) && real_below_lazy (t, c))))
    c.lazy = bc_frame_below (c.lazy);
  return c;
}

// Whether C's frame is its inline-call frame rather than its real entry.
static inline bool
at_lazy (const thread_state *t, bt_cursor c)
{
  return c.lazy && bc_frame_lazy_p (c.lazy) && real_below_lazy (t, c);
}

static inline bool
at_lazy (bt_cursor c)
{
  return at_lazy (current_thread, c);
}

bool
backtrace_p (bt_cursor c)
{
  return c.real >= 0 || (c.lazy && bc_frame_lazy_p (c.lazy));
}

// The innermost frame of thread T; no frame (backtrace_p false) when
// there is none.
static bt_cursor
backtrace_top_of (thread_state *t)
{
  if (!t->m_specpdl)
    return { -1, nullptr };
  return normalize (t, { real_entry_below (t, t->m_specpdl_ptr - t->m_specpdl),
                         bc_innermost_frame_of (t) });
}

static bt_cursor
backtrace_next_of (const thread_state *t, bt_cursor c)
{
  eassert (backtrace_p (c));
  if (at_lazy (t, c))
    c.lazy = bc_frame_below (c.lazy);
  else
    c.real = real_entry_below (t, c.real);
  return normalize (t, c);
}

bt_cursor
backtrace_top (void)
{
  return backtrace_top_of (current_thread);
}

bt_cursor
backtrace_next (bt_cursor c)
{
  return backtrace_next_of (current_thread, c);
}

lisp_value
backtrace_frame_function (bt_cursor c)
{
  return at_lazy (c) ? bc_lazy_frame_function (c.lazy) : specpdl[c.real].bt.function;
}

// The index of the first binding-stack entry made after C's frame was
// entered; the entries below it (the frame's own real entry included,
// which binds nothing) were made before.
static ptrdiff_t
entries_above (bt_cursor c)
{
  return at_lazy (c) ? bc_frame_offset (c.lazy) / ptrdiff_t (sizeof (specpdl_entry))
                     : c.real + 1;
}

// The frame that BASE designates: nil for the innermost, a function for
// the innermost call of it, or (OFFSET . FUNCTION) to skip OFFSET more.
static bt_cursor
get_backtrace_starting_at (lisp_value base)
{
  bt_cursor c = backtrace_top ();
  if (NILP (base))
    return c;
  intmax_t offset = 0;
  if (CONSP (base) && FIXNUMP (XCAR (base)))
    {
      offset = XFIXNUM (XCAR (base));
      base = XCDR (base);
    }
  lisp_value target = Findirect_function (base, Qt);
  while (backtrace_p (c) && !EQ (target, Findirect_function (backtrace_frame_function (c), Qt)))
    c = backtrace_next (c);
  for (; offset > 0 && backtrace_p (c); offset--)
    c = backtrace_next (c);
  return c;
}

static bt_cursor
get_backtrace_frame (lisp_value nframes, lisp_value base)
{
  CHECK_FIXNAT (nframes);
  bt_cursor c = get_backtrace_starting_at (base);
  for (intmax_t i = XFIXNAT (nframes); backtrace_p (c) && i > 0; i--)
    c = backtrace_next (c);
  return c;
}

// Call FUNCTION with the description (EVALD FUNC ARGS FLAGS) of frame C.
static lisp_value
backtrace_frame_apply (lisp_value function, bt_cursor c)
{
  if (!backtrace_p (c))
    return Qnil;
  if (at_lazy (c))
    {
      bc_frame *f = c.lazy;
      lisp_value flags = (f->entry & BC_DEBUG_ON_EXIT) ? list2 (QCdebug_on_exit, Qt) : Qnil;
      lisp_value args = Flist (bc_lazy_frame_nargs (f), bc_lazy_frame_args (f));
      return call4 (function, Qt, bc_lazy_frame_function (f), args, flags);
    }
  // Allocation may collect, and the collection's own entry may move the
  // binding stack: the entry is found again after each.
  lisp_value flags = specpdl[c.real].hdr.debug_on_exit ? list2 (QCdebug_on_exit, Qt) : Qnil;
  specpdl_entry *pdl = specpdl + c.real;
  if (pdl->bt.nargs == UNEVALLED_ARGS)
    return call4 (function, Qnil, pdl->bt.function, *pdl->bt.args, flags);
  lisp_value args = Flist (pdl->bt.nargs, pdl->bt.args);
  pdl = specpdl + c.real;
  return call4 (function, Qt, pdl->bt.function, args, flags);
}

// Accessors of a real entry, reachable from a native debugger through the
// two data words below.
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
  bt_cursor c = backtrace_top ();
  ptrdiff_t i = 0;
  for (; i < size && backtrace_p (c); i++, c = backtrace_next (c))
    array[i] = backtrace_frame_function (c);
  for (; i < size; i++)
    array[i] = Qnil;
}

lisp_value
backtrace_top_function (void)
{
  bt_cursor c = backtrace_top ();
  return backtrace_p (c) ? backtrace_frame_function (c) : Qnil;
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
  // The cursor holds indices and frames of the byte-code area, which
  // stay put when the call grows and moves the binding stack.
  for (bt_cursor c = get_backtrace_starting_at (base); backtrace_p (c); c = backtrace_next (c))
    backtrace_frame_apply (function, c);
  return Qnil;
}

DEFUN ("backtrace-frame--internal", Fbacktrace_frame_internal, Sbacktrace_frame_internal,
       3, 3, 0,
       doc: /* Call FUNCTION on stack frame NFRAMES away from BASE.  */)
  (lisp_value function, lisp_value nframes, lisp_value base)
{
  return backtrace_frame_apply (function, get_backtrace_frame (nframes, base));
}

DEFUN ("backtrace--frames-from-thread", Fbacktrace__frames_from_thread,
       Sbacktrace__frames_from_thread, 1, 1, 0,
       doc: /* Return the list of backtrace frames from current execution for THREAD.
Each element is (EVALD FUNC . ARGS), innermost first.  A thread that has
ended has none.  */)
  (lisp_value thread)
{
  CHECK_TYPE (PSEUDOVECTORP (thread, PVEC_THREAD), Qthreadp, thread);
  thread_state *t = XTHREAD (thread);
  // Only the current thread runs: another one's stacks stay put while
  // this conses.  The current thread's binding stack may move when a
  // collection grows it, so its entries are found again by index.
  lisp_value frames = Qnil;
  for (bt_cursor c = backtrace_top_of (t); backtrace_p (c); c = backtrace_next_of (t, c))
    {
      lisp_value frame;
      if (at_lazy (t, c))
        {
          bc_frame *f = c.lazy;
          frame = Fcons (Qt, Fcons (bc_lazy_frame_function (f),
                                    Flist (bc_lazy_frame_nargs (f), bc_lazy_frame_args (f))));
        }
      else if (t->m_specpdl[c.real].bt.nargs == UNEVALLED_ARGS)
        {
          specpdl_entry *pdl = t->m_specpdl + c.real;
          frame = Fcons (Qnil, Fcons (pdl->bt.function, *pdl->bt.args));
        }
      else
        {
          specpdl_entry *pdl = t->m_specpdl + c.real;
          lisp_value args = Flist (pdl->bt.nargs, pdl->bt.args);
          pdl = t->m_specpdl + c.real;
          frame = Fcons (Qt, Fcons (pdl->bt.function, args));
        }
      frames = Fcons (frame, frames);
    }
  return Fnreverse (frames);
}

DEFUN ("backtrace-debug", Fbacktrace_debug, Sbacktrace_debug, 2, 3, 0,
       doc: /* Set the debug-on-exit flag of eval frame LEVEL levels down to FLAG.  */)
  (lisp_value level, lisp_value flag, lisp_value base)
{
  CHECK_FIXNUM (level);
  bt_cursor c = get_backtrace_frame (level, base);
  if (!backtrace_p (c))
    ;
  else if (at_lazy (c))
    bc_set_lazy_debug_on_exit (c.lazy, !NILP (flag));
  else
    specpdl[c.real].hdr.debug_on_exit = !NILP (flag);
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
  bt_cursor c = get_backtrace_frame (nframes, base);
  if (!backtrace_p (c))
    error ("Activation frame not found!");
  specpdl_ref count = SPECPDL_INDEX ();
  int distance = int ((specpdl_ptr - specpdl) - entries_above (c));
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
  bt_cursor frame = get_backtrace_frame (nframes, base);
  bt_cursor prevframe = get_backtrace_frame (make_fixnum (XFIXNUM (nframes) - 1), base);
  if (!backtrace_p (prevframe) || !backtrace_p (frame))
    error ("Activation frame not found!");

  // Swapping the entries out leaves the value each binding gave in its
  // old-value slot.  The bindings of FRAME are the entries made after it
  // was entered and before the frame it called.
  int distance = int ((specpdl_ptr - specpdl) - entries_above (frame));
  backtrace_eval_unrewind (distance);
  lisp_value result = Qnil;
  for (specpdl_entry *tmp = specpdl + entries_above (prevframe) - 1;
       tmp >= specpdl + entries_above (frame); tmp--)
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
  defsubr (&Sbacktrace__frames_from_thread);
  defsubr (&Sbacktrace_debug);
  defsubr (&Sbacktrace_eval);
  defsubr (&Sbacktrace__locals);
}
