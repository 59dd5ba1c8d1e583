// STOPGAP: see menu_stopgap.h.

#include "command_loop/menu_stopgap.h"

void
redisplay (void)
{
  // Nothing is drawn yet, so nothing can be out of date.
}
