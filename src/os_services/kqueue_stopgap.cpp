// Stand-in for storing a file-notification event in the keyboard's event
// queue (see src/stopgaps.txt).

#include "os_services/kqueue_stopgap.h"

#include "lisp_library/fns.h"

void
store_file_notify_event (lisp_value arg)
{
  Vunread_command_events
    = nconc2 (Vunread_command_events, list1 (Fcons (Qfile_notify, arg)));
}
