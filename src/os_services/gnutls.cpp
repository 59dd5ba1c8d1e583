// TLS sessions over GnuTLS: booting a connected network process into a
// TLS client (credentials, trust, priority, server name, handshake, peer
// verification), the record reads and writes process I/O goes through,
// GnuTLS's error codes as Lisp values, the diagnostic log, and the
// description of a session's peer and certificates.

#include "os_services/gnutls.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include "lisp_library/fns.h"
#include "os_services/fileio.h"
#include "os_services/process_net.h"
#include "os_services/process_record.h"
#include "os_services/sysdep.h"
#include "redisplay_output/messages.h"

// Whether gnutls_global_init has run in this session.
static bool gnutls_global_initialized;

// ---- Logging ----

// `gnutls-log-level' as an int (a bignum counts as the nearest end).
static int
clamp_log_level (lisp_value level)
{
  if (FIXNUMP (level))
    return int (std::clamp<intmax_t> (XFIXNUM (level), INT_MIN, INT_MAX));
  if (BIGNUMP (level))
    return NILP (Fnatnump (level)) ? INT_MIN : INT_MAX;
  return 0;
}

static int
global_log_level (void)
{
  return clamp_log_level (Vgnutls_log_level);
}

static void
gnutls_log_text (int threshold, int level, const char *text)
{
  if (threshold >= level)
    message ("gnutls: [%d] %s", level, text);
}

static void
gnutls_log_pair (int threshold, int level, const char *prefix, const char *detail)
{
  if (threshold >= level)
    message ("gnutls: [%d] %s %s", level, prefix, detail);
}

// What GnuTLS logs arrives inside its own calls, where no Lisp error may
// be raised: the lines wait here until the call returns.
static std::vector<std::string> pending_log_lines;

static void
queue_log_line (const char *head, const char *text) noexcept
{
  try
    {
      pending_log_lines.push_back (std::string (head) + (text ? text : ""));
    }
  catch (...)
    {
      // Out of memory for a diagnostic: the line is dropped.
    }
}

static void
gnutls_log_function (int level, const char *text)
{
  char head[32];
  snprintf (head, sizeof head, "gnutls: [%d] ", level);
  queue_log_line (head, text);
}

static void
gnutls_audit_log_function (gnutls_session_t, const char *text)
{
  if (global_log_level () > 0)
    queue_log_line ("gnutls: [audit] ", text);
}

// Show the lines GnuTLS logged during the last calls.
static void
flush_gnutls_log (void)
{
  if (pending_log_lines.empty ())
    return;
  std::vector<std::string> lines;
  lines.swap (pending_log_lines);
  for (const std::string &line : lines)
    message ("%s", line.c_str ());
}

// ---- Error values ----

const char *
tolva_gnutls_strerror (int code)
{
  const char *text = gnutls_strerror (code);
  return text ? text : "unknown";
}

// The Lisp value of GnuTLS result ERR: t for success, a symbol for the
// codes a caller retries on, else the code.
static lisp_value
gnutls_make_error (int err)
{
  switch (err)
    {
    case GNUTLS_E_SUCCESS:
      return Qt;
    case GNUTLS_E_INTERRUPTED:
      return Qgnutls_e_interrupted;
    case GNUTLS_E_AGAIN:
      return Qgnutls_e_again;
    case GNUTLS_E_INVALID_SESSION:
      return Qgnutls_e_invalid_session;
    case GNUTLS_E_MEMORY_ERROR:
      memory_full (0);
    default:
      return make_fixnum (err);
    }
}

// Log the failure CODE of SESSION, set errno from it, and say whether the
// caller may try again.
static bool
tolva_gnutls_handle_error (gnutls_session_t session, int code)
{
  if (code == GNUTLS_E_MEMORY_ERROR)
    memory_full (0);
  int max_level = global_log_level ();
  const char *text = tolva_gnutls_strerror (code);
  bool fatal = gnutls_error_is_fatal (code);
  if (fatal)
    {
      gnutls_log_pair (max_level, code == GNUTLS_E_PREMATURE_TERMINATION ? 3 : 1,
                       "(Tolva) fatal error:", text);
      errno = EINVAL;
    }
  else
    {
      if (code == GNUTLS_E_AGAIN)
        gnutls_log_pair (max_level, 3, "(Tolva) retry:", text);
      else
        gnutls_log_pair (max_level, 1, "(Tolva) non-fatal error:", text);
      switch (code)
        {
        case GNUTLS_E_AGAIN:
          errno = EAGAIN;
          break;
        case GNUTLS_E_LARGE_PACKET:
        case GNUTLS_E_PUSH_ERROR:
          errno = EMSGSIZE;
          break;
        case GNUTLS_E_PREMATURE_TERMINATION:
          errno = ECONNRESET;
          break;
        default:
          errno = EINVAL;
          break;
        }
    }
  if (code == GNUTLS_E_FATAL_ALERT_RECEIVED || code == GNUTLS_E_WARNING_ALERT_RECEIVED)
    {
      const char *name = gnutls_alert_get_name (gnutls_alert_get (session));
      gnutls_log_pair (max_level, code == GNUTLS_E_FATAL_ALERT_RECEIVED ? 0 : 1,
                       "(Tolva) Received alert: ", name ? name : "unknown");
    }
  flush_gnutls_log ();
  return !fatal;
}

// ---- Freeing ----

static void
free_peer_certificates (lisp_process *p)
{
  for (int i = 0; i < p->tls_certificate_count; i++)
    gnutls_x509_crt_deinit (p->tls_certificates[i]);
  xfree (p->tls_certificates);
  p->tls_certificates = nullptr;
  p->tls_certificate_count = 0;
}

lisp_value
tolva_gnutls_deinit (lisp_value proc)
{
  lisp_process *p = XPROCESS (proc);
  // A boot that failed before the handshake left handles without the
  // in-use mark: they are freed all the same.
  if (!p->uses_tls && !p->tls_session && !p->tls_x509_credentials
      && !p->tls_anon_credentials && !p->tls_certificates)
    return Qnil;
  // The session goes first: it uses the credentials until then.
  if (p->tls_session)
    {
      gnutls_deinit (p->tls_session);
      p->tls_session = nullptr;
      if (p->tls_stage >= tls_init_stage::session_initialised)
        p->tls_stage = tls_init_stage::callbacks;
    }
  if (p->tls_x509_credentials)
    {
      gnutls_log_text (p->tls_log_level, 2, "(Tolva) Deallocating x509 credentials");
      gnutls_certificate_free_credentials (p->tls_x509_credentials);
      p->tls_x509_credentials = nullptr;
    }
  if (p->tls_anon_credentials)
    {
      gnutls_log_text (p->tls_log_level, 2, "(Tolva) Deallocating anon credentials");
      gnutls_anon_free_client_credentials (p->tls_anon_credentials);
      p->tls_anon_credentials = nullptr;
    }
  free_peer_certificates (p);
  p->uses_tls = false;
  return Qt;
}

// ---- Record I/O ----

// A non-blocking client's socket may still be connecting: GnuTLS is to
// treat that as try-again.
static int
tolva_gnutls_nonblock_errno (gnutls_transport_ptr_t)
{
  int err = errno;
  return err == EINPROGRESS || err == ENOTCONN ? EAGAIN : err;
}

