// STOPGAP: the redisplay state the face code sets before redisplay
// exists.  See src/stopgaps.txt.
#pragma once

// Why windows or buffers must be laid out again: 0 when nothing changed,
// else the code of the last cause.  Nothing reads it yet.
extern int windows_or_buffers_changed;
