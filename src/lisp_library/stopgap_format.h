// STOPGAP until the echo area lands: native entry points for messages,
// which go to standard error as in batch mode.  Delete with
// stopgap_format.cpp.
#pragma once

#include "lisp.h"

// Show the string TEXT (nothing when it is not a string) and a newline.
void message_text_to_stderr (lisp_value text);
// Show the message template M (one %s, filled with STRING).
void message_with_string (const char *m, lisp_value string, bool log);
// Show the fixed text M.
void message1 (const char *m);
