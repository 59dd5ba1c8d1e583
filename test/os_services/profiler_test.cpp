// The profiler's log: merging equal backtraces, eviction by the
// approximate median, saturation and the export as a hash table.

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <vector>

#include "lisp_test.h"
#include "lisp_library/hash_table.h"
#include "os_services/profiler.h"

namespace {

using log_ptr = std::unique_ptr<profiler_log, void (*) (profiler_log *)>;

log_ptr
new_log (intmax_t size, intmax_t depth)
{
  return log_ptr (make_profiler_log (size, depth), free_profiler_log);
}

// Record FRAMES (innermost first, nil-padded to the log's depth) with
// WEIGHT, as a sample does.
void
record (profiler_log *log, std::initializer_list<lisp_value> frames, int64_t weight)
{
  ptrdiff_t i = 0;
  for (lisp_value f : frames)
    if (i < log->depth)
      log->trace[i++] = f;
  for (; i < log->depth; i++)
    log->trace[i] = Qnil;
  record_trace (log, weight);
}

// The exported count of the backtrace KEY (a vector), or -1.
intmax_t
exported_count (lisp_value table, std::vector<lisp_value> key)
{
  lisp_value v = Fgethash (Fvector (key.size (), key.data ()), table, Qnil);
  return FIXNUMP (v) ? XFIXNUM (v) : -1;
}

intmax_t
entries_in_use (const profiler_log *log)
{
  intmax_t n = 0;
  for (ptrdiff_t i = 0; i < log->size; i++)
    n += log->counts[i] > 0;
  return n;
}

} // namespace

// Equal backtraces share one entry; a difference in any frame, even the
// outermost one kept, makes another.
TEST (Profiler, EqualBacktracesMerge)
{
  lisp_value a = intern ("prof-a"), b = intern ("prof-b"), c = intern ("prof-c");
  log_ptr log = new_log (10, 3);
  record (log.get (), { a, b }, 1);
  record (log.get (), { a, b }, 1);
  record (log.get (), { a, b, c }, 5);
  record (log.get (), { b, a }, 2);
  EXPECT_EQ (entries_in_use (log.get ()), 3);

  lisp_value table = export_log (log.get ());
  EXPECT_EQ (Fhash_table_test (table), Qequal);
  EXPECT_EQ (exported_count (table, { a, b, Qnil }), 2);
  EXPECT_EQ (exported_count (table, { a, b, c }), 5);
  EXPECT_EQ (exported_count (table, { b, a, Qnil }), 2);
  EXPECT_EQ (XFIXNUM (Fhash_table_count (table)), 3);
}

// Closures made from one byte-code function are one frame; different
// code, even when it reads the same, is not.  (The copy's constant
// differs, so that the `equal' table of the export keeps it apart too.)
TEST (Profiler, ClosuresSharingCodeAreOneFrame)
{
  lisp_value proto = eval_string ("#[0 \"\\300\\207\" [1] 1]");
  lisp_value copy = eval_string ("#[0 \"\\300\\207\" [3] 1]");
  lisp_value args[] = { proto, make_fixnum (2) };
  lisp_value closure = Fmake_closure (2, args);
  ASSERT_NE (closure, proto);
  EXPECT_TRUE (function_equal_p (proto, closure));
  EXPECT_FALSE (function_equal_p (proto, copy));
  EXPECT_TRUE (function_equal_p (Qcar, Qcar));
  EXPECT_FALSE (function_equal_p (Qcar, Qcdr));

  lisp_value outer = intern ("prof-outer");
  log_ptr log = new_log (10, 2);
  record (log.get (), { proto, outer }, 1);
  record (log.get (), { closure, outer }, 1);
  record (log.get (), { copy, outer }, 1);
  EXPECT_EQ (entries_in_use (log.get ()), 2);
  lisp_value table = export_log (log.get ());
  // The entry keeps the first closure that made it.
  EXPECT_EQ (exported_count (table, { proto, outer }), 2);
  EXPECT_EQ (exported_count (table, { copy, outer }), 1);
}

// The median of three thirds, recursively; two values give their mean.
TEST (Profiler, ApproximateMedian)
{
  struct
  {
    std::vector<int64_t> counts;
    int64_t median;
  } cases[] = {
    { { 7 }, 7 },
    { { 3, 4 }, 3 },
    { { 1, 9, 5 }, 5 },
    { { 1, 5, 3, 10 }, 5 },          // thirds: 1 | 5 | mean of 3 and 10
    { { 5, 1, 4, 2, 3 }, 3 },        // 5 | 1 | median of 4 2 3
    { { 9, 9, 9, 1, 1, 1, 5, 5, 5 }, 5 },
    { { 100, 1, 1, 1, 1, 1 }, 1 },
  };
  for (const auto &c : cases)
    {
      log_ptr log = new_log (ptrdiff_t (c.counts.size ()), 1);
      std::copy (c.counts.begin (), c.counts.end (), log->counts);
      EXPECT_EQ (approximate_median (log.get (), 0, log->size), c.median)
        << "over " << c.counts.size () << " counts starting " << c.counts[0];
    }
}

