// Stand-ins for services of other subsystems that the reader and printer
// need before those subsystems exist.  See lread_print_stopgap.h.


#include "lisp_objects/lisp.h"
#include "lisp_eval/lread_print_stopgap.h"

// ---- Charsets ----

int
stopgap_tolva_kesh_bytes (int)
{
  // Without the old charsets every byte of the old form reads as itself.
  return 1;
}

// ---- Documentation strings ----

lisp_value
stopgap_get_doc_string (lisp_value ref)
{
  xsignal2 (Qerror, build_string ("Documentation strings in files are not available"), ref);
}
