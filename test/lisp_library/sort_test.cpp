// Sorting: argument forms, stability, the default order, and what a
// predicate that exits non-locally leaves behind.

#include <algorithm>
#include <random>
#include <vector>

#include "sexp.h"
#include "test_subrs.h"

using sexp::P;
using sexp::R;
using sexp::many;
using sexp::signal_of;

// Lisp-callable less-than for the tests: it must answer with t or nil, not a C++ bool, and it
// reads both arguments as fixnums, so the sequences or keys sorted with it hold fixnums.
static lisp_value
fixnum_less (lisp_value a, lisp_value b)
{
  return XFIXNUM (a) < XFIXNUM (b) ? Qt : Qnil;
}

// Countdown shared between failing_less and NonLocalExitKeepsAPermutation, which sets it before
// each sort to choose the comparison that signals.
static intmax_t calls_left;
static lisp_value
failing_less (lisp_value a, lisp_value b)
{
  // The decrement comes before the test, so a count of 1 signals on the first call, while 50 lets
  // 49 comparisons answer and signals on the 50th.
  if (--calls_left == 0)
    error ("predicate gave up");
  return XFIXNUM (a) < XFIXNUM (b) ? Qt : Qnil;
}

class Sort : public testing::Test
{
protected:
  // googletest runs this once before the first test of the suite, so the symbols interned as
  // predicates below already have definitions.
  static void SetUpTestSuite ()
  {
    define_test_subr ("test<", fixnum_less);
    define_test_subr ("test-failing<", failing_less);
  }
  // Takes the vector by value because Fsort wants a count and a pointer to a writable array; the
  // copy lives until the call returns.
  static lisp_value sort (std::vector<lisp_value> args)
  {
    return Fsort (args.size (), args.data ());
  }
};

TEST_F (Sort, ArgumentForms)
{
  // A keyword in second place is not taken as the predicate of the two-argument form; it counts as
  // a keyword without its value.
  EXPECT_EQ ("(error \"Invalid argument list\")",
             signal_of ([] { sort ({ R ("(1 2)"), intern (":key") }); }));
  EXPECT_EQ ("(error \"Invalid keyword argument\" :bogus)",
             signal_of ([] { sort ({ R ("(1 2)"), intern (":bogus"), Qt }); }));
  EXPECT_EQ ("(wrong-type-argument list-or-vector-p \"ab\")",
             signal_of ([] { sort ({ R ("\"ab\"") }); }));
  // The default order cannot compare a number with a string. Just the error symbol is checked,
  // which leaves the rest of the error data free.
  EXPECT_EQ ("type-mismatch", P (Fcar (catch_signal ([] { sort ({ R ("(1 \"a\" 2)") }); }))));
  EXPECT_EQ ("nil", P (sort ({ Qnil })));

  // Copying by default; the two-argument form sorts in place.
  lisp_value v = R ("[3 1 2]");
  EXPECT_EQ ("[1 2 3]", P (sort ({ v })));
  EXPECT_EQ ("[3 1 2]", P (v));
  // BASE_EQ tests identity: the in-place form returns the very object it was given, not an equal
  // one.
  EXPECT_TRUE (BASE_EQ (v, sort ({ v, intern ("test<") })));
  EXPECT_EQ ("[1 2 3]", P (v));
  lisp_value l = R ("(3 1 2)");
  lisp_value s = sort ({ l });
  EXPECT_EQ ("(1 2 3)", P (s));
  EXPECT_EQ ("(3 1 2)", P (l));
  // After an in-place list sort the first cons is still the head: l still prints the whole list,
  // although its first element was 3, the largest.
  EXPECT_TRUE (BASE_EQ (l, sort ({ l, intern (":in-place"), Qt })));
  EXPECT_EQ ("(1 2 3)", P (l));
  lisp_value one = R ("(x)");
  // A single element needs no sorting, but the default form must still return a fresh list, or a
  // caller changing the result would change its argument too.
  EXPECT_FALSE (BASE_EQ (one, sort ({ one })));
  EXPECT_TRUE (BASE_EQ (one, sort ({ one, intern (":in-place"), Qt })));
  // A later keyword overrides an earlier one; identity and value< are no-ops.
  EXPECT_EQ ("(3 2 1)", P (sort ({ R ("(1 3 2)"), intern (":reverse"), Qnil,
                                  intern (":reverse"), Qt, intern (":key"), intern ("identity"),
                                  intern (":lessp"), intern ("value<") })));
}