ptrdiff_t
tolva_gnutls_read (lisp_process *p, char *buf, ptrdiff_t size)
{
  if (p->tls_stage < tls_init_stage::ready)
    {
      errno = EAGAIN;
      return -1;
    }
  ssize_t n;
  do
    n = gnutls_record_recv (p->tls_session, buf, size_t (size));
  while (n == GNUTLS_E_INTERRUPTED);
  if (n >= 0)
    return n;
  if (n == GNUTLS_E_UNEXPECTED_PACKET_LENGTH)
    return 0;
  return tolva_gnutls_handle_error (p->tls_session, int (n)) ? -1 : 0;
}

ptrdiff_t
tolva_gnutls_write (lisp_process *p, const char *buf, ptrdiff_t size)
{
  if (p->tls_stage < tls_init_stage::ready)
    {
      errno = EAGAIN;
      return 0;
    }
  ptrdiff_t written = 0;
  while (size > 0)
    {
      ssize_t n;
      do
        n = gnutls_record_send (p->tls_session, buf, size_t (size));
      while (n == GNUTLS_E_INTERRUPTED);
      if (n < 0)
        {
          tolva_gnutls_handle_error (p->tls_session, int (n));
          break;
        }
      buf += n;
      size -= n;
      written += n;
    }
  return written;
}

ptrdiff_t
tolva_gnutls_record_check_pending (gnutls_session_int *session)
{
  return ptrdiff_t (gnutls_record_check_pending (session));
}

// ---- Handshake ----

// One handshake run: a blocking session tries again every 10 ms while
// GnuTLS calls the failure passing; a non-blocking one returns at the
// first try-again.  Stage `ready' on success, else `handshake_tried'.
static int
gnutls_try_handshake (lisp_process *p)
{
  bool nonblocking = p->nonblocking_client && !p->tls_complete_negotiation;
  if (nonblocking)
    p->uses_tls = true;
  int ret;
  for (;;)
    {
      ret = gnutls_handshake (p->tls_session);
      if (ret == GNUTLS_E_SUCCESS)
        break;
      if (!tolva_gnutls_handle_error (p->tls_session, ret))
        break;
      maybe_quit ();
      if (nonblocking && ret != GNUTLS_E_INTERRUPTED)
        break;
      struct timespec pause = { 0, 10 * 1000 * 1000 };
      nanosleep (&pause, nullptr);
    }
  flush_gnutls_log ();
  p->tls_stage = ret == GNUTLS_E_SUCCESS ? tls_init_stage::ready
                                         : tls_init_stage::handshake_tried;
  return ret;
}

// Attach P's socket to its session on the first call, then run the
// handshake.  -1 when the session is not set up that far.
static int
tolva_gnutls_handshake (lisp_process *p)
{
  if (p->tls_stage < tls_init_stage::credentials_set)
    return -1;
  if (p->tls_stage == tls_init_stage::credentials_set)
    {
      gnutls_transport_set_int2 (p->tls_session, p->infd, p->outfd);
      if (p->nonblocking_client)
        gnutls_transport_set_errno_function (p->tls_session, tolva_gnutls_nonblock_errno);
      p->tls_stage = tls_init_stage::transport_set;
    }
  return gnutls_try_handshake (p);
}

// ---- Booting ----

// A failure while booting P: a non-blocking client is marked failed with
// MESSAGE and nil returned; anyone else gets MESSAGE signalled.
static lisp_value
boot_error (lisp_process *p, const std::string &message)
{
  if (p->nonblocking_client)
    {
      p->status = list2 (Qfailed, build_string (message.c_str ()));
      return Qnil;
    }
  error ("%s", message.c_str ());
}

static std::string
format_message (const char *format, ...) __attribute__ ((format (printf, 1, 2)));

static std::string
format_message (const char *format, ...)
{
  va_list ap;
  va_start (ap, format);
  char small[256];
  int n = vsnprintf (small, sizeof small, format, ap);
  va_end (ap);
  if (n < int (sizeof small))
    return std::string (small, size_t (std::max (n, 0)));
  std::string big (size_t (n) + 1, '\0');
  va_start (ap, format);
  vsnprintf (big.data (), big.size (), format, ap);
  va_end (ap);
  big.resize (size_t (n));
  return big;
}

// Whether the `:verify-error' value VERIFY_ERROR makes failures of KIND
// (`:trustfiles' or `:hostname') fatal.
static bool
verify_error_fatal_p (lisp_value verify_error, lisp_value kind)
{
  return EQ (verify_error, Qt) || !NILP (Fmemq (kind, verify_error));
}

static lisp_value gnutls_peer_status (lisp_value proc);

// Verify the peer of PROC, whose handshake succeeded, against PROPLIST
// (nil: the parameters of the connection's `:tls-parameters').  A
// PROPLIST that does not mention `:verify-error' verifies strictly: only
// an explicit nil or list lets a failure pass.
static lisp_value
gnutls_verify_boot (lisp_value proc, lisp_value proplist)
{
  lisp_process *p = XPROCESS (proc);
  if (NILP (proplist))
    proplist = Fcdr (plist_get (p->childp, QCtls_parameters));
  lisp_value verify_error = NILP (plist_member (proplist, QCverify_error))
                              ? Qt : plist_get (proplist, QCverify_error);
  lisp_value hostname = plist_get (proplist, QChostname);
  if (!EQ (verify_error, Qt) && !NILP (verify_error) && !CONSP (verify_error))
    return boot_error (p, "gnutls-boot: invalid :verify_error parameter (not a list)");
  if (!STRINGP (hostname))
    return boot_error (p, "gnutls-boot: invalid :hostname parameter (not a string)");
  std::string host (SSDATA (hostname), size_t (SBYTES (hostname)));

  unsigned status = 0;
  int ret = gnutls_certificate_verify_peers2 (p->tls_session, &status);
  if (ret < GNUTLS_E_SUCCESS)
    return gnutls_make_error (ret);
  p->tls_peer_verification = status;

  if (p->tls_log_level >= 1)
    {
      lisp_value warnings = plist_get (gnutls_peer_status (proc), QCwarnings);
      for (lisp_value tail = warnings; CONSP (tail); tail = XCDR (tail))
        {
          lisp_value text = Fgnutls_peer_status_warning_describe (XCAR (tail));
          if (STRINGP (text))
            gnutls_log_pair (p->tls_log_level, 1, "(Tolva) verification:", SSDATA (text));
        }
    }

  if (status != 0)
    {
      if (verify_error_fatal_p (verify_error, QCtrustfiles))
        {
          tolva_gnutls_deinit (proc);
          return boot_error (p, format_message ("Certificate validation failed %s, "
                                                "verification code %x",
                                                host.c_str (), status));
        }
      gnutls_log_pair (p->tls_log_level, 1, "(Tolva) certificate validation failed:",
                       host.c_str ());
    }

  if (EQ (p->tls_cred_type, Qgnutls_x509pki))
    {
      unsigned count = 0;
      const gnutls_datum_t *list = gnutls_certificate_get_peers (p->tls_session, &count);
      if (!list || count == 0)
        {
          tolva_gnutls_deinit (proc);
          return boot_error (p, "No x509 certificate was found\n");
        }
      free_peer_certificates (p);
      p->tls_certificates = static_cast<gnutls_x509_crt_t *> (
        xmalloc (count * sizeof *p->tls_certificates));
      for (unsigned i = 0; i < count; i++)
        {
          gnutls_x509_crt_t cert;
          ret = gnutls_x509_crt_init (&cert);
          if (ret < GNUTLS_E_SUCCESS)
            {
              free_peer_certificates (p);
              return gnutls_make_error (ret);
            }
          p->tls_certificates[p->tls_certificate_count++] = cert;
          ret = gnutls_x509_crt_import (cert, &list[i], GNUTLS_X509_FMT_DER);
          if (ret < GNUTLS_E_SUCCESS)
            {
              free_peer_certificates (p);
              return gnutls_make_error (ret);
            }
        }
      if (!gnutls_x509_crt_check_hostname (p->tls_certificates[0], host.c_str ()))
        {
          p->tls_extra_peer_verification |= tls_host_mismatch_bit;
          if (verify_error_fatal_p (verify_error, QChostname))
            {
              tolva_gnutls_deinit (proc);
              return boot_error (p, format_message ("The x509 certificate does not match \"%s\"",
                                                    host.c_str ()));
            }
          gnutls_log_pair (p->tls_log_level, 1, "(Tolva) x509 certificate does not match:",
                           host.c_str ());
        }
    }

  p->uses_tls = true;
  return Qt;
}

