// The list evaluator's own steps, inline, that its quick paths repeat
// (eval*.cpp): variable lookup, frames and their backtrace entries, calls
// of primitives, and eval_form, the evaluator of a form.
#pragma once

#include <alloca.h>
#include <atomic>

#include "lisp_objects/lisp.h"
#include "lisp_objects/alloc.h"
#include "lisp_eval/eval_internal.h"
#include "lisp_eval/eval_inline.h"
#include "lisp_eval/eval_lexenv.h"
#include "lisp_eval/thread.h"

// The binding of SYM in the lexical environment ENV, or nil.
inline lisp_value
lex_assq (lisp_value sym, lisp_value env)
{
  for (; CONSP (env); env = XCDR (env))
    {
      lisp_value elt = XCAR (env);
      if (CONSP (elt) && EQ (XCAR (elt), sym))
        return elt;
    }
  return Qnil;
}

// lex_assq of the bare symbol SYM in the current lexical environment,
// with EQ reduced to identity.
inline lisp_value
bare_lex_binding (lisp_value sym)
{
  for (lisp_value env = Vinternal_interpreter_environment; CONSP (env); env = XCDR (env))
    {
      lisp_value elt = XCAR (env);
      if (CONSP (elt) && XCAR (elt) == sym)
        return elt;
    }
  return Qnil;
}

// Library functions that the core calls by name at every command or
// keystroke would cost more interpreted than the rest of the work.  The
// library marks the definition it gives each (the symbol's
// `command-loop--known-definition' property); while a name still holds
// that definition, the core does the same work natively.

// Whether SYM holds the definition its library marked as known.
bool holds_known_definition (lisp_value sym);

// Call ARGS[0] on the other NARGS - 1 values at ARGS; while it holds its
// known definition, WORK does that work on them instead, in the frame a
// call would have, for backtraces and the depth limit.  When anything a
// call checks on entry is due (a collection, a quit, the debugger) the
// call is made.
void call_known_definition (lisp_value (*work) (lisp_value *), ptrdiff_t nargs,
                            lisp_value *args);

// Push a backtrace entry for a call of FUNCTION on the NARGS values at ARGS
// (or on the argument forms, with UNEVALLED_ARGS); where it is.
[[gnu::always_inline]] inline specpdl_ref
record_in_backtrace (lisp_value function, lisp_value *args, ptrdiff_t nargs)
{
  thread_state *self = current_thread;
  specpdl_entry *p = self->m_specpdl_ptr;
  // specpdl_ptr_to_ref, on the thread already at hand.
  specpdl_ref count = { reinterpret_cast<char *> (p)
                        - reinterpret_cast<char *> (self->m_specpdl) };
  p->bt.kind = SPECPDL_BACKTRACE;
  p->hdr.debug_on_exit = false;
  p->bt.function = function;
  p->bt.args = args;
  p->bt.nargs = nargs;
  self->stack_top = args;
  // A profiler sample (a signal handler) reads the entry once the top
  // covers it: the entry is written first.
  std::atomic_signal_fence (std::memory_order_release);
  // grow_specpdl, on the thread already at hand.
  self->m_specpdl_ptr = p + 1;
  if (__builtin_expect (p + 1 == self->m_specpdl_end, false))
    grow_specpdl_or_undo ();
  return count;
}

// Point the backtrace entry at COUNT at the NARGS argument values at ARGS.
[[gnu::always_inline]] inline void
set_backtrace_args (specpdl_ref count, lisp_value *args, ptrdiff_t nargs)
{
  specpdl_entry *p = specpdl_ref_to_ptr (count);
  p->bt.args = args;
  p->bt.nargs = nargs;
}

