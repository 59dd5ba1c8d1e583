// Lists, sequences, property lists, equality and the value order.

#include "sexp.h"
#include "test_subrs.h"
#include "characters/chartab.h"

using sexp::P;
using sexp::R;
using sexp::many;
using sexp::call;
using sexp::signal_of;

// Each cell holds the same object x, so elements of one such list are identical and not just
// equal. A count of zero or less gives nil.
static lisp_value
make_list (ptrdiff_t n, lisp_value x)
{
  lisp_value l = Qnil;
  while (n-- > 0)
    l = Fcons (x, l);
  return l;
}

// (1 2 3) with its last cdr pointing back at its first cell.
static lisp_value
circular3 (void)
{
  lisp_value l = R ("(1 2 3)");
  XSETCDR (Fnthcdr (make_fixnum (2), l), l);
  return l;
}

TEST (Lists, LengthOfDottedAndCircularLists)
{
  EXPECT_EQ ("(wrong-type-argument listp 3)",
             signal_of ([] { call ("length", R ("(1 2 . 3)")); }));
  // In order: two conses are counted and the tail 3 is ignored; 2 is less than 3, with no signal
  // for the dotted tail; no list has length -1; and a dotted list is not proper.
  lisp_value dotted = R ("(1 2 . 3)");
  EXPECT_EQ ("(2 t nil nil)",
             P (list4 (call ("safe-length", dotted),
                       call ("length<", dotted, make_fixnum (3)),
                       call ("length=", R ("(1)"), make_fixnum (-1)),
                       call ("proper-list-p", dotted))));
  lisp_value c = circular3 ();
  // The data of this signal holds the circular list itself, so the tests print just the condition
  // symbol.
  EXPECT_EQ ("circular-list", P (Fcar (catch_signal ([&] { Flength (c); }))));
  // For a cycle the result is a count of at least the 3 distinct cells. Where the walk notices the
  // cycle decides the exact number, so the test doesn't fix it.
  EXPECT_GE (XFIXNUM (Fsafe_length (c)), 3);
  EXPECT_TRUE (NILP (Fproper_list_p (c)));
  EXPECT_EQ ("3", P (Fproper_list_p (R ("(a b c)"))));
  // A budget past the plain loop's limit walks with the cycle test.
  EXPECT_EQ ("circular-list",
             P (Fcar (catch_signal ([&] { Flength_less (c, make_fixnum (100000)); }))));
  // 4294967296 is 2^32. Cut to 32 bits it would become 0, and 3 would no longer be less.
  EXPECT_EQ ("t", P (Flength_less (R ("(1 2 3)"), make_int (INT64_C (4294967296)))));
  EXPECT_EQ ("t", P (Flength_greater (R ("(1 2 3)"), make_fixnum (2))));
  EXPECT_EQ ("nil", P (Flength_greater (R ("(1 2 3)"), make_fixnum (3))));
  EXPECT_EQ ("t", P (Flength_equal (R ("(1 2 3)"), make_fixnum (3))));
  EXPECT_EQ ("4194303", P (Flength (Fmake_char_table (intern ("foo"), Qnil))));
  EXPECT_EQ ("2", P (Flength (R ("[a b]"))));
}

