// Network processes: sockets (stream, datagram, sequenced-packet; IPv4,
// IPv6, local) as process objects.  Clients, listening servers whose
// accepted connections become processes of their own, datagram endpoints
// and their peers, non-blocking connects that the wait loop completes,
// socket options, and the Lisp forms of socket addresses.

#include "os_services/process_net.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

#include "buffers/buffer.h"
#include "redisplay_output/messages.h"
#include "lisp_eval/thread.h"
#include "lisp_library/fns.h"
#include "lisp_objects/startup_state.h"
#include "os_services/fileio.h"
#include "os_services/gnutls.h"
#include "os_services/process_record.h"
#include "os_services/sysdep_io.h"
#include "portability/unique_fd.h"

// The longest local socket name, in bytes: the room every system we may
// meet gives a socket's file name, less its terminating NUL.
constexpr ptrdiff_t local_name_max = 103;

// ---- Socket addresses ----

static bool
int_fixnum_p (lisp_value x)
{
  return FIXNUMP (x) && INT_MIN <= XFIXNUM (x) && XFIXNUM (x) <= INT_MAX;
}

// The integer X as a port or byte of an address; anything else is 0.
static unsigned
address_part (lisp_value x)
{
  return FIXNUMP (x) ? unsigned (XFIXNUM (x)) : 0;
}

lisp_value
conv_sockaddr_to_lisp (const struct sockaddr *sa, ptrdiff_t len)
{
  if (len < 2)
    return empty_unibyte_string;
  // A zeroed copy: a short address reads as zeros, never past its end.
  sockaddr_storage copy {};
  memcpy (&copy, sa, std::min<ptrdiff_t> (len, sizeof copy));
  const auto *bytes = reinterpret_cast<const unsigned char *> (sa);
  switch (sa->sa_family)
    {
    case AF_INET:
      {
        const auto *sin = reinterpret_cast<const sockaddr_in *> (&copy);
        const auto *ip = reinterpret_cast<const unsigned char *> (&sin->sin_addr);
        lisp_value v = make_vector (5, Qnil);
        for (int i = 0; i < 4; i++)
          ASET (v, i, make_fixnum (ip[i]));
        ASET (v, 4, make_fixnum (ntohs (sin->sin_port)));
        return v;
      }
    case AF_INET6:
      {
        const auto *sin6 = reinterpret_cast<const sockaddr_in6 *> (&copy);
        const unsigned char *ip = sin6->sin6_addr.s6_addr;
        lisp_value v = make_vector (9, Qnil);
        for (int i = 0; i < 8; i++)
          ASET (v, i, make_fixnum (ip[2 * i] << 8 | ip[2 * i + 1]));
        ASET (v, 8, make_fixnum (ntohs (sin6->sin6_port)));
        return v;
      }
    case AF_LOCAL:
      {
        const char *path = reinterpret_cast<const sockaddr_un *> (&copy)->sun_path;
        ptrdiff_t n = std::min<ptrdiff_t> (len, sizeof (sockaddr_un)) - 2;
        // An abstract name starts with NUL and may hold more of them.
        if (n > 0 && path[0] != '\0')
          n = strnlen (path, n);
        return make_unibyte_string (path, n);
      }
    default:
      {
        lisp_value v = make_vector (len - 2, Qnil);
        for (ptrdiff_t i = 0; i < len - 2; i++)
          ASET (v, i, make_fixnum (bytes[i + 2]));
        return Fcons (make_fixnum (sa->sa_family), v);
      }
    }
}

int
get_lisp_to_sockaddr_size (lisp_value address, int *familyp)
{
  if (VECTORP (address))
    {
      if (ASIZE (address) == 5)
        {
          *familyp = AF_INET;
          return sizeof (sockaddr_in);
        }
      if (ASIZE (address) == 9)
        {
          *familyp = AF_INET6;
          return sizeof (sockaddr_in6);
        }
      return 0;
    }
  if (STRINGP (address))
    {
      *familyp = AF_LOCAL;
      return sizeof (sockaddr_un);
    }
  if (CONSP (address) && int_fixnum_p (XCAR (address)) && VECTORP (XCDR (address))
      && ASIZE (XCDR (address)) < 16384)
    {
      *familyp = int (XFIXNUM (XCAR (address)));
      return int (ASIZE (XCDR (address))) + 2;
    }
  return 0;
}

void
conv_lisp_to_sockaddr (int family, lisp_value address, struct sockaddr *sa, int len)
{
  memset (sa, 0, len);
  auto *bytes = reinterpret_cast<unsigned char *> (sa);
  if (VECTORP (address))
    {
      if (family == AF_INET && ASIZE (address) == 5)
        {
          eassert (len >= int (sizeof (sockaddr_in)));
          auto *sin = reinterpret_cast<sockaddr_in *> (sa);
          sin->sin_port = htons (uint16_t (address_part (AREF (address, 4))));
          auto *ip = reinterpret_cast<unsigned char *> (&sin->sin_addr);
          int at = 0;
          for (int i = 0; i < 4; i++)
            if (FIXNUMP (AREF (address, i)))
              ip[at++] = (unsigned char) address_part (AREF (address, i));
          sa->sa_family = AF_INET;
        }
      else if (family == AF_INET6 && ASIZE (address) == 9)
        {
          eassert (len >= int (sizeof (sockaddr_in6)));
          auto *sin6 = reinterpret_cast<sockaddr_in6 *> (sa);
          sin6->sin6_port = htons (uint16_t (address_part (AREF (address, 8))));
          unsigned char *ip = sin6->sin6_addr.s6_addr;
          for (int i = 0; i < 8; i++)
            if (FIXNUMP (AREF (address, i)))
              {
                unsigned group = address_part (AREF (address, i));
                ip[2 * i] = (unsigned char) (group >> 8);
                ip[2 * i + 1] = (unsigned char) group;
              }
          sa->sa_family = AF_INET6;
        }
    }
  else if (STRINGP (address))
    {
      if (family == AF_LOCAL)
        {
          eassert (len >= int (sizeof (sockaddr_un)));
          auto *sun = reinterpret_cast<sockaddr_un *> (sa);
          const unsigned char *name = SDATA (address);
          ptrdiff_t n = std::min<ptrdiff_t> (SBYTES (address), local_name_max + 1);
          for (ptrdiff_t i = 0; i < n && name[i]; i++)
            sun->sun_path[i] = char (name[i]);
          sa->sa_family = AF_LOCAL;
        }
    }
  else if (CONSP (address) && VECTORP (XCDR (address)))
    {
      sa->sa_family = sa_family_t (family);
      lisp_value v = XCDR (address);
      ptrdiff_t n = std::min<ptrdiff_t> (ASIZE (v), len - 2);
      for (ptrdiff_t i = 0; i < n; i++)
        if (FIXNUMP (AREF (v, i)))
          bytes[i + 2] = (unsigned char) XFIXNUM (AREF (v, i));
    }
}

