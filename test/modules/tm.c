/* The test module: functions that exercise the module environment, each
   defined through make_function and a funcall of `defalias'.  */

#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tolva-module.h"

/* ---- Helpers ---- */

static void
bind_function (struct tolva_env *env, const char *name, int64_t min, int64_t max,
               tolva_function fn, void *data)
{
  /* Nothing is checked here: an exit left pending by a failed binding is found by the single check
     at the end of tolva_module_init. DATA is handed back to FN on its calls. */
  tolva_value f = env->make_function (env, min, max, fn, "A test function.", data);
  tolva_value args[2] = { env->intern (env, name), f };
  env->funcall (env, env->intern (env, "defalias"), 2, args);
}

/* Interns the symbol anew in the environment at hand, so no handle has to outlive a call. */
static tolva_value
nil (struct tolva_env *env)
{
  return env->intern (env, "nil");
}

/* ---- Functions ---- */

static tolva_value
tm_square (struct tolva_env *env, int64_t nargs, tolva_value *args, void *data)
{
  /* args[0] can be read without looking at nargs because the binding in tolva_module_init fixes
     both minimum and maximum at 1. The other functions rely on their bound arity in the same way. */
  int64_t n = env->extract_integer (env, args[0]);
  return env->make_integer (env, n * n);
}

/* Bound with a minimum of 0 and no upper limit; the result is the argument count as the module
   received it, so three arguments give 3. */
static tolva_value
tm_any (struct tolva_env *env, int64_t nargs, tolva_value *args, void *data)
{
  return env->make_integer (env, nargs);
}

static tolva_value
tm_call (struct tolva_env *env, int64_t nargs, tolva_value *args, void *data)
{
  /* An exit raised by the called function is left pending on return, for the Lisp caller to meet;
     tm_call_catch is the counterpart that takes it over. */
  return env->funcall (env, args[0], 0, NULL);
}

/* Call the argument; a pending exit comes back as (SYMBOL . DATA).  */
static tolva_value
tm_call_catch (struct tolva_env *env, int64_t nargs, tolva_value *args, void *data)
{
  tolva_value result = env->funcall (env, args[0], 0, NULL);
  tolva_value symbol, value;
  /* Signals and throws both go on from here; only a normal return leaves early, with the
     function's own value. */
  if (env->non_local_exit_get (env, &symbol, &value) == tolva_funcall_exit_return)
    return result;
  /* Cleared after symbol and value are taken and before `cons' is called, so the pair is built
     with nothing pending and the exit does not also leave with this function's return. */
  env->non_local_exit_clear (env);
  tolva_value pair[2] = { symbol, value };
  return env->funcall (env, env->intern (env, "cons"), 2, pair);
}

/* The sum of N handles of 0 .. N-1, each read back after all were made.  */
static tolva_value
tm_sum_handles (struct tolva_env *env, int64_t nargs, tolva_value *args, void *data)
{
  int64_t n = env->extract_integer (env, args[0]);
  tolva_value *handles = malloc (n * sizeof *handles);
  for (int64_t i = 0; i < n; i++)
    handles[i] = env->make_integer (env, i);
  /* A second loop, not a sum in the first, so that all N handles exist at once and an early one
     damaged by later ones would spoil the sum. For N = 4 the result is 0 + 1 + 2 + 3 = 6. */
  int64_t sum = 0;
  for (int64_t i = 0; i < n; i++)
    sum += env->extract_integer (env, handles[i]);
  free (handles);
  return env->make_integer (env, sum);
}

/* t when two global references of one value are one handle that stays
   readable after one release.  */
static tolva_value
tm_global_ref (struct tolva_env *env, int64_t nargs, tolva_value *args, void *data)
{
  /* The cast comes before the shift because shifting a plain int by 62 is undefined. */
  tolva_value v = env->make_integer (env, (int64_t) 1 << 62);
  tolva_value g1 = env->make_global_ref (env, v);
  tolva_value g2 = env->make_global_ref (env, v);
  /* Compares the handles themselves, not the values behind them as env->eq would. */
  int ok = g1 == g2;
  env->free_global_ref (env, g1);
  /* One of two references has been released, so g2 must still read back the full value. The second
     release below balances the second make_global_ref, whatever ok says. */
  ok = ok && env->extract_integer (env, g2) == (int64_t) 1 << 62;
  env->free_global_ref (env, g2);
  return env->intern (env, ok ? "t" : "nil");
}

