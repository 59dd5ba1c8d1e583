// Trees of text-property runs.  Each node covers one run of characters
// sharing one property list; the in-order sequence of runs partitions the
// text of the owning buffer or string.  Trees are balanced by character
// weight, so a lookup by position costs about the logarithm of the text
// length.  Walks keep their own stacks: the tree is never recursed on.

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "buffers/textprop.h"

#include "lisp_library/fns.h"

// ---- The last lookup ----

static interval *neighbour_after (interval *i);

// Scans look runs up one after another, each at or just after the last
// one found: the node found last, with its start, answers such a lookup
// without a walk down from the root.  Every change to the shape or the
// lengths of any tree bumps the epoch, which forgets it (a node may then
// have moved, changed length or been freed).
namespace
{
struct lookup_memo
{
  const interval *tree;
  interval *node;
  ptrdiff_t start;
  uint64_t epoch;
};
lookup_memo last_lookup;
uint64_t tree_epoch = 1;
}

static inline void
trees_changed (void)
{
  tree_epoch++;
}

uint64_t
interval_trees_epoch (void)
{
  return tree_epoch;
}

void
remember_interval (const interval *tree, interval *i, ptrdiff_t start)
{
  eassert (start == interval_start (i));
  last_lookup = { tree, i, start, tree_epoch };
}

// The node of TREE holding POSITION when the last lookup knows it, its
// start in *START; else null.
static interval *
recall_interval (const interval *tree, ptrdiff_t position, ptrdiff_t *start_out)
{
  if (last_lookup.epoch != tree_epoch || last_lookup.tree != tree)
    return nullptr;
  interval *i = last_lookup.node;
  ptrdiff_t start = last_lookup.start, end = start + LENGTH (i);
  if (position < start || position > end || start == end)
    return nullptr;
  if (position == end)
    {
      // The run just after: where a scan forward stopped.
      interval *n = neighbour_after (i);
      if (!n)
        return nullptr;
      last_lookup.node = n;
      last_lookup.start = end;
      *start_out = end;
      return n;
    }
  *start_out = start;
  return i;
}

// ---- Owners ----

void
set_buffer_intervals (buffer *b, interval *i)
{
  trees_changed ();
  b->text->intervals = i;
  if (i)
    set_interval_object (i, make_lisp_buffer (b->base_buffer ? b->base_buffer : b));
}

void
set_string_intervals (lisp_value s, interval *i)
{
  trees_changed ();
  XSTRING (s)->props = i;
  if (i)
    set_interval_object (i, s);
}

// Position at which TREE's text starts: 1 in a buffer, 0 elsewhere.
static ptrdiff_t
interval_start_pos (const interval *tree)
{
  return tree && interval_has_object (tree) && BUFFERP (interval_owner (tree)) ? BEG : 0;
}

interval *
create_root_interval (lisp_value parent)
{
  if (STRINGP (parent) && PURE_P (XSTRING (parent)))
    pure_write_error (parent);
  interval *newi = make_interval ();
  trees_changed ();
  if (BUFFERP (parent))
    {
      buffer *b = XBUFFER (parent);
      newi->total_length = BUF_Z (b) - BEG;
      set_buffer_intervals (b, newi);
    }
  else
    {
      newi->total_length = SCHARS (parent);
      set_string_intervals (parent, newi);
    }
  return newi;
}

// ---- Balance ----

// Operations that come in mirrored pairs are written once, for a side:
// RIGHT_SIDE true means the right child is the near one.

template <bool right_side>
static inline interval *
child (const interval *i)
{
  return right_side ? i->right () : i->left ();
}

template <bool right_side>
static inline void
set_child (interval *i, interval *c)
{
  if constexpr (right_side)
    i->set_right (c);
  else
    i->set_left (c);
}

// Replace OLD, a child of P, with C.
static inline void
replace_child (interval *p, interval *old, interval *c)
{
  if (p->left () == old)
    p->set_left (c);
  else
    p->set_right (c);
}

template <bool right_side>
static inline int64_t
child_total (const interval *i)
{
  return TOTAL_LENGTH (child<right_side> (i));
}

// Lift A's child on side RIGHT_SIDE into A's place; A becomes that
// node's child on the other side.  Returns the lifted node.
//
// The links move as the node numbers they hold: B's up link is A's
// number, A's link to B is B's and B's inner link that of its child T.
// Working a number out from a node's address would read its page's
// header, one more line of memory for each node.
template <bool right_side>
static interval *
rotate_up (interval *a)
{
  auto link = [] (const interval *i, bool right) {
    return right ? i->right_link : i->left_link & ~INTERVAL_LINK_FLAG;
  };
  // The left link keeps the collector's mark.
  auto set_link = [] (interval *i, bool right, uint32_t number) {
    if (right)
      i->right_link = number;
    else
      i->left_link = (i->left_link & INTERVAL_LINK_FLAG) | number;
  };
  uint32_t b_number = link (a, right_side);
  interval *b = interval_at (b_number);
  uint32_t a_number = b->up_link, t_number = link (b, !right_side);
  eassert (interval_at (a_number) == a);
  int64_t old_total = a->total_length;
  trees_changed ();
  // A's parent, or its owner's slot, passes to B.
  uint32_t up = a->up_link;
  if (up && !(up & INTERVAL_LINK_FLAG))
    {
      interval *p = interval_at (up);
      set_link (p, link (p, false) != a_number, b_number);
    }
  b->up_link = up;
  set_link (b, !right_side, a_number);
  a->up_link = b_number;
  set_link (a, right_side, t_number);
  int64_t t_total = 0;
  if (t_number)
    {
      interval *t = interval_at (t_number);
      t->up_link = a_number;
      t_total = t->total_length;
    }
  a->total_length = old_total - b->total_length + t_total;
  b->total_length = old_total;
  return b;
}

static interval *
rotate_right (interval *a)
{
  return rotate_up<false> (a);
}

static interval *
rotate_left (interval *a)
{
  return rotate_up<true> (a);
}

// Whether lifting I's child on side RIGHT_SIDE, which side outweighs the
// other by EXCESS, brings the two sides' weights closer.
template <bool right_side>
static bool
rotation_helps (const interval *i, int64_t excess)
{
  const interval *b = child<right_side> (i);
  int64_t n = (i->total_length + child_total<!right_side> (b))
    - (b->total_length + child_total<right_side> (b));
  return std::llabs (n) < excess;
}

