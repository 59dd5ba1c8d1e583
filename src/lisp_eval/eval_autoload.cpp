// Autoloading, macro expansion, function predicates and protected calls.

#include <string>

#include "lisp_objects/arith.h"
#include "lisp_objects/lisp.h"
#include "lisp_eval/thread.h"
#include "lisp_eval/eval_internal.h"
#include "lisp_eval/module.h"
#include "lisp_library/fns.h"
#include "os_services/atimer.h"
#include "portability/timespec.h"
#include "redisplay_output/messages.h"

static inline bool
autoloadp (lisp_value x)
{
  return CONSP (x) && EQ (XCAR (x), Qautoload);
}

// The element of LIST at index N, or nil.
static lisp_value
list_nth (intmax_t n, lisp_value list)
{
  for (; n > 0 && CONSP (list); n--)
    list = XCDR (list);
  return CONSP (list) ? XCAR (list) : Qnil;
}

// The first element of LIST that is a cons whose car is KEY, or nil.
static lisp_value
list_assq (lisp_value key, lisp_value list)
{
  for (; CONSP (list); list = XCDR (list))
    if (CONSP (XCAR (list)) && EQ (XCAR (XCAR (list)), key))
      return XCAR (list);
  return Qnil;
}

// ---- Autoloading ----

DEFUN ("autoload", Fautoload, Sautoload, 2, 5, 0,
       doc: /* Define FUNCTION to autoload from FILE.
usage: (autoload FUNCTION FILE &optional DOCSTRING INTERACTIVE TYPE)  */)
  (lisp_value function, lisp_value file, lisp_value docstring, lisp_value interactive,
   lisp_value type)
{
  CHECK_SYMBOL (function);
  CHECK_STRING (file);
  // A real definition is never replaced by an autoload.
  lisp_value def = XSYMBOL (function)->function;
  if (!NILP (def) && !autoloadp (def))
    return Qnil;
  if (!NILP (Vpurify_flag) && BASE_EQ (docstring, make_fixnum (0)))
    // A mark unique to FUNCTION, for the documentation file.
    docstring = make_fixnum (XLI (function));
  return Fdefalias (function, list5 (Qautoload, file, docstring, interactive, type), Qnil);
}

// Undo the definitions and features recorded in the autoload queue, and
// put OLDQUEUE back.
static void
un_autoload (lisp_value oldqueue)
{
  lisp_value queue = Vautoload_queue;
  Vautoload_queue = oldqueue;
  for (; CONSP (queue); queue = XCDR (queue))
    {
      lisp_value first = XCAR (queue);
      if (CONSP (first) && BASE_EQ (XCAR (first), make_fixnum (0)))
        Fset (Qfeatures, XCDR (first));
      else
        Ffset (first, Fcar (Fcdr (Fget (first, Qfunction_history))));
    }
}

// Load FILE with the autoload queue recording what it defines, so that a
// failed load leaves no partial definitions behind.
lisp_value
load_with_autoload_queue (lisp_value file, lisp_value noerror, lisp_value nomessage,
                          lisp_value nosuffix, lisp_value must_suffix)
{
  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_protect (un_autoload, Vautoload_queue);
  Vautoload_queue = Qt;
  lisp_value tem = call5 (Qload, file, noerror, nomessage, nosuffix, must_suffix);
  // Success: nothing to undo.
  Vautoload_queue = Qt;
  unbind_to (count, Qnil);
  return tem;
}

