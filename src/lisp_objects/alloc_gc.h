// The collector's interface for the allocator, the thread code, the tests,
// and the subsystems whose records keep Lisp values in native fields.
#pragma once

#include "lisp_objects/alloc.h"
#include "lisp_eval/thread.h"

// ---- Thresholds ----

// A threshold no allocation count reaches: in force while collection must
// not start, and the ceiling of every computed threshold.
constexpr int64_t GC_HIGH_THRESHOLD = (INT64_C (1) << 62) - 1;
// "gc-cons-threshold" values below this act as this.
constexpr int64_t GC_THRESHOLD_FLOOR = 80000;

// The threshold in force: what consing_until_gc was last set from.
extern int64_t gc_threshold;
// Set by the environment variable TOLVA_GC_STRESS=1: collect at every
// safe point reached after any allocation, to flush out values that
// nothing marks.
extern bool gc_stress;
// Finalizer functions started.
extern intmax_t number_finalizers_run;

// Bytes of the live heap according to the last collection's counts.
int64_t total_bytes_of_live_objects (void);
// The safe point before NBYTES are allocated at once and kept: collect
// first when they would use up the budget, and charge them to the cycle
// that ends.
void maybe_gc_before_allocating (int64_t nbytes);

// ---- Marking ----

// Queue values for tracing; for trace hooks, which run inside marking and
// must not drain the stack themselves.
void gc_push_value (lisp_value);
void gc_push_values (lisp_value *values, ptrdiff_t n);
// Trace queued values until the mark stack is back to BASE entries.
void process_mark_stack (ptrdiff_t base);
ptrdiff_t mark_stack_depth (void);
// Mark RECORD and trace its Lisp slots.
void mark_vectorlike (vectorlike_header *record);
// Mark every interval of the text-property tree at ROOT and its plists.
void mark_interval_tree (interval *root);

// The evaluator's roots (eval.cpp): the Lisp values held by the binding
// stack entries [FIRST, LAST), and the running thread's binding stack and
// handlers.
void mark_specpdl (specpdl_entry *first, specpdl_entry *last);
void mark_threads (void);
// Scan the machine stack of THREAD; RUNNING when it is the thread doing
// the collection, whose registers are spilled onto its stack first.
void mark_thread_stack (thread_state *thread, bool running);

// ---- Conservative scan of machine stacks ----

// Keep alive every object that a word of [START, END) may designate.
void mark_memory (void *start, void *end);
void mark_c_stack (void *bottom, void *end);
void mark_maybe_pointer (void *p, bool symbol_only);
// Record the current thread's stack top below every register it may hold
// values in, then call FUNC (ARG); a thread that lets another collect
// blocks through this.
void flush_stack_call_func1 (void (*func) (void *), void *arg);
// Record where the current thread's stack ends (its highest address),
// using FALLBACK when the system cannot tell.
void record_stack_bottom (void *fallback);

// ---- Hooks of other subsystems ----

// Tracing and clean-up of a pseudovector type whose layout another
// subsystem owns.  TRACE runs after the record was marked, instead of the
// default (trace its Lisp slots), and queues values with gc_push_value(s).
// CLEANUP runs when a record of that type dies, during the sweep; it must
// not allocate Lisp objects.  Either may be null.
void gc_set_pvec_hooks (pvec_type type, void (*trace) (vectorlike_header *),
                        void (*cleanup) (vectorlike_header *));

// Weak tables: a trace hook notes a weak table instead of tracing its
// contents; after all other marking, the sweeper is called with REMOVE
// false (mark the strong half of every entry whose weak half survives;
// answer whether anything new was marked) until nothing changes, then once
// per table with REMOVE true (drop the entries whose weak half died).
void gc_note_weak_table (vectorlike_header *table);
void gc_set_weak_table_sweeper (bool (*sweeper) (vectorlike_header *table, bool remove));

// Have FN called after the symbols are swept and before vector-like
// objects lose their marks, so that it can consult survives_gc_p on them
// (buffers unlink dead markers there).
void register_gc_sweep_function (void (*fn) (void));

// Have FN called after every collection, once the collector is done and
// Lisp may run again: work that a cleanup hook could only note during the
// sweep (string parsers note the buffers they own).  FN must not let a
// non-local exit escape.
void register_gc_after_function (void (*fn) (void));

// ---- Roots for the dump writer ----

enum gc_root_type : int
{
  GC_ROOT_STATICPRO = 0,
  GC_ROOT_BUFFER_LOCAL_DEFAULT = 1,
  GC_ROOT_BUFFER_LOCAL_NAME = 2,
  GC_ROOT_C_SYMBOL = 3,
};

// Call VISIT (address of the root, its type, DATA) for every static root:
// the Lisp slots of the static buffer records, the built-in symbols (the
// address of a temporary holding the symbol), then every staticpro'd
// variable.
void visit_static_gc_roots (void (*visit) (lisp_value const *root, gc_root_type type,
                                           void *data),
                            void *data);

// ---- Sweeps (in the order the collector runs them, after sweep_strings) ----

void sweep_conses (void);
void sweep_floats (void);
void sweep_intervals (void);
void sweep_symbols (void);
void sweep_vectors (void);
