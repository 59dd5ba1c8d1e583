// The special forms of the core: quote, function, setq, if, cond, and,
// or, progn, prog1, let and let* (`while' is in eval_loop.cpp).

#include "lisp_objects/lisp.h"
#include "lisp_objects/alloc.h"
#include "lisp_eval/eval_internal.h"
#include "lisp_eval/eval_frames.h"
#include "lisp_eval/eval_lexenv.h"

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
      // The closure keeps the cells of ENV: no frame may give them back.
      lexenv_captures++;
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
      lisp_value lex_binding = Qnil;
      if (BARE_SYMBOL_P (sym) && !symbols_with_pos_enabled)
        lex_binding = bare_lex_binding (sym);
      else if (SYMBOLP (sym))
        lex_binding = lex_assq (sym, Vinternal_interpreter_environment);
      if (!NILP (lex_binding))
        XSETCDR (lex_binding, val);
      else if (plain_global_p (sym) && !fast_paths_off)
        XBARE_SYMBOL (sym)->val.value = val;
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
  return eval_if (args);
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
  specpdl_ref count = specpdl_index_now ();
  // A short proper list, the usual varlist, is counted without the checks
  // for a dotted or circular one.
  ptrdiff_t nvars = short_list_length (varlist);
  if (nvars < 0)
    nvars = eval_list_length (varlist);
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
  lisp_value base_env = lexenv;
  uintmax_t captures = lexenv_captures;
  elt = varlist;
  for (ptrdiff_t argnum = 0; argnum < nvars; argnum++, elt = XCDR (elt))
    {
      lisp_value var = let_binding_variable (XCAR (elt));
      lisp_value tem = temps[argnum];
      if (lexically_bound_p (lexenv, var))
        lexenv = lexenv_bind (var, tem, lexenv);
      else
        specbind (var, tem);
    }
  if (!BASE_EQ (lexenv, Vinternal_interpreter_environment))
    specbind_lexenv (lexenv);

  lisp_value val = progn_inline (XCDR (args));
  val = unbind_lexenv_to (count, val);
  eassert (specpdl_ptr == specpdl_ref_to_ptr (count));
  lexenv_release (lexenv, base_env, captures);
  return val;
}

DEFUN ("let*", FletX, SletX, 1, UNEVALLED, 0,
       doc: /* Bind variables according to VARLIST then eval BODY.
Each value can refer to the symbols already bound by this VARLIST.
usage: (let* VARLIST BODY...)  */)
  (lisp_value args)
{
  specpdl_ref count = specpdl_index_now ();
  lisp_value lexenv = Vinternal_interpreter_environment;
  uintmax_t captures = lexenv_captures;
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
          lisp_value newenv = lexenv_bind (var, val, Vinternal_interpreter_environment);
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
  lisp_value bound_env = Vinternal_interpreter_environment;
  lisp_value val = progn_inline (XCDR (args));
  val = unbind_to (count, val);
  eassert (specpdl_ptr == specpdl_ref_to_ptr (count));
  lexenv_release (bound_env, lexenv, captures);
  return val;
}

void
eval_register_forms (void)
{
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
  defsubr (&Slet);
  defsubr (&SletX);
}
