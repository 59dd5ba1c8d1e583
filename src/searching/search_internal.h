// What the files of the search code share among themselves.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lisp_objects/lisp.h"

// Record a match of NBYTES bytes at BEG_BYTE in the current buffer as the
// match data (unless `inhibit-changing-match-data' is set).
void set_search_regs (ptrdiff_t beg_byte, ptrdiff_t nbytes);

// The literal search for STRING (a regexp without special constructs when
// RE, whose quoting backslashes are dropped) from POS towards LIM, COUNT
// times (backward when negative), folding through TRT and INVERSE_TRT
// when they are tables.  Returns the position after the last match
// forward, at its start backward; else minus the matches still missing.
ptrdiff_t search_buffer_non_re (lisp_value string, ptrdiff_t pos, ptrdiff_t pos_byte,
                                ptrdiff_t lim, ptrdiff_t lim_byte, intmax_t count, bool re,
                                lisp_value trt, lisp_value inverse_trt);
