// Lisp threads, mutexes and condition variables.
//
// Every Lisp thread is a system thread, and they take turns: only the
// holder of `global_lock' runs Lisp.  The lock is the one system lock that
// guards Lisp state; Lisp mutexes are plain records under it, and every
// wait is a condition wait with the global lock as its mutex.  A thread
// switch happens only where a thread waits (thread_select, thread-yield,
// mutex-lock, condition-wait, condition-notify, thread-join) or ends;
// taking the lock back swaps the `let' bindings and the current buffer
// (post_acquire_global_lock).  Before a thread waits it records its stack
// top through flush_stack_call_func1, so that a collection made by
// another thread scans its stack to the right depth.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "lisp_objects/lisp.h"
#include "lisp_objects/alloc_gc.h"
#include "lisp_eval/thread.h"
#include "lisp_eval/bytecode.h"
#include "lisp_eval/eval_internal.h"
#include "lisp_library/fns.h"
#include "buffers/buffer.h"
#include "command_loop/keyboard.h"
#include "os_services/profiler.h"
#include "os_services/sysdep.h"
#include "os_services/process.h"

// ---- State ----

thread_state main_thread;
thread_state *current_thread = &main_thread;
// Every thread whose system thread has not ended, newest first.
static thread_state *all_threads = &main_thread;

static sys_mutex_t global_lock;

// The error of the last thread that ended with one.
static lisp_value last_thread_error;

// The buffer whose state is loaded when the holder of the lock has ended:
// the next holder switches from it.
static struct buffer *buffer_of_ended_thread;

static bool
thread_alive_p (const thread_state *thread)
{
  return thread->m_specpdl != nullptr;
}

bool
main_thread_p (const thread_state *thread)
{
  return thread == &main_thread;
}

bool
in_current_thread (void)
{
  return current_thread && sys_thread_equal (current_thread->thread_id, sys_thread_self ());
}

bool
thread_check_current_buffer (struct buffer *b)
{
  for (thread_state *t = all_threads; t; t = t->next_thread)
    if (t != current_thread && thread_alive_p (t) && t->m_current_buffer == b)
      return true;
  return false;
}

bool
other_threads_p (void)
{
  for (thread_state *t = all_threads; t; t = t->next_thread)
    if (!main_thread_p (t) && thread_alive_p (t))
      return true;
  return false;
}

void
forget_kboard_bindings (struct kboard *kb)
{
  for (thread_state *t = all_threads; t; t = t->next_thread)
    {
      if (!t->m_specpdl)
        continue;
      for (specpdl_entry *p = t->m_specpdl; p < t->m_specpdl_ptr; p++)
        if (p->hdr.kind == SPECPDL_LET && p->let.where == kboard_to_let_where (kb))
          {
            lisp_symbol *sym = XBARE_SYMBOL (p->let.symbol);
            if (sym->redirect == SYMBOL_FORWARDED && sym->val.fwd->type == fwd_kboard_slot)
              p->let.where = Qnil;
          }
    }
}

// ---- The global lock ----

void
post_acquire_global_lock (thread_state *self)
{
  thread_state *prev = current_thread;
  current_thread = self;
  if (prev != self)
    {
      // The buffer-local state loaded now is that of the previous holder's
      // buffer: swap the bindings while it counts as current, then switch
      // to SELF's buffer as set-buffer would (even to the same buffer,
      // since the swapped bindings may be buffer-local).
      struct buffer *wanted = self->m_current_buffer;
      self->m_current_buffer = prev ? prev->m_current_buffer : buffer_of_ended_thread;
      if (prev)
        specpdl_unrewind (prev->m_specpdl_ptr, int (prev->m_specpdl_ptr - prev->m_specpdl),
                          true);
      specpdl_unrewind (self->m_specpdl_ptr, -int (self->m_specpdl_ptr - self->m_specpdl),
                        true);
      set_buffer_internal_2 (wanted);
    }
  // A signal from thread-signal waits until the thread has a handler list.
  if (!NILP (self->error_symbol) && self->m_handlerlist)
    {
      lisp_value sym = self->error_symbol;
      lisp_value data = self->error_data;
      self->error_symbol = Qnil;
      self->error_data = Qnil;
      xsignal (sym, data);
    }
}

static void
acquire_global_lock (thread_state *self)
{
  sys_mutex_lock (&global_lock);
  post_acquire_global_lock (self);
}

