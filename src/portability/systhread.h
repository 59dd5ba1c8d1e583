// System threads, mutexes and condition variables for the Lisp thread code.
//
// A thin layer over POSIX threads with three promises: initialisation
// never fails silently (it ends the program), waiting on a condition
// releases and re-takes the given mutex, and creating a thread gives it a
// machine stack of at least SYS_THREAD_MIN_STACK bytes.  No dependency on
// Lisp.
#pragma once

#include <pthread.h>

using sys_mutex_t = pthread_mutex_t;
using sys_cond_t = pthread_cond_t;
using sys_thread_t = pthread_t;

// The least machine stack a new thread gets: evaluation recurses deeply,
// and the usual default of the main thread is this size.
constexpr size_t SYS_THREAD_MIN_STACK = size_t (8) << 20;

// The longest name a system thread can carry (the kernel keeps 16 bytes
// with the terminating NUL).
constexpr size_t SYS_THREAD_NAME_MAX = 15;

// Initialise MUTEX with default attributes; on failure print
// "pthread_mutex_init failed: REASON" on standard error and abort.
void sys_mutex_init (sys_mutex_t *mutex);
int sys_mutex_lock (sys_mutex_t *mutex);
int sys_mutex_unlock (sys_mutex_t *mutex);
// Take MUTEX only when it is free: 0, or EBUSY.
int sys_mutex_trylock (sys_mutex_t *mutex);

// Initialise COND with default attributes; on failure print
// "pthread_cond_init failed: REASON" on standard error and abort.
void sys_cond_init (sys_cond_t *cond);
// Wait on COND, releasing MUTEX (held by the caller) meanwhile and holding
// it again on return.  The wait may end without a signal.
int sys_cond_wait (sys_cond_t *cond, sys_mutex_t *mutex);
// Wake one waiter of COND.
int sys_cond_signal (sys_cond_t *cond);
// Wake every waiter of COND (and a GUI run loop, once one exists).
void sys_cond_broadcast (sys_cond_t *cond);
int sys_cond_destroy (sys_cond_t *cond);

sys_thread_t sys_thread_self (void);
bool sys_thread_equal (sys_thread_t a, sys_thread_t b);

// Name the calling thread with at most the first SYS_THREAD_NAME_MAX
// bytes of NAME.
void sys_thread_set_name (const char *name);

// Start a detached thread running FUNC (ARG) with a stack of at least
// SYS_THREAD_MIN_STACK bytes; store its id in *THREAD.  Whether it
// started.
bool sys_thread_create (sys_thread_t *thread, void *(*func) (void *), void *arg);

// The lowest address and the size of the calling thread's machine stack;
// whether the system could tell.
bool sys_thread_stack (void **low, size_t *size);

// Let another system thread run.
int sys_thread_yield (void);