TEST_F (Sort, StableWithKeyAndReverse)
{
  // The letters record the original order among equal keys: 1 goes with a, c, f and 0 with b, d.
  lisp_value pairs = R ("((1 . a) (0 . b) (1 . c) (0 . d) (2 . e) (1 . f))");
  EXPECT_EQ ("((0 . b) (0 . d) (1 . a) (1 . c) (1 . f) (2 . e))",
             P (sort ({ pairs, intern (":key"), intern ("car") })));
  // Reversing turns the order of the keys but not that of equal elements: a, c, f stay in
  // sequence, whereas an ascending result read backwards would give f, c, a.
  EXPECT_EQ ("((2 . e) (1 . a) (1 . c) (1 . f) (0 . b) (0 . d))",
             P (sort ({ pairs, intern (":key"), intern ("car"), intern (":reverse"), Qt })));
  // The same pairs as a vector. The sorts above worked on copies, so pairs still has its first
  // order here.
  EXPECT_EQ ("[(0 . b) (0 . d) (1 . a) (1 . c) (1 . f) (2 . e)]",
             P (sort ({ Fvconcat (1, &pairs), intern (":key"), intern ("car"),
                        intern (":lessp"), intern ("test<") })));
}

// Random data of many shapes and sizes against std::stable_sort: runs of
// all lengths, duplicates (stability), presorted stretches (galloping).
TEST_F (Sort, MatchesStableSortOnRandomData)
{
  // The fixed seed gives the same data on every run, so a failing combination can be repeated.
  std::mt19937_64 rng (12345);
  // Tiny inputs, sizes just below, on and above 64, 128 and 256, and a few large ones.
  std::vector<ptrdiff_t> sizes = { 2, 3, 31, 63, 64, 65, 127, 128, 129, 255, 256, 257,
                                   1000, 4097, 50000 };
  for (ptrdiff_t n : sizes)
    for (int shape = 0; shape < 4; shape++)
      for (bool use_key : { false, true })
        for (bool reverse : { false, true })
          {
            std::vector<std::pair<intmax_t, ptrdiff_t>> ref (n);
            // Shape 0 draws from a wide range and has few duplicates; shape 1 has five distinct
            // keys and so many ties. Shapes 2 and 3 replace the key drawn from this range.
            intmax_t range = shape == 0 ? 1000000 : shape == 1 ? 5 : n;
            for (ptrdiff_t i = 0; i < n; i++)
              {
                intmax_t k = intmax_t (rng () % range);
                // Ninety ascending keys, then ten random ones within the same hundred: i = 250
                // gives 250, while i = 295 gives something from 200 to 299.
                if (shape == 2)
                  k = (i / 100) * 100 + (i % 100 < 90 ? i % 100 : intmax_t (rng () % 100));
                // A descending sequence in which every seventh key is raised by up to 49, which
                // breaks up the runs.
                if (shape == 3)
                  k = n - i + (i % 7 == 0 ? intmax_t (rng () % 50) : 0);
                // The original index travels with the key, so the reference shows where equal keys
                // should end up.
                ref[i] = { k, i };
              }
            lisp_value v = make_vector (n, Qnil);
            // With a key function each element is a (key . index) pair, so swapped ties are
            // visible. Bare fixnums with equal values cannot be told apart, and those rounds check
            // values alone.
            for (ptrdiff_t i = 0; i < n; i++)
              ASET (v, i, use_key ? Fcons (make_fixnum (ref[i].first), make_fixnum (i))
                                  : make_fixnum (ref[i].first));
            std::vector<lisp_value> args = { v, intern (":in-place"), Qt };
            if (use_key)
              args.insert (args.end (), { intern (":key"), intern ("car"),
                                          intern (":lessp"), intern ("test<") });
            if (reverse)
              args.insert (args.end (), { intern (":reverse"), Qt });
            Fsort (args.size (), args.data ());
            // Comparing by key alone leaves ties to std::stable_sort, which keeps them in input
            // order even when the comparison is turned round, as :reverse must.
            std::stable_sort (ref.begin (), ref.end (), [&] (auto &a, auto &b) {
              return reverse ? a.first > b.first : a.first < b.first;
            });
            bool ok = true;
            for (ptrdiff_t i = 0; i < n && ok; i++)
              {
                lisp_value e = AREF (v, i);
                if (use_key)
                  ok = XFIXNUM (XCAR (e)) == ref[i].first && XFIXNUM (XCDR (e)) == ref[i].second;
                else
                  ok = XFIXNUM (e) == ref[i].first;
              }
            EXPECT_TRUE (ok) << "n=" << n << " shape=" << shape << " key=" << use_key
                             << " reverse=" << reverse;
          }
}

