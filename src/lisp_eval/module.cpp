// Dynamic modules: loading a shared library through its initialisation
// function, the environments through which native code handles Lisp
// values, module functions and how Lisp calls them, global references,
// and the optional assertions mode that checks how modules use all this.
//
// Native code never sees a Lisp non-local exit as a jump.  Every
// environment function runs its work under a catch-all handler; what
// reaches it becomes the environment's pending exit, which is raised in
// Lisp once the native function has returned.  So no C++ exception ever
// crosses a frame of the module.

#include "lisp_eval/module.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>

#include <alloca.h>

#include "coding_systems/coding.h"
#include "lisp_eval/thread.h"
#include "lisp_eval/tolva-module.h"
#include "lisp_library/dynlib.h"
#include "lisp_library/hash_table.h"
#include "lisp_library/timefns.h"
#include "lisp_objects/alloc_gc.h"
#include "lisp_objects/bignum.h"
#include "os_services/process.h"

// ---- Records ----

static_assert (sizeof (tolva_runtime) == 24);
// The two pointer-sized slots at the front and the 38 function pointers after them make 40 * 8 =
// 320 bytes. Modules are compiled against these offsets, so a slot that moved would make them call
// the wrong function.
static_assert (sizeof (tolva_env) == 320);
static_assert (offsetof (tolva_env, make_global_ref) == 16);
static_assert (offsetof (tolva_env, make_unibyte_string) == 312);

// Value cells per block: a block with its count and link fills 4 KiB.
constexpr int32_t MODULE_BLOCK_CELLS = 511;

// Handles are addresses of cells, so a full block is never reallocated. The environment grows by
// chaining another block, and handles already given out stay valid.
struct module_value_block
{
  lisp_value cells[MODULE_BLOCK_CELLS];
  // Cells [0, used) hold values; the rest are uninitialised and must not be read or marked.
  int32_t used;
  module_value_block *next;
};

// The private state of an environment (the header's opaque type).
struct tolva_env_private
{
  // tolva_funcall_exit_return means that no exit is pending. Any other value makes most
  // environment functions do nothing until the module clears it or returns.
  int32_t pending;             // a tolva_funcall_exit
  lisp_value exit_symbol;      // error symbol or catch tag
  lisp_value exit_data;        // error data or thrown value
  // Embedded in the state, so a call that makes no more than 511 handles needs no heap block.
  module_value_block first;
  // The last block of the chain, the one that new handles are taken from.
  module_value_block *current;
};
using module_env_state = tolva_env_private;

// What module_get_environment reads to hand the init function its environment. It lives in the
// frame of Fmodule_load, so it is valid only while the module is being loaded.
struct tolva_runtime_private
{
  tolva_env *env;
};

// A module function object.
struct lisp_module_function
{
  // The Lisp slots must stay together, directly after the header. The allocation in
  // module_make_function names min_arity as the first field past them, so a Lisp value placed
  // after it would not count as a Lisp slot.
  vectorlike_header header;
  lisp_value documentation;
  lisp_value interactive_form;
  lisp_value command_modes;
  // Non-Lisp slots from here on.
  int64_t min_arity;
  int64_t max_arity;           // MANY_ARITY for any number
  tolva_function subr;
  // Handed unchanged to subr on each call and to the finalizer at the end; nothing here looks
  // inside it.
  void *data;
  // Null when there is nothing to run on release.
  tolva_finalizer finalizer;
};

// A global reference: the value and how often it was made.
struct lisp_module_global_ref
{
  // The address of the value cell is itself the handle given to the module. One box serves all
  // references to the same object.
  vectorlike_header header;
  lisp_value value;            // not a Lisp slot: the table's key keeps it alive
  // Starts at 1 and is at least 1 for as long as the box is in the table.
  int64_t refcount;
};

// A negative marker, so tests of the form max_arity >= 0 tell a real upper limit from "any
// number".
constexpr int64_t MANY_ARITY = TOLVA_VARIADIC_FUNCTION;

// Argument-handle arrays up to this many live on the stack.
constexpr ptrdiff_t MAX_STACK_ARGS = 2048;
// Lisp argument arrays of `funcall' up to this size live on the stack.
constexpr ptrdiff_t MAX_STACK_FUNCALL_BYTES = 16 * 1024;

// When set, environment and runtime records come from the heap, and handles and environments are
// checked on use; a misuse ends the process.
bool module_assertions;

// Value -> global reference box, eq test.
static lisp_value Vmodule_refs_hash;

static lisp_module_function *
XMODULE_FUNCTION (lisp_value f)
{
  return XPSEUDO<lisp_module_function, PVEC_MODULE_FUNCTION> (f);
}

static lisp_module_global_ref *
XMODULE_GLOBAL_REF (lisp_value r)
{
  return XPSEUDO<lisp_module_global_ref, PVEC_MODULE_GLOBAL_REF> (r);
}

static module_env_state *
env_state (tolva_env *env)
{
  return env->private_members;
}

// ---- Assertions ----

void
init_module_assertions (bool enable)
{
  module_assertions = enable;
}

// Report a misuse of the interface and end the process.
[[noreturn]] static void
module_abort (const char *format, ...)
{
  fputs ("Tolva module assertion: ", stderr);
  va_list ap;
  va_start (ap, format);
  vfprintf (stderr, format, ap);
  va_end (ap);
  fputc ('\n', stderr);
  // Flush all output streams now, since abort need not write out what is still buffered.
  fflush (nullptr);
  // The orderly shutdown of tolva_abort runs Lisp, which only the Lisp
  // thread may do; from any other thread abort at once.
  if (in_current_thread ())
    tolva_abort ();
  // A sanitizer's or fuzzer's handler stays to report the abort; abort
  // itself ends the run should that handler return.
  abort ();
}

// Call FN for every environment recorded on the binding stack; the
// number of them.
template <typename Fn>
static ptrdiff_t
for_each_environment (Fn fn)
{
  // Nested calls leave several environments on the stack: a module function calling Lisp that
  // calls another module function has two. The walk goes from the outermost to the innermost.
  ptrdiff_t n = 0;
  for (specpdl_entry *p = specpdl; p < specpdl_ptr; p++)
    if (p->hdr.kind == SPECPDL_MODULE_ENVIRONMENT)
      {
        n++;
        fn (static_cast<tolva_env *> (p->module.ptr));
      }
  return n;
}