DEFUN ("format-network-address", Fformat_network_address, Sformat_network_address, 1, 2, 0,
       doc: /* Convert network ADDRESS from internal format to a string.
A 4 or 5 element vector represents an IPv4 address (with port number).
An 8 or 9 element vector represents an IPv6 address (with port number).
If optional second argument OMIT-PORT is non-nil, don't include a port
number in the string, even when present in ADDRESS.
Return nil if format of ADDRESS is invalid.  */)
  (lisp_value address, lisp_value omit_port)
{
  if (NILP (address))
    return Qnil;
  if (STRINGP (address))
    return address;
  if (CONSP (address))
    {
      lisp_value args[] = { build_string ("<Family %d>"), XCAR (address) };
      return Fformat (2, args);
    }
  if (!VECTORP (address))
    return Qnil;
  ptrdiff_t size = ASIZE (address);
  bool ipv4 = size == 4 || size == 5;
  if (!ipv4 && size != 8 && size != 9)
    return Qnil;
  ptrdiff_t groups = ipv4 ? 4 : 8;
  // The port goes only where there is one and it is wanted.
  ptrdiff_t used = size > groups && NILP (omit_port) ? size : groups;
  for (ptrdiff_t i = 0; i < used; i++)
    {
      lisp_value e = AREF (address, i);
      if (!FIXNUMP (e) || XFIXNUM (e) < 0 || XFIXNUM (e) > (ipv4 && i < 4 ? 255 : 65535))
        return Qnil;
    }
  std::string text = used > groups && !ipv4 ? "[" : "";
  char piece[16];
  for (ptrdiff_t i = 0; i < groups; i++)
    {
      snprintf (piece, sizeof piece, ipv4 ? "%s%d" : "%s%x", i ? (ipv4 ? "." : ":") : "",
                int (XFIXNUM (AREF (address, i))));
      text += piece;
    }
  if (used > groups)
    {
      snprintf (piece, sizeof piece, "%s:%d", ipv4 ? "" : "]", int (XFIXNUM (AREF (address, groups))));
      text += piece;
    }
  return build_string (text.c_str ());
}

// Room for any address a socket call may give back, or LEN bytes.
static std::unique_ptr<char[]>
address_buffer (int len)
{
  size_t size = std::max<size_t> (size_t (len), sizeof (sockaddr_storage));
  return std::unique_ptr<char[]> (new char[size] ());
}

// ---- Name resolution ----

lisp_value
network_lookup_address_info_1 (lisp_value host, const char *service,
                               const struct addrinfo *hints, struct addrinfo **res)
{
  if (STRING_MULTIBYTE (host) && SBYTES (host) != SCHARS (host))
    error ("Non-ASCII hostname %s detected, please use `puny-encode-domain'", SSDATA (host));
  int ret = getaddrinfo (SSDATA (host), service, hints, res);
  if (ret == 0)
    return Qt;
  *res = nullptr;
  synchronize_system_messages_locale ();
  lisp_value text = decode_error_text (gai_strerror (ret));
  lisp_value args[] = { build_string ("%s/%s %s"), host,
                        build_string (service ? service : "0"), text };
  return Fformat (4, args);
}

// ---- Socket options ----

namespace {

enum class option_kind { boolean, integer, linger };

struct socket_option
{
  const char *name;
  int level;
  int optnum;
  option_kind kind;
  int bit;
};

} // namespace

constexpr socket_option socket_options[] = {
  { ":broadcast", SOL_SOCKET, SO_BROADCAST, option_kind::boolean, 1 },
  { ":dontroute", SOL_SOCKET, SO_DONTROUTE, option_kind::boolean, 1 },
  { ":keepalive", SOL_SOCKET, SO_KEEPALIVE, option_kind::boolean, 1 },
  { ":linger", SOL_SOCKET, SO_LINGER, option_kind::linger, 1 },
  { ":oobinline", SOL_SOCKET, SO_OOBINLINE, option_kind::boolean, 1 },
  { ":reuseaddr", SOL_SOCKET, SO_REUSEADDR, option_kind::boolean, 2 },
  { ":nodelay", IPPROTO_TCP, TCP_NODELAY, option_kind::boolean, 1 },
};

// The bit of `:reuseaddr' among those set_socket_option returns.
constexpr int reuseaddr_bit = 1 << 2;

