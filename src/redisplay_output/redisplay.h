// Asking for redisplay: the flags that tell the next cycle what changed,
// the calls that run a cycle or wait with the screen up to date, and the
// busy cursor shown while a command runs, and the count of redisplay work
// that stops a window taking too long.  Defined in the driver
// (xdisp_redisplay.cpp, xdisp.cpp) and the display iterator
// (display_iter.cpp).
#pragma once

#include "lisp_objects/lisp.h"

struct window;
struct frame;
struct buffer;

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

// Count TICKS of redisplay work for W; signal when the work passes
// `max-redisplay-ticks'.  Work for no window (W null: searching, syntax
// scanning) counts only while redisplay runs.  0 ticks with no window
// resets the count.  Callers test `max_redisplay_ticks' > 0 first.
void update_redisplay_ticks (int ticks, struct window *w);

// Run one redisplay cycle.
void redisplay (void);
// The same, keeping the last echo-area message on screen, then flush the
// selected frame.  REASON is only a tag for tracing.
void redisplay_preserve_echo_area (int reason);
// Wait TIMEOUT seconds (a number, or t for ever) or until input arrives;
// redisplay first when DISPLAY_OPTION > 1.  t when the wait ran out.
lisp_value sit_for (lisp_value timeout, bool reading, int display_option);

// Arm the busy-cursor timer for `hourglass-delay'; cancel it and hide the
// busy cursor.
void start_hourglass (void);
void cancel_hourglass (void);
