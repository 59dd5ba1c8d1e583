// Canonical absolute file names.
#pragma once

// Size that a caller-supplied RESOLVED buffer must have.
constexpr int REALPATH_RESOLVED_SIZE = 1024;

// The canonical absolute form of NAME: no ".", "..", repeated slashes or
// symbolic links.  Into RESOLVED (REALPATH_RESOLVED_SIZE bytes) when given,
// else into a new block from strdup.  Null with errno on failure; with
// RESOLVED given and failure ENOENT or EACCES, RESOLVED still receives the
// canonical form of the part that was resolved followed by the rest.
char *rpl_realpath (const char *name, char *resolved);

// rpl_realpath with no RESOLVED buffer.
char *rpl_canonicalize_file_name (const char *name);