DEFUN ("autoload-do-load", Fautoload_do_load, Sautoload_do_load, 1, 3, 0,
       doc: /* Load FUNDEF which should be an autoload.
If non-nil, FUNNAME should be the symbol whose function value is FUNDEF.
If MACRO-ONLY is `macro', only load FUNDEF when it defines a macro.  */)
  (lisp_value fundef, lisp_value funname, lisp_value macro_only)
{
  if (!autoloadp (fundef))
    return fundef;
  lisp_value kind = list_nth (4, fundef);
  bool macrop = EQ (kind, Qt) || EQ (kind, Qmacro);
  if (EQ (macro_only, Qmacro) && !macrop)
    return fundef;
  CHECK_SYMBOL (funname);

  lisp_value ignore_errors = macrop ? Qnil : macro_only;
  load_with_autoload_queue (Fcar (Fcdr (fundef)), ignore_errors, Qt, Qnil, Qt);
  if (NILP (funname) || !NILP (ignore_errors))
    return Qnil;

  lisp_value fun = Findirect_function (funname, Qnil);
  if (!NILP (call2 (Qequal, fun, fundef)))
    {
      lisp_value history = find_symbol_value (Qload_history);
      lisp_value file = BASE_EQ (history, Qunbound) ? Qnil : Fcar_safe (Fcar_safe (history));
      error ("Autoloading file %s failed to define function %s",
             STRINGP (file) ? SSDATA (file) : "nil", SSDATA (SYMBOL_NAME (funname)));
    }
  return fun;
}

// ---- Macro expansion ----

// Expand FORM once if it is a macro call: return the expansion, or FORM
// itself when it is not one.
static lisp_value
macroexpand_once (lisp_value form, lisp_value environment)
{
  if (!CONSP (form))
    return form;
  lisp_value def = XCAR (form), sym = def, tem = Qnil;
  // Follow symbols until one is found in ENVIRONMENT or a definition that
  // is not a symbol.
  while (SYMBOLP (def))
    {
      eval_maybe_quit ();
      sym = def;
      tem = list_assq (sym, environment);
      if (NILP (tem))
        {
          def = XSYMBOL (sym)->function;
          if (!NILP (def))
            continue;
        }
      break;
    }
  lisp_value expander;
  if (NILP (tem))
    {
      def = Fautoload_do_load (def, sym, Qmacro);
      if (!CONSP (def) || !EQ (XCAR (def), Qmacro))
        return form;
      expander = XCDR (def);
    }
  else
    {
      expander = XCDR (tem);
      if (NILP (expander))
        return form;
    }
  return apply1 (expander, XCDR (form));
}

DEFUN ("macroexpand", Fmacroexpand, Smacroexpand, 1, 2, 0,
       doc: /* Return result of expanding macros at top level of FORM.
If FORM is not a macro call, it is returned unchanged.  */)
  (lisp_value form, lisp_value environment)
{
  while (CONSP (form))
    {
      lisp_value newform = macroexpand_once (form, environment);
      if (EQ (form, newform))
        break;
      form = newform;
    }
  return form;
}

DEFUN ("macroexpand-1", Fmacroexpand_1, Smacroexpand_1, 1, 2, 0,
       doc: /* Perform (at most) one step of macroexpansion of FORM.  */)
  (lisp_value form, lisp_value environment)
{
  return macroexpand_once (form, environment);
}

// ---- Expanding every macro call ----

static lisp_value macroexpand_all_1 (lisp_value form, lisp_value environment);

// The list LIST with EXPAND applied to each element after the first SKIP;
// LIST itself when no element changed, so that the parts of a form with
// no macro call in them stay shared with it.  A dotted end is kept.
template <typename Expand>
static lisp_value
map_list_shared (lisp_value list, ptrdiff_t skip, Expand expand)
{
  // Find the first element that changes; everything before it is shared.
  lisp_value tail = list, first = Qnil;
  ptrdiff_t i = 0;
  FOR_EACH_TAIL (tail)
    {
      if (i++ < skip)
        continue;
      first = expand (XCAR (tail));
      if (!EQ (first, XCAR (tail)))
        break;
    }
  if (!CONSP (tail))
    return list;

  list_builder copy;
  for (lisp_value p = list; !EQ (p, tail); p = XCDR (p))
    copy.append (XCAR (p));
  copy.append (first);
  tail = XCDR (tail);
  FOR_EACH_TAIL (tail)
    copy.append (expand (XCAR (tail)));
  XSETCDR (copy.last, tail);
  return copy.head;
}

