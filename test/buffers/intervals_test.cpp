// Text-property trees: structural invariants and balance under many
// random changes, and the property searches checked against a scan of a
// per-character model on random layouts of buffers and strings.

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

#include "buffer_test_util.h"
#include "buffers/textprop.h"

namespace {

using IntervalTest = BufferTest;

// Check the links and lengths of TREE; return its node count.
ptrdiff_t
check_tree (interval *tree, lisp_value owner)
{
  if (!tree)
    return 0;
  EXPECT_TRUE (interval_has_object (tree));
  EXPECT_TRUE (EQ (interval_owner (tree), owner));
  std::vector<interval *> stack { tree };
  ptrdiff_t nodes = 0;
  while (!stack.empty ())
    {
      interval *i = stack.back ();
      stack.pop_back ();
      nodes++;
      EXPECT_GT (LENGTH (i), 0);
      for (interval *c : { i->left (), i->right () })
        if (c)
          {
            EXPECT_FALSE (interval_has_object (c));
            EXPECT_EQ (interval_up_node (c), i);
            stack.push_back (c);
          }
    }
  return nodes;
}

lisp_value
interned (const char *name)
{
  return intern (name);
}

std::string
prin1 (lisp_value obj)
{
  return bytes_of (Fprin1_to_string (obj, Qnil, Qnil));
}

TEST_F (IntervalTest, StringRunsAfterPut)
{
  lisp_value s = Fcopy_sequence (str ("abcd"));
  Fput_text_property (make_fixnum (1), make_fixnum (3), interned ("face"), interned ("bold"), s);
  lisp_value expect = list3 (list3 (make_fixnum (0), make_fixnum (1), Qnil),
                             list3 (make_fixnum (1), make_fixnum (3),
                                    list2 (interned ("face"), interned ("bold"))),
                             list3 (make_fixnum (3), make_fixnum (4), Qnil));
  EXPECT_FALSE (NILP (Fequal (Fobject_intervals (s), expect)));
  check_tree (string_intervals (s), s);
}

TEST_F (IntervalTest, SplitsMergesAndDeletionKeepLengths)
{
  insert_text ("0123456789");
  lisp_value buf = Fcurrent_buffer ();
  interval *root = create_root_interval (buf);
  EXPECT_EQ (root->total_length, 10);
  ptrdiff_t start = -1;
  interval *i = find_interval (buffer_intervals (current_buffer), 4, &start);
  EXPECT_EQ (start, 1);
  interval *r = split_interval_right (i, 3);
  EXPECT_EQ (interval_start (r), 4);
  EXPECT_EQ (LENGTH (r), 7);
  interval *l = split_interval_left (r, 2);
  EXPECT_EQ (interval_start (l), 4);
  EXPECT_EQ (interval_start (r), 6);
  EXPECT_EQ (LENGTH (l), 2);
  EXPECT_EQ (check_tree (buffer_intervals (current_buffer), buf), 3);
  interval *m = merge_interval_left (r);
  EXPECT_EQ (LENGTH (m), 2 + 5);
  EXPECT_EQ (check_tree (buffer_intervals (current_buffer), buf), 2);
  EXPECT_EQ (buffer_intervals (current_buffer)->total_length, 10);

  // Errors from update_interval at the ends.
  interval *first = find_interval (buffer_intervals (current_buffer), 1, &start);
  lisp_value err = catch_signal ([&] { update_interval (first, &start, 11); });
  EXPECT_EQ (error_message (err), "Point 11 after end of properties");
  start = 1;
  err = catch_signal ([&] { update_interval (first, &start, 0); });
  EXPECT_EQ (error_message (err), "Point before start of properties");
  start = 1;
  interval *at9 = update_interval (first, &start, 9);
  EXPECT_EQ (start, 4);
  EXPECT_EQ (interval_start (at9), 4);
  EXPECT_EQ (LENGTH (at9), 7);

  // Deleting part of the text shortens; deleting all of it drops the tree.
  del_range_1 (2, 5, false, false);
  EXPECT_EQ (buffer_intervals (current_buffer)->total_length, 7);
  check_tree (buffer_intervals (current_buffer), buf);
  del_range_1 (1, 8, false, false);
  EXPECT_EQ (buffer_intervals (current_buffer), nullptr);
}

// Lengths past 2^32 characters come back whole through every reader of a
// subtree's weight.
TEST_F (IntervalTest, LengthsPastFourGigaCharacters)
{
  interval *top = make_interval (), *left = make_interval (), *right = make_interval ();
  const int64_t big = (int64_t (1) << 33) + 7;
  top->set_left (left);
  top->set_right (right);
  set_interval_parent (left, top);
  set_interval_parent (right, top);
  left->total_length = big;
  right->total_length = big + 1;
  top->total_length = 2 * big + 1 + 5;
  EXPECT_EQ (TOTAL_LENGTH (left), big);
  EXPECT_EQ (LEFT_TOTAL_LENGTH (top), big);
  EXPECT_EQ (RIGHT_TOTAL_LENGTH (top), big + 1);
  EXPECT_EQ (LENGTH (top), 5);
  EXPECT_EQ (LENGTH (right), big + 1);
}

TEST_F (IntervalTest, CopyOfPlainRunInsideIsNull)
{
  insert_text ("0123456789");
  Fput_text_property (make_fixnum (9), make_fixnum (11), interned ("p"), Qt, Qnil);
  interval *tree = buffer_intervals (current_buffer);
  // [1, 9) has no properties: a copy well inside it is null, one that
  // reaches its next-to-last character is a single empty node.
  EXPECT_EQ (copy_intervals (tree, 2, 3), nullptr);
  interval *c = copy_intervals (tree, 2, 6);
  ASSERT_NE (c, nullptr);
  EXPECT_EQ (c->total_length, 6);
  EXPECT_TRUE (NILP (c->plist));
  c = copy_intervals (tree, 7, 4);
  ASSERT_NE (c, nullptr);
  EXPECT_EQ (c->total_length, 4);
}

// Random changes over a large buffer: the tree stays consistent and its
// depth stays within a small multiple of the logarithm of its size.
TEST_F (IntervalTest, BalanceUnderRandomChanges)
{
  const ptrdiff_t size = 1 << 20;
  current_buffer->undo_list = Qt;
  insert_text (std::string (size, 'x'));
  std::mt19937_64 rng (15);
  lisp_value values[] = { interned ("a"), interned ("b"), interned ("c"), Qnil };
  lisp_value props[] = { interned ("p"), interned ("q") };
  for (int n = 0; n < 100000; n++)
    {
      ptrdiff_t s = 1 + ptrdiff_t (rng () % size);
      ptrdiff_t len = 1 + ptrdiff_t (rng () % (n % 10 == 0 ? 4096 : 64));
      ptrdiff_t e = std::min (s + len, size + 1);
      lisp_value prop = props[rng () % 2], val = values[rng () % 4];
      if (NILP (val))
        Fremove_text_properties (make_fixnum (s), make_fixnum (e), list2 (prop, Qnil), Qnil);
      else
        Fput_text_property (make_fixnum (s), make_fixnum (e), prop, val, Qnil);
    }
  interval *tree = buffer_intervals (current_buffer);
  ptrdiff_t nodes = check_tree (tree, Fcurrent_buffer ());
  EXPECT_EQ (tree->total_length, size);
  int depth = interval_tree_depth (tree);
  double bound = 3 * std::log2 (double (size));
  EXPECT_LE (depth, bound) << nodes << " nodes";
  // Appending at the end keeps the tree shallow too.
  for (int n = 0; n < 20000; n++)
    {
      goto_char (Z ());
      insert_text ("y");
      Fput_text_property (make_fixnum (Z () - 1), make_fixnum (Z ()), interned ("p"),
                          values[n % 3], Qnil);
    }
  tree = buffer_intervals (current_buffer);
  check_tree (tree, Fcurrent_buffer ());
  EXPECT_LE (interval_tree_depth (tree), bound);
}

// Marking every other character from left to right, the pattern of a
// fontification pass, keeps the tree shallow as well.
TEST_F (IntervalTest, SequentialPutsStayShallow)
{
  const ptrdiff_t size = 200000;
  current_buffer->undo_list = Qt;
  insert_text (std::string (size, 'x'));
  for (ptrdiff_t i = 1; i < size; i += 2)
    Fput_text_property (make_fixnum (i), make_fixnum (i + 1), interned ("p"), Qt, Qnil);
  interval *tree = buffer_intervals (current_buffer);
  EXPECT_EQ (check_tree (tree, Fcurrent_buffer ()), size);
  EXPECT_LE (interval_tree_depth (tree), 3 * std::log2 (double (size)));
}

// Marking every other character from the right end and from the left, on
// strings and on a buffer: each split keeps its larger piece in the
// node's place, the root's included, whose owner must follow it; the
// properties land where they were put and the tree stays linked and
// shallow.
TEST_F (IntervalTest, SplitsFromEitherEndKeepRunsAndOwner)
{
  const ptrdiff_t size = 3001;
  current_buffer->undo_list = Qt;
  insert_text (std::string (size, 'x'));
  struct
  {
    bool on_string, from_right;
  } cases[] = { { true, false }, { true, true }, { false, true } };
  for (auto c : cases)
    {
      lisp_value object = c.on_string ? Fmake_string (make_fixnum (size), make_fixnum ('x'), Qnil)
                                      : Fcurrent_buffer ();
      ptrdiff_t base = c.on_string ? 0 : 1;
      for (ptrdiff_t n = 0; n < size; n += 2)
        {
          ptrdiff_t k = c.from_right ? size - 1 - n : n;
          Fput_text_property (make_fixnum (base + k), make_fixnum (base + k + 1), interned ("p"),
                              make_fixnum (k), object);
        }
      interval *tree = c.on_string ? string_intervals (object) : buffer_intervals (current_buffer);
      SCOPED_TRACE (std::string (c.on_string ? "string" : "buffer")
                    + (c.from_right ? " from the right" : " from the left"));
      EXPECT_EQ (check_tree (tree, object), size);
      EXPECT_EQ (tree->total_length, size);
      EXPECT_LE (interval_tree_depth (tree), 3 * std::log2 (double (size)));
      int wrong = 0;
      for (ptrdiff_t k = 0; k < size; k++)
        {
          lisp_value v = Fget_text_property (make_fixnum (base + k), interned ("p"), object);
          lisp_value want = k % 2 == 0 ? make_fixnum (k) : Qnil;
          if (!EQ (v, want) && ++wrong <= 5)
            ADD_FAILURE () << "at offset " << k << ": " << prin1 (v);
        }
    }
}

// A change strictly inside one run cuts it in three: whichever piece is
// the largest (and so keeps the run's node), the runs come out right, the
// first piece keeps the run's own property list, the other two get
// copies of their own, undo records the middle piece, and the tree stays
// linked.  Both a buffer and a string, on a tree of one run and on one
// with neighbours.
TEST_F (IntervalTest, ChangeInsideOneRunCutsItInThree)
{
  struct
  {
    ptrdiff_t start, end;       // offsets into the run
    const char *largest;        // of the three pieces of a 12-character run
  } cases[] = { { 1, 2, "last" }, { 9, 10, "first" }, { 2, 10, "middle" },
                { 4, 8, "first" }, { 3, 6, "last" } };
  lisp_value p = interned ("p"), q = interned ("q");
  for (bool on_string : { false, true })
    for (bool neighbours : { false, true })
      for (auto c : cases)
        {
          SCOPED_TRACE (std::string (on_string ? "string " : "buffer ")
                        + (neighbours ? "with neighbours, " : "alone, ") + c.largest + " largest");
          // The run under test has plist (q 1): with neighbours it is
          // [BASE + 4, BASE + 16) between two other runs, else the whole text.
          lisp_value object;
          ptrdiff_t base = on_string ? 0 : 1;
          if (on_string)
            object = Fmake_string (make_fixnum (20), make_fixnum ('s'), Qnil);
          else
            {
              set_buffer_internal (XBUFFER (Fget_buffer_create (str ("three"), Qnil)));
              Ferase_buffer ();
              current_buffer->undo_list = Qnil;
              insert_text (std::string (20, 'b'));
              object = Fcurrent_buffer ();
            }
          ptrdiff_t run = neighbours ? base + 4 : base, run_end = neighbours ? run + 12 : base + 20;
          if (neighbours)
            {
              Fput_text_property (make_fixnum (base), make_fixnum (run), interned ("n"), Qt, object);
              Fput_text_property (make_fixnum (run + 12), make_fixnum (base + 20), interned ("n"), Qt,
                                  object);
            }
          Fput_text_property (make_fixnum (run), make_fixnum (run_end), q, make_fixnum (1),
                              object);
          lisp_value original = Ftext_properties_at (make_fixnum (run), object);
          if (!on_string)
            current_buffer->undo_list = Qnil;
          ptrdiff_t s = run + c.start, e = run + c.end;
          Fput_text_property (make_fixnum (s), make_fixnum (e), p, Qt, object);

          interval *tree = on_string ? string_intervals (object)
                                     : buffer_intervals (XBUFFER (object));
          EXPECT_EQ (check_tree (tree, object), neighbours ? 5 : 3);
          lisp_value before = Ftext_properties_at (make_fixnum (s - 1), object);
          lisp_value inside = Ftext_properties_at (make_fixnum (s), object);
          lisp_value after = Ftext_properties_at (make_fixnum (e), object);
          EXPECT_TRUE (EQ (before, original));
          EXPECT_EQ (prin1 (inside), "(p t q 1)");
          EXPECT_EQ (prin1 (after), "(q 1)");
          // The pieces with equal properties share one list, which no
          // change alters in place (checked below).
          EXPECT_TRUE (EQ (after, original));
          // Each piece ends where it should.
          EXPECT_EQ (XFIXNUM (Fnext_property_change (make_fixnum (run), object, Qnil)), s);
          EXPECT_EQ (XFIXNUM (Fnext_property_change (make_fixnum (s), object, Qnil)), e);
          lisp_value end_of_after = Fnext_property_change (make_fixnum (e), object, Qnil);
          if (neighbours)
            EXPECT_EQ (XFIXNUM (end_of_after), run_end);
          else
            EXPECT_TRUE (NILP (end_of_after));
          // A second change in the middle piece's copy leaves the last one alone.
          Fput_text_property (make_fixnum (s), make_fixnum (e), q, make_fixnum (2), object);
          EXPECT_EQ (prin1 (Ftext_properties_at (make_fixnum (e), object)), "(q 1)");
          EXPECT_EQ (prin1 (Ftext_properties_at (make_fixnum (s - 1), object)), "(q 1)");
          if (!on_string)
            {
              lisp_value undo = current_buffer->undo_list;
              // Newest first: q's old value 1, then p's absence, both over [S, E).
              lisp_value want = list2 (Fcons (Qnil, Fcons (q, Fcons (make_fixnum (1),
                                                   Fcons (make_fixnum (s), make_fixnum (e))))),
                                       Fcons (Qnil, Fcons (p, Fcons (Qnil,
                                                   Fcons (make_fixnum (s), make_fixnum (e))))));
              lisp_value got = Qnil;
              for (lisp_value t = undo; CONSP (t); t = XCDR (t))
                if (CONSP (XCAR (t)) && NILP (XCAR (XCAR (t))))
                  got = Fcons (XCAR (t), got);
              EXPECT_EQ (prin1 (Fnreverse (got)), prin1 (want));
            }
        }
}

TEST_F (IntervalTest, NativeLookupsAroundAPosition)
{
  insert_text ("abcdefgh");
  Fput_text_property (make_fixnum (3), make_fixnum (6), interned ("k"), interned ("v"), Qnil);
  Fput_text_property (make_fixnum (4), make_fixnum (5), interned ("other"), Qt, Qnil);
  lisp_value val;
  ptrdiff_t start, end;
  // The range spans adjacent runs with an identical value.
  ASSERT_TRUE (get_property_and_range (4, interned ("k"), &val, &start, &end, Qnil));
  EXPECT_TRUE (EQ (val, interned ("v")));
  EXPECT_EQ (start, 3);
  EXPECT_EQ (end, 6);
  EXPECT_FALSE (get_property_and_range (1, interned ("k"), &val, &start, &end, Qnil));
  EXPECT_FALSE (get_property_and_range (9, interned ("k"), &val, &start, &end, Qnil));

  // Stickiness: rear-sticky by default, front-sticky when asked, neither
  // for a default-nonsticky property.
  EXPECT_EQ (text_property_stickiness (interned ("k"), make_fixnum (6), Qnil), -1);
  EXPECT_EQ (text_property_stickiness (interned ("k"), make_fixnum (1), Qnil), 0);
  Fput_text_property (make_fixnum (7), make_fixnum (8), interned ("front-sticky"), Qt, Qnil);
  EXPECT_EQ (text_property_stickiness (interned ("k"), make_fixnum (7), Qnil), 1);
  EXPECT_EQ (text_property_stickiness (interned ("display"), make_fixnum (6), Qnil), 0);

  // interval_of: nil for t, signals outside the text.
  EXPECT_EQ (interval_of (1, Qt), nullptr);
  start = -1;
  EXPECT_EQ (interval_start (interval_of (4, Qnil, &start)), 4);
  EXPECT_EQ (start, 4);
  EXPECT_TRUE (signalled (catch_signal ([] { interval_of (20, Qnil); }), Qargs_out_of_range));
  EXPECT_TRUE (signalled (catch_signal ([] { interval_of (1, make_fixnum (3)); }),
                          Qwrong_type_argument));
}

TEST_F (IntervalTest, IntangibleTextKeepsPointOut)
{
  insert_text ("ab");
  insert_text ("cdef");
  insert_text ("gh");
  Fput_text_property (make_fixnum (3), make_fixnum (7), interned ("intangible"), interned ("w"), Qnil);
  lisp_value saved = Vinhibit_point_motion_hooks;
  Vinhibit_point_motion_hooks = Qnil;
  // Moving into the stretch from outside goes through it; from its start,
  // where everything up to POSITION is intangible, point stays.
  goto_char (1);
  move_if_not_intangible (5);
  EXPECT_EQ (PT (), 7);
  goto_char (3);
  move_if_not_intangible (5);
  EXPECT_EQ (PT (), 3);
  goto_char (9);
  set_point (4);
  EXPECT_EQ (PT (), 3);
  goto_char (1);
  set_point (5);
  EXPECT_EQ (PT (), 7);
  Vinhibit_point_motion_hooks = saved;
  set_point (5);
  EXPECT_EQ (PT (), 5);
  // A marker outside the accessible portion is limited to it.
  lisp_value m = Fcopy_marker (make_fixnum (8), Qnil);
  Fnarrow_to_region (make_fixnum (2), make_fixnum (6));
  set_point_from_marker (m);
  EXPECT_EQ (PT (), 6);
  Fwiden ();
}

TEST_F (IntervalTest, RunListsCopyAndExtend)
{
  lisp_value src = Fcopy_sequence (str ("abcdef"));
  Fadd_text_properties (make_fixnum (1), make_fixnum (3), list4 (interned ("a"), make_fixnum (1),
                                                                 interned ("b"), make_fixnum (2)),
                        src);
  Fput_text_property (make_fixnum (4), make_fixnum (6), interned ("b"), make_fixnum (3), src);
  // Runs without properties are left out; the last run comes first.
  lisp_value runs = text_property_list (src, make_fixnum (0), make_fixnum (6), Qnil);
  EXPECT_EQ (prin1 (runs), "((4 6 (b 3)) (1 3 (b 2 a 1)))");
  EXPECT_EQ (prin1 (text_property_list (src, make_fixnum (0), make_fixnum (6), interned ("a"))),
             "((1 3 (a 1)))");

  // Only PROP is copied, to POS onwards; a copy that changes nothing
  // answers nil.
  lisp_value dest = Fcopy_sequence (str ("........"));
  EXPECT_TRUE (EQ (copy_text_properties (make_fixnum (0), make_fixnum (6), src,
                                         make_fixnum (2), dest, interned ("b")),
                   Qt));
  EXPECT_EQ (prin1 (Fobject_intervals (dest)),
             "((0 3 nil) (3 5 (b 2)) (5 6 nil) (6 8 (b 3)))");
  EXPECT_TRUE (NILP (copy_text_properties (make_fixnum (0), make_fixnum (6), src,
                                           make_fixnum (2), dest, interned ("b"))));
  EXPECT_TRUE (signalled (catch_signal ([&] {
                            copy_text_properties (make_fixnum (0), make_fixnum (6), src,
                                                  make_fixnum (4), dest, Qnil);
                          }),
                          Qargs_out_of_range));

  // Items starting at or after NEW_END go; ends past it, or at OLD_END,
  // become NEW_END.
  lisp_value items = list3 (list3 (make_fixnum (0), make_fixnum (2), Qnil),
                            list3 (make_fixnum (3), make_fixnum (5), Qnil),
                            list3 (make_fixnum (6), make_fixnum (9), Qnil));
  EXPECT_EQ (prin1 (extend_property_ranges (items, make_fixnum (5), make_fixnum (6))),
             "((0 2 nil) (3 6 nil))");
  items = list2 (list3 (make_fixnum (0), make_fixnum (4), Qnil),
                 list3 (make_fixnum (1), make_fixnum (2), Qnil));
  EXPECT_EQ (prin1 (extend_property_ranges (items, make_fixnum (4), make_fixnum (3))),
             "((0 3 nil) (1 2 nil))");
}

TEST_F (IntervalTest, ReplacementGraftsTheNewText)
{
  insert_text ("abcdef");
  Fput_text_property (make_fixnum (3), make_fixnum (5), interned ("p"), Qt, Qnil);
  lisp_value with = Fcopy_sequence (str ("XYZ"));
  Fput_text_property (make_fixnum (1), make_fixnum (3), interned ("q"), Qt, with);
  // "bcd" becomes "XYZ" carrying its own properties only.
  replace_range (2, 5, with, true, false, true, false, false);
  EXPECT_EQ (text_of (current_buffer), "aXYZef");
  EXPECT_EQ (prin1 (Fobject_intervals (Fcurrent_buffer ())),
             "((0 1 nil) (1 2 nil) (2 4 (q t)) (4 6 nil))");
  // Inheriting keeps what the surrounding text gave the new characters.
  replace_range (2, 3, Fcopy_sequence (str ("W")), true, true, true, false, false);
  EXPECT_EQ (text_of (current_buffer), "aWYZef");
  check_tree (buffer_intervals (current_buffer), Fcurrent_buffer ());
  EXPECT_EQ (buffer_intervals (current_buffer)->total_length, 6);
}

// A per-character model: property name -> value, for properties p and q.
using char_props = std::map<std::string, lisp_value>;

lisp_value
model_value (const std::vector<char_props> &model, ptrdiff_t idx, const char *prop)
{
  auto it = model[idx].find (prop);
  return it == model[idx].end () ? Qnil : it->second;
}

// Apply random puts and removals to OBJECT (positions from BASE) and to
// MODEL alike.
void
random_layout (lisp_value object, ptrdiff_t base, std::vector<char_props> &model,
               std::mt19937_64 &rng, int changes)
{
  const char *names[] = { "p", "q" };
  lisp_value values[] = { interned ("a"), interned ("b"), interned ("c") };
  ptrdiff_t n = model.size ();
  for (int k = 0; k < changes; k++)
    {
      ptrdiff_t s = rng () % n, e = std::min<ptrdiff_t> (n, s + 1 + rng () % 12);
      const char *name = names[rng () % 2];
      lisp_value prop = interned (name);
      if (rng () % 4 == 0)
        {
          Fremove_list_of_text_properties (make_fixnum (s + base), make_fixnum (e + base),
                                           list1 (prop), object);
          for (ptrdiff_t i = s; i < e; i++)
            model[i].erase (name);
        }
      else
        {
          lisp_value v = values[rng () % 3];
          Fput_text_property (make_fixnum (s + base), make_fixnum (e + base), prop, v, object);
          for (ptrdiff_t i = s; i < e; i++)
            model[i][name] = v;
        }
    }
}

bool
same_props (const char_props &a, const char_props &b)
{
  if (a.size () != b.size ())
    return false;
  for (auto &[k, v] : a)
    {
      auto it = b.find (k);
      if (it == b.end () || !EQ (it->second, v))
        return false;
    }
  return true;
}

// Compare the searches with scans of MODEL for OBJECT, whose positions
// start at BASE.
void
check_searches (lisp_value object, ptrdiff_t base, const std::vector<char_props> &model)
{
  ptrdiff_t n = model.size ();
  lisp_value prop = interned ("p");
  lisp_value values[] = { interned ("a"), interned ("b"), Qnil };
  auto fix = [] (ptrdiff_t v) { return make_fixnum (v); };
  auto same = [] (lisp_value got, lisp_value want) { return !NILP (Fequal (got, want)); };
  for (ptrdiff_t pos = 0; pos <= n; pos++)
    for (ptrdiff_t lim : { ptrdiff_t (-1), pos + 3, n / 2 })
      {
        lisp_value limit = lim < 0 ? Qnil : fix (lim + base);
        // Forward.
        lisp_value want_any = limit, want_one = limit;
        for (ptrdiff_t q = pos + 1; q < n; q++)
          if (!same_props (model[q], model[pos]))
            {
              if (lim < 0 || q < lim)
                want_any = fix (q + base);
              break;
            }
        for (ptrdiff_t q = pos + 1; q < n; q++)
          if (!EQ (model_value (model, q, "p"), model_value (model, pos, "p")))
            {
              if (lim < 0 || q < lim)
                want_one = fix (q + base);
              break;
            }
        EXPECT_TRUE (same (Fnext_property_change (fix (pos + base), object, limit), want_any))
          << "next-property-change " << pos << " " << lim;
        EXPECT_TRUE (same (Fnext_single_property_change (fix (pos + base), prop, object, limit),
                           want_one))
          << "next-single-property-change " << pos << " " << lim;
        // Backward.
        lisp_value want_prev = limit, want_prev_one = limit;
        if (pos > 0)
          {
            for (ptrdiff_t q = pos - 1; q > 0; q--)
              if (!same_props (model[q - 1], model[pos - 1]))
                {
                  if (q > (lim < 0 ? 0 : lim))
                    want_prev = fix (q + base);
                  break;
                }
            for (ptrdiff_t q = pos - 1; q > 0; q--)
              if (!EQ (model_value (model, q - 1, "p"), model_value (model, pos - 1, "p")))
                {
                  if (q > (lim < 0 ? 0 : lim))
                    want_prev_one = fix (q + base);
                  break;
                }
          }
        EXPECT_TRUE (same (Fprevious_property_change (fix (pos + base), object, limit),
                           want_prev))
          << "previous-property-change " << pos << " " << lim;
        EXPECT_TRUE (same (Fprevious_single_property_change (fix (pos + base), prop, object,
                                                             limit),
                           want_prev_one))
          << "previous-single-property-change " << pos << " " << lim;
      }
  // Any and not-all over ranges.
  for (ptrdiff_t s = 0; s <= n; s += 3)
    for (ptrdiff_t e : { s, s + 1, s + 7, n })
      {
        if (e > n)
          continue;
        for (lisp_value v : values)
          {
            lisp_value want_any = Qnil, want_not = Qnil;
            for (ptrdiff_t q = s; q < e && NILP (want_any); q++)
              if (EQ (model_value (model, q, "p"), v))
                want_any = fix (q + base);
            for (ptrdiff_t q = s; q < e && NILP (want_not); q++)
              if (!EQ (model_value (model, q, "p"), v))
                want_not = fix (q + base);
            EXPECT_TRUE (same (Ftext_property_any (fix (s + base), fix (e + base), prop, v,
                                                   object),
                               want_any))
              << "text-property-any " << s << " " << e;
            EXPECT_TRUE (same (Ftext_property_not_all (fix (s + base), fix (e + base), prop, v,
                                                       object),
                               want_not))
              << "text-property-not-all " << s << " " << e;
          }
      }
}

TEST_F (IntervalTest, SearchesAgreeWithScanOnRandomLayouts)
{
  std::mt19937_64 rng (42);
  for (int round = 0; round < 6; round++)
    {
      ptrdiff_t n = 20 + rng () % 60;
      int changes = round * 8;
      // A buffer.
      Ferase_buffer ();
      insert_text (std::string (n, 'x'));
      std::vector<char_props> model (n);
      random_layout (Qnil, 1, model, rng, changes);
      check_searches (Fcurrent_buffer (), 1, model);
      check_tree (buffer_intervals (current_buffer), Fcurrent_buffer ());
      // A string.
      lisp_value s = Fmake_string (make_fixnum (n), make_fixnum ('y'), Qnil);
      std::vector<char_props> smodel (n);
      random_layout (s, 0, smodel, rng, changes);
      check_searches (s, 0, smodel);
      // The same layout read back character by character.
      for (ptrdiff_t i = 0; i < n; i++)
        EXPECT_TRUE (EQ (Fget_text_property (make_fixnum (i), interned ("q"), s),
                         model_value (smodel, i, "q")));
    }
}

// A few plain characters, with no properties, inserted at a random place
// of the buffer and of its MODEL.
void
insert_plain_text (std::vector<char_props> &model, std::mt19937_64 &rng)
{
  ptrdiff_t at = rng () % (model.size () + 1), len = 1 + rng () % 5;
  goto_char (at + 1);
  insert_text (std::string (len, 'i'));
  model.insert (model.begin () + at, len, char_props ());
}

// A few characters deleted at a random place of the buffer and of its
// MODEL, while more than ten remain.
void
delete_some_text (std::vector<char_props> &model, std::mt19937_64 &rng)
{
  if (model.size () <= 10)
    return;
  ptrdiff_t at = rng () % (model.size () - 5), len = 1 + rng () % 5;
  del_range_1 (at + 1, at + 1 + len, false, false);
  model.erase (model.begin () + at, model.begin () + at + len);
}

// Marking one character after another, forward and backward, each cut
// of the run ahead hanging its leaves where the last cut hung its own,
// with other changes in between: edits, a change elsewhere in the tree,
// marking of another object, a collection.  After each, the runs are
// those of a per-character model and the tree stays shallow.
TEST_F (IntervalTest, InOrderMarkingAmidOtherChanges)
{
  std::mt19937_64 rng (23);
  current_buffer->undo_list = Qt;
  const ptrdiff_t n = 3000;
  insert_text (std::string (n, 'x'));
  std::vector<char_props> model (n);
  lisp_value strings[] = { Fmake_string (make_fixnum (400), make_fixnum ('y'), Qnil),
                           Fmake_string (make_fixnum (400), make_fixnum ('z'), Qnil) };
  std::vector<char_props> smodels[] = { std::vector<char_props> (400),
                                        std::vector<char_props> (400) };
  lisp_value values[] = { interned ("a"), interned ("b"), interned ("c") };
  lisp_value p = interned ("p");
  // Where the next mark goes in the buffer, and in which direction; the
  // strings are marked the same way.
  ptrdiff_t at = 0, s_at[] = { 0, 0 };
  bool forward = true;
  int value = 0;
  // Mark the character at index *AT of OBJECT and MODEL (positions from
  // BASE), then step two characters on; at an end, start over from the
  // other end with the next value.
  auto mark_next = [&] (lisp_value object, ptrdiff_t base, std::vector<char_props> &m,
                        ptrdiff_t *at, bool forward) {
    ptrdiff_t size = m.size ();
    if (*at >= size || *at < 0)
      {
        *at = forward ? rng () % 2 : size - 1 - ptrdiff_t (rng () % 2);
        value = (value + 1) % 3;
      }
    Fput_text_property (make_fixnum (base + *at), make_fixnum (base + *at + 1), p,
                        values[value], object);
    m[*at]["p"] = values[value];
    *at += forward ? 2 : -2;
  };
  auto check = [&] (int step) {
    SCOPED_TRACE ("step " + std::to_string (step));
    check_tree (buffer_intervals (current_buffer), Fcurrent_buffer ());
    ASSERT_EQ (ptrdiff_t (model.size ()), Z () - 1);
    for (ptrdiff_t i = 0; i < ptrdiff_t (model.size ()); i++)
      for (const char *name : { "p", "q" })
        ASSERT_TRUE (EQ (Fget_text_property (make_fixnum (i + 1), interned (name), Qnil),
                         model_value (model, i, name)))
          << "char " << i << " " << name;
    for (int k = 0; k < 2; k++)
      {
        check_tree (string_intervals (strings[k]), strings[k]);
        for (ptrdiff_t i = 0; i < 400; i++)
          ASSERT_TRUE (EQ (Fget_text_property (make_fixnum (i), p, strings[k]),
                           model_value (smodels[k], i, "p")))
            << "string " << k << " char " << i;
      }
    EXPECT_LE (interval_tree_depth (buffer_intervals (current_buffer)),
               3 * std::log2 (double (model.size ())));
  };
  for (int step = 0; step < 6000; step++)
    {
      switch (rng () % 64)
        {
        case 0:
          insert_plain_text (model, rng);
          break;
        case 1:
          delete_some_text (model, rng);
          break;
        case 2:
          random_layout (Qnil, 1, model, rng, 1);
          break;
        case 3:
        case 4:
          {
            int k = rng () % 2;
            for (int j = 0; j < 5; j++)
              mark_next (strings[k], 0, smodels[k], &s_at[k], forward);
            break;
          }
        case 5:
          Fgarbage_collect ();
          break;
        case 6:
          forward = !forward;
          at = s_at[0] = s_at[1] = -1;
          break;
        default:
          mark_next (Qnil, 1, model, &at, forward);
        }
      if (step % 500 == 0)
        check (step);
    }
  check (6000);
}

// Edits mixed with property changes: text inserted without inheritance
// has no properties, a propertized string brings its own, deletion
// removes the characters' runs.
TEST_F (IntervalTest, EditsKeepModel)
{
  std::mt19937_64 rng (7);
  current_buffer->undo_list = Qt;
  ptrdiff_t n = 200;
  insert_text (std::string (n, 'x'));
  std::vector<char_props> model (n);
  for (int step = 0; step < 400; step++)
    {
      switch (rng () % 4)
        {
        case 0:
          insert_plain_text (model, rng);
          break;
        case 1:
          {
            ptrdiff_t at = rng () % (model.size () + 1), len = 1 + rng () % 5;
            lisp_value s = Fmake_string (make_fixnum (len), make_fixnum ('s'), Qnil);
            Fput_text_property (make_fixnum (0), make_fixnum (len), interned ("q"), interned ("s"), s);
            goto_char (at + 1);
            Finsert (1, &s);
            model.insert (model.begin () + at, len, char_props { { "q", interned ("s") } });
            break;
          }
        case 2:
          delete_some_text (model, rng);
          break;
        default:
          random_layout (Qnil, 1, model, rng, 1);
        }
      ASSERT_EQ (ptrdiff_t (model.size ()), Z () - 1);
      if (step % 20 == 0 || step == 399)
        {
          check_tree (buffer_intervals (current_buffer), Fcurrent_buffer ());
          for (ptrdiff_t i = 0; i < ptrdiff_t (model.size ()); i++)
            for (const char *p : { "p", "q" })
              ASSERT_TRUE (EQ (Fget_text_property (make_fixnum (i + 1), interned (p), Qnil),
                               model_value (model, i, p)))
                << "step " << step << " char " << i << " " << p;
        }
    }
}

} // namespace

