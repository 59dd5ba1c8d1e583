// Start-up and shut-down.
#pragma once

// Build the Lisp world from scratch (a bare run): one-time initialisers,
// every registration function, then the per-run initialisers.
void init_bare_world (void);
int tolva_main (int argc, char **argv);
