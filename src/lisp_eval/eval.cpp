// The interpreter's list evaluator: eval_sub, funcall, apply and
// funcall_lambda.  Its quick paths live beside it: primitives computed
// inline (eval_inline.cpp), closure bodies run by trees (eval_tree_*.cpp)
// and loops computed inline (eval_loop.cpp), each handing back to the
// full path here whenever hand_back_due says so.  The special forms are in
// eval_forms.cpp, the binding stack in eval_specpdl.cpp, handlers and
// signals in eval_signal.cpp; syms_of_eval registers them all.

#include <alloca.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lisp_objects/lisp.h"
#include "lisp_objects/alloc.h"
#include "lisp_objects/alloc_gc.h"
#include "lisp_eval/thread.h"
#include "buffers/buffer.h"
#include "lisp_eval/eval_internal.h"
#include "lisp_eval/eval_inline.h"
#include "lisp_eval/eval_frames.h"
#include "lisp_eval/eval_lexenv.h"
#include "lisp_eval/eval_tree.h"
#include "lisp_eval/module.h"

lisp_value Vautoload_queue;
lisp_value Vrun_hooks;
lisp_value pending_funcalls;
lisp_value Vsignaling_function;
lisp_value Qcatch_all_memory_full;
// The list (t): the lexical environment with no variables yet.
static lisp_value list_of_t;

// The pool of environment cells (see eval_lexenv.h).
lisp_value lexenv_pool;
ptrdiff_t lexenv_pool_size;
uintmax_t lexenv_captures;

bool fast_paths_off;

void
init_fast_paths (void)
{
  const char *off = getenv ("TOLVA_NO_FAST_EVAL");
  fast_paths_off = off && strcmp (off, "1") == 0;
}

// ---- The evaluator ----

// The number of elements of LIST; a dotted list signals `listp' and a
// circular one `circular-list'.
ptrdiff_t
eval_list_length (lisp_value list)
{
  ptrdiff_t n = 0;
  lisp_value tortoise = list;
  ptrdiff_t power = 2, lambda = 0;
  for (lisp_value tail = list; CONSP (tail); tail = XCDR (tail))
    {
      n++;
      // Brent's cycle detection: the tortoise jumps to the hare at powers
      // of two.
      if (++lambda == power)
        {
          tortoise = tail;
          power <<= 1;
          lambda = 0;
        }
      else if (BASE_EQ (XCDR (tail), tortoise))
        circular_list (list);
      if (!CONSP (XCDR (tail)) && !NILP (XCDR (tail)))
        wrong_type_argument (Qlistp, list);
    }
  if (!CONSP (list) && !NILP (list))
    wrong_type_argument (Qlistp, list);
  return n;
}

static lisp_value apply_lambda (lisp_value fun, lisp_value args, specpdl_ref count);

// Expand the macro call ORIGINAL_ARGS with EXPANDER and evaluate the result.
[[gnu::noinline]] static lisp_value
eval_macro_call (lisp_value expander, lisp_value original_args)
{
  specpdl_ref count1 = specpdl_index_now ();
  specbind (Qlexical_binding, NILP (Vinternal_interpreter_environment) ? Qnil : Qt);
  lisp_value old_dynvars = find_symbol_value (Qmacroexp__dynvars);
  if (BASE_EQ (old_dynvars, Qunbound))
    old_dynvars = Qnil;
  lisp_value dynvars = old_dynvars;
  for (lisp_value p = Vinternal_interpreter_environment; CONSP (p); p = XCDR (p))
    if (SYMBOLP (XCAR (p)))
      dynvars = Fcons (XCAR (p), dynvars);
  if (!BASE_EQ (dynvars, old_dynvars))
    specbind (Qmacroexp__dynvars, dynvars);
  lisp_value exp = apply1 (expander, original_args);
  exp = unbind_to (count1, exp);
  return eval_sub (exp);
}

// Evaluate the NUMARGS (more than SUBR_MAX_ARGS) argument forms ARGS of
// the frame at COUNT, call FUN with them (a closure, or the primitive SUBR)
// and leave the frame.  Kept apart so that the common calls need no
// variable-sized storage.
[[gnu::noinline]] static lisp_value
eval_many_args_and_call (lisp_value fun, lisp_subr *subr, lisp_value args, ptrdiff_t numargs,
                         specpdl_ref count)
{
  lisp_value *vals;
  ALLOCATE_ARGS (vals, numargs);
  for (ptrdiff_t i = 0; i < numargs; i++)
    {
      vals[i] = eval_form (XCAR (args));
      args = XCDR (args);
    }
  set_backtrace_args (count, vals, numargs);
  lisp_value val = (subr ? subr->function.aMANY (numargs, vals)
                    : funcall_lambda (fun, numargs, vals));
  return exit_frame (count, val);
}

