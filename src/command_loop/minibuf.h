// Minibuffers: the buffer of each recursion depth.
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
