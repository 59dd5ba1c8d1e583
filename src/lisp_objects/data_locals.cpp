// Buffer-local variables and variable watchers: making a variable local,
// killing and inspecting local bindings, and the watch functions called
// before a variable changes.  The value-cell machinery itself lives in
// data.cpp.

#include "lisp_objects/lisp.h"
#include "buffers/buffer.h"
#include "lisp_objects/data_locals.h"
#include "lisp_library/fns.h"
#include "redisplay_output/messages.h"
#include "lisp_eval/obarray.h"
#include "lisp_eval/thread.h"

// ---- Localized bindings ----

// A new binding for SYM whose default is DEFLT, forwarded to FWD when it
// is not null.  The caller makes SYM localized.
static buffer_local_binding *
make_blv (lisp_symbol *sym, const lisp_fwd *fwd, lisp_value deflt)
{
  lisp_value cell = Fcons (make_lisp_symbol (sym), deflt);
  auto *blv = static_cast<buffer_local_binding *> (xmalloc (sizeof (buffer_local_binding)));
  blv->local_if_set = 0;
  blv->loaded_is_local = 0;
  blv->forward = fwd;
  blv->loaded_buffer = Qnil;
  blv->default_cell = cell;
  blv->loaded_cell = cell;
  return blv;
}

// Turn SYM, which is plain or forwarded, into a localized variable.
static buffer_local_binding *
localize (lisp_symbol *sym, const lisp_fwd *fwd, lisp_value deflt)
{
  buffer_local_binding *blv = make_blv (sym, fwd, deflt);
  sym->val.blv = blv;
  sym->redirect = SYMBOL_LOCALIZED;
  return blv;
}

[[noreturn]] static void
not_buffer_local_error (lisp_value variable)
{
  error ("Symbol %s may not be buffer-local", SDATA (SYMBOL_NAME (variable)));
}

static lisp_value
current_buffer_object (void)
{
  return current_buffer ? make_lisp_buffer (current_buffer) : Qnil;
}

void
forget_dead_loaded_binding (buffer_local_binding *blv)
{
  if (!BUFFERP (blv->loaded_buffer) || BUFFER_LIVE_P (XBUFFER (blv->loaded_buffer)))
    return;
  // Runs inside a collection: nothing here may allocate or signal.
  if (!EQ (blv->loaded_cell, blv->default_cell) && blv->forward)
    {
      // The native variable holds the dead buffer's value: the default
      // takes its place.
      lisp_value deflt = XCDR (blv->default_cell);
      const lisp_fwd *fwd = blv->forward;
      if (fwd->type == fwd_lisp)
        *fwd->u.objvar = deflt;
      else if (fwd->type == fwd_bool)
        *fwd->u.boolvar = !NILP (deflt);
      else if (fwd->type == fwd_int && FIXNUMP (deflt))
        *fwd->u.intvar = XFIXNUM (deflt);
    }
  blv->loaded_cell = blv->default_cell;
  blv->loaded_buffer = Qnil;
  blv->loaded_is_local = false;
}

// The localized binding of VARIABLE (SYM after aliases), made if need be
// with the value SYM has now as its default; a void value becomes nil when
// VOID_AS_NIL.  Null for a per-buffer slot, which is buffer-local by
// construction: *SLOT then says which.
static buffer_local_binding *
ensure_localized (lisp_symbol *sym, lisp_value variable, bool void_as_nil,
                  const lisp_fwd **slot)
{
  lisp_value deflt = Qunbound;
  const lisp_fwd *fwd = nullptr;
  buffer_local_binding *blv = nullptr;
  switch (sym->redirect)
    {
    case SYMBOL_PLAINVAL:
      deflt = sym->val.value;
      if (void_as_nil && BASE_EQ (deflt, Qunbound))
        deflt = Qnil;
      break;
    case SYMBOL_LOCALIZED:
      blv = sym->val.blv;
      break;
    case SYMBOL_FORWARDED:
      fwd = sym->val.fwd;
      if (fwd->type == fwd_buffer_slot)
        {
          *slot = fwd;
          return nullptr;
        }
      if (fwd->type == fwd_kboard_slot)
        not_buffer_local_error (variable);
      deflt = do_symval_forwarding (fwd);
      break;
    default:
      tolva_abort ();
    }
  if (sym->trapped_write == SYMBOL_NOWRITE)
    xsignal1 (Qsetting_constant, variable);
  return blv ? blv : localize (sym, fwd, deflt);
}