TEST (Lists, NthcdrGoesRoundCyclesOnce)
{
  lisp_value c = circular3 ();
  // Five steps round a cycle of three end where two steps do, since 5 = 2 (mod 3).
  EXPECT_TRUE (BASE_EQ (Fnthcdr (make_fixnum (5), c), XCDR (XCDR (c))));
  // Counts past the short loop take the cycle path: 1000 = 1 (mod 3).
  EXPECT_TRUE (BASE_EQ (Fnthcdr (make_fixnum (1000), c), XCDR (c)));
  mpz_t z;
  mpz_init_set_ui (z, 1);
  mpz_mul_2exp (z, z, 70);   // 2^70 = 1 (mod 3)
  // make_bigint gives a bignum object even for 0, and its value is then overwritten in place. The
  // same object is reused below for the negated count.
  lisp_value big = make_bigint (0);
  mpz_set (XBIGNUM (big)->value, z);
  EXPECT_TRUE (BASE_EQ (Fnthcdr (big, c), XCDR (c)));
  // A negative count takes no steps, however large it is, so the list itself comes back.
  mpz_neg (XBIGNUM (big)->value, z);
  EXPECT_TRUE (BASE_EQ (Fnthcdr (big, c), c));
  mpz_clear (z);
  // One step reaches 2, and the next step needs a list. The error names the whole list and not the
  // tail where the walk stopped.
  EXPECT_EQ ("(wrong-type-argument listp (1 . 2))",
             signal_of ([] { Fnthcdr (make_fixnum (3), R ("(1 . 2)")); }));
  // Running off the end of a proper list gives nil, for a count past the short loop as well.
  EXPECT_EQ ("nil", P (Fnthcdr (make_fixnum (300), R ("(1 2)"))));
  EXPECT_EQ ("c", P (Fnth (make_fixnum (2), R ("(a b c)"))));
  EXPECT_EQ ("98", P (Felt (R ("\"abc\""), make_fixnum (1))));
}

TEST (Lists, DeleteAppendNconcTake)
{
  // Fnconc links these lists destructively, so their cells are made fresh here. The nil arguments
  // are skipped.
  lisp_value args[] = { Qnil, list1 (make_fixnum (1)), Qnil, list1 (make_fixnum (2)) };
  // Strings contribute character codes, so "ab" adds 97 and 98. The last argument becomes the tail
  // of the result.
  lisp_value app[] = { R ("[1 2]"), R ("\"ab\""), Qnil };
  lisp_value result = list4 (Fdelete (make_fixnum ('a'), R ("\"banana\"")),
                             Fappend (3, app), Fnconc (4, args),
                             Ftake (make_fixnum (5), R ("(a b)")));
  EXPECT_EQ ("(\"bnn\" (1 2 97 98) (1 2) (a b))", P (result));

  // Character 300 can't occur in an ASCII string. With nothing to delete, the same string comes
  // back and no copy is made.
  lisp_value ascii = R ("\"abc\"");
  EXPECT_TRUE (BASE_EQ (ascii, Fdelete (make_fixnum (300), ascii)));
  EXPECT_EQ ("[2]", P (Fdelete (make_fixnum (1), R ("[1 2 1]"))));
  lisp_value v = R ("[1 2]");
  EXPECT_TRUE (BASE_EQ (v, Fdelete (make_fixnum (3), v)));
  // Deletion goes by character and not by byte: the two bytes of é stay together.
  EXPECT_EQ ("\"hé\"", P (Fdelete (make_fixnum ('l'), R ("\"hél\""))));
  // Elements are compared with equal, so separately read strings match. The head cell is among
  // those removed, so a caller has to use the returned list.
  EXPECT_EQ ("(b)", P (Fdelete (R ("\"a\""), R ("(\"a\" b \"a\")"))));
  // The last argument is used as the final cdr as it stands, so it need not be a list.
  EXPECT_EQ ("(1 2 . 3)", P (many (Fappend, R ("(1 2)"), make_fixnum (3))));

  EXPECT_EQ ("nil", P (Ftake (make_fixnum (0), R ("(a b)"))));
  // Here the error names the offending tail b, unlike Fnthcdr, which names the whole list.
  EXPECT_EQ ("(wrong-type-argument listp b)",
             signal_of ([] { Ftake (make_fixnum (3), R ("(a . b)")); }));
  lisp_value l = R ("(a b c)");
  // Fntake cuts the list in place, so l itself is returned and is now one element long.
  EXPECT_TRUE (BASE_EQ (l, Fntake (make_fixnum (1), l)));
  EXPECT_EQ ("(a)", P (l));
  lisp_value two = R ("(a b)");
  // Ftake copies even if the count exceeds the length, so changing the result can't change the
  // argument.
  EXPECT_FALSE (BASE_EQ (two, Ftake (make_fixnum (5), two)));
  // Each argument but the last has to be nil or a cons, because its last cdr gets changed.
  EXPECT_EQ ("(wrong-type-argument consp 1)",
             signal_of ([] { many (Fnconc, make_fixnum (1), Qnil); }));
}

