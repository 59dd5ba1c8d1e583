// STOPGAP: services of redisplay that frame code calls before redisplay
// exists.  See src/stopgaps.txt.
#pragma once

#include "frames_windows/window.h"

// Ask for FRAME to become WIDTH x HEIGHT native pixels.  With DELAY the
// request is only recorded as pending; otherwise it is applied at once
// (nothing is redisplayed yet, so no time is unsafe).
void change_frame_size (struct frame *f, int width, int height, bool pretend, bool delay,
                        bool safe);
// Apply the pending size of every frame.
void do_pending_window_change (bool safe);