// Leave the frame whose backtrace entry is at COUNT, returning VAL (or what
// the debugger makes of it when the frame asked to be debugged on exit).
[[gnu::always_inline]] inline lisp_value
exit_frame (specpdl_ref count, lisp_value val)
{
  thread_state *self = current_thread;
  self->m_lisp_eval_depth--;
  specpdl_entry *entry = specpdl_ref_to_ptr (count);
  if (__builtin_expect (entry->hdr.debug_on_exit, false))
    {
      val = call_debugger (list2 (Qexit, val));
      entry = specpdl_ref_to_ptr (count);
    }
  if (self->m_specpdl_ptr == entry + 1)
    self->m_specpdl_ptr = entry;
  else
    unbind_to (count, val);
  return val;
}

// Calls of FN on one value at a time, as the mapping primitives make them.
// When FN is, or names, a primitive of one argument, a call enters it
// directly, in the frame a call has; while anything is due at a call's
// entry, or once the name holds another definition, calls go through
// Ffuncall.
class unary_calls
{
public:
  explicit unary_calls (lisp_value fn)
    : fn_ (fn), def_ (BARE_SYMBOL_P (fn) && !NILP (fn) ? XBARE_SYMBOL (fn)->function : fn)
  {
    if (SUBRP (def_) && XSUBR (def_)->min_args <= 1 && XSUBR (def_)->max_args == 1)
      a1_ = XSUBR (def_)->function.a1;
  }

  [[gnu::always_inline]] lisp_value
  operator() (lisp_value arg)
  {
    if (!a1_ || hand_back_due () || (BARE_SYMBOL_P (fn_) && function_cell_moved (fn_, def_)))
      {
        lisp_value args[] = { fn_, arg };
        return Ffuncall (2, args);
      }
    enter_eval_level ();
    specpdl_ref count = record_in_backtrace (fn_, &arg, 1);
    return exit_frame (count, a1_ (arg));
  }

private:
  lisp_value fn_, def_;
  lisp_value (*a1_) (lisp_value) = nullptr;
};

// Storage for N argument values: the machine stack up to the usual
// allowance, else a zeroed heap array freed by the binding stack.
constexpr ptrdiff_t MAX_STACK_ARGS = 2048;

#define ALLOCATE_ARGS(ptr, n)                                                  \
  do {                                                                         \
    if ((n) <= MAX_STACK_ARGS)                                                 \
      (ptr) = static_cast<lisp_value *> (alloca ((n) * sizeof (lisp_value)));  \
    else                                                                       \
      {                                                                        \
        (ptr) = static_cast<lisp_value *> (xzalloc ((n) * sizeof (lisp_value))); \
        record_unwind_protect_array ((ptr), (n));                              \
      }                                                                        \
  } while (false)

// The value of the variable SYM (bare) in the current lexical environment.
[[gnu::always_inline]] inline lisp_value
eval_symbol (lisp_value sym)
{
  lisp_value env = Vinternal_interpreter_environment;
  if (!symbols_with_pos_enabled)
    {
      for (; CONSP (env); env = XCDR (env))
        {
          lisp_value elt = XCAR (env);
          if (CONSP (elt) && XCAR (elt) == sym)
            return XCDR (elt);
        }
    }
  else
    {
      lisp_value binding = lex_assq (sym, env);
      if (CONSP (binding))
        return XCDR (binding);
    }
  lisp_symbol *s = XBARE_SYMBOL (sym);
  if (s->redirect == SYMBOL_PLAINVAL)
    {
      lisp_value v = s->val.value;
      if (__builtin_expect (!BASE_EQ (v, Qunbound), true))
        return v;
      xsignal1 (Qvoid_variable, sym);
    }
  return Fsymbol_value (sym);
}

// The list evaluator's calls (eval.cpp): the call form FORM in full, and
// in the frame that its head's function cell calls for (a special form
// SUBR, `if', a primitive SUBR, a closure FUN) when the debugger is not
// due on it.
lisp_value eval_call (lisp_value form);
lisp_value eval_special_form (lisp_subr *subr, lisp_value form);
lisp_value eval_if_form (lisp_value form);
lisp_value eval_subr_form (lisp_subr *subr, lisp_value form);
lisp_value eval_closure_form (lisp_value fun, lisp_value form);

