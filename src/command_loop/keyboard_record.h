// Recorded keys: the lossage ring of recent input, the keys of the
// current command, and the dribble file.
#pragma once

#include <cstddef>

#include "lisp_objects/lisp.h"

// The keys of the current command: this_command_key_count events of the
// vector this_command_keys, the current single command's from
// this_single_command_key_start on.
extern lisp_value this_command_keys;
extern ptrdiff_t this_command_key_count;
extern ptrdiff_t this_single_command_key_start;
// The untranslated events of the last key sequence.
extern lisp_value raw_keybuf;
extern ptrdiff_t raw_keybuf_count;

// Record the event EV handed out by the reader: in the lossage, the
// keyboard macro being defined and the dribble file.
void record_char (lisp_value ev);
// Note in the lossage that COMMAND is about to run.
void record_command_in_lossage (lisp_value command);
// Append EV to the command keys.
void add_command_key (lisp_value ev);
// Forget the recorded keys, for a new run (the ring keeps its size).
void init_recorded_keys (void);
