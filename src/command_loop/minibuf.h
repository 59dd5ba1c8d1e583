// Minibuffer reads: the state other parts of the command loop consult.
#pragma once

#include "lisp_objects/lisp.h"

// The number of active minibuffer reads (0 at top level).
extern int minibuf_level;

// The text of the last completed minibuffer read (nil before any).
extern lisp_value last_minibuf_string;

// Signal `inhibited-interaction' when `inhibit-interaction' is non-nil.
void barf_if_interaction_inhibited (void);

// The Lisp object read from STRING (from DEFALT, a string or a list whose
// car is one, when STRING is empty); only blanks may follow it.
lisp_value string_to_object (lisp_value string, lisp_value defalt);

// Give standard input back its echo if a hidden read turned it off; safe
// to call from the shutdown path, where no unwinding runs.
void restore_hidden_read_tty (void);
