// STOPGAP until the start-up paths (the installation directories) land:
// `data-directory', the directory of architecture-independent data files.
// Delete with data_directory_stopgap.cpp.
#pragma once

// Set data-directory: the first directory named by TOLVADATA (a colon
// list), else the source tree's etc/.
void init_data_directory (void);
