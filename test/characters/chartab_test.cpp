// Char-tables and the compressed leaves of Unicode property tables.

#include "../lisp_library/sexp.h"
#include "../lisp_library/test_subrs.h"
#include "characters/chartab.h"

using sexp::P;
using sexp::R;
using sexp::signal_of;

static lisp_value runs_seen;
static lisp_value
collect_run (lisp_value key, lisp_value value)
{
  // KEY is reused between calls: copy it.
  lisp_value from = CONSP (key) ? XCAR (key) : key, to = CONSP (key) ? XCDR (key) : key;
  runs_seen = Fcons (list3 (from, to, value), runs_seen);
  return Qnil;
}

// A run collector that, on the first run it is given, changes
// changing_table with change_table: by default it sets characters 0 to
// 4095 to 9, replacing the sub tables that held them.
static lisp_value changing_table;
static bool changed;
static void
set_low_characters (void)
{
  Fset_char_table_range (changing_table, Fcons (make_fixnum (0), make_fixnum (4095)),
                         make_fixnum (9));
}
static void (*change_table) (void) = set_low_characters;
static lisp_value
collect_run_and_change (lisp_value key, lisp_value value)
{
  collect_run (key, value);
  if (!changed)
    {
      changed = true;
      change_table ();
    }
  return Qnil;
}

class CharTable : public testing::Test
{
protected:
  static void SetUpTestSuite ()
  {
    define_test_subr ("test-collect-run", collect_run);
    define_test_subr ("test-collect-run-and-change", collect_run_and_change);
    staticpro (&changing_table);
    // A static Lisp variable must be a root, or a collection frees it.
    staticpro (&runs_seen);
  }
  static lisp_value runs (lisp_value table)
  {
    runs_seen = Qnil;
    Fmap_char_table (intern ("test-collect-run"), table);
    return Fnreverse (runs_seen);
  }
  static lisp_value make (lisp_value init = Qnil)
  {
    return Fmake_char_table (intern ("foo"), init);
  }
};

TEST_F (CharTable, DefaultsRangesAndRuns)
{
  lisp_value ct = make (intern ("x"));
  EXPECT_EQ ("(x x)", P (list2 (char_table_ref (ct, 0x3FFFFF), Fchar_table_range (ct, Qnil))));
  EXPECT_EQ ("x", P (CHAR_TABLE_REF (ct, 'a')));

  lisp_value t = make ();
  Fset_char_table_range (t, make_fixnum ('a'), make_fixnum (1));
  Fset_char_table_range (t, make_fixnum ('b'), make_fixnum (1));
  EXPECT_EQ ("((97 98 1))", P (runs (t)));
  lisp_value t2 = make ();
  Fset_char_table_range (t2, make_fixnum ('a'), make_fixnum (1));
  EXPECT_EQ ("((97 97 1))", P (runs (t2)));
  EXPECT_EQ ("((0 4194303 x))", P (runs (ct)));

  EXPECT_EQ ("(error \"Attempt to make a chartable be its own parent\")",
             signal_of ([&] { Fset_char_table_parent (t, t); }));
  Fset_char_table_parent (t2, t);
  EXPECT_EQ ("(error \"Attempt to make a chartable be its own parent\")",
             signal_of ([&] { Fset_char_table_parent (t, t2); }));
  // The parent fills what the child leaves nil, in char-table-range of a
  // character but not of a range; map-char-table sees the merged runs.
  Fset_char_table_range (t2, make_fixnum ('c'), make_fixnum (1));
  EXPECT_EQ ("1", P (Fchar_table_range (t2, make_fixnum ('b'))));
  EXPECT_EQ ("nil", P (Fchar_table_range (t2, Fcons (make_fixnum ('b'), make_fixnum ('b')))));
  EXPECT_EQ ("((97 99 1))", P (runs (t2)));

  EXPECT_EQ ("(error \"Invalid RANGE argument to `char-table-range'\")",
             signal_of ([&] { Fchar_table_range (t, R ("\"a\"")); }));
  EXPECT_EQ ("(error \"Invalid RANGE argument to `set-char-table-range'\")",
             signal_of ([&] { Fset_char_table_range (t, R ("\"a\""), Qt); }));
  EXPECT_EQ ("(wrong-type-argument char-table-p 1)",
             signal_of ([&] { Fchar_table_subtype (make_fixnum (1)); }));
}

