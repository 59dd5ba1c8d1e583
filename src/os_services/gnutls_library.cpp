// GnuTLS, opened the first time a TLS session, a cipher, a MAC or a
// digest is asked for rather than at start-up (see
// portability/lazy_library.h): a run that uses none of them should not
// map and relocate it.  One forwarder per library function that the TLS
// and crypto code calls; each defines the library's own name, hidden
// inside the executable, and fetches the real function once.

#include <gnutls/gnutls.h>
#include <gnutls/crypto.h>
#include <gnutls/x509.h>

#include "lisp_library/library_forwarders.h"
#include "os_services/gnutls.h"

// The name that linking against the library used to record.
static lazy_library libgnutls { "libgnutls.so.30" };

// The library's function NAME, of the type of its forwarder FORWARDER;
// `error' when the library cannot be loaded.
template <typename F>
static F
gnutls_function (F forwarder, const char *name)
{
  (void) forwarder;
  // F is deduced from the forwarder's own address, so the fetched pointer has exactly the type the
  // GnuTLS header declares, and a call through it with wrong arguments fails to compile. The
  // argument serves only for that deduction and is never called. The compiler cannot check NAME:
  // it must spell the same function as the forwarder, since another function's name would compile
  // and then be called with the wrong signature.
  return forwarded_function<F> (libgnutls, "GnuTLS support", name);
}

// Lets a caller learn whether GnuTLS can be used before it calls a forwarder, because a
// forwarder's first call ends in `error' when the library cannot be loaded.
bool
gnutls_library_available_p (void)
{
  return lazy_library_available_p (libgnutls);
}

// Frees memory that GnuTLS allocated and handed to the caller, such as the data of the datum
// filled by gnutls_x509_crt_print. The lookup yields the address of the library's variable
// gnutls_free, so the result is cast to a pointer to a function pointer and read through once.
// Casting the address straight to a function type would make the call jump into data.
void
gnutls_release (void *p)
{
  // The library's deallocator is a variable, not a function.
  static const auto fn = *static_cast<gnutls_free_function *> (
    forwarded_function<void *> (libgnutls, "GnuTLS support", "gnutls_free"));
  // The static holds the value the variable had on the first call, not its address, so later calls
  // do not read the variable again.
  fn (p);
}

// ---- Forwarders ----

TOLVA_FORWARDER int
gnutls_global_init (void)
{
  // The static's initializer runs on the first call only; later calls go straight to the stored
  // pointer. Taking the address of gnutls_global_init here gives this forwarder, not the library's
  // function, which is why it supplies only a type and why the call below must go through fn:
  // calling by name would recurse without end.
  static const auto fn = gnutls_function (&gnutls_global_init, "gnutls_global_init");
  return fn ();
}

// Installing a callback is itself a call into the library, so it loads GnuTLS if nothing has done
// so yet. The library keeps the pointer and calls it later, so the function must stay valid for as
// long as logging can happen.
TOLVA_FORWARDER void
gnutls_global_set_log_function (gnutls_log_func log_func)
{
  static const auto fn = gnutls_function (&gnutls_global_set_log_function,
                                         "gnutls_global_set_log_function");
  fn (log_func);
}

TOLVA_FORWARDER void
gnutls_global_set_audit_log_function (gnutls_audit_log_func log_func)
{
  static const auto fn = gnutls_function (&gnutls_global_set_audit_log_function,
                                         "gnutls_global_set_audit_log_function");
  fn (log_func);
}

// A higher level makes the library pass more messages to the callback set by
// gnutls_global_set_log_function; level 0 turns them off.
TOLVA_FORWARDER void
gnutls_global_set_log_level (int level)
{
  static const auto fn = gnutls_function (&gnutls_global_set_log_level,
                                         "gnutls_global_set_log_level");
  fn (level);
}

// The text returned is a constant inside the library, so it must not be modified or handed to
// gnutls_release.
TOLVA_FORWARDER const char *
gnutls_strerror (int error)
{
  static const auto fn = gnutls_function (&gnutls_strerror, "gnutls_strerror");
  return fn (error);
}

// Nonzero means the session cannot go on. Zero covers codes such as GNUTLS_E_AGAIN, after which
// the interrupted operation can be tried again.
TOLVA_FORWARDER int
gnutls_error_is_fatal (int error)
{
  static const auto fn = gnutls_function (&gnutls_error_is_fatal, "gnutls_error_is_fatal");
  return fn (error);
}

// The value means something only after a call on the session has reported that an alert was
// received; gnutls_alert_get_name turns it into text.
TOLVA_FORWARDER gnutls_alert_description_t
gnutls_alert_get (gnutls_session_t session)
{
  static const auto fn = gnutls_function (&gnutls_alert_get, "gnutls_alert_get");
  return fn (session);
}

// Yields a null pointer for an alert number the library does not know, so the result needs a test
// before it is used as a string.
TOLVA_FORWARDER const char *
gnutls_alert_get_name (gnutls_alert_description_t alert)
{
  static const auto fn = gnutls_function (&gnutls_alert_get_name, "gnutls_alert_get_name");
  return fn (alert);
}

