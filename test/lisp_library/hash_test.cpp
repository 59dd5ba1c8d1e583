// Hash tables and sxhash.

#include "sexp.h"
#include "test_subrs.h"
#include "lisp_library/hash_table.h"

using sexp::P;
using sexp::R;
using sexp::many;
using sexp::call;
using sexp::signal_of;

// Hands the arguments over as a count and a pointer, the way a many-argument primitive expects
// them. Keywords and their values sit side by side in one flat list, and an empty list gives a
// table with the defaults.
static lisp_value
make_table (std::vector<lisp_value> args)
{
  return Fmake_hash_table (args.size (), args.data ());
}

TEST (HashTables, SizesAndGrowth)
{
  lisp_value h = make_table ({});
  // Taken before the first insertion: a table made without a size has room for 0 entries and an
  // index of 1 bucket. The first Fputhash raises that to 6 and 8.
  lisp_value before = list2 (Fhash_table_size (h), Finternal__hash_table_index_size (h));
  Fputhash (make_fixnum (1), make_fixnum (1), h);
  lisp_value after = list2 (Fhash_table_size (h), Finternal__hash_table_index_size (h));
  // Fappend splices the first pair into the result, while list1 keeps the second as a nested
  // element, which gives (0 1 (6 8)).
  EXPECT_EQ ("(0 1 (6 8))", P (many (Fappend, before, list1 (after))));
  // The first row fills the table exactly and must not grow it. Each later row goes one entry past
  // the previous capacity: the 7th entry takes 6 to 24, the 25th takes 24 to 96, and from there
  // the size doubles.
  struct { int entries, size, buckets; } steps[] = { { 6, 6, 8 }, { 7, 24, 32 }, { 25, 96, 128 },
                                                     { 97, 192, 256 }, { 193, 384, 512 } };
  for (auto &st : steps)
    {
      // Continues from the present count, so the rows build on each other. Key 1 is already in the
      // table, so i starts at 1 and the first key added here is 1001; key 1000 is not stored,
      // which is why the lookups below also start at 1.
      for (int i = XFIXNUM (Fhash_table_count (h)); i < st.entries; i++)
        Fputhash (make_fixnum (i + 1000), make_fixnum (i), h);
      EXPECT_EQ (st.size, XFIXNUM (Fhash_table_size (h))) << st.entries;
      EXPECT_EQ (st.buckets, XFIXNUM (Finternal__hash_table_index_size (h))) << st.entries;
    }
  // Every entry is still found after the growths.
  for (int i = 1; i < 193; i++)
    EXPECT_EQ (i, XFIXNUM (Fgethash (make_fixnum (i + 1000), h, Qnil)));

  // The bucket count is the smallest power of two above the size, not equal to it: 6 gives 8, but
  // 8 gives 16.
  struct { int size, buckets; } sized[] = { { 1, 2 }, { 6, 8 }, { 8, 16 } };
  for (auto &s : sized)
    EXPECT_EQ (s.buckets, XFIXNUM (Finternal__hash_table_index_size (
                            make_table ({ intern (":size"), make_fixnum (s.size) }))));
  // A requested size is kept as it is while the entries fit, so three insertions leave it at 100.
  lisp_value h100 = make_table ({ intern (":size"), make_fixnum (100) });
  for (int i = 0; i < 3; i++)
    Fputhash (make_fixnum (i), Qt, h100);
  EXPECT_EQ ("100", P (Fhash_table_size (h100)));
}

TEST (HashTables, Arguments)
{
  // Three rules in one list: weakness t reads back as key-and-value, the first of two :test
  // arguments wins, and :rehash-size is accepted but has no effect, since 2.0 still reads back as
  // 1.5.
  lisp_value r = list3 (Fhash_table_weakness (make_table ({ intern (":weakness"), Qt })),
                        Fhash_table_test (make_table ({ intern (":test"), intern ("eq"),
                                                        intern (":test"), intern ("equal") })),
                        Fhash_table_rehash_size (make_table ({ intern (":rehash-size"),
                                                               make_float (2.0) })));
  EXPECT_EQ ("(key-and-value eq 1.5)", P (r));
  // The expected text is the whole error list as sexp::P prints it, so both the message and the
  // offending value are checked.
  EXPECT_EQ ("(error \"Invalid hash table size\" -1)",
             signal_of ([] { make_table ({ intern (":size"), make_fixnum (-1) }); }));
  EXPECT_EQ ("(error \"Invalid hash table size\" 1.5)",
             signal_of ([] { make_table ({ intern (":size"), make_float (1.5) }); }));
  // A keyword without a value is reported by itself, before a size could be read from it.
  EXPECT_EQ ("(error \"Odd number of arguments\")",
             signal_of ([] { make_table ({ intern (":size") }); }));
  EXPECT_EQ ("(error \"Invalid hash table test\" nope)",
             signal_of ([] { make_table ({ intern (":test"), intern ("nope") }); }));
  EXPECT_EQ ("(error \"Invalid hash table weakness\" 3)",
             signal_of ([] { make_table ({ intern (":weakness"), make_fixnum (3) }); }));
  EXPECT_EQ ("(error \"Invalid keyword argument\" :colour)",
             signal_of ([] { make_table ({ intern (":colour"), Qt }); }));
  EXPECT_EQ ("(wrong-type-argument hash-table-p 5)",
             signal_of ([] { Fgethash (Qnil, make_fixnum (5), Qnil); }));
  // 0.8125 is 13/16 and so exact in binary, which lets the printed text be compared without
  // rounding.
  EXPECT_EQ ("0.8125", P (Fhash_table_rehash_threshold (make_table ({}))));
  for (const char *w : { "key", "value", "key-or-value", "key-and-value" })
    EXPECT_EQ (w, P (Fhash_table_weakness (make_table ({ intern (":weakness"), intern (w) }))));
}

