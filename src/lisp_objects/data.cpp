// Type predicates, accessors, symbol value cells and the standard errors.

#include <alloca.h>
#include <cstdio>
#include <cstdlib>

#include "lisp_objects/lisp.h"
#include "lisp_eval/thread.h"
#include "buffers/buffer.h"
#include "lisp_objects/data_locals.h"
#include "lisp_library/fns.h"
#include "lisp_eval/module.h"
#include "lisp_eval/closure_body.h"
#include "lisp_eval/bytecode.h"

// ---- Signalling functions ----

void
wrong_type_argument (lisp_value predicate, lisp_value value)
{
  xsignal2 (Qwrong_type_argument, predicate, value);
}

void
args_out_of_range (lisp_value a1, lisp_value a2)
{
  xsignal2 (Qargs_out_of_range, a1, a2);
}

void
args_out_of_range_3 (lisp_value a1, lisp_value a2, lisp_value a3)
{
  xsignal3 (Qargs_out_of_range, a1, a2, a3);
}

void
circular_list (lisp_value list)
{
  xsignal1 (Qcircular_list, list);
}

void
wrong_length_argument (lisp_value a1, lisp_value a2, lisp_value a3)
{
  lisp_value size1 = make_fixnum (bool_vector_size (a1));
  lisp_value size2 = make_fixnum (bool_vector_size (a2));
  if (NILP (a3))
    xsignal2 (Qwrong_length_argument, size1, size2);
  xsignal3 (Qwrong_length_argument, size1, size2, make_fixnum (bool_vector_size (a3)));
}

void
not_number_or_marker (lisp_value x)
{
  wrong_type_argument (Qnumber_or_marker_p, x);
}

void
pure_write_error (lisp_value obj)
{
  xsignal2 (Qerror, build_string ("Attempt to modify read-only object"), obj);
}

// Signal that WRONG is none of the symbols of CHOICE: "One of A, B or C
// should be specified".
void
wrong_choice (lisp_value choice, lisp_value wrong)
{
  specpdl_ref count = SPECPDL_INDEX ();
  ptrdiff_t n = 0;
  for (lisp_value tail = choice; CONSP (tail); tail = XCDR (tail))
    n++;
  ptrdiff_t npieces = 2 * n + 1;
  // The pieces live on the machine stack up to the usual allowance.
  lisp_value *pieces
    = (npieces * ptrdiff_t (sizeof (lisp_value)) <= 16384
       ? static_cast<lisp_value *> (alloca (npieces * sizeof (lisp_value)))
       : static_cast<lisp_value *> (record_xmalloc (npieces * sizeof (lisp_value))));
  ptrdiff_t i = 0;
  pieces[i++] = build_string ("One of ");
  ptrdiff_t k = 0;
  for (lisp_value tail = choice; CONSP (tail); tail = XCDR (tail), k++)
    {
      if (k > 0)
        pieces[i++] = build_string (k == n - 1 ? " or " : ", ");
      pieces[i++] = SYMBOL_NAME (XCAR (tail));
    }
  pieces[i++] = build_string (" should be specified");
  lisp_value msg = Fconcat (i, pieces);
  unbind_to (count, Qnil);
  xsignal2 (Qerror, msg, wrong);
}

void
wrong_range (lisp_value min, lisp_value max, lisp_value wrong)
{
  lisp_value pieces[] = { build_string ("Value should be from "), Fnumber_to_string (min),
                          build_string (" to "), Fnumber_to_string (max) };
  xsignal2 (Qerror, Fconcat (4, pieces), wrong);
}

// ---- Identity ----

bool
slow_eq (lisp_value a, lisp_value b)
{
  if (SYMBOL_WITH_POS_P (a))
    a = XSYMBOL_WITH_POS (a)->sym;
  if (SYMBOL_WITH_POS_P (b))
    b = XSYMBOL_WITH_POS (b)->sym;
  return a == b;
}

DEFUN ("eq", Feq, Seq, 2, 2, 0,
       doc: /* Return t if the two args are the same Lisp object.  */)
  (lisp_value obj1, lisp_value obj2)
{
  return EQ (obj1, obj2) ? Qt : Qnil;
}

DEFUN ("null", Fnull, Snull, 1, 1, 0,
       doc: /* Return t if OBJECT is nil, and return nil otherwise.  */)
  (lisp_value object)
{
  return NILP (object) ? Qt : Qnil;
}

// ---- Type names ----

DEFUN ("cl-type-of", Fcl_type_of, Scl_type_of, 1, 1, 0,
       doc: /* Return a symbol representing the type of OBJECT.  */)
  (lisp_value object)
{
  switch (XTYPE (object))
    {
    case Lisp_Int0:
    case Lisp_Int1:
      return Qfixnum;
    case Lisp_Symbol:
      return NILP (object) ? Qnull : EQ (object, Qt) ? Qboolean : Qsymbol;
    case Lisp_String:
      return Qstring;
    case Lisp_Cons:
      return Qcons;
    case Lisp_Float:
      return Qfloat;
    case Lisp_Vectorlike:
      switch (PSEUDOVECTOR_TYPE (XVECTORLIKE (object)))
        {
        case PVEC_NORMAL_VECTOR: return Qvector;
        case PVEC_BIGNUM: return Qbignum;
        case PVEC_MARKER: return Qmarker;
        case PVEC_OVERLAY: return Qoverlay;
        case PVEC_FINALIZER: return Qfinalizer;
        case PVEC_SYMBOL_WITH_POS: return Qsymbol_with_pos;
        case PVEC_USER_PTR: return Quser_ptr;
        case PVEC_PROCESS: return Qprocess;
        case PVEC_FRAME: return Qframe;
        case PVEC_WINDOW: return Qwindow;
        case PVEC_BOOL_VECTOR: return Qbool_vector;
        case PVEC_BUFFER: return Qbuffer;
        case PVEC_HASH_TABLE: return Qhash_table;
        case PVEC_OBARRAY: return Qobarray;
        case PVEC_TERMINAL: return Qterminal;
        case PVEC_WINDOW_CONFIGURATION: return Qwindow_configuration;
        case PVEC_SUBR:
          return SUBR_UNEVALLED_P (object) ? Qspecial_form : Qprimitive_function;
        case PVEC_XWIDGET: return Qxwidget;
        case PVEC_XWIDGET_VIEW: return Qxwidget_view;
        case PVEC_THREAD: return Qthread;
        case PVEC_MUTEX: return Qmutex;
        case PVEC_CONDVAR: return Qcondition_variable;
        case PVEC_MODULE_FUNCTION: return Qmodule_function;
        case PVEC_NATIVE_COMP_UNIT: return Qnative_comp_unit;
        case PVEC_TS_PARSER: return Qtreesit_parser;
        case PVEC_TS_NODE: return Qtreesit_node;
        case PVEC_TS_COMPILED_QUERY: return Qtreesit_compiled_query;
        case PVEC_SQLITE: return Qsqlite;
        case PVEC_CLOSURE:
          return (CONSP (AREF (object, CLOSURE_CODE))
                  ? Qinterpreted_function : Qbyte_code_function);
        case PVEC_CHAR_TABLE: return Qchar_table;
        case PVEC_SUB_CHAR_TABLE: return Qsub_char_table;
        case PVEC_RECORD:
          {
            lisp_value t = AREF (object, 0);
            if (RECORDP (t) && ASIZE (t) > 1)
              return AREF (t, 1);   // a class descriptor names the type
            return t;
          }
        case PVEC_FONT:
          switch (ASIZE (object))
            {
            case 13: return Qfont_spec;
            case 14: return Qfont_entity;
            case 17: return Qfont_object;
            default: tolva_abort ();
            }
        case PVEC_FREE:
        case PVEC_MISC_PTR:
        case PVEC_MODULE_GLOBAL_REF:
          tolva_abort ();
        }
      tolva_abort ();
    default:
      tolva_abort ();
    }
}

