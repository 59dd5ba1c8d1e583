// Text terminals and the device: putting a terminal into the editor's raw
// mode and back, and reading the bytes typed on it as input events.

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <cstdio>
#include <cstring>
#include <sys/ioctl.h>
#include <termcap.h>
#include <termios.h>
#include <unistd.h>

#include "coding_systems/coding.h"
#include "command_loop/input_event.h"
#include "command_loop/keyboard.h"
#include "command_loop/keyboard_modifiers.h"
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
  return tty->name && strcmp (tty->name, dev_tty ? dev_tty : "/dev/tty") == 0;
}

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
  settings.c_iflag &= ~(ICRNL | INLCR | ISTRIP);
  if (tty->flow_control)
    {
      settings.c_iflag |= IXON;
      settings.c_iflag &= ~IXANY;
    }
  else
    settings.c_iflag &= ~IXON;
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
  settings.c_cc[VINTR] = ctty ? cc_t (quit_char) : disabled;
  settings.c_cc[VQUIT] = ctty ? cc_t (quit_char) : disabled;
  settings.c_cc[VSUSP] = disabled;
  settings.c_cc[VLNEXT] = disabled;
  settings.c_cc[VDISCARD] = disabled;
  settings.c_cc[VREPRINT] = disabled;
  settings.c_cc[VWERASE] = disabled;
  settings.c_cc[VSTART] = tty->flow_control ? 17 : disabled;
  settings.c_cc[VSTOP] = tty->flow_control ? 19 : disabled;
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  tolva_set_tty (fd, &settings, false);
  if (!tty->flow_control)
    tcflow (fd, TCOON);

  // Whole screens go out in one write.
  setvbuf (tty->output, nullptr, _IOFBF,
           tty->output_buffer_size ? tty->output_buffer_size : 1024);
  tty->region_stop = 0;
  if (tty->term->set_terminal_modes_hook)
    tty->term->set_terminal_modes_hook (tty->term);

  lisp_value term = make_lisp_terminal (tty->term);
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
      tty_write_repeated (tty, ' ', cm->cols - 1 - std::max (cm->column, 0));
    }
  cmgoto (tty, bottom, 0);
  fflush (tty->output);
  if (tty->term->reset_terminal_modes_hook)
    tty->term->reset_terminal_modes_hook (tty->term);
  tty->region_stop = 0;
  int fd = fileno (tty->input);
  while (tcdrain (fd) != 0 && errno == EINTR)
    ;
  int flags = fcntl (fd, F_GETFL);
  if (flags >= 0)
    fcntl (fd, F_SETFL, flags & ~O_NONBLOCK);
  if (tty->old_tty)
    while (tolva_set_tty (fd, tty->old_tty, false) < 0 && errno == EINTR)
      ;
}

void
init_all_sys_modes (void)
{
  for (tty_display *tty = tty_list; tty; tty = tty->next)
    init_sys_modes (tty);
}

void
reset_all_sys_modes (void)
{
  for (tty_display *tty = tty_list; tty; tty = tty->next)
    reset_sys_modes (tty);
}

// ---- Input modes ----

// Run CHANGE on TTY's settings with its modes reset around it, when the
// editor's modes are in force: they are read when the modes are set up.
template <typename Change>
static void
change_tty_modes (tty_display *tty, Change change)
{
  bool in_force = tty->term_initted;
  if (in_force)
    reset_sys_modes (tty);
  change ();
  if (in_force)
    init_sys_modes (tty);
}

void
tty_set_meta_mode (tty_display *tty, int mode)
{
  eassert (mode >= 0 && mode <= 3);
  if (tty->meta_key != mode)
    change_tty_modes (tty, [=] { tty->meta_key = mode; });
}

void
tty_set_flow_control (tty_display *tty, bool flow)
{
  if (tty->flow_control != flow)
    change_tty_modes (tty, [=] { tty->flow_control = flow; });
}

void
tty_set_quit_char (tty_display *tty, int quit)
{
  change_tty_modes (tty, [=] { quit_char = quit & (tty->meta_key ? 0xff : 0x7f); });
}

void
tty_follow_keyboard_coding (terminal *t)
{
  if (t->type != output_termcap || !t->display || !t->keyboard_coding)
    return;
  auto *tty = static_cast<tty_display *> (t->display);
  bool eight_bit = coding_decodes_8_bit_bytes_p (t->keyboard_coding);
  if (eight_bit && tty->meta_key_before_coding < 0)
    {
      tty->meta_key_before_coding = tty->meta_key;
      tty_set_meta_mode (tty, 2);
    }
  else if (!eight_bit && tty->meta_key_before_coding >= 0)
    {
      tty_set_meta_mode (tty, tty->meta_key_before_coding);
      tty->meta_key_before_coding = -1;
    }
}

// ---- Input ----

int
tty_meta_mode (const terminal *t)
{
  if (t->type != output_termcap || !t->display)
    return 0;
  return static_cast<const tty_display *> (t->display)->meta_key;
}

int
tty_read_avail_input (terminal *t, input_event *hold_quit)
{
  int free = KBD_BUFFER_SIZE - 1 - kbd_buffer_queued ();
  if (kbd_on_hold_p () || free <= 0 || !t->name)
    return 0;
  if (t->type != output_termcap)
    tolva_abort ();
  auto *tty = static_cast<tty_display *> (t->display);
  if (!tty->term_initted || !tty->input)
    return 0;

  int fd = fileno (tty->input);
  int avail = 0;
  if (ioctl (fd, FIONREAD, &avail) != 0)
    {
      if (!noninteractive_flag)
        return -2;
      avail = 0;
    }
  if (avail <= 0)
    return 0;
  unsigned char buf[KBD_BUFFER_SIZE - 1];
  ptrdiff_t n = std::min<ptrdiff_t> ({ avail, ptrdiff_t (sizeof buf), free });
  ptrdiff_t got = tolva_read (fd, buf, n);
  if (got == -1 && errno == EIO)
    return -2;
  if (got <= 0)
    return int (got);

  for (ptrdiff_t i = 0; i < got; i++)
    {
      input_event event;
      init_input_event (&event);
      event.kind = IEV_ASCII_KEY;
      event.frame_or_window = tty->top_frame;
      unsigned b = buf[i];
      if (tty->meta_key == 1 && (b & 0x80))
        event.modifiers = meta_modifier;
      if (tty->meta_key <= 1)
        b &= ~0x80u;
      event.code = b;
      kbd_buffer_store_buffered_event (&event, hold_quit);
      if (int (buf[i]) == quit_char)
        break;
    }
  return int (got);
}
