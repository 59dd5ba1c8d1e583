// What the files of the CCL machine share and nobody else needs.
#pragma once

#include "lisp_objects/lisp.h"

// The program table: slot N is nil or [NAME PROGRAM RESOLVED UPDATED].
extern lisp_value Vccl_program_table;

// The caller's program vector of each call frame.
extern lisp_value ccl_frame_programs;

// Make the machine's process-wide stacks (once, at a bare start).
void ccl_machine_init_statics (void);
