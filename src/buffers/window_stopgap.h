// STOPGAP: the size of the selected window until windows have geometry:
// 80 columns by 24 lines, never scrolled horizontally, with no display
// table of its own, on a frame that is not shown graphically (column width
// 1, continuation glyph in the text area).
#pragma once

#include "buffers/buffer.h"

// The window's body width in columns, height in lines, horizontal scroll,
// and the width of its frame in columns.
constexpr ptrdiff_t STOPGAP_WINDOW_COLS = 80;
constexpr ptrdiff_t STOPGAP_WINDOW_LINES = 24;
constexpr ptrdiff_t STOPGAP_WINDOW_HSCROLL = 0;
constexpr ptrdiff_t STOPGAP_FRAME_COLS = 80;