DEFUN ("make-variable-buffer-local", Fmake_variable_buffer_local,
       Smake_variable_buffer_local, 1, 1, "vMake Variable Buffer Local: ",
       doc: /* Make VARIABLE become buffer-local whenever it is set.
At any time, the value for the current buffer is in effect, unless the
variable has never been set in this buffer, in which case the default
value is in effect.  Returns VARIABLE.  */)
  (lisp_value variable)
{
  CHECK_SYMBOL (variable);
  lisp_symbol *sym = indirect_variable (XSYMBOL (variable));
  const lisp_fwd *slot;
  buffer_local_binding *blv = ensure_localized (sym, variable, true, &slot);
  if (blv)
    blv->local_if_set = 1;
  return variable;
}

DEFUN ("make-local-variable", Fmake_local_variable, Smake_local_variable, 1, 1,
       "vMake Local Variable: ",
       doc: /* Make VARIABLE have a separate value in the current buffer.
Other buffers will continue to share a common default value.  The new
binding starts out with the default value (void when that is void).
Returns VARIABLE.  */)
  (lisp_value variable)
{
  CHECK_SYMBOL (variable);
  lisp_symbol *sym = indirect_variable (XSYMBOL (variable));
  const lisp_fwd *slot;
  buffer_local_binding *blv = ensure_localized (sym, variable, false, &slot);
  if (!blv)
    {
      int idx = per_buffer_idx (slot->u.buf.offset);
      if (idx > 0)
        set_per_buffer_value_p (current_buffer, idx, true);
      return variable;
    }

  lisp_value symbol = make_lisp_symbol (sym);
  if (NILP (assq_no_quit (symbol, current_buffer->local_var_alist)))
    {
      if (let_shadows_buffer_binding_p (sym))
        message_with_string ("Making %s buffer-local while locally let-bound!",
                             SYMBOL_NAME (symbol), true);
      lisp_value buf = current_buffer_object ();
      // Write the native value back, so that the default below is current.
      if (EQ (blv->loaded_buffer, buf))
        swap_in_global_binding (sym);
      else if (blv->forward && EQ (blv->loaded_cell, blv->default_cell))
        XSETCDR (blv->default_cell, do_symval_forwarding (blv->forward));
      current_buffer->local_var_alist
        = Fcons (Fcons (symbol, XCDR (blv->default_cell)), current_buffer->local_var_alist);
      if (blv->forward)
        swap_in_symval_forwarding (sym, blv);
    }
  return symbol;
}

DEFUN ("kill-local-variable", Fkill_local_variable, Skill_local_variable, 1, 1,
       "vKill Local Variable: ",
       doc: /* Make VARIABLE no longer have a separate value in the current buffer.
From now on the default value will apply in this buffer.  Return VARIABLE.  */)
  (lisp_value variable)
{
  CHECK_SYMBOL (variable);
  lisp_symbol *sym = indirect_variable (XSYMBOL (variable));
  switch (sym->redirect)
    {
    case SYMBOL_PLAINVAL:
      return variable;
    case SYMBOL_FORWARDED:
      if (sym->val.fwd->type == fwd_buffer_slot)
        {
          int offset = sym->val.fwd->u.buf.offset;
          int idx = per_buffer_idx (offset);
          if (idx > 0)
            {
              set_per_buffer_value_p (current_buffer, idx, false);
              *per_buffer_slot (current_buffer, offset) = per_buffer_default (offset);
            }
        }
      return variable;
    case SYMBOL_LOCALIZED:
      break;
    default:
      tolva_abort ();
    }

  lisp_value symbol = make_lisp_symbol (sym);
  if (sym->trapped_write == SYMBOL_TRAPPED_WRITE)
    notify_variable_watchers (symbol, Qnil, Qmakunbound, current_buffer_object ());

  // Take the binding out of the alist, then unload it if it was loaded.
  lisp_value prev = Qnil;
  for (lisp_value tail = current_buffer->local_var_alist; CONSP (tail); tail = XCDR (tail))
    {
      if (CONSP (XCAR (tail)) && EQ (XCAR (XCAR (tail)), symbol))
        {
          if (NILP (prev))
            current_buffer->local_var_alist = XCDR (tail);
          else
            XSETCDR (prev, XCDR (tail));
          break;
        }
      prev = tail;
    }
  buffer_local_binding *blv = sym->val.blv;
  if (EQ (blv->loaded_buffer, current_buffer_object ()))
    swap_in_global_binding (sym);
  return symbol;
}

// The buffer that BUFFER designates: the current one for nil.
static lisp_value
decode_buffer_arg (lisp_value buffer)
{
  if (NILP (buffer))
    return current_buffer_object ();
  CHECK_BUFFER (buffer);
  return buffer;
}

