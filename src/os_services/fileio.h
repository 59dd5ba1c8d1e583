// File names, file-name handlers, single-file operations and file errors:
// the native entry points other subsystems call.
#pragma once

#include <sys/types.h>

#include "lisp_objects/lisp.h"

// ---- File errors ----

// Signal the condition that ERRORNO chooses (ENOENT `file-missing',
// EACCES `permission-denied', EEXIST `file-already-exists', else
// `file-error') with MESSAGE, the system's text and NAMES (a name or a
// list of them).  EEXIST leaves MESSAGE out.
[[noreturn]] void report_file_errno (const char *message, lisp_value names, int errorno);
[[noreturn]] void report_file_error (const char *message, lisp_value names);
// Signal `file-notify-error' with MESSAGE, the text of errno and NAMES.
[[noreturn]] void report_file_notify_error (const char *message, lisp_value names);
// The condition data report_file_errno would signal, as (SYMBOL . DATA).
lisp_value get_file_errno_data (const char *message, lisp_value names, int errorno);
// Return for errno 0, ENOENT and ENOTDIR; else signal "Getting attributes".
void file_attribute_errno (lisp_value name, int errorno);
// The unwind function that closes a stream a primitive opened.
void fclose_unwind (void *stream);

// ---- File-name encoding ----

// NAME as the operating system's bytes, and back.  The one place that
// knows which coding system file names use.
lisp_value encode_file_name (lisp_value name);
lisp_value decode_file_name (lisp_value name);
// The system's error TEXT decoded from the locale's coding system.
lisp_value decode_error_text (const char *text);
// TEXT as the bytes written into a new file.
lisp_value encode_file_text (lisp_value text);

// ---- File names ----

// The handler of NAME for OPERATION, or nil (at once while
// `file-name-handler-alist' is nil).
lisp_value file_name_handler (lisp_value name, lisp_value operation);
// The handler of FIRST, else of SECOND, for OPERATION.
lisp_value file_name_handler_2 (lisp_value first, lisp_value second, lisp_value operation);

lisp_value file_name_directory (lisp_value filename);
// Write the directory form of the SRCLEN bytes at SRC into DST (room for
// SRCLEN + 2 bytes, NUL included); return its length.
ptrdiff_t file_name_as_directory (char *dst, const char *src, ptrdiff_t srclen);
// Write DIR, a "/" unless DIR is empty or ends in one, then FILE (NUL
// terminated) into DST; return the end.
char *splice_dir_file (char *dst, const char *dir, const char *file);
bool file_name_absolute_p (const char *filename);
// Expand NAME and drop one trailing "/" unless the result is "/".
lisp_value expand_and_dir_to_file (lisp_value name);
// The home directory: "HOME", else the password entry; "" when unknown.
const char *get_homedir (void);
// NAME's home directory (NAME runs to the first "/"), or null.
const char *user_homedir (const char *name);

// Read the process umask; once per run, before any file is made.
void init_fileio (void);
// True while the auto-save directory is made, which gets mode 0700.
extern bool auto_saving_dir_umask;

// ---- Tests used by other parts ----

bool file_access_p (const char *encoded, int mode);
bool file_accessible_directory_p (lisp_value encoded);
bool file_directory_p (lisp_value encoded);
// The decoded target of the link ENCODED (relative to directory FD), or
// nil for a non-link or a missing file; other read failures signal
// "Reading symbolic link" with NAME.
lisp_value check_tolva_readlinkat (int fd, lisp_value name, const char *encoded);