// Call the closure or module function FUN with the NUMARGS values at
// ARGVALS and leave the frame whose backtrace entry is at COUNT.  ARGVALS,
// in the caller's frame, holds the values as long as the backtrace entry
// points at them.
lisp_value call_closure_on_values (lisp_value fun, ptrdiff_t numargs, specpdl_ref count,
                                   lisp_value *argvals);

// eval_sub, inline for the evaluator's own loops: variables and constants
// are handled here, calls in eval_call.
[[gnu::always_inline]] inline lisp_value
eval_form (lisp_value form)
{
  if (CONSP (form))
    {
      lisp_value head = XCAR (form);
      if (BARE_SYMBOL_P (head))
        {
          lisp_value fn = XBARE_SYMBOL (head)->function;
          if (SUBRP (fn))
            {
              lisp_subr *subr = XSUBR (fn);
              lisp_value val;
              if (subr->inline_op && eval_inline_call (subr, XCDR (form), &val))
                return val;
              if (!debug_on_next_call)
                return (subr->max_args != UNEVALLED ? eval_subr_form (subr, form)
                        : subr == &Sif ? eval_if_form (form)
                        : eval_special_form (subr, form));
            }
          else if (CLOSUREP (fn) && !debug_on_next_call)
            return eval_closure_form (fn, form);
        }
      return eval_call (form);
    }
  if (BARE_SYMBOL_P (form))
    return eval_symbol (form);
  if (__builtin_expect (SYMBOL_WITH_POS_P (form) && symbols_with_pos_enabled, false))
    {
      lisp_value binding = lex_assq (form, Vinternal_interpreter_environment);
      return CONSP (binding) ? XCDR (binding) : Fsymbol_value (form);
    }
  return form;
}

// The number of arguments in the argument list ARGS of a call: a short
// proper list is counted inline, anything else checked in full.
inline ptrdiff_t
count_args (lisp_value args)
{
  ptrdiff_t n = 0;
  lisp_value tail = args;
  for (; CONSP (tail) && n < 64; tail = XCDR (tail))
    n++;
  if (__builtin_expect (!NILP (tail), false))
    return eval_list_length (args);
  return n;
}

// Evaluate the forms of BODY in turn; the last value.
inline lisp_value
progn_inline (lisp_value body)
{
  lisp_value val = Qnil;
  for (; CONSP (body); body = XCDR (body))
    val = eval_form (XCAR (body));
  return val;
}

// unbind_to, with the common case of a closure call inline: only the
// lexical environment to restore.
inline lisp_value
unbind_lexenv_to (specpdl_ref count, lisp_value val)
{
  specpdl_entry *target = specpdl_ref_to_ptr (count);
  specpdl_entry *top = specpdl_ptr;
  if (top == target + 1 && target->hdr.kind == SPECPDL_LET
      && BASE_EQ (target->let.symbol, Qinternal_interpreter_environment))
    {
      Vinternal_interpreter_environment = target->let.old_value;
      specpdl_ptr = target;
      return val;
    }
  return unbind_to (count, val);
}

// The body of `if' on its argument list ARGS, inline where the evaluator
// meets `if' itself.
[[gnu::always_inline]] inline lisp_value
eval_if (lisp_value args)
{
  lisp_value cond = eval_form (XCAR (args));
  lisp_value rest = XCDR (args);
  if (__builtin_expect (!CONSP (rest), false))
    return NILP (cond) ? progn_inline (Fcdr (rest)) : eval_form (Fcar (rest));
  if (!NILP (cond))
    return eval_form (XCAR (rest));
  lisp_value else_forms = XCDR (rest);
  // The usual else part is one form.
  if (CONSP (else_forms) && NILP (XCDR (else_forms)))
    return eval_form (XCAR (else_forms));
  return progn_inline (else_forms);
}

// The number of elements of LIST when it is a proper list of at most
// SUBR_MAX_ARGS, else -1.
inline int
short_list_length (lisp_value list)
{
  int n = 0;
  for (; CONSP (list); list = XCDR (list))
    if (++n > SUBR_MAX_ARGS)
      return -1;
  return NILP (list) ? n : -1;
}

