// The process record and what the process files (process*.cpp) share:
// the list of live processes, the status ticks, the descriptor tables and
// the per-descriptor coding records.
#pragma once

#include <cstdint>
#include <sys/types.h>

#include "coding_systems/coding.h"
#include "lisp_objects/lisp.h"
#include "os_services/process.h"
#include "os_services/process_child.h"

// How far setting up a TLS session has come; it only moves forward during
// one boot, and freeing the session drops it back to `callbacks'.
enum class tls_init_stage : int
{
  empty,
  credentials_allocated,
  files_loaded,
  callbacks,
  session_initialised,
  priority_set,
  credentials_set,
  transport_set,
  handshake_tried,   // an attempt has not (yet) succeeded
  ready,             // record reads and writes are allowed
};
// The bit of `tls_extra_peer_verification' for a certificate that does not
// match the host name.
constexpr unsigned tls_host_mismatch_bit = 1u << 2;

// A process (pseudovector type process): the Lisp slots up to `pid', then
// native fields.  The collector traces the Lisp slots.
struct lisp_process
{
  vectorlike_header header;
  lisp_value tty_name;             // the pseudo-terminal's file name, or nil
  lisp_value name;                 // unique among live processes
  lisp_value command;              // a child's (PROGRAM ARGS...); else t while stopped
  lisp_value filter;
  lisp_value sentinel;
  lisp_value log;
  lisp_value buffer;
  lisp_value childp;               // t for a child, else the contact plist
  lisp_value plist;
  lisp_value type;                 // real, network, serial or pipe
  lisp_value mark;
  lisp_value status;
  lisp_value decode_coding_system;
  lisp_value decoding_buf;         // undecoded bytes carried to the next read
  lisp_value encode_coding_system;
  lisp_value encoding_buf;
  lisp_value write_queue;          // ((STRING OFFSET . LENGTH) ...)
  lisp_value tls_cred_type;
  lisp_value tls_boot_parameters;
  lisp_value stderr_process;
  lisp_value thread;

  // ---- Native fields ----
  pid_t pid;                       // > 0 a child; 0 none; -1 failed; -2 a bare pty
  int infd, outfd;
  uint64_t bytes_read;
  int open_fds[6];
  int64_t tick, update_tick;
  int decoding_carryover;
  int read_output_delay;
  int child_slot;                  // in the live-child table, -1 when none
  ptrdiff_t read_max;
  int raw_status;
  unsigned adaptive_read_buffering : 2;
  bool read_output_skip : 1;
  bool kill_without_query : 1;
  bool pty_in : 1;
  bool pty_out : 1;
  bool inherit_coding_system_flag : 1;
  bool alive : 1;
  bool raw_status_new : 1;
  bool eof_seen : 1;               // the read end gave end of file
  bool nonblocking_client : 1;     // a network client made with :nowait
  bool is_server : 1;              // a listening socket
  int backlog, port, socket_type;  // of a network process

  // ---- TLS (gnutls.cpp) ----
  tls_init_stage tls_stage;
  struct gnutls_session_int *tls_session;
  struct gnutls_certificate_credentials_st *tls_x509_credentials;
  struct gnutls_anon_client_credentials_st *tls_anon_credentials;
  struct gnutls_x509_crt_int **tls_certificates;  // the peer's chain, imported
  int tls_certificate_count;
  unsigned tls_peer_verification;        // GnuTLS's verification status bits
  unsigned tls_extra_peer_verification;  // tls_host_mismatch_bit
  int tls_log_level;
  int tls_handshakes_tried;
  bool uses_tls : 1;
  bool tls_complete_negotiation : 1;   // finish the handshake before going on
};

inline bool PROCESSP (lisp_value x) { return PSEUDOVECTORP (x, PVEC_PROCESS); }
inline lisp_process *XPROCESS (lisp_value x) { return XPSEUDO<lisp_process, PVEC_PROCESS> (x); }
inline lisp_value make_process_value (lisp_process *p)
{
  return make_lisp_ptr (p, Lisp_Vectorlike);
}
inline void CHECK_PROCESS (lisp_value x) { CHECK_TYPE (PROCESSP (x), Qprocessp, x); }