// The head symbol of FUN, a list to be called for ORIGINAL_FUN; signals
// void-function for nil and invalid-function for anything else callable
// in no way.
static inline lisp_value
function_list_head (lisp_value fun, lisp_value original_fun)
{
  if (NILP (fun))
    xsignal1 (Qvoid_function, original_fun);
  if (!CONSP (fun))
    xsignal1 (Qinvalid_function, original_fun);
  lisp_value funcar = XCAR (fun);
  if (!SYMBOLP (funcar))
    xsignal1 (Qinvalid_function, original_fun);
  return funcar;
}

// Do what is pending before a form is evaluated (a quit, a signal, a
// collection); return whether there was any, since Lisp may have run.
static inline bool
did_pending_work (void)
{
  if (__builtin_expect (consing_until_gc < 0 || !NILP (Vquit_flag) || pending_signals, false))
    {
      eval_maybe_quit ();
      eval_maybe_gc ();
      return true;
    }
  return false;
}

// Evaluate FORM, a call of the special form SUBR found in the function
// cell of FORM's head symbol, when the debugger is not due on this call:
// eval_call's work for that case alone, with the same frame.
[[gnu::noinline]] lisp_value
eval_special_form (lisp_subr *subr, lisp_value form)
{
  eassert (subr->max_args == UNEVALLED && CONSP (form));
  if (did_pending_work () || fast_paths_off)
    // Lisp may have run: the head may name something else now.
    return eval_call (form);
  lisp_value original_fun = XCAR (form);
  lisp_value original_args;
  specpdl_ref count = enter_form_frame (form, &original_args);
  ptrdiff_t numargs = count_args (original_args);
  if (numargs < subr->min_args)
    xsignal2 (Qwrong_number_of_arguments, original_fun, make_fixnum (numargs));
  // `if', the most frequent, is evaluated here without a call.
  lisp_value val = (subr == &Sif ? eval_if (original_args)
                    : subr->function.a1 (original_args));
  return exit_frame (count, val);
}

// The value of the condition form FORM of an `if' into *VAL, when it is a
// simple operand or a call of a primitive with no effect computed inline
// (within the frame of `if', at the second level); otherwise false, having
// done nothing.
static inline bool
if_condition_inline (lisp_value form, lisp_value *val)
{
  if (!CONSP (form) || XCAR (form) == Qquote)
    return simple_operand (form, val);
  uint8_t op = operand_call_op (form);
  return op && inline_fns_level2[op] (XCDR (form), val);
}

// Evaluate FORM, a call of `if' found in the function cell of its head
// symbol, when the debugger is not due on this call.  A condition that
// if_condition_inline computes is computed before the frame of `if' is
// pushed, since nothing could see that frame meanwhile; when the branch
// taken is then a variable or a constant, the frame is not pushed at all.
// Otherwise eval_special_form's work, with the same frame.
[[gnu::noinline]] lisp_value
eval_if_form (lisp_value form)
{
  eassert (CONSP (form) && XBARE_SYMBOL (XCAR (form))->function
                           == make_lisp_ptr (&Sif, Lisp_Vectorlike));
  lisp_value args = XCDR (form);
  // (if COND THEN [ELSE]): a proper list of two or three forms.
  if (!CONSP (args) || !CONSP (XCDR (args)) || fast_paths_off)
    return eval_special_form (&Sif, form);
  lisp_value rest = XCDR (args);
  lisp_value else_forms = XCDR (rest);
  if (!NILP (else_forms) && !(CONSP (else_forms) && NILP (XCDR (else_forms))))
    return eval_special_form (&Sif, form);
  lisp_value cond;
  if (!if_condition_inline (XCAR (args), &cond) || !inline_entry_clear (1 + QUOTE_LEVEL))
    return eval_special_form (&Sif, form);
  lisp_value branch = !NILP (cond) ? XCAR (rest) : CONSP (else_forms) ? XCAR (else_forms) : Qnil;
  lisp_value val;
  if ((!CONSP (branch) || XCAR (branch) == Qquote) && simple_operand (branch, &val))
    return val;
  if (did_pending_work () || fast_paths_off)
    // Lisp may have run: the head may name something else now.
    return eval_call (form);
  lisp_value original_args;
  specpdl_ref count = enter_form_frame (form, &original_args);
  val = eval_form (branch);
  return exit_frame (count, val);
}

// Evaluate the first N forms of the list FORMS into ARGVALS.
[[gnu::always_inline]] static inline void
eval_forms_into (lisp_value forms, ptrdiff_t n, lisp_value *argvals)
{
  for (ptrdiff_t i = 0; i < n; i++)
    {
      argvals[i] = eval_form (XCAR (forms));
      forms = XCDR (forms);
    }
}

