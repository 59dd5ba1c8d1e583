// Handlers, non-local exits and signals: catch, condition-case,
// handler-bind and unwind-protect, the depth and quit checks, and the way
// a signal finds its handler or the debugger.
//
// A non-local exit first unwinds the binding stack down to the target
// handler's saved position, running unwind actions innermost first, and then
// throws a `lisp_nonlocal_exit' that the frame which pushed the handler
// catches.  C++ destructors of the frames in between therefore run.

#include "searching/search.h"
#include "os_services/profiler.h"
#include "os_services/sysdep.h"
#include <alloca.h>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

#include "lisp_objects/lisp.h"
#include "lisp_eval/thread.h"
#include "buffers/buffer.h"
#include "lisp_eval/eval_internal.h"

// ---- Handlers ----

handler_record *
push_handler_nosignal (lisp_value tag_ch_val, handlertype type)
{
  // Handlers nest with the binding stack and the evaluation depth.
  eassert (handlerlist->pdlcount.bytes <= SPECPDL_INDEX ().bytes
           && handlerlist->f_lisp_eval_depth <= lisp_eval_depth);
  handler_record *c = handlerlist->nextfree;
  if (!c)
    {
      c = static_cast<handler_record *> (malloc (sizeof *c));
      if (!c)
        return nullptr;
      note_allocation (sizeof *c);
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
  // The outermost handler (the catch-all of the thread) is never popped.
  eassert (handlerlist->next);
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
      // was pushed, and with the byte-code frames entered after it gone.
      unbind_to (handlerlist->pdlcount, Qnil);
      if (handlerlist == catch_record)
        break;
      handlerlist = handlerlist->next;
    }
  lisp_eval_depth = catch_record->f_lisp_eval_depth;
  throw lisp_nonlocal_exit { catch_record };
}

// Run BODY under C, the handler just pushed, and pop C when BODY returns.
// When a non-local exit lands in C, pop it and return ON_EXIT (C); exits
// aimed further out pass through.
template <typename Body, typename OnExit>
static lisp_value
run_in_handler (handler_record *c, Body body, OnExit on_exit)
{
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
  return on_exit (c);
}

// Run BODY under a handler of TYPE for TAG_OR_CONDITIONS.  When a non-local
// exit lands in that handler, return ON_EXIT of the value it carries.
template <typename Body, typename OnExit>
static lisp_value
with_handler (lisp_value tag_or_conditions, handlertype type, Body body, OnExit on_exit)
{
  return run_in_handler (push_handler (tag_or_conditions, type), body,
                         [&] (handler_record *c) { return on_exit (c->val); });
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
  return run_in_handler (c, [&] { return function (argument); },
                         [&] (handler_record *h) {
                           return handler (h->nonlocal_exit_kind, h->val);
                         });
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
  // A fault beyond the stack's end, when one was met, is reported here too.
  take_stack_overflow ();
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

// Set how deep the current thread's machine stack may grow for
// evaluation: SIZE bytes from its bottom, less a margin that leaves room
// for signalling and clean-up.
void
set_stack_limit (uintmax_t size)
{
  char *bottom = static_cast<char *> (current_thread->m_stack_bottom);
  uintmax_t margin = size / 8 > (256 << 10) ? size / 8 : (256 << 10);
  uintmax_t usable = size > 2 * margin ? size - margin : size / 2;
  current_thread->m_stack_limit = bottom - usable;
}

// The main thread's stack may grow up to the process's stack limit.
void
init_stack_limit (void)
{
  struct rlimit rl;
  uintmax_t size = uintmax_t (8) << 20;
  if (getrlimit (RLIMIT_STACK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
    size = rl.rlim_cur;
  else if (rl.rlim_cur == RLIM_INFINITY)
    size = uintmax_t (64) << 20;
  set_stack_limit (size);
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
          if (STRINGP (message) && fast_string_match_internal (elt, message, Qnil) >= 0)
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
      bt_cursor c = backtrace_top ();
      if (backtrace_p (c))
        c = backtrace_next (c);
      if (backtrace_p (c) && EQ (backtrace_frame_function (c), Qerror))
        c = backtrace_next (c);
      if (backtrace_p (c))
        Vsignaling_function = backtrace_frame_function (c);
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

void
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

void
eval_register_signals (void)
{
  defsubr (&Sthrow);
  defsubr (&Ssignal);
  defsubr (&Scatch);
  defsubr (&Sunwind_protect);
  defsubr (&Scondition_case);
  defsubr (&Shandler_bind_1);
}
