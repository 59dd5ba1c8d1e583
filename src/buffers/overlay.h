// Overlays: stretches of one buffer with their own property lists, kept
// in the buffer's overlay tree (itree.h).  The queries that display and
// the property readers use, the shifting on edits and the modification
// hooks around a change.
#pragma once

#include "buffers/buffer.h"
#include "buffers/itree.h"

inline lisp_overlay *XOVERLAY (lisp_value v)
{
  return XPSEUDO<lisp_overlay, PVEC_OVERLAY> (v);
}
inline void CHECK_OVERLAY (lisp_value x) { CHECK_TYPE (OVERLAYP (x), Qoverlayp, x); }

// A new detached overlay with the two advance flags and PLIST.
lisp_value build_overlay (bool front_advance, bool rear_advance, lisp_value plist);

// The start and end of overlay O in its buffer; -1 when it is detached.
ptrdiff_t overlay_start (lisp_overlay *o);
ptrdiff_t overlay_end (lisp_overlay *o);
inline bool overlay_front_advance_p (lisp_overlay *o) { return o->node->front_advance; }
inline bool overlay_rear_advance_p (lisp_overlay *o) { return o->node->rear_advance; }

// Whether B's overlay tree exists and holds an overlay.
inline bool buffer_has_overlays (const buffer *b) { return !itree_empty_p (b->overlays); }

// ---- Queries on the current buffer ----

// The overlays meeting [BEG, END] (see the algorithm in the source) into
// *VEC_PTR of *LEN_PTR entries, grown (xpalloc'ed memory) when EXTEND; the
// number found, also those that did not fit.  *NEXT_PTR, when given,
// receives the start of the first overlay beyond the range, or ZV.
ptrdiff_t overlays_in (ptrdiff_t beg, ptrdiff_t end, bool extend, lisp_value **vec_ptr,
                       ptrdiff_t *len_ptr, bool empty, bool trailing, ptrdiff_t *next_ptr);
// The non-empty overlays containing the character after POS.
ptrdiff_t overlays_at (ptrdiff_t pos, bool extend, lisp_value **vec_ptr, ptrdiff_t *len_ptr,
                       ptrdiff_t *next_ptr);
ptrdiff_t next_overlay_change (ptrdiff_t pos);
ptrdiff_t previous_overlay_change (ptrdiff_t pos);
// Drop the entries that are not attached overlays (or that belong to
// another window than WINDOW, when it is a window) and sort the rest by
// increasing precedence; returns the new count.
ptrdiff_t sort_overlays (lisp_value *vec, ptrdiff_t n, lisp_value window);
// The before- and after-strings at POS concatenated; total bytes (0 for
// none), the shared buffer into *PSTR.
ptrdiff_t overlay_strings (ptrdiff_t pos, lisp_value window, unsigned char **pstr);
bool mouse_face_overlay_overlaps (lisp_value overlay);
bool disable_line_numbers_overlay_at_eob (void);
bool overlay_touches_p (ptrdiff_t pos);

// The winning overlay value of PROP for the character after POS in B
// (nil and *OVERLAY nil when none supplies it).
lisp_value overlay_char_property (buffer *b, ptrdiff_t pos, lisp_value prop,
                                  lisp_value window, lisp_value *overlay);
// The overlay value of PROP that text inserted at POS in B would get;
// false when no overlay supplies one.
bool overlay_pos_property (buffer *b, ptrdiff_t pos, lisp_value prop, lisp_value *value);

// ---- Edits and buffers ----

void adjust_overlays_for_insert (ptrdiff_t pos, ptrdiff_t length, bool before_markers);
void adjust_overlays_for_delete (ptrdiff_t pos, ptrdiff_t length);
// Before (AFTER false) and after a change from START to END of the
// current buffer: run the overlays' modification hooks with ARG1..ARG3.
void report_overlay_modification (lisp_value start, lisp_value end, bool after,
                                  lisp_value arg1, lisp_value arg2, lisp_value arg3);
void delete_all_overlays (buffer *b);
// Give TO a copy of every overlay of FROM (an indirect clone).
void copy_overlays (buffer *from, buffer *to);
// Exchange the overlay trees of A and B, the overlays following.
void swap_overlays (buffer *a, buffer *b);
// For the collector: VISIT every overlay in TREE.
void mark_overlays (itree_tree *tree, void (*visit) (lisp_value));
