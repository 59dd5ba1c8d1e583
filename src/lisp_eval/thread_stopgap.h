// STOPGAP: services the Lisp thread code needs from subsystems that do not
// exist yet (processes).  The owning subsystem replaces each one.
#pragma once

#include "lisp_objects/lisp.h"

// Release the processes locked to THREAD, which has just ended; no
// processes exist yet.
void update_processes_for_thread_death (lisp_value thread);
