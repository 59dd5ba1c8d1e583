// File and descriptor functions with one fixed behaviour on every system.

#include "portability/file_ops.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/statvfs.h>
#include <unistd.h>

// ---- Names ----

static bool
ends_in_slash (const char *name)
{
  // The length test keeps an empty name from reading the byte before it.
  size_t len = strlen (name);
  return len > 0 && name[len - 1] == '/';
}

// ---- Timestamps ----

// Move whole seconds out of TS's nanoseconds (floor division, so that the
// nanoseconds end in 0..999999999); false on an overflow of the seconds.
static bool
normalize_timespec (struct timespec *ts)
{
  constexpr long BILLION = 1000000000;
  // Division truncates toward zero, so a negative tv_nsec can leave a negative remainder. For -1,
  // q is 0 and r is -1; the step below makes them -1 and 999999999, one second earlier.
  long q = ts->tv_nsec / BILLION;
  long r = ts->tv_nsec % BILLION;
  if (r < 0)
    {
      r += BILLION;
      q--;
    }
  // A zero q means that tv_nsec was in range already and r equals it.
  if (q == 0)
    return true;
  time_t sec;
  // The sum goes to a local first, so an overflow leaves both fields of TS as they were.
  if (__builtin_add_overflow (ts->tv_sec, q, &sec))
    return false;
  ts->tv_sec = sec;
  ts->tv_nsec = r;
  return true;
}

static int
normalize_stat_times (struct stat *st)
{
  if (normalize_timespec (&st->st_atim) && normalize_timespec (&st->st_mtim)
      && normalize_timespec (&st->st_ctim))
    return 0;
  errno = EOVERFLOW;
  return -1;
}

// ---- Opening ----

// Whether open accepts O_CLOEXEC: 0 undecided, 1 yes, -1 no.
static int open_accepts_cloexec;

int
rpl_open (const char *name, int flags, ...)
{
  mode_t mode = 0;
  if (flags & O_CREAT)
    {
      va_list ap;
      va_start (ap, flags);
      mode = va_arg (ap, int);
      va_end (ap);
    }

  bool slash = ends_in_slash (name);
  int access = flags & O_ACCMODE;
  // Tested before any system call, so a refused name creates and opens nothing.
  if (slash && ((flags & O_CREAT) || access == O_WRONLY || access == O_RDWR))
    {
      errno = EISDIR;
      return -1;
    }

  bool cloexec = (flags & O_CLOEXEC) != 0;
  int fd;
  if (cloexec && open_accepts_cloexec < 0)
    fd = open (name, flags & ~O_CLOEXEC, mode);
  else
    {
      fd = open (name, flags, mode);
      // While undecided, a call with O_CLOEXEC doubles as the probe. EINVAL sets the state to -1
      // and retries without the flag; later calls then go straight to the plain open above. Other
      // errors, such as ENOENT, decide nothing, and the next call probes again.
      if (cloexec && open_accepts_cloexec == 0)
        {
          if (fd < 0 && errno == EINVAL)
            {
              open_accepts_cloexec = -1;
              fd = open (name, flags & ~O_CLOEXEC, mode);
            }
          else if (fd >= 0)
            open_accepts_cloexec = 1;
        }
    }
  if (fd < 0)
    return fd;

  // The descriptor came from an open without O_CLOEXEC, so the flag is added here. The errno of
  // that failure is kept across close, which may set its own.
  if (cloexec && open_accepts_cloexec < 0 && set_cloexec_flag (fd, true) != 0)
    {
      int err = errno;
      close (fd);
      errno = err;
      return -1;
    }

  // Names that get here with a slash were opened without write access. Asking the descriptor
  // rather than the name checks the very file that was opened. errno is set after close so that
  // close cannot replace it.
  if (slash)
    {
      struct stat st;
      if (fstat (fd, &st) != 0 || !S_ISDIR (st.st_mode))
        {
          close (fd);
          errno = ENOTDIR;
          return -1;
        }
    }
  return fd;
}

// ---- Status ----

int
rpl_lstat (const char *name, struct stat *st)
{
  if (lstat (name, st) != 0)
    return -1;
  if (!S_ISDIR (st->st_mode) && ends_in_slash (name))
    {
      if (S_ISLNK (st->st_mode))
        return stat (name, st);
      errno = ENOTDIR;
      return -1;
    }
  return normalize_stat_times (st);
}

