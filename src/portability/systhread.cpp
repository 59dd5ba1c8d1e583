// POSIX threads behind the contract of systhread.h.

#include "portability/systhread.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>

// ---- Mutexes and condition variables ----

// A failure here means the system cannot give the Lisp threads the one
// lock that guards all Lisp state: nothing sensible can continue.
[[noreturn]] static void
init_failed (const char *what, int err)
{
  fprintf (stderr, "\n%s failed: %s\n", what, strerror (err));
  abort ();
}

void
sys_mutex_init (sys_mutex_t *mutex)
{
  int err = pthread_mutex_init (mutex, nullptr);
  if (err != 0)
    init_failed ("pthread_mutex_init", err);
}

int
sys_mutex_lock (sys_mutex_t *mutex)
{
  return pthread_mutex_lock (mutex);
}

int
sys_mutex_trylock (sys_mutex_t *mutex)
{
  return pthread_mutex_trylock (mutex);
}

int
sys_mutex_unlock (sys_mutex_t *mutex)
{
  return pthread_mutex_unlock (mutex);
}

void
sys_cond_init (sys_cond_t *cond)
{
  int err = pthread_cond_init (cond, nullptr);
  if (err != 0)
    init_failed ("pthread_cond_init", err);
}

int
sys_cond_wait (sys_cond_t *cond, sys_mutex_t *mutex)
{
  return pthread_cond_wait (cond, mutex);
}

int
sys_cond_signal (sys_cond_t *cond)
{
  return pthread_cond_signal (cond);
}

void
sys_cond_broadcast (sys_cond_t *cond)
{
  pthread_cond_broadcast (cond);
  // No GUI run loop exists on this system to be woken as well.
}

int
sys_cond_destroy (sys_cond_t *cond)
{
  return pthread_cond_destroy (cond);
}

// ---- Threads ----

sys_thread_t
sys_thread_self (void)
{
  return pthread_self ();
}

bool
sys_thread_equal (sys_thread_t a, sys_thread_t b)
{
  return pthread_equal (a, b) != 0;
}

void
sys_thread_set_name (const char *name)
{
  char buf[SYS_THREAD_NAME_MAX + 1];
  strncpy (buf, name, SYS_THREAD_NAME_MAX);
  buf[SYS_THREAD_NAME_MAX] = '\0';
  pthread_setname_np (pthread_self (), buf);
}

bool
sys_thread_create (sys_thread_t *thread, void *(*func) (void *), void *arg)
{
  pthread_attr_t attr;
  if (pthread_attr_init (&attr) != 0)
    return false;
  size_t size;
  // The default comes from the stack limit of the process, which may be
  // small; evaluation in the thread needs as much as the main thread has.
  bool ok = !(pthread_attr_getstacksize (&attr, &size) == 0 && size < SYS_THREAD_MIN_STACK
              && pthread_attr_setstacksize (&attr, SYS_THREAD_MIN_STACK) != 0);
  ok = ok && pthread_attr_setdetachstate (&attr, PTHREAD_CREATE_DETACHED) == 0;
  ok = ok && pthread_create (thread, &attr, func, arg) == 0;
  pthread_attr_destroy (&attr);
  return ok;
}

bool
sys_thread_stack (void **low, size_t *size)
{
  pthread_attr_t attr;
  if (pthread_getattr_np (pthread_self (), &attr) != 0)
    return false;
  bool ok = pthread_attr_getstack (&attr, low, size) == 0;
  pthread_attr_destroy (&attr);
  return ok;
}

int
sys_thread_yield (void)
{
  return sched_yield ();
}
