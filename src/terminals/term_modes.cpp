// Text terminals and the device: putting a terminal into the editor's raw
// mode and back.  Reading the keys typed on it is term_input.cpp's.

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <cstdio>
#include <cstring>
#include <termcap.h>
#include <termios.h>
#include <unistd.h>

#include "coding_systems/coding.h"
#include "command_loop/keyboard.h"
#include "command_loop/keyboard_ring.h"
#include "command_loop/tolva_options.h"
#include "frames_windows/window.h"
#include "os_services/process.h"
#include "os_services/sysdep.h"
#include "os_services/sysdep_io.h"
#include "terminals/term.h"

// ---- Modes ----

// Whether TTY is on the controlling terminal.
static bool
dev_tty_p (tty_display *tty)
{
  // The names are compared as strings, so the same device opened under another name does not
  // count; a null name never matches.
  return tty->name && strcmp (tty->name, dev_tty ? dev_tty : "/dev/tty") == 0;
}

// Saves the device's settings in old_tty for reset_sys_modes to put back, so a second call without
// a reset between would save the raw settings as the old ones.
void
init_sys_modes (tty_display *tty)
{
  Vtty_erase_char = Qnil;
  if (noninteractive_flag || !tty->output)
    return;
  int fd = fileno (tty->input);
  if (!tty->old_tty)
    tty->old_tty = static_cast<struct termios *> (xzalloc (sizeof (struct termios)));
  if (tcgetattr (fd, tty->old_tty) != 0)
    memset (tty->old_tty, 0, sizeof *tty->old_tty);
  struct termios settings = *tty->old_tty;
  Vtty_erase_char = make_fixnum (tty->old_tty->c_cc[VERASE]);

  settings.c_iflag |= IGNBRK;
  // With ICRNL and INLCR off, carriage return and newline arrive as different keys; ISTRIP would
  // cut the eighth bit.
  settings.c_iflag &= ~(ICRNL | INLCR | ISTRIP);
  if (tty->flow_control)
    {
      settings.c_iflag |= IXON;
      settings.c_iflag &= ~IXANY;
    }
  else
    settings.c_iflag &= ~IXON;
  // Without ONLCR a newline only moves down, and tabs are not expanded, so the device adds no
  // motion of its own to what is written.
  settings.c_oflag &= ~(ONLCR | TABDLY);
  settings.c_oflag |= TAB0;
  settings.c_lflag &= ~(ECHO | ICANON | IEXTEN);
  settings.c_lflag |= ISIG;
  if (tty->meta_key)
    {
      settings.c_cflag |= CS8;
      settings.c_cflag &= ~PARENB;
    }
  constexpr cc_t disabled = _POSIX_VDISABLE;
  bool ctty = dev_tty_p (tty);
  // The quit character raises a signal only on the controlling terminal; on any other it arrives
  // as ordinary input.
  settings.c_cc[VINTR] = ctty ? cc_t (quit_char) : disabled;
  settings.c_cc[VQUIT] = ctty ? cc_t (quit_char) : disabled;
  settings.c_cc[VSUSP] = disabled;
  settings.c_cc[VLNEXT] = disabled;
  settings.c_cc[VDISCARD] = disabled;
  settings.c_cc[VREPRINT] = disabled;
  settings.c_cc[VWERASE] = disabled;
  settings.c_cc[VSTART] = tty->flow_control ? 17 : disabled;
  settings.c_cc[VSTOP] = tty->flow_control ? 19 : disabled;
  // A blocking read returns as soon as one byte is there, with no timeout.
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  tolva_set_tty (fd, &settings, false);
  // Output stopped earlier is restarted here, since with IXON off no typed character could do it.
  if (!tty->flow_control)
    tcflow (fd, TCOON);

  // Whole screens go out in one write.
  setvbuf (tty->output, nullptr, _IOFBF,
           tty->output_buffer_size ? tty->output_buffer_size : 1024);
  // Zero matches no region, so the next tty_set_scroll_region sends its string even for the same
  // bounds.
  tty->region_stop = 0;
  if (tty->term->set_terminal_modes_hook)
    tty->term->set_terminal_modes_hook (tty->term);

  lisp_value term = make_lisp_terminal (tty->term);
  // The first time, the terminal's frames are always marked for redrawing; later only if
  // no_redraw_on_reenter is off.
  if (!tty->term_initted || !no_redraw_on_reenter)
    for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
      if (EQ (XFRAME (XCAR (tail))->terminal, term))
        XFRAME (XCAR (tail))->garbaged = true;
  tty->term_initted = true;
}

void
reset_sys_modes (tty_display *tty)
{
  if (noninteractive_flag)
    {
      fflush (stdout);
      return;
    }
  if (!tty->term_initted || !tty->output)
    return;
  cm_state *cm = tty->Wcm;
  int bottom = cm->rows - 1;
  cmgoto (tty, bottom, 0);
  if (tty->TS_clr_line)
    cm_send (tty, tty->TS_clr_line, 1);
  else
    {
      tty_turn_off_insert (tty);
      // One cell is left unwritten so the cursor cannot wrap and scroll: 80 columns from column 0
      // take 79 blanks.
      tty_write_repeated (tty, ' ', cm->cols - 1 - std::max (cm->column, 0));
    }
  cmgoto (tty, bottom, 0);
  fflush (tty->output);
  if (tty->term->reset_terminal_modes_hook)
    tty->term->reset_terminal_modes_hook (tty->term);
  tty->region_stop = 0;
  int fd = fileno (tty->input);
  // Pending output must reach the device before its modes change; an interrupted wait starts
  // again.
  while (tcdrain (fd) != 0 && errno == EINTR)
    ;
  int flags = fcntl (fd, F_GETFL);
  // The flag belongs to the open file, which other processes may share, and would make their reads
  // fail instead of wait.
  if (flags >= 0)
    fcntl (fd, F_SETFL, flags & ~O_NONBLOCK);
  if (tty->old_tty)
    while (tolva_set_tty (fd, tty->old_tty, false) < 0 && errno == EINTR)
      ;
}

void
init_all_sys_modes (void)
{
  // Terminals without output are skipped by init_sys_modes itself.
  for (tty_display *tty = tty_list; tty; tty = tty->next)
    init_sys_modes (tty);
}

void
reset_all_sys_modes (void)
{
  for (tty_display *tty = tty_list; tty; tty = tty->next)
    reset_sys_modes (tty);
}