DEFUN ("type-of", Ftype_of, Stype_of, 1, 1, 0,
       doc: /* Return a symbol representing the type of OBJECT.  */)
  (lisp_value object)
{
  if (SYMBOL_WITH_POS_P (object) && symbols_with_pos_enabled)
    return Qsymbol;
  if (INTEGERP (object))
    return Qinteger;
  if (SUBRP (object))
    return Qsubr;
  if (BARE_SYMBOL_P (object))
    return Qsymbol;
  return Fcl_type_of (object);
}

// ---- Predicates ----

static inline lisp_value
bool_to_lisp (bool b)
{
  return b ? Qt : Qnil;
}

#define DEFPRED(lname, fname, sname, test)                                    \
  DEFUN (lname, fname, sname, 1, 1, 0, doc: /* */) (lisp_value object)        \
  {                                                                           \
    return bool_to_lisp (test);                                               \
  }

DEFPRED ("consp", Fconsp, Sconsp, CONSP (object))
DEFPRED ("atom", Fatom, Satom, !CONSP (object))
DEFPRED ("listp", Flistp, Slistp, LISTP (object))
DEFPRED ("nlistp", Fnlistp, Snlistp, !LISTP (object))
DEFPRED ("symbolp", Fsymbolp, Ssymbolp, SYMBOLP (object))
DEFPRED ("bare-symbol-p", Fbare_symbol_p, Sbare_symbol_p, BARE_SYMBOL_P (object))
DEFPRED ("symbol-with-pos-p", Fsymbol_with_pos_p, Ssymbol_with_pos_p,
         SYMBOL_WITH_POS_P (object))
DEFPRED ("keywordp", Fkeywordp, Skeywordp,
         (SYMBOLP (object) && SREF (SYMBOL_NAME (object), 0) == ':'
          && XSYMBOL (object)->interned == SYMBOL_INTERNED_IN_INITIAL_OBARRAY))
DEFPRED ("stringp", Fstringp, Sstringp, STRINGP (object))
DEFPRED ("multibyte-string-p", Fmultibyte_string_p, Smultibyte_string_p,
         STRINGP (object) && STRING_MULTIBYTE (object))
DEFPRED ("vectorp", Fvectorp, Svectorp, VECTORP (object))
DEFPRED ("recordp", Frecordp, Srecordp, RECORDP (object))
DEFPRED ("char-table-p", Fchar_table_p, Schar_table_p, CHAR_TABLE_P (object))
DEFPRED ("bool-vector-p", Fbool_vector_p, Sbool_vector_p, BOOL_VECTOR_P (object))
DEFPRED ("bufferp", Fbufferp, Sbufferp, BUFFERP (object))
DEFPRED ("markerp", Fmarkerp, Smarkerp, MARKERP (object))
DEFPRED ("user-ptrp", Fuser_ptrp, Suser_ptrp, USER_PTRP (object))
DEFPRED ("subrp", Fsubrp, Ssubrp, SUBRP (object))
DEFPRED ("closurep", Fclosurep, Sclosurep, CLOSUREP (object))
DEFPRED ("module-function-p", Fmodule_function_p, Smodule_function_p,
         PSEUDOVECTORP (object, PVEC_MODULE_FUNCTION))
DEFPRED ("threadp", Fthreadp, Sthreadp, PSEUDOVECTORP (object, PVEC_THREAD))
DEFPRED ("mutexp", Fmutexp, Smutexp, PSEUDOVECTORP (object, PVEC_MUTEX))
DEFPRED ("condition-variable-p", Fcondition_variable_p, Scondition_variable_p,
         PSEUDOVECTORP (object, PVEC_CONDVAR))
DEFPRED ("vector-or-char-table-p", Fvector_or_char_table_p, Svector_or_char_table_p,
         VECTORP (object) || CHAR_TABLE_P (object))
DEFPRED ("arrayp", Farrayp, Sarrayp,
         VECTORP (object) || STRINGP (object) || CHAR_TABLE_P (object)
         || BOOL_VECTOR_P (object))
DEFPRED ("sequencep", Fsequencep, Ssequencep,
         LISTP (object) || VECTORP (object) || STRINGP (object)
         || CHAR_TABLE_P (object) || BOOL_VECTOR_P (object))
DEFPRED ("byte-code-function-p", Fbyte_code_function_p, Sbyte_code_function_p,
         CLOSUREP (object) && STRINGP (AREF (object, CLOSURE_CODE)))
DEFPRED ("interpreted-function-p", Finterpreted_function_p, Sinterpreted_function_p,
         CLOSUREP (object) && CONSP (AREF (object, CLOSURE_CODE)))
DEFPRED ("char-or-string-p", Fchar_or_string_p, Schar_or_string_p,
         STRINGP (object) || CHARACTERP (object))
DEFPRED ("integerp", Fintegerp, Sintegerp, INTEGERP (object))
DEFPRED ("natnump", Fnatnump, Snatnump,
         FIXNATP (object) || (BIGNUMP (object) && mpz_sgn (XBIGNUM (object)->value) > 0))
DEFPRED ("numberp", Fnumberp, Snumberp, NUMBERP (object))
DEFPRED ("floatp", Ffloatp, Sfloatp, FLOATP (object))
DEFPRED ("fixnump", Ffixnump, Sfixnump, FIXNUMP (object))
DEFPRED ("bignump", Fbignump, Sbignump, BIGNUMP (object))
DEFPRED ("integer-or-marker-p", Finteger_or_marker_p, Sinteger_or_marker_p,
         INTEGERP (object) || MARKERP (object))
DEFPRED ("number-or-marker-p", Fnumber_or_marker_p, Snumber_or_marker_p,
         NUMBERP (object) || MARKERP (object))

// ---- Conses ----

DEFUN ("car", Fcar, Scar, 1, 1, 0,
       doc: /* Return the car of LIST.  If LIST is nil, return nil.  */)
  (lisp_value list)
{
  if (CONSP (list))
    return XCAR (list);
  if (NILP (list))
    return Qnil;
  wrong_type_argument (Qlistp, list);
}

DEFUN ("cdr", Fcdr, Scdr, 1, 1, 0,
       doc: /* Return the cdr of LIST.  If LIST is nil, return nil.  */)
  (lisp_value list)
{
  if (CONSP (list))
    return XCDR (list);
  if (NILP (list))
    return Qnil;
  wrong_type_argument (Qlistp, list);
}

DEFUN ("car-safe", Fcar_safe, Scar_safe, 1, 1, 0,
       doc: /* Return the car of OBJECT if it is a cons cell, or else nil.  */)
  (lisp_value object)
{
  return CONSP (object) ? XCAR (object) : Qnil;
}

DEFUN ("cdr-safe", Fcdr_safe, Scdr_safe, 1, 1, 0,
       doc: /* Return the cdr of OBJECT if it is a cons cell, or else nil.  */)
  (lisp_value object)
{
  return CONSP (object) ? XCDR (object) : Qnil;
}

DEFUN ("setcar", Fsetcar, Ssetcar, 2, 2, 0,
       doc: /* Set the car of CELL to be NEWCAR.  Returns NEWCAR.  */)
  (lisp_value cell, lisp_value newcar)
{
  CHECK_CONS (cell);
  if (PURE_P (XCONS (cell)))
    pure_write_error (cell);
  XSETCAR (cell, newcar);
  return newcar;
}

DEFUN ("setcdr", Fsetcdr, Ssetcdr, 2, 2, 0,
       doc: /* Set the cdr of CELL to be NEWCDR.  Returns NEWCDR.  */)
  (lisp_value cell, lisp_value newcdr)
{
  CHECK_CONS (cell);
  if (PURE_P (XCONS (cell)))
    pure_write_error (cell);
  XSETCDR (cell, newcdr);
  return newcdr;
}