// The thread and collector checks that every environment call makes.
static void
check_thread_and_gc (void)
{
  // The thread test comes first because the binding stack that later checks walk belongs to the
  // current Lisp thread.
  if (!in_current_thread ())
    module_abort ("Module function called from outside the current Lisp thread");
  if (gc_in_progress)
    module_abort ("Module function called during garbage collection");
}

// Abort unless ENV is an environment still on the binding stack. ENV is only compared, not
// dereferenced, so a stale pointer can be tested too. An outer environment also passes, not just
// the innermost one.
static void
check_environment (tolva_env *env)
{
  check_thread_and_gc ();
  bool found = false;
  ptrdiff_t n = for_each_environment ([&] (tolva_env *e) { found |= e == env; });
  if (!found)
    module_abort ("Environment pointer not found in list of %td environments", n);
}

// Abort unless HANDLE is a pending-exit cell or a used cell of a live
// environment, or the value cell of a global reference.
static void
check_handle (tolva_value handle)
{
  // The handle is compared by address and not read, so a dangling one can be examined. A null
  // handle matches nothing and therefore aborts.
  const lisp_value *cell = reinterpret_cast<const lisp_value *> (handle);
  bool found = false;
  ptrdiff_t values = 0;
  ptrdiff_t envs = for_each_environment ([&] (tolva_env *e) {
    // module_non_local_exit_get hands out the addresses of these two cells directly, so they count
    // as handles although they are in no block.
    module_env_state *s = env_state (e);
    if (cell == &s->exit_symbol || cell == &s->exit_data)
      found = true;
    for (module_value_block *b = &s->first; b; b = b->next)
      {
        // The total is needed only for the message below.
        values += b->used;
        // The bound is the used count, not the block size: with 3 cells used, cells 0 to 2 are
        // accepted and cell 3 is not.
        if (b->cells <= cell && cell < b->cells + b->used)
          found = true;
      }
  });
  if (found)
    return;
  // Global references belong to no environment, so they are looked up in their table, and only
  // after the environments gave no match.
  hash_table *h = XHASH_TABLE (Vmodule_refs_hash);
  DOHASH (h, k, v)
    if (cell == &XMODULE_GLOBAL_REF (v)->value)
      return;
  module_abort ("Tolva value not found in %td values of %td environments", values, envs);
}

// ---- Handles ----

static void
set_pending (module_env_state *s, tolva_funcall_exit code, lisp_value symbol, lisp_value data)
{
  // The first exit wins. A later one is dropped until the module clears the first.
  if (s->pending != tolva_funcall_exit_return)
    return;
  s->pending = code;
  s->exit_symbol = symbol;
  s->exit_data = data;
}

// Make the memory-full signal pending. Its symbol and data are taken from an existing pair, so
// this allocates nothing at the moment when memory has run out.
static void
set_memory_full (module_env_state *s)
{
  set_pending (s, tolva_funcall_exit_signal, XCAR (Vmemory_signal_data),
               XCDR (Vmemory_signal_data));
}

// A new handle of VALUE in ENV, or null when an exit is pending or no
// cell can be had (then the memory-full signal is pending).
static tolva_value
lisp_to_value (tolva_env *env, lisp_value value)
{
  module_env_state *s = env_state (env);
  // Refusing here keeps a module that ignores a pending exit from collecting more handles.
  if (s->pending != tolva_funcall_exit_return)
    return nullptr;
  module_value_block *b = s->current;
  // The 512th handle of an environment is the first to need a heap block.
  if (b->used == MODULE_BLOCK_CELLS)
    {
      // Plain malloc, so that failure can be turned into a pending exit here. funcall_module calls
      // this outside env_frame, where a signal would not be caught.
      auto *nb = static_cast<module_value_block *> (malloc (sizeof (module_value_block)));
      if (!nb)
        {
          set_memory_full (s);
          return nullptr;
        }
      // The count must be zero before the block is linked in, because marking walks the chain and
      // reads that many cells.
      nb->used = 0;
      nb->next = nullptr;
      b->next = nb;
      s->current = b = nb;
    }
  // A cell once taken is not given back before the environment ends, so a native loop that makes a
  // handle per step keeps adding cells, and each one keeps its value alive.
  lisp_value *cell = &b->cells[b->used++];
  *cell = value;
  return reinterpret_cast<tolva_value> (cell);
}

// The value of HANDLE.  A null handle (what a failed call returned) reads
// as nil rather than crashing.
static lisp_value
value_to_lisp (tolva_value handle)
{
  // The two modes differ for a null handle: with assertions on this aborts, otherwise the handle
  // reads as nil below.
  if (module_assertions)
    check_handle (handle);
  if (!handle)
    return Qnil;
  return *reinterpret_cast<lisp_value *> (handle);
}

// ---- Environments ----

static void initialize_env_functions (tolva_env *env);

// A new environment with record ENV and state S.  With assertions on the
// record comes from the heap and is never freed, so that a stale pointer
// to it can never match a later environment.
static tolva_env *
initialize_environment (tolva_env *env, module_env_state *s)
{
  // ENV is replaced here, so callers must go on with the returned pointer and not with the address
  // they passed in.
  if (module_assertions)
    env = static_cast<tolva_env *> (xmalloc (sizeof *env));
  initialize_env_functions (env);
  env->private_members = s;
  // Every field that marking reads must be set before the environment is recorded on the binding
  // stack. The cells themselves can stay uninitialised, since the used count of 0 hides them.
  s->pending = tolva_funcall_exit_return;
  s->exit_symbol = Qnil;
  s->exit_data = Qnil;
  s->first.used = 0;
  s->first.next = nullptr;
  s->current = &s->first;
  return env;
}

// The collector's view of an environment on the binding stack. Values held by native code are
// known to Lisp only through these cells, so without this marking a handle could outlive its
// object.
void
mark_module_environment (void *ptr)
{
  module_env_state *s = env_state (static_cast<tolva_env *> (ptr));
  // The exit cells are marked even when no exit is pending: clearing an exit leaves their values
  // in place, and the module may still hold handles to them.
  mark_object (s->exit_symbol);
  mark_object (s->exit_data);
  for (module_value_block *b = &s->first; b; b = b->next)
    mark_objects (b->cells, b->used);
}

