// The overlay tree against a plain list of intervals: after every
// operation the red-black rules and every limit hold, each node's
// positions equal the model's, and each iteration order yields exactly the
// nodes a brute-force scan finds.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "buffers/itree.h"

namespace {

struct model_node
{
  ptrdiff_t begin, end;
  bool front, rear;
  bool in_tree;
};

// Where a node's BEGIN and END go when LEN characters are inserted at POS.
void
model_insert_gap (ptrdiff_t &begin, ptrdiff_t &end, bool front, bool rear, ptrdiff_t pos,
                  ptrdiff_t len, bool before_markers)
{
  if (!before_markers && begin == pos && front && (begin != end || rear))
    {
      begin += len;
      end += len;
      return;
    }
  if (begin > pos || (before_markers && begin == pos))
    begin += len;
  if (end > pos || (end == pos && (before_markers || rear)))
    end += len;
}

// Where a node's BEGIN and END go when LEN characters are deleted at POS.
void
model_delete_gap (ptrdiff_t &begin, ptrdiff_t &end, ptrdiff_t pos, ptrdiff_t len)
{
  if (begin > pos)
    begin = std::max (pos, begin - len);
  if (end > pos)
    end = std::max (pos, end - len);
}

class ItreeModel
{
public:
  explicit ItreeModel (size_t n) : nodes_ (n), model_ (n), tree_ (itree_create ())
  {
    for (size_t i = 0; i < n; i++)
      {
        itree_node_init (&nodes_[i], false, false, make_fixnum (ptrdiff_t (i)));
        model_[i] = { -1, -1, false, false, false };
      }
  }
  ~ItreeModel ()
  {
    itree_clear (tree_);
    itree_destroy (tree_);
  }

  void insert (size_t i, ptrdiff_t b, ptrdiff_t e, bool front, bool rear)
  {
    itree_node_init (&nodes_[i], front, rear, make_fixnum (ptrdiff_t (i)));
    itree_insert (tree_, &nodes_[i], b, e);
    model_[i] = { b, e, front, rear, true };
  }
  void remove (size_t i)
  {
    itree_remove (tree_, &nodes_[i]);
    model_[i].in_tree = false;
  }
  void set_region (size_t i, ptrdiff_t b, ptrdiff_t e)
  {
    itree_node_set_region (tree_, &nodes_[i], b, e);
    model_[i].begin = b;
    model_[i].end = std::max (b, e);
  }
  void insert_gap (ptrdiff_t pos, ptrdiff_t len, bool before_markers)
  {
    itree_insert_gap (tree_, pos, len, before_markers);
    for (model_node &m : model_)
      if (m.in_tree)
        model_insert_gap (m.begin, m.end, m.front, m.rear, pos, len, before_markers);
  }
  // Also checks that the nodes reported empty at POS are exactly those.
  void delete_gap (ptrdiff_t pos, ptrdiff_t len)
  {
    std::multiset<ptrdiff_t> reported, want;
    itree_delete_gap (
      tree_, pos, len,
      [] (itree_node *n, void *set) {
        static_cast<std::multiset<ptrdiff_t> *> (set)->insert (XFIXNUM (n->data));
      },
      &reported);
    for (size_t i = 0; i < model_.size (); i++)
      {
        model_node &m = model_[i];
        if (!m.in_tree)
          continue;
        model_delete_gap (m.begin, m.end, pos, len);
        if (m.begin == pos && m.end == pos)
          want.insert (ptrdiff_t (i));
      }
    ASSERT_EQ (reported, want) << "emptied by deleting " << len << " at " << pos;
  }

  // The tree's structure, and with POSITIONS every node's positions
  // (which brings every pending offset down to the nodes).
  void check (bool positions)
  {
    ASSERT_TRUE (itree_check (tree_));
    if (!positions)
      return;
    for (size_t i = 0; i < model_.size (); i++)
      if (model_[i].in_tree)
        {
          ASSERT_EQ (itree_node_begin (tree_, &nodes_[i]), model_[i].begin) << "node " << i;
          ASSERT_EQ (itree_node_end (tree_, &nodes_[i]), model_[i].end) << "node " << i;
        }
    ASSERT_TRUE (itree_check (tree_));
  }

