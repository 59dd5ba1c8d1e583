// Variable definitions (defvar, defconst, defvaralias, top-level values)
// and hooks.

#include <cstdio>

#include "lisp_objects/lisp.h"
#include "lisp_objects/data_locals.h"
#include "lisp_eval/thread.h"
#include "lisp_eval/eval_internal.h"

// ---- Variable definitions ----

// Record SYM in the load history of the file being loaded.
static void
loadhist_attach (lisp_value sym)
{
  if (!initialized)
    return;
  lisp_value list = find_symbol_value (Qcurrent_load_list);
  if (BASE_EQ (list, Qunbound))
    list = Qnil;
  Fset (Qcurrent_load_list, Fcons (sym, list));
}

// The outermost dynamic binding of SYMBOL on the binding stack, or null.
static specpdl_entry *
default_toplevel_binding (lisp_value symbol)
{
  specpdl_entry *binding = nullptr;
  for (specpdl_entry *pdl = specpdl_ptr; pdl > specpdl;)
    {
      --pdl;
      if ((pdl->hdr.kind == SPECPDL_LET || pdl->hdr.kind == SPECPDL_LET_DEFAULT)
          && EQ (pdl->let.symbol, symbol))
        binding = pdl;
    }
  return binding;
}

// Whether SYMBOL is lexically bound in some environment saved on the
// binding stack.
static bool
lexbound_p (lisp_value symbol)
{
  for (specpdl_entry *pdl = specpdl_ptr; pdl > specpdl;)
    {
      --pdl;
      if ((pdl->hdr.kind == SPECPDL_LET || pdl->hdr.kind == SPECPDL_LET_DEFAULT)
          && BASE_EQ (pdl->let.symbol, Qinternal_interpreter_environment))
        {
          for (lisp_value env = pdl->let.old_value; CONSP (env); env = XCDR (env))
            {
              lisp_value elt = XCAR (env);
              if (CONSP (elt) && EQ (XCAR (elt), symbol))
                return true;
            }
        }
    }
  return false;
}

DEFUN ("default-toplevel-value", Fdefault_toplevel_value, Sdefault_toplevel_value, 1, 1, 0,
       doc: /* Return SYMBOL's toplevel default value.
"Toplevel" means outside of any let binding.  */)
  (lisp_value symbol)
{
  CHECK_SYMBOL (symbol);
  specpdl_entry *binding = default_toplevel_binding (symbol);
  lisp_value value = binding ? binding->let.old_value : default_value (symbol);
  if (!BASE_EQ (value, Qunbound))
    return value;
  xsignal1 (Qvoid_variable, symbol);
}

DEFUN ("set-default-toplevel-value", Fset_default_toplevel_value,
       Sset_default_toplevel_value, 2, 2, 0,
       doc: /* Set SYMBOL's toplevel default value to VALUE.
"Toplevel" means outside of any let binding.  */)
  (lisp_value symbol, lisp_value value)
{
  CHECK_SYMBOL (symbol);
  specpdl_entry *binding = default_toplevel_binding (symbol);
  if (binding)
    binding->let.old_value = value;
  else
    Fset_default (symbol, value);
  return Qnil;
}

DEFUN ("internal--define-uninitialized-variable", Finternal__define_uninitialized_variable,
       Sinternal__define_uninitialized_variable, 1, 2, 0,
       doc: /* Define SYMBOL as a variable, with documentation DOC.
This does not set the value of the variable.  */)
  (lisp_value symbol, lisp_value doc)
{
  CHECK_SYMBOL (symbol);
  if (!XSYMBOL (symbol)->declared_special && lexbound_p (symbol))
    xsignal2 (Qerror, build_string ("Defining as dynamic an already lexical var"), symbol);

  XSYMBOL (symbol)->declared_special = true;
  if (!NILP (doc))
    {
      if (!NILP (Vpurify_flag))
        doc = Fpurecopy (doc);
      Fput (symbol, Qvariable_documentation, doc);
    }
  loadhist_attach (symbol);
  return Qnil;
}

