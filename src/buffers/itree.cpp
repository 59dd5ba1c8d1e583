// The overlay tree: an augmented red-black tree with lazy offsets (see
// itree.h).  Every walk applies pending offsets top-down to each node it
// passes, so the fields of a node it returns are current.

#include "buffers/itree.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <functional>
#include <memory>

#include <sys/mman.h>

#if defined __SANITIZE_ADDRESS__
#include <sanitizer/asan_interface.h>
// A free node is poisoned, so that a use after the collector freed its
// overlay is caught as it would be with malloc.
#define POISON_RANGE(p, size) ASAN_POISON_MEMORY_REGION ((p), (size))
#define UNPOISON_RANGE(p, size) ASAN_UNPOISON_MEMORY_REGION ((p), (size))
#else
#define POISON_RANGE(p, size) ((void) (p), (void) (size))
#define UNPOISON_RANGE(p, size) ((void) (p), (void) (size))
#endif
#define POISON_NODE(n) POISON_RANGE ((n), sizeof (itree_node))
#define UNPOISON_NODE(n) UNPOISON_RANGE ((n), sizeof (itree_node))

// The limit of a missing child: below every position.
constexpr ptrdiff_t NO_LIMIT = PTRDIFF_MIN;

// ---- Work stacks ----

// A growable stack of nodes: a small array inside the object first, then
// xmalloc'ed memory freed by its scope (a Lisp signal from an allocation
// unwinds through it).  Edits run on every keystroke, so the usual walk
// must not allocate.
class node_stack
{
public:
  node_stack () = default;
  ~node_stack ()
  {
    if (items_ != inline_)
      xfree (items_);
  }
  node_stack (const node_stack &) = delete;
  node_stack &operator= (const node_stack &) = delete;

  void push (itree_node *n)
  {
    if (n_ == cap_)
      grow ();
    items_[n_++] = n;
  }
  itree_node *pop (void) { return items_[--n_]; }
  bool empty (void) const { return n_ == 0; }
  ptrdiff_t size (void) const { return n_; }
  itree_node *operator[] (ptrdiff_t i) const { return items_[i]; }

private:
  void grow (void)
  {
    auto *bigger = static_cast<itree_node **> (xnmalloc (2 * cap_, sizeof *items_));
    std::copy_n (items_, n_, bigger);
    if (items_ != inline_)
      xfree (items_);
    items_ = bigger;
    cap_ *= 2;
  }

  // The nodes an edit moves as a whole or leaves empty are those at its
  // position: seldom more than a few.
  static constexpr ptrdiff_t INLINE_NODES = 16;
  itree_node *inline_[INLINE_NODES];
  itree_node **items_ = inline_;
  ptrdiff_t n_ = 0;
  ptrdiff_t cap_ = INLINE_NODES;
};

// ---- Trees and nodes ----

static void
drop_guide (itree_tree *tree)
{
  xfree (tree->guide);
  tree->guide = nullptr;
  tree->guide_nodes = 0;
  tree->guide_age = 0;
}

itree_tree *
itree_create (void)
{
  auto *tree = static_cast<itree_tree *> (xmalloc (sizeof (itree_tree)));
  tree->guide = nullptr;
  itree_clear (tree);
  return tree;
}

void
itree_clear (itree_tree *tree)
{
  tree->root = nullptr;
  tree->otick = 1;
  tree->size = 0;
  tree->unplaced = 0;
  tree->hooks_possible = false;
  drop_guide (tree);
}

void
itree_destroy (itree_tree *tree)
{
  eassert (!tree->root);
  drop_guide (tree);
  xfree (tree);
}

// ---- Node memory ----

// A node's block is found from its address: blocks are aligned to their
// size.  Each block keeps its own free nodes; the blocks with room are
// chained, and a block whose nodes are all free goes back to the system
// unless it is the last with room.  Dense blocks matter for edits: a walk
// visits some thirty nodes, each a cache miss unless its neighbours in
// the buffer share its lines and pages (malloc puts its headers and
// everything else allocated meanwhile between nodes).  Blocks are large
// (21844 nodes) because an edit computes where nodes lie from where their
// neighbours in order lie (see `guided_address'), which fails where a
// block ends.
constexpr size_t NODE_BLOCK_BYTES = size_t (1) << 21;

struct node_block
{
  node_block *prev, *next;   // among the blocks with room
  itree_node *free;          // freed nodes, chained through their `left'
  int32_t live;              // nodes handed out and not freed
  int32_t fresh;             // nodes never handed out start here
};

// The nodes follow the header, at the first multiple of the node's size:
// a node's hot part (its first 64 bytes) then straddles two cache lines
// no more often than the size forces.
constexpr size_t NODE_BLOCK_START
  = (sizeof (node_block) + sizeof (itree_node) - 1) / sizeof (itree_node) * sizeof (itree_node);
constexpr int32_t NODE_BLOCK_NODES
  = int32_t ((NODE_BLOCK_BYTES - NODE_BLOCK_START) / sizeof (itree_node));
static_assert (NODE_BLOCK_NODES > 1);

static node_block *blocks_with_room;

static inline node_block *
block_of (itree_node *node)
{
  return reinterpret_cast<node_block *> (reinterpret_cast<uintptr_t> (node)
                                         & ~uintptr_t (NODE_BLOCK_BYTES - 1));
}

