// The binding stack, handlers, non-local exits and signals, and the
// interpreter: eval_sub, funcall, apply and the core special forms.
//
// A non-local exit first unwinds the binding stack down to the target
// handler's saved position, running unwind actions innermost first, and then
// throws a `lisp_nonlocal_exit' that the frame which pushed the handler
// catches.  C++ destructors of the frames in between therefore run.

#include <alloca.h>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

#include "lisp_objects/lisp.h"
#include "lisp_eval/thread.h"
#include "buffers/buffer.h"
#include "lisp_eval/eval_internal.h"

static thread_state main_thread_state;
thread_state *current_thread = &main_thread_state;

lisp_value Vautoload_queue;
lisp_value Vrun_hooks;
lisp_value Vsignaling_function;
lisp_value Qcatch_all_memory_full;
// The list (t): the lexical environment with no variables yet.
static lisp_value list_of_t;

// ---- The binding stack ----

constexpr ptrdiff_t INITIAL_SPECPDL_SIZE = 50;

specpdl_ref
SPECPDL_INDEX (void)
{
  return specpdl_ptr_to_ref (specpdl_ptr);
}

// Grow the current thread's binding stack by half, keeping positions valid.
void
grow_specpdl_allocation (void)
{
  ptrdiff_t count = specpdl_ptr - specpdl;
  ptrdiff_t size = specpdl_end - specpdl + 1;   // with the spare entry
  specpdl_entry *block = specpdl - 1;
  block = static_cast<specpdl_entry *> (
    xpalloc (block, &size, 1, PTRDIFF_MAX - 1000, sizeof *block));
  specpdl = block + 1;
  specpdl_end = block + size;
  specpdl_ptr = specpdl + count;
}

// When the stack cannot grow, the entry just made is undone at once (its
// clean-up runs) before the exhaustion is signalled, so that no later push
// ever writes past the end of the allocation.
[[gnu::noinline]] static void
grow_specpdl_or_undo (void)
{
  ptrdiff_t count = specpdl_ptr - specpdl;
  ptrdiff_t size = specpdl_end - specpdl + 1;
  ptrdiff_t incr = size / 2 > 1 ? size / 2 : 1;
  size_t bytes;
  specpdl_entry *block = nullptr;
  if (!__builtin_mul_overflow (size + incr, sizeof *block, &bytes))
    block = static_cast<specpdl_entry *> (realloc (specpdl - 1, bytes));
  if (!block)
    {
      unbind_to (specpdl_ptr_to_ref (specpdl_ptr - 1), Qnil);
      memory_full (sizeof (specpdl_entry));
    }
  specpdl = block + 1;
  specpdl_end = block + size + incr;
  specpdl_ptr = specpdl + count;
}

static inline void
grow_specpdl (void)
{
  specpdl_ptr++;
  if (__builtin_expect (specpdl_ptr == specpdl_end, false))
    grow_specpdl_or_undo ();
}

void
record_unwind_protect (void (*function) (lisp_value), lisp_value arg)
{
  specpdl_ptr->unwind.kind = SPECPDL_UNWIND;
  specpdl_ptr->unwind.func = function;
  specpdl_ptr->unwind.arg = arg;
  specpdl_ptr->unwind.eval_depth = lisp_eval_depth;
  grow_specpdl ();
}

void
record_unwind_protect_array (lisp_value *array, ptrdiff_t nelts)
{
  specpdl_ptr->unwind_array.kind = SPECPDL_UNWIND_ARRAY;
  specpdl_ptr->unwind_array.array = array;
  specpdl_ptr->unwind_array.nelts = nelts;
  grow_specpdl ();
}

void
record_unwind_protect_ptr (void (*function) (void *), void *arg)
{
  record_unwind_protect_ptr_mark (function, arg, nullptr);
}

void
record_unwind_protect_ptr_mark (void (*function) (void *), void *arg, void (*mark) (void *))
{
  specpdl_ptr->unwind_ptr.kind = SPECPDL_UNWIND_PTR;
  specpdl_ptr->unwind_ptr.func = function;
  specpdl_ptr->unwind_ptr.arg = arg;
  specpdl_ptr->unwind_ptr.mark = mark;
  grow_specpdl ();
}

void
record_unwind_protect_int (void (*function) (int), int arg)
{
  specpdl_ptr->unwind_int.kind = SPECPDL_UNWIND_INT;
  specpdl_ptr->unwind_int.func = function;
  specpdl_ptr->unwind_int.arg = arg;
  grow_specpdl ();
}

void
record_unwind_protect_intmax (void (*function) (intmax_t), intmax_t arg)
{
  specpdl_ptr->unwind_intmax.kind = SPECPDL_UNWIND_INTMAX;
  specpdl_ptr->unwind_intmax.func = function;
  specpdl_ptr->unwind_intmax.arg = arg;
  grow_specpdl ();
}

void
record_unwind_protect_void (void (*function) (void))
{
  specpdl_ptr->unwind_void.kind = SPECPDL_UNWIND_VOID;
  specpdl_ptr->unwind_void.func = function;
  grow_specpdl ();
}

void
record_unwind_protect_module (specbind_tag kind, void *ptr)
{
  specpdl_ptr->module.kind = kind;
  specpdl_ptr->module.unused = nullptr;
  specpdl_ptr->module.ptr = ptr;
  grow_specpdl ();
}

static void do_nothing (void) {}

void
record_unwind_protect_nothing (void)
{
  record_unwind_protect_void (do_nothing);
}

// Turn the entry at COUNT into a placeholder that does nothing.
void
clear_unwind_protect (specpdl_ref count)
{
  specpdl_entry *p = specpdl_ref_to_ptr (count);
  p->unwind_void.kind = SPECPDL_UNWIND_VOID;
  p->unwind_void.func = do_nothing;
}

void
set_unwind_protect (specpdl_ref count, void (*func) (lisp_value), lisp_value arg)
{
  specpdl_entry *p = specpdl_ref_to_ptr (count);
  p->unwind.kind = SPECPDL_UNWIND;
  p->unwind.func = func;
  p->unwind.arg = arg;
  p->unwind.eval_depth = lisp_eval_depth;
}

void
set_unwind_protect_ptr (specpdl_ref count, void (*func) (void *), void *arg)
{
  specpdl_entry *p = specpdl_ref_to_ptr (count);
  p->unwind_ptr.kind = SPECPDL_UNWIND_PTR;
  p->unwind_ptr.func = func;
  p->unwind_ptr.arg = arg;
  p->unwind_ptr.mark = nullptr;
}

// The final symbol of SYM's alias chain.
static inline lisp_symbol *
follow_aliases (lisp_symbol *sym)
{
  while (sym->redirect == SYMBOL_VARALIAS)
    sym = sym->val.alias;
  return sym;
}

