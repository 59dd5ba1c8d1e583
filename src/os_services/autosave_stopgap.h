// STOPGAP: the command loop's record of the last auto-save, which
// auto-saving updates (see autosave_stopgap.cpp).
#pragma once

// Remember the input-event count at the last auto-save.
void record_auto_save (void);