// Set option KEY to VALUE on socket S: the option's bit, 0 when KEY names
// no option.
static int
set_socket_option (int s, lisp_value key, lisp_value value)
{
  CHECK_SYMBOL (key);
  lisp_value name = SYMBOL_NAME (key);
  const socket_option *opt = nullptr;
  for (const socket_option &o : socket_options)
    if (strcmp (SSDATA (name), o.name) == 0)
      opt = &o;
  if (!opt)
    return 0;

  int ret;
  switch (opt->kind)
    {
    case option_kind::boolean:
      {
        int optval = !NILP (value);
        ret = setsockopt (s, opt->level, opt->optnum, &optval, sizeof optval);
        break;
      }
    case option_kind::integer:
      {
        if (!int_fixnum_p (value))
          error ("Bad option value for %s", opt->name);
        int optval = int (XFIXNUM (value));
        ret = setsockopt (s, opt->level, opt->optnum, &optval, sizeof optval);
        break;
      }
    case option_kind::linger:
      {
        struct linger linger = { 1, 0 };
        if (int_fixnum_p (value))
          linger.l_linger = int (XFIXNUM (value));
        else
          linger.l_onoff = !NILP (value);
        ret = setsockopt (s, opt->level, opt->optnum, &linger, sizeof linger);
        break;
      }
    default:
      ret = -1;
      errno = EINVAL;
    }
  if (ret < 0)
    report_file_errno ("Cannot set network option", list2 (key, value), errno);
  return 1 << opt->bit;
}

DEFUN ("set-network-process-option", Fset_network_process_option,
       Sset_network_process_option, 3, 4, 0,
       doc: /* For network process PROCESS set option OPTION to value VALUE.
See `make-network-process' for a list of options and values.
If optional fourth arg NO-ERROR is non-nil, don't signal an error if
OPTION is not a supported option, return nil instead; otherwise return t.  */)
  (lisp_value process, lisp_value option, lisp_value value, lisp_value no_error)
{
  CHECK_PROCESS (process);
  lisp_process *p = XPROCESS (process);
  if (!EQ (p->type, Qnetwork))
    error ("Process is not a network process");
  wait_for_socket_fds (process, "set-network-process-option");
  if (p->infd < 0)
    error ("Process is not running");
  if (set_socket_option (p->infd, option, value))
    {
      p->childp = plist_put (p->childp, option, value);
      return Qt;
    }
  if (NILP (no_error))
    error ("Unknown or unsupported option");
  return Qnil;
}

// ---- Datagram peers ----

namespace {

// The peer of a datagram socket: where sends go, and who sent last.
// Plain data, owned through set_datagram_address and
// forget_datagram_address: a constructor or destructor would walk the
// table's MAXDESC entries at every start and exit, touching pages that
// most runs never use.
struct datagram_peer
{
  unsigned char *bytes;
  int len;
};

} // namespace

static datagram_peer datagram_address[MAXDESC];

bool
datagram_fd_p (int fd)
{
  return fd >= 0 && fd < MAXDESC && datagram_address[fd].bytes != nullptr;
}

// Give FD a peer address of LEN bytes, a copy of SA (zeros when null).
static void
set_datagram_address (int fd, const void *sa, int len)
{
  // A descriptor closes through deactivation, which forgets its peer.
  eassert (!datagram_fd_p (fd));
  datagram_peer &d = datagram_address[fd];
  d.bytes = new unsigned char[len] ();
  d.len = len;
  if (sa)
    memcpy (d.bytes, sa, len);
}

void
forget_datagram_address (int fd)
{
  if (datagram_fd_p (fd))
    {
      delete[] datagram_address[fd].bytes;
      datagram_address[fd].bytes = nullptr;
      datagram_address[fd].len = 0;
    }
}

lisp_value
datagram_address_of (int fd)
{
  if (!datagram_fd_p (fd))
    return Qnil;
  const datagram_peer &d = datagram_address[fd];
  return conv_sockaddr_to_lisp (reinterpret_cast<const sockaddr *> (d.bytes), d.len);
}

ptrdiff_t
receive_datagram (int fd, char *buf, ptrdiff_t size)
{
  datagram_peer &d = datagram_address[fd];
  sockaddr_storage from;
  socklen_t len;
  ssize_t n;
  do
    {
      len = sizeof from;
      n = recvfrom (fd, buf, size_t (size), 0, reinterpret_cast<sockaddr *> (&from), &len);
    }
  while (n < 0 && errno == EINTR);
  if (n < 0)
    return -1;
  memset (d.bytes, 0, d.len);
  memcpy (d.bytes, &from, std::min<size_t> (len, size_t (d.len)));
  if (n == 0)
    {
      // An empty datagram is no end of file: the socket stays open.
      errno = EAGAIN;
      return -1;
    }
  return n;
}

ptrdiff_t
send_datagram (int fd, const char *buf, ptrdiff_t size)
{
  const datagram_peer &d = datagram_address[fd];
  ssize_t n;
  do
    n = sendto (fd, buf, size_t (size), 0, reinterpret_cast<const sockaddr *> (d.bytes),
                socklen_t (d.len));
  while (n < 0 && errno == EINTR);
  return n;
}

DEFUN ("process-datagram-address", Fprocess_datagram_address, Sprocess_datagram_address,
       1, 1, 0,
       doc: /* Get the current datagram address associated with PROCESS.
If PROCESS is a non-blocking network process that hasn't been fully
set up yet, this function will block until socket setup has completed.  */)
  (lisp_value process)
{
  CHECK_PROCESS (process);
  if (EQ (XPROCESS (process)->type, Qnetwork))
    wait_for_socket_fds (process, "process-datagram-address");
  return datagram_address_of (XPROCESS (process)->infd);
}

DEFUN ("set-process-datagram-address", Fset_process_datagram_address,
       Sset_process_datagram_address, 2, 2, 0,
       doc: /* Set the datagram address for PROCESS to ADDRESS.
Return nil upon error setting address, ADDRESS otherwise.
If PROCESS is a non-blocking network process that hasn't been fully
set up yet, this function will block until socket setup has completed.  */)
  (lisp_value process, lisp_value address)
{
  CHECK_PROCESS (process);
  if (EQ (XPROCESS (process)->type, Qnetwork))
    wait_for_socket_fds (process, "set-process-datagram-address");
  int fd = XPROCESS (process)->infd;
  if (!datagram_fd_p (fd))
    return Qnil;
  int family;
  int len = get_lisp_to_sockaddr_size (address, &family);
  if (len == 0 || datagram_address[fd].len != len)
    return Qnil;
  conv_lisp_to_sockaddr (family, address,
                         reinterpret_cast<sockaddr *> (datagram_address[fd].bytes), len);
  return address;
}

