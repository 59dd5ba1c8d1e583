// STOPGAP: services of other subsystems used by insdel.cpp (see
// insdel_stopgap.cpp).
#pragma once

#include "buffers/buffer.h"

void update_compositions (ptrdiff_t start, ptrdiff_t end, int check_mask);
