// STOPGAP: until TLS sessions exist, a connection that asks for TLS
// fails rather than carry in the clear what was meant to be private.

#include "os_services/process_net_stopgap.h"

tls_boot_outcome
boot_network_tls (lisp_value proc, lisp_value *result)
{
  (void) proc;
  *result = Qnil;
  return tls_boot_outcome::failed;
}
