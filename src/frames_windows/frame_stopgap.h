// STOPGAP: services of redisplay that frame code calls before redisplay
// exists.  See src/stopgaps.txt.
#pragma once

#include "frames_windows/window.h"

// Ask for FRAME to become WIDTH x HEIGHT cells.  Nothing is redisplayed
// yet, so every request is delayed: it is only recorded as pending.
void change_frame_size (struct frame *f, int width, int height, bool pretend, bool delay,
                        bool safe);