TOLVA_FORWARDER const char *
gnutls_ext_get_name (unsigned int ext)
{
  static const auto fn = gnutls_function (&gnutls_ext_get_name, "gnutls_ext_get_name");
  return fn (ext);
}

// Stores a new handle through RES, which the caller owns and gives back with
// gnutls_certificate_free_credentials. The trust, CRL and key setters below fill in that same
// object.
TOLVA_FORWARDER int
gnutls_certificate_allocate_credentials (gnutls_certificate_credentials_t * res)
{
  static const auto fn = gnutls_function (&gnutls_certificate_allocate_credentials,
                                         "gnutls_certificate_allocate_credentials");
  return fn (res);
}

// A session given these credentials by gnutls_credentials_set refers to them without copying, so
// they must outlive it: call gnutls_deinit on the session first, then this.
TOLVA_FORWARDER void
gnutls_certificate_free_credentials (gnutls_certificate_credentials_t sc)
{
  static const auto fn = gnutls_function (&gnutls_certificate_free_credentials,
                                         "gnutls_certificate_free_credentials");
  fn (sc);
}

// Replaces the flags used when a peer's chain is verified, so they must be in place before
// gnutls_certificate_verify_peers2 runs.
TOLVA_FORWARDER void
gnutls_certificate_set_verify_flags (gnutls_certificate_credentials_t res, unsigned int flags)
{
  static const auto fn = gnutls_function (&gnutls_certificate_set_verify_flags,
                                         "gnutls_certificate_set_verify_flags");
  fn (res, flags);
}

// A result of zero or more is the number of certificates added, and a negative one is an error
// code. A test for nonzero would therefore take success for failure: 140 means 140 certificates
// were loaded.
TOLVA_FORWARDER int
gnutls_certificate_set_x509_system_trust (gnutls_certificate_credentials_t cred)
{
  static const auto fn = gnutls_function (&gnutls_certificate_set_x509_system_trust,
                                         "gnutls_certificate_set_x509_system_trust");
  return fn (cred);
}

// Counts like gnutls_certificate_set_x509_system_trust: a positive result is the number of
// certificates read. TYPE must match the file's encoding, PEM or DER.
TOLVA_FORWARDER int
gnutls_certificate_set_x509_trust_file (gnutls_certificate_credentials_t cred, const char *cafile,
                                        gnutls_x509_crt_fmt_t type)
{
  static const auto fn = gnutls_function (&gnutls_certificate_set_x509_trust_file,
                                         "gnutls_certificate_set_x509_trust_file");
  return fn (cred, cafile, type);
}

// The result is the number of revocation lists read, or a negative error code.
TOLVA_FORWARDER int
gnutls_certificate_set_x509_crl_file (gnutls_certificate_credentials_t res, const char *crlfile,
                                      gnutls_x509_crt_fmt_t type)
{
  static const auto fn = gnutls_function (&gnutls_certificate_set_x509_crl_file,
                                         "gnutls_certificate_set_x509_crl_file");
  return fn (res, crlfile, type);
}

// The certificate file comes before the key file. Both are plain strings, so the compiler does not
// notice if they are swapped.
TOLVA_FORWARDER int
gnutls_certificate_set_x509_key_file (gnutls_certificate_credentials_t res, const char *certfile,
                                      const char *keyfile, gnutls_x509_crt_fmt_t type)
{
  static const auto fn = gnutls_function (&gnutls_certificate_set_x509_key_file,
                                         "gnutls_certificate_set_x509_key_file");
  return fn (res, certfile, keyfile, type);
}

// Same as gnutls_certificate_set_x509_key_file, with a password for an encrypted key and flags
// that say how the password is to be used.
TOLVA_FORWARDER int
gnutls_certificate_set_x509_key_file2 (gnutls_certificate_credentials_t res, const char *certfile,
                                       const char *keyfile, gnutls_x509_crt_fmt_t type,
                                       const char *pass, unsigned int flags)
{
  static const auto fn = gnutls_function (&gnutls_certificate_set_x509_key_file2,
                                         "gnutls_certificate_set_x509_key_file2");
  return fn (res, certfile, keyfile, type, pass, flags);
}

// Anonymous credentials are a separate type with their own release function; the certificate
// variant must not be used to free them.
TOLVA_FORWARDER int
gnutls_anon_allocate_client_credentials (gnutls_anon_client_credentials_t * sc)
{
  static const auto fn = gnutls_function (&gnutls_anon_allocate_client_credentials,
                                         "gnutls_anon_allocate_client_credentials");
  return fn (sc);
}

TOLVA_FORWARDER void
gnutls_anon_free_client_credentials (gnutls_anon_client_credentials_t sc)
{
  static const auto fn = gnutls_function (&gnutls_anon_free_client_credentials,
                                         "gnutls_anon_free_client_credentials");
  fn (sc);
}