// Bind SYMBOL dynamically to VALUE, remembering its old value.
void
specbind (lisp_value symbol, lisp_value value)
{
  CHECK_SYMBOL (symbol);
  lisp_symbol *sym = follow_aliases (XSYMBOL (symbol));
  lisp_value bare = make_lisp_symbol (sym);
  switch (sym->redirect)
    {
    case SYMBOL_PLAINVAL:
      specpdl_ptr->let.kind = SPECPDL_LET;
      specpdl_ptr->let.symbol = bare;
      specpdl_ptr->let.old_value = sym->val.value;
      specpdl_ptr->let.where = Qnil;
      grow_specpdl ();
      if (sym->trapped_write == SYMBOL_UNTRAPPED_WRITE)
        sym->val.value = value;
      else
        set_internal (bare, value, Qnil, SET_INTERNAL_BIND);
      return;

    case SYMBOL_FORWARDED:
      {
        const lisp_fwd *fwd = sym->val.fwd;
        if (fwd->type == fwd_lisp && sym->trapped_write == SYMBOL_UNTRAPPED_WRITE)
          {
            // The common case of a native Lisp variable, such as the
            // lexical environment bound on every closure call.
            specpdl_ptr->let.kind = SPECPDL_LET;
            specpdl_ptr->let.symbol = bare;
            specpdl_ptr->let.old_value = *fwd->u.objvar;
            specpdl_ptr->let.where = Qnil;
            grow_specpdl ();
            *fwd->u.objvar = value;
            return;
          }
        if (fwd->type == fwd_buffer_slot)
          {
            // Per-buffer variables: the current buffer's own value when it
            // has one, else the default (which every buffer without a value
            // of its own shows).
            bool local = per_buffer_let_binds_local_p (fwd);
            specpdl_ptr->let.kind = local ? SPECPDL_LET_LOCAL : SPECPDL_LET_DEFAULT;
            specpdl_ptr->let.symbol = bare;
            specpdl_ptr->let.old_value = local ? find_symbol_value (bare) : default_value (bare);
            specpdl_ptr->let.where = Fcurrent_buffer ();
            grow_specpdl ();
            if (local)
              set_internal (bare, value, Qnil, SET_INTERNAL_BIND);
            else
              set_default_internal (bare, value, SET_INTERNAL_BIND, nullptr);
            return;
          }
        if (fwd->type == fwd_kboard_slot)
          // Per-keyboard variables arrive with keyboards.
          tolva_abort ();
        specpdl_ptr->let.kind = SPECPDL_LET;
        specpdl_ptr->let.symbol = bare;
        specpdl_ptr->let.old_value = find_symbol_value (bare);
        specpdl_ptr->let.where = Qnil;
        grow_specpdl ();
        set_internal (bare, value, Qnil, SET_INTERNAL_BIND);
        return;
      }

    case SYMBOL_LOCALIZED:
      {
        // Binds the current buffer's own value when it has one, else the
        // default; the binding is undone in the buffer it was made in.
        lisp_value ovalue = find_symbol_value (bare);
        specpdl_ptr->let.kind
          = sym->val.blv->loaded_is_local ? SPECPDL_LET_LOCAL : SPECPDL_LET_DEFAULT;
        specpdl_ptr->let.symbol = bare;
        specpdl_ptr->let.old_value = ovalue;
        specpdl_ptr->let.where = Fcurrent_buffer ();
        grow_specpdl ();
        set_internal (bare, value, Qnil, SET_INTERNAL_BIND);
        return;
      }

    default:
      tolva_abort ();
    }
}

// Bind the lexical environment to ENV.  Its variable is a native Lisp
// variable that cannot be reached by name, so it needs none of the checks
// of specbind.
static inline void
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

// Undo one entry of the binding stack.
static void
do_one_unbind (specpdl_entry *this_binding)
{
  switch (this_binding->hdr.kind)
    {
    case SPECPDL_UNWIND:
      lisp_eval_depth = this_binding->unwind.eval_depth;
      this_binding->unwind.func (this_binding->unwind.arg);
      break;
    case SPECPDL_UNWIND_ARRAY:
      xfree (this_binding->unwind_array.array);
      break;
    case SPECPDL_UNWIND_PTR:
      this_binding->unwind_ptr.func (this_binding->unwind_ptr.arg);
      break;
    case SPECPDL_UNWIND_INT:
      this_binding->unwind_int.func (this_binding->unwind_int.arg);
      break;
    case SPECPDL_UNWIND_INTMAX:
      this_binding->unwind_intmax.func (this_binding->unwind_intmax.arg);
      break;
    case SPECPDL_UNWIND_VOID:
      this_binding->unwind_void.func ();
      break;
    case SPECPDL_UNWIND_EXCURSION:
    case SPECPDL_MODULE_RUNTIME:
    case SPECPDL_MODULE_ENVIRONMENT:
      // Made only by buffers and modules, which register their own undo.
      tolva_abort ();
    case SPECPDL_BACKTRACE:
    case SPECPDL_NOP:
      break;
    case SPECPDL_LET:
      {
        lisp_symbol *sym = XBARE_SYMBOL (this_binding->let.symbol);
        if (sym->redirect == SYMBOL_PLAINVAL)
          {
            if (sym->trapped_write == SYMBOL_UNTRAPPED_WRITE)
              sym->val.value = this_binding->let.old_value;
            else
              set_internal (this_binding->let.symbol, this_binding->let.old_value, Qnil,
                            SET_INTERNAL_UNBIND);
          }
        else if (sym->redirect == SYMBOL_FORWARDED && sym->val.fwd->type == fwd_lisp
                 && sym->trapped_write == SYMBOL_UNTRAPPED_WRITE)
          *sym->val.fwd->u.objvar = this_binding->let.old_value;
        else
          set_default_internal (this_binding->let.symbol, this_binding->let.old_value,
                                SET_INTERNAL_UNBIND, nullptr);
      }
      break;
    case SPECPDL_LET_DEFAULT:
      set_default_internal (this_binding->let.symbol, this_binding->let.old_value,
                            SET_INTERNAL_UNBIND, nullptr);
      break;
    case SPECPDL_LET_LOCAL:
      // Restored only while that buffer still has a value of its own.
      if (buffer_local_binding_alive_p (this_binding->let.symbol, this_binding->let.where))
        set_internal (this_binding->let.symbol, this_binding->let.old_value,
                      this_binding->let.where, SET_INTERNAL_UNBIND);
      break;
    default:
      break;
    }
}