TEST (Lists, Reversal)
{
  lisp_value s = R ("\"aé\"");
  // The characters have different byte lengths, one for a and two for é. The result is a new
  // string and s keeps its contents, so callers must use the return value.
  lisp_value r = Fnreverse (s);
  EXPECT_EQ ("\"éa\"", P (r));
  EXPECT_EQ ("\"aé\"", P (s));
  EXPECT_EQ ("circular-list", P (Fcar (catch_signal ([] { Fnreverse (circular3 ()); }))));
  EXPECT_EQ ("(3 2 1)", P (Fnreverse (R ("(1 2 3)"))));
  EXPECT_EQ ("[3 2 1]", P (Freverse (R ("[1 2 3]"))));
  EXPECT_EQ ("(wrong-type-argument listp 3)", signal_of ([] { Freverse (R ("(1 2 . 3)")); }));
  EXPECT_EQ ("(wrong-type-argument arrayp 5)", signal_of ([] { Fnreverse (make_fixnum (5)); }));
}

TEST (Lists, MembershipAndAssociation)
{
  // Fmemql tells 0.0 from -0.0 and a float from an integer, but finds 1.5 in a separate float
  // object with the same value.
  EXPECT_EQ ("nil", P (Fmemql (make_float (0.0), list1 (make_float (-0.0)))));
  EXPECT_EQ ("nil", P (Fmemql (make_float (1.0), R ("(1)"))));
  EXPECT_EQ ("(1.5)", P (Fmemql (make_float (1.5), list1 (make_float (1.5)))));
  // The element x is not a cons and is skipped without an error.
  EXPECT_EQ ("(b . 2)", P (Fassoc (intern ("b"), R ("(x (b . 2))"), Qnil)));
  EXPECT_EQ ("(\"k\" . 1)", P (Fassoc (R ("\"k\""), R ("(3 (\"k\" . 1))"), Qnil)));
  EXPECT_EQ ("(\"k\" . 1)", P (Fassoc (R ("\"k\""), R ("(3 (\"k\" . 1))"), intern ("equal"))));
  // Frassoc compares the cdrs, so the value "v" selects the pair whose car is 1.
  EXPECT_EQ ("(1 . \"v\")", P (Frassoc (R ("\"v\""), R ("((0 . \"w\") (1 . \"v\"))"))));
  EXPECT_EQ ("((2) 3)", P (Fmember (R ("(2)"), R ("(1 (2) 3)"))));
  EXPECT_EQ ("(wrong-type-argument listp (a . b))",
             signal_of ([] { Fassq (intern ("z"), R ("(a . b)")); }));
  // The match comes before the dotted tail, so junk does no harm.
  EXPECT_EQ ("(b . 2)", P (assq_no_signal (intern ("b"), R ("((a . 1) (b . 2) . junk)"))));
  // A missing key in a circular list ends in nil instead of an endless walk. The elements are
  // numbers, which are passed over.
  EXPECT_EQ ("nil", P (assq_no_signal (intern ("z"), circular3 ())));
  EXPECT_EQ ("(\"k\" . 1)", P (assoc_no_quit (R ("\"k\""), R ("((\"k\" . 1))"))));
  // Matches are removed at the head, in the middle and at the end.
  EXPECT_EQ ("(1 3)", P (Fdelq (make_fixnum (2), R ("(2 1 2 3 2)"))));
}

