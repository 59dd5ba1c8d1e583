// Helpers shared by the files of the evaluator (eval*.cpp).
#pragma once

#include "lisp_objects/lisp.h"
#include "lisp_eval/thread.h"
#include "lisp_eval/closure_body.h"

// ---- Services of other subsystems ----

// The keyboard's flag of signals waiting to be processed, and its handler.
extern bool pending_signals;
void process_pending_signals (void);

// The byte-code machine runs closures whose code is byte code.
lisp_value exec_byte_code (lisp_value fun, ptrdiff_t args_template, ptrdiff_t nargs,
                           lisp_value *args);

// ---- Inline checks of the evaluator's hot paths ----

void eval_depth_exceeded (void);
void native_stack_exhausted (void);

// The quick quit check: only when a quit or a signal is pending does the
// full check run.
inline void
eval_maybe_quit (void)
{
  if (__builtin_expect (!NILP (Vquit_flag) || pending_signals, false))
    probably_quit ();
}

inline void
eval_maybe_gc (void)
{
  if (__builtin_expect (consing_until_gc < 0, false))
    maybe_garbage_collect ();
}

// Whether a call must stop at its entry for a collection, a quit, a
// signal or the debugger's request to stop at the next call: one test of
// all the flags, which are clear on the hot path.
[[gnu::always_inline]] inline bool
call_checks_due (void)
{
  return (consing_until_gc < 0) | !NILP (Vquit_flag) | pending_signals | debug_on_next_call;
}

// ---- When a quick path hands back to the full path ----

// Set when the environment has TOLVA_NO_FAST_EVAL=1: every quick path of
// the evaluator (inline computations, closure trees, inline loops, the
// pool of environment cells) then stands aside and the full path runs
// every form, so that a test run both ways checks one against the other.
extern bool fast_paths_off;

// Read TOLVA_NO_FAST_EVAL (at every start, since a dump does not carry it).
void init_fast_paths (void);

// The one test by which a quick path, before it has done anything that
// could be seen, hands its form back to the full path: something is due at
// the entry of a call (a collection, a quit, a signal, the debugger on the
// next call), symbols with position are enabled (the quick paths read bare
// symbols only), or the quick paths are off.
[[gnu::always_inline]] inline bool
hand_back_due (void)
{
  return call_checks_due () | symbols_with_pos_enabled | fast_paths_off;
}

// hand_back_due, or what a quick path read ahead no longer holds: some
// function cell changed since closure_body_epoch was EPOCH, or the lexical
// environment is no longer ENV.
[[gnu::always_inline]] inline bool
hand_back_due (uintmax_t epoch, lisp_value env)
{
  // Bitwise on purpose: every term is cheap and without effects, and one
  // test costs less than a branch each.
  bool env_moved = !BASE_EQ (env, Vinternal_interpreter_environment);
  return hand_back_due () | (epoch != closure_body_epoch) | env_moved;
}

// Whether the function cell of the head symbol HEAD, which a quick path
// read as FN, now holds something else: the path then hands back too.
[[gnu::always_inline]] inline bool
function_cell_moved (lisp_value head, lisp_value fn)
{
  return XBARE_SYMBOL (head)->function != fn;
}

// Count one more level of Lisp nesting, against max-lisp-eval-depth and
// against the room left on the machine stack.
inline void
enter_eval_level (void)
{
  if (__builtin_expect (++lisp_eval_depth > max_lisp_eval_depth, false))
    eval_depth_exceeded ();
  if (__builtin_expect (static_cast<char *> (__builtin_frame_address (0))
                        < current_thread->m_stack_limit, false))
    native_stack_exhausted ();
}

ptrdiff_t eval_list_length (lisp_value list);

// ---- The binding stack ----

// SPECPDL_INDEX, inline for the evaluator's hot paths.
inline specpdl_ref
specpdl_index_now (void)
{
  return specpdl_ptr_to_ref (specpdl_ptr);
}

// Push one entry: the stack grows (or the entry is undone) when full.
void grow_specpdl_or_undo (void);

inline void
grow_specpdl (void)
{
  specpdl_ptr++;
  if (__builtin_expect (specpdl_ptr == specpdl_end, false))
    grow_specpdl_or_undo ();
}

// Bind the lexical environment to ENV.  Its variable is a native Lisp
// variable that cannot be reached by name, so it needs none of the checks
// of specbind.
inline void
specbind_lexenv (lisp_value env)
{
  specpdl_entry *p = specpdl_ptr;
  p->let.kind = SPECPDL_LET;
  p->let.symbol = Qinternal_interpreter_environment;
  p->let.old_value = Vinternal_interpreter_environment;
  p->let.where = Qnil;
  grow_specpdl ();
  Vinternal_interpreter_environment = env;
}

// ---- Shared helpers ----

// Evaluate the forms of BODY for their effects.
void prog_ignore (lisp_value body);

// Set how deep the machine stack may grow for evaluation.
void init_stack_limit (void);
void set_stack_limit (uintmax_t size);

// ---- Registration of the evaluator's other files ----

void eval_register_signals (void);
void eval_register_definitions (void);
void eval_register_debugging (void);
void eval_register_autoload (void);
void eval_register_forms (void);
void eval_register_loops (void);
