#!/usr/bin/python3
"""Host lookup and network interface queries through `tolva --batch',
judged against the C library's own interface list and the interface
ioctls, called here from Python.

Usage: netinfo_checks.py TOLVA
"""
import ctypes
import ctypes.util
import fcntl
import os
import socket
import struct
import sys

TOLVA = sys.argv[1]
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from tolva_checks import check, finish, lisp_str, run, setup  # noqa: E402
setup(TOLVA)


def lisp_vector(items):
    return '[' + ' '.join(str(i) for i in items) + ']'


def lisp_address(family, raw):
    """The Lisp form of the address bytes RAW with port 0."""
    if family == socket.AF_INET:
        return lisp_vector(list(raw) + [0])
    return lisp_vector([raw[i] << 8 | raw[i + 1] for i in range(0, 16, 2)] + [0])


# ---- The interface address list, from getifaddrs ----

class IfAddrs(ctypes.Structure):
    pass


IfAddrs._fields_ = [('next', ctypes.POINTER(IfAddrs)), ('name', ctypes.c_char_p),
                    ('flags', ctypes.c_uint), ('addr', ctypes.c_void_p),
                    ('netmask', ctypes.c_void_p), ('ifu', ctypes.c_void_p),
                    ('data', ctypes.c_void_p)]


def address_bytes(sa, family):
    if family == socket.AF_INET:
        return ctypes.string_at(sa + 4, 4)
    return ctypes.string_at(sa + 8, 16)


def interface_entries():
    """(NAME FAMILY ADDRESS NETMASK) of every IPv4 and IPv6 entry, in the
    system's order."""
    libc = ctypes.CDLL(ctypes.util.find_library('c'), use_errno=True)
    head = ctypes.POINTER(IfAddrs)()
    if libc.getifaddrs(ctypes.byref(head)) != 0:
        return []
    entries = []
    try:
        it = head
        while it:
            e = it.contents
            if e.addr:
                family = ctypes.c_ushort.from_address(e.addr).value
                if family in (socket.AF_INET, socket.AF_INET6):
                    mask = address_bytes(e.netmask, family) if e.netmask else None
                    entries.append((e.name.decode(), family, address_bytes(e.addr, family), mask))
            it = e.next
    finally:
        libc.freeifaddrs(head)
    return entries


def expected_list(entries, full, family):
    rows = []
    for name, fam, addr, mask in entries:
        if family is not None and fam != family:
            continue
        if not full:
            rows.append('(%s . %s)' % (lisp_str(name), lisp_address(fam, addr)))
        elif mask is None:
            rows.append('(%s %s nil nil)' % (lisp_str(name), lisp_address(fam, addr)))
        else:
            bcast = bytes(a | (~m & 0xff) for a, m in zip(addr, mask))
            rows.append('(%s %s %s %s)' % (lisp_str(name), lisp_address(fam, addr),
                                          lisp_address(fam, bcast), lisp_address(fam, mask)))
    # Each element goes onto the front of the result.
    return '(' + ' '.join(reversed(rows)) + ')'


entries = interface_entries()
status, out, err = run('(prin1 (list (network-interface-list) (network-interface-list t)'
                       ' (network-interface-list nil (quote ipv4))'
                       ' (network-interface-list t (quote ipv6))))')
check('interface lists', out,
      '(%s)' % ' '.join([expected_list(entries, False, None), expected_list(entries, True, None),
                         expected_list(entries, False, socket.AF_INET),
                         expected_list(entries, True, socket.AF_INET6)]))

# ---- One interface, from the interface ioctls ----

SIOCGIFFLAGS, SIOCGIFADDR = 0x8913, 0x8915
# Linux's bits in the order they are listed, with their names.
FLAG_TABLE = [(0x1, 'up'), (0x2, 'broadcast'), (0x4, 'debug'), (0x8, 'loopback'),
              (0x10, 'pointopoint'), (0x40, 'running'), (0x80, 'noarp'), (0x100, 'promisc'),
              (0x20, 'notrailers'), (0x200, 'allmulti'), (0x8000, 'dynamic'),
              (0x400, 'master'), (0x800, 'slave'), (0x1000, 'multicast'),
              (0x2000, 'portsel'), (0x4000, 'automedia')]


def expected_flags(flags):
    names = []
    for bit, name in FLAG_TABLE:
        if flags & bit:
            names.insert(0, name)
            flags &= ~bit
    numbers = [str(n) for n in range(16) if flags & (1 << n)]
    return '(' + ' '.join(list(reversed(numbers)) + names) + ')'


def ioctl_ifreq(sock, request, name):
    try:
        return fcntl.ioctl(sock, request, struct.pack('16s16x', name.encode()))
    except OSError:
        return None


with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
    for _, name in socket.if_nameindex():
        flags = ioctl_ifreq(s, SIOCGIFFLAGS, name)
        addr = ioctl_ifreq(s, SIOCGIFADDR, name)
        want_flags = expected_flags(struct.unpack_from('H', flags, 16)[0]) if flags else 'nil'
        want_addr = lisp_address(socket.AF_INET, addr[20:24]) if addr else 'nil'
        status, out, err = run('(let ((i (network-interface-info %s)))'
                               ' (prin1 (list (nth 0 i) (nth 4 i))))' % lisp_str(name))
        check('interface ' + name, out, '(%s %s)' % (want_addr, want_flags))

# The loopback interface's hardware address, as the system lists it.
with open('/sys/class/net/lo/address') as f:
    hw = [int(x, 16) for x in f.read().strip().split(':')]
status, out, err = run('(prin1 (nth 3 (network-interface-info "lo")))')
check('loopback hardware address', out, '(18 . %s)' % lisp_vector(hw) if len(hw) == 6 else 'nil')

# ---- Queries on the loopback interface, and a failed lookup ----

status, out, err = run(
    '(prin1 (list (let ((i (network-interface-info "lo"))) (list (nth 0 i) (nth 1 i) (nth 2 i)'
    ' (nth 4 i))) (cdr (assoc "lo" (network-interface-list t (quote ipv4))))'
    ' (condition-case e (network-interface-info (make-string 16 ?x)) (error e))'
    ' (and (member [127 0 0 1 0] (network-lookup-address-info "localhost" (quote ipv4))) t)'
    ' (network-lookup-address-info "localhost" nil (quote numeric))))')
check('loopback queries', out,
      '(([127 0 0 1 0] [0 0 0 0 0] [255 0 0 0 0] (running loopback up))'
      ' ([127 0 0 1 0] [127 255 255 255 0] [255 0 0 0 0]) (error "Interface name too long")'
      ' t nil)')
check('failed lookup message', err, 'localhost/0 Name or service not known\n')

finish()