// Enter one more evaluation level and record the call form FORM in the
// backtrace; *ARGS gets its argument forms, and must live as long as the
// frame, since the backtrace entry points at it.
inline specpdl_ref
enter_form_frame (lisp_value form, lisp_value *args)
{
  enter_eval_level ();
  *args = XCDR (form);
  if (!LISTP (*args))
    wrong_type_argument (Qlistp, *args);
  return record_in_backtrace (XCAR (form), args, UNEVALLED_ARGS);
}

// enter_form_frame for FORM, a call form known to be a proper list, when
// the caller made sure that the checks of enter_eval_level pass.
[[gnu::always_inline]] inline specpdl_ref
enter_form_frame_in_room (lisp_value form, lisp_value *args)
{
  lisp_eval_depth++;
  *args = XCDR (form);
  return record_in_backtrace (XCAR (form), args, UNEVALLED_ARGS);
}

// enter_form_frame_in_room for the form OUTER and then for the form INNER
// (*OUTER_ARGS and *INNER_ARGS get their argument forms), when nothing
// would run between the two: both entries written at once.  Where the
// first is.
[[gnu::always_inline]] inline specpdl_ref
enter_form_frames_in_room (lisp_value outer, lisp_value *outer_args, lisp_value inner,
                           lisp_value *inner_args)
{
  thread_state *self = current_thread;
  specpdl_entry *p = self->m_specpdl_ptr;
  if (__builtin_expect (p + 2 >= self->m_specpdl_end, false))
    {
      // Near the end of the stack, which may have to grow: one by one.
      specpdl_ref count = enter_form_frame_in_room (outer, outer_args);
      enter_form_frame_in_room (inner, inner_args);
      return count;
    }
  specpdl_ref count = { reinterpret_cast<char *> (p)
                        - reinterpret_cast<char *> (self->m_specpdl) };
  self->m_lisp_eval_depth += 2;
  *outer_args = XCDR (outer);
  *inner_args = XCDR (inner);
  p[0].bt.kind = SPECPDL_BACKTRACE;
  p[0].hdr.debug_on_exit = false;
  p[0].bt.function = XCAR (outer);
  p[0].bt.args = outer_args;
  p[0].bt.nargs = UNEVALLED_ARGS;
  p[1].bt.kind = SPECPDL_BACKTRACE;
  p[1].hdr.debug_on_exit = false;
  p[1].bt.function = XCAR (inner);
  p[1].bt.args = inner_args;
  p[1].bt.nargs = UNEVALLED_ARGS;
  self->stack_top = inner_args;
  // A profiler sample reads the entries once the top covers them.
  std::atomic_signal_fence (std::memory_order_release);
  self->m_specpdl_ptr = p + 2;
  return count;
}

// exit_frame for the two frames that enter_form_frames_in_room entered at
// COUNT, the inner one first: both left at once when they are all that is
// left above COUNT and neither asked to be debugged on exit.
[[gnu::always_inline]] inline lisp_value
exit_frames (specpdl_ref count, lisp_value val)
{
  thread_state *self = current_thread;
  specpdl_entry *entry = specpdl_ref_to_ptr (count);
  if (__builtin_expect (self->m_specpdl_ptr == entry + 2
                        && !(entry[0].hdr.debug_on_exit | entry[1].hdr.debug_on_exit), true))
    {
      self->m_lisp_eval_depth -= 2;
      self->m_specpdl_ptr = entry;
      return val;
    }
  val = exit_frame ({ count.bytes + ptrdiff_t (sizeof (specpdl_entry)) }, val);
  return exit_frame (count, val);
}

