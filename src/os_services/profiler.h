// The sampling profiler: a CPU profiler fed by a processor-time interval
// timer (SIGPROF) and a memory profiler fed by the allocation wrappers.
// Each merges samples with equal Lisp backtraces into a fixed-size log
// that is filled without allocating, so that a signal handler can add to
// it; Lisp collects a log as a hash table from backtrace vectors to counts.
#pragma once

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>

#include "lisp_objects/lisp.h"

// ---- Hooks for the allocator and the collector ----

// True while the memory profiler runs: every successful allocation by the
// wrappers is then reported to malloc_probe.
extern bool profiler_memory_running;

// Record one memory sample of SIZE bytes for the current Lisp backtrace.
// Samples taken outside the thread that runs Lisp are dropped.
void malloc_probe (size_t size);

// Report SIZE bytes just allocated, when the memory profiler runs.
inline void
note_allocation (size_t size)
{
  if (profiler_memory_running) [[unlikely]]
    malloc_probe (size);
}

// Mark the functions that the entries of both logs hold.
void mark_profiler (void);

// Positive while the current thread's binding stack moves: its frames
// cannot be read then, so samples are dropped (a CPU sample may come
// from a signal handler at any moment, a memory sample from the very
// allocation that moves the stack).
extern volatile sig_atomic_t profiler_sampling_paused;

// Pauses sampling for the life of the scope.
struct profiler_pause
{
  profiler_pause ()
  {
    profiler_sampling_paused = profiler_sampling_paused + 1;
    std::atomic_signal_fence (std::memory_order_seq_cst);
  }
  ~profiler_pause ()
  {
    std::atomic_signal_fence (std::memory_order_seq_cst);
    profiler_sampling_paused = profiler_sampling_paused - 1;
  }
  profiler_pause (const profiler_pause &) = delete;
  profiler_pause &operator= (const profiler_pause &) = delete;
};

// ---- The log (exposed for tests) ----

// A table of distinct backtraces and their counts, made with all the
// memory it will ever use.  Entries are chained per bucket through NEXT;
// free entries are chained from FIRST_FREE through NEXT too.  An entry is
// in use exactly when its count is positive.
struct profiler_log
{
  ptrdiff_t size;             // entries, at least 1
  ptrdiff_t depth;            // frames kept per backtrace
  ptrdiff_t index_size;       // buckets: 2 * size + 1
  ptrdiff_t first_free;       // -1 when every entry is in use
  lisp_value *trace;          // scratch: the backtrace being recorded
  ptrdiff_t *index;           // per bucket, its first entry or -1
  ptrdiff_t *next;            // per entry, the next of its chain or -1
  uintptr_t *hashes;
  lisp_value *keys;           // size * depth frames, innermost first
  int64_t *counts;
  int64_t gc_count;           // samples taken while the collector ran
  int64_t discarded;          // weight of the entries evicted
};

// A log of SIZE entries (below 1 counts as 1) of DEPTH frames each (below
// 0 counts as 0).  Signals memory-full when it does not fit.
profiler_log *make_profiler_log (intmax_t size, intmax_t depth);
void free_profiler_log (profiler_log *log);

// Add WEIGHT to the entry of the backtrace in LOG->trace, making one (and
// evicting the less frequent half of the entries when none is free).
// Neither allocates nor signals.
void record_trace (profiler_log *log, int64_t weight);

// The rough median of COUNTS[START .. START + N - 1], found without
// sorting: the median of the estimates of three thirds.
int64_t approximate_median (const profiler_log *log, ptrdiff_t start, ptrdiff_t n);

// A new `equal' hash table from each entry's frames (a vector) to its
// count, with [Automatic GC nil] and [Discarded Samples nil] for the two
// counters when they are positive.  LOG stays as it was.
lisp_value export_log (const profiler_log *log);

// Whether F1 and F2 count as one function in a backtrace: the same
// object, or byte-code functions sharing their code string.
bool function_equal_p (lisp_value f1, lisp_value f2);
