// STOPGAP: the popup menu of the menu layer, until it exists.
#pragma once

#include "lisp_objects/lisp.h"

// Pop MENU up at POSITION and return the selection: nil, as a menu that
// was dismissed, since no terminal shows menus yet.
lisp_value x_popup_menu_1 (lisp_value position, lisp_value menu);