static tolva_value
tm_copy_len (struct tolva_env *env, int64_t nargs, tolva_value *args, void *data)
{
  /* Starts at -1, which no string length can be, so a call that stores nothing is visible in the
     result. The null buffer asks for the length alone. */
  int64_t length = -1;
  env->copy_string_contents (env, args[0], NULL, &length);
  return env->make_integer (env, length);
}

static tolva_value
tm_big (struct tolva_env *env, int64_t nargs, tolva_value *args, void *data)
{
  int sign;
  int64_t count = 0;
  /* With no limb array the call only reports sign and count, which sizes the array for the second
     call. On failure the error stays pending and NULL goes back. */
  if (!env->extract_big_integer (env, args[0], &sign, &count, NULL))
    return NULL;
  /* For 0 the count stays at its initial 0, as tm_zeros shows. At least one limb is requested
     because calloc of nothing may return NULL, which the next call would take for another size
     query. */
  uint64_t *limbs = calloc (count ? count : 1, sizeof *limbs);
  env->extract_big_integer (env, args[0], &sign, &count, limbs);
  /* Rebuilding the number from the extracted parts makes the result comparable with the argument:
     a lost limb or sign changes it. */
  tolva_value result = env->make_big_integer (env, sign, count, limbs);
  free (limbs);
  return result;
}

static tolva_value
tm_noop (struct tolva_env *env, int64_t nargs, tolva_value *args, void *data)
{
  /* Shared body for functions made only to test make_function or finalisers; it is not bound to a
     name itself. */
  return nil (env);
}

static tolva_value
tm_bad_arity (struct tolva_env *env, int64_t nargs, tolva_value *args, void *data)
{
  /* The minimum of 2 exceeds the maximum of 1, so no argument count could satisfy it. */
  return env->make_function (env, 2, 1, tm_noop, NULL, NULL);
}

static tolva_value
tm_bad_arity2 (struct tolva_env *env, int64_t nargs, tolva_value *args, void *data)
{
  /* Here the maximum is negative while the minimum is 0. */
  return env->make_function (env, 0, -1, tm_noop, NULL, NULL);
}

static tolva_value
tm_bad_utf8 (struct tolva_env *env, int64_t nargs, tolva_value *args, void *data)
{
  /* The byte 0xFF occurs nowhere in valid UTF-8. The length of 1 leaves out the literal's
     terminating null. */
  return env->make_string (env, "\xff", 1);
}

static tolva_value
tm_vec_get (struct tolva_env *env, int64_t nargs, tolva_value *args, void *data)
{
  /* The index is passed on as given, so the Lisp caller can try one outside the vector and see
     what vec_get does. */
  return env->vec_get (env, args[0], env->extract_integer (env, args[1]));
}

/* The list (1 2 3), its handle past the first block of cells, kept over
   three collections after a million conses.  */
static tolva_value
tm_gc_keep (struct tolva_env *env, int64_t nargs, tolva_value *args, void *data)
{
  /* These handles are made only to use up room: 511 here and three items precede the list's
     handle. */
  for (int i = 0; i < 511; i++)
    env->make_integer (env, i);
  tolva_value items[3] = { env->make_integer (env, 1), env->make_integer (env, 2),
                           env->make_integer (env, 3) };
  tolva_value list = env->funcall (env, env->intern (env, "list"), 3, items);
  /* The million-element list is dropped at once; it gives the collections below something to free,
     while `list' is held on the C side by its handle alone. */
  tolva_value make_list_args[2] = { env->make_integer (env, 1000000), nil (env) };
  env->funcall (env, env->intern (env, "make-list"), 2, make_list_args);
  tolva_value gc = env->intern (env, "garbage-collect");
  for (int i = 0; i < 3; i++)
    env->funcall (env, gc, 0, NULL);
  return list;
}

/* ---- Finalisers ---- */

static int64_t finalized_count;

static void
count_finalized (void *data)
{
  /* The count runs for the life of the process and is not reset, so a test has to compare it with
     an earlier reading. */
  finalized_count++;
}

static tolva_value
tm_make_finalized (struct tolva_env *env, int64_t nargs, tolva_value *args, void *data)
{
  tolva_value f = env->make_function (env, 0, 0, tm_noop, NULL, NULL);
  env->set_function_finalizer (env, f, count_finalized);
  /* The getter must return what the setter stored; otherwise NULL goes back instead of the
     function. Its later finalisation is seen through tm-finalized-count. */
  return env->get_function_finalizer (env, f) == count_finalized ? f : NULL;
}

static tolva_value
tm_finalized_count (struct tolva_env *env, int64_t nargs, tolva_value *args, void *data)
{
  return env->make_integer (env, finalized_count);
}

/* ---- Misuse, for the assertions mode ---- */