// ---- Wakes deferred to the release of the lock ----
//
// A thread woken while the waker still holds the global lock would only
// wake to wait for the lock, and be woken a second time when it is
// released.  So the wakes that Lisp mutexes and condition variables make
// are queued, and made just before the holder lets go of the lock.  No
// other thread can start waiting on the same condition meanwhile (that
// needs the lock), so the same waiters are woken as at once.

struct deferred_wake
{
  lisp_value owner;   // the object that holds COND, kept alive until then
  sys_cond_t *cond;
  bool all;
};

static deferred_wake *deferred_wakes;
static ptrdiff_t n_deferred_wakes, deferred_wakes_size;

static void
defer_wake (lisp_value owner, sys_cond_t *cond, bool all)
{
  if (n_deferred_wakes == deferred_wakes_size)
    deferred_wakes = static_cast<deferred_wake *> (
      xpalloc (deferred_wakes, &deferred_wakes_size, 1, -1, sizeof *deferred_wakes));
  deferred_wakes[n_deferred_wakes++] = { owner, cond, all };
}

// Make the queued wakes; called with the lock held, just before it is
// released.
static void
flush_deferred_wakes (void)
{
  for (ptrdiff_t i = 0; i < n_deferred_wakes; i++)
    {
      if (deferred_wakes[i].all)
        sys_cond_broadcast (deferred_wakes[i].cond);
      else
        sys_cond_signal (deferred_wakes[i].cond);
    }
  n_deferred_wakes = 0;
}

static void
release_global_lock (void)
{
  flush_deferred_wakes ();
  sys_mutex_unlock (&global_lock);
}

// Wait on COND, letting other threads run meanwhile.  The caller still has
// to complete taking the lock (post_acquire_global_lock) when it is done
// waiting.
static void
wait_releasing_lock (sys_cond_t *cond)
{
  // A termination signal must be able to wake the main thread's wait.
  if (main_thread_p (current_thread))
    start_exit_watch ();
  flush_deferred_wakes ();
  sys_cond_wait (cond, &global_lock);
}

// A wait of SELF ends early when a termination signal is pending: the main
// thread must reach the orderly exit even when every thread waits.
static bool
exit_pending_for (const thread_state *self)
{
  return pending_fatal_signal && main_thread_p (self);
}

bool
wake_main_thread_wait (void)
{
  if (sys_mutex_trylock (&global_lock) != 0)
    return false;
  if (main_thread.wait_condvar)
    sys_cond_broadcast (main_thread.wait_condvar);
  sys_mutex_unlock (&global_lock);
  return true;
}

// After a wait that a termination signal may have ended: act on it now,
// before the primitive returns as though it had done its work.
static void
exit_if_pending (void)
{
  if (exit_pending_for (current_thread))
    maybe_quit ();
}

// ---- Waiting for descriptors and sleeping ----

// Whether the calling thread's caller keeps SIGINT blocked already (an
// interrupt_signal_hold lives).
static thread_local bool interrupt_signal_held;

interrupt_signal_hold::interrupt_signal_hold () : outer_ (interrupt_signal_held)
{
  interrupt_signal_held = true;
}

interrupt_signal_hold::~interrupt_signal_hold ()
{
  interrupt_signal_held = outer_;
}

// Blocks SIGINT, whose handler may take the lock on the main thread's
// behalf, and puts the signal mask back on every way out, a Lisp signal
// included; nothing to do when the caller holds it blocked.
struct signal_mask_restorer
{
  sigset_t oldset;
  const bool change = !interrupt_signal_held;
  signal_mask_restorer ()
  {
    if (change)
      block_interrupt_signal (&oldset);
  }
  ~signal_mask_restorer ()
  {
    if (change)
      pthread_sigmask (SIG_SETMASK, &oldset, nullptr);
  }
};

struct select_args
{
  select_func *func;
  int max_fds;
  fd_set *rfds, *wfds, *efds;
  const struct timespec *timeout;
  const sigset_t *sigmask;
  int result;
  int error;
};

