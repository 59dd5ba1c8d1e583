// Closure bodies read ahead: the tree of nodes that a closure's body is
// read into on its second call, and the table that keeps the trees.

#include <algorithm>
#include <vector>

#include "lisp_objects/lisp.h"
#include "lisp_objects/alloc_gc.h"
#include "lisp_eval/eval_internal.h"
#include "lisp_eval/eval_inline.h"
#include "lisp_eval/eval_frames.h"
#include "lisp_eval/eval_tree.h"

closure_body *body_table[1 << BODY_TABLE_BITS];

// Trees that another took the place of in the table: call nodes may still
// name them, so they are kept until the next collection.
static std::vector<closure_body *> retired_bodies;

uintmax_t closure_body_epoch = 1;

// Free B now, or by its last run.
static void
drop_closure_body (closure_body *b)
{
  // A tree is in the table or among the retired ones, never both: it is
  // dropped once.
  eassert (b->running >= 0 && !b->dropped);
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
  eassert (BARE_SYMBOL_P (sym) && 0 <= b->nparams && b->nparams <= MAX_BODY_PARAMS);
  for (int i = b->nparams - 1; i >= 0; i--)
    if (b->params[i] == sym)
      return i;
  return -1;
}

// Whether the node N about to be added to B names as kids only nodes
// read before it, as many as its kind takes, and as operands of a pure
// node only parameters of B.
[[maybe_unused]] static bool
node_kids_read (const closure_body *b, const body_node &n)
{
  int32_t size = int32_t (b->nodes.size ());
  int nkids = (n.kind == body_kind::setq ? 1
               : n.kind == body_kind::pure || n.kind == body_kind::call
                 || n.kind == body_kind::if_form ? n.nargs : 0);
  for (int i = 0; i < SUBR_MAX_ARGS; i++)
    if (i < nkids ? !(0 <= n.kids[i] && n.kids[i] < size) : n.kids[i] != -1)
      return false;
  if (n.kind == body_kind::pure)
    for (int i = 0; i < n.nargs && i < 2; i++)
      if (n.operand_slot[i] >= b->nparams)
        return false;
  return n.kind != body_kind::local || (0 <= n.slot && n.slot < b->nparams);
}

// Mark the quick pure node N, a sum, difference or comparison whose
// second operand is a constant fixnum, for fixnum_rhs_compute.  On the
// tagged forms (4A+2 and 4B+2) a sum is 4A+2 plus 4B and a difference
// 4A+2 minus 4B, and the machine's overflow test on that is the fixnum
// range test; comparisons keep their order.
static void
set_fixnum_rhs (body_node &n)
{
  eassert (n.kind == body_kind::pure && n.quick && n.nargs == 2 && n.operand_slot[1] < 0
           && FIXNUMP (n.operand[1]) && fixnum_arith_op_p (inline_op (n.op)));
  intptr_t times4 = XLI (n.operand[1]) - 2;
  switch (inline_op (n.op))
    {
    case inline_op::add:
      n.fixnum_rhs = RHS_ADD;
      n.rhs_addend = times4;
      break;
    case inline_op::sub:
      // The least fixnum has no negation among 64-bit addends.
      if (XFIXNUM (n.operand[1]) == MOST_NEGATIVE_FIXNUM)
        return;
      n.fixnum_rhs = RHS_ADD;
      n.rhs_addend = -times4;
      break;
    case inline_op::lss: n.fixnum_rhs = RHS_LESS; break;
    case inline_op::leq: n.fixnum_rhs = RHS_LESS | RHS_EQUAL; break;
    case inline_op::eqlsign: n.fixnum_rhs = RHS_EQUAL; break;
    case inline_op::geq: n.fixnum_rhs = RHS_GREATER | RHS_EQUAL; break;
    case inline_op::gtr: n.fixnum_rhs = RHS_GREATER; break;
    default: tolva_abort ();
    }
}

// Read FORM, nested NESTING deep, into a node of B; its index.
static int32_t
read_body_form (closure_body *b, lisp_value form, int nesting)
{
  eassert (0 <= nesting && nesting <= MAX_BODY_NESTING);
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
              // An operand that the primitive lacks is the constant nil.
              n.operand_slot[0] = n.operand_slot[1] = -1;
              n.operand[0] = n.operand[1] = Qnil;
              for (int i = 0; i < nargs; i++)
                {
                  const body_node &kid = b->nodes[n.kids[i]];
                  n.operand_slot[i] = int8_t (kid.kind == body_kind::local ? kid.slot : -1);
                  n.operand[i] = kid.value;
                  n.quick &= kid.kind == body_kind::local || kid.kind == body_kind::constant;
                }
              if (n.quick && nargs == 2 && fixnum_arith_op_p (inline_op (op))
                  && n.operand_slot[1] < 0 && FIXNUMP (n.operand[1]))
                set_fixnum_rhs (n);
            }
        }
    }
  eassert (node_kids_read (b, n));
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
  // The two walks over ARGLIST agree, or the parameters overran.
  eassert (b->nparams == nparams);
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
// the table in place of what was there (see eval_tree.h).
[[gnu::noinline]] closure_body *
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
      // Only a tree of another body or parameter list is put aside.
      eassert (!slot || !BASE_EQ (slot->code, code) || !BASE_EQ (slot->arglist, arglist));
      eassert (BASE_EQ (fresh->code, code) && fresh->running == 0);
      if (slot)
        retired_bodies.push_back (slot);
      slot = fresh;
    }
  return fresh;
}

// Have the table of trees emptied after every collection.
void
install_closure_body_hooks (void)
{
  register_gc_after_function (drop_closure_bodies);
}
