// The display engine's own shared parts: the echo area's state, calling
// Lisp safely from redisplay, line counting and the engine's start-up.
// The message API is in messages.h, redisplay requests in redisplay.h.
#pragma once

#include <cstddef>

#include "lisp_objects/lisp.h"

struct window;

// ---- The echo area (xdisp_message.cpp) ----

// Show the current message again, when there is one.
void update_echo_area (void);
// Create the echo buffers that are missing or killed.
void ensure_echo_area_buffers (void);
// Run FN (A1, A2) inside an echo buffer: WHICH 0 the current message's,
// > 0 the last displayed one's, < 0 the current one's emptied first (a
// fresh buffer when it is also on screen).  With W, the buffer is shown
// in W meanwhile.  Everything is restored on exit, also by a signal.
bool with_echo_area_buffer (struct window *w, int which,
                            bool (*fn) (ptrdiff_t, lisp_value), ptrdiff_t a1, lisp_value a2);

// Fit mini-window W to its buffer's text within `max-mini-window-height',
// as `resize-mini-windows' allows; EXACT_P lets a `grow-only' window
// shrink.  Whether its text height changed.
bool resize_mini_window (struct window *w, bool exact_p);
// The echo area's state, for the display.
extern lisp_value echo_area_window;
// Empty echo buffer slot WHICH; make the current message the one last
// displayed.
void forget_echo_area_slot (int which);
void echo_area_show_current_as_displayed (void);
extern bool message_buf_print;
extern bool message_enable_multibyte;
extern bool message_cleared_p;
extern bool display_last_displayed_message_p;
extern bool help_echo_showing_p;

// ---- Safe calls from redisplay (xdisp_message.cpp) ----

// Whether a call from redisplay may be quit.
enum class dsafe_quit { allowed, inhibited };
// Call ARGS[0] with the rest with redisplay inhibited, and quitting too
// when QUIT says so; an error is logged and gives nil.  Nothing is called
// while `inhibit-eval-during-redisplay' is set.
lisp_value dsafe_funcall (ptrdiff_t nargs, lisp_value *args, dsafe_quit quit);
// FN called with ARG in that way, quitting allowed.
lisp_value dsafe_call1 (lisp_value fn, lisp_value arg);
// FORM evaluated (lexically) in that way.
lisp_value dsafe_eval (lisp_value form, dsafe_quit quit);
// Call ARGS[0] with the rest, an error's backtrace kept by
// `debug-early--muted'.
lisp_value funcall_with_backtraces (ptrdiff_t nargs, lisp_value *args);

// ---- Line counting (xdisp_string.cpp) ----

// The newlines between byte positions START and END of the current buffer
// (carriage returns too under `selective-display' t).
ptrdiff_t count_lines (ptrdiff_t start_byte, ptrdiff_t end_byte);

// ---- Start-up and the busy cursor (xdisp.cpp) ----

// Every run: the engine's per-run state.
void init_xdisp (void);
extern bool hourglass_shown_p;
// The glyph codes of the default ellipsis for invisible text.
extern int default_invis_vector[3];