static void
really_call_select (void *arg)
{
  select_args *sa = static_cast<select_args *> (arg);
  thread_state *self = current_thread;
  {
    signal_mask_restorer masked;
    self->not_holding_lock = 1;
    release_global_lock ();
  }
  sa->result = sa->func (sa->max_fds, sa->rfds, sa->wfds, sa->efds, sa->timeout, sa->sigmask);
  sa->error = errno;
  signal_mask_restorer masked;
  // An interrupt handler may have taken the lock for the main thread
  // already (maybe_reacquire_global_lock); taking it again would deadlock.
  if (self->not_holding_lock)
    {
      sys_mutex_lock (&global_lock);
      self->not_holding_lock = 0;
      post_acquire_global_lock (self);
    }
}

int
thread_select (select_func *func, int max_fds, fd_set *rfds, fd_set *wfds, fd_set *efds,
               const struct timespec *timeout, const sigset_t *sigmask)
{
  select_args sa = { func, max_fds, rfds, wfds, efds, timeout, sigmask, 0, 0 };
  flush_stack_call_func1 (really_call_select, &sa);
  errno = sa.error;
  return sa.result;
}

void
maybe_reacquire_global_lock (void)
{
  if (main_thread.not_holding_lock)
    {
      sys_mutex_lock (&global_lock);
      main_thread.not_holding_lock = 0;
      post_acquire_global_lock (&main_thread);
    }
  else
    current_thread = &main_thread;
}

// ---- Threads ----

static void
yield_callback (void *)
{
  thread_state *self = current_thread;
  release_global_lock ();
  sys_thread_yield ();
  acquire_global_lock (self);
}

DEFUN ("thread-yield", Fthread_yield, Sthread_yield, 0, 0, 0,
       doc: /* Yield the CPU to another thread.  */)
  (void)
{
  flush_stack_call_func1 (yield_callback, nullptr);
  return Qnil;
}

static lisp_value
invoke_thread_function (void)
{
  specpdl_ref count = SPECPDL_INDEX ();
  lisp_value function = current_thread->function;
  current_thread->result = Ffuncall (1, &function);
  return unbind_to (count, Qnil);
}

static lisp_value
record_thread_error (lisp_value error_form)
{
  last_thread_error = error_form;
  return Qnil;
}

// Signals from outside go to the main thread, whose handlers expect to
// interrupt the thread that runs the command loop.
static void
block_asynchronous_signals (sigset_t *oldset)
{
  sigset_t blocked;
  sigemptyset (&blocked);
  for (int sig : { SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGCHLD, SIGIO, SIGUSR1,
                   SIGUSR2, SIGWINCH, SIGPROF, SIGVTALRM })
    sigaddset (&blocked, sig);
  pthread_sigmask (SIG_BLOCK, &blocked, oldset);
}

// The body of every thread but the main one.
static void *
run_thread (void *arg)
{
  thread_state *self = static_cast<thread_state *> (arg);
  self->thread_id = sys_thread_self ();
  if (self->thread_name)
    sys_thread_set_name (self->thread_name);

  sys_mutex_lock (&global_lock);
  // The stack ends are recorded under the lock, where a collection in
  // another thread reads them.
  char stack_pos;
  void *low;
  size_t size;
  if (sys_thread_stack (&low, &size))
    self->m_stack_bottom = static_cast<char *> (low) + size;
  else
    {
      self->m_stack_bottom = &stack_pos;
      size = SYS_THREAD_MIN_STACK;
    }
  self->stack_top = &stack_pos;
  post_acquire_global_lock (self);
  set_stack_limit (size);
  make_handler_sentinel ();

  internal_condition_case (invoke_thread_function, Qt, record_thread_error);

  // The thread is dead from here on for thread-live-p and all-threads.
  update_processes_for_thread_death (make_lisp_ptr (self, Lisp_Vectorlike));
  {
    // A profiler sample must not read the stack between the two.
    profiler_pause pause;
    xfree (self->m_specpdl - 1);
    self->m_specpdl = self->m_specpdl_end = self->m_specpdl_ptr = nullptr;
  }
  for (handler_record *h = self->m_handlerlist_sentinel, *next; h; h = next)
    {
      next = h->nextfree;
      free (h);
    }
  self->m_handlerlist = self->m_handlerlist_sentinel = nullptr;
  xfree (self->thread_name);
  self->thread_name = nullptr;

  buffer_of_ended_thread = self->m_current_buffer;
  current_thread = nullptr;
  sys_cond_broadcast (&self->thread_condvar);

  // Unlinked only now, after the broadcast: until it is unlinked the
  // collector keeps the record that this thread still uses.
  thread_state **link = &all_threads;
  while (*link != self)
    link = &(*link)->next_thread;
  *link = self->next_thread;
  release_global_lock ();
  return nullptr;
}