// Rotate while that brings the two sides' weights closer.  A rotation
// moves the old root one level down; its subtree is settled before the
// walk goes on with the new root, using an explicit stack of pending roots.
// Which rotation at I would bring its sides' weights closer: 1 right,
// -1 left, 0 none.
//
// A node is left alone while neither side weighs more than twice the
// other: each side then holds at most about two thirds of the node's
// weight, which bounds the depth by a small multiple of the logarithm of
// the text length, and a run of insertions at one place rotates only now
// and then instead of at every level on every insertion.
static inline int
rotation_wanted (const interval *i)
{
  int64_t l = LEFT_TOTAL_LENGTH (i), r = RIGHT_TOTAL_LENGTH (i);
  if (l > 2 * r)
    return rotation_helps<false> (i, l - r) ? 1 : 0;
  if (r > 2 * l)
    return rotation_helps<true> (i, r - l) ? -1 : 0;
  return 0;
}

// Settle I, which wants the rotation WANT, and the subtrees that its
// rotations push down; returns the root of I's slot.
static interval *
balance_with_stack (interval *i, int want)
{
  // The pending roots: a few levels on the machine stack, the rest (for a
  // tree far out of balance) on the heap.
  constexpr int NEAR = 64;
  interval *near[NEAR];
  std::vector<interval *> far;
  int n = 0;
  auto push = [&] (interval *x) {
    if (n < NEAR)
      near[n] = x;
    else
      far.push_back (x);
    n++;
  };
  auto top = [&] () -> interval *& { return n <= NEAR ? near[n - 1] : far.back (); };
  push (i);
  for (;;)
    {
      interval *cur = top ();
      if (want == 0)
        want = rotation_wanted (cur);
      if (want != 0)
        {
          interval *rotated = want > 0 ? rotate_right (cur) : rotate_left (cur);
          want = 0;
          top () = rotated;
          push (cur);
          continue;
        }
      if (n > NEAR)
        far.pop_back ();
      if (--n == 0)
        return cur;
    }
}

interval *
balance_an_interval (interval *i)
{
  int want = rotation_wanted (i);
  if (want == 0)
    return i;
  interval *top = want > 0 ? rotate_right (i) : rotate_left (i);
  // Most often that one rotation settles both nodes it moved; else the
  // one pushed down is settled first, then the one lifted.
  if (int again = rotation_wanted (i))
    balance_with_stack (i, again);
  if (int again = rotation_wanted (top))
    return balance_with_stack (top, again);
  return top;
}

// Rebalance I; when it is a root with an owner, store the new root there.
// A detached node without parent is left alone.
static interval *
balance_possible_root_interval (interval *i)
{
  if (rotation_wanted (i) == 0)
    return i;
  lisp_value owner = Qnil;
  if (interval_has_object (i))
    owner = interval_owner (i);
  else if (!INTERVAL_PARENT (i))
    return i;
  i = balance_an_interval (i);
  if (BUFFERP (owner))
    set_buffer_intervals (XBUFFER (owner), i);
  else if (STRINGP (owner))
    set_string_intervals (owner, i);
  return i;
}

interval *
balance_intervals (interval *tree)
{
  if (!tree)
    return nullptr;
  // Post-order: children first, then the node; a node's slot in its
  // parent is updated by the rotations themselves.
  struct frame
  {
    interval *node;
    bool expanded;
  };
  std::vector<frame> stack;
  stack.push_back ({ tree, false });
  interval *result = tree;
  while (!stack.empty ())
    {
      frame &f = stack.back ();
      if (!f.expanded)
        {
          f.expanded = true;
          interval *n = f.node;
          if (n->right ())
            stack.push_back ({ n->right (), false });
          if (n->left ())
            stack.push_back ({ n->left (), false });
          continue;
        }
      interval *n = f.node;
      stack.pop_back ();
      interval *r = balance_an_interval (n);
      if (n == tree)
        result = r;
    }
  return result;
}

int
interval_tree_depth (interval *tree)
{
  int deepest = 0;
  std::vector<std::pair<interval *, int>> stack;
  if (tree)
    stack.push_back ({ tree, 1 });
  while (!stack.empty ())
    {
      auto [n, d] = stack.back ();
      stack.pop_back ();
      deepest = std::max (deepest, d);
      if (n->left ())
        stack.push_back ({ n->left (), d + 1 });
      if (n->right ())
        stack.push_back ({ n->right (), d + 1 });
    }
  return deepest;
}

// ---- Lookup and neighbours ----

interval *
find_interval (interval *tree, ptrdiff_t position, ptrdiff_t *start)
{
  if (!tree)
    return nullptr;
  ptrdiff_t known_start;
  if (interval *known = recall_interval (tree, position, &known_start))
    {
      if (start)
        *start = known_start;
      return known;
    }
  ptrdiff_t relative = position - interval_start_pos (tree);
  tree = balance_possible_root_interval (tree);
  interval *root = tree;
  for (;;)
    {
      if (relative < LEFT_TOTAL_LENGTH (tree))
        tree = tree->left ();
      else if (tree->right () && relative >= tree->total_length - RIGHT_TOTAL_LENGTH (tree))
        {
          relative -= tree->total_length - RIGHT_TOTAL_LENGTH (tree);
          tree = tree->right ();
        }
      else
        {
          ptrdiff_t found = position - relative + LEFT_TOTAL_LENGTH (tree);
          remember_interval (root, tree, found);
          if (start)
            *start = found;
          return tree;
        }
    }
}

// I's neighbour in text order on side RIGHT_SIDE (the following run for
// the right), or null at that end of the text.
template <bool right_side>
static inline interval *
neighbour (interval *i)
{
  if (interval *n = child<right_side> (i))
    {
      while (child<!right_side> (n))
        n = child<!right_side> (n);
      return n;
    }
  while (!NULL_PARENT (i))
    {
      interval *p = INTERVAL_PARENT (i);
      if (child<!right_side> (p) == i)
        return p;
      i = p;
    }
  return nullptr;
}

static interval *
neighbour_after (interval *i)
{
  return neighbour<true> (i);
}

interval *
next_interval (interval *i, ptrdiff_t *start)
{
  if (!i)
    return nullptr;
  if (start)
    *start += LENGTH (i);
  return neighbour<true> (i);
}

interval *
previous_interval (interval *i, ptrdiff_t *start)
{
  if (!i)
    return nullptr;
  i = neighbour<false> (i);
  if (i && start)
    *start -= LENGTH (i);
  return i;
}

ptrdiff_t
interval_start (const interval *i)
{
  int64_t pos = LEFT_TOTAL_LENGTH (i);
  while (!NULL_PARENT (i))
    {
      const interval *p = INTERVAL_PARENT (i);
      if (p->right () == i)
        pos += p->total_length - i->total_length;
      i = p;
    }
  return interval_start_pos (i) + pos;
}

// I's parent, *START going from I's start to the parent's.
static interval *
parent_with_start (interval *i, ptrdiff_t *start)
{
  interval *p = INTERVAL_PARENT (i);
  ptrdiff_t subtree_start = *start - LEFT_TOTAL_LENGTH (i);
  *start = p->left () == i ? subtree_start + i->total_length : subtree_start - LENGTH (p);
  return p;
}

