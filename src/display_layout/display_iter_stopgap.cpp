// STOPGAP: see display_iter_stopgap.h.

#include "display_layout/display_iter_stopgap.h"

#include "display_layout/display_iter.h"

// Answers HANDLED_NORMALLY for any iterator without looking at it or changing it.
int
handle_display_prop (struct display_iterator *)
{
  return HANDLED_NORMALLY;
}
