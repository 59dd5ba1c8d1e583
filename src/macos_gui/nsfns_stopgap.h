// STOPGAP: asking before a quit request from outside, before dialog
// boxes exist.  See src/stopgaps.txt.
#pragma once

// Ask whether Tolva should quit ("Save Buffers and Exit" or "Cancel");
// true to go on.
bool ns_confirm_quit_dialog (void);
