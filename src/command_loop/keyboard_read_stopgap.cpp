// Stand-in for the keyboard's event reader, which the Lisp event readers
// use.

#include "command_loop/keyboard_read_stopgap.h"

#include "command_loop/keyboard_record.h"
#include "command_loop/tolva.h"
#include "lisp_objects/lisp.h"

intmax_t num_input_events;

lisp_value
read_char (int read_mode, lisp_value map, lisp_value earlier_event, bool *used_mouse_menu,
           const struct timespec *deadline)
{
  (void) read_mode;
  (void) map;
  (void) earlier_event;
  (void) used_mouse_menu;
  lisp_value ev;
  // An event taken again from `unread-command-events' is a reread one,
  // unless it came as (t . E); (no-record . E) stays out of the lossage.
  bool reread = false, recorded = false;
  int c = -3;
  while (c == -3 && !CONSP (Vunread_command_events))
    {
      c = read_input_byte (deadline, true);
      if (c == -2)
        return Qnil;
      if (c == -1)
        Fkill_tolva (make_fixnum (1), Qnil);
    }
  if (c == -3)
    {
      ev = XCAR (Vunread_command_events);
      Vunread_command_events = XCDR (Vunread_command_events);
      reread = true;
      if (CONSP (ev) && EQ (XCAR (ev), Qt))
        {
          ev = XCDR (ev);
          reread = false;
        }
      else if (CONSP (ev) && EQ (XCAR (ev), Qno_record))
        {
          ev = XCDR (ev);
          recorded = true;
        }
    }
  else
    ev = make_fixnum (c);
  if (!recorded)
    record_char (ev);
  if ((!reread || this_command_key_count == 0) && !deadline)
    add_command_key (ev);
  Vlast_input_event = ev;
  num_input_events++;
  return ev;
}

void
cancel_echoing (void)
{
}
