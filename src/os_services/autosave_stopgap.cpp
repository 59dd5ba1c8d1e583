// STOPGAP until the command loop has auto-save timing: the variables
// auto-saving reads are registered here.

#include "lisp_objects/lisp.h"

void
syms_of_autosave_stopgap (void)
{
  DEFVAR_LISP ("auto-save-hook", Vauto_save_hook,
               doc: /* Normal hook run just before auto-saving.  */);
  Vauto_save_hook = Qnil;
}
