// Character categories: category sets, category tables and the
// word-boundary rule.
#pragma once

#include "lisp_objects/lisp.h"

// Bits in a category set (only 32..126 are ever set).
constexpr int CATEGORY_SET_BITS = 128;

inline bool CATEGORYP (lisp_value x)
{
  return FIXNUMP (x) && XFIXNUM (x) >= 0x20 && XFIXNUM (x) <= 0x7E;
}

// Whether category set SET has category CATEGORY.
inline bool CATEGORY_MEMBER (int category, lisp_value set)
{
  return (bool_vector_uchar_data (set)[category >> 3] >> (category & 7)) & 1;
}

// The category set of C in the current buffer's category table, or nil.
lisp_value char_category_set (int c);

// Whether C has CATEGORY in the current buffer's category table.
bool char_has_category (int c, int category);

// Whether a word boundary lies between the adjacent characters C1 and C2.
bool word_boundary_p (int c1, int c2);

// Make the standard category table; idempotent, and called before the
// first buffer is made.
void init_category_once (void);
