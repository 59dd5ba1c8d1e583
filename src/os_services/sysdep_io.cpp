// Wrapped system calls for descriptors and files (see sysdep_io.h).

#include "os_services/sysdep_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "lisp_objects/lisp.h"
#include "portability/file_ops.h"

// ---- Opening and closing ----

int
tolva_open (const char *name, int flags, int mode)
{
  int fd;
  // No descriptor is held while maybe_quit runs, so a quit between attempts leaks none.
  while ((fd = rpl_open (name, flags | O_CLOEXEC, mode)) < 0 && errno == EINTR)
    maybe_quit ();
  return fd;
}

int
tolva_open_noquit (const char *name, int flags, int mode)
{
  int fd;
  do
    fd = rpl_open (name, flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// Linux releases the descriptor even when close is interrupted, so a
// second close could hit a descriptor another thread has just opened.
int
tolva_close (int fd)
{
  int r = close (fd);
  if (r != 0 && (errno == EINTR || errno == EINPROGRESS))
    r = 0;
  return r;
}

// ---- Reading and writing ----

ptrdiff_t
tolva_read (int fd, void *buf, size_t nbytes)
{
  ssize_t r;
  // A request above MAX_RW_COUNT is cut down, not split, so the caller may get fewer bytes than
  // asked for and must call again for the rest.
  do
    r = read (fd, buf, std::min (nbytes, MAX_RW_COUNT));
  while (r < 0 && errno == EINTR);
  return r;
}

ptrdiff_t
tolva_read_quit (int fd, void *buf, size_t nbytes)
{
  ssize_t r;
  do
    {
      // Checked before each read, the first included: a quit here leaves before any bytes are
      // taken from the descriptor, so none are lost.
      maybe_quit ();
      r = read (fd, buf, std::min (nbytes, MAX_RW_COUNT));
    }
  while (r < 0 && errno == EINTR);
  return r;
}

ptrdiff_t
tolva_write_pieces (int fd, const void *buf, ptrdiff_t nbytes, void (*after_interrupt) (void))
{
  const char *p = static_cast<const char *> (buf);
  ptrdiff_t done = 0;
  while (done < nbytes)
    {
      // Recomputed on each pass from what is left: 3000000000 bytes go out as 2147221504, then
      // 852778496, if neither write falls short.
      size_t piece = std::min (size_t (nbytes - done), MAX_RW_COUNT);
      ssize_t r = write (fd, p + done, piece);
      if (r < 0)
        {
          // The error shows only as a count below NBYTES, never as -1; bytes already written stay
          // counted.
          if (errno != EINTR)
            break;
          if (after_interrupt)
            after_interrupt ();
          // DONE has not moved, so the same piece is tried again.
          continue;
        }
      done += r;
    }
  return done;
}

static void
quit_after_interrupt (void)
{
  maybe_quit ();
}

ptrdiff_t
tolva_write (int fd, const void *buf, ptrdiff_t nbytes)
{
  return tolva_write_pieces (fd, buf, nbytes, nullptr);
}

// A quit leaves from inside the loop, so the caller never learns how much was written.
ptrdiff_t
tolva_write_quit (int fd, const void *buf, ptrdiff_t nbytes)
{
  return tolva_write_pieces (fd, buf, nbytes, quit_after_interrupt);
}

// ---- Status and names ----

int
tolva_fstatat (int dirfd, const char *name, struct stat *st, int flags)
{
  int r;
  while ((r = rpl_fstatat (dirfd, name, st, flags)) < 0 && errno == EINTR)
    maybe_quit ();
  return r;
}

int
sys_fstat (int fd, struct stat *st)
{
  return fstat (fd, st);
}

int
sys_faccessat (int dirfd, const char *name, int mode, int flags)
{
  return rpl_faccessat (dirfd, name, mode, flags);
}

int
tolva_renameat_noreplace (int srcdir, const char *src, int dstdir, const char *dst)
{
  // The kernel tests for the destination and renames in one step, so a file created meanwhile is
  // not overwritten.
  return renameat2 (srcdir, src, dstdir, dst, RENAME_NOREPLACE);
}

// ---- Space ----

int
tolva_reserve (int fd, off_t size)
{
  // fallocate rejects a length of zero with EINVAL; here nothing to reserve is success.
  if (size <= 0)
    return 0;
  int r;
  while ((r = fallocate (fd, FALLOC_FL_KEEP_SIZE, 0, size)) != 0 && errno == EINTR)
    maybe_quit ();
  // With no support for reserving, 0 is returned too, so later writes can still fail with ENOSPC.
  return r == 0 || errno == EOPNOTSUPP || errno == ENOSYS ? 0 : -1;
}