// The value of the call (FN A B) for a primitive FN of any number of
// arguments and fixnums A and B, when FN is one of the arithmetic or
// comparison primitives whose result needs no more than the two numbers;
// else Qunbound.  The result is the one FN itself would give.
inline lisp_value
fixnum_binary_op (lisp_value (*fn) (ptrdiff_t, lisp_value *), lisp_value a, lisp_value b)
{
  intmax_t x = XFIXNUM (a), y = XFIXNUM (b);
  if (fn == Fplus)
    return make_int (x + y);
  if (fn == Fminus)
    return make_int (x - y);
  if (fn == Flss)
    return x < y ? Qt : Qnil;
  if (fn == Fgtr)
    return x > y ? Qt : Qnil;
  if (fn == Fleq)
    return x <= y ? Qt : Qnil;
  if (fn == Fgeq)
    return x >= y ? Qt : Qnil;
  if (fn == Feqlsign)
    return x == y ? Qt : Qnil;
  return Qunbound;
}

// Signal wrong-number-of-arguments for a call of ORIGINAL_FUN, the
// primitive SUBR, with NUMARGS arguments that SUBR does not take.
inline void
check_subr_arity (lisp_subr *subr, lisp_value original_fun, ptrdiff_t numargs)
{
  int maxargs = subr->max_args;
  if (numargs < subr->min_args || (maxargs >= 0 && maxargs < numargs))
    xsignal2 (Qwrong_number_of_arguments, original_fun, make_fixnum (numargs));
}

// Call the primitive SUBR, which evaluates its arguments and takes
// NUMARGS (at most SUBR_MAX_ARGS) of them, on the values that NEXT_ARG
// gives in turn, and leave the frame whose backtrace entry is at COUNT.
// ARGVALS, in the caller's frame, holds the values as long as the
// backtrace entry points at them.
template <typename NEXT_ARG>
[[gnu::always_inline]] inline lisp_value
call_subr_on_values (lisp_subr *subr, ptrdiff_t numargs, specpdl_ref count,
                     lisp_value *argvals, NEXT_ARG next_arg)
{
  eassert (numargs <= SUBR_MAX_ARGS);
  int maxargs = subr->max_args;
  lisp_value val;
  if (maxargs == MANY || maxargs > SUBR_MAX_ARGS)
    {
      for (ptrdiff_t i = 0; i < numargs; i++)
        argvals[i] = next_arg ();
      set_backtrace_args (count, argvals, numargs);
      val = Qunbound;
      if (numargs == 2 && FIXNUMP (argvals[0]) && FIXNUMP (argvals[1]) && !fast_paths_off)
        val = fixnum_binary_op (subr->function.aMANY, argvals[0], argvals[1]);
      if (BASE_EQ (val, Qunbound))
        val = subr->function.aMANY (numargs, argvals);
    }
  else
    {
      for (int i = 0; i < maxargs; i++)
        argvals[i] = i < numargs ? next_arg () : Qnil;
      set_backtrace_args (count, argvals, numargs);
      lisp_value *a = argvals;
      switch (maxargs)
        {
        case 0: val = subr->function.a0 (); break;
        case 1:
          // 1+ and 1- of a fixnum, as the primitives compute them.
          if (FIXNUMP (a[0]) && subr->function.a1 == Fadd1 && !fast_paths_off)
            val = make_int (XFIXNUM (a[0]) + 1);
          else if (FIXNUMP (a[0]) && subr->function.a1 == Fsub1 && !fast_paths_off)
            val = make_int (XFIXNUM (a[0]) - 1);
          else
            val = subr->function.a1 (a[0]);
          break;
        case 2: val = subr->function.a2 (a[0], a[1]); break;
        case 3: val = subr->function.a3 (a[0], a[1], a[2]); break;
        case 4: val = subr->function.a4 (a[0], a[1], a[2], a[3]); break;
        case 5: val = subr->function.a5 (a[0], a[1], a[2], a[3], a[4]); break;
        case 6: val = subr->function.a6 (a[0], a[1], a[2], a[3], a[4], a[5]); break;
        case 7:
          val = subr->function.a7 (a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
          break;
        case 8:
          val = subr->function.a8 (a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
          break;
        default:
          tolva_abort ();
        }
    }
  return exit_frame (count, val);
}
