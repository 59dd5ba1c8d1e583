// STOPGAP: see display_iter_stopgap.h.

#include "display_layout/display_iter_stopgap.h"

#include "display_layout/display_iter.h"

void
composition_compute_stop_pos (struct display_iterator *it, ptrdiff_t, ptrdiff_t, ptrdiff_t endpos,
                              lisp_value)
{
  // Past any position the iterator can reach: no composition stop.
  it->cmp_it.stop_pos = endpos < 0 ? -2 : endpos + 1;
}

bool
composition_reseat_it (struct display_iterator *, ptrdiff_t, ptrdiff_t, ptrdiff_t,
                       struct window *, int, int, lisp_value)
{
  return false;
}

bool
find_composition (ptrdiff_t, ptrdiff_t, ptrdiff_t *, ptrdiff_t *, lisp_value *, lisp_value)
{
  return false;
}

int
handle_display_prop (struct display_iterator *)
{
  return HANDLED_NORMALLY;
}

int
handle_invisible_prop (struct display_iterator *)
{
  return HANDLED_NORMALLY;
}