static inline itree_node *
block_node (node_block *b, int32_t i)
{
  return reinterpret_cast<itree_node *> (reinterpret_cast<char *> (b) + NODE_BLOCK_START
                                         + size_t (i) * sizeof (itree_node));
}

static void
link_block (node_block *b)
{
  b->prev = nullptr;
  b->next = blocks_with_room;
  if (b->next)
    b->next->prev = b;
  blocks_with_room = b;
}

static void
unlink_block (node_block *b)
{
  if (b->prev)
    b->prev->next = b->next;
  else
    blocks_with_room = b->next;
  if (b->next)
    b->next->prev = b->prev;
  b->prev = b->next = nullptr;
}

// A block of its own mapping, aligned by trimming a mapping of twice the
// size; null when out of memory.  Not from malloc, whose heap is advised
// to use huge pages: its padding for the alignment and the block's first
// node would each make a whole huge page resident.  The first block's
// pages are touched only as nodes are handed out, so that a few overlays
// cost a few pages; needing another means many overlays, whose edits
// then miss the address cache less with huge pages.
static node_block *
map_block (void)
{
  static bool mapped_before;
  size_t bytes = 2 * NODE_BLOCK_BYTES;
  void *raw = mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED)
    return nullptr;
  uintptr_t start = reinterpret_cast<uintptr_t> (raw);
  uintptr_t aligned = (start + NODE_BLOCK_BYTES - 1) & ~uintptr_t (NODE_BLOCK_BYTES - 1);
  uintptr_t end = aligned + NODE_BLOCK_BYTES;
  if (aligned > start)
    munmap (raw, aligned - start);
  if (start + bytes > end)
    munmap (reinterpret_cast<void *> (end), start + bytes - end);
#if defined MADV_HUGEPAGE && defined MADV_NOHUGEPAGE
  madvise (reinterpret_cast<void *> (aligned), NODE_BLOCK_BYTES,
           mapped_before ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
#endif
  mapped_before = true;
  return reinterpret_cast<node_block *> (aligned);
}

itree_node *
itree_node_alloc (void)
{
  node_block *b = blocks_with_room;
  if (!b)
    {
      b = map_block ();
      if (!b)
        memory_full (NODE_BLOCK_BYTES);
      b->free = nullptr;
      b->live = b->fresh = 0;
      link_block (b);
      POISON_RANGE (block_node (b, 0), NODE_BLOCK_NODES * sizeof (itree_node));
    }
  itree_node *node;
  if (b->free)
    {
      node = b->free;
      UNPOISON_NODE (node);
      b->free = node->left;
    }
  else
    {
      node = block_node (b, b->fresh++);
      UNPOISON_NODE (node);
    }
  if (++b->live == NODE_BLOCK_NODES)
    unlink_block (b);
  return node;
}

void
itree_node_free (itree_node *node)
{
  if (!node || pdumper_object_p (node))
    return;
  node_block *b = block_of (node);
  eassert (b->live > 0);
  if (b->live == NODE_BLOCK_NODES)
    link_block (b);
  node->left = b->free;
  b->free = node;
  POISON_NODE (node);
  if (--b->live == 0 && (b->prev || b->next))
    {
      unlink_block (b);
      UNPOISON_RANGE (block_node (b, 0), NODE_BLOCK_NODES * sizeof (itree_node));
      munmap (b, NODE_BLOCK_BYTES);
    }
}

// What a gap walk reads of a node comes first, in eight words: at most
// two cache lines, whatever the allocator's alignment.
static_assert (offsetof (itree_node, parent) == 8 * sizeof (ptrdiff_t));
static_assert (sizeof (itree_node) == 12 * sizeof (ptrdiff_t));

void
itree_node_init (itree_node *node, bool front_advance, bool rear_advance, lisp_value data)
{
  node->parent = node->left = node->right = nullptr;
  node->begin = node->end = -1;
  node->left_limit = node->right_limit = NO_LIMIT;
  node->left_offset = node->right_offset = 0;
  node->otick = 0;
  node->data = data;
  node->red = false;
  node->rear_advance = rear_advance;
  node->front_advance = front_advance;
  node->guide_entry = false;
}

// Mirrored operations are written once, for a side: RIGHT_SIDE true means
// the right one of a node's left/right pair of fields.

template <bool right_side, typename field>
static inline field &
side (field &left, field &right)
{
  if constexpr (right_side)
    return right;
  else
    return left;
}

template <bool right_side>
static inline auto &
child (itree_node *n)
{
  return side<right_side> (n->left, n->right);
}

// The largest end in the subtree N, in N's terms.
static inline ptrdiff_t
subtree_limit (const itree_node *n)
{
  return std::max ({ n->end, n->left_limit, n->right_limit });
}

// Move the subtree N by OFF: N's own fields now, its children's subtrees
// through their pending offsets.
static inline void
shift_subtree (itree_node *n, ptrdiff_t off)
{
  n->begin += off;
  n->end += off;
  if (n->left)
    {
      n->left_limit += off;
      n->left_offset += off;
    }
  if (n->right)
    {
      n->right_limit += off;
      n->right_offset += off;
    }
}