TEST (HashTables, Tests)
{
  lisp_value eq = make_table ({ intern (":test"), intern ("eq") });
  // No :test argument is given here, so this table also checks that eql is the default.
  lisp_value eql = make_table ({});
  lisp_value equal = make_table ({ intern (":test"), intern ("equal") });
  lisp_value keys[] = { make_float (1.5), R ("\"str\""), R ("(a (b))"), make_bigint (INT64_MAX) };
  for (lisp_value h : { eq, eql, equal })
    for (lisp_value k : keys)
      Fputhash (k, Qt, h);
  // Built again with the same contents, so none of these is the same object as its counterpart in
  // keys. What a lookup finds then depends on the table's test alone.
  lisp_value fresh[] = { make_float (1.5), R ("\"str\""), R ("(a (b))"), make_bigint (INT64_MAX) };
  // Under eq identity decides, and all four lookups miss. Mapping identity over the list leaves
  // its elements as they were.
  EXPECT_EQ ("(nil nil nil nil)", P (Fmapcar (intern ("identity"), many (Fappend, list4 (Fgethash (fresh[0], eq, Qnil), Fgethash (fresh[1], eq, Qnil),
           Fgethash (fresh[2], eq, Qnil), Fgethash (fresh[3], eq, Qnil))))));
  // eql compares floats and bignums by value but strings and conses by identity, so the first and
  // last are found and the middle two are not.
  EXPECT_EQ ("(t nil nil t)", P (list4 (Fgethash (fresh[0], eql, Qnil), Fgethash (fresh[1], eql, Qnil),
                                        Fgethash (fresh[2], eql, Qnil), Fgethash (fresh[3], eql, Qnil))));
  EXPECT_EQ ("(t t t t)", P (list4 (Fgethash (fresh[0], equal, Qnil), Fgethash (fresh[1], equal, Qnil),
                                    Fgethash (fresh[2], equal, Qnil), Fgethash (fresh[3], equal, Qnil))));
  EXPECT_EQ ("nil", P (Fgethash (make_float (-0.0), eql, Qnil)));

  // Replacing keeps the count; removing frees the slot for reuse.
  Fputhash (R ("\"str\""), make_fixnum (2), equal);
  // The new string is equal to the stored key, so its value was overwritten and the four entries
  // stay four.
  EXPECT_EQ ("4", P (Fhash_table_count (equal)));
  EXPECT_EQ ("2", P (Fgethash (R ("\"str\""), equal, Qnil)));
  Fremhash (R ("\"str\""), equal);
  EXPECT_EQ ("3", P (Fhash_table_count (equal)));
  // The third argument comes back on a miss, which tells an absent key from one stored with the
  // value nil.
  EXPECT_EQ ("gone", P (Fgethash (R ("\"str\""), equal, intern ("gone"))));
  // The copy has to be taken before Fclrhash. That it still holds three entries and finds the list
  // key afterwards shows that it shares neither entries nor index with the original.
  lisp_value copy = Fcopy_hash_table (equal);
  Fclrhash (equal);
  EXPECT_EQ ("0", P (Fhash_table_count (equal)));
  EXPECT_EQ ("3", P (Fhash_table_count (copy)));
  EXPECT_EQ ("t", P (Fgethash (R ("(a (b))"), copy, Qnil)));
  EXPECT_EQ ("equal", P (Fhash_table_test (copy)));

  // The histogram and the bucket lists account for every entry.
  lisp_value big = make_table ({ intern (":test"), intern ("equal") });
  for (int i = 0; i < 500; i++)
    Fputhash (Fnumber_to_string (make_fixnum (i)), make_fixnum (i), big);
  intmax_t total = 0;
  // Each histogram element is a pair of chain length and number of buckets with that length. Their
  // product counts entries: (3 . 2) would stand for 6.
  for (lisp_value t = Finternal__hash_table_histogram (big); CONSP (t); t = XCDR (t))
    total += XFIXNUM (XCAR (XCAR (t))) * XFIXNUM (XCDR (XCAR (t)));
  EXPECT_EQ (500, total);
  intmax_t listed = 0;
  for (lisp_value t = Finternal__hash_table_buckets (big); CONSP (t); t = XCDR (t))
    listed += XFIXNUM (Flength (XCAR (t)));
  EXPECT_EQ (500, listed);
}