interval *
update_interval (interval *i, ptrdiff_t *start, ptrdiff_t pos)
{
  if (!i)
    return nullptr;
  for (;;)
    {
      ptrdiff_t s = *start;
      if (pos < s)
        {
          if (pos >= s - LEFT_TOTAL_LENGTH (i))
            {
              *start = s - LEFT_TOTAL_LENGTH (i) + LEFT_TOTAL_LENGTH (i->left ());
              i = i->left ();
            }
          else if (NULL_PARENT (i))
            error ("Point before start of properties");
          else
            i = parent_with_start (i, start);
          continue;
        }
      ptrdiff_t last = s + LENGTH (i);
      if (pos >= last)
        {
          if (pos < last + RIGHT_TOTAL_LENGTH (i))
            {
              *start = last + LEFT_TOTAL_LENGTH (i->right ());
              i = i->right ();
            }
          else if (NULL_PARENT (i))
            error ("Point %td after end of properties", pos);
          else
            i = parent_with_start (i, start);
          continue;
        }
      return i;
    }
}

void
traverse_intervals (interval *tree, ptrdiff_t position,
                    void (*fn) (interval *, ptrdiff_t, void *), void *arg)
{
  std::vector<interval *> stack;
  interval *i = tree;
  while (i || !stack.empty ())
    {
      while (i)
        {
          stack.push_back (i);
          i = i->left ();
        }
      i = stack.back ();
      stack.pop_back ();
      ptrdiff_t start = position;
      position += LENGTH (i);
      interval *right = i->right ();
      fn (i, start, arg);
      i = right;
    }
}

void
traverse_intervals_noorder (interval *tree, void (*fn) (interval *, void *), void *arg)
{
  std::vector<interval *> stack;
  if (tree)
    stack.push_back (tree);
  while (!stack.empty ())
    {
      interval *i = stack.back ();
      stack.pop_back ();
      interval *l = i->left (), *r = i->right ();
      fn (i, arg);
      if (r)
        stack.push_back (r);
      if (l)
        stack.push_back (l);
    }
}

// ---- Splitting, merging, removing ----

// Hang LEAF, a node without children, with LENGTH characters, next to AT
// on side RIGHT_SIDE: as that child of AT when there is none, else at the
// near end of that child's subtree, the place LEAF takes in text order.
// The nodes on the way down carry the new length; they are then
// rebalanced from the leaf up, each subtree before its parent's (a
// rotation keeps a node's place in its parent, so the walk goes on from
// the parent read before it).  AT's own total is the caller's business.
// ---- Deferred settling ----

// A split about to be followed by another right next to it (a property
// change of a range inside one run) may leave the path of the leaf it
// hung unsettled: the second leaf hangs under the first, and one walk up
// settles both paths.  The deferred leaf is forgotten with any other
// change to a tree; until then the tree is whole, only less balanced.
namespace
{
struct
{
  interval *leaf;
  uint64_t epoch;
} deferred;
}

// The deferred leaf, if still valid; it is forgotten either way.
static interval *
take_deferred_leaf (void)
{
  interval *leaf = deferred.epoch == tree_epoch ? deferred.leaf : nullptr;
  deferred.leaf = nullptr;
  return leaf;
}

// Whether ROOT is still the tree of the owner it names: Lisp run since a
// leaf was deferred may have dropped the tree (killing the buffer, say).
static bool
tree_still_owned (const interval *root)
{
  if (!interval_has_object (root))
    return false;
  lisp_value owner = interval_owner (root);
  if (BUFFERP (owner))
    return BUFFER_LIVE_P (XBUFFER (owner)) && buffer_intervals (XBUFFER (owner)) == root;
  return STRINGP (owner) && string_intervals (owner) == root;
}

// Rotate where wanted from X up to its root, each subtree before its
// parent; the root is rebalanced too while its owner still holds it.
static void
settle_path (interval *x)
{
  for (;;)
    {
      interval *parent = INTERVAL_PARENT (x);
      if (!parent)
        {
          if (tree_still_owned (x))
            balance_possible_root_interval (x);
          return;
        }
      if (rotation_wanted (x) != 0)
        balance_an_interval (x);
      x = parent;
    }
}

// ---- The last path down ----

// Text marked from one end to the other cuts the same run again and
// again, each cut hanging its leaves right after the last ones: the walk
// down to the new leaf's place follows the path of the walk before it,
// one node longer.  That path is kept, with how much weight each of its
// nodes can still take before the lift of its child is weighed: the nodes
// far from any lift then only add the new weight, read from an array
// instead of by one link after another.  The path holds while no tree has
// changed since the walk that left it (the epoch says so), apart from a
// node of the cut taking over the place of the node above it.
namespace
{
struct path_step
{
  interval *node;
  // How much more weight the node's child on the way down can take
  // before its lift is weighed (negative: it is weighed now).
  int64_t room;
};
struct
{
  // From the first node below the hanging point to the bottom, each
  // one's child on the way down the next.
  std::vector<path_step> steps;
  size_t count;
  bool right_side;
  uint64_t epoch;
} last_path;
}

// Whether no tree has changed since the last walk down left its path.
static bool
last_path_whole (void)
{
  return last_path.epoch == tree_epoch;
}