// Whether NAME consists only of the characters of a numeric address, to
// which no server name is sent.
static bool
numeric_host_p (const std::string &name)
{
  return std::all_of (name.begin (), name.end (), [] (char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == ':';
  });
}

// Load every file name in FILES with LOAD into P's credentials, logging
// each with LOG_PREFIX at level 1; a non-string frees the TLS state and
// fails with BAD.  t when all loaded, else the value to return.
template <typename Load>
static lisp_value
load_credential_files (lisp_value proc, lisp_value files, const char *bad,
                       const char *log_prefix, int log_level, Load load)
{
  lisp_process *p = XPROCESS (proc);
  for (lisp_value tail = files; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value file = XCAR (tail);
      if (!STRINGP (file))
        {
          tolva_gnutls_deinit (proc);
          return boot_error (p, bad);
        }
      gnutls_log_pair (log_level, 1, log_prefix, SSDATA (file));
      std::string name (SSDATA (encode_file_name (Fexpand_file_name (file, Qnil))));
      int ret = load (name.c_str ());
      if (ret < GNUTLS_E_SUCCESS)
        return gnutls_make_error (ret);
    }
  return Qt;
}

DEFUN ("gnutls-boot", Fgnutls_boot, Sgnutls_boot, 3, 3, 0,
       doc: /* Initialize GnuTLS for process PROC with TYPE and PROPLIST.
TYPE is `gnutls-x509pki' (X.509 certificates) or `gnutls-anon'.
PROPLIST holds :hostname (required), :priority (default "NORMAL"),
:trustfiles, :crlfiles and :keylist (lists of PEM files; :keylist holds
(KEY-FILE CERT-FILE) pairs), :pass and :flags for encrypted keys,
:loglevel, :min-prime-bits, :verify-flags, :complete-negotiation and
:verify-error.  Verification failures are errors unless :verify-error is
given as nil or as a list naming the checks that are to fail
(:trustfiles, :hostname).

Returns t on success, nil when a non-blocking connection failed (its
status says why), or a GnuTLS error value.  */)
  (lisp_value proc, lisp_value type, lisp_value proplist)
{
  CHECK_PROCESS (proc);
  CHECK_SYMBOL (type);
  CHECK_LIST (proplist);
  lisp_process *p = XPROCESS (proc);

  if (!EQ (type, Qgnutls_x509pki) && !EQ (type, Qgnutls_anon))
    return boot_error (p, "Invalid GnuTLS credential type");

  lisp_value hostname = plist_get (proplist, QChostname);
  lisp_value priority = plist_get (proplist, QCpriority);
  lisp_value trustfiles = plist_get (proplist, QCtrustfiles);
  lisp_value keylist = plist_get (proplist, QCkeylist);
  lisp_value crlfiles = plist_get (proplist, QCcrlfiles);
  lisp_value loglevel = plist_get (proplist, QCloglevel);
  lisp_value prime_bits = plist_get (proplist, QCmin_prime_bits);
  lisp_value verify_flags = plist_get (proplist, QCverify_flags);
  if (!STRINGP (hostname))
    return boot_error (p, "gnutls-boot: invalid :hostname parameter (not a string)");
  std::string host (SSDATA (hostname), size_t (SBYTES (hostname)));

  int level = 0;
  if (INTEGERP (loglevel))
    {
      level = clamp_log_level (loglevel);
      gnutls_global_set_log_function (gnutls_log_function);
      gnutls_global_set_audit_log_function (gnutls_audit_log_function);
      gnutls_global_set_log_level (level);
      p->tls_log_level = level;
    }
  gnutls_log_pair (level, 1, "(Tolva) connecting to host:", host.c_str ());

  if (!gnutls_global_initialized)
    {
      int ret = gnutls_global_init ();
      if (ret < GNUTLS_E_SUCCESS && ret != GNUTLS_E_AGAIN)
        return gnutls_make_error (ret);
      gnutls_global_initialized = true;
    }

  tolva_gnutls_deinit (proc);
  p->tls_extra_peer_verification = 0;
  p->tls_peer_verification = 0;
  p->tls_handshakes_tried = 0;
  p->tls_cred_type = type;
  p->tls_stage = tls_init_stage::empty;
  gnutls_log_text (level, 1, "(Tolva) allocating credentials");

  int ret;
  if (EQ (type, Qgnutls_x509pki))
    {
      gnutls_log_text (level, 2, "(Tolva) allocating x509 credentials");
      ret = gnutls_certificate_allocate_credentials (&p->tls_x509_credentials);
      if (ret < GNUTLS_E_SUCCESS)
        return gnutls_make_error (ret);
      unsigned flags = 0;
      if (FIXNUMP (verify_flags) && XFIXNUM (verify_flags) >= 0
          && XFIXNUM (verify_flags) <= UINT32_MAX)
        {
          flags = unsigned (XFIXNUM (verify_flags));
          gnutls_log_text (level, 2, "(Tolva) setting verification flags");
        }
      else if (NILP (verify_flags))
        gnutls_log_text (level, 2, "(Tolva) using default verification flags");
      else
        gnutls_log_text (level, 2, "(Tolva) ignoring invalid verify-flags");
      gnutls_certificate_set_verify_flags (p->tls_x509_credentials, flags);
    }
  else
    {
      gnutls_log_text (level, 2, "(Tolva) allocating anon credentials");
      ret = gnutls_anon_allocate_client_credentials (&p->tls_anon_credentials);
      if (ret < GNUTLS_E_SUCCESS)
        return gnutls_make_error (ret);
    }
  p->tls_stage = tls_init_stage::credentials_allocated;

  if (EQ (type, Qgnutls_x509pki))
    {
      gnutls_certificate_credentials_t cred = p->tls_x509_credentials;
      ret = gnutls_certificate_set_x509_system_trust (cred);
      if (ret == GNUTLS_E_MEMORY_ERROR)
        memory_full (0);
      if (ret < GNUTLS_E_SUCCESS && level >= 4)
        message ("gnutls: [%d] %s %d", 4, "setting system trust failed with code ", ret);

      lisp_value r = load_credential_files (
        proc, trustfiles, "Invalid trustfile", "(Tolva) setting the trustfile: ", level,
        [cred] (const char *name) {
          return gnutls_certificate_set_x509_trust_file (cred, name, GNUTLS_X509_FMT_PEM);
        });
      if (!EQ (r, Qt))
        return r;
      r = load_credential_files (
        proc, crlfiles, "Invalid CRL file", "(Tolva) setting the CRL file: ", level,
        [cred] (const char *name) {
          return gnutls_certificate_set_x509_crl_file (cred, name, GNUTLS_X509_FMT_PEM);
        });
      if (!EQ (r, Qt))
        return r;

      bool with_pass = !NILP (plist_member (proplist, QCpass));
      lisp_value pass = plist_get (proplist, QCpass);
      unsigned pkcs_flags = 0;
      lisp_value flag_list = plist_get (proplist, QCflags);
      FOR_EACH_TAIL_SAFE (flag_list)
        {
          if (EQ (XCAR (flag_list), QGNUTLS_PKCS_PLAIN))
            pkcs_flags |= GNUTLS_PKCS_PLAIN;
          else if (EQ (XCAR (flag_list), QGNUTLS_PKCS_NULL_PASSWORD))
            pkcs_flags |= GNUTLS_PKCS_NULL_PASSWORD;
        }
      for (lisp_value tail = keylist; CONSP (tail); tail = XCDR (tail))
        {
          lisp_value pair = XCAR (tail);
          lisp_value key = Fcar_safe (pair);
          lisp_value cert = Fcar_safe (Fcdr_safe (pair));
          if (!STRINGP (key))
            {
              tolva_gnutls_deinit (proc);
              return boot_error (p, "Invalid client key file");
            }
          if (!STRINGP (cert))
            {
              tolva_gnutls_deinit (proc);
              return boot_error (p, "Invalid client cert file");
            }
          gnutls_log_pair (level, 1, "(Tolva) setting the client key file: ", SSDATA (key));
          gnutls_log_pair (level, 1, "(Tolva) setting the client cert file: ", SSDATA (cert));
          std::string key_name (SSDATA (encode_file_name (Fexpand_file_name (key, Qnil))));
          std::string cert_name (SSDATA (encode_file_name (Fexpand_file_name (cert, Qnil))));
          if (with_pass)
            {
              std::string password = STRINGP (pass) ? std::string (SSDATA (pass)) : "";
              ret = gnutls_certificate_set_x509_key_file2 (
                cred, cert_name.c_str (), key_name.c_str (), GNUTLS_X509_FMT_PEM,
                STRINGP (pass) ? password.c_str () : nullptr, pkcs_flags);
              std::fill (password.begin (), password.end (), '\0');
            }
          else
            ret = gnutls_certificate_set_x509_key_file (cred, cert_name.c_str (),
                                                        key_name.c_str (), GNUTLS_X509_FMT_PEM);
          if (ret < GNUTLS_E_SUCCESS)
            return gnutls_make_error (ret);
        }
    }

  p->tls_stage = tls_init_stage::files_loaded;
  gnutls_log_text (level, 1, "(Tolva) gnutls callbacks");
  p->tls_stage = tls_init_stage::callbacks;
  gnutls_log_text (level, 1, "(Tolva) gnutls_init");
  // No SIGPIPE when the peer has gone: the write reports it instead.
  unsigned init_flags = GNUTLS_CLIENT | GNUTLS_NO_SIGNAL;
  if (p->nonblocking_client)
    init_flags |= GNUTLS_NONBLOCK;
  ret = gnutls_init (&p->tls_session, init_flags);
  if (ret < GNUTLS_E_SUCCESS)
    return gnutls_make_error (ret);
  p->tls_stage = tls_init_stage::session_initialised;

  std::string priority_string = STRINGP (priority) ? SSDATA (priority) : "NORMAL";
  gnutls_log_pair (level, 1, STRINGP (priority) ? "(Tolva) got non-default priority string:"
                                                : "(Tolva) using default priority string:",
                   priority_string.c_str ());
  gnutls_log_text (level, 1, "(Tolva) setting the priority string");
  ret = gnutls_priority_set_direct (p->tls_session, priority_string.c_str (), nullptr);
  if (ret < GNUTLS_E_SUCCESS)
    return gnutls_make_error (ret);
  p->tls_stage = tls_init_stage::priority_set;

  if (FIXNUMP (prime_bits))
    gnutls_dh_set_prime_bits (p->tls_session,
                              unsigned (std::clamp<intmax_t> (XFIXNUM (prime_bits), 0,
                                                              UINT_MAX)));

  ret = EQ (type, Qgnutls_x509pki)
          ? gnutls_credentials_set (p->tls_session, GNUTLS_CRD_CERTIFICATE,
                                    p->tls_x509_credentials)
          : gnutls_credentials_set (p->tls_session, GNUTLS_CRD_ANON, p->tls_anon_credentials);
  if (ret < GNUTLS_E_SUCCESS)
    return gnutls_make_error (ret);

  if (!numeric_host_p (host))
    {
      ret = gnutls_server_name_set (p->tls_session, GNUTLS_NAME_DNS, host.data (), host.size ());
      if (ret < GNUTLS_E_SUCCESS)
        return gnutls_make_error (ret);
    }

  p->tls_complete_negotiation = !NILP (plist_get (proplist, QCcomplete_negotiation));
  p->tls_stage = tls_init_stage::credentials_set;

  ret = tolva_gnutls_handshake (p);
  if (ret < GNUTLS_E_SUCCESS)
    return gnutls_make_error (ret);
  return gnutls_verify_boot (proc, proplist);
}

