// Text properties: the trees of property runs that buffers and strings
// carry (intervals.cpp), reading and changing them (textprop.cpp), and
// moving point with respect to them (intervals_point.cpp).
#pragma once

#include "buffers/buffer.h"
#include "lisp_objects/intervals.h"

// ---- Node arithmetic ----

// The cast matters: against a literal 0 the six-byte length would be
// narrowed to int.
inline int64_t TOTAL_LENGTH (const interval *i) { return i ? int64_t (i->total_length) : 0; }
inline int64_t LEFT_TOTAL_LENGTH (const interval *i) { return TOTAL_LENGTH (i->left ()); }
inline int64_t RIGHT_TOTAL_LENGTH (const interval *i) { return TOTAL_LENGTH (i->right ()); }
// The node's own run.
inline int64_t LENGTH (const interval *i)
{
  return i->total_length - LEFT_TOTAL_LENGTH (i) - RIGHT_TOTAL_LENGTH (i);
}
inline bool NULL_PARENT (const interval *i) { return !interval_up_node (i); }
inline interval *INTERVAL_PARENT (const interval *i) { return interval_up_node (i); }
inline bool ROOT_INTERVAL_P (const interval *i) { return NULL_PARENT (i); }
inline bool AM_LEFT_CHILD (const interval *i)
{
  return !NULL_PARENT (i) && INTERVAL_PARENT (i)->left () == i;
}
inline bool AM_RIGHT_CHILD (const interval *i)
{
  return !NULL_PARENT (i) && INTERVAL_PARENT (i)->right () == i;
}
inline void set_interval_parent (interval *i, interval *parent)
{
  set_interval_up_node (i, parent);
}
inline void set_interval_object (interval *i, lisp_value obj)
{
  set_interval_owner (i, obj);
}

inline interval *buffer_intervals (const buffer *b) { return b->text->intervals; }
void set_buffer_intervals (buffer *b, interval *i);
inline interval *string_intervals (lisp_value s) { return XSTRING (s)->props; }
void set_string_intervals (lisp_value s, interval *i);

// ---- Trees ----

interval *create_root_interval (lisp_value parent);
// Nodes hold no positions: a walk carries the start of the run it is at.
// The node of TREE holding POSITION, its start stored in *START if given.
interval *find_interval (interval *tree, ptrdiff_t position, ptrdiff_t *start = nullptr);
// Let the next lookup in TREE (a root) start from I, which starts at START.
void remember_interval (const interval *tree, interval *i, ptrdiff_t start);
// The run after (before) I; *START, when given, goes from I's start to the
// start of the run returned.
interval *next_interval (interval *i, ptrdiff_t *start = nullptr);
interval *previous_interval (interval *i, ptrdiff_t *start = nullptr);
// The node holding POS, reached from I, which starts at *START; *START
// becomes the start of the node returned.
interval *update_interval (interval *i, ptrdiff_t *start, ptrdiff_t pos);
// A count that every change to the shape or the lengths of any tree
// bumps: while it stays, every node keeps its start.
uint64_t interval_trees_epoch (void);
// The start of I, worked out from its path to the root (for checks and
// rare uses: a walk carries the start instead).
ptrdiff_t interval_start (const interval *i);
// With SETTLE false the new leaf's path is left unsettled until the next
// split settles it along with its own, or settle_deferred_split does; the
// caller must do that before it returns.
interval *split_interval_right (interval *i, ptrdiff_t offset, bool settle = true);
void settle_deferred_split (void);
void forget_deferred_split (void);
interval *split_interval_left (interval *i, ptrdiff_t offset);
// Cut I's run in three, I keeping the first LEFT_LENGTH characters; returns
// the node of the next MID_LENGTH, and in *REST that of the remainder.
interval *split_interval_three (interval *i, ptrdiff_t left_length, ptrdiff_t mid_length,
                                interval **rest);
interval *balance_an_interval (interval *i);
interval *balance_intervals (interval *tree);
void offset_intervals (buffer *b, ptrdiff_t start, ptrdiff_t length);
interval *copy_intervals (interval *tree, ptrdiff_t start, ptrdiff_t length);
void copy_intervals_to_string (lisp_value string, buffer *b, ptrdiff_t position,
                               ptrdiff_t length);
// A run of a tree built whole: LENGTH characters (more than none) with
// the property list PLIST.
struct interval_run
{
  ptrdiff_t length;
  lisp_value plist;
};
// Give STRING, which has no tree yet, one of the N runs RUNS in text order
// (their lengths add up to its length), balanced by count; the node of run
// K goes to NODES[K].  Allocates but never collects.
void build_string_intervals (lisp_value string, const interval_run *runs, ptrdiff_t n,
                             interval **nodes);
bool intervals_equal (interval *a, interval *b);
bool intervals_equal_1 (interval *a, interval *b, bool use_equal);
bool compare_string_intervals (lisp_value s1, lisp_value s2);
void set_intervals_multibyte (bool multibyte);
// Call FN on each node in text order with its start, the first one
// starting at POSITION.
void traverse_intervals (interval *tree, ptrdiff_t position,
                         void (*fn) (interval *, ptrdiff_t, void *), void *arg);
