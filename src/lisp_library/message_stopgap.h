// Batch-mode messages until the echo area exists: they go to standard error.
#pragma once

#include "lisp_objects/lisp.h"

void message_text_to_stderr (lisp_value text);
void message_with_string (const char *m, lisp_value string, bool log);