TEST (Lists, Fillarray)
{
  lisp_value uni = many (Funibyte_string, make_fixnum ('a'), make_fixnum ('b'),
                                                        make_fixnum ('c'));
  // The string is unibyte, so 0xE9 is stored as one byte per element and the length stays 3.
  Ffillarray (uni, make_fixnum (0xE9));
  EXPECT_EQ (std::string ("\xE9\xE9\xE9"), std::string (SSDATA (uni), 3));
  // This string is multibyte with 3 characters in 3 bytes. Filling it with é, two bytes each,
  // would need 6 bytes, which is refused.
  lisp_value mb = make_multibyte_string ("abc", 3, 3);
  EXPECT_EQ ("(error \"Attempt to change byte length of a string\")",
             signal_of ([&] { Ffillarray (mb, make_fixnum (0xE9)); }));
  lisp_value mb2 = R ("\"éé\"");
  // é and è both take two bytes, so the byte length stays 4 and the fill succeeds.
  Ffillarray (mb2, make_fixnum (0xE8));
  EXPECT_EQ ("\"èè\"", P (mb2));
  lisp_value ct = Fmake_char_table (intern ("foo"), Qnil);
  // One entry is set apart from the default, so the fill has to replace it as well as the ranges
  // that were left untouched.
  char_table_set (ct, 'a', make_fixnum (1));
  Ffillarray (ct, intern ("x"));
  EXPECT_EQ ("x", P (CHAR_TABLE_REF (ct, 'a')));
  EXPECT_EQ ("x", P (char_table_ref (ct, 0x10000)));
  EXPECT_EQ ("[7 7]", P (Ffillarray (R ("[1 2]"), make_fixnum (7))));
}

static lisp_value shrink_target;
// Returns its argument, so the mapped result shows which elements were visited. Clearing
// shrink_target makes the cut happen once; a test must set it again before each run.
static lisp_value
shorten_then_identity (lisp_value x)
{
  // The first call cuts the list being mapped after its second element.
  if (CONSP (shrink_target))
    {
      XSETCDR (XCDR (shrink_target), Qnil);
      shrink_target = Qnil;
    }
  return x;
}

TEST (Lists, Mapping)
{
  lisp_value sep = R ("\"\"");
  EXPECT_EQ ("\"abc\"", P (Fmapconcat (intern ("identity"), R ("(\"a\" \"b\" \"c\")"), sep)));
  EXPECT_EQ ("\"a-b\"", P (Fmapconcat (intern ("identity"), R ("[\"a\" \"b\"]"), R ("\"-\""))));
  // The result has zero characters and is unibyte.
  lisp_value empty = Fmapconcat (intern ("identity"), R ("[]"), Qnil);
  EXPECT_EQ (0, SCHARS (empty));
  EXPECT_FALSE (STRING_MULTIBYTE (empty));
  EXPECT_EQ ("(1 3)", P (Fmapcar (intern ("car"), R ("((1 2) (3 4))"))));
  // Mapping over a string passes character codes: é is one element, 233, and not its two bytes.
  EXPECT_EQ ("(97 233)", P (Fmapcar (intern ("identity"), R ("\"aé\""))));
  // mapcan joins the returned lists destructively. copy-sequence keeps the lists inside the
  // argument from being changed.
  EXPECT_EQ ("(1 2 3 4)", P (Fmapcan (intern ("copy-sequence"), R ("((1 2) (3 4))"))));
  EXPECT_EQ ("(wrong-type-argument listp 3)",
             signal_of ([] { Fmapcar (intern ("identity"), R ("(1 2 . 3)")); }));

  define_test_subr1 ("test-shorten", shorten_then_identity);
  for (const char *fn : { "mapcar", "mapcan" })
    {
      // The list starts with four elements, and the first call cuts it to ((1) (2)). The mapping
      // must stop there: mapcar collects two results, and mapcan splices them into (1 2).
      shrink_target = R ("((1) (2) (3) (4))");
      lisp_value r = call (fn, intern ("test-shorten"), shrink_target);
      EXPECT_EQ (fn == std::string ("mapcar") ? "((1) (2))" : "(1 2)", P (r)) << fn;
    }
  shrink_target = R ("(\"a\" \"b\" \"c\")");
  EXPECT_EQ ("\"ab\"", P (Fmapconcat (intern ("test-shorten"), shrink_target, Qnil)));
}