void traverse_intervals_noorder (interval *tree, void (*fn) (interval *, void *), void *arg);
interval *merge_interval_left (interval *i);
interval *merge_interval_right (interval *i);
void delete_interval (interval *i);
void copy_properties (interval *source, interval *target);
void graft_intervals_into_buffer (interval *source, ptrdiff_t position, ptrdiff_t length,
                                  buffer *b, bool inherit);
// The node containing POSITION of OBJECT (nil: the current buffer).
interval *interval_of (ptrdiff_t position, lisp_value object, ptrdiff_t *start = nullptr);
// Depth of the deepest node (for checks of balance).
int interval_tree_depth (interval *tree);

// ---- Property lookup ----

// The value cell of PROP in PLIST (the cons whose car is the value), or nil
// when absent.  Compares with eq and stops at an odd tail.
inline lisp_value
plist_cell (lisp_value plist, lisp_value prop)
{
  for (; CONSP (plist) && CONSP (XCDR (plist)); plist = XCDR (XCDR (plist)))
    if (EQ (XCAR (plist), prop))
      return XCDR (plist);
  return Qnil;
}

lisp_value lookup_char_property (lisp_value plist, lisp_value prop, bool textprop);
// How VALUE of the `invisible' property shows under the invisibility SPEC
// (a list): 0 visible, 1 invisible, 2 invisible with an ellipsis.
int invisible_prop (lisp_value value, lisp_value spec);
// PROP's value in PLIST, through categories, aliases and defaults.  The
// common cases, no properties at all or PROP first, are answered here.
inline lisp_value
textget (lisp_value plist, lisp_value prop)
{
  if (NILP (plist) && NILP (Vchar_property_alias_alist) && !CONSP (Vdefault_text_properties))
    return Qnil;
  if (CONSP (plist) && EQ (XCAR (plist), prop) && CONSP (XCDR (plist)))
    return XCAR (XCDR (plist));
  return lookup_char_property (plist, prop, true);
}

// ---- Reading and changing ----

// The node holding *BEGIN (its start in *START if given), after checking
// the range and ordering it; null when OBJECT has no properties there
// (unless FORCE, which makes a tree) or the range is empty.
interval *validate_interval_range (lisp_value object, lisp_value *begin, lisp_value *end,
                                   bool force, ptrdiff_t *start = nullptr);
lisp_value get_char_property_and_overlay (lisp_value position, lisp_value prop,
                                          lisp_value object, lisp_value *overlay);
int text_property_stickiness (lisp_value prop, lisp_value pos, lisp_value buffer);
lisp_value set_text_properties (lisp_value start, lisp_value end, lisp_value properties,
                                lisp_value object, lisp_value coherent_change);
// I, when not null, is the run holding START and starts at I_START.
// KEEP_UNDO: record the old values of a buffer's split runs for undo
// (the insertion paths leave it off: the new text goes with its insertion).
void set_text_properties_1 (lisp_value start, lisp_value end, lisp_value properties,
                            lisp_value object, interval *i, ptrdiff_t i_start,
                            bool keep_undo = false);
lisp_value copy_text_properties (lisp_value start, lisp_value end, lisp_value src,
                                 lisp_value pos, lisp_value dest, lisp_value prop);
lisp_value text_property_list (lisp_value object, lisp_value start, lisp_value end,
                               lisp_value prop);
// A range of characters, START up to END, and a property list for it.
struct property_range
{
  ptrdiff_t start, end;
  lisp_value plist;
};
// Do to STRING, which has no properties yet, what add-text-properties on
// each of the N ranges RANGES in turn would do; ranges in order and apart
// (the common case) make its tree in one go.
void add_text_properties_to_fresh_string (lisp_value string, const property_range *ranges,
                                          ptrdiff_t n);
void add_text_properties_from_list (lisp_value object, lisp_value list, lisp_value delta);
lisp_value extend_property_ranges (lisp_value list, lisp_value old_end, lisp_value new_end);
void verify_interval_modification (buffer *b, ptrdiff_t start, ptrdiff_t end);
void report_interval_modification (lisp_value start, lisp_value end);
[[noreturn]] void text_read_only (lisp_value propval);
lisp_value text_property_inhibit_read_only (ptrdiff_t pos);
// Insertion-hook lists remembered by the last insertion check.
extern lisp_value interval_insert_behind_hooks;
extern lisp_value interval_insert_in_front_hooks;

// Give STRING (made from the pieces ARGS) the properties of its string
// pieces, as `concat' does.
void concat_string_properties (ptrdiff_t nargs, const lisp_value *args, lisp_value result);

// The runs of STRING that have properties, as a vector of START END PLIST
// triples (for the printer).
lisp_value string_property_runs (lisp_value string);

// ---- Point ----

void set_point (ptrdiff_t charpos);
void set_point_both (ptrdiff_t charpos, ptrdiff_t bytepos);
void set_point_from_marker (lisp_value marker);
void move_if_not_intangible (ptrdiff_t position);
bool get_property_and_range (ptrdiff_t pos, lisp_value prop, lisp_value *val, ptrdiff_t *start,
                             ptrdiff_t *end, lisp_value object);
lisp_value get_local_map (ptrdiff_t position, buffer *b, lisp_value type);