  // Every order over [B, E] finds what a scan finds, ascending and
  // descending in order of begin.
  void check_query (ptrdiff_t b, ptrdiff_t e)
  {
    std::multiset<size_t> want;
    for (size_t i = 0; i < model_.size (); i++)
      {
        const model_node &m = model_[i];
        if (m.in_tree
            && ((b < m.end && m.begin < e) || (m.begin == m.end && m.begin == b)))
          want.insert (i);
      }
    for (int order = 0; order < 4; order++)
      {
        std::multiset<size_t> got;
        std::vector<ptrdiff_t> begins;
        itree_iterator it;
        itree_iterator_start (&it, tree_, b, e, itree_order (order));
        while (itree_node *n = itree_iterator_next (&it))
          {
            got.insert (size_t (XFIXNUM (n->data)));
            begins.push_back (n->begin);
          }
        ASSERT_EQ (got, want) << "order " << order << " over [" << b << ", " << e << "]";
        if (order == 0)
          {
            ASSERT_TRUE (std::is_sorted (begins.begin (), begins.end ()));
          }
        else if (order == 1)
          {
            ASSERT_TRUE (std::is_sorted (begins.rbegin (), begins.rend ()));
          }
      }
  }

  itree_tree *tree (void) { return tree_; }
  itree_node *node (size_t i) { return &nodes_[i]; }
  const model_node &model (size_t i) const { return model_[i]; }

private:
  std::vector<itree_node> nodes_;
  std::vector<model_node> model_;
  itree_tree *tree_;
};

// The edge cases of shifting, one table row each: a node's bounds and
// advance bits, an insertion (or deletion when LEN < 0), the bounds after.
TEST (ItreeTest, GapShiftsFollowTheAdvanceBits)
{
  struct row
  {
    ptrdiff_t b, e;
    bool front, rear;
    ptrdiff_t pos, len;
    bool before_markers;
    ptrdiff_t want_b, want_e;
  } rows[] = {
    { 10, 20, false, false, 10, 5, false, 10, 25 },   // start stays, node grows
    { 10, 20, true, false, 10, 5, false, 15, 25 },    // front-advance start moves
    { 10, 20, false, false, 20, 5, false, 10, 20 },   // end stays
    { 10, 20, false, true, 20, 5, false, 10, 25 },    // rear-advance end extends
    { 10, 10, true, true, 10, 5, false, 15, 15 },     // empty, both bits: moves
    { 10, 10, true, false, 10, 5, false, 10, 10 },    // empty, front only: stays
    { 10, 10, false, true, 10, 5, false, 10, 15 },    // empty, rear only: grows
    { 10, 10, false, false, 10, 5, false, 10, 10 },
    { 10, 20, false, false, 10, 5, true, 15, 25 },    // before markers: all move
    { 10, 20, false, false, 20, 5, true, 10, 25 },
    { 10, 10, true, false, 10, 5, true, 15, 15 },
    { 12, 15, false, false, 10, -10, false, 10, 10 }, // deleting [10, 20)
    { 15, 30, false, false, 10, -10, false, 10, 20 },
    { 5, 12, false, false, 10, -10, false, 5, 10 },
    { 25, 30, false, false, 10, -10, false, 15, 20 },
  };
  for (const row &r : rows)
    {
      ItreeModel m (1);
      m.insert (0, r.b, r.e, r.front, r.rear);
      if (r.len > 0)
        itree_insert_gap (m.tree (), r.pos, r.len, r.before_markers);
      else
        itree_delete_gap (m.tree (), r.pos, -r.len);
      EXPECT_EQ (itree_node_begin (m.tree (), m.node (0)), r.want_b) << r.b << "-" << r.e;
      EXPECT_EQ (itree_node_end (m.tree (), m.node (0)), r.want_e) << r.b << "-" << r.e;
    }
}

TEST (ItreeTest, EmptyNodeAtBeginIsFoundButNotOneEndingThere)
{
  ItreeModel m (3);
  m.insert (0, 5, 5, false, false);
  m.insert (1, 2, 5, false, false);
  m.insert (2, 5, 9, false, false);
  std::set<ptrdiff_t> found;
  itree_iterator it;
  itree_iterator_start (&it, m.tree (), 5, 7, itree_order::ascending);
  while (itree_node *n = itree_iterator_next (&it))
    found.insert (XFIXNUM (n->data));
  EXPECT_EQ (found, (std::set<ptrdiff_t>{ 0, 2 }));
}

// Equal begins: the later inserted comes first in ascending order.
TEST (ItreeTest, EqualBeginsComeNewestFirst)
{
  ItreeModel m (4);
  for (size_t i = 0; i < 4; i++)
    m.insert (i, 3, 4 + ptrdiff_t (i), false, false);
  std::vector<ptrdiff_t> order;
  itree_iterator it;
  itree_iterator_start (&it, m.tree (), 1, 10, itree_order::ascending);
  while (itree_node *n = itree_iterator_next (&it))
    order.push_back (XFIXNUM (n->data));
  EXPECT_EQ (order, (std::vector<ptrdiff_t>{ 3, 2, 1, 0 }));
}

// Post-order lets the caller unlink each node as it is returned.
TEST (ItreeTest, PostOrderSurvivesUnlinkingTheReturnedNode)
{
  constexpr size_t N = 100;
  ItreeModel m (N);
  for (size_t i = 0; i < N; i++)
    m.insert (i, ptrdiff_t (i % 17), ptrdiff_t (i % 17 + i % 5), false, false);
  std::set<ptrdiff_t> seen;
  itree_iterator it;
  itree_iterator_start (&it, m.tree (), PTRDIFF_MIN, PTRDIFF_MAX, itree_order::post_order);
  while (itree_node *n = itree_iterator_next (&it))
    {
      seen.insert (XFIXNUM (n->data));
      n->parent = n->left = n->right = nullptr;
    }
  EXPECT_EQ (seen.size (), N);
  itree_clear (m.tree ());
}

// Hundreds of nodes around one position: the gap walks change every one
// of them (more than their work stacks hold at first), and the limits
// found afterwards in one pass equal those of the model.
TEST (ItreeTest, GapsInsideManyNodesKeepEveryLimit)
{
  std::mt19937_64 rng (20261215);
  auto rnd = [&] (ptrdiff_t lo, ptrdiff_t hi) {
    return std::uniform_int_distribution<ptrdiff_t> (lo, hi) (rng);
  };
  constexpr size_t N = 500;
  ItreeModel m (N);
  for (size_t i = 0; i < N; i++)
    {
      // Many begin at 500 exactly, where the advance bits decide.
      ptrdiff_t b = rnd (0, 3) ? rnd (1, 499) : 500;
      m.insert (i, b, rnd (500, 1000), rnd (0, 1), rnd (0, 1));
    }
  ASSERT_NO_FATAL_FAILURE (m.check (true));
  struct { ptrdiff_t pos, len; bool before_markers; } edits[] = {
    { 500, 7, false }, { 500, 3, true }, { 250, -40, false }, { 505, -30, false },
    { 600, 1, false }, { 1, -200, false },
  };
  for (const auto &e : edits)
    {
      if (e.len > 0)
        m.insert_gap (e.pos, e.len, e.before_markers);
      else
        ASSERT_NO_FATAL_FAILURE (m.delete_gap (e.pos, -e.len));
      ASSERT_NO_FATAL_FAILURE (m.check (true)) << "edit at " << e.pos;
      ASSERT_NO_FATAL_FAILURE (m.check_query (e.pos, e.pos + 10));
    }
}

TEST (ItreeTest, RandomOperationsKeepTreeAndModelEqual)
{
  std::mt19937_64 rng (20261214);
  auto rnd = [&] (ptrdiff_t lo, ptrdiff_t hi) {
    return std::uniform_int_distribution<ptrdiff_t> (lo, hi) (rng);
  };
  constexpr size_t N = 120;
  ItreeModel m (N);
  ptrdiff_t z = 400;   // the text length the positions stay within
  for (int step = 0; step < 6000; step++)
    {
      size_t i = size_t (rnd (0, N - 1));
      int op = int (rnd (0, 9));
      if (op <= 2)
        {
          if (m.model (i).in_tree)
            m.remove (i);
          else
            {
              ptrdiff_t b = rnd (1, z), e = rnd (b, std::min (z, b + rnd (0, 40)));
              if (rnd (0, 5) == 0)
                e = b;
              m.insert (i, b, e, rnd (0, 1), rnd (0, 1));
            }
        }
      else if (op == 3)
        {
          if (m.model (i).in_tree)
            {
              ptrdiff_t b = rnd (1, z);
              m.set_region (i, rnd (0, 2) ? b : m.model (i).begin, b + rnd (-3, 30));
            }
        }
      else if (op <= 6)
        {
          ptrdiff_t len = rnd (1, 20);
          m.insert_gap (rnd (1, z), len, rnd (0, 3) == 0);
          z += len;
        }
      else
        {
          ptrdiff_t pos = rnd (1, z), len = rnd (1, 20);
          ASSERT_NO_FATAL_FAILURE (m.delete_gap (pos, len));
          z = std::max (z - len, ptrdiff_t (100));
        }
      // Positions are read seldom, so that pending offsets pile up.
      ASSERT_NO_FATAL_FAILURE (m.check (step % 13 == 0)) << "step " << step;
      if (step % 10 == 0)
        for (int q = 0; q < 5; q++)
          {
            ptrdiff_t b = rnd (0, z + 2);
            ASSERT_NO_FATAL_FAILURE (m.check_query (b, b + rnd (0, 3) * rnd (0, 30)))
              << "step " << step;
          }
    }
  for (size_t i = 0; i < N; i++)
    if (m.model (i).in_tree)
      {
        m.remove (i);
        ASSERT_TRUE (itree_check (m.tree ()));
      }
  EXPECT_EQ (itree_size (m.tree ()), 0);
}

}  // namespace

