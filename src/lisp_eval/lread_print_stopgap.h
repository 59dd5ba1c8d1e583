// Stand-ins for services of other subsystems that the reader and printer
// need before those subsystems exist.  Each names the service it replaces;
// drop a stand-in when the real service is merged.
#pragma once

#include "lisp_objects/lisp.h"


// get_doc_string (documentation strings): the lazy string at (FILE . POS).
lisp_value stopgap_get_doc_string (lisp_value ref);