// Pop and undo every entry above COUNT, newest first; return VALUE.
lisp_value
unbind_to (specpdl_ref count, lisp_value value)
{
  thread_state *self = current_thread;
  specpdl_entry *target = specpdl_ref_to_ptr (count);
  // Plain variable bindings on top are undone directly: nothing they do
  // can run Lisp or touch quit-flag.
  while (self->m_specpdl_ptr > target)
    {
      specpdl_entry *e = self->m_specpdl_ptr - 1;
      if (e->hdr.kind != SPECPDL_LET)
        break;
      lisp_symbol *sym = XBARE_SYMBOL (e->let.symbol);
      if (sym->trapped_write != SYMBOL_UNTRAPPED_WRITE)
        break;
      if (sym->redirect == SYMBOL_PLAINVAL)
        sym->val.value = e->let.old_value;
      else if (sym->redirect == SYMBOL_FORWARDED && sym->val.fwd->type == fwd_lisp
               && sym->val.fwd->u.objvar != &Vquit_flag)
        *sym->val.fwd->u.objvar = e->let.old_value;
      else
        break;
      self->m_specpdl_ptr = e;
    }
  if (self->m_specpdl_ptr <= target)
    return value;
  lisp_value quitf = Vquit_flag;
  Vquit_flag = Qnil;
  while (specpdl_ptr > target)
    {
      // Pop first, so that an action that exits non-locally is not run
      // again; copy the entry, since the action may push entries itself.
      specpdl_entry this_binding = *--specpdl_ptr;
      do_one_unbind (&this_binding);
    }
  if (NILP (Vquit_flag) && !NILP (quitf))
    Vquit_flag = quitf;
  return value;
}

// Swap the bindings of DISTANCE entries below PDL out (DISTANCE > 0), or
// back in (DISTANCE < 0, over the entries that end just below PDL).
void
specpdl_unrewind (specpdl_entry *pdl, int distance, bool vars_only)
{
  specpdl_entry *tmp = pdl;
  int step = -1;
  if (distance < 0)
    {
      tmp += distance - 1;
      step = 1;
      distance = -distance;
    }
  for (; distance > 0; distance--)
    {
      tmp += step;
      switch (tmp->hdr.kind)
        {
        case SPECPDL_LET:
          {
            lisp_value sym = tmp->let.symbol;
            lisp_symbol *s = XBARE_SYMBOL (sym);
            if (s->redirect == SYMBOL_PLAINVAL)
              {
                lisp_value old = tmp->let.old_value;
                tmp->let.old_value = s->val.value;
                s->val.value = old;
                break;
              }
          }
          [[fallthrough]];
        case SPECPDL_LET_DEFAULT:
          {
            lisp_value sym = tmp->let.symbol;
            lisp_value old = tmp->let.old_value;
            tmp->let.old_value = default_value (sym);
            set_default_internal (sym, old, SET_INTERNAL_THREAD_SWITCH, nullptr);
          }
          break;
        case SPECPDL_LET_LOCAL:
          {
            // Swapped only while the buffer still has its own binding.
            lisp_value sym = tmp->let.symbol;
            lisp_value where = tmp->let.where;
            if (buffer_local_binding_alive_p (sym, where))
              {
                lisp_value old = tmp->let.old_value;
                tmp->let.old_value = buffer_local_value (sym, where);
                set_internal (sym, old, where, SET_INTERNAL_THREAD_SWITCH);
              }
          }
          break;
        default:
          (void) vars_only;
          break;
        }
    }
}

// Mark the Lisp values held by the entries from FIRST up to PTR.
void
mark_specpdl (specpdl_entry *first, specpdl_entry *ptr)
{
  for (specpdl_entry *pdl = first; pdl < ptr; pdl++)
    switch (pdl->hdr.kind)
      {
      case SPECPDL_UNWIND:
        mark_object (pdl->unwind.arg);
        break;
      case SPECPDL_UNWIND_ARRAY:
        for (ptrdiff_t i = 0; i < pdl->unwind_array.nelts; i++)
          mark_object (pdl->unwind_array.array[i]);
        break;
      case SPECPDL_UNWIND_PTR:
        if (pdl->unwind_ptr.mark)
          pdl->unwind_ptr.mark (pdl->unwind_ptr.arg);
        break;
      case SPECPDL_BACKTRACE:
        {
          mark_object (pdl->bt.function);
          ptrdiff_t n = pdl->bt.nargs;
          if (n == UNEVALLED_ARGS)
            n = 1;
          for (ptrdiff_t i = 0; i < n; i++)
            mark_object (pdl->bt.args[i]);
        }
        break;
      case SPECPDL_UNWIND_EXCURSION:
        mark_object (pdl->unwind_excursion.marker);
        mark_object (pdl->unwind_excursion.window);
        break;
      case SPECPDL_LET:
        mark_object (pdl->let.symbol);
        mark_object (pdl->let.old_value);
        break;
      case SPECPDL_LET_LOCAL:
      case SPECPDL_LET_DEFAULT:
        mark_object (pdl->let.symbol);
        mark_object (pdl->let.old_value);
        mark_object (pdl->let.where);
        break;
      case SPECPDL_UNWIND_INT:
      case SPECPDL_UNWIND_INTMAX:
      case SPECPDL_UNWIND_VOID:
      case SPECPDL_NOP:
      case SPECPDL_MODULE_RUNTIME:
      case SPECPDL_MODULE_ENVIRONMENT:
        break;
      default:
        tolva_abort ();
      }
}

// Mark the evaluator's roots of the running thread: its binding stack and
// the tags, conditions and values held by its handler records.  The
// machine stack is scanned by the collector itself.
void
mark_threads (void)
{
  if (specpdl)
    mark_specpdl (specpdl, specpdl_ptr);
  for (handler_record *h = handlerlist; h; h = h->next)
    {
      mark_object (h->tag_or_ch);
      mark_object (h->val);
    }
}

// Whether a `let' of the default value of the buffer-local variable
// SYMBOL was made while the current buffer was current.  A let of a
// buffer's own value does not count: once that binding is killed, setting
// the variable there makes a new local value rather than changing the
// default behind the let's back.
bool
let_shadows_buffer_binding_p (lisp_symbol *symbol)
{
  lisp_value buf = Fcurrent_buffer ();
  lisp_value sym = make_lisp_symbol (symbol);
  for (specpdl_entry *p = specpdl_ptr; p > specpdl;)
    {
      --p;
      if (p->hdr.kind == SPECPDL_LET_DEFAULT
          && EQ (p->let.symbol, sym) && EQ (p->let.where, buf))
        return true;
    }
  return false;
}

// Whether SYMBOL has a dynamic binding on the current thread's stack.
bool
let_shadows_global_binding_p (lisp_value symbol)
{
  for (specpdl_entry *p = specpdl_ptr; p > specpdl;)
    if ((--p)->hdr.kind >= SPECPDL_LET && EQ (p->let.symbol, symbol))
      return true;
  return false;
}

