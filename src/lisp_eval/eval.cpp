// The binding stack, handlers, non-local exits and signals.
//
// A non-local exit first unwinds the binding stack down to the target
// handler's saved position, running unwind actions innermost first, and then
// throws a `lisp_nonlocal_exit' that the frame which pushed the handler
// catches.  C++ destructors of the frames in between therefore run.

#include <cstdio>
#include <cstdlib>

#include "lisp.h"
#include "thread.h"

static thread_state main_thread_state;
thread_state *current_thread = &main_thread_state;

// ---- The binding stack ----

constexpr ptrdiff_t INITIAL_SPECPDL_SIZE = 50;

specpdl_ref
SPECPDL_INDEX (void)
{
  return { reinterpret_cast<char *> (specpdl_ptr) - reinterpret_cast<char *> (specpdl) };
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

static inline void
grow_specpdl (void)
{
  specpdl_ptr++;
  if (specpdl_ptr == specpdl_end)
    grow_specpdl_allocation ();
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
  specpdl_ptr->unwind_ptr.kind = SPECPDL_UNWIND_PTR;
  specpdl_ptr->unwind_ptr.func = function;
  specpdl_ptr->unwind_ptr.arg = arg;
  specpdl_ptr->unwind_ptr.mark = nullptr;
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

static void do_nothing (void) {}

void
record_unwind_protect_nothing (void)
{
  record_unwind_protect_void (do_nothing);
}

// Bind SYMBOL dynamically to VALUE, remembering its old value.
void
specbind (lisp_value symbol, lisp_value value)
{
  CHECK_SYMBOL (symbol);
  lisp_symbol *sym = XSYMBOL (symbol);
  while (sym->redirect == SYMBOL_VARALIAS)
    sym = sym->val.alias;
  lisp_value bare = make_lisp_symbol (sym);
  specpdl_ptr->let.kind = SPECPDL_LET;
  specpdl_ptr->let.symbol = bare;
  specpdl_ptr->let.old_value = (sym->redirect == SYMBOL_PLAINVAL
                                ? sym->val.value : find_symbol_value (bare));
  specpdl_ptr->let.where = Qnil;
  grow_specpdl ();
  if (sym->redirect == SYMBOL_PLAINVAL && sym->trapped_write == SYMBOL_UNTRAPPED_WRITE)
    sym->val.value = value;
  else
    set_internal (bare, value, Qnil, SET_INTERNAL_BIND);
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
    case SPECPDL_LET:
      {
        lisp_symbol *sym = XBARE_SYMBOL (this_binding->let.symbol);
        if (sym->redirect == SYMBOL_PLAINVAL
            && sym->trapped_write == SYMBOL_UNTRAPPED_WRITE)
          sym->val.value = this_binding->let.old_value;
        else
          set_internal (this_binding->let.symbol, this_binding->let.old_value,
                        Qnil, SET_INTERNAL_UNBIND);
      }
      break;
    default:
      break;
    }
}

// Pop and undo every entry above COUNT, newest first; return VALUE.
lisp_value
unbind_to (specpdl_ref count, lisp_value value)
{
  specpdl_entry *target = specpdl_ref_to_ptr (count);
  while (specpdl_ptr > target)
    {
      // Copy the entry first: an unwind action may push and pop entries.
      specpdl_entry this_binding = *--specpdl_ptr;
      do_one_unbind (&this_binding);
    }
  return value;
}

// ---- Handlers ----

handler_record *
push_handler_nosignal (lisp_value tag_ch_val, handlertype type)
{
  handler_record *CACHEABLE = handlerlist->nextfree;
  handler_record *c = CACHEABLE;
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
unwind_to_catch (handler_record *catch_record, nonlocal_exit type, lisp_value value)
{
  catch_record->nonlocal_exit_kind = type;
  catch_record->val = value;
  for (;;)
    {
      unbind_to (handlerlist->pdlcount, Qnil);
      if (handlerlist == catch_record)
        break;
      handlerlist = handlerlist->next;
    }
  lisp_eval_depth = catch_record->f_lisp_eval_depth;
  throw lisp_nonlocal_exit { catch_record };
}

lisp_value
internal_catch (lisp_value tag, lisp_value (*func) (lisp_value), lisp_value arg)
{
  handler_record *c = push_handler (tag, CATCHER);
  try
    {
      lisp_value val = func (arg);
      handlerlist = c->next;
      return val;
    }
  catch (const lisp_nonlocal_exit &e)
    {
      if (e.target != c)
        throw;
      handlerlist = c->next;
      return c->val;
    }
}

lisp_value
internal_condition_case (lisp_value (*bfun) (void), lisp_value handlers,
                         lisp_value (*hfun) (lisp_value))
{
  handler_record *c = push_handler (handlers, CONDITION_CASE);
  try
    {
      lisp_value val = bfun ();
      handlerlist = c->next;
      return val;
    }
  catch (const lisp_nonlocal_exit &e)
    {
      if (e.target != c)
        throw;
      handlerlist = c->next;
      return hfun (c->val);
    }
}

lisp_value
internal_condition_case_1 (lisp_value (*bfun) (lisp_value), lisp_value arg,
                           lisp_value handlers, lisp_value (*hfun) (lisp_value))
{
  handler_record *c = push_handler (handlers, CONDITION_CASE);
  try
    {
      lisp_value val = bfun (arg);
      handlerlist = c->next;
      return val;
    }
  catch (const lisp_nonlocal_exit &e)
    {
      if (e.target != c)
        throw;
      handlerlist = c->next;
      return hfun (c->val);
    }
}

lisp_value
internal_condition_case_n (lisp_value (*bfun) (ptrdiff_t, lisp_value *),
                           ptrdiff_t nargs, lisp_value *args, lisp_value handlers,
                           lisp_value (*hfun) (lisp_value, ptrdiff_t, lisp_value *))
{
  handler_record *c = push_handler (handlers, CONDITION_CASE);
  try
    {
      lisp_value val = bfun (nargs, args);
      handlerlist = c->next;
      return val;
    }
  catch (const lisp_nonlocal_exit &e)
    {
      if (e.target != c)
        throw;
      handlerlist = c->next;
      return hfun (c->val, nargs, args);
    }
}

// ---- Signals ----

// Whether handler conditions HANDLERS select an error with CONDITIONS.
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

lisp_value
signal_or_quit (lisp_value error_symbol, lisp_value data, bool continuable)
{
  lisp_value error_object
    = (NILP (error_symbol) ? data
       : (!SYMBOLP (error_symbol) && NILP (data)) ? error_symbol
       : Fcons (error_symbol, data));
  lisp_value real_error_symbol
    = CONSP (error_object) ? XCAR (error_object) : error_symbol;
  lisp_value conditions = Fget (real_error_symbol, Qerror_conditions);

  for (handler_record *h = handlerlist; h; h = h->next)
    {
      if (h->type == CATCHER_ALL)
        unwind_to_catch (h, NONLOCAL_EXIT_SIGNAL, error_object);
      if (h->type == CONDITION_CASE
          && !NILP (find_handler_clause (h->tag_or_ch, conditions)))
        unwind_to_catch (h, NONLOCAL_EXIT_SIGNAL, error_object);
    }

  if (handlerlist != handlerlist_sentinel)
    Fthrow (Qtop_level, Qt);
  lisp_value name = SYMBOLP (real_error_symbol) ? SYMBOL_NAME (real_error_symbol) : Qnil;
  fatal ("%s", STRINGP (name) ? SSDATA (name) : "error");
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
verror (const char *fmt, va_list ap)
{
  char buf[4000];
  va_list copy;
  va_copy (copy, ap);
  int n = vsnprintf (buf, sizeof buf, fmt, copy);
  va_end (copy);
  if (n >= int (sizeof buf))
    {
      char *big = static_cast<char *> (xmalloc (n + 1));
      vsnprintf (big, n + 1, fmt, ap);
      lisp_value msg = make_string (big, n);
      xfree (big);
      xsignal1 (Qerror, msg);
    }
  xsignal1 (Qerror, make_string (buf, n));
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

void maybe_quit (void) {}
void probably_quit (void) {}

DEFUN ("throw", Fthrow, Sthrow, 2, 2, 0,
       doc: /* Throw to the catch for TAG and return VALUE from it.  */)
  (lisp_value tag, lisp_value value)
{
  if (!NILP (tag))
    for (handler_record *c = handlerlist; c; c = c->next)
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

// ---- Calling functions ----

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

// Call a primitive with NARGS arguments, padding optional ones with nil.
static lisp_value
funcall_subr (lisp_subr *subr, ptrdiff_t numargs, lisp_value *args)
{
  if (numargs < subr->min_args
      || (subr->max_args >= 0 && numargs > subr->max_args))
    xsignal2 (Qwrong_number_of_arguments, make_lisp_ptr (subr, Lisp_Vectorlike),
              make_fixnum (numargs));
  if (subr->max_args == MANY)
    return subr->function.aMANY (numargs, args);
  if (subr->max_args == UNEVALLED)
    xsignal1 (Qinvalid_function, make_lisp_ptr (subr, Lisp_Vectorlike));
  lisp_value a[SUBR_MAX_ARGS];
  for (int i = 0; i < subr->max_args; i++)
    a[i] = i < numargs ? args[i] : Qnil;
  switch (subr->max_args)
    {
    case 0: return subr->function.a0 ();
    case 1: return subr->function.a1 (a[0]);
    case 2: return subr->function.a2 (a[0], a[1]);
    case 3: return subr->function.a3 (a[0], a[1], a[2]);
    case 4: return subr->function.a4 (a[0], a[1], a[2], a[3]);
    case 5: return subr->function.a5 (a[0], a[1], a[2], a[3], a[4]);
    case 6: return subr->function.a6 (a[0], a[1], a[2], a[3], a[4], a[5]);
    case 7: return subr->function.a7 (a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
    case 8: return subr->function.a8 (a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
    default: tolva_abort ();
    }
}

DEFUN ("funcall", Ffuncall, Sfuncall, 1, MANY, 0,
       doc: /* Call first argument as a function, passing remaining arguments to it.  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  lisp_value fun = indirect_function (args[0]);
  if (SUBRP (fun))
    return funcall_subr (XSUBR (fun), nargs - 1, args + 1);
  if (NILP (fun))
    xsignal1 (Qvoid_function, args[0]);
  xsignal1 (Qinvalid_function, args[0]);
}

// ---- Start-up ----

void
init_eval_once (void)
{
}

// Empty the binding stack and make the handler sentinel.
void
init_eval (void)
{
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
}

void
syms_of_eval (void)
{
  DEFSYM (Qtop_level, "top-level");
  DEFSYM (Qerror_conditions, "error-conditions");
  DEFSYM (Qerror_message, "error-message");
  DEFSYM (Qinvalid_function, "invalid-function");
  DEFSYM (Qno_catch, "no-catch");
  DEFSYM (Qvoid_function, "void-function");
  DEFSYM (Qwrong_number_of_arguments, "wrong-number-of-arguments");

  defsubr (&Sthrow);
  defsubr (&Ssignal);
  defsubr (&Sfuncall);
}