// Release the overflow blocks when the binding stack is unwound, after a normal return as well as
// after a signal or throw. All local handles of the environment end here.
void
finalize_environment_unwind (void *ptr)
{
  module_env_state *s = env_state (static_cast<tolva_env *> (ptr));
  // Start at the second block, because the first is part of the state in the caller's frame and
  // was not allocated. The link is read before its block is freed.
  for (module_value_block *b = s->first.next, *next; b; b = next)
    {
      next = b->next;
      free (b);
    }
  // Drop the pointers to the freed blocks, leaving a state with just its embedded block.
  s->first.next = nullptr;
  s->current = &s->first;
}

// Nothing to release: the runtime's private part lives in the frame of Fmodule_load, and so does
// the record, except in assertions mode, where it is kept on purpose.
void
finalize_runtime_unwind (void *)
{
}

// Raise the pending exit of S, if any.
static void
module_signal_or_throw (module_env_state *s)
{
  // Must run only after the native function has returned, because the raise leaves by a C++
  // exception. The environment is still recorded at that time, so the exit values stay marked
  // until they are passed on.
  switch (s->pending)
    {
    case tolva_funcall_exit_return:
      return;
    case tolva_funcall_exit_signal:
      Fsignal (s->exit_symbol, s->exit_data);
      break;
    case tolva_funcall_exit_throw:
      Fthrow (s->exit_symbol, s->exit_data);
      break;
    }
  // Reached only with an unknown exit code, or if one of the raising calls were to return.
  tolva_abort ();
}

// Give the init function its environment. RUNTIME works only during the module-load call that
// created it; assertions mode checks this against the runtimes on the binding stack.
static tolva_env *
module_get_environment (tolva_runtime *runtime)
{
  if (module_assertions)
    {
      check_thread_and_gc ();
      bool found = false;
      ptrdiff_t n = 0;
      for (specpdl_entry *p = specpdl; p < specpdl_ptr; p++)
        if (p->hdr.kind == SPECPDL_MODULE_RUNTIME)
          {
            n++;
            found |= p->module.ptr == runtime;
          }
      if (!found)
        module_abort ("Runtime pointer not found in list of %td runtimes", n);
    }
  return runtime->private_members->env;
}

// ---- The common frame of environment functions ----

// Run WORK for ENV under a catch-all handler and return its result.  With
// an exit already pending WORK is skipped; a signal or throw during WORK
// becomes the pending exit.  Either way the result is FAILURE.
template <typename R, typename Work>
static R
env_frame (tolva_env *env, R failure, Work work)
{
  if (module_assertions)
    check_environment (env);
  module_env_state *s = env_state (env);
  // FAILURE can look like a real result, such as 0 from module_extract_integer, so a module has to
  // ask for the pending exit to tell the two apart.
  if (s->pending != tolva_funcall_exit_return)
    return failure;
  // The variant that reports failure by returning null is needed here: no handler of this frame
  // exists yet, so a signal would escape into native code.
  handler_record *c = push_handler_nosignal (Qt, CATCHER_ALL);
  if (!c)
    {
      set_memory_full (s);
      return failure;
    }
  try
    {
      R result = work ();
      // Both ways out must pop the handler. Left in place, it would be chosen as the target of a
      // later exit when this frame is long gone.
      handlerlist = c->next;
      return result;
    }
  catch (const lisp_nonlocal_exit &e)
    {
      // Every signal and throw stops at a catch-all handler, and this one
      // is the innermost: nothing can aim past it.
      if (e.target != c)
        tolva_abort ();
    }
  handlerlist = c->next;
  // The handler receives a pair: error symbol and data for a signal, or tag and value for a throw.
  lisp_value val = c->val;
  set_pending (s, (c->nonlocal_exit_kind == NONLOCAL_EXIT_SIGNAL
                   ? tolva_funcall_exit_signal : tolva_funcall_exit_throw),
               XCAR (val), XCDR (val));
  return failure;
}

// The frame of a function that makes a new handle.
template <typename Work>
static tolva_value
env_value_frame (tolva_env *env, Work work)
{
  // The handle is made inside the frame as well. If no cell can be had, the result is null and the
  // memory-full signal is already pending.
  return env_frame (env, tolva_value (nullptr), [&] { return lisp_to_value (env, work ()); });
}

// The frame of a function without a result.
template <typename Work>
static void
env_void_frame (tolva_env *env, Work work)
{
  // The boolean stands in for a missing result, as env_frame has to return something; it is
  // discarded.
  env_frame (env, false, [&] {
    work ();
    return true;
  });
}

// The checks of the bare functions.
static void
bare_check (tolva_env *env)
{
  // The bare functions use no handler, so what they do must not signal or throw. Those that query
  // or clear an exit also have to work while one is pending, which env_frame would prevent.
  if (module_assertions)
    check_environment (env);
}

// ---- Environment functions: references and exits ----

static tolva_value
module_make_global_ref (tolva_env *env, tolva_value value)
{
  // The table tests with eq, so making a reference to the same object twice gives the same handle
  // and a count of 2, while two equal but distinct strings get a box each.
  return env_frame (env, tolva_value (nullptr), [&] {
    lisp_value v = value_to_lisp (value);
    hash_table *h = XHASH_TABLE (Vmodule_refs_hash);
    uint32_t hash;
    // The hash is kept so that hash_put below need not compute it again.
    ptrdiff_t i = hash_lookup_get_hash (h, v, &hash);
    lisp_module_global_ref *ref;
    if (i >= 0)
      {
        ref = XMODULE_GLOBAL_REF (HASH_VALUE (h, i));
        if (ref->refcount == INT64_MAX)
          overflow_error ();
        ref->refcount++;
      }
    else
      {
        // The third field is the Lisp value, yet it is named here as the first non-Lisp one, so
        // the box has no Lisp slots; the table entry keeps the value alive.
        ref = ALLOCATE_PSEUDOVECTOR (lisp_module_global_ref, value, PVEC_MODULE_GLOBAL_REF);
        ref->value = v;
        ref->refcount = 1;
        hash_put (h, v, make_lisp_vectorlike (ref), hash);
      }
    // The handle points into the box and not into a cell of ENV, so it stays valid after this
    // environment ends, until the count drops to zero.
    return reinterpret_cast<tolva_value> (&ref->value);
  });
}

