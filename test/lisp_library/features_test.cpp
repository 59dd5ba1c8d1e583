// Features, require with its recursion limit, the yes-or-no question,
// random numbers, the load average and locale information.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "lisp_library/fns_misc.h"
#include "lisp_strings.h"
#include "lisp_test.h"

namespace {

// Puts a new subr in the function cell of the symbol called name, so Lisp calls through that
// symbol reach the test's C++ function. The object is not freed, because the symbol goes on
// pointing at it after the test. With max MANY, fn takes an argument count and an array.
template <typename F>
void
define_subr (const char *name, F fn, int min, int max)
{
  lisp_subr *s = new lisp_subr { { pseudovector_header (PVEC_SUBR, 0, 0) }, fn, int16_t (min),
                                 int16_t (max), name, nullptr, Qnil, 0 };
  Ffset (intern (name), make_lisp_vectorlike (s));
}

// Stops at the first tail that is not a cons, so a dotted tail is not counted. A circular list
// would loop forever.
intmax_t
count_elements (lisp_value list)
{
  intmax_t n = 0;
  for (; CONSP (list); list = XCDR (list))
    n++;
  return n;
}

// ---- A `load' that tests can steer ----

int loads;
lisp_value load_provides;   // provide this feature when loading, unless nil
lisp_value load_requires;   // require this feature when loading, unless nil
lisp_value load_result;     // what load returns
std::vector<std::string> loaded_files;

// Counts the call before the nested require, so attempts that end in a signal are counted too.
// Requiring comes before providing, so a feature set in both variables would still be absent when
// the nested require looks for it.
lisp_value
test_load (ptrdiff_t nargs, lisp_value *args)
{
  loads++;
  loaded_files.push_back (STRINGP (args[0]) ? bytes_of (args[0]) : "?");
  if (!NILP (load_requires))
    Frequire (load_requires, Qnil, Qnil);
  if (!NILP (load_provides))
    Fprovide (load_provides, Qnil);
  return load_result;
}

// Starts a fresh scenario and installs the stub. Vfeatures is left alone, so a feature provided in
// one scenario is still present in the next; scenarios that need an absent feature must use a
// symbol not provided before.
void
reset_load (void)
{
  loads = 0;
  load_provides = load_requires = Qnil;
  load_result = Qt;
  loaded_files.clear ();
  Fset (Qload_history, Qnil);
  Fset (Qcurrent_load_list, Qnil);
  define_subr ("load", test_load, 1, MANY);
}

// Counts over the whole process, so a test must zero it before relying on its value.
int after_load_calls;

lisp_value
count_after_load (void)
{
  after_load_calls++;
  return Qnil;
}

} // namespace

TEST (Features, TheExamples)
{
  EXPECT_TRUE (EQ (Ffeaturep (intern ("tolva"), Qnil), Qt));
  // With limit 1 the range holds one value, 0.
  for (int i = 0; i < 100; i++)
    EXPECT_TRUE (BASE_EQ (Frandom (fix (1)), fix (0)));
  lisp_value err = catch_signal ([] { Frandom (fix (0)); });
  ASSERT_TRUE (CONSP (err));
  EXPECT_TRUE (EQ (XCAR (err), Qargs_out_of_range));
  // The first datum of the error is the rejected limit itself.
  EXPECT_TRUE (BASE_EQ (Fcar (XCDR (err)), fix (0)));

  // The same string seed gives the same sequence.
  std::vector<lisp_value> first, second;
  Frandom (build_string ("seed"));
  for (int i = 0; i < 50; i++)
    first.push_back (Frandom (fix (1000000)));
  Frandom (build_string ("seed"));
  for (int i = 0; i < 50; i++)
    second.push_back (Frandom (fix (1000000)));
  for (int i = 0; i < 50; i++)
    EXPECT_TRUE (BASE_EQ (first[i], second[i]));
  // And another seed another one.
  Frandom (build_string ("other seed"));
  // With a million possible values, 50 draws should match by chance about 0.00005 times, so a
  // bound of 5 leaves ample room while still catching a seed that is ignored.
  int same = 0;
  for (int i = 0; i < 50; i++)
    same += BASE_EQ (Frandom (fix (1000000)), first[i]);
  EXPECT_LT (same, 5);
}