DEFUN ("make-thread", Fmake_thread, Smake_thread, 1, 2, 0,
       doc: /* Start a new thread and run FUNCTION in it.
When the function exits, the thread dies.
If NAME is given, it must be a string; it names the new thread.  */)
  (lisp_value function, lisp_value name)
{
  if (!main_thread.m_handlerlist_sentinel)
    tolva_abort ();   // before the Lisp world exists
  if (!NILP (name))
    CHECK_STRING (name);

  // The system's name for the thread, encoded first: encoding can signal.
  char *system_name = nullptr;
  if (!NILP (name))
    {
      lisp_value encoded = name;
      if (!NILP (Vlocale_coding_system))
        encoded = Fencode_coding_string (name, Vlocale_coding_system, Qt, Qnil);
      system_name = static_cast<char *> (xmalloc (SBYTES (encoded) + 1));
      memcpy (system_name, SSDATA (encoded), SBYTES (encoded) + 1);
    }

  thread_state *t = ALLOCATE_PSEUDOVECTOR (thread_state, m_stack_bottom, PVEC_THREAD);
  lisp_value thread = make_lisp_ptr (t, Lisp_Vectorlike);
  t->function = function;
  t->name = name;
  t->m_current_buffer = current_buffer;
  t->thread_name = system_name;
  allocate_specpdl (t);
  init_bc_thread (&t->m_bc);
  sys_cond_init (&t->thread_condvar);
  t->next_thread = all_threads;
  all_threads = t;

  sigset_t oldset;
  block_asynchronous_signals (&oldset);
  sys_thread_t id;
  bool started = sys_thread_create (&id, run_thread, t);
  pthread_sigmask (SIG_SETMASK, &oldset, nullptr);
  if (!started)
    {
      all_threads = t->next_thread;
      xfree (t->m_specpdl - 1);
      t->m_specpdl = t->m_specpdl_end = t->m_specpdl_ptr = nullptr;
      xfree (t->thread_name);
      t->thread_name = nullptr;
      error ("Could not start a new thread");
    }
  return thread;
}

DEFUN ("current-thread", Fcurrent_thread, Scurrent_thread, 0, 0, 0,
       doc: /* Return the current thread.  */)
  (void)
{
  return make_lisp_ptr (current_thread, Lisp_Vectorlike);
}

static void
check_thread (lisp_value x)
{
  CHECK_TYPE (PSEUDOVECTORP (x, PVEC_THREAD), Qthreadp, x);
}

static void
check_mutex (lisp_value x)
{
  CHECK_TYPE (PSEUDOVECTORP (x, PVEC_MUTEX), Qmutexp, x);
}

static void
check_condvar (lisp_value x)
{
  CHECK_TYPE (PSEUDOVECTORP (x, PVEC_CONDVAR), Qcondition_variable_p, x);
}

DEFUN ("thread-name", Fthread_name, Sthread_name, 1, 1, 0,
       doc: /* Return the name of the THREAD.
The name is the same object that was passed to `make-thread'.  */)
  (lisp_value thread)
{
  check_thread (thread);
  return XTHREAD (thread)->name;
}

DEFUN ("thread-live-p", Fthread_live_p, Sthread_live_p, 1, 1, 0,
       doc: /* Return t if THREAD is alive, or nil if it has exited.  */)
  (lisp_value thread)
{
  check_thread (thread);
  return thread_alive_p (XTHREAD (thread)) ? Qt : Qnil;
}

DEFUN ("thread--blocker", Fthread_blocker, Sthread_blocker, 1, 1, 0,
       doc: /* Return the object that THREAD is blocking on.
If THREAD is blocked in `thread-join' on a second thread, return that
thread.
If THREAD is blocked in `mutex-lock', return the mutex.
If THREAD is blocked in `condition-wait', return the condition variable.
Otherwise, if THREAD is not blocked, return nil.  */)
  (lisp_value thread)
{
  check_thread (thread);
  return XTHREAD (thread)->event_object;
}

struct thread_signal_args
{
  thread_state *target;
};

static void
thread_signal_callback (void *arg)
{
  thread_state *target = static_cast<thread_signal_args *> (arg)->target;
  thread_state *self = current_thread;
  sys_cond_broadcast (target->wait_condvar);
  post_acquire_global_lock (self);
}