// The list of forms FORMS, each expanded after the first SKIP.
static lisp_value
macroexpand_all_forms (lisp_value forms, lisp_value environment, ptrdiff_t skip = 0)
{
  return map_list_shared (forms, skip, [environment] (lisp_value form)
                          { return macroexpand_all_1 (form, environment); });
}

// The list CLAUSES, each clause that is a list having its elements after
// the first SKIP expanded as forms (the clauses of `cond', the bindings
// of `let', the handlers of `condition-case').
static lisp_value
macroexpand_all_clauses (lisp_value clauses, lisp_value environment, ptrdiff_t skip)
{
  return map_list_shared (clauses, 0, [environment, skip] (lisp_value clause)
                          {
                            return CONSP (clause)
                                     ? macroexpand_all_forms (clause, environment, skip)
                                     : clause;
                          });
}

// FORM when its car is CAR and its cdr CDR, else a new cons of them.
static lisp_value
cons_shared (lisp_value car, lisp_value cdr, lisp_value form)
{
  return EQ (car, XCAR (form)) && EQ (cdr, XCDR (form)) ? form : Fcons (car, cdr);
}

// FORM with every macro call in it expanded, walking it as the evaluator
// would: the special forms say which of their parts are forms; every
// other call, and a call of a macro not defined yet, has forms for
// arguments.  FORM is a cons.
static lisp_value
macroexpand_all_2 (lisp_value form, lisp_value environment)
{
  maybe_quit ();
  // A call of a primitive or a closure outside any macro environment
  // cannot expand: most calls are, and asking macroexpand costs more.
  lisp_value fn = SYMBOLP (XCAR (form)) ? XSYMBOL (XCAR (form))->function : Qnil;
  if (!NILP (environment) || !(SUBRP (fn) || CLOSUREP (fn)))
    {
      form = Fmacroexpand (form, environment);
      if (!CONSP (form))
        return form;
    }
  lisp_value head = XCAR (form), args = XCDR (form);

  if (EQ (head, Qquote) || EQ (head, Qinteractive))
    return form;
  if (EQ (head, Qfunction))
    {
      // (function (lambda ARGS BODY...)): the body is forms.
      lisp_value fun = CONSP (args) ? XCAR (args) : Qnil;
      if (!CONSP (fun) || !EQ (XCAR (fun), Qlambda) || !NILP (XCDR (args)))
        return form;
      lisp_value exp = macroexpand_all_forms (fun, environment, 2);
      return EQ (exp, fun) ? form : list2 (head, exp);
    }
  if (CONSP (head) && EQ (XCAR (head), Qlambda))
    // ((lambda ARGS BODY...) ARGS...)
    return cons_shared (macroexpand_all_forms (head, environment, 2),
                        macroexpand_all_forms (args, environment), form);
  if (!CONSP (args))
    return form;
  if (EQ (head, Qlet) || EQ (head, Qletx))
    // (let BINDINGS BODY...): a binding is VAR or (VAR VALUE).
    return cons_shared (head,
                        cons_shared (macroexpand_all_clauses (XCAR (args), environment, 1),
                                     macroexpand_all_forms (XCDR (args), environment), args),
                        form);
  if (EQ (head, Qcond))
    return cons_shared (head, macroexpand_all_clauses (args, environment, 0), form);
  if (EQ (head, Qcondition_case))
    {
      // (condition-case VAR BODYFORM HANDLERS...): a handler is
      // (CONDITIONS BODY...).
      lisp_value rest = XCDR (args);
      if (!CONSP (rest))
        return form;
      lisp_value body = macroexpand_all_1 (XCAR (rest), environment);
      lisp_value handlers = macroexpand_all_clauses (XCDR (rest), environment, 1);
      return cons_shared (head, cons_shared (XCAR (args), cons_shared (body, handlers, rest), args),
                          form);
    }
  if (EQ (head, Qsetq))
    {
      // (setq VAR VALUE...): every second argument is a form.
      ptrdiff_t i = 0;
      return cons_shared (head, map_list_shared (args, 0, [environment, &i] (lisp_value elt)
                                                 {
                                                   return i++ % 2 == 0
                                                            ? elt
                                                            : macroexpand_all_1 (elt, environment);
                                                 }),
                          form);
    }
  if (EQ (head, Qdefvar) || EQ (head, Qdefconst))
    // (defvar SYMBOL [VALUE [DOC]]): only VALUE is a form.
    return cons_shared (head, macroexpand_all_forms (args, environment, 1), form);
  // The other special forms evaluate all their arguments, as a call does.
  return cons_shared (head, macroexpand_all_forms (args, environment), form);
}