// FLAGS chooses the client or server side and options such as non-blocking operation. The handle
// stored through SESSION is released by gnutls_deinit.
TOLVA_FORWARDER int
gnutls_init (gnutls_session_t * session, unsigned int flags)
{
  static const auto fn = gnutls_function (&gnutls_init, "gnutls_init");
  return fn (session, flags);
}

// Frees the session state only. It sends no closing alert, which is the job of gnutls_bye
// beforehand, and it leaves the transport descriptors open for their owner to close.
TOLVA_FORWARDER void
gnutls_deinit (gnutls_session_t session)
{
  static const auto fn = gnutls_function (&gnutls_deinit, "gnutls_deinit");
  fn (session);
}

// On a syntax error the library points *ERR_POS into PRIORITIES at the place it could not parse,
// so that string must still exist when the position is reported.
TOLVA_FORWARDER int
gnutls_priority_set_direct (gnutls_session_t session, const char *priorities, const char **err_pos)
{
  static const auto fn = gnutls_function (&gnutls_priority_set_direct,
                                         "gnutls_priority_set_direct");
  return fn (session, priorities, err_pos);
}

TOLVA_FORWARDER void
gnutls_dh_set_prime_bits (gnutls_session_t session, unsigned int bits)
{
  static const auto fn = gnutls_function (&gnutls_dh_set_prime_bits, "gnutls_dh_set_prime_bits");
  fn (session, bits);
}

// CRED is an untyped pointer and TYPE alone tells the library what it points to.
// GNUTLS_CRD_CERTIFICATE must go with certificate credentials and GNUTLS_CRD_ANON with anonymous
// ones; the compiler cannot catch a mismatch.
TOLVA_FORWARDER int
gnutls_credentials_set (gnutls_session_t session, gnutls_credentials_type_t type, void *cred)
{
  static const auto fn = gnutls_function (&gnutls_credentials_set, "gnutls_credentials_set");
  return fn (session, type, cred);
}

// NAME_LENGTH counts the bytes of the name without a terminating null: for "example.org" it is 11.
TOLVA_FORWARDER int
gnutls_server_name_set (gnutls_session_t session, gnutls_server_name_type_t type, const void *name,
                        size_t name_length)
{
  static const auto fn = gnutls_function (&gnutls_server_name_set, "gnutls_server_name_set");
  return fn (session, type, name, name_length);
}

// R is the descriptor to receive from and S the one to send to; for a socket both are usually the
// same number. Both are ints, so a swap would compile.
TOLVA_FORWARDER void
gnutls_transport_set_int2 (gnutls_session_t session, int r, int s)
{
  static const auto fn = gnutls_function (&gnutls_transport_set_int2, "gnutls_transport_set_int2");
  fn (session, r, s);
}

// The library calls ERRNO_FUNC to learn why a transport read or write failed, in place of reading
// errno itself.
TOLVA_FORWARDER void
gnutls_transport_set_errno_function (gnutls_session_t session, gnutls_errno_func errno_func)
{
  static const auto fn = gnutls_function (&gnutls_transport_set_errno_function,
                                         "gnutls_transport_set_errno_function");
  fn (session, errno_func);
}

// Records an error number in the session, for transport callbacks whose failure does not show in
// the errno the library sees.
TOLVA_FORWARDER void
gnutls_transport_set_errno (gnutls_session_t session, int err)
{
  static const auto fn = gnutls_function (&gnutls_transport_set_errno,
                                         "gnutls_transport_set_errno");
  fn (session, err);
}

// May have to be called repeatedly on a non-blocking transport: as long as the result is negative
// but gnutls_error_is_fatal gives zero, the same handshake can be resumed by another call.
TOLVA_FORWARDER int
gnutls_handshake (gnutls_session_t session)
{
  static const auto fn = gnutls_function (&gnutls_handshake, "gnutls_handshake");
  return fn (session);
}

// The result is signed for a reason: positive is the number of bytes stored, zero is end of the
// stream and negative is an error code. Putting it into a size_t would turn an error into a huge
// length.
TOLVA_FORWARDER ssize_t
gnutls_record_recv (gnutls_session_t session, void *data, size_t data_size)
{
  static const auto fn = gnutls_function (&gnutls_record_recv, "gnutls_record_recv");
  return fn (session, data, data_size);
}

// Can accept fewer bytes than DATA_SIZE, so the caller has to loop over the rest. After
// GNUTLS_E_AGAIN the call must be repeated with the same data, since the library may already hold
// that record in encrypted form.
TOLVA_FORWARDER ssize_t
gnutls_record_send (gnutls_session_t session, const void *data, size_t data_size)
{
  static const auto fn = gnutls_function (&gnutls_record_send, "gnutls_record_send");
  return fn (session, data, data_size);
}

