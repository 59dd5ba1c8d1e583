// Native compilation: this build has none, and says so.

#include "lisp_objects/lisp.h"

DEFUN ("native-comp-available-p", Fnative_comp_available_p, Snative_comp_available_p,
       0, 0, 0,
       doc: /* Return non-nil if native compilation support is built-in.
This build has none, so the value is always nil.  */)
  (void)
{
  return Qnil;
}

void
syms_of_comp (void)
{
  defsubr (&Snative_comp_available_p);
}