DEFUN ("local-variable-p", Flocal_variable_p, Slocal_variable_p, 1, 2, 0,
       doc: /* Non-nil if VARIABLE has a local binding in buffer BUFFER.
BUFFER defaults to the current buffer.  */)
  (lisp_value variable, lisp_value buffer)
{
  CHECK_SYMBOL (variable);
  buffer = decode_buffer_arg (buffer);
  lisp_symbol *sym = indirect_variable (XSYMBOL (variable));
  switch (sym->redirect)
    {
    case SYMBOL_PLAINVAL:
      return Qnil;
    case SYMBOL_LOCALIZED:
      {
        buffer_local_binding *blv = sym->val.blv;
        if (EQ (blv->loaded_buffer, buffer))
          return blv->loaded_is_local ? Qt : Qnil;
        lisp_value symbol = make_lisp_symbol (sym);
        return NILP (assq_no_quit (symbol, XBUFFER (buffer)->local_var_alist)) ? Qnil : Qt;
      }
    case SYMBOL_FORWARDED:
      if (sym->val.fwd->type == fwd_buffer_slot)
        {
          int idx = per_buffer_idx (sym->val.fwd->u.buf.offset);
          if (idx == -1 || (idx > 0 && per_buffer_value_p (XBUFFER (buffer), idx)))
            return Qt;
        }
      return Qnil;
    default:
      tolva_abort ();
    }
}

DEFUN ("local-variable-if-set-p", Flocal_variable_if_set_p, Slocal_variable_if_set_p, 1, 2,
       0,
       doc: /* Non-nil if VARIABLE is local in buffer BUFFER when set there.
BUFFER defaults to the current buffer.  */)
  (lisp_value variable, lisp_value buffer)
{
  CHECK_SYMBOL (variable);
  lisp_symbol *sym = indirect_variable (XSYMBOL (variable));
  switch (sym->redirect)
    {
    case SYMBOL_PLAINVAL:
      return Qnil;
    case SYMBOL_FORWARDED:
      return sym->val.fwd->type == fwd_buffer_slot ? Qt : Qnil;
    case SYMBOL_LOCALIZED:
      if (sym->val.blv->local_if_set)
        return Qt;
      return Flocal_variable_p (variable, buffer);
    default:
      tolva_abort ();
    }
}

DEFUN ("variable-binding-locus", Fvariable_binding_locus, Svariable_binding_locus, 1, 1, 0,
       doc: /* Return a value indicating where VARIABLE's current binding comes from.
If the current binding is buffer-local, the value is the current buffer.
If the current binding is global (the default), the value is nil.  */)
  (lisp_value variable)
{
  CHECK_SYMBOL (variable);
  // Load the current buffer's binding first.
  find_symbol_value (variable);
  lisp_symbol *sym = indirect_variable (XSYMBOL (variable));
  switch (sym->redirect)
    {
    case SYMBOL_PLAINVAL:
      return Qnil;
    case SYMBOL_FORWARDED:
      // A per-keyboard variable's binding is that of the keyboard of the
      // selected frame's terminal.
      if (sym->val.fwd->type == fwd_kboard_slot)
        return Fframe_terminal (Qnil);
      if (sym->val.fwd->type != fwd_buffer_slot)
        return Qnil;
      break;
    case SYMBOL_LOCALIZED:
      break;
    default:
      tolva_abort ();
    }
  if (!NILP (Flocal_variable_p (variable, Qnil)))
    return current_buffer_object ();
  if (sym->redirect == SYMBOL_LOCALIZED && sym->val.blv->loaded_is_local)
    return sym->val.blv->loaded_buffer;
  return Qnil;
}

// ---- Variable watchers ----

static void
restore_symbol_trapped_write (lisp_value symbol)
{
  XSYMBOL (symbol)->trapped_write = SYMBOL_TRAPPED_WRITE;
}

void
notify_variable_watchers (lisp_value symbol, lisp_value newval, lisp_value operation,
                          lisp_value where)
{
  symbol = make_lisp_symbol (indirect_variable (XSYMBOL (symbol)));
  lisp_symbol *sym = XSYMBOL (symbol);
  // Refuse a constant before the unwind action exists, which would
  // otherwise make it watched on the way out.
  if (sym->trapped_write == SYMBOL_NOWRITE)
    xsignal1 (Qtrapping_constant, symbol);
  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_protect (restore_symbol_trapped_write, symbol);
  // Watchers may set the variable without being called again.
  sym->trapped_write = SYMBOL_UNTRAPPED_WRITE;

  if (NILP (where) && !EQ (operation, Qset_default) && !EQ (operation, Qmakunbound)
      && current_buffer && !NILP (Flocal_variable_if_set_p (symbol, Qnil)))
    where = current_buffer_object ();
  if (EQ (operation, Qset_default))
    operation = Qset;

  for (lisp_value watchers = Fget (symbol, Qwatchers); CONSP (watchers);
       watchers = XCDR (watchers))
    {
      lisp_value args[] = { XCAR (watchers), symbol, newval, operation, where };
      Ffuncall (5, args);
    }
  unbind_to (count, Qnil);
}

