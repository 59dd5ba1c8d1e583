// Closure bodies run by their trees: each node does what eval_form would
// do on its form, with the same frames, or hands the form to eval_form
// before it has done anything that could be seen; and the checks at the
// entry of a call, made ahead for many levels at once.

#include "lisp_objects/lisp.h"
#include "lisp_eval/eval_internal.h"
#include "lisp_eval/eval_inline.h"
#include "lisp_eval/eval_frames.h"
#include "lisp_eval/eval_lexenv.h"
#include "lisp_eval/eval_tree.h"

static closure_body *plain_closure_body (lisp_value fun, ptrdiff_t nargs);
[[gnu::always_inline]] static inline lisp_value call_closure_tree (lisp_value fun,
                                                                  closure_body *b,
                                                                  lisp_value *args, int room);
[[gnu::always_inline]] static inline lisp_value
call_closure_tree_framed (lisp_value head, lisp_value fun, closure_body *b, lisp_value *args,
                          int room);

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

// Whether CELL is the binding of the parameter SYM in the environment:
// the cell that a node of SYM reads and its `setq' writes.
static inline bool
param_cell_p (lisp_value cell, lisp_value sym)
{
  return CONSP (cell) && BASE_EQ (XCAR (cell), sym);
}

// The value of the node K as a simple operand, or of a pure node as an
// operand computed inline one level deeper than LEVELS, into *VAL; false
// when it is neither (see simple_operand and nested_operand).
static inline bool
body_operand (const body_frame &f, int32_t k, int levels, lisp_value *val)
{
  // Tests in a row rather than a switch: the kinds vary from one node to
  // the next, and a jump through a table is the branch that the processor
  // guesses worst.
  eassert (k >= 0);
  const body_node &n = f.nodes[k];
  eassert (n.kind != body_kind::local || param_cell_p (f.cells[n.slot], n.value));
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
  eassert (n.kind == body_kind::pure && pure_inline_op_p (n.op)
           && n.nargs == inline_arity (inline_op (n.op)));
  eassert (1 <= levels && levels <= MAX_INLINE_LEVELS);
  if (function_cell_moved (n.value, n.fn))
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
      BODY_OP (eq) BODY_OP (null) BODY_OP (car) BODY_OP (cdr) BODY_OP (aref) BODY_OP (point)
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
  if (__builtin_expect (hand_back_due (), false))
    return false;
  thread_state *self = current_thread;
  return (self->m_lisp_eval_depth + BODY_ROOM <= max_lisp_eval_depth
          && (static_cast<char *> (__builtin_frame_address (0)) - INLINE_STACK_MARGIN
              - BODY_ROOM * BODY_LEVEL_STACK >= self->m_stack_limit));
}

// Whether ROOM, as handed to a node, is what a check made ahead allows:
// at most BODY_ROOM, and that many more levels stay within
// max-lisp-eval-depth, since each frame pushed since took one.
static inline bool
room_within_limits (int room)
{
  return room <= 0 || (room <= BODY_ROOM && lisp_eval_depth + room <= max_lisp_eval_depth);
}

// Whether the comparison N, with fixnum_rhs (see set_fixnum_rhs), holds
// for its first operand X0, a fixnum.
[[gnu::always_inline]] static inline bool
fixnum_rhs_holds (const body_node &n, lisp_value x0)
{
  eassert (n.fixnum_rhs && n.fixnum_rhs != RHS_ADD && FIXNUMP (x0) && FIXNUMP (n.operand[1]));
  intptr_t a = XLI (x0), b = XLI (n.operand[1]);
  // 0, 1 or 2 for less, equal or greater: the bit of that outcome.
  int outcome = (a > b) + (a >= b);
  return (n.fixnum_rhs >> outcome) & 1;
}

