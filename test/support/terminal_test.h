// Frames that tests make by hand on the initial frame's terminal.
#pragma once

#include "command_loop/keyboard_kboard.h"
#include "frames_windows/window.h"
#include "lisp_library/fns.h"
#include "display_layout/glyph_matrix.h"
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

// A colour lookup that finds nothing: faces fall back to the terminal's
// defaults.
inline bool
no_color_hook (frame *, const char *, color_value *, bool, bool)
{
  return false;
}

// A terminal named NAME of TYPE made by hand, with a keyboard of its own
// and no device: the test sets whatever hooks it needs.
inline terminal *
new_test_terminal (const char *name, int type = output_termcap)
{
  terminal *t = create_terminal (type, nullptr);
  t->name = xstrdup (name);
  t->kboard = allocate_kboard (Qnil);
  t->kboard->reference_count = 1;
  return t;
}

// Undo make_frame_on_terminal and new_test_terminal: FRAME's glyphs
// freed, FRAME out of the frame list and HOLDER, the terminal T deleted.
inline void
delete_frame_and_terminal (terminal *t, lisp_value frame, const char *holder)
{
  struct frame *f = XFRAME (frame);
  free_glyphs (f);
  t->frame_count--;
  f->terminal = Qnil;
  Vframe_list = Fdelq (frame, Vframe_list);
  delete_terminal (t);
  Fset (intern (holder), Qnil);
}
