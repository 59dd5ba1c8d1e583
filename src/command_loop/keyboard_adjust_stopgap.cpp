// Stand-ins for display properties as point adjustment
// sees them (see keyboard_adjust_stopgap.h).

#include "command_loop/keyboard_adjust_stopgap.h"

bool
display_prop_intangible_p (lisp_value prop, lisp_value, ptrdiff_t, ptrdiff_t)
{
  return STRINGP (prop);
}
