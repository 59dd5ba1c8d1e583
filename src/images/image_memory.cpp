// Memory for an image's pixels and a file's contents.

#include "images/image_memory.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

// Below this a block comes from malloc: huge pages are 2 MiB.
constexpr size_t MAPPED_BLOCK_MIN = size_t (4) << 20;

image_memory::image_memory (size_t size)
{
  if (size >= MAPPED_BLOCK_MIN)
    {
      void *p = mmap (nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED)
        return;
      madvise (p, size, MADV_HUGEPAGE);
      data_ = p;
      mapped_ = true;
    }
  else if (!(data_ = calloc (size ? size : 1, 1)))
    return;
  size_ = size;
}

void
image_memory::release ()
{
  if (data_)
    {
      if (mapped_)
        munmap (data_, size_);
      else
        free (data_);
    }
  data_ = nullptr;
  size_ = 0;
}

bool
image_bytes::assign (const char *bytes, size_t size)
{
  if (!allocate (size))
    return false;
  memcpy (data (), bytes, size);
  return true;
}
