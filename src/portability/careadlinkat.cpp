// Reading a symbolic link's contents into a buffer of any size.

#include "portability/careadlinkat.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "portability/file_ops.h"

const allocator stdlib_allocator = { malloc, realloc, rpl_free, nullptr };

// Links longer than this cannot be read: the next size would overflow.
constexpr size_t CAREADLINK_MAX = (size_t (1) << 62) - 2;

// Report an allocation failure of SIZE bytes: null with ENOMEM.
static char *
allocation_failed (const allocator *alloc, size_t size)
{
  if (alloc->die)
    alloc->die (size);
  errno = ENOMEM;
  return nullptr;
}

char *
careadlinkat (int fd, const char *name, char *buffer, size_t buffer_size,
              const allocator *alloc,
              ssize_t (*preadlinkat) (int, const char *, char *, size_t))
{
  if (!alloc)
    alloc = &stdlib_allocator;

  // First attempt: the caller's buffer, or 1024 bytes on the stack whose
  // contents are then copied into a block of just the right size.
  size_t buf_size;
  if (!buffer)
    {
      char stack_buf[1024];
      ssize_t n = preadlinkat (fd, name, stack_buf, sizeof stack_buf);
      if (n < 0)
        return nullptr;
      if (size_t (n) < sizeof stack_buf)
        {
          stack_buf[n++] = '\0';
          char *b = static_cast<char *> (alloc->allocate (n));
          if (!b)
            return allocation_failed (alloc, n);
          return static_cast<char *> (memcpy (b, stack_buf, n));
        }
      buf_size = sizeof stack_buf;
    }
  else
    {
      buf_size = buffer_size < size_t (SSIZE_MAX) ? buffer_size : size_t (SSIZE_MAX);
      ssize_t n = preadlinkat (fd, name, buffer, buf_size);
      if (n < 0)
        return nullptr;
      if (size_t (n) < buf_size)
        {
          buffer[n] = '\0';
          return buffer;
        }
    }

  // The link filled the buffer, so it may be longer: retry with blocks of
  // twice the size plus one.
  for (;;)
    {
      if (buf_size > CAREADLINK_MAX / 2)
        {
          errno = ENAMETOOLONG;
          return nullptr;
        }
      buf_size = 2 * buf_size + 1;
      char *b = static_cast<char *> (alloc->allocate (buf_size));
      if (!b)
        return allocation_failed (alloc, buf_size);
      ssize_t n = preadlinkat (fd, name, b, buf_size);
      if (n < 0)
        {
          int err = errno;
          alloc->free (b);
          errno = err;
          return nullptr;
        }
      size_t link_size = size_t (n);
      if (link_size < buf_size)
        {
          b[link_size++] = '\0';
          if (link_size < buf_size && alloc->reallocate)
            {
              // Give back the unused tail when the allocator can.
              char *shrunk = static_cast<char *> (alloc->reallocate (b, link_size));
              if (shrunk)
                b = shrunk;
            }
          return b;
        }
      alloc->free (b);
    }
}