// The common body of defvar and defvar-1: INITVALUE is a form to evaluate
// when EVAL is true.
static lisp_value
defvar (lisp_value sym, lisp_value initvalue, lisp_value docstring, bool eval)
{
  CHECK_SYMBOL (sym);
  lisp_value tem = Fdefault_boundp (sym);
  // Declare the variable special before evaluating the value, so that the
  // value form may refer to it dynamically.
  Finternal__define_uninitialized_variable (sym, docstring);
  if (NILP (tem))
    Fset_default (sym, eval ? eval_sub (initvalue) : initvalue);
  else
    {
      // A variable void outside every let gets the value for when the
      // lets are left.
      specpdl_entry *binding = default_toplevel_binding (sym);
      if (binding && BASE_EQ (binding->let.old_value, Qunbound))
        {
          // Evaluating may move the binding stack: keep the position.
          specpdl_ref where = specpdl_ptr_to_ref (binding);
          lisp_value value = eval ? eval_sub (initvalue) : initvalue;
          specpdl_ref_to_ptr (where)->let.old_value = value;
        }
    }
  return sym;
}

DEFUN ("defvar", Fdefvar, Sdefvar, 1, UNEVALLED, 0,
       doc: /* Define SYMBOL as a variable, and return SYMBOL.
usage: (defvar SYMBOL &optional INITVALUE DOCSTRING)  */)
  (lisp_value args)
{
  lisp_value sym = XCAR (args);
  lisp_value tail = XCDR (args);
  CHECK_SYMBOL (sym);
  if (!NILP (tail))
    {
      if (!NILP (XCDR (tail)) && !NILP (Fcdr (XCDR (tail))))
        error ("Too many arguments");
      lisp_value exp = XCAR (tail);
      tail = XCDR (tail);
      return defvar (sym, exp, Fcar (tail), true);
    }
  if (!NILP (Vinternal_interpreter_environment) && !XSYMBOL (sym)->declared_special)
    // The variable is dynamic for the rest of the enclosing lexical scope.
    Vinternal_interpreter_environment = Fcons (sym, Vinternal_interpreter_environment);
  return sym;
}

DEFUN ("defvar-1", Fdefvar_1, Sdefvar_1, 2, 3, 0,
       doc: /* Like `defvar' but as a function.  */)
  (lisp_value sym, lisp_value initvalue, lisp_value docstring)
{
  return defvar (sym, initvalue, docstring, false);
}

DEFUN ("defconst-1", Fdefconst_1, Sdefconst_1, 2, 3, 0,
       doc: /* Like `defconst' but as a function.  */)
  (lisp_value sym, lisp_value initvalue, lisp_value docstring)
{
  CHECK_SYMBOL (sym);
  lisp_value tem = initvalue;
  Finternal__define_uninitialized_variable (sym, docstring);
  if (!NILP (Vpurify_flag))
    tem = Fpurecopy (tem);
  Fset_default (sym, tem);
  Fput (sym, Qrisky_local_variable, Qt);
  return sym;
}

DEFUN ("defconst", Fdefconst, Sdefconst, 2, UNEVALLED, 0,
       doc: /* Define SYMBOL as a constant variable.
usage: (defconst SYMBOL INITVALUE [DOCSTRING])  */)
  (lisp_value args)
{
  lisp_value sym = XCAR (args);
  CHECK_SYMBOL (sym);
  lisp_value docstring = Qnil;
  if (!NILP (XCDR (XCDR (args))))
    {
      if (!NILP (XCDR (XCDR (XCDR (args)))))
        error ("Too many arguments");
      docstring = XCAR (XCDR (XCDR (args)));
    }
  lisp_value tem = eval_sub (XCAR (XCDR (args)));
  return Fdefconst_1 (sym, tem, docstring);
}

DEFUN ("internal-make-var-non-special", Fmake_var_non_special, Smake_var_non_special, 1, 1, 0,
       doc: /* Internal function.  */)
  (lisp_value symbol)
{
  CHECK_SYMBOL (symbol);
  XSYMBOL (symbol)->declared_special = false;
  return Qnil;
}

DEFUN ("special-variable-p", Fspecial_variable_p, Sspecial_variable_p, 1, 1, 0,
       doc: /* Return non-nil if SYMBOL's global binding has been declared special.  */)
  (lisp_value symbol)
{
  CHECK_SYMBOL (symbol);
  return XSYMBOL (symbol)->declared_special ? Qt : Qnil;
}

// Warn that aliasing NEW to BASE loses NEW's value.
static void
warn_losing_value (lisp_value new_alias, lisp_value base_variable)
{
  static const char fmt[] = "Overwriting value of `%s' by aliasing to `%s'";
  if (!NILP (Ffboundp (Qdisplay_warning)) && !NILP (Ffboundp (Qformat_message)))
    {
      lisp_value message
        = call3 (Qformat_message, build_string (fmt), new_alias, base_variable);
      call2 (Qdisplay_warning, list3 (Qdefvaralias, Qlosing_value, new_alias), message);
      return;
    }
  // Before the Lisp library has defined the warning machinery.
  fflush (stdout);
  fprintf (stderr, "Warning (defvaralias): Overwriting value of `%s' by aliasing to `%s'\n",
           SSDATA (SYMBOL_NAME (new_alias)), SSDATA (SYMBOL_NAME (base_variable)));
}