// Each level of the walk counts as a level of Lisp nesting, so that a form
// nested without end is an error rather than a stack overflow.  The level
// is given back on a normal return only: a non-local exit restores the
// depth of the place it goes to, as for the evaluator's own levels.
static lisp_value
macroexpand_all_1 (lisp_value form, lisp_value environment)
{
  if (!CONSP (form))
    return form;
  enter_eval_level ();
  lisp_value expansion = macroexpand_all_2 (form, environment);
  lisp_eval_depth--;
  return expansion;
}

DEFUN ("macroexpand-all", Fmacroexpand_all, Smacroexpand_all, 1, 2, 0,
       doc: /* Return FORM with every macro call in it expanded, however deep.
ENVIRONMENT is an alist of macro definitions, as for `macroexpand'.
Quoted data, variable names and condition names are left alone; a call
of a macro that is not defined is taken for a function call.  Parts of
FORM with no macro call in them are shared with the result.  */)
  (lisp_value form, lisp_value environment)
{
  return macroexpand_all_1 (form, environment);
}

// ---- Function predicates ----

bool
FUNCTIONP (lisp_value object)
{
  if (SYMBOLP (object) && !NILP (Ffboundp (object)))
    {
      object = Findirect_function (object, Qt);
      if (autoloadp (object))
        {
          // An autoload is a function unless it loads a macro or keymap.
          for (int i = 0; i < 4 && CONSP (object); i++)
            object = XCDR (object);
          return !(CONSP (object) && !NILP (XCAR (object)));
        }
    }
  if (SUBRP (object))
    return XSUBR (object)->max_args != UNEVALLED;
  if (CLOSUREP (object) || PSEUDOVECTORP (object, PVEC_MODULE_FUNCTION))
    return true;
  if (CONSP (object))
    return EQ (XCAR (object), Qlambda);
  return false;
}

DEFUN ("functionp", Ffunctionp, Sfunctionp, 1, 1, 0,
       doc: /* Return t if OBJECT is a function.  */)
  (lisp_value object)
{
  return FUNCTIONP (object) ? Qt : Qnil;
}

// (MIN . MAX) of a byte-code arity descriptor: bits 0-6 the minimum,
// bit 7 set for &rest, the maximum from bit 8.
static lisp_value
byte_code_arity (lisp_value desc)
{
  intmax_t at = XFIXNUM (desc);
  intmax_t mandatory = at & 127;
  bool rest = (at & 128) != 0;
  intmax_t nonrest = at >> 8;
  return Fcons (make_fixnum (mandatory), rest ? Qmany : make_fixnum (nonrest));
}

static lisp_value
lambda_arity (lisp_value fun)
{
  lisp_value syms_left;
  if (CONSP (fun))
    {
      lisp_value tail = XCDR (fun);
      if (!CONSP (tail))
        xsignal1 (Qinvalid_function, fun);
      syms_left = XCAR (tail);
    }
  else if (CLOSUREP (fun))
    {
      syms_left = AREF (fun, CLOSURE_ARGLIST);
      if (FIXNUMP (syms_left))
        return byte_code_arity (syms_left);
    }
  else
    tolva_abort ();

  intmax_t minargs = 0, maxargs = 0;
  bool optional = false;
  for (; CONSP (syms_left); syms_left = XCDR (syms_left))
    {
      lisp_value next = XCAR (syms_left);
      if (!SYMBOLP (next))
        xsignal1 (Qinvalid_function, fun);
      if (EQ (next, Qand_rest))
        return Fcons (make_fixnum (minargs), Qmany);
      if (EQ (next, Qand_optional))
        optional = true;
      else
        {
          if (!optional)
            minargs++;
          maxargs++;
        }
    }
  if (!NILP (syms_left))
    xsignal1 (Qinvalid_function, fun);
  return Fcons (make_fixnum (minargs), make_fixnum (maxargs));
}

