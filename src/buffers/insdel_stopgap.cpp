// STOPGAP: the least versions of services that insertion, deletion and the
// modification protocol need from subsystems that do not exist yet
// (compositions, search registers).  Each owner replaces its piece.

#include "buffers/buffer.h"
#include "buffers/insdel_stopgap.h"

// Compositions: nothing is composed yet, so nothing needs re-checking.
void update_compositions (ptrdiff_t, ptrdiff_t, int) {}