TEST (Features, RandomRanges)
{
  EXPECT_TRUE (EQ (error_symbol ([] { Frandom (fix (-5)); }), Qargs_out_of_range));
  // A negative bignum has to be refused just like a negative fixnum.
  EXPECT_TRUE (EQ (error_symbol ([] { Frandom (make_bigint (-(INTMAX_C (1) << 62))); }),
                   Qargs_out_of_range));

  // Small limits: every value comes out, about equally often.
  Frandom (build_string ("ranges"));
  int counts[3] = { 0, 0, 0 };
  for (int i = 0; i < 30000; i++)
    {
      lisp_value r = Frandom (fix (3));
      ASSERT_TRUE (FIXNUMP (r));
      // This must be an ASSERT: r indexes counts on the next line, and a value outside 0 to 2
      // would write past the array.
      ASSERT_TRUE (XFIXNUM (r) >= 0 && XFIXNUM (r) < 3);
      counts[XFIXNUM (r)]++;
    }
  // 30000 draws over 3 values give 10000 each, with a standard deviation of about 82. The
  // tolerance of 600 is over seven deviations wide, and the fixed seed keeps the counts the same
  // from run to run.
  for (int c : counts)
    EXPECT_NEAR (c, 10000, 600);

  // A limit beyond the fixnums gives integers below it, large ones among them.
  lisp_value limit = make_biguint (UINTMAX_MAX);
  bool saw_bignum = false;
  for (int i = 0; i < 200; i++)
    {
      // A draw below this limit may still fit a fixnum, so both representations are accepted, and
      // saw_bignum proves that large values do occur.
      lisp_value r = Frandom (limit);
      if (BIGNUMP (r))
        {
          saw_bignum = true;
          EXPECT_GT (mpz_sgn (XBIGNUM (r)->value), 0);
          EXPECT_LT (mpz_cmp (XBIGNUM (r)->value, XBIGNUM (limit)->value), 0);
        }
      else
        ASSERT_TRUE (FIXNUMP (r) && XFIXNUM (r) >= 0);
    }
  EXPECT_TRUE (saw_bignum);

  // Without a limit (nil, t, a float) any fixnum, negative ones included.
  bool negative = false, positive = false;
  for (lisp_value arg : { Qnil, Qt, make_float (2.5) })
    for (int i = 0; i < 100; i++)
      {
        lisp_value r = Frandom (arg);
        ASSERT_TRUE (FIXNUMP (r));
        negative |= XFIXNUM (r) < 0;
        positive |= XFIXNUM (r) > 0;
      }
  EXPECT_TRUE (negative && positive);
}

