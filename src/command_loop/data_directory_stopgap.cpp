// STOPGAP until the start-up paths (the installation directories) land:
// `data-directory' for the charset maps and other data files,
// `doc-directory' for the DOC file and `lisp-directory' for the library.  Delete
// this file when the real ones are merged.

#include <cstdlib>
#include <cstring>
#include <string>

#include "lisp_objects/lisp.h"
#include "command_loop/data_directory_stopgap.h"
#include "paths.h"

// The first directory of the colon list in environment variable VAR, else
// the source tree's SUBDIR; as a directory name.
static lisp_value
directory_from_env (const char *var, const char *subdir)
{
  const char *env = getenv (var);
  std::string dir;
  if (env && *env)
    dir.assign (env, strcspn (env, ":"));
  else
    dir = std::string (PATH_SOURCE_DIRECTORY) + subdir;
  if (dir.empty () || dir.back () != '/')
    dir += '/';
  return build_unibyte_string (dir.c_str ());
}

void
init_data_directory (void)
{
  Vdata_directory = directory_from_env ("TOLVADATA", "etc");
  Vdoc_directory = directory_from_env ("TOLVADOC", "etc");
  Vlisp_directory = build_unibyte_string ((std::string (PATH_SOURCE_DIRECTORY) + "lisp/").c_str ());
}

void
syms_of_data_directory_stopgap (void)
{
  DEFVAR_LISP ("data-directory", Vdata_directory,
               doc: /* Directory of machine-independent files that come with Tolva.  */);
  Vdata_directory = Qnil;
  DEFVAR_LISP ("doc-directory", Vdoc_directory,
               doc: /* Directory containing the DOC file that comes with Tolva.  */);
  Vdoc_directory = Qnil;
  DEFVAR_LISP ("lisp-directory", Vlisp_directory,
               doc: /* Directory of the Lisp files that come with Tolva.  */);
  Vlisp_directory = Qnil;
}