tls_boot_outcome
boot_network_tls (lisp_value proc, lisp_value *result)
{
  lisp_process *p = XPROCESS (proc);
  lisp_value params = p->tls_boot_parameters;
  *result = Fgnutls_boot (proc, Fcar (params), Fcdr (params));
  // Only the wait loop's retries can finish a handshake left undone, and
  // it retries those of non-blocking clients alone: a blocking client's
  // handshake that did not finish has failed.
  if (p->tls_stage == tls_init_stage::handshake_tried && p->nonblocking_client)
    return tls_boot_outcome::handshake_pending;
  // A session that is up but whose peer did not verify does not open.
  if (p->tls_stage == tls_init_stage::ready && EQ (*result, Qt))
    return tls_boot_outcome::ready;
  return tls_boot_outcome::failed;
}

// The most handshake attempts the wait loop makes for one connection.
constexpr int max_async_handshakes = 6000;

bool
continue_tls_handshakes (lisp_value wait_proc)
{
  bool pending = false;
  lisp_value procs = PROCESSP (wait_proc) ? list1 (Fcons (Qnil, wait_proc)) : Vprocess_alist;
  for (lisp_value tail = procs; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value proc = XCDR (XCAR (tail));
      lisp_process *p = XPROCESS (proc);
      if (p->tls_stage != tls_init_stage::handshake_tried || !p->nonblocking_client
          || p->outfd < 0 || fd_connecting_p (p->outfd))
        continue;
      gnutls_try_handshake (p);
      p->tls_handshakes_tried++;
      if (p->tls_stage == tls_init_stage::ready)
        {
          lisp_value verified = gnutls_verify_boot (proc, Qnil);
          if (EQ (verified, Qt))
            finish_after_tls_connection (proc);
          else
            {
              // A peer that failed verification is not let through.
              note_status_change (p);
              if (!NILP (verified))
                p->status = list2 (Qfailed, verified);
              deactivate_process (proc);
            }
          continue;
        }
      pending = true;
      if (p->tls_handshakes_tried > max_async_handshakes)
        {
          note_status_change (p);
          deactivate_process (proc);
          p->status = list2 (Qfailed, build_string ("TLS negotiation failed"));
        }
    }
  return pending;
}

