// The syntax scanning state: which syntax table (or single descriptor)
// is in force around the position a scan or a match is reading, taken
// from `syntax-table' text properties when `parse-sexp-lookup-properties'
// is non-nil, and the lazy propertizing of the buffer ahead of a scan.
#pragma once

#include "lisp_objects/lisp.h"
#include "searching/syntax.h"

struct syntax_scan_state
{
  lisp_value scanned_object;    // nil: the current buffer; a string; t: native text
  bool use_global_code;         // every character reads global_descriptor
  lisp_value global_descriptor;
  lisp_value current_table;
  ptrdiff_t valid_begin;        // the state holds for valid_begin <= pos < valid_end
  ptrdiff_t valid_end;
  ptrdiff_t text_begin;         // the limits of the scanned text (character positions)
  ptrdiff_t text_end;
};

extern syntax_scan_state gl_state;

// Set the state up for a scan of the current buffer from FROM (forward
// when COUNT > 0).
void setup_syntax_table (ptrdiff_t from, ptrdiff_t count);

// Set the state up for a regexp match over OBJECT (nil: the current
// buffer, counted from BEGV; a string; t) from byte offset FROMBYTE.
void re_setup_syntax_table_for_object (lisp_value object, ptrdiff_t frombyte);

// Bring the state to character position CHARPOS of the scanned object;
// may run `internal--syntax-propertize' for a buffer.
void update_syntax_table_at (ptrdiff_t charpos);

// The class of C under the state (after update_syntax_table_at).
syntax_class syntax_class_via_state (int c);
