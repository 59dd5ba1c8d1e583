// Colour primitives on a frame that has no terminal.

#include <gtest/gtest.h>

#include "frames_windows/window.h"
#include "lisp_test.h"

// A deleted frame has no terminal to look colours up with: the primitives
// refuse it instead of reaching for one.
TEST (Colors, AFrameWithoutTerminalIsRefused)
{
  lisp_value frame = make_frame (true);   // made, never put on a terminal
  lisp_value red = build_string ("red");
  lisp_value want = list3 (intern ("wrong-type-argument"), intern ("frame-live-p"), frame);
  EXPECT_TRUE (!NILP (Fequal (catch_signal ([&] { Fcolor_gray_p (red, frame); }), want)));
  EXPECT_TRUE (!NILP (Fequal (catch_signal ([&] { Fcolor_supported_p (red, frame, Qnil); }), want)));
  EXPECT_TRUE (!NILP (Fequal (catch_signal ([&] { Fcolor_distance (red, red, frame, Qnil); }), want)));
}
