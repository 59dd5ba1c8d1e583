// TLS sessions over GnuTLS for network processes, and what the process
// code asks of them: booting TLS on a new connection, continuing the
// handshake from the wait loop, record reads and writes, freeing.
#pragma once

#include <cstddef>

#include "lisp_objects/lisp.h"

struct lisp_process;
struct gnutls_session_int;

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

// One pass of the wait loop over the handshakes that non-blocking clients
// still owe (only WAIT_PROC's when it is a process): try each again,
// verify and open those that are done, fail those tried too often.
// Whether a retry is still pending.
bool continue_tls_handshakes (lisp_value wait_proc);

// Read at most SIZE decrypted bytes of P's session into BUF: the count, 0
// at end of data, -1 with errno for try-again.
ptrdiff_t tolva_gnutls_read (lisp_process *p, char *buf, ptrdiff_t size);
// Write the SIZE bytes at BUF to P's session: the count written, short
// (0 included) with errno set when a write failed.
ptrdiff_t tolva_gnutls_write (lisp_process *p, const char *buf, ptrdiff_t size);
// How many decrypted bytes SESSION holds unread.
ptrdiff_t tolva_gnutls_record_check_pending (gnutls_session_int *session);
// Free the TLS state of PROC: t, or nil when it had none.
lisp_value tolva_gnutls_deinit (lisp_value proc);

// GnuTLS's description of CODE, "unknown" when it has none.
const char *tolva_gnutls_strerror (int code);

// ---- The library (gnutls_library.cpp) ----

// Whether GnuTLS can be loaded (loading it if needed).
bool gnutls_library_available_p (void);
// Release memory the library allocated for the caller.
void gnutls_release (void *p);
