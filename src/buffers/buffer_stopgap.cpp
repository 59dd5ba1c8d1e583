// STOPGAP: see buffer_stopgap.h.  Everything here stands in for another
// subsystem's service and goes away when that subsystem provides it.

#include "buffers/buffer_stopgap.h"

// ---- Windows, frames and display: no windows exist yet ----

void bset_update_mode_line (struct buffer *b) { b->text->redisplay = true; }
void bset_redisplay (struct buffer *b) { b->text->redisplay = true; }
void update_all_mode_lines (void) {}
void note_windows_or_buffers_changed (void) {}
