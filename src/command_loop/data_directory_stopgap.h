// STOPGAP until the start-up paths (the installation directories) land:
// `lisp-directory', the directory of the Lisp library.  Delete with
// data_directory_stopgap.cpp.
#pragma once

// Set lisp-directory to the source tree's lisp/.
void init_data_directory (void);