// ---- Symbol values ----

// The value of the native variable that FWD describes.
lisp_value
do_symval_forwarding (const lisp_fwd *fwd)
{
  switch (fwd->type)
    {
    case fwd_int:
      return make_int (*fwd->u.intvar);
    case fwd_bool:
      return bool_to_lisp (*fwd->u.boolvar);
    case fwd_lisp:
      return *fwd->u.objvar;
    case fwd_buffer_slot:
      // Per-buffer variables: the slot of the current buffer.
      return buffer_slot_fwd_value (fwd);
    case fwd_kboard_slot:
      return *kboard_slot (current_kboard, fwd);
    default:
      tolva_abort ();
    }
}

// Store NEWVAL into the native variable that FWD describes.
void
store_symval_forwarding (const lisp_fwd *fwd, lisp_value newval)
{
  switch (fwd->type)
    {
    case fwd_int:
      CHECK_INTEGER (newval);
      if (FIXNUMP (newval))
        *fwd->u.intvar = XFIXNUM (newval);
      else if (mpz_fits_slong_p (XBIGNUM (newval)->value))
        *fwd->u.intvar = mpz_get_si (XBIGNUM (newval)->value);
      else
        xsignal1 (Qoverflow_error, newval);
      break;
    case fwd_bool:
      *fwd->u.boolvar = !NILP (newval);
      break;
    case fwd_lisp:
      *fwd->u.objvar = newval;
      break;
    case fwd_buffer_slot:
      // Per-buffer variables: checked, then stored in the current buffer.
      store_buffer_slot_fwd (fwd, newval, nullptr);
      break;
    case fwd_kboard_slot:
      *kboard_slot (current_kboard, fwd) = newval;
      break;
    default:
      tolva_abort ();
    }
}

// The symbol at the end of SYM's chain of variable aliases.
lisp_symbol *
indirect_variable (lisp_symbol *sym)
{
  while (sym->redirect == SYMBOL_VARALIAS)
    sym = sym->val.alias;
  return sym;
}

// ---- Localized (buffer-local) bindings ----

// Make the current buffer's binding of SYM the loaded one.
void
swap_in_symval_forwarding (lisp_symbol *sym, buffer_local_binding *blv)
{
  lisp_value buf = current_buffer ? make_lisp_buffer (current_buffer) : Qnil;
  if (EQ (blv->loaded_buffer, buf) && !NILP (buf))
    return;
  if (blv->forward)
    XSETCDR (blv->loaded_cell, do_symval_forwarding (blv->forward));
  lisp_value cell = (current_buffer
                     ? assq_no_quit (make_lisp_symbol (sym), current_buffer->local_var_alist)
                     : Qnil);
  blv->loaded_buffer = buf;
  blv->loaded_is_local = !NILP (cell);
  blv->loaded_cell = NILP (cell) ? blv->default_cell : cell;
  if (blv->forward)
    store_symval_forwarding (blv->forward, XCDR (blv->loaded_cell));
}

// Unload SYM's loaded binding: its native value goes back into the
// binding it came from and the default becomes the loaded one.
void
swap_in_global_binding (lisp_symbol *sym)
{
  buffer_local_binding *blv = sym->val.blv;
  if (blv->forward)
    XSETCDR (blv->loaded_cell, do_symval_forwarding (blv->forward));
  blv->loaded_cell = blv->default_cell;
  if (blv->forward)
    store_symval_forwarding (blv->forward, XCDR (blv->default_cell));
  blv->loaded_buffer = Qnil;
  blv->loaded_is_local = false;
}

static lisp_value
localized_value (lisp_symbol *sym)
{
  buffer_local_binding *blv = sym->val.blv;
  // The common case: the binding of the current buffer is loaded.
  if (__builtin_expect (current_buffer != nullptr
                        && EQ (blv->loaded_buffer, make_lisp_buffer (current_buffer)), true))
    return blv->forward ? do_symval_forwarding (blv->forward) : XCDR (blv->loaded_cell);
  swap_in_symval_forwarding (sym, blv);
  return blv->forward ? do_symval_forwarding (blv->forward) : XCDR (blv->loaded_cell);
}

// The value of SYMBOL, or Qunbound when it is void.
lisp_value
find_symbol_value (lisp_value symbol)
{
  CHECK_SYMBOL (symbol);
  lisp_symbol *sym = indirect_variable (XSYMBOL (symbol));
  switch (sym->redirect)
    {
    case SYMBOL_PLAINVAL:
      return sym->val.value;
    case SYMBOL_FORWARDED:
      return do_symval_forwarding (sym->val.fwd);
    case SYMBOL_LOCALIZED:
      return localized_value (sym);
    default:
      tolva_abort ();
    }
}

// Refuse to change the constant SYMBOL to NEWVAL, except a keyword set to
// its own value, which is silently allowed.  Return whether to go on.
static bool
check_constant_write (lisp_value symbol, lisp_value newval)
{
  if (!NILP (Fkeywordp (symbol)) && EQ (newval, Fsymbol_value (symbol)))
    return false;
  xsignal1 (Qsetting_constant, symbol);
}

// The operation a watcher is told of for a store with BINDFLAG.
static lisp_value
watch_operation (lisp_value newval, set_internal_bind bindflag)
{
  switch (bindflag)
    {
    case SET_INTERNAL_BIND:
      return Qlet;
    case SET_INTERNAL_UNBIND:
      return Qunlet;
    default:
      return BASE_EQ (newval, Qunbound) ? Qmakunbound : Qset;
    }
}

// Refuse a value that the native variable FWD (null for none) cannot
// hold, before any binding changes, so that a binding's cells and the
// native value stay in step.
static void
check_native_value (const lisp_fwd *fwd, lisp_value value)
{
  if (fwd && fwd->type == fwd_int)
    {
      CHECK_INTEGER (value);
      if (!FIXNUMP (value) && !mpz_fits_slong_p (XBIGNUM (value)->value))
        xsignal1 (Qoverflow_error, value);
    }
}

// Store NEWVAL into the localized variable SYM in WHERE (nil: the
// current buffer).
static void
set_localized (lisp_symbol *sym, lisp_value newval, lisp_value where,
               set_internal_bind bindflag)
{
  buffer_local_binding *blv = sym->val.blv;
  if (BASE_EQ (newval, Qunbound) && blv->forward)
    error ("Built-in variables may not be unbound");
  check_native_value (blv->forward, newval);
  if (NILP (where))
    where = current_buffer ? make_lisp_buffer (current_buffer) : Qnil;
  if (!EQ (blv->loaded_buffer, where) || EQ (blv->loaded_cell, blv->default_cell)
      || NILP (where))
    {
      if (blv->forward)
        XSETCDR (blv->loaded_cell, do_symval_forwarding (blv->forward));
      lisp_value symbol = make_lisp_symbol (sym);
      lisp_value cell = (BUFFERP (where)
                         ? assq_no_quit (symbol, XBUFFER (where)->local_var_alist) : Qnil);
      blv->loaded_buffer = where;
      blv->loaded_is_local = true;
      if (NILP (cell))
        {
          if (bindflag == SET_INTERNAL_SET && blv->local_if_set && BUFFERP (where)
              && !let_shadows_buffer_binding_p (sym))
            {
              // The variable becomes local in WHERE, starting from the
              // default.
              cell = Fcons (symbol, XCDR (blv->default_cell));
              struct buffer *b = XBUFFER (where);
              b->local_var_alist = Fcons (cell, b->local_var_alist);
            }
          else
            {
              blv->loaded_is_local = false;
              cell = blv->default_cell;
            }
        }
      blv->loaded_cell = cell;
    }
  XSETCDR (blv->loaded_cell, newval);
  if (blv->forward)
    {
      // The native variable holds the loaded binding's value; native
      // code reads it directly, so it goes back to the current buffer's.
      store_symval_forwarding (blv->forward, newval);
      if (current_buffer && !EQ (where, make_lisp_buffer (current_buffer)))
        swap_in_symval_forwarding (sym, blv);
    }
}

