// Queries about the network that make no process: host-name lookup, the
// interfaces' address list and one interface's settings.  Addresses come
// back in the Lisp forms of socket addresses ([A1 A2 A3 A4 PORT] and the
// like).

#include "os_services/process_record.h"

#include <cstring>
#include <ifaddrs.h>
#include <memory>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "portability/unique_fd.h"
#include "redisplay_output/messages.h"
#include "os_services/process_net.h"
#include "os_services/sysdep_io.h"

// ---- Host names ----

struct addrinfo_deleter
{
  void operator() (struct addrinfo *ai) const { freeaddrinfo (ai); }
};
using addrinfo_ptr = std::unique_ptr<struct addrinfo, addrinfo_deleter>;

DEFUN ("network-lookup-address-info", Fnetwork_lookup_address_info,
       Snetwork_lookup_address_info, 1, 3, 0,
       doc: /* Look up Internet Protocol (IP) address info of NAME.
Optional argument FAMILY is `ipv4' or `ipv6' to look up only addresses
of that family (nil: both).  HINTS `numeric' takes NAME as a numeric
address only.  Return the list of addresses in the order the resolver
gives them, each a vector of the address and port 0; on failure show the
resolver's message and return nil.  */)
  (lisp_value name, lisp_value family, lisp_value hints)
{
  CHECK_STRING (name);
  struct addrinfo h = {};
  if (NILP (family))
    h.ai_family = AF_UNSPEC;
  else if (EQ (family, Qipv4))
    h.ai_family = AF_INET;
  else if (EQ (family, Qipv6))
    h.ai_family = AF_INET6;
  else
    error ("Unsupported family");
  if (EQ (hints, Qnumeric))
    h.ai_flags = AI_NUMERICHOST;
  else if (!NILP (hints))
    error ("Unsupported hints value");
  h.ai_socktype = SOCK_DGRAM;

  struct addrinfo *found = nullptr;
  lisp_value msg = network_lookup_address_info_1 (name, nullptr, &h, &found);
  addrinfo_ptr res (found);
  if (!EQ (msg, Qt))
    {
      message_with_string ("%s", msg, true);
      return Qnil;
    }
  lisp_value addresses = Qnil;
  for (struct addrinfo *ai = res.get (); ai; ai = ai->ai_next)
    addresses = Fcons (conv_sockaddr_to_lisp (ai->ai_addr, ai->ai_addrlen), addresses);
  return Fnreverse (addresses);
}

// ---- Interfaces ----

struct ifaddrs_deleter
{
  void operator() (struct ifaddrs *ifa) const { freeifaddrs (ifa); }
};
using ifaddrs_ptr = std::unique_ptr<struct ifaddrs, ifaddrs_deleter>;

// The system's list of interface addresses, or null.
static ifaddrs_ptr
interface_addresses (void)
{
  struct ifaddrs *ifap = nullptr;
  if (getifaddrs (&ifap) != 0)
    return nullptr;
  return ifaddrs_ptr (ifap);
}

// The address length of FAMILY's socket addresses (IPv4 or IPv6).
static ptrdiff_t
sockaddr_length (int family)
{
  return family == AF_INET ? sizeof (struct sockaddr_in) : sizeof (struct sockaddr_in6);
}

// The address bytes of an IPv4 or IPv6 socket address in SS, and their
// count in *N.
static unsigned char *
address_bytes (struct sockaddr_storage *ss, int *n)
{
  if (ss->ss_family == AF_INET)
    {
      *n = 4;
      return reinterpret_cast<unsigned char *> (
        &reinterpret_cast<struct sockaddr_in *> (ss)->sin_addr);
    }
  *n = 16;
  return reinterpret_cast<struct sockaddr_in6 *> (ss)->sin6_addr.s6_addr;
}

DEFUN ("network-interface-list", Fnetwork_interface_list, Snetwork_interface_list, 0, 2, 0,
       doc: /* Return an alist of all network interfaces and their addresses.
Each element is (NAME . ADDRESS); with FULL non-nil it is (NAME ADDRESS
BROADCAST NETMASK).  FAMILY `ipv4' or `ipv6' lists only addresses of
that family; nil lists both.  An interface may occur several times.  */)
  (lisp_value full, lisp_value family)
{
  int want;
  if (NILP (family))
    want = AF_UNSPEC;
  else if (EQ (family, Qipv4))
    want = AF_INET;
  else if (EQ (family, Qipv6))
    want = AF_INET6;
  else
    error ("Unsupported address family");

  ifaddrs_ptr list = interface_addresses ();
  lisp_value result = Qnil;
  for (struct ifaddrs *it = list.get (); it; it = it->ifa_next)
    {
      if (!it->ifa_addr)
        continue;
      int af = it->ifa_addr->sa_family;
      if ((af != AF_INET && af != AF_INET6) || (want != AF_UNSPEC && af != want))
        continue;
      ptrdiff_t len = sockaddr_length (af);
      struct sockaddr_storage addr = {};
      memcpy (&addr, it->ifa_addr, len);
      lisp_value name = build_string (it->ifa_name);
      lisp_value address = conv_sockaddr_to_lisp (reinterpret_cast<struct sockaddr *> (&addr), len);
      if (NILP (full))
        {
          result = Fcons (Fcons (name, address), result);
          continue;
        }
      lisp_value broadcast = Qnil, netmask = Qnil;
      if (it->ifa_netmask)
        {
          // The mask's own family field is not to be trusted everywhere.
          struct sockaddr_storage mask = {};
          memcpy (&mask, it->ifa_netmask, len);
          mask.ss_family = af;
          struct sockaddr_storage bcast = addr;
          int n;
          unsigned char *m = address_bytes (&mask, &n);
          unsigned char *b = address_bytes (&bcast, &n);
          for (int i = 0; i < n; i++)
            b[i] |= ~m[i];
          netmask = conv_sockaddr_to_lisp (reinterpret_cast<struct sockaddr *> (&mask), len);
          broadcast = conv_sockaddr_to_lisp (reinterpret_cast<struct sockaddr *> (&bcast), len);
        }
      result = Fcons (list4 (name, address, broadcast, netmask), result);
    }
  return result;
}

