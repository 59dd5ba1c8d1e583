// Lock files: a visited file being changed in a buffer has a lock beside
// it naming this process, so that other editor processes can tell.
#pragma once

#include "buffers/buffer.h"

// Lock FN (a file's true name) for this process, asking the user when
// another process holds it; never signals for file-system trouble.
void lock_file (lisp_value fn);
// Release BUFFER's lock when it has unsaved changes (killing a buffer).
void unlock_buffer (struct buffer *buffer);
// Release the lock of every buffer with unsaved changes (shut-down).
void unlock_all_files (void);