// Keys that differ only in a few bytes, such as numbers in decimal, must
// still spread over the buckets: long chains make every lookup a string
// comparison walk.
TEST (HashTables, EqualKeysSpread)
{
  // The three shapes put the changing digits at the end after a fixed prefix, at the front before
  // a fixed suffix, or alone.
  struct { const char *format; int n; } cases[] = {
    { "%d", 200000 }, { "key-%d", 100000 }, { "%d.tl", 100000 },
  };
  for (auto &c : cases)
    {
      lisp_value h = make_table ({ intern (":test"), intern ("equal") });
      lisp_value fmt = build_string (c.format);
      for (int i = 0; i < c.n; i++)
        Fputhash (many (Fformat, fmt, make_fixnum (i)), Qt, h);
      intmax_t longest = 0, used = 0;
      for (lisp_value t = Finternal__hash_table_histogram (h); CONSP (t); t = XCDR (t))
        {
          longest = std::max (longest, XFIXNUM (XCAR (XCAR (t))));
          used += XFIXNUM (XCDR (XCAR (t)));
        }
      // If the sizes go on doubling as in the growth test, 200000 keys end up in 524288 buckets.
      // Random placement would then fill about 166000 of them, well above the 100000 demanded
      // below.
      EXPECT_LE (longest, 12) << c.format;
      // Random placement would fill about 1 - e^(-n/buckets) of them.
      EXPECT_GE (used, c.n / 2) << c.format;
    }
}

// Shared with mod10_hash, which receives just the key and has no other way to reach the table it
// is hashing for.
static lisp_value user_table;
// Hashes a fixnum by its last digit, so 13 and 33 both give 3. Key 666 is the trigger that makes
// the function try to change the table in the middle of a lookup; the key it inserts is 1, so the
// trigger cannot set itself off again.
static lisp_value
mod10_hash (lisp_value x)
{
  if (HASH_TABLE_P (user_table) && EQ (x, make_fixnum (666)))
    Fputhash (make_fixnum (1), make_fixnum (1), user_table);
  return make_fixnum (XFIXNUM (x) % 10);
}
// Has to agree with mod10_hash: keys that compare equal must hash alike, or a lookup would search
// the wrong bucket. Both use the last digit.
static lisp_value
mod10_equal (lisp_value a, lisp_value b)
{
  return XFIXNUM (a) % 10 == XFIXNUM (b) % 10 ? Qt : Qnil;
}
// Pushes each pair onto the value of test-collected, so that variable must be set before the
// mapping starts.
static lisp_value
collect_pair (lisp_value k, lisp_value v)
{
  Fset (intern ("test-collected"), Fcons (Fcons (k, v), Fsymbol_value (intern ("test-collected"))));
  return Qnil;
}

TEST (HashTables, UserTestsAndMapping)
{
  // Gives the C++ functions Lisp names, because a user-defined test refers to its functions by
  // symbol.
  define_test_subr1 ("test-mod10-hash", mod10_hash);
  define_test_subr ("test-mod10=", mod10_equal);
  define_test_subr ("test-collect", collect_pair);
  EXPECT_EQ ("(test-mod10= test-mod10-hash)",
             P (Fdefine_hash_table_test (intern ("mod10"), intern ("test-mod10="),
                                         intern ("test-mod10-hash"))));
  user_table = make_table ({ intern (":test"), intern ("mod10") });
  Fputhash (make_fixnum (13), intern ("a"), user_table);
  Fputhash (make_fixnum (24), intern ("b"), user_table);
  // Key 3 was not stored, but it shares its last digit with 13 and so finds that entry.
  EXPECT_EQ ("a", P (Fgethash (make_fixnum (3), user_table, Qnil)));
  // 33 also matches 13. The value becomes c while the stored key stays 13, as the sorted pairs at
  // the end show.
  Fputhash (make_fixnum (33), intern ("c"), user_table);
  EXPECT_EQ ("2", P (Fhash_table_count (user_table)));
  EXPECT_EQ ("mod10", P (Fhash_table_test (user_table)));
  // The table itself is part of the error data and prints as #<object>.
  EXPECT_EQ ("(error \"hash table test modifies table\" #<object>)",
             signal_of ([] { Fgethash (make_fixnum (666), user_table, Qnil); }));
  Fputhash (make_fixnum (5), intern ("d"), user_table);   // mutable again
  // The entries are 13, 24 and 5; the refused insertion of key 1 left nothing behind.
  EXPECT_EQ ("3", P (Fhash_table_count (user_table)));

  Fset (intern ("test-collected"), Qnil);
  Fmaphash (intern ("test-collect"), user_table);
  // Sorting makes the result independent of the order in which the pairs were visited and pushed.
  lisp_value got = many (Fsort, Fsymbol_value (intern ("test-collected")));
  EXPECT_EQ ("((5 . d) (13 . c) (24 . b))", P (got));
  // Drops the table, so a later call of mod10_hash fails its HASH_TABLE_P check and leaves it
  // alone.
  user_table = Qnil;
}