static void *
other_thread_main (void *env)
{
  /* The environment belongs to the thread that started this one; any call through it from here is
     the misuse wanted. */
  struct tolva_env *e = env;
  e->make_integer (e, 1);
  return NULL;
}

static tolva_value
tm_other_thread (struct tolva_env *env, int64_t nargs, tolva_value *args, void *data)
{
  pthread_t thread;
  if (pthread_create (&thread, NULL, other_thread_main, env) != 0)
    return NULL;
  /* Joining at once means the two threads do not use the environment at the same time, so the
     wrong thread is the only thing amiss. */
  pthread_join (thread, NULL);
  return nil (env);
}

/* Holds an argument handle between calls without a global reference, on purpose. tm-keep has to
   run before tm-use-kept, since the handle is null until then. */
static tolva_value kept;

static tolva_value
tm_keep (struct tolva_env *env, int64_t nargs, tolva_value *args, void *data)
{
  kept = args[0];
  return args[0];
}

static tolva_value
tm_use_kept (struct tolva_env *env, int64_t nargs, tolva_value *args, void *data)
{
  return env->make_integer (env, env->extract_integer (env, kept));
}


/* ---- Further environment functions ---- */

/* Copy STRING into a buffer of LEN bytes: (t LENGTH TEXT), or after a
   refusal (nil LENGTH ERROR-SYMBOL).  */
static tolva_value
tm_copy_into (struct tolva_env *env, int64_t nargs, tolva_value *args, void *data)
{
  int64_t size = env->extract_integer (env, args[1]);
  /* One byte more than the size announced to copy_string_contents, so a LEN of 0 still gets a real
     buffer and not a possible NULL, which would turn the copy into a length query. */
  char *buffer = malloc (size + 1);
  /* Goes in as the room available and comes out as the length reported, which both outcomes return
     as the second item. */
  int64_t length = size;
  bool ok = env->copy_string_contents (env, args[0], buffer, &length);
  tolva_value items[3];
  if (ok)
    {
      items[0] = env->intern (env, "t");
      /* strlen ends the text at its first null byte, so a string with a null inside comes back
         shortened here. */
      items[2] = env->make_unibyte_string (env, buffer, strlen (buffer));
    }
  else
    {
      tolva_value symbol, value;
      env->non_local_exit_get (env, &symbol, &value);
      /* The error must be fetched before this and cleared before the list is built below, or it
         would still be pending when tm_copy_into returns. */
      env->non_local_exit_clear (env);
      items[0] = nil (env);
      items[2] = symbol;
    }
  items[1] = env->make_integer (env, length);
  free (buffer);
  return env->funcall (env, env->intern (env, "list"), 3, items);
}

/* The empty strings made from COUNT 0, multibyte then unibyte, and the
   sign and untouched count of extract_big_integer of 0.  */
static tolva_value
tm_zeros (struct tolva_env *env, int64_t nargs, tolva_value *args, void *data)
{
  /* Markers that differ from each other and from 0, so the result shows which variables were
     written: a count of 7 means it was left alone. */
  int sign = 9;
  int64_t count = 7;
  uint64_t limb = 5;
  env->extract_big_integer (env, env->make_integer (env, 0), &sign, &count, &limb);
  tolva_value items[5] = { env->make_string (env, "", 0), env->make_unibyte_string (env, "", 0),
                           env->make_integer (env, sign), env->make_integer (env, count),
                           env->make_integer (env, (int64_t) limb) };
  return env->funcall (env, env->intern (env, "list"), 5, items);
}

static int user_ptr_freed;

static void
free_user_ptr (void *p)
{
  user_ptr_freed++;
}

/* A user pointer to ADDRESS, with a finaliser.  */
static tolva_value
tm_user_ptr (struct tolva_env *env, int64_t nargs, tolva_value *args, void *data)
{
  /* The address is only carried around, never dereferenced, and the finaliser frees nothing, so
     any integer will do. */
  void *p = (void *) (intptr_t) env->extract_integer (env, args[0]);
  /* Made empty so that both values go through the setters, not the constructor. */
  tolva_value u = env->make_user_ptr (env, NULL, NULL);
  env->set_user_ptr (env, u, p);
  env->set_user_finalizer (env, u, free_user_ptr);
  return env->get_user_finalizer (env, u) == free_user_ptr ? u : NULL;
}

static tolva_value
tm_user_ptr_get (struct tolva_env *env, int64_t nargs, tolva_value *args, void *data)
{
  /* Inverse of tm_user_ptr: a pointer made from 4096 gives 4096 again. */
  return env->make_integer (env, (intptr_t) env->get_user_ptr (env, args[0]));
}

