// STOPGAP: see xfaces_stopgap.h.

#include "faces_fonts/xfaces_stopgap.h"

int windows_or_buffers_changed;
