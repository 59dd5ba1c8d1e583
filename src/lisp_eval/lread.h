// The Lisp reader's interface to the loader and the printer.
#pragma once

#include <cstdio>

#include "characters/character.h"
#include "lisp_eval/eq_table.h"
#include "lisp_objects/lisp.h"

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

// Decode the character at P in multibyte text ending at END; a byte that
// starts no valid sequence is that raw byte.  *LEN receives the length.
inline int
string_char_checked (const unsigned char *p, const unsigned char *end, int *len)
{
  int n = *p < 0x80 ? 1 : multibyte_length (p, end);
  if (n == 0)
    {
      *len = 1;
      return BYTE8_TO_CHAR (*p);
    }
  return string_char (p, len);
}

// Mark the reader's and printer's native state (the explicit stacks and
// label tables), which the collector cannot see otherwise.
void mark_lread (void);
void mark_print (void);

// ---- Services to the loader (lread_load.cpp) ----

// The next character of the file source READCHARFUN (`get-file-char' or
// `get-tolva-kesh-file-char'), after any the reader pushed back; -1 at
// the end.
int load_readchar (lisp_value readcharfun);
// Push C, the character read last, back into READCHARFUN.
void load_unreadchar (lisp_value readcharfun, int c);
// Make C (-1 for none) the character pushed back into the file sources;
// return the one that was.
int load_exchange_unread_char (int c);