// ---- Peer status ----

// PREFIX followed by the LEN bytes at BYTES as lower-case hexadecimal
// pairs separated by ":".
static lisp_value
gnutls_hex_string (const unsigned char *bytes, ptrdiff_t len, const char *prefix)
{
  static const char digits[] = "0123456789abcdef";
  std::string s (prefix);
  for (ptrdiff_t i = 0; i < len; i++)
    {
      if (i > 0)
        s += ':';
      s += digits[bytes[i] >> 4];
      s += digits[bytes[i] & 0xf];
    }
  return make_unibyte_string (s.data (), ptrdiff_t (s.size ()));
}

// A certificate field GnuTLS fills into a caller's buffer, fetched by
// asking for its size first; empty when GnuTLS has none.
template <typename Get>
static std::vector<unsigned char>
fetch_field (Get get)
{
  size_t size = 0;
  int ret = get (nullptr, &size);
  if (ret == GNUTLS_E_MEMORY_ERROR)
    memory_full (0);
  if (ret != GNUTLS_E_SHORT_MEMORY_BUFFER && ret < GNUTLS_E_SUCCESS)
    return {};
  std::vector<unsigned char> buf (size);
  ret = get (buf.data (), &size);
  if (ret == GNUTLS_E_MEMORY_ERROR)
    memory_full (0);
  if (ret < GNUTLS_E_SUCCESS)
    return {};
  buf.resize (size);
  return buf;
}

// A distinguished name: text that GnuTLS ends with a NUL.
static lisp_value
dn_string (const std::vector<unsigned char> &field)
{
  size_t n = strnlen (reinterpret_cast<const char *> (field.data ()), field.size ());
  return make_string (reinterpret_cast<const char *> (field.data ()), ptrdiff_t (n));
}

static lisp_value
utc_date (time_t t)
{
  struct tm tm;
  char buf[64];
  if (t == time_t (-1) || !gmtime_r (&t, &tm) || strftime (buf, sizeof buf, "%Y-%m-%d", &tm) == 0)
    return Qnil;
  return build_string (buf);
}

// CERT as PEM text.
static lisp_value
tolva_gnutls_certificate_export_pem (gnutls_x509_crt_t cert)
{
  size_t size = 0;
  int ret = gnutls_x509_crt_export (cert, GNUTLS_X509_FMT_PEM, nullptr, &size);
  if (ret == GNUTLS_E_MEMORY_ERROR)
    memory_full (0);
  if (ret != GNUTLS_E_SHORT_MEMORY_BUFFER && ret < GNUTLS_E_SUCCESS)
    error ("GnuTLS certificate export error: %s", tolva_gnutls_strerror (ret));
  std::vector<char> buf (size);
  ret = gnutls_x509_crt_export (cert, GNUTLS_X509_FMT_PEM, buf.data (), &size);
  if (ret == GNUTLS_E_MEMORY_ERROR)
    memory_full (0);
  if (ret < GNUTLS_E_SUCCESS)
    error ("GnuTLS certificate export error: %s", tolva_gnutls_strerror (ret));
  return make_unibyte_string (buf.data (), ptrdiff_t (strnlen (buf.data (), size)));
}

// The property list that describes CERT.
static lisp_value
certificate_details (gnutls_x509_crt_t cert)
{
  std::vector<std::pair<lisp_value, lisp_value>> fields;
  auto add = [&fields] (lisp_value key, lisp_value value) {
    if (!NILP (value))
      fields.emplace_back (key, value);
  };

  int version = gnutls_x509_crt_get_version (cert);
  if (version == GNUTLS_E_MEMORY_ERROR)
    memory_full (0);
  if (version >= GNUTLS_E_SUCCESS)
    add (QCversion, make_fixnum (version));

  auto serial = fetch_field ([cert] (unsigned char *b, size_t *n) {
    return gnutls_x509_crt_get_serial (cert, b, n);
  });
  if (!serial.empty ())
    add (QCserial_number, gnutls_hex_string (serial.data (), ptrdiff_t (serial.size ()), ""));

  auto issuer = fetch_field ([cert] (unsigned char *b, size_t *n) {
    return gnutls_x509_crt_get_issuer_dn (cert, reinterpret_cast<char *> (b), n);
  });
  if (!issuer.empty ())
    add (QCissuer, dn_string (issuer));

  add (QCvalid_from, utc_date (gnutls_x509_crt_get_activation_time (cert)));
  add (QCvalid_to, utc_date (gnutls_x509_crt_get_expiration_time (cert)));

  auto subject = fetch_field ([cert] (unsigned char *b, size_t *n) {
    return gnutls_x509_crt_get_dn (cert, reinterpret_cast<char *> (b), n);
  });
  if (!subject.empty ())
    add (QCsubject, dn_string (subject));

  unsigned bits = 0;
  int pk = gnutls_x509_crt_get_pk_algorithm (cert, &bits);
  if (pk == GNUTLS_E_MEMORY_ERROR)
    memory_full (0);
  if (pk >= GNUTLS_E_SUCCESS)
    {
      auto algo = gnutls_pk_algorithm_t (pk);
      if (const char *name = gnutls_pk_algorithm_get_name (algo))
        add (QCpublic_key_algorithm, build_string (name));
      if (const char *level = gnutls_sec_param_get_name (gnutls_pk_bits_to_sec_param (algo, bits)))
        add (QCcertificate_security_level, build_string (level));
    }

  auto issuer_id = fetch_field ([cert] (unsigned char *b, size_t *n) {
    return gnutls_x509_crt_get_issuer_unique_id (cert, reinterpret_cast<char *> (b), n);
  });
  if (!issuer_id.empty ())
    add (QCissuer_unique_id,
         gnutls_hex_string (issuer_id.data (), ptrdiff_t (issuer_id.size ()), ""));
  auto subject_id = fetch_field ([cert] (unsigned char *b, size_t *n) {
    return gnutls_x509_crt_get_subject_unique_id (cert, reinterpret_cast<char *> (b), n);
  });
  if (!subject_id.empty ())
    add (QCsubject_unique_id,
         gnutls_hex_string (subject_id.data (), ptrdiff_t (subject_id.size ()), ""));

  int sign = gnutls_x509_crt_get_signature_algorithm (cert);
  if (sign == GNUTLS_E_MEMORY_ERROR)
    memory_full (0);
  if (sign >= GNUTLS_E_SUCCESS)
    if (const char *name = gnutls_sign_get_name (gnutls_sign_algorithm_t (sign)))
      add (QCsignature_algorithm, build_string (name));

  auto key_id = fetch_field ([cert] (unsigned char *b, size_t *n) {
    return gnutls_x509_crt_get_key_id (cert, 0, b, n);
  });
  if (!key_id.empty ())
    add (QCpublic_key_id, gnutls_hex_string (key_id.data (), ptrdiff_t (key_id.size ()), "sha1:"));
  auto key_id256 = fetch_field ([cert] (unsigned char *b, size_t *n) {
    return gnutls_x509_crt_get_key_id (cert, GNUTLS_KEYID_USE_SHA256, b, n);
  });
  if (!key_id256.empty ())
    add (QCpublic_key_id_sha256,
         gnutls_hex_string (key_id256.data (), ptrdiff_t (key_id256.size ()), "sha256:"));

  auto fingerprint = fetch_field ([cert] (unsigned char *b, size_t *n) {
    return gnutls_x509_crt_get_fingerprint (cert, GNUTLS_DIG_SHA1, b, n);
  });
  if (!fingerprint.empty ())
    add (QCcertificate_id,
         gnutls_hex_string (fingerprint.data (), ptrdiff_t (fingerprint.size ()), "sha1:"));

  add (QCpem, tolva_gnutls_certificate_export_pem (cert));

  lisp_value result = Qnil;
  for (auto it = fields.rbegin (); it != fields.rend (); ++it)
    result = Fcons (it->first, Fcons (it->second, result));
  return result;
}

