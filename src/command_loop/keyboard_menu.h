// Menu items in keymaps: what the keymap code needs of them.
#pragma once

#include "lisp_objects/lisp.h"

// The value of FORM, a menu-item property such as a :filter call,
// evaluated with redisplay inhibited; nil when it signals an error.  A
// quit still reaches the caller.
lisp_value menu_item_eval_property (lisp_value form);
