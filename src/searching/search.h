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
