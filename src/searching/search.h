// The compiled-pattern cache through which every regexp is compiled.
#pragma once

#include "lisp_objects/lisp.h"
#include "searching/regex_tolva.h"

struct regexp_cache
{
  regexp_cache *next;
  lisp_value regexp;      // a private copy of the pattern; nil when empty
  lisp_value f_whitespace_regexp;
  lisp_value syntax_table;   // t when the program does not depend on one
  tolva::re_pattern_buffer buf;
  unsigned char fastmap[256];
  bool posix;
  bool busy;
};

// The entry holding PATTERN compiled under TRANSLATE, POSIX and the
// current syntax table and `search-spaces-regexp', first in the list.
// Signals `invalid-regexp' for a bad pattern.
regexp_cache *compile_pattern (lisp_value pattern, tolva::re_registers *regs, lisp_value translate,
                               bool posix, bool target_multibyte);

// Pin ENTRY until the binding stack unwinds past this point.
void freeze_pattern (regexp_cache *entry);

// Trim every idle program to its size (the collector calls this).
void shrink_regexp_cache (void);

// Forget every idle program that depends on a syntax table.
void clear_regexp_cache (void);

// ---- Matching without match data ----

// The byte index in STRING where REGEXP first matches under translate
// TABLE; -1 for none, -2 when the matcher ran out of stack.
ptrdiff_t fast_string_match_internal (lisp_value regexp, lisp_value string, lisp_value table);
// The same over LEN bytes of native TEXT.
ptrdiff_t fast_c_string_match_internal (lisp_value regexp, const char *text, ptrdiff_t len,
                                        lisp_value table);
// The byte length of REGEXP's match at POS (of STRING, or the current
// buffer when nil) ending by LIMIT; -1 for none, -2 on overflow.  A
// negative byte position is computed from the character position.
ptrdiff_t fast_looking_at (lisp_value regexp, ptrdiff_t pos, ptrdiff_t pos_byte, ptrdiff_t limit,
                           ptrdiff_t limit_byte, lisp_value string);

// ---- Buffer search ----

// Search the accessible text of the current buffer from POS towards LIM
// for the COUNT-th occurrence of STRING (a regexp when RE; forward when
// COUNT > 0), folding through TRT and INVERSE_TRT when they are tables,
// with POSIX longest matches.  Returns the position after the last match
// forward, at its start backward; else minus the matches still missing.
ptrdiff_t search_buffer (lisp_value string, ptrdiff_t pos, ptrdiff_t pos_byte, ptrdiff_t lim,
                         ptrdiff_t lim_byte, intmax_t count, bool re, lisp_value trt,
                         lisp_value inverse_trt, bool posix);

// ---- Match data ----

// Put back the match data a process filter or sentinel moved aside.
void restore_search_regs (void);
// Restore the match data as they are now when the binding stack unwinds.
void record_unwind_save_match_data (void);
// Move the match data after [OLDSTART, OLDEND) was replaced by text
// that now ends at NEWEND.
void update_search_regs (ptrdiff_t oldstart, ptrdiff_t oldend, ptrdiff_t newend);
