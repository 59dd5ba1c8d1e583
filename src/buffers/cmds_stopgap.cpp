// Stand-in for the frames' pointer hiding, which self-insertion uses.

#include "buffers/cmds_stopgap.h"

void
frame_make_pointer_invisible (void)
{
}