DEFUN ("thread-signal", Fthread_signal, Sthread_signal, 3, 3, 0,
       doc: /* Signal an error in a thread.
This acts like `signal', but arranges for the signal to be raised
in THREAD.  If THREAD is the current thread, acts just like `signal'.
This will interrupt a blocked call to `mutex-lock', `condition-wait',
or `thread-join' in the target thread.
If THREAD is the main thread, just the error message is shown.  */)
  (lisp_value thread, lisp_value error_symbol, lisp_value data)
{
  check_thread (thread);
  thread_state *target = XTHREAD (thread);
  if (target == current_thread)
    xsignal (error_symbol, data);
  if (main_thread_p (target))
    {
      // The main thread sees the signal as an input event in its command
      // loop; the store wakes its wait for input.
      store_thread_event (list3 (Fcurrent_thread (), error_symbol, data));
      return Qnil;
    }
  target->error_symbol = error_symbol;
  target->error_data = data;
  if (target->wait_condvar)
    {
      thread_signal_args args = { target };
      flush_stack_call_func1 (thread_signal_callback, &args);
    }
  return Qnil;
}

struct join_args
{
  thread_state *target;
  lisp_value thread;
};

static void
join_callback (void *arg)
{
  join_args *ja = static_cast<join_args *> (arg);
  thread_state *self = current_thread;
  self->event_object = ja->thread;
  self->wait_condvar = &ja->target->thread_condvar;
  while (thread_alive_p (ja->target) && NILP (self->error_symbol) && !exit_pending_for (self))
    wait_releasing_lock (self->wait_condvar);
  self->event_object = Qnil;
  self->wait_condvar = nullptr;
  post_acquire_global_lock (self);
}

DEFUN ("thread-join", Fthread_join, Sthread_join, 1, 1, 0,
       doc: /* Wait for THREAD to exit.
This blocks the current thread until THREAD exits or until the current
thread is signaled.  It returns the result of the THREAD function.  It
is an error for a thread to try to join itself.  */)
  (lisp_value thread)
{
  check_thread (thread);
  thread_state *target = XTHREAD (thread);
  if (target == current_thread)
    error ("Cannot join current thread");
  lisp_value error_symbol = target->error_symbol;
  lisp_value error_data = target->error_data;
  if (thread_alive_p (target))
    {
      join_args args = { target, thread };
      flush_stack_call_func1 (join_callback, &args);
      exit_if_pending ();
    }
  if (!NILP (error_symbol))
    xsignal (error_symbol, error_data);
  return target->result;
}

DEFUN ("all-threads", Fall_threads, Sall_threads, 0, 0, 0,
       doc: /* Return a list of all the live threads.  */)
  (void)
{
  lisp_value result = Qnil;
  for (thread_state *t = all_threads; t; t = t->next_thread)
    if (thread_alive_p (t))
      result = Fcons (make_lisp_ptr (t, Lisp_Vectorlike), result);
  return result;
}

DEFUN ("thread-last-error", Fthread_last_error, Sthread_last_error, 0, 1, 0,
       doc: /* Return the last error form recorded by a dying thread.
If CLEANUP is non-nil, remove this error form from history.  */)
  (lisp_value cleanup)
{
  lisp_value result = last_thread_error;
  if (!NILP (cleanup))
    last_thread_error = Qnil;
  return result;
}

// ---- Mutexes ----

DEFUN ("make-mutex", Fmake_mutex, Smake_mutex, 0, 1, 0,
       doc: /* Create a mutex.
A mutex provides a synchronization point for threads.
Only one thread at a time can hold a mutex.  Other threads attempting
to acquire it will block until the mutex is available.

A thread can acquire a mutex any number of times.

NAME, if given, is used as the name of the mutex.  The name is
informational only.  */)
  (lisp_value name)
{
  if (!NILP (name))
    CHECK_STRING (name);
  lisp_mutex *m = ALLOCATE_PSEUDOVECTOR (lisp_mutex, owner, PVEC_MUTEX);
  m->name = name;
  sys_cond_init (&m->condition);
  return make_lisp_ptr (m, Lisp_Vectorlike);
}