// Hang LEAF, whose total is set (it may carry a leaf child already), next
// to AT on side RIGHT_SIDE, as hang_leaf_next_to does, but rebalancing on
// the way down instead of on a second walk up: before a node takes the
// new weight, its child on the path is lifted into its place while one
// side would then outweigh the other twice over and the lift brings them
// closer.  The nodes above AT keep their totals; AT's own balance is the
// caller's business.  PATH_KNOWN: no tree has changed since the last walk
// down, except that AT may have taken the place of the node it left from.
template <bool right_side>
static void
hang_leaf_balanced (interval *at, interval *leaf, bool path_known)
{
  constexpr bool down = !right_side;    // the way to LEAF's place
  trees_changed ();
  int64_t length = leaf->total_length;
  interval *parent = at;
  // Each step reads a node's total once and carries it down with the
  // child found on the way: the path is long and its nodes are many.  The
  // links are followed by number, a number other than 0 always naming a
  // node, and through a copy of the block table's address, which no store
  // here can change.
  interval **blocks = interval_blocks;
  auto node = [blocks] (uint32_t number) {
    char *block = reinterpret_cast<char *> (blocks[number >> INTERVAL_BLOCK_WORD_SHIFT]);
    auto *i = reinterpret_cast<interval *> (
      block + (size_t (number & (INTERVAL_BLOCK_WORDS - 1)) << INTERVAL_WORD_SHIFT));
    if (!i)
      __builtin_unreachable ();
    return i;
  };
  auto link = [] (const interval *i, bool right) {
    return right ? i->right_link : i->left_link & ~INTERVAL_LINK_FLAG;
  };
  auto total_of = [&] (const interval *i, bool right) -> int64_t {
    uint32_t n = link (i, right);
    return n ? int64_t (node (n)->total_length) : 0;
  };
  // The room of P whose child on the way down weighs C_TOTAL: twice the
  // other child's total less that.
  auto room_of = [&] (const interval *p, int64_t c_total) {
    return 2 * total_of (p, !down) - c_total;
  };
  // The nodes that end on the path are written to PATH[0, W), never ahead
  // of the one being read: a lift drops a node from the path.
  std::vector<path_step> &store = last_path.steps;
  path_step *path = store.data ();
  size_t w = 0;
  auto record = [&] (interval *x, int64_t room) {
    if (w == store.size ())
      {
        store.resize (std::max<size_t> (64, 2 * w));
        path = store.data ();
      }
    path[w++] = { x, room };
  };
  interval *p = child<right_side> (at);
  int64_t p_total = p ? int64_t (p->total_length) : 0;
  // Lift C, P's child on the way down, into P's place while one side
  // would outweigh the other twice over and the lift brings them closer;
  // C is then the next node down from the lifted one.
  auto settle_step = [&] (interval *&c, int64_t &c_total, auto next_down) {
    while (c)
      {
        int64_t heavy = c_total + length, light = total_of (p, !down);
        if (heavy <= 2 * light)
          return;
        // The two sides after the lift: P with its other child and C's
        // inner one, against C's outer one, which takes LEAF.
        int64_t n = (p_total - c_total + total_of (c, !down)) - (total_of (c, down) + length);
        if (std::llabs (n) >= heavy - light)
          return;
        p = rotate_up<down> (p);
        c = next_down ();
        c_total = c ? int64_t (c->total_length) : 0;
      }
  };
  size_t count = last_path.count;
  if (p && path_known && last_path.right_side == right_side && count && path[0].node == p)
    {
      // The way down is known: its nodes come from the array, the first
      // ones far from any lift only taking the new weight.
      size_t r = 0;
      for (; r + 1 < count && path[r].room >= length; r++)
        {
          path[r].node->total_length += length;
          path[r].room -= length;
        }
      w = r;
      p = path[r].node;
      p_total = p->total_length;
      for (;;)
        {
          interval *c = r + 1 < count ? path[r + 1].node : nullptr;
          int64_t c_total = c ? int64_t (c->total_length) : 0;
          settle_step (c, c_total, [&] () {
            r++;
            return r + 1 < count ? path[r + 1].node : nullptr;
          });
          p->total_length = p_total + length;
          parent = p;
          path[w++] = { p, c ? room_of (p, c_total + length) : INT64_MAX };
          if (!c)
            break;
          p = c;
          p_total = c_total;
          r++;
        }
    }
  else
    while (p)
      {
        auto down_of = [&] () -> interval * {
          uint32_t n = link (p, down);
          return n ? node (n) : nullptr;
        };
        interval *c = down_of ();
        int64_t c_total = c ? int64_t (c->total_length) : 0;
        settle_step (c, c_total, down_of);
        p->total_length = p_total + length;
        parent = p;
        record (p, c ? room_of (p, c_total + length) : INT64_MAX);
        p = c;
        p_total = c_total;
      }
  set_interval_parent (leaf, parent);
  if (parent == at)
    set_child<right_side> (at, leaf);
  else
    {
      set_child<down> (parent, leaf);
      path[w - 1].room = room_of (parent, length);
    }
  // LEAF and the children it brought on the way down end the path.
  for (interval *x = leaf; x; x = child<down> (x))
    {
      interval *y = child<down> (x);
      record (x, y ? room_of (x, y->total_length) : INT64_MAX);
    }
  last_path.count = w;
  last_path.right_side = right_side;
  last_path.epoch = tree_epoch;
}

void
settle_deferred_split (void)
{
  if (interval *leaf = take_deferred_leaf ())
    settle_path (leaf);
}

void
forget_deferred_split (void)
{
  deferred.leaf = nullptr;
}

void
forget_remembered_intervals (void)
{
  trees_changed ();
  deferred.leaf = nullptr;
  last_lookup = {};
  last_path.count = 0;
}

// Without SETTLE the path is left as it is.  Returns the node LEAF hangs
// from.
template <bool right_side>
static interval *
hang_leaf_next_to (interval *at, interval *leaf, int64_t length, bool settle)
{
  trees_changed ();
  leaf->total_length = length;
  interval *top = child<right_side> (at);
  interval *p = at;
  if (!top)
    {
      set_interval_parent (leaf, at);
      set_child<right_side> (at, leaf);
    }
  else
    {
      p = top;
      for (;;)
        {
          p->total_length += length;
          interval *next = child<!right_side> (p);
          if (!next)
            break;
          p = next;
        }
      set_interval_parent (leaf, p);
      set_child<!right_side> (p, leaf);
      if (settle)
        for (interval *x = p;;)
          {
            interval *parent = INTERVAL_PARENT (x);
            bool last = x == top;
            if (rotation_wanted (x) != 0)
              balance_an_interval (x);
            if (last)
              break;
            x = parent;
          }
    }
  return p;
}

// Put NEWI, a node without links, in I's place in the tree: I's parent
// (or owner), children and total length pass to NEWI, and I is left
// unlinked.
static void
take_place (interval *newi, interval *i)
{
  trees_changed ();
  // The children move by number, as rotate_up moves links.
  uint32_t new_number = interval_number (newi);
  uint32_t left = i->left_link & ~INTERVAL_LINK_FLAG, right = i->right_link;
  newi->left_link = (newi->left_link & INTERVAL_LINK_FLAG) | left;
  newi->right_link = right;
  if (left)
    interval_at (left)->up_link = new_number;
  if (right)
    interval_at (right)->up_link = new_number;
  newi->total_length = i->total_length;
  if (interval_has_object (i))
    {
      lisp_value owner = interval_owner (i);
      if (BUFFERP (owner))
        set_buffer_intervals (XBUFFER (owner), newi);
      else if (STRINGP (owner))
        set_string_intervals (owner, newi);
      else
        set_interval_object (newi, owner);
    }
  else
    {
      interval *p = INTERVAL_PARENT (i);
      set_interval_parent (newi, p);
      if (p)
        replace_child (p, i, newi);
    }
  i->set_left (nullptr);
  i->set_right (nullptr);
  set_interval_parent (i, nullptr);
}

