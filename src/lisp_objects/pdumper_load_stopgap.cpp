// STOPGAP until the dump loader lands: it recognises a dump file's header
// and refuses every dump, so that start-up can tell a missing candidate
// (a bare run) from one it cannot use (a fatal error).  Delete this file
// when the real loader is merged.

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "lisp_objects/pdumper_load_stopgap.h"
#include "command_loop/tolva.h"

int
pdumper_load (const char *dump_filename, const char *argv0)
{
  (void) argv0;
  int fd;
  do
    fd = open (dump_filename, O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return (errno == ENOENT || errno == ENOTDIR ? PDUMPER_LOAD_FILE_NOT_FOUND
            : PDUMPER_LOAD_ERRNO + errno);

  // The header: a 16-byte magic, then the fingerprint of the executable.
  static const char magic[16] = "DUMPEDWYXTOLVA";
  unsigned char header[48];
  ssize_t n;
  do
    n = read (fd, header, sizeof header);
  while (n < 0 && errno == EINTR);
  int err = errno;
  close (fd);
  if (n < 0)
    return PDUMPER_LOAD_ERRNO + err;
  if (n < ssize_t (sizeof header))
    return PDUMPER_LOAD_BAD_FILE_TYPE;
  if (header[0] == '!' && !memcmp (header + 1, magic + 1, sizeof magic - 1))
    return PDUMPER_LOAD_FAILED_DUMP;
  if (memcmp (header, magic, sizeof magic))
    return PDUMPER_LOAD_BAD_FILE_TYPE;
  if (memcmp (header + 16, fingerprint, 32))
    return PDUMPER_LOAD_VERSION_MISMATCH;
  // No loader exists yet to map the image.
  return PDUMPER_LOAD_ERROR;
}
