// STOPGAP: the keyboard record, until the command loop reads keys.  There
// is one keyboard; its variables (`last-command', `prefix-arg', ...) are
// plain Lisp variables.
#pragma once

#include "lisp_objects/lisp.h"

struct frame;

// Lock input to the current keyboard until the binding stack is unwound
// past this point.  With one keyboard this only records the unwinding.
void temporarily_switch_to_single_kboard (struct frame *f);

// The keys of the command being run: none, since no command is read from
// keys yet.
extern lisp_value this_command_keys;
extern ptrdiff_t this_command_key_count;
