// Terminal services of the operating-system layer: window sizes, tab
// expansion, speeds, and applying terminal settings.

#include <cerrno>
#include <cstring>
#include <sys/ioctl.h>
#include <termios.h>

#include "os_services/sysdep.h"

void
get_tty_size (int fd, int *widthp, int *heightp)
{
  struct winsize size;
  if (ioctl (fd, TIOCGWINSZ, &size) == 0)
    {
      *widthp = size.ws_col;
      *heightp = size.ws_row;
    }
  else
    *widthp = *heightp = 0;
}

bool
tabs_safe_p (int fd)
{
  struct termios settings;
  if (tcgetattr (fd, &settings) != 0)
    return true;
  return (settings.c_oflag & TABDLY) != TAB3;
}

void
init_baud_rate (int fd)
{
  // Speeds 0-15 by their code; anything faster is taken as 9600, which is
  // all that padding needs to know.
  static const int speeds[] = { 0, 50, 75, 110, 134, 150, 200, 300, 600, 1200, 1800,
                                2400, 4800, 9600, 19200, 38400 };
  int code = 0;
  struct termios settings;
  if (!noninteractive_flag && tcgetattr (fd, &settings) == 0)
    code = int (cfgetospeed (&settings));
  int rate = code > 15 ? 9600 : speeds[code];
  baud_rate = rate ? rate : 1200;
}

// Whether the settings that matter are those asked for.
static bool
same_settings (const struct termios *a, const struct termios *b)
{
  return a->c_iflag == b->c_iflag && a->c_oflag == b->c_oflag && a->c_cflag == b->c_cflag
         && a->c_lflag == b->c_lflag && memcmp (a->c_cc, b->c_cc, sizeof a->c_cc) == 0;
}

int
tolva_set_tty (int fd, const struct termios *settings, bool flushp)
{
  // Some drivers take the settings in pieces: ask again until they hold.
  for (int attempt = 0; attempt < 10; attempt++)
    {
      if (tcsetattr (fd, flushp ? TCSAFLUSH : TCSADRAIN, settings) != 0)
        {
          if (errno == EINTR)
            continue;
          return -1;
        }
      struct termios back {};
      if (tcgetattr (fd, &back) == 0 && same_settings (&back, settings))
        return 0;
    }
  return 0;
}