// Counts decrypted bytes already held inside the session. A wait on the descriptor does not see
// them, so a reader that waits without asking here can block although data is ready.
TOLVA_FORWARDER size_t
gnutls_record_check_pending (gnutls_session_t session)
{
  static const auto fn = gnutls_function (&gnutls_record_check_pending,
                                         "gnutls_record_check_pending");
  return fn (session);
}

// With GNUTLS_SHUT_WR it only sends the closing alert; with GNUTLS_SHUT_RDWR it also waits for the
// peer's answer and so can block or ask to be called again.
TOLVA_FORWARDER int
gnutls_bye (gnutls_session_t session, gnutls_close_request_t how)
{
  static const auto fn = gnutls_function (&gnutls_bye, "gnutls_bye");
  return fn (session, how);
}

// Two results must be looked at: the return value says whether verification could be carried out,
// and *STATUS holds the problems found as bits. A return of 0 with a nonzero *STATUS is an
// untrusted certificate. In this form no host name is compared; gnutls_x509_crt_check_hostname
// does that.
TOLVA_FORWARDER int
gnutls_certificate_verify_peers2 (gnutls_session_t session, unsigned int *status)
{
  static const auto fn = gnutls_function (&gnutls_certificate_verify_peers2,
                                         "gnutls_certificate_verify_peers2");
  return fn (session, status);
}

// The array belongs to the session: it must not be freed, nor used after gnutls_deinit. The peer's
// own certificate comes first, and the result is null when there is none.
TOLVA_FORWARDER const gnutls_datum_t *
gnutls_certificate_get_peers (gnutls_session_t session, unsigned int *list_size)
{
  static const auto fn = gnutls_function (&gnutls_certificate_get_peers,
                                         "gnutls_certificate_get_peers");
  return fn (session, list_size);
}

TOLVA_FORWARDER int
gnutls_x509_crt_init (gnutls_x509_crt_t * cert)
{
  static const auto fn = gnutls_function (&gnutls_x509_crt_init, "gnutls_x509_crt_init");
  return fn (cert);
}

TOLVA_FORWARDER void
gnutls_x509_crt_deinit (gnutls_x509_crt_t cert)
{
  static const auto fn = gnutls_function (&gnutls_x509_crt_deinit, "gnutls_x509_crt_deinit");
  fn (cert);
}

// CERT must already have been set up by gnutls_x509_crt_init. The entries given by
// gnutls_certificate_get_peers are in DER form, so FORMAT has to say so for them.
TOLVA_FORWARDER int
gnutls_x509_crt_import (gnutls_x509_crt_t cert, const gnutls_datum_t * data,
                        gnutls_x509_crt_fmt_t format)
{
  static const auto fn = gnutls_function (&gnutls_x509_crt_import, "gnutls_x509_crt_import");
  return fn (cert, data, format);
}

// Nonzero means the name matches and zero that it does not, the reverse of the functions here that
// return 0 for success.
TOLVA_FORWARDER unsigned
gnutls_x509_crt_check_hostname (gnutls_x509_crt_t cert, const char *hostname)
{
  static const auto fn = gnutls_function (&gnutls_x509_crt_check_hostname,
                                         "gnutls_x509_crt_check_hostname");
  return fn (cert, hostname);
}

// Nonzero means CERT names ISSUER as its issuer. The two parameters have the same type, so their
// order is easy to get wrong.
TOLVA_FORWARDER unsigned
gnutls_x509_crt_check_issuer (gnutls_x509_crt_t cert, gnutls_x509_crt_t issuer)
{
  static const auto fn = gnutls_function (&gnutls_x509_crt_check_issuer,
                                         "gnutls_x509_crt_check_issuer");
  return fn (cert, issuer);
}

TOLVA_FORWARDER int
gnutls_x509_crt_get_version (gnutls_x509_crt_t cert)
{
  static const auto fn = gnutls_function (&gnutls_x509_crt_get_version,
                                         "gnutls_x509_crt_get_version");
  return fn (cert);
}

// *RESULT_SIZE goes both ways: the caller sets it to the buffer's capacity and the library
// replaces it with the length. With a 16-byte buffer and a 20-byte serial number, the call gives
// GNUTLS_E_SHORT_MEMORY_BUFFER and sets it to 20, so a second call with 20 bytes succeeds.
TOLVA_FORWARDER int
gnutls_x509_crt_get_serial (gnutls_x509_crt_t cert, void *result, size_t * result_size)
{
  static const auto fn = gnutls_function (&gnutls_x509_crt_get_serial,
                                         "gnutls_x509_crt_get_serial");
  return fn (cert, result, result_size);
}

TOLVA_FORWARDER int
gnutls_x509_crt_get_issuer_dn (gnutls_x509_crt_t cert, char *buf, size_t * buf_size)
{
  static const auto fn = gnutls_function (&gnutls_x509_crt_get_issuer_dn,
                                         "gnutls_x509_crt_get_issuer_dn");
  return fn (cert, buf, buf_size);
}