// Split I's own text between I and NEWI, NEWI taking NEW_LENGTH
// characters on side RIGHT_SIDE of what I keeps.  The larger piece keeps
// I's place in the tree and the smaller one hangs as a leaf next to it:
// a run cut up in order, as by marking text from left to right, then
// adds leaves at the edge of the tree instead of pushing every earlier
// node one level down and rotating at every level to lift them back.
template <bool right_side>
static void
hang_split_node (interval *i, interval *newi, int64_t new_length, bool settle)
{
  interval *pending = take_deferred_leaf ();
  trees_changed ();
  int64_t kept = LENGTH (i) - new_length;
  interval *place = i;
  // The root of a tree still being built, with neither parent nor owner,
  // stays the root: its builder holds it as such.
  bool detached_root = !interval_has_object (i) && !INTERVAL_PARENT (i);
  settle = settle || detached_root;
  interval *leaf = newi, *under;
  if (new_length <= kept || detached_root)
    under = hang_leaf_next_to<right_side> (i, newi, new_length, settle);
  else
    {
      int64_t total = i->total_length;
      take_place (newi, i);
      under = hang_leaf_next_to<!right_side> (newi, i, kept, settle);
      newi->total_length = total;
      place = newi;
      leaf = i;
    }
  // A pending leaf right above the new one: the walk just made (or the
  // one deferred now) covers its path below PLACE, and the path from
  // PLACE up is settled here.  Any other pending leaf is settled on its
  // own.
  if (pending && pending == under)
    {
      if (settle)
        settle_path (place);
    }
  else if (pending)
    settle_path (pending);
  if (!settle)
    deferred = { leaf, tree_epoch };
  else
    balance_possible_root_interval (place);
}

interval *
split_interval_right (interval *i, ptrdiff_t offset, bool settle)
{
  interval *newi = make_interval ();
  hang_split_node<true> (i, newi, LENGTH (i) - offset, settle);
  return newi;
}

// A change inside one run cuts it in three at once: the largest piece
// keeps I's place and the others hang beside it, those on one side as a
// leaf and its child, so that the whole cut walks down once, rebalancing
// as it goes, instead of two splits each walking down and back up.  The
// middle piece is that leaf, the outer one its child on the far side:
// the side toward the rest of the run stays free for the next cut, where
// text marked in order puts it.
interval *
split_interval_three (interval *i, ptrdiff_t left_length, ptrdiff_t mid_length,
                      interval **rest)
{
  int64_t right_length = LENGTH (i) - left_length - mid_length;
  eassert (left_length > 0 && mid_length > 0 && right_length > 0);
  settle_deferred_split ();
  bool path_known = last_path_whole ();
  interval *mid = make_interval (), *right = make_interval ();
  trees_changed ();
  // The root of a tree still being built stays the root (see
  // hang_split_node).
  bool detached_root = !interval_has_object (i) && !INTERVAL_PARENT (i);
  // Hang CHILD (of LENGTH characters, no links) under the new leaf
  // PARENT on side RIGHT_SIDE.
  auto hang_under = [] (interval *parent, interval *child, int64_t length, bool right_side) {
    child->total_length = length;
    set_interval_parent (child, parent);
    if (right_side)
      parent->set_right (child);
    else
      parent->set_left (child);
  };
  // Only the nodes from the new leaves up to the one in I's place change
  // weight, so only they are rebalanced, on the way down.
  if (detached_root || (left_length >= mid_length && left_length >= right_length))
    {
      hang_under (mid, right, right_length, true);
      mid->total_length = mid_length + right_length;
      hang_leaf_balanced<true> (i, mid, path_known);
      balance_possible_root_interval (i);
    }
  else if (right_length >= mid_length)
    {
      take_place (right, i);
      hang_under (mid, i, left_length, false);
      mid->total_length = left_length + mid_length;
      hang_leaf_balanced<false> (right, mid, path_known);
      balance_possible_root_interval (right);
    }
  else
    {
      take_place (mid, i);
      i->total_length = left_length;
      hang_leaf_balanced<false> (mid, i, path_known);
      right->total_length = right_length;
      hang_leaf_balanced<true> (mid, right, false);
      balance_possible_root_interval (mid);
    }
  *rest = right;
  return mid;
}

interval *
split_interval_left (interval *i, ptrdiff_t offset)
{
  interval *newi = make_interval ();
  hang_split_node<false> (i, newi, offset, true);
  return newi;
}

// The subtree that replaces I (of own length 0) in its parent.
static interval *
delete_node (interval *i)
{
  if (!i->left ())
    return i->right ();
  if (!i->right ())
    return i->left ();
  interval *migrate = i->left (), *t = i->right ();
  int64_t migrate_amt = migrate->total_length;
  while (t->left ())
    {
      t->total_length += migrate_amt;
      t = t->left ();
    }
  t->set_left (migrate);
  set_interval_parent (migrate, t);
  t->total_length += migrate_amt;
  return i->right ();
}

void
delete_interval (interval *i)
{
  trees_changed ();
  eassert (LENGTH (i) == 0);
  if (ROOT_INTERVAL_P (i))
    {
      if (!interval_has_object (i))
        tolva_abort ();
      lisp_value owner = interval_owner (i);
      interval *repl = delete_node (i);
      if (BUFFERP (owner))
        set_buffer_intervals (XBUFFER (owner), repl);
      else if (STRINGP (owner))
        set_string_intervals (owner, repl);
      else
        tolva_abort ();
      return;
    }
  interval *parent = INTERVAL_PARENT (i);
  interval *repl = delete_node (i);
  replace_child (parent, i, repl);
  if (repl)
    set_interval_parent (repl, parent);
}

// Give I's text to its neighbour on side RIGHT_SIDE and delete I;
// returns that neighbour.
template <bool right_side>
static interval *
merge_into_neighbour (interval *i)
{
  trees_changed ();
  int64_t absorb = LENGTH (i);
  if (interval *n = child<right_side> (i))
    {
      while (child<!right_side> (n))
        {
          n->total_length += absorb;
          n = child<!right_side> (n);
        }
      n->total_length += absorb;
      delete_interval (i);
      return n;
    }
  i->total_length -= absorb;
  interval *n = i;
  while (!NULL_PARENT (n))
    {
      interval *p = INTERVAL_PARENT (n);
      if (child<!right_side> (p) == n)
        {
          delete_interval (i);
          return p;
        }
      n = p;
      n->total_length -= absorb;
    }
  tolva_abort ();
}

interval *
merge_interval_left (interval *i)
{
  return merge_into_neighbour<false> (i);
}

interval *
merge_interval_right (interval *i)
{
  return merge_into_neighbour<true> (i);
}

// ---- Properties of nodes ----

// Property lists of runs are never changed in place (see textprop.cpp), so
// runs with the same properties share one list.
void
copy_properties (interval *source, interval *target)
{
  target->plist = source->plist;
}

