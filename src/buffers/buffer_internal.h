// Shared between the files of the buffer code only.
#pragma once

#include <vector>

#include "buffers/buffer.h"

// Live buffers that own a text (not indirect ones), in creation order.
const std::vector<buffer *> &live_base_buffers (void);

// The landmark index of a text (marker.cpp): drop it (its markers stay on
// the chain as plain markers), move it with a text that changes records,
// and inspect it.
void forget_landmarks (const buffer_text *t);
void swap_landmarks (const buffer_text *a, const buffer_text *b);
ptrdiff_t landmark_count (const buffer_text *t);
bool landmarks_consistent_p (const buffer_text *t);