// Evaluate the argument forms ORIGINAL_ARGS of a call of ORIGINAL_FUN, a
// primitive SUBR that evaluates its arguments, call it and leave the frame
// whose backtrace entry is at COUNT.  ARGVALS, in the caller's frame, holds
// the values as long as the backtrace entry points at them.
[[gnu::always_inline]] static inline lisp_value
call_subr_on_forms (lisp_subr *subr, lisp_value fun, lisp_value original_fun,
                    lisp_value original_args, specpdl_ref count, lisp_value *argvals)
{
  ptrdiff_t numargs = count_args (original_args);
  check_subr_arity (subr, original_fun, numargs);
  if (numargs > SUBR_MAX_ARGS)
    return eval_many_args_and_call (fun, subr, original_args, numargs, count);
  lisp_value tail = original_args;
  auto next = [&tail] () __attribute__ ((always_inline)) {
    lisp_value v = eval_form (XCAR (tail));
    tail = XCDR (tail);
    return v;
  };
  return call_subr_on_values (subr, numargs, count, argvals, next);
}

// Evaluate FORM, a call of the primitive SUBR (which evaluates its
// arguments) found in the function cell of FORM's head symbol, when the
// debugger is not due on this call: eval_call's work for that case alone,
// with the same frame.
[[gnu::noinline]] lisp_value
eval_subr_form (lisp_subr *subr, lisp_value form)
{
  eassert (subr->max_args != UNEVALLED && CONSP (form));
  lisp_value nested_val;
  if (subr->inline_op && eval_nested_inline_call (subr, XCDR (form), &nested_val, 1))
    return nested_val;
  if (did_pending_work () || fast_paths_off)
    // Lisp may have run: the head may name something else now.
    return eval_call (form);
  lisp_value original_fun = XCAR (form);
  lisp_value original_args;
  specpdl_ref count = enter_form_frame (form, &original_args);
  lisp_value argvals[SUBR_MAX_ARGS];
  return call_subr_on_forms (subr, make_lisp_ptr (subr, Lisp_Vectorlike), original_fun,
                             original_args, count, argvals);
}

// Call the closure or module function FUN with the NUMARGS values at
// ARGVALS and leave the frame whose backtrace entry is at COUNT (see
// eval_frames.h).
lisp_value
call_closure_on_values (lisp_value fun, ptrdiff_t numargs, specpdl_ref count,
                        lisp_value *argvals)
{
  // The values live in the caller's array of SUBR_MAX_ARGS.
  eassert (0 <= numargs && numargs <= SUBR_MAX_ARGS);
  set_backtrace_args (count, argvals, numargs);
  // A closure goes straight to the code of the trees, which binds its
  // parameters and runs its body's tree in one call when it has one.
  lisp_value val = (CLOSUREP (fun) ? funcall_closure (fun, numargs, argvals)
                    : funcall_lambda (fun, numargs, argvals));
  return exit_frame (count, val);
}

// Evaluate the argument forms ORIGINAL_ARGS of a call of the closure or
// module function FUN, call it and leave the frame whose backtrace entry is
// at COUNT: the body of apply_lambda inline.  ARGVALS, in the caller's
// frame, holds the values as long as the backtrace entry points at them.
[[gnu::always_inline]] static inline lisp_value
call_closure_on_forms (lisp_value fun, lisp_value original_args, specpdl_ref count,
                       lisp_value *argvals)
{
  ptrdiff_t numargs = count_args (original_args);
  if (numargs > SUBR_MAX_ARGS)
    return eval_many_args_and_call (fun, nullptr, original_args, numargs, count);
  eval_forms_into (original_args, numargs, argvals);
  return call_closure_on_values (fun, numargs, count, argvals);
}

// Evaluate FORM, a call of the closure FUN found in the function cell of
// FORM's head symbol, when the debugger is not due on this call:
// eval_call's work for that case alone, with the same frame.
[[gnu::noinline]] lisp_value
eval_closure_form (lisp_value fun, lisp_value form)
{
  eassert (CLOSUREP (fun) && CONSP (form));
  if (did_pending_work () || fast_paths_off)
    // Lisp may have run: the head may name something else now.
    return eval_call (form);
  lisp_value original_args;
  specpdl_ref count = enter_form_frame (form, &original_args);
  lisp_value argvals[SUBR_MAX_ARGS];
  return call_closure_on_forms (fun, original_args, count, argvals);
}

