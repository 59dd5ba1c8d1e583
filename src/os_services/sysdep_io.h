// Wrapped system calls for descriptors and files: every open is
// close-on-exec, interrupted calls are repeated (close excepted), and the
// _quit forms look for a quit between attempts.  Failures are reported by
// the return value and errno, never by a signal (a quit aside).
#pragma once

#include <cstddef>
#include <sys/stat.h>
#include <sys/types.h>

// Largest piece given to one write call: 2^31 - 2^18, below every
// system's per-call limit.
constexpr size_t MAX_RW_COUNT = 2147221504;

// open (NAME, FLAGS | O_CLOEXEC, MODE), repeated after EINTR with a quit
// check before each repetition; descriptor or -1 with errno.
int tolva_open (const char *name, int flags, int mode);
// The same, never quitting.
int tolva_open_noquit (const char *name, int flags, int mode);
// One close call; EINTR and EINPROGRESS count as success.
int tolva_close (int fd);
// read, repeated after EINTR; tolva_read_quit checks for a quit first.
ptrdiff_t tolva_read (int fd, void *buf, size_t nbytes);
ptrdiff_t tolva_read_quit (int fd, void *buf, size_t nbytes);
// Write all NBYTES in pieces of at most MAX_RW_COUNT, continuing after
// EINTR; the count written (short after any other error, errno says why).
ptrdiff_t tolva_write (int fd, const void *buf, ptrdiff_t nbytes);
ptrdiff_t tolva_write_quit (int fd, const void *buf, ptrdiff_t nbytes);
// The same, calling AFTER_INTERRUPT (when not null) after each
// interrupted piece.
ptrdiff_t tolva_write_pieces (int fd, const void *buf, ptrdiff_t nbytes,
                              void (*after_interrupt) (void));
// fstatat with the trailing-slash rules, repeated after EINTR with a quit
// check.
int tolva_fstatat (int dirfd, const char *name, struct stat *st, int flags);
int sys_fstat (int fd, struct stat *st);
int sys_faccessat (int dirfd, const char *name, int mode, int flags);
// Reserve the first SIZE bytes of the regular file FD on its file system
// without changing its size, so that writing them cannot run out of space
// (where the file system can reserve; elsewhere nothing is done).  0, or
// -1 with errno (ENOSPC, EDQUOT...).
int tolva_reserve (int fd, off_t size);
// renameat that fails with EEXIST instead of replacing a destination.
int tolva_renameat_noreplace (int srcdir, const char *src, int dstdir, const char *dst);