TEST (Features, Provide)
{
  lisp_value f = intern ("tolva-test-provided");
  after_load_calls = 0;
  define_subr ("tolva-test-after-load", count_after_load, 0, 0);
  // The alist entry has the form (FEATURE FUNCTION), so providing f should call the counting subr.
  Fset (Qafter_load_alist, list1 (list2 (f, intern ("tolva-test-after-load"))));
  Fset (Qcurrent_load_list, Qnil);

  EXPECT_TRUE (NILP (Ffeaturep (f, Qnil)));
  EXPECT_TRUE (EQ (Fprovide (f, list1 (intern ("sub1"))), f));
  // Taken after the first provide, so the second one has to leave this length unchanged.
  intmax_t n = count_elements (Vfeatures);
  EXPECT_TRUE (EQ (Fprovide (f, Qnil), f));
  // Not added twice, but the after-load functions and the record run again.
  EXPECT_EQ (count_elements (Vfeatures), n);
  EXPECT_TRUE (EQ (XCAR (Vfeatures), f));
  EXPECT_EQ (after_load_calls, 2);
  lisp_value cll = find_symbol_value (Qcurrent_load_list);
  // Each of the two Fprovide calls pushed its own (provide . f) record, including the one that
  // added no feature.
  EXPECT_EQ (count_elements (cll), 2);
  EXPECT_TRUE (EQ (Fcar (Fcar (cll)), Qprovide) && EQ (Fcdr (Fcar (cll)), f));

  EXPECT_TRUE (EQ (Ffeaturep (f, intern ("sub1")), Qt));
  EXPECT_TRUE (NILP (Ffeaturep (f, intern ("sub2"))));
  EXPECT_TRUE (NILP (Ffeaturep (intern ("tolva-test-absent"), intern ("sub1"))));

  // Bad arguments change nothing.
  lisp_value g = intern ("tolva-test-bad-subfeatures");
  EXPECT_TRUE (EQ (error_symbol ([g] { Fprovide (g, fix (3)); }), Qwrong_type_argument));
  // The subfeatures have to be checked before the feature is added; otherwise g would be present
  // despite the error.
  EXPECT_TRUE (NILP (Ffeaturep (g, Qnil)));
  EXPECT_TRUE (EQ (error_symbol ([] { Fprovide (fix (3), Qnil); }), Qwrong_type_argument));
  EXPECT_TRUE (EQ (error_symbol ([] { Ffeaturep (build_string ("x"), Qnil); }),
                   Qwrong_type_argument));

  // During a load the old list is queued for restoring.
  lisp_value old_features = Vfeatures;
  // Setting the queue to t makes Fprovide save the old feature list on it. The queue is read and
  // set back to nil before any check can leave the test, so later tests don't run as if inside a
  // load.
  Vautoload_queue = Qt;
  Fprovide (intern ("tolva-test-queued"), Qnil);
  lisp_value queue = Vautoload_queue;
  Vautoload_queue = Qnil;
  ASSERT_TRUE (CONSP (queue));
  // The entry has the form (0 . OLD-FEATURES). Comparing by identity works because the new feature
  // is consed in front and the old list stays as it was.
  EXPECT_TRUE (BASE_EQ (Fcar (XCAR (queue)), fix (0)));
  EXPECT_TRUE (BASE_EQ (Fcdr (XCAR (queue)), old_features));

  // Both variables are global, and the after-load entry would otherwise outlive this test.
  Fset (Qafter_load_alist, Qnil);
  Fset (Qcurrent_load_list, Qnil);
}