namespace {

// The boundaries of property P in MODEL (0-based, plus BASE), in order.
std::vector<ptrdiff_t>
model_boundaries (const std::vector<char_props> &model, const char *p, ptrdiff_t base)
{
  std::vector<ptrdiff_t> out;
  for (size_t q = 1; q < model.size (); q++)
    if (!EQ (model_value (model, q, p), model_value (model, q - 1, p)))
      out.push_back (ptrdiff_t (q) + base);
  return out;
}

// The boundaries of P in OBJECT found by chained scans, each starting
// where the last one stopped: forward from START, or backward from END.
std::vector<ptrdiff_t>
chained_scan (lisp_value object, ptrdiff_t start, ptrdiff_t end, const char *p, bool forward)
{
  std::vector<ptrdiff_t> out;
  lisp_value pos = make_fixnum (forward ? start : end);
  for (;;)
    {
      pos = forward ? Fnext_single_property_change (pos, interned (p), object, Qnil)
                    : Fprevious_single_property_change (pos, interned (p), object, Qnil);
      if (NILP (pos))
        break;
      out.push_back (XFIXNUM (pos));
    }
  if (!forward)
    std::reverse (out.begin (), out.end ());
  return out;
}

// Chained scans, which start each lookup where the last one ended, find
// the model's boundaries after every kind of edit in between, and scans
// of two objects taken in turn do not mix up their runs.
TEST_F (IntervalTest, ChainedScansFollowEdits)
{
  std::mt19937_64 rng (11);
  current_buffer->undo_list = Qt;
  ptrdiff_t n = 120;
  insert_text (std::string (n, 'x'));
  std::vector<char_props> model (n);
  lisp_value s = Fmake_string (make_fixnum (60), make_fixnum ('y'), Qnil);
  std::vector<char_props> smodel (60);
  for (int step = 0; step < 300; step++)
    {
      switch (rng () % 5)
        {
        case 0:
          insert_plain_text (model, rng);
          break;
        case 1:
          delete_some_text (model, rng);
          break;
        case 2:
          random_layout (s, 0, smodel, rng, 1);
          break;
        default:
          random_layout (Qnil, 1, model, rng, 1);
        }
      lisp_value buf = Fcurrent_buffer ();
      ptrdiff_t z = ptrdiff_t (model.size ()) + 1;
      for (const char *p : { "p", "q" })
        {
          std::vector<ptrdiff_t> want = model_boundaries (model, p, 1);
          std::vector<ptrdiff_t> swant = model_boundaries (smodel, p, 0);
          ASSERT_EQ (chained_scan (buf, 1, z, p, true), want) << "step " << step << " " << p;
          ASSERT_EQ (chained_scan (s, 0, 60, p, true), swant) << "step " << step << " " << p;
          ASSERT_EQ (chained_scan (buf, 1, z, p, false), want) << "step " << step << " " << p;
          ASSERT_EQ (chained_scan (s, 0, 60, p, false), swant) << "step " << step << " " << p;
          // Lookups of single characters right after a scan.
          for (ptrdiff_t b : want)
            ASSERT_TRUE (EQ (Fget_text_property (make_fixnum (b), interned (p), buf),
                             model_value (model, b - 1, p)));
        }
    }
}

// Every node of TREE, in no order.
std::vector<interval *>
all_nodes (interval *tree)
{
  std::vector<interval *> out, stack;
  if (tree)
    stack.push_back (tree);
  while (!stack.empty ())
    {
      interval *i = stack.back ();
      stack.pop_back ();
      out.push_back (i);
      for (interval *c : { i->left (), i->right () })
        if (c)
          stack.push_back (c);
    }
  return out;
}

// The collector shares a node's link word with its mark: after
// collections, with runs freed and made again in between, every tree
// still has its owner, its parent links and its values, and no node is
// left marked.  Swapping the text of two buffers moves the owners.
TEST_F (IntervalTest, CollectionsKeepLinksOwnersAndValues)
{
  current_buffer->undo_list = Qt;
  const ptrdiff_t n = 3000;
  insert_text (std::string (n, 'x'));
  lisp_value p = interned ("p"), q = interned ("q");
  // Fresh values, reachable only through the trees.
  for (ptrdiff_t i = 1; i < n; i += 2)
    Fput_text_property (make_fixnum (i), make_fixnum (i + 1), p, list1 (make_fixnum (i)), Qnil);
  lisp_value s = Fmake_string (make_fixnum (500), make_fixnum ('y'), Qnil);
  for (ptrdiff_t i = 0; i < 500; i += 3)
    Fput_text_property (make_fixnum (i), make_fixnum (i + 1), q, list1 (make_fixnum (-i)), s);
  lisp_value other = make ("other");
  auto check = [&] (lisp_value buf, const char *when) {
    SCOPED_TRACE (when);
    check_tree (buffer_intervals (XBUFFER (buf)), buf);
    check_tree (string_intervals (s), s);
    for (interval *t : { buffer_intervals (XBUFFER (buf)), string_intervals (s) })
      for (interval *i : all_nodes (t))
        ASSERT_FALSE (interval_mark_bit (i));
    for (ptrdiff_t i = 1; i < n; i++)
      {
        lisp_value v = Fget_text_property (make_fixnum (i), p, buf);
        if (i % 2)
          ASSERT_TRUE (CONSP (v) && EQ (XCAR (v), make_fixnum (i))) << i;
        else
          ASSERT_TRUE (NILP (v)) << i;
      }
    for (ptrdiff_t i = 0; i < 500; i += 3)
      ASSERT_TRUE (EQ (XCAR (Fget_text_property (make_fixnum (i), q, s)), make_fixnum (-i)));
  };
  for (int round = 0; round < 3; round++)
    {
      // Runs that become garbage, so that the sweep frees nodes and the
      // next round reuses them.
      for (int k = 0; k < 20; k++)
        {
          lisp_value g = Fmake_string (make_fixnum (40), make_fixnum ('g'), Qnil);
          for (ptrdiff_t i = 0; i < 40; i += 2)
            Fput_text_property (make_fixnum (i), make_fixnum (i + 1), p, Qt, g);
        }
      Fgarbage_collect ();
      check (Fcurrent_buffer (), "collected");
    }
  // The text, with its tree, moves to the other buffer.
  Fbuffer_swap_text (other);
  Fgarbage_collect ();
  check (other, "swapped");
  EXPECT_EQ (buffer_intervals (current_buffer), nullptr);
}


// Ranges of properties given to a fresh string at once must leave what
// adding them one by one leaves: the same runs and lists, or the same
// error.  Ranges out of order, empty or past the end, and more of them
// than the tree built whole takes, go the long way.
TEST_F (IntervalTest, FreshStringRangesMatchAddingOneByOne)
{
  std::string many = "(";
  for (int k = 0; k < 17; k++)
    many += "(" + std::to_string (k) + " " + std::to_string (k + 1) + " (n " + std::to_string (k)
            + "))";
  many += ")";
  const std::string cases[] = {
    "((5 9 (face bold)))",
    "((0 3 (face bold)) (3 7 (face bold)) (12 20 (a 1 b 2)))",
    "((0 20 (face x face y)))",
    "((2 4 nil) (6 8 (k v)))",
    "((2 4 nil))",
    "((2 4 face))",
    "((1 3 (a)))",
    "((1 3 (a 1 . b)))",
    "((5 9 (a 1)) (3 6 (b 2)))",
    "((3 3 (a 1)) (4 6 (b 2)))",
    "((0 25 (a 1)))",
    many,
  };
  for (const std::string &text : cases)
    {
      SCOPED_TRACE (text);
      lisp_value list = Fcar (Fread_from_string (str (text.c_str ()), Qnil, Qnil));
      std::vector<property_range> ranges;
      for (lisp_value tail = list; CONSP (tail); tail = XCDR (tail))
        ranges.push_back ({ ptrdiff_t (XFIXNUM (Fnth (make_fixnum (0), XCAR (tail)))),
                            ptrdiff_t (XFIXNUM (Fnth (make_fixnum (1), XCAR (tail)))),
                            Fnth (make_fixnum (2), XCAR (tail)) });
      lisp_value whole = Fcopy_sequence (str ("abcdefghijklmnopqrst"));
      lisp_value err = catch_signal ([&] {
        add_text_properties_to_fresh_string (whole, ranges.data (), ptrdiff_t (ranges.size ()));
      });
      lisp_value one = Fcopy_sequence (str ("abcdefghijklmnopqrst"));
      lisp_value err_one = catch_signal ([&] {
        for (const property_range &r : ranges)
          Fadd_text_properties (make_fixnum (r.start), make_fixnum (r.end), r.plist, one);
      });
      EXPECT_EQ (prin1 (err), prin1 (err_one));
      if (NILP (err))
        {
          EXPECT_EQ (prin1 (Fobject_intervals (whole)), prin1 (Fobject_intervals (one)));
          EXPECT_EQ (check_tree (string_intervals (whole), whole) > 0,
                     string_intervals (one) != nullptr);
          // Lookups from either end find the runs of the tree built whole.
          for (ptrdiff_t pos : { ptrdiff_t (0), ptrdiff_t (7), ptrdiff_t (19) })
            EXPECT_EQ (prin1 (Ftext_properties_at (make_fixnum (pos), whole)),
                       prin1 (Ftext_properties_at (make_fixnum (pos), one)));
        }
    }
}

} // namespace
