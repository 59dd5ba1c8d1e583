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
  lisp_value buffer;            // nil for a deleted window
  lisp_value start, pointm;     // markers
  lisp_value prev_buffers, next_buffers;
  lisp_value dedicated;
  lisp_value left_margin_cols, right_margin_cols;
  lisp_value parameters;
  // Not Lisp.
  int64_t sequence_number;
  int64_t use_time;
  int total_cols, total_lines;
  bool mini;
};

inline bool FRAMEP (lisp_value x) { return PSEUDOVECTORP (x, PVEC_FRAME); }
inline bool WINDOWP (lisp_value x) { return PSEUDOVECTORP (x, PVEC_WINDOW); }
inline struct frame *XFRAME (lisp_value x)
{
  return static_cast<struct frame *> (XUNTAG (x, Lisp_Vectorlike));
}
inline struct window *XWINDOW (lisp_value x)
{
  return static_cast<struct window *> (XUNTAG (x, Lisp_Vectorlike));
}
inline bool FRAME_LIVE_P (struct frame *f) { return !NILP (f->terminal); }
inline bool WINDOW_LIVE_P (lisp_value w) { return WINDOWP (w) && BUFFERP (XWINDOW (w)->buffer); }

extern lisp_value selected_window;
extern lisp_value selected_frame;

// WINDOW, or the selected window for nil; signals unless it is live.
struct window *decode_live_window (lisp_value window);
lisp_value check_live_window (lisp_value window);
// The window shows BUFFER (a live buffer or nil); its markers follow.
void wset_buffer (struct window *w, lisp_value buffer);
// The window's point: the buffer's point when it is selected and current.
ptrdiff_t window_point (struct window *w);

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