DEFUN ("func-arity", Ffunc_arity, Sfunc_arity, 1, 1, 0,
       doc: /* Return minimum and maximum number of args allowed for FUNCTION.
The returned value is a cons cell (MIN . MAX); MAX may be `many'.  */)
  (lisp_value function)
{
  lisp_value original = function;
 retry:
  function = indirect_function (function);
  if (CONSP (function) && EQ (XCAR (function), Qmacro))
    function = XCDR (function);

  if (SUBRP (function))
    return Fsubr_arity (function);
  if (CLOSUREP (function))
    return lambda_arity (function);
  if (PSEUDOVECTORP (function, PVEC_MODULE_FUNCTION))
    return module_function_arity (function);
  if (NILP (function))
    xsignal1 (Qvoid_function, original);
  if (!CONSP (function))
    xsignal1 (Qinvalid_function, original);
  lisp_value funcar = XCAR (function);
  if (!SYMBOLP (funcar))
    xsignal1 (Qinvalid_function, original);
  if (EQ (funcar, Qlambda))
    return lambda_arity (function);
  if (EQ (funcar, Qautoload))
    {
      Fautoload_do_load (function, original, Qnil);
      function = original;
      goto retry;
    }
  xsignal1 (Qinvalid_function, original);
}

DEFUN ("commandp", Fcommandp, Scommandp, 1, 2, 0,
       doc: /* Non-nil if FUNCTION makes provisions for interactive calling.  */)
  (lisp_value function, lisp_value for_call_interactively)
{
  lisp_value fun = indirect_function (function);
  bool genfun = false;
  if (NILP (fun))
    return Qnil;

  if (SUBRP (fun))
    {
      if (XSUBR (fun)->intspec)
        return Qt;
    }
  else if (CLOSUREP (fun))
    {
      if (ASIZE (fun) > CLOSURE_INTERACTIVE)
        return Qt;
      if (ASIZE (fun) > CLOSURE_DOC_STRING)
        {
          // A documentation slot holding something else marks an OClosure.
          lisp_value doc = AREF (fun, CLOSURE_DOC_STRING);
          genfun = !(NILP (doc) || VALID_DOCSTRING_P (doc));
        }
    }
  else if (PSEUDOVECTORP (fun, PVEC_MODULE_FUNCTION))
    {
      if (!NILP (module_function_interactive_form (fun)))
        return Qt;
    }
  else if (STRINGP (fun) || VECTORP (fun))
    // A keyboard macro.
    return NILP (for_call_interactively) ? Qt : Qnil;
  else if (!CONSP (fun))
    return Qnil;
  else
    {
      lisp_value funcar = XCAR (fun);
      if (EQ (funcar, Qautoload))
        {
          if (!NILP (list_nth (3, fun)))
            return Qt;
        }
      else if (EQ (funcar, Qlambda))
        return NILP (list_assq (Qinteractive, Fcdr_safe (XCDR (fun)))) ? Qnil : Qt;
      else
        return Qnil;
    }

  // The spec may come from somewhere other than the definition itself.
  while (SYMBOLP (function) && !NILP (function))
    {
      if (!NILP (Fget (function, Qinteractive_form)))
        error ("Found an 'interactive-form' property!");
      function = Fsymbol_function (function);
    }
  if (genfun)
    return NILP (Finteractive_form (function)) ? Qnil : Qt;
  return Qnil;
}

// ---- Protected calls ----

