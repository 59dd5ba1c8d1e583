// STOPGAP until the start-up paths (the installation directories) land:
// `data-directory' for the charset maps and other data files.  Delete
// this file when the real ones are merged.

#include <cstdlib>
#include <cstring>
#include <string>

#include "lisp_objects/lisp.h"
#include "command_loop/data_directory_stopgap.h"
#include "paths.h"

void
init_data_directory (void)
{
  const char *env = getenv ("TOLVADATA");
  std::string dir;
  if (env && *env)
    dir.assign (env, strcspn (env, ":"));
  else
    dir = std::string (PATH_SOURCE_DIRECTORY) + "etc";
  if (dir.empty () || dir.back () != '/')
    dir += '/';
  Vdata_directory = build_unibyte_string (dir.c_str ());
}

void
syms_of_data_directory_stopgap (void)
{
  DEFVAR_LISP ("data-directory", Vdata_directory,
               doc: /* Directory of machine-independent files that come with Tolva.  */);
  Vdata_directory = Qnil;
}
