// Network processes: socket addresses between their system and Lisp
// forms, name resolution for connections, and what the wait loop and the
// reading and writing code ask of sockets (accepting connections,
// completing non-blocking connects, datagram peers).
#pragma once

#include <cstddef>
#include <netdb.h>
#include <sys/socket.h>

#include "lisp_objects/lisp.h"

// Keep SOCKFD, a listening socket inherited at start-up (-1: none), for the
// first server that asks for it, and set `internal--daemon-sockname' to
// its address.
void init_external_socket (int sockfd);

// ---- Socket addresses ----

// The Lisp form of the LEN bytes of system address SA: [A B C D PORT],
// [G1 ... G8 PORT], a local socket's file name, or (FAMILY . BYTES).
lisp_value conv_sockaddr_to_lisp (const struct sockaddr *sa, ptrdiff_t len);
// The size of the system address that Lisp address ADDRESS stands for,
// with its family in *FAMILYP; 0 when ADDRESS is malformed.
int get_lisp_to_sockaddr_size (lisp_value address, int *familyp);
// Fill the LEN bytes at SA (zeroed first) with ADDRESS of FAMILY, as
// sized by get_lisp_to_sockaddr_size.
void conv_lisp_to_sockaddr (int family, lisp_value address, struct sockaddr *sa, int len);

// Resolve HOST (a string) and SERVICE (null: none) with HINTS into *RES:
// t, or the resolver's complaint as "HOST/SERVICE MESSAGE".  Signals when
// HOST holds non-ASCII characters.
lisp_value network_lookup_address_info_1 (lisp_value host, const char *service,
                                          const struct addrinfo *hints,
                                          struct addrinfo **res);

// ---- Services to the wait loop ----

// Accept one connection on the listening socket CHANNEL of SERVER.
void server_accept_connection (lisp_value server, int channel);
// The non-blocking connect of PROC, whose socket became writable, ended:
// open it, try its next address, or mark it failed.
void finish_nonblocking_connect (lisp_value proc);
// PROC's TLS handshake is done: let the network security check have its
// say, then open the connection.
void finish_after_tls_connection (lisp_value proc);

// ---- Services to reading and writing ----

// While PROC, a network process, is still connecting, wait in 20 ms steps.
void wait_while_connecting (lisp_value proc);
// While PROC has no socket yet and is connecting, wait in 20 ms steps;
// NAME is the operation that waits.
void wait_for_socket_fds (lisp_value proc, const char *name);
// Whether FD is a datagram socket with a peer address.
bool datagram_fd_p (int fd);
// Receive one datagram of at most SIZE bytes on FD into BUF, its sender
// becoming FD's peer: the count, or -1 with errno.
ptrdiff_t receive_datagram (int fd, char *buf, ptrdiff_t size);
// Send SIZE bytes at BUF to FD's peer: the count, or -1 with errno.
ptrdiff_t send_datagram (int fd, const char *buf, ptrdiff_t size);
// FD closes: its datagram peer goes.
void forget_datagram_address (int fd);
// FD's datagram peer in Lisp form, nil when FD has none.
lisp_value datagram_address_of (int fd);
