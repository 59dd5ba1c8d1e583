// Stand-ins: services of other subsystems that the string and feature
// primitives call, until their owners provide them.  Delete both files once
// every owner's version is in place.
#pragma once

#include "lisp_objects/lisp.h"

// The random generator (operating-system layer): seed it from the system's
// entropy, or from the LEN bytes at SEED folded into four bytes; draw 62
// random bits, or 64.
void init_random (void);
void seed_random (const void *seed, ptrdiff_t len);
intmax_t get_random (void);
unsigned long get_random_ulong (void);

// Start-up: whether this run prepares a dump file (the dump writer's).
#include "lisp_objects/pdumper.h"

// Display: redisplay keeping the echo area.
void redisplay_preserve_echo_area (int reason);