// ---- Handlers ----

handler_record *
push_handler_nosignal (lisp_value tag_ch_val, handlertype type)
{
  handler_record *c = handlerlist->nextfree;
  if (!c)
    {
      c = static_cast<handler_record *> (malloc (sizeof *c));
      if (!c)
        return nullptr;
      c->nextfree = nullptr;
      handlerlist->nextfree = c;
    }
  c->type = type;
  c->tag_or_ch = tag_ch_val;
  c->val = Qnil;
  c->next = handlerlist;
  c->f_lisp_eval_depth = lisp_eval_depth;
  c->pdlcount = SPECPDL_INDEX ();
  c->act_rec = nullptr;
  c->bytecode_top = nullptr;
  c->bytecode_dest = 0;
  c->poll_suppress_count = 0;
  c->interrupt_input_blocked = 0;
  handlerlist = c;
  return c;
}

handler_record *
push_handler (lisp_value tag_ch_val, handlertype type)
{
  handler_record *c = push_handler_nosignal (tag_ch_val, type);
  if (!c)
    memory_full (sizeof *c);
  return c;
}

void
pop_handler (void)
{
  handlerlist = handlerlist->next;
}

// The native form of one `handler-bind' pair; ended with pop_handler.
void
push_handler_bind (lisp_value conditions, lisp_value handler, int skip)
{
  if (!CONSP (conditions))
    conditions = list1 (conditions);
  handler_record *c = push_handler (conditions, HANDLER_BIND);
  c->val = handler;
  c->bytecode_dest = skip;
}

void
unwind_to_catch (handler_record *catch_record, nonlocal_exit type, lisp_value value)
{
  catch_record->nonlocal_exit_kind = type;
  catch_record->val = value;
  for (;;)
    {
      // Each unwind action runs with the handlers that were active when it
      // was pushed.
      unbind_to (handlerlist->pdlcount, Qnil);
      if (handlerlist == catch_record)
        break;
      handlerlist = handlerlist->next;
    }
  lisp_eval_depth = catch_record->f_lisp_eval_depth;
  throw lisp_nonlocal_exit { catch_record };
}

// Run BODY under a handler of TYPE for TAG_OR_CONDITIONS.  When a non-local
// exit lands in that handler, return ON_EXIT of the value it carries.
template <typename Body, typename OnExit>
static lisp_value
with_handler (lisp_value tag_or_conditions, handlertype type, Body body, OnExit on_exit)
{
  handler_record *c = push_handler (tag_or_conditions, type);
  try
    {
      lisp_value val = body ();
      handlerlist = c->next;
      return val;
    }
  catch (const lisp_nonlocal_exit &e)
    {
      if (e.target != c)
        throw;
    }
  handlerlist = c->next;
  return on_exit (c->val);
}

lisp_value
internal_catch (lisp_value tag, lisp_value (*func) (lisp_value), lisp_value arg)
{
  return with_handler (tag, CATCHER, [&] { return func (arg); },
                       [] (lisp_value val) { return val; });
}

lisp_value
internal_condition_case (lisp_value (*bfun) (void), lisp_value handlers,
                         lisp_value (*hfun) (lisp_value))
{
  return with_handler (handlers, CONDITION_CASE, bfun, hfun);
}

lisp_value
internal_condition_case_1 (lisp_value (*bfun) (lisp_value), lisp_value arg,
                           lisp_value handlers, lisp_value (*hfun) (lisp_value))
{
  return with_handler (handlers, CONDITION_CASE, [&] { return bfun (arg); }, hfun);
}

lisp_value
internal_condition_case_2 (lisp_value (*bfun) (lisp_value, lisp_value), lisp_value arg1,
                           lisp_value arg2, lisp_value handlers,
                           lisp_value (*hfun) (lisp_value))
{
  return with_handler (handlers, CONDITION_CASE, [&] { return bfun (arg1, arg2); }, hfun);
}

lisp_value
internal_condition_case_n (lisp_value (*bfun) (ptrdiff_t, lisp_value *),
                           ptrdiff_t nargs, lisp_value *args, lisp_value handlers,
                           lisp_value (*hfun) (lisp_value, ptrdiff_t, lisp_value *))
{
  return with_handler (handlers, CONDITION_CASE, [&] { return bfun (nargs, args); },
                       [&] (lisp_value err) { return hfun (err, nargs, args); });
}

// Call FUNCTION (ARGUMENT) where no non-local exit may escape: any throw or
// signal ends with HANDLER (kind, value) instead.
lisp_value
internal_catch_all (lisp_value (*function) (void *), void *argument,
                    lisp_value (*handler) (enum nonlocal_exit, lisp_value))
{
  handler_record *c = push_handler_nosignal (Qt, CATCHER_ALL);
  if (!c)
    return Qcatch_all_memory_full;
  try
    {
      lisp_value val = function (argument);
      handlerlist = c->next;
      return val;
    }
  catch (const lisp_nonlocal_exit &e)
    {
      if (e.target != c)
        throw;
    }
  handlerlist = c->next;
  return handler (c->nonlocal_exit_kind, c->val);
}

// ---- Depth, quitting and the native stack ----

// Called when the eval depth has just passed max-lisp-eval-depth.
void
eval_depth_exceeded (void)
{
  if (max_lisp_eval_depth < 100)
    max_lisp_eval_depth = 100;
  if (lisp_eval_depth > max_lisp_eval_depth)
    xsignal1 (Qexcessive_lisp_nesting, make_int (lisp_eval_depth));
}

// Called when an evaluation finds the machine stack nearly used up.  Deep
// enough native recursion would otherwise crash the process; it becomes a
// recursion error that handlers can catch like the depth limit.
void
native_stack_exhausted (void)
{
  xsignal1 (Qexcessive_lisp_nesting, make_int (lisp_eval_depth));
}

static void
restore_stack_limits (lisp_value old_value)
{
  intmax_t old = FIXNUMP (old_value) ? XFIXNUM (old_value) : INTMAX_MAX;
  lisp_eval_depth_reserve += max_lisp_eval_depth - old;
  max_lisp_eval_depth = old;
}

// Lend up to ROOM more levels of eval depth from the reserve for the
// current dynamic extent.
void
max_ensure_room (intmax_t room)
{
  intmax_t sum;
  if (__builtin_add_overflow (lisp_eval_depth, room, &sum))
    sum = INTMAX_MAX;
  intmax_t diff = sum - max_lisp_eval_depth;
  if (diff > lisp_eval_depth_reserve)
    diff = lisp_eval_depth_reserve;
  if (diff > 0)
    {
      lisp_value old_value = make_int (max_lisp_eval_depth);
      lisp_eval_depth_reserve -= diff;
      max_lisp_eval_depth += diff;
      record_unwind_protect (restore_stack_limits, old_value);
    }
}

