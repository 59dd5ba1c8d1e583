// A node of a text-property tree.  The allocator only needs its size and
// its parent, flag and property-list fields; the text-property code owns
// the rest.
#pragma once

#include "lisp_objects/lisp.h"

struct interval
{
  int64_t total_length;       // characters in this node and its subtrees
  int64_t position;           // cache of the node's start
  struct interval *left;
  struct interval *right;
  union
  {
    struct interval *interval;   // the parent node, or the free-list link
    lisp_value obj;              // the owning string or buffer (up_obj set)
  } up;
  uint8_t up_obj : 1;         // bit 0: up holds an object
  uint8_t gcmarkbit : 1;      // bit 1: the collector's mark
  uint8_t write_protect : 1;
  uint8_t visible : 1;
  uint8_t front_sticky : 1;
  uint8_t rear_sticky : 1;
  lisp_value plist;
};
static_assert (sizeof (interval) == 56);
