// STOPGAP: the least versions of the insertion entry points that the
// editing primitives call and the gap code does not have yet.  They copy
// text into the current buffer's form and insert it with insert_1_both;
// they run no change hooks, record no undo and copy no text properties.
// The full insertion code replaces this file.
#pragma once

#include "buffer.h"

// NBYTES bytes already in the current buffer's form, at point.
void insert (const char *string, ptrdiff_t nbytes);
void insert_and_inherit (const char *string, ptrdiff_t nbytes);
void insert_before_markers (const char *string, ptrdiff_t nbytes);
void insert_before_markers_and_inherit (const char *string, ptrdiff_t nbytes);

// LENGTH characters (LENGTH_BYTE bytes) of STRING from index POS (byte
// POS_BYTE), converted to the current buffer's form, at point.
void insert_from_string (lisp_value string, ptrdiff_t pos, ptrdiff_t pos_byte,
                         ptrdiff_t length, ptrdiff_t length_byte, bool inherit);
void insert_from_string_before_markers (lisp_value string, ptrdiff_t pos,
                                        ptrdiff_t pos_byte, ptrdiff_t length,
                                        ptrdiff_t length_byte, bool inherit);

// NCHARS characters of BUF's text from CHARPOS, at point of the current
// buffer.
void insert_from_buffer (buffer *buf, ptrdiff_t charpos, ptrdiff_t nchars, bool inherit);
