// Loops computed inline: `while', whose iterations run on a small tree of
// instructions when its test and body compute inline, and on the full path
// from where they stop.

#include <algorithm>

#include "lisp_objects/lisp.h"
#include "lisp_eval/eval_internal.h"
#include "lisp_eval/eval_inline.h"
#include "lisp_eval/eval_frames.h"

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
  eassert (level >= 1 && 0 <= loop->ncode && loop->ncode <= MAX_LOOP_INSNS);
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
  eassert (level >= 1 && 0 <= loop->nconstants && loop->nconstants <= MAX_LOOP_INSNS);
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
  eassert (then == LOOP_THEN_TEST || then == LOOP_THEN_BRANCH);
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
  eassert (level >= 1 && 0 <= loop->nresults && loop->nresults <= MAX_LOOP_INSNS);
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
  eassert (SUBRP (XBARE_SYMBOL (XCAR (*insn->out))->function));
  loop->calls++;
  return insn->out;
}

// Whether the instructions of LOOP, read whole, are what run_inline_loop
// takes: each reads as many operands as its code takes, from places read;
// each that stores has a place for it; jumps go forward, within the code,
// so that an iteration always reaches the last instruction, which goes
// back to the test (and checks for a pending quit); and each belongs to a
// form read.
[[maybe_unused]] static bool
loop_well_formed (const inline_loop *loop)
{
  constexpr uint8_t FLAGS = LOOP_THEN_TEST | LOOP_THEN_BRANCH;
  if (loop->ncode < 2 || loop->code[loop->ncode - 1].code != uint8_t (loop_code::again))
    return false;
  for (int i = 0; i < loop->ncode; i++)
    {
      const loop_insn &insn = loop->code[i];
      uint8_t base = insn.code & ~FLAGS;
      bool op = base <= uint8_t (inline_op::aset);
      int nargs = (op ? inline_arity (inline_op (base))
                   : insn.code == uint8_t (loop_code::call) ? insn.nargs
                   : insn.code == uint8_t (loop_code::jump)
                     || insn.code == uint8_t (loop_code::again) ? 0 : 1);
      if (insn.nargs != nargs || nargs > 3 || (!op && (insn.code & FLAGS)))
        return false;
      for (int j = 0; j < nargs; j++)
        if (!insn.in[j])
          return false;
      bool jumps = ((insn.code & LOOP_THEN_BRANCH) || insn.code == uint8_t (loop_code::jump)
                    || insn.code == uint8_t (loop_code::jump_if_nil));
      if (jumps && !(i < insn.target && insn.target < loop->ncode))
        return false;
      bool stores = op || insn.code == uint8_t (loop_code::move)
                    || insn.code == uint8_t (loop_code::call);
      if (stores && !insn.out)
        return false;
      if (!(0 <= insn.form && insn.form <= loop->form))
        return false;
    }
  return true;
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
  eassert (loop_well_formed (loop));
  return inline_entry_clear (loop->levels + QUOTE_LEVEL);
}

// Whether the loop need not hand back (see hand_back_due; the levels were
// checked when the loop was read).  A signal handler sets the flags of a
// quit or a pending signal while the loop runs, which calls nothing: they
// are read from memory each time, or the compiler would keep their first
// value.
static inline bool
loop_entry_clear (void)
{
  asm volatile ("" : : : "memory");
  return !hand_back_due ();
}

// The N operands of the instruction INSN into X; false when one is a
// void variable, which the full path signals.
template <int N>
[[gnu::always_inline]] static inline bool
loop_operands (const loop_insn *insn, lisp_value *x)
{
  eassert (insn->nargs == N);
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
  eassert (insn->code == uint8_t (loop_code::call) && insn->nargs <= 3 && CONSP (*insn->out));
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
                       [&x, &i] () __attribute__ ((always_inline)) { return x[i++]; });
  return (!hand_back_due (loop->epoch, loop->env)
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
  eassert (loop->complete && loop_well_formed (loop));
  if (!loop_entry_clear ())
    return 0;
  for (;;)
    {
      eassert (code <= insn && insn < code + loop->ncode);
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
          LOOP_TESTED_OP (cdr) LOOP_TESTED_OP (aref) LOOP_OP (point) LOOP_OP (aset)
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
  if (fast_paths_off)
    return LOOP_NOT_INLINE;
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
  // -1 when the test gave nil, else a form of the loop, or the one after
  // the last when the iteration's last call left it.
  eassert (-1 <= resume && resume <= loop.form + 1);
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
          {
            eassert (CONSP (tail));
            tail = XCDR (tail);
          }
      for (; CONSP (tail); tail = XCDR (tail))
        eval_form (XCAR (tail));
    }
}

void
eval_register_loops (void)
{
  defsubr (&Swhile);
}
