// Keystroke echo: the keys of an unfinished key sequence shown in the
// echo area with a trailing dash.  The text lives in each keyboard's
// echo_string, behind its echo_prompt.
#pragma once

#include "lisp_objects/lisp.h"

struct kboard;

// The keyboard whose echo the echo area shows, or null.
extern kboard *echo_kboard;
// The echo buffer that held the echo when it was shown, or nil: other
// code tells an echo from another message by it.
extern lisp_value echo_message_buffer;
// The keyboard allowed to start echoing at the next pause, or null.
extern kboard *ok_to_echo_at_next_pause;

// Append the description of the event EV (its head when it is a list) to
// the current keyboard's echo_string.
void echo_add_key (lisp_value ev);
// Append the trailing dash, unless there is one or only the prompt is
// there, and show the echo.
void echo_dash (void);
// With immediate echo on, rebuild echo_string from the prompt, the prefix
// and the command keys, and show it.
void echo_update (void);
// Switch immediate echo on (building the echo the first time) and show it.
void echo_now (void);
// Stop echoing: the echo text, its prompt and the echo state are cleared.
void cancel_echoing (void);
// Cut the current keyboard's echo_string to its first NCHARS characters.
void echo_truncate (ptrdiff_t nchars);
