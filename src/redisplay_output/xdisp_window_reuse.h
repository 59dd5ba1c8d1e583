// The window strategies that keep what the current matrix already shows:
// the changed-lines update after an edit, and reusing rows when only the
// window start moved.
#pragma once

struct window;

// Results of the changed-lines update.
enum changed_lines_result : int
{
  CHANGED_LINES_MUST_SCROLL = -1,    // the same start cannot work: scroll instead
  CHANGED_LINES_NOT_APPLICABLE = 0,  // try the next strategy
  CHANGED_LINES_BEFORE_START = 1,    // matrix kept, its positions shifted
  CHANGED_LINES_AFTER_END = 2,       // matrix kept as it is
  CHANGED_LINES_UPDATED = 3,         // changed rows laid out, the rest moved
};

// Lay out only the rows of W that an edit of its buffer changed, moving
// the rows below on the screen and in the current matrix.  The current
// buffer is W's.
int try_window_id (struct window *w);

// Lay W out for the start now in its start marker, keeping the rows of
// the current matrix that stay visible; whether it did (with the cursor
// placed).  False on frames whose screen cannot move rows here.
bool try_window_reusing_current_matrix (struct window *w);
