// Stand-ins for the services that the event ring calls (see
// keyboard_ring_stopgap.h).

#include "command_loop/keyboard_ring_stopgap.h"

#include <csignal>

#include "command_loop/keyboard_ring.h"
#include "lisp_objects/lisp.h"

void
unrequest_sigio (void)
{
}

void
handle_interrupt (bool in_signal_handler)
{
  (void) in_signal_handler;
  Vquit_flag = Qt;
}

const char *
find_user_signal_name (int sig)
{
  if (sig == SIGUSR1)
    return "sigusr1";
  if (sig == SIGUSR2)
    return "sigusr2";
  return nullptr;
}