void
set_internal (lisp_value symbol, lisp_value newval, lisp_value where,
              set_internal_bind bindflag)
{
  CHECK_SYMBOL (symbol);
  lisp_symbol *sym = XSYMBOL (symbol);
  switch (sym->trapped_write)
    {
    case SYMBOL_NOWRITE:
      if (!check_constant_write (symbol, newval))
        return;
      break;
    case SYMBOL_TRAPPED_WRITE:
      if (bindflag != SET_INTERNAL_THREAD_SWITCH)
        notify_variable_watchers (symbol, BASE_EQ (newval, Qunbound) ? Qnil : newval,
                                  watch_operation (newval, bindflag), where);
      break;
    default:
      break;
    }
  sym = indirect_variable (sym);
  switch (sym->redirect)
    {
    case SYMBOL_PLAINVAL:
      sym->val.value = newval;
      return;
    case SYMBOL_LOCALIZED:
      set_localized (sym, newval, where, bindflag);
      return;
    case SYMBOL_FORWARDED:
      if (BASE_EQ (newval, Qunbound))
        error ("Built-in variables may not be unbound");
      if (sym->val.fwd->type == fwd_buffer_slot)
        {
          // Per-buffer variables: local-flag rules, in WHERE's slot.
          set_buffer_slot_internal (make_lisp_symbol (sym), sym->val.fwd, newval, where,
                                    bindflag);
          return;
        }
      store_symval_forwarding (sym->val.fwd, newval);
      return;
    default:
      tolva_abort ();
    }
}

lisp_value
default_value (lisp_value symbol)
{
  CHECK_SYMBOL (symbol);
  lisp_symbol *sym = indirect_variable (XSYMBOL (symbol));
  switch (sym->redirect)
    {
    case SYMBOL_PLAINVAL:
      return sym->val.value;
    case SYMBOL_FORWARDED:
      // Per-buffer variables: the slot of buffer_defaults.
      if (sym->val.fwd->type == fwd_buffer_slot)
        return buffer_slot_default (sym->val.fwd);
      return do_symval_forwarding (sym->val.fwd);
    case SYMBOL_LOCALIZED:
      {
        buffer_local_binding *blv = sym->val.blv;
        // A forwarded default that is loaded lives in native storage.
        if (blv->forward && EQ (blv->loaded_cell, blv->default_cell))
          return do_symval_forwarding (blv->forward);
        return XCDR (blv->default_cell);
      }
    default:
      tolva_abort ();
    }
}

void
set_default_internal (lisp_value symbol, lisp_value value, set_internal_bind bindflag,
                      struct kboard *where)
{
  CHECK_SYMBOL (symbol);
  lisp_symbol *sym = XSYMBOL (symbol);
  if (sym->trapped_write == SYMBOL_NOWRITE && !check_constant_write (symbol, value))
    return;
  // A plain variable is notified by the set_internal below.
  if (sym->trapped_write == SYMBOL_TRAPPED_WRITE && bindflag != SET_INTERNAL_THREAD_SWITCH
      && indirect_variable (sym)->redirect != SYMBOL_PLAINVAL)
    notify_variable_watchers (symbol, value, Qset_default, Qnil);
  sym = indirect_variable (sym);
  if (sym->redirect == SYMBOL_LOCALIZED)
    {
      buffer_local_binding *blv = sym->val.blv;
      check_native_value (blv->forward, value);
      XSETCDR (blv->default_cell, value);
      if (blv->forward && EQ (blv->loaded_cell, blv->default_cell))
        store_symval_forwarding (blv->forward, value);
      return;
    }
  // Per-buffer variables: buffer_defaults and every buffer without a
  // local value.
  if (sym->redirect == SYMBOL_FORWARDED && sym->val.fwd->type == fwd_buffer_slot)
    {
      set_buffer_slot_default (sym->val.fwd, value);
      return;
    }
  // Per-keyboard variables: WHERE's slot, else the current keyboard's.
  if (sym->redirect == SYMBOL_FORWARDED && sym->val.fwd->type == fwd_kboard_slot && where)
    {
      *kboard_slot (where, sym->val.fwd) = value;
      return;
    }
  switch (sym->redirect)
    {
    case SYMBOL_PLAINVAL:
    case SYMBOL_FORWARDED:
      set_internal (make_lisp_symbol (sym), value, Qnil, bindflag);
      return;
    default:
      tolva_abort ();
    }
}

DEFUN ("symbol-value", Fsymbol_value, Ssymbol_value, 1, 1, 0,
       doc: /* Return SYMBOL's value.  Error if that is void.  */)
  (lisp_value symbol)
{
  lisp_value val = find_symbol_value (symbol);
  if (BASE_EQ (val, Qunbound))
    xsignal1 (Qvoid_variable, symbol);
  return val;
}

DEFUN ("set", Fset, Sset, 2, 2, 0,
       doc: /* Set SYMBOL's value to NEWVAL, and return NEWVAL.  */)
  (lisp_value symbol, lisp_value newval)
{
  set_internal (symbol, newval, Qnil, SET_INTERNAL_SET);
  return newval;
}

DEFUN ("boundp", Fboundp, Sboundp, 1, 1, 0,
       doc: /* Return t if SYMBOL's value is not void.  */)
  (lisp_value symbol)
{
  CHECK_SYMBOL (symbol);
  lisp_symbol *sym = indirect_variable (XSYMBOL (symbol));
  switch (sym->redirect)
    {
    case SYMBOL_PLAINVAL:
      return bool_to_lisp (!BASE_EQ (sym->val.value, Qunbound));
    case SYMBOL_FORWARDED:
      return Qt;
    case SYMBOL_LOCALIZED:
      if (sym->val.blv->forward)
        return Qt;
      return bool_to_lisp (!BASE_EQ (localized_value (sym), Qunbound));
    default:
      tolva_abort ();
    }
}

DEFUN ("makunbound", Fmakunbound, Smakunbound, 1, 1, 0,
       doc: /* Empty out the value cell of SYMBOL, making it void as a variable.  */)
  (lisp_value symbol)
{
  CHECK_SYMBOL (symbol);
  if (SYMBOL_CONSTANT_P (symbol))
    xsignal1 (Qsetting_constant, symbol);
  set_internal (symbol, Qunbound, Qnil, SET_INTERNAL_SET);
  return symbol;
}

DEFUN ("default-value", Fdefault_value, Sdefault_value, 1, 1, 0,
       doc: /* Return SYMBOL's default value.  */)
  (lisp_value symbol)
{
  lisp_value value = default_value (symbol);
  if (BASE_EQ (value, Qunbound))
    xsignal1 (Qvoid_variable, symbol);
  return value;
}

DEFUN ("default-boundp", Fdefault_boundp, Sdefault_boundp, 1, 1, 0,
       doc: /* Return t if SYMBOL has a non-void default value.  */)
  (lisp_value symbol)
{
  return bool_to_lisp (!BASE_EQ (default_value (symbol), Qunbound));
}

DEFUN ("set-default", Fset_default, Sset_default, 2, 2, 0,
       doc: /* Set SYMBOL's default value to VALUE, and return VALUE.  */)
  (lisp_value symbol, lisp_value value)
{
  set_default_internal (symbol, value, SET_INTERNAL_SET, nullptr);
  return value;
}

