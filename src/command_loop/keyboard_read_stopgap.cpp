// Stand-in for the keyboard's event reader, which the Lisp event readers
// use.

#include "command_loop/keyboard_read_stopgap.h"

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
      // (t . E) and (no-record . E) differ only in what the full reader
      // records; both deliver E.
      if (CONSP (ev) && (EQ (XCAR (ev), Qt) || EQ (XCAR (ev), Qno_record)))
        ev = XCDR (ev);
    }
  else
    ev = make_fixnum (c);
  Vlast_input_event = ev;
  num_input_events++;
  return ev;
}

void
cancel_echoing (void)
{
}

void
syms_of_keyboard_read_stopgap (void)
{
  DEFSYM (Qno_record, "no-record");

  DEFVAR_LISP ("unread-command-events", Vunread_command_events,
               doc: /* List of events to be read as the command input.
These events are processed first, before actual keyboard input.
An element of the form (t . EVENT) forces EVENT to be added to the
command's keys; (no-record . EVENT) keeps it out of the recorded keys.  */);
  Vunread_command_events = Qnil;

  DEFVAR_LISP ("last-input-event", Vlast_input_event,
               doc: /* Last input event.  */);
  Vlast_input_event = Qnil;
}