// A child process (as against a connection, serial port or pipe).
inline bool process_is_child (const lisp_process *p) { return EQ (p->type, Qreal); }

// ---- Shared state (process.cpp) ----

extern lisp_value Vprocess_alist;
// Incremented at every status change; update_tick is its value at the
// last report.
extern int64_t process_tick, update_tick;
// For each descriptor, the process reading it, or nil.
lisp_value chan_process_of (int fd);
void set_chan_process (int fd, lisp_value proc);

// Count a status change of P.
void note_status_change (lisp_process *p);
// Move statuses the SIGCHLD handler collected into their processes.
void sync_child_statuses (void);
// Decode P's raw status into its status when one is pending.
void update_status (lisp_process *p);
// The sentinel message of P's status.
lisp_value status_message (lisp_process *p);
// Report every status change: read remaining output, run sentinels, drop
// ended processes.  DELETING is the process being deleted or nil; the
// largest read of WAIT_PROC's (or any, when nil) output, or -1.
int status_notify (lisp_value deleting, lisp_value wait_proc);
// The string value of KEY in the creation arguments CONTACT, which must
// be there.
lisp_value get_required_string_keyword_param (lisp_value contact, lisp_value key);
// Take into the new pipe, serial or network process P its creation
// arguments CONTACT and BUFFER: the plist, the sentinel and filter (the
// defaults for nil), `:noquery' and `:stop'.
void take_contact (lisp_process *p, lisp_value contact, lisp_value buffer);
// Choose the coding systems of the new process P from `:coding' in
// CONTACT, else `coding-system-for-read' and `-write', else none for
// unibyte text, else the pair that OPERATION (when given) returns, else
// `default-process-coding-system'.  Whether CONTACT gave `:coding'.
bool choose_process_coding (lisp_process *p, lisp_value contact,
                            lisp_value (*operation) (lisp_process *, void *) = nullptr,
                            void *data = nullptr);
// A new process named after NAME, unique, in the process list.
lisp_value make_process (lisp_value name);
void remove_process (lisp_value proc);
// Resolve NAME (a process, name, buffer or nil) to a process.
lisp_value get_process (lisp_value name);
void update_process_mark (lisp_process *p);
// Watch P's child for changes of state (P has its pid); its slot or -1.
int register_child_process (lisp_value proc);
// Kill P's child and its group, leaving its reaping to the deleted-pid
// table; TEMPFILE is deleted then (nil: none).
void record_kill_process (lisp_process *p, lisp_value tempfile);

// ---- The registry and the wait loop (process_wait.cpp) ----

// Register FD as a process input descriptor; remove it from reading.
void add_process_read_fd (int fd);
void delete_read_fd (int fd);
// A non-blocking connect on FD is in progress: wait for it to be writable.
void add_connecting_fd (int fd);
bool fd_connecting_p (int fd);
void recompute_max_desc (void);
// Set the owning thread (nil: none) of FD's registry entry.
void set_fd_owner_thread (int fd, lisp_value thread);
void child_signal_read (int fd, void *data);
extern int process_output_delay_count;
extern bool process_output_skip;

// ---- Reading and writing (process_io.cpp) ----

// Read one chunk of FD into P's filter or buffer: the count handed on, 0
// at end of file, -1 with errno.
ptrdiff_t read_process_output (lisp_value proc, int fd);
void exec_sentinel (lisp_value proc, lisp_value message);
void send_process (lisp_value proc, const char *buf, ptrdiff_t len, lisp_value object);
void deactivate_process (lisp_value proc);
// Close the descriptor in slot SLOT of P's open_fds, if any: the one way
// the record gives up a descriptor it owns.  Its output channel, when
// that was the one, is none now.
void close_process_fd (lisp_process *p, int slot);
// The coding records of descriptor FD, allocated on first use.
coding_system *proc_decode_coding (int fd);
coding_system *proc_encode_coding (int fd);
void setup_process_coding_systems (lisp_value proc);

// ---- Signals (process_signal.cpp) ----

void process_send_signal (lisp_value process, int signo, lisp_value current_group,
                          bool nomsg);

// The cap on descriptors the per-descriptor tables hold.
constexpr int MAXDESC = FD_SETSIZE_LIMIT;