// The runs of TABLE found by looking every character up: what
// map-char-table must report.
static lisp_value
runs_by_lookup (lisp_value table)
{
  lisp_value out = Qnil, value = Qnil;
  int from = 0;
  for (int c = 0; c <= MAX_CHAR + 1; c++)
    {
      lisp_value v = c <= MAX_CHAR ? char_table_ref (table, c) : Qnil;
      if (c <= MAX_CHAR && c > 0 && EQ (v, value))
        continue;
      if (c > 0 && !NILP (value))
        out = Fcons (list3 (make_fixnum (from), make_fixnum (c - 1), value), out);
      from = c;
      value = v;
    }
  return Fnreverse (out);
}

TEST_F (CharTable, MappedRunsAgreeWithLookups)
{
  // Each case fills a table (and its parent) with characters, ranges and
  // nil stretches at every depth of the trie.
  struct range { int from, to; const char *value; };
  struct { std::vector<range> own, parent; const char *dflt; } cases[] = {
    { { { 'a', 'a', "1" }, { 'b', 'z', "2" }, { 200, 300, "3" } }, {}, "nil" },
    { { { 0, 127, "a" }, { 5, 5, "b" }, { 0x1000, 0x1FFF, "c" }, { 0x1005, 0x1005, "nil" },
        { 0x3FFF00, 0x3FFFFF, "d" } },
      {}, "nil" },
    { { { 10, 20, "x" }, { 15, 15, "nil" }, { 0x20000, 0x2FFFF, "y" } },
      { { 0, 0x10FFFF, "p" }, { 12, 13, "x" }, { 0x2000, 0x2003, "q" } }, "nil" },
    { { { 1, 1, "nil" }, { 70, 80, "k" }, { 0x10000, 0x10000, "k" } }, {}, "dflt" },
  };
  for (auto &c : cases)
    {
      auto fill = [] (lisp_value t, const std::vector<range> &ranges) {
        for (auto &r : ranges)
          Fset_char_table_range (t, Fcons (make_fixnum (r.from), make_fixnum (r.to)),
                                 R (r.value));
      };
      lisp_value t = make (R (c.dflt));
      fill (t, c.own);
      if (!c.parent.empty ())
        {
          lisp_value p = make ();
          fill (p, c.parent);
          Fset_char_table_parent (t, p);
        }
      EXPECT_EQ (P (runs_by_lookup (t)), P (runs (t)));
    }

  // A table the function changes as it is walked: what is not yet walked
  // is read as it now is, also where the change replaced the sub tables.
  // Each way of replacing the whole table's sub tables as well.
  struct
  {
    void (*change) (void);
    const char *runs;
  } changes[] = {
    { set_low_characters, "((97 97 1) (98 98 2) (99 4095 9))" },
    { [] { Fset_char_table_range (changing_table, Qt, make_fixnum (9)); },
      "((97 97 1) (98 98 2) (99 4194303 9))" },
    { [] { Ffillarray (changing_table, make_fixnum (9)); },
      "((97 97 1) (98 98 2) (99 4194303 9))" },
  };
  for (const auto &c : changes)
    {
      changing_table = make ();
      Fset_char_table_range (changing_table, make_fixnum ('a'), make_fixnum (1));
      Fset_char_table_range (changing_table, Fcons (make_fixnum ('b'), make_fixnum (200)),
                             make_fixnum (2));
      change_table = c.change;
      changed = false;
      runs_seen = Qnil;
      Fmap_char_table (intern ("test-collect-run-and-change"), changing_table);
      EXPECT_EQ (c.runs, P (Fnreverse (runs_seen)));
    }
  change_table = set_low_characters;
}

