// A growable scratch area that starts as 1024 bytes inside the record.
//
// The record lives on its user's stack; heap storage appears only once the
// buffer grows.  The destructor frees it, so every exit path (a Lisp signal
// unwinding through the frame included) releases it.  The record points
// into itself, so it cannot be copied or moved.
#pragma once

#include <cstddef>

struct scratch_buffer
{
  // Size of the inline area.
  static constexpr size_t INLINE_SIZE = 1024;

  void *storage;                // SPACE, or heap storage after growth
  size_t length;                // size of STORAGE in bytes
  union
  {
    max_align_t align;
    char bytes[INLINE_SIZE];
  } space;

  scratch_buffer () : storage (space.bytes), length (INLINE_SIZE) {}
  ~scratch_buffer ();
  scratch_buffer (const scratch_buffer &) = delete;
  scratch_buffer &operator= (const scratch_buffer &) = delete;
};

// Free any heap storage of BUF and return it to its inline 1024 bytes.
void scratch_buffer_free (scratch_buffer *buf);

// Give BUF storage of twice its length, dropping the contents.  On failure
// (the size would overflow, or no memory) set errno to ENOMEM, return BUF to
// its inline bytes and return false.
bool gl_scratch_buffer_grow (scratch_buffer *buf);

// Give BUF twice its length, keeping the contents.  On failure set errno to
// ENOMEM, return BUF to its inline bytes (the contents are lost) and return
// false; a failure to leave the inline bytes keeps them.
bool gl_scratch_buffer_grow_preserve (scratch_buffer *buf);
