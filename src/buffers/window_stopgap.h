// STOPGAP: the selected window until windows and frames exist: one live
// window of 80 columns by 24 lines, never scrolled horizontally, with no
// display table of its own, on a frame that is not shown graphically
// (column width 1, continuation glyph in the text area).  It remembers a
// buffer and a point marker, as a window does.
#pragma once

#include "buffers/buffer.h"

// The window's body width in columns, height in lines, horizontal scroll,
// and the width of its frame in columns.
constexpr ptrdiff_t STOPGAP_WINDOW_COLS = 80;
constexpr ptrdiff_t STOPGAP_WINDOW_LINES = 24;
constexpr ptrdiff_t STOPGAP_WINDOW_HSCROLL = 0;
constexpr ptrdiff_t STOPGAP_FRAME_COLS = 80;

// decode_live_window: nil means the selected window; nothing else is a
// live window yet (`wrong-type-argument' `window-live-p').
lisp_value stopgap_decode_live_window (lisp_value window);
// The buffer the window shows (nil before any) and its point marker.
lisp_value stopgap_window_buffer (void);
lisp_value stopgap_window_point_marker (void);
// wset_buffer: the window shows BUFFER.
void stopgap_wset_buffer (lisp_value buffer);
