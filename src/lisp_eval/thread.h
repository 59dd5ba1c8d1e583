// The state of a Lisp thread: its binding stack, handler list and depth.
#pragma once

#include "lisp_objects/lisp.h"
#include <csignal>
#include <sys/select.h>

#include "portability/systhread.h"
#include "searching/re_registers.h"

enum specbind_tag : uint8_t
{
  SPECPDL_UNWIND = 0,
  SPECPDL_UNWIND_ARRAY = 1,
  SPECPDL_UNWIND_PTR = 2,
  SPECPDL_UNWIND_INT = 3,
  SPECPDL_UNWIND_INTMAX = 4,
  SPECPDL_UNWIND_EXCURSION = 5,
  SPECPDL_UNWIND_VOID = 6,
  SPECPDL_BACKTRACE = 7,
  SPECPDL_NOP = 8,
  SPECPDL_MODULE_RUNTIME = 9,
  SPECPDL_MODULE_ENVIRONMENT = 10,
  SPECPDL_LET = 11,
  SPECPDL_LET_LOCAL = 12,
  SPECPDL_LET_DEFAULT = 13,
};

// One 32-byte entry of the binding stack: a kind byte and three words.
union specpdl_entry
{
  struct
  {
    specbind_tag kind;
    uint8_t debug_on_exit;
  } hdr;
  struct
  {
    specbind_tag kind;
    void (*func) (lisp_value);
    lisp_value arg;
    intmax_t eval_depth;
  } unwind;
  struct
  {
    specbind_tag kind;
    ptrdiff_t nelts;
    lisp_value *array;
  } unwind_array;
  struct
  {
    specbind_tag kind;
    void (*func) (void *);
    void *arg;
    void (*mark) (void *);
  } unwind_ptr;
  struct
  {
    specbind_tag kind;
    void (*func) (int);
    int arg;
  } unwind_int;
  struct
  {
    specbind_tag kind;
    void (*func) (intmax_t);
    intmax_t arg;
  } unwind_intmax;
  struct
  {
    specbind_tag kind;
    lisp_value marker;
    lisp_value window;
  } unwind_excursion;
  struct
  {
    specbind_tag kind;
    void (*func) (void);
  } unwind_void;
  struct
  {
    specbind_tag kind;
    lisp_value function;
    lisp_value *args;
    ptrdiff_t nargs;     // -1: ARGS points at the unevaluated argument list
  } bt;
  struct
  {
    specbind_tag kind;
    void *unused;
    void *ptr;
  } module;
  struct
  {
    specbind_tag kind;
    lisp_value symbol;
    lisp_value old_value;
    lisp_value where;
  } let;
};
static_assert (sizeof (specpdl_entry) == 32);

// The argument count a backtrace entry records for a special form or macro.
constexpr ptrdiff_t UNEVALLED_ARGS = -1;

enum handlertype : int
{
  CATCHER = 0,
  CONDITION_CASE = 1,
  CATCHER_ALL = 2,
  HANDLER_BIND = 3,
  SKIP_CONDITIONS = 4,
};

enum nonlocal_exit : int
{
  NONLOCAL_EXIT_SIGNAL = 0,
  NONLOCAL_EXIT_THROW = 1,
};

struct handler_record
{
  handlertype type;
  lisp_value tag_or_ch;
  nonlocal_exit nonlocal_exit_kind;
  lisp_value val;
  handler_record *next;
  handler_record *nextfree;
  lisp_value *bytecode_top;
  int bytecode_dest;     // for HANDLER_BIND: records the same call pushed before
  intmax_t f_lisp_eval_depth;
  specpdl_ref pdlcount;
  struct bc_frame *act_rec;
  int poll_suppress_count;
  int interrupt_input_blocked;
};

// Thrown, after the binding stack has been unwound, to carry control to the
// native frame that pushed TARGET.  Every frame that pushes a handler catches
// it, and rethrows it unless the target is its own record.
struct lisp_nonlocal_exit
{
  handler_record *target;
};

// The byte-code machine's stack of one thread: frame records and value
// slots in one fixed area (lisp_eval/bytecode.h).
struct bc_thread_stack
{
  struct bc_frame *current_frame;   // innermost frame; the sentinel when idle
  char *area_start;
  char *area_end;
};

// A Lisp thread (pseudovector type thread).  Its first eight words are
// Lisp slots, traced by the collector like those of any pseudovector; the
// rest is the thread's own evaluation state, which follows the thread
// when another one takes the global lock.
struct thread_state
{
  vectorlike_header header;
  // What the last search searched (nil, t for a string, or a buffer), and
  // the copy saved while a process filter or sentinel runs.
  lisp_value m_last_thing_searched;
  lisp_value m_saved_last_thing_searched;
  lisp_value name;              // a string or nil
  lisp_value function;          // what the thread runs
  lisp_value result;            // its value, once it has returned
  lisp_value error_symbol;      // a signal sent by thread-signal, pending
  lisp_value error_data;
  lisp_value event_object;      // the mutex, condition or thread waited for

