// Stand-ins for keystroke echo and menu prompting (see
// keyboard_read_stopgap.h).

#include "command_loop/keyboard_read_stopgap.h"

void
cancel_echoing (void)
{
}

void
echo_dash (void)
{
}

void
echo_now (void)
{
}

void
echo_update (void)
{
}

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
