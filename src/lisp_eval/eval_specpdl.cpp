// The binding stack: dynamic bindings, unwind actions and backtrace
// entries pushed by the evaluator, undone in reverse order by unbind_to, and
// marked by the collector.

#include <cstdlib>

#include "lisp_objects/lisp.h"
#include "lisp_eval/thread.h"
#include "buffers/buffer.h"
#include "lisp_eval/eval_internal.h"
#include "lisp_eval/bytecode.h"
#include "lisp_eval/module.h"
#include "os_services/profiler.h"

// ---- The binding stack ----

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
  specpdl_entry *old = specpdl;
  profiler_pause pause;
  block = static_cast<specpdl_entry *> (
    xpalloc (block, &size, 1, BC_SPECPDL_MAX_BYTES / sizeof *block, sizeof *block));
  specpdl = block + 1;
  bc_specpdl_moved (reinterpret_cast<char *> (specpdl) - reinterpret_cast<char *> (old));
  specpdl_end = block + size;
  specpdl_ptr = specpdl + count;
}

// When the stack cannot grow, the entry just made is undone at once (its
// clean-up runs) before the exhaustion is signalled, so that no later push
// ever writes past the end of the allocation.
[[gnu::noinline]] void
grow_specpdl_or_undo (void)
{
  ptrdiff_t count = specpdl_ptr - specpdl;
  ptrdiff_t size = specpdl_end - specpdl + 1;
  ptrdiff_t incr = size / 2 > 1 ? size / 2 : 1;
  size_t bytes;
  specpdl_entry *block = nullptr;
  specpdl_entry *old = specpdl;
  profiler_pause pause;
  // Frames of compiled code note their place in the stack in 32 bits.
  if (!__builtin_mul_overflow (size + incr, sizeof *block, &bytes)
      && bytes <= BC_SPECPDL_MAX_BYTES)
    block = static_cast<specpdl_entry *> (realloc (specpdl - 1, bytes));
  if (!block)
    {
      unbind_to (specpdl_ptr_to_ref (specpdl_ptr - 1), Qnil);
      memory_full (sizeof (specpdl_entry));
    }
  specpdl = block + 1;
  bc_specpdl_moved (reinterpret_cast<char *> (specpdl) - reinterpret_cast<char *> (old));
  specpdl_end = block + size + incr;
  specpdl_ptr = specpdl + count;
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
          {
            // Per-keyboard variables: the binding is undone in the
            // keyboard that was current when it was made.
            specpdl_ptr->let.kind = SPECPDL_LET;
            specpdl_ptr->let.symbol = bare;
            specpdl_ptr->let.old_value = *kboard_slot (current_kboard, fwd);
            specpdl_ptr->let.where = kboard_to_let_where (current_kboard);
            grow_specpdl ();
            set_internal (bare, value, Qnil, SET_INTERNAL_BIND);
            return;
          }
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
    case SPECPDL_MODULE_RUNTIME:
      finalize_runtime_unwind (this_binding->module.ptr);
      break;
    case SPECPDL_MODULE_ENVIRONMENT:
      finalize_environment_unwind (this_binding->module.ptr);
      break;
    case SPECPDL_UNWIND_EXCURSION:
      // Made only by buffers, which register their own undo.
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
        else if (sym->redirect == SYMBOL_FORWARDED && sym->val.fwd->type == fwd_kboard_slot)
          {
            // A binding whose keyboard was deleted restores nothing.
            struct kboard *kb = let_where_to_kboard (this_binding->let.where);
            if (kb)
              set_default_internal (this_binding->let.symbol, this_binding->let.old_value,
                                    SET_INTERNAL_UNBIND, kb);
          }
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

// Pop and undo every entry above COUNT, newest first, by running its
// action; return VALUE.  Out of line, so that unbind_to's plain case saves
// no registers for it.
[[gnu::noinline]] static lisp_value
unbind_actions_to (specpdl_ref count, lisp_value value)
{
  lisp_value quitf = Vquit_flag;
  Vquit_flag = Qnil;
  // An action may run Lisp that grows the stack, which moves it: the
  // target is found again from COUNT after each one.
  while (specpdl_ptr > specpdl_ref_to_ptr (count))
    {
      // Pop first, so that an action that exits non-locally is not run
      // again; copy the entry, since the action may push entries itself.
      specpdl_entry this_binding = *--specpdl_ptr;
      // A non-local exit passes the byte-code frames entered after the
      // entry: the action must neither see them nor build above them.
      bc_drop_dead_frames (specpdl_ptr_to_ref (specpdl_ptr).bytes);
      do_one_unbind (&this_binding);
    }
  if (NILP (Vquit_flag) && !NILP (quitf))
    Vquit_flag = quitf;
  return value;
}

// Pop and undo every entry above COUNT, newest first; return VALUE.
lisp_value
unbind_to (specpdl_ref count, lisp_value value)
{
  thread_state *self = current_thread;
  specpdl_entry *target = specpdl_ref_to_ptr (count);
  // The target is a position the stack has reached, never above its top.
  eassert (self->m_specpdl <= target && target <= self->m_specpdl_ptr
           && self->m_specpdl_ptr <= self->m_specpdl_end);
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
  return unbind_actions_to (count, value);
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
            if (s->redirect == SYMBOL_FORWARDED && s->val.fwd->type == fwd_kboard_slot)
              {
                // Swapped in the binding's own keyboard, while it exists.
                struct kboard *kb = let_where_to_kboard (tmp->let.where);
                if (kb)
                  {
                    lisp_value *slot = kboard_slot (kb, s->val.fwd);
                    lisp_value old = tmp->let.old_value;
                    tmp->let.old_value = *slot;
                    *slot = old;
                  }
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
        break;
      case SPECPDL_MODULE_ENVIRONMENT:
        mark_module_environment (pdl->module.ptr);
        break;
      default:
        tolva_abort ();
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