DEFUN ("defvaralias", Fdefvaralias, Sdefvaralias, 2, 3, 0,
       doc: /* Make NEW-ALIAS a variable alias for symbol BASE-VARIABLE.
Return BASE-VARIABLE.  */)
  (lisp_value new_alias, lisp_value base_variable, lisp_value docstring)
{
  CHECK_SYMBOL (new_alias);
  CHECK_SYMBOL (base_variable);

  if (SYMBOL_CONSTANT_P (new_alias))
    error ("Cannot make a constant an alias: %s", SDATA (SYMBOL_NAME (new_alias)));

  lisp_symbol *sym = XSYMBOL (new_alias);
  for (lisp_symbol *s = XSYMBOL (base_variable);; s = s->val.alias)
    {
      if (s == sym)
        xsignal1 (Qcyclic_variable_indirection, base_variable);
      if (s->redirect != SYMBOL_VARALIAS)
        break;
    }

  switch (sym->redirect)
    {
    case SYMBOL_LOCALIZED:
      error ("Don't know how to make a buffer-local variable an alias: %s",
             SDATA (SYMBOL_NAME (new_alias)));
    case SYMBOL_FORWARDED:
      error ("Cannot make a built-in variable an alias: %s", SDATA (SYMBOL_NAME (new_alias)));
    default:
      break;
    }

  if (NILP (Fboundp (base_variable)))
    set_internal (base_variable, find_symbol_value (new_alias), Qnil, SET_INTERNAL_BIND);
  else if (!NILP (Fboundp (new_alias))
           && !EQ (find_symbol_value (new_alias), find_symbol_value (base_variable)))
    warn_losing_value (new_alias, base_variable);

  for (specpdl_entry *p = specpdl_ptr; p > specpdl;)
    if ((--p)->hdr.kind >= SPECPDL_LET && EQ (new_alias, p->let.symbol))
      error ("Don't know how to make a let-bound variable an alias: %s",
             SDATA (SYMBOL_NAME (new_alias)));

  if (sym->trapped_write == SYMBOL_TRAPPED_WRITE)
    notify_variable_watchers (new_alias, base_variable, Qdefvaralias, Qnil);

  sym->declared_special = true;
  XSYMBOL (base_variable)->declared_special = true;
  XSYMBOL (base_variable)->alias_target = true;
  sym->redirect = SYMBOL_VARALIAS;
  sym->val.alias = XSYMBOL (base_variable);
  sym->trapped_write = XSYMBOL (base_variable)->trapped_write;
  loadhist_attach (new_alias);
  Fput (new_alias, Qvariable_documentation, docstring);
  return base_variable;
}

// ---- Hooks ----

static lisp_value
funcall_nil (ptrdiff_t nargs, lisp_value *args)
{
  Ffuncall (nargs, args);
  return Qnil;
}

static lisp_value
funcall_not (ptrdiff_t nargs, lisp_value *args)
{
  return NILP (Ffuncall (nargs, args)) ? Qt : Qnil;
}

static lisp_value
run_hook_wrapped_funcall (ptrdiff_t nargs, lisp_value *args)
{
  // The wrapping function comes first, the hook function second.
  lisp_value tem = args[0];
  args[0] = args[1];
  args[1] = tem;
  lisp_value ret = Ffuncall (nargs, args);
  args[1] = args[0];
  args[0] = tem;
  return ret;
}

