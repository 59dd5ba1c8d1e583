// The overlay tree: an augmented red-black tree with lazy offsets (see
// itree.h).  Every walk applies pending offsets top-down to each node it
// passes, so the fields of a node it returns are current.

#include "buffers/itree.h"

#include <algorithm>
#include <bit>
#include <climits>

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

  // A walk of a red-black tree holds about two nodes per level: 64 cover
  // the paths of any tree that fits in memory, short of nodes that the
  // edit itself must change.
  static constexpr ptrdiff_t INLINE_NODES = 64;
  itree_node *inline_[INLINE_NODES];
  itree_node **items_ = inline_;
  ptrdiff_t n_ = 0;
  ptrdiff_t cap_ = INLINE_NODES;
};

// ---- Trees and nodes ----

itree_tree *
itree_create (void)
{
  auto *tree = static_cast<itree_tree *> (xmalloc (sizeof (itree_tree)));
  itree_clear (tree);
  return tree;
}

void
itree_clear (itree_tree *tree)
{
  tree->root = nullptr;
  tree->otick = 1;
  tree->size = 0;
  tree->hooks_possible = false;
}

void
itree_destroy (itree_tree *tree)
{
  eassert (!tree->root);
  xfree (tree);
}

void
itree_node_init (itree_node *node, bool front_advance, bool rear_advance, lisp_value data)
{
  node->parent = node->left = node->right = nullptr;
  node->begin = node->end = -1;
  node->limit = 0;
  node->offset = 0;
  node->otick = 0;
  node->data = data;
  node->red = false;
  node->rear_advance = rear_advance;
  node->front_advance = front_advance;
}

// Push NODE's pending offset into its own fields and its children, then
// stamp it current when everything above it is current.
static inline void
inherit_offset (uint64_t otick, itree_node *node)
{
  if (node->offset)
    {
      ptrdiff_t off = node->offset;
      node->begin += off;
      node->end += off;
      node->limit += off;
      if (node->left)
        node->left->offset += off;
      if (node->right)
        node->right->offset += off;
      node->offset = 0;
    }
  if (!node->parent || node->parent->otick == otick)
    node->otick = otick;
}

// The limit of child C in its parent's terms.
static inline ptrdiff_t
child_limit (const itree_node *c)
{
  return c ? c->limit + c->offset : NO_LIMIT;
}

static inline void
update_limit (itree_node *node)
{
  node->limit = std::max ({ node->end, child_limit (node->left), child_limit (node->right) });
}

// Recompute limits from NODE upward, stopping where one does not change.
static void
propagate_limit (itree_node *node)
{
  for (; node; node = node->parent)
    {
      ptrdiff_t old = node->limit;
      update_limit (node);
      if (node->limit == old)
        break;
    }
}

