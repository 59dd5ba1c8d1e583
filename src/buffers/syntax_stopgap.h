// STOPGAP: word scanning for case conversion until word motion exists.
#pragma once

#include "lisp_objects/lisp.h"

// The position COUNT words away from FROM in the current buffer (forward
// for COUNT > 0), or 0 when ZV (or BEGV) comes first.  Words are runs of
// word-constituent characters split where word_boundary_p says so.
ptrdiff_t scan_words (ptrdiff_t from, intmax_t count);