DEFUN ("indirect-variable", Findirect_variable, Sindirect_variable, 1, 1, 0,
       doc: /* Return the variable at the end of OBJECT's variable chain.  */)
  (lisp_value object)
{
  if (SYMBOLP (object))
    return make_lisp_symbol (indirect_variable (XSYMBOL (object)));
  return object;
}

// ---- Function cells and property lists ----

DEFUN ("symbol-name", Fsymbol_name, Ssymbol_name, 1, 1, 0,
       doc: /* Return SYMBOL's name, a string.  */)
  (lisp_value symbol)
{
  CHECK_SYMBOL (symbol);
  return SYMBOL_NAME (symbol);
}

DEFUN ("symbol-function", Fsymbol_function, Ssymbol_function, 1, 1, 0,
       doc: /* Return SYMBOL's function definition, or nil if that is void.  */)
  (lisp_value symbol)
{
  CHECK_SYMBOL (symbol);
  return XSYMBOL (symbol)->function;
}

DEFUN ("symbol-plist", Fsymbol_plist, Ssymbol_plist, 1, 1, 0,
       doc: /* Return SYMBOL's property list.  */)
  (lisp_value symbol)
{
  CHECK_SYMBOL (symbol);
  return XSYMBOL (symbol)->plist;
}

DEFUN ("setplist", Fsetplist, Ssetplist, 2, 2, 0,
       doc: /* Set SYMBOL's property list to NEWPLIST, and return NEWPLIST.  */)
  (lisp_value symbol, lisp_value newplist)
{
  CHECK_SYMBOL (symbol);
  XSYMBOL (symbol)->plist = newplist;
  return newplist;
}

DEFUN ("fboundp", Ffboundp, Sfboundp, 1, 1, 0,
       doc: /* Return t if SYMBOL's function definition is not void.  */)
  (lisp_value symbol)
{
  CHECK_SYMBOL (symbol);
  return bool_to_lisp (!NILP (XSYMBOL (symbol)->function));
}

DEFUN ("fmakunbound", Ffmakunbound, Sfmakunbound, 1, 1, 0,
       doc: /* Make SYMBOL's function definition be void.  Return SYMBOL.  */)
  (lisp_value symbol)
{
  CHECK_SYMBOL (symbol);
  if (NILP (symbol) || EQ (symbol, Qt))
    xsignal1 (Qsetting_constant, symbol);
  bc_function_cell_changing (symbol);
  XSYMBOL (symbol)->function = Qnil;
  note_function_cell_change ();
  return symbol;
}

DEFUN ("fset", Ffset, Sfset, 2, 2, 0,
       doc: /* Set SYMBOL's function definition to DEFINITION, and return DEFINITION.  */)
  (lisp_value symbol, lisp_value definition)
{
  CHECK_SYMBOL (symbol);
  if (NILP (symbol) && !NILP (definition))
    xsignal1 (Qsetting_constant, symbol);
  // Keep chains of function cells free of cycles.
  for (lisp_value s = definition; SYMBOLP (s) && !NILP (s); s = XSYMBOL (s)->function)
    if (EQ (s, symbol))
      xsignal1 (Qcyclic_function_indirection, symbol);
  bc_function_cell_changing (symbol);
  XSYMBOL (symbol)->function = definition;
  note_function_cell_change ();
  return definition;
}

// The tail of PLIST whose car is PROP, or nil.
static lisp_value
plist_member_eq (lisp_value plist, lisp_value prop)
{
  for (lisp_value tail = plist; CONSP (tail); tail = XCDR (tail))
    {
      if (EQ (XCAR (tail), prop))
        return tail;
      tail = XCDR (tail);
      if (!CONSP (tail))
        break;
    }
  return Qnil;
}

// Record that SYMBOL's definition OLDDEF is being replaced by the file
// being loaded (nil for none).
static void
add_to_function_history (lisp_value symbol, lisp_value olddef)
{
  lisp_value past = Fget (symbol, Qfunction_history);
  lisp_value file = Qnil;
  lisp_value list = find_symbol_value (Qcurrent_load_list);
  if (!BASE_EQ (list, Qunbound))
    {
      // The file is the last element; a cycle ends the walk.
      lisp_value tortoise = list;
      bool step = false;
      for (lisp_value tail = list; CONSP (tail); tail = XCDR (tail))
        {
          if (NILP (XCDR (tail)) && STRINGP (XCAR (tail)))
            file = XCAR (tail);
          if (step)
            tortoise = XCDR (tortoise);
          step = !step;
          if (BASE_EQ (XCDR (tail), tortoise))
            break;
        }
    }
  lisp_value tem = plist_member_eq (past, file);
  if (!NILP (tem))
    {
      // The same file replaced it before: unloading it should go back to
      // the definition it replaced then.
      if (BASE_EQ (tem, past))
        return;
      lisp_value ptem = past;
      while (CONSP (ptem) && CONSP (XCDR (ptem)) && !BASE_EQ (XCDR (XCDR (ptem)), tem))
        ptem = XCDR (XCDR (ptem));
      if (CONSP (ptem) && CONSP (XCDR (ptem)))
        Fsetcdr (ptem, XCDR (tem));
    }
  Fput (symbol, Qfunction_history, Fcons (file, Fcons (olddef, past)));
}

// Make DEFINITION the function of SYMBOL, with load-history and
// function-history bookkeeping.
void
defalias (lisp_value symbol, lisp_value definition)
{
  bool autoload = CONSP (definition) && EQ (XCAR (definition), Qautoload);
  if (initialized && !autoload)
    {
      lisp_value list = find_symbol_value (Qcurrent_load_list);
      Fset (Qcurrent_load_list,
            Fcons (Fcons (Qdefun, symbol), BASE_EQ (list, Qunbound) ? Qnil : list));
    }
  lisp_value olddef = XSYMBOL (symbol)->function;
  if (!NILP (olddef))
    {
      if (!NILP (Vautoload_queue))
        Vautoload_queue = Fcons (symbol, Vautoload_queue);
      add_to_function_history (symbol, olddef);
    }
  lisp_value hook = Fget (symbol, Qdefalias_fset_function);
  if (!NILP (hook))
    call2 (hook, symbol, definition);
  else
    Ffset (symbol, definition);
}

DEFUN ("defalias", Fdefalias, Sdefalias, 2, 3, 0,
       doc: /* Set SYMBOL's function definition to DEFINITION.
Optional third arg DOCSTRING specifies the documentation string for SYMBOL.
Return SYMBOL.  */)
  (lisp_value symbol, lisp_value definition, lisp_value docstring)
{
  CHECK_SYMBOL (symbol);
  if (!NILP (Vpurify_flag)
      && !(CONSP (definition) && EQ (XCAR (definition), Qkeymap)))
    definition = Fpurecopy (definition);
  defalias (symbol, definition);
  if (!NILP (docstring))
    Fput (symbol, Qfunction_documentation, docstring);
  return symbol;
}

// Follow the function cells of symbols starting at OBJECT.
lisp_value
indirect_function (lisp_value object)
{
  while (SYMBOLP (object) && !NILP (object))
    object = XSYMBOL (object)->function;
  return object;
}

DEFUN ("indirect-function", Findirect_function, Sindirect_function, 1, 2, 0,
       doc: /* Return the function at the end of OBJECT's function chain.  */)
  (lisp_value object, lisp_value noerror)
{
  return indirect_function (object);
}

DEFUN ("subr-arity", Fsubr_arity, Ssubr_arity, 1, 1, 0,
       doc: /* Return minimum and maximum number of args allowed for SUBR.  */)
  (lisp_value subr)
{
  CHECK_TYPE (SUBRP (subr), Qsubrp, subr);
  int16_t min = XSUBR (subr)->min_args, max = XSUBR (subr)->max_args;
  return Fcons (make_fixnum (min),
                max == MANY ? Qmany : max == UNEVALLED ? Qunevalled : make_fixnum (max));
}

