// STOPGAP: services of other subsystems used by insdel.cpp (see
// insdel_stopgap.cpp).
#pragma once

#include "buffers/buffer.h"

// Where update_compositions looks for compositions a change may have cut.
constexpr int CHECK_HEAD_BORDER = 1;
constexpr int CHECK_TAIL_BORDER = 2;
constexpr int CHECK_BOTH_BORDERS = 3;
constexpr int CHECK_INSIDE = 4;
constexpr int CHECK_ALL = 7;

void update_compositions (ptrdiff_t start, ptrdiff_t end, int check_mask);
