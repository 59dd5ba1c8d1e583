// Stand-in for the popup menu (see keyboard_menu_prompt_stopgap.h).

#include "command_loop/keyboard_menu_prompt_stopgap.h"

lisp_value
x_popup_menu_1 (lisp_value, lisp_value)
{
  return Qnil;
}
