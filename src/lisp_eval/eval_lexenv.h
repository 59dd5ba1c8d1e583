// Cells of the lexical environment: the pool that lexical bindings take
// their cells from and give them back to (eval*.cpp).
#pragma once

#include "lisp_objects/lisp.h"
#include "lisp_eval/eval_internal.h"

// A lexical call or `let' conses its bindings, (VAR . VALUE) cells on cells
// of the environment list, onto the environment it starts from.  Only a
// closure (made by `function') can keep the environment past the frame's
// end; every such capture bumps `lexenv_captures'.  When a frame returns
// normally and the count has not moved since it bound its variables, its
// cells are unreachable and go back to a pool, rooted for the collector,
// that the next binding takes them from: the usual lexical call allocates
// nothing.  A frame left by a non-local exit leaves its cells to the
// collector.
//
// The pool keeps the two cells of a binding together: it is a list of
// environment cells linked by their cdrs, the car of each its binding
// cell, cleared, so that a binding takes one pair whole.
extern lisp_value lexenv_pool;
extern ptrdiff_t lexenv_pool_size;   // pairs in the pool

// Pairs kept at most: deeper recursion than this conses as before.
constexpr ptrdiff_t LEXENV_POOL_MAX = 2048;

extern uintmax_t lexenv_captures;

// The environment ENV with VAR bound to VAL in front.
inline lisp_value
lexenv_bind (lisp_value var, lisp_value val, lisp_value env)
{
  if (__builtin_expect (lexenv_pool_size > 0, true))
    {
      lisp_value cell = lexenv_pool;
      eassert (CONSP (cell) && CONSP (XCAR (cell)));
      lisp_value binding = XCAR (cell);
      lexenv_pool = XCDR (cell);
      lexenv_pool_size--;
      XSETCAR (binding, var);
      XSETCDR (binding, val);
      XSETCDR (cell, env);
      return cell;
    }
  return Fcons (Fcons (var, val), env);
}

// Put the pair of the binding on top of ENV, its environment cell and
// its (VAR . VAL) cell, in front of the pool POOL, cleared so that the
// pool keeps nothing else alive; the new pool.
inline lisp_value
lexenv_pool_push (lisp_value env, lisp_value pool)
{
  lisp_value binding = XCAR (env);
  XSETCAR (binding, Qnil);
  XSETCDR (binding, Qnil);
  XSETCDR (env, pool);
  return env;
}

// Give back to the pool the cells of ENV above BASE, which a frame bound
// when the capture count was CAPTURES, if nothing captured since.
inline void
lexenv_release (lisp_value env, lisp_value base, uintmax_t captures)
{
  if (captures != lexenv_captures || fast_paths_off)
    return;
  while (!BASE_EQ (env, base) && lexenv_pool_size < LEXENV_POOL_MAX)
    {
      eassert (CONSP (env));
      lisp_value binding = XCAR (env);
      // A bare symbol that `defvar' pushed while a `let*' bound its
      // variables: not a cell of ours, so the rest is left to the collector.
      if (!CONSP (binding))
        return;
      lisp_value next = XCDR (env);
      lexenv_pool = lexenv_pool_push (env, lexenv_pool);
      lexenv_pool_size++;
      env = next;
    }
}

// Give back to the pool the N bindings on top of ENV, all made by one
// frame when the capture count was CAPTURES, if nothing captured since:
// lexenv_release when the frame knows how many it made.
inline void
lexenv_release_bindings (lisp_value env, int n, uintmax_t captures)
{
  // Only the trees call this, and never with the quick paths off.
  eassert (!fast_paths_off);
  if (captures != lexenv_captures || lexenv_pool_size > LEXENV_POOL_MAX - n)
    return;
  lisp_value pool = lexenv_pool;
  for (int i = 0; i < n; i++)
    {
      eassert (CONSP (env) && CONSP (XCAR (env)));
      lisp_value next = XCDR (env);
      pool = lexenv_pool_push (env, pool);
      env = next;
    }
  lexenv_pool = pool;
  lexenv_pool_size += n;
}
