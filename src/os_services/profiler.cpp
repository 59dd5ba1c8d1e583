// The sampling profiler (see profiler.h).

#include "os_services/profiler.h"

#include <algorithm>
#include <bit>
#include <csignal>
#include <cstring>
#include <memory>
#include <sys/time.h>

#include "lisp_eval/thread.h"
#include "lisp_library/hash_table.h"
#include "lisp_library/timefns.h"
#include "os_services/sysdep.h"

bool profiler_memory_running;
volatile sig_atomic_t profiler_sampling_paused;

// The logs, each from the first start after the last export until the
// next export.  The CPU log is read by the SIGPROF handler: it is set only
// while the timer is off.
static profiler_log *cpu_log;
static profiler_log *memory_log;

static bool profiler_cpu_running;
// The interval the CPU profiler was last started with, in nanoseconds.
static intmax_t cpu_interval;

// Counts stop at the largest fixnum, so that an export never makes a
// bignum.
static inline int64_t
saturated_add (int64_t a, int64_t b)
{
  eassert (a >= 0 && b >= 0);
  return b > MOST_POSITIVE_FIXNUM - a ? MOST_POSITIVE_FIXNUM : a + b;
}

// ---- The log ----

// The largest size and depth a log is made with: counts of entries and
// frames stay within 32 bits.
constexpr intmax_t PROFILER_LOG_LIMIT = 2147483647;

void
free_profiler_log (profiler_log *log)
{
  if (!log)
    return;
  xfree (log->trace);
  xfree (log->index);
  xfree (log->next);
  xfree (log->hashes);
  xfree (log->keys);
  xfree (log->counts);
  xfree (log);
}

profiler_log *
make_profiler_log (intmax_t size, intmax_t depth)
{
  // A log without entries could not take even one sample.
  size = std::clamp<intmax_t> (size, 1, PROFILER_LOG_LIMIT);
  depth = std::clamp<intmax_t> (depth, 0, PROFILER_LOG_LIMIT);
  // Built under a guard, so that memory running out half-way frees what
  // was made.
  std::unique_ptr<profiler_log, void (*) (profiler_log *)> log (
    static_cast<profiler_log *> (xzalloc (sizeof (profiler_log))), free_profiler_log);
  log->size = size;
  log->depth = depth;
  log->index_size = 2 * size + 1;
  log->trace = static_cast<lisp_value *> (xnmalloc (std::max<intmax_t> (depth, 1),
                                                    sizeof (lisp_value)));
  log->index = static_cast<ptrdiff_t *> (xnmalloc (log->index_size, sizeof (ptrdiff_t)));
  log->next = static_cast<ptrdiff_t *> (xnmalloc (size, sizeof (ptrdiff_t)));
  log->hashes = static_cast<uintptr_t *> (xnmalloc (size, sizeof (uintptr_t)));
  // Keys are read only for entries in use, which are written whole first.
  ptrdiff_t nkeys;
  if (__builtin_mul_overflow (size, std::max<intmax_t> (depth, 1), &nkeys))
    memory_full (SIZE_MAX);
  log->keys = static_cast<lisp_value *> (xnmalloc (nkeys, sizeof (lisp_value)));
  log->counts = static_cast<int64_t *> (xzalloc (size * sizeof (int64_t)));
  std::fill_n (log->index, log->index_size, -1);
  for (ptrdiff_t i = 0; i < size; i++)
    log->next[i] = i + 1;
  log->next[size - 1] = -1;
  log->first_free = 0;
  return log.release ();
}

int64_t
approximate_median (const profiler_log *log, ptrdiff_t start, ptrdiff_t n)
{
  eassert (0 <= start && start + n <= log->size);
  if (n <= 1)
    return log->counts[start];
  if (n == 2)
    return (log->counts[start] + log->counts[start + 1]) / 2;
  ptrdiff_t third = n / 3;
  int64_t a = approximate_median (log, start, third);
  int64_t b = approximate_median (log, start + third, third);
  int64_t c = approximate_median (log, start + 2 * third, n - 2 * third);
  // The middle one of the three.
  return std::max (std::min (a, b), std::min (std::max (a, b), c));
}

// Free every entry whose count is at most the approximate median (at
// least the least frequent one), adding its count to the discarded ones.
static void
evict_lower_half (profiler_log *log)
{
  int64_t median = approximate_median (log, 0, log->size);
  for (ptrdiff_t b = 0; b < log->index_size; b++)
    {
      ptrdiff_t *link = &log->index[b];
      while (*link >= 0)
        {
          ptrdiff_t i = *link;
          if (log->counts[i] > median)
            {
              link = &log->next[i];
              continue;
            }
          log->discarded = saturated_add (log->discarded, log->counts[i]);
          log->counts[i] = 0;
          *link = log->next[i];
          log->next[i] = log->first_free;
          log->first_free = i;
        }
    }
}