// GnuTLS's verification bits and the keyword each stands for, in the
// order they are tested.
static const struct
{
  unsigned bit;
  lisp_value keyword;
} verification_warnings[] = {
  { GNUTLS_CERT_INVALID, QCinvalid },
  { GNUTLS_CERT_REVOKED, QCrevoked },
  { GNUTLS_CERT_SIGNER_NOT_FOUND, QCunknown_ca },
  { GNUTLS_CERT_SIGNER_NOT_CA, QCnot_ca },
  { GNUTLS_CERT_INSECURE_ALGORITHM, QCinsecure },
  { GNUTLS_CERT_NOT_ACTIVATED, QCnot_activated },
  { GNUTLS_CERT_EXPIRED, QCexpired },
  { GNUTLS_CERT_SIGNATURE_FAILURE, QCsignature_failure },
  { GNUTLS_CERT_REVOCATION_DATA_SUPERSEDED, QCrevocation_data_superseded },
  { GNUTLS_CERT_REVOCATION_DATA_ISSUED_IN_FUTURE, QCrevocation_data_issued_in_future },
  { GNUTLS_CERT_SIGNER_CONSTRAINTS_FAILURE, QCsigner_constraints_failure },
  { GNUTLS_CERT_PURPOSE_MISMATCH, QCpurpose_mismatch },
  { GNUTLS_CERT_MISSING_OCSP_STATUS, QCmissing_ocsp_status },
  { GNUTLS_CERT_INVALID_OCSP_STATUS, QCinvalid_ocsp_status },
};

static lisp_value
gnutls_peer_status (lisp_value proc)
{
  lisp_process *p = XPROCESS (proc);
  if (p->tls_stage != tls_init_stage::ready || !p->tls_session)
    return Qnil;
  gnutls_session_t session = p->tls_session;
  std::vector<std::pair<lisp_value, lisp_value>> fields;

  lisp_value warnings = Qnil;
  for (const auto &w : verification_warnings)
    if (p->tls_peer_verification & w.bit)
      warnings = Fcons (w.keyword, warnings);
  if (p->tls_extra_peer_verification & tls_host_mismatch_bit)
    warnings = Fcons (QCno_host_match, warnings);
  if (p->tls_certificate_count > 0
      && gnutls_x509_crt_check_issuer (p->tls_certificates[0], p->tls_certificates[0]))
    warnings = Fcons (QCself_signed, warnings);
  if (!NILP (warnings))
    fields.emplace_back (QCwarnings, warnings);

  if (p->tls_certificate_count > 0)
    {
      lisp_value certs = Qnil;
      for (int i = p->tls_certificate_count - 1; i >= 0; i--)
        certs = Fcons (certificate_details (p->tls_certificates[i]), certs);
      fields.emplace_back (QCcertificates, certs);
      fields.emplace_back (QCcertificate, XCAR (certs));
    }

  int prime_bits = gnutls_dh_get_prime_bits (session);
  if (prime_bits == GNUTLS_E_MEMORY_ERROR)
    memory_full (0);
  if (prime_bits > 0)
    fields.emplace_back (QCdiffie_hellman_prime_bits, make_fixnum (prime_bits));
  auto name_or_nil = [] (const char *name) { return name ? build_string (name) : Qnil; };
  fields.emplace_back (QCkey_exchange, name_or_nil (gnutls_kx_get_name (gnutls_kx_get (session))));
  gnutls_protocol_t version = gnutls_protocol_get_version (session);
  fields.emplace_back (QCprotocol, name_or_nil (gnutls_protocol_get_name (version)));
  fields.emplace_back (QCcipher,
                       name_or_nil (gnutls_cipher_get_name (gnutls_cipher_get (session))));
  fields.emplace_back (QCmac, name_or_nil (gnutls_mac_get_name (gnutls_mac_get (session))));
  fields.emplace_back (QCencrypt_then_mac, gnutls_session_etm_status (session) ? Qt : Qnil);
  if (version <= GNUTLS_TLS1_2)
    fields.emplace_back (QCsafe_renegotiation,
                         gnutls_safe_renegotiation_status (session) ? Qt : Qnil);

  lisp_value result = Qnil;
  for (auto it = fields.rbegin (); it != fields.rend (); ++it)
    result = Fcons (it->first, Fcons (it->second, result));
  return result;
}

// ---- Lisp interface ----

DEFUN ("gnutls-get-initstage", Fgnutls_get_initstage, Sgnutls_get_initstage, 1, 1, 0,
       doc: /* Return the GnuTLS set-up stage of process PROC, 0 to 9 (9: ready).  */)
  (lisp_value proc)
{
  CHECK_PROCESS (proc);
  return make_fixnum (int (XPROCESS (proc)->tls_stage));
}

DEFUN ("gnutls-asynchronous-parameters", Fgnutls_asynchronous_parameters,
       Sgnutls_asynchronous_parameters, 2, 2, 0,
       doc: /* Mark process PROC to boot TLS with PARAMS once it connects.
PARAMS is (CREDENTIAL-TYPE . PROPLIST), as for `gnutls-boot'.  */)
  (lisp_value proc, lisp_value params)
{
  CHECK_PROCESS (proc);
  XPROCESS (proc)->tls_boot_parameters = params;
  return Qnil;
}

DEFUN ("gnutls-deinit", Fgnutls_deinit, Sgnutls_deinit, 1, 1, 0,
       doc: /* Free the GnuTLS state of process PROC.
Returns t, or nil when PROC does not use TLS.  */)
  (lisp_value proc)
{
  CHECK_PROCESS (proc);
  return tolva_gnutls_deinit (proc);
}

