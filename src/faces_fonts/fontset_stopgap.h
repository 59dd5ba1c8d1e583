// STOPGAP: the frame service the fontset primitives call before frames
// on a window system exist.  See src/stopgaps.txt.
#pragma once

struct frame;

// Signal unless F is a frame on a window system (with F null: unless some
// window system is in use).  No frame is on one yet.
void check_window_system (struct frame *f);
