// STOPGAP: with a single Lisp thread, the thread running Lisp is the one
// that started the program.  Lisp threads replace this with a test of the
// thread holding the global lock.

#include "lisp_eval/module_stopgap.h"

#include <pthread.h>

// Static initialisation runs in the main thread before main.
static const pthread_t lisp_main_thread = pthread_self ();

bool
in_current_thread (void)
{
  return pthread_equal (pthread_self (), lisp_main_thread);
}