TEST_F (CharTable, NodesAreMadeOnlyWhereValuesDiffer)
{
  lisp_value t = make (intern ("v"));
  Fset_char_table_range (t, make_fixnum (65), make_fixnum (1));
  lisp_char_table *ct = XCHAR_TABLE (t);
  ASSERT_TRUE (SUB_CHAR_TABLE_P (ct->contents[0]));
  lisp_value d1 = ct->contents[0];
  lisp_value d2 = XSUB_CHAR_TABLE (d1)->contents[0];
  ASSERT_TRUE (SUB_CHAR_TABLE_P (d2));
  EXPECT_TRUE (BASE_EQ (ct->ascii, XSUB_CHAR_TABLE (d2)->contents[0]));
  EXPECT_EQ (3, XSUB_CHAR_TABLE (ct->ascii)->depth);
  EXPECT_TRUE (SUB_CHAR_TABLE_P (ct->contents[0]) && !SUB_CHAR_TABLE_P (ct->contents[1]));
  EXPECT_EQ ("v", P (CHAR_TABLE_REF (t, 66)));

  // A range covering whole top-level entries replaces them outright.
  Fset_char_table_range (t, Fcons (make_fixnum (0x100), make_fixnum (0x1FFFF)), intern ("w"));
  EXPECT_EQ ("w", P (ct->contents[1]));
  EXPECT_EQ ("w", P (CHAR_TABLE_REF (t, 0x100)));
  EXPECT_EQ ("v", P (CHAR_TABLE_REF (t, 0xFF)));
  EXPECT_EQ ("v", P (CHAR_TABLE_REF (t, 0x20000)));

  int from = -1, to = -1;
  EXPECT_EQ ("w", P (char_table_ref_and_range (t, 0x5000, &from, &to)));
  EXPECT_EQ (0x100, from);
  EXPECT_EQ (0x1FFFF, to);
  from = 0x1000;
  to = 0x2000;
  char_table_ref_and_range (t, 0x1500, &from, &to);
  EXPECT_EQ (0x1000, from);
  EXPECT_EQ (0x2000, to);

  // RANGE t sets every character but keeps the default.
  Fset_char_table_range (t, Qnil, intern ("dflt"));
  Fset_char_table_range (t, Qt, Qnil);
  EXPECT_EQ ("dflt", P (CHAR_TABLE_REF (t, 65)));
  EXPECT_EQ ("dflt", P (Fchar_table_range (t, Qnil)));
  lisp_value copy = Fcopy_sequence (t);
  Fset_char_table_range (copy, make_fixnum (65), intern ("c"));
  EXPECT_EQ ("dflt", P (CHAR_TABLE_REF (t, 65)));
  EXPECT_EQ ("c", P (CHAR_TABLE_REF (copy, 65)));
}

TEST_F (CharTable, ExtraSlotsOptimiseAndTranslate)
{
  Fput (intern ("ct-eleven"), intern ("char-table-extra-slots"), make_fixnum (11));
  EXPECT_EQ ("(args-out-of-range 11 nil)",
             signal_of ([] { Fmake_char_table (intern ("ct-eleven"), Qnil); }));
  Fput (intern ("ct-ten"), intern ("char-table-extra-slots"), make_fixnum (10));
  lisp_value ten = Fmake_char_table (intern ("ct-ten"), Qnil);
  EXPECT_EQ (78, ASIZE (ten));
  Fset_char_table_extra_slot (ten, make_fixnum (9), intern ("e"));
  EXPECT_EQ ("e", P (Fchar_table_extra_slot (ten, make_fixnum (9))));
  EXPECT_EQ ("(args-out-of-range #<object> 10)",
             signal_of ([&] { Fchar_table_extra_slot (ten, make_fixnum (10)); }));

  // Equal but distinct strings collapse under equal, not under eq.
  for (const char *test : { "eq", "equal" })
    {
      lisp_value t = make ();
      for (int c = 128; c < 256; c++)
        char_table_set (t, c, R ("\"s\""));
      Foptimize_char_table (t, std::string (test) == "eq" ? intern ("eq") : Qnil);
      lisp_value d2 = XSUB_CHAR_TABLE (XCHAR_TABLE (t)->contents[0])->contents[0];
      bool collapsed = SUB_CHAR_TABLE_P (d2) && !SUB_CHAR_TABLE_P (XSUB_CHAR_TABLE (d2)->contents[1]);
      EXPECT_EQ (std::string (test) == "equal", collapsed) << test;
      EXPECT_EQ ("\"s\"", P (CHAR_TABLE_REF (t, 200)));
    }

  lisp_value tr = make ();
  char_table_set (tr, 'a', make_fixnum ('b'));
  char_table_set (tr, 'b', intern ("sym"));
  EXPECT_EQ ('b', translate_char (tr, 'a'));
  EXPECT_EQ ('b', translate_char (tr, 'b'));
  lisp_value tr2 = make ();
  char_table_set (tr2, 'b', make_fixnum ('c'));
  EXPECT_EQ ('c', translate_char (list2 (tr, tr2), 'a'));
}