// F, or the symbol F stands for when it is a symbol with position.
static inline lisp_value
bare_function (lisp_value f)
{
  return SYMBOL_WITH_POS_P (f) ? XSYMBOL_WITH_POS (f)->sym : f;
}

static inline bool
byte_code_function_p (lisp_value f)
{
  return CLOSUREP (f) && STRINGP (AREF (f, CLOSURE_CODE));
}

bool
function_equal_p (lisp_value f1, lisp_value f2)
{
  f1 = bare_function (f1);
  f2 = bare_function (f2);
  return (BASE_EQ (f1, f2)
          || (byte_code_function_p (f1) && byte_code_function_p (f2)
              && BASE_EQ (AREF (f1, CLOSURE_CODE), AREF (f2, CLOSURE_CODE))));
}

// A hash of the frames of TRACE under which function-equal frames hash
// alike: a byte-code function stands for its code string.
static uintptr_t
trace_hash (const lisp_value *trace, ptrdiff_t depth)
{
  uintptr_t hash = 0;
  for (ptrdiff_t i = 0; i < depth; i++)
    {
      lisp_value f = bare_function (trace[i]);
      if (byte_code_function_p (f))
        f = AREF (f, CLOSURE_CODE);
      hash = std::rotl (hash, 4) + (uintptr_t (XLI (f)) >> 2);
    }
  return hash;
}

void
record_trace (profiler_log *log, int64_t weight)
{
  eassert (log->size >= 1 && weight >= 0);
  ptrdiff_t depth = log->depth;
  const lisp_value *trace = log->trace;
  uintptr_t hash = trace_hash (trace, depth);
  ptrdiff_t bucket = ptrdiff_t (hash % uintptr_t (log->index_size));

  for (ptrdiff_t i = log->index[bucket]; i >= 0; i = log->next[i])
    {
      if (log->hashes[i] != hash)
        continue;
      const lisp_value *keys = log->keys + i * depth;
      bool same = true;
      for (ptrdiff_t j = 0; same && j < depth; j++)
        same = function_equal_p (keys[j], trace[j]);
      if (same)
        {
          log->counts[i] = saturated_add (log->counts[i], weight);
          return;
        }
    }

  if (log->first_free < 0)
    evict_lower_half (log);
  ptrdiff_t i = log->first_free;
  eassert (i >= 0 && log->counts[i] == 0);
  log->first_free = log->next[i];
  log->next[i] = log->index[bucket];
  log->index[bucket] = i;
  log->hashes[i] = hash;
  std::copy_n (trace, depth, log->keys + i * depth);
  // An entry of weight 0 would look free; it still took a sample.
  log->counts[i] = std::max<int64_t> (weight, 1);
}

// Add a sample of WEIGHT for the current Lisp backtrace to LOG.  Safe in
// a signal handler on the thread that runs Lisp: it only reads the
// binding stack and writes LOG's own arrays.
static void
add_sample (profiler_log *log, int64_t weight)
{
  if (profiler_sampling_paused)
    return;
  // The collector's own time and memory go under one key, and its
  // half-marked heap is no place to read frames from.
  if (gc_in_progress || BASE_EQ (backtrace_top_function (), QAutomatic_GC))
    {
      log->gc_count = saturated_add (log->gc_count, weight);
      return;
    }
  get_backtrace (log->trace, log->depth);
  record_trace (log, weight);
}

// [NAME nil], the key a counter of LOG is exported under.
static lisp_value
counter_key (lisp_value name)
{
  lisp_value key = make_vector (2, Qnil);
  ASET (key, 0, name);
  return key;
}

lisp_value
export_log (const profiler_log *log)
{
  lisp_value table = make_hash_table (&hashtest_equal, 0, Weak_None, false);
  hash_table *h = XHASH_TABLE (table);
  // Allocating a key may collect; the log's keys stay marked meanwhile
  // (mark_profiler), and the log's arrays do not move.
  auto add = [h] (lisp_value key, int64_t count) {
    uint32_t hash;
    ptrdiff_t i = hash_lookup_get_hash (h, key, &hash);
    if (i < 0)
      hash_put (h, key, make_fixnum (count), hash);
    else
      set_hash_value_slot (h, i, make_fixnum (saturated_add (XFIXNUM (HASH_VALUE (h, i)),
                                                             count)));
  };
  for (ptrdiff_t i = 0; i < log->size; i++)
    if (log->counts[i] > 0)
      {
        lisp_value key = make_uninit_vector (log->depth);
        std::copy_n (log->keys + i * log->depth, log->depth, XVECTOR (key)->contents);
        add (key, log->counts[i]);
      }
  if (log->gc_count > 0)
    add (counter_key (QAutomatic_GC), log->gc_count);
  if (log->discarded > 0)
    add (counter_key (QDiscarded_Samples), log->discarded);
  return table;
}