// Drop one reference to the value. The entry is found through the value and not through the
// address, so it takes as many calls as there were calls of module_make_global_ref before the
// entry goes.
static void
module_free_global_ref (tolva_env *env, tolva_value global_value)
{
  env_void_frame (env, [&] {
    lisp_value v = value_to_lisp (global_value);
    hash_table *h = XHASH_TABLE (Vmodule_refs_hash);
    ptrdiff_t i = hash_lookup (h, v);
    // Assertions mode also demands that the handle be the box's own cell: a local handle of the
    // same object would find the entry too.
    if (module_assertions
        && (i < 0
            || reinterpret_cast<lisp_value *> (global_value)
               != &XMODULE_GLOBAL_REF (HASH_VALUE (h, i))->value))
      module_abort ("Global value was not found in list of %td globals", ptrdiff_t (h->count));
    // A value without a global reference is ignored when assertions are off.
    if (i < 0)
      return;
    lisp_module_global_ref *ref = XMODULE_GLOBAL_REF (HASH_VALUE (h, i));
    // With the entry gone nothing here holds the box any more, so the handle must not be used
    // after the last free.
    if (--ref->refcount == 0)
      hash_remove_from_table (h, v);
  });
}

static tolva_funcall_exit
module_non_local_exit_check (tolva_env *env)
{
  bare_check (env);
  return tolva_funcall_exit (env_state (env)->pending);
}

// Forget the pending exit, so that environment functions work again. The exit cells keep their
// values, and handles from module_non_local_exit_get stay readable until the next exit overwrites
// them.
static void
module_non_local_exit_clear (tolva_env *env)
{
  bare_check (env);
  env_state (env)->pending = tolva_funcall_exit_return;
}

// Report the pending exit without clearing it. The handles are the exit cells themselves, because
// lisp_to_value makes no new handle while an exit is pending. With none pending, SYMBOL and DATA
// are left untouched.
static tolva_funcall_exit
module_non_local_exit_get (tolva_env *env, tolva_value *symbol, tolva_value *data)
{
  bare_check (env);
  module_env_state *s = env_state (env);
  if (s->pending != tolva_funcall_exit_return)
    {
      *symbol = reinterpret_cast<tolva_value> (&s->exit_symbol);
      *data = reinterpret_cast<tolva_value> (&s->exit_data);
    }
  return tolva_funcall_exit (s->pending);
}

// Record a signal for later. Nothing is raised here: the native function runs on and must return
// by itself, after which module_signal_or_throw raises it.
static void
module_non_local_exit_signal (tolva_env *env, tolva_value symbol, tolva_value data)
{
  bare_check (env);
  module_env_state *s = env_state (env);
  // Testing first means that the handles are not even read when an exit is already pending.
  if (s->pending == tolva_funcall_exit_return)
    set_pending (s, tolva_funcall_exit_signal, value_to_lisp (symbol), value_to_lisp (data));
}

// As for a signal, but with a catch tag and a value; whether a catch for the tag exists matters
// only when the throw is raised after the return.
static void
module_non_local_exit_throw (tolva_env *env, tolva_value tag, tolva_value value)
{
  bare_check (env);
  module_env_state *s = env_state (env);
  if (s->pending == tolva_funcall_exit_return)
    set_pending (s, tolva_funcall_exit_throw, value_to_lisp (tag), value_to_lisp (value));
}

// ---- Environment functions: functions and symbols ----

static tolva_value
module_make_function (tolva_env *env, int64_t min_arity, int64_t max_arity,
                      tolva_function function, const char *documentation, void *data)
{
  return env_value_frame (env, [&] {
    // A negative maximum is accepted only as the marker for any number. So 0 to 2 is valid, 3 to 2
    // is not, and both limits must fit a fixnum.
    if (min_arity < 0
        || (max_arity < 0 && (max_arity != MANY_ARITY || min_arity > MOST_POSITIVE_FIXNUM))
        || (max_arity >= 0 && (max_arity < min_arity || max_arity > MOST_POSITIVE_FIXNUM)))
      xsignal2 (Qinvalid_arity, make_int (min_arity), make_int (max_arity));
    lisp_value doc = Qnil;
    if (documentation)
      {
        ptrdiff_t n = strlen (documentation);
        // A strict decoding, which gives nil for bytes that are not valid UTF-8. The error then
        // carries a string built from the same bytes.
        doc = decode_string_utf_8 (Qnil, documentation, n, Qnil, false, Qnil, Qnil);
        if (NILP (doc))
          wrong_type_argument (Qutf_8_string_p, make_string_from_utf8 (documentation, n));
      }
    // Allocated last, after everything that can signal, and filled at once, so no half-initialised
    // function object becomes visible.
    auto *f = ALLOCATE_PSEUDOVECTOR (lisp_module_function, min_arity, PVEC_MODULE_FUNCTION);
    f->documentation = doc;
    f->interactive_form = Qnil;
    f->command_modes = Qnil;
    f->min_arity = min_arity;
    f->max_arity = max_arity;
    f->subr = function;
    f->data = data;
    // A finalizer is added later, if at all, through module_set_function_finalizer.
    f->finalizer = nullptr;
    return make_lisp_vectorlike (f);
  });
}

