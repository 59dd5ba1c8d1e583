// Setting file times with nanosecond precision, and reaching files relative
// to a directory descriptor.
//
// TIMES, when given, holds the access time then the modification time; a
// nanosecond field may be UTIME_NOW (the current time) or UTIME_OMIT (leave
// that time alone).  A null TIMES sets both to now.  Other nanosecond
// values outside 0..999999999 fail with EINVAL.
#pragma once

#include <ctime>
#include <sys/stat.h>

// Set the times of the file open on FD (when FD >= 0) or else named FILE.
// With neither, EBADF.  When FD fails and FILE is given, FILE is tried.
int fdutimens (int fd, const char *file, const struct timespec times[2]);

// fdutimens of a name.
int utimens (const char *file, const struct timespec times[2]);

// fdutimens of a descriptor.
int rpl_futimens (int fd, const struct timespec times[2]);

// Like utimens, but a symbolic link's own times.
int lutimens (const char *file, const struct timespec times[2]);

// FILE relative to directory FD (or AT_FDCWD); FLAG 0 or AT_SYMLINK_NOFOLLOW
// (anything else: EINVAL).
int rpl_utimensat (int fd, const char *file, const struct timespec times[2], int flag);

// Size of the buffer that openat_proc_name fills.
constexpr int OPENAT_BUFFER_SIZE = 1024;

// A name that reaches FILE relative to directory FD through /proc/self/fd,
// in BUF (OPENAT_BUFFER_SIZE bytes) or, when longer, in a malloc'd block
// the caller frees; "" for an empty FILE.  Null when /proc is not usable or
// memory runs out.
char *openat_proc_name (char buf[], int fd, const char *file);

// The working directory, held open so that it can be returned to.
struct cwd_snapshot
{
  int desc;
};

// Each returns 0, or -1 with errno when the directory cannot be opened or
// returned to, so that a caller never carries on in the wrong directory.
int save_cwd (cwd_snapshot *cwd);
int restore_cwd (const cwd_snapshot *cwd);
int free_cwd (cwd_snapshot *cwd);

[[noreturn]] void openat_save_fail (int errnum);
[[noreturn]] void openat_restore_fail (int errnum);
