// Stand-ins for menu prompting (see keyboard_read_stopgap.h).

#include "command_loop/keyboard_read_stopgap.h"

lisp_value
read_char_minibuf_menu_prompt (int, lisp_value)
{
  return Qnil;
}

lisp_value
read_char_x_menu_prompt (lisp_value, lisp_value, bool *)
{
  return Qnil;
}
