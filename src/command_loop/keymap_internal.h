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

// Heads of key sequences that belong to menus, bars and mouse clicks,
// which `where-is-internal' leaves out when it looks for one key to show.
extern lisp_value mouse_events;

// [remap COMMAND], reused by every remapping lookup (slot 1 is set to the
// command each time).
extern lisp_value command_remapping_vector;

// The text properties that binding listings put on key descriptions.
extern lisp_value fontify_key_properties;

// The where-is cache: bindings by definition, good for one keymap list.
extern lisp_value where_is_cache;
extern lisp_value where_is_cache_keymaps;

// Drop the where-is cache; every change of a keymap does.
void flush_where_is_cache (void);

// The key sequence SEQ (a vector) followed by the event KEY, a range
// (FROM . TO) copied: a fresh vector.
lisp_value append_key (lisp_value seq, lisp_value key);

// The value of a variable that each keyboard may hold for itself (the
// overriding terminal map, the translation maps), read through its symbol
// so that it works however the variable is kept; nil while it is void.
inline lisp_value
keyboard_value (lisp_value symbol)
{
  lisp_value value = find_symbol_value (symbol);
  return BASE_EQ (value, Qunbound) ? Qnil : value;
}

// access_keymap_1 of IDX, already in the form keymap_index gives (an event
// symbol with its modifiers in canonical order, or a bare character).
lisp_value access_keymap_indexed (lisp_value map, lisp_value idx, bool t_ok, bool noinherit,
                                  bool autoload);

// Whether OBJECT is a keymap (loading none).
inline bool
KEYMAPP (lisp_value object)
{
  return !NILP (get_keymap (object, false, false));
}