TEST (Equality, DeepAndCircularStructures)
{
  // In order: 0.0 and -0.0 are not equal; 1 is less than 1.5; nil sorts before a non-empty list; a
  // symbol and a string have no order; and 100000 elements along the cdrs don't use up the depth
  // limit.
  lisp_value result = list5 (Fequal (make_float (0.0), make_float (-0.0)),
                             Fvaluelt (make_fixnum (1), make_float (1.5)),
                             Fvaluelt (Qnil, R ("(a)")),
                             catch_signal ([] { Fvaluelt (intern ("a"), R ("\"a\"")); }),
                             Fequal (make_list (100000, intern ("x")),
                                     make_list (100000, intern ("x"))));
  EXPECT_EQ ("(nil t t (type-mismatch a \"a\") t)", P (result));

  EXPECT_EQ ("circular-list", P (Fcar (catch_signal ([] { Fequal (circular3 (), circular3 ()); }))));
  // Nesting in the cars: 150 levels compare (through the cycle table past
  // level 10); 201 levels are refused.
  auto nest = [] (int depth) {
    // Wraps leaf in depth one-element lists, so a depth of 2 gives ((leaf)).
    lisp_value v = intern ("leaf");
    for (int i = 0; i < depth; i++)
      v = list1 (v);
    return v;
  };
  EXPECT_EQ ("t", P (Fequal (nest (150), nest (150))));
  // These differ just at the innermost level, where one side has (leaf) and the other leaf.
  EXPECT_EQ ("nil", P (Fequal (nest (150), nest (149))));
  EXPECT_EQ ("(error \"Stack overflow in equal\")",
             signal_of ([&] { Fequal (nest (201), nest (201)); }));
  // A long vector chain would overflow a native recursion; here it fails
  // cleanly at the depth limit.
  lisp_value deep = intern ("leaf");
  // Fvector reads the old value through the pointer before the assignment replaces it, so each
  // pass wraps the chain once more.
  for (int i = 0; i < 1000000; i++)
    deep = Fvector (1, &deep);
  lisp_value deep2 = intern ("leaf");
  for (int i = 0; i < 1000000; i++)
    deep2 = Fvector (1, &deep2);
  EXPECT_EQ ("(error \"Stack overflow in equal\")", signal_of ([&] { Fequal (deep, deep2); }));
  // This variant reports a circular pair as unequal and raises no signal.
  EXPECT_EQ ("nil", P (equal_no_quit (circular3 (), circular3 ()) ? Qt : Qnil));

  double nan1 = std::nan ("1");
  // Two NaN objects with the same bits are equal here, although == in C++ would say they differ.
  EXPECT_EQ ("t", P (Fequal (make_float (nan1), make_float (nan1))));
  EXPECT_EQ ("t", P (Feql (make_float (nan1), make_float (nan1))));
  EXPECT_EQ ("t", P (Fequal (R ("(1 \"a\" [b (c . 2.5)])"), R ("(1 \"a\" [b (c . 2.5)])"))));
  EXPECT_EQ ("nil", P (Fequal (R ("[1 2]"), R ("[1 2 3]"))));
  EXPECT_EQ ("t", P (Fequal (many (Frecord, intern ("r"), make_fixnum (1)),
                             many (Frecord, intern ("r"), make_fixnum (1)))));
  // Two separate hash tables are unequal even when both are empty.
  EXPECT_EQ ("nil", P (Fequal (Fmake_hash_table (0, nullptr), Fmake_hash_table (0, nullptr))));
  EXPECT_EQ ("t", P (Fequal (make_bigint (INT64_MAX), make_bigint (INT64_MAX))));
  lisp_value ct1 = Fmake_char_table (intern ("foo"), Qnil), ct2 = Fmake_char_table (intern ("foo"), Qnil);
  // The two strings are read separately, so the tables match just if their entries are compared by
  // contents.
  char_table_set (ct1, 300, R ("\"v\""));
  char_table_set (ct2, 300, R ("\"v\""));
  EXPECT_EQ ("t", P (Fequal (ct1, ct2)));
  // Gives ct2 an entry that ct1 lacks, a single differing character next to an equal one.
  char_table_set (ct2, 301, R ("\"w\""));
  EXPECT_EQ ("nil", P (Fequal (ct1, ct2)));
}

