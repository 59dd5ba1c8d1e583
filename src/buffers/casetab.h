// Case tables: the standard tables and their installation.
//
// A case table is a char-table of purpose `case-table' that maps characters
// to their lower-case form; its extra slots hold the upcase table (0), the
// canonicalising table (1) and the equivalence table (2).
#pragma once

#include "lisp_objects/lisp.h"

// Whether OBJ is a char-table of purpose `case-table' whose extra slots are
// consistent (see `case-table-p').
bool case_table_p (lisp_value obj);

// Install TABLE (filling in its missing extra slots) as the standard case
// table when STANDARD, else as the current buffer's; returns TABLE.
lisp_value set_case_table (lisp_value table, bool standard);

// Build the ASCII standard tables; idempotent, and called before the first
// buffer is made.
void init_casetab_once (void);

// The standard tables (downcase, upcase, canon, eqv).
lisp_value standard_downcase_table (void);
lisp_value standard_upcase_table (void);
lisp_value standard_canon_table (void);
lisp_value standard_eqv_table (void);

// Give buffer B the standard case tables, completing them first when one
// of their extra slots is missing.
void set_buffer_standard_case_tables (struct buffer *b);
