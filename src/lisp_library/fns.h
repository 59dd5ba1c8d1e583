// The Lisp library's list, sequence, property-list, equality and sorting
// functions that native code calls directly.
#pragma once

#include "lisp_objects/lisp.h"

// ---- Building lists ----

// A list built front to back, one new cell per element.
struct list_builder
{
  lisp_value head = Qnil;
  lisp_value last = Qnil;   // the last cell, or nil while the list is empty

  void append (lisp_value elt)
  {
    lisp_value cell = Fcons (elt, Qnil);
    if (NILP (last))
      head = cell;
    else
      XSETCDR (last, cell);
    last = cell;
  }
};

// ---- Walking lists ----

// Brent's cycle test along a list.  After each move to the next cell, ask
// step (CELL): it answers whether CELL closes a cycle, testing for quit at
// least every 65,536 steps when asked to.
struct list_guard
{
  lisp_value reference;
  intmax_t period = 2;
  intmax_t blocks = 0;
  uint16_t steps = 2;
  bool quit;
  bool moved = false;   // whether the last step moved the reference cell

  list_guard (lisp_value list, bool check_quit) : reference (list), quit (check_quit) {}

  bool step (lisp_value cell)
  {
    moved = false;
    if (--steps != 0)
      return BASE_EQ (cell, reference);
    // The quick test: the full one binds and unbinds to hold off
    // collection, which would double the cost of walking a short list.
    if (quit)
      maybe_quit ();
    if (--blocks > 0)
      return BASE_EQ (cell, reference);
    period <<= 1;
    steps = uint16_t (period);
    blocks = period >> 16;
    reference = cell;
    moved = true;
    return false;
  }
};

// Walk the conses of the list in TAIL, signalling circular-list on a cycle
// and testing for quit; at the end TAIL holds the final non-cons.
#define FOR_EACH_TAIL(tail)                                                   \
  for (list_guard tail##_guard_ (tail, true); CONSP (tail);                   \
       tail = XCDR (tail),                                                    \
       tail##_guard_.step (tail) ? circular_list (tail) : (void) 0)

// The same without quit tests or errors: a cycle ends the walk as if the
// list ended there (TAIL becomes nil).
#define FOR_EACH_TAIL_NOSIGNAL(tail)                                          \
  for (list_guard tail##_guard_ (tail, false); CONSP (tail);                  \
       tail = XCDR (tail),                                                    \
       tail##_guard_.step (tail) ? (void) (tail = Qnil) : (void) 0)

ptrdiff_t list_length (lisp_value list);
lisp_value assq_no_quit (lisp_value key, lisp_value alist);
lisp_value assq_no_signal (lisp_value key, lisp_value alist);
lisp_value assoc_no_quit (lisp_value key, lisp_value alist);
lisp_value nconc2 (lisp_value s1, lisp_value s2);
lisp_value concat2 (lisp_value s1, lisp_value s2);
lisp_value concat3 (lisp_value s1, lisp_value s2, lisp_value s3);
lisp_value concat_to_string (ptrdiff_t nargs, lisp_value *args);
ptrdiff_t mapcar1 (intmax_t leni, lisp_value *vals, lisp_value fn, lisp_value seq);
lisp_value nth_fixnum (ptrdiff_t n, lisp_value list);

// ---- Property lists ----

lisp_value plist_get (lisp_value plist, lisp_value prop);
lisp_value plist_put (lisp_value plist, lisp_value prop, lisp_value val);
lisp_value plist_member (lisp_value plist, lisp_value prop);

// ---- Equality and order ----

enum equal_kind : int
{
  EQUAL_NO_QUIT = 0,
  EQUAL_PLAIN = 1,
  EQUAL_INCLUDING_PROPERTIES = 2,
};

// Structural equality of O1 and O2 in MODE, starting at DEPTH; *HT is the
// comparison's cycle table, made on first need (pass a slot holding nil).
bool internal_equal_1 (lisp_value o1, lisp_value o2, equal_kind mode, int depth,
                       lisp_value *ht);
bool equal_no_quit (lisp_value o1, lisp_value o2);
// Whether the strings A and B are `equal' when text properties do not count.
inline bool
equal_strings_plain (lisp_value a, lisp_value b)
{
  return (SCHARS (a) == SCHARS (b) && SBYTES (a) == SBYTES (b)
          && memcmp (SDATA (a), SDATA (b), SBYTES (a)) == 0);
}
inline bool EQUAL (lisp_value a, lisp_value b)
{
  // Two strings, the keys of most `equal' lookups, need no call.
  if (STRINGP (a) && STRINGP (b))
    return equal_strings_plain (a, b);
  lisp_value ht = Qnil;
  return internal_equal_1 (a, b, EQUAL_PLAIN, 0, &ht);
}

// The value order: -1, 0 (unordered or equal) or 1.
int value_cmp (lisp_value a, lisp_value b, int maxdepth);
// Compare strings character by character: -1, 0 or 1.
int string_cmp (lisp_value string1, lisp_value string2);

// ---- Sorting ----

void tim_sort (lisp_value predicate, lisp_value keyfunc, lisp_value *seq,
               ptrdiff_t length, bool reverse);
lisp_value merge (lisp_value org_l1, lisp_value org_l2, lisp_value pred);
lisp_value merge_c (lisp_value org_l1, lisp_value org_l2,
                    bool (*less) (lisp_value, lisp_value));

// ---- Text properties of strings (supplied by the interval code) ----

// Whether the text properties of two strings are the same.
extern bool (*compare_string_intervals_hook) (lisp_value s1, lisp_value s2);
// Give NEW a copy of the text properties of OLD.
extern void (*copy_string_intervals_hook) (lisp_value old_string, lisp_value new_string);