// Run the hook ARGS[0] with the other arguments: call FUNCALL (NARGS, ARGS)
// with ARGS[0] replaced by each hook function in turn, stopping at the
// first non-nil result, which is returned.
lisp_value
run_hook_with_args (ptrdiff_t nargs, lisp_value *args,
                    lisp_value (*funcall) (ptrdiff_t nargs, lisp_value *args))
{
  // No hook runs before the Lisp world exists.
  if (NILP (Vrun_hooks))
    return Qnil;

  lisp_value sym = args[0];
  lisp_value val = find_symbol_value (sym);
  lisp_value ret = Qnil;
  if (BASE_EQ (val, Qunbound) || NILP (val))
    return ret;
  // A lambda list is one function, not a list of them (for a cons, that
  // is all FUNCTIONP would ask).
  if (!CONSP (val) || EQ (XCAR (val), Qlambda))
    {
      args[0] = val;
      return funcall (nargs, args);
    }
  for (; CONSP (val) && NILP (ret); val = XCDR (val))
    {
      if (EQ (XCAR (val), Qt))
        {
          // t stands for the functions of the default value.
          lisp_value global_vals = Fdefault_value (sym);
          if (NILP (global_vals))
            continue;
          if (!CONSP (global_vals) || EQ (XCAR (global_vals), Qlambda))
            {
              args[0] = global_vals;
              ret = funcall (nargs, args);
            }
          else
            for (; CONSP (global_vals) && NILP (ret); global_vals = XCDR (global_vals))
              {
                args[0] = XCAR (global_vals);
                if (!EQ (args[0], Qt))
                  ret = funcall (nargs, args);
              }
        }
      else
        {
          args[0] = XCAR (val);
          ret = funcall (nargs, args);
        }
    }
  return ret;
}

void
run_hook (lisp_value hook)
{
  run_hook_with_args (1, &hook, funcall_nil);
}

void
run_hook_with_args_2 (lisp_value hook, lisp_value arg1, lisp_value arg2)
{
  lisp_value args[] = { hook, arg1, arg2 };
  run_hook_with_args (3, args, funcall_nil);
}

DEFUN ("run-hooks", Frun_hooks, Srun_hooks, 0, MANY, 0,
       doc: /* Run each hook in HOOKS.
usage: (run-hooks &rest HOOKS)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  for (ptrdiff_t i = 0; i < nargs; i++)
    run_hook (args[i]);
  return Qnil;
}

DEFUN ("run-hook-with-args", Frun_hook_with_args, Srun_hook_with_args, 1, MANY, 0,
       doc: /* Run HOOK with the specified arguments ARGS.
usage: (run-hook-with-args HOOK &rest ARGS)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  return run_hook_with_args (nargs, args, funcall_nil);
}

DEFUN ("run-hook-with-args-until-success", Frun_hook_with_args_until_success,
       Srun_hook_with_args_until_success, 1, MANY, 0,
       doc: /* Run HOOK with the specified arguments ARGS.
Stop at the first function that returns non-nil, and return its value.
usage: (run-hook-with-args-until-success HOOK &rest ARGS)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  return run_hook_with_args (nargs, args, Ffuncall);
}

DEFUN ("run-hook-with-args-until-failure", Frun_hook_with_args_until_failure,
       Srun_hook_with_args_until_failure, 1, MANY, 0,
       doc: /* Run HOOK with the specified arguments ARGS.
Stop at the first function that returns nil; then return nil, else t.
usage: (run-hook-with-args-until-failure HOOK &rest ARGS)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  return NILP (run_hook_with_args (nargs, args, funcall_not)) ? Qt : Qnil;
}

DEFUN ("run-hook-wrapped", Frun_hook_wrapped, Srun_hook_wrapped, 2, MANY, 0,
       doc: /* Run HOOK, passing each function through WRAP-FUNCTION.
Stop at the first non-nil value of WRAP-FUNCTION and return it.
usage: (run-hook-wrapped HOOK WRAP-FUNCTION &rest ARGS)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  return run_hook_with_args (nargs, args, run_hook_wrapped_funcall);
}

void
eval_register_definitions (void)
{
  DEFSYM (Qcurrent_load_list, "current-load-list");
  DEFSYM (Qvariable_documentation, "variable-documentation");
  DEFSYM (Qrisky_local_variable, "risky-local-variable");
  DEFSYM (Qdisplay_warning, "display-warning");
  DEFSYM (Qformat_message, "format-message");
  DEFSYM (Qdefvaralias, "defvaralias");
  DEFSYM (Qlosing_value, "losing-value");
  DEFSYM (Qcyclic_variable_indirection, "cyclic-variable-indirection");

  defsubr (&Sdefault_toplevel_value);
  defsubr (&Sset_default_toplevel_value);
  defsubr (&Sinternal__define_uninitialized_variable);
  defsubr (&Sdefvar);
  defsubr (&Sdefvar_1);
  defsubr (&Sdefconst);
  defsubr (&Sdefconst_1);
  defsubr (&Smake_var_non_special);
  defsubr (&Sspecial_variable_p);
  defsubr (&Sdefvaralias);
  defsubr (&Srun_hooks);
  defsubr (&Srun_hook_with_args);
  defsubr (&Srun_hook_with_args_until_success);
  defsubr (&Srun_hook_with_args_until_failure);
  defsubr (&Srun_hook_wrapped);
}