TEST (HashTables, Sxhash)
{
  // Reads its text anew on each call, so equal hashes come from equal contents and not from a
  // shared object.
  auto h = [] (const char *text) { return XFIXNUM (Fsxhash_equal (R (text))); };
  // Hashing stops at a nesting limit: a difference inside four lists is not seen, while one inside
  // three lists still is, as the next check shows. Unequal objects may share a hash; equal ones
  // must.
  EXPECT_EQ (h ("((((a))))"), h ("((((b))))"));
  EXPECT_NE (h ("(((\"a\")))"), h ("(((\"b\")))"));
  EXPECT_EQ (h ("(1 2 3 4 5 6 7 8)"), h ("(1 2 3 4 5 6 7 8)"));
  EXPECT_NE (h ("(1 2 3 4 5 6 7 8)"), h ("(1 2 3 4 5 6 7 9)"));   // the tail is hashed
  EXPECT_EQ (h ("[1 2 3 4 5 6 7 8]"), h ("[1 2 3 4 5 6 7 9]"));   // vectors: 7 slots
  // The two zeros are equal in C++ arithmetic but differ in their sign bit, and the hash keeps
  // them apart.
  EXPECT_NE (XFIXNUM (Fsxhash_equal (make_float (0.0))), XFIXNUM (Fsxhash_equal (make_float (-0.0))));
  EXPECT_EQ (XFIXNUM (Fsxhash_eql (make_float (2.5))), XFIXNUM (Fsxhash_eql (make_float (2.5))));
  EXPECT_EQ (XFIXNUM (Fsxhash_equal (make_bigint (INT64_MAX))),
             XFIXNUM (Fsxhash_equal (make_bigint (INT64_MAX))));
  // Strings of seven and of eight bytes, just below and exactly at the width of a 64-bit word; the
  // last byte has to count in both.
  EXPECT_NE (h ("\"abcdefg\""), h ("\"abcdefh\""));
  EXPECT_NE (h ("\"abcdefgh\""), h ("\"abcdefgi\""));
  // Long strings are sampled: a byte between the sampled words is not seen.
  std::string a (200, 'x'), b = a;
  b[10] = 'y';
  EXPECT_EQ (hash_string (a.data (), a.size ()), hash_string (b.data (), b.size ()));
  // Undoes the change at byte 10, so that the last byte is the sole difference in the next check.
  b = a;
  b[199] = 'y';
  EXPECT_NE (hash_string (a.data (), a.size ()), hash_string (b.data (), b.size ()));
  // Short strings pack their bytes: the result is exactly computable.
  EXPECT_EQ ((UINT64_C (3) << 4) + (((uint64_t ('b') << 8 | 'a') << 8) | 'c'),
             hash_string ("abc", 3));
}

TEST (HashTables, VectorUtilities)
{
  EXPECT_EQ (11, next_almost_prime (10));
  EXPECT_EQ (11, next_almost_prime (11));
  EXPECT_EQ (13, next_almost_prime (12));   // 13 is the first odd >= 13 free of 3, 5, 7
  // 25 is divisible by 5 and 27 by 3, so the search ends at 29. An argument that already qualifies
  // is returned unchanged, as with 11 above.
  EXPECT_EQ (29, next_almost_prime (25));
  // The second argument is a minimum increment. Four slots grow by half to six when it is 1, but
  // by five to nine when it is 5.
  lisp_value v = larger_vector (R ("[1 2 3 4]"), 1, -1);
  EXPECT_EQ ("[1 2 3 4 nil nil]", P (v));
  EXPECT_EQ ("[1 2 3 4 nil nil nil nil nil]", P (larger_vector (R ("[1 2 3 4]"), 5, -1)));
}