static tolva_value
module_funcall (tolva_env *env, tolva_value function, int64_t nargs, tolva_value *args)
{
  return env_value_frame (env, [&] {
    // A negative count would size the argument array from garbage.
    if (nargs < 0)
      args_out_of_range_3 (make_int (nargs), make_fixnum (0), make_int (INT64_MAX - 1));
    // INT64_MAX arguments would make the sum below overflow, as the function itself takes a slot
    // too.
    if (nargs == INT64_MAX)
      overflow_error ();
    // The element count fits, but its size in bytes must fit as well: with 8-byte values, nargs +
    // 1 may be at most INT64_MAX / 8.
    if (nargs + 1 > INT64_MAX / int64_t (sizeof (lisp_value)))
      memory_full (SIZE_MAX);
    // N counts the function in slot 0 along with its arguments.
    ptrdiff_t n = nargs + 1;
    specpdl_ref count = SPECPDL_INDEX ();
    lisp_value *newargs;
    // 16 KiB hold 2048 values of 8 bytes, so up to 2047 arguments stay on the stack.
    if (n * ptrdiff_t (sizeof (lisp_value)) <= MAX_STACK_FUNCALL_BYTES)
      newargs = static_cast<lisp_value *> (alloca (n * sizeof (lisp_value)));
    else
      {
        // Zeroed because the array is recorded on the binding stack before its slots are filled,
        // and must not hold stray bits then.
        newargs = static_cast<lisp_value *> (xzalloc (n * sizeof (lisp_value)));
        record_unwind_protect_array (newargs, n);
      }
    newargs[0] = value_to_lisp (function);
    for (ptrdiff_t i = 0; i < nargs; i++)
      newargs[1 + i] = value_to_lisp (args[i]);
    // unbind_to drops the heap array, if there is one, and passes the result through. When the
    // call exits non-locally, the recorded entry takes care of the array.
    return unbind_to (count, Ffuncall (n, newargs));
  });
}

static tolva_value
module_intern (tolva_env *env, const char *name)
{
  return env_value_frame (env, [&] { return intern_1 (name, strlen (name)); });
}

static tolva_value
module_type_of (tolva_env *env, tolva_value value)
{
  return env_value_frame (env, [&] { return Ftype_of (value_to_lisp (value)); });
}

// False also when an exit is pending, so a false result alone does not prove that the value is
// nil.
static bool
module_is_not_nil (tolva_env *env, tolva_value value)
{
  bare_check (env);
  if (env_state (env)->pending != tolva_funcall_exit_return)
    return false;
  return !NILP (value_to_lisp (value));
}

// Identity, not equality: two strings with the same text are different here. A pending exit also
// gives false.
static bool
module_eq (tolva_env *env, tolva_value a, tolva_value b)
{
  bare_check (env);
  if (env_state (env)->pending != tolva_funcall_exit_return)
    return false;
  return EQ (value_to_lisp (a), value_to_lisp (b));
}

// ---- Environment functions: numbers ----

static int64_t
module_extract_integer (tolva_env *env, tolva_value value)
{
  return env_frame (env, int64_t (0), [&] {
    lisp_value v = value_to_lisp (value);
    // Only integers are accepted; a float is a type error and is not truncated.
    CHECK_INTEGER (v);
    if (FIXNUMP (v))
      return int64_t (XFIXNUM (v));
    intmax_t i;
    // A bignum can still fit 64 bits, since fixnums have fewer. Only one that does not fit signals
    // an overflow.
    if (!mpz_to_intmax (xbignum_val (v), &i))
      xsignal1 (Qoverflow_error, v);
    return int64_t (i);
  });
}

static tolva_value
module_make_integer (tolva_env *env, int64_t n)
{
  return env_value_frame (env, [&] { return make_int (n); });
}

// Reads floats only: an integer is a type error and is not converted.
static double
module_extract_float (tolva_env *env, tolva_value value)
{
  return env_frame (env, 0.0, [&] {
    lisp_value v = value_to_lisp (value);
    CHECK_TYPE (FLOATP (v), Qfloatp, v);
    return XFLOAT_DATA (v);
  });
}

static tolva_value
module_make_float (tolva_env *env, double d)
{
  return env_value_frame (env, [&] { return make_float (d); });
}

// Each output pointer may be null. Without COUNT just the sign is reported; with COUNT but no
// MAGNITUDE the needed number of limbs is; with both, *COUNT gives the room in MAGNITUDE. A
// typical module calls twice, first for the size and then for the limbs.
static bool
module_extract_big_integer (tolva_env *env, tolva_value value, int *sign, int64_t *count,
                            uint64_t *magnitude)
{
  return env_frame (env, false, [&] {
    lisp_value v = value_to_lisp (value);
    CHECK_INTEGER (v);
    constexpr int64_t max_limbs = TOLVA_BIG_INTEGER_LIMB_COUNT_MAX;
    if (FIXNUMP (v))
      {
        intmax_t n = XFIXNUM (v);
        // Gives 1, 0 or -1.
        if (sign)
          *sign = (n > 0) - (n < 0);
        // Zero has no limbs: the sign says it all, and *count is left as it was.
        if (n == 0 || !count)
          return true;
        if (!magnitude)
          {
            *count = 1;
            return true;
          }
        if (*count < 1)
          {
            // The needed count is stored before the error is raised, so the module can clear the
            // exit, enlarge its buffer and retry. The old count is saved for the error data.
            int64_t old = *count;
            *count = 1;
            args_out_of_range_3 (make_int (old), make_fixnum (1), make_int (max_limbs));
          }
        // Negating after the conversion to unsigned is defined for every value: -5 becomes 2^64 -
        // 5, whose unsigned negation is 5.
        magnitude[0] = n < 0 ? -uint64_t (n) : uint64_t (n);
        return true;
      }
    const __mpz_struct *z = xbignum_val (v);
    if (sign)
      *sign = mpz_sgn (z);
    if (!count)
      return true;
    // Bits rounded up to whole limbs: 64 bits give 127 / 64 = 1 limb, 65 bits give 128 / 64 = 2.
    int64_t needed = (int64_t (mpz_sizeinbase (z, 2)) + 63) / 64;
    if (!magnitude)
      {
        *count = needed;
        return true;
      }
    if (*count < needed)
      {
        int64_t old = *count;
        *count = needed;
        args_out_of_range_3 (make_int (old), make_int (needed), make_int (max_limbs));
      }
    // Least significant limb first, each in the machine's byte order. Only the absolute value is
    // written; the sign went out separately above.
    mpz_export (magnitude, nullptr, -1, sizeof (uint64_t), 0, 0, z);
    return true;
  });
}

static tolva_value
module_make_big_integer (tolva_env *env, int sign, int64_t count, const uint64_t *magnitude)
{
  return env_value_frame (env, [&] {
    // With sign 0 neither COUNT nor MAGNITUDE is looked at.
    if (sign == 0)
      return make_fixnum (0);
    // A negative count would read the limbs from garbage.
    if (count < 0)
      args_out_of_range_3 (make_int (count), make_fixnum (0),
                           make_int (TOLVA_BIG_INTEGER_LIMB_COUNT_MAX));
    // The inverse of the export above: limbs { 5, 1 } with sign -1 make -(2^64 + 5). The number is
    // built in the shared scratch mpz[0], which make_integer_mpz reads, so nothing in between may
    // use it.
    mpz_import (mpz[0], count, -1, sizeof (uint64_t), 0, 0, magnitude);
    if (sign < 0)
      mpz_neg (mpz[0], mpz[0]);
    return make_integer_mpz ();
  });
}

