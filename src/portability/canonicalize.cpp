// Canonical absolute file names.

#include "portability/canonicalize.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "portability/file_ops.h"

namespace {

// A byte buffer that starts as 1024 bytes in the record and moves to the
// heap as it grows; freed on every exit.
struct grow_buffer
{
  char inline_bytes[1024];
  char *data = inline_bytes;
  size_t size = sizeof inline_bytes;

  grow_buffer () = default;
  grow_buffer (const grow_buffer &) = delete;
  grow_buffer &operator= (const grow_buffer &) = delete;
  ~grow_buffer ()
  {
    if (data != inline_bytes)
      free (data);
  }

  // Double the size at least up to NEED bytes, keeping the contents when
  // PRESERVE.  False with ENOMEM on failure (the buffer is then unchanged).
  bool grow (size_t need, bool preserve)
  {
    size_t n = size;
    while (n < need)
      {
        if (n > SIZE_MAX / 4)
          {
            errno = ENOMEM;
            return false;
          }
        n *= 2;
      }
    if (n == size)
      n *= 2;
    char *p = static_cast<char *> (malloc (n));
    if (!p)
      {
        errno = ENOMEM;
        return false;
      }
    if (preserve)
      memcpy (p, data, size);
    if (data != inline_bytes)
      free (data);
    data = p;
    size = n;
    return true;
  }
};

// The most links a walk follows: the system's limit when it is above 40.
long
symlink_loop_limit (void)
{
  static long limit;
  if (limit == 0)
    {
      long sys = sysconf (_SC_SYMLOOP_MAX);
      limit = sys > 40 ? sys : 40;
    }
  return limit;
}

// Whether the rest of a name, END, makes the component before it a
// directory that must be searchable: a trailing slash, slashes and "."
// components up to the end, or a ".." reached through nothing else.
bool
suffix_requires_dir_check (const char *end)
{
  while (*end == '/')
    {
      do
        end++;
      while (*end == '/');

      switch (*end++)
        {
        default:
          return false;     // an ordinary component
        case '\0':
          return true;      // a trailing slash
        case '.':
          break;            // maybe "." or ".."
        }
      if (!*end || (*end == '.' && (!end[1] || end[1] == '/')))
        return true;
    }
  return false;
}

} // namespace

char *
rpl_realpath (const char *name, char *resolved)
{
  if (!name)
    {
      errno = EINVAL;
      return nullptr;
    }
  if (!*name)
    {
      errno = ENOENT;
      return nullptr;
    }

  grow_buffer rname, extra, link;
  char *dest;

  if (name[0] != '/')
    {
      while (!getcwd (rname.data, rname.size))
        if (errno != ERANGE || !rname.grow (rname.size + 1, false))
          return nullptr;
      dest = static_cast<char *> (rawmemchr (rname.data, '\0'));
    }
  else
    {
      rname.data[0] = '/';
      dest = rname.data + 1;
    }

  bool failed = true;
  long num_links = 0;
  const char *start = name;
  const char *end;
  for (end = start; *start; start = end)
    {
      while (*start == '/')
        start++;
      for (end = start; *end && *end != '/'; end++)
        continue;
      size_t len = end - start;
      if (len == 0)
        break;

      if (len == 1 && start[0] == '.')
        continue;
      if (len == 2 && start[0] == '.' && start[1] == '.')
        {
          // Back up to the previous component, never past the root.
          if (dest > rname.data + 1)
            for (--dest; dest > rname.data && dest[-1] != '/'; --dest)
              continue;
          continue;
        }

      if (dest[-1] != '/')
        *dest++ = '/';
      // Room for the component and "/./" with its NUL.
      size_t used = dest - rname.data;
      if (rname.size - used < len + 4)
        {
          if (!rname.grow (used + len + 4, true))
            goto done;
          dest = rname.data + used;
        }
      dest = static_cast<char *> (memcpy (dest, start, len)) + len;
      *dest = '\0';

      ssize_t n;
      for (;;)
        {
          n = rpl_readlink (rname.data, link.data, link.size - 1);
          if (n < ssize_t (link.size - 1))
            break;
          if (!link.grow (link.size + 1, false))
            goto done;
        }

      if (n >= 0)
        {
          if (++num_links > symlink_loop_limit ())
            {
              errno = ELOOP;
              goto done;
            }
          link.data[n] = '\0';

          // The link's text followed by the part of NAME not yet walked
          // becomes the rest of the walk.  END may point into EXTRA itself.
          size_t rest = strlen (end);
          if (size_t (n) + rest + 1 < size_t (n))
            {
              errno = ENOMEM;
              goto done;
            }
          if (extra.size < size_t (n) + rest + 1)
            {
              uintptr_t e = reinterpret_cast<uintptr_t> (end);
              uintptr_t x = reinterpret_cast<uintptr_t> (extra.data);
              if (x <= e && e < x + extra.size)
                {
                  size_t end_off = e - x;
                  if (!extra.grow (size_t (n) + rest + 1, true))
                    goto done;
                  end = extra.data + end_off;
                }
              else if (!extra.grow (size_t (n) + rest + 1, false))
                goto done;
            }
          memmove (extra.data + n, end, rest + 1);
          memcpy (extra.data, link.data, n);
          name = end = extra.data;

          if (link.data[0] == '/')
            dest = rname.data + 1;   // an absolute link restarts at the root
          else if (dest > rname.data + 1)
            // A relative one replaces the component just appended.
            for (--dest; dest > rname.data && dest[-1] != '/'; --dest)
              continue;
        }
      else
        {
          int err = errno;
          if (suffix_requires_dir_check (end))
            {
              // The component must be a searchable directory.
              strcpy (dest, "/./");
              int r = rpl_faccessat (AT_FDCWD, rname.data, F_OK, AT_EACCESS);
              err = errno;
              *dest = '\0';
              if (r != 0)
                {
                  errno = err;
                  goto done;
                }
            }
          else if (err != EINVAL)
            {
              errno = err;
              goto done;   // missing, inaccessible, ...
            }
        }
    }
  if (dest > rname.data + 1 && dest[-1] == '/')
    --dest;
  *dest = '\0';
  failed = false;

done:
  if (resolved)
    {
      int err = errno;
      size_t n = dest - rname.data;
      if (failed && !(err == ENOENT || err == EACCES))
        return nullptr;
      if (failed)
        {
          // What was resolved up to the component that is missing or
          // cannot be searched.
          if (n + 1 <= size_t (REALPATH_RESOLVED_SIZE))
            {
              memcpy (resolved, rname.data, n);
              resolved[n] = '\0';
            }
          errno = err;
          return nullptr;
        }
      if (n + 1 > size_t (REALPATH_RESOLVED_SIZE))
        {
          errno = ENAMETOOLONG;
          return nullptr;
        }
      memcpy (resolved, rname.data, n + 1);
      return resolved;
    }
  if (failed)
    return nullptr;
  char *result = strdup (rname.data);
  if (!result)
    errno = ENOMEM;
  return result;
}

char *
rpl_canonicalize_file_name (const char *name)
{
  return rpl_realpath (name, nullptr);
}