// Add to TARGET each property of SOURCE that TARGET lacks.
static void
merge_properties (interval *source, interval *target)
{
  if (NILP (source->plist) && NILP (target->plist))
    return;
  lisp_value o = source->plist;
  while (CONSP (o))
    {
      lisp_value sym = XCAR (o);
      o = XCDR (o);
      CHECK_CONS (o);
      lisp_value val = target->plist;
      while (CONSP (val) && !EQ (XCAR (val), sym))
        {
          val = XCDR (val);
          if (!CONSP (val))
            break;
          val = XCDR (val);
        }
      if (NILP (val))
        target->plist = Fcons (sym, Fcons (XCAR (o), target->plist));
      o = XCDR (o);
    }
}

static bool
default_interval_p (const interval *i)
{
  return !i || NILP (i->plist);
}

bool
intervals_equal_1 (interval *i0, interval *i1, bool use_equal)
{
  if (default_interval_p (i0) && default_interval_p (i1))
    return true;
  if (default_interval_p (i0) || default_interval_p (i1))
    return false;
  lisp_value i0_cdr = i0->plist, i1_cdr = i1->plist;
  while (CONSP (i0_cdr))
    {
      lisp_value sym = XCAR (i0_cdr);
      i0_cdr = XCDR (i0_cdr);
      if (!CONSP (i0_cdr))
        return false;
      lisp_value i1_val = i1->plist;
      while (CONSP (i1_val) && !EQ (XCAR (i1_val), sym))
        {
          i1_val = XCDR (i1_val);
          if (!CONSP (i1_val))
            return false;
          i1_val = XCDR (i1_val);
        }
      if (!CONSP (i1_val))
        return false;
      i1_val = XCDR (i1_val);
      if (!CONSP (i1_val))
        return false;
      if (use_equal ? NILP (Fequal (XCAR (i1_val), XCAR (i0_cdr)))
          : !EQ (XCAR (i1_val), XCAR (i0_cdr)))
        return false;
      i0_cdr = XCDR (i0_cdr);
      if (!CONSP (i1_cdr))
        return false;
      i1_cdr = XCDR (i1_cdr);
      if (!CONSP (i1_cdr))
        return false;
      i1_cdr = XCDR (i1_cdr);
    }
  return NILP (i1_cdr);
}

bool
intervals_equal (interval *a, interval *b)
{
  return intervals_equal_1 (a, b, false);
}

bool
compare_string_intervals (lisp_value s1, lisp_value s2)
{
  ptrdiff_t pos = 0, end = SCHARS (s1), start1 = 0, start2 = 0;
  interval *i1 = find_interval (string_intervals (s1), 0);
  interval *i2 = find_interval (string_intervals (s2), 0);
  while (pos < end)
    {
      ptrdiff_t len1 = i1 ? start1 + LENGTH (i1) - pos : end - pos;
      ptrdiff_t len2 = i2 ? start2 + LENGTH (i2) - pos : end - pos;
      ptrdiff_t distance = std::min (len1, len2);
      if (!intervals_equal_1 (i1, i2, true))
        return false;
      if (len1 == distance)
        i1 = next_interval (i1, &start1);
      if (len2 == distance)
        i2 = next_interval (i2, &start2);
      pos += distance;
    }
  return true;
}

// ---- Copies ----

// A deep copy of SOURCE's subtree with no owner.
static interval *
reproduce_interval (interval *source)
{
  trees_changed ();
  std::vector<std::pair<interval *, interval *>> stack;
  interval *top = make_interval ();
  stack.push_back ({ source, top });
  while (!stack.empty ())
    {
      auto [s, t] = stack.back ();
      stack.pop_back ();
      t->total_length = s->total_length;
      copy_properties (s, t);
      if (s->left ())
        {
          t->set_left (make_interval ());
          set_interval_parent (t->left (), t);
          stack.push_back ({ s->left (), t->left () });
        }
      if (s->right ())
        {
          t->set_right (make_interval ());
          set_interval_parent (t->right (), t);
          stack.push_back ({ s->right (), t->right () });
        }
    }
  return top;
}

interval *
copy_intervals (interval *tree, ptrdiff_t start, ptrdiff_t length)
{
  trees_changed ();
  if (!tree || length <= 0)
    return nullptr;
  ptrdiff_t i_start;
  interval *i = find_interval (tree, start, &i_start);
  eassert (i && LENGTH (i) > 0);
  if (NILP (i->plist) && start - i_start + 1 + length < LENGTH (i))
    return nullptr;
  interval *newi = make_interval ();
  ptrdiff_t got = LENGTH (i) - (start - i_start);
  newi->total_length = length;
  copy_properties (i, newi);
  interval *t = newi;
  ptrdiff_t prevlen = got;
  while (got < length)
    {
      i = next_interval (i);
      t = split_interval_right (t, prevlen);
      copy_properties (i, t);
      prevlen = LENGTH (i);
      got += prevlen;
    }
  // The copy grew along its right edge: settle every node, not just the
  // root, so that long copies stay shallow.
  return balance_intervals (newi);
}

void
copy_intervals_to_string (lisp_value string, buffer *b, ptrdiff_t position, ptrdiff_t length)
{
  interval *i = copy_intervals (buffer_intervals (b), position, length);
  if (!i)
    return;
  set_string_intervals (string, i);
}

// ---- Trees built whole ----

// The subtree of the N (more than none) runs RUNS, the middle one at its
// top; the node of run K goes to NODES[K].
static interval *
build_subtree (const interval_run *runs, ptrdiff_t n, interval **nodes)
{
  ptrdiff_t mid = n / 2;
  interval *i = make_interval ();
  nodes[mid] = i;
  i->plist = runs[mid].plist;
  int64_t total = runs[mid].length;
  // The child of K runs from RUNS[FIRST] on.  Most trees built whole
  // have a few runs: a lone run is made here rather than by a call.
  auto child = [&] (ptrdiff_t first, ptrdiff_t k) {
    interval *c;
    if (k == 1)
      {
        c = make_interval ();
        nodes[first] = c;
        c->plist = runs[first].plist;
        c->total_length = runs[first].length;
      }
    else
      c = build_subtree (runs + first, k, nodes + first);
    total += c->total_length;
    set_interval_parent (c, i);
    return c;
  };
  if (mid > 0)
    i->set_left (child (0, mid));
  if (n - mid - 1 > 0)
    i->set_right (child (mid + 1, n - mid - 1));
  i->total_length = total;
  return i;
}

void
build_string_intervals (lisp_value string, const interval_run *runs, ptrdiff_t n,
                        interval **nodes)
{
  eassert (!string_intervals (string) && n > 0);
  eassert (!PURE_P (XSTRING (string)));
  interval *root = build_subtree (runs, n, nodes);
  eassert (TOTAL_LENGTH (root) == SCHARS (string));
  set_string_intervals (string, root);
}

// ---- Deletion of text ----

