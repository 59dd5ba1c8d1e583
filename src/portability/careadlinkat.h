// Reading a symbolic link's contents into a buffer of any size.
#pragma once

#include <cstddef>
#include <sys/types.h>

// The memory interface of careadlinkat.
struct allocator
{
  void *(*allocate) (size_t);
  void *(*reallocate) (void *, size_t);   // may be null
  void (*free) (void *);
  void (*die) (size_t);                    // may be null; called before ENOMEM
};

// malloc, realloc and rpl_free, no die.
extern const allocator stdlib_allocator;

// The contents of link NAME (relative to directory FD) with a NUL appended:
// in BUFFER when it fits its BUFFER_SIZE bytes, else in a block from ALLOC
// (null: stdlib_allocator).  PREADLINKAT reads the link, in the manner of
// readlinkat.  Null with errno on failure.
char *careadlinkat (int fd, const char *name, char *buffer, size_t buffer_size,
                    const allocator *alloc,
                    ssize_t (*preadlinkat) (int, const char *, char *, size_t));
