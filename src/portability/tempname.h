// Fresh, unpredictable file and directory names made from a template.
#pragma once

#include <cstddef>

// What gen_tempname makes of a free name.
enum tempname_kind : int
{
  GT_FILE = 0,       // create and open the file (O_EXCL, mode 0600)
  GT_DIR = 1,        // create the directory (mode 0700)
  GT_NOCREATE = 2,   // only check that nothing has the name
};

// TMPL ends in six "X" (or X_SUFFIX_LEN of them for the _len forms)
// followed by SUFFIXLEN bytes of suffix; the X's are replaced in place by
// random letters and digits until a name is free.  The file kind returns
// an open read-write descriptor (FLAGS, such as O_CLOEXEC, added to
// O_RDWR | O_CREAT | O_EXCL); the others return 0.  -1 with errno: EINVAL
// for a template without the X's (TMPL unchanged), EEXIST when every
// attempt collided, or the first other failure.
int gen_tempname (char *tmpl, int suffixlen, int flags, int kind);
int gen_tempname_len (char *tmpl, int suffixlen, int flags, int kind,
                      size_t x_suffix_len);

// The same loop with a try function of one's own: TRYFUNC (NAME, ARGS)
// returns >= 0 when done, -1 with EEXIST to ask for another name, or -1
// with another errno to fail.
int try_tempname (char *tmpl, int suffixlen, void *args,
                  int (*tryfunc) (char *, void *));
int try_tempname_len (char *tmpl, int suffixlen, void *args,
                      int (*tryfunc) (char *, void *), size_t x_suffix_len);
