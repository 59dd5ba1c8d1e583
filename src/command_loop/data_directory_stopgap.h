// STOPGAP until the start-up paths (the installation directories) land:
// `data-directory', the directory of architecture-independent data files.
// Delete with data_directory_stopgap.cpp.
#pragma once

// Set data-directory and doc-directory: the first directory named by
// TOLVADATA and TOLVADOC (colon lists), else the source tree's etc/; and
// lisp-directory, the source tree's lisp/.
void init_data_directory (void);
