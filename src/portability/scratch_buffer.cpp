// Growth of stack-first scratch buffers.

#include "portability/scratch_buffer.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

scratch_buffer::~scratch_buffer ()
{
  scratch_buffer_free (this);
}

// Drop heap storage and point BUF back at its inline area.
void
scratch_buffer_free (scratch_buffer *buf)
{
  if (buf->storage != buf->space.bytes)
    free (buf->storage);
  buf->storage = buf->space.bytes;
  buf->length = scratch_buffer::INLINE_SIZE;
}

// Replace BUF's storage by twice as much, contents not kept.
bool
gl_scratch_buffer_grow (scratch_buffer *buf)
{
  size_t old_length = buf->length;
  size_t new_length = old_length * 2;
  // Free first: the old contents are not wanted, and this lowers the peak.
  scratch_buffer_free (buf);
  if (new_length < old_length || new_length > PTRDIFF_MAX)
    {
      errno = ENOMEM;
      return false;
    }
  void *storage = malloc (new_length);
  if (!storage)
    {
      errno = ENOMEM;
      return false;
    }
  buf->storage = storage;
  buf->length = new_length;
  return true;
}

// Double BUF's storage, keeping its contents.
bool
gl_scratch_buffer_grow_preserve (scratch_buffer *buf)
{
  size_t new_length = 2 * buf->length;
  void *storage;
  if (buf->storage == buf->space.bytes)
    {
      // Leaving the inline area: a failure leaves the buffer as it was.
      storage = malloc (new_length);
      if (!storage)
        {
          errno = ENOMEM;
          return false;
        }
      memcpy (storage, buf->space.bytes, buf->length);
    }
  else
    {
      if (new_length < buf->length || new_length > PTRDIFF_MAX)
        storage = nullptr;
      else
        storage = realloc (buf->storage, new_length);
      if (!storage)
        {
          scratch_buffer_free (buf);
          errno = ENOMEM;
          return false;
        }
    }
  buf->storage = storage;
  buf->length = new_length;
  return true;
}
