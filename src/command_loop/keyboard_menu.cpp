// Menu items in keymaps: the safe evaluation of item properties.

#include "command_loop/keyboard_menu.h"

#include "lisp_objects/lisp.h"

// ---- Evaluating item properties ----

static lisp_value
eval_dynamically (lisp_value form)
{
  return Feval (form, Qnil);
}

// A property that fails is as good as absent, but a quit is the user's
// and goes on.
static lisp_value
menu_item_eval_property_1 (lisp_value error_data)
{
  if (signal_quit_p (error_data))
    xsignal (XCAR (error_data), XCDR (error_data));
  return Qnil;
}

lisp_value
menu_item_eval_property (lisp_value form)
{
  specpdl_ref count = SPECPDL_INDEX ();
  specbind (Qinhibit_redisplay, Qt);
  lisp_value val = internal_condition_case_1 (eval_dynamically, form, Qerror,
                                              menu_item_eval_property_1);
  return unbind_to (count, val);
}
