// Messages: the echo area as the rest of the system reports through it,
// and the message log.  Defined with the echo area (xdisp_message.cpp).
#pragma once

#include <cstdarg>
#include <cstddef>

#include "lisp_objects/lisp.h"

// Show M (a string, or nil to clear) in the echo area and log it; the
// _nolog forms only show it.  In batch mode, and while the only frame is
// the initial one, the text goes to standard error instead.
void message3 (lisp_value m);
void message3_nolog (lisp_value m);
// The same for a NUL-terminated byte string; null clears.
void message1 (const char *m);
void message1_nolog (const char *m);
// A printf-style message, logged.  A null FORMAT clears the echo area.
void message (const char *format, ...) __attribute__ ((format (printf, 1, 2)));
void vmessage (const char *format, va_list ap) __attribute__ ((format (printf, 1, 0)));
// Show `format-message' of FORMAT (one directive) and STRING (any object),
// logged when LOG.
void message_with_string (const char *format, lisp_value string, bool log);
// Write M (a string, or nil for an empty line) on standard error.
void message_to_stderr (lisp_value m);

// Forget the current message (CURRENT_P) and the last displayed one.
void clear_message (bool current_p, bool last_displayed_p);
// The current message as a string, or nil.
lisp_value current_message (void);
// The echo buffer that holds the current message, or nil.
lisp_value echo_area_current_buffer (void);
// The message stack: push the current message (true when there was one),
// show the top again without logging, drop the top.
bool push_message (void);
void restore_message (void);
void pop_message_unwind (void);
// The stack must be empty at shutdown; the fatal-signal path empties it.
void check_message_stack (void);
void clear_message_stack (void);
// Cut the current message to NCHARS characters; 0 forgets it.
void truncate_echo_area (ptrdiff_t nchars);
// Make the current echo buffer current to receive `print' output.
void setup_echo_area_for_printing (bool multibyte_p);

// ---- The message log ----

// Append NBYTES bytes of M to the log; NLFLAG ends the line and folds a
// repeat into the previous line.  M must not point into Lisp data.
void message_dolog (const char *m, ptrdiff_t nbytes, bool nlflag, bool multibyte);
// End a log line that `print' output left open.
void message_log_maybe_newline (void);
// Log `format-message' of FORMAT and the Lisp values that follow, one
// per directive (at most nine), without showing anything.
void add_to_log (const char *format, ...);
void vadd_to_log (const char *format, va_list ap);
