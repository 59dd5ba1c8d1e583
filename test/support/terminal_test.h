// Frames that tests make by hand on the initial frame's terminal.
#pragma once

#include "frames_windows/window.h"
#include "terminals/terminal.h"

// Put FRAME on the terminal of the selected frame, counted there as every
// frame constructor counts its frame.
inline void
attach_to_selected_terminal (lisp_value frame)
{
  struct frame *f = XFRAME (frame);
  f->terminal = XFRAME (selected_frame)->terminal;
  frame_terminal (f)->frame_count++;
}

// Take FRAME off its terminal without deleting it (the test dismantles
// it by hand).
inline void
detach_from_terminal (lisp_value frame)
{
  struct frame *f = XFRAME (frame);
  frame_terminal (f)->frame_count--;
  f->terminal = Qnil;
}

// A frame of its own on T, a text terminal the test made, visible and in
// the frame list; the variable HOLDER keeps it from the collector.
inline lisp_value
make_frame_on_terminal (terminal *t, const char *holder)
{
  lisp_value frame = make_frame (true);
  Fset (intern (holder), frame);
  struct frame *f = XFRAME (frame);
  f->terminal = make_lisp_terminal (t);
  t->frame_count++;
  f->output_method = output_termcap;
  f->visible = 1;
  Vframe_list = Fcons (frame, Vframe_list);
  return frame;
}