// Interface flags in the order they are listed: a set bit's name, or its
// bit number when it has none here.
struct ifflag_def
{
  int flag_bit;
  const char *flag_sym;
};
static constexpr ifflag_def ifflag_table[] = {
  { IFF_UP, "up" },
  { IFF_BROADCAST, "broadcast" },
  { IFF_DEBUG, "debug" },
  { IFF_LOOPBACK, "loopback" },
  { IFF_POINTOPOINT, "pointopoint" },
  { IFF_RUNNING, "running" },
  { IFF_NOARP, "noarp" },
  { IFF_PROMISC, "promisc" },
  { IFF_NOTRAILERS, "notrailers" },
  { IFF_ALLMULTI, "allmulti" },
  { IFF_DYNAMIC, "dynamic" },
  { IFF_MASTER, "master" },
  { IFF_SLAVE, "slave" },
  { IFF_MULTICAST, "multicast" },
  { IFF_PORTSEL, "portsel" },
  { IFF_AUTOMEDIA, "automedia" },
};

// The Lisp list of the interface flags FLAGS.
static lisp_value
interface_flags (unsigned flags)
{
  lisp_value elems = Qnil;
  for (const ifflag_def &fp : ifflag_table)
    if (flags & fp.flag_bit)
      {
        elems = Fcons (intern (fp.flag_sym), elems);
        flags &= ~fp.flag_bit;
      }
  for (int fnum = 0; flags != 0; flags >>= 1, fnum++)
    if (flags & 1)
      elems = Fcons (make_fixnum (fnum), elems);
  return elems;
}

// The 6-byte hardware address of the interface NAME as (18 . [B1 ... B6]),
// or nil.  18 is the fixed tag Lisp code expects for a link-level address,
// whatever number the system gives that family.
static lisp_value
hardware_address (const char *name)
{
  ifaddrs_ptr list = interface_addresses ();
  for (struct ifaddrs *it = list.get (); it; it = it->ifa_next)
    {
      if (!it->ifa_addr || it->ifa_addr->sa_family != AF_PACKET || strcmp (it->ifa_name, name) != 0)
        continue;
      struct sockaddr_ll ll;
      memcpy (&ll, it->ifa_addr, sizeof ll);
      if (ll.sll_halen != 6)
        continue;
      lisp_value v = make_uninit_vector (6);
      for (int i = 0; i < 6; i++)
        ASET (v, i, make_fixnum (ll.sll_addr[i]));
      return Fcons (make_fixnum (18), v);
    }
  return Qnil;
}

DEFUN ("network-interface-info", Fnetwork_interface_info, Snetwork_interface_info, 1, 1, 0,
       doc: /* Return information about network interface named IFNAME.
The result is (ADDRESS BROADCAST NETMASK HARDWARE FLAGS), each nil when
unknown: the three IPv4 addresses, HARDWARE as (18 . [B1 ... B6]) and
FLAGS a list of flag names (and bit numbers of flags without one).  nil
when the interface is unknown.  */)
  (lisp_value ifname)
{
  CHECK_STRING (ifname);
  if (SBYTES (ifname) >= IFNAMSIZ)
    error ("Interface name too long");
  std::string name (SSDATA (ifname), SBYTES (ifname));
  // No interface's name holds a NUL; the system would read only its head.
  if (name.find ('\0') != std::string::npos)
    return Qnil;
  unique_fd s (socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s)
    return Qnil;

  struct ifreq rq;
  auto ask = [&] (unsigned long request) {
    memset (&rq, 0, sizeof rq);
    memcpy (rq.ifr_name, name.data (), name.size ());
    return ioctl (s.get (), request, &rq) == 0;
  };
  auto ipv4 = [&] () {
    return conv_sockaddr_to_lisp (&rq.ifr_addr, sizeof (struct sockaddr_in));
  };
  bool any = false;
  lisp_value flags = Qnil, hardware, netmask = Qnil, broadcast = Qnil, address = Qnil;
  if (ask (SIOCGIFFLAGS))
    {
      any = true;
      flags = interface_flags (static_cast<unsigned short> (rq.ifr_flags));
    }
  hardware = hardware_address (name.c_str ());
  if (ask (SIOCGIFNETMASK))
    {
      any = true;
      netmask = ipv4 ();
    }
  if (ask (SIOCGIFBRDADDR))
    {
      any = true;
      broadcast = ipv4 ();
    }
  if (ask (SIOCGIFADDR))
    {
      any = true;
      address = ipv4 ();
    }
  return any ? list5 (address, broadcast, netmask, hardware, flags) : Qnil;
}

void
syms_of_process_query (void)
{
  DEFSYM (Qipv4, "ipv4");
  DEFSYM (Qipv6, "ipv6");
  DEFSYM (Qnumeric, "numeric");

  defsubr (&Snetwork_lookup_address_info);
  defsubr (&Snetwork_interface_list);
  defsubr (&Snetwork_interface_info);
}