DEFUN ("gnutls-bye", Fgnutls_bye, Sgnutls_bye, 2, 2, 0,
       doc: /* Close the TLS connection of process PROC.
With CONT non-nil only the writing direction is shut; else both.
Returns a GnuTLS error value (t for success).  */)
  (lisp_value proc, lisp_value cont)
{
  CHECK_PROCESS (proc);
  lisp_process *p = XPROCESS (proc);
  free_peer_certificates (p);
  if (!p->tls_session)
    return Qgnutls_e_invalid_session;
  int ret = gnutls_bye (p->tls_session, NILP (cont) ? GNUTLS_SHUT_RDWR : GNUTLS_SHUT_WR);
  flush_gnutls_log ();
  return gnutls_make_error (ret);
}

DEFUN ("gnutls-errorp", Fgnutls_errorp, Sgnutls_errorp, 1, 1, 0,
       doc: /* Return t if ERROR is a GnuTLS error value other than try-again.  */)
  (lisp_value err)
{
  return EQ (err, Qt) || EQ (err, Qgnutls_e_again) ? Qnil : Qt;
}

// What ERR, a GnuTLS error value, stands for: false when it is t (no
// error); else *CODE, or *PROBLEM saying why there is none.
static bool
error_code_of (lisp_value err, int *code, const char **problem)
{
  *problem = nullptr;
  if (EQ (err, Qt))
    return false;
  if (SYMBOLP (err))
    {
      err = Fget (err, Qgnutls_code);
      if (!NUMBERP (err))
        {
          *problem = "Symbol has no numeric gnutls-code property";
          return true;
        }
    }
  if (!FIXNUMP (err) || XFIXNUM (err) < INT_MIN || XFIXNUM (err) > INT_MAX)
    {
      *problem = "Not an error symbol or code";
      return true;
    }
  *code = int (XFIXNUM (err));
  return true;
}

DEFUN ("gnutls-error-fatalp", Fgnutls_error_fatalp, Sgnutls_error_fatalp, 1, 1, 0,
       doc: /* Return non-nil if ERROR is fatal in GnuTLS's judgement.
ERROR is t, a symbol with a `gnutls-code' property, or an integer code.  */)
  (lisp_value err)
{
  int code;
  const char *problem;
  if (!error_code_of (err, &code, &problem))
    return Qnil;
  if (problem)
    error ("%s", problem);
  return gnutls_error_is_fatal (code) ? Qt : Qnil;
}

DEFUN ("gnutls-error-string", Fgnutls_error_string, Sgnutls_error_string, 1, 1, 0,
       doc: /* Return GnuTLS's description of ERROR.
ERROR is t, a symbol with a `gnutls-code' property, or an integer code.  */)
  (lisp_value err)
{
  int code;
  const char *problem;
  if (!error_code_of (err, &code, &problem))
    return build_string ("Not an error");
  if (problem)
    return build_string (problem);
  return build_string (tolva_gnutls_strerror (code));
}

DEFUN ("gnutls-available-p", Fgnutls_available_p, Sgnutls_available_p, 0, 0, 0,
       doc: /* Return the list of GnuTLS capabilities, or nil without GnuTLS.
The capabilities are `gnutls', `gnutls3', `ClientHello Padding',
`digests', `ciphers', `AEAD-ciphers' and `macs', preceded by the names
of the TLS extensions GnuTLS knows.  */)
  (void)
{
  if (!gnutls_library_available_p ())
    return Qnil;
  lisp_value caps = Fcons (Qmacs, Fcons (QAEAD_ciphers, list5 (Qciphers, Qdigests, Qgnutls3,
                                                                QClientHello_Padding, Qgnutls)));
  // The extension numbers GnuTLS names lie far below this bound.
  constexpr unsigned max_extension = 100;
  for (unsigned ext = 0; ext < max_extension; ext++)
    if (const char *name = gnutls_ext_get_name (ext))
      {
        lisp_value sym = intern (name);
        if (NILP (Fmemq (sym, caps)))
          caps = Fcons (sym, caps);
      }
  return caps;
}

DEFUN ("gnutls-peer-status", Fgnutls_peer_status, Sgnutls_peer_status, 1, 1, 0,
       doc: /* Describe the TLS session of process PROC as a property list.
nil until the handshake is done.  :warnings lists the verification
problems (see `gnutls-peer-status-warning-describe'); :certificates the
peer's chain and :certificate its first element; then the session's
:protocol, :cipher, :mac, :key-exchange and friends.  */)
  (lisp_value proc)
{
  CHECK_PROCESS (proc);
  return gnutls_peer_status (proc);
}

// The text of each verification warning keyword.
static const struct
{
  lisp_value keyword;
  const char *text;
} warning_texts[] = {
  { QCinvalid, "certificate could not be verified" },
  { QCrevoked, "certificate was revoked (CRL)" },
  { QCself_signed, "certificate signer was not found (self-signed)" },
  { QCunknown_ca, "the certificate was signed by an unknown and therefore untrusted authority" },
  { QCnot_ca, "certificate signer is not a CA" },
  { QCinsecure, "certificate was signed with an insecure algorithm" },
  { QCnot_activated, "certificate is not yet activated" },
  { QCexpired, "certificate has expired" },
  { QCno_host_match, "certificate host does not match hostname" },
  { QCsignature_failure, "certificate signature could not be verified" },
  { QCrevocation_data_superseded, "certificate revocation data are old and have been superseded" },
  { QCrevocation_data_issued_in_future, "certificate revocation data have a future issue date" },
  { QCsigner_constraints_failure, "certificate signer constraints were violated" },
  { QCpurpose_mismatch, "certificate does not match the intended purpose" },
  { QCmissing_ocsp_status,
    "certificate requires the server to send a OCSP certificate status, but no status was received" },
  { QCinvalid_ocsp_status, "the received OCSP certificate status is invalid" },
};

DEFUN ("gnutls-peer-status-warning-describe", Fgnutls_peer_status_warning_describe,
       Sgnutls_peer_status_warning_describe, 1, 1, 0,
       doc: /* Return the text that describes the verification warning WARNING.
nil for a symbol that is no such warning.  */)
  (lisp_value warning)
{
  CHECK_SYMBOL (warning);
  for (const auto &w : warning_texts)
    if (EQ (warning, w.keyword))
      return build_string (w.text);
  return Qnil;
}

DEFUN ("gnutls-format-certificate", Fgnutls_format_certificate, Sgnutls_format_certificate,
       1, 1, 0,
       doc: /* Return the PEM certificate CERT printed as text.  */)
  (lisp_value cert)
{
  CHECK_STRING (cert);
  gnutls_x509_crt_t crt;
  int ret = gnutls_x509_crt_init (&crt);
  if (ret == GNUTLS_E_MEMORY_ERROR)
    memory_full (0);
  if (ret < GNUTLS_E_SUCCESS)
    error ("gnutls-format-certificate error: %s", tolva_gnutls_strerror (ret));
  std::unique_ptr<gnutls_x509_crt_int, decltype (&gnutls_x509_crt_deinit)>
    owner (crt, gnutls_x509_crt_deinit);
  gnutls_datum_t in = { SDATA (cert), unsigned (SBYTES (cert)) };
  ret = gnutls_x509_crt_import (crt, &in, GNUTLS_X509_FMT_PEM);
  if (ret == GNUTLS_E_MEMORY_ERROR)
    memory_full (0);
  if (ret < GNUTLS_E_SUCCESS)
    error ("gnutls-format-certificate error: %s", tolva_gnutls_strerror (ret));
  gnutls_datum_t out = { nullptr, 0 };
  ret = gnutls_x509_crt_print (crt, GNUTLS_CRT_PRINT_FULL, &out);
  if (ret == GNUTLS_E_MEMORY_ERROR)
    memory_full (0);
  if (ret < GNUTLS_E_SUCCESS)
    error ("gnutls-format-certificate error: %s", tolva_gnutls_strerror (ret));
  lisp_value text = make_unibyte_string (reinterpret_cast<const char *> (out.data),
                                         ptrdiff_t (out.size));
  gnutls_release (out.data);
  return text;
}

