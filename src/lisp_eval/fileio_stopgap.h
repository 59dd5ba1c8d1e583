// STOPGAP until the file primitives (fileio.cpp) land: the native file-name
// services that the loader and start-up call.  Delete with
// fileio_stopgap.cpp.
#pragma once

#include <string>

#include "lisp_objects/lisp.h"

// NAME made absolute against DIR (a directory, its file name, or null for
// the working directory) with ".", ".." and repeated slashes removed.
std::string stopgap_expand_file_name (const std::string &name, const std::string *dir);

// Signal a file error for the system error ERRORNO (errno for the first):
// `file-missing' for ENOENT, `permission-denied' for EACCES,
// `file-already-exists' for EEXIST, else `file-error'; the data are STRING,
// the error's text and NAME (an object, or a list of them).
[[noreturn]] void report_file_errno (const char *string, lisp_value name, int errorno);
[[noreturn]] void report_file_error (const char *string, lisp_value name);