// Take M for the current thread, waiting while another thread owns it;
// a signal sent meanwhile ends the wait with M not taken.
static void
mutex_lock_callback (void *arg)
{
  lisp_mutex *m = static_cast<lisp_mutex *> (arg);
  thread_state *self = current_thread;
  if (!m->owner)
    {
      m->owner = self;
      m->count = 1;
      return;
    }
  if (m->owner == self)
    {
      m->count++;
      return;
    }
  self->wait_condvar = &m->condition;
  while (m->owner && NILP (self->error_symbol) && !exit_pending_for (self))
    wait_releasing_lock (&m->condition);
  self->wait_condvar = nullptr;
  if (NILP (self->error_symbol) && !m->owner)
    {
      m->owner = self;
      m->count = 1;
    }
  post_acquire_global_lock (self);
}

static void
clear_event_object (void)
{
  current_thread->event_object = Qnil;
}

DEFUN ("mutex-lock", Fmutex_lock, Smutex_lock, 1, 1, 0,
       doc: /* Acquire a mutex.
If the current thread already owns MUTEX, increment the count and
return.
Otherwise, if no thread owns MUTEX, make the current thread own it.
Otherwise, block until MUTEX is available, or until the current thread
is signaled using `thread-signal'.
Note that calls to `mutex-lock' and `mutex-unlock' must be paired.  */)
  (lisp_value mutex)
{
  check_mutex (mutex);
  specpdl_ref count = SPECPDL_INDEX ();
  current_thread->event_object = mutex;
  record_unwind_protect_void (clear_event_object);
  flush_stack_call_func1 (mutex_lock_callback, XMUTEX (mutex));
  exit_if_pending ();
  return unbind_to (count, Qnil);
}

static void
mutex_unlock_callback (void *arg)
{
  lisp_mutex *m = static_cast<lisp_mutex *> (arg);
  thread_state *self = current_thread;
  if (m->owner != self)
    error ("Cannot unlock mutex owned by another thread");
  if (--m->count == 0)
    {
      m->owner = nullptr;
      defer_wake (make_lisp_ptr (m, Lisp_Vectorlike), &m->condition, true);
      post_acquire_global_lock (self);
    }
}

DEFUN ("mutex-unlock", Fmutex_unlock, Smutex_unlock, 1, 1, 0,
       doc: /* Release the mutex.
If this thread does not own MUTEX, signal an error.
Otherwise, decrement the mutex's count.  If the count is zero,
release MUTEX.  */)
  (lisp_value mutex)
{
  check_mutex (mutex);
  flush_stack_call_func1 (mutex_unlock_callback, XMUTEX (mutex));
  return Qnil;
}

DEFUN ("mutex-name", Fmutex_name, Smutex_name, 1, 1, 0,
       doc: /* Return the name of MUTEX.
If no name was given on creation, return nil.  */)
  (lisp_value mutex)
{
  check_mutex (mutex);
  return XMUTEX (mutex)->name;
}

// ---- Condition variables ----

// Give up M entirely so that a waiter elsewhere can take it; the count it
// had, to take it back with.
static unsigned int
release_for_waiting (lisp_mutex *m)
{
  unsigned int count = m->count;
  m->count = 0;
  m->owner = nullptr;
  defer_wake (make_lisp_ptr (m, Lisp_Vectorlike), &m->condition, true);
  return count;
}

// Take M back for SELF with COUNT locks.  A thread that held M always gets
// it back before a pending signal is raised.
static void
relock_mutex (thread_state *self, lisp_mutex *m, unsigned int count)
{
  if (m->owner == self)
    {
      m->count++;
      return;
    }
  if (m->owner)
    {
      self->wait_condvar = &m->condition;
      while (m->owner && (count != 0 || NILP (self->error_symbol)) && !exit_pending_for (self))
        wait_releasing_lock (&m->condition);
      self->wait_condvar = nullptr;
    }
  if (!m->owner)
    {
      m->owner = self;
      m->count = count ? count : 1;
    }
}

static void
condition_wait_callback (void *arg)
{
  lisp_condvar *c = static_cast<lisp_condvar *> (arg);
  lisp_mutex *m = XMUTEX (c->mutex);
  thread_state *self = current_thread;
  self->event_object = make_lisp_ptr (c, Lisp_Vectorlike);
  unsigned int count = release_for_waiting (m);
  if (NILP (self->error_symbol) && !exit_pending_for (self))
    {
      self->wait_condvar = &c->cond;
      wait_releasing_lock (&c->cond);
      self->wait_condvar = nullptr;
    }
  self->event_object = Qnil;
  relock_mutex (self, m, count);
  post_acquire_global_lock (self);
}

