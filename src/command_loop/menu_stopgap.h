// STOPGAP: the redisplay that a dialog forces before its back end points
// into Lisp strings, until redisplay exists.  See src/stopgaps.txt.
#pragma once

// Bring every frame's display up to date.
void redisplay (void);
