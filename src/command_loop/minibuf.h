// Minibuffers: the buffer of each recursion depth, and the state of
// minibuffer reads that other parts of the command loop consult.
#pragma once

#include "buffers/buffer.h"

// Element N is the minibuffer buffer of depth N; element 0 always exists.
extern lisp_value Vminibuffer_list;

// The minibuffer buffer of DEPTH, made when missing or killed, else
// emptied of overlays and reset.
lisp_value get_minibuffer (intmax_t depth);
// Whether BUFFER is element DEPTH of the minibuffer list.
bool is_minibuffer (intmax_t depth, lisp_value buffer);
// 1 .. minibuf_level when BUFFER (nil: the current one) is an active
// minibuffer, else 0.
intmax_t this_minibuffer_depth (lisp_value buffer);
// Register the minibuffer state with the collector and make depth 0.
void init_minibuf_once (void);
// Give the depth-0 minibuffer its inactive mode (at start-up).
void set_initial_minibuffer_mode (void);
// Frame selection moved from OLD to NEW_FRAME (DELETING: OLD is about to
// go): the mini-window in use becomes NEW_FRAME's, and active minibuffers
// follow when `minibuffer-follows-selected-frame' says so.
void move_minibuffers_onto_frame (lisp_value old, lisp_value new_frame, bool deleting);

// The number of active minibuffer reads (0 at top level).
extern int minibuf_level;

// The text of the last completed minibuffer read (nil before any).
extern lisp_value last_minibuf_string;

// Signal `inhibited-interaction' when `inhibit-interaction' is non-nil.
void barf_if_interaction_inhibited (void);

// The Lisp object read from STRING (from DEFALT, a string or a list whose
// car is one, when STRING is empty); only blanks may follow it.
lisp_value string_to_object (lisp_value string, lisp_value defalt);

// The number of leading characters, at most N, in which A and B agree
// (ignoring case when FOLD).  Both hold at least N characters.
ptrdiff_t completion_common_prefix (lisp_value a, lisp_value b, ptrdiff_t n, bool fold);
// Whether NAME begins with STRING (ignoring case when FOLD).
bool completion_begins_with (lisp_value name, lisp_value string, bool fold);

// Give standard input back its echo if a hidden read turned it off; safe
// to call from the shutdown path, where no unwinding runs.
void restore_hidden_read_tty (void);