static void
check_condvar_mutex_held (lisp_condvar *c)
{
  if (XMUTEX (c->mutex)->owner != current_thread)
    error ("Condition variable's mutex is not held by current thread");
}

DEFUN ("make-condition-variable", Fmake_condition_variable, Smake_condition_variable,
       1, 2, 0,
       doc: /* Make a condition variable associated with MUTEX.
A condition variable provides a way for a thread to sleep while
waiting for a state change.

MUTEX is the mutex associated with this condition variable.
NAME, if given, is the name of this condition variable.  The name is
informational only.  */)
  (lisp_value mutex, lisp_value name)
{
  check_mutex (mutex);
  if (!NILP (name))
    CHECK_STRING (name);
  lisp_condvar *c = ALLOCATE_PSEUDOVECTOR (lisp_condvar, cond, PVEC_CONDVAR);
  c->mutex = mutex;
  c->name = name;
  sys_cond_init (&c->cond);
  return make_lisp_ptr (c, Lisp_Vectorlike);
}

DEFUN ("condition-wait", Fcondition_wait, Scondition_wait, 1, 1, 0,
       doc: /* Wait for the condition variable COND to be notified.
COND is the condition variable to wait on.

The mutex associated with COND must be held when this is called.
It is an error if it is not held.

This releases the mutex and waits for COND to be notified or for
this thread to be signaled with `thread-signal'.  When
`condition-wait' returns, COND's mutex will again be locked by
this thread.  */)
  (lisp_value cond)
{
  check_condvar (cond);
  lisp_condvar *c = XCONDVAR (cond);
  check_condvar_mutex_held (c);
  flush_stack_call_func1 (condition_wait_callback, c);
  exit_if_pending ();
  return Qnil;
}

struct notify_args
{
  lisp_condvar *c;
  bool all;
};

static void
condition_notify_callback (void *arg)
{
  notify_args *na = static_cast<notify_args *> (arg);
  lisp_mutex *m = XMUTEX (na->c->mutex);
  thread_state *self = current_thread;
  unsigned int count = release_for_waiting (m);
  defer_wake (make_lisp_ptr (na->c, Lisp_Vectorlike), &na->c->cond, na->all);
  // No other thread runs in between: the notifier keeps the mutex.
  relock_mutex (self, m, count);
  post_acquire_global_lock (self);
}

DEFUN ("condition-notify", Fcondition_notify, Scondition_notify, 1, 2, 0,
       doc: /* Notify COND, a condition variable.
This wakes a thread waiting on COND.
If ALL is non-nil, all waiting threads are awoken.

The mutex associated with COND must be held when this is called.
It is an error if it is not held.

This releases COND's mutex when notifying COND.  When
`condition-notify' returns, the mutex will again be locked by this
thread.  */)
  (lisp_value cond, lisp_value all)
{
  check_condvar (cond);
  lisp_condvar *c = XCONDVAR (cond);
  check_condvar_mutex_held (c);
  notify_args args = { c, !NILP (all) };
  flush_stack_call_func1 (condition_notify_callback, &args);
  return Qnil;
}

DEFUN ("condition-mutex", Fcondition_mutex, Scondition_mutex, 1, 1, 0,
       doc: /* Return the mutex associated with condition variable COND.  */)
  (lisp_value cond)
{
  check_condvar (cond);
  return XCONDVAR (cond)->mutex;
}

DEFUN ("condition-name", Fcondition_name, Scondition_name, 1, 1, 0,
       doc: /* Return the name of condition variable COND.
If no name was given on creation, return nil.  */)
  (lisp_value cond)
{
  check_condvar (cond);
  return XCONDVAR (cond)->name;
}

// ---- Garbage collection ----

static void
mark_one_thread (thread_state *t)
{
  mark_object (make_lisp_ptr (t, Lisp_Vectorlike));
  mark_thread_stack (t, t == current_thread);
  if (!thread_alive_p (t))
    return;
  mark_specpdl (t->m_specpdl, t->m_specpdl_ptr);
  for (handler_record *h = t->m_handlerlist; h; h = h->next)
    {
      mark_object (h->tag_or_ch);
      mark_object (h->val);
    }
  if (t->m_current_buffer)
    mark_object (make_lisp_buffer (t->m_current_buffer));
  mark_bytecode (&t->m_bc);
}

