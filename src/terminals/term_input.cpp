// Text terminals: reading the bytes typed on a terminal as input events,
// and the input modes (meta key, flow control, quit character) that
// decide what a byte means.

#include "terminals/term_input.h"

#include <algorithm>
#include <cerrno>
#include <sys/ioctl.h>

#include "coding_systems/coding.h"
#include "command_loop/input_event.h"
#include "command_loop/keyboard.h"
#include "command_loop/keyboard_modifiers.h"
#include "command_loop/keyboard_ring.h"
#include "os_services/process.h"
#include "os_services/sysdep.h"
#include "os_services/sysdep_io.h"
#include "terminals/term.h"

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

// The keyboard of text terminal T that is set up for reading, or null.
static tty_display *
readable_tty (terminal *t)
{
  if (!t->name || t->type != output_termcap)
    return nullptr;
  auto *tty = static_cast<tty_display *> (t->display);
  return tty && tty->term_initted && tty->input ? tty : nullptr;
}

bool
tty_input_waiting_p (terminal *t)
{
  tty_display *tty = readable_tty (t);
  int avail = 0;
  return tty && ioctl (fileno (tty->input), FIONREAD, &avail) == 0 && avail > 0;
}

int
tty_read_avail_input (terminal *t, input_event *hold_quit)
{
  int free = KBD_BUFFER_SIZE - 1 - kbd_buffer_queued ();
  if (kbd_on_hold_p () || free <= 0 || !t->name)
    return 0;
  if (t->type != output_termcap)
    tolva_abort ();
  tty_display *tty = readable_tty (t);
  if (!tty)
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