// ---- Registration ----

void
syms_of_gnutls (void)
{
  gnutls_global_initialized = false;

  DEFSYM (Qgnutls_code, "gnutls-code");
  DEFSYM (Qgnutls_anon, "gnutls-anon");
  DEFSYM (Qgnutls_x509pki, "gnutls-x509pki");
  DEFSYM (Qgnutls_e_interrupted, "gnutls-e-interrupted");
  DEFSYM (Qgnutls_e_again, "gnutls-e-again");
  DEFSYM (Qgnutls_e_invalid_session, "gnutls-e-invalid-session");
  DEFSYM (Qgnutls_e_not_ready_for_handshake, "gnutls-e-not-ready-for-handshake");
  Fput (Qgnutls_e_interrupted, Qgnutls_code, make_fixnum (GNUTLS_E_INTERRUPTED));
  Fput (Qgnutls_e_again, Qgnutls_code, make_fixnum (GNUTLS_E_AGAIN));
  Fput (Qgnutls_e_invalid_session, Qgnutls_code, make_fixnum (GNUTLS_E_INVALID_SESSION));
  Fput (Qgnutls_e_not_ready_for_handshake, Qgnutls_code, make_fixnum (-65500));

  DEFSYM (QChostname, ":hostname");
  DEFSYM (QCpriority, ":priority");
  DEFSYM (QCtrustfiles, ":trustfiles");
  DEFSYM (QCkeylist, ":keylist");
  DEFSYM (QCcrlfiles, ":crlfiles");
  DEFSYM (QCloglevel, ":loglevel");
  DEFSYM (QCmin_prime_bits, ":min-prime-bits");
  DEFSYM (QCpass, ":pass");
  DEFSYM (QCflags, ":flags");
  DEFSYM (QCverify_flags, ":verify-flags");
  DEFSYM (QCverify_error, ":verify-error");
  DEFSYM (QCcomplete_negotiation, ":complete-negotiation");
  DEFSYM (QGNUTLS_PKCS_PLAIN, "GNUTLS_PKCS_PLAIN");
  DEFSYM (QGNUTLS_PKCS_NULL_PASSWORD, "GNUTLS_PKCS_NULL_PASSWORD");

  DEFSYM (Qmacs, "macs");
  DEFSYM (QAEAD_ciphers, "AEAD-ciphers");
  DEFSYM (Qciphers, "ciphers");
  DEFSYM (Qdigests, "digests");
  DEFSYM (Qgnutls3, "gnutls3");
  DEFSYM (QClientHello_Padding, "ClientHello Padding");
  DEFSYM (Qgnutls, "gnutls");

  DEFSYM (QCwarnings, ":warnings");
  DEFSYM (QCcertificates, ":certificates");
  DEFSYM (QCcertificate, ":certificate");
  DEFSYM (QCdiffie_hellman_prime_bits, ":diffie-hellman-prime-bits");
  DEFSYM (QCkey_exchange, ":key-exchange");
  DEFSYM (QCprotocol, ":protocol");
  DEFSYM (QCcipher, ":cipher");
  DEFSYM (QCmac, ":mac");
  DEFSYM (QCencrypt_then_mac, ":encrypt-then-mac");
  DEFSYM (QCsafe_renegotiation, ":safe-renegotiation");
  DEFSYM (QCversion, ":version");
  DEFSYM (QCserial_number, ":serial-number");
  DEFSYM (QCissuer, ":issuer");
  DEFSYM (QCvalid_from, ":valid-from");
  DEFSYM (QCvalid_to, ":valid-to");
  DEFSYM (QCsubject, ":subject");
  DEFSYM (QCpublic_key_algorithm, ":public-key-algorithm");
  DEFSYM (QCcertificate_security_level, ":certificate-security-level");
  DEFSYM (QCissuer_unique_id, ":issuer-unique-id");
  DEFSYM (QCsubject_unique_id, ":subject-unique-id");
  DEFSYM (QCsignature_algorithm, ":signature-algorithm");
  DEFSYM (QCpublic_key_id, ":public-key-id");
  DEFSYM (QCpublic_key_id_sha256, ":public-key-id-sha256");
  DEFSYM (QCcertificate_id, ":certificate-id");
  DEFSYM (QCpem, ":pem");

  DEFSYM (QCinvalid, ":invalid");
  DEFSYM (QCrevoked, ":revoked");
  DEFSYM (QCself_signed, ":self-signed");
  DEFSYM (QCunknown_ca, ":unknown-ca");
  DEFSYM (QCnot_ca, ":not-ca");
  DEFSYM (QCinsecure, ":insecure");
  DEFSYM (QCnot_activated, ":not-activated");
  DEFSYM (QCexpired, ":expired");
  DEFSYM (QCno_host_match, ":no-host-match");
  DEFSYM (QCsignature_failure, ":signature-failure");
  DEFSYM (QCrevocation_data_superseded, ":revocation-data-superseded");
  DEFSYM (QCrevocation_data_issued_in_future, ":revocation-data-issued-in-future");
  DEFSYM (QCsigner_constraints_failure, ":signer-constraints-failure");
  DEFSYM (QCpurpose_mismatch, ":purpose-mismatch");
  DEFSYM (QCmissing_ocsp_status, ":missing-ocsp-status");
  DEFSYM (QCinvalid_ocsp_status, ":invalid-ocsp-status");

  DEFVAR_LISP ("gnutls-log-level", Vgnutls_log_level,
               doc: /* Logging level used by the GnuTLS functions.
0 logs nothing; higher levels log more, up to GnuTLS's own debugging
output.  */);
  Vgnutls_log_level = make_fixnum (0);

  DEFVAR_LISP ("libgnutls-version", Vlibgnutls_version,
               doc: /* The version of GnuTLS the program was built with.
As MAJOR * 10000 + MINOR * 100 + PATCH.  */);
  Vlibgnutls_version = make_fixnum ((GNUTLS_VERSION_NUMBER >> 16) * 10000
                                    + ((GNUTLS_VERSION_NUMBER >> 8) & 0xff) * 100
                                    + (GNUTLS_VERSION_NUMBER & 0xff));

  defsubr (&Sgnutls_boot);
  defsubr (&Sgnutls_get_initstage);
  defsubr (&Sgnutls_asynchronous_parameters);
  defsubr (&Sgnutls_deinit);
  defsubr (&Sgnutls_bye);
  defsubr (&Sgnutls_errorp);
  defsubr (&Sgnutls_error_fatalp);
  defsubr (&Sgnutls_error_string);
  defsubr (&Sgnutls_available_p);
  defsubr (&Sgnutls_peer_status);
  defsubr (&Sgnutls_peer_status_warning_describe);
  defsubr (&Sgnutls_format_certificate);
}