// The node N with fixnum_rhs (see set_fixnum_rhs) on its first operand X0,
// a fixnum: its value into *VAL, or false for a sum or difference out of
// the fixnum range.  The tagged forms are computed on directly, and a
// comparison takes no branch.
[[gnu::always_inline]] static inline bool
fixnum_rhs_compute (const body_node &n, lisp_value x0, lisp_value *val)
{
  eassert (n.fixnum_rhs && FIXNUMP (x0) && FIXNUMP (n.operand[1]));
  intptr_t a = XLI (x0);
  if (n.fixnum_rhs == RHS_ADD)
    {
      intptr_t r;
      if (__builtin_add_overflow (a, n.rhs_addend, &r))
        return false;
      *val = XIL (r);
      return true;
    }
  *val = fixnum_rhs_holds (n, x0) ? Qt : Qnil;
  return true;
}

// run_pure_node for a quick node N, inline, when the caller has made
// sure that inline_entry_clear holds for the levels of N.
[[gnu::always_inline]] static inline bool
quick_pure_compute (const body_frame &f, const body_node &n, lisp_value *val)
{
  eassert (n.quick && n.kind == body_kind::pure && n.nargs <= 2);
  eassert ((n.operand_slot[0] < 0 || CONSP (f.cells[n.operand_slot[0]]))
           && (n.operand_slot[1] < 0 || CONSP (f.cells[n.operand_slot[1]])));
  if (n.fixnum_rhs)
    {
      // The usual shape, a variable and a fixnum: one operand to test.
      lisp_value x0 = n.operand_slot[0] >= 0 ? XCDR (f.cells[n.operand_slot[0]]) : n.operand[0];
      if (FIXNUMP (x0) && !function_cell_moved (n.value, n.fn))
        return fixnum_rhs_compute (n, x0, val);
    }
  // Both operands are read: an operand that a primitive of one argument
  // lacks is the constant nil.
  lisp_value x[3];
  x[0] = n.operand_slot[0] >= 0 ? XCDR (f.cells[n.operand_slot[0]]) : n.operand[0];
  x[1] = n.operand_slot[1] >= 0 ? XCDR (f.cells[n.operand_slot[1]]) : n.operand[1];
  x[2] = Qnil;
  if (function_cell_moved (n.value, n.fn))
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

// quick_pure_compute for the condition of an `if': whether the value is
// non-nil into *TRUTH, or false when it hands back.  A comparison with a
// constant fixnum gives its truth with no value made of it.
[[gnu::always_inline]] static inline bool
quick_pure_truth (const body_frame &f, const body_node &n, bool *truth)
{
  if (n.fixnum_rhs && n.fixnum_rhs != RHS_ADD)
    {
      lisp_value x0 = n.operand_slot[0] >= 0 ? XCDR (f.cells[n.operand_slot[0]]) : n.operand[0];
      if (FIXNUMP (x0) && !function_cell_moved (n.value, n.fn))
        {
          *truth = fixnum_rhs_holds (n, x0);
          return true;
        }
    }
  lisp_value val;
  if (!quick_pure_compute (f, n, &val))
    return false;
  *truth = !NILP (val);
  return true;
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
  eassert (k >= 0 && room_within_limits (room));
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
  eassert (n.kind == body_kind::setq && BARE_SYMBOL_P (n.operand[0]) && n.kids[0] >= 0);
  eassert (n.slot < 0 || param_cell_p (f.cells[n.slot], n.operand[0]));
  if (function_cell_moved (n.value, n.fn))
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


[[gnu::always_inline]] static inline lisp_value
arith_node_value (const body_frame &f, const body_node &n, lisp_subr *subr, specpdl_ref count,
                  lisp_value *argvals, int room);

// Whether the node N is a call that run_if_branch takes with ROOM: one
// classified, at the current epoch, as a call of a primitive that
// arith_node_value computes, with room for its frame and a first argument
// computed inline one level deeper.
[[gnu::always_inline]] static inline bool
arith_call_ready (const body_node &n, int room)
{
  return (n.kind == body_kind::call && n.arith && n.epoch == closure_body_epoch
          && room >= 1 + 2 + QUOTE_LEVEL);
}

// The rest of eval_if_form's work on the if_form node N once its condition
// was computed inline and chose BRANCH (-1 for an absent ELSE): the value
// of a simple branch, else the branch evaluated in the frame of `if'.
[[gnu::always_inline]] static inline lisp_value
run_if_branch (const body_frame &f, const body_node &n, int32_t branch, int room)
{
  eassert (n.kind == body_kind::if_form && (branch == n.kids[1] || branch == n.kids[2]));
  eassert (room_within_limits (room));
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
  if (room >= 1 && branch >= 0 && arith_call_ready (f.nodes[branch], room - 1))
    {
      // The usual branch of a recursion that adds up, without a native
      // frame of its own: what run_call_node does for it, inline, with
      // the frames of `if' and of the call entered together.
      const body_node &call = f.nodes[branch];
      eassert (call.mode == call_mode::subr
               && BASE_EQ (call.target, XBARE_SYMBOL (call.value)->function));
      lisp_value call_args;
      lisp_value argvals[2];
      specpdl_ref count = enter_form_frames_in_room (n.form, &original_args, call.form,
                                                     &call_args);
      specpdl_ref inner = { count.bytes + ptrdiff_t (sizeof (specpdl_entry)) };
      val = arith_node_value (f, call, XSUBR (call.target), inner, argvals, room - 1);
      return exit_frames (count, val);
    }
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
  // (if COND THEN [ELSE]): ELSE's kid exactly when there are three.
  eassert (n.kind == body_kind::if_form && (n.nargs == 2 || n.nargs == 3) && n.kids[0] >= 0
           && n.kids[1] >= 0 && (n.kids[2] >= 0) == (n.nargs == 3));
  eassert (room_within_limits (room));
  if (function_cell_moved (n.value, n.fn))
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
      bool truth;
      if (!quick_pure_truth (f, cond, &truth))
        return eval_form (n.form);
      int32_t branch = truth ? n.kids[1] : n.kids[2];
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
  if (hand_back_due ())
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
  eassert (n.kind == body_kind::call);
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
  n.arith = uint8_t (inline_op::none);
  if (SUBRP (fn))
    {
      lisp_subr *subr = XSUBR (fn);
      if (subr->max_args != UNEVALLED && !inline_may_take_call (f, n, subr))
        {
          n.mode = call_mode::subr;
          if (n.nargs == 2 && subr->max_args == MANY && subr->min_args <= 2
              && fixnum_arith_op_p (inline_op (subr->inline_op)))
            n.arith = subr->inline_op;
        }
    }
  else if (CLOSUREP (fn))
    {
      n.callee = plain_closure_body (fn, n.nargs);
      n.mode = n.callee ? call_mode::closure_tree : call_mode::closure;
    }
  eassert (n.mode != call_mode::closure_tree
           || (n.callee->plain && n.callee->nparams == n.nargs));
  n.epoch = closure_body_epoch;
}

// The rest of the call node N, of a primitive SUBR with N.arith, once its
// frame is pushed at COUNT with ROOM left, but for leaving the frame:
// call_subr_on_values's work on its two arguments, with the arity checked
// when N was classified and the value of two fixnums computed here, as
// SUBR computes it (a sum out of the fixnum range is left to SUBR).
[[gnu::always_inline]] static inline lisp_value
arith_node_value (const body_frame &f, const body_node &n, lisp_subr *subr, specpdl_ref count,
                  lisp_value *argvals, int room)
{
  eassert (n.nargs == 2 && subr->max_args == MANY && subr->min_args <= 2
           && subr->inline_op == n.arith && !fast_paths_off);
  argvals[0] = body_node_value (f, n.kids[0], room - 1);
  argvals[1] = body_node_value (f, n.kids[1]);
  set_backtrace_args (count, argvals, 2);
  lisp_value val;
  bool done;
  // Tests in a row, for the reason given in body_operand.
  inline_op op = inline_op (n.arith);
  if (op == inline_op::add)
    done = compute_inline<inline_op::add> (argvals, &val);
  else if (op == inline_op::sub)
    done = compute_inline<inline_op::sub> (argvals, &val);
  else if (op == inline_op::lss)
    done = compute_inline<inline_op::lss> (argvals, &val);
  else if (op == inline_op::gtr)
    done = compute_inline<inline_op::gtr> (argvals, &val);
  else if (op == inline_op::leq)
    done = compute_inline<inline_op::leq> (argvals, &val);
  else if (op == inline_op::geq)
    done = compute_inline<inline_op::geq> (argvals, &val);
  else
    done = compute_inline<inline_op::eqlsign> (argvals, &val);
  if (!done)
    val = subr->function.aMANY (2, argvals);
  return val;
}

// The call node N: eval_subr_form's or eval_closure_form's work on its
// form, when the head names a primitive that no inline computation takes
// or a closure.
[[gnu::noinline]] static lisp_value
run_call_node (const body_frame &f, const body_node &n, int room)
{
  eassert (n.kind == body_kind::call && n.nargs <= SUBR_MAX_ARGS && room_within_limits (room));
  if (__builtin_expect (n.epoch != closure_body_epoch, false))
    classify_call_node (f, n);
  // Every change of a function cell moves the epoch: at the same epoch,
  // the head still names the function the node was classified for.
  eassert (n.mode == call_mode::form || BASE_EQ (n.target, XBARE_SYMBOL (n.value)->function));
  eassert (n.mode != call_mode::subr
           || (SUBRP (n.target) && XSUBR (n.target)->max_args != UNEVALLED));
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
      // The body has room left when computing the arguments ran
      // nothing: parameters, constants and quick nodes computed inline.
      // Those leading the arguments are computed before the frame is
      // pushed, since nothing can see the frame while they are: when they
      // are all the arguments, the frame is entered with their values.
      int body_room = room - 1;
      auto leading_quick_args = [&f, &n, &argvals] (int nargs) __attribute__ ((always_inline)) {
        int i = 0;
        for (; i < nargs; i++)
          {
            const body_node &kid = f.nodes[n.kids[i]];
            if (kid.kind == body_kind::local)
              argvals[i] = XCDR (f.cells[kid.slot]);
            else if (kid.kind == body_kind::constant)
              argvals[i] = kid.value;
            else if (!(kid.kind == body_kind::pure && kid.quick
                       && quick_pure_compute (f, kid, &argvals[i])))
              break;
          }
        return i;
      };
      // The usual call of one argument, with the loop unrolled.
      int i = n.nargs == 1 ? leading_quick_args (1) : leading_quick_args (n.nargs);
      if (__builtin_expect (i == n.nargs && n.nargs > 0, true))
        return call_closure_tree_framed (XCAR (n.form), fn, run.body, argvals, room);
      specpdl_ref count = enter_form_frame_in_room (n.form, &original_args);
      for (; i < n.nargs; i++)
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
      if (n.arith)
        return exit_frame (count, arith_node_value (f, n, subr, count, argvals, room));
      check_subr_arity (subr, n.value, n.nargs);
      int i = 0;
      return call_subr_on_values (subr, n.nargs, count, argvals,
                                  [&f, &n, &i, room] () __attribute__ ((always_inline)) {
                                    int k = i++;
                                    return body_node_value (f, n.kids[k], k == 0 ? room - 1 : 0);
                                  });
    }
  if (hand_back_due ())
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
                                  [&f, &n, &i] () __attribute__ ((always_inline)) {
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
  eassert (k >= 0);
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
  eassert (b->more_forms && b->forms.size () > 1 && b->running > 0);
  lisp_value val = Qnil;
  for (size_t i = 1; i < b->forms.size (); i++)
    val = body_node_value (f, b->forms[i]);
  return val;
}

// Evaluate CODE, the body of an interpreted closure with the parameter
// list ARGLIST, when its parameters have just been bound lexically (see
// eval_tree.h).
lisp_value
eval_closure_body (lisp_value code, lisp_value arglist, lisp_value env)
{
  eassert (CONSP (code));
  if (__builtin_expect (fast_paths_off, false))
    return progn_inline (code);
  closure_body *b = table_closure_body (code, arglist);
  if (__builtin_expect (!b, false))
    {
      b = enter_closure_body (code, arglist, false);
      if (!b)
        return progn_inline (code);
    }
  eassert (BASE_EQ (b->code, code) && BASE_EQ (b->arglist, arglist));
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
  eassert (!b || (b->plain && b->nparams == nargs));
  return b;
}

// Bind the parameters of the tree B to the values at ARGS, one each, on
// top of the environment ENV: the new environment, with the binding of
// each parameter in CELLS.
[[gnu::always_inline]] static inline lisp_value
bind_tree_params (const closure_body *b, const lisp_value *args, lisp_value env,
                  lisp_value *cells)
{
  auto bind_params = [b, args, &env, cells] (int nparams) __attribute__ ((always_inline)) {
    for (int i = 0; i < nparams; i++)
      {
        env = lexenv_bind (b->params[i], args[i], env);
        cells[i] = XCAR (env);
      }
  };
  // The usual closure of one parameter, with the loops unrolled; none
  // for a closure of none, such as a hook function.
  if (b->nparams == 1)
    bind_params (1);
  else if (b->nparams)
    bind_params (b->nparams);
  return env;
}

// Give back the cells of the bindings that bind_tree_params made on top
// of ENV when the capture count was CAPTURES (see lexenv_release_bindings).
[[gnu::always_inline]] static inline void
release_tree_params (const closure_body *b, lisp_value env, uintmax_t captures)
{
  if (b->nparams == 1)
    lexenv_release_bindings (env, 1, captures);
  else if (b->nparams)
    lexenv_release_bindings (env, b->nparams, captures);
}

// The body of the tree B run with the bindings CELLS of its parameters
// and ROOM (see above): the value of its last form.
[[gnu::always_inline]] static inline lisp_value
run_tree_body (const closure_body *b, const lisp_value *cells, int room)
{
  body_frame f = { b->nodes.data (), cells };
  // A body that is one `if', the usual shape of a recursion, without a
  // call of its own.
  const body_node &first = b->nodes[b->first_form];
  lisp_value val = (first.kind == body_kind::if_form ? run_if_node_inline (f, first, room)
                    : body_node_value (f, b->first_form, room));
  if (__builtin_expect (b->more_forms, false))
    val = run_body_forms (f, b);
  return val;
}

// Call FUN, a closure of whose body B is the tree (see
// plain_closure_body), with the values at ARGS, one per parameter:
// funcall_lambda's work for such a closure, its body run by the tree.  B
// must be kept by the caller while it runs.
[[gnu::always_inline]] static inline lisp_value
call_closure_tree (lisp_value fun, closure_body *b, lisp_value *args, int room)
{
  // The caller keeps B running; its body and parameters are FUN's.
  eassert (b->running > 0 && b->plain && BASE_EQ (AREF (fun, CLOSURE_CODE), b->code)
           && BASE_EQ (AREF (fun, CLOSURE_ARGLIST), b->arglist));
  eassert (room_within_limits (room));
  uintmax_t captures = lexenv_captures;
  lisp_value cells[MAX_BODY_PARAMS];
  lisp_value env = bind_tree_params (b, args, AREF (fun, CLOSURE_CONSTANTS), cells);
  specpdl_ref count = specpdl_index_now ();
  bool bound_lexically = !BASE_EQ (env, Vinternal_interpreter_environment);
  if (bound_lexically)
    specbind_lexenv (env);
  lisp_value val = run_tree_body (b, cells, room);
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
      release_tree_params (b, env, captures);
    }
  else
    val = unbind_lexenv_to (count, val);
  // The closure, whose forms the nodes name, stays in sight of the
  // collector's scan of the stack until they have run.
  asm volatile ("" : : "g" (fun) : "memory");
  return val;
}

// The call of FUN, a closure of whose body B is the tree, taking one or
// more parameters, on the values at ARGS, one per parameter, all computed,
// as a call form of HEAD with ROOM for its frame: enter_form_frame_in_room's
// frame with the values, call_closure_tree's work in it, and exit_frame's.
// The two entries that the call pushes, its frame's and the binding of the
// environment (always made, since the parameters' bindings are new cells),
// are written together, and popped together when the call returns with
// nothing else left on the stack and no debugger due at its exit.  The
// parameters are bound before the frame is entered, which nothing can
// tell: wherever Lisp or the collector could look, the stack holds what
// the steps one by one would leave there.
[[gnu::always_inline]] static inline lisp_value
call_closure_tree_framed (lisp_value head, lisp_value fun, closure_body *b, lisp_value *args,
                          int room)
{
  eassert (b->running > 0 && b->plain && BASE_EQ (AREF (fun, CLOSURE_CODE), b->code)
           && BASE_EQ (AREF (fun, CLOSURE_ARGLIST), b->arglist) && b->nparams > 0);
  eassert (room >= 1 && room_within_limits (room));
  uintmax_t captures = lexenv_captures;
  lisp_value cells[MAX_BODY_PARAMS];
  // Binding conses no more than a cell from the pool or the heap, which
  // runs no Lisp and never collects: the frame can wait for it.
  lisp_value env = bind_tree_params (b, args, AREF (fun, CLOSURE_CONSTANTS), cells);
  thread_state *self = current_thread;
  self->m_lisp_eval_depth++;
  lisp_value old_env = Vinternal_interpreter_environment;
  eassert (!BASE_EQ (env, old_env));
  specpdl_entry *p = self->m_specpdl_ptr;
  specpdl_ref count = { reinterpret_cast<char *> (p)
                        - reinterpret_cast<char *> (self->m_specpdl) };
  if (__builtin_expect (p + 2 < self->m_specpdl_end, true))
    {
      p->bt.kind = SPECPDL_BACKTRACE;
      p->hdr.debug_on_exit = false;
      p->bt.function = head;
      p->bt.args = args;
      p->bt.nargs = b->nparams;
      p[1].let.kind = SPECPDL_LET;
      p[1].let.symbol = Qinternal_interpreter_environment;
      p[1].let.old_value = old_env;
      p[1].let.where = Qnil;
      self->stack_top = args;
      // A profiler sample reads the entries once the top covers them.
      std::atomic_signal_fence (std::memory_order_release);
      self->m_specpdl_ptr = p + 2;
    }
  else
    {
      // Near the end of the stack, which may have to grow: one by one.
      record_in_backtrace (head, args, b->nparams);
      specbind_lexenv (env);
    }
  Vinternal_interpreter_environment = env;
  lisp_value val = run_tree_body (b, cells, room - 1);
  // The stack may have moved while the body ran.
  specpdl_entry *entry = specpdl_ref_to_ptr (count);
  if (__builtin_expect (self->m_specpdl_ptr == entry + 2 && !entry->hdr.debug_on_exit, true))
    {
      eassert (entry->bt.kind == SPECPDL_BACKTRACE
               && entry[1].let.symbol == Qinternal_interpreter_environment);
      Vinternal_interpreter_environment = old_env;
      self->m_specpdl_ptr = entry;
      self->m_lisp_eval_depth--;
      release_tree_params (b, env, captures);
    }
  else
    {
      // What call_closure_tree and exit_frame would do, in full.
      val = unbind_to ({ count.bytes + ptrdiff_t (sizeof (specpdl_entry)) }, val);
      release_tree_params (b, env, captures);
      val = exit_frame (count, val);
    }
  // The closure, whose forms the nodes name, stays in sight of the
  // collector's scan of the stack until they have run.
  asm volatile ("" : : "g" (fun) : "memory");
  return val;
}

// Call FUN with the NARGS values at ARGS into *VAL when FUN is an
// interpreted closure made under lexical binding whose body already has a
// tree (see plain_closure_body) and whose parameters, plain symbols, take
// exactly NARGS values, or one made under dynamic binding that takes no
// parameters: funcall_lambda's work, by the tree.  Otherwise
// return false, having done nothing; funcall_lambda then takes the call,
// and reads the body into a tree on its second call.
[[gnu::always_inline]] static inline bool
funcall_closure_tree (lisp_value fun, ptrdiff_t nargs, lisp_value *args, lisp_value *val)
{
  eassert (CLOSUREP (fun));
  if (fast_paths_off)
    return false;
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

// Call the closure FUN with the NARGS values at ARGS: by the tree of its
// body when funcall_closure_tree takes the call, else by funcall_lambda.
// One function for both, which funcall_general reaches by a jump, so that
// a call through funcall sets up one native frame.
lisp_value
funcall_closure (lisp_value fun, ptrdiff_t nargs, lisp_value *args)
{
  lisp_value val;
  if (funcall_closure_tree (fun, nargs, args, &val))
    return val;
  return funcall_lambda (fun, nargs, args);
}