void
harmonize_variable_watchers (lisp_value alias, lisp_value base_variable)
{
  if (EQ (alias, base_variable) || !SYMBOLP (alias))
    return;
  lisp_symbol *a = XSYMBOL (alias);
  if (a->redirect != SYMBOL_VARALIAS || indirect_variable (a) != XSYMBOL (base_variable))
    return;
  if (a->trapped_write == SYMBOL_NOWRITE)
    xsignal1 (Qtrapping_constant, alias);
  a->trapped_write = XSYMBOL (base_variable)->trapped_write;
}

// Give every alias of BASE the watched state of BASE.  A symbol that was
// never made the target of an alias has none, and the walk over the
// obarray is skipped.
static void
harmonize_aliases (lisp_value base)
{
  if (XSYMBOL (base)->alias_target)
    map_obarray (initial_obarray, harmonize_variable_watchers, base);
}

DEFUN ("add-variable-watcher", Fadd_variable_watcher, Sadd_variable_watcher, 2, 2, 0,
       doc: /* Cause WATCH-FUNCTION to be called when SYMBOL is about to be set.
It is called with four arguments: (SYMBOL NEWVAL OPERATION WHERE).
OPERATION is one of `set', `let', `unlet', `makunbound' or `defvaralias'.
WHERE is a buffer if the buffer-local value is being changed, else nil.  */)
  (lisp_value symbol, lisp_value watch_function)
{
  CHECK_SYMBOL (symbol);
  symbol = make_lisp_symbol (indirect_variable (XSYMBOL (symbol)));
  lisp_symbol *sym = XSYMBOL (symbol);
  if (sym->trapped_write == SYMBOL_NOWRITE)
    xsignal1 (Qtrapping_constant, symbol);
  sym->trapped_write = SYMBOL_TRAPPED_WRITE;
  harmonize_aliases (symbol);
  lisp_value watchers = Fget (symbol, Qwatchers);
  if (NILP (Fmember (watch_function, watchers)))
    Fput (symbol, Qwatchers, Fcons (watch_function, watchers));
  return Qnil;
}

DEFUN ("remove-variable-watcher", Fremove_variable_watcher, Sremove_variable_watcher, 2, 2,
       0,
       doc: /* Undo the effect of `add-variable-watcher'.
Remove WATCH-FUNCTION from the list of functions to be called when
SYMBOL (or its aliases) are set.  */)
  (lisp_value symbol, lisp_value watch_function)
{
  CHECK_SYMBOL (symbol);
  symbol = make_lisp_symbol (indirect_variable (XSYMBOL (symbol)));
  lisp_value watchers = Fdelete (watch_function, Fget (symbol, Qwatchers));
  if (NILP (watchers))
    {
      lisp_symbol *sym = XSYMBOL (symbol);
      if (sym->trapped_write == SYMBOL_NOWRITE)
        xsignal1 (Qtrapping_constant, symbol);
      sym->trapped_write = SYMBOL_UNTRAPPED_WRITE;
      harmonize_aliases (symbol);
    }
  Fput (symbol, Qwatchers, watchers);
  return Qnil;
}

DEFUN ("get-variable-watchers", Fget_variable_watchers, Sget_variable_watchers, 1, 1, 0,
       doc: /* Return a list of SYMBOL's active watchers.  */)
  (lisp_value symbol)
{
  // A symbol with position stands for its symbol here whatever
  // symbols-with-pos-enabled says.
  if (SYMBOL_WITH_POS_P (symbol))
    symbol = XSYMBOL_WITH_POS (symbol)->sym;
  CHECK_SYMBOL (symbol);
  if (XSYMBOL (symbol)->trapped_write != SYMBOL_TRAPPED_WRITE)
    return Qnil;
  return Fget (make_lisp_symbol (indirect_variable (XSYMBOL (symbol))), Qwatchers);
}

void
syms_of_data_locals (void)
{
  DEFSYM (Qwatchers, "watchers");
  DEFSYM (Qset, "set");
  DEFSYM (Qlet, "let");
  DEFSYM (Qunlet, "unlet");
  DEFSYM (Qmakunbound, "makunbound");
  DEFSYM (Qset_default, "set-default");
  DEFSYM (Qdefvaralias, "defvaralias");

  defsubr (&Smake_variable_buffer_local);
  defsubr (&Smake_local_variable);
  defsubr (&Skill_local_variable);
  defsubr (&Slocal_variable_p);
  defsubr (&Slocal_variable_if_set_p);
  defsubr (&Svariable_binding_locus);
  defsubr (&Sadd_variable_watcher);
  defsubr (&Sremove_variable_watcher);
  defsubr (&Sget_variable_watchers);
}