TEST (Features, Require)
{
  reset_load ();
  lisp_value f = intern ("tolva-test-req");
  // The stub provides f during the load, which is what lets the require succeed.
  load_provides = f;
  EXPECT_TRUE (EQ (Frequire (f, Qnil, Qnil), f));
  EXPECT_EQ (loads, 1);
  ASSERT_EQ (loaded_files.size (), 1u);
  // Without a file name, the name of the feature is what gets loaded.
  EXPECT_EQ (loaded_files[0], "tolva-test-req");
  // Present now: no second load.
  EXPECT_TRUE (EQ (Frequire (f, build_string ("elsewhere"), Qnil), f));
  EXPECT_EQ (loads, 1);

  // NOERROR and a missing file: nil, and nothing left half-required.
  reset_load ();
  // A nil result from load stands for a file that was not found.
  load_result = Qnil;
  lisp_value g = intern ("tolva-test-missing");
  EXPECT_TRUE (NILP (Frequire (g, build_string ("/no/such"), Qt)));
  // An explicit file name takes the place of the feature's name.
  EXPECT_EQ (loaded_files[0], "/no/such");

  // A load that provides nothing.
  reset_load ();
  lisp_value err = catch_signal ([g] { Frequire (g, Qnil, Qnil); });
  EXPECT_EQ (error_message (err), "Required feature `tolva-test-missing' was not provided");
  // The first string in the newest load-history entry names the file for the message. With the
  // history empty, as in the case above, the message can name just the feature.
  Fset (Qload_history, list1 (list1 (build_string ("/lib/missing.tl"))));
  err = catch_signal ([g] { Frequire (g, Qnil, Qnil); });
  EXPECT_EQ (error_message (err),
             "Loading file /lib/missing.tl failed to provide feature `tolva-test-missing'");

  // A file that requires its own feature: three nested attempts load again,
  // the fourth is refused.
  reset_load ();
  lisp_value h = intern ("tolva-test-recursive");
  // The outer require makes load 1, and the nested ones make loads 2, 3 and 4. The require inside
  // load 4 is the refused one, so the counter ends at 4.
  load_requires = h;
  err = catch_signal ([h] { Frequire (h, Qnil, Qnil); });
  EXPECT_EQ (error_message (err), "Recursive `require' for feature `tolva-test-recursive'");
  EXPECT_EQ (loads, 4);
  // The nesting list was restored: the same happens again.
  reset_load ();
  load_requires = h;
  // If the signal had left h on the nesting list, this call would be refused sooner and loads
  // would stay below 4.
  catch_signal ([h] { Frequire (h, Qnil, Qnil); });
  EXPECT_EQ (loads, 4);

  // From a file being loaded, the dependency is recorded once.
  reset_load ();
  // The string marks a file being loaded. f is still provided from the first scenario, so these
  // requires load nothing, yet the dependency is recorded. Two elements remain: the string and one
  // (require . f).
  Fset (Qcurrent_load_list, list1 (build_string ("/lib/user.tl")));
  Frequire (f, Qnil, Qnil);
  Frequire (f, Qnil, Qnil);
  lisp_value cll = find_symbol_value (Qcurrent_load_list);
  EXPECT_EQ (count_elements (cll), 2);
  EXPECT_TRUE (EQ (Fcar (Fcar (cll)), Qrequire) && EQ (Fcdr (Fcar (cll)), f));
  // Not from a file: nothing recorded.
  Fset (Qcurrent_load_list, Qnil);
  Frequire (f, Qnil, Qnil);
  EXPECT_TRUE (NILP (find_symbol_value (Qcurrent_load_list)));

  EXPECT_TRUE (EQ (error_symbol ([] { Frequire (build_string ("x"), Qnil, Qnil); }),
                   Qwrong_type_argument));
  reset_load ();
  // Takes the stub out of the function cell, so that later tests don't reach it.
  Ffset (intern ("load"), Qnil);
}

// ---- yes-or-no-p with the minibuffer and the bell played by tests ----

namespace {

// Replies are taken from the front, one per prompt. A test must queue enough of them, since front
// on an empty vector is undefined.
std::vector<std::string> answers;
std::vector<std::string> prompts;
int dings, discards, sleeps, short_asks;

// Records the prompt as it arrives, which lets the tests check the suffix added by the code that
// asks.
lisp_value
test_read_from_minibuffer (ptrdiff_t nargs, lisp_value *args)
{
  prompts.push_back (bytes_of (args[0]));
  std::string a = answers.front ();
  answers.erase (answers.begin ());
  return build_string (a.c_str ());
}

lisp_value
test_downcase (lisp_value s)
{
  std::string t = bytes_of (s);
  // The cast matters: tolower is undefined for negative values other than EOF, and a plain char
  // above 127 may be negative.
  for (char &c : t)
    c = tolower (static_cast<unsigned char> (c));
  return build_string (t.c_str ());
}

lisp_value test_ding (lisp_value) { dings++; return Qnil; }
lisp_value test_discard (void) { discards++; return Qnil; }
lisp_value test_sleep (lisp_value, lisp_value) { sleeps++; return Qnil; }
lisp_value test_y_or_n (lisp_value) { short_asks++; return Qt; }

} // namespace