// Evaluate the call form FORM.
lisp_value
eval_call (lisp_value form)
{
  did_pending_work ();
  lisp_value original_fun = XCAR (form);
  lisp_value original_args;
  specpdl_ref count = enter_form_frame (form, &original_args);
  if (__builtin_expect (debug_on_next_call, false))
    do_debug_on_call (Qt, count);

  lisp_value fun, val;
  // The backtrace entry points at the argument values until exit_frame,
  // which can run the debugger and a collection: they live as long.
  lisp_value argvals[SUBR_MAX_ARGS];
 retry:
  fun = original_fun;
  if (BARE_SYMBOL_P (fun))
    {
      if (!NILP (fun))
        {
          fun = XBARE_SYMBOL (fun)->function;
          if (BARE_SYMBOL_P (fun) || SYMBOL_WITH_POS_P (fun))
            fun = indirect_function (fun);
        }
    }
  else if (!SYMBOLP (fun))
    fun = Ffunction (list1 (fun));
  else
    fun = indirect_function (fun);

  if (SUBRP (fun))
    {
      lisp_subr *subr = XSUBR (fun);
      int maxargs = subr->max_args;
      if (maxargs == UNEVALLED)
        {
          // A special form: only the least number of arguments is checked
          // here, but the whole list must still be a proper one.
          ptrdiff_t numargs = count_args (original_args);
          if (numargs < subr->min_args)
            xsignal2 (Qwrong_number_of_arguments, original_fun, make_fixnum (numargs));
          val = subr->function.a1 (original_args);
          return exit_frame (count, val);
        }
      return call_subr_on_forms (subr, fun, original_fun, original_args, count, argvals);
    }
  else if (CLOSUREP (fun) || PSEUDOVECTORP (fun, PVEC_MODULE_FUNCTION))
    {
      return call_closure_on_forms (fun, original_args, count, argvals);
    }
  else
    {
      lisp_value funcar = function_list_head (fun, original_fun);
      if (EQ (funcar, Qautoload))
        {
          Fautoload_do_load (fun, original_fun, Qnil);
          goto retry;
        }
      if (EQ (funcar, Qmacro))
        val = eval_macro_call (XCDR (fun), original_args);
      else if (EQ (funcar, Qlambda))
        return apply_lambda (fun, original_args, count);
      else
        xsignal1 (Qinvalid_function, original_fun);
    }
  return exit_frame (count, val);
}

// Evaluate FORM in the current lexical environment.
lisp_value
eval_sub (lisp_value form)
{
  return eval_form (form);
}

// Evaluate the argument forms of a call to the closure, module function or
// lambda list FUN and call it; the frame's backtrace entry is at COUNT.
static lisp_value
apply_lambda (lisp_value fun, lisp_value args, specpdl_ref count)
{
  ptrdiff_t numargs = count_args (args);
  if (numargs > SUBR_MAX_ARGS)
    return eval_many_args_and_call (fun, nullptr, args, numargs, count);
  lisp_value arg_vector[SUBR_MAX_ARGS];
  for (ptrdiff_t i = 0; i < numargs; i++)
    {
      arg_vector[i] = eval_form (XCAR (args));
      args = XCDR (args);
    }
  set_backtrace_args (count, arg_vector, numargs);
  lisp_value tem = funcall_lambda (fun, numargs, arg_vector);
  return exit_frame (count, tem);
}

// Call the closure, module function or lambda list FUN with NARGS
// arguments in ARG_VECTOR.
lisp_value
funcall_lambda (lisp_value fun, ptrdiff_t nargs, lisp_value *arg_vector)
{
  lisp_value syms_left, lexenv;
  if (CONSP (fun))
    {
      lexenv = Qnil;
      syms_left = XCDR (fun);
      if (!CONSP (syms_left))
        xsignal1 (Qinvalid_function, fun);
      syms_left = XCAR (syms_left);
    }
  else if (CLOSUREP (fun))
    {
      syms_left = AREF (fun, CLOSURE_ARGLIST);
      if (FIXNUMP (syms_left))
        return exec_byte_code (fun, XFIXNUM (syms_left), nargs, arg_vector);
      lexenv = CONSP (AREF (fun, CLOSURE_CODE)) ? AREF (fun, CLOSURE_CONSTANTS) : Qnil;
    }
  else if (PSEUDOVECTORP (fun, PVEC_MODULE_FUNCTION))
    return funcall_module (fun, nargs, arg_vector);
  else
    tolva_abort ();

  specpdl_ref count = specpdl_index_now ();
  lisp_value base_env = lexenv;
  uintmax_t captures = lexenv_captures;
  ptrdiff_t i = 0;
  bool optional = false, rest = false, previous_rest = false;
  for (; CONSP (syms_left); syms_left = XCDR (syms_left))
    {
      lisp_value next = XCAR (syms_left);
      // The usual parameter: a plain symbol taking the next argument.
      if (__builtin_expect (BARE_SYMBOL_P (next) && !rest && i < nargs
                            && !BASE_EQ (next, Qand_rest)
                            && !BASE_EQ (next, Qand_optional), true))
        {
          lisp_value arg = arg_vector[i++];
          if (!NILP (lexenv))
            lexenv = lexenv_bind (next, arg, lexenv);
          else
            specbind (next, arg);
          previous_rest = false;
          continue;
        }
      eval_maybe_quit ();
      if (!BARE_SYMBOL_P (next))
        {
          if (!SYMBOLP (next))
            xsignal1 (Qinvalid_function, fun);
          next = XSYMBOL_WITH_POS (next)->sym;
        }
      if (BASE_EQ (next, Qand_rest))
        {
          if (rest || previous_rest)
            xsignal1 (Qinvalid_function, fun);
          rest = true;
          previous_rest = true;
        }
      else if (BASE_EQ (next, Qand_optional))
        {
          if (optional || rest || previous_rest)
            xsignal1 (Qinvalid_function, fun);
          optional = true;
        }
      else
        {
          lisp_value arg;
          if (rest)
            {
              arg = Flist (nargs - i, &arg_vector[i]);
              i = nargs;
            }
          else if (i < nargs)
            arg = arg_vector[i++];
          else if (!optional)
            xsignal2 (Qwrong_number_of_arguments, fun, make_fixnum (nargs));
          else
            arg = Qnil;
          if (!NILP (lexenv))
            lexenv = lexenv_bind (next, arg, lexenv);
          else
            specbind (next, arg);
          previous_rest = false;
        }
    }
  if (!NILP (syms_left) || previous_rest)
    xsignal1 (Qinvalid_function, fun);
  if (i < nargs)
    xsignal2 (Qwrong_number_of_arguments, fun, make_fixnum (nargs));

  bool bound_lexically = !BASE_EQ (lexenv, Vinternal_interpreter_environment);
  if (bound_lexically)
    specbind_lexenv (lexenv);

  lisp_value val;
  if (CONSP (fun))
    val = progn_inline (XCDR (XCDR (fun)));
  else if (CONSP (AREF (fun, CLOSURE_CODE)))
    // A closure made under dynamic binding bound its parameters
    // dynamically: its body has a tree only when it takes none.
    val = (!NILP (base_env) || NILP (AREF (fun, CLOSURE_ARGLIST))
           ? eval_closure_body (AREF (fun, CLOSURE_CODE), AREF (fun, CLOSURE_ARGLIST), lexenv)
           : progn_inline (AREF (fun, CLOSURE_CODE)));
  else
    val = exec_byte_code (fun, 0, 0, nullptr);
  val = unbind_lexenv_to (count, val);
  eassert (specpdl_ptr == specpdl_ref_to_ptr (count));
  if (bound_lexically)
    lexenv_release (lexenv, base_env, captures);
  return val;
}

