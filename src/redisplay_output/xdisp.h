// The echo area, messages and the message log; calling Lisp safely from
// redisplay; the display engine's start-up and the busy cursor.
#pragma once

#include <cstdarg>

#include "lisp_objects/lisp.h"

struct window;
struct frame;
struct buffer;

// ---- Messages (xdisp_message.cpp) ----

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

// ---- The message log (xdisp_message.cpp) ----

// Append NBYTES bytes of M to the log; NLFLAG ends the line and folds a
// repeat into the previous line.  M must not point into Lisp data.
void message_dolog (const char *m, ptrdiff_t nbytes, bool nlflag, bool multibyte);
// End a log line that `print' output left open.
void message_log_maybe_newline (void);
// Log `format-message' of FORMAT and the Lisp values that follow, one
// per directive (at most nine), without showing anything.
void add_to_log (const char *format, ...);
void vadd_to_log (const char *format, va_list ap);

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

// ---- The redisplay cycle (xdisp_redisplay.cpp) ----

// A redisplay is running: frame sizes must not change now.
extern bool redisplaying_p;

// Why windows beyond the selected one must be looked at: 0 none, 2 only
// those whose window, frame or buffer carries a redisplay flag, any other
// code every window.  The codes name the cause for the statistics.
extern int windows_or_buffers_changed;
// The same for mode lines.
extern int update_mode_lines;
// Some frame is garbaged.
extern bool frame_garbaged;
// Whether some visible frame waits to be drawn again in full (the next
// redisplay does it).
bool visible_frame_garbaged_p (void);

// Redisplay requests.
void redisplay_other_windows (void);
void wset_redisplay (struct window *w);
void wset_update_mode_line (struct window *w);
void fset_redisplay (struct frame *f);
void bset_redisplay (struct buffer *b);
void bset_update_mode_line (struct buffer *b);
// Every mode line is redisplayed next time.
void update_all_mode_lines (void);
// A buffer was shown or hidden somewhere: look at every window.
void note_windows_or_buffers_changed (void);
// Record WINDOW as displayed accurately (or not) in every window of its
// tree from WINDOW on, and the overlay arrows with it.
void mark_window_display_accurate (lisp_value window, bool accurate);

// Run one redisplay cycle.
void redisplay (void);
// The same, keeping the last echo-area message on screen, then flush the
// selected frame.  REASON is only a tag for tracing.
void redisplay_preserve_echo_area (int reason);
// Wait TIMEOUT seconds (a number, or t for ever) or until input arrives;
// redisplay first when DISPLAY_OPTION > 1.  t when the wait ran out.
lisp_value sit_for (lisp_value timeout, bool reading, int display_option);

// ---- Start-up and the busy cursor (xdisp.cpp) ----

// Every run: the engine's per-run state.
void init_xdisp (void);
// Arm the busy-cursor timer for `hourglass-delay'; cancel it and hide the
// busy cursor.
void start_hourglass (void);
void cancel_hourglass (void);
extern bool hourglass_shown_p;
// The glyph codes of the default ellipsis for invisible text.
extern int default_invis_vector[3];