TEST (Features, YesOrNo)
{
  define_subr ("read-from-minibuffer", test_read_from_minibuffer, 1, MANY);
  define_subr ("downcase", test_downcase, 1, 1);
  define_subr ("ding", test_ding, 0, 1);
  define_subr ("discard-input", test_discard, 0, 0);
  define_subr ("sleep-for", test_sleep, 1, 2);
  define_subr ("y-or-n-p", test_y_or_n, 1, 1);

  lisp_value recursive_before = find_symbol_value (intern ("enable-recursive-minibuffers"));
  // "maybe" is not an answer, so the question rings, discards input, sleeps and is asked again.
  // "YES" then counts because the reply is downcased before it is compared.
  answers = { "maybe", "YES" };
  EXPECT_TRUE (EQ (Fyes_or_no_p (build_string ("Really?")), Qt));
  EXPECT_EQ (dings, 1);
  EXPECT_EQ (discards, 1);
  EXPECT_EQ (sleeps, 1);
  ASSERT_EQ (prompts.size (), 2u);
  // The prompt had no trailing space, so one is put in before the suffix.
  EXPECT_EQ (prompts[0], "Really? (yes or no) ");

  prompts.clear ();
  answers = { "no" };
  EXPECT_TRUE (NILP (do_yes_or_no_p (build_string ("Really? "))));
  // This prompt already ends in a space, and no second one is added.
  EXPECT_EQ (prompts[0], "Really? (yes or no) ");
  answers = { "nope", "no" };
  EXPECT_TRUE (NILP (Fyes_or_no_p (build_string (""))));
  // The prompts were not cleared after the previous question, so index 0 is its prompt and index 1
  // is the first one of this question.
  EXPECT_EQ (prompts[1], "(yes or no) ");
  // The counter runs through the whole test: one ring for "maybe" and one for "nope".
  EXPECT_EQ (dings, 2);

  // The binding of enable-recursive-minibuffers is undone.
  EXPECT_TRUE (BASE_EQ (find_symbol_value (intern ("enable-recursive-minibuffers")),
                       recursive_before));

  // With this set, the question goes to y-or-n-p. The answers are used up by now, so the
  // minibuffer stub must not be reached.
  Fset (intern ("use-short-answers"), Qt);
  EXPECT_TRUE (EQ (Fyes_or_no_p (build_string ("Sure?")), Qt));
  EXPECT_EQ (short_asks, 1);
  Fset (intern ("use-short-answers"), Qnil);

  EXPECT_TRUE (EQ (error_symbol ([] { Fyes_or_no_p (Qnil); }), Qwrong_type_argument));
}

// The load averages are compared between their two forms, and the locale items against the fixed
// names of the C locale.
TEST (Features, SystemInformation)
{
  // The integer form is the average times 100, so 57 corresponds to 0.57; hence the division by
  // 100.0 in the comparison below.
  lisp_value ints = Fload_average (Qnil);
  lisp_value floats = Fload_average (Qt);
  EXPECT_EQ (count_elements (ints), 3);
  EXPECT_EQ (count_elements (floats), 3);
  for (lisp_value i = ints, f = floats; CONSP (i); i = XCDR (i), f = XCDR (f))
    {
      ASSERT_TRUE (FIXNUMP (XCAR (i)));
      ASSERT_TRUE (FLOATP (XCAR (f)));
      EXPECT_GE (XFIXNUM (XCAR (i)), 0);
      // Taken a moment apart; the averages move slowly.
      EXPECT_NEAR (XFIXNUM (XCAR (i)) / 100.0, XFLOAT_DATA (XCAR (f)), 1.0);
    }

  // The tests run in the C locale.
  EXPECT_EQ (bytes_of (Flocale_info (intern ("codeset"))), "ANSI_X3.4-1968");
  lisp_value days = Flocale_info (intern ("days"));
  // The vector and size checks are ASSERTs because the AREF calls after them read fixed indexes.
  ASSERT_TRUE (VECTORP (days));
  ASSERT_EQ (ASIZE (days), 7);
  EXPECT_EQ (bytes_of (AREF (days, 0)), "Sunday");
  EXPECT_EQ (bytes_of (AREF (days, 6)), "Saturday");
  lisp_value months = Flocale_info (intern ("months"));
  ASSERT_EQ (ASIZE (months), 12);
  EXPECT_EQ (bytes_of (AREF (months, 0)), "January");
  EXPECT_EQ (bytes_of (AREF (months, 11)), "December");
  // An item with nothing to report gives nil instead of an error.
  EXPECT_TRUE (NILP (Flocale_info (intern ("paper"))));
}