DEFUN ("subr-name", Fsubr_name, Ssubr_name, 1, 1, 0,
       doc: /* Return name of subroutine SUBR.  */)
  (lisp_value subr)
{
  CHECK_TYPE (SUBRP (subr), Qsubrp, subr);
  return build_string (XSUBR (subr)->symbol_name);
}

DEFUN ("subr-type", Fsubr_type, Ssubr_type, 1, 1, 0,
       doc: /* Return the type of SUBR; nil without native compilation.  */)
  (lisp_value subr)
{
  CHECK_TYPE (SUBRP (subr), Qsubrp, subr);
  return Qnil;
}

DEFUN ("subr-native-lambda-list", Fsubr_native_lambda_list, Ssubr_native_lambda_list,
       1, 1, 0,
       doc: /* Return the lambda list of SUBR; t without native compilation.  */)
  (lisp_value subr)
{
  CHECK_TYPE (SUBRP (subr), Qsubrp, subr);
  return Qt;
}

DEFUN ("native-comp-function-p", Fnative_comp_function_p, Snative_comp_function_p, 1, 1, 0,
       doc: /* Return t if OBJECT is a natively compiled function; never here.  */)
  (lisp_value object)
{
  return Qnil;
}

bool
VALID_DOCSTRING_P (lisp_value doc)
{
  return (FIXNUMP (doc) || STRINGP (doc)
          || (CONSP (doc) && STRINGP (XCAR (doc)) && FIXNUMP (XCDR (doc))));
}

// The interactive forms of primitives read so far, (SUBR . FORM).
static lisp_value subr_interactive_forms;

// Resolve CMD's symbols for interactive-form and command-modes: the
// property PROP of a symbol on the way, or the definition reached.
static lisp_value
command_property_or_definition (lisp_value cmd, lisp_value prop, bool *found)
{
  *found = false;
  while (SYMBOLP (cmd) && !NILP (cmd))
    {
      lisp_value tem = Fget (cmd, prop);
      if (!NILP (tem))
        {
          *found = true;
          return tem;
        }
      cmd = XSYMBOL (cmd)->function;
    }
  return cmd;
}

DEFUN ("interactive-form", Finteractive_form, Sinteractive_form, 1, 1, 0,
       doc: /* Return the interactive form of CMD or nil if none.  */)
  (lisp_value cmd)
{
  if (NILP (indirect_function (cmd)))
    return Qnil;
  for (;;)
    {
      bool found;
      lisp_value fun = command_property_or_definition (cmd, Qinteractive_form, &found);
      if (found)
        return fun;
      if (SUBRP (fun))
        {
          const char *spec = XSUBR (fun)->intspec;
          if (!spec)
            return Qnil;
          if (*spec != '(')
            return list2 (Qinteractive, build_string (spec));
          // Commands run by the thousand through call-interactively: a
          // primitive's form is read once and kept.
          lisp_value known = Fassq (fun, subr_interactive_forms);
          if (CONSP (known))
            return list2 (Qinteractive, XCDR (known));
          lisp_value form = Fcar (Fread_from_string (build_string (spec), Qnil, Qnil));
          subr_interactive_forms = Fcons (Fcons (fun, form), subr_interactive_forms);
          return list2 (Qinteractive, form);
        }
      if (CLOSUREP (fun))
        {
          if (ASIZE (fun) > CLOSURE_INTERACTIVE)
            {
              lisp_value form = AREF (fun, CLOSURE_INTERACTIVE);
              return list2 (Qinteractive, VECTORP (form) ? AREF (form, 0) : form);
            }
          if (ASIZE (fun) > CLOSURE_DOC_STRING)
            {
              lisp_value doc = AREF (fun, CLOSURE_DOC_STRING);
              // A documentation slot holding something else marks an OClosure.
              if (!NILP (doc) && !VALID_DOCSTRING_P (doc)
                  && !NILP (Ffboundp (Qoclosure_interactive_form)))
                return call1 (Qoclosure_interactive_form, fun);
            }
          return Qnil;
        }
      if (PSEUDOVECTORP (fun, PVEC_MODULE_FUNCTION))
        return module_function_interactive_form (fun);
      if (CONSP (fun))
        {
          lisp_value funcar = XCAR (fun);
          if (EQ (funcar, Qautoload))
            {
              cmd = Fautoload_do_load (fun, cmd, Qnil);
              continue;
            }
          if (EQ (funcar, Qlambda))
            {
              for (lisp_value body = Fcdr_safe (XCDR (fun)); CONSP (body); body = XCDR (body))
                {
                  lisp_value form = XCAR (body);
                  if (CONSP (form) && EQ (XCAR (form), Qinteractive))
                    {
                      // Command modes follow the argument string; they are not part
                      // of the form returned.
                      if (CONSP (XCDR (form)) && !NILP (XCDR (XCDR (form))))
                        return list2 (Qinteractive, XCAR (XCDR (form)));
                      return form;
                    }
                }
            }
        }
      return Qnil;
    }
}

DEFUN ("command-modes", Fcommand_modes, Scommand_modes, 1, 1, 0,
       doc: /* Return the modes COMMAND is defined for.  */)
  (lisp_value command)
{
  if (NILP (indirect_function (command)))
    return Qnil;
  bool found;
  lisp_value fun = command_property_or_definition (command, Qcommand_modes, &found);
  if (found)
    return fun;
  if (SUBRP (fun))
    return XSUBR (fun)->command_modes;
  if (PSEUDOVECTORP (fun, PVEC_MODULE_FUNCTION))
    return module_function_command_modes (fun);
  if (CLOSUREP (fun))
    {
      if (ASIZE (fun) > CLOSURE_INTERACTIVE)
        {
          lisp_value form = AREF (fun, CLOSURE_INTERACTIVE);
          if (VECTORP (form))
            return AREF (form, 1);
        }
      return Qnil;
    }
  if (CONSP (fun))
    {
      lisp_value funcar = XCAR (fun);
      if (EQ (funcar, Qautoload))
        {
          lisp_value modes = Fcar_safe (Fcdr_safe (Fcdr_safe (Fcdr_safe (fun))));
          return CONSP (modes) ? modes : Qnil;
        }
      if (EQ (funcar, Qlambda))
        for (lisp_value body = Fcdr_safe (XCDR (fun)); CONSP (body); body = XCDR (body))
          {
            lisp_value form = XCAR (body);
            if (CONSP (form) && EQ (XCAR (form), Qinteractive))
              return Fcdr_safe (XCDR (form));
          }
    }
  return Qnil;
}

// ---- Symbols with position ----

DEFUN ("bare-symbol", Fbare_symbol, Sbare_symbol, 1, 1, 0,
       doc: /* Extract, if need be, the bare symbol from SYM.  */)
  (lisp_value sym)
{
  if (BARE_SYMBOL_P (sym))
    return sym;
  if (SYMBOL_WITH_POS_P (sym))
    return XSYMBOL_WITH_POS (sym)->sym;
  xsignal2 (Qwrong_type_argument, list2 (Qsymbolp, Qsymbol_with_pos_p), sym);
}

DEFUN ("symbol-with-pos-pos", Fsymbol_with_pos_pos, Ssymbol_with_pos_pos, 1, 1, 0,
       doc: /* Extract the position from the symbol with position SYMPOS.  */)
  (lisp_value sympos)
{
  CHECK_TYPE (SYMBOL_WITH_POS_P (sympos), Qsymbol_with_pos_p, sympos);
  return XSYMBOL_WITH_POS (sympos)->pos;
}

