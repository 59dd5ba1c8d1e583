// STOPGAP: whether the GUI can make the first frame of an interactive run,
// before GUI frames exist.  See src/stopgaps.txt.
#pragma once

// True once a run started on a display can show its first frame there.
bool stopgap_window_system_first_frame (void);