lisp_value
funcall_subr (lisp_subr *subr, ptrdiff_t numargs, lisp_value *args)
{
  if (numargs >= subr->min_args)
    {
      int maxargs = subr->max_args;
      if (numargs <= maxargs && maxargs <= SUBR_MAX_ARGS)
        {
          lisp_value argbuf[SUBR_MAX_ARGS];
          lisp_value *a = args;
          if (numargs < maxargs)
            {
              for (ptrdiff_t i = 0; i < numargs; i++)
                argbuf[i] = args[i];
              for (ptrdiff_t i = numargs; i < maxargs; i++)
                argbuf[i] = Qnil;
              a = argbuf;
            }
          switch (maxargs)
            {
            case 0: return subr->function.a0 ();
            case 1: return subr->function.a1 (a[0]);
            case 2: return subr->function.a2 (a[0], a[1]);
            case 3: return subr->function.a3 (a[0], a[1], a[2]);
            case 4: return subr->function.a4 (a[0], a[1], a[2], a[3]);
            case 5: return subr->function.a5 (a[0], a[1], a[2], a[3], a[4]);
            case 6: return subr->function.a6 (a[0], a[1], a[2], a[3], a[4], a[5]);
            case 7: return subr->function.a7 (a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
            case 8:
              return subr->function.a8 (a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
            default:
              tolva_abort ();
            }
        }
      if (maxargs == MANY || (maxargs > SUBR_MAX_ARGS && numargs <= maxargs))
        return subr->function.aMANY (numargs, args);
    }
  lisp_value fun = make_lisp_ptr (subr, Lisp_Vectorlike);
  if (subr->max_args == UNEVALLED)
    xsignal1 (Qinvalid_function, fun);
  xsignal2 (Qwrong_number_of_arguments, fun, make_fixnum (numargs));
}

// funcall_general for what its usual cases leave: a symbol with position,
// a chain of aliases, a module function, a lambda list, an autoload or
// something that cannot be called.
[[gnu::noinline]] static lisp_value
funcall_general_1 (lisp_value fun, ptrdiff_t numargs, lisp_value *args)
{
  lisp_value original_fun = fun;
 retry:
  if (SYMBOLP (fun) && !NILP (fun) && (fun = XSYMBOL (fun)->function, SYMBOLP (fun)))
    fun = indirect_function (fun);

  if (SUBRP (fun))
    return funcall_subr (XSUBR (fun), numargs, args);
  if (CLOSUREP (fun))
    return funcall_closure (fun, numargs, args);
  if (PSEUDOVECTORP (fun, PVEC_MODULE_FUNCTION))
    return funcall_lambda (fun, numargs, args);
  lisp_value funcar = function_list_head (fun, original_fun);
  if (EQ (funcar, Qlambda))
    return funcall_lambda (fun, numargs, args);
  if (EQ (funcar, Qautoload))
    {
      Fautoload_do_load (fun, original_fun, Qnil);
      fun = original_fun;
      goto retry;
    }
  xsignal1 (Qinvalid_function, original_fun);
}

// The dispatch of funcall without the frame bookkeeping.  A closure or
// a primitive, named by a bare symbol or given itself, is reached by a
// jump from here; the rest, whose retry after an autoload keeps the
// original function, in funcall_general_1.
lisp_value
funcall_general (lisp_value fun, ptrdiff_t numargs, lisp_value *args)
{
  lisp_value f = fun;
  if (BARE_SYMBOL_P (f) && !NILP (f))
    f = XBARE_SYMBOL (f)->function;
  if (CLOSUREP (f))
    return funcall_closure (f, numargs, args);
  if (SUBRP (f))
    return funcall_subr (XSUBR (f), numargs, args);
  return funcall_general_1 (fun, numargs, args);
}

bool
holds_known_definition (lisp_value sym)
{
  lisp_value fn = XBARE_SYMBOL (sym)->function;
  return !NILP (fn) && !fast_paths_off && EQ (fn, Fget (sym, Qcommand_loop__known_definition));
}

void
call_known_definition (lisp_value (*work) (lisp_value *), ptrdiff_t nargs, lisp_value *args)
{
  if (!holds_known_definition (args[0]) || call_checks_due ())
    {
      Ffuncall (nargs, args);
      return;
    }
  enter_eval_level ();
  specpdl_ref count = record_in_backtrace (args[0], args + 1, nargs - 1);
  exit_frame (count, work (args + 1));
}

DEFUN ("funcall", Ffuncall, Sfuncall, 1, MANY, 0,
       doc: /* Call first argument as a function, passing remaining arguments to it.
usage: (funcall FUNCTION &rest ARGUMENTS)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  eval_maybe_quit ();
  enter_eval_level ();
  specpdl_ref count = record_in_backtrace (args[0], &args[1], nargs - 1);
  eval_maybe_gc ();
  if (__builtin_expect (debug_on_next_call, false))
    do_debug_on_call (Qlambda, count);
  lisp_value val = funcall_general (args[0], nargs - 1, args + 1);
  return exit_frame (count, val);
}

DEFUN ("apply", Fapply, Sapply, 1, MANY, 0,
       doc: /* Call FUNCTION with our remaining args, using our last arg as list of args.
usage: (apply FUNCTION &rest ARGUMENTS)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  lisp_value spread_arg = args[nargs - 1];
  lisp_value fun = args[0];
  if (nargs == 1)
    {
      // The argument is (FUNCTION . ARGUMENTS).
      lisp_value a[] = { Fcar (fun), Fcdr (fun) };
      return Fapply (2, a);
    }

  ptrdiff_t numargs = eval_list_length (spread_arg);
  if (numargs == 0)
    return Ffuncall (nargs - 1 > 1 ? nargs - 1 : 1, args);
  if (numargs == 1)
    {
      args[nargs - 1] = XCAR (spread_arg);
      return Ffuncall (nargs, args);
    }
  numargs += nargs - 2;

  // Look through one symbol and then its chain, so that a primitive with
  // optional arguments is called in its fixed form without a second copy.
  if (SYMBOLP (fun) && !NILP (fun) && (fun = XSYMBOL (fun)->function, SYMBOLP (fun)))
    {
      fun = indirect_function (fun);
      if (NILP (fun))
        fun = args[0];
    }
  ptrdiff_t funcall_nargs;
  if (SUBRP (fun) && XSUBR (fun)->max_args > numargs && numargs >= XSUBR (fun)->min_args)
    funcall_nargs = 1 + XSUBR (fun)->max_args;
  else
    funcall_nargs = 1 + numargs;

  specpdl_ref count = specpdl_index_now ();
  lisp_value *funcall_args;
  ALLOCATE_ARGS (funcall_args, funcall_nargs);
  for (ptrdiff_t i = 0; i < nargs - 1; i++)
    funcall_args[i] = args[i];
  ptrdiff_t i = nargs - 1;
  for (; CONSP (spread_arg); spread_arg = XCDR (spread_arg))
    funcall_args[i++] = XCAR (spread_arg);
  for (; i < funcall_nargs; i++)
    funcall_args[i] = Qnil;
  lisp_value retval = Ffuncall (funcall_nargs, funcall_args);
  return unbind_to (count, retval);
}

// (apply FN ARG), or (funcall FN) when ARG is nil.
lisp_value
apply1 (lisp_value fn, lisp_value arg)
{
  if (NILP (arg))
    return Ffuncall (1, &fn);
  lisp_value args[] = { fn, arg };
  return Fapply (2, args);
}

lisp_value call0 (lisp_value fn) { return Ffuncall (1, &fn); }
lisp_value
call1 (lisp_value fn, lisp_value a)
{
  lisp_value args[] = { fn, a };
  return Ffuncall (2, args);
}
lisp_value
call2 (lisp_value fn, lisp_value a, lisp_value b)
{
  lisp_value args[] = { fn, a, b };
  return Ffuncall (3, args);
}
lisp_value
call3 (lisp_value fn, lisp_value a, lisp_value b, lisp_value c)
{
  lisp_value args[] = { fn, a, b, c };
  return Ffuncall (4, args);
}
lisp_value
call4 (lisp_value fn, lisp_value a, lisp_value b, lisp_value c, lisp_value d)
{
  lisp_value args[] = { fn, a, b, c, d };
  return Ffuncall (5, args);
}
lisp_value
call5 (lisp_value fn, lisp_value a, lisp_value b, lisp_value c, lisp_value d,
       lisp_value e)
{
  lisp_value args[] = { fn, a, b, c, d, e };
  return Ffuncall (6, args);
}

DEFUN ("eval", Feval, Seval, 1, 2, 0,
       doc: /* Evaluate FORM and return its value.
If LEXICAL is t, evaluate using lexical scoping; an alist is used as the
lexical environment.  */)
  (lisp_value form, lisp_value lexical)
{
  specpdl_ref count = specpdl_index_now ();
  specbind_lexenv (CONSP (lexical) || NILP (lexical) ? lexical : list_of_t);
  return unbind_to (count, eval_sub (form));
}

// ---- Start-up ----

constexpr ptrdiff_t INITIAL_SPECPDL_SIZE = 50;

void
init_eval_once (void)
{
  Vrun_hooks = Qnil;
}

// Give THREAD a fresh binding stack, with one spare entry below its base.
void
allocate_specpdl (thread_state *thread)
{
  ptrdiff_t size = INITIAL_SPECPDL_SIZE + 1;
  specpdl_entry *block = static_cast<specpdl_entry *> (xmalloc (size * sizeof *block));
  thread->m_specpdl = block + 1;
  thread->m_specpdl_end = block + size;
  thread->m_specpdl_ptr = thread->m_specpdl;
}

// Give the current thread the outermost handler of its list, a catch that
// no throw names.
void
make_handler_sentinel (void)
{
  handler_record *c = static_cast<handler_record *> (xzalloc (sizeof *c));
  c->nextfree = c;
  handlerlist = c;
  push_handler (Qunbound, CATCHER);
  c->next = nullptr;
  c->nextfree = nullptr;
  handlerlist_sentinel = c;
}

// Empty the binding stack and make the handler sentinel.
void
init_eval (void)
{
  if (!current_thread->m_stack_bottom)
    current_thread->m_stack_bottom = __builtin_frame_address (0);
  init_stack_limit ();
  init_fast_paths ();
  if (!specpdl)
    allocate_specpdl (current_thread);
  specpdl_ptr = specpdl;
  if (!handlerlist_sentinel)
    make_handler_sentinel ();
  handlerlist = handlerlist_sentinel;
  lisp_eval_depth = 0;
  // A pool that comes back from a dump comes back without its count, which
  // would then fall short of its length: start it empty.
  lexenv_pool = Qnil;
  lexenv_pool_size = 0;
  current_thread->m_waiting_for_input = false;
  Vquit_flag = Qnil;
  debug_on_next_call = false;
  when_entered_debugger = -1;
}

void
syms_of_eval (void)
{
  staticpro (&pending_funcalls);
  pending_funcalls = Qnil;
  DEFSYM (Qcommand_loop__known_definition, "command-loop--known-definition");

  DEFVAR_INT ("max-lisp-eval-depth", max_lisp_eval_depth,
              doc: /* Limit on depth in `eval', `apply' and `funcall' before error.  */);
  max_lisp_eval_depth = 1600;

  DEFVAR_INT ("lisp-eval-depth-reserve", lisp_eval_depth_reserve,
              doc: /* Extra depth that can be allocated to handle errors.  */);
  lisp_eval_depth_reserve = 200;

  DEFVAR_LISP ("quit-flag", Vquit_flag,
               doc: /* Non-nil causes `eval' to abort, unless `inhibit-quit' is non-nil.  */);
  Vquit_flag = Qnil;

  DEFVAR_LISP ("inhibit-quit", Vinhibit_quit,
               doc: /* Non-nil inhibits C-g quitting from happening immediately.  */);
  Vinhibit_quit = Qnil;

  DEFVAR_LISP ("inhibit-debugger", Vinhibit_debugger,
               doc: /* Non-nil means never enter the debugger.  */);
  Vinhibit_debugger = Qnil;

  DEFVAR_LISP ("debug-on-error", Vdebug_on_error,
               doc: /* Non-nil means enter debugger if an error is signaled.  */);
  Vdebug_on_error = Qnil;

  DEFVAR_LISP ("debug-ignored-errors", Vdebug_ignored_errors,
               doc: /* List of errors for which the debugger should not be called.  */);
  Vdebug_ignored_errors = Qnil;

  DEFVAR_BOOL ("debug-on-quit", debug_on_quit,
               doc: /* Non-nil means enter debugger if quit is signaled (C-g, for example).  */);
  debug_on_quit = false;

  DEFVAR_BOOL ("debug-on-next-call", debug_on_next_call,
               doc: /* Non-nil means enter debugger before next `eval', `apply' or `funcall'.  */);

  DEFVAR_BOOL ("backtrace-on-redisplay-error", backtrace_on_redisplay_error,
               doc: /* Non-nil means create a backtrace if a lisp error occurs in redisplay.  */);
  backtrace_on_redisplay_error = false;

  DEFVAR_BOOL ("debugger-may-continue", debugger_may_continue,
               doc: /* Non-nil means debugger may continue execution.  */);
  debugger_may_continue = true;

  DEFVAR_BOOL ("debugger-stack-frame-as-list", debugger_stack_frame_as_list,
               doc: /* Non-nil means display call stack frames as lists.  */);
  debugger_stack_frame_as_list = false;

  DEFSYM (Qdebugger, "debugger");
  DEFVAR_LISP ("debugger", Vdebugger,
               doc: /* Function to call to invoke debugger.  */);
  DEFSYM (Qdebug_early, "debug-early");
  Vdebugger = Qdebug_early;

  DEFVAR_LISP ("signal-hook-function", Vsignal_hook_function,
               doc: /* If non-nil, this is a function for `signal' to call.  */);
  Vsignal_hook_function = Qnil;

  DEFVAR_LISP ("debug-on-signal", Vdebug_on_signal,
               doc: /* Non-nil means call the debugger regardless of condition handlers.  */);
  Vdebug_on_signal = Qnil;

  DEFVAR_BOOL ("backtrace-on-error-noninteractive", backtrace_on_error_noninteractive,
               doc: /* Non-nil means print backtrace on error in batch mode.  */);
  backtrace_on_error_noninteractive = true;

  DEFVAR_INT ("internal-when-entered-debugger", when_entered_debugger,
              doc: /* The number of keyboard events as of last time `debugger' was called.  */);
  when_entered_debugger = -1;

  DEFSYM (Qinternal_interpreter_environment, "internal-interpreter-environment");
  DEFVAR_LISP ("internal-interpreter-environment", Vinternal_interpreter_environment,
               doc: /* If non-nil, the current lexical environment of the lisp interpreter.  */);
  Vinternal_interpreter_environment = Qnil;
  // Only the evaluator may reach this variable by name.
  Funintern (Qinternal_interpreter_environment, Qnil);

  DEFVAR_LISP ("internal-make-interpreted-closure-function",
               Vinternal_make_interpreted_closure_function,
               doc: /* Function to filter the env when constructing a closure.  */);
  Vinternal_make_interpreted_closure_function = Qnil;

  DEFSYM (Qinhibit_quit, "inhibit-quit");
  DEFSYM (Qquit_flag, "quit-flag");
  DEFSYM (Qtop_level, "top-level");
  DEFSYM (Qerror_conditions, "error-conditions");
  DEFSYM (Qerror_message, "error-message");
  DEFSYM (Qinvalid_function, "invalid-function");
  DEFSYM (Qno_catch, "no-catch");
  DEFSYM (Qvoid_function, "void-function");
  DEFSYM (Qwrong_number_of_arguments, "wrong-number-of-arguments");
  DEFSYM (Qexcessive_lisp_nesting, "excessive-lisp-nesting");
  DEFSYM (Qsetq, "setq");
  DEFSYM (Qquote, "quote");
  DEFSYM (Qfunction, "function");
  DEFSYM (Qlambda, "lambda");
  DEFSYM (Qmacro, "macro");
  DEFSYM (Qautoload, "autoload");
  DEFSYM (Qinteractive, "interactive");
  DEFSYM (Qand_rest, "&rest");
  DEFSYM (Qand_optional, "&optional");
  DEFSYM (Qdebug, "debug");
  DEFSYM (Qexit, "exit");
  DEFSYM (QCsuccess, ":success");
  DEFSYM (QCdocumentation, ":documentation");
  DEFSYM (Qlexical_binding, "lexical-binding");
  DEFSYM (Qmacroexp__dynvars, "macroexp--dynvars");
  DEFSYM (Qkill_tolva, "kill-tolva");
  DEFSYM (Qthrow_on_input, "throw-on-input");
  DEFSYM (Qnum_nonmacro_input_events, "num-nonmacro-input-events");
  DEFSYM (Qoverflow_error, "overflow-error");
  DEFSYM (Qsignal_hook_function, "signal-hook-function");

  init_inline_ops ();
  pdumper_do_now_and_after_load_impl (install_closure_body_hooks);
  list_of_t = list1 (Qt);
  staticpro (&list_of_t);
  lexenv_pool = Qnil;
  staticpro (&lexenv_pool);
  staticpro (&Vautoload_queue);
  Vautoload_queue = Qnil;
  staticpro (&Vsignaling_function);
  Vsignaling_function = Qnil;
  staticpro (&Vrun_hooks);
  DEFSYM (Qrun_hooks, "run-hooks");
  Vrun_hooks = Qrun_hooks;
  Qcatch_all_memory_full = Fmake_symbol (build_pure_c_string ("catch-all-memory-full"));
  staticpro (&Qcatch_all_memory_full);

  defsubr (&Sfuncall);
  defsubr (&Sapply);
  defsubr (&Seval);

  eval_register_forms ();
  eval_register_loops ();
  eval_register_signals ();
  eval_register_definitions ();
  eval_register_debugging ();
  eval_register_autoload ();
}

