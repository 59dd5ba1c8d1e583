// Columns and indentation, and screen-line motion measured without the
// display engine.
#pragma once

#include "buffers/buffer.h"

// The column of point in the current buffer.
ptrdiff_t current_column (void);
// Forget the remembered column of point (narrowing and switching call it).
void invalidate_column_cache (void);
// The indentation of the text starting at byte position POS_BYTE.
ptrdiff_t position_indentation (ptrdiff_t pos_byte);
// Whether the line starting at POS is indented to COLUMN or more; empty
// lines take the indentation of the nearest non-empty line before them.
bool indented_beyond_p (ptrdiff_t pos, ptrdiff_t pos_byte, ptrdiff_t column);
// The first position at or after POS that is not invisible; the next
// position where invisibility must be looked at again into *NEXT_BOUNDARY.
// FOR_WINDOW skips text shown as an ellipsis too.
ptrdiff_t skip_invisible (ptrdiff_t pos, ptrdiff_t *next_boundary, ptrdiff_t to,
                          bool for_window);
// The width of character C with the current buffer's settings.
int character_width (int c);

// The place a scan over screen lines reached.
struct motion_position
{
  ptrdiff_t bufpos;
  ptrdiff_t bytepos;
  ptrdiff_t hpos;       // screen column
  ptrdiff_t vpos;       // screen line, relative to the start
  ptrdiff_t prevhpos;   // column of the previous character
  bool contin;          // reached on a continuation line just started
};

// Scan from FROM (at screen line FROMVPOS, column FROMHPOS) until TO or
// the screen position (TOVPOS, TOHPOS), whichever comes first.  The record
// returned is overwritten by the next call.
motion_position *compute_motion (ptrdiff_t from, ptrdiff_t frombyte, ptrdiff_t fromvpos,
                                 ptrdiff_t fromhpos, bool did_motion, ptrdiff_t to,
                                 ptrdiff_t tovpos, ptrdiff_t tohpos, ptrdiff_t width,
                                 ptrdiff_t hscroll, ptrdiff_t tab_offset, lisp_value window);
// The start of the screen line VTARGET lines below (above, when negative)
// the line holding FROM.
motion_position *vmotion (ptrdiff_t from, ptrdiff_t from_byte, ptrdiff_t vtarget,
                          lisp_value window);
