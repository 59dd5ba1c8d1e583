// The interpreter: eval_sub, funcall, apply and the core special forms.
// The binding stack lives in eval_specpdl.cpp, handlers and signals in
// eval_signal.cpp; syms_of_eval registers all three.

#include <alloca.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "lisp_objects/lisp.h"
#include "lisp_objects/alloc.h"
#include "lisp_objects/alloc_gc.h"
#include "lisp_eval/thread.h"
#include "buffers/buffer.h"
#include "lisp_eval/eval_internal.h"
#include "lisp_eval/module.h"
#include "lisp_eval/closure_body.h"

lisp_value Vautoload_queue;
lisp_value Vrun_hooks;
lisp_value Vsignaling_function;
lisp_value Qcatch_all_memory_full;
// The list (t): the lexical environment with no variables yet.
static lisp_value list_of_t;

// ---- Cells of the lexical environment ----

// A lexical call or `let' conses its bindings, (VAR . VALUE) cells on cells
// of the environment list, onto the environment it starts from.  Only a
// closure (made by `function') can keep the environment past the frame's
// end; every such capture bumps `lexenv_captures'.  When a frame returns
// normally and the count has not moved since it bound its variables, its
// cells are unreachable and go back to a pool, rooted for the collector,
// that the next binding takes them from: the usual lexical call allocates
// nothing.  A frame left by a non-local exit leaves its cells to the
// collector.
static lisp_value lexenv_pool;
static ptrdiff_t lexenv_pool_size;

// Cells kept at most: deeper recursion than this conses as before.
constexpr ptrdiff_t LEXENV_POOL_MAX = 4096;

static uintmax_t lexenv_captures;

// A cell (CAR . CDR) of an environment, from the pool when it has one.
static inline lisp_value
lexenv_cons (lisp_value car, lisp_value cdr)
{
  lisp_value cell = lexenv_pool;
  if (__builtin_expect (CONSP (cell), true))
    {
      lexenv_pool = XCDR (cell);
      lexenv_pool_size--;
      XSETCAR (cell, car);
      XSETCDR (cell, cdr);
      return cell;
    }
  return Fcons (car, cdr);
}

// The environment ENV with VAR bound to VAL in front.
static inline lisp_value
lexenv_bind (lisp_value var, lisp_value val, lisp_value env)
{
  // The two cells at once when the pool has them: its size counts its
  // cells.
  if (__builtin_expect (lexenv_pool_size >= 2, true))
    {
      lisp_value binding = lexenv_pool;
      eassert (CONSP (binding) && CONSP (XCDR (binding)));
      lisp_value cell = XCDR (binding);
      lexenv_pool = XCDR (cell);
      lexenv_pool_size -= 2;
      XSETCAR (binding, var);
      XSETCDR (binding, val);
      XSETCAR (cell, binding);
      XSETCDR (cell, env);
      return cell;
    }
  return lexenv_cons (lexenv_cons (var, val), env);
}

// Chain the two cells of the binding on top of ENV, the environment's cell
// and its (VAR . VAL) cell, in front of the free list POOL; the new list.
static inline lisp_value
lexenv_pool_push (lisp_value env, lisp_value pool)
{
  lisp_value binding = XCAR (env);
  XSETCAR (binding, Qnil);
  XSETCDR (binding, pool);
  XSETCAR (env, Qnil);
  XSETCDR (env, binding);
  return env;
}

// Give back to the pool the cells of ENV above BASE, which a frame bound
// when the capture count was CAPTURES, if nothing captured since.
static inline void
lexenv_release (lisp_value env, lisp_value base, uintmax_t captures)
{
  if (captures != lexenv_captures)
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
      lexenv_pool_size += 2;
      env = next;
    }
}