// A predicate that signals part-way leaves every element exactly once.
TEST_F (Sort, NonLocalExitKeepsAPermutation)
{
  std::mt19937_64 rng (7);
  const ptrdiff_t n = 20000;
  // Each count has to be smaller than the number of comparisons the full sort makes; otherwise
  // nothing would be signalled and the check of err would fail.
  for (intmax_t after : { 1, 50, 1000, 30000, 100000, 180000 })
    {
      lisp_value v = make_vector (n, Qnil);
      for (ptrdiff_t i = 0; i < n; i++)
        ASET (v, i, make_fixnum (intmax_t (rng () % 5000)));
      std::vector<intmax_t> before;
      for (ptrdiff_t i = 0; i < n; i++)
        before.push_back (XFIXNUM (AREF (v, i)));
      calls_left = after;
      // The two-argument form sorts v itself, so what the interrupted sort leaves behind can be
      // read from v afterwards.
      lisp_value err = catch_signal ([&] { many (Fsort, v, intern ("test-failing<")); });
      EXPECT_EQ ("(error \"predicate gave up\")", P (err)) << after;
      std::vector<intmax_t> now;
      for (ptrdiff_t i = 0; i < n; i++)
        now.push_back (XFIXNUM (AREF (v, i)));
      // Sorting both copies removes the order, which is unspecified after an exit. They are then
      // equal just when no value was lost or duplicated, for instance by an element still held
      // outside the vector.
      std::sort (before.begin (), before.end ());
      std::sort (now.begin (), now.end ());
      EXPECT_TRUE (before == now) << "after " << after << " comparisons";
    }
}

TEST_F (Sort, Merge)
{
  EXPECT_EQ ("(1 2 3 4)", P (merge (R ("(1 3)"), R ("(2 4)"), intern ("test<"))));
  lisp_value a = R ("((1 . a))"), b = R ("((1 . b))");
  // Fmapcar reduces both lists to (1), so the printed result shows that both elements survive but
  // not which came first; the identity check below settles that.
  lisp_value m = merge (Fmapcar (intern ("car"), a), Fmapcar (intern ("car"), b), intern ("test<"));
  EXPECT_EQ ("(1 1)", P (m));
  // With equal heads the second list's element comes first.
  lisp_value l1 = list1 (make_fixnum (1)), l2 = list1 (make_fixnum (1));
  lisp_value r = merge (l1, l2, intern ("test<"));
  // The result is the cons l2 itself, so merge relinks the conses it is given instead of copying
  // them.
  EXPECT_TRUE (BASE_EQ (r, l2));
  // merge_c does the same with a C++ predicate that returns bool, so no Lisp function is called.
  EXPECT_EQ ("(1 2 3)", P (merge_c (R ("(1 3)"), R ("(2)"), [] (lisp_value x, lisp_value y) {
    return XFIXNUM (x) < XFIXNUM (y);
  })));
}
