// Setting file times with nanosecond precision, and reaching files relative
// to a directory descriptor.
//
// The kernel's utimensat and futimens take nanoseconds and understand
// UTIME_NOW and UTIME_OMIT themselves, so no conversion to microseconds and
// no reading of the current times is needed here.

#include "portability/utimens.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "portability/file_ops.h"

// ---- File times ----

static bool
valid_times (const struct timespec times[2])
{
  // A null array is valid: the kernel call reads it as both times set to now.
  if (!times)
    return true;
  for (int i = 0; i < 2; i++)
    {
      long ns = times[i].tv_nsec;
      // The two special values lie outside the ordinary range, so they are tested by name:
      // 999999999 passes, 1000000000 fails. Seconds are not checked.
      if (ns != UTIME_NOW && ns != UTIME_OMIT && !(0 <= ns && ns < 1000000000))
        return false;
    }
  return true;
}

static bool
both_omitted (const struct timespec times[2])
{
  // Null gives false here, since it asks for a change to now rather than for none.
  return times && times[0].tv_nsec == UTIME_OMIT && times[1].tv_nsec == UTIME_OMIT;
}

int
fdutimens (int fd, const char *file, const struct timespec times[2])
{
  if (!valid_times (times))
    {
      errno = EINVAL;
      return -1;
    }
  if (fd < 0 && !file)
    {
      errno = EBADF;
      return -1;
    }
  if (both_omitted (times))
    {
      // Nothing to change, but the file must exist.
      struct stat st;
      return fd >= 0 ? fstat (fd, &st) : stat (file, &st);
    }
  if (fd >= 0)
    {
      int r = futimens (fd, times);
      // Without a name the futimens error is final. With one, the call below decides the result
      // and errno.
      if (r == 0 || !file)
        return r;
    }
  return utimensat (AT_FDCWD, file, times, 0);
}

int
utimens (const char *file, const struct timespec times[2])
{
  return fdutimens (-1, file, times);
}

int
rpl_futimens (int fd, const struct timespec times[2])
{
  // With no name to fall back on, a negative descriptor ends in EBADF.
  return fdutimens (fd, nullptr, times);
}

int
lutimens (const char *file, const struct timespec times[2])
{
  if (!valid_times (times))
    {
      errno = EINVAL;
      return -1;
    }
  if (both_omitted (times))
    {
      struct stat st;
      return rpl_lstat (file, &st);
    }
  return utimensat (AT_FDCWD, file, times, AT_SYMLINK_NOFOLLOW);
}

int
rpl_utimensat (int fd, const char *file, const struct timespec times[2], int flag)
{
  // The mask leaves any bit other than AT_SYMLINK_NOFOLLOW, so an unknown flag fails before a file
  // is touched.
  if ((flag & ~AT_SYMLINK_NOFOLLOW) || !valid_times (times))
    {
      errno = EINVAL;
      return -1;
    }
  if (both_omitted (times))
    {
      struct stat st;
      // The same flag goes to the existence check, so a dangling link passes with
      // AT_SYMLINK_NOFOLLOW and fails without it.
      return rpl_fstatat (fd, file, &st, flag);
    }
  return utimensat (fd, file, times, flag);
}

// ---- Names through /proc ----

// Whether /proc/self/fd reaches directories: 0 undecided, 1 yes, -1 no.
static int proc_status;

static bool
proc_usable (void)
{
  if (proc_status == 0)
    {
      int fd = open ("/proc/self/fd",
                     O_RDONLY | O_DIRECTORY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0)
        proc_status = -1;
      else
        {
          char probe[64];
          // With descriptor 5 the probe is /proc/self/fd/5/../fd. It exists only if 5 is followed
          // to the open directory, whose parent holds fd; dropping "5/.." as text would leave
          // /proc/self/fd/fd, which does not exist.
          snprintf (probe, sizeof probe, "/proc/self/fd/%d/../fd", fd);
          proc_status = access (probe, F_OK) == 0 ? 1 : -1;
          close (fd);
        }
    }
  return proc_status > 0;
}

char *
openat_proc_name (char buf[], int fd, const char *file)
{
  // An empty name stays empty, as the prefix alone would name the directory itself.
  if (!*file)
    {
      buf[0] = '\0';
      return buf;
    }
  if (!proc_usable ())
    return nullptr;

  // "/proc/self/fd/" with up to 11 digits, a slash and a NUL.
  constexpr size_t PREFIX_ROOM = 27;
  size_t len = strlen (file);
  char *result = buf;
  // A name of 997 bytes still fits the 1024-byte buffer; 998 goes to malloc. The caller compares
  // the result with its buffer to know whether to free it.
  if (PREFIX_ROOM + len > size_t (OPENAT_BUFFER_SIZE))
    {
      result = static_cast<char *> (malloc (PREFIX_ROOM + len));
      if (!result)
        return nullptr;
    }
  int n = snprintf (result, PREFIX_ROOM, "/proc/self/fd/%d/", fd);
  // The extra byte copies the terminating NUL.
  memcpy (result + n, file, len + 1);
  return result;
}

// ---- The working directory ----

int
save_cwd (cwd_snapshot *cwd)
{
  cwd->desc = rpl_open (".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return cwd->desc < 0 ? -1 : 0;
}

int
restore_cwd (const cwd_snapshot *cwd)
{
  return fchdir (cwd->desc);
}

int
free_cwd (cwd_snapshot *cwd)
{
  // A snapshot whose save failed holds a negative descriptor and may still be passed here.
  return cwd->desc >= 0 ? close (cwd->desc) : 0;
}

void
openat_save_fail (int errnum)
{
  fprintf (stderr, "tolva: unable to record current working directory: %s\n",
           strerror (errnum));
  abort ();
}

void
openat_restore_fail (int errnum)
{
  fprintf (stderr, "tolva: failed to return to initial working directory: %s\n",
           strerror (errnum));
  abort ();
}