// Bring N's child on RIGHT_SIDE (present) into N's terms and return it.
template <bool right_side>
static inline itree_node *
descend (itree_node *n)
{
  itree_node *c = child<right_side> (n);
  eassert (c);
  if (ptrdiff_t off = side<right_side> (n->left_offset, n->right_offset))
    {
      shift_subtree (c, off);
      side<right_side> (n->left_offset, n->right_offset) = 0;
    }
  return c;
}

// Bring N (not the root) into its parent's terms.
static inline void
descend_from_parent (itree_node *n)
{
  itree_node *p = n->parent;
  if (n == p->left)
    descend<false> (p);
  else
    descend<true> (p);
}

// Recompute both child limits of N from its children.
static inline void
refresh_limits (itree_node *n)
{
  n->left_limit = n->left ? subtree_limit (n->left) + n->left_offset : NO_LIMIT;
  n->right_limit = n->right ? subtree_limit (n->right) + n->right_offset : NO_LIMIT;
}

// Pass a change of N's subtree limit up to the root, stopping where a
// parent's record of it does not change.  Everything above N is current.
static void
propagate_limit (itree_node *n)
{
  for (itree_node *p; (p = n->parent); n = p)
    {
      eassert ((n == p->left ? p->left_offset : p->right_offset) == 0);
      ptrdiff_t &slot = n == p->left ? p->left_limit : p->right_limit;
      ptrdiff_t limit = subtree_limit (n);
      if (slot == limit)
        break;
      slot = limit;
    }
}

void
itree_validate (itree_tree *tree, itree_node *node)
{
  if (node->otick == tree->otick)
    return;
  if (node->parent)
    {
      itree_validate (tree, node->parent);
      descend_from_parent (node);
    }
  node->otick = tree->otick;
}

ptrdiff_t
itree_node_begin (itree_tree *tree, itree_node *node)
{
  itree_validate (tree, node);
  return node->begin;
}

ptrdiff_t
itree_node_end (itree_tree *tree, itree_node *node)
{
  itree_validate (tree, node);
  return node->end;
}

// ---- Balancing ----

// Put V (possibly null, in U's terms) in U's place under U's parent, which
// holds no pending offset for U.
static void
transplant (itree_tree *tree, itree_node *u, itree_node *v)
{
  if (!u->parent)
    tree->root = v;
  else if (u == u->parent->left)
    u->parent->left = v;
  else
    u->parent->right = v;
  if (v)
    v->parent = u->parent;
}

// Raise X's child on RIGHT_SIDE into X's place.  X's parent, if any, is
// current.  Every link that changes is first cleared of its pending
// offset, so that no subtree changes meaning under a new parent.
template <bool right_side>
static void
rotate (itree_tree *tree, itree_node *x)
{
  if (x->parent)
    descend_from_parent (x);
  itree_node *y = descend<right_side> (x);
  itree_node *inner = child<!right_side> (y);
  if (inner)
    descend<!right_side> (y);
  child<right_side> (x) = inner;
  side<right_side> (x->left_limit, x->right_limit)
    = side<!right_side> (y->left_limit, y->right_limit);
  if (inner)
    inner->parent = x;
  transplant (tree, x, y);
  child<!right_side> (y) = x;
  x->parent = y;
  side<!right_side> (y->left_limit, y->right_limit) = subtree_limit (x);
}

static inline bool red_p (const itree_node *n) { return n && n->red; }

// One rebalancing step above red NODE, whose red parent is its own
// parent's child on RIGHT_SIDE.  Returns the node to look at next.
template <bool right_side>
static itree_node *
insert_fixup_step (itree_tree *tree, itree_node *node)
{
  itree_node *p = node->parent;
  itree_node *g = p->parent;   // a red node is never the root
  itree_node *u = child<!right_side> (g);
  if (red_p (u))
    {
      p->red = u->red = false;
      g->red = true;
      return g;
    }
  if (node == child<!right_side> (p))
    {
      node = p;
      rotate<!right_side> (tree, node);
      p = node->parent;
    }
  p->red = false;
  g->red = true;
  rotate<right_side> (tree, g);
  return node;
}

// Rebalance after NODE came in; the path above it is current.
static void
insert_fixup (itree_tree *tree, itree_node *node)
{
  while (red_p (node->parent))
    {
      itree_node *p = node->parent;
      node = (p == p->parent->left ? insert_fixup_step<false> (tree, node)
              : insert_fixup_step<true> (tree, node));
    }
  tree->root->red = false;
}

// Link NODE (positions set) as a leaf in search order and rebalance.
static void
insert_node (itree_tree *tree, itree_node *node)
{
  eassert (node->begin <= node->end);
  itree_node *parent = nullptr;
  bool right = false;
  for (itree_node *c = tree->root; c;)
    {
      parent = c;
      // Equal begins go left: the later inserted comes first in order.
      right = node->begin > c->begin;
      if (right)
        {
          c->right_limit = std::max (c->right_limit, node->end);
          c = c->right ? descend<true> (c) : nullptr;
        }
      else
        {
          c->left_limit = std::max (c->left_limit, node->end);
          c = c->left ? descend<false> (c) : nullptr;
        }
    }
  if (!parent)
    tree->root = node;
  else if (right)
    parent->right = node;
  else
    parent->left = node;
  node->parent = parent;
  node->left = node->right = nullptr;
  node->left_limit = node->right_limit = NO_LIMIT;
  node->left_offset = node->right_offset = 0;
  node->otick = tree->otick;
  node->red = true;
  tree->size++;
  insert_fixup (tree, node);
}

