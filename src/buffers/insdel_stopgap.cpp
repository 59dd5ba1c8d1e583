// STOPGAP: the least versions of services that insertion, deletion and the
// modification protocol need from subsystems that do not exist yet
// (compositions, search registers, the command loop's
// `deactivate-mark').  Each owner replaces its piece.

#include "buffers/buffer.h"
#include "buffers/insdel_stopgap.h"

// Compositions: nothing is composed yet, so nothing needs re-checking.
void update_compositions (ptrdiff_t, ptrdiff_t, int) {}

void
syms_of_insdel_stopgap (void)
{
  DEFVAR_LISP ("deactivate-mark", Vdeactivate_mark,
               doc: /* Whether to deactivate the mark after an editing command.  */);
  Vdeactivate_mark = Qnil;
}
