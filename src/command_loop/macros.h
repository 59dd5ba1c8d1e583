// Keyboard macros: recording the keys typed, and running them again.
#pragma once

#include <cstdint>

#include "lisp_objects/lisp.h"

// The macro being run (kept natively; errors leave it set for their
// report), nil when none; and how many of its repetitions are done.
extern lisp_value executing_kbd_macro;
extern intmax_t executing_kbd_macro_iterations;

// Append EV to the macro the current keyboard is defining, if any.
void store_kbd_macro_char (lisp_value ev);
// The events recorded so far belong to the macro.
void finalize_kbd_macro_chars (void);
// Stop defining: `last-kbd-macro' gets the finished commands' events.
void end_kbd_macro (void);
// A new run executes no macro.
void init_macros (void);