int
rpl_fstatat (int dirfd, const char *name, struct stat *st, int flags)
{
  if (fstatat (dirfd, name, st, flags) != 0)
    return -1;
  bool slash = ends_in_slash (name);
  if ((flags & AT_SYMLINK_NOFOLLOW) && slash && !S_ISDIR (st->st_mode))
    {
      if (!S_ISLNK (st->st_mode))
        {
          errno = ENOTDIR;
          return -1;
        }
      // With the slash the link itself is not wanted, so ST is filled again from its target. The
      // test below then judges the target: "link/" to a regular file ends in ENOTDIR, to a
      // directory in success.
      if (fstatat (dirfd, name, st, flags & ~AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    }
  if (slash && !S_ISDIR (st->st_mode))
    {
      errno = ENOTDIR;
      return -1;
    }
  return normalize_stat_times (st);
}

int
rpl_faccessat (int dirfd, const char *name, int mode, int flags)
{
  int result = faccessat (dirfd, name, mode, flags);
  if (ends_in_slash (name))
    {
      // The look-up below may change errno. A failed faccessat reports its own error again unless
      // the name proves to be a non-directory, which gives ENOTDIR in either case. If access was
      // granted but the look-up fails, the look-up's errno stands.
      int access_errno = errno;
      struct stat st;
      if (rpl_fstatat (dirfd, name, &st, 0) == 0)
        {
          if (!S_ISDIR (st.st_mode))
            {
              errno = ENOTDIR;
              return -1;
            }
        }
      else if (result == 0)
        return -1;
      errno = access_errno;
    }
  return result;
}

// ---- Links ----

int
rpl_symlink (const char *contents, const char *name)
{
  if (ends_in_slash (name))
    {
      struct stat st;
      // EOVERFLOW comes from a file whose status did not fit, so something of that name does
      // exist. Other errors, such as ENOENT, pass through unchanged.
      if (rpl_lstat (name, &st) == 0 || errno == EOVERFLOW)
        errno = EEXIST;
      return -1;
    }
  return symlink (contents, name);
}

ssize_t
rpl_readlinkat (int dirfd, const char *name, char *buf, size_t size)
{
  if (ends_in_slash (name))
    {
      struct stat st;
      // The status serves just to learn whether the name exists, so the timestamps need no
      // normalizing.
      if (fstatat (dirfd, name, &st, 0) == 0 || errno == EOVERFLOW)
        errno = EINVAL;
      return -1;
    }
  return readlinkat (dirfd, name, buf, size);
}

ssize_t
rpl_readlink (const char *name, char *buf, size_t size)
{
  return rpl_readlinkat (AT_FDCWD, name, buf, size);
}

// ---- Descriptors ----

int
set_cloexec_flag (int fd, bool value)
{
  int flags = fcntl (fd, F_GETFD, 0);
  if (flags < 0)
    return -1;
  int newflags = value ? flags | FD_CLOEXEC : flags & ~FD_CLOEXEC;
  // The second fcntl is skipped when the flag already has the wanted value.
  if (flags == newflags || fcntl (fd, F_SETFD, newflags) != -1)
    return 0;
  return -1;
}

int
dup_cloexec (int fd)
{
  // Duplicating and flagging in one call leaves no moment when another thread's fork and exec
  // could inherit the copy.
  return fcntl (fd, F_DUPFD_CLOEXEC, 0);
}

int
rpl_pipe2 (int fds[2], int flags)
{
  if (flags & ~(O_CLOEXEC | O_NONBLOCK))
    {
      errno = EINVAL;
      return -1;
    }
  // Kept so that every failure below can give the caller its old array back.
  int saved[2] = { fds[0], fds[1] };
  if (pipe (fds) < 0)
    {
      fds[0] = saved[0];
      fds[1] = saved[1];
      return -1;
    }
  bool ok = true;
  if (flags & O_NONBLOCK)
    for (int i = 1; ok && i >= 0; i--)
      {
        // F_SETFL replaces the status flags as a whole, so the present ones are read first and
        // O_NONBLOCK is added to them.
        int fl = fcntl (fds[i], F_GETFL);
        ok = fl >= 0 && fcntl (fds[i], F_SETFL, fl | O_NONBLOCK) != -1;
      }
  if (flags & O_CLOEXEC)
    for (int i = 1; ok && i >= 0; i--)
      ok = set_cloexec_flag (fds[i], true) == 0;
  if (ok)
    return 0;
  // Closing both ends may change errno, so the cause of the failure is saved first.
  int err = errno;
  close (fds[0]);
  close (fds[1]);
  fds[0] = saved[0];
  fds[1] = saved[1];
  errno = err;
  return -1;
}

// ---- Streams ----

// The errno of the first failed write to descriptors 0-2 through a stream,
// or 0.
static int stream_write_errno[3];

// Call this directly after the failed operation, while errno still holds its cause. The first
// failure stays recorded for the life of the process; descriptors above 2 are not recorded.
static void
note_stream_failure (FILE *stream)
{
  int fd = fileno (stream);
  if (0 <= fd && fd < 3 && stream_write_errno[fd] == 0)
    stream_write_errno[fd] = errno;
}

size_t
write_stream (const void *ptr, size_t nbytes, FILE *stream)
{
  size_t n = fwrite (ptr, 1, nbytes, stream);
  if (n < nbytes)
    note_stream_failure (stream);
  return n;
}

int
flush_stream (FILE *stream)
{
  int r = fflush (stream);
  if (r != 0)
    note_stream_failure (stream);
  return r;
}

int
close_stream (FILE *stream)
{
  // The descriptor, the pending bytes and the error flag must be read before fclose, after which
  // STREAM may not be used.
  int fd = fileno (stream);
  bool some_pending = __fpending (stream) != 0;
  bool prev_fail = ferror (stream) != 0;
  bool fclose_fail = fclose (stream) != 0;
  // A standard output that was closed from the start and never written gives EBADF with nothing
  // pending, and counts as success. With bytes pending the same EBADF means lost output.
  if (prev_fail || (fclose_fail && (some_pending || errno != EBADF)))
    {
      // The close may succeed after the write that failed: report that one.
      if (!fclose_fail)
        errno = 0 <= fd && fd < 3 ? stream_write_errno[fd] : 0;
      return EOF;
    }
  return 0;
}

ssize_t
rpl_copy_file_range (int, off_t *, int, off_t *, size_t, unsigned int)
{
  errno = ENOSYS;
  return -1;
}

// ---- File systems ----

int
get_fs_usage (const char *file, const char *, fs_usage *fsp)
{
  struct statvfs vfs;
  if (statvfs (file, &vfs) != 0)
    return -1;
  // statvfs counts blocks in units of f_frsize; f_bsize stands in when that is zero.
  fsp->block_size = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  fsp->total_blocks = vfs.f_blocks;
  fsp->free_blocks = vfs.f_bfree;
  fsp->available_blocks = vfs.f_bavail;
  // The field is unsigned, so a negative count appears as a huge value with its top bit set.
  fsp->available_negative = (fsp->available_blocks >> 63) != 0;
  fsp->total_files = vfs.f_files;
  fsp->free_files = vfs.f_ffree;
  return 0;
}

// ---- Modes ----

static char
file_type_letter (mode_t mode)
{
  if (S_ISREG (mode))
    return '-';
  if (S_ISDIR (mode))
    return 'd';
  if (S_ISLNK (mode))
    return 'l';
  if (S_ISCHR (mode))
    return 'c';
  if (S_ISBLK (mode))
    return 'b';
  if (S_ISFIFO (mode))
    return 'p';
  if (S_ISSOCK (mode))
    return 's';
  return '?';
}

// Each execute position also shows a special bit, in capitals when execute itself is off. A
// regular file of mode 04755 gives "-rwsr-xr-x ", one of 04644 gives "-rwSr--r-- ", and a
// directory of 01777 gives "drwxrwxrwt ".
void
filemodestring (const struct stat *st, char *str)
{
  mode_t m = st->st_mode;
  str[0] = file_type_letter (m);
  str[1] = m & S_IRUSR ? 'r' : '-';
  str[2] = m & S_IWUSR ? 'w' : '-';
  str[3] = (m & S_ISUID ? (m & S_IXUSR ? 's' : 'S') : (m & S_IXUSR ? 'x' : '-'));
  str[4] = m & S_IRGRP ? 'r' : '-';
  str[5] = m & S_IWGRP ? 'w' : '-';
  str[6] = (m & S_ISGID ? (m & S_IXGRP ? 's' : 'S') : (m & S_IXGRP ? 'x' : '-'));
  str[7] = m & S_IROTH ? 'r' : '-';
  str[8] = m & S_IWOTH ? 'w' : '-';
  str[9] = (m & S_ISVTX ? (m & S_IXOTH ? 't' : 'T') : (m & S_IXOTH ? 'x' : '-'));
  str[10] = ' ';
  str[11] = '\0';
}

// ---- Memory ----

void
rpl_free (void *block)
{
  int err = errno;
  free (block);
  errno = err;
}