// ---- Waiting for a socket ----

static bool
connecting_p (const lisp_process *p)
{
  return CONSP (p->status) && EQ (XCAR (p->status), Qconnect);
}

void
wait_for_socket_fds (lisp_value proc, const char *name)
{
  (void) name;
  while (XPROCESS (proc)->infd < 0 && connecting_p (XPROCESS (proc)))
    wait_reading_process_output (0, 20000000, 0, false, Qnil, Qnil, 0);
}

void
wait_while_connecting (lisp_value proc)
{
  lisp_process *p = XPROCESS (proc);
  while (connecting_p (p))
    wait_reading_process_output (0, 20000000, 0, false, Qnil, Qnil, 0);
  while (p->uses_tls && p->tls_stage != tls_init_stage::ready)
    wait_reading_process_output (0, 20000000, 0, false, Qnil, Qnil, 0);
}

// ---- Connecting ----

// A listening socket inherited at start-up, used once; -1 when none.
static int external_sock_fd = -1;

void
init_external_socket (int sockfd)
{
  external_sock_fd = sockfd;
  Vinternal__daemon_sockname = Qnil;
  if (sockfd < 0)
    return;
  sockaddr_storage addr;
  socklen_t len = sizeof addr;
  if (getsockname (sockfd, reinterpret_cast<sockaddr *> (&addr), &len) == 0)
    Vinternal__daemon_sockname = conv_sockaddr_to_lisp (reinterpret_cast<sockaddr *> (&addr), len);
}