DEFUN ("remove-pos-from-symbol", Fremove_pos_from_symbol, Sremove_pos_from_symbol, 1, 1, 0,
       doc: /* If ARG is a symbol with position, return it without the position.  */)
  (lisp_value arg)
{
  return SYMBOL_WITH_POS_P (arg) ? XSYMBOL_WITH_POS (arg)->sym : arg;
}

DEFUN ("position-symbol", Fposition_symbol, Sposition_symbol, 2, 2, 0,
       doc: /* Make a new symbol with position.
SYM is a symbol, with or without position, the symbol to position.
POS, the position, is either a fixnum or a symbol with position.  */)
  (lisp_value sym, lisp_value pos)
{
  lisp_value bare = Fbare_symbol (sym);
  lisp_value position;
  if (FIXNUMP (pos))
    position = pos;
  else if (SYMBOL_WITH_POS_P (pos))
    position = XSYMBOL_WITH_POS (pos)->pos;
  else
    wrong_type_argument (Qfixnum_or_symbol_with_pos_p, pos);
  return build_symbol_with_pos (bare, position);
}

// ---- Registration ----

struct standard_error
{
  const char *name;
  const char *parent;     // nullptr for a root condition
  const char *message;
};

// The standard error symbols, in registration order (parents first).
static const standard_error standard_errors[] = {
  { "error", nullptr, "error" },
  { "quit", nullptr, "Quit" },
  { "minibuffer-quit", "quit", "Quit" },
  { "user-error", "error", "" },
  { "wrong-length-argument", "error", "Wrong length argument" },
  { "wrong-type-argument", "error", "Wrong type argument" },
  { "type-mismatch", "error", "Types do not match" },
  { "args-out-of-range", "error", "Args out of range" },
  { "void-function", "error", "Symbol's function definition is void" },
  { "cyclic-function-indirection", "error",
    "Symbol's chain of function indirections contains a loop" },
  { "cyclic-variable-indirection", "error",
    "Symbol's chain of variable indirections contains a loop" },
  { "circular-list", "error", "List contains a loop" },
  { "void-variable", "error", "Symbol's value as variable is void" },
  { "setting-constant", "error", "Attempt to set a constant symbol" },
  { "trapping-constant", "error", "Attempt to trap writes to a constant symbol" },
  { "invalid-read-syntax", "error", "Invalid read syntax" },
  { "invalid-function", "error", "Invalid function" },
  { "wrong-number-of-arguments", "error", "Wrong number of arguments" },
  { "no-catch", "error", "No catch for tag" },
  { "end-of-file", "error", "End of file during parsing" },
  { "arith-error", "error", "Arithmetic error" },
  { "beginning-of-buffer", "error", "Beginning of buffer" },
  { "end-of-buffer", "error", "End of buffer" },
  { "buffer-read-only", "error", "Buffer is read-only" },
  { "text-read-only", "buffer-read-only", "Text is read-only" },
  { "inhibited-interaction", "error", "User interaction while inhibited" },
  { "domain-error", "arith-error", "Arithmetic domain error" },
  { "range-error", "arith-error", "Arithmetic range error" },
  { "singularity-error", "domain-error", "Arithmetic singularity error" },
  { "overflow-error", "range-error", "Arithmetic overflow error" },
  { "underflow-error", "range-error", "Arithmetic underflow error" },
  { "recursion-error", "error", "Excessive recursive calling error" },
  { "excessive-lisp-nesting", "recursion-error",
    "Lisp nesting exceeds `max-lisp-eval-depth'" },
  { "excessive-variable-binding", "recursion-error",
    "Variable binding depth exceeds max-specpdl-size" },
};

static void
define_standard_errors (void)
{
  for (const standard_error &e : standard_errors)
    {
      lisp_value sym = intern_c_string (e.name);
      lisp_value parent_conditions
        = e.parent ? Fget (intern_c_string (e.parent), Qerror_conditions) : Qnil;
      // The chains of the three arithmetic leaves have an ordinary second
      // cons each, so that each list is a fresh one below the leaf.
      if (e.parent && CONSP (parent_conditions)
          && (!strcmp (e.name, "singularity-error") || !strcmp (e.name, "overflow-error")
              || !strcmp (e.name, "underflow-error")))
        parent_conditions = Fcons (XCAR (parent_conditions), XCDR (parent_conditions));
      Fput (sym, Qerror_conditions, pure_cons (sym, parent_conditions));
      Fput (sym, Qerror_message, build_pure_c_string (e.message));
    }
}