void
itree_insert (itree_tree *tree, itree_node *node, ptrdiff_t begin, ptrdiff_t end)
{
  eassert (!node->parent && tree->root != node);
  node->begin = begin;
  node->end = end;
  // A node unlinked wholesale (a cleared tree) may still carry the mark.
  node->guide_entry = false;
  insert_node (tree, node);
  tree->unplaced++;
}

// One rebalancing step for X, short of one black node, which is PARENT's
// child on RIGHT_SIDE.  Moves X and PARENT up, or X to the root when done.
template <bool right_side>
static void
remove_fixup_step (itree_tree *tree, itree_node *&x, itree_node *&parent)
{
  itree_node *w = child<!right_side> (parent);
  if (red_p (w))
    {
      w->red = false;
      parent->red = true;
      rotate<!right_side> (tree, parent);
      w = child<!right_side> (parent);
    }
  if (!red_p (w->left) && !red_p (w->right))
    {
      w->red = true;
      x = parent;
      parent = x->parent;
    }
  else
    {
      if (!red_p (child<!right_side> (w)))
        {
          child<right_side> (w)->red = false;
          w->red = true;
          rotate<right_side> (tree, w);
          w = child<!right_side> (parent);
        }
      w->red = parent->red;
      parent->red = false;
      if (child<!right_side> (w))
        child<!right_side> (w)->red = false;
      rotate<!right_side> (tree, parent);
      x = tree->root;
    }
}

// Rebalance after a black node left from under PARENT; the path from
// PARENT to the root is current.
static void
remove_fixup (itree_tree *tree, itree_node *x, itree_node *parent)
{
  while (x != tree->root && !red_p (x))
    {
      if (x == parent->left)
        remove_fixup_step<false> (tree, x, parent);
      else
        remove_fixup_step<true> (tree, x, parent);
    }
  if (x)
    x->red = false;
}

// Unlink NODE, which stays alive and in this tree's keeping (it goes back
// in at once): the guide may go on naming it.
static itree_node *
remove_node (itree_tree *tree, itree_node *node)
{
  eassert (tree->size > 0);
  itree_validate (tree, node);
  // The links that change carry no pending offset: NODE's children and
  // the path down to its successor are brought into NODE's terms first.
  if (node->left)
    descend<false> (node);
  if (node->right)
    descend<true> (node);
  bool removed_red = node->red;
  itree_node *x, *x_parent;
  if (!node->left || !node->right)
    {
      x = node->left ? node->left : node->right;
      x_parent = node->parent;
      transplant (tree, node, x);
    }
  else
    {
      // Splice out the minimum of the right subtree and put it in NODE's
      // place.
      itree_node *y = node->right;
      while (y->left)
        y = descend<false> (y);
      if (y->right)
        descend<true> (y);
      removed_red = y->red;
      x = y->right;
      if (y->parent == node)
        x_parent = y;
      else
        {
          x_parent = y->parent;
          transplant (tree, y, x);
          y->right = node->right;
          y->right->parent = y;
        }
      transplant (tree, node, y);
      y->left = node->left;
      y->left->parent = y;
      y->red = node->red;
    }
  // Every subtree on the path from X_PARENT to the root lost NODE.
  for (itree_node *n = x_parent; n; n = n->parent)
    refresh_limits (n);
  tree->size--;
  if (!removed_red && tree->root)
    remove_fixup (tree, x, x_parent);
  node->parent = node->left = node->right = nullptr;
  node->left_limit = node->right_limit = NO_LIMIT;
  node->left_offset = node->right_offset = 0;
  node->red = false;
  return node;
}

itree_node *
itree_remove (itree_tree *tree, itree_node *node)
{
  // The node may be freed once out: a guide naming it must not outlive it.
  if (node->guide_entry)
    {
      drop_guide (tree);
      node->guide_entry = false;
    }
  return remove_node (tree, node);
}

void
itree_node_set_region (itree_tree *tree, itree_node *node, ptrdiff_t begin, ptrdiff_t end)
{
  itree_validate (tree, node);
  if (begin == node->begin)
    {
      end = std::max (begin, end);
      if (end != node->end)
        {
          node->end = end;
          propagate_limit (node);
        }
      return;
    }
  remove_node (tree, node);
  node->begin = std::min (begin, ptrdiff_t (PTRDIFF_MAX - 1));
  node->end = std::max (node->begin, end);
  insert_node (tree, node);
}

// ---- Edits ----

// The walks below visit, from the root down, only subtrees that hold a
// node reaching POS, which the limits kept in each parent tell without a
// look at the child.  A subtree that lies wholly after the edit gets a
// pending offset in its parent instead of a visit.  Nodes are handled
// before their left subtree, that before the right one; each walk answers
// the limit of its subtree afterwards, for its parent.  The recursion is
// as deep as the tree.

// Start loading the children a walk is about to visit: the right one
// arrives while the left subtree is walked, so that a walk's cache misses
// overlap instead of following one another.
static inline void
prefetch_children (const itree_node *n, bool left, bool right)
{
  if (left)
    __builtin_prefetch (n->left, 1);
  if (right)
    __builtin_prefetch (n->right, 1);
}