static bool
set_nonblocking (int fd)
{
  int flags = fcntl (fd, F_GETFL);
  return flags >= 0 && fcntl (fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Wait for the connect on S, which a signal interrupted, to end: its
// error, 0 when it succeeded.
static int
await_interrupted_connect (int s)
{
  for (;;)
    {
      maybe_quit ();
      struct pollfd pfd = { s, POLLOUT, 0 };
      int n = poll (&pfd, 1, -1);
      if (n >= 0)
        break;
      if (errno != EINTR)
        report_file_error ("Failed select", Qnil);
    }
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt (s, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
    report_file_error ("Failed getsockopt", Qnil);
  return err;
}

static void boot_tls_on_connection (lisp_value proc);

// Open the socket of PROC on the first of ADDRINFOS ((PROTOCOL . ADDRESS)
// ...) that works: bound and listening for a server, connected (or
// connecting) for a client.  With USE_EXTERNAL_SOCKET, the socket
// inherited at start-up serves.
static void
connect_network_socket (lisp_value proc, lisp_value addrinfos, lisp_value use_external_socket)
{
  lisp_process *p = XPROCESS (proc);
  unique_fd inherited;
  if (!NILP (use_external_socket))
    {
      inherited.reset (external_sock_fd);
      external_sock_fd = -1;
    }
  // The inherited socket serves the first address alone: whatever
  // becomes of it ends the search.
  bool use_inherited = bool (inherited);
  lisp_value contact = p->childp;
  unique_fd s;
  int xerrno = 0, family = 0, addrlen = 0;
  std::unique_ptr<char[]> sa;

  while (CONSP (addrinfos))
    {
      lisp_value addrinfo = XCAR (addrinfos);
      addrinfos = XCDR (addrinfos);
      int protocol = int_fixnum_p (XCAR (addrinfo)) ? int (XFIXNUM (XCAR (addrinfo))) : 0;
      lisp_value ip_address = XCDR (addrinfo);
      addrlen = get_lisp_to_sockaddr_size (ip_address, &family);
      if (addrlen == 0)
        {
          xerrno = EINVAL;
          continue;
        }
      sa = address_buffer (addrlen);
      auto *addr = reinterpret_cast<sockaddr *> (sa.get ());
      conv_lisp_to_sockaddr (family, ip_address, addr, addrlen);

      if (use_inherited)
        s = std::move (inherited);
      else
        {
          s.reset (socket (family, p->socket_type | SOCK_CLOEXEC, protocol));
          if (!s)
            {
              xerrno = errno;
              continue;
            }
          if (s.get () >= MAXDESC)
            {
              s.reset ();
              xerrno = EMFILE;
              continue;
            }
        }
      if (p->nonblocking_client && !set_nonblocking (s.get ()))
        {
          xerrno = errno;
          s.reset ();
          if (use_inherited)
            break;
          continue;
        }
      // A datagram client sends to its peer's address: no connect.
      if (p->socket_type == SOCK_DGRAM && !p->is_server)
        break;

      // Options given as keywords; anything else is ignored.
      int optbits = 0;
      for (lisp_value params = contact; CONSP (params) && CONSP (XCDR (params));
           params = XCDR (XCDR (params)))
        optbits |= set_socket_option (s.get (), XCAR (params), XCAR (XCDR (params)));

      if (p->is_server)
        {
          if (family != AF_LOCAL && !(optbits & reuseaddr_bit))
            {
              int optval = 1;
              if (setsockopt (s.get (), SOL_SOCKET, SO_REUSEADDR, &optval, sizeof optval) != 0)
                report_file_error ("Cannot set reuse option on server socket", Qnil);
            }
          if (!use_inherited && bind (s.get (), addr, socklen_t (addrlen)) != 0)
            report_file_error ("Cannot bind server socket", Qnil);
          if (p->port == 0 && family != AF_LOCAL)
            {
              sockaddr_storage bound;
              socklen_t len = sizeof bound;
              if (getsockname (s.get (), reinterpret_cast<sockaddr *> (&bound), &len) == 0)
                {
                  in_port_t port = 0;
                  if (bound.ss_family == AF_INET && family == AF_INET)
                    {
                      port = reinterpret_cast<sockaddr_in *> (&bound)->sin_port;
                      reinterpret_cast<sockaddr_in *> (addr)->sin_port = port;
                    }
                  else if (bound.ss_family == AF_INET6 && family == AF_INET6)
                    {
                      port = reinterpret_cast<sockaddr_in6 *> (&bound)->sin6_port;
                      reinterpret_cast<sockaddr_in6 *> (addr)->sin6_port = port;
                    }
                  contact = plist_put (contact, QCservice, make_fixnum (ntohs (port)));
                  p->childp = contact;
                }
            }
          if (p->socket_type != SOCK_DGRAM && listen (s.get (), p->backlog) != 0)
            report_file_error ("Cannot listen on server socket", Qnil);
          break;
        }

      maybe_quit ();
      int ret = connect (s.get (), addr, socklen_t (addrlen));
      xerrno = errno;
      if (ret == 0 || xerrno == EISCONN)
        break;
      if (p->nonblocking_client && xerrno == EINPROGRESS)
        break;
      if (xerrno == EINTR)
        {
          xerrno = await_interrupted_connect (s.get ());
          if (xerrno == 0)
            break;
          if (NILP (addrinfos))
            report_file_errno ("Failed connect", Qnil, xerrno);
        }

      // This address failed: close the socket and try the next.
      s.reset ();
      if (use_inherited)
        break;
    }

  if (!s)
    {
      const char *err = p->is_server ? "make server process failed"
                                     : "make client process failed";
      if (p->nonblocking_client)
        {
          // Reported through the status: the caller's sentinel decides.
          p->status = list2 (Qfailed, XCDR (get_file_errno_data (err, contact, xerrno)));
          return;
        }
      report_file_errno (err, contact, xerrno);
    }

  auto *addr = reinterpret_cast<sockaddr *> (sa.get ());
  if (p->socket_type == SOCK_DGRAM)
    {
      if (p->is_server)
        {
          set_datagram_address (s.get (), nullptr, addrlen);
          lisp_value remote = plist_get (contact, QCremote);
          int rfamily;
          int rlen = get_lisp_to_sockaddr_size (remote, &rfamily);
          if (rlen != 0 && rfamily == family && rlen == addrlen)
            conv_lisp_to_sockaddr (rfamily, remote,
                                   reinterpret_cast<sockaddr *> (datagram_address[s.get ()].bytes),
                                   rlen);
        }
      else
        set_datagram_address (s.get (), addr, addrlen);
    }
  contact = plist_put (contact, p->is_server ? QClocal : QCremote,
                       conv_sockaddr_to_lisp (addr, addrlen));
  if (!p->is_server)
    {
      sockaddr_storage local;
      socklen_t len = sizeof local;
      if (getsockname (s.get (), reinterpret_cast<sockaddr *> (&local), &len) == 0)
        contact = plist_put (contact, QClocal,
                             conv_sockaddr_to_lisp (reinterpret_cast<sockaddr *> (&local), len));
    }
  p->childp = contact;

  // The socket belongs to the process from here on.
  int fd = p->open_fds[0] = s.release ();
  set_chan_process (fd, proc);
  set_nonblocking (fd);
  p->infd = p->outfd = fd;
  if (p->is_server && p->socket_type != SOCK_DGRAM)
    p->status = Qlisten;
  update_process_mark (p);

  if (p->nonblocking_client)
    {
      // Called again for each address tried: keep the status's list.
      if (!(connecting_p (p) && EQ (XCDR (p->status), addrinfos)))
        p->status = Fcons (Qconnect, addrinfos);
      if (!fd_connecting_p (fd))
        add_connecting_fd (fd);
    }
  else if ((!EQ (p->filter, Qt) && !EQ (p->command, Qt))
           || (EQ (p->status, Qlisten) && NILP (p->command)))
    // A server with a filter of t still takes connections.
    add_process_read_fd (fd);

  setup_process_coding_systems (proc);

  if (!NILP (p->tls_boot_parameters))
    boot_tls_on_connection (proc);
}

// Boot TLS on the new connection PROC, which asked for it.
static void
boot_tls_on_connection (lisp_value proc)
{
  lisp_process *p = XPROCESS (proc);
  lisp_value result = Qnil;
  switch (boot_network_tls (proc, &result))
    {
    case tls_boot_outcome::handshake_pending:
      // The wait loop goes on with the handshake.
      break;
    case tls_boot_outcome::ready:
      p->tls_boot_parameters = Qnil;
      finish_after_tls_connection (proc);
      break;
    case tls_boot_outcome::failed:
      deactivate_process (proc);
      // A boot that gave no value has put its reason in the status.
      if (!NILP (result) || !(CONSP (p->status) && EQ (XCAR (p->status), Qfailed)))
        p->status = list2 (Qfailed, NILP (result) ? build_string ("TLS negotiation failed")
                                                  : result);
      // A blocking caller is promised an open connection or an error, as
      // when the peer does not verify; its process goes with the error.
      if (!p->nonblocking_client)
        {
          if (NILP (result))
            error ("TLS negotiation failed");
          error ("TLS negotiation failed: %s", SSDATA (Fgnutls_error_string (result)));
        }
      break;
    }
}

void
finish_after_tls_connection (lisp_value proc)
{
  lisp_process *p = XPROCESS (proc);
  lisp_value result = Qt;
  if (!NILP (Ffboundp (Qnsm_verify_connection)))
    result = call3 (Qnsm_verify_connection, proc, plist_get (p->childp, QChost),
                    plist_get (p->childp, QCservice));
  if (NILP (result))
    {
      p->status = list2 (Qfailed,
                         build_string ("The Network Security Manager stopped the connections"));
      deactivate_process (proc);
    }
  else if (p->outfd < 0)
    {
      // The socket closed before the check ended.
      p->status = Qfailed;
      deactivate_process (proc);
    }
  else if (!fd_connecting_p (p->outfd))
    {
      p->status = Qrun;
      exec_sentinel (proc, build_string ("open\n"));
    }
}

void
finish_nonblocking_connect (lisp_value proc)
{
  lisp_process *p = XPROCESS (proc);
  int fd = p->outfd;
  int err = 0;
  socklen_t len = sizeof err;
  if (fd < 0)
    err = EBADF;
  else if (getsockopt (fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
    err = errno;
  if (err == 0)
    {
      // A TLS connection opens once its handshake is done.
      if (NILP (p->tls_boot_parameters))
        {
          p->status = Qrun;
          exec_sentinel (proc, build_string ("open\n"));
        }
      if (p->infd >= 0 && !EQ (p->filter, Qt) && !EQ (p->command, Qt))
        add_process_read_fd (p->infd);
      return;
    }
  lisp_value rest = connecting_p (p) ? XCDR (p->status) : Qnil;
  if (CONSP (rest))
    {
      XSETCDR (p->status, XCDR (rest));
      deactivate_process (proc);
      connect_network_socket (proc, rest, Qnil);
      return;
    }
  note_status_change (p);
  p->status = list2 (Qfailed, make_fixnum (err));
  deactivate_process (proc);
}

// ---- Accepting connections ----

// Connections accepted so far: they name the clients of local servers.
static intmax_t connect_counter;

void
server_accept_connection (lisp_value server, int channel)
{
  lisp_process *ps = XPROCESS (server);
  sockaddr_storage saddr;
  socklen_t len = sizeof saddr;
  unique_fd s (accept4 (channel, reinterpret_cast<sockaddr *> (&saddr), &len, SOCK_CLOEXEC));
  int err = errno;
  if (s.get () >= MAXDESC)
    {
      s.reset ();
      err = EMFILE;
    }
  if (!s)
    {
      if (err != EAGAIN && err != EWOULDBLOCK && !NILP (ps->log))
        call3 (ps->log, server, Qnil,
               concat3 (build_string ("accept failed with code"),
                        Fnumber_to_string (make_fixnum (err)), build_string ("\n")));
      return;
    }

  connect_counter++;

  // Who connected, and the name the new process gets for it.
  lisp_value host = Qt, service = Qnil;
  char suffix[80];
  if (saddr.ss_family == AF_INET && len >= sizeof (sockaddr_in))
    {
      const auto *sin = reinterpret_cast<const sockaddr_in *> (&saddr);
      const auto *ip = reinterpret_cast<const unsigned char *> (&sin->sin_addr);
      int port = ntohs (sin->sin_port);
      char text[16];
      snprintf (text, sizeof text, "%d.%d.%d.%d", ip[0], ip[1], ip[2], ip[3]);
      host = build_string (text);
      service = make_fixnum (port);
      snprintf (suffix, sizeof suffix, " <%s:%d>", text, port);
    }
  else if (saddr.ss_family == AF_INET6 && len >= sizeof (sockaddr_in6))
    {
      const auto *sin6 = reinterpret_cast<const sockaddr_in6 *> (&saddr);
      const unsigned char *ip = sin6->sin6_addr.s6_addr;
      unsigned g[8];
      for (int i = 0; i < 8; i++)
        g[i] = unsigned (ip[2 * i] << 8 | ip[2 * i + 1]);
      int port = ntohs (sin6->sin6_port);
      char text[48];
      snprintf (text, sizeof text, "%x:%x:%x:%x:%x:%x:%x:%x", g[0], g[1], g[2], g[3], g[4],
                g[5], g[6], g[7]);
      host = build_string (text);
      service = make_fixnum (port);
      snprintf (suffix, sizeof suffix, " <[%s]:%d>", text, port);
    }
  else
    snprintf (suffix, sizeof suffix, " <%jd>", connect_counter);

  // Only output that goes into a buffer needs one of its own.
  lisp_value buffer = Qnil;
  if (EQ (ps->filter, Qinternal_default_process_filter) || EQ (ps->filter, Qt))
    {
      lisp_value base = BUFFERP (ps->buffer) ? BVAR (XBUFFER (ps->buffer), name) : ps->name;
      if (STRINGP (base))
        buffer = Fget_buffer_create (concat2 (base, build_string (suffix)), Qnil);
    }

  lisp_value proc = make_process (concat2 (ps->name, build_string (suffix)));
  lisp_process *p = XPROCESS (proc);

  lisp_value contact = Fcopy_sequence (ps->childp);
  contact = plist_put (contact, QCserver, Qnil);
  contact = plist_put (contact, QChost, host);
  if (!NILP (service))
    contact = plist_put (contact, QCservice, service);
  contact = plist_put (contact, QCremote,
                       conv_sockaddr_to_lisp (reinterpret_cast<sockaddr *> (&saddr), len));
  sockaddr_storage local;
  socklen_t local_len = sizeof local;
  if (getsockname (s.get (), reinterpret_cast<sockaddr *> (&local), &local_len) == 0)
    contact = plist_put (contact, QClocal,
                         conv_sockaddr_to_lisp (reinterpret_cast<sockaddr *> (&local), local_len));
  p->childp = contact;
  p->plist = Fcopy_sequence (ps->plist);
  p->type = Qnetwork;
  p->buffer = buffer;
  p->sentinel = NILP (ps->sentinel) ? Qinternal_default_process_sentinel : ps->sentinel;
  p->filter = NILP (ps->filter) ? Qinternal_default_process_filter : ps->filter;
  p->command = Qnil;
  p->pid = 0;

  // The connection belongs to the process from here on.
  int fd = p->open_fds[0] = s.release ();
  set_chan_process (fd, proc);
  set_nonblocking (fd);
  p->infd = p->outfd = fd;
  p->status = Qrun;
  if (!EQ (p->filter, Qt))
    add_process_read_fd (fd);
  update_process_mark (p);

  p->decode_coding_system = ps->decode_coding_system;
  p->encode_coding_system = ps->encode_coding_system;
  setup_process_coding_systems (proc);
  p->decoding_buf = p->encoding_buf = empty_unibyte_string;
  p->decoding_carryover = 0;
  p->inherit_coding_system_flag = !NILP (buffer) && ps->inherit_coding_system_flag;

  lisp_value host_string = STRINGP (host) ? host : build_string ("-");
  if (!NILP (ps->log))
    call3 (ps->log, server, proc,
           concat3 (build_string ("accept from "), host_string, build_string ("\n")));
  exec_sentinel (proc, concat3 (build_string ("open from "), host_string, build_string ("\n")));
}

// ---- make-network-process ----

// The address family that `:family' VALUE names.
static int
address_family (lisp_value value)
{
  if (NILP (value))
    return AF_UNSPEC;
  if (EQ (value, Qlocal))
    return AF_LOCAL;
  if (EQ (value, Qipv6))
    return AF_INET6;
  if (EQ (value, Qipv4))
    return AF_INET;
  if (int_fixnum_p (value))
    return int (XFIXNUM (value));
  error ("Unknown address family");
}

// Resolve HOST and SERVICE (t, an integer or a string) for sockets of
// FAMILY and SOCKTYPE: ((PROTOCOL . ADDRESS) ...) in the resolver's order.
static lisp_value
resolve_addresses (lisp_value host, lisp_value service, int family, int socktype)
{
  std::string port;
  if (EQ (service, Qt))
    port = "0";
  else if (FIXNUMP (service))
    port = std::to_string (XFIXNUM (service));
  else
    {
      CHECK_STRING (service);
      port.assign (SSDATA (service), SBYTES (service));
    }
  maybe_quit ();
  struct addrinfo hints {};
  hints.ai_family = family;
  hints.ai_socktype = socktype;
  struct addrinfo *res;
  lisp_value msg = network_lookup_address_info_1 (host, port.c_str (), &hints, &res);
  if (!EQ (msg, Qt))
    xsignal1 (Qerror, msg);
  std::unique_ptr<addrinfo, void (*) (addrinfo *)> owner (res, freeaddrinfo);
  lisp_value addrinfos = Qnil;
  for (const addrinfo *ai = res; ai; ai = ai->ai_next)
    addrinfos = Fcons (Fcons (make_fixnum (ai->ai_protocol),
                              conv_sockaddr_to_lisp (ai->ai_addr, ai->ai_addrlen)),
                       addrinfos);
  return Fnreverse (addrinfos);
}

// The endpoints a new network process talks to, for its coding choice.
struct network_endpoints
{
  lisp_value host, service;
};

// The coding pair `find-operation-coding-system' gives a connection of P
// to the endpoints at DATA, or nil when given as an address.
static lisp_value
network_operation_coding (lisp_process *p, void *data)
{
  auto *ends = static_cast<network_endpoints *> (data);
  if (NILP (ends->host) || NILP (ends->service))
    return Qnil;
  lisp_value call[] = { Qfind_operation_coding_system, Qopen_network_stream, p->name,
                        p->buffer, ends->host, ends->service };
  return Ffuncall (6, call);
}

// The coding systems of the new network process P, talking to HOST and
// SERVICE (nil when given as an address).
static void
choose_network_coding (lisp_process *p, lisp_value contact, lisp_value host, lisp_value service)
{
  network_endpoints ends { host, service };
  bool given = choose_process_coding (p, contact, network_operation_coding, &ends);
  p->inherit_coding_system_flag = (!given && !NILP (p->buffer)
                                   && inherit_process_coding_system);
}

DEFUN ("make-network-process", Fmake_network_process, Smake_network_process, 0, MANY, 0,
       doc: /* Create and return a network server or client process.
The arguments are a property list of keywords:
:name NAME -- the process name (required).
:buffer BUFFER -- the buffer (or buffer name) of the process.
:host HOST -- the host name or address to connect to; `local' means the
loopback address.  A server may give nil.
:service SERVICE -- a port number, a service name, or t for a port the
system chooses (servers); for a local socket, its file name.
:type TYPE -- nil for a stream, `datagram', or `seqpacket'.
:family FAMILY -- nil for any, `local', `ipv4', `ipv6', or a number.
:local ADDRESS -- a server's own address, instead of host and service.
:remote ADDRESS -- a client's peer address, instead of host and service.
:coding CODING -- a coding system, or (DECODING . ENCODING).
:nowait BOOL -- a stream client does not wait for the connect to end.
:noquery BOOL -- no query about the process when exiting.
:stop BOOL -- the process starts stopped.
:filter FILTER, :sentinel SENTINEL -- as for other processes.
:log LOG -- a server calls LOG with (SERVER CLIENT MESSAGE).
:plist PLIST -- the initial property list.
:server BOOL -- a listening server; a number is also the backlog.
:tls-parameters LIST -- (CREDENTIAL-TYPE . PARAMETERS) for TLS.
:use-external-socket BOOL -- use the socket inherited at start-up.
Socket options: :broadcast, :dontroute, :keepalive, :linger,
:oobinline, :reuseaddr, :nodelay.
usage: (make-network-process &rest ARGS)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  if (nargs == 0)
    return Qnil;
  lisp_value contact = Flist (nargs, args);

  lisp_value type = plist_get (contact, QCtype);
  int socktype;
  if (NILP (type))
    socktype = SOCK_STREAM;
  else if (EQ (type, Qdatagram))
    socktype = SOCK_DGRAM;
  else if (EQ (type, Qseqpacket))
    socktype = SOCK_SEQPACKET;
  else
    error ("Unsupported connection type");

  lisp_value name = get_required_string_keyword_param (contact, QCname);
  lisp_value buffer = plist_get (contact, QCbuffer);
  lisp_value use_external_socket = plist_get (contact, QCuse_external_socket);
  lisp_value server = plist_get (contact, QCserver);
  bool nowait = !NILP (plist_get (contact, QCnowait));
  if (!NILP (server) && nowait)
    error ("`:server' is incompatible with `:nowait'");

  lisp_value addrinfos, host = Qnil, service = Qnil;
  lisp_value address = plist_get (contact, NILP (server) ? QCremote : QClocal);
  if (!NILP (address))
    {
      int family;
      // A local name the address cannot hold would be cut short, and the
      // socket made at another file.
      if (get_lisp_to_sockaddr_size (address, &family) == 0
          || (STRINGP (address) && SBYTES (address) > local_name_max))
        error ("Malformed :address");
      addrinfos = list1 (Fcons (make_fixnum (0), address));
    }
  else
    {
      int family = address_family (plist_get (contact, QCfamily));
      service = plist_get (contact, QCservice);
      host = plist_get (contact, QChost);
      if (NILP (host) ? family != AF_LOCAL : EQ (host, Qlocal))
        // Spelled out: "localhost" may stand for either family.
        host = build_string (family == AF_INET6 ? "::1" : "127.0.0.1");
      else if (!NILP (host))
        CHECK_STRING (host);

      if (family == AF_LOCAL)
        {
          if (!NILP (host))
            {
              message1 (":family local ignores the :host property");
              contact = plist_put (contact, QChost, Qnil);
              host = Qnil;
            }
          CHECK_STRING (service);
          if (SBYTES (service) > local_name_max)
            error ("Service name too long");
          addrinfos = list1 (Fcons (make_fixnum (0), service));
        }
      else
        addrinfos = resolve_addresses (host, service, family, socktype);
    }

  if (!NILP (buffer))
    buffer = Fget_buffer_create (buffer, Qnil);
  lisp_value tls_parameters = plist_get (contact, QCtls_parameters);
  CHECK_LIST (tls_parameters);

  lisp_value proc = make_process (name);
  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_protect (remove_process, proc);
  lisp_process *p = XPROCESS (proc);
  take_contact (p, contact, buffer);
  p->type = Qnetwork;
  p->log = plist_get (contact, QClog);
  p->backlog = 5;
  p->port = 0;
  p->socket_type = socktype;
  p->tls_boot_parameters = tls_parameters;

  choose_network_coding (p, contact, host, service);

  p->is_server = !NILP (server);
  if (FIXNUMP (server))
    p->backlog = int (std::clamp<intmax_t> (XFIXNUM (server), 0, INT_MAX));
  p->nonblocking_client = NILP (server) && socktype != SOCK_DGRAM && nowait;

  connect_network_socket (proc, addrinfos, use_external_socket);
  clear_unwind_protect (count);
  return unbind_to (count, proc);
}

// ---- Registration ----

void
syms_of_process_net (void)
{
  DEFVAR_LISP ("internal--daemon-sockname", Vinternal__daemon_sockname,
               doc: /* The local address of the socket a daemon inherited at start-up, or nil.  */);
  Vinternal__daemon_sockname = Qnil;

  DEFSYM (QCtype, ":type");
  DEFSYM (QCfamily, ":family");
  DEFSYM (QClocal, ":local");
  DEFSYM (QCremote, ":remote");
  DEFSYM (QCserver, ":server");
  DEFSYM (QCnowait, ":nowait");
  DEFSYM (QClog, ":log");
  DEFSYM (QCname, ":name");
  DEFSYM (QCbuffer, ":buffer");
  DEFSYM (QChost, ":host");
  DEFSYM (QCservice, ":service");
  DEFSYM (QCcoding, ":coding");
  DEFSYM (QCnoquery, ":noquery");
  DEFSYM (QCstop, ":stop");
  DEFSYM (QCfilter, ":filter");
  DEFSYM (QCsentinel, ":sentinel");
  DEFSYM (QCplist, ":plist");
  DEFSYM (QCtls_parameters, ":tls-parameters");
  DEFSYM (QCuse_external_socket, ":use-external-socket");
  DEFSYM (Qdatagram, "datagram");
  DEFSYM (Qseqpacket, "seqpacket");
  DEFSYM (Qlocal, "local");
  DEFSYM (Qipv4, "ipv4");
  DEFSYM (Qipv6, "ipv6");
  DEFSYM (Qopen_network_stream, "open-network-stream");
  DEFSYM (Qfind_operation_coding_system, "find-operation-coding-system");
  DEFSYM (Qnsm_verify_connection, "nsm-verify-connection");
  DEFSYM (Qmake_network_process, "make-network-process");

  defsubr (&Smake_network_process);
  defsubr (&Sformat_network_address);
  defsubr (&Sset_network_process_option);
  defsubr (&Sprocess_datagram_address);
  defsubr (&Sset_process_datagram_address);

  // What `featurep' can ask of make-network-process.
  lisp_value subfeatures = Qnil;
  const std::pair<lisp_value, lisp_value> keyword_features[] = {
    { QCnowait, Qt },        { QCtype, Qdatagram }, { QCtype, Qseqpacket },
    { QCfamily, Qlocal },    { QCfamily, Qipv4 },   { QCfamily, Qipv6 },
    { QCservice, Qt },       { QCserver, Qt },
  };
  for (const auto &[key, value] : keyword_features)
    subfeatures = Fcons (list2 (key, value), subfeatures);
  for (const socket_option &o : socket_options)
    subfeatures = Fcons (intern_c_string (o.name), subfeatures);
  Fprovide (Qmake_network_process, subfeatures);
}
