// Stand-ins: services of other subsystems that the string and feature
// primitives call, until their owners provide them.  Delete both files once
// every owner's version is in place.
#pragma once

#include "lisp_objects/lisp.h"

// Start-up: whether this run prepares a dump file (the dump writer's).
#include "lisp_objects/pdumper.h"

// Display: redisplay keeping the echo area.
void redisplay_preserve_echo_area (int reason);
