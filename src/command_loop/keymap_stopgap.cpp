// Stand-ins for the keyboard variables that the keymap code reads: the
// prefix that meta characters are stored under, the two overriding maps,
// the translation maps that binding listings show and the variables that
// shape the menu-bar and tool-bar item lists (the overriding terminal map
// and the translation maps belong to each keyboard once keyboards exist).

#include "lisp_objects/lisp.h"

void
syms_of_keymap_stopgap (void)
{
  DEFVAR_INT ("meta-prefix-char", meta_prefix_char,
              doc: /* Meta-prefix character code.
Meta-foo as command input turns into this character followed by foo.  */);
  meta_prefix_char = 27;

  DEFVAR_LISP ("overriding-local-map", Voverriding_local_map,
               doc: /* Keymap that replaces (overrides) local keymaps.
If this variable is non-nil, Tolva looks up key bindings in this
keymap INSTEAD OF the keymap char property, minor mode maps, and the
buffer's local map.  Hence, the only active keymaps would be
`overriding-terminal-local-map', this keymap, and `global-keymap', in
order of precedence.  */);
  Voverriding_local_map = Qnil;

  DEFVAR_LISP ("overriding-terminal-local-map", Voverriding_terminal_local_map,
               doc: /* Per-terminal keymap that takes precedence over all other keymaps.
This variable is intended to let commands such as `universal-argument'
set up a different keymap for reading the next command.  */);
  Voverriding_terminal_local_map = Qnil;

  DEFVAR_LISP ("menu-bar-final-items", Vmenu_bar_final_items,
               doc: /* List of menu bar items to move to the end of the menu bar.
The elements of the list are event types that may have menu bar
bindings.  The order of this list controls the order of the items.  */);
  Vmenu_bar_final_items = Qnil;

  DEFVAR_LISP ("overriding-local-map-menu-flag", Voverriding_local_map_menu_flag,
               doc: /* Non-nil means `overriding-local-map' applies to the menu bar.
Otherwise, the menu bar continues to reflect the buffer's local map
and the minor mode maps regardless of `overriding-local-map'.  */);
  Voverriding_local_map_menu_flag = Qnil;

  DEFVAR_LISP ("enable-disabled-menus-and-buttons", Venable_disabled_menus_and_buttons,
               doc: /* If non-nil, enable all disabled menu items and tool-bar buttons.
It does not take effect until the menus or tool bar are redisplayed.  */);
  Venable_disabled_menus_and_buttons = Qnil;

  DEFVAR_LISP ("key-translation-map", Vkey_translation_map,
               doc: /* Keymap of key translations that can override keymaps.
This keymap works like `input-decode-map', but comes after
`local-function-key-map'.  Another difference is that it is global
rather than keyboard-local.  */);
  Vkey_translation_map = Fmake_sparse_keymap (Qnil);

  DEFVAR_LISP ("local-function-key-map", Vlocal_function_key_map,
               doc: /* Keymap that translates key sequences to key sequences during input.
This is used mainly for mapping key sequences into some preferred
key events (symbols).  */);
  Vlocal_function_key_map = Fmake_sparse_keymap (Qnil);

  DEFVAR_LISP ("input-decode-map", Vinput_decode_map,
               doc: /* Keymap that decodes input escape sequences.
This is used mainly for mapping ASCII function key sequences into
real function key events (symbols).  */);
  Vinput_decode_map = Fmake_sparse_keymap (Qnil);

  DEFVAR_LISP ("keyboard-translate-table", Vkeyboard_translate_table,
               doc: /* Translate table for local keyboard input, or nil.
If non-nil, the value should be a char-table.  Each character read
from the keyboard is looked up in this char-table.  If the value found
there is non-nil, then it is used instead of the actual input character.  */);
  Vkeyboard_translate_table = Qnil;
}
