// STOPGAP: see window_state_stopgap.h.

#include "frames_windows/window_state_stopgap.h"
#include "buffers/indent.h"

#include <algorithm>
#include <climits>

// Answers by scanning the buffer text from the window start with compute_motion; outputs are
// preset, so a false result leaves zeros and a row height of 1.
bool
pos_visible_p (struct window *w, ptrdiff_t charpos, int *x, int *y, int *rtop, int *rbot,
               int *rowh, int *vpos)
{
  *x = *y = *rtop = *rbot = *vpos = 0;
  *rowh = 1;
  if (charpos == -1)
    return true;
  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_current_buffer ();
  set_buffer_internal (XBUFFER (w->buffer));
  // BEGV and ZV describe the current buffer, so the switch must come first; the clamp keeps the
  // scan inside the narrowing.
  ptrdiff_t start = std::clamp (marker_position (w->start), BEGV (), ZV ());
  ptrdiff_t height = window_internal_height (w);
  bool visible = false;
  if (charpos >= start && charpos <= ZV () && height > 0)
    {
      lisp_value window = make_lisp_ptr (w, Lisp_Vectorlike);
      motion_position *m = compute_motion (start, CHAR_TO_BYTE (start), 0, 0, false, charpos,
                                           height, 0, -1, w->hscroll, 0, window);
      if (m->bufpos == charpos && m->vpos < height)
        {
          visible = true;
          *x = int (std::min<ptrdiff_t> (std::max<ptrdiff_t> (m->hpos, 0), INT_MAX));
          *y = *vpos = int (m->vpos);
        }
    }
  unbind_to (count, Qnil);
  return visible;
}