constexpr uintptr_t CACHE_LINE = 64;   // x86-64's, and most others'

// Nodes loaded in a burst around where an edit falls in order: before
// it, those whose ranges may contain it (some twenty of 10^5 overlays of
// up to 200 characters in 10^6); after it, a margin for the guess.
constexpr intmax_t WINDOW_BEFORE = 24, WINDOW_AFTER = 8;

// The root of an evenly balanced tree over the nodes [LO, HI) in search
// order; `itree_relayout' builds by it and an edit's guess of its path
// follows it.
static inline intmax_t
middle (intmax_t lo, intmax_t hi)
{
  return lo + (hi - lo) / 2;
}

// Nodes in order between two entries of a tree's guide: the guide of
// 10^5 nodes is 25 KB, and a guess within a stretch of this many nodes
// is off by a few.
constexpr intmax_t GUIDE_STEP = 64;

// The entries of a guide made for NODES nodes.
static inline intmax_t
guide_entries (intmax_t nodes)
{
  return (nodes + GUIDE_STEP - 1) / GUIDE_STEP;
}

// Where the node of rank R in order lay at the last relayout, taking the
// nodes between two guide entries as next to one another in memory (as
// the relayout left them unless a block ends among them, or free nodes
// or other trees' nodes lie among them).
static inline uintptr_t
guided_address (const itree_guide_entry *g, intmax_t r)
{
  return (reinterpret_cast<uintptr_t> (g[r / GUIDE_STEP].node)
          + uintptr_t (r % GUIDE_STEP) * sizeof (itree_node));
}

// Start loading the nodes an edit at POS will pass, as the tree stood at
// the last relayout (see `build_balanced'): the guide gives POS's rank
// among the starts, from which the path down follows by arithmetic, and
// the nodes just before that rank are those that may contain POS.  All
// the loads start together, so the walk costs a couple of memory
// latencies instead of one a level.
static void
prefetch_guided_path (const itree_tree *tree, ptrdiff_t pos)
{
  const itree_guide_entry *g = tree->guide;
  if (!g)
    return;
  intmax_t n = tree->guide_nodes, entries = guide_entries (n);
  auto fraction = [] (ptrdiff_t x, ptrdiff_t lo, ptrdiff_t hi) {
    return hi > lo ? std::clamp ((double (x) - double (lo)) / (double (hi) - double (lo)), 0.0, 1.0)
                   : 0.0;
  };
  // The stretch between two entries that holds POS: guessed from where
  // POS lies between the first and the last, then a few steps.
  intmax_t i = intmax_t (fraction (pos, g[0].begin, g[entries - 1].begin) * double (entries - 1));
  for (int steps = 0; steps < 8 && i > 0 && g[i].begin > pos; steps++)
    i--;
  for (int steps = 0; steps < 8 && i + 1 < entries && g[i + 1].begin <= pos; steps++)
    i++;
  intmax_t stretch = std::min (GUIDE_STEP, n - i * GUIDE_STEP);
  intmax_t rank = i * GUIDE_STEP;
  if (i + 1 < entries)
    rank += intmax_t (fraction (pos, g[i].begin, g[i + 1].begin) * double (stretch - 1));
  for (intmax_t lo = 0, hi = n; lo < hi;)
    {
      intmax_t mid = middle (lo, hi);
      // The walk reads a node's first eight words: at most two lines.
      uintptr_t p = guided_address (g, mid);
      __builtin_prefetch (reinterpret_cast<const void *> (p), 1);
      __builtin_prefetch (reinterpret_cast<const void *> (p + 8 * sizeof (ptrdiff_t) - 1), 1);
      if (rank == mid)
        break;
      if (rank < mid)
        hi = mid;
      else
        lo = mid + 1;
    }
  intmax_t from = std::max<intmax_t> (0, rank - WINDOW_BEFORE);
  intmax_t to = std::min (n, rank + WINDOW_AFTER);
  for (intmax_t r = from; r < to;)
    {
      // Line by line to the end of the window or of the stretch.
      intmax_t end = std::min (to, (r / GUIDE_STEP + 1) * GUIDE_STEP);
      uintptr_t q = guided_address (g, r), last = q + (end - r) * sizeof (itree_node);
      for (q &= ~(CACHE_LINE - 1); q < last; q += CACHE_LINE)
        __builtin_prefetch (reinterpret_cast<const void *> (q), 1);
      r = end;
    }
}

// Count an edit against TREE's guide; once the edits outnumber an eighth
// of the nodes it was made for, read its starts again from the nodes
// (each a walk from the root, on paths mostly shared), so that its guess
// follows the text: a start drifts by about the square root of the edits
// before it, and the guess's window is some thirty nodes wide.  The
// nodes it names are all in the tree.
static void
age_guide (itree_tree *tree)
{
  if (!tree->guide || ++tree->guide_age <= tree->guide_nodes / 8)
    return;
  tree->guide_age = 0;
  for (intmax_t i = 0, entries = guide_entries (tree->guide_nodes); i < entries; i++)
    tree->guide[i].begin = itree_node_begin (tree, tree->guide[i].node);
}

