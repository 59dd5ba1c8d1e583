// Stand-in for the tool-bar variable that the tool-bar item list reads
// to make labels; it belongs to the display code that draws the tool bar.

#include "lisp_objects/lisp.h"

void
syms_of_keyboard_menu_stopgap (void)
{
  DEFVAR_INT ("tool-bar-max-label-size", tool_bar_max_label_size,
              doc: /* Maximum number of characters a label can have to be shown.
The tool bar style must also show labels for this to have any effect, see
`tool-bar-style'.  */);
  tool_bar_max_label_size = 14;
}
