// The shapes of the mouse pointer over a graphical frame, and the pointer
// objects a back end keeps for them, one set per frame.
#pragma once

#include "frames_windows/frame.h"

enum class pointer_shape : int
{
  none = -1,                    // the empty shape: the pointer keeps its shape
  text,
  nontext,
  modeline,
  hand,
  hourglass,
  hdrag,                        // horizontal drag: vertical borders and dividers
  vdrag,                        // vertical drag: mode lines and bottom dividers
  // The edges and corners of the internal border, in the order of
  // internal_border_part from its left edge.
  left_edge,
  top_left_corner,
  top_edge,
  top_right_corner,
  right_edge,
  bottom_right_corner,
  bottom_edge,
  bottom_left_corner,
  count
};

constexpr int POINTER_SHAPE_COUNT = int (pointer_shape::count);

// The first part of a graphical back end's record of a frame (what the
// frame's output_data points to): the pointer object the back end shows
// for each shape, null for one it has none of.
struct gui_frame_pointers
{
  void *cursor[POINTER_SHAPE_COUNT];
};

// F's pointer objects; null for a frame without back-end record.
inline gui_frame_pointers *
frame_pointers (struct frame *f)
{
  return FRAME_WINDOW_P (f) ? static_cast<gui_frame_pointers *> (f->output_data) : nullptr;
}