/* Store X at I of VECTOR and return the vector's size.  */
static tolva_value
tm_vec_set (struct tolva_env *env, int64_t nargs, tolva_value *args, void *data)
{
  env->vec_set (env, args[0], env->extract_integer (env, args[1]), args[2]);
  /* The size is read even if the store failed; an error from vec_set is not cleared here. */
  return env->make_integer (env, env->vec_size (env, args[0]));
}

static tolva_value
tm_float (struct tolva_env *env, int64_t nargs, tolva_value *args, void *data)
{
  /* Doubling tells a real extract and make from a handle merely passed through: 1.5 gives 3.0. */
  return env->make_float (env, 2 * env->extract_float (env, args[0]));
}

static tolva_value
tm_time (struct tolva_env *env, int64_t nargs, tolva_value *args, void *data)
{
  /* A round trip through the C time value, so any precision lost on the way shows in the result. */
  return env->make_time (env, env->extract_time (env, args[0]));
}

/* (EQ NOT-NIL TYPE) of A and B.  */
static tolva_value
tm_eq (struct tolva_env *env, int64_t nargs, tolva_value *args, void *data)
{
  tolva_value t = env->intern (env, "t");
  /* Only the first item looks at B; the other two describe A. */
  tolva_value items[3] = { env->eq (env, args[0], args[1]) ? t : nil (env),
                           env->is_not_nil (env, args[0]) ? t : nil (env),
                           env->type_of (env, args[0]) };
  return env->funcall (env, env->intern (env, "list"), 3, items);
}

static tolva_value
tm_interactive (struct tolva_env *env, int64_t nargs, tolva_value *args, void *data)
{
  env->make_interactive (env, args[0], args[1]);
  /* Returns the same function handle, so the caller can inspect the function as make_interactive
     left it. */
  return args[0];
}

/* (list 0 1 ... N-1) made by one funcall with N arguments.  */
static tolva_value
tm_funcall_many (struct tolva_env *env, int64_t nargs, tolva_value *args, void *data)
{
  int64_t n = env->extract_integer (env, args[0]);
  tolva_value *items = malloc (n * sizeof *items);
  for (int64_t i = 0; i < n; i++)
    items[i] = env->make_integer (env, i);
  /* All N arguments go in one call from a heap array, so N can be far larger than an argument list
     written in source. For N = 3 the result is (0 1 2). */
  tolva_value result = env->funcall (env, env->intern (env, "list"), n, items);
  /* Only the array of handles is freed; result is a handle of its own. */
  free (items);
  return result;
}

/* Sets quit-flag, then reports what should_quit and process_input saw
   through tm-quit-seen; the quit stays pending.  */
static int quit_seen[2] = { -1, -1 };

static tolva_value
tm_quit (struct tolva_env *env, int64_t nargs, tolva_value *args, void *data)
{
  tolva_value set_args[2] = { env->intern (env, "quit-flag"), env->intern (env, "t") };
  env->funcall (env, env->intern (env, "set"), 2, set_args);
  /* Kept in a static because the pending quit may stop this call's value from reaching Lisp.
     tm-quit-seen reads it afterwards, and -1 there means tm-quit has not run. */
  quit_seen[0] = env->should_quit (env);
  quit_seen[1] = env->process_input (env);
  return nil (env);
}

static tolva_value
tm_quit_seen (struct tolva_env *env, int64_t nargs, tolva_value *args, void *data)
{
  tolva_value items[2] = { env->make_integer (env, quit_seen[0]),
                           env->make_integer (env, quit_seen[1]) };
  return env->funcall (env, env->intern (env, "list"), 2, items);
}

/* Not static: the loader knows its name, which the printer shows.  */
tolva_value
tm_exported (struct tolva_env *env, int64_t nargs, tolva_value *args, void *data)
{
  /* DATA is the 42 given at binding, an integer in a pointer's place, which shows that the pointer
     reaches the function unchanged. */
  return env->make_integer (env, (intptr_t) data);
}

/* Release a global reference that was never made: ignored, or caught by
   the assertions.  */
static tolva_value
tm_free_unmade (struct tolva_env *env, int64_t nargs, tolva_value *args, void *data)
{
  /* args[0] is an ordinary argument handle that make_global_ref never returned. It is returned
     afterwards, so the caller can see that it still works. */
  env->free_global_ref (env, args[0]);
  return args[0];
}

/* The errors that negative counts leave pending, for funcall and
   make_big_integer.  */