// An error comes back as (time_t) -1, which would otherwise read as a moment just before the
// epoch.
TOLVA_FORWARDER time_t
gnutls_x509_crt_get_activation_time (gnutls_x509_crt_t cert)
{
  static const auto fn = gnutls_function (&gnutls_x509_crt_get_activation_time,
                                         "gnutls_x509_crt_get_activation_time");
  return fn (cert);
}

TOLVA_FORWARDER time_t
gnutls_x509_crt_get_expiration_time (gnutls_x509_crt_t cert)
{
  static const auto fn = gnutls_function (&gnutls_x509_crt_get_expiration_time,
                                         "gnutls_x509_crt_get_expiration_time");
  return fn (cert);
}

TOLVA_FORWARDER int
gnutls_x509_crt_get_dn (gnutls_x509_crt_t cert, char *buf, size_t * buf_size)
{
  static const auto fn = gnutls_function (&gnutls_x509_crt_get_dn, "gnutls_x509_crt_get_dn");
  return fn (cert, buf, buf_size);
}

// The result is an int, not the enumeration, because it can also be a negative error code; check
// that before passing it to gnutls_pk_algorithm_get_name. The key size stored through BITS is what
// gnutls_pk_bits_to_sec_param takes.
TOLVA_FORWARDER int
gnutls_x509_crt_get_pk_algorithm (gnutls_x509_crt_t cert, unsigned int *bits)
{
  static const auto fn = gnutls_function (&gnutls_x509_crt_get_pk_algorithm,
                                         "gnutls_x509_crt_get_pk_algorithm");
  return fn (cert, bits);
}

TOLVA_FORWARDER const char *
gnutls_pk_algorithm_get_name (gnutls_pk_algorithm_t algorithm)
{
  static const auto fn = gnutls_function (&gnutls_pk_algorithm_get_name,
                                         "gnutls_pk_algorithm_get_name");
  return fn (algorithm);
}

TOLVA_FORWARDER const char *
gnutls_sec_param_get_name (gnutls_sec_param_t param)
{
  static const auto fn = gnutls_function (&gnutls_sec_param_get_name, "gnutls_sec_param_get_name");
  return fn (param);
}

TOLVA_FORWARDER gnutls_sec_param_t
gnutls_pk_bits_to_sec_param (gnutls_pk_algorithm_t algo, unsigned int bits)
{
  static const auto fn = gnutls_function (&gnutls_pk_bits_to_sec_param,
                                         "gnutls_pk_bits_to_sec_param");
  return fn (algo, bits);
}

TOLVA_FORWARDER int
gnutls_x509_crt_get_issuer_unique_id (gnutls_x509_crt_t crt, char *buf, size_t * buf_size)
{
  static const auto fn = gnutls_function (&gnutls_x509_crt_get_issuer_unique_id,
                                         "gnutls_x509_crt_get_issuer_unique_id");
  return fn (crt, buf, buf_size);
}

TOLVA_FORWARDER int
gnutls_x509_crt_get_subject_unique_id (gnutls_x509_crt_t crt, char *buf, size_t * buf_size)
{
  static const auto fn = gnutls_function (&gnutls_x509_crt_get_subject_unique_id,
                                         "gnutls_x509_crt_get_subject_unique_id");
  return fn (crt, buf, buf_size);
}

// Like the public key query, this can return a negative error code in place of an algorithm, so
// test it before calling gnutls_sign_get_name.
TOLVA_FORWARDER int
gnutls_x509_crt_get_signature_algorithm (gnutls_x509_crt_t cert)
{
  static const auto fn = gnutls_function (&gnutls_x509_crt_get_signature_algorithm,
                                         "gnutls_x509_crt_get_signature_algorithm");
  return fn (cert);
}

TOLVA_FORWARDER const char *
gnutls_sign_get_name (gnutls_sign_algorithm_t algorithm)
{
  static const auto fn = gnutls_function (&gnutls_sign_get_name, "gnutls_sign_get_name");
  return fn (algorithm);
}

// Hashes the public key, not the whole certificate, so two certificates for the same key share an
// ID while their gnutls_x509_crt_get_fingerprint values differ.
TOLVA_FORWARDER int
gnutls_x509_crt_get_key_id (gnutls_x509_crt_t crt, unsigned int flags, unsigned char *output_data,
                            size_t * output_data_size)
{
  static const auto fn = gnutls_function (&gnutls_x509_crt_get_key_id,
                                         "gnutls_x509_crt_get_key_id");
  return fn (crt, flags, output_data, output_data_size);
}

TOLVA_FORWARDER int
gnutls_x509_crt_get_fingerprint (gnutls_x509_crt_t cert, gnutls_digest_algorithm_t algo, void *buf,
                                 size_t * buf_size)
{
  static const auto fn = gnutls_function (&gnutls_x509_crt_get_fingerprint,
                                         "gnutls_x509_crt_get_fingerprint");
  return fn (cert, algo, buf, buf_size);
}