// ---- Environment functions: strings ----

static bool
module_copy_string_contents (tolva_env *env, tolva_value value, char *buffer, int64_t *length)
{
  return env_frame (env, false, [&] {
    lisp_value s = value_to_lisp (value);
    CHECK_STRING (s);
    // A strict encoding, which gives nil for a string that has no UTF-8 form.
    lisp_value encoded = encode_string_utf_8 (s, Qnil, true, Qnil, Qnil);
    if (NILP (encoded))
      wrong_type_argument (Qunicode_string_p, s);
    int64_t raw = SBYTES (encoded);
    // One more for the terminating NUL: "abc" needs 4.
    int64_t required = raw + 1;
    // A null buffer asks for the size only.
    if (!buffer)
      {
        *length = required;
        return true;
      }
    // The old size is saved and the required one stored before the check, so that after a failure
    // the module knows how much room to provide.
    int64_t old = *length;
    *length = required;
    if (old < required)
      args_out_of_range_3 (make_int (old), make_int (required), make_int (INT64_MAX));
    // The text may itself contain NUL bytes, so *length and not the terminator tells where it
    // ends.
    memcpy (buffer, SDATA (encoded), raw);
    buffer[raw] = '\0';
    return true;
  });
}

static tolva_value
module_make_string (tolva_env *env, const char *utf8, int64_t count)
{
  return env_value_frame (env, [&] {
    // The count is in bytes and excludes any terminator; bytes after it are not read.
    if (count < 0 || count > MOST_POSITIVE_FIXNUM)
      overflow_error ();
    // The shared empty string is returned, and UTF8 is not touched, so it may be null here.
    if (count == 0)
      return empty_multibyte_string;
    lisp_value s = decode_string_utf_8 (Qnil, utf8, count, Qnil, false, Qnil, Qnil);
    if (NILP (s))
      wrong_type_argument (Qutf_8_string_p, make_string_from_utf8 (utf8, count));
    return s;
  });
}

// Like module_make_string, but the bytes are taken as they are, without decoding, so no sequence
// of them is invalid.
static tolva_value
module_make_unibyte_string (tolva_env *env, const char *bytes, int64_t count)
{
  return env_value_frame (env, [&] {
    if (count < 0 || count > MOST_POSITIVE_FIXNUM)
      overflow_error ();
    if (count == 0)
      return empty_unibyte_string;
    return make_unibyte_string (bytes, count);
  });
}

// ---- Environment functions: user pointers ----

static lisp_user_ptr *
check_user_ptr (lisp_value v)
{
  CHECK_TYPE (USER_PTRP (v), Quser_ptrp, v);
  return XPSEUDO<lisp_user_ptr, PVEC_USER_PTR> (v);
}

static tolva_value
module_make_user_ptr (tolva_env *env, tolva_finalizer fin, void *ptr)
{
  return env_value_frame (env, [&] { return make_user_ptr (fin, ptr); });
}

// Null is also what a failure returns, so a module that stores null pointers has to ask for the
// pending exit.
static void *
module_get_user_ptr (tolva_env *env, tolva_value value)
{
  return env_frame (env, static_cast<void *> (nullptr),
                    [&] { return check_user_ptr (value_to_lisp (value))->p; });
}

// Replaces the pointer alone. The finalizer is not run on the old pointer, which stays the
// module's to release.
static void
module_set_user_ptr (tolva_env *env, tolva_value value, void *ptr)
{
  env_void_frame (env, [&] { check_user_ptr (value_to_lisp (value))->p = ptr; });
}

static tolva_finalizer
module_get_user_finalizer (tolva_env *env, tolva_value value)
{
  return env_frame (env, tolva_finalizer (nullptr),
                    [&] { return check_user_ptr (value_to_lisp (value))->finalizer; });
}

// The old finalizer is replaced without being run.
static void
module_set_user_finalizer (tolva_env *env, tolva_value value, tolva_finalizer fin)
{
  env_void_frame (env, [&] { check_user_ptr (value_to_lisp (value))->finalizer = fin; });
}

// ---- Environment functions: vectors ----

// The plain vector V, with I checked against its size when I is given.
static lisp_value
check_vector_index (lisp_value v, const int64_t *i)
{
  CHECK_TYPE (VECTORP (v), Qvectorp, v);
  int64_t size = ASIZE (v);
  // For a vector of size 3, index 3 signals with the range 0 to 2; for an empty one any index
  // fails, and the range reads 0 to -1.
  if (i && (*i < 0 || *i >= size))
    args_out_of_range_3 (make_int (*i), make_fixnum (0), make_int (size - 1));
  return v;
}

static tolva_value
module_vec_get (tolva_env *env, tolva_value vector, int64_t i)
{
  return env_value_frame (env,
                          [&] { return AREF (check_vector_index (value_to_lisp (vector), &i), i); });
}

// The vector type and the index are checked before the store, so a failing call leaves the vector
// unchanged.
static void
module_vec_set (tolva_env *env, tolva_value vector, int64_t i, tolva_value value)
{
  env_void_frame (env, [&] {
    ASET (check_vector_index (value_to_lisp (vector), &i), i, value_to_lisp (value));
  });
}

static int64_t
module_vec_size (tolva_env *env, tolva_value vector)
{
  // The null index asks for the type check alone.
  return env_frame (env, int64_t (0),
                    [&] { return int64_t (ASIZE (check_vector_index (value_to_lisp (vector),
                                                                      nullptr))); });
}

// ---- Environment functions: quitting, time, processes ----

static bool
module_should_quit (tolva_env *env)
{
  // Only looks at the flags and acts on neither, so the module decides when to return. With an
  // exit already pending the answer is false.
  bare_check (env);
  return (env_state (env)->pending == tolva_funcall_exit_return && !NILP (Vquit_flag)
          && NILP (Vinhibit_quit));
}

