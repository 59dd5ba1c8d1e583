// STOPGAP: storing a file-notification event, until the keyboard's event
// queue is read by the event reader.
#pragma once

#include "lisp_objects/lisp.h"

// Queue the file-notification input event whose argument is ARG, (EVENT
// CALLBACK): it is read as (file-notify EVENT CALLBACK).  Until the
// reader takes events from the queue, it is appended to
// `unread-command-events', where every read finds it.
void store_file_notify_event (lisp_value arg);
