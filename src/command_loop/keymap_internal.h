// State shared by the files of the keymap code (keymap*.cpp).
#pragma once

#include "command_loop/keymap.h"
#include "lisp_objects/lisp.h"

// Event names that `define-key' refuses in symbol form, each paired with
// the character syntax to use instead: (("DEL" . "\\d") ... ("SPC" . " ")).
extern lisp_value exclude_keys;

// The Unicode lower-case table, loaded when a menu-bar lookup first needs
// to fold case; nil until then.
extern lisp_value unicode_case_table;

// Whether OBJECT is a keymap (loading none).
inline bool
KEYMAPP (lisp_value object)
{
  return !NILP (get_keymap (object, false, false));
}