static tolva_process_input_result
module_process_input (tolva_env *env)
{
  // A quit raised by probably_quit ends up as the pending exit, and the frame then returns its
  // failure value, the quit result. So that result always means that the module should return
  // soon.
  return env_frame (env, tolva_process_input_quit, [] {
    probably_quit ();
    return tolva_process_input_continue;
  });
}

static struct timespec
module_extract_time (tolva_env *env, tolva_value value)
{
  return env_frame (env, timespec { 0, 0 },
                    [&] { return lisp_time_argument (value_to_lisp (value)); });
}

static tolva_value
module_make_time (tolva_env *env, struct timespec time)
{
  return env_value_frame (env, [&] { return timespec_to_lisp (time); });
}

// A descriptor for writing to a pipe process.
static int
module_open_channel (tolva_env *env, tolva_value process)
{
  // -1 is no valid descriptor, so here the failure result cannot be taken for a real one.
  return env_frame (env, -1, [&] () -> int {
    return open_channel_for_module (value_to_lisp (process));
  });
}

// ---- Environment functions: module function objects ----

static lisp_module_function *
check_module_function (lisp_value v)
{
  CHECK_TYPE (PSEUDOVECTORP (v, PVEC_MODULE_FUNCTION), Qmodule_function_p, v);
  return XMODULE_FUNCTION (v);
}

static tolva_finalizer
module_get_function_finalizer (tolva_env *env, tolva_value function)
{
  return env_frame (env, tolva_finalizer (nullptr),
                    [&] { return check_module_function (value_to_lisp (function))->finalizer; });
}

// Sets what module_finalize_function will run with the function's data pointer; a null FIN removes
// it. A finalizer set earlier is replaced without being run.
static void
module_set_function_finalizer (tolva_env *env, tolva_value function, tolva_finalizer fin)
{
  env_void_frame (env, [&] { check_module_function (value_to_lisp (function))->finalizer = fin; });
}

static void
module_make_interactive (tolva_env *env, tolva_value function, tolva_value spec)
{
  env_void_frame (env, [&] {
    lisp_module_function *f = check_module_function (value_to_lisp (function));
    lisp_value s = value_to_lisp (spec);
    // A nil spec gives the form (interactive), any other value (interactive SPEC).
    f->interactive_form = NILP (s) ? list1 (Qinteractive) : list2 (Qinteractive, s);
  });
}

// ---- The environment record ----

static void
initialize_env_functions (tolva_env *env)
{
  // The record's own size, by which a module can tell whether the environment has the functions it
  // was built for.
  env->size = sizeof *env;
  env->make_global_ref = module_make_global_ref;
  env->free_global_ref = module_free_global_ref;
  env->non_local_exit_check = module_non_local_exit_check;
  env->non_local_exit_clear = module_non_local_exit_clear;
  env->non_local_exit_get = module_non_local_exit_get;
  env->non_local_exit_signal = module_non_local_exit_signal;
  env->non_local_exit_throw = module_non_local_exit_throw;
  env->make_function = module_make_function;
  env->funcall = module_funcall;
  env->intern = module_intern;
  env->type_of = module_type_of;
  env->is_not_nil = module_is_not_nil;
  env->eq = module_eq;
  env->extract_integer = module_extract_integer;
  env->make_integer = module_make_integer;
  env->extract_float = module_extract_float;
  env->make_float = module_make_float;
  env->copy_string_contents = module_copy_string_contents;
  env->make_string = module_make_string;
  env->make_user_ptr = module_make_user_ptr;
  env->get_user_ptr = module_get_user_ptr;
  env->set_user_ptr = module_set_user_ptr;
  env->get_user_finalizer = module_get_user_finalizer;
  env->set_user_finalizer = module_set_user_finalizer;
  env->vec_get = module_vec_get;
  env->vec_set = module_vec_set;
  env->vec_size = module_vec_size;
  env->should_quit = module_should_quit;
  env->process_input = module_process_input;
  env->extract_time = module_extract_time;
  env->make_time = module_make_time;
  env->extract_big_integer = module_extract_big_integer;
  env->make_big_integer = module_make_big_integer;
  env->get_function_finalizer = module_get_function_finalizer;
  env->set_function_finalizer = module_set_function_finalizer;
  env->open_channel = module_open_channel;
  env->make_interactive = module_make_interactive;
  env->make_unibyte_string = module_make_unibyte_string;
}

// ---- Calling module functions ----

lisp_value
funcall_module (lisp_value function, ptrdiff_t nargs, lisp_value *arglist)
{
  lisp_module_function *f = XMODULE_FUNCTION (function);
  // Checked before an environment exists, so there is nothing to undo. With a negative maximum
  // only the lower limit counts.
  if (nargs < f->min_arity || (f->max_arity >= 0 && nargs > f->max_arity))
    xsignal2 (Qwrong_number_of_arguments, function, make_int (nargs));

  tolva_env env_record;
  module_env_state state;
  // From here on use ENV and not env_record: with assertions on they are different objects.
  tolva_env *env = initialize_environment (&env_record, &state);
  specpdl_ref count = SPECPDL_INDEX ();
  // Recorded before the first handle is made, so that the arguments are marked and the overflow
  // blocks are freed however the call ends.
  record_unwind_protect_module (SPECPDL_MODULE_ENVIRONMENT, env);

  tolva_value *args;
  // The extra byte keeps the size above zero for a call without arguments.
  if (nargs <= MAX_STACK_ARGS)
    args = static_cast<tolva_value *> (alloca (nargs * sizeof *args + 1));
  else
    {
      args = static_cast<tolva_value *> (xmalloc (nargs * sizeof *args));
      record_unwind_protect_ptr (xfree, args);
    }
  for (ptrdiff_t i = 0; i < nargs; i++)
    {
      // Each argument gets a cell of its own, so the same object passed twice gives two handles;
      // modules compare through module_eq, not by pointer.
      args[i] = lisp_to_value (env, arglist[i]);
      // Raised here and not left pending, because the native function must not start with missing
      // arguments.
      if (!args[i])
        memory_full (sizeof (module_value_block));
    }

  tolva_value ret = f->subr (env, nargs, args, f->data);

  // A quit is looked at before the pending exit and takes precedence: if it is raised, the pending
  // exit is lost with the environment.
  maybe_quit ();
  module_signal_or_throw (&state);
  // RET points into memory that unbind_to releases. It is read first, as an argument of that call.
  return unbind_to (count, value_to_lisp (ret));
}