  void *m_stack_bottom;
  // An address near the top of the machine stack, recorded before the
  // thread lets another run, so that a collection there scans this stack.
  void *stack_top;
  specpdl_entry *m_specpdl;       // base; null once the thread has ended
  specpdl_entry *m_specpdl_end;   // one past the last allocated entry
  specpdl_entry *m_specpdl_ptr;   // first free entry
  handler_record *m_handlerlist;
  handler_record *m_handlerlist_sentinel;
  intmax_t m_lisp_eval_depth;
  struct buffer *m_current_buffer;
  // Below this address the machine stack is too deep to evaluate further:
  // a call that finds itself there signals instead of overflowing.
  char *m_stack_limit;
  bool m_waiting_for_input;
  // Match data: the registers of the last match and the copies saved
  // while a process filter or sentinel runs (num_regs 0: nothing saved).
  tolva::re_registers m_search_regs;
  tolva::re_registers m_saved_search_regs;
  bc_thread_stack m_bc;

  // ---- The system thread ----
  sys_thread_t thread_id;         // set by the thread itself when it starts
  sys_cond_t thread_condvar;      // broadcast when the thread ends
  sys_cond_t *wait_condvar;       // the condition it waits on, or null
  char *thread_name;              // its name for the system, or null
  // Set while the thread has released the global lock in thread_select.
  int not_holding_lock;
  thread_state *next_thread;      // the chain of all threads
};

// The Lisp slots of a thread record, from the header up to m_stack_bottom.
constexpr int THREAD_LISP_SLOTS = 8;

extern thread_state *current_thread;

#define specpdl (current_thread->m_specpdl)
#define specpdl_end (current_thread->m_specpdl_end)
#define specpdl_ptr (current_thread->m_specpdl_ptr)
#define handlerlist (current_thread->m_handlerlist)
#define handlerlist_sentinel (current_thread->m_handlerlist_sentinel)
#define lisp_eval_depth (current_thread->m_lisp_eval_depth)

inline specpdl_entry *specpdl_ref_to_ptr (specpdl_ref ref)
{
  return reinterpret_cast<specpdl_entry *> (reinterpret_cast<char *> (specpdl) + ref.bytes);
}
inline specpdl_ref specpdl_ptr_to_ref (const specpdl_entry *p)
{
  return { reinterpret_cast<const char *> (p) - reinterpret_cast<const char *> (specpdl) };
}

// ---- Handlers and signals ----

handler_record *push_handler (lisp_value tag_ch_val, handlertype type);
handler_record *push_handler_nosignal (lisp_value tag_ch_val, handlertype type);
void push_handler_bind (lisp_value conditions, lisp_value handler, int skip);
void pop_handler (void);
[[noreturn]] void unwind_to_catch (handler_record *catch_record, nonlocal_exit type,
                                   lisp_value value);
lisp_value signal_or_quit (lisp_value error_symbol, lisp_value data, bool continuable);
lisp_value internal_catch_all (lisp_value (*function) (void *), void *argument,
                               lisp_value (*handler) (enum nonlocal_exit, lisp_value));
lisp_value internal_lisp_condition_case (lisp_value var, lisp_value bodyform,
                                         lisp_value handlers);

// ---- The binding stack ----

void grow_specpdl_allocation (void);
void record_unwind_protect_ptr_mark (void (*function) (void *), void *arg,
                                     void (*mark) (void *));
void record_unwind_protect_module (specbind_tag kind, void *ptr);
void clear_unwind_protect (specpdl_ref count);
void set_unwind_protect (specpdl_ref count, void (*func) (lisp_value), lisp_value arg);
void set_unwind_protect_ptr (specpdl_ref count, void (*func) (void *), void *arg);
void specpdl_unrewind (specpdl_entry *pdl, int distance, bool vars_only);
void mark_specpdl (specpdl_entry *first, specpdl_entry *ptr);
bool let_shadows_buffer_binding_p (lisp_symbol *symbol);
bool let_shadows_global_binding_p (lisp_value symbol);

// ---- Backtraces ----

// A frame of the backtrace: a backtrace entry of the binding stack, or a
// byte-code frame entered by an inline call, whose record stands for its
// entry (lisp_eval/bytecode.h).  The walk merges the two, innermost
// first, by where on the binding stack each frame's entry is or would be.
struct bt_cursor
{
  ptrdiff_t real;             // the innermost backtrace entry not yet
                              // passed, as an index, or -1
  struct bc_frame *lazy;      // the innermost byte-code frame not yet
                              // passed below which an inline-call frame
                              // may still come, or null
};

