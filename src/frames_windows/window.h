// Frames and windows: the records, the selected frame and window, and the
// services buffers and the printer use.
#pragma once

#include "buffers/buffer.h"

// A frame: a set of windows on a terminal.  Lisp slots come first so the
// collector marks them.
struct frame
{
  vectorlike_header header;
  lisp_value name;              // a string
  lisp_value param_alist;       // parameters without a slot of their own
  lisp_value root_window;
  lisp_value selected_window;
  lisp_value minibuffer_window;
  lisp_value buffer_list;
  lisp_value buried_buffer_list;
  lisp_value buffer_predicate;
  lisp_value focus_frame;
  lisp_value terminal;          // nil once the frame is deleted
  // Not Lisp.
  int cols, lines;
  int menu_bar_lines;
  int tab_bar_lines;
  int new_width, new_height;    // a pending size, -1 when none
  int visible;                  // 0 invisible, 1 visible, 2 obscured
  bool explicit_name;
  bool new_size_pending;
};

// A window: a live one shows a buffer, with its own point and start.
struct window
{
  vectorlike_header header;
  lisp_value frame;
  lisp_value next, prev, parent;
  lisp_value normal_lines, normal_cols;
  lisp_value new_total, new_normal, new_pixel;
  lisp_value buffer;            // the contents: a buffer when live, nil once deleted
  lisp_value prev_buffers;      // ((BUFFER START-MARKER POINT-MARKER) ...)
  lisp_value next_buffers;      // buffers re-shown by backward cycling
  lisp_value start, pointm, old_pointm;  // markers
  lisp_value vertical_scroll_bar_type, horizontal_scroll_bar_type;
  lisp_value display_table;
  lisp_value dedicated;
  lisp_value combination_limit;
  lisp_value parameters;
  lisp_value cursor_type;
  // Not Lisp.
  int64_t sequence_number;
  int64_t use_time;
  int total_cols, total_lines;
  int left_col, top_line;
  int left_margin_cols, right_margin_cols;    // 0: no margin
  int left_fringe_width, right_fringe_width;  // pixels; -1: the frame's
  int scroll_bar_width, scroll_bar_height;    // pixels; -1: the frame's
  int64_t hscroll, min_hscroll;
  int vscroll;
  bool mini;
  bool horizontal;
  bool fringes_outside_margins, fringes_persistent, scroll_bars_persistent;
  bool start_at_line_beg, force_start, window_end_valid, suspend_auto_hscroll;
  bool redisplay;
};

inline bool FRAMEP (lisp_value x) { return PSEUDOVECTORP (x, PVEC_FRAME); }
inline bool WINDOWP (lisp_value x) { return PSEUDOVECTORP (x, PVEC_WINDOW); }
inline struct frame *XFRAME (lisp_value x)
{
  return XPSEUDO<struct frame, PVEC_FRAME> (x);
}
inline struct window *XWINDOW (lisp_value x)
{
  return XPSEUDO<struct window, PVEC_WINDOW> (x);
}
inline bool FRAME_LIVE_P (struct frame *f) { return !NILP (f->terminal); }
inline bool WINDOW_LIVE_P (lisp_value w) { return WINDOWP (w) && BUFFERP (XWINDOW (w)->buffer); }

extern lisp_value selected_window;
extern lisp_value selected_frame;
// The mini-window in use.
extern lisp_value minibuf_window;

// WINDOW, or the selected window for nil; signals unless it is live.
struct window *decode_live_window (lisp_value window);
lisp_value check_live_window (lisp_value window);
// The window shows BUFFER (a live buffer or nil); its markers follow.
void wset_buffer (struct window *w, lisp_value buffer);
// The window's point: the buffer's point when it is selected and current.
ptrdiff_t window_point (struct window *w);

lisp_value make_window (void);
// The live windows of all frames in their cyclic order.
lisp_value window_list (void);
// Check that no live window shows a killed buffer and that its markers
// point into its buffer; abort otherwise.
void check_all_windows (void);
// Drop BUFFER from W's lists of buffers shown before and after; with
// FIX, also from its quit-restore parameters.
void window_discard_buffer_from_window (lisp_value buffer, lisp_value window, bool fix);
void window_discard_buffer_from_dead_windows (lisp_value buffer);
// An insertion or deletion between FROM and TO touched the selected
// window's point: automatic horizontal scrolling may move again.
void window_note_change_at_point (ptrdiff_t from, ptrdiff_t to);
// After two buffers swapped their text, every window on either starts
// over at its buffer's beginning.
void windows_follow_swapped_text (struct buffer *a, struct buffer *b);

// Whether a live window shows B (or BUFFER).
bool buffer_shown_in_window_p (const buffer *b);
bool buffer_visible_in_window_p (lisp_value buffer);
// Every window on BUFFER shows another buffer instead; the safe form runs
// no Lisp, for a buffer already out of the buffer list.
void replace_buffer_in_windows (lisp_value buffer);
void replace_buffer_in_windows_safely (lisp_value buffer);

// Frames: every live frame, newest first; one stored parameter.
extern lisp_value Vframe_list;
lisp_value get_frame_param (struct frame *f, lisp_value prop);
void store_frame_param (lisp_value frame, lisp_value prop, lisp_value val);
// A killed BUFFER leaves every frame's buffer lists.
void frames_discard_buffer (lisp_value buffer);

// Build the initial frame and its windows on *scratch*, in every run.
void init_frame_once (void);