// Laying the tree out again moves every node's contents so that addresses
// ascend in search order, pending offsets and all; each node's data says
// where it went, and positions, limits and queries are as before.
TEST (ItreeTest, RelayoutPutsNodesInSearchOrderAndKeepsEverything)
{
  constexpr size_t N = 2000;
  std::mt19937_64 rng (77);
  auto rnd = [&] (ptrdiff_t lo, ptrdiff_t hi) {
    return std::uniform_int_distribution<ptrdiff_t> (lo, hi) (rng);
  };
  std::vector<itree_node> nodes (N);
  std::vector<ptrdiff_t> begins (N), ends (N);
  itree_tree *tree = itree_create ();
  for (size_t i = 0; i < N; i++)
    {
      itree_node_init (&nodes[i], false, true, make_fixnum (ptrdiff_t (i)));
      begins[i] = rnd (1, 50000);
      ends[i] = begins[i] + rnd (0, 300);
      itree_insert (tree, &nodes[i], begins[i], ends[i]);
    }
  EXPECT_TRUE (itree_relayout_due (tree));
  // Edits whose shifts stay pending: nothing reads a position before the
  // relayout.
  for (int k = 0; k < 50; k++)
    {
      ptrdiff_t at = rnd (1, 50000), len = rnd (1, 9);
      itree_insert_gap (tree, at, len, false);
      for (size_t i = 0; i < N; i++)
        {
          if (begins[i] > at)
            begins[i] += len;
          if (ends[i] >= at)
            ends[i] += len;
        }
    }
  // From here on, nodes advance at either end or not, at random.
  std::vector<bool> front (N), rear (N);
  for (size_t i = 0; i < N; i++)
    {
      nodes[i].front_advance = front[i] = rnd (0, 1);
      nodes[i].rear_advance = rear[i] = rnd (0, 1);
    }
  std::vector<itree_node *> where (N);
  itree_relayout (
    tree,
    [] (lisp_value data, itree_node *node, void *arg) {
      (*static_cast<std::vector<itree_node *> *> (arg))[size_t (XFIXNUM (data))] = node;
    },
    &where);
  EXPECT_FALSE (itree_relayout_due (tree));
  ASSERT_TRUE (itree_check (tree));
  std::vector<itree_node *> in_order;
  itree_iterator it;
  itree_iterator_start (&it, tree, PTRDIFF_MIN, PTRDIFF_MAX, itree_order::ascending);
  while (itree_node *n = itree_iterator_next (&it))
    in_order.push_back (n);
  ASSERT_EQ (in_order.size (), N);
  EXPECT_TRUE (std::is_sorted (in_order.begin (), in_order.end (), std::less<itree_node *> ()));
  for (size_t i = 0; i < N; i++)
    {
      ASSERT_EQ (XFIXNUM (where[i]->data), ptrdiff_t (i));
      ASSERT_EQ (itree_node_begin (tree, where[i]), begins[i]) << i;
      ASSERT_EQ (itree_node_end (tree, where[i]), ends[i]) << i;
    }
  // Evenly balanced: at every node the two subtrees' sizes differ by at
  // most one.
  std::function<size_t (itree_node *)> count = [&] (itree_node *n) -> size_t {
    if (!n)
      return 0;
    size_t l = count (n->left), r = count (n->right);
    EXPECT_LE (std::max (l, r) - std::min (l, r), size_t (1));
    return l + r + 1;
  };
  itree_node *root = in_order[0];
  while (root->parent)
    root = root->parent;
  EXPECT_EQ (count (root), N);
  // So no deeper than a tree of N nodes must be.
  std::function<int (itree_node *)> height = [&] (itree_node *n) {
    return n ? 1 + std::max (height (n->left), height (n->right)) : 0;
  };
  EXPECT_EQ (height (root), std::bit_width (N));
  // Edits anywhere, outside every range too, go on shifting as before
  // (an edit's walk starts from the guide the relayout left, which more
  // than N / 8 edits read again from the nodes).
  auto edit_and_check = [&] (auto in_tree) {
    for (int k = 0; k < 300; k++)
      {
        // Every other insertion falls where some node starts.
        ptrdiff_t at = k % 4 == 1 ? begins[size_t (rnd (0, N - 1))] : rnd (-10, 60000);
        ptrdiff_t len = rnd (1, 5);
        if (k % 2)
          itree_insert_gap (tree, at, len, false);
        else
          itree_delete_gap (tree, at, len);
        for (size_t i = 0; i < N; i++)
          if (k % 2)
            model_insert_gap (begins[i], ends[i], front[i], rear[i], at, len, false);
          else
            model_delete_gap (begins[i], ends[i], at, len);
      }
    ASSERT_TRUE (itree_check (tree));
    for (size_t i = 0; i < N; i++)
      if (in_tree (i))
        {
          ASSERT_EQ (itree_node_begin (tree, where[i]), begins[i]) << i;
          ASSERT_EQ (itree_node_end (tree, where[i]), ends[i]) << i;
        }
  };
  edit_and_check ([] (size_t) { return true; });
  // The tree goes on working: take out a third, query a window.
  for (size_t i = 0; i < N; i += 3)
    itree_remove (tree, where[i]);
  ASSERT_TRUE (itree_check (tree));
  // Edits go on right once nodes the guide named are out (and may be
  // freed: the guide is gone with them).
  edit_and_check ([] (size_t i) { return i % 3 != 0; });
  std::multiset<ptrdiff_t> got, want;
  itree_iterator_start (&it, tree, 20000, 20100, itree_order::ascending);
  while (itree_node *n = itree_iterator_next (&it))
    got.insert (XFIXNUM (n->data));
  for (size_t i = 0; i < N; i++)
    if (i % 3 && ((20000 < ends[i] && begins[i] < 20100) || (begins[i] == ends[i] && begins[i] == 20000)))
      want.insert (ptrdiff_t (i));
  EXPECT_EQ (got, want);
  itree_clear (tree);
  itree_destroy (tree);
}