void
maybe_quit (void)
{
  eval_maybe_quit ();
}

void
quit (void)
{
  signal_or_quit (Qquit, Qnil, true);
}

// The full quit check: act on quit-flag, or process pending signals.
void
probably_quit (void)
{
  specpdl_ref gc_count = inhibit_garbage_collection ();
  if (!NILP (Vquit_flag) && NILP (Vinhibit_quit))
    {
      lisp_value flag = Vquit_flag;
      Vquit_flag = Qnil;
      if (EQ (flag, Qkill_tolva))
        Fkill_tolva (Qnil, Qnil);
      lisp_value throw_on_input = find_symbol_value (Qthrow_on_input);
      if (!BASE_EQ (throw_on_input, Qunbound) && EQ (throw_on_input, flag))
        Fthrow (throw_on_input, Qt);
      quit ();
    }
  else if (pending_signals)
    process_pending_signals ();
  unbind_to (gc_count, Qnil);
}

// Set how deep the machine stack may grow for evaluation: the stack's size
// limit, less a margin that leaves room for signalling and clean-up.
static void
init_stack_limit (void)
{
  char *bottom = static_cast<char *> (current_thread->m_stack_bottom);
  struct rlimit rl;
  uintmax_t size = uintmax_t (8) << 20;
  if (getrlimit (RLIMIT_STACK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
    size = rl.rlim_cur;
  else if (rl.rlim_cur == RLIM_INFINITY)
    size = uintmax_t (64) << 20;
  uintmax_t margin = size / 8 > (256 << 10) ? size / 8 : (256 << 10);
  uintmax_t usable = size > 2 * margin ? size - margin : size / 2;
  current_thread->m_stack_limit = bottom - usable;
}

// ---- Signals ----

// The clause of handler conditions HANDLERS that selects an error with
// CONDITIONS, or nil.
static lisp_value
find_handler_clause (lisp_value handlers, lisp_value conditions)
{
  if (!CONSP (handlers))
    return handlers;   // t or `error' from native callers, or nil
  for (lisp_value h = handlers; CONSP (h); h = XCDR (h))
    {
      lisp_value cond = XCAR (h);
      if (EQ (cond, Qt))
        return handlers;
      for (lisp_value c = conditions; CONSP (c); c = XCDR (c))
        if (EQ (XCAR (c), cond))
          return handlers;
    }
  return Qnil;
}

static bool
memq_p (lisp_value elt, lisp_value list)
{
  for (; CONSP (list); list = XCDR (list))
    if (EQ (XCAR (list), elt))
      return true;
  return false;
}

bool
signal_quit_p (lisp_value error)
{
  if (!CONSP (error))
    return false;
  lisp_value sym = XCAR (error);
  if (EQ (sym, Qquit))
    return true;
  return SYMBOLP (sym) && memq_p (Qquit, Fget (sym, Qerror_conditions));
}

// Whether the value of debug-on-error (or a similar list) asks for the
// debugger for an error with CONDITIONS.
static bool
wants_debugger (lisp_value list, lisp_value conditions)
{
  if (NILP (list))
    return false;
  if (!CONSP (list))
    return true;
  for (; CONSP (conditions); conditions = XCDR (conditions))
    if (memq_p (XCAR (conditions), list))
      return true;
  return false;
}

static lisp_value
ignore_error_handler (lisp_value)
{
  return Qnil;
}

static lisp_value
error_message_or_nil (lisp_value error)
{
  return internal_condition_case_1 (Ferror_message_string, error, Qt, ignore_error_handler);
}

// Whether debug-ignored-errors says to skip the debugger for ERROR.
static bool
skip_debugger (lisp_value conditions, lisp_value error)
{
  bool first_string = true;
  lisp_value message = Qnil;
  for (lisp_value tail = Vdebug_ignored_errors; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value elt = XCAR (tail);
      if (STRINGP (elt))
        {
          if (first_string)
            {
              message = error_message_or_nil (error);
              first_string = false;
            }
          if (STRINGP (message) && !NILP (Ffboundp (Qstring_match_p))
              && !NILP (call2 (Qstring_match_p, elt, message)))
            return true;
        }
      else if (memq_p (elt, conditions))
        return true;
    }
  return false;
}

static intmax_t
nonmacro_input_events (void)
{
  lisp_value n = find_symbol_value (Qnum_nonmacro_input_events);
  return FIXNUMP (n) ? XFIXNUM (n) : 0;
}

// Call the debugger for ERROR when the debugging variables ask for it;
// return whether it was called.
static bool
maybe_call_debugger (lisp_value conditions, lisp_value error)
{
  if (NILP (Vinhibit_debugger)
      && (signal_quit_p (error) ? debug_on_quit : wants_debugger (Vdebug_on_error, conditions))
      && !skip_debugger (conditions, error)
      && when_entered_debugger < nonmacro_input_events ())
    {
      call_debugger (list2 (Qerror, error));
      return true;
    }
  return false;
}

// Whether a throw to `top-level' would be caught.
static bool
top_level_catch_p (void)
{
  for (handler_record *h = handlerlist; h; h = h->next)
    if (h->type == CATCHER_ALL || (h->type == CATCHER && EQ (h->tag_or_ch, Qtop_level)))
      return true;
  return false;
}

// End the program because ERROR has no handler at all.
[[noreturn]] static void
fatal_unhandled_error (lisp_value error)
{
  static bool in_progress;
  lisp_value message = Qnil;
  if (!in_progress)
    {
      in_progress = true;
      message = error_message_or_nil (error);
    }
  if (STRINGP (message))
    fatal ("%s", SSDATA (message));
  lisp_value sym = CONSP (error) ? XCAR (error) : error;
  fatal ("%s", BARE_SYMBOL_P (sym) ? SSDATA (SYMBOL_NAME (sym)) : "peculiar error");
}

lisp_value
signal_or_quit (lisp_value error_symbol, lisp_value data, bool continuable)
{
  lisp_value error
    = (NILP (error_symbol) ? data
       : (!SYMBOLP (error_symbol) && NILP (data)) ? error_symbol
       : Fcons (error_symbol, data));
  lisp_value real_error_symbol = CONSP (error) ? XCAR (error) : error_symbol;

  if (gc_in_progress || current_thread->m_waiting_for_input)
    tolva_abort ();

  if (!NILP (error_symbol) && !NILP (Vsignal_hook_function))
    {
      specpdl_ref count = SPECPDL_INDEX ();
      max_ensure_room (20);
      // A signal inside the hook does not call it again: at the nesting
      // limit that would recurse until the machine stack gave out.
      lisp_value hook = Vsignal_hook_function;
      specbind (Qsignal_hook_function, Qnil);
      call2 (hook, error_symbol, data);
      unbind_to (count, Qnil);
    }

  lisp_value conditions = Fget (real_error_symbol, Qerror_conditions);

  // The function that signalled: skip the signalling call itself, and
  // `error' when that was the way in.
  Vsignaling_function = Qnil;
  if (!NILP (error_symbol))
    {
      specpdl_entry *pdl = backtrace_next (backtrace_top ());
      if (backtrace_p (pdl) && EQ (pdl->bt.function, Qerror))
        pdl = backtrace_next (pdl);
      if (backtrace_p (pdl))
        Vsignaling_function = pdl->bt.function;
    }

  lisp_value clause = Qnil;
  handler_record *h = handlerlist;
  for (intmax_t skip = 0; h; skip++, h = h->next)
    {
      switch (h->type)
        {
        case CATCHER:
          continue;
        case CATCHER_ALL:
          clause = Qt;
          break;
        case CONDITION_CASE:
          clause = find_handler_clause (h->tag_or_ch, conditions);
          break;
        case HANDLER_BIND:
          if (!NILP (find_handler_clause (h->tag_or_ch, conditions)))
            {
              // While the handler runs, a nested signal skips this record,
              // everything inside it and the records the same handler-bind
              // pushed outside it.
              specpdl_ref count = SPECPDL_INDEX ();
              max_ensure_room (20);
              push_handler (make_fixnum (skip + h->bytecode_dest), SKIP_CONDITIONS);
              call1 (h->val, error);
              unbind_to (count, Qnil);
              pop_handler ();
            }
          continue;
        case SKIP_CONDITIONS:
          {
            intmax_t toskip = XFIXNUM (h->tag_or_ch);
            for (; toskip >= 0 && h->next; toskip--)
              {
                h = h->next;
                skip++;
              }
            continue;
          }
        default:
          tolva_abort ();
        }
      if (!NILP (clause))
        break;
    }

  bool debugger_called = false;
  if (!NILP (error_symbol)
      && (!NILP (Vdebug_on_signal) || NILP (clause) || EQ (clause, Qerror)
          || (CONSP (clause) && memq_p (Qdebug, clause))))
    debugger_called = maybe_call_debugger (conditions, error);

  // Only a quit is continuable: after the debugger returns, the
  // interrupted computation resumes.
  if (debugger_called && continuable)
    return Qnil;

  if (!NILP (clause))
    unwind_to_catch (h, NONLOCAL_EXIT_SIGNAL, error);

  // No handler.  With a catch for `top-level', go back there; with none, a
  // throw would only signal `no-catch' and come back here, so end the
  // program instead.
  if (handlerlist != handlerlist_sentinel && top_level_catch_p ())
    Fthrow (Qtop_level, Qt);
  fatal_unhandled_error (error);
}

void
xsignal (lisp_value error_symbol, lisp_value data)
{
  signal_or_quit (error_symbol, data, false);
  tolva_abort ();
}

void xsignal0 (lisp_value sym) { xsignal (sym, Qnil); }
void xsignal1 (lisp_value sym, lisp_value a) { xsignal (sym, list1 (a)); }
void xsignal2 (lisp_value sym, lisp_value a, lisp_value b) { xsignal (sym, list2 (a, b)); }
void
xsignal3 (lisp_value sym, lisp_value a, lisp_value b, lisp_value c)
{
  xsignal (sym, list3 (a, b, c));
}

void
overflow_error (void)
{
  xsignal0 (Qoverflow_error);
}

// A Lisp string holding FMT formatted with AP by the message formatter.
lisp_value
vformat_string (const char *fmt, va_list ap)
{
  char buf[4000];
  ptrdiff_t size = sizeof buf;
  char *buffer = buf;
  ptrdiff_t used = evxprintf (&buffer, &size, buf, PTRDIFF_MAX, fmt, ap);
  lisp_value string = make_string (buffer, used);
  if (buffer != buf)
    xfree (buffer);
  return string;
}

void
verror (const char *fmt, va_list ap)
{
  xsignal1 (Qerror, vformat_string (fmt, ap));
}

void
error (const char *fmt, ...)
{
  va_list ap;
  va_start (ap, fmt);
  verror (fmt, ap);
}

void
signal_error (const char *message, lisp_value arg)
{
  lisp_value tortoise = arg, hare = arg;
  while (CONSP (hare))
    {
      hare = XCDR (hare);
      if (!CONSP (hare))
        break;
      hare = XCDR (hare);
      tortoise = XCDR (tortoise);
      if (EQ (hare, tortoise))
        break;
    }
  if (!NILP (hare))
    arg = list1 (arg);
  xsignal (Qerror, Fcons (build_string (message), arg));
}

void
define_error (lisp_value name, const char *message, lisp_value parent)
{
  eassert (SYMBOLP (name));
  lisp_value parent_conditions = Fget (parent, Qerror_conditions);
  Fput (name, Qerror_conditions, pure_cons (name, parent_conditions));
  Fput (name, Qerror_message, build_pure_c_string (message));
}

DEFUN ("throw", Fthrow, Sthrow, 2, 2, 0,
       doc: /* Throw to the catch for TAG and return VALUE from it.  */)
  (lisp_value tag, lisp_value value)
{
  // The sentinel's catch has no native frame behind it: a throw to its
  // tag (which Lisp can come by only through a saved void value) would
  // have nowhere to land.
  if (!NILP (tag))
    for (handler_record *c = handlerlist; c && c != handlerlist_sentinel; c = c->next)
      {
        if (c->type == CATCHER_ALL)
          unwind_to_catch (c, NONLOCAL_EXIT_THROW, Fcons (tag, value));
        if (c->type == CATCHER && EQ (c->tag_or_ch, tag))
          unwind_to_catch (c, NONLOCAL_EXIT_THROW, value);
      }
  xsignal2 (Qno_catch, tag, value);
}

DEFUN ("signal", Fsignal, Ssignal, 2, 2, 0,
       doc: /* Signal an error.  ERROR-SYMBOL is a symbol with an
`error-conditions' property; DATA is a list of data for the handlers.  */)
  (lisp_value error_symbol, lisp_value data)
{
  if (NILP (error_symbol) && NILP (data))
    error_symbol = Qerror;
  signal_or_quit (error_symbol, data, false);
  tolva_abort ();
}

// ---- Catch, unwind-protect, condition-case, handler-bind ----

static void
prog_ignore (lisp_value body)
{
  Fprogn (body);
}

DEFUN ("catch", Fcatch, Scatch, 1, UNEVALLED, 0,
       doc: /* Eval BODY allowing nonlocal exits using `throw'.  */)
  (lisp_value args)
{
  lisp_value tag = eval_sub (XCAR (args));
  return internal_catch (tag, Fprogn, XCDR (args));
}

DEFUN ("unwind-protect", Funwind_protect, Sunwind_protect, 1, UNEVALLED, 0,
       doc: /* Do BODYFORM, protecting with UNWINDFORMS.  */)
  (lisp_value args)
{
  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_protect (prog_ignore, XCDR (args));
  lisp_value val = eval_sub (XCAR (args));
  return unbind_to (count, val);
}

DEFUN ("condition-case", Fcondition_case, Scondition_case, 2, UNEVALLED, 0,
       doc: /* Regain control when an error is signaled.
(condition-case VAR BODYFORM &rest HANDLERS)  */)
  (lisp_value args)
{
  lisp_value var = XCAR (args);
  lisp_value bodyform = XCAR (XCDR (args));
  lisp_value handlers = XCDR (XCDR (args));
  return internal_lisp_condition_case (var, bodyform, handlers);
}

// The clause table of a condition-case lives on the machine stack.
constexpr ptrdiff_t MAX_CONDITION_CASE_CLAUSES = 2047;

lisp_value
internal_lisp_condition_case (lisp_value var, lisp_value bodyform, lisp_value handlers)
{
  if (SYMBOL_WITH_POS_P (var))
    var = XSYMBOL_WITH_POS (var)->sym;
  CHECK_SYMBOL (var);

  lisp_value success_handler = Qnil;
  ptrdiff_t clausenb = 0;
  for (lisp_value tail = handlers; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value tem = XCAR (tail);
      if (!(NILP (tem) || (CONSP (tem) && (SYMBOLP (XCAR (tem)) || CONSP (XCAR (tem))))))
        error ("Invalid condition handler: %s",
               SDATA (Fprin1_to_string (tem, Qt, Qnil)));
      if (CONSP (tem) && EQ (XCAR (tem), QCsuccess))
        success_handler = XCDR (tem);
      else
        clausenb++;
    }
  if (clausenb > MAX_CONDITION_CASE_CLAUSES)
    memory_full (SIZE_MAX);

  lisp_value *clauses = static_cast<lisp_value *> (alloca ((clausenb + 1) * sizeof *clauses));
  handler_record **records
    = static_cast<handler_record **> (alloca ((clausenb + 1) * sizeof *records));
  {
    ptrdiff_t i = 0;
    for (lisp_value tail = handlers; CONSP (tail); tail = XCDR (tail))
      {
        lisp_value tem = XCAR (tail);
        if (!(CONSP (tem) && EQ (XCAR (tem), QCsuccess)))
          clauses[i++] = tem;
      }
  }

  handler_record *oldhandlerlist = handlerlist;
  // The first clause is pushed last, so that it is the innermost record
  // and is tried first.
  for (ptrdiff_t i = clausenb; i > 0; i--)
    {
      lisp_value clause = clauses[i - 1];
      lisp_value condition = CONSP (clause) ? XCAR (clause) : Qnil;
      if (!CONSP (condition))
        condition = list1 (condition);
      records[i - 1] = push_handler (condition, CONDITION_CASE);
    }

  lisp_value val, handler_body;
  try
    {
      val = eval_sub (bodyform);
      handlerlist = oldhandlerlist;
      if (NILP (success_handler))
        return val;
      handler_body = success_handler;
    }
  catch (const lisp_nonlocal_exit &e)
    {
      ptrdiff_t i = 0;
      while (i < clausenb && records[i] != e.target)
        i++;
      if (i == clausenb)
        throw;
      handlerlist = oldhandlerlist;
      val = e.target->val;
      handler_body = XCDR (clauses[i]);
    }

  if (NILP (var))
    return Fprogn (handler_body);
  specpdl_ref count = SPECPDL_INDEX ();
  if (!NILP (Vinternal_interpreter_environment))
    specbind_lexenv (Fcons (Fcons (var, val), Vinternal_interpreter_environment));
  else
    specbind (var, val);
  return unbind_to (count, Fprogn (handler_body));
}

DEFUN ("handler-bind-1", Fhandler_bind_1, Shandler_bind_1, 1, MANY, 0,
       doc: /* Set up error handlers around execution of BODYFUN.
(handler-bind-1 BODYFUN [CONDITIONS HANDLER]...)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  lisp_value bodyfun = args[0];
  int count = 0;
  if (nargs % 2 == 0)
    error ("Trailing CONDITIONS without HANDLER in `handler-bind`");
  for (ptrdiff_t i = nargs - 2; i > 0; i -= 2)
    {
      lisp_value conditions = args[i], handler = args[i + 1];
      if (NILP (conditions))
        continue;
      push_handler_bind (conditions, handler, count++);
    }
  lisp_value ret = call0 (bodyfun);
  for (; count > 0; count--)
    pop_handler ();
  return ret;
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
  grow_specpdl ();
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

// eval_sub, inline for the evaluator's own loops: variables and constants
// are handled here, calls in eval_call.
[[gnu::always_inline]] static inline lisp_value
eval_form (lisp_value form)
{
  if (CONSP (form))
    return eval_call (form);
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

// Expand the macro call ORIGINAL_ARGS with EXPANDER and evaluate the result.
[[gnu::noinline]] static lisp_value
eval_macro_call (lisp_value expander, lisp_value original_args)
{
  specpdl_ref count1 = SPECPDL_INDEX ();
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

// Evaluate the call form FORM.
static lisp_value
eval_call (lisp_value form)
{
  eval_maybe_quit ();
  eval_maybe_gc ();
  enter_eval_level ();

  lisp_value original_fun = XCAR (form);
  lisp_value original_args = XCDR (form);
  if (!LISTP (original_args))
    wrong_type_argument (Qlistp, original_args);

  specpdl_ref count = record_in_backtrace (original_fun, &original_args, UNEVALLED_ARGS);
  if (__builtin_expect (debug_on_next_call, false))
    do_debug_on_call (Qt, count);

  lisp_value fun, val;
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
      ptrdiff_t numargs = count_args (original_args);
      if (numargs < subr->min_args || (maxargs >= 0 && maxargs < numargs))
        xsignal2 (Qwrong_number_of_arguments, original_fun, make_fixnum (numargs));
      if (maxargs == UNEVALLED)
        val = subr->function.a1 (original_args);
      else if (maxargs == MANY || maxargs > SUBR_MAX_ARGS)
        {
          if (numargs > SUBR_MAX_ARGS)
            return eval_many_args_and_call (fun, subr, original_args, numargs, count);
          lisp_value vals[SUBR_MAX_ARGS];
          lisp_value args_left = original_args;
          for (ptrdiff_t i = 0; i < numargs; i++)
            {
              vals[i] = eval_form (XCAR (args_left));
              args_left = XCDR (args_left);
            }
          set_backtrace_args (count, vals, numargs);
          val = subr->function.aMANY (numargs, vals);
        }
      else
        {
          lisp_value argvals[SUBR_MAX_ARGS];
          lisp_value args_left = original_args;
          for (int i = 0; i < maxargs; i++)
            {
              if (CONSP (args_left))
                {
                  argvals[i] = eval_form (XCAR (args_left));
                  args_left = XCDR (args_left);
                }
              else
                argvals[i] = Qnil;
            }
          set_backtrace_args (count, argvals, numargs);
          lisp_value *a = argvals;
          switch (maxargs)
            {
            case 0: val = subr->function.a0 (); break;
            case 1: val = subr->function.a1 (a[0]); break;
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
    }
  else if (CLOSUREP (fun) || PSEUDOVECTORP (fun, PVEC_MODULE_FUNCTION))
    return apply_lambda (fun, original_args, count);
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
    // Module functions come with the module interface.
    xsignal1 (Qinvalid_function, fun);
  else
    tolva_abort ();

  specpdl_ref count = SPECPDL_INDEX ();
  ptrdiff_t i = 0;
  bool optional = false, rest = false, previous_rest = false;
  for (; CONSP (syms_left); syms_left = XCDR (syms_left))
    {
      eval_maybe_quit ();
      lisp_value next = XCAR (syms_left);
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
            lexenv = Fcons (Fcons (next, arg), lexenv);
          else
            specbind (next, arg);
          previous_rest = false;
        }
    }
  if (!NILP (syms_left) || previous_rest)
    xsignal1 (Qinvalid_function, fun);
  if (i < nargs)
    xsignal2 (Qwrong_number_of_arguments, fun, make_fixnum (nargs));

  if (!BASE_EQ (lexenv, Vinternal_interpreter_environment))
    specbind_lexenv (lexenv);

  lisp_value val;
  if (CONSP (fun))
    val = progn_inline (XCDR (XCDR (fun)));
  else if (CONSP (AREF (fun, CLOSURE_CODE)))
    val = progn_inline (AREF (fun, CLOSURE_CODE));
  else
    val = exec_byte_code (fun, 0, 0, nullptr);
  return unbind_lexenv_to (count, val);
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
  if (CLOSUREP (fun) || PSEUDOVECTORP (fun, PVEC_MODULE_FUNCTION))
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

  specpdl_ref count = SPECPDL_INDEX ();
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
  specpdl_ref count = SPECPDL_INDEX ();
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
      lisp_value lex_binding = SYMBOLP (sym) ? lex_assq (sym, Vinternal_interpreter_environment) : Qnil;
      if (!NILP (lex_binding))
        XSETCDR (lex_binding, val);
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
  lisp_value cond = eval_form (XCAR (args));
  if (!NILP (cond))
    return eval_form (Fcar (XCDR (args)));
  return progn_inline (Fcdr (XCDR (args)));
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

DEFUN ("while", Fwhile, Swhile, 1, UNEVALLED, 0,
       doc: /* If TEST yields non-nil, eval BODY... and repeat.
usage: (while TEST BODY...)  */)
  (lisp_value args)
{
  lisp_value test = XCAR (args);
  lisp_value body = XCDR (args);
  while (!NILP (eval_form (test)))
    {
      eval_maybe_quit ();
      prog_ignore (body);
    }
  return Qnil;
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
  specpdl_ref count = SPECPDL_INDEX ();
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
  elt = varlist;
  for (ptrdiff_t argnum = 0; argnum < nvars; argnum++, elt = XCDR (elt))
    {
      lisp_value var = let_binding_variable (XCAR (elt));
      lisp_value tem = temps[argnum];
      if (lexically_bound_p (lexenv, var))
        lexenv = Fcons (Fcons (var, tem), lexenv);
      else
        specbind (var, tem);
    }
  if (!BASE_EQ (lexenv, Vinternal_interpreter_environment))
    specbind_lexenv (lexenv);

  lisp_value val = progn_inline (XCDR (args));
  return unbind_lexenv_to (count, val);
}

DEFUN ("let*", FletX, SletX, 1, UNEVALLED, 0,
       doc: /* Bind variables according to VARLIST then eval BODY.
Each value can refer to the symbols already bound by this VARLIST.
usage: (let* VARLIST BODY...)  */)
  (lisp_value args)
{
  specpdl_ref count = SPECPDL_INDEX ();
  lisp_value lexenv = Vinternal_interpreter_environment;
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
          lisp_value newenv = Fcons (Fcons (var, val), Vinternal_interpreter_environment);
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
  lisp_value val = Fprogn (XCDR (args));
  return unbind_to (count, val);
}

// ---- Start-up ----

void
init_eval_once (void)
{
  Vrun_hooks = Qnil;
}

// Empty the binding stack and make the handler sentinel.
void
init_eval (void)
{
  if (!current_thread->m_stack_bottom)
    current_thread->m_stack_bottom = __builtin_frame_address (0);
  init_stack_limit ();
  if (!specpdl)
    {
      ptrdiff_t size = INITIAL_SPECPDL_SIZE + 1;
      specpdl_entry *block = static_cast<specpdl_entry *> (xmalloc (size * sizeof *block));
      specpdl = block + 1;
      specpdl_end = block + size;
    }
  specpdl_ptr = specpdl;
  if (!handlerlist_sentinel)
    {
      handler_record *c = static_cast<handler_record *> (xzalloc (sizeof *c));
      c->nextfree = c;
      handlerlist = c;
      push_handler (Qunbound, CATCHER);
      c->next = nullptr;
      c->nextfree = nullptr;
      handlerlist_sentinel = c;
    }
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
  DEFSYM (Qstring_match_p, "string-match-p");
  DEFSYM (Qoverflow_error, "overflow-error");
  DEFSYM (Qsignal_hook_function, "signal-hook-function");

  list_of_t = list1 (Qt);
  staticpro (&list_of_t);
  staticpro (&Vautoload_queue);
  Vautoload_queue = Qnil;
  staticpro (&Vsignaling_function);
  Vsignaling_function = Qnil;
  staticpro (&Vrun_hooks);
  DEFSYM (Qrun_hooks, "run-hooks");
  Vrun_hooks = Qrun_hooks;
  Qcatch_all_memory_full = Fmake_symbol (build_pure_c_string ("catch-all-memory-full"));
  staticpro (&Qcatch_all_memory_full);

  defsubr (&Sthrow);
  defsubr (&Ssignal);
  defsubr (&Scatch);
  defsubr (&Sunwind_protect);
  defsubr (&Scondition_case);
  defsubr (&Shandler_bind_1);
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

  eval_register_definitions ();
  eval_register_debugging ();
  eval_register_autoload ();
}
