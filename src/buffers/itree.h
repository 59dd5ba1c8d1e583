// The overlay tree: an augmented red-black tree of intervals keyed by their
// start, where every node knows the largest end in each child's subtree.
// Shifts after an edit are stored once as a pending offset in the parent
// of a subtree's root and pushed down lazily, so an edit costs O(log n)
// plus the nodes whose own positions change.  The overlay code owns what
// the nodes mean; this code owns their order and positions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lisp_objects/lisp.h"

// A node keeps what a child's subtree looks like (its largest end, its
// pending offset) in itself, so that an edit's walk decides where to go
// and shifts whole subtrees without touching the nodes it passes over:
// in a large tree each node touched is a cache miss.  What the walk reads
// comes first.
struct itree_node
{
  itree_node *left;
  itree_node *right;
  // Positions, valid once every pending offset above the node is applied.
  ptrdiff_t begin;
  ptrdiff_t end;
  // The largest end in each child's subtree, pending offset included, in
  // this node's terms; below every position when the child is missing.
  ptrdiff_t left_limit;
  ptrdiff_t right_limit;
  // Still to be added to each child and its whole subtree (0 when the
  // child is missing).
  ptrdiff_t left_offset;
  ptrdiff_t right_offset;

  itree_node *parent;
  uint64_t otick;     // the tree's tick when the node was last brought up to date
  lisp_value data;    // the overlay that owns the node
  bool red : 1;
  bool rear_advance : 1;
  bool front_advance : 1;
  // Whether the tree's guide names the node (see `itree_tree').
  bool guide_entry : 1;
};

struct itree_guide_entry
{
  ptrdiff_t begin;
  itree_node *node;
};

struct itree_tree
{
  itree_node *root;
  uint64_t otick;     // raised whenever a pending offset is added somewhere
  intmax_t size;
  intmax_t unplaced;  // nodes inserted since the last `itree_relayout'
  // For the owner: whether a node whose data may carry modification hooks
  // has entered since the tree was last cleared (false means none has).
  bool hooks_possible;
  // Every 64th node in order at the last `itree_relayout' (null when none
  // was kept), with its start and its address: an edit finds from it
  // where it falls among the nodes and loads its path down at once
  // instead of a node after another.  A hint, never relied upon: the
  // starts are read again once the edits since outnumber an eighth of
  // `guide_nodes' (the guess drifts with the text), and the guide goes
  // when a node it names leaves the tree (which may free it).
  struct itree_guide_entry *guide;
  intmax_t guide_nodes;   // the nodes in the tree then (so its length)
  intmax_t guide_age;     // edits since its starts were read
};

enum class itree_order : int
{
  ascending = 0,
  descending = 1,
  pre_order = 2,
  post_order = 3,
};

// One iteration over the nodes that intersect [BEGIN, END]: lives on the
// caller's stack; any number may run at once.  NODE is the next candidate,
// found before the previous one is handed out, so that a post-order caller
// may unlink the node just returned.
struct itree_iterator
{
  itree_tree *tree;
  itree_node *node;
  ptrdiff_t begin;
  ptrdiff_t end;
  uint64_t otick;
  itree_order order;
};

// ---- Trees ----

itree_tree *itree_create (void);
// Empty the header (the nodes are the caller's); TREE is initialized.
void itree_clear (itree_tree *tree);
void itree_destroy (itree_tree *tree);
inline intmax_t itree_size (const itree_tree *tree) { return tree->size; }
inline bool itree_empty_p (const itree_tree *tree) { return !tree || !tree->root; }

// ---- Nodes ----

// Nodes live in blocks of their own, densely, so that a tree laid out by
// `itree_relayout' is as compact as it can be.  Allocation may signal
// memory-full; freeing a node inside a dump image does nothing.
itree_node *itree_node_alloc (void);
void itree_node_free (itree_node *node);
void itree_node_init (itree_node *node, bool front_advance, bool rear_advance, lisp_value data);
// Apply every pending offset on the path from the root down to NODE.
void itree_validate (itree_tree *tree, itree_node *node);
ptrdiff_t itree_node_begin (itree_tree *tree, itree_node *node);
ptrdiff_t itree_node_end (itree_tree *tree, itree_node *node);
void itree_insert (itree_tree *tree, itree_node *node, ptrdiff_t begin, ptrdiff_t end);
void itree_node_set_region (itree_tree *tree, itree_node *node, ptrdiff_t begin, ptrdiff_t end);
// Unlink NODE and rebalance; NODE keeps its current positions, no links.
itree_node *itree_remove (itree_tree *tree, itree_node *node);

// ---- Edits ----

// Shift positions for LENGTH characters inserted at POS.
void itree_insert_gap (itree_tree *tree, ptrdiff_t pos, ptrdiff_t length, bool before_markers);
// Shift positions for LENGTH characters deleted at POS.  EMPTIED, when
// given, is called afterwards with ARG on every node then empty at POS
// (the walk reaches them all: any other node lies wholly before POS or
// after the deleted stretch).
void itree_delete_gap (itree_tree *tree, ptrdiff_t pos, ptrdiff_t length,
                       void (*emptied) (itree_node *, void *) = nullptr, void *arg = nullptr);

// ---- Memory layout ----

// Whether enough nodes came in since the last `itree_relayout' that their
// memory no longer follows their order.
bool itree_relayout_due (const itree_tree *tree);
// Move the nodes' contents among the nodes' memory so that addresses
// ascend in search order, rebuild the tree evenly balanced and keep a
// guide to it: an edit or a query then finds neighbours in the buffer on
// the same pages and cache lines, and an edit knows its path down before
// it loads it.  Calls MOVED with ARG for each node's data and the node it
// now lives in.  Never runs on its own: the owner calls it where nobody
// holds a node (not while iterating).
void itree_relayout (itree_tree *tree, void (*moved) (lisp_value data, itree_node *node, void *arg),
                     void *arg);

// ---- Iteration ----

// A node intersects [BEGIN, END] when BEGIN < its end and its begin < END,
// or when it is empty and lies at BEGIN.
void itree_iterator_start (itree_iterator *it, itree_tree *tree, ptrdiff_t begin,
                           ptrdiff_t end, itree_order order);
itree_node *itree_iterator_next (itree_iterator *it);
void itree_iterator_narrow (itree_iterator *it, ptrdiff_t begin, ptrdiff_t end);

// Check the search order, the red-black rules, every limit and the size;
// for tests.  Applies pending offsets as it goes.
bool itree_check (itree_tree *tree);