// Writes into the caller's buffer, with *OUTPUT_DATA_SIZE as capacity on entry and length on
// return, so there is nothing for gnutls_release to free.
TOLVA_FORWARDER int
gnutls_x509_crt_export (gnutls_x509_crt_t cert, gnutls_x509_crt_fmt_t format, void *output_data,
                        size_t * output_data_size)
{
  static const auto fn = gnutls_function (&gnutls_x509_crt_export, "gnutls_x509_crt_export");
  return fn (cert, format, output_data, output_data_size);
}

// Unlike the export, the library allocates the text and stores it in OUT; the caller frees
// OUT->data with gnutls_release, not with another allocator's function.
TOLVA_FORWARDER int
gnutls_x509_crt_print (gnutls_x509_crt_t cert, gnutls_certificate_print_formats_t format,
                       gnutls_datum_t * out)
{
  static const auto fn = gnutls_function (&gnutls_x509_crt_print, "gnutls_x509_crt_print");
  return fn (cert, format, out);
}

TOLVA_FORWARDER int
gnutls_dh_get_prime_bits (gnutls_session_t session)
{
  static const auto fn = gnutls_function (&gnutls_dh_get_prime_bits, "gnutls_dh_get_prime_bits");
  return fn (session);
}

// This and the protocol, cipher and MAC queries on a session report what was negotiated, so they
// are useful once gnutls_handshake has succeeded. Each value goes to the matching name function
// for display.
TOLVA_FORWARDER gnutls_kx_algorithm_t
gnutls_kx_get (gnutls_session_t session)
{
  static const auto fn = gnutls_function (&gnutls_kx_get, "gnutls_kx_get");
  return fn (session);
}

TOLVA_FORWARDER const char *
gnutls_kx_get_name (gnutls_kx_algorithm_t algorithm)
{
  static const auto fn = gnutls_function (&gnutls_kx_get_name, "gnutls_kx_get_name");
  return fn (algorithm);
}

TOLVA_FORWARDER gnutls_protocol_t
gnutls_protocol_get_version (gnutls_session_t session)
{
  static const auto fn = gnutls_function (&gnutls_protocol_get_version,
                                         "gnutls_protocol_get_version");
  return fn (session);
}

TOLVA_FORWARDER const char *
gnutls_protocol_get_name (gnutls_protocol_t version)
{
  static const auto fn = gnutls_function (&gnutls_protocol_get_name, "gnutls_protocol_get_name");
  return fn (version);
}

TOLVA_FORWARDER gnutls_cipher_algorithm_t
gnutls_cipher_get (gnutls_session_t session)
{
  static const auto fn = gnutls_function (&gnutls_cipher_get, "gnutls_cipher_get");
  return fn (session);
}

TOLVA_FORWARDER const char *
gnutls_cipher_get_name (gnutls_cipher_algorithm_t algorithm)
{
  static const auto fn = gnutls_function (&gnutls_cipher_get_name, "gnutls_cipher_get_name");
  return fn (algorithm);
}

TOLVA_FORWARDER gnutls_mac_algorithm_t
gnutls_mac_get (gnutls_session_t session)
{
  static const auto fn = gnutls_function (&gnutls_mac_get, "gnutls_mac_get");
  return fn (session);
}

TOLVA_FORWARDER const char *
gnutls_mac_get_name (gnutls_mac_algorithm_t algorithm)
{
  static const auto fn = gnutls_function (&gnutls_mac_get_name, "gnutls_mac_get_name");
  return fn (algorithm);
}

TOLVA_FORWARDER unsigned
gnutls_session_etm_status (gnutls_session_t session)
{
  static const auto fn = gnutls_function (&gnutls_session_etm_status, "gnutls_session_etm_status");
  return fn (session);
}

TOLVA_FORWARDER unsigned
gnutls_safe_renegotiation_status (gnutls_session_t session)
{
  static const auto fn = gnutls_function (&gnutls_safe_renegotiation_status,
                                         "gnutls_safe_renegotiation_status");
  return fn (session);
}

// The list is a constant array in the library that ends with a zero entry; walk it up to that
// entry and do not free it. The MAC and digest lists work the same way.
TOLVA_FORWARDER const gnutls_cipher_algorithm_t *
gnutls_cipher_list (void)
{
  static const auto fn = gnutls_function (&gnutls_cipher_list, "gnutls_cipher_list");
  return fn ();
}

// Zero for a cipher without authentication, which tells AEAD ciphers apart from those meant for
// gnutls_cipher_init alone.
TOLVA_FORWARDER unsigned
gnutls_cipher_get_tag_size (gnutls_cipher_algorithm_t algorithm)
{
  static const auto fn = gnutls_function (&gnutls_cipher_get_tag_size,
                                         "gnutls_cipher_get_tag_size");
  return fn (algorithm);
}

TOLVA_FORWARDER unsigned
gnutls_cipher_get_block_size (gnutls_cipher_algorithm_t algorithm)
{
  static const auto fn = gnutls_function (&gnutls_cipher_get_block_size,
                                         "gnutls_cipher_get_block_size");
  return fn (algorithm);
}