// One walk for both edits.  W says where the edit is (POS), past which a
// node's right subtree moves whole (SHIFT_AFTER), by how much (SHIFT), and
// what becomes of each node visited (VISIT).
template <typename walk>
static ptrdiff_t
gap_walk (walk &w, itree_node *n)
{
  eassert (subtree_limit (n) >= w.pos);
  ptrdiff_t pos = w.pos;
  bool go_left = n->left && n->left_limit >= pos;
  bool go_right = false;
  if (n->right)
    {
      if (n->begin > w.shift_after)
        {
          // Everything to the right starts after the edit: shift it once.
          n->right_offset += w.shift;
          n->right_limit += w.shift;
          w.shifted = true;
        }
      else
        go_right = n->right_limit >= pos;
    }
  prefetch_children (n, go_left, go_right);
  w.visit (n);
  if (go_left)
    n->left_limit = gap_walk (w, descend<false> (n));
  if (go_right)
    n->right_limit = gap_walk (w, descend<true> (n));
  return subtree_limit (n);
}

struct insert_walk
{
  ptrdiff_t pos, shift_after, shift;
  bool before_markers;
  bool shifted;        // a pending offset was added
  node_stack *saved;   // nodes to move as a whole afterwards
  intmax_t at_pos;     // nodes found starting at POS

  void visit (itree_node *n)
  {
    at_pos += n->begin == pos;
    if (!before_markers && n->begin == pos && n->front_advance
        && (n->begin != n->end || n->rear_advance))
      saved->push (n);
    else
      {
        if (n->begin > pos || (before_markers && n->begin >= pos))
          n->begin += shift;
        if (n->end > pos || (n->end == pos && (before_markers || n->rear_advance)))
          n->end += shift;
      }
  }
};

void
itree_insert_gap (itree_tree *tree, ptrdiff_t pos, ptrdiff_t length, bool before_markers)
{
  if (itree_empty_p (tree) || length < 1 || subtree_limit (tree->root) < pos)
    return;

  // Nodes that start at POS and advance there move as a whole: left alone
  // by the walk, then taken out and put back shifted (the last found
  // first), so that the walk never reorders the tree.  An empty one that
  // does not advance at its end stays, so that its start never passes its
  // end.  The walk reaches every node starting at POS: only subtrees that
  // end before POS or start after it are passed over.
  node_stack saved;
  insert_walk w{ pos, pos, length, before_markers, false, &saved, 0 };
  prefetch_guided_path (tree, pos);
  gap_walk (w, tree->root);
  if (w.shifted)
    tree->otick++;

  if (saved.size () == 1 && w.at_pos == 1)
    {
      // The only node starting at POS moves to POS + LENGTH, where no other
      // starts now: its place in order stays, so it moves in place, and
      // the shape the relayout left (which the guide follows) stays too.
      // The walk left the path above it current.
      itree_node *n = saved[0];
      n->begin += length;
      n->end += length;
      propagate_limit (n);
    }
  else
    {
      for (ptrdiff_t i = 0; i < saved.size (); i++)
        remove_node (tree, saved[i]);
      while (!saved.empty ())
        {
          itree_node *n = saved.pop ();
          n->begin += length;
          n->end += length;
          insert_node (tree, n);
        }
    }
  age_guide (tree);
}

struct delete_walk
{
  ptrdiff_t pos, shift_after, shift;
  bool shifted;
  node_stack *empty;   // nodes left empty at POS, when wanted

  void visit (itree_node *n)
  {
    if (n->begin > pos)
      n->begin = std::max (pos, n->begin + shift);
    if (n->end > pos)
      n->end = std::max (pos, n->end + shift);
    if (empty && n->begin == pos && n->end == pos)
      empty->push (n);
  }
};


void
itree_delete_gap (itree_tree *tree, ptrdiff_t pos, ptrdiff_t length,
                  void (*emptied) (itree_node *, void *), void *arg)
{
  if (itree_empty_p (tree) || length < 1 || subtree_limit (tree->root) < pos)
    return;
  // Nodes left empty at POS, reported once the tree is consistent again.
  node_stack empty;
  delete_walk w{ pos, pos + length, -length, false, emptied ? &empty : nullptr };
  prefetch_guided_path (tree, pos);
  gap_walk (w, tree->root);
  if (w.shifted)
    tree->otick++;
  age_guide (tree);
  for (ptrdiff_t i = 0; i < empty.size (); i++)
    emptied (empty[i], arg);
}

// ---- Memory layout ----

// Below this many nodes a tree fits in the caches whatever its layout.
constexpr intmax_t RELAYOUT_MIN = 1024;

bool
itree_relayout_due (const itree_tree *tree)
{
  // A quarter of the tree new since the last time: the sorting is then
  // O(log n) a node inserted.
  return tree->unplaced >= RELAYOUT_MIN && tree->unplaced >= tree->size / 4;
}

// Copy the subtree N into COPY in search order from *NEXT on, with every
// pending offset applied (OFF is what is pending above N), noting in
// ORDER where each copy came from.  The recursion is as deep as the tree.
static void
collect_in_order (itree_node *n, ptrdiff_t off, itree_node *copy, itree_node **order,
                  intmax_t *next)
{
  if (n->left)
    collect_in_order (n->left, off + n->left_offset, copy, order, next);
  intmax_t i = (*next)++;
  order[i] = n;
  copy[i] = *n;
  copy[i].begin += off;
  copy[i].end += off;
  if (n->right)
    collect_in_order (n->right, off + n->right_offset, copy, order, next);
}