// Lists of numbers and shared elements: a difference anywhere along the
// spine or in the final cdr is found, and a fixnum equals no float or
// bignum.
TEST (Equality, ListsOfFixnumsAndSharedElements)
{
  // 9223372036854775808 is 2^63, too large for a fixnum, so each read makes a new bignum and
  // equality has to go by value.
  struct { const char *a, *b, *expected; } cases[] = {
    { "(1 2 3)", "(1 2 3)", "t" },
    { "(1 2 3)", "(1 2 4)", "nil" },
    { "(1 2 3)", "(1 2 3.0)", "nil" },
    { "(1.0 2)", "(1 2)", "nil" },
    { "(1 2)", "(1 2 3)", "nil" },
    { "(1 2 3)", "(1 2)", "nil" },
    { "(1 2 . 3)", "(1 2 . 3)", "t" },
    { "(1 2 . 3)", "(1 2 . 4)", "nil" },
    { "(a 1 \"x\" (2 b))", "(a 1 \"x\" (2 b))", "t" },
    { "(a 1 \"x\" (2 b))", "(a 1 \"x\" (2 c))", "nil" },
    { "(9223372036854775808 1)", "(9223372036854775808 1)", "t" },
    { "(1 9223372036854775808)", "(1 1)", "nil" },
  };
  for (auto &c : cases)
    EXPECT_EQ (c.expected, P (Fequal (R (c.a), R (c.b)))) << c.a << " vs " << c.b;
  // Shared elements deep inside: the cars are the same objects.
  lisp_value shared = R ("(x [1 2] \"s\")");
  // Copying makes new spines over the same cars, so the walk meets identical elements in different
  // cells.
  EXPECT_EQ ("t", P (Fequal (Fcopy_sequence (shared), Fcopy_sequence (shared))));
  lisp_value longer = Fcopy_sequence (shared);
  // Lengthens the copy in place. shared has its own spine and keeps three elements.
  nconc2 (longer, list1 (make_fixnum (7)));
  EXPECT_EQ ("nil", P (Fequal (shared, longer)));
  // Lists that come to share their tail: equal once the tails are the
  // same object, whatever follows, unless a car before differs.
  lisp_value tail = R ("(3 [4] . 5)");
  struct { const char *a, *b, *expected; } heads[] = {
    { "(1 2)", "(1 2)", "t" },
    { "(1 2)", "(1 9)", "nil" },
    { "(x (y))", "(x (y))", "t" },
    { "()", "()", "t" },
    { "(1)", "(1 2)", "nil" },
  };
  // Both heads get the same tail object attached. The last row compares (1 3 [4] . 5) with (1 2 3
  // [4] . 5), which differ at the second car before the tails could line up. For the empty pair
  // both sides are the tail itself.
  for (auto &h : heads)
    EXPECT_EQ (h.expected, P (Fequal (nconc2 (R (h.a), tail), nconc2 (R (h.b), tail))))
      << h.a << " vs " << h.b;
}

