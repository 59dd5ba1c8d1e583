// File and descriptor functions with one fixed behaviour on every system.
//
// They keep the calling conventions of the system calls they replace: 0, a
// descriptor or a length on success; -1 with errno on failure.  A name
// "ends in a slash" when it is non-empty and its last byte is '/'; such a
// name must denote a directory (or a link to one), else the call fails.
//
// The C library's `__fpending' (<stdio_ext.h>) serves as the count of
// bytes a stream holds for output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sys/stat.h>
#include <sys/types.h>

// open (NAME, FLAGS, MODE) with the trailing-slash rules: with O_CREAT or
// write access such a name fails with EISDIR; a non-directory opened under
// such a name is closed again and fails with ENOTDIR.  O_CLOEXEC is honoured
// even where the system's open ignores or rejects it.
int rpl_open (const char *name, int flags, ...);

// lstat with the trailing-slash rule (a link named with a slash is
// followed; any other non-directory fails with ENOTDIR) and timestamps
// whose nanoseconds lie in 0..999999999.
int rpl_lstat (const char *name, struct stat *st);

// fstatat with the same rules as rpl_lstat.
int rpl_fstatat (int dirfd, const char *name, struct stat *st, int flags);

// faccessat; a name ending in a slash must also be a directory (ENOTDIR).
int rpl_faccessat (int dirfd, const char *name, int mode, int flags);

// symlink; a NAME ending in a slash fails: EEXIST when something of that
// name exists, else the error of looking it up.
int rpl_symlink (const char *contents, const char *name);

// readlink and readlinkat; a name ending in a slash fails: EINVAL when it
// names an existing file, else the error of looking it up.
ssize_t rpl_readlink (const char *name, char *buf, size_t size);
ssize_t rpl_readlinkat (int dirfd, const char *name, char *buf, size_t size);

// Set or clear FD's close-on-exec flag; 0 or -1.
int set_cloexec_flag (int fd, bool value);

// A duplicate of FD at the lowest free number, close-on-exec; or -1.
int dup_cloexec (int fd);

// pipe with FLAGS of O_CLOEXEC and O_NONBLOCK only (others: EINVAL, FDS
// untouched).  On failure FDS is left as it was.
int rpl_pipe2 (int fds[2], int flags);

// fclose STREAM, reporting an earlier write error too: 0, or EOF with errno
// (the errno of the earlier failed write when write_stream or flush_stream
// saw it, else 0 when only the stream's error indicator told of the
// failure).  A stream on a closed descriptor with nothing left to write is
// not an error.
int close_stream (FILE *stream);

// fwrite and fflush of the standard streams that remember the errno of
// their first failure for close_stream; stdio itself keeps only a flag.
size_t write_stream (const void *ptr, size_t nbytes, FILE *stream);
int flush_stream (FILE *stream);

// Always -1 with ENOSYS, so that file copying uses reads and writes.
ssize_t rpl_copy_file_range (int infd, off_t *inoff, int outfd, off_t *outoff,
                             size_t length, unsigned int flags);

// Space and file-node counts of the file system that holds a file.
struct fs_usage
{
  uint64_t block_size;        // bytes per block (all ones when unknown)
  uint64_t total_blocks;
  uint64_t free_blocks;
  uint64_t available_blocks;  // blocks free to unprivileged users
  bool available_negative;    // top bit of available_blocks set
  uint64_t total_files;
  uint64_t free_files;
};

// Fill *FSP for the file system holding FILE; DISK is unused.  0 or -1.
int get_fs_usage (const char *file, const char *disk, fs_usage *fsp);

// The mode of ST as text: the file-type letter, nine permission letters and
// a space, NUL-terminated, in the 12 bytes at STR.
void filemodestring (const struct stat *st, char *str);

// free, leaving errno as it was.
void rpl_free (void *block);