// Remove up to AMOUNT characters from the node of TREE holding relative
// position FROM; returns how many it removed.
static ptrdiff_t
interval_deletion_adjustment (interval *tree, ptrdiff_t from, ptrdiff_t amount)
{
  trees_changed ();
  interval *i = tree;
  while (i)
    {
      if (from < LEFT_TOTAL_LENGTH (i))
        i = i->left ();
      else if (from >= i->total_length - RIGHT_TOTAL_LENGTH (i))
        {
          from -= i->total_length - RIGHT_TOTAL_LENGTH (i);
          i = i->right ();
        }
      else
        break;
    }
  if (!i)
    return 0;
  ptrdiff_t mine = std::min (amount, i->total_length - RIGHT_TOTAL_LENGTH (i) - from);
  for (interval *p = i;; p = INTERVAL_PARENT (p))
    {
      p->total_length -= mine;
      if (p == tree)
        break;
    }
  if (LENGTH (i) == 0)
    delete_interval (i);
  return mine;
}

static void
adjust_intervals_for_deletion (buffer *b, ptrdiff_t start, ptrdiff_t length)
{
  interval *tree = buffer_intervals (b);
  trees_changed ();
  if (length == TOTAL_LENGTH (tree))
    {
      set_buffer_intervals (b, nullptr);
      return;
    }
  if (!tree->left () && !tree->right ())
    {
      tree->total_length -= length;
      return;
    }
  start = std::min<ptrdiff_t> (start, BEG + TOTAL_LENGTH (tree));
  ptrdiff_t left_to_delete = length;
  while (left_to_delete > 0)
    {
      left_to_delete -= interval_deletion_adjustment (tree, start - BEG, left_to_delete);
      tree = buffer_intervals (b);
      if (left_to_delete == tree->total_length)
        {
          set_buffer_intervals (b, nullptr);
          return;
        }
    }
}

// ---- Insertion of text ----

// The lookups below run after the text has changed, while the tree does
// not yet cover it: they must not signal, so malformed lists (dotted,
// circular) simply end where they stop being lists.

static bool
memq_no_signal (lisp_value elt, lisp_value list)
{
  lisp_value tail = list;
  FOR_EACH_TAIL_NOSIGNAL (tail)
    if (EQ (XCAR (tail), elt))
      return true;
  return false;
}

// Whether property S is named by the stickiness value X: X a list holding
// S, or X non-nil and not a list.
static bool
sticky_includes (lisp_value x, lisp_value s)
{
  return CONSP (x) ? memq_no_signal (s, x) : !NILP (x);
}

// S's entry in `text-property-default-nonsticky', or nil.
static lisp_value
default_nonsticky (lisp_value s)
{
  return assq_no_signal (s, Vtext_property_default_nonsticky);
}

// The properties of text inserted between text with PLEFT and text with
// PRIGHT, by the stickiness of each.
static lisp_value
merge_properties_sticky (lisp_value pleft, lisp_value pright)
{
  lisp_value props = Qnil, front = Qnil, rear = Qnil;
  lisp_value lfront = textget (pleft, Qfront_sticky);
  lisp_value lrear = textget (pleft, Qrear_nonsticky);
  lisp_value rfront = textget (pright, Qfront_sticky);
  lisp_value rrear = textget (pright, Qrear_nonsticky);
  bool cat_front_sticky = false;

  for (lisp_value tail1 = pright; CONSP (tail1) && CONSP (XCDR (tail1));
       tail1 = XCDR (XCDR (tail1)))
    {
      lisp_value sym = XCAR (tail1);
      if (EQ (sym, Qrear_nonsticky) || EQ (sym, Qfront_sticky))
        continue;
      lisp_value rval = XCAR (XCDR (tail1));
      lisp_value lcell = plist_cell (pleft, sym);
      lisp_value lval = CONSP (lcell) ? XCAR (lcell) : Qnil;
      lisp_value def = default_nonsticky (sym);
      bool use_left = CONSP (lcell) && !sticky_includes (lrear, sym)
        && !(CONSP (def) && !NILP (XCDR (def)));
      bool use_right = sticky_includes (rfront, sym) || (CONSP (def) && NILP (XCDR (def)));
      if (use_left && use_right)
        {
          if (NILP (lval))
            use_left = false;
          else if (NILP (rval))
            use_right = false;
        }
      if (use_left)
        {
          props = Fcons (lval, Fcons (sym, props));
          if (sticky_includes (lfront, sym))
            front = Fcons (sym, front);
        }
      else if (use_right)
        {
          props = Fcons (rval, Fcons (sym, props));
          if (sticky_includes (rfront, sym))
            front = Fcons (sym, front);
          if (sticky_includes (rrear, sym))
            rear = Fcons (sym, rear);
        }
    }

  for (lisp_value tail2 = pleft; CONSP (tail2) && CONSP (XCDR (tail2));
       tail2 = XCDR (XCDR (tail2)))
    {
      lisp_value sym = XCAR (tail2);
      if (EQ (sym, Qrear_nonsticky) || EQ (sym, Qfront_sticky))
        continue;
      if (CONSP (plist_cell (pright, sym)))
        continue;
      lisp_value lval = XCAR (XCDR (tail2));
      lisp_value def = default_nonsticky (sym);
      if (!sticky_includes (lrear, sym) && !(CONSP (def) && !NILP (XCDR (def))))
        {
          props = Fcons (lval, Fcons (sym, props));
          if (sticky_includes (lfront, sym))
            front = Fcons (sym, front);
        }
      else if (sticky_includes (rfront, sym) || (CONSP (def) && NILP (XCDR (def))))
        {
          front = Fcons (sym, front);
          if (sticky_includes (rrear, sym))
            rear = Fcons (sym, rear);
        }
    }

  props = Fnreverse (props);
  if (!NILP (rear))
    props = Fcons (Qrear_nonsticky, Fcons (Fnreverse (rear), props));
  lisp_value cat = textget (props, Qcategory);
  if (!NILP (cat) && SYMBOLP (cat) && EQ (Fget (cat, Qfront_sticky), Qt))
    cat_front_sticky = true;
  if (!NILP (front) && !cat_front_sticky)
    props = Fcons (Qfront_sticky, Fcons (Fnreverse (front), props));
  return props;
}

// Grow I and each of its ancestors by LENGTH, rebalancing on the way up.
static void
grow_to_root (interval *i, ptrdiff_t length)
{
  trees_changed ();
  for (interval *t = i; t; t = INTERVAL_PARENT (t))
    {
      t->total_length += length;
      t = balance_possible_root_interval (t);
    }
}

