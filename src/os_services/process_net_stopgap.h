// STOPGAP: booting TLS on a new connection, which the TLS sessions will
// provide (see process_net_stopgap.cpp).
#pragma once

#include "lisp_objects/lisp.h"

// How booting TLS on a connection went.
enum class tls_boot_outcome
{
  handshake_pending,  // the wait loop goes on with the handshake
  ready,              // the session is up
  failed,             // *RESULT says why (nil: no reason given)
};

// Boot TLS on the network process PROC from its `tls_boot_parameters'
// (CREDENTIAL-TYPE . BOOT-PARAMETERS).
tls_boot_outcome boot_network_tls (lisp_value proc, lisp_value *result);
