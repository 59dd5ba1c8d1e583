// The Lisp reader's interface to the loader and the printer.
#pragma once

#include <cstdio>

#include "lisp.h"
#include "eq_table.h"

// The file being loaded, read through the sources `get-file-char' and
// `get-tolva-kesh-file-char'.  Bytes pushed back while decoding a character
// wait in LOOKAHEAD, the most recently pushed last.
struct infile_record
{
  FILE *stream;
  signed char lookahead;
  unsigned char buf[4];
};
extern infile_record *infile;

// Read one object from STREAM (a character source); for a string source
// START and END delimit the text, and *END_INDEX receives the character
// index just after what was consumed when END_INDEX is non-null.
lisp_value read_internal_start (lisp_value stream, lisp_value start, lisp_value end,
                                bool locate_syms, ptrdiff_t *end_index = nullptr);

// Mark the reader's and printer's native state (the explicit stacks and
// label tables), which the collector cannot see otherwise.
void mark_lread (void);
void mark_print (void);