bt_cursor backtrace_top (void);
bt_cursor backtrace_next (bt_cursor c);
bool backtrace_p (bt_cursor c);
lisp_value backtrace_frame_function (bt_cursor c);
void do_debug_on_call (lisp_value code, specpdl_ref count);
lisp_value call_debugger (lisp_value arg);
void get_backtrace (lisp_value *array, ptrdiff_t size);
lisp_value backtrace_top_function (void);
extern lisp_value (*const backtrace_function) (specpdl_entry *);
extern lisp_value *(*const backtrace_args) (specpdl_entry *);

// ---- The evaluator ----

void max_ensure_room (intmax_t room);
// Signal excessive-lisp-nesting when the depth has just passed the limit;
// the byte-code machine calls it too, so that both report alike.
void eval_depth_exceeded (void);
lisp_value funcall_general (lisp_value fun, ptrdiff_t numargs, lisp_value *args);
lisp_value funcall_subr (lisp_subr *subr, ptrdiff_t numargs, lisp_value *args);

void mark_threads (void);
void allocate_specpdl (thread_state *thread);
void make_handler_sentinel (void);
void init_eval_once (void);
void init_eval (void);

// ---- Lisp threads, mutexes and condition variables (thread.cpp) ----
//
// Exactly one system thread runs Lisp at a time: the holder of the global
// lock, whose record is current_thread.  The others wait for the lock, for
// a Lisp mutex, a condition variable, another thread's end, or inside
// thread_select; every wait releases the global lock and records the
// waiter's stack top first, so that a collection made by the running
// thread scans every waiting thread's stack.

// A Lisp mutex (pseudovector type mutex): recursive, owned by a thread.
struct lisp_mutex
{
  vectorlike_header header;
  lisp_value name;            // a string or nil
  thread_state *owner;        // null when free
  unsigned int count;         // how many times the owner has locked it
  sys_cond_t condition;       // threads waiting for the mutex wait here
};

// A condition variable (pseudovector type condition-variable).
struct lisp_condvar
{
  vectorlike_header header;
  lisp_value mutex;           // the mutex a waiter must hold
  lisp_value name;            // a string or nil
  sys_cond_t cond;
};

inline thread_state *
XTHREAD (lisp_value a)
{
  return XPSEUDO<thread_state, PVEC_THREAD> (a);
}

inline lisp_mutex *
XMUTEX (lisp_value a)
{
  return XPSEUDO<lisp_mutex, PVEC_MUTEX> (a);
}

inline lisp_condvar *
XCONDVAR (lisp_value a)
{
  return XPSEUDO<lisp_condvar, PVEC_CONDVAR> (a);
}

// The statically allocated record of the thread that started the program.
extern thread_state main_thread;

// Start-up, each run: the global lock, taken by the main thread.
void init_threads (void);

// Complete taking the global lock for SELF: make it current, swap the
// previous holder's `let' bindings out and SELF's in, make SELF's buffer
// current, and raise a signal that thread-signal left pending for SELF.
void post_acquire_global_lock (thread_state *self);

// Call FUNC (the system's pselect or one like it) with the other arguments
// while the global lock is released; its result, with its errno.
using select_func = int (int, fd_set *, fd_set *, fd_set *, const struct timespec *,
                         const sigset_t *);
int thread_select (select_func *func, int max_fds, fd_set *rfds, fd_set *wfds,
                   fd_set *efds, const struct timespec *timeout, const sigset_t *sigmask);

// Held by a caller of thread_select that has blocked SIGINT itself (the
// wait's own mask, SIGMASK, may open it): thread_select then leaves the
// mask alone around the lock instead of blocking the signal again, which
// costs two system calls on each side of every wait.
class interrupt_signal_hold
{
public:
  interrupt_signal_hold ();
  ~interrupt_signal_hold ();
  interrupt_signal_hold (const interrupt_signal_hold &) = delete;
  interrupt_signal_hold &operator= (const interrupt_signal_hold &) = delete;

private:
  bool outer_;
};

// For an interrupt handler that finds the main thread inside
// thread_select: make the main thread current, taking the lock for it.
void maybe_reacquire_global_lock (void);
// Called from a native thread that holds no Lisp state: when the global
// lock is free, wake the main thread from a wait in mutex-lock,
// condition-wait or thread-join, which then ends because a termination
// signal is pending.  False when the lock is held (the holder reaches a
// safe point by itself, or is stuck outside Lisp).
bool wake_main_thread_wait (void);

// Whether the calling system thread is the one holding the global lock
// as current_thread.
bool in_current_thread (void);
bool main_thread_p (const thread_state *thread);
// Whether a live thread other than the current one has B as its current
// buffer.
bool thread_check_current_buffer (struct buffer *b);
// Whether a live thread other than the main thread exists.
bool other_threads_p (void);
