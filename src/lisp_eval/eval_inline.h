// The primitives that the evaluator computes inline, without a frame, on
// operands whose values read with no effect (eval_inline.cpp): what the
// list evaluator, the closure trees and the inline loops share of them.
#pragma once

#include <array>
#include <cstdint>

#include "lisp_objects/lisp.h"
#include "lisp_objects/alloc.h"
#include "buffers/buffer.h"
#include "lisp_eval/eval_internal.h"
#include "lisp_eval/thread.h"

// The primitives that a call form computes without a frame when its
// arguments are simple (see eval_inline_call); a primitive's record holds
// its code here in `inline_op'.
enum class inline_op : uint8_t
{
  none, add, sub, mul, lss, gtr, leq, geq, eqlsign, add1, sub1, rem, eq, null, car, cdr, aref,
  point, aset, setq, quote
};

// The operations before `aset' have no effect: a call of one of them may
// stand as an operand of another (see nested_operand).
inline bool
pure_inline_op_p (uint8_t op)
{
  return op != uint8_t (inline_op::none) && op < uint8_t (inline_op::aset);
}

// Whether OP is a sum, a difference or a comparison of two numbers,
// which the quick paths compute on two fixnums.
inline bool
fixnum_arith_op_p (inline_op op)
{
  return (op == inline_op::add || op == inline_op::sub || op == inline_op::lss
          || op == inline_op::gtr || op == inline_op::leq || op == inline_op::geq
          || op == inline_op::eqlsign);
}

// The number of arguments that the inline computation OP takes.
constexpr int
inline_arity (inline_op op)
{
  switch (op)
    {
    case inline_op::point:
      return 0;
    case inline_op::add1: case inline_op::sub1: case inline_op::null: case inline_op::car:
    case inline_op::cdr:
      return 1;
    case inline_op::aset:
      return 3;
    default:
      return 2;
    }
}

// X of the form FORM when it is (quote X) while `quote' is itself.
inline bool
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
[[gnu::always_inline]] inline bool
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

// Whether no quick path must hand back (see hand_back_due) and
// LEVELS more levels of evaluation would pass neither the depth limit nor
// the stack limit, as the full path checks them.
[[gnu::always_inline]] inline bool
inline_entry_clear (intmax_t levels)
{
  if (__builtin_expect (hand_back_due (), false))
    return false;
  thread_state *self = current_thread;
  return (self->m_lisp_eval_depth + levels <= max_lisp_eval_depth
          && (static_cast<char *> (__builtin_frame_address (0)) - INLINE_STACK_MARGIN
              >= self->m_stack_limit));
}

// PURE_P, inline for `aset' computed inline.
inline bool
in_pure_storage (const void *ptr)
{
  return reinterpret_cast<uintptr_t> (ptr) - reinterpret_cast<uintptr_t> (pure)
         < uintptr_t (PURESIZE);
}

// The fixnum N as a value, or false when N is outside the fixnum range.
[[gnu::always_inline]] inline bool
inline_fixnum (intmax_t n, lisp_value *val)
{
  if (FIXNUM_OVERFLOW_P (n))
    return false;
  *val = make_fixnum (n);
  return true;
}

// The fixnum whose tagged form is X plus FOUR_TIMES, four times a
// fixnum, into *VAL: a fixnum 4A+2 plus 4B is 4(A+B)+2, which
// leaves the 64-bit range exactly when A+B leaves the fixnum range, so the
// machine's overflow test is the range test.  False on overflow.
static_assert (FIXNUM_BITS == 62, "a fixnum is its tagged form shifted by two");
[[gnu::always_inline]] inline bool
tagged_fixnum_add (intptr_t x, intptr_t four_times, lisp_value *val)
{
  intptr_t r;
  if (__builtin_add_overflow (x, four_times, &r))
    return false;
  *val = XIL (r);
  return true;
}

// tagged_fixnum_add for X minus FOUR_TIMES.
[[gnu::always_inline]] inline bool
tagged_fixnum_sub (intptr_t x, intptr_t four_times, lisp_value *val)
{
  intptr_t r;
  if (__builtin_sub_overflow (x, four_times, &r))
    return false;
  *val = XIL (r);
  return true;
}