static void
mark_threads_callback (void *)
{
  for (thread_state *t = all_threads; t; t = t->next_thread)
    mark_one_thread (t);
  for (ptrdiff_t i = 0; i < n_deferred_wakes; i++)
    mark_object (deferred_wakes[i].owner);
}

// Mark every thread's record, binding stack, handlers, buffer, byte-code
// stack and machine stack.
void
mark_threads (void)
{
  flush_stack_call_func1 (mark_threads_callback, nullptr);
}

// The main thread's record is not in the heap, so no sweep clears its mark.
static void
unmark_main_thread (void)
{
  main_thread.header.size &= ~ARRAY_MARK_FLAG;
}

static void
finalize_one_thread (vectorlike_header *header)
{
  thread_state *t = reinterpret_cast<thread_state *> (header);
  for (tolva::re_registers *r : { &t->m_search_regs, &t->m_saved_search_regs })
    if (r->num_regs != 0)
      {
        xfree (r->start);
        xfree (r->end);
        r->num_regs = 0;
      }
  sys_cond_destroy (&t->thread_condvar);
  free_bc_thread (&t->m_bc);
}

static void
finalize_one_mutex (vectorlike_header *header)
{
  sys_cond_destroy (&reinterpret_cast<lisp_mutex *> (header)->condition);
}

static void
finalize_one_condvar (vectorlike_header *header)
{
  sys_cond_destroy (&reinterpret_cast<lisp_condvar *> (header)->cond);
}

// Function pointers do not survive in a dump: installed on every start.
static void
install_thread_hooks (void)
{
  gc_set_pvec_hooks (PVEC_THREAD, nullptr, finalize_one_thread);
  gc_set_pvec_hooks (PVEC_MUTEX, nullptr, finalize_one_mutex);
  gc_set_pvec_hooks (PVEC_CONDVAR, nullptr, finalize_one_condvar);
  register_gc_sweep_function (unmark_main_thread);
}

// ---- Start-up ----

static void
init_main_thread_header (void)
{
  static_assert (offsetof (thread_state, m_stack_bottom)
                 == sizeof (vectorlike_header) + THREAD_LISP_SLOTS * sizeof (lisp_value));
  main_thread.header.size
    = pseudovector_header (PVEC_THREAD, THREAD_LISP_SLOTS,
                           (sizeof main_thread - offsetof (thread_state, m_stack_bottom)) / 8);
}

void
init_threads (void)
{
  static bool done;
  if (done)
    return;
  done = true;
  init_main_thread_header ();
  sys_cond_init (&main_thread.thread_condvar);
  sys_mutex_init (&global_lock);
  sys_mutex_lock (&global_lock);
  current_thread = &main_thread;
  main_thread.thread_id = sys_thread_self ();
  // The byte-code area is made at the first byte-code call (current_bc):
  // a run that calls none never maps it, and its first page, a fresh
  // page, costs a fault.
}

void
syms_of_thread (void)
{
  init_main_thread_header ();
  defsubr (&Sthread_yield);
  defsubr (&Smake_thread);
  defsubr (&Scurrent_thread);
  defsubr (&Sthread_name);
  defsubr (&Sthread_signal);
  defsubr (&Sthread_live_p);
  defsubr (&Sthread_join);
  defsubr (&Sthread_blocker);
  defsubr (&Sall_threads);
  defsubr (&Smake_mutex);
  defsubr (&Smutex_lock);
  defsubr (&Smutex_unlock);
  defsubr (&Smutex_name);
  defsubr (&Smake_condition_variable);
  defsubr (&Scondition_wait);
  defsubr (&Scondition_notify);
  defsubr (&Scondition_mutex);
  defsubr (&Scondition_name);
  defsubr (&Sthread_last_error);

  last_thread_error = Qnil;
  staticpro (&last_thread_error);

  DEFSYM (Qthreadp, "threadp");
  DEFSYM (Qmutexp, "mutexp");
  DEFSYM (Qcondition_variable_p, "condition-variable-p");
  DEFSYM (Qthread_event, "thread-event");
  DEFSYM (Qthreads, "threads");
  Fprovide (Qthreads, Qnil);

  DEFVAR_LISP ("main-thread", Vmain_thread,
               doc: /* The main thread of Tolva.  */);
  Vmain_thread = make_lisp_ptr (&main_thread, Lisp_Vectorlike);

  pdumper_do_now_and_after_load_impl (install_thread_hooks);
}
