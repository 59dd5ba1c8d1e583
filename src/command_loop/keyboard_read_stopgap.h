// STOPGAP: menu prompting while reading a key, until it exists.
#pragma once

#include "lisp_objects/lisp.h"

// A menu of MAP's items offered in the echo area or in a popup: nil (no
// menu is shown, read the keyboard).
lisp_value read_char_minibuf_menu_prompt (int read_mode, lisp_value map);
lisp_value read_char_x_menu_prompt (lisp_value map, lisp_value prev_event,
                                    bool *used_mouse_menu);
