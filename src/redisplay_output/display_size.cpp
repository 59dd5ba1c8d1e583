// Delayed frame size changes.  A frame must not change size while
// redisplay walks its matrices or inside a signal handler: such requests
// are recorded on the frame and applied at the next safe point.

#include <csignal>
#include <sys/ioctl.h>

#include "redisplay_output/display.h"
#include "frames_windows/window.h"
#include "os_services/sysdep.h"
#include "redisplay_output/redisplay.h"
#include "terminals/terminal.h"
#include "terminals/term.h"

// Some frame has a pending size.  Written from the window-change
// handler, read at safe points.
bool delayed_size_change;

// Record WIDTH x HEIGHT as F's pending size.  Only numbers and flags are
// written, so the window-change handler may call it.
static void
record_pending_size (struct frame *f, int width, int height)
{
  f->new_width = width;
  f->new_height = height;
  f->new_size_pending = true;
  delayed_size_change = true;
}

void
change_frame_size (struct frame *f, int width, int height, bool pretend, bool delay, bool safe)
{
  if (delay || (redisplaying_p && !safe))
    {
      if (CONSP (Vframe_size_history)
          && (width != f->pixel_width || height != f->pixel_height)
          && (width != f->new_width || height != f->new_height))
        frame_size_history_extra (f, build_string ("change_frame_size_1, delayed"),
                                  f->pixel_width, f->pixel_height, width, height, f->new_width,
                                  f->new_height);
      record_pending_size (f, width, height);
      return;
    }
  f->new_width = f->new_height = -1;
  f->new_size_pending = false;
  int b = frame_internal_border (f);
  int text_width = width - frame_scroll_bar_area_width (f)
                   - f->left_fringe_width - f->right_fringe_width - 2 * b;
  int text_height = height - frame_scroll_bar_area_height (f)
                    - f->tool_bar_height - f->menu_bar_height - f->tab_bar_height - 2 * b;
  adjust_frame_size (f, text_width, text_height, 5, pretend, Qchange_frame_size);
}

void
do_pending_window_change (bool safe)
{
  if (redisplaying_p && !safe)
    return;
  while (delayed_size_change)
    {
      delayed_size_change = false;
      for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
        {
          struct frame *f = XFRAME (XCAR (tail));
          if (f->new_size_pending && (f->new_width >= 0 || f->new_height >= 0))
            change_frame_size (f, f->new_width, f->new_height, false, false, safe);
        }
    }
}

bool
frame_size_change_delayed (struct frame *f)
{
  return delayed_size_change || f->new_size_pending;
}

// Terminal sizes this small are noise, not a window.
constexpr int MIN_SIGNALLED_COLS = 6, MIN_SIGNALLED_LINES = 3;

void
handle_window_change_signal (void)
{
  for (terminal *t = terminal_list; t; t = t->next)
    {
      if (t->type != output_termcap || !t->display)
        continue;
      tty_display *tty = static_cast<tty_display *> (t->display);
      if (!tty->term_initted || !tty->input)
        continue;
      struct winsize size;
      if (ioctl (fileno (tty->input), TIOCGWINSZ, &size) != 0)
        continue;
      int width = size.ws_col, height = size.ws_row;
      if (width < MIN_SIGNALLED_COLS || height < MIN_SIGNALLED_LINES)
        continue;
      for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
        {
          struct frame *f = XFRAME (XCAR (tail));
          if (FRAME_TERMCAP_P (f) && frame_terminal (f) == t)
            // Cells of a text frame are its pixels.  The frame-size
            // history is not written: that allocates, and this runs in
            // the signal handler.
            record_pending_size (f, width * f->column_width, height * f->line_height);
        }
    }
}

void
deliver_window_change_signal (int sig)
{
  deliver_process_signal (sig, [] (int) { handle_window_change_signal (); });
}
