// Reading directories: the entry points that other file code shares with
// directory listing and completion.
#pragma once

#include <dirent.h>

#include "lisp_objects/lisp.h"

// Owns an open directory stream: closed when the scope ends, whatever
// way it ends (a signal unwinds through it as an exception).
struct dir_stream
{
  DIR *dir = nullptr;
  dir_stream () = default;
  explicit dir_stream (DIR *d) : dir (d) {}
  dir_stream (const dir_stream &) = delete;
  dir_stream &operator= (const dir_stream &) = delete;
  ~dir_stream () { if (dir) closedir (dir); }
  int fd () const { return dirfd (dir); }
};

// Open the directory DIRNAME (its system bytes ENCODED) for reading;
// signal "Opening directory" with DIRNAME on failure.
DIR *open_directory (lisp_value dirname, lisp_value encoded);

// The next entry of DIR, or null at the end.  Interrupted reads are
// retried (looking for a quit); other failures signal "Reading directory"
// with DIRNAME.
struct dirent *read_dirent (DIR *dir, lisp_value dirname);

// The attribute list of the entry NAME (system bytes) relative to the
// directory descriptor FD, or nil when it does not exist.  FILENAME names
// it in errors; ID_FORMAT nil or `integer' gives numeric owners.
lisp_value file_attributes (int fd, const char *name, lisp_value filename,
                            lisp_value id_format);