TEST (Equality, ValueOrder)
{
  // A result of nil means equal or greater. A list or vector that is a prefix of another sorts
  // first. 2^53+1 rounds to 2^53 as a double, so the third row would give nil if the integer were
  // converted before comparing. é is character 233 and z is 122, so é sorts later.
  struct { const char *a, *b; const char *lt; } cases[] = {
    { "1", "1.5", "t" },
    { "9007199254740993", "9007199254740992.0", "nil" },   // exact: 2^53+1 vs 2^53
    { "9007199254740992.0", "9007199254740993", "t" },
    { "(1 2)", "(1 2 3)", "t" },
    { "(1 2 3)", "(1 2)", "nil" },
    { "(1 . 2)", "(1 . 3)", "t" },
    { "\"abc\"", "\"abd\"", "t" },
    { "\"é\"", "\"z\"", "nil" },
    { "abc", "abd", "t" },
    { "[1 2]", "[1 3]", "t" },
    { "[1 2]", "[1 2 0]", "t" },
    { "-5", "99999999999999999999", "t" },
    { "99999999999999999999", "1.0", "nil" },
  };
  for (auto &c : cases)
    EXPECT_EQ (c.lt, P (Fvaluelt (R (c.a), R (c.b)))) << c.a << " < " << c.b;
  lisp_value nan = make_float (std::nan (""));
  // NaN is less than nothing and nothing is less than it, so both directions give nil.
  EXPECT_EQ ("nil", P (Fvaluelt (nan, make_float (1.0))));
  EXPECT_EQ ("nil", P (Fvaluelt (make_float (1.0), nan)));
  auto nest = [] (int depth) {
    lisp_value v = R ("(x)");
    for (int i = 0; i < depth; i++)
      v = list1 (v);
    return v;
  };
  EXPECT_EQ ("(error \"Maximum depth exceeded in comparison\")",
             signal_of ([&] { Fvaluelt (nest (201), nest (201)); }));
  // Equal values are not less, and 150 levels stay within the depth limit.
  EXPECT_EQ ("nil", P (Fvaluelt (nest (150), nest (150))));
  // The cars are equal, so the cdrs decide: the number 2 against the list (2), which have no order
  // between them.
  EXPECT_EQ ("type-mismatch", P (Fcar (catch_signal ([] { Fvaluelt (R ("(1 . 2)"), R ("(1 2)")); }))));
}

