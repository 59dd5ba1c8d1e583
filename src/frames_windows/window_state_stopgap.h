// STOPGAP: the display engine's visibility question, answered by
// counting screen lines over the text until display layout exists.  See
// src/stopgaps.txt.
#pragma once

#include "frames_windows/window.h"

// Whether CHARPOS (-1: the window end) is visible in W; if so, its column
// and screen line from W's start in *X and *Y (and *VPOS), no part of its
// row hidden (*RTOP = *RBOT = 0) and a row height of 1.
bool pos_visible_p (struct window *w, ptrdiff_t charpos, int *x, int *y, int *rtop, int *rbot,
                    int *rowh, int *vpos);
