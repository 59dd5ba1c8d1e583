// The text-terminal frame the text-terminal benchmarks drive: a frame of
// its own on a terminal opened on a pty, as `make-terminal-frame' would
// make one, without the Lisp around it.  C++ only.
#pragma once

#include <unistd.h>

#include "frames_windows/window.h"
#include "terminals/terminal.h"
#include "terminals/term.h"

// A frame on a terminal of type TYPE opened on the pty slave SLAVE, which
// is closed (the terminal holds its own descriptor).
static struct frame *
bench_tty_frame (int slave, const char *type)
{
  terminal *t = init_tty (ttyname (slave), type, true);
  close (slave);
  lisp_value frame = make_frame (true);
  struct frame *f = XFRAME (frame);
  f->terminal = make_lisp_terminal (t);
  t->frame_count++;
  f->output_method = output_termcap;
  tty_set_top_frame (t, frame);
  return f;
}