// A relayout leaves a valid red-black tree as shallow as any of its size,
// whatever the size and however many nodes share a start; edits after
// it, insertions where nodes start among them, keep it valid and move
// every node as they did before.
TEST (ItreeTest, RelayoutLeavesAValidTreeOfEverySize)
{
  std::mt19937_64 rng (11);
  auto rnd = [&] (ptrdiff_t lo, ptrdiff_t hi) {
    return std::uniform_int_distribution<ptrdiff_t> (lo, hi) (rng);
  };
  std::vector<size_t> sizes;
  for (size_t n = 1; n <= 1100; n++)
    sizes.push_back (n);
  for (size_t n : { 2047, 2048, 2049, 4095, 4096, 5000 })
    sizes.push_back (n);
  for (size_t n : sizes)
    {
      std::vector<itree_node> nodes (n);
      std::vector<model_node> model (n);
      std::vector<itree_node *> where (n);
      itree_tree *tree = itree_create ();
      // Every third size with many equal starts.
      ptrdiff_t span = ptrdiff_t (n % 3 ? 4 * n : n / 4 + 1);
      for (size_t i = 0; i < n; i++)
        {
          bool front = rnd (0, 1), rear = rnd (0, 1);
          ptrdiff_t b = rnd (1, span), e = b + rnd (0, 3) * rnd (0, 10);
          itree_node_init (&nodes[i], front, rear, make_fixnum (ptrdiff_t (i)));
          itree_insert (tree, &nodes[i], b, e);
          model[i] = { b, e, front, rear, true };
          where[i] = &nodes[i];
        }
      itree_relayout (
        tree,
        [] (lisp_value data, itree_node *node, void *arg) {
          (*static_cast<std::vector<itree_node *> *> (arg))[size_t (XFIXNUM (data))] = node;
        },
        &where);
      ASSERT_TRUE (itree_check (tree)) << n;
      std::function<int (itree_node *)> height = [&] (itree_node *x) {
        return x ? 1 + std::max (height (x->left), height (x->right)) : 0;
      };
      ASSERT_EQ (height (tree->root), std::bit_width (n)) << n;
      for (int k = 0; k < 40; k++)
        {
          ptrdiff_t at = k % 2 ? model[size_t (rnd (0, ptrdiff_t (n) - 1))].begin
                               : rnd (0, span + 20);
          ptrdiff_t len = rnd (1, 4);
          bool insert = k % 3;
          if (insert)
            itree_insert_gap (tree, at, len, false);
          else
            itree_delete_gap (tree, at, len);
          for (model_node &m : model)
            if (insert)
              model_insert_gap (m.begin, m.end, m.front, m.rear, at, len, false);
            else
              model_delete_gap (m.begin, m.end, at, len);
          ASSERT_TRUE (itree_check (tree)) << n << " " << k;
        }
      for (size_t i = 0; i < n; i++)
        {
          ASSERT_EQ (itree_node_begin (tree, where[i]), model[i].begin) << n << " " << i;
          ASSERT_EQ (itree_node_end (tree, where[i]), model[i].end) << n << " " << i;
        }
      itree_clear (tree);
      itree_destroy (tree);
    }
}