// Room for the argument values of the inline computation OP: one slot at
// least, so that `point', which takes none, has an array too.
template <inline_op OP>
constexpr int inline_slots = inline_arity (OP) > 0 ? inline_arity (OP) : 1;

// The quick case of the primitive OP on its argument values X: its value
// into *VAL when the arguments are of the types that case takes; otherwise
// false, having done nothing.  Only `aset' has an effect, its store.
template <inline_op OP>
[[gnu::always_inline]] inline bool
compute_inline (lisp_value *x, lisp_value *val)
{
  if constexpr (OP == inline_op::point)
    {
      // Read when the call would run: a call computed before it in the
      // same loop or tree may have moved point or changed buffers.
      *val = make_fixnum (PT ());
      return true;
    }
  else if constexpr (OP == inline_op::add1 || OP == inline_op::sub1)
    return FIXNUMP (x[0]) && tagged_fixnum_add (XLI (x[0]), OP == inline_op::add1 ? 4 : -4, val);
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
      // The sum, difference and comparisons on the tagged forms (see
      // tagged_fixnum_add).
      intptr_t ta = XLI (x[0]), tb = XLI (x[1]);
      intmax_t a = XFIXNUM (x[0]), b = XFIXNUM (x[1]);
      if constexpr (OP == inline_op::add)
        return tagged_fixnum_add (ta, tb - 2, val);
      else if constexpr (OP == inline_op::sub)
        return tagged_fixnum_sub (ta, tb - 2, val);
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
          bool r = (OP == inline_op::lss ? ta < tb : OP == inline_op::gtr ? ta > tb
                    : OP == inline_op::leq ? ta <= tb : OP == inline_op::geq ? ta >= tb
                    : ta == tb);
          *val = r ? Qt : Qnil;
          return true;
        }
    }
}

// The inline computation of one primitive: the value of its call on the
// argument forms ARGS into *VAL when every argument is a simple operand of
// a type that the primitive's quick case takes and no entry check is due
// for its levels; otherwise false, having done nothing.  Indexed by
// inline_op: for a call at one level, and at two (the value of a `setq',
// the condition of an `if').
using inline_fn = bool (*) (lisp_value args, lisp_value *val);
using inline_fn_table = std::array<inline_fn, size_t (inline_op::quote) + 1>;
extern const inline_fn_table inline_fns_level1;
extern const inline_fn_table inline_fns_level2;

// The nesting of calls computed inline as operands of one another, at most:
// it bounds the machine stack that the computation itself takes.
constexpr int MAX_INLINE_LEVELS = 8;

// The code of the primitive with no effect that the call form FORM calls,
// or none.
inline uint8_t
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

// Compute the call of SUBR on the argument forms ARGS into *VAL, when every
// argument is a simple operand of a type that SUBR's quick case takes and
// no check at the entry of a call is due (a pending quit or collection,
// the debugger on the next call, the depth or stack limit, symbols with
// position).  Nothing can then signal, run Lisp or look at the stack while
// the call runs, so the frame that eval_call would push could never be
// seen, and the value is the one SUBR returns.  Otherwise return false,
// having done nothing, and the call takes the full path.
[[gnu::always_inline]] inline bool
eval_inline_call (lisp_subr *subr, lisp_value args, lisp_value *val)
{
  return inline_fns_level1[subr->inline_op] (args, val);
}

// Whether setting SYM, a symbol not bound lexically, only stores its value:
// a bare symbol with a plain value (not an alias, buffer-local or
// forwarded to a native variable) that is neither constant nor watched.
inline bool
plain_global_p (lisp_value sym)
{
  if (!BARE_SYMBOL_P (sym))
    return false;
  lisp_symbol *s = XBARE_SYMBOL (sym);
  return s->redirect == SYMBOL_PLAINVAL && s->trapped_write == SYMBOL_UNTRAPPED_WRITE;
}

// Compute the call of SUBR on the argument forms ARGS, at LEVELS levels,
// into *VAL when one of its operands is a call of a primitive with no
// effect and the whole computes inline; otherwise false, having done
// nothing.
bool eval_nested_inline_call (lisp_subr *subr, lisp_value args, lisp_value *val, int levels);

// Mark the primitives that eval_inline_call computes.
void init_inline_ops (void);
