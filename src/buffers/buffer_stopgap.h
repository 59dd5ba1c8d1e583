// STOPGAP: the least versions of services that the buffer code needs from
// subsystems that do not exist yet (file names, windows,
// frames, display, processes).
// Each function says what it stands for; the owning subsystem replaces it
// and this file shrinks.
#pragma once

#include "buffers/buffer.h"
#include "buffers/textprop.h"

// ---- Windows, frames and display ----

void bset_update_mode_line (buffer *b);
void bset_redisplay (buffer *b);
void update_all_mode_lines (void);
void note_windows_or_buffers_changed (void);