// Export *LOG and forget it; an empty table when there is none.
static lisp_value
take_log (profiler_log **log)
{
  if (!*log)
    return make_hash_table (&hashtest_equal, 0, Weak_None, false);
  lisp_value table = export_log (*log);
  free_profiler_log (*log);
  *log = nullptr;
  return table;
}

static profiler_log *
make_log_from_variables (void)
{
  return make_profiler_log (profiler_log_size, profiler_max_stack_depth);
}

void
mark_profiler (void)
{
  for (profiler_log *log : { cpu_log, memory_log })
    if (log)
      for (ptrdiff_t i = 0; i < log->size; i++)
        if (log->counts[i] > 0)
          mark_objects (log->keys + i * log->depth, log->depth);
}

// ---- The CPU profiler ----

// Take a sample of the main thread's backtrace.  Other Lisp threads keep
// SIGPROF blocked, so a tick spent in one of them reaches the main thread
// while it waits for the global lock: that tick is dropped, since the
// frames being run are another thread's, which it changes meanwhile.
static void
handle_profiler_signal (int)
{
  profiler_log *log = cpu_log;
  if (log && in_current_thread ())
    add_sample (log, 1);
}

static void
deliver_profiler_signal (int sig)
{
  deliver_process_signal (sig, handle_profiler_signal);
}

static void
ignore_profiler_signal (void)
{
  struct sigaction action;
  memset (&action, 0, sizeof action);
  action.sa_handler = SIG_IGN;
  sigemptyset (&action.sa_mask);
  sigaction (SIGPROF, &action, nullptr);
}

// Disarm the timer and ignore SIGPROF (which drops a pending one); false
// when the profiler was not running.
static bool
stop_cpu_profiler (void)
{
  if (!profiler_cpu_running)
    return false;
  struct itimerval off;
  memset (&off, 0, sizeof off);
  setitimer (ITIMER_PROF, &off, nullptr);
  ignore_profiler_signal ();
  profiler_cpu_running = false;
  return true;
}

DEFUN ("profiler-cpu-start", Fprofiler_cpu_start, Sprofiler_cpu_start, 1, 1, 0,
       doc: /* Start the CPU profiler, sampling every SAMPLING-INTERVAL nanoseconds.
The interval is a positive fixnum, counted in processor time.  Each sample
records the innermost `profiler-max-stack-depth' frames of the Lisp
backtrace in a log of `profiler-log-size' distinct backtraces.  */)
  (lisp_value sampling_interval)
{
  if (profiler_cpu_running)
    error ("CPU profiler is already running");
  if (!cpu_log)
    cpu_log = make_log_from_variables ();
  if (!FIXNUMP (sampling_interval) || XFIXNUM (sampling_interval) <= 0)
    error ("Invalid sampling interval");

  intmax_t interval = XFIXNUM (sampling_interval);
  struct sigaction action;
  tolva_sigaction_init (&action, deliver_profiler_signal);
  sigaction (SIGPROF, &action, nullptr);
  struct timespec period = { time_t (interval / 1000000000),
                             long (interval % 1000000000) };
  struct itimerval timer;
  timer.it_value = timer.it_interval = make_timeval (period);
  cpu_interval = interval;
  if (setitimer (ITIMER_PROF, &timer, nullptr) != 0)
    {
      ignore_profiler_signal ();
      error ("Unable to start profiler timer");
    }
  profiler_cpu_running = true;
  return Qt;
}

DEFUN ("profiler-cpu-stop", Fprofiler_cpu_stop, Sprofiler_cpu_stop, 0, 0, 0,
       doc: /* Stop the CPU profiler, keeping its log for a later start to continue.
Return t if it was running, else nil.  */)
  (void)
{
  return stop_cpu_profiler () ? Qt : Qnil;
}

DEFUN ("profiler-cpu-running-p", Fprofiler_cpu_running_p, Sprofiler_cpu_running_p,
       0, 0, 0,
       doc: /* Return t while the CPU profiler runs, else nil.  */)
  (void)
{
  return profiler_cpu_running ? Qt : Qnil;
}