// A Unicode property table whose first leaf is the unibyte string LEAF.
static lisp_value
property_table (std::vector<unsigned char> leaf, int extras = UNIPROP_EXTRA_SLOTS)
{
  lisp_value purpose = intern ("char-code-property-table");
  lisp_value saved = Fget (purpose, intern ("char-table-extra-slots"));
  Fput (purpose, intern ("char-table-extra-slots"), make_fixnum (extras));
  lisp_value t = Fmake_char_table (purpose, Qnil);
  Fput (purpose, intern ("char-table-extra-slots"), saved);
  char_table_set_leaf (t, 0x1000, make_unibyte_string (reinterpret_cast<char *> (leaf.data ()),
                                                       leaf.size ()));
  return t;
}

TEST_F (CharTable, CompressedLeaves)
{
  struct { std::vector<unsigned char> leaf; const char *first4; } cases[] = {
    { { 2, 5, 0xC2, 0x83 }, "(5 5 5 nil)" },
    { { 2, 5, 7 }, "(5 7 nil nil)" },
    { { 1, 1, 3, 0, 4 }, "(nil 3 nil 4)" },
    { { 1, 0xC2, 0x80 }, "(nil nil nil nil)" },   // start index 128: all nil
    // Runs past the leaf's 128 characters stop at its end.
    { { 2, 1, 0xC3, 0xBF, 2, 0xC2, 0x8A }, "(1 1 1 1)" },
  };
  for (auto &c : cases)
    {
      lisp_value t = property_table (c.leaf);
      lisp_value got = list4 (char_table_ref (t, 0x1000), char_table_ref (t, 0x1001),
                              char_table_ref (t, 0x1002), char_table_ref (t, 0x1003));
      EXPECT_EQ (c.first4, P (got));
    }
  lisp_value clamped = property_table ({ 2, 1, 0xC3, 0xBF, 2, 0xC2, 0x8A });
  EXPECT_EQ ("2", P (char_table_ref (clamped, 0x107F)));
  EXPECT_EQ ("nil", P (char_table_ref (clamped, 0x1080)));

  // A number cut off by the end of the string is refused, and the leaf is
  // left for the next lookup to refuse again.
  lisp_value bad = property_table ({ 2, 5, 0xC2 });
  EXPECT_EQ ("(error \"Invalid Unicode property table\")",
             signal_of ([&] { char_table_ref (bad, 0x1000); }));
  EXPECT_EQ ("(error \"Invalid Unicode property table\")",
             signal_of ([&] { char_table_ref (bad, 0x1000); }));

  // With four extra slots it is an ordinary char-table: strings are values.
  lisp_value plain = property_table ({ 2, 5, 7 }, 4);
  EXPECT_TRUE (STRINGP (char_table_ref (plain, 0x1000)));
  EXPECT_EQ ("(error \"Invalid Unicode property table\")",
             signal_of ([&] { Fget_unicode_property_internal (plain, make_fixnum (1)); }));
}

// The leaf entry of TABLE for character 0x1000 (see property_table).
static lisp_value
leaf_entry (lisp_value table)
{
  lisp_value d1 = XCHAR_TABLE (table)->contents[0];
  lisp_value d2 = XSUB_CHAR_TABLE (d1)->contents[1];
  return XSUB_CHAR_TABLE (d2)->contents[0];
}

// A run collector that, on the first run it is given, sets character
// 0x1004 of changing_table to 42.
static lisp_value
collect_run_and_set (lisp_value key, lisp_value value)
{
  collect_run (key, value);
  if (!changed)
    {
      changed = true;
      Faset (changing_table, make_fixnum (0x1004), make_fixnum (42));
    }
  return Qnil;
}

