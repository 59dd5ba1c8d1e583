// A frame of its own on a fresh pseudo-terminal, for tests that need a
// live text terminal without a screen to look at.
#pragma once

#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

#include "lisp_test.h"

// Open a pty of ROWS x 80 and make a frame on its slave, which terminfo
// calls TYPE.  *MASTER receives the master side (the caller closes it);
// the value is the frame, or what `make-terminal-frame' signalled as
// (ERROR-SYMBOL . DATA) with *MASTER -1 when the pty could not be had.
inline lisp_value
make_pty_frame (const char *type, int rows, int *master, lisp_value *err)
{
  *err = Qnil;
  int slave;
  struct winsize size = {};
  size.ws_row = (unsigned short) rows;
  size.ws_col = 80;
  if (openpty (master, &slave, nullptr, nullptr, &size) != 0)
    {
      *master = -1;
      *err = Fcons (intern ("error"), list1 (build_string ("no pty")));
      return Qnil;
    }
  std::string name = ttyname (slave);
  close (slave);
  lisp_value frame = Qnil;
  *err = catch_signal ([&] {
    frame = Fmake_terminal_frame (list2 (Fcons (intern ("tty"), build_string (name.c_str ())),
                                         Fcons (intern ("tty-type"), build_string (type))));
  });
  return frame;
}