// The first node handed out makes a few pages of its block resident, not
// the whole block: a session with a few overlays pays a few pages.  Only
// the process's first node shows it (earlier tests leave their block
// touched and later blocks take huge pages), so a fresh copy of this
// binary, running this test alone, hands it out.
// The pages of the first node's block that are resident once it is
// handed out.
static size_t
first_node_resident_pages (void)
{
  itree_node *n = itree_node_alloc ();
  itree_node_init (n, false, false, make_fixnum (0));
  size_t page = size_t (sysconf (_SC_PAGESIZE)), block = size_t (1) << 21;
  uintptr_t start = reinterpret_cast<uintptr_t> (n) & ~uintptr_t (block - 1);
  std::vector<unsigned char> resident (block / page);
  if (mincore (reinterpret_cast<void *> (start), block, resident.data ()) != 0)
    return block / page;
  size_t count = 0;
  for (unsigned char r : resident)
    count += r & 1;
  itree_node_free (n);
  return count;
}

TEST (ItreeTest, FirstNodeTouchesAFewPagesOnly)
{
  GTEST_FLAG_SET (death_test_style, "threadsafe");
  EXPECT_EXIT (
    {
      size_t count = first_node_resident_pages ();
      fprintf (stderr, "%zu pages resident\n", count);
      _exit (count <= 16 ? 0 : 1);
    },
    testing::ExitedWithCode (0), "");
}

