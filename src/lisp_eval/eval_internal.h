// Helpers shared by the files of the evaluator (eval*.cpp).
#pragma once

#include "lisp_objects/lisp.h"
#include "lisp_eval/thread.h"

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

// ---- Registration of the evaluator's other files ----

void eval_register_definitions (void);
void eval_register_debugging (void);
void eval_register_autoload (void);
