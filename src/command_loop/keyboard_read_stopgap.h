// STOPGAP: keystroke echo and menu prompting while reading a key, until
// they exist.  Nothing is echoed and no menu prompts.
#pragma once

#include "lisp_objects/lisp.h"

// Stop echoing the current key sequence; nothing is echoed yet.
void cancel_echoing (void);
// Add the trailing dash and show the echo; switch immediate echo on;
// rebuild the echo from the command keys.  Nothing to show yet.
void echo_dash (void);
void echo_now (void);
void echo_update (void);
// A menu of MAP's items offered in the echo area or in a popup: nil (no
// menu is shown, read the keyboard).
lisp_value read_char_minibuf_menu_prompt (int read_mode, lisp_value map);
lisp_value read_char_x_menu_prompt (lisp_value map, lisp_value prev_event,
                                    bool *used_mouse_menu);
