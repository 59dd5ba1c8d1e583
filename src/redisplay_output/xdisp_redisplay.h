// The redisplay cycle's parts that the driver, the window strategies,
// cursor placement and the mode-line pass share.
#pragma once

#include <cstddef>

#include "lisp_objects/lisp.h"

struct window;
struct frame;
struct buffer;
struct glyph_row;
struct glyph_matrix;

// ---- The cursor-line record (xdisp_redisplay.cpp) ----

// The screen line that holds point in the selected window, as laid out
// last: where it starts (0: no record), its end's distance from Z, its
// row, pixel y, height, start x and buffer.  The driver's fast path reads
// it; cursor placement writes it.
extern ptrdiff_t this_line_start_pos, this_line_start_bytepos;
extern ptrdiff_t this_line_end_pos, this_line_end_bytepos;
extern int this_line_vpos, this_line_y, this_line_pixel_height, this_line_start_x;
extern struct buffer *this_line_buffer;

// ---- The driver (xdisp_redisplay.cpp) ----

// Whether windows, frames and buffers are redisplayed only where flagged.
bool redisplay_some_windows_p (void);
// Record W alone as displayed accurately or not (mark_window_display_accurate
// in xdisp.h walks a tree).
void mark_window_display_accurate_1 (struct window *w, bool accurate);
// Forget a narrowing change that was undone, and note point moving into
// or out of a composition as one.
void reconsider_clip_changes (struct window *w);
// The window's buffer text changed since its last complete redisplay.
bool window_outdated (struct window *w);
// Call `pre-redisplay-function' with WINDOWS, errors logged.
void run_pre_redisplay_function (lisp_value windows);
// Some arrow of `overlay-arrow-variable-list' points into the current
// buffer.
bool overlay_arrow_in_current_buffer_p (void);
// Record the arrows as shown (UP_TO_DATE > 0) or unknown.
void update_overlay_arrows (int up_to_date);
// Whether an arrow moved or changed its text; with SET_REDISPLAY, flag
// the buffers that show them.
bool overlay_arrows_changed_p (bool set_redisplay);

// Echo-area buffer WHICH (0 the current message's, 1 the last displayed
// one's) holds a message (xdisp_message.cpp).
bool echo_area_holds_message_p (int which);

// ---- One window (xdisp_window.cpp) ----

// Bring leaf window WINDOW's desired matrix up to date; JUST_THIS_ONE when
// only the selected window is redisplayed.
void redisplay_window (lisp_value window, bool just_this_one);
// Pass START through `window-scroll-functions'; the start they leave.
ptrdiff_t run_window_scroll_functions (lisp_value window, ptrdiff_t start);

// ---- Horizontal scrolling (xdisp_hscroll.cpp) ----

// Scroll the windows of the tree at WINDOW horizontally where the cursor
// left the visible columns; when any changed, clear the frame's desired
// matrices and return true.
bool hscroll_windows (lisp_value window);

// ---- Cursor placement (xdisp_cursor.cpp) ----

// Whether W's cursor row may stay as it is (partly visible rows only when
// `make-cursor-line-fully-visible' allows).
bool cursor_row_fully_visible_p (struct window *w, bool force_scroll, bool use_current_matrix,
                                 bool just_test);
// The buffer position in FROM .. TO (searching backward when BACKWARD)
// whose `display' property yields STRING; 0 when none does.
ptrdiff_t string_buffer_position_lim (lisp_value string, ptrdiff_t from, ptrdiff_t to,
                                      bool backward);
bool display_prop_string_p (lisp_value prop, lisp_value string);
// Whether buffer B's text is reordered for display.
bool buffer_reorders_p (struct buffer *b);
// Place W's cursor in the rows of matrix M from ROW (the first row of
// point's line) that a continued, reordered line spans, up to END and
// LAST_Y; whether it is placed for certain.
bool set_cursor_in_reordered_rows (struct window *w, glyph_matrix *m, glyph_row *row,
                                   glyph_row *end, int last_y, bool pt_invisible);

// ---- Mode lines and garbaged frames (xdisp_redisplay.cpp) ----

// Lay out W's mode, tab and header lines with W selected; how many.
int display_mode_lines (struct window *w);
// The same from scratch for every window of the tree at WINDOW whose
// frame is garbaged or whose mode line is not valid; how many windows.
int redisplay_mode_lines (lisp_value window);
// Bring every visible garbaged frame to a known state.
void clear_garbaged_frames (void);