// The node allocator hands out each node once, keeps a live node's
// contents whatever is freed around it, and reuses freed nodes; the run
// spans several blocks and empties some of them entirely.
TEST (ItreeTest, NodeMemoryHandsOutEachNodeOnceAndReusesFreedOnes)
{
  constexpr size_t N = 50000;   // several blocks' worth (a block holds 21844)
  std::mt19937_64 rng (5);
  std::vector<itree_node *> live;
  auto fill = [&] (size_t count) {
    for (size_t i = 0; i < count; i++)
      {
        itree_node *n = itree_node_alloc ();
        itree_node_init (n, false, false, make_fixnum (ptrdiff_t (live.size ())));
        n->begin = n->end = ptrdiff_t (live.size ());
        live.push_back (n);
      }
  };
  auto check = [&] () {
    std::set<itree_node *> seen (live.begin (), live.end ());
    ASSERT_EQ (seen.size (), live.size ());   // no node handed out twice
    // No two live nodes overlap.
    for (auto a = seen.begin (), b = std::next (a); b != seen.end (); ++a, ++b)
      ASSERT_GE (reinterpret_cast<char *> (*b) - reinterpret_cast<char *> (*a),
                 ptrdiff_t (sizeof (itree_node)));
    for (size_t i = 0; i < live.size (); i++)
      {
        ASSERT_EQ (XFIXNUM (live[i]->data), ptrdiff_t (i));
        ASSERT_EQ (live[i]->begin, ptrdiff_t (i));
      }
  };
  auto free_some = [&] (auto keep) {
    std::vector<itree_node *> kept;
    for (itree_node *n : live)
      if (keep (n))
        kept.push_back (n);
      else
        itree_node_free (n);
    live = kept;
    for (size_t i = 0; i < live.size (); i++)
      {
        live[i]->data = make_fixnum (ptrdiff_t (i));
        live[i]->begin = ptrdiff_t (i);
      }
  };

  fill (N);
  check ();
  // Every other node, then a random half, then all but the first few:
  // blocks go partly and wholly free.
  size_t k = 0;
  free_some ([&] (itree_node *) { return k++ % 2 == 0; });
  check ();
  fill (N / 2);
  check ();
  std::shuffle (live.begin (), live.end (), rng);
  free_some ([&] (itree_node *) { return rng () % 2 == 0; });
  check ();
  fill (N);
  check ();
  k = 0;
  free_some ([&] (itree_node *) { return k++ < 10; });
  check ();
  fill (N);
  check ();
  free_some ([] (itree_node *) { return false; });
  itree_node_free (nullptr);   // as free does
}