static tolva_value
tm_negative_counts (struct tolva_env *env, int64_t nargs, tolva_value *args, void *data)
{
  tolva_value errors[2];
  uint64_t limb = 1;
  for (int i = 0; i < 2; i++)
    {
      /* The first round gives funcall a count of -1, the second make_big_integer, there with a
         real limb so that only the count is wrong. */
      if (i == 0)
        env->funcall (env, env->intern (env, "list"), -1, NULL);
      else
        env->make_big_integer (env, 1, -1, &limb);
      tolva_value symbol, value;
      env->non_local_exit_get (env, &symbol, &value);
      /* Cleared in each round, so the second error is not mistaken for the first and the final
         `list' call starts with nothing pending. */
      env->non_local_exit_clear (env);
      errors[i] = symbol;
    }
  return env->funcall (env, env->intern (env, "list"), 2, errors);
}

/* ---- Entry ---- */

int
tolva_module_init (struct tolva_runtime *runtime)
{
  /* Checked before any member is used: a smaller record would lack members this module was
     compiled to call. A larger one passes, as members added at the end do not move the earlier
     ones. Each failure has its own nonzero code. */
  if (runtime->size < (int64_t) sizeof *runtime)
    return 1;
  struct tolva_env *env = runtime->get_environment (runtime);
  /* The same rule for the environment, whose functions are first called in the bindings below. */
  if (env->size < (int64_t) sizeof *env)
    return 2;
  bind_function (env, "tm-square", 1, 1, tm_square, NULL);
  bind_function (env, "tm-any", 0, TOLVA_VARIADIC_FUNCTION, tm_any, NULL);
  bind_function (env, "tm-call", 1, 1, tm_call, NULL);
  bind_function (env, "tm-call-catch", 1, 1, tm_call_catch, NULL);
  bind_function (env, "tm-sum-handles", 1, 1, tm_sum_handles, NULL);
  bind_function (env, "tm-global-ref", 0, 0, tm_global_ref, NULL);
  bind_function (env, "tm-copy-len", 1, 1, tm_copy_len, NULL);
  bind_function (env, "tm-big", 1, 1, tm_big, NULL);
  bind_function (env, "tm-bad-arity", 0, 0, tm_bad_arity, NULL);
  bind_function (env, "tm-bad-arity2", 0, 0, tm_bad_arity2, NULL);
  bind_function (env, "tm-bad-utf8", 0, 0, tm_bad_utf8, NULL);
  bind_function (env, "tm-vec-get", 2, 2, tm_vec_get, NULL);
  bind_function (env, "tm-gc-keep", 0, 0, tm_gc_keep, NULL);
  bind_function (env, "tm-make-finalized", 0, 0, tm_make_finalized, NULL);
  bind_function (env, "tm-finalized-count", 0, 0, tm_finalized_count, NULL);
  bind_function (env, "tm-other-thread", 0, 0, tm_other_thread, NULL);
  bind_function (env, "tm-keep", 1, 1, tm_keep, NULL);
  bind_function (env, "tm-use-kept", 0, 0, tm_use_kept, NULL);
  bind_function (env, "tm-copy-into", 2, 2, tm_copy_into, NULL);
  bind_function (env, "tm-zeros", 0, 0, tm_zeros, NULL);
  bind_function (env, "tm-user-ptr", 1, 1, tm_user_ptr, NULL);
  bind_function (env, "tm-user-ptr-get", 1, 1, tm_user_ptr_get, NULL);
  bind_function (env, "tm-vec-set", 3, 3, tm_vec_set, NULL);
  bind_function (env, "tm-float", 1, 1, tm_float, NULL);
  bind_function (env, "tm-time", 1, 1, tm_time, NULL);
  bind_function (env, "tm-eq", 2, 2, tm_eq, NULL);
  bind_function (env, "tm-interactive", 2, 2, tm_interactive, NULL);
  bind_function (env, "tm-funcall-many", 1, 1, tm_funcall_many, NULL);
  bind_function (env, "tm-quit", 0, 0, tm_quit, NULL);
  bind_function (env, "tm-quit-seen", 0, 0, tm_quit_seen, NULL);
  bind_function (env, "tm-free-unmade", 1, 1, tm_free_unmade, NULL);
  bind_function (env, "tm-negative-counts", 0, 0, tm_negative_counts, NULL);
  /* The only binding with a data pointer; tm_exported returns it as a number. */
  bind_function (env, "tm-exported", 0, 0, tm_exported, (void *) 42);
  /* One check covers all the bindings above: an exit left pending by any of them makes the load
     fail with 3. */
  return env->non_local_exit_check (env) == tolva_funcall_exit_return ? 0 : 3;
}
