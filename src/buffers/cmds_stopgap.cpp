// Stand-ins for the command loop's bell and the frames' pointer hiding,
// which self-insertion uses.

#include <cstdio>

#include "buffers/cmds_stopgap.h"

#include "lisp_objects/lisp.h"

void
bitch_at_user (void)
{
  // Without a terminal the bell goes to standard output.
  fputc ('\a', stdout);
  fflush (stdout);
}

void
frame_make_pointer_invisible (void)
{
}
