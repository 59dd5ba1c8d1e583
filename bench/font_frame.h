// The window-system frame the font benchmarks drive: a frame on a
// terminal with no display behind it, with a display record for the font
// layer and the fontconfig driver registered on it (drawing nothing).
// C++ only.
#pragma once

#include <vector>

#include "command_loop/keyboard_kboard.h"
#include "faces_fonts/font_driver.h"
#include "frames_windows/frame_parms.h"
#include "frames_windows/window.h"
#include "terminals/terminal.h"

static int
bench_font_frame_no_draw (void *, int from, int to, int, int, bool)
{
  return to - from;
}

// The frame, kept from the collector as the value of bench--frame.
static struct frame *
bench_font_frame (void)
{
  static std::vector<frame_parm_handler> handlers (FRAME_PARMS_COUNT, nullptr);
  static redisplay_interface rif = { handlers.data (), nullptr };
  static font_display_info display;
  terminal *t = create_terminal (output_ns, &rif);
  t->name = xstrdup ("bench");
  t->kboard = allocate_kboard (Qnil);
  t->kboard->reference_count = 1;
  font_display_start (&display);
  t->display = &display;
  lisp_value frame = make_frame (true);
  Fset (intern ("bench--frame"), frame);
  struct frame *f = XFRAME (frame);
  f->terminal = make_lisp_terminal (t);
  t->frame_count++;
  f->output_method = output_ns;
  static font_driver driver = *ftfont_driver ();
  driver.draw = bench_font_frame_no_draw;
  register_font_driver (&driver, f);
  font_update_drivers (f, Qt);
  return f;
}