void
itree_validate (itree_tree *tree, itree_node *node)
{
  if (node->otick == tree->otick)
    return;
  if (node->parent)
    itree_validate (tree, node->parent);
  inherit_offset (tree->otick, node);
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

// Put V (possibly null) in U's place under U's parent.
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

// Operations that come in mirrored pairs are written once, for a side:
// RIGHT_SIDE true means the right child is the near one.

template <bool right_side>
static inline auto &
child (itree_node *n)
{
  if constexpr (right_side)
    return n->right;
  else
    return n->left;
}

// Raise X's child on RIGHT_SIDE into X's place.
template <bool right_side>
static void
rotate (itree_tree *tree, itree_node *x)
{
  itree_node *y = child<right_side> (x);
  inherit_offset (tree->otick, x);
  inherit_offset (tree->otick, y);
  child<right_side> (x) = child<!right_side> (y);
  if (child<!right_side> (y))
    child<!right_side> (y)->parent = x;
  transplant (tree, x, y);
  child<!right_side> (y) = x;
  x->parent = y;
  update_limit (x);
  update_limit (y);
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
  itree_node **link = &tree->root;
  while (*link)
    {
      itree_node *c = *link;
      inherit_offset (tree->otick, c);
      c->limit = std::max (c->limit, node->end);
      parent = c;
      // Equal begins go left: the later inserted comes first in order.
      link = node->begin <= c->begin ? &c->left : &c->right;
    }
  *link = node;
  node->parent = parent;
  node->left = node->right = nullptr;
  node->offset = 0;
  node->limit = node->end;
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
  insert_node (tree, node);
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

itree_node *
itree_remove (itree_tree *tree, itree_node *node)
{
  eassert (tree->size > 0);
  itree_validate (tree, node);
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
      // place; everything on the way down is made current first, so
      // subtrees keep their meaning under new parents.
      itree_node *y = node->right;
      inherit_offset (tree->otick, y);
      while (y->left)
        {
          y = y->left;
          inherit_offset (tree->otick, y);
        }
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
    update_limit (n);
  tree->size--;
  if (!removed_red && tree->root)
    remove_fixup (tree, x, x_parent);
  node->parent = node->left = node->right = nullptr;
  node->limit = 0;
  node->red = false;
  return node;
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
  itree_remove (tree, node);
  node->begin = std::min (begin, ptrdiff_t (PTRDIFF_MAX - 1));
  node->end = std::max (node->begin, end);
  insert_node (tree, node);
}

// ---- Edits ----

// Recompute the limits of the nodes a gap walk changed, held in VISITED in
// the order the walk met them (every node after its ancestors): in reverse
// order each node comes after its whole changed subtree.  Nodes the walk
// passed over kept their subtrees as they were, in their own terms, so
// one pass makes every limit exact without climbing to the root per node.
static void
update_visited_limits (const node_stack &visited)
{
  for (ptrdiff_t i = visited.size () - 1; i >= 0; i--)
    update_limit (visited[i]);
}

// Push the subtree C (a child of a current node, or the root) for a gap
// walk at POS when one of its nodes reaches POS.  A subtree that ends
// before POS keeps its pending offset: bringing it down would touch
// nodes the edit does not change, and in a large tree each touch is a
// cache miss.
static inline void
push_reaching (node_stack &stack, itree_node *c, ptrdiff_t pos)
{
  if (c && child_limit (c) >= pos)
    stack.push (c);
}

void
itree_insert_gap (itree_tree *tree, ptrdiff_t pos, ptrdiff_t length, bool before_markers)
{
  if (itree_empty_p (tree) || length < 1)
    return;

  // Nodes that start at POS and advance there move as a whole: left alone
  // by the walk, then taken out and put back shifted (the last found
  // first), so that the walk never reorders the tree.  An empty one that
  // does not advance at its end stays, so that its start never passes its
  // end.  The walk reaches every node starting at POS: only subtrees that
  // end before POS or start after it are passed over.
  node_stack saved, stack, visited;
  push_reaching (stack, tree->root, pos);
  while (!stack.empty ())
    {
      itree_node *node = stack.pop ();
      inherit_offset (tree->otick, node);
      eassert (node->limit >= pos);
      visited.push (node);
      if (node->right)
        {
          if (node->begin > pos)
            {
              // Everything to the right starts after POS: shift it once.
              node->right->offset += length;
              tree->otick++;
            }
          else
            push_reaching (stack, node->right, pos);
        }
      push_reaching (stack, node->left, pos);
      if (!before_markers && node->begin == pos && node->front_advance
          && (node->begin != node->end || node->rear_advance))
        {
          saved.push (node);
          continue;
        }
      if (node->begin > pos || (before_markers && node->begin >= pos))
        node->begin += length;
      if (node->end > pos || (node->end == pos && (before_markers || node->rear_advance)))
        node->end += length;
    }
  update_visited_limits (visited);

  for (ptrdiff_t i = 0; i < saved.size (); i++)
    itree_remove (tree, saved[i]);
  while (!saved.empty ())
    {
      itree_node *n = saved.pop ();
      n->begin += length;
      n->end += length;
      insert_node (tree, n);
    }
}

void
itree_delete_gap (itree_tree *tree, ptrdiff_t pos, ptrdiff_t length,
                  void (*emptied) (itree_node *, void *), void *arg)
{
  if (itree_empty_p (tree) || length < 1)
    return;
  // Nodes left empty at POS, reported once the tree is consistent again.
  node_stack empty, stack, visited;
  ptrdiff_t pos_end = pos + length;
  push_reaching (stack, tree->root, pos);
  while (!stack.empty ())
    {
      itree_node *node = stack.pop ();
      inherit_offset (tree->otick, node);
      eassert (node->limit >= pos);
      visited.push (node);
      if (node->right)
        {
          if (pos_end < node->begin)
            {
              node->right->offset -= length;
              tree->otick++;
            }
          else
            push_reaching (stack, node->right, pos);
        }
      push_reaching (stack, node->left, pos);
      if (node->begin > pos)
        node->begin = std::max (pos, node->begin - length);
      if (node->end > pos)
        node->end = std::max (pos, node->end - length);
      if (emptied && node->begin == pos && node->end == pos)
        empty.push (node);
    }
  update_visited_limits (visited);
  for (ptrdiff_t i = 0; i < empty.size (); i++)
    emptied (empty[i], arg);
}

// ---- Iteration ----

static inline bool
intersects (const itree_node *n, ptrdiff_t begin, ptrdiff_t end)
{
  return (begin < n->end && n->begin < end) || (n->begin == n->end && n->begin == begin);
}

// Whether the subtree C (a child of a current node) may hold a node that
// reaches BEGIN.
static inline bool
left_ok (const itree_iterator *it, const itree_node *c)
{
  return c && child_limit (c) >= it->begin;
}

// Whether the right subtree of the current node N may hold a candidate.
static inline bool
right_ok (const itree_iterator *it, const itree_node *n)
{
  return n->right && n->begin <= it->end && child_limit (n->right) >= it->begin;
}

static itree_node *
enter (itree_iterator *it, itree_node *n)
{
  inherit_offset (it->tree->otick, n);
  return n;
}

// The first node in order of the subtree N (current), pruned.
static itree_node *
ascending_first (itree_iterator *it, itree_node *n)
{
  while (left_ok (it, n->left))
    n = enter (it, n->left);
  return n;
}

static itree_node *
descending_first (itree_iterator *it, itree_node *n)
{
  while (right_ok (it, n))
    n = enter (it, n->right);
  return n;
}

static itree_node *
post_order_first (itree_iterator *it, itree_node *n)
{
  for (;;)
    if (left_ok (it, n->left))
      n = enter (it, n->left);
    else if (right_ok (it, n))
      n = enter (it, n->right);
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
        return ascending_first (it, enter (it, n->right));
      while (n->parent && n == n->parent->right)
        n = n->parent;
      return n->parent;

    case itree_order::descending:
      if (left_ok (it, n->left))
        return descending_first (it, enter (it, n->left));
      while (n->parent && n == n->parent->left)
        n = n->parent;
      return n->parent;

    case itree_order::pre_order:
      if (left_ok (it, n->left))
        return enter (it, n->left);
      if (right_ok (it, n))
        return enter (it, n->right);
      for (; n->parent; n = n->parent)
        if (n == n->parent->left && right_ok (it, n->parent))
          return enter (it, n->parent->right);
      return nullptr;

    case itree_order::post_order:
      {
        itree_node *p = n->parent;
        if (p && n == p->left && right_ok (it, p))
          return post_order_first (it, enter (it, p->right));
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
  itree_node *root = enter (it, tree->root);
  if (root->limit < begin)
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

// Check the subtree N whose ancestors' pending offsets sum to BASE; its
// black height into *BLACK, its nodes in order appended to *COUNT.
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
  ptrdiff_t here = base + n->offset;
  int lb, rb;
  ptrdiff_t llim, rlim;
  if (!check_subtree (n->left, n, here, &lb, count, last_begin, &llim))
    return false;
  ptrdiff_t begin = n->begin + here, end = n->end + here;
  if (begin > end || begin < *last_begin)
    return false;
  *last_begin = begin;
  ++*count;
  if (!check_subtree (n->right, n, here, &rb, count, last_begin, &rlim))
    return false;
  if (lb != rb)
    return false;
  ptrdiff_t limit = std::max ({ end, llim, rlim });
  if (n->limit + here != limit)
    return false;
  *black = lb + !n->red;
  *limit_out = limit;
  return true;
}

bool
itree_check (itree_tree *tree)
{
  if (!tree->root)
    return tree->size == 0;
  if (tree->root->red)
    return false;
  int black;
  intmax_t count = 0;
  ptrdiff_t last_begin = PTRDIFF_MIN, limit;
  return (check_subtree (tree->root, nullptr, 0, &black, &count, &last_begin, &limit)
          && count == tree->size);
}