void
syms_of_data (void)
{
  subr_interactive_forms = Qnil;
  staticpro (&subr_interactive_forms);
  DEFSYM (Qquote, "quote");
  DEFSYM (Qlambda, "lambda");
  DEFSYM (Qerror, "error");
  DEFSYM (Qquit, "quit");
  DEFSYM (Qminibuffer_quit, "minibuffer-quit");
  DEFSYM (Quser_error, "user-error");
  DEFSYM (Qwrong_length_argument, "wrong-length-argument");
  DEFSYM (Qwrong_type_argument, "wrong-type-argument");
  DEFSYM (Qtype_mismatch, "type-mismatch");
  DEFSYM (Qargs_out_of_range, "args-out-of-range");
  DEFSYM (Qvoid_function, "void-function");
  DEFSYM (Qcyclic_function_indirection, "cyclic-function-indirection");
  DEFSYM (Qcyclic_variable_indirection, "cyclic-variable-indirection");
  DEFSYM (Qcircular_list, "circular-list");
  DEFSYM (Qvoid_variable, "void-variable");
  DEFSYM (Qsetting_constant, "setting-constant");
  DEFSYM (Qtrapping_constant, "trapping-constant");
  DEFSYM (Qinvalid_read_syntax, "invalid-read-syntax");
  DEFSYM (Qinvalid_function, "invalid-function");
  DEFSYM (Qwrong_number_of_arguments, "wrong-number-of-arguments");
  DEFSYM (Qno_catch, "no-catch");
  DEFSYM (Qend_of_file, "end-of-file");
  DEFSYM (Qarith_error, "arith-error");
  DEFSYM (Qbeginning_of_buffer, "beginning-of-buffer");
  DEFSYM (Qend_of_buffer, "end-of-buffer");
  DEFSYM (Qbuffer_read_only, "buffer-read-only");
  DEFSYM (Qtext_read_only, "text-read-only");
  DEFSYM (Qinhibited_interaction, "inhibited-interaction");
  DEFSYM (Qdomain_error, "domain-error");
  DEFSYM (Qrange_error, "range-error");
  DEFSYM (Qsingularity_error, "singularity-error");
  DEFSYM (Qoverflow_error, "overflow-error");
  DEFSYM (Qunderflow_error, "underflow-error");
  DEFSYM (Qrecursion_error, "recursion-error");
  DEFSYM (Qexcessive_lisp_nesting, "excessive-lisp-nesting");
  DEFSYM (Qexcessive_variable_binding, "excessive-variable-binding");

  DEFSYM (Qlistp, "listp");
  DEFSYM (Qconsp, "consp");
  DEFSYM (Qsymbolp, "symbolp");
  DEFSYM (Qstringp, "stringp");
  DEFSYM (Qvectorp, "vectorp");
  DEFSYM (Qfixnump, "fixnump");
  DEFSYM (Qwholenump, "wholenump");
  DEFSYM (Qintegerp, "integerp");
  DEFSYM (Qnumberp, "numberp");
  DEFSYM (Qfloatp, "floatp");
  DEFSYM (Qcharacterp, "characterp");
  DEFSYM (Qnumber_or_marker_p, "number-or-marker-p");
  DEFSYM (Qinteger_or_marker_p, "integer-or-marker-p");
  DEFSYM (Qarrayp, "arrayp");
  DEFSYM (Qsequencep, "sequencep");
  DEFSYM (Qfunctionp, "functionp");
  DEFSYM (Qbyte_code_function_p, "byte-code-function-p");
  DEFSYM (Qobarrayp, "obarrayp");

  // Type names.
  DEFSYM (Qfixnum, "fixnum");
  DEFSYM (Qbignum, "bignum");
  DEFSYM (Qinteger, "integer");
  DEFSYM (Qnull, "null");
  DEFSYM (Qboolean, "boolean");
  DEFSYM (Qsymbol, "symbol");
  DEFSYM (Qstring, "string");
  DEFSYM (Qcons, "cons");
  DEFSYM (Qfloat, "float");
  DEFSYM (Qvector, "vector");
  DEFSYM (Qmarker, "marker");
  DEFSYM (Qoverlay, "overlay");
  DEFSYM (Qfinalizer, "finalizer");
  DEFSYM (Qsymbol_with_pos, "symbol-with-pos");
  DEFSYM (Quser_ptr, "user-ptr");
  DEFSYM (Qprocess, "process");
  DEFSYM (Qframe, "frame");
  DEFSYM (Qwindow, "window");
  DEFSYM (Qbool_vector, "bool-vector");
  DEFSYM (Qbuffer, "buffer");
  DEFSYM (Qhash_table, "hash-table");
  DEFSYM (Qobarray, "obarray");
  DEFSYM (Qterminal, "terminal");
  DEFSYM (Qwindow_configuration, "window-configuration");
  DEFSYM (Qsubr, "subr");
  DEFSYM (Qspecial_form, "special-form");
  DEFSYM (Qprimitive_function, "primitive-function");
  DEFSYM (Qxwidget, "xwidget");
  DEFSYM (Qxwidget_view, "xwidget-view");
  DEFSYM (Qthread, "thread");
  DEFSYM (Qmutex, "mutex");
  DEFSYM (Qcondition_variable, "condition-variable");
  DEFSYM (Qmodule_function, "module-function");
  DEFSYM (Qnative_comp_unit, "native-comp-unit");
  DEFSYM (Qtreesit_parser, "treesit-parser");
  DEFSYM (Qtreesit_node, "treesit-node");
  DEFSYM (Qtreesit_compiled_query, "treesit-compiled-query");
  DEFSYM (Qsqlite, "sqlite");
  DEFSYM (Qinterpreted_function, "interpreted-function");
  DEFSYM (Qbyte_code_function, "byte-code-function");
  DEFSYM (Qchar_table, "char-table");
  DEFSYM (Qsub_char_table, "sub-char-table");
  DEFSYM (Qfont_spec, "font-spec");
  DEFSYM (Qfont_entity, "font-entity");
  DEFSYM (Qfont_object, "font-object");

  DEFSYM (Qerror_conditions, "error-conditions");
  DEFSYM (Qerror_message, "error-message");

  // Function cells and variables.
  DEFSYM (Qsubrp, "subrp");
  DEFSYM (Qsymbol_with_pos_p, "symbol-with-pos-p");
  DEFSYM (Qfixnum_or_symbol_with_pos_p, "fixnum-or-symbol-with-pos-p");
  DEFSYM (Qmany, "many");
  DEFSYM (Qunevalled, "unevalled");
  DEFSYM (Qdefun, "defun");
  DEFSYM (Qkeymap, "keymap");
  DEFSYM (Qautoload, "autoload");
  DEFSYM (Qinteractive, "interactive");
  DEFSYM (Qinteractive_form, "interactive-form");
  DEFSYM (Qcommand_modes, "command-modes");
  DEFSYM (Qoclosure_interactive_form, "oclosure-interactive-form");
  DEFSYM (Qfunction_history, "function-history");
  DEFSYM (Qfunction_documentation, "function-documentation");
  DEFSYM (Qdefalias_fset_function, "defalias-fset-function");
  DEFSYM (Qcurrent_load_list, "current-load-list");

  define_standard_errors ();

  defsubr (&Seq);
  defsubr (&Snull);
  defsubr (&Scl_type_of);
  defsubr (&Stype_of);
  defsubr (&Sconsp);
  defsubr (&Satom);
  defsubr (&Slistp);
  defsubr (&Snlistp);
  defsubr (&Ssymbolp);
  defsubr (&Sbare_symbol_p);
  defsubr (&Ssymbol_with_pos_p);
  defsubr (&Skeywordp);
  defsubr (&Sstringp);
  defsubr (&Smultibyte_string_p);
  defsubr (&Svectorp);
  defsubr (&Srecordp);
  defsubr (&Schar_table_p);
  defsubr (&Sbool_vector_p);
  defsubr (&Sbufferp);
  defsubr (&Smarkerp);
  defsubr (&Suser_ptrp);
  defsubr (&Ssubrp);
  defsubr (&Sclosurep);
  defsubr (&Smodule_function_p);
  defsubr (&Sthreadp);
  defsubr (&Smutexp);
  defsubr (&Scondition_variable_p);
  defsubr (&Svector_or_char_table_p);
  defsubr (&Sarrayp);
  defsubr (&Ssequencep);
  defsubr (&Sbyte_code_function_p);
  defsubr (&Sinterpreted_function_p);
  defsubr (&Schar_or_string_p);
  defsubr (&Sintegerp);
  defsubr (&Snatnump);
  defsubr (&Snumberp);
  defsubr (&Sfloatp);
  defsubr (&Sfixnump);
  defsubr (&Sbignump);
  defsubr (&Sinteger_or_marker_p);
  defsubr (&Snumber_or_marker_p);
  defsubr (&Scar);
  defsubr (&Scdr);
  defsubr (&Scar_safe);
  defsubr (&Scdr_safe);
  defsubr (&Ssetcar);
  defsubr (&Ssetcdr);
  defsubr (&Ssymbol_value);
  defsubr (&Sset);
  defsubr (&Sboundp);
  defsubr (&Smakunbound);
  defsubr (&Sdefault_value);
  defsubr (&Sdefault_boundp);
  defsubr (&Sset_default);
  defsubr (&Sindirect_variable);
  defsubr (&Ssymbol_name);
  defsubr (&Ssymbol_function);
  defsubr (&Ssymbol_plist);
  defsubr (&Ssetplist);
  defsubr (&Sfboundp);
  defsubr (&Sfmakunbound);
  defsubr (&Sfset);
  defsubr (&Sdefalias);
  defsubr (&Sindirect_function);
  defsubr (&Ssubr_arity);
  defsubr (&Ssubr_name);
  defsubr (&Ssubr_type);
  defsubr (&Ssubr_native_lambda_list);
  defsubr (&Snative_comp_function_p);
  defsubr (&Sinteractive_form);
  defsubr (&Scommand_modes);
  defsubr (&Sbare_symbol);
  defsubr (&Ssymbol_with_pos_pos);
  defsubr (&Sremove_pos_from_symbol);
  defsubr (&Sposition_symbol);

  DEFVAR_LISP ("most-positive-fixnum", Vmost_positive_fixnum,
               doc: /* The largest value that is representable in a Lisp integer.  */);
  Vmost_positive_fixnum = make_fixnum (MOST_POSITIVE_FIXNUM);
  XSYMBOL (intern_c_string ("most-positive-fixnum"))->trapped_write = SYMBOL_NOWRITE;

  DEFVAR_LISP ("most-negative-fixnum", Vmost_negative_fixnum,
               doc: /* The smallest value that is representable in a Lisp integer.  */);
  Vmost_negative_fixnum = make_fixnum (MOST_NEGATIVE_FIXNUM);
  XSYMBOL (intern_c_string ("most-negative-fixnum"))->trapped_write = SYMBOL_NOWRITE;

  DEFVAR_BOOL ("symbols-with-pos-enabled", symbols_with_pos_enabled,
               doc: /* If non-nil, a symbol with position ordinarily behaves as its bare symbol.  */);
  symbols_with_pos_enabled = false;
}