// A full log frees every entry at or below the approximate median, counts
// their weight as discarded, and reuses the space.
TEST (Profiler, FullLogEvictsTheLowerHalf)
{
  lisp_value a = intern ("prof-a"), b = intern ("prof-b"), c = intern ("prof-c"),
             d = intern ("prof-d"), e = intern ("prof-e");
  log_ptr log = new_log (4, 1);
  record (log.get (), { a }, 1);
  record (log.get (), { b }, 5);
  record (log.get (), { c }, 3);
  record (log.get (), { d }, 10);
  EXPECT_EQ (log->first_free, -1);
  // The median of 1 5 3 10 is 5: a, b and c go.
  record (log.get (), { e }, 7);
  EXPECT_EQ (entries_in_use (log.get ()), 2);
  EXPECT_EQ (log->discarded, 9);

  // The freed entries take new backtraces, and a known one still merges.
  record (log.get (), { a }, 2);
  record (log.get (), { d }, 1);
  lisp_value table = export_log (log.get ());
  EXPECT_EQ (exported_count (table, { d }), 11);
  EXPECT_EQ (exported_count (table, { e }), 7);
  EXPECT_EQ (exported_count (table, { a }), 2);
  EXPECT_EQ (exported_count (table, { b }), -1);
  EXPECT_EQ (exported_count (table, { intern ("Discarded Samples"), Qnil }), 9);
  EXPECT_EQ (exported_count (table, { intern ("Automatic GC"), Qnil }), -1);

  // Many distinct backtraces through a small log: every chain stays
  // consistent, and nothing is lost from the total.
  log_ptr small = new_log (7, 1);
  int64_t total = 0;
  for (int i = 1; i <= 200; i++)
    {
      record (small.get (), { make_fixnum (i % 37) }, i % 5 + 1);
      total += i % 5 + 1;
    }
  int64_t kept = 0;
  for (ptrdiff_t i = 0; i < small->size; i++)
    kept += small->counts[i];
  EXPECT_EQ (kept + small->discarded, total);
  lisp_value t2 = export_log (small.get ());
  int64_t exported = 0;
  DOHASH (XHASH_TABLE (t2), k, v)
    exported += XFIXNUM (v);
  EXPECT_EQ (exported, total);
}

// Counts stop at the largest fixnum instead of wrapping or exporting a
// bignum.
TEST (Profiler, CountsSaturate)
{
  log_ptr log = new_log (1, 1);
  record (log.get (), { Qcar }, MOST_POSITIVE_FIXNUM);
  record (log.get (), { Qcar }, MOST_POSITIVE_FIXNUM);
  EXPECT_EQ (log->counts[0], MOST_POSITIVE_FIXNUM);
  record (log.get (), { Qcdr }, MOST_POSITIVE_FIXNUM);
  record (log.get (), { Qcons }, MOST_POSITIVE_FIXNUM);
  EXPECT_EQ (log->discarded, MOST_POSITIVE_FIXNUM);
  lisp_value table = export_log (log.get ());
  EXPECT_EQ (exported_count (table, { intern ("Discarded Samples"), Qnil }),
             MOST_POSITIVE_FIXNUM);
}

// Sizes outside the usable range are brought into it: a log always has
// room for one backtrace, and a depth of 0 keeps empty ones.
TEST (Profiler, DegenerateSizes)
{
  for (intmax_t size : { intmax_t (0), intmax_t (-5) })
    {
      log_ptr log = new_log (size, 2);
      EXPECT_EQ (log->size, 1);
      EXPECT_EQ (log->index_size, 3);
      record (log.get (), { Qcar }, 4);
      record (log.get (), { Qcdr }, 6);
      EXPECT_EQ (log->discarded, 4);
      EXPECT_EQ (exported_count (export_log (log.get ()), { Qcdr, Qnil }), 6);
    }
  log_ptr flat = new_log (3, -1);
  EXPECT_EQ (flat->depth, 0);
  record (flat.get (), {}, 2);
  record (flat.get (), {}, 3);
  EXPECT_EQ (exported_count (export_log (flat.get ()), {}), 5);
}
