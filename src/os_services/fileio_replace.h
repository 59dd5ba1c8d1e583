// The replacement write shared by the operations that overwrite an
// existing file: the new contents go to a file beside the target, which is
// then renamed over it, so that a failure or a kill part-way never leaves
// the target cut short or half old, half new.
#pragma once

#include <string>
#include <sys/stat.h>

#include "lisp_objects/lisp.h"

// Whether the open target OFD (status OST) may be replaced by a new file
// renamed over it without anything but its contents changing.
bool replaceable_p (int ofd, const struct stat &ost);
// A new file beside REAL (the target's real name, open as OFD with status
// OST), given the target's group, mode and ACL; its name goes to TMPNAME.
// -1 when it could not be made ready (nothing is left behind then).  The
// name says whose it is, ".#-tolva.HOST.PID.XXXXXX", and the replacement
// files that dead processes of this host left in that directory are
// removed first.
int make_replacement (const std::string &real, int ofd, const struct stat &ost,
                      std::string &tmpname);
// Remove the replacement files in the directory DIR (a name ending in a
// slash, or empty for the working directory) that processes of this host
// made and that died before renaming them into place: those a kill left.
void remove_dead_replacements (const std::string &dir);
// Signal unless ABSNAME may be overwritten: a directory never; an existing
// file only after a yes (to QUERYSTRING) when INTERACTIVE, asked with
// `y-or-n-p' when QUICK.  Returns when nothing is there.
void barf_or_query_if_file_exists (lisp_value absname, bool known_to_exist,
                                   const char *querystring, bool interactive, bool quick);
