// Primitives computed inline: a call of one of the primitives of inline_op
// whose operands read with no effect (constants, variables, and calls of
// such primitives in turn) is computed without the frame that the full
// path would push, since nothing could see it.

#include <iterator>

#include "lisp_objects/lisp.h"
#include "lisp_eval/eval_internal.h"
#include "lisp_eval/eval_inline.h"
#include "lisp_eval/eval_frames.h"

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

// The inline computation of one primitive (see inline_fn), at LEVELS levels
// (1, or 2 for the value of a `setq').  Nothing here has an effect before
// it succeeds but the store of `aset'.  One function per primitive, so
// that the hot path tests only its own case.
template <inline_op OP, int LEVELS>
static bool
inline_call (lisp_value args, lisp_value *val)
{
  lisp_value x[inline_slots<OP>];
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
static constexpr inline_fn_table inline_fns = {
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
  inline_call<inline_op::aref, LEVELS>, inline_call<inline_op::point, LEVELS>,
  inline_call<inline_op::aset, LEVELS>,
  LEVELS == 1 ? eval_inline_setq : nullptr,
  inline_quote<LEVELS>,
};

const inline_fn_table inline_fns_level1 = inline_fns<1>;
const inline_fn_table inline_fns_level2 = inline_fns<2>;

// ---- Calls computed inline as operands ----

// A call whose argument is itself a call of a primitive with no effect,
// (aref s (% i 10)), is computed inline as well when all of it qualifies:
// the frames that the full path would push for the inner calls could no
// more be seen than the outer one.  This is tried only after the usual
// computation, on the full path of a primitive's call.

static bool nested_operand (lisp_value form, lisp_value *val, int levels);

// inline_call for a call at LEVELS levels whose operands may be calls.
template <inline_op OP>
static bool
nested_inline_call (lisp_value args, lisp_value *val, int levels)
{
  constexpr int N = inline_arity (OP);
  lisp_value x[inline_slots<OP>];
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
  nested_inline_call<inline_op::aref>, nested_inline_call<inline_op::point>,
  nested_inline_call<inline_op::aset>,
};
static_assert (std::size (nested_inline_fns) == size_t (inline_op::aset) + 1);

// simple_operand, where the operand FORM of a call at LEVELS levels may
// also be a call of a primitive with no effect, computed inline one level
// deeper.
static bool
nested_operand (lisp_value form, lisp_value *val, int levels)
{
  eassert (1 <= levels && levels <= MAX_INLINE_LEVELS);
  if (!CONSP (form) || XCAR (form) == Qquote)
    return simple_operand (form, val);
  uint8_t op = operand_call_op (form);
  return (op && levels < MAX_INLINE_LEVELS
          && nested_inline_fns[op] (XCDR (form), val, levels + 1));
}

// Compute the call of SUBR on the argument forms ARGS, at LEVELS levels,
// into *VAL when one of its operands is a call that nested_operand takes
// and the whole qualifies; otherwise false, having done nothing.
bool
eval_nested_inline_call (lisp_subr *subr, lisp_value args, lisp_value *val, int levels)
{
  eassert (1 <= levels && levels <= MAX_INLINE_LEVELS);
  uint8_t op = subr->inline_op;
  if (op == 0 || op > uint8_t (inline_op::aset))
    return false;
  bool call_operand = false;
  for (lisp_value tail = args; CONSP (tail) && !call_operand; tail = XCDR (tail))
    call_operand = CONSP (XCAR (tail)) && operand_call_op (XCAR (tail));
  return call_operand && nested_inline_fns[op] (args, val, levels);
}

// (setq VAR FORM) into *VAL when VAR is a bare symbol bound lexically or
// a plain global variable (see plain_global_p) and FORM is a simple
// operand or a call that eval_inline_call computes: the same reasoning
// holds, nothing can see the frame of `setq'.  Otherwise return false,
// having done nothing.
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
  eassert (NILP (binding) || (CONSP (binding) && BASE_EQ (XCAR (binding), var)));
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
      inline_fn compute = inline_fns_level2[XSUBR (fn)->inline_op];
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
void
init_inline_ops (void)
{
  struct { lisp_subr *subr; inline_op op; } const table[] = {
    { &Splus, inline_op::add }, { &Sminus, inline_op::sub }, { &Stimes, inline_op::mul },
    { &Slss, inline_op::lss },
    { &Sgtr, inline_op::gtr }, { &Sleq, inline_op::leq }, { &Sgeq, inline_op::geq },
    { &Seqlsign, inline_op::eqlsign }, { &Sadd1, inline_op::add1 },
    { &Ssub1, inline_op::sub1 }, { &Srem, inline_op::rem }, { &Seq, inline_op::eq },
    { &Snull, inline_op::null }, { &Scar, inline_op::car }, { &Scdr, inline_op::cdr },
    { &Saref, inline_op::aref }, { &Spoint, inline_op::point }, { &Saset, inline_op::aset }, { &Ssetq, inline_op::setq },
    { &Squote, inline_op::quote },
  };
  for (auto const &entry : table)
    {
      // eval_form calls the computation of every primitive marked.
      eassert (size_t (entry.op) < inline_fns_level1.size () && inline_fns_level1[size_t (entry.op)]);
      entry.subr->inline_op = static_cast<uint8_t> (entry.op);
    }
}