TOLVA_FORWARDER size_t
gnutls_cipher_get_key_size (gnutls_cipher_algorithm_t algorithm)
{
  static const auto fn = gnutls_function (&gnutls_cipher_get_key_size,
                                         "gnutls_cipher_get_key_size");
  return fn (algorithm);
}

TOLVA_FORWARDER unsigned
gnutls_cipher_get_iv_size (gnutls_cipher_algorithm_t algorithm)
{
  static const auto fn = gnutls_function (&gnutls_cipher_get_iv_size, "gnutls_cipher_get_iv_size");
  return fn (algorithm);
}

TOLVA_FORWARDER int
gnutls_cipher_init (gnutls_cipher_hd_t * handle, gnutls_cipher_algorithm_t cipher,
                    const gnutls_datum_t * key, const gnutls_datum_t * iv)
{
  static const auto fn = gnutls_function (&gnutls_cipher_init, "gnutls_cipher_init");
  return fn (handle, cipher, key, iv);
}

TOLVA_FORWARDER void
gnutls_cipher_set_iv (gnutls_cipher_hd_t handle, void *iv, size_t ivlen)
{
  static const auto fn = gnutls_function (&gnutls_cipher_set_iv, "gnutls_cipher_set_iv");
  fn (handle, iv, ivlen);
}

// Adds no padding: with a block mode such as CBC and a 16-byte block, 20 bytes of text must be
// padded to 32 by the caller first. The source comes before the destination here and in
// gnutls_cipher_decrypt2, so the roles of the two buffers change places.
TOLVA_FORWARDER int
gnutls_cipher_encrypt2 (gnutls_cipher_hd_t handle, const void *text, size_t textlen,
                        void *ciphertext, size_t ciphertextlen)
{
  static const auto fn = gnutls_function (&gnutls_cipher_encrypt2, "gnutls_cipher_encrypt2");
  return fn (handle, text, textlen, ciphertext, ciphertextlen);
}

TOLVA_FORWARDER int
gnutls_cipher_decrypt2 (gnutls_cipher_hd_t handle, const void *ciphertext, size_t ciphertextlen,
                        void *text, size_t textlen)
{
  static const auto fn = gnutls_function (&gnutls_cipher_decrypt2, "gnutls_cipher_decrypt2");
  return fn (handle, ciphertext, ciphertextlen, text, textlen);
}

TOLVA_FORWARDER void
gnutls_cipher_deinit (gnutls_cipher_hd_t handle)
{
  static const auto fn = gnutls_function (&gnutls_cipher_deinit, "gnutls_cipher_deinit");
  fn (handle);
}

// Takes only the key, as the nonce is passed with each message. One handle can thus serve many
// messages, but a nonce must not be repeated under the same key.
TOLVA_FORWARDER int
gnutls_aead_cipher_init (gnutls_aead_cipher_hd_t * handle, gnutls_cipher_algorithm_t cipher,
                         const gnutls_datum_t * key)
{
  static const auto fn = gnutls_function (&gnutls_aead_cipher_init, "gnutls_aead_cipher_init");
  return fn (handle, cipher, key);
}

// *CTEXT_LEN is the output capacity on entry and the written length on return. The tag follows the
// ciphertext in the same buffer, so 100 bytes of text with a 16-byte tag need 116 bytes.
TOLVA_FORWARDER int
gnutls_aead_cipher_encrypt (gnutls_aead_cipher_hd_t handle, const void *nonce, size_t nonce_len,
                            const void *auth, size_t auth_len, size_t tag_size, const void *ptext,
                            size_t ptext_len, void *ctext, size_t *ctext_len)
{
  static const auto fn = gnutls_function (&gnutls_aead_cipher_encrypt,
                                         "gnutls_aead_cipher_encrypt");
  return fn (handle, nonce, nonce_len, auth, auth_len, tag_size, ptext, ptext_len, ctext,
             ctext_len);
}

// CTEXT_LEN includes the tag: 116 bytes with a 16-byte tag give 100 bytes of text. A negative
// result can mean that the tag did not match, and the contents of PTEXT must then not be used.
TOLVA_FORWARDER int
gnutls_aead_cipher_decrypt (gnutls_aead_cipher_hd_t handle, const void *nonce, size_t nonce_len,
                            const void *auth, size_t auth_len, size_t tag_size, const void *ctext,
                            size_t ctext_len, void *ptext, size_t *ptext_len)
{
  static const auto fn = gnutls_function (&gnutls_aead_cipher_decrypt,
                                         "gnutls_aead_cipher_decrypt");
  return fn (handle, nonce, nonce_len, auth, auth_len, tag_size, ctext, ctext_len, ptext,
             ptext_len);
}

TOLVA_FORWARDER void
gnutls_aead_cipher_deinit (gnutls_aead_cipher_hd_t handle)
{
  static const auto fn = gnutls_function (&gnutls_aead_cipher_deinit, "gnutls_aead_cipher_deinit");
  fn (handle);
}

