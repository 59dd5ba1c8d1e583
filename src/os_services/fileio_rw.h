// Reading files into buffers and writing regions to files: what the two
// halves share, and the entry points other subsystems call.
#pragma once

#include <cstdint>
#include <ctime>

#include "buffers/buffer.h"
#include "lisp_objects/lisp.h"

// Size of the read buffer, and of every single read request.
constexpr ptrdiff_t READ_BUF_SIZE = 16384;

// A file offset from a Lisp value: a non-negative integer that fits 64
// bits, or an integral float in [0, 2^63); else `wrong-type-argument'
// with `file-offset'.
int64_t file_offset (lisp_value val);

// Call the Lisp function FN with NARGS ARGS when it is defined; nil
// otherwise.
lisp_value call_if_fbound (lisp_value fn, ptrdiff_t nargs, lisp_value *args);

// The recorded modification time of buffer B as Lisp: a time, -1 when the
// file did not exist, 0 when the time is unknown.
lisp_value buffer_visited_file_modtime (struct buffer *b);

// The modification time of status ST, or, with ST null, the sentinel for
// the failure ERRORNO: nanoseconds -1 for a missing file, -2 otherwise.
struct timespec file_modtime_or_sentinel (const struct stat *st, int errorno);

// Write START..END (START nil: the whole buffer; a string: that string)
// to FILENAME as `write-region' does.  DESC < 0 opens, locks, syncs and
// closes the file here; DESC >= 0 writes to that descriptor only.
lisp_value write_region (lisp_value start, lisp_value end, lisp_value filename,
                         lisp_value append, lisp_value visit, lisp_value lockname,
                         lisp_value mustbenew, int desc);

// True while auto-save files are written; the permission bits an
// auto-save file is created with.
extern bool auto_saving;
extern int auto_save_mode_bits;
