/* The binary interface of Tolva's dynamic modules.

   A module is a shared library that exports

     int tolva_module_init (struct tolva_runtime *runtime);

   Tolva calls it once when the library is loaded.  Through the runtime
   the module obtains an environment: a record of function pointers with
   which it makes and inspects Lisp values, calls Lisp functions and
   defines new ones implemented in native code.  The layout of both
   records is fixed: a module built against this header works with every
   Tolva whose records are at least as large.

   A module never sees a Lisp value, only a handle (`tolva_value').  A
   handle lives as long as the environment that made it (until the native
   call that received the environment returns); a global reference lives
   until it is freed as often as it was made.

   Lisp errors and throws never jump through native code: they become the
   environment's pending non-local exit, the function that met them
   returns its failure value, and the exit is raised in Lisp when the
   native function returns.  Once an exit is pending, every function
   except the `non_local_exit_*' family returns its failure value at once
   and does nothing.

   This header is plain C, usable from C and C++.  */

#ifndef TOLVA_MODULE_H
#define TOLVA_MODULE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A handle of a Lisp value: the address of a cell that holds it.  */
typedef struct tolva_value_cell *tolva_value;

struct tolva_runtime;
struct tolva_env;
struct tolva_runtime_private;
struct tolva_env_private;

/* The native code of a module function: called with the environment of
   the call, the argument count, the argument handles and the data
   pointer given to `make_function'.  It returns a handle, which may be
   null only when it leaves a non-local exit pending.  */
typedef tolva_value (*tolva_function) (struct tolva_env *env, int64_t nargs,
                                       tolva_value *args, void *data);

/* Called with the data pointer when the collector frees the object.  It
   must not call the environment.  */
typedef void (*tolva_finalizer) (void *data);

/* The kind of the pending non-local exit (a 32-bit code).  */
enum tolva_funcall_exit
{
  tolva_funcall_exit_return = 0,   /* none: a normal return */
  tolva_funcall_exit_signal = 1,   /* a Lisp signal (symbol and data) */
  tolva_funcall_exit_throw = 2     /* a throw (tag and value) */
};

/* What `process_input' reports.  */
enum tolva_process_input_result
{
  tolva_process_input_continue = 0,
  tolva_process_input_quit = 1
};

/* A minimum arity of 0 and this maximum make a function of any number of
   arguments.  */
#define TOLVA_VARIADIC_FUNCTION (-2)

/* The largest number of 64-bit limbs in a Lisp integer's magnitude.  */
#define TOLVA_BIG_INTEGER_LIMB_COUNT_MAX (((int64_t) 1 << 60) - 1)

/* 24 bytes.  */
struct tolva_runtime
{
  int64_t size;                                    /* offset 0 */
  struct tolva_runtime_private *private_members;   /* offset 8 */
  struct tolva_env *(*get_environment) (struct tolva_runtime *runtime); /* 16 */
};

/* 320 bytes: the size, the private pointer and 38 functions, at the
   offsets in the comments.  */
struct tolva_env
{
  int64_t size;                                    /* offset 0 */
  struct tolva_env_private *private_members;       /* offset 8 */

