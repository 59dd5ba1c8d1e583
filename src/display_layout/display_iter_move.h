// Moving the display iterator without drawing: along one screen line to a
// position or an x, and across screen lines by count, y or pixels.  Every
// element is measured by the frame's glyph producer and none is stored.
#pragma once

#include <cstddef>

#include "display_layout/display_iter.h"

// The bidi cache put aside for a trial layout or a nested one, and given
// back as it was on every way out of the scope.
struct shelved_bidi_cache
{
  void *saved = bidi_shelve_cache ();
  ~shelved_bidi_cache () { bidi_unshelve_cache (saved, false); }
  shelved_bidi_cache () = default;
  shelved_bidi_cache (const shelved_bidi_cache &) = delete;
  shelved_bidi_cache &operator= (const shelved_bidi_cache &) = delete;
};

// A whole copy of the iterator to come back to, with the bidi cache as it
// was when the copy was taken.
struct iterator_copy
{
  display_iterator it;
  void *cache = nullptr;
  bool full = false;

  void
  save (const display_iterator *from)
  {
    drop ();
    it = *from;
    cache = bidi_shelve_cache ();
    full = true;
  }
  void
  restore (display_iterator *to)
  {
    *to = it;
    bidi_unshelve_cache (cache, false);
    cache = nullptr;
    full = false;
  }
  void
  drop ()
  {
    if (full)
      bidi_unshelve_cache (cache, true);
    cache = nullptr;
    full = false;
  }
  iterator_copy () = default;
  iterator_copy (const iterator_copy &) = delete;
  iterator_copy &operator= (const iterator_copy &) = delete;
  ~iterator_copy () { drop (); }
};

// What a move aims at; a bit set.  0: to the end of the screen line.
enum move_operation : int
{
  MOVE_TARGET_X = 1,
  MOVE_TARGET_Y = 2,
  MOVE_TARGET_VPOS = 4,
  MOVE_TARGET_POS = 8,
};

// Why a move along a screen line stopped.
enum move_result : int
{
  MOVE_RESULT_NONE = 0,
  MOVE_RESULT_POS_OR_END = 1,
  MOVE_RESULT_X_REACHED = 2,
  MOVE_RESULT_CONTINUED = 3,
  MOVE_RESULT_TRUNCATED = 4,
  MOVE_RESULT_NEWLINE = 5,
};

// The smallest buffer position met on the line redisplay is processing.
extern text_pos this_line_min_pos;
// The height of the last screen line a move passed; 0 before any.
extern int last_height;
// Whether runs of plain characters are passed, and laid out, at once (off
// only in tests, which compare the two ways).
extern bool plain_runs_enabled;

// Whether IT, at the last visible x of a graphical frame with a fringe at
// its paragraph's end and `overflow-newline-into-fringe' on, has a line
// that fills the text area exactly: its newline, and the cursor on it, go
// to the fringe instead of a line of their own.
bool overflow_into_fringe_p (const display_iterator *it);

// Move IT along its screen line until TO_CHARPOS or TO_X (-1: not
// given) per OP, or to the line's end; IT ends on the stopping element.
move_result move_it_in_display_line_to (display_iterator *it, ptrdiff_t to_charpos, int to_x, int op);
// The same, except that a target x beyond the end of a word-wrapped line
// stops on that line.
void move_it_in_display_line (display_iterator *it, ptrdiff_t to_charpos, int to_x, int op);
// Move IT past the end of its screen line, after the newline if any.
void move_it_past_eol (display_iterator *it);
// Move IT N characters forward on its buffer line with no layout.
move_result fast_move_it_horizontally (display_iterator *it, ptrdiff_t n);
void reset_box_start_end_flags (display_iterator *it);

// Move IT over screen lines to the first of the targets OP names; returns
// the widest x of the lines passed.
int move_it_to (display_iterator *it, ptrdiff_t to_charpos, int to_x, int to_y, int to_vpos, int op);
// Move IT N screen lines down (up when negative); 0: to its line's start.
void move_it_by_lines (display_iterator *it, ptrdiff_t n);
// Move IT up by DY pixels, to the start of a screen line.
void move_it_vertically_backward (display_iterator *it, int dy);
// Move IT by DY pixels: down when positive, else up.
void move_it_vertically (display_iterator *it, int dy);
// The pixel y of the bottom of IT's screen line; may move IT.
int line_bottom_y (display_iterator *it);

// Set IT up to lay out W from POS, with the continuation width of the
// screen line POS starts on when that continues an earlier one.
void start_display (display_iterator *it, struct window *w, text_pos pos);
// The size of WINDOW's text from FROM to TO (nil: the accessible
// limits, t: without the blank lines around it) as (WIDTH . HEIGHT).
lisp_value window_text_pixel_size (lisp_value window, lisp_value from, lisp_value to,
                                   lisp_value x_limit, lisp_value y_limit, lisp_value mode_lines,
                                   lisp_value ignore_line_at_end);
// Whether CHARPOS (-1: the end of the window's text) is visible in W;
// if so, its x and y, the pixels of its row hidden above and below, the
// row's visible height and its screen line.
bool pos_visible_p (struct window *w, ptrdiff_t charpos, int *x, int *y, int *rtop, int *rbot,
                    int *rowh, int *vpos);
