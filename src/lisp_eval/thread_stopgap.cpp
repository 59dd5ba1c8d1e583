// STOPGAP: see thread_stopgap.h.

#include "lisp_eval/thread_stopgap.h"

void
update_processes_for_thread_death (lisp_value)
{
}
