// The state of a Lisp thread: its binding stack, handler list and depth.
#pragma once

#include "lisp.h"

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
    ptrdiff_t nargs;
  } bt;
  struct
  {
    specbind_tag kind;
    lisp_value symbol;
    lisp_value old_value;
    lisp_value where;
  } let;
};
static_assert (sizeof (specpdl_entry) == 32);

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
  int bytecode_dest;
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

struct thread_state
{
  specpdl_entry *m_specpdl;       // base
  specpdl_entry *m_specpdl_end;   // one past the last allocated entry
  specpdl_entry *m_specpdl_ptr;   // first free entry
  handler_record *m_handlerlist;
  handler_record *m_handlerlist_sentinel;
  intmax_t m_lisp_eval_depth;
  void *m_stack_bottom;
  void *stack_top;
  struct buffer *m_current_buffer;
};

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

handler_record *push_handler (lisp_value tag_ch_val, handlertype type);
handler_record *push_handler_nosignal (lisp_value tag_ch_val, handlertype type);
[[noreturn]] void unwind_to_catch (handler_record *catch_record, nonlocal_exit type,
                                   lisp_value value);
lisp_value signal_or_quit (lisp_value error_symbol, lisp_value data, bool continuable);
void grow_specpdl_allocation (void);
void init_eval_once (void);
void init_eval (void);
