// The loader's services to the start-up code and to other loaders.
#pragma once

#include "lisp_objects/lisp.h"

// Search PATH (a list of directories; nil for NAME alone) for STR with each
// of SUFFIXES (nil: the empty suffix only).  The result is a descriptor
// open for reading, 1 when PREDICATE was an access mode the file passed,
// -2 when PREDICATE was a function that accepted the file, or -1 with errno
// when nothing was found.  *STOREPTR receives the name found, or nil.  With
// NEWER the newest of the suffix candidates of a directory wins.
int openp (lisp_value path, lisp_value str, lisp_value suffixes, lisp_value *storeptr,
           lisp_value predicate, bool newer, bool no_native);

// Whether the open file FD is a compiled file (see load).
int safe_to_load_version (lisp_value file, int fd);

// Compute load-path for this run; before any Lisp file is loaded.
void init_lread (void);

// "Warning: USE 'DIRNAME': <text of errno>" on standard error.
void dir_warning (const char *use, lisp_value dirname);
