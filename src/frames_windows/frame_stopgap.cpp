// STOPGAP: see frame_stopgap.h.

#include "frames_windows/frame_stopgap.h"

// Some frame has a pending size.
static bool delayed_size_change;

void
change_frame_size (struct frame *f, int width, int height, bool pretend, bool delay, bool)
{
  if (delay)
    {
      // A repeat of the pending size, or a request for the current size, is not logged, though it
      // is still stored below.
      if ((width != f->pixel_width || height != f->pixel_height)
          && (width != f->new_width || height != f->new_height))
        frame_size_history_extra (f, build_string ("change_frame_size_1, delayed"),
                                  f->pixel_width, f->pixel_height, width, height, f->new_width,
                                  f->new_height);
      f->new_width = width;
      f->new_height = height;
      f->new_size_pending = true;
      delayed_size_change = true;
      return;
    }
  // -1 marks no requested size. Clearing here cannot lose the request, even when
  // do_pending_window_change passed these very fields: WIDTH and HEIGHT are copies.
  f->new_width = f->new_height = -1;
  f->new_size_pending = false;
  int b = frame_internal_border (f);
  // Native width less decorations gives text width: 800 with a 16 scroll bar, two 8 fringes and
  // border 2 leaves 764.
  int text_width = width - (f->vertical_scroll_bar_type ? f->scroll_bar_width : 0)
                   - f->left_fringe_width - f->right_fringe_width - 2 * b;
  int text_height = height - (f->horizontal_scroll_bars ? f->scroll_bar_height : 0)
                    - f->tool_bar_height - f->menu_bar_height - f->tab_bar_height - 2 * b;
  adjust_frame_size (f, text_width, text_height, 5, pretend, Qchange_frame_size);
}

void
do_pending_window_change (bool safe)
{
  while (delayed_size_change)
    {
      // Cleared before the walk, so a delayed request made during it sets the flag again and
      // causes another pass.
      delayed_size_change = false;
      for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
        {
          struct frame *f = XFRAME (XCAR (tail));
          if (f->new_size_pending && (f->new_width >= 0 || f->new_height >= 0))
            change_frame_size (f, f->new_width, f->new_height, false, false, safe);
        }
    }
}