static void
adjust_intervals_for_insertion (interval *tree, ptrdiff_t position, ptrdiff_t length)
{
  ptrdiff_t offset = interval_start_pos (tree);
  bool eobp = false;
  if (position >= TOTAL_LENGTH (tree) + offset)
    {
      position = TOTAL_LENGTH (tree) + offset;
      eobp = true;
    }
  ptrdiff_t i_start;
  interval *i = find_interval (tree, position, &i_start);

  if (!(position == i_start || eobp))
    {
      bool split = false;
      if (!NILP (i->plist))
        {
          lisp_value rear = textget (i->plist, Qrear_nonsticky);
          lisp_value front = textget (i->plist, Qfront_sticky);
          if (!NILP (rear) && !CONSP (rear))
            split = true;
          else if (!NILP (front) && !CONSP (front))
            split = false;
          else
            for (lisp_value tail = i->plist; CONSP (tail) && CONSP (XCDR (tail));
                 tail = XCDR (XCDR (tail)))
              {
                lisp_value prop = XCAR (tail);
                if (CONSP (front) && memq_no_signal (prop, front))
                  continue;
                if ((CONSP (rear) && memq_no_signal (prop, rear))
                    || CONSP (default_nonsticky (prop)))
                  {
                    split = true;
                    break;
                  }
              }
        }
      if (!split)
        {
          grow_to_root (i, length);
          return;
        }
      interval *temp = split_interval_right (i, position - i_start);
      copy_properties (i, temp);
      i = temp;
      i_start = position;
    }

  interval *prev;
  ptrdiff_t prev_start = i_start;
  if (position == offset)
    prev = nullptr;
  else if (eobp)
    {
      prev = i;
      i = nullptr;
    }
  else
    prev = previous_interval (i, &prev_start);

  grow_to_root (prev ? prev : i, length);

  interval newi;
  memset (&newi, 0, sizeof newi);
  newi.plist = merge_properties_sticky (prev ? prev->plist : Qnil, i ? i->plist : Qnil);
  if (!prev)
    {
      if (!intervals_equal (i, &newi))
        {
          i = split_interval_left (i, length);
          i->plist = newi.plist;
        }
    }
  else if (!intervals_equal (prev, &newi))
    {
      prev = split_interval_right (prev, position - prev_start);
      prev->plist = newi.plist;
      if (i && intervals_equal (prev, i))
        merge_interval_right (prev);
    }
}

void
offset_intervals (buffer *b, ptrdiff_t start, ptrdiff_t length)
{
  trees_changed ();
  interval *tree = buffer_intervals (b);
  if (!tree || length == 0)
    return;
  if (length > 0)
    adjust_intervals_for_insertion (tree, start, length);
  else
    adjust_intervals_for_deletion (b, start, -length);
}

void
graft_intervals_into_buffer (interval *source, ptrdiff_t position, ptrdiff_t length,
                             buffer *b, bool inherit)
{
  trees_changed ();
  interval *tree = buffer_intervals (b);
  lisp_value buf = make_lisp_buffer (b);
  if (!source)
    {
      if (!inherit && tree && length > 0)
        {
          ptrdiff_t start;
          interval *i = find_interval (tree, position, &start);
          set_text_properties_1 (make_fixnum (position), make_fixnum (position + length), Qnil,
                                 buf, i, start);
        }
      tree = buffer_intervals (b);
      if (tree)
        set_buffer_intervals (b, balance_an_interval (tree));
      return;
    }
  if (BUF_Z (b) - BEG == length)
    {
      interval *t = reproduce_interval (source);
      set_buffer_intervals (b, t);
      return;
    }
  if (!tree)
    tree = create_root_interval (buf);

  ptrdiff_t under_start;
  interval *under = find_interval (tree, position, &under_start);
  interval *over = find_interval (source, interval_start_pos (source));
  if (position > under_start)
    {
      interval *before = split_interval_left (under, position - under_start);
      copy_properties (under, before);
    }
  ptrdiff_t over_used = 0;
  while (over)
    {
      interval *t;
      if (LENGTH (over) - over_used < LENGTH (under))
        {
          t = split_interval_left (under, LENGTH (over) - over_used);
          copy_properties (under, t);
        }
      else
        t = under;
      if (inherit)
        merge_properties (over, t);
      else
        copy_properties (over, t);
      if (LENGTH (t) == LENGTH (over) - over_used)
        {
          over = next_interval (over);
          over_used = 0;
        }
      else
        over_used += LENGTH (t);
      under = next_interval (t);
    }
  set_buffer_intervals (b, balance_an_interval (buffer_intervals (b)));
}

// ---- Unibyte and multibyte ----

void
set_intervals_multibyte (bool multi)
{
  trees_changed ();
  buffer *b = current_buffer;
  interval *tree = buffer_intervals (b);
  if (!tree)
    return;
  struct frame
  {
    interval *i;
    ptrdiff_t start, start_byte, end, end_byte;
    bool expanded;
  };
  std::vector<frame> stack;
  stack.push_back ({ tree, BEG, BEG_BYTE, Z (), Z_BYTE (), false });
  while (!stack.empty ())
    {
      frame f = stack.back ();
      interval *i = f.i;
      if (f.expanded)
        {
          stack.pop_back ();
          // The node's own run vanished by rounding: it takes a child's
          // properties and that child goes.
          if (LEFT_TOTAL_LENGTH (i) + RIGHT_TOTAL_LENGTH (i) >= TOTAL_LENGTH (i))
            {
              interval *c = i->left () ? i->left () : i->right ();
              if (c && !c->left () && !c->right ())
                {
                  i->plist = c->plist;
                  c->total_length = 0;
                  delete_interval (c);
                }
              else
                // A child with children of its own cannot give up its
                // run that way; the node's run is empty, so it goes.
                delete_interval (i);
            }
          continue;
        }
      stack.back ().expanded = true;
      i->total_length = multi ? f.end - f.start : f.end_byte - f.start_byte;
      if (i->total_length == 0)
        {
          stack.pop_back ();
          i->set_left (nullptr);
          i->set_right (nullptr);
          delete_interval (i);
          continue;
        }
      if (i->right ())
        {
          ptrdiff_t rstart, rstart_byte;
          if (multi)
            {
              rstart_byte = advance_to_char_boundary (f.end_byte - RIGHT_TOTAL_LENGTH (i));
              rstart = buf_bytepos_to_charpos (b, rstart_byte);
            }
          else
            {
              rstart = f.end - RIGHT_TOTAL_LENGTH (i);
              rstart_byte = buf_charpos_to_bytepos (b, rstart);
            }
          stack.push_back ({ i->right (), rstart, rstart_byte, f.end, f.end_byte, false });
        }
      if (i->left ())
        {
          ptrdiff_t lend, lend_byte;
          if (multi)
            {
              lend_byte = advance_to_char_boundary (f.start_byte + LEFT_TOTAL_LENGTH (i));
              lend = buf_bytepos_to_charpos (b, lend_byte);
            }
          else
            {
              lend = f.start + LEFT_TOTAL_LENGTH (i);
              lend_byte = buf_charpos_to_bytepos (b, lend);
            }
          stack.push_back ({ i->left (), f.start, f.start_byte, lend, lend_byte, false });
        }
    }
}