TOLVA_FORWARDER const gnutls_mac_algorithm_t *
gnutls_mac_list (void)
{
  static const auto fn = gnutls_function (&gnutls_mac_list, "gnutls_mac_list");
  return fn ();
}

TOLVA_FORWARDER size_t
gnutls_mac_get_key_size (gnutls_mac_algorithm_t algorithm)
{
  static const auto fn = gnutls_function (&gnutls_mac_get_key_size, "gnutls_mac_get_key_size");
  return fn (algorithm);
}

// Zero for MACs that take no nonce, as is the case for the HMAC family.
TOLVA_FORWARDER size_t
gnutls_mac_get_nonce_size (gnutls_mac_algorithm_t algorithm)
{
  static const auto fn = gnutls_function (&gnutls_mac_get_nonce_size, "gnutls_mac_get_nonce_size");
  return fn (algorithm);
}

// Gives the number of bytes that gnutls_hmac_output and gnutls_hmac_deinit write. Neither takes a
// length, so the caller must size the digest buffer from this.
TOLVA_FORWARDER unsigned
gnutls_hmac_get_len (gnutls_mac_algorithm_t algorithm)
{
  static const auto fn = gnutls_function (&gnutls_hmac_get_len, "gnutls_hmac_get_len");
  return fn (algorithm);
}

TOLVA_FORWARDER int
gnutls_hmac_init (gnutls_hmac_hd_t * dig, gnutls_mac_algorithm_t algorithm, const void *key,
                  size_t keylen)
{
  static const auto fn = gnutls_function (&gnutls_hmac_init, "gnutls_hmac_init");
  return fn (dig, algorithm, key, keylen);
}

// Adds TEXT to the running MAC, so feeding a message in several pieces gives the same result as
// feeding it in one.
TOLVA_FORWARDER int
gnutls_hmac (gnutls_hmac_hd_t handle, const void *text, size_t textlen)
{
  static const auto fn = gnutls_function (&gnutls_hmac, "gnutls_hmac");
  return fn (handle, text, textlen);
}

// Also resets the state, so the handle can start on another message with the same key.
TOLVA_FORWARDER void
gnutls_hmac_output (gnutls_hmac_hd_t handle, void *digest)
{
  static const auto fn = gnutls_function (&gnutls_hmac_output, "gnutls_hmac_output");
  fn (handle, digest);
}

// Frees the handle, first writing the MAC to DIGEST unless that is null. After gnutls_hmac_output
// has already given the result, null is the value to pass.
TOLVA_FORWARDER void
gnutls_hmac_deinit (gnutls_hmac_hd_t handle, void *digest)
{
  static const auto fn = gnutls_function (&gnutls_hmac_deinit, "gnutls_hmac_deinit");
  fn (handle, digest);
}

TOLVA_FORWARDER const gnutls_digest_algorithm_t *
gnutls_digest_list (void)
{
  static const auto fn = gnutls_function (&gnutls_digest_list, "gnutls_digest_list");
  return fn ();
}

TOLVA_FORWARDER const char *
gnutls_digest_get_name (gnutls_digest_algorithm_t algorithm)
{
  static const auto fn = gnutls_function (&gnutls_digest_get_name, "gnutls_digest_get_name");
  return fn (algorithm);
}

// The digest buffer for gnutls_hash_output must have at least this many bytes, for example 32 for
// SHA-256.
TOLVA_FORWARDER unsigned
gnutls_hash_get_len (gnutls_digest_algorithm_t algorithm)
{
  static const auto fn = gnutls_function (&gnutls_hash_get_len, "gnutls_hash_get_len");
  return fn (algorithm);
}

// The handle stored through DIG must end in gnutls_hash_deinit, even when the digest is no longer
// wanted.
TOLVA_FORWARDER int
gnutls_hash_init (gnutls_hash_hd_t * dig, gnutls_digest_algorithm_t algorithm)
{
  static const auto fn = gnutls_function (&gnutls_hash_init, "gnutls_hash_init");
  return fn (dig, algorithm);
}

TOLVA_FORWARDER int
gnutls_hash (gnutls_hash_hd_t handle, const void *text, size_t textlen)
{
  static const auto fn = gnutls_function (&gnutls_hash, "gnutls_hash");
  return fn (handle, text, textlen);
}

// Writes the digest of what gnutls_hash has been fed so far and starts the state afresh; later
// input does not continue the earlier message.
TOLVA_FORWARDER void
gnutls_hash_output (gnutls_hash_hd_t handle, void *digest)
{
  static const auto fn = gnutls_function (&gnutls_hash_output, "gnutls_hash_output");
  fn (handle, digest);
}

// A null DIGEST drops the state without writing a result, which suits cleaning up after a failed
// gnutls_hash.
TOLVA_FORWARDER void
gnutls_hash_deinit (gnutls_hash_hd_t handle, void *digest)
{
  static const auto fn = gnutls_function (&gnutls_hash_deinit, "gnutls_hash_deinit");
  fn (handle, digest);
}
