// Stand-ins for the services that the event ring calls (see
// keyboard_ring_stopgap.h).

#include "command_loop/keyboard_ring_stopgap.h"

void
unrequest_sigio (void)
{
}

void
request_sigio (void)
{
}
