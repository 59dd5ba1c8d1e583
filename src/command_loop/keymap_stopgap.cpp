// Stand-in for the keyboard variable that the keymap code reads: the
// prefix that meta characters are stored under.

#include "lisp_objects/lisp.h"

void
syms_of_keymap_stopgap (void)
{
  DEFVAR_INT ("meta-prefix-char", meta_prefix_char,
              doc: /* Meta-prefix character code.
Meta-foo as command input turns into this character followed by foo.  */);
  meta_prefix_char = 27;
}
