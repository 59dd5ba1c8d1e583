// Closure bodies read ahead into trees of nodes (eval_tree_read.cpp) and
// run by them (eval_tree_run.cpp).
#pragma once

#include <cstdint>
#include <vector>

#include "lisp_objects/lisp.h"
#include "lisp_eval/closure_body.h"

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
  // pure, quick: a sum, difference or comparison (see fixnum_arith_op_p)
  // whose second operand is a constant fixnum, as fixnum_rhs_compute
  // computes it on a fixnum first operand: a sum or a difference adds
  // RHS_ADDEND to it (RHS_ADD), a comparison keeps the outcomes that make
  // it true (RHS_LESS, RHS_EQUAL, RHS_GREATER); 0 for any other node.
  uint8_t fixnum_rhs;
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
  // call, in mode subr: the inline_op of the comparison or the sum or
  // difference that TARGET, a primitive of any number of arguments, makes
  // of the node's two arguments, computed here when both are fixnums; else
  // none.
  mutable uint8_t arith;
  mutable lisp_value target;
  mutable struct closure_body *callee;
  // pure, fixnum_rhs with RHS_ADD: the constant, as a sum or a
  // difference adds it to the tagged first operand (see
  // fixnum_rhs_compute).
  intptr_t rhs_addend;
};

// The codes of body_node::fixnum_rhs.
constexpr uint8_t RHS_LESS = 1, RHS_EQUAL = 2, RHS_GREATER = 4, RHS_ADD = 8;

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
extern closure_body *body_table[1 << BODY_TABLE_BITS];

inline size_t
body_table_index (lisp_value code)
{
  // Fibonacci hashing of the address, whose low bits are the tag.
  return (uint64_t (XLI (code)) * 0x9E3779B97F4A7C15u) >> (64 - BODY_TABLE_BITS);
}

// The tree in the table of the body CODE with the parameter list ARGLIST,
// or null.
inline closure_body *
table_closure_body (lisp_value code, lisp_value arglist)
{
  closure_body *b = body_table[body_table_index (code)];
  return b && b->code == code && b->arglist == arglist ? b : nullptr;
}

// Whether a node of kind K is a simple operand (see simple_operand).
inline bool
simple_kind_p (body_kind k)
{
  return k == body_kind::constant || k == body_kind::local || k == body_kind::variable
         || k == body_kind::quote;
}

// Read the body CODE of a closure with the parameter list ARGLIST into
// the table in place of what was there; the tree, or null when it cannot
// be read or, unless AT_ONCE, was not met before.
closure_body *enter_closure_body (lisp_value code, lisp_value arglist, bool at_once);

// Have the table of trees emptied after every collection.
void install_closure_body_hooks (void);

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


// ---- What the list evaluator calls (eval_tree_run.cpp) ----

// Evaluate CODE, the body of an interpreted closure with the parameter
// list ARGLIST, when its parameters have just been bound lexically: ENV is
// the environment, the cell of the last parameter first.  What progn
// would give, by the body's tree when it has one.
lisp_value eval_closure_body (lisp_value code, lisp_value arglist, lisp_value env);

// Call the closure FUN with the NARGS values at ARGS: funcall_lambda's
// work, by the tree of its body when it already has one and its
// parameters, plain symbols, take exactly NARGS values.
lisp_value funcall_closure (lisp_value fun, ptrdiff_t nargs, lisp_value *args);