struct balanced_build
{
  itree_node *copy;
  int levels;          // of the whole tree
  uint64_t otick;
};

// Link the copies [LO, HI) as an evenly balanced subtree whose root lies
// DEPTH levels down; each copy's links are the numbers of its neighbours
// in COPY (one more than the number, cast to a pointer, so that null
// stays null).  Answer the root's number.  The
// deepest level of a tree of more than one level is red, every other node
// black: the levels of such a tree differ by at most one at the bottom,
// so every path passes the same number of black nodes.
static intmax_t
build_balanced (balanced_build &b, intmax_t lo, intmax_t hi, int depth)
{
  auto number = [] (intmax_t i) { return reinterpret_cast<itree_node *> (uintptr_t (i) + 1); };
  intmax_t mid = middle (lo, hi);
  itree_node &c = b.copy[mid];
  c.left = c.right = nullptr;
  c.left_limit = c.right_limit = NO_LIMIT;
  c.left_offset = c.right_offset = 0;
  if (lo < mid)
    {
      intmax_t l = build_balanced (b, lo, mid, depth + 1);
      c.left = number (l);
      b.copy[l].parent = number (mid);
      c.left_limit = subtree_limit (&b.copy[l]);
    }
  if (mid + 1 < hi)
    {
      intmax_t r = build_balanced (b, mid + 1, hi, depth + 1);
      c.right = number (r);
      b.copy[r].parent = number (mid);
      c.right_limit = subtree_limit (&b.copy[r]);
    }
  c.red = depth > 0 && depth == b.levels - 1;
  c.otick = b.otick;
  return mid;
}

void
itree_relayout (itree_tree *tree, void (*moved) (lisp_value, itree_node *, void *), void *arg)
{
  intmax_t n = tree->size;
  tree->unplaced = 0;
  if (n < 2)
    return;
  // Everything is allocated before anything changes.
  struct deleter
  {
    void operator() (void *p) const { xfree (p); }
  };
  std::unique_ptr<itree_node *[], deleter> order (
    static_cast<itree_node **> (xnmalloc (n, sizeof (itree_node *))));
  std::unique_ptr<itree_node[], deleter> copy (
    static_cast<itree_node *> (xnmalloc (n, sizeof (itree_node))));
  int levels = std::bit_width (uintmax_t (n));
  intmax_t entries = n >= RELAYOUT_MIN ? guide_entries (n) : 0;
  std::unique_ptr<itree_guide_entry[], deleter> guide (
    entries ? static_cast<itree_guide_entry *> (xnmalloc (entries, sizeof (itree_guide_entry)))
            : nullptr);

  intmax_t next = 0;
  collect_in_order (tree->root, 0, copy.get (), order.get (), &next);
  eassert (next == n);
  // A node inside a dump image is never freed: its memory must stay its
  // overlay's.
  for (intmax_t i = 0; i < n; i++)
    if (pdumper_object_p (order[i]))
      return;
  balanced_build b{ copy.get (), levels, tree->otick };
  intmax_t root = build_balanced (b, 0, n, 0);
  for (intmax_t i = 0; i < n; i++)
    copy[i].guide_entry = entries && i % GUIDE_STEP == 0;
  copy[root].parent = nullptr;

  // The I-th node in order moves to the I-th lowest address.
  itree_node **place = order.get ();
  std::sort (place, place + n, std::less<itree_node *> ());
  auto placed = [&] (itree_node *number) {
    return number ? place[reinterpret_cast<uintptr_t> (number) - 1] : nullptr;
  };
  for (intmax_t i = 0; i < n; i++)
    {
      itree_node *c = &copy[i];
      c->parent = placed (c->parent);
      c->left = placed (c->left);
      c->right = placed (c->right);
      *place[i] = *c;
    }
  tree->root = place[root];
  for (intmax_t i = 0; i < entries; i++)
    guide[i] = { copy[i * GUIDE_STEP].begin, place[i * GUIDE_STEP] };
  xfree (tree->guide);
  tree->guide = guide.release ();
  tree->guide_nodes = n;
  tree->guide_age = 0;
  for (intmax_t i = 0; i < n; i++)
    moved (place[i]->data, place[i], arg);
}

// ---- Iteration ----

static inline bool
intersects (const itree_node *n, ptrdiff_t begin, ptrdiff_t end)
{
  return (begin < n->end && n->begin < end) || (n->begin == n->end && n->begin == begin);
}

// Whether the left subtree of the current node N may hold a node that
// reaches BEGIN.
static inline bool
left_ok (const itree_iterator *it, const itree_node *n)
{
  return n->left && n->left_limit >= it->begin;
}

// Whether the right subtree of the current node N may hold a candidate.
static inline bool
right_ok (const itree_iterator *it, const itree_node *n)
{
  return n->right && n->begin <= it->end && n->right_limit >= it->begin;
}

// Step from the current node N to its child on RIGHT_SIDE, making it
// current too.
template <bool right_side>
static itree_node *
enter (itree_iterator *it, itree_node *n)
{
  itree_node *c = descend<right_side> (n);
  if (n->otick == it->tree->otick)
    c->otick = n->otick;
  return c;
}