  /* 16 */ tolva_value (*make_global_ref) (struct tolva_env *env, tolva_value value);
  /* 24 */ void (*free_global_ref) (struct tolva_env *env, tolva_value global_value);
  /* 32 */ enum tolva_funcall_exit (*non_local_exit_check) (struct tolva_env *env);
  /* 40 */ void (*non_local_exit_clear) (struct tolva_env *env);
  /* 48 */ enum tolva_funcall_exit (*non_local_exit_get) (struct tolva_env *env,
                                                         tolva_value *symbol,
                                                         tolva_value *data);
  /* 56 */ void (*non_local_exit_signal) (struct tolva_env *env, tolva_value symbol,
                                          tolva_value data);
  /* 64 */ void (*non_local_exit_throw) (struct tolva_env *env, tolva_value tag,
                                         tolva_value value);
  /* 72 */ tolva_value (*make_function) (struct tolva_env *env, int64_t min_arity,
                                         int64_t max_arity, tolva_function function,
                                         const char *documentation, void *data);
  /* 80 */ tolva_value (*funcall) (struct tolva_env *env, tolva_value function,
                                   int64_t nargs, tolva_value *args);
  /* 88 */ tolva_value (*intern) (struct tolva_env *env, const char *name);
  /* 96 */ tolva_value (*type_of) (struct tolva_env *env, tolva_value value);
  /* 104 */ bool (*is_not_nil) (struct tolva_env *env, tolva_value value);
  /* 112 */ bool (*eq) (struct tolva_env *env, tolva_value a, tolva_value b);
  /* 120 */ int64_t (*extract_integer) (struct tolva_env *env, tolva_value value);
  /* 128 */ tolva_value (*make_integer) (struct tolva_env *env, int64_t n);
  /* 136 */ double (*extract_float) (struct tolva_env *env, tolva_value value);
  /* 144 */ tolva_value (*make_float) (struct tolva_env *env, double d);
  /* 152 */ bool (*copy_string_contents) (struct tolva_env *env, tolva_value value,
                                          char *buffer, int64_t *length);
  /* 160 */ tolva_value (*make_string) (struct tolva_env *env, const char *utf8,
                                        int64_t count);
  /* 168 */ tolva_value (*make_user_ptr) (struct tolva_env *env, tolva_finalizer fin,
                                          void *ptr);
  /* 176 */ void *(*get_user_ptr) (struct tolva_env *env, tolva_value value);
  /* 184 */ void (*set_user_ptr) (struct tolva_env *env, tolva_value value, void *ptr);
  /* 192 */ tolva_finalizer (*get_user_finalizer) (struct tolva_env *env,
                                                   tolva_value value);
  /* 200 */ void (*set_user_finalizer) (struct tolva_env *env, tolva_value value,
                                        tolva_finalizer fin);
  /* 208 */ tolva_value (*vec_get) (struct tolva_env *env, tolva_value vector, int64_t i);
  /* 216 */ void (*vec_set) (struct tolva_env *env, tolva_value vector, int64_t i,
                             tolva_value value);
  /* 224 */ int64_t (*vec_size) (struct tolva_env *env, tolva_value vector);
  /* 232 */ bool (*should_quit) (struct tolva_env *env);
  /* 240 */ enum tolva_process_input_result (*process_input) (struct tolva_env *env);
  /* 248 */ struct timespec (*extract_time) (struct tolva_env *env, tolva_value value);
  /* 256 */ tolva_value (*make_time) (struct tolva_env *env, struct timespec time);
  /* 264 */ bool (*extract_big_integer) (struct tolva_env *env, tolva_value value,
                                         int *sign, int64_t *count, uint64_t *magnitude);
  /* 272 */ tolva_value (*make_big_integer) (struct tolva_env *env, int sign,
                                             int64_t count, const uint64_t *magnitude);
  /* 280 */ tolva_finalizer (*get_function_finalizer) (struct tolva_env *env,
                                                       tolva_value function);
  /* 288 */ void (*set_function_finalizer) (struct tolva_env *env, tolva_value function,
                                            tolva_finalizer fin);
  /* 296 */ int (*open_channel) (struct tolva_env *env, tolva_value process);
  /* 304 */ void (*make_interactive) (struct tolva_env *env, tolva_value function,
                                      tolva_value spec);
  /* 312 */ tolva_value (*make_unibyte_string) (struct tolva_env *env, const char *bytes,
                                                int64_t count);
};

/* The entry point every module exports; nonzero refuses the load.  */
int tolva_module_init (struct tolva_runtime *runtime);

#ifdef __cplusplus
}
#endif

#endif /* TOLVA_MODULE_H */