// Give back to the pool the N bindings on top of ENV, all made by one
// frame when the capture count was CAPTURES, if nothing captured since:
// lexenv_release when the frame knows how many it made.
static inline void
lexenv_release_bindings (lisp_value env, int n, uintmax_t captures)
{
  if (captures != lexenv_captures || lexenv_pool_size > LEXENV_POOL_MAX - 2 * n)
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
  lexenv_pool_size += 2 * n;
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

// The binding of SYM in the lexical environment ENV, or nil.
static inline lisp_value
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
static inline lisp_value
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

static inline specpdl_ref
record_in_backtrace (lisp_value function, lisp_value *args, ptrdiff_t nargs)
{
  thread_state *self = current_thread;
  specpdl_entry *p = self->m_specpdl_ptr;
  specpdl_ref count = specpdl_ptr_to_ref (p);
  p->bt.kind = SPECPDL_BACKTRACE;
  p->hdr.debug_on_exit = false;
  p->bt.function = function;
  p->bt.args = args;
  p->bt.nargs = nargs;
  self->stack_top = args;
  // grow_specpdl, on the thread already at hand.
  if (__builtin_expect (++self->m_specpdl_ptr == self->m_specpdl_end, false))
    grow_specpdl_or_undo ();
  return count;
}


static inline void
set_backtrace_args (specpdl_ref count, lisp_value *args, ptrdiff_t nargs)
{
  specpdl_entry *p = specpdl_ref_to_ptr (count);
  p->bt.args = args;
  p->bt.nargs = nargs;
}

static inline bool
backtrace_debug_on_exit (specpdl_ref count)
{
  return specpdl_ref_to_ptr (count)->hdr.debug_on_exit;
}

// Leave the frame whose backtrace entry is at COUNT, returning VAL (or what
// the debugger makes of it when the frame asked to be debugged on exit).
static inline lisp_value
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

static lisp_value apply_lambda (lisp_value fun, lisp_value args, specpdl_ref count);


static lisp_value eval_call (lisp_value form);

// The value of the variable SYM (bare) in the current lexical environment.
[[gnu::always_inline]] static inline lisp_value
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

// ---- Primitives computed inline ----

// The primitives that a call form computes without a frame when its
// arguments are simple (see eval_inline_call); a primitive's record holds
// its code here in `inline_op'.
enum class inline_op : uint8_t
{
  none, add, sub, mul, lss, gtr, leq, geq, eqlsign, add1, sub1, rem, eq, null, car, cdr, aref,
  aset, setq, quote
};

// The operations before `aset' have no effect: a call of one of them may
// stand as an operand of another (see nested_operand).
static inline bool
pure_inline_op_p (uint8_t op)
{
  return op != uint8_t (inline_op::none) && op < uint8_t (inline_op::aset);
}

// The number of arguments that the inline computation OP takes.
static constexpr int
inline_arity (inline_op op)
{
  switch (op)
    {
    case inline_op::add1: case inline_op::sub1: case inline_op::null: case inline_op::car:
    case inline_op::cdr:
      return 1;
    case inline_op::aset:
      return 3;
    default:
      return 2;
    }
}

static bool eval_inline_setq (lisp_value args, lisp_value *val);

// X of the form FORM when it is (quote X) while `quote' is itself.
static inline bool
quoted_operand (lisp_value form, lisp_value *val)
{
  lisp_value rest = XCDR (form);
  if (XCAR (form) == Qquote && CONSP (rest) && NILP (XCDR (rest))
      && XBARE_SYMBOL (Qquote)->function == make_lisp_ptr (&Squote, Lisp_Vectorlike))
    {
      *val = XCAR (rest);
      return true;
    }
  return false;
}

// Whether FORM is a simple operand: a constant, or a variable whose value
// reads with no effect and no error.  Its value goes to *VAL.
[[gnu::always_inline]] static inline bool
simple_operand (lisp_value form, lisp_value *val)
{
  if (BARE_SYMBOL_P (form))
    {
      for (lisp_value env = Vinternal_interpreter_environment; CONSP (env); env = XCDR (env))
        {
          lisp_value elt = XCAR (env);
          if (CONSP (elt) && XCAR (elt) == form)
            {
              *val = XCDR (elt);
              return true;
            }
        }
      lisp_symbol *s = XBARE_SYMBOL (form);
      if (s->redirect != SYMBOL_PLAINVAL || BASE_EQ (s->val.value, Qunbound))
        return false;
      *val = s->val.value;
      return true;
    }
  if (CONSP (form))
    // (quote X): one level more for the caller to allow for (see
    // QUOTE_LEVEL).
    return quoted_operand (form, val);
  if (SYMBOL_WITH_POS_P (form))
    return false;
  *val = form;
  return true;
}

// The level that a quoted operand adds: the full path would nest the
// frame of `quote' in the frame of the call.  The entry checks allow for
// it whether or not an operand is quoted; at worst a call at the very
// limit takes the full path, which decides exactly.
constexpr int QUOTE_LEVEL = 1;

// Room on the machine stack that the frames of the full path could use at
// most: a call computed inline must not pass where they would not.
constexpr ptrdiff_t INLINE_STACK_MARGIN = 16 * 1024;

// Whether a check at the entry of a call is due (call_checks_due), or
// symbols with position are enabled, which the quick paths leave out.
[[gnu::always_inline]] static inline bool
entry_check_due (void)
{
  return call_checks_due () | symbols_with_pos_enabled;
}

// Whether no check at the entry of a call is due (see entry_check_due) and
// LEVELS more levels of evaluation would pass neither the depth limit nor
// the stack limit, as the full path checks them.
[[gnu::always_inline]] static inline bool
inline_entry_clear (intmax_t levels)
{
  if (__builtin_expect (entry_check_due (), false))
    return false;
  thread_state *self = current_thread;
  return (self->m_lisp_eval_depth + levels <= max_lisp_eval_depth
          && (static_cast<char *> (__builtin_frame_address (0)) - INLINE_STACK_MARGIN
              >= self->m_stack_limit));
}

// PURE_P, inline for `aset' computed inline.
static inline bool
in_pure_storage (const void *ptr)
{
  return reinterpret_cast<uintptr_t> (ptr) - reinterpret_cast<uintptr_t> (pure)
         < uintptr_t (PURESIZE);
}

// The fixnum N as a value, or false when N is outside the fixnum range.
[[gnu::always_inline]] static inline bool
inline_fixnum (intmax_t n, lisp_value *val)
{
  if (FIXNUM_OVERFLOW_P (n))
    return false;
  *val = make_fixnum (n);
  return true;
}

// The argument forms ARGS read as N simple operands into X; false when
// ARGS is not a proper list of N simple operands.
template <int N>
[[gnu::always_inline]] static inline bool
simple_operands (lisp_value args, lisp_value *x)
{
#pragma GCC unroll 4
  for (int i = 0; i < N; i++)
    {
      if (!CONSP (args) || !simple_operand (XCAR (args), &x[i]))
        return false;
      args = XCDR (args);
    }
  return NILP (args);
}

// The quick case of the primitive OP on its argument values X: its value
// into *VAL when the arguments are of the types that case takes; otherwise
// false, having done nothing.  Only `aset' has an effect, its store.
template <inline_op OP>
[[gnu::always_inline]] static inline bool
compute_inline (lisp_value *x, lisp_value *val)
{
  if constexpr (OP == inline_op::add1 || OP == inline_op::sub1)
    return FIXNUMP (x[0]) && inline_fixnum (XFIXNUM (x[0]) + (OP == inline_op::add1 ? 1 : -1), val);
  else if constexpr (OP == inline_op::null)
    {
      *val = NILP (x[0]) ? Qt : Qnil;
      return true;
    }
  else if constexpr (OP == inline_op::car || OP == inline_op::cdr)
    {
      if (!LISTP (x[0]))
        return false;
      *val = NILP (x[0]) ? Qnil : OP == inline_op::car ? XCAR (x[0]) : XCDR (x[0]);
      return true;
    }
  else if constexpr (OP == inline_op::eq)
    {
      *val = BASE_EQ (x[0], x[1]) ? Qt : Qnil;
      return true;
    }
  else if constexpr (OP == inline_op::aref)
    {
      if (!FIXNUMP (x[1]))
        return false;
      intmax_t i = XFIXNUM (x[1]);
      if (VECTORP (x[0]) && 0 <= i && i < ASIZE (x[0]))
        *val = AREF (x[0], i);
      else if (STRINGP (x[0]) && 0 <= i && i < SCHARS (x[0]) && SBYTES (x[0]) == SCHARS (x[0]))
        // Unibyte, or multibyte holding ASCII only: a character per byte.
        *val = make_fixnum (SREF (x[0], i));
      else
        return false;
      return true;
    }
  else if constexpr (OP == inline_op::aset)
    {
      if (!FIXNUMP (x[1]) || !VECTORP (x[0]))
        return false;
      intmax_t i = XFIXNUM (x[1]);
      if (i < 0 || i >= ASIZE (x[0]) || in_pure_storage (XVECTOR (x[0])))
        return false;
      ASET (x[0], i, x[2]);
      *val = x[2];
      return true;
    }
  else
    {
      // + - * % and the comparisons, of two fixnums.
      if (!FIXNUMP (x[0]) || !FIXNUMP (x[1]))
        return false;
      intmax_t a = XFIXNUM (x[0]), b = XFIXNUM (x[1]);
      if constexpr (OP == inline_op::add)
        return inline_fixnum (a + b, val);
      else if constexpr (OP == inline_op::sub)
        return inline_fixnum (a - b, val);
      else if constexpr (OP == inline_op::mul)
        {
          intmax_t r;
          return !__builtin_mul_overflow (a, b, &r) && inline_fixnum (r, val);
        }
      else if constexpr (OP == inline_op::rem)
        {
          if (b == 0)
            return false;
          *val = make_fixnum (a % b);
          return true;
        }
      else
        {
          static_assert (OP == inline_op::lss || OP == inline_op::gtr || OP == inline_op::leq
                         || OP == inline_op::geq || OP == inline_op::eqlsign);
          bool r = (OP == inline_op::lss ? a < b : OP == inline_op::gtr ? a > b
                    : OP == inline_op::leq ? a <= b : OP == inline_op::geq ? a >= b : a == b);
          *val = r ? Qt : Qnil;
          return true;
        }
    }
}

// The inline computation of one primitive: the value of its call on the
// argument forms ARGS into *VAL when every argument is a simple operand of
// a type that the primitive's quick case takes and no entry check is due
// for LEVELS levels (1, or 2 for the value of a `setq'); otherwise false.
// Nothing here has an effect before it succeeds but the store of `aset'.
// One function per primitive, so that the hot path tests only its own
// case.
using inline_fn = bool (*) (lisp_value args, lisp_value *val);

template <inline_op OP, int LEVELS>
static bool
inline_call (lisp_value args, lisp_value *val)
{
  lisp_value x[inline_arity (OP)];
  return (simple_operands<inline_arity (OP)> (args, x)
          && inline_entry_clear (LEVELS + QUOTE_LEVEL) && compute_inline<OP> (x, val));
}

// (quote X) itself, as an argument of a call computed in full.
template <int LEVELS>
static bool
inline_quote (lisp_value args, lisp_value *val)
{
  if (!CONSP (args) || !NILP (XCDR (args)) || !inline_entry_clear (LEVELS))
    return false;
  *val = XCAR (args);
  return true;
}

static bool eval_inline_setq (lisp_value args, lisp_value *val);

// The computations by inline_op, for a call at LEVELS levels.  A `setq'
// computes inline at the first level only.
template <int LEVELS>
static constexpr inline_fn inline_fns[] = {
  nullptr,
  inline_call<inline_op::add, LEVELS>, inline_call<inline_op::sub, LEVELS>,
  inline_call<inline_op::mul, LEVELS>,
  inline_call<inline_op::lss, LEVELS>, inline_call<inline_op::gtr, LEVELS>,
  inline_call<inline_op::leq, LEVELS>, inline_call<inline_op::geq, LEVELS>,
  inline_call<inline_op::eqlsign, LEVELS>,
  inline_call<inline_op::add1, LEVELS>, inline_call<inline_op::sub1, LEVELS>,
  inline_call<inline_op::rem, LEVELS>,
  inline_call<inline_op::eq, LEVELS>, inline_call<inline_op::null, LEVELS>,
  inline_call<inline_op::car, LEVELS>, inline_call<inline_op::cdr, LEVELS>,
  inline_call<inline_op::aref, LEVELS>, inline_call<inline_op::aset, LEVELS>,
  LEVELS == 1 ? eval_inline_setq : nullptr,
  inline_quote<LEVELS>,
};
static_assert (std::size (inline_fns<1>) == size_t (inline_op::quote) + 1);

// ---- Calls computed inline as operands ----

// A call whose argument is itself a call of a primitive with no effect,
// (aref s (% i 10)), is computed inline as well when all of it qualifies:
// the frames that the full path would push for the inner calls could no
// more be seen than the outer one.  This is tried only after the usual
// computation, on the full path of a primitive's call.

// The nesting of calls computed inline as operands of one another, at most:
// it bounds the machine stack that the computation itself takes.
constexpr int MAX_INLINE_LEVELS = 8;

static bool nested_operand (lisp_value form, lisp_value *val, int levels);

// inline_call for a call at LEVELS levels whose operands may be calls.
template <inline_op OP>
static bool
nested_inline_call (lisp_value args, lisp_value *val, int levels)
{
  constexpr int N = inline_arity (OP);
  lisp_value x[N];
  for (int i = 0; i < N; i++)
    {
      if (!CONSP (args) || !nested_operand (XCAR (args), &x[i], levels))
        return false;
      args = XCDR (args);
    }
  return (NILP (args) && inline_entry_clear (levels + QUOTE_LEVEL)
          && compute_inline<OP> (x, val));
}

using nested_inline_fn = bool (*) (lisp_value args, lisp_value *val, int levels);

// The computations by inline_op with operands that may be calls: the ones
// that have no effect, and `aset' (never itself an operand).
static constexpr nested_inline_fn nested_inline_fns[] = {
  nullptr,
  nested_inline_call<inline_op::add>, nested_inline_call<inline_op::sub>,
  nested_inline_call<inline_op::mul>,
  nested_inline_call<inline_op::lss>, nested_inline_call<inline_op::gtr>,
  nested_inline_call<inline_op::leq>, nested_inline_call<inline_op::geq>,
  nested_inline_call<inline_op::eqlsign>,
  nested_inline_call<inline_op::add1>, nested_inline_call<inline_op::sub1>,
  nested_inline_call<inline_op::rem>,
  nested_inline_call<inline_op::eq>, nested_inline_call<inline_op::null>,
  nested_inline_call<inline_op::car>, nested_inline_call<inline_op::cdr>,
  nested_inline_call<inline_op::aref>, nested_inline_call<inline_op::aset>,
};
static_assert (std::size (nested_inline_fns) == size_t (inline_op::aset) + 1);

// The code of the primitive with no effect that the call form FORM calls,
// or none.
static inline uint8_t
operand_call_op (lisp_value form)
{
  lisp_value head = XCAR (form);
  if (!BARE_SYMBOL_P (head))
    return 0;
  lisp_value fn = XBARE_SYMBOL (head)->function;
  if (!SUBRP (fn) || !pure_inline_op_p (XSUBR (fn)->inline_op))
    return 0;
  return XSUBR (fn)->inline_op;
}

// simple_operand, where the operand FORM of a call at LEVELS levels may
// also be a call of a primitive with no effect, computed inline one level
// deeper.
static bool
nested_operand (lisp_value form, lisp_value *val, int levels)
{
  if (!CONSP (form) || XCAR (form) == Qquote)
    return simple_operand (form, val);
  uint8_t op = operand_call_op (form);
  return (op && levels < MAX_INLINE_LEVELS
          && nested_inline_fns[op] (XCDR (form), val, levels + 1));
}

// Compute the call of SUBR on the argument forms ARGS, at LEVELS levels,
// into *VAL when one of its operands is a call that nested_operand takes
// and the whole qualifies; otherwise false, having done nothing.
static bool
eval_nested_inline_call (lisp_subr *subr, lisp_value args, lisp_value *val, int levels)
{
  uint8_t op = subr->inline_op;
  if (op == 0 || op > uint8_t (inline_op::aset))
    return false;
  bool call_operand = false;
  for (lisp_value tail = args; CONSP (tail) && !call_operand; tail = XCDR (tail))
    call_operand = CONSP (XCAR (tail)) && operand_call_op (XCAR (tail));
  return call_operand && nested_inline_fns[op] (args, val, levels);
}

// Compute the call of SUBR on the argument forms ARGS into *VAL, when every
// argument is a simple operand of a type that SUBR's quick case takes and
// no check at the entry of a call is due (a pending quit or collection,
// the debugger on the next call, the depth or stack limit, symbols with
// position).  Nothing can then signal, run Lisp or look at the stack while
// the call runs, so the frame that eval_call would push could never be
// seen, and the value is the one SUBR returns.  Otherwise return false,
// having done nothing, and the call takes the full path.
[[gnu::always_inline]] static inline bool
eval_inline_call (lisp_subr *subr, lisp_value args, lisp_value *val)
{
  return inline_fns<1>[subr->inline_op] (args, val);
}

// Whether setting SYM, a symbol not bound lexically, only stores its value:
// a bare symbol with a plain value (not an alias, buffer-local or
// forwarded to a native variable) that is neither constant nor watched.
static inline bool
plain_global_p (lisp_value sym)
{
  if (!BARE_SYMBOL_P (sym))
    return false;
  lisp_symbol *s = XBARE_SYMBOL (sym);
  return s->redirect == SYMBOL_PLAINVAL && s->trapped_write == SYMBOL_UNTRAPPED_WRITE;
}

// (setq VAR FORM) into *VAL when VAR is a bare symbol bound lexically or
// a plain global variable (see plain_global_p) and FORM is a simple operand or a call that eval_inline_call computes: the
// same reasoning holds, nothing can see the frame of `setq'.  Otherwise
// return false, having done nothing.
static bool
eval_inline_setq (lisp_value args, lisp_value *val)
{
  if (!CONSP (args))
    return false;
  lisp_value var = XCAR (args);
  lisp_value rest = XCDR (args);
  if (!BARE_SYMBOL_P (var) || !CONSP (rest) || !NILP (XCDR (rest)))
    return false;
  lisp_value binding = bare_lex_binding (var);
  // Else a variable with a plain value that no watcher traps: `set' would
  // only store it.
  if (NILP (binding) && !plain_global_p (var))
    return false;
  lisp_value form = XCAR (rest);
  lisp_value value;
  if (CONSP (form))
    {
      lisp_value head = XCAR (form);
      if (!BARE_SYMBOL_P (head))
        return false;
      lisp_value fn = XBARE_SYMBOL (head)->function;
      if (!SUBRP (fn))
        return false;
      // The full path would nest two frames: `setq' and its value's call.
      inline_fn compute = inline_fns<2>[XSUBR (fn)->inline_op];
      if (!compute || !compute (XCDR (form), &value))
        return false;
    }
  else if (!simple_operand (form, &value) || !inline_entry_clear (2 + QUOTE_LEVEL))
    return false;
  if (CONSP (binding))
    XSETCDR (binding, value);
  else
    XBARE_SYMBOL (var)->val.value = value;
  *val = value;
  return true;
}

// Mark the primitives that eval_inline_call computes.
static void
init_inline_ops (void)
{
  struct { lisp_subr *subr; inline_op op; } const table[] = {
    { &Splus, inline_op::add }, { &Sminus, inline_op::sub }, { &Stimes, inline_op::mul },
    { &Slss, inline_op::lss },
    { &Sgtr, inline_op::gtr }, { &Sleq, inline_op::leq }, { &Sgeq, inline_op::geq },
    { &Seqlsign, inline_op::eqlsign }, { &Sadd1, inline_op::add1 },
    { &Ssub1, inline_op::sub1 }, { &Srem, inline_op::rem }, { &Seq, inline_op::eq },
    { &Snull, inline_op::null }, { &Scar, inline_op::car }, { &Scdr, inline_op::cdr },
    { &Saref, inline_op::aref }, { &Saset, inline_op::aset }, { &Ssetq, inline_op::setq },
    { &Squote, inline_op::quote },
  };
  for (auto const &entry : table)
    entry.subr->inline_op = static_cast<uint8_t> (entry.op);
}

static lisp_value eval_special_form (lisp_subr *subr, lisp_value form);
static lisp_value eval_if_form (lisp_value form);
static lisp_value eval_subr_form (lisp_subr *subr, lisp_value form);
static lisp_value eval_closure_form (lisp_value fun, lisp_value form);

// eval_sub, inline for the evaluator's own loops: variables and constants
// are handled here, calls in eval_call.
[[gnu::always_inline]] static inline lisp_value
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
static inline ptrdiff_t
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
static inline lisp_value
progn_inline (lisp_value body)
{
  lisp_value val = Qnil;
  for (; CONSP (body); body = XCDR (body))
    val = eval_form (XCAR (body));
  return val;
}

// unbind_to, with the common case of a closure call inline: only the
// lexical environment to restore.
static inline lisp_value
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
[[gnu::always_inline]] static inline lisp_value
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

// Enter one more evaluation level and record the call form FORM in the
// backtrace; *ARGS gets its argument forms, and must live as long as the
// frame, since the backtrace entry points at it.
static inline specpdl_ref
enter_form_frame (lisp_value form, lisp_value *args)
{
  enter_eval_level ();
  *args = XCDR (form);
  if (!LISTP (*args))
    wrong_type_argument (Qlistp, *args);
  return record_in_backtrace (XCAR (form), args, UNEVALLED_ARGS);
}

// Evaluate FORM, a call of the special form SUBR found in the function
// cell of FORM's head symbol, when the debugger is not due on this call:
// eval_call's work for that case alone, with the same frame.
[[gnu::noinline]] static lisp_value
eval_special_form (lisp_subr *subr, lisp_value form)
{
  if (did_pending_work ())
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
  return op && inline_fns<2>[op] (XCDR (form), val);
}

// Evaluate FORM, a call of `if' found in the function cell of its head
// symbol, when the debugger is not due on this call.  A condition that
// if_condition_inline computes is computed before the frame of `if' is
// pushed, since nothing could see that frame meanwhile; when the branch
// taken is then a variable or a constant, the frame is not pushed at all.
// Otherwise eval_special_form's work, with the same frame.
[[gnu::noinline]] static lisp_value
eval_if_form (lisp_value form)
{
  lisp_value args = XCDR (form);
  // (if COND THEN [ELSE]): a proper list of two or three forms.
  if (!CONSP (args) || !CONSP (XCDR (args)))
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
  if (did_pending_work ())
    // Lisp may have run: the head may name something else now.
    return eval_call (form);
  lisp_value original_args;
  specpdl_ref count = enter_form_frame (form, &original_args);
  val = eval_form (branch);
  return exit_frame (count, val);
}

// The value of the call (FN A B) for a primitive FN of any number of
// arguments and fixnums A and B, when FN is one of the arithmetic or
// comparison primitives whose result needs no more than the two numbers;
// else Qunbound.  The result is the one FN itself would give.
static inline lisp_value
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

[[gnu::always_inline]] static inline lisp_value eval_closure_body (lisp_value code,
                                                                  lisp_value arglist,
                                                                  lisp_value env);

// Call FUN with the NARGS values at ARGS into *VAL when FUN is an
// interpreted closure made under lexical binding whose parameter list
// holds NARGS plain symbols and nothing else: funcall_lambda's work for
// the usual call, without its parsing of &optional and &rest.  Otherwise
// return false, having done nothing, for funcall_lambda to take the call.
[[gnu::always_inline]] static inline bool
funcall_plain_closure (lisp_value fun, ptrdiff_t nargs, lisp_value *args, lisp_value *val)
{
  if (!CLOSUREP (fun))
    return false;
  lisp_value code = AREF (fun, CLOSURE_CODE);
  lisp_value env = AREF (fun, CLOSURE_CONSTANTS);
  lisp_value params = AREF (fun, CLOSURE_ARGLIST);
  if (!CONSP (code) || NILP (env))
    return false;
  // The parameters are checked as they are bound: the cells of a list
  // found not plain go back to the pool, untouched by anything else.
  lisp_value base_env = env;
  uintmax_t captures = lexenv_captures;
  ptrdiff_t n = 0;
  lisp_value tail = params;
  bool plain = true;
  for (; CONSP (tail); tail = XCDR (tail), n++)
    {
      lisp_value p = XCAR (tail);
      if (n == nargs || !BARE_SYMBOL_P (p) || BASE_EQ (p, Qand_optional)
          || BASE_EQ (p, Qand_rest))
        {
          plain = false;
          break;
        }
      env = lexenv_bind (p, args[n], env);
    }
  if (__builtin_expect (!plain || !NILP (tail) || n != nargs, false))
    {
      lexenv_release (env, base_env, captures);
      return false;
    }

  specpdl_ref count = specpdl_index_now ();
  bool bound_lexically = !BASE_EQ (env, Vinternal_interpreter_environment);
  if (bound_lexically)
    specbind_lexenv (env);
  lisp_value v = eval_closure_body (code, params, env);
  v = unbind_lexenv_to (count, v);
  if (bound_lexically)
    lexenv_release (env, base_env, captures);
  *val = v;
  return true;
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

// Signal wrong-number-of-arguments for a call of ORIGINAL_FUN, the
// primitive SUBR, with NUMARGS arguments that SUBR does not take.
static inline void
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
[[gnu::always_inline]] static inline lisp_value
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
      if (numargs == 2 && FIXNUMP (argvals[0]) && FIXNUMP (argvals[1]))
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
          if (FIXNUMP (a[0]) && subr->function.a1 == Fadd1)
            val = make_int (XFIXNUM (a[0]) + 1);
          else if (FIXNUMP (a[0]) && subr->function.a1 == Fsub1)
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
  return call_subr_on_values (subr, numargs, count, argvals, [&tail] [[gnu::always_inline]] {
    lisp_value v = eval_form (XCAR (tail));
    tail = XCDR (tail);
    return v;
  });
}

// Evaluate FORM, a call of the primitive SUBR (which evaluates its
// arguments) found in the function cell of FORM's head symbol, when the
// debugger is not due on this call: eval_call's work for that case alone,
// with the same frame.
[[gnu::noinline]] static lisp_value
eval_subr_form (lisp_subr *subr, lisp_value form)
{
  lisp_value nested_val;
  if (subr->inline_op && eval_nested_inline_call (subr, XCDR (form), &nested_val, 1))
    return nested_val;
  if (did_pending_work ())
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
// ARGVALS and leave the frame whose backtrace entry is at COUNT.  ARGVALS,
// in the caller's frame, holds the values as long as the backtrace entry
// points at them.
[[gnu::always_inline]] static inline lisp_value
call_closure_on_values (lisp_value fun, ptrdiff_t numargs, specpdl_ref count,
                        lisp_value *argvals)
{
  set_backtrace_args (count, argvals, numargs);
  lisp_value val;
  if (!funcall_plain_closure (fun, numargs, argvals, &val))
    val = funcall_lambda (fun, numargs, argvals);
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
[[gnu::noinline]] static lisp_value
eval_closure_form (lisp_value fun, lisp_value form)
{
  if (did_pending_work ())
    // Lisp may have run: the head may name something else now.
    return eval_call (form);
  lisp_value original_args;
  specpdl_ref count = enter_form_frame (form, &original_args);
  lisp_value argvals[SUBR_MAX_ARGS];
  return call_closure_on_forms (fun, original_args, count, argvals);
}

// ---- Closure bodies read ahead ----

// The body of an interpreted closure is read once, when the closure is
// first called, into a tree of nodes: each parameter reference resolved to
// the parameter's index, `quote', `if', the primitives computed inline and
// calls through a symbol told apart by a small code.  Later calls run the
// tree instead of taking each form apart again.
//
// The tree is a shortcut, never a second meaning: the closure still binds
// its parameters in the lexical environment as before (so closures made in
// the body, `setq', macros and the debugger see what they always saw), and
// every node either does exactly the steps that eval_form would do on its
// form, with the same frames, or, before it has done anything that could
// be seen, hands its form to eval_form.  It does that whenever what the
// node assumed does not hold now: a function cell that names something
// else, a pending quit, signal or collection, the debugger due on the
// next call, symbols with position, the depth or stack limit near.  So
// function cells, macros, special variables and the debugger may change
// at any time.  Only the forms themselves are taken as fixed once read: a
// body changed in place by `setcar' after its first call is not read
// anew, as a form is never evaluated twice while it is being changed.
//
// The trees are kept in a small table keyed by the body and the parameter
// list.  Since nothing here marks them for the collector, the table is
// emptied after every collection: an object that died could otherwise be
// mistaken for a new one at the same address.  A tree still running when
// the table drops it is freed when its last run ends.

enum class body_kind : uint8_t
{
  constant,  // an atom that evaluates to itself
  local,     // a parameter of the closure
  variable,  // any other bare symbol
  quote,     // (quote X)
  pure,      // a call of a primitive with no effect computed inline
  if_form,   // (if COND THEN [ELSE])
  setq,      // (setq VAR VALUE) of a bare symbol
  call,      // a call through the head symbol of a closure or primitive
  form,      // anything else, evaluated by eval_form
};

// How a call node runs, for the function cells as they are: on
// eval_form, or with a frame of its own as eval_subr_form or
// eval_closure_form would push, calling the primitive or the closure
// TARGET, by the tree CALLEE of the closure's body when it has one.
enum class call_mode : uint8_t
{
  form,
  subr,
  closure,
  closure_tree,
};

// A node takes 128 bytes, so that the index of a node becomes its
// address by a shift.
struct alignas (128) body_node
{
  body_kind kind;
  uint8_t op;        // pure: the inline_op
  uint8_t nargs;     // pure, call, if_form: the number of kids
  // pure: every operand is simple (not itself a call); call: every
  // argument is an atom or a (quote X) form, so that an inline computation
  // might take the call.
  bool flat;
  // pure: every operand is a parameter or a constant, found by
  // OPERAND_SLOT (the parameter's index, or -1 for the constant OPERAND).
  bool quick;
  int8_t operand_slot[2];
  int16_t slot;      // local, setq: the parameter's index, or -1
  lisp_value form;   // the form read
  lisp_value value;  // constant, quote: the value; variable: the symbol;
                     // pure, call, if_form, setq: the head symbol
  lisp_value fn;     // pure, if_form, setq: the primitive found in the
                     // head's cell
  lisp_value operand[2];  // setq: the variable first
  int32_t kids[SUBR_MAX_ARGS]; // if_form: COND, THEN and ELSE or -1;
                               // setq: VALUE
  // call: how it runs (see call_mode), found at the EPOCH of
  // closure_body_epoch, with the function TARGET and its tree CALLEE.
  mutable uintmax_t epoch;
  mutable call_mode mode;
  mutable lisp_value target;
  mutable struct closure_body *callee;
};

static_assert (sizeof (body_node) == 128);

// Parameters of a closure whose body is read ahead, at most: the values
// of a call are bound from one array of this size.
constexpr int MAX_BODY_PARAMS = SUBR_MAX_ARGS;

// The nesting of forms read at most; deeper forms run on eval_form.
constexpr int MAX_BODY_NESTING = 32;

struct closure_body
{
  lisp_value code, arglist;
  int nparams;
  bool plain;                  // no &optional nor &rest among the parameters
  lisp_value params[MAX_BODY_PARAMS];
  std::vector<body_node> nodes;
  std::vector<int32_t> forms;  // the body's forms, in order
  int32_t first_form;
  bool more_forms;             // more than one form
  int running = 0;             // runs in progress
  bool dropped = false;        // out of the table: freed by its last run
};

// The table of trees, direct-mapped by the body's address.
constexpr int BODY_TABLE_BITS = 10;
static closure_body *body_table[1 << BODY_TABLE_BITS];

static inline size_t
body_table_index (lisp_value code)
{
  // Fibonacci hashing of the address, whose low bits are the tag.
  return (uint64_t (XLI (code)) * 0x9E3779B97F4A7C15u) >> (64 - BODY_TABLE_BITS);
}

// The tree in the table of the body CODE with the parameter list ARGLIST,
// or null.
static inline closure_body *
table_closure_body (lisp_value code, lisp_value arglist)
{
  closure_body *b = body_table[body_table_index (code)];
  return b && b->code == code && b->arglist == arglist ? b : nullptr;
}

// Trees that another took the place of in the table: call nodes may still
// name them, so they are kept until the next collection.
static std::vector<closure_body *> retired_bodies;

uintmax_t closure_body_epoch = 1;

// Free B now, or by its last run.
static void
drop_closure_body (closure_body *b)
{
  if (b->running)
    b->dropped = true;
  else
    delete b;
}

// Empty the table after a collection (see above), and have every call
// node find its function anew.
static void
drop_closure_bodies (void)
{
  for (closure_body *&b : body_table)
    if (b)
      {
        drop_closure_body (b);
        b = nullptr;
      }
  for (closure_body *b : retired_bodies)
    drop_closure_body (b);
  retired_bodies.clear ();
  note_function_cell_change ();
}

// The index of the parameter that the bare symbol SYM names in B, or -1:
// the last one of that name, the one found first in the environment.
static int
body_param_slot (const closure_body *b, lisp_value sym)
{
  for (int i = b->nparams - 1; i >= 0; i--)
    if (b->params[i] == sym)
      return i;
  return -1;
}

// The number of elements of LIST when it is a proper list of at most
// SUBR_MAX_ARGS, else -1.
static int
short_list_length (lisp_value list)
{
  int n = 0;
  for (; CONSP (list); list = XCDR (list))
    if (++n > SUBR_MAX_ARGS)
      return -1;
  return NILP (list) ? n : -1;
}

// Whether a node of kind K is a simple operand (see simple_operand).
static inline bool
simple_kind_p (body_kind k)
{
  return k == body_kind::constant || k == body_kind::local || k == body_kind::variable
         || k == body_kind::quote;
}

// Read FORM, nested NESTING deep, into a node of B; its index.
static int32_t
read_body_form (closure_body *b, lisp_value form, int nesting)
{
  body_node n {};
  n.kind = body_kind::form;
  n.form = form;
  for (int32_t &k : n.kids)
    k = -1;
  if (BARE_SYMBOL_P (form))
    {
      int slot = body_param_slot (b, form);
      n.kind = slot >= 0 ? body_kind::local : body_kind::variable;
      n.slot = int16_t (slot);
      n.value = form;
    }
  else if (!CONSP (form))
    {
      if (!SYMBOL_WITH_POS_P (form))
        {
          n.kind = body_kind::constant;
          n.value = form;
        }
    }
  else if (BARE_SYMBOL_P (XCAR (form)) && nesting < MAX_BODY_NESTING)
    {
      lisp_value head = XCAR (form);
      lisp_value args = XCDR (form);
      lisp_value fn = XBARE_SYMBOL (head)->function;
      int nargs = short_list_length (args);
      n.value = head;
      n.fn = fn;
      n.nargs = uint8_t (std::max (nargs, 0));
      if (head == Qquote)
        {
          if (nargs == 1)
            {
              n.kind = body_kind::quote;
              n.value = XCAR (args);
            }
        }
      else if (SUBRP (fn) && XSUBR (fn) == &Ssetq)
        {
          if (nargs == 2 && BARE_SYMBOL_P (XCAR (args)))
            {
              n.kind = body_kind::setq;
              n.operand[0] = XCAR (args);
              n.slot = int16_t (body_param_slot (b, XCAR (args)));
              n.kids[0] = read_body_form (b, XCAR (XCDR (args)), nesting + 1);
            }
        }
      else if (SUBRP (fn) && XSUBR (fn) == &Sif)
        {
          if (nargs == 2 || nargs == 3)
            {
              n.kind = body_kind::if_form;
              for (int i = 0; i < nargs; i++, args = XCDR (args))
                n.kids[i] = read_body_form (b, XCAR (args), nesting + 1);
            }
        }
      else if (nargs >= 0
               && ((SUBRP (fn) && XSUBR (fn)->max_args != UNEVALLED) || CLOSUREP (fn)
                   || NILP (fn)))
        {
          n.kind = body_kind::call;
          n.flat = true;
          bool simple = true, nested = false;
          for (int i = 0; i < nargs; i++, args = XCDR (args))
            {
              lisp_value arg = XCAR (args);
              n.flat &= !CONSP (arg) || XCAR (arg) == Qquote;
              int32_t k = read_body_form (b, arg, nesting + 1);
              n.kids[i] = k;
              body_kind kind = b->nodes[k].kind;
              simple &= simple_kind_p (kind) || kind == body_kind::pure;
              nested |= kind == body_kind::pure;
            }
          uint8_t op = SUBRP (fn) ? XSUBR (fn)->inline_op : 0;
          if (pure_inline_op_p (op) && nargs == inline_arity (inline_op (op)) && simple)
            {
              n.kind = body_kind::pure;
              n.op = op;
              n.flat = !nested;
              n.quick = nargs <= 2;
              n.operand_slot[1] = -1;
              n.operand[1] = Qnil;
              for (int i = 0; i < nargs; i++)
                {
                  const body_node &kid = b->nodes[n.kids[i]];
                  n.operand_slot[i] = int8_t (kid.kind == body_kind::local ? kid.slot : -1);
                  n.operand[i] = kid.value;
                  n.quick &= kid.kind == body_kind::local || kid.kind == body_kind::constant;
                }
            }
        }
    }
  b->nodes.push_back (n);
  return int32_t (b->nodes.size () - 1);
}

// A new tree of the body CODE of a closure with the parameter list
// ARGLIST, or null when its parameters are not plain symbols (with
// &optional and &rest) or too many.
static closure_body *
read_closure_body (lisp_value code, lisp_value arglist)
{
  int nparams = 0;
  for (lisp_value tail = arglist; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value p = XCAR (tail);
      if (BASE_EQ (p, Qand_optional) || BASE_EQ (p, Qand_rest))
        continue;
      if (!BARE_SYMBOL_P (p) || nparams == MAX_BODY_PARAMS)
        return nullptr;
      nparams++;
    }
  closure_body *b = new closure_body;
  b->code = code;
  b->arglist = arglist;
  b->nparams = 0;
  b->plain = true;
  for (lisp_value tail = arglist; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value p = XCAR (tail);
      if (!BASE_EQ (p, Qand_optional) && !BASE_EQ (p, Qand_rest))
        b->params[b->nparams++] = p;
      else
        b->plain = false;
    }
  for (lisp_value tail = code; CONSP (tail); tail = XCDR (tail))
    b->forms.push_back (read_body_form (b, XCAR (tail), 0));
  eassert (!b->forms.empty ());
  b->first_form = b->forms[0];
  b->more_forms = b->forms.size () > 1;
  return b;
}

// Bodies met once since their slot of the table was last filled, by
// slot: a body is read on its second call, so that a closure called once
// (and every closure right after a collection) costs no reading.  A stale
// entry, an address reused after a collection, only has a body read at
// its first call.
static lisp_value body_seen[1 << BODY_TABLE_BITS];

// Read the body CODE of a closure with the parameter list ARGLIST into
// the table in place of what was there; the tree, or null when it cannot
// be read or, unless AT_ONCE, was not met before.
[[gnu::noinline]] static closure_body *
enter_closure_body (lisp_value code, lisp_value arglist, bool at_once)
{
  lisp_value &seen = body_seen[body_table_index (code)];
  if (!at_once && seen != code)
    {
      seen = code;
      return nullptr;
    }
  closure_body *fresh = read_closure_body (code, arglist);
  if (fresh)
    {
      closure_body *&slot = body_table[body_table_index (code)];
      if (slot)
        retired_bodies.push_back (slot);
      slot = fresh;
    }
  return fresh;
}

// A run of a tree, which keeps it from being freed.
struct closure_body_run
{
  closure_body *body;
  explicit closure_body_run (closure_body *b) : body (b) { b->running++; }
  ~closure_body_run ()
  {
    if (--body->running == 0 && body->dropped)
      delete body;
  }
  closure_body_run (const closure_body_run &) = delete;
  closure_body_run &operator= (const closure_body_run &) = delete;
};

static closure_body *plain_closure_body (lisp_value fun, ptrdiff_t nargs);
[[gnu::always_inline]] static inline lisp_value call_closure_tree (lisp_value fun,
                                                                  closure_body *b,
                                                                  lisp_value *args, int room);

// The tree of nodes being run and the environment cells of its parameters.
struct body_frame
{
  const body_node *nodes;
  const lisp_value *cells;
};

static lisp_value run_body_node (const body_frame &f, int32_t k);
static lisp_value run_if_node (const body_frame &f, const body_node &n, int room);
static lisp_value run_setq_node (const body_frame &f, const body_node &n, int room);
static lisp_value run_call_node (const body_frame &f, const body_node &n, int room);

static bool run_pure_node (const body_frame &f, const body_node &n, int levels, lisp_value *val);

// The value of the node K as a simple operand, or of a pure node as an
// operand computed inline one level deeper than LEVELS, into *VAL; false
// when it is neither (see simple_operand and nested_operand).
static inline bool
body_operand (const body_frame &f, int32_t k, int levels, lisp_value *val)
{
  // Tests in a row rather than a switch: the kinds vary from one node to
  // the next, and a jump through a table is the branch that the processor
  // guesses worst.
  const body_node &n = f.nodes[k];
  if (n.kind == body_kind::local)
    {
      *val = XCDR (f.cells[n.slot]);
      return true;
    }
  if (n.kind == body_kind::constant)
    {
      *val = n.value;
      return true;
    }
  if (n.kind == body_kind::variable)
    return simple_operand (n.value, val);
  if (n.kind == body_kind::quote)
    return quoted_operand (n.form, val);
  if (n.kind == body_kind::pure)
    return levels < MAX_INLINE_LEVELS && run_pure_node (f, n, levels + 1, val);
  return false;
}

// The pure node N computed inline at LEVELS levels into *VAL, as
// inline_call and nested_inline_call compute it; false, having done
// nothing, when they would not.
static bool
run_pure_node (const body_frame &f, const body_node &n, int levels, lisp_value *val)
{
  if (XBARE_SYMBOL (n.value)->function != n.fn)
    return false;
  lisp_value x[3];
  for (int i = 0; i < n.nargs; i++)
    if (!body_operand (f, n.kids[i], levels, &x[i]))
      return false;
  if (!inline_entry_clear (levels + QUOTE_LEVEL))
    return false;
  switch (inline_op (n.op))
    {
#define BODY_OP(OP)                                                     \
    case inline_op::OP:                                                 \
      return compute_inline<inline_op::OP> (x, val);
      BODY_OP (add) BODY_OP (sub) BODY_OP (mul) BODY_OP (lss) BODY_OP (gtr) BODY_OP (leq)
      BODY_OP (geq) BODY_OP (eqlsign) BODY_OP (add1) BODY_OP (sub1) BODY_OP (rem)
      BODY_OP (eq) BODY_OP (null) BODY_OP (car) BODY_OP (cdr) BODY_OP (aref)
#undef BODY_OP
    default:
      return false;
    }
}

// ---- Checks made ahead ----
//
// A node may be handed ROOM: that inline_entry_clear (ROOM) held when it
// was last checked and nothing has run since but the tree's own steps
// that run no Lisp (reading parameters, computing inline, pushing a frame,
// binding parameters).  Each frame pushed takes one level of it.  A node
// with room enough does without the checks that eval_form would make at
// its entry, since they could only pass; one without makes one check for
// BODY_ROOM levels at once, and hands its form to eval_form when that
// fails (near the depth or stack limit, or with something pending), which
// then makes every check itself.

// The levels that one check made ahead covers.
constexpr int BODY_ROOM = 32;

// Machine stack that the tree's code takes per level, at most: a check
// made ahead leaves room for BODY_ROOM levels of it beyond the margin of
// inline_entry_clear.
constexpr ptrdiff_t BODY_LEVEL_STACK = 1024;

// inline_entry_clear (BODY_ROOM), with room on the machine stack for the
// tree's own code down BODY_ROOM levels.
static inline bool
body_room_clear (void)
{
  if (__builtin_expect (entry_check_due (), false))
    return false;
  thread_state *self = current_thread;
  return (self->m_lisp_eval_depth + BODY_ROOM <= max_lisp_eval_depth
          && (static_cast<char *> (__builtin_frame_address (0)) - INLINE_STACK_MARGIN
              - BODY_ROOM * BODY_LEVEL_STACK >= self->m_stack_limit));
}

// enter_form_frame for FORM, a call form known to be a proper list, when
// the caller has room for it (see above).
static inline specpdl_ref
enter_form_frame_in_room (lisp_value form, lisp_value *args)
{
  lisp_eval_depth++;
  *args = XCDR (form);
  return record_in_backtrace (XCAR (form), args, UNEVALLED_ARGS);
}

// run_pure_node for a quick node N, inline, when the caller has made
// sure that inline_entry_clear holds for the levels of N.
[[gnu::always_inline]] static inline bool
quick_pure_compute (const body_frame &f, const body_node &n, lisp_value *val)
{
  eassert (n.quick);
  // Both operands are read: an operand that a primitive of one argument
  // lacks is the constant nil.
  lisp_value x[3];
  x[0] = n.operand_slot[0] >= 0 ? XCDR (f.cells[n.operand_slot[0]]) : n.operand[0];
  x[1] = n.operand_slot[1] >= 0 ? XCDR (f.cells[n.operand_slot[1]]) : n.operand[1];
  x[2] = Qnil;
  if (XBARE_SYMBOL (n.value)->function != n.fn)
    return false;
  // Tests in a row, for the reason given in body_operand.
  inline_op op = inline_op (n.op);
#define QUICK_OP(OP)                                                    \
  if (op == inline_op::OP)                                              \
    return compute_inline<inline_op::OP> (x, val);
  QUICK_OP (add) QUICK_OP (sub) QUICK_OP (lss) QUICK_OP (gtr) QUICK_OP (leq)
  QUICK_OP (geq) QUICK_OP (eqlsign) QUICK_OP (add1) QUICK_OP (sub1) QUICK_OP (eq)
#undef QUICK_OP
  return run_pure_node (f, n, 1, val);
}

// run_pure_node for a quick node N at LEVELS levels, inline.
[[gnu::always_inline]] static inline bool
quick_pure_node (const body_frame &f, const body_node &n, int levels, lisp_value *val)
{
  return inline_entry_clear (levels + QUOTE_LEVEL) && quick_pure_compute (f, n, val);
}

// run_body_node with ROOM (see above), and the usual quick cases inline.
[[gnu::always_inline]] static inline lisp_value
body_node_value (const body_frame &f, int32_t k, int room = 0)
{
  const body_node &n = f.nodes[k];
  lisp_value val;
  // Tests in a row, for the reason given in body_operand.
  if (n.kind == body_kind::local)
    return XCDR (f.cells[n.slot]);
  if (n.kind == body_kind::constant)
    return n.value;
  if (n.kind == body_kind::pure && n.quick
      && (room >= 1 + QUOTE_LEVEL ? quick_pure_compute (f, n, &val)
          : quick_pure_node (f, n, 1, &val)))
    return val;
  // Calls and `if' straight to their own code, which keeps the machine
  // stack shallow.
  if (n.kind == body_kind::call)
    return run_call_node (f, n, room);
  if (n.kind == body_kind::if_form)
    return run_if_node (f, n, room);
  if (n.kind == body_kind::setq)
    return run_setq_node (f, n, room);
  if (n.kind == body_kind::variable)
    return eval_symbol (n.value);
  return run_body_node (f, k);
}

// The setq node N: eval_inline_setq's work on its form, with ROOM (see
// above), and the full path's when that would not take it.  The binding
// of a parameter is its cell; any other variable is looked up as
// eval_inline_setq looks it up, in the environment of the body.
[[gnu::noinline]] static lisp_value
run_setq_node (const body_frame &f, const body_node &n, int room)
{
  if (XBARE_SYMBOL (n.value)->function != n.fn)
    return eval_form (n.form);
  lisp_value var = n.operand[0];
  lisp_value binding = n.slot >= 0 ? f.cells[n.slot] : bare_lex_binding (var);
  if (NILP (binding) && !plain_global_p (var))
    return eval_form (n.form);
  // The value's computation, at the second level, as eval_inline_setq
  // takes it: a simple operand, or a primitive with no effect on simple
  // operands.
  if (room < 2 + QUOTE_LEVEL && !inline_entry_clear (2 + QUOTE_LEVEL))
    return eval_form (n.form);
  const body_node &kid = f.nodes[n.kids[0]];
  lisp_value value;
  bool computed = (simple_kind_p (kid.kind) ? body_operand (f, n.kids[0], 1, &value)
                   : kid.kind == body_kind::pure && kid.flat
                   && (kid.quick ? quick_pure_compute (f, kid, &value)
                       : run_pure_node (f, kid, 2, &value)));
  if (!computed)
    return eval_form (n.form);
  if (CONSP (binding))
    XSETCDR (binding, value);
  else
    XBARE_SYMBOL (var)->val.value = value;
  return value;
}


// The rest of eval_if_form's work on the if_form node N once its condition
// was computed inline and chose BRANCH (-1 for an absent ELSE): the value
// of a simple branch, else the branch evaluated in the frame of `if'.
static lisp_value
run_if_branch (const body_frame &f, const body_node &n, int32_t branch, int room)
{
  lisp_value val;
  if (branch < 0)
    {
      // No ELSE: the branch is nil, a simple operand.
      if (simple_operand (Qnil, &val))
        return val;
    }
  else if (simple_kind_p (f.nodes[branch].kind) && body_operand (f, branch, 1, &val))
    return val;
  lisp_value original_args;
  if (room >= 1)
    {
      specpdl_ref count = enter_form_frame_in_room (n.form, &original_args);
      val = branch >= 0 ? body_node_value (f, branch, room - 1) : eval_form (Qnil);
      return exit_frame (count, val);
    }
  specpdl_ref count = enter_form_frame (n.form, &original_args);
  val = branch >= 0 ? body_node_value (f, branch) : eval_form (Qnil);
  return exit_frame (count, val);
}

// The if_form node N: eval_if_form's work on its form.
[[gnu::always_inline]] static inline lisp_value
run_if_node_inline (const body_frame &f, const body_node &n, int room)
{
  if (XBARE_SYMBOL (n.value)->function != n.fn)
    return eval_form (n.form);
  const body_node &cond = f.nodes[n.kids[0]];
  lisp_value val;
  if (cond.kind == body_kind::pure && cond.quick)
    {
      // The usual case: one check covers both of those of eval_if_form,
      // for the condition at the second level and for the frame of `if'.
      if (room < 2 + QUOTE_LEVEL)
        {
          if (!body_room_clear ())
            return eval_form (n.form);
          room = BODY_ROOM;
        }
      if (!quick_pure_compute (f, cond, &val))
        return eval_form (n.form);
      int32_t branch = !NILP (val) ? n.kids[1] : n.kids[2];
      if (branch >= 0)
        {
          const body_node &b = f.nodes[branch];
          if (b.kind == body_kind::local)
            return XCDR (f.cells[b.slot]);
          if (b.kind == body_kind::constant)
            return b.value;
        }
      return run_if_branch (f, n, branch, room);
    }
  if (entry_check_due ())
    return eval_form (n.form);
  // The condition computed before the frame of `if' is pushed, as
  // if_condition_inline computes it.
  bool inline_cond = (simple_kind_p (cond.kind) ? body_operand (f, n.kids[0], 1, &val)
                      : cond.kind == body_kind::pure && cond.flat
                      && (cond.quick ? quick_pure_node (f, cond, 2, &val)
                          : run_pure_node (f, cond, 2, &val)));
  if (inline_cond && inline_entry_clear (1 + QUOTE_LEVEL))
    return run_if_branch (f, n, !NILP (val) ? n.kids[1] : n.kids[2], 0);
  // eval_special_form's work, with the same frame.
  lisp_value original_args;
  specpdl_ref count = enter_form_frame (n.form, &original_args);
  val = body_node_value (f, n.kids[0]);
  int32_t branch = !NILP (val) ? n.kids[1] : n.kids[2];
  val = branch >= 0 ? body_node_value (f, branch) : Qnil;
  return exit_frame (count, val);
}

// run_if_node_inline, called.
[[gnu::noinline]] static lisp_value
run_if_node (const body_frame &f, const body_node &n, int room)
{
  return run_if_node_inline (f, n, room);
}

// Whether an inline computation may take a call of the primitive SUBR
// on the argument forms of the call node N: eval_inline_call one of simple
// operands, eval_nested_inline_call one with an operand that is a call of
// a primitive with no effect.
static bool
inline_may_take_call (const body_frame &f, const body_node &n, lisp_subr *subr)
{
  if (!subr->inline_op)
    return false;
  if (n.flat)
    return true;
  for (int i = 0; i < n.nargs; i++)
    {
      lisp_value arg = f.nodes[n.kids[i]].form;
      if (CONSP (arg) && operand_call_op (arg))
        return true;
    }
  return false;
}

// Find how the call node N runs while the function cells stay as they
// are now (see call_mode).
[[gnu::noinline]] static void
classify_call_node (const body_frame &f, const body_node &n)
{
  lisp_value fn = XBARE_SYMBOL (n.value)->function;
  n.mode = call_mode::form;
  n.target = fn;
  n.callee = nullptr;
  if (SUBRP (fn))
    {
      lisp_subr *subr = XSUBR (fn);
      if (subr->max_args != UNEVALLED && !inline_may_take_call (f, n, subr))
        n.mode = call_mode::subr;
    }
  else if (CLOSUREP (fn))
    {
      n.callee = plain_closure_body (fn, n.nargs);
      n.mode = n.callee ? call_mode::closure_tree : call_mode::closure;
    }
  n.epoch = closure_body_epoch;
}

// The call node N: eval_subr_form's or eval_closure_form's work on its
// form, when the head names a primitive that no inline computation takes
// or a closure.
[[gnu::noinline]] static lisp_value
run_call_node (const body_frame &f, const body_node &n, int room)
{
  if (__builtin_expect (n.epoch != closure_body_epoch, false))
    classify_call_node (f, n);
  // The function is the one found before the arguments are evaluated,
  // as in eval_form; it stays in sight of the collector in FN.
  lisp_value fn = n.target;
  call_mode mode = n.mode;
  lisp_value original_args;
  lisp_value argvals[SUBR_MAX_ARGS];
  // The usual calls, with room for the frame and a first argument
  // computed inline one level deeper.
  if (mode == call_mode::closure_tree || mode == call_mode::subr)
    {
      if (room < 1 + 2 + QUOTE_LEVEL)
        room = body_room_clear () ? BODY_ROOM : 0;
    }
  if (mode == call_mode::closure_tree && room > 0)
    {
      closure_body_run run (n.callee);
      specpdl_ref count = enter_form_frame_in_room (n.form, &original_args);
      // The body has room left when computing the arguments ran
      // nothing: parameters, constants and quick nodes computed inline.
      int body_room = room - 1;
      for (int i = 0; i < n.nargs; i++)
        {
          const body_node &kid = f.nodes[n.kids[i]];
          if (kid.kind == body_kind::local)
            argvals[i] = XCDR (f.cells[kid.slot]);
          else if (kid.kind == body_kind::constant)
            argvals[i] = kid.value;
          else if (!(body_room > 0 && kid.kind == body_kind::pure && kid.quick
                     && quick_pure_compute (f, kid, &argvals[i])))
            {
              argvals[i] = body_node_value (f, n.kids[i], body_room);
              body_room = 0;
            }
        }
      set_backtrace_args (count, argvals, n.nargs);
      lisp_value val = call_closure_tree (fn, run.body, argvals, body_room);
      return exit_frame (count, val);
    }
  if (mode == call_mode::subr && room > 0)
    {
      lisp_subr *subr = XSUBR (fn);
      specpdl_ref count = enter_form_frame_in_room (n.form, &original_args);
      check_subr_arity (subr, n.value, n.nargs);
      int i = 0;
      return call_subr_on_values (subr, n.nargs, count, argvals,
                                  [&f, &n, &i, room] [[gnu::always_inline]] {
                                    int k = i++;
                                    return body_node_value (f, n.kids[k], k == 0 ? room - 1 : 0);
                                  });
    }
  if (entry_check_due ())
    return eval_form (n.form);
  if (mode == call_mode::closure_tree)
    {
      // The tree is kept while the arguments are evaluated: a collection
      // there drops it from the table.
      closure_body_run run (n.callee);
      specpdl_ref count = enter_form_frame (n.form, &original_args);
      for (int i = 0; i < n.nargs; i++)
        argvals[i] = body_node_value (f, n.kids[i]);
      set_backtrace_args (count, argvals, n.nargs);
      lisp_value val = call_closure_tree (fn, run.body, argvals, 0);
      return exit_frame (count, val);
    }
  if (mode == call_mode::subr)
    {
      lisp_subr *subr = XSUBR (fn);
      specpdl_ref count = enter_form_frame (n.form, &original_args);
      check_subr_arity (subr, n.value, n.nargs);
      int i = 0;
      return call_subr_on_values (subr, n.nargs, count, argvals,
                                  [&f, &n, &i] [[gnu::always_inline]] {
                                    return body_node_value (f, n.kids[i++]);
                                  });
    }
  if (mode == call_mode::closure)
    {
      specpdl_ref count = enter_form_frame (n.form, &original_args);
      for (int i = 0; i < n.nargs; i++)
        argvals[i] = body_node_value (f, n.kids[i]);
      lisp_value val = call_closure_on_values (fn, n.nargs, count, argvals);
      asm volatile ("" : : "g" (fn) : "memory");
      return val;
    }
  return eval_form (n.form);
}

// The value of the node K: what eval_form gives for its form, with the
// same effects.
static lisp_value
run_body_node (const body_frame &f, int32_t k)
{
  const body_node &n = f.nodes[k];
  lisp_value val;
  // Tests in a row, for the reason given in body_operand.
  if (n.kind == body_kind::call)
    return run_call_node (f, n, 0);
  if (n.kind == body_kind::if_form)
    return run_if_node (f, n, 0);
  if (n.kind == body_kind::setq)
    return run_setq_node (f, n, 0);
  if (n.kind == body_kind::pure)
    return run_pure_node (f, n, 1, &val) ? val : eval_form (n.form);
  if (n.kind == body_kind::local)
    return XCDR (f.cells[n.slot]);
  if (n.kind == body_kind::constant)
    return n.value;
  if (n.kind == body_kind::variable)
    return eval_symbol (n.value);
  if (n.kind == body_kind::quote
      // inline_quote's case, else the full path.
      && XBARE_SYMBOL (Qquote)->function == make_lisp_ptr (&Squote, Lisp_Vectorlike)
      && inline_entry_clear (1))
    return n.value;
  return eval_form (n.form);
}

// The forms of the tree B after its first one, evaluated in turn; the
// last value.
[[gnu::noinline]] static lisp_value
run_body_forms (const body_frame &f, const closure_body *b)
{
  lisp_value val = Qnil;
  for (size_t i = 1; i < b->forms.size (); i++)
    val = body_node_value (f, b->forms[i]);
  return val;
}

// Evaluate CODE, the body of an interpreted closure with the parameter
// list ARGLIST, when its parameters have just been bound lexically: ENV is
// the environment, the cell of the last parameter first.  What progn
// would give, by the body's tree.
[[gnu::always_inline]] static inline lisp_value
eval_closure_body (lisp_value code, lisp_value arglist, lisp_value env)
{
  eassert (CONSP (code));
  closure_body *b = table_closure_body (code, arglist);
  if (__builtin_expect (!b, false))
    {
      b = enter_closure_body (code, arglist, false);
      if (!b)
        return progn_inline (code);
    }
  lisp_value cells[MAX_BODY_PARAMS];
  for (int i = b->nparams - 1; i >= 0; i--)
    {
      eassert (CONSP (env) && CONSP (XCAR (env)) && XCAR (XCAR (env)) == b->params[i]);
      cells[i] = XCAR (env);
      env = XCDR (env);
    }
  closure_body_run run (b);
  body_frame f = { b->nodes.data (), cells };
  lisp_value val = body_node_value (f, b->first_form);
  if (__builtin_expect (b->more_forms, false))
    val = run_body_forms (f, b);
  // The body, whose forms the nodes name, stays in sight of the
  // collector's scan of the stack until its forms have run.
  asm volatile ("" : : "g" (code) : "memory");
  return val;
}

// Whether the interpreted closure FUN, of CODE and PARAMS, may run its
// body by a tree: made under lexical binding, or under dynamic binding
// with no parameters, so that it binds no variable and its body runs in
// the empty lexical environment.
static inline bool
tree_closure_p (lisp_value fun, lisp_value code, lisp_value params)
{
  return CONSP (code) && (!NILP (AREF (fun, CLOSURE_CONSTANTS)) || NILP (params));
}

// The tree of the body of FUN when FUN is an interpreted closure made
// under lexical binding whose parameter list holds NARGS plain symbols and
// nothing else (see funcall_plain_closure), or one made under dynamic
// binding that takes no parameters; else null.
static closure_body *
plain_closure_body (lisp_value fun, ptrdiff_t nargs)
{
  lisp_value code = AREF (fun, CLOSURE_CODE);
  lisp_value params = AREF (fun, CLOSURE_ARGLIST);
  if (!tree_closure_p (fun, code, params))
    return nullptr;
  ptrdiff_t n = 0;
  lisp_value tail = params;
  for (; CONSP (tail); tail = XCDR (tail), n++)
    {
      lisp_value p = XCAR (tail);
      if (n == nargs || !BARE_SYMBOL_P (p) || BASE_EQ (p, Qand_optional)
          || BASE_EQ (p, Qand_rest))
        return nullptr;
    }
  if (!NILP (tail) || n != nargs)
    return nullptr;
  closure_body *b = table_closure_body (code, params);
  if (!b)
    b = enter_closure_body (code, params, true);
  return b;
}

// Call FUN, a closure of whose body B is the tree (see
// plain_closure_body), with the values at ARGS, one per parameter:
// funcall_lambda's work for such a closure, its body run by the tree.  B
// must be kept by the caller while it runs.
[[gnu::always_inline]] static inline lisp_value
call_closure_tree (lisp_value fun, closure_body *b, lisp_value *args, int room)
{
  lisp_value env = AREF (fun, CLOSURE_CONSTANTS);
  uintmax_t captures = lexenv_captures;
  lisp_value cells[MAX_BODY_PARAMS];
  for (int i = 0; i < b->nparams; i++)
    {
      env = lexenv_bind (b->params[i], args[i], env);
      cells[i] = XCAR (env);
    }
  specpdl_ref count = specpdl_index_now ();
  bool bound_lexically = !BASE_EQ (env, Vinternal_interpreter_environment);
  if (bound_lexically)
    specbind_lexenv (env);
  body_frame f = { b->nodes.data (), cells };
  // A body that is one `if', the usual shape of a recursion, without a
  // call of its own.
  const body_node &first = b->nodes[b->first_form];
  lisp_value val = (first.kind == body_kind::if_form ? run_if_node_inline (f, first, room)
                    : body_node_value (f, b->first_form, room));
  if (__builtin_expect (b->more_forms, false))
    val = run_body_forms (f, b);
  if (bound_lexically)
    {
      // The entry at COUNT is the binding of the environment made above:
      // when it is the only one left, it is undone here.
      specpdl_entry *entry = specpdl_ref_to_ptr (count);
      if (__builtin_expect (specpdl_ptr == entry + 1, true))
        {
          eassert (entry->let.symbol == Qinternal_interpreter_environment);
          Vinternal_interpreter_environment = entry->let.old_value;
          specpdl_ptr = entry;
        }
      else
        val = unbind_to (count, val);
      if (b->nparams)
        lexenv_release_bindings (env, b->nparams, captures);
    }
  else
    val = unbind_lexenv_to (count, val);
  // The closure, whose forms the nodes name, stays in sight of the
  // collector's scan of the stack until they have run.
  asm volatile ("" : : "g" (fun) : "memory");
  return val;
}

// Have the table of trees emptied after every collection.
static void
install_closure_body_hooks (void)
{
  register_gc_after_function (drop_closure_bodies);
}

// Evaluate the call form FORM.
static lisp_value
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

// Call FUN with the NARGS values at ARGS into *VAL when FUN is an
// interpreted closure made under lexical binding whose body already has a
// tree (see plain_closure_body) and whose parameters, plain symbols, take
// exactly NARGS values, or one made under dynamic binding that takes no
// parameters: funcall_lambda's work, by the tree.  Otherwise
// return false, having done nothing; funcall_lambda then takes the call,
// and reads the body into a tree on its second call.
static inline bool
funcall_closure_tree (lisp_value fun, ptrdiff_t nargs, lisp_value *args, lisp_value *val)
{
  lisp_value code = AREF (fun, CLOSURE_CODE);
  lisp_value params = AREF (fun, CLOSURE_ARGLIST);
  if (!tree_closure_p (fun, code, params))
    return false;
  closure_body *b = table_closure_body (code, params);
  if (!b || !b->plain || b->nparams != nargs)
    return false;
  closure_body_run run (b);
  *val = call_closure_tree (fun, b, args, 0);
  return true;
}

// The dispatch of funcall without the frame bookkeeping.
lisp_value
funcall_general (lisp_value fun, ptrdiff_t numargs, lisp_value *args)
{
  lisp_value original_fun = fun;
 retry:
  if (SYMBOLP (fun) && !NILP (fun) && (fun = XSYMBOL (fun)->function, SYMBOLP (fun)))
    fun = indirect_function (fun);

  if (SUBRP (fun))
    return funcall_subr (XSUBR (fun), numargs, args);
  if (CLOSUREP (fun))
    {
      lisp_value val;
      if (funcall_closure_tree (fun, numargs, args, &val))
        return val;
      return funcall_lambda (fun, numargs, args);
    }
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

// ---- Special forms ----

DEFUN ("quote", Fquote, Squote, 1, UNEVALLED, 0,
       doc: /* Return the argument, without evaluating it.  */)
  (lisp_value args)
{
  if (!NILP (XCDR (args)))
    xsignal2 (Qwrong_number_of_arguments, Qquote, make_fixnum (eval_list_length (args)));
  return XCAR (args);
}

DEFUN ("make-interpreted-closure", Fmake_interpreted_closure, Smake_interpreted_closure,
       3, 5, 0,
       doc: /* Make an interpreted closure.
ARGS is the argument list, BODY the body forms, ENV the lexical environment,
DOCSTRING the documentation and IFORM the interactive form.  */)
  (lisp_value args, lisp_value body, lisp_value env, lisp_value docstring,
   lisp_value iform)
{
  CHECK_CONS (body);
  CHECK_LIST (args);
  CHECK_LIST (iform);
  lisp_value ifcdr = Fcdr (iform);
  lisp_value slot5;
  if (NILP (Fcdr_safe (ifcdr)))
    slot5 = Fcar (ifcdr);
  else
    {
      slot5 = make_vector (2, Qnil);
      ASET (slot5, 0, XCAR (ifcdr));
      ASET (slot5, 1, XCDR (ifcdr));
    }
  int nslots = !NILP (iform) ? 6 : !NILP (docstring) ? 5 : 3;
  vectorlike_header *h = allocate_pseudovector (nslots, nslots, nslots, PVEC_CLOSURE);
  lisp_value fun = make_lisp_vectorlike (h);
  ASET (fun, CLOSURE_ARGLIST, args);
  ASET (fun, CLOSURE_CODE, body);
  ASET (fun, CLOSURE_CONSTANTS, env);
  if (nslots > CLOSURE_STACK_DEPTH)
    ASET (fun, CLOSURE_STACK_DEPTH, Qnil);
  if (nslots > CLOSURE_DOC_STRING)
    ASET (fun, CLOSURE_DOC_STRING, docstring);
  if (nslots > CLOSURE_INTERACTIVE)
    ASET (fun, CLOSURE_INTERACTIVE, slot5);
  return fun;
}

DEFUN ("function", Ffunction, Sfunction, 1, UNEVALLED, 0,
       doc: /* Like `quote', but preferred for objects which are functions.  */)
  (lisp_value args)
{
  lisp_value quoted = XCAR (args);
  if (!NILP (XCDR (args)))
    xsignal2 (Qwrong_number_of_arguments, Qfunction, make_fixnum (eval_list_length (args)));

  if (CONSP (quoted) && EQ (XCAR (quoted), Qlambda))
    {
      lisp_value cdr = XCDR (quoted);
      lisp_value params = Fcar (cdr);
      lisp_value body = Fcdr (cdr);
      lisp_value docstring = Qnil, iform = Qnil;
      if (CONSP (body))
        {
          lisp_value first = XCAR (body);
          if (STRINGP (first))
            {
              // A string that is the only form is the value, not a docstring.
              if (!NILP (XCDR (body)))
                {
                  docstring = first;
                  body = XCDR (body);
                }
            }
          else if (CONSP (first) && EQ (XCAR (first), QCdocumentation))
            {
              docstring = eval_sub (Fcar (XCDR (first)));
              body = XCDR (body);
            }
        }
      if (CONSP (body) && CONSP (XCAR (body)) && EQ (XCAR (XCAR (body)), Qinteractive))
        {
          iform = XCAR (body);
          body = XCDR (body);
        }
      if (NILP (body))
        body = list1 (Qnil);
      lisp_value env = Vinternal_interpreter_environment;
      // The closure keeps the cells of ENV: no frame may give them back.
      lexenv_captures++;
      if (!NILP (env) && !NILP (Vinternal_make_interpreted_closure_function))
        return call5 (Vinternal_make_interpreted_closure_function, params, body, env,
                      docstring, iform);
      return Fmake_interpreted_closure (params, body, env, docstring, iform);
    }
  return quoted;
}

DEFUN ("setq", Fsetq, Ssetq, 0, UNEVALLED, 0,
       doc: /* Set each SYM to the value of its VAL.
usage: (setq [SYM VAL]...)  */)
  (lisp_value args)
{
  lisp_value val = args, tail = args;
  for (intmax_t nargs = 0; CONSP (tail); nargs += 2)
    {
      lisp_value sym = XCAR (tail);
      tail = XCDR (tail);
      if (!CONSP (tail))
        xsignal2 (Qwrong_number_of_arguments, Qsetq, make_fixnum (nargs + 1));
      lisp_value arg = XCAR (tail);
      tail = XCDR (tail);
      val = eval_form (arg);
      lisp_value lex_binding = Qnil;
      if (BARE_SYMBOL_P (sym) && !symbols_with_pos_enabled)
        lex_binding = bare_lex_binding (sym);
      else if (SYMBOLP (sym))
        lex_binding = lex_assq (sym, Vinternal_interpreter_environment);
      if (!NILP (lex_binding))
        XSETCDR (lex_binding, val);
      else if (plain_global_p (sym))
        XBARE_SYMBOL (sym)->val.value = val;
      else
        Fset (sym, val);
    }
  return val;
}

DEFUN ("if", Fif, Sif, 2, UNEVALLED, 0,
       doc: /* If COND yields non-nil, do THEN, else do ELSE...
usage: (if COND THEN ELSE...)  */)
  (lisp_value args)
{
  return eval_if (args);
}

DEFUN ("cond", Fcond, Scond, 0, UNEVALLED, 0,
       doc: /* Try each clause until one succeeds.
usage: (cond CLAUSES...)  */)
  (lisp_value args)
{
  lisp_value val = args;
  while (CONSP (args))
    {
      lisp_value clause = XCAR (args);
      val = eval_form (Fcar (clause));
      if (!NILP (val))
        {
          if (!NILP (XCDR (clause)))
            val = Fprogn (XCDR (clause));
          break;
        }
      args = XCDR (args);
    }
  return val;
}

DEFUN ("and", Fand, Sand, 0, UNEVALLED, 0,
       doc: /* Eval args until one of them yields nil, then return nil.
usage: (and CONDITIONS...)  */)
  (lisp_value args)
{
  lisp_value val = Qt;
  for (; CONSP (args); args = XCDR (args))
    {
      val = eval_form (XCAR (args));
      if (NILP (val))
        break;
    }
  return val;
}

DEFUN ("or", For, Sor, 0, UNEVALLED, 0,
       doc: /* Eval args until one of them yields non-nil, then return that value.
usage: (or CONDITIONS...)  */)
  (lisp_value args)
{
  lisp_value val = Qnil;
  for (; CONSP (args); args = XCDR (args))
    {
      val = eval_form (XCAR (args));
      if (!NILP (val))
        break;
    }
  return val;
}

DEFUN ("progn", Fprogn, Sprogn, 0, UNEVALLED, 0,
       doc: /* Eval BODY forms sequentially and return value of last one.
usage: (progn BODY...)  */)
  (lisp_value body)
{
  return progn_inline (body);
}

DEFUN ("prog1", Fprog1, Sprog1, 1, UNEVALLED, 0,
       doc: /* Eval FIRST and BODY sequentially; return value from FIRST.
usage: (prog1 FIRST BODY...)  */)
  (lisp_value args)
{
  lisp_value val = eval_sub (XCAR (args));
  prog_ignore (XCDR (args));
  return val;
}

// ---- Loops computed inline ----

// A `while' loop whose test and body forms are all of the kinds that
// compute inline (calls of the primitives of inline_op on simple operands
// or on such calls, `setq' of a lexical variable, `if' of such forms) is
// read once into a small tree, with each variable resolved to its binding
// cell or global symbol, and its iterations run on the tree.  This is
// exact for the same reason as the inline computations: while only they
// run, no Lisp code runs, nothing can signal or look at the stack, and no
// binding, function cell or form can change except the values that `setq'
// and `aset' store.  So the environment's bindings stay the cells found,
// and the frames that the full path would push could never be seen.  A
// form whose quick case does not apply (another type, an overflow, a
// void variable, a pending quit) has had no effect yet; it and the rest of
// the iteration are evaluated by the full path, and the loop is read anew.
// A body form may also call any other primitive that evaluates its
// arguments; what that changes for the rest is told at read_loop_call.

// Instructions of a loop read this way: the primitives of inline_op by
// their codes, and these.
enum class loop_code : uint8_t
{
  move = 32,                 // *OUT = *IN[0]: `setq'
  jump_if_nil,               // to TARGET when *IN[0] is nil: `if'
  jump,                      // to TARGET
  test,                      // leave the loop when *IN[0] is nil
  again,                     // back to the test
  call,                      // a body form calling a primitive: *OUT is the form
};

// Flags added to the code of a primitive with no effect whose result is
// then tested at once: leave the loop when it is nil (as `test' does), or
// go to TARGET when it is nil (as `jump_if_nil' does).
constexpr uint8_t LOOP_THEN_TEST = 0x40;
constexpr uint8_t LOOP_THEN_BRANCH = 0x80;
static_assert (uint8_t (loop_code::call) < LOOP_THEN_TEST
               && uint8_t (inline_op::aset) < uint8_t (loop_code::move));

// One instruction: its operands IN are where their values are read (a
// binding's cell, a symbol's value, a constant or an earlier result),
// checked against Qunbound; its result goes to *OUT.  FORM is the loop's
// form that it belongs to: 0 for the test, 1 + K for the body form K.
struct loop_insn
{
  uint8_t code;
  uint8_t nargs;
  int16_t form;
  int16_t target;
  lisp_value *in[3];
  lisp_value *out;
};

// Instructions, results and constants of a loop at most, and the nesting
// of its forms: a larger loop runs on the full path.
constexpr int MAX_LOOP_INSNS = 64;
constexpr int MAX_LOOP_LEVELS = 8;

// A limit on how often one run of `while' reads its loop anew after
// leaving the instructions for the full path.
constexpr int MAX_LOOP_READS = 8;

struct inline_loop
{
  loop_insn code[MAX_LOOP_INSNS];
  lisp_value results[MAX_LOOP_INSNS];
  lisp_value constants[MAX_LOOP_INSNS];
  int ncode, nresults, nconstants;
  int levels;                // the deepest level of evaluation
  int form;                  // the form being read
  // Calls of primitives read, and operands read from a symbol's value
  // cell; a loop may not have both (see read_loop_call).
  int calls, globals;
  // What the instructions were read under: the lexical environment and
  // closure_body_epoch, which a call may change.
  lisp_value env;
  uintmax_t epoch;
  // Set by run_inline_loop when it stopped after a call that changed what
  // the loop was read under, or left something due, having run whole
  // iterations since its read: reading it anew is then no sign that it
  // does not compute inline.
  bool renew;
  bool complete;             // every form read
};

static lisp_value *read_loop_form (inline_loop *loop, lisp_value form, int level,
                                   bool value_used = true);

// A new instruction of LOOP with CODE, at LEVEL levels; null when there is
// no room or the nesting is too deep.
static loop_insn *
add_loop_insn (inline_loop *loop, uint8_t code, int level)
{
  if (loop->ncode == MAX_LOOP_INSNS || level > MAX_LOOP_LEVELS)
    return nullptr;
  loop->levels = std::max (loop->levels, level);
  loop_insn *insn = &loop->code[loop->ncode++];
  *insn = { code, 0, int16_t (loop->form), 0, { nullptr, nullptr, nullptr }, nullptr };
  return insn;
}

// Where the value of the operand FORM of a call at LEVEL levels is found,
// or null when it is not a simple operand nor a call computed inline.
static lisp_value *
read_loop_operand (inline_loop *loop, lisp_value form, int level)
{
  lisp_value constant = form;
  if (BARE_SYMBOL_P (form))
    {
      lisp_value binding = lex_assq (form, Vinternal_interpreter_environment);
      if (CONSP (binding))
        return &XCONS (binding)->cdr;
      lisp_symbol *s = XBARE_SYMBOL (form);
      if (s->redirect != SYMBOL_PLAINVAL)
        return nullptr;
      // A constant such as nil or t can become neither local nor an alias.
      if (s->trapped_write != SYMBOL_NOWRITE)
        loop->globals++;
      return &s->val.value;
    }
  if (CONSP (form))
    {
      if (!quoted_operand (form, &constant))
        return operand_call_op (form) ? read_loop_form (loop, form, level + 1) : nullptr;
    }
  else if (SYMBOL_WITH_POS_P (form))
    return nullptr;
  if (loop->nconstants == MAX_LOOP_INSNS)
    return nullptr;
  lisp_value *place = &loop->constants[loop->nconstants++];
  *place = constant;
  return place;
}

// The last instruction read of LOOP when VALUE is its result, which only
// the form being read uses then; else null.
static loop_insn *
loop_result_insn (inline_loop *loop, lisp_value *value)
{
  if (loop->ncode == 0 || !(loop->results <= value && value < loop->results + MAX_LOOP_INSNS))
    return nullptr;
  loop_insn *last = &loop->code[loop->ncode - 1];
  return last->out == value ? last : nullptr;
}

// When VALUE is the result of the last instruction of LOOP read, a
// primitive with no effect, have that instruction test it at once with
// THEN (LOOP_THEN_TEST or LOOP_THEN_BRANCH); the instruction, else null.
static loop_insn *
fuse_loop_test (inline_loop *loop, lisp_value *value, uint8_t then)
{
  loop_insn *last = loop_result_insn (loop, value);
  if (!last || !pure_inline_op_p (last->code))
    return nullptr;
  last->code |= then;
  return last;
}

// Read FORM, evaluated at LEVEL levels (1 for a form of the loop itself),
// into instructions of LOOP; where its value is found then, or null when
// it does not compute inline.  Unless VALUE_USED, the value of an `if' is
// not kept: only its branches' effects and errors matter.
static lisp_value *
read_loop_form (inline_loop *loop, lisp_value form, int level, bool value_used)
{
  if (!CONSP (form) || XCAR (form) == Qquote)
    return read_loop_operand (loop, form, level);
  lisp_value head = XCAR (form);
  if (!BARE_SYMBOL_P (head) || !SUBRP (XBARE_SYMBOL (head)->function))
    return nullptr;
  lisp_subr *subr = XSUBR (XBARE_SYMBOL (head)->function);
  lisp_value args = XCDR (form);
  uint8_t op = subr->inline_op;
  if (pure_inline_op_p (op) || op == uint8_t (inline_op::aset))
    {
      int n = inline_arity (inline_op (op));
      lisp_value *in[3];
      for (int i = 0; i < n; i++, args = XCDR (args))
        if (!CONSP (args) || !(in[i] = read_loop_operand (loop, XCAR (args), level)))
          return nullptr;
      loop_insn *insn = NILP (args) ? add_loop_insn (loop, op, level) : nullptr;
      if (!insn || loop->nresults == MAX_LOOP_INSNS)
        return nullptr;
      insn->nargs = n;
      std::copy (in, in + n, insn->in);
      insn->out = &loop->results[loop->nresults++];
      return insn->out;
    }
  if (op == uint8_t (inline_op::setq))
    {
      // (setq VAR VALUE) of a variable bound lexically.
      if (!CONSP (args) || !BARE_SYMBOL_P (XCAR (args)) || !CONSP (XCDR (args))
          || !NILP (XCDR (XCDR (args))))
        return nullptr;
      lisp_value binding = lex_assq (XCAR (args), Vinternal_interpreter_environment);
      if (!CONSP (binding))
        return nullptr;
      lisp_value *value = read_loop_operand (loop, XCAR (XCDR (args)), level);
      lisp_value *cell = &XCONS (binding)->cdr;
      // A value computed by the instruction just read, which only this
      // `setq' uses: that instruction stores it in the variable itself,
      // still the last one of its form to run.
      if (loop_insn *last = value ? loop_result_insn (loop, value) : nullptr)
        {
          last->out = cell;
          return cell;
        }
      loop_insn *insn = value ? add_loop_insn (loop, uint8_t (loop_code::move), level) : nullptr;
      if (!insn)
        return nullptr;
      insn->nargs = 1;
      insn->in[0] = value;
      insn->out = cell;
      return insn->out;
    }
  if (subr == &Sif)
    {
      // (if COND THEN [ELSE]), its value in a result of its own.
      if (!CONSP (args) || !CONSP (XCDR (args)))
        return nullptr;
      lisp_value else_forms = XCDR (XCDR (args));
      if (!NILP (else_forms) && !(CONSP (else_forms) && NILP (XCDR (else_forms))))
        return nullptr;
      if (loop->nresults == MAX_LOOP_INSNS)
        return nullptr;
      lisp_value *result = &loop->results[loop->nresults++];
      lisp_value *cond = read_loop_operand (loop, XCAR (args), level);
      if (!cond)
        return nullptr;
      loop_insn *branch = fuse_loop_test (loop, cond, LOOP_THEN_BRANCH);
      if (!branch)
        {
          branch = add_loop_insn (loop, uint8_t (loop_code::jump_if_nil), level);
          if (!branch)
            return nullptr;
          branch->nargs = 1;
          branch->in[0] = cond;
        }
      int at_branch = branch - loop->code;
      // THEN, then a jump over ELSE; ELSE, or nil.  A branch's value goes
      // to RESULT; when it is not used, only a branch that is a variable
      // is still read, so that a void one signals.
      auto read_branch = [&] (lisp_value branch_form) {
        lisp_value *place = read_loop_form (loop, branch_form, level + 1, value_used);
        if (!place)
          return false;
        if (!value_used && CONSP (branch_form))
          return true;
        loop_insn *move = add_loop_insn (loop, uint8_t (loop_code::move), level);
        if (!move)
          return false;
        *move = { uint8_t (loop_code::move), 1, move->form, 0, { place, nullptr, nullptr },
                  result };
        return true;
      };
      if (!read_branch (XCAR (XCDR (args))))
        return nullptr;
      if (!value_used && NILP (else_forms))
        {
          // No ELSE, whose nil would not be used.
          loop->code[at_branch].target = loop->ncode;
          return result;
        }
      loop_insn *jump = add_loop_insn (loop, uint8_t (loop_code::jump), level);
      if (!jump)
        return nullptr;
      int at_jump = jump - loop->code;
      loop->code[at_branch].target = loop->ncode;
      if (!read_branch (NILP (else_forms) ? Qnil : XCAR (else_forms)))
        return nullptr;
      loop->code[at_jump].target = loop->ncode;
      return result;
    }
  return nullptr;
}

// Read FORM, a body form of the loop, when it calls a primitive that
// evaluates its arguments, that no inline computation takes and that
// accepts their number, on at most three operands that are constants,
// variables bound lexically or calls computed inline: a `call'
// instruction, the last of its form, that does what eval_subr_form does
// with its frame.  Where its form is kept, or null.
//
// The call may run any Lisp.  That breaks none of what the instructions
// rest on, as long as the loop reads no symbol's value cell (a call may
// make the variable buffer-local or an alias) and the call finds on its
// return the same lexical environment, the same function cells (see
// closure_body_epoch) and nothing due at the entry of the next form; the
// call instruction checks that, and leaves the rest of the iteration to
// the full path when it does not hold.  The bindings found stay the cells
// read: nothing but the forms of this loop's own frame could rebind them.
// The forms are taken as read, as closure trees take theirs: a call that
// alters the loop's own forms is not seen until the loop is read again.
static lisp_value *
read_loop_call (inline_loop *loop, lisp_value form)
{
  if (!CONSP (form) || !BARE_SYMBOL_P (XCAR (form)))
    return nullptr;
  lisp_value fn = XBARE_SYMBOL (XCAR (form))->function;
  if (!SUBRP (fn))
    return nullptr;
  lisp_subr *subr = XSUBR (fn);
  int nargs = short_list_length (XCDR (form));
  if (subr->inline_op || subr->max_args == UNEVALLED || nargs < 0 || nargs > 3
      || nargs < subr->min_args || (subr->max_args >= 0 && subr->max_args < nargs))
    return nullptr;
  lisp_value *in[3] = { nullptr, nullptr, nullptr };
  lisp_value args = XCDR (form);
  for (int i = 0; i < nargs; i++, args = XCDR (args))
    if (!(in[i] = read_loop_operand (loop, XCAR (args), 1)))
      return nullptr;
  // The operands may have taken the last constants: the form needs one.
  if (loop->nconstants == MAX_LOOP_INSNS)
    return nullptr;
  loop_insn *insn = add_loop_insn (loop, uint8_t (loop_code::call), 1);
  if (!insn)
    return nullptr;
  insn->nargs = uint8_t (nargs);
  std::copy (in, in + 3, insn->in);
  insn->out = &loop->constants[loop->nconstants++];
  *insn->out = form;
  loop->calls++;
  return insn->out;
}

// Read the loop of TEST and BODY into LOOP; false when some form does not
// compute inline, when it both calls primitives and reads a symbol's value
// cell (see read_loop_call), or when the levels that it takes are not all
// clear (see inline_entry_clear).
static bool
read_loop (inline_loop *loop, lisp_value test, lisp_value body)
{
  loop->ncode = loop->nresults = loop->nconstants = 0;
  loop->levels = 1;
  loop->form = 0;
  loop->calls = loop->globals = 0;
  loop->env = Vinternal_interpreter_environment;
  loop->epoch = closure_body_epoch;
  loop->renew = false;
  loop->complete = false;
  lisp_value *value = read_loop_form (loop, test, 1);
  if (!value)
    return false;
  if (!fuse_loop_test (loop, value, LOOP_THEN_TEST))
    {
      loop_insn *insn = add_loop_insn (loop, uint8_t (loop_code::test), 1);
      if (!insn)
        return false;
      insn->nargs = 1;
      insn->in[0] = value;
    }
  for (; CONSP (body); body = XCDR (body))
    {
      loop->form++;
      lisp_value *place = read_loop_form (loop, XCAR (body), 1, false);
      if (!place)
        place = read_loop_call (loop, XCAR (body));
      if (!place)
        return false;
      if (!CONSP (XCAR (body)))
        {
          // A variable on its own: read, so that a void one signals.
          loop_insn *read = (loop->nresults < MAX_LOOP_INSNS
                             ? add_loop_insn (loop, uint8_t (loop_code::move), 1) : nullptr);
          if (!read)
            return false;
          read->nargs = 1;
          read->in[0] = place;
          read->out = &loop->results[loop->nresults++];
        }
    }
  if (!add_loop_insn (loop, uint8_t (loop_code::again), 1) || (loop->calls && loop->globals))
    return false;
  loop->complete = true;
  return inline_entry_clear (loop->levels + QUOTE_LEVEL);
}

// Whether no check at the entry of a call is due (the flags of
// inline_entry_clear; the levels were checked when the loop was read).
// A signal handler sets the flags of a quit or a pending signal while the
// loop runs, which calls nothing: they are read from memory each time,
// or the compiler would keep their first value.
static inline bool
loop_entry_clear (void)
{
  bool signalled = *static_cast<volatile bool *> (&pending_signals);
  lisp_value quit = *static_cast<lisp_value volatile *> (&Vquit_flag);
  return !((consing_until_gc < 0) | !NILP (quit) | signalled
           | debug_on_next_call | symbols_with_pos_enabled);
}

// The N operands of the instruction INSN into X; false when one is a
// void variable, which the full path signals.
template <int N>
[[gnu::always_inline]] static inline bool
loop_operands (const loop_insn *insn, lisp_value *x)
{
  bool unbound = false;
#pragma GCC unroll 3
  for (int i = 0; i < N; i++)
    {
      x[i] = *insn->in[i];
      unbound |= BASE_EQ (x[i], Qunbound);
    }
  return !unbound;
}

// Run the call instruction INSN of LOOP (see read_loop_call) with the
// frame that eval_subr_form pushes: whether the loop's instructions still
// hold after it.  A failure before the call, a void operand, has had no
// effect.
[[gnu::noinline]] static bool
run_loop_call (const inline_loop *loop, const loop_insn *insn, bool *called)
{
  lisp_value x[3];
  for (int i = 0; i < insn->nargs; i++)
    {
      x[i] = *insn->in[i];
      if (BASE_EQ (x[i], Qunbound))
        return false;
    }
  lisp_value form = *insn->out;
  lisp_value fn = XBARE_SYMBOL (XCAR (form))->function;
  eassert (SUBRP (fn));
  *called = true;
  // The levels of the loop were clear when last checked, after its read
  // or its last call, and only inline computations ran since: the frame
  // needs no check of its own.
  lisp_value original_args;
  specpdl_ref count = enter_form_frame_in_room (form, &original_args);
  lisp_value argvals[SUBR_MAX_ARGS];
  int i = 0;
  call_subr_on_values (XSUBR (fn), insn->nargs, count, argvals,
                       [&x, &i] [[gnu::always_inline]] { return x[i++]; });
  return (closure_body_epoch == loop->epoch
          && BASE_EQ (Vinternal_interpreter_environment, loop->env)
          && inline_entry_clear (loop->levels + QUOTE_LEVEL));
}

// Run the iterations of LOOP while they compute inline.  Return -1 when the
// test gave nil, else the form from which the full path takes over the
// current iteration: 0 for the test, 1 + K for the body form K.  An
// instruction that fails has had no effect, nor has the form it belongs
// to: only the last instruction run of a form stores into a variable or a
// vector.  Each case reads its own fixed number of operands, so that an
// instruction costs its dispatch and its work.
static int
run_inline_loop (inline_loop *loop)
{
  const loop_insn *const code = loop->code;
  const loop_insn *insn = code;
  bool iterated = false;
  if (!loop_entry_clear ())
    return 0;
  for (;;)
    {
      lisp_value x[3];
      switch (insn->code)
        {
#define LOOP_COMPUTE(OP)                                                        \
          if (!loop_operands<inline_arity (inline_op::OP)> (insn, x)            \
              || !compute_inline<inline_op::OP> (x, insn->out))                 \
            return insn->form;
#define LOOP_OP(OP)                                                             \
        case uint8_t (inline_op::OP):                                           \
          LOOP_COMPUTE (OP);                                                    \
          insn++;                                                               \
          break;
#define LOOP_TESTED_OP(OP)                                                      \
        LOOP_OP (OP)                                                            \
        case uint8_t (inline_op::OP) | LOOP_THEN_TEST:                          \
          LOOP_COMPUTE (OP);                                                    \
          if (NILP (*insn->out))                                                \
            return -1;                                                          \
          insn++;                                                               \
          break;                                                                \
        case uint8_t (inline_op::OP) | LOOP_THEN_BRANCH:                        \
          LOOP_COMPUTE (OP);                                                    \
          insn = NILP (*insn->out) ? code + insn->target : insn + 1;            \
          break;
          LOOP_TESTED_OP (add) LOOP_TESTED_OP (sub) LOOP_TESTED_OP (mul) LOOP_TESTED_OP (lss)
          LOOP_TESTED_OP (gtr) LOOP_TESTED_OP (leq) LOOP_TESTED_OP (geq)
          LOOP_TESTED_OP (eqlsign) LOOP_TESTED_OP (add1) LOOP_TESTED_OP (sub1)
          LOOP_TESTED_OP (rem) LOOP_TESTED_OP (eq) LOOP_TESTED_OP (null) LOOP_TESTED_OP (car)
          LOOP_TESTED_OP (cdr) LOOP_TESTED_OP (aref) LOOP_OP (aset)
#undef LOOP_TESTED_OP
#undef LOOP_OP
#undef LOOP_COMPUTE
        case uint8_t (loop_code::move):
          if (!loop_operands<1> (insn, x))
            return insn->form;
          *insn->out = x[0];
          insn++;
          break;
        case uint8_t (loop_code::jump_if_nil):
          if (!loop_operands<1> (insn, x))
            return insn->form;
          insn = NILP (x[0]) ? code + insn->target : insn + 1;
          break;
        case uint8_t (loop_code::jump):
          insn = code + insn->target;
          break;
        case uint8_t (loop_code::test):
          if (!loop_operands<1> (insn, x))
            return insn->form;
          if (NILP (x[0]))
            return -1;
          insn++;
          break;
        case uint8_t (loop_code::again):
          // A pending quit or signal is taken by the full path.
          if (!loop_entry_clear ())
            return 0;
          iterated = true;
          insn = code;
          break;
        case uint8_t (loop_code::call):
          {
            bool called = false;
            if (!run_loop_call (loop, insn, &called))
              {
                // The rest of the iteration on the full path: from this
                // form when the call did not happen, else the next.
                loop->renew = called && iterated;
                return insn->form + called;
              }
            insn++;
            break;
          }
        default:
          // Every code read is one of the above.
          eassert (false);
          __builtin_unreachable ();
        }
    }
}

// What try_inline_loop returns for a loop that does not compute inline.
constexpr int LOOP_NOT_INLINE = -2;

// Read the loop of TEST and BODY and run its iterations while they compute
// inline: what run_inline_loop returns, or LOOP_NOT_INLINE.  The loop's
// instructions stay in this frame only while they run, so that a `while'
// in a deep recursion takes no more machine stack than before.
[[gnu::noinline]] static int
try_inline_loop (lisp_value test, lisp_value body, bool *renew)
{
  inline_loop loop;
  if (!read_loop (&loop, test, body))
    {
      // Work left pending by a call, which the full path does at its next
      // form: the iteration goes on there, and the loop is read again.  A
      // quit is not waited for: taken, it leaves the loop; inhibited, it
      // stays pending, and the loop would be read at every iteration.
      if (loop.complete && loop.calls && (consing_until_gc < 0 || pending_signals))
        {
          *renew = true;
          return 0;
        }
      return LOOP_NOT_INLINE;
    }
  int resume = run_inline_loop (&loop);
  *renew = loop.renew;
  return resume;
}

DEFUN ("while", Fwhile, Swhile, 1, UNEVALLED, 0,
       doc: /* If TEST yields non-nil, eval BODY... and repeat.
usage: (while TEST BODY...)  */)
  (lisp_value args)
{
  lisp_value test = XCAR (args);
  lisp_value body = XCDR (args);
  int reads = 0;
  for (;;)
    {
      // The iterations that compute inline, then the rest of the current
      // one from where they stopped; the test and the body forms are
      // evaluated right here, with no call per iteration beyond the forms'
      // own.
      int resume = 0;
      if (reads < MAX_LOOP_READS)
        {
          bool renew = false;
          resume = try_inline_loop (test, body, &renew);
          // A loop whose call changed what it was read under (a
          // collection, a function defined) is read again at no cost to
          // the limit.
          if (!renew)
            reads++;
          if (resume == LOOP_NOT_INLINE)
            {
              reads = MAX_LOOP_READS;
              resume = 0;
            }
        }
      if (resume < 0)
        return Qnil;
      lisp_value tail = body;
      if (resume == 0)
        {
          if (NILP (eval_form (test)))
            return Qnil;
          eval_maybe_quit ();
        }
      else
        for (int k = 1; k < resume; k++)
          tail = XCDR (tail);
      for (; CONSP (tail); tail = XCDR (tail))
        eval_form (XCAR (tail));
    }
}

// The variable of a let binding ELT: the element or its car, without
// position, which must be a symbol.
static inline lisp_value
let_binding_variable (lisp_value elt)
{
  lisp_value var = SYMBOLP (elt) ? elt : Fcar (elt);
  if (SYMBOL_WITH_POS_P (var))
    var = XSYMBOL_WITH_POS (var)->sym;
  CHECK_SYMBOL (var);
  return var;
}

// The value form of let binding ELT evaluated, nil for a bare symbol.
static inline lisp_value
let_binding_value (lisp_value elt)
{
  if (SYMBOLP (elt))
    return Qnil;
  lisp_value rest = Fcdr (elt);
  if (!NILP (Fcdr (rest)))
    signal_error ("`let' bindings can have only one value-form", elt);
  return eval_form (Fcar (rest));
}

// Whether VAR is bound lexically by a let whose environment at entry was
// ENV: lexical binding is on, VAR is not special and not locally declared
// dynamic.
static inline bool
lexically_bound_p (lisp_value env, lisp_value var)
{
  return (!NILP (env) && !XSYMBOL (var)->declared_special
          && !memq_p (var, Vinternal_interpreter_environment));
}

DEFUN ("let", Flet, Slet, 1, UNEVALLED, 0,
       doc: /* Bind variables according to VARLIST then eval BODY.
usage: (let VARLIST BODY...)  */)
  (lisp_value args)
{
  lisp_value varlist = XCAR (args);
  specpdl_ref count = specpdl_index_now ();
  ptrdiff_t nvars = eval_list_length (varlist);
  lisp_value small[SUBR_MAX_ARGS];
  lisp_value *temps = small;
  if (nvars > SUBR_MAX_ARGS)
    ALLOCATE_ARGS (temps, nvars);

  lisp_value elt = varlist;
  for (ptrdiff_t argnum = 0; argnum < nvars; argnum++, elt = XCDR (elt))
    {
      eval_maybe_quit ();
      temps[argnum] = let_binding_value (XCAR (elt));
    }

  lisp_value lexenv = Vinternal_interpreter_environment;
  lisp_value base_env = lexenv;
  uintmax_t captures = lexenv_captures;
  elt = varlist;
  for (ptrdiff_t argnum = 0; argnum < nvars; argnum++, elt = XCDR (elt))
    {
      lisp_value var = let_binding_variable (XCAR (elt));
      lisp_value tem = temps[argnum];
      if (lexically_bound_p (lexenv, var))
        lexenv = lexenv_bind (var, tem, lexenv);
      else
        specbind (var, tem);
    }
  if (!BASE_EQ (lexenv, Vinternal_interpreter_environment))
    specbind_lexenv (lexenv);

  lisp_value val = progn_inline (XCDR (args));
  val = unbind_lexenv_to (count, val);
  lexenv_release (lexenv, base_env, captures);
  return val;
}

DEFUN ("let*", FletX, SletX, 1, UNEVALLED, 0,
       doc: /* Bind variables according to VARLIST then eval BODY.
Each value can refer to the symbols already bound by this VARLIST.
usage: (let* VARLIST BODY...)  */)
  (lisp_value args)
{
  specpdl_ref count = specpdl_index_now ();
  lisp_value lexenv = Vinternal_interpreter_environment;
  uintmax_t captures = lexenv_captures;
  lisp_value varlist = XCAR (args);
  lisp_value tortoise = varlist;
  ptrdiff_t power = 2, lambda = 0;
  for (; CONSP (varlist); varlist = XCDR (varlist))
    {
      eval_maybe_quit ();
      lisp_value elt = XCAR (varlist);
      lisp_value val = let_binding_value (elt);
      lisp_value var = let_binding_variable (elt);
      if (lexically_bound_p (lexenv, var))
        {
          lisp_value newenv = lexenv_bind (var, val, Vinternal_interpreter_environment);
          // One entry restores the environment of entry; the intermediate
          // ones are never needed again.
          if (BASE_EQ (Vinternal_interpreter_environment, lexenv))
            specbind_lexenv (newenv);
          else
            Vinternal_interpreter_environment = newenv;
        }
      else
        specbind (var, val);

      if (++lambda == power)
        {
          tortoise = varlist;
          power <<= 1;
          lambda = 0;
        }
      else if (BASE_EQ (XCDR (varlist), tortoise))
        circular_list (XCAR (args));
    }
  CHECK_LIST_END (varlist, XCAR (args));
  lisp_value bound_env = Vinternal_interpreter_environment;
  lisp_value val = progn_inline (XCDR (args));
  val = unbind_to (count, val);
  lexenv_release (bound_env, lexenv, captures);
  return val;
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
  if (!specpdl)
    allocate_specpdl (current_thread);
  specpdl_ptr = specpdl;
  if (!handlerlist_sentinel)
    make_handler_sentinel ();
  handlerlist = handlerlist_sentinel;
  lisp_eval_depth = 0;
  current_thread->m_waiting_for_input = false;
  Vquit_flag = Qnil;
  debug_on_next_call = false;
  when_entered_debugger = -1;
}

void
syms_of_eval (void)
{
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
  defsubr (&Squote);
  defsubr (&Smake_interpreted_closure);
  defsubr (&Sfunction);
  defsubr (&Ssetq);
  defsubr (&Sif);
  defsubr (&Scond);
  defsubr (&Sand);
  defsubr (&Sor);
  defsubr (&Sprogn);
  defsubr (&Sprog1);
  defsubr (&Swhile);
  defsubr (&Slet);
  defsubr (&SletX);

  eval_register_signals ();
  eval_register_definitions ();
  eval_register_debugging ();
  eval_register_autoload ();
}
