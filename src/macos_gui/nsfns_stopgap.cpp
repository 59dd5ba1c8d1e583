// STOPGAP: see nsfns_stopgap.h.

#include "macos_gui/nsfns_stopgap.h"

bool
ns_confirm_quit_dialog (void)
{
  // No dialog yet: the request goes on as if confirmed.
  return true;
}
