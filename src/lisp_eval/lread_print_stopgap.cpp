// Stand-ins for services of other subsystems that the reader and printer
// need before those subsystems exist.  See lread_print_stopgap.h.


#include "lisp_objects/lisp.h"
#include "lisp_eval/lread_print_stopgap.h"

// ---- Documentation strings ----

lisp_value
stopgap_get_doc_string (lisp_value ref)
{
  xsignal2 (Qerror, build_string ("Documentation strings in files are not available"), ref);
}
