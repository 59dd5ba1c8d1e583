// A node of a text-property tree.  The allocator only needs its size and
// its link and property-list fields; the text-property code owns the rest.
#pragma once

#include "lisp_objects/lisp.h"

struct interval
{
  int64_t total_length;       // characters in this node and its subtrees
  int64_t position;           // cache of the node's start
  struct interval *left;
  struct interval *right;
  // The parent node; for a root, the owning string or buffer (a tagged
  // value, told apart from a node's address by its tag); for a free node,
  // the next free one.  Bit 1 is the collector's mark.  Millions of runs
  // are common, so the node keeps to six words.
  uintptr_t up;
  lisp_value plist;
};
static_assert (sizeof (interval) == 48);

// The bits of `up' beside an address: every owner's tag has bit 2 set and
// bit 1 clear, and a node's address has both clear.
constexpr uintptr_t INTERVAL_UP_OBJECT = 4;
constexpr uintptr_t INTERVAL_MARK = 2;
static_assert ((Lisp_String & INTERVAL_UP_OBJECT) && (Lisp_Vectorlike & INTERVAL_UP_OBJECT));
static_assert (!(Lisp_String & INTERVAL_MARK) && !(Lisp_Vectorlike & INTERVAL_MARK));
static_assert (alignof (interval) >= 8);

inline bool interval_has_object (const interval *i) { return i->up & INTERVAL_UP_OBJECT; }
// The parent, or the next free node (null when I has an owner).
inline interval *interval_up_node (const interval *i)
{
  return interval_has_object (i) ? nullptr : reinterpret_cast<interval *> (i->up & ~uintptr_t (7));
}
// The owning string or buffer of a root with one.
inline lisp_value interval_owner (const interval *i)
{
  eassert (interval_has_object (i));
  return XIL (intptr_t (i->up & ~INTERVAL_MARK));
}
inline void set_interval_up_node (interval *i, interval *parent)
{
  i->up = reinterpret_cast<uintptr_t> (parent) | (i->up & INTERVAL_MARK);
}
inline void set_interval_owner (interval *i, lisp_value obj)
{
  eassert (STRINGP (obj) || VECTORLIKEP (obj));
  i->up = uintptr_t (XLI (obj)) | (i->up & INTERVAL_MARK);
}
// The collector is about to free nodes: the text-property code forgets
// every node it remembers between calls.
void forget_remembered_intervals (void);

inline bool interval_mark_bit (const interval *i) { return i->up & INTERVAL_MARK; }
inline void set_interval_mark_bit (interval *i, bool on)
{
  i->up = on ? i->up | INTERVAL_MARK : i->up & ~INTERVAL_MARK;
}
