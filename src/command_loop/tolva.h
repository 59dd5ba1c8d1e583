// Start-up, command-line options, shut-down and exit.
#pragma once

#include <cstdint>
#include <ctime>

#include "command_loop/keyboard.h"
#include "command_loop/tolva_exit.h"
#include "command_loop/tolva_options.h"
#include "lisp_objects/lisp.h"
#include "lisp_objects/startup_state.h"

// Build the Lisp world from scratch (a bare run): one-time initialisers,
// every registration function, then the per-run initialisers.
void init_bare_world (void);
// Take the Lisp world from the dump FILE instead, then run the per-run
// initialisers; the loader's result code.
int init_loaded_world (const char *file);
int tolva_main (int argc, char **argv);

// ---- Services ----

// The system's text for the error number ERRNUM.
const char *tolva_strerror (int errnum);

// The text of a result code of the dump loader.
const char *dump_error_to_string (int result);