// Log the error ERR of the muted call ARGS[0..NARGS), which gives nil.
static lisp_value
safe_eval_handler (lisp_value err, ptrdiff_t nargs, lisp_value *args)
{
  add_to_log ("Error muted by safe_call: %S signaled %S", Flist (nargs, args), err);
  return Qnil;
}

// Call ARGS[0] with the other arguments; nil after any error.
lisp_value
safe_funcall (ptrdiff_t nargs, lisp_value *args)
{
  specpdl_ref count = SPECPDL_INDEX ();
  specbind (Qinhibit_redisplay, Qt);
  lisp_value val = internal_condition_case_n (Ffuncall, nargs, args, Qt, safe_eval_handler);
  return unbind_to (count, val);
}

lisp_value
safe_eval (lisp_value form)
{
  lisp_value args[] = { Qeval, form, Qt };
  return safe_funcall (3, args);
}

// ---- Delayed messages ----

// The message of one funcall-with-delayed-message, copied out of its
// string (string data moves, and the timer fires at any safe point), and
// the timer that shows it, null once it has fired.
struct delayed_message
{
  std::string bytes;
  ptrdiff_t nchars;
  bool multibyte;
  atimer *timer;
};

static void
show_delayed_message (atimer *timer)
{
  auto *m = static_cast<delayed_message *> (timer->client_data);
  // The record goes back to the timer pool now: never cancel it later.
  m->timer = nullptr;
  message3 (make_specified_string (m->bytes.data (), m->nchars, ptrdiff_t (m->bytes.size ()),
                                   m->multibyte));
}

static void
end_delayed_message (void *arg)
{
  auto *m = static_cast<delayed_message *> (arg);
  if (m->timer)
    cancel_atimer (m->timer);
  delete m;
}

DEFUN ("funcall-with-delayed-message", Ffuncall_with_delayed_message,
       Sfuncall_with_delayed_message, 3, 3, 0,
       doc: /* Like `funcall', but display MESSAGE if FUNCTION takes longer than TIMEOUT.
TIMEOUT is a number of seconds, and can be an integer or a floating
point number.

If FUNCTION takes less time to execute than TIMEOUT seconds, MESSAGE
is not displayed.  */)
  (lisp_value timeout, lisp_value message, lisp_value function)
{
  CHECK_NUMBER (timeout);
  CHECK_STRING (message);
  specpdl_ref count = SPECPDL_INDEX ();
  auto *m = new delayed_message { std::string (SSDATA (message), SBYTES (message)),
                                  SCHARS (message), STRING_MULTIBYTE (message), nullptr };
  record_unwind_protect_ptr (end_delayed_message, m);
  m->timer = start_atimer (atimer_kind::relative, dtotimespec (extract_float (timeout)),
                           show_delayed_message, m);
  return unbind_to (count, call0 (function));
}

void
eval_register_autoload (void)
{
  DEFSYM (Qautoload, "autoload");
  DEFSYM (Qload, "load");
  DEFSYM (Qequal, "equal");
  DEFSYM (Qeval, "eval");
  DEFSYM (Qfeatures, "features");
  DEFSYM (Qfunction_history, "function-history");
  DEFSYM (Qload_history, "load-history");
  DEFSYM (Qinteractive_form, "interactive-form");
  DEFSYM (Qmany, "many");
  // The special forms whose parts macroexpand-all tells apart (`let' and
  // `condition-case' are defined with the variables and the keyboard).
  DEFSYM (Qletx, "let*");
  DEFSYM (Qcond, "cond");
  DEFSYM (Qdefvar, "defvar");
  DEFSYM (Qdefconst, "defconst");

  defsubr (&Sautoload);
  defsubr (&Sautoload_do_load);
  defsubr (&Smacroexpand);
  defsubr (&Smacroexpand_1);
  defsubr (&Smacroexpand_all);
  defsubr (&Sfunctionp);
  defsubr (&Sfunc_arity);
  defsubr (&Scommandp);
  defsubr (&Sfuncall_with_delayed_message);
}