// map-char-table walks a compressed leaf in its decoded form: the runs are
// those of lookups, the leaf stays compressed, a change made by the
// function to a later character of the leaf is seen, and a malformed leaf
// signals.
TEST_F (CharTable, MappedCompressedLeaves)
{
  define_test_subr ("test-collect-run-and-set", collect_run_and_set);
  std::vector<unsigned char> leaves[] = {
    { 2, 5, 0xC2, 0x83 }, { 1, 1, 3, 0, 4 }, { 2, 1, 0xC3, 0xBF, 2, 0xC2, 0x8A }, { 2, 5, 7 },
  };
  // Each leaf is followed by the next one of the list, which the walk
  // must decode afresh.
  for (size_t i = 0; i < std::size (leaves); i++)
    {
      auto &next = leaves[(i + 1) % std::size (leaves)];
      lisp_value next_leaf = make_unibyte_string (reinterpret_cast<char *> (next.data ()),
                                                  next.size ());
      lisp_value walked = property_table (leaves[i]), looked_up = property_table (leaves[i]);
      char_table_set_leaf (walked, 0x1080, next_leaf);
      char_table_set_leaf (looked_up, 0x1080, next_leaf);
      EXPECT_EQ (P (runs_by_lookup (looked_up)), P (runs (walked)));
      EXPECT_TRUE (STRINGP (leaf_entry (walked)));
    }

  changing_table = property_table ({ 2, 5, 0xC2, 0x83 });
  changed = false;
  runs_seen = Qnil;
  Fmap_char_table (intern ("test-collect-run-and-set"), changing_table);
  EXPECT_EQ ("((4096 4098 5) (4100 4100 42))", P (Fnreverse (runs_seen)));

  EXPECT_EQ ("(error \"Invalid Unicode property table\")",
             signal_of ([&] { runs (property_table ({ 2, 5, 0xC2 })); }));

  // Entries of an ordinary sub table with one value are walked as one
  // block, and still the change is seen.
  changing_table = make ();
  Fset_char_table_range (changing_table, make_fixnum (0x1000), make_fixnum (1));
  Fset_char_table_range (changing_table, Fcons (make_fixnum (0x1001), make_fixnum (0x1006)),
                         make_fixnum (5));
  changed = false;
  runs_seen = Qnil;
  Fmap_char_table (intern ("test-collect-run-and-set"), changing_table);
  EXPECT_EQ ("((4096 4096 1) (4097 4099 5) (4100 4100 42) (4101 4102 5))",
             P (Fnreverse (runs_seen)));
}

TEST_F (CharTable, PropertyTableEncoders)
{
  lisp_value t = property_table ({ 2, 0 });
  Fset_char_table_extra_slot (t, make_fixnum (1), make_fixnum (0));
  Fset_char_table_extra_slot (t, make_fixnum (4), R ("[zero one]"));
  Fset_char_table_extra_slot (t, make_fixnum (2), make_fixnum (1));
  EXPECT_EQ ("zero", P (Fget_unicode_property_internal (t, make_fixnum (0x1000))));
  Fput_unicode_property_internal (t, make_fixnum (0x1001), intern ("one"));
  EXPECT_EQ ("one", P (Fget_unicode_property_internal (t, make_fixnum (0x1001))));
  EXPECT_EQ ("(wrong-type-argument \"Unicode property value\" two)",
             signal_of ([&] { Fput_unicode_property_internal (t, make_fixnum (1), intern ("two")); }));
  Fset_char_table_extra_slot (t, make_fixnum (2), make_fixnum (2));
  Fput_unicode_property_internal (t, make_fixnum (0x1002), make_fixnum (42));
  EXPECT_EQ ("42", P (Fget_unicode_property_internal (t, make_fixnum (0x1002))));
  EXPECT_EQ ("[zero one 42]", P (Fchar_table_extra_slot (t, make_fixnum (4))));
  // map-char-table hands the Lisp function decoded values.
  runs_seen = Qnil;
  Fmap_char_table (intern ("test-collect-run"), t);
  EXPECT_EQ ("((4096 4096 zero) (4097 4097 one) (4098 4098 42))",
             P (Fnreverse (runs_seen)));

  // The generated tables are installed and found by name.
  lisp_value gc = Funicode_property_table_internal (intern ("general-category"));
  EXPECT_EQ ("(Lu Ll Nd Zs Cn)",
             P (list5 (Fget_unicode_property_internal (gc, make_fixnum ('A')),
                       Fget_unicode_property_internal (gc, make_fixnum ('a')),
                       Fget_unicode_property_internal (gc, make_fixnum ('7')),
                       Fget_unicode_property_internal (gc, make_fixnum (' ')),
                       Fget_unicode_property_internal (gc, make_fixnum (0x378)))));
  EXPECT_EQ ("230", P (Fget_unicode_property_internal (
                       Funicode_property_table_internal (intern ("canonical-combining-class")),
                       make_fixnum (0x301))));
  Vchar_code_property_alist = Fcons (R ("(test-prop . \"no-such-file\")"), Vchar_code_property_alist);
  EXPECT_EQ ("\"no-such-file\"", P (Funicode_property_table_internal (intern ("test-prop"))));
  Vchar_code_property_alist = XCDR (Vchar_code_property_alist);
}