DEFUN ("profiler-cpu-log", Fprofiler_cpu_log, Sprofiler_cpu_log, 0, 0, 0,
       doc: /* Return the CPU profiler's samples as a hash table, and forget them.
Each key is a vector of the functions of a backtrace, innermost first and
padded with nil; its value is the number of samples taken there.  When the
profiler runs, it goes on into a fresh log.  */)
  (void)
{
  bool was_running = stop_cpu_profiler ();
  lisp_value result = take_log (&cpu_log);
  if (was_running)
    Fprofiler_cpu_start (make_fixnum (cpu_interval));
  return result;
}

// ---- The memory profiler ----

void
malloc_probe (size_t size)
{
  profiler_log *log = memory_log;
  if (!log || !in_current_thread ())
    return;
  add_sample (log, int64_t (std::min<size_t> (size, size_t (MOST_POSITIVE_FIXNUM))));
}

DEFUN ("profiler-memory-start", Fprofiler_memory_start, Sprofiler_memory_start, 0, 0, 0,
       doc: /* Start the memory profiler.
Each native allocation then counts its size in bytes against the Lisp
backtrace that made it.  See `profiler-log-size' and
`profiler-max-stack-depth'.  */)
  (void)
{
  if (profiler_memory_running)
    error ("Memory profiler is already running");
  if (!memory_log)
    memory_log = make_log_from_variables ();
  profiler_memory_running = true;
  return Qt;
}

DEFUN ("profiler-memory-stop", Fprofiler_memory_stop, Sprofiler_memory_stop, 0, 0, 0,
       doc: /* Stop the memory profiler, keeping its log for a later start to continue.
Return t if it was running, else nil.  */)
  (void)
{
  if (!profiler_memory_running)
    return Qnil;
  profiler_memory_running = false;
  return Qt;
}

DEFUN ("profiler-memory-running-p", Fprofiler_memory_running_p,
       Sprofiler_memory_running_p, 0, 0, 0,
       doc: /* Return t while the memory profiler runs, else nil.  */)
  (void)
{
  return profiler_memory_running ? Qt : Qnil;
}

DEFUN ("profiler-memory-log", Fprofiler_memory_log, Sprofiler_memory_log, 0, 0, 0,
       doc: /* Return the memory profiler's samples as a hash table, and forget them.
Each key is a vector of the functions of a backtrace, innermost first and
padded with nil; its value is the number of bytes allocated there.  When
the profiler runs, it goes on into a fresh log.  */)
  (void)
{
  bool was_running = profiler_memory_running;
  // The export allocates: none of it is sampled.
  profiler_memory_running = false;
  lisp_value result = take_log (&memory_log);
  if (was_running)
    {
      if (profiler_memory_running)
        error ("Memory profiler is already running");
      memory_log = make_log_from_variables ();
      profiler_memory_running = true;
    }
  return result;
}

// ---- Functions ----

DEFUN ("function-equal", Ffunction_equal, Sfunction_equal, 2, 2, 0,
       doc: /* Return t if F1 and F2 count as the same function in a profile.
That is when they are `eq', or byte-code functions sharing their code,
such as two closures made from one function.  */)
  (lisp_value f1, lisp_value f2)
{
  return function_equal_p (f1, f2) ? Qt : Qnil;
}

void
syms_of_profiler (void)
{
  DEFVAR_INT ("profiler-max-stack-depth", profiler_max_stack_depth,
              doc: /* How many innermost frames of the backtrace a profiler sample keeps.
A change counts for logs made afterwards.  */);
  profiler_max_stack_depth = 16;
  DEFVAR_INT ("profiler-log-size", profiler_log_size,
              doc: /* How many distinct backtraces a profiler log holds.
A full log drops its less frequent half and counts what it dropped under
the key [Discarded\ Samples nil].  A change counts for logs made
afterwards.  */);
  profiler_log_size = 10000;

  DEFSYM (QDiscarded_Samples, "Discarded Samples");

  profiler_cpu_running = false;
  profiler_memory_running = false;

  defsubr (&Sprofiler_cpu_start);
  defsubr (&Sprofiler_cpu_stop);
  defsubr (&Sprofiler_cpu_running_p);
  defsubr (&Sprofiler_cpu_log);
  defsubr (&Sprofiler_memory_start);
  defsubr (&Sprofiler_memory_stop);
  defsubr (&Sprofiler_memory_running_p);
  defsubr (&Sprofiler_memory_log);
  defsubr (&Sfunction_equal);
}
