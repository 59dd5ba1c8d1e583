// STOPGAP: the command loop's minibuffer depth and its record of the last
// auto-save, which auto-saving reads and updates (see autosave_stopgap.cpp).
#pragma once

// The number of active minibuffers.
extern int minibuf_level;
// Remember the input-event count at the last auto-save.
void record_auto_save (void);
