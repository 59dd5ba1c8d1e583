// Stand-ins that the coding-system code uses until their owners land
// (see src/stopgaps.txt).
#pragma once

#include "coding_systems/coding.h"

// The one terminal there is until terminals are built: its output and
// keyboard coding records and the charsets its output coding can show.
struct stopgap_terminal
{
  coding_system terminal_coding;
  coding_system keyboard_coding;
  lisp_value charset_list;
};

// The terminal for TERMINAL: nil is the initial terminal; anything else
// signals `wrong-type-argument' with `terminal-live-p'.
stopgap_terminal *stopgap_decode_live_terminal (lisp_value terminal);