// The first node in order of the subtree N (current), pruned.
static itree_node *
ascending_first (itree_iterator *it, itree_node *n)
{
  while (left_ok (it, n))
    n = enter<false> (it, n);
  return n;
}

static itree_node *
descending_first (itree_iterator *it, itree_node *n)
{
  while (right_ok (it, n))
    n = enter<true> (it, n);
  return n;
}

static itree_node *
post_order_first (itree_iterator *it, itree_node *n)
{
  for (;;)
    if (left_ok (it, n))
      n = enter<false> (it, n);
    else if (right_ok (it, n))
      n = enter<true> (it, n);
    else
      return n;
}

static itree_node *
successor (itree_iterator *it, itree_node *n)
{
  switch (it->order)
    {
    case itree_order::ascending:
      if (right_ok (it, n))
        return ascending_first (it, enter<true> (it, n));
      while (n->parent && n == n->parent->right)
        n = n->parent;
      return n->parent;

    case itree_order::descending:
      if (left_ok (it, n))
        return descending_first (it, enter<false> (it, n));
      while (n->parent && n == n->parent->left)
        n = n->parent;
      return n->parent;

    case itree_order::pre_order:
      if (left_ok (it, n))
        return enter<false> (it, n);
      if (right_ok (it, n))
        return enter<true> (it, n);
      for (; n->parent; n = n->parent)
        if (n == n->parent->left && right_ok (it, n->parent))
          return enter<true> (it, n->parent);
      return nullptr;

    case itree_order::post_order:
      {
        itree_node *p = n->parent;
        if (p && n == p->left && right_ok (it, p))
          return post_order_first (it, enter<true> (it, p));
        return p;
      }
    }
  tolva_abort ();
}

void
itree_iterator_start (itree_iterator *it, itree_tree *tree, ptrdiff_t begin, ptrdiff_t end,
                      itree_order order)
{
  if (int (order) < 0 || int (order) > 3)
    tolva_abort ();   // a programming error
  it->tree = tree;
  it->begin = begin;
  it->end = end;
  it->order = order;
  it->otick = tree ? tree->otick : 0;
  it->node = nullptr;
  if (!tree || !tree->root)
    return;
  // The root is always current: pending offsets live in parents.
  itree_node *root = tree->root;
  root->otick = tree->otick;
  if (subtree_limit (root) < begin)
    return;
  switch (order)
    {
    case itree_order::ascending: it->node = ascending_first (it, root); break;
    case itree_order::descending: it->node = descending_first (it, root); break;
    case itree_order::pre_order: it->node = root; break;
    case itree_order::post_order: it->node = post_order_first (it, root); break;
    }
}

itree_node *
itree_iterator_next (itree_iterator *it)
{
  while (itree_node *n = it->node)
    {
      eassert (it->tree->otick == it->otick);
      if (it->order == itree_order::ascending && n->begin > it->end)
        {
          it->node = nullptr;   // everything after starts later still
          return nullptr;
        }
      it->node = successor (it, n);
      if (intersects (n, it->begin, it->end))
        return n;
    }
  return nullptr;
}

void
itree_iterator_narrow (itree_iterator *it, ptrdiff_t begin, ptrdiff_t end)
{
  it->begin = std::max (it->begin, begin);
  it->end = std::min (it->end, end);
}

// ---- Checking ----

// Check the subtree N whose stored positions are BASE short of their
// values; its black height into *BLACK, its nodes in order appended to
// *COUNT, its largest end into *LIMIT_OUT.
static bool
check_subtree (const itree_node *n, const itree_node *parent, ptrdiff_t base, int *black,
               intmax_t *count, ptrdiff_t *last_begin, ptrdiff_t *limit_out)
{
  if (!n)
    {
      *black = 1;
      *limit_out = NO_LIMIT;
      return true;
    }
  if (n->parent != parent)
    return false;
  if (n->red && (red_p (n->left) || red_p (n->right)))
    return false;
  // A missing child has no pending offset and the lowest limit.
  if ((!n->left && (n->left_offset != 0 || n->left_limit != NO_LIMIT))
      || (!n->right && (n->right_offset != 0 || n->right_limit != NO_LIMIT)))
    return false;
  int lb, rb;
  ptrdiff_t llim, rlim;
  if (!check_subtree (n->left, n, base + n->left_offset, &lb, count, last_begin, &llim))
    return false;
  ptrdiff_t begin = n->begin + base, end = n->end + base;
  if (begin > end || begin < *last_begin)
    return false;
  *last_begin = begin;
  ++*count;
  if (!check_subtree (n->right, n, base + n->right_offset, &rb, count, last_begin, &rlim))
    return false;
  if (lb != rb)
    return false;
  if ((n->left && n->left_limit + base != llim) || (n->right && n->right_limit + base != rlim))
    return false;
  *black = lb + !n->red;
  *limit_out = std::max ({ end, llim, rlim });
  return true;
}

bool
itree_check (itree_tree *tree)
{
  if (!tree->root)
    return tree->size == 0;
  if (tree->root->red || tree->root->parent)
    return false;
  int black;
  intmax_t count = 0;
  ptrdiff_t last_begin = PTRDIFF_MIN, limit;
  return (check_subtree (tree->root, nullptr, 0, &black, &count, &last_begin, &limit)
          && count == tree->size);
}
