// STOPGAP until the start-up paths (the installation directories) land:
// `lisp-directory' for the library.  Delete this file when the real one is
// merged.

#include <string>

#include "lisp_objects/lisp.h"
#include "command_loop/data_directory_stopgap.h"
#include "paths.h"

void
init_data_directory (void)
{
  Vlisp_directory = build_unibyte_string ((std::string (PATH_SOURCE_DIRECTORY) + "lisp/").c_str ());
}

void
syms_of_data_directory_stopgap (void)
{
  DEFVAR_LISP ("lisp-directory", Vlisp_directory,
               doc: /* Directory of the Lisp files that come with Tolva.  */);
  Vlisp_directory = Qnil;
}