TEST (PropertyLists, ReadWriteMember)
{
  // The walk for c runs into b, which has no value. Writing refuses such a list, while the read of
  // b below just gives nil.
  EXPECT_EQ ("(wrong-type-argument plistp (a 1 b))",
             signal_of ([] { Fplist_put (R ("(a 1 b)"), intern ("c"), make_fixnum (2), Qnil); }));
  EXPECT_EQ ("nil", P (Fplist_get (R ("(a 1 b)"), intern ("b"), Qnil)));
  EXPECT_EQ ("1", P (Fplist_get (R ("(a 1 b)"), intern ("a"), Qnil)));
  // With nil there is no cell to change, so a caller must keep the returned list.
  EXPECT_EQ ("(b 2)", P (Fplist_put (Qnil, intern ("b"), make_fixnum (2), Qnil)));
  lisp_value pl = R ("(a 1)");
  // A new key is linked on at the end in place, and the list keeps its first cell.
  EXPECT_TRUE (BASE_EQ (pl, Fplist_put (pl, intern ("b"), make_fixnum (2), Qnil)));
  EXPECT_EQ ("(a 1 b 2)", P (pl));
  Fplist_put (pl, intern ("a"), make_fixnum (9), Qnil);
  EXPECT_EQ ("(a 9 b 2)", P (pl));
  // Returns the tail that starts at the key, so a key without a value can still be found.
  EXPECT_EQ ("(b)", P (Fplist_member (R ("(a 1 b)"), intern ("b"), Qnil)));
  EXPECT_EQ ("(wrong-type-argument plistp (a 1 . b))",
             signal_of ([] { Fplist_member (R ("(a 1 . b)"), intern ("z"), Qnil); }));
  // The keys are separate string objects. They match under equal but not under the default test,
  // as the next check shows.
  EXPECT_EQ ("2", P (Fplist_get (R ("(\"k\" 2)"), R ("\"k\""), intern ("equal"))));
  EXPECT_EQ ("nil", P (Fplist_get (R ("(\"k\" 2)"), R ("\"k\""), Qnil)));
  lisp_value c = circular3 ();
  // A missing key in a circular list gives nil instead of looping.
  EXPECT_EQ ("nil", P (plist_get (c, intern ("zz"))));

  lisp_value sym = intern ("plist-test-symbol");
  Fput (sym, intern ("p"), make_fixnum (1));
  EXPECT_EQ ("1", P (Fget (sym, intern ("p"))));
  // Entries here have the form (SYMBOL . PLIST) and are consulted before the symbol's own
  // properties, so p reads as 2 although the symbol holds 1.
  Voverriding_plist_environment = R ("((plist-test-symbol p 2 q nil))");
  EXPECT_EQ ("2", P (Fget (sym, intern ("p"))));
  Fput (sym, intern ("q"), make_fixnum (3));
  EXPECT_EQ ("3", P (Fget (sym, intern ("q"))));   // nil there falls back
  // The variable is global, so leaving it set would affect later reads of this symbol's
  // properties.
  Voverriding_plist_environment = Qnil;

  lisp_value base = intern ("test-widget-base");
  // The property has the form (PARENT . PLIST). A nil parent ends the search, so the lookup of
  // :none stops here with nil.
  Fput (base, intern ("widget-type"), R ("(nil :size 4)"));
  lisp_value w = R ("(test-widget-base :color red)");
  EXPECT_EQ ("red", P (Fwidget_get (w, intern (":color"))));
  // w has no :size of its own, so the value comes from the base type.
  EXPECT_EQ ("4", P (Fwidget_get (w, intern (":size"))));
  EXPECT_EQ ("nil", P (Fwidget_get (w, intern (":none"))));
  // Writes into the widget itself, so 5 now hides the inherited 4.
  Fwidget_put (w, intern (":size"), make_fixnum (5));
  EXPECT_EQ ("5", P (Fwidget_get (w, intern (":size"))));
}

TEST (Sequences, CopyAndConcat)
{
  lisp_value al = R ("((a . 1) x (b . 2))");
  lisp_value copy = Fcopy_alist (al);
  EXPECT_EQ (P (al), P (copy));
  // The association cells are copied, so a changed pair in one list doesn't show in the other. The
  // element x is not a cons and is shared.
  EXPECT_FALSE (BASE_EQ (XCAR (al), XCAR (copy)));
  EXPECT_TRUE (BASE_EQ (XCAR (XCDR (al)), XCAR (XCDR (copy))));
  lisp_value u = many (Funibyte_string, make_fixnum (0xFF));
  // Joining with a multibyte string turns the byte 0xFF into the raw-byte character 0x3FFF00 +
  // 0xFF = 4194303, and not into character 255.
  lisp_value joined = many (Fconcat, u, R ("\"é\""));
  EXPECT_EQ (2, SCHARS (joined));
  EXPECT_EQ ("(4194303 233)", P (many (Fappend, joined, Qnil)));
  // Lists and vectors of character codes are accepted beside strings: 97 is a and 98 is b.
  EXPECT_EQ ("\"ab\"", P (many (Fconcat, R ("(97)"), R ("[98]"))));
  // The single bit of the bool vector comes out as the element t.
  EXPECT_EQ ("[1 2 97 t]", P (many (Fvconcat, R ("(1 2)"), R ("\"a\""),
                                                            Fmake_bool_vector (make_fixnum (1), Qt))));
}