lisp_value
module_function_arity (lisp_value function)
{
  lisp_module_function *f = XMODULE_FUNCTION (function);
  // For one or more arguments this gives (1 . many), for one to three (1 . 3).
  return Fcons (make_int (f->min_arity),
                f->max_arity == MANY_ARITY ? Qmany : make_int (f->max_arity));
}

lisp_value
module_function_documentation (lisp_value function)
{
  return XMODULE_FUNCTION (function)->documentation;
}

lisp_value
module_function_interactive_form (lisp_value function)
{
  return XMODULE_FUNCTION (function)->interactive_form;
}

lisp_value
module_function_command_modes (lisp_value function)
{
  return XMODULE_FUNCTION (function)->command_modes;
}

void (*module_function_address (lisp_value function)) (void)
{
  return reinterpret_cast<void (*) (void)> (XMODULE_FUNCTION (function)->subr);
}

void *
module_function_data (lisp_value function)
{
  return XMODULE_FUNCTION (function)->data;
}

// The collector's release of a dead module function: run its finalizer.
static void
module_finalize_function (vectorlike_header *h)
{
  // Runs on behalf of the collector, so the finalizer gets just the data pointer and no
  // environment: it has no means here to handle Lisp values.
  auto *f = reinterpret_cast<lisp_module_function *> (h);
  if (f->finalizer)
    f->finalizer (f->data);
}

// ---- Loading ----

using module_init_function = int (*) (tolva_runtime *);

DEFUN ("module-load", Fmodule_load, Smodule_load, 1, 1, 0,
       doc: /* Load module FILE.  */)
  (lisp_value file)
{
  CHECK_STRING (file);
  // The loader takes a C string: a name with a NUL inside would open
  // another file than the one named.
  if (memchr (SDATA (file), 0, SBYTES (file)))
    xsignal2 (Qmodule_open_failed, file, build_string ("File name contains a NUL byte"));
  // Discard an error left over from an earlier operation, so that the message fetched below
  // belongs to this open.
  dynlib_error ();
  // No path here closes the handle. Module functions keep pointers into the library's code, so it
  // has to stay loaded.
  void *handle = dynlib_open (SSDATA (file));
  if (!handle)
    {
      const char *why = dynlib_error ();
      xsignal2 (Qmodule_open_failed, file, build_string (why ? why : "unknown error"));
    }
  auto init = reinterpret_cast<module_init_function> (dynlib_func (handle, "tolva_module_init"));
  if (!init)
    xsignal1 (Qmissing_module_init_function, file);

  tolva_env env_record;
  module_env_state state;
  tolva_env *env = initialize_environment (&env_record, &state);
  tolva_runtime_private runtime_private { env };
  tolva_runtime runtime_record;
  tolva_runtime *runtime = &runtime_record;
  // With assertions on the record comes from the heap and is not freed, so a runtime pointer kept
  // from an earlier load cannot match that of a later one.
  if (module_assertions)
    runtime = static_cast<tolva_runtime *> (xmalloc (sizeof *runtime));
  runtime->size = sizeof *runtime;
  runtime->private_members = &runtime_private;
  runtime->get_environment = module_get_environment;

  specpdl_ref count = SPECPDL_INDEX ();
  // Both records must be on the binding stack before the init function runs:
  // module_get_environment looks for the runtime there, and every checked call looks for the
  // environment.
  record_unwind_protect_module (SPECPDL_MODULE_RUNTIME, runtime);
  record_unwind_protect_module (SPECPDL_MODULE_ENVIRONMENT, env);

  int r = init (runtime);

  maybe_quit ();
  // A nonzero status is reported ahead of any pending exit, which is then dropped. An exit is
  // raised only when the init function returned 0.
  if (r != 0)
    xsignal2 (Qmodule_init_failed, file, make_int (r));
  module_signal_or_throw (&state);
  // Ends the environment, so handles the module saved during its initialisation are dead now; only
  // global references survive.
  return unbind_to (count, Qt);
}

static void
install_module_hooks (void)
{
  gc_set_pvec_hooks (PVEC_MODULE_FUNCTION, nullptr, module_finalize_function);
}

void
syms_of_module (void)
{
  DEFSYM (Qmodule_load_failed, "module-load-failed");
  DEFSYM (Qmodule_open_failed, "module-open-failed");
  DEFSYM (Qmissing_module_init_function, "missing-module-init-function");
  DEFSYM (Qmodule_init_failed, "module-init-failed");
  DEFSYM (Qinvalid_arity, "invalid-arity");
  DEFSYM (Qutf_8_string_p, "utf-8-string-p");
  DEFSYM (Qunicode_string_p, "unicode-string-p");
  DEFSYM (Qmodule_function_p, "module-function-p");
  DEFSYM (Quser_ptrp, "user-ptrp");
  DEFSYM (Qprocessp, "processp");
  DEFSYM (Qfloatp, "floatp");
  DEFSYM (Qinteractive, "interactive");
  DEFSYM (Qmany, "many");

  // The general load error is defined first because the three specific ones name it as their
  // parent. A handler for module-load-failed therefore catches all of them.
  define_error (Qmodule_load_failed, "Module load failed", Qerror);
  define_error (Qmodule_open_failed, "Module could not be opened", Qmodule_load_failed);
  define_error (Qmissing_module_init_function,
                "Module does not export an initialization function", Qmodule_load_failed);
  define_error (Qmodule_init_failed, "Module initialization failed", Qmodule_load_failed);
  define_error (Qinvalid_arity, "Invalid function arity", Qerror);

  // The table is reachable only from this C++ variable, so the collector has to be told about it.
  staticpro (&Vmodule_refs_hash);
  // Not weak: an entry must keep its key alive although nothing in Lisp may refer to the value any
  // more.
  Vmodule_refs_hash = make_hash_table (&hashtest_eq, 0, Weak_None, false);

  // The collector's hooks are native state, which no dump carries.
  pdumper_do_now_and_after_load_impl (install_module_hooks);

  defsubr (&Smodule_load);
}
