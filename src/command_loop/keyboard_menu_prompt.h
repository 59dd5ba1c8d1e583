// Menu prompting while reading a key: a keymap with a prompt string is
// offered as a line of choices in the echo area, or as a popup menu after
// a mouse event.
#pragma once

#include "lisp_objects/lisp.h"

// After the mouse event EARLIER_EVENT, pop MAP up as a menu: the first
// event of the choice (the others are read next), t when the menu was
// dismissed, or nil when no menu is due.  *USED_MOUSE_MENU, when given,
// says that a menu was shown.
lisp_value read_char_x_menu_prompt (lisp_value map, lisp_value earlier_event,
                                    bool *used_mouse_menu);
// Show MAP's items, a line at a time, in the echo area and read the
// answer: the event read (`menu-prompt-more-char' shows the next line),
// or nil when MAP has no prompt string or menus are off.
lisp_value read_char_minibuf_menu_prompt (int read_mode, lisp_value map);
