// Documentation strings kept in the DOC file and in compiled files.
#pragma once

#include "lisp_objects/lisp.h"

// The text REF designates: a fixnum is a position in the DOC file, (FILE
// . POSITION) one in a compiled file.  A unibyte string when UNIBYTE;
// nil when REF is no reference or the text there is not a record's; the
// text "Cannot open doc string file ..." when the file is missing.
lisp_value get_doc_string (lisp_value ref, bool unibyte);
