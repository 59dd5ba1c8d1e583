// Stand-ins for the keyboard variables that the keymap code reads: the
// prefix that meta characters are stored under and the overriding map.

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
}
