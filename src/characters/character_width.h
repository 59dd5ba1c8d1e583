// How many columns characters and strings occupy on the screen.
//
// Widths come from char-width-table for characters from 128 on, from the
// current buffer's tab-width and ctl-arrow for control characters, and from
// a display table when one is in effect.
#pragma once

#include <cstddef>

#include "lisp_objects/lisp.h"

// Upper bound of a char-width-table entry; other values count as this.
constexpr int MAX_CHAR_WIDTH = 1000;

// Whether TABLE is a display table: a char-table for display with the
// six extra slots that display tables carry.
bool display_table_p (lisp_value table);

// The display vector that display table DP gives C (its default when it
// has no entry of its own), or nil.
lisp_value disp_char_vector (lisp_value dp, int c);

// The display table in effect for the current buffer: its own
// buffer-display-table when that is a display table, else
// standard-display-table when that is one, else nil.
lisp_value current_display_table (void);

// Columns of character C, seen through display table DP (nil for none).
int char_width (int c, lisp_value dp);

// Columns of the NBYTES bytes of multibyte text at STR, with the current
// display table.  With PRECISION > 0 the walk stops before the first
// character that would take the total beyond PRECISION, and the characters
// and bytes consumed go to *NCHARS and *NBYTES; with PRECISION <= 0 they are
// left alone.
ptrdiff_t c_string_width (const unsigned char *str, ptrdiff_t nbytes, ptrdiff_t precision,
                          ptrdiff_t *nchars, ptrdiff_t *nbytes_out);

// Columns of the NBYTES bytes of multibyte text at STR.
ptrdiff_t strwidth (const char *str, ptrdiff_t nbytes);

// Columns of characters FROM..TO-1 of STRING.  PRECISION, NCHARS and
// NBYTES as for c_string_width, counted from FROM.  AUTO_COMP asks for
// automatic compositions to be measured as one glyph group (honoured only
// on a graphical frame).
ptrdiff_t lisp_string_width (lisp_value string, ptrdiff_t from, ptrdiff_t to,
                             ptrdiff_t precision, ptrdiff_t *nchars, ptrdiff_t *nbytes,
                             bool auto_comp);
