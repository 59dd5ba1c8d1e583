// The descriptor registry and the one wait loop: every wait of a Lisp
// thread selects here on the process, keyboard and child-exit descriptors,
// reads process output into filters and buffers, and reports status
// changes to sentinels.  Also `accept-process-output' and `sleep-for'.

#include "os_services/process_record.h"
#include "os_services/process_net.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/select.h>
#include <unistd.h>

#include "command_loop/keyboard.h"
#include "lisp_eval/thread.h"
#include "macos_gui/nsterm_wait.h"
#include "redisplay_output/display.h"
#include "redisplay_output/messages.h"
#include "redisplay_output/redisplay.h"
#include "lisp_objects/pdumper.h"
#include "os_services/fileio.h"
#include "os_services/gnutls.h"
#include "os_services/sysdep.h"
#include "os_services/sysdep_io.h"
#include "portability/timespec.h"

// ---- The registry ----

enum : int
{
  FD_FOR_READ = 1,
  FD_FOR_WRITE = 2,
  FD_KEYBOARD = 4,
  FD_PROCESS = 8,
  FD_CONNECTING = 16,
};

namespace {

struct fd_callback_data
{
  fd_callback callback;
  void *data;
  int flags;                     // 0: the entry is free
  thread_state *owner_thread;    // only this thread may wait on it
  thread_state *waiting_thread;  // whose select sets hold it now
};

// A descriptor set of MAXDESC bits.  glibc's fd_set holds 1024, and its
// macros refuse larger descriptors; the kernel takes any size that covers
// the descriptors passed.
struct fd_bits
{
  static constexpr int word_bits = 8 * sizeof (unsigned long);
  unsigned long words[(MAXDESC + word_bits - 1) / word_bits];

  void zero (int max_fd)
  {
    memset (words, 0, ((max_fd + word_bits) / word_bits) * sizeof (unsigned long));
  }
  void set (int fd) { words[fd / word_bits] |= 1ul << (fd % word_bits); }
  void clear (int fd) { words[fd / word_bits] &= ~(1ul << (fd % word_bits)); }
  bool has (int fd) const { return words[fd / word_bits] >> (fd % word_bits) & 1; }
  fd_set *as_fd_set () { return reinterpret_cast<fd_set *> (words); }
};

} // namespace

static fd_callback_data fd_callback_info[MAXDESC];
// The highest descriptor in use, -1 when none.
static int max_desc = -1;
static int num_pending_connects;
static int last_read_channel = -1;
bool kbd_is_on_hold;
int process_output_delay_count;
bool process_output_skip;

static void
raise_max_desc (int fd)
{
  eassert (0 <= fd && fd < MAXDESC);
  max_desc = std::max (max_desc, fd);
}

void
recompute_max_desc (void)
{
  int fd = max_desc;
  while (fd >= 0 && fd_callback_info[fd].flags == 0)
    fd--;
  max_desc = fd;
}

void
add_read_fd (int fd, fd_callback callback, void *data)
{
  add_keyboard_wait_descriptor (fd);
  fd_callback_info[fd].callback = callback;
  fd_callback_info[fd].data = data;
}

void
add_keyboard_wait_descriptor (int fd)
{
  fd_callback_data &e = fd_callback_info[fd];
  e.flags = (e.flags & ~(FD_FOR_READ | FD_KEYBOARD | FD_PROCESS)) | FD_FOR_READ | FD_KEYBOARD;
  raise_max_desc (fd);
}

// Whether a keyboard descriptor that no callback reads has bytes (or an
// end) waiting: a wait that ended on it left them for the reader.
bool
keyboard_bytes_waiting (void)
{
  for (int fd = 0; fd <= max_desc; fd++)
    {
      const fd_callback_data &e = fd_callback_info[fd];
      if (!(e.flags & FD_KEYBOARD) || e.callback)
        continue;
      struct pollfd p = { fd, POLLIN, 0 };
      if (poll (&p, 1, 0) > 0)
        return true;
    }
  return false;
}

void
add_non_keyboard_read_fd (int fd, fd_callback callback, void *data)
{
  add_read_fd (fd, callback, data);
  fd_callback_data &e = fd_callback_info[fd];
  e.flags = (e.flags & ~(FD_FOR_READ | FD_KEYBOARD | FD_PROCESS)) | FD_FOR_READ;
}

void
add_process_read_fd (int fd)
{
  fd_callback_data &e = fd_callback_info[fd];
  e.flags = (e.flags & ~(FD_FOR_READ | FD_KEYBOARD)) | FD_FOR_READ | FD_PROCESS;
  raise_max_desc (fd);
}

static void
clear_read_flags (int fd)
{
  fd_callback_info[fd].flags &= ~(FD_FOR_READ | FD_KEYBOARD | FD_PROCESS);
  if (fd == max_desc)
    recompute_max_desc ();
}

void
delete_read_fd (int fd)
{
  clear_read_flags (fd);
  fd_callback_data &e = fd_callback_info[fd];
  if (e.flags == 0)
    {
      e.callback = nullptr;
      e.data = nullptr;
    }
}

void
delete_keyboard_wait_descriptor (int fd)
{
  clear_read_flags (fd);
}

void
add_write_fd (int fd, fd_callback callback, void *data)
{
  fd_callback_data &e = fd_callback_info[fd];
  e.callback = callback;
  e.data = data;
  e.flags |= FD_FOR_WRITE;
  raise_max_desc (fd);
}

void
delete_write_fd (int fd)
{
  fd_callback_data &e = fd_callback_info[fd];
  if (e.flags & FD_CONNECTING)
    {
      if (--num_pending_connects < 0)
        tolva_abort ();
    }
  e.flags &= ~(FD_FOR_WRITE | FD_CONNECTING);
  if (e.flags == 0)
    {
      e.callback = nullptr;
      e.data = nullptr;
      if (fd == max_desc)
        recompute_max_desc ();
    }
}

void
add_connecting_fd (int fd)
{
  fd_callback_data &e = fd_callback_info[fd];
  e.flags |= FD_FOR_WRITE | FD_CONNECTING;
  raise_max_desc (fd);
  num_pending_connects++;
}

bool
fd_connecting_p (int fd)
{
  return (fd_callback_info[fd].flags & FD_CONNECTING) != 0;
}

void
set_fd_owner_thread (int fd, lisp_value thread)
{
  fd_callback_info[fd].owner_thread = NILP (thread) ? nullptr : XTHREAD (thread);
}

void hold_keyboard_input (void) { kbd_is_on_hold = true; }
void unhold_keyboard_input (void) { kbd_is_on_hold = false; }

void
child_signal_read (int fd, void *)
{
  char buf[64];
  if (read (fd, buf, sizeof buf) < 0 && errno != EAGAIN && errno != EINTR)
    perror ("reading from child signal FD");
}

// Whether the current thread may wait on FD's entry.
static bool
usable_fd (const fd_callback_data &e)
{
  return ((e.owner_thread == nullptr || e.owner_thread == current_thread)
          && (e.waiting_thread == nullptr || e.waiting_thread == current_thread));
}

// Put FD into SET, claiming it for the current thread.
static void
claim_fd (fd_bits &set, int fd)
{
  set.set (fd);
  fd_callback_info[fd].waiting_thread = current_thread;
}

// ---- The wait loop ----

// The longest a delayed process waits to be read, 50 ms.
constexpr long READ_OUTPUT_DELAY_MAX = 50000000;

// Take out of RSET the descriptors of the processes whose reading is to be
// delayed once, among the first CHECK_DELAY processes with a delay; the
// nanoseconds to select for instead of TIMEOUT.
static long
skip_delayed_processes (fd_bits &rset, struct timespec timeout, int check_delay)
{
  long nsecs = timeout.tv_sec > 0 || timeout.tv_nsec > READ_OUTPUT_DELAY_MAX
    ? READ_OUTPUT_DELAY_MAX : timeout.tv_nsec;
  for (int fd = 0; fd <= max_desc && check_delay > 0; fd++)
    {
      lisp_value proc = chan_process_of (fd);
      if (!PROCESSP (proc) || XPROCESS (proc)->read_output_delay <= 0)
        continue;
      lisp_process *p = XPROCESS (proc);
      check_delay--;
      if (!p->read_output_skip)
        continue;
      rset.clear (fd);
      p->read_output_skip = false;
      nsecs = std::min<long> (nsecs, p->read_output_delay);
    }
  process_output_skip = false;
  return nsecs;
}

// A wait for keyboard input ends when there is input to read (or a quit
// to act on); the keyboard code knows.
static bool
input_pending_p (void)
{
  return keyboard_input_waiting_p ();
}

static void
wait_reading_process_output_unwind (int waiting)
{
  for (int fd = 0; fd <= max_desc; fd++)
    if (fd_callback_info[fd].waiting_thread == current_thread)
      fd_callback_info[fd].waiting_thread = nullptr;
  current_thread->m_waiting_for_input = waiting;
}

// The status of P is `run' or a connect in progress.
static bool
process_running_p (lisp_process *p)
{
  return EQ (p->status, Qrun) || (CONSP (p->status) && EQ (XCAR (p->status), Qconnect));
}

// Select on the sets with TIMEOUT while the global lock is released (with
// a GUI display open, the main thread runs its event loop meanwhile);
// termination signals are blocked until pselect opens the mask, so that
// one arriving before the wait ends it rather than being missed.
static int
select_with_signals (int nfds, fd_bits *rset, fd_bits *wset, struct timespec timeout, int *err)
{
  sigset_t oldset;
  block_termination_signals (&oldset);
  int n;
  if (pending_signals)
    {
      n = -1;
      *err = EINTR;
    }
  else
    {
      // SIGINT is among the signals just blocked.
      interrupt_signal_hold held;
      n = ns_select (nfds, rset ? rset->as_fd_set () : nullptr,
                     wset ? wset->as_fd_set () : nullptr, nullptr, &timeout, &oldset);
      *err = errno;
    }
  restore_signal_mask (&oldset);
  return n;
}

// Into TLS_SET, the descriptors of RSET whose TLS sessions hold decrypted
// data not read yet; their count.
static int
pending_tls_reads (const fd_bits &rset, fd_bits &tls_set)
{
  int count = 0;
  for (int fd = 0; fd <= max_desc; fd++)
    {
      if (!rset.has (fd))
        continue;
      lisp_value proc = chan_process_of (fd);
      if (!PROCESSP (proc))
        continue;
      lisp_process *p = XPROCESS (proc);
      if (p->uses_tls && p->tls_session && p->infd == fd
          && tolva_gnutls_record_check_pending (p->tls_session) > 0)
        {
          if (count++ == 0)
            tls_set.zero (max_desc);
          tls_set.set (fd);
        }
    }
  return count;
}

// Handle the result N of reading process PROC's descriptor FD.
static void
after_process_read (lisp_value proc, int fd, ptrdiff_t n, int err)
{
  lisp_process *p = XPROCESS (proc);
  if (n > 0 || (n < 0 && (err == EAGAIN || err == EWOULDBLOCK || err == EINTR)))
    return;
  if (n < 0 && err == EIO)
    {
      // A pseudo-terminal whose other side closed.
      delete_read_fd (fd);
      p->eof_seen = true;
      if (p->pid == -2)
        {
          note_status_change (p);
          p->status = Qfailed;
        }
      return;
    }
  if (n == 0 && process_is_child (p))
    {
      // End of file is final: a child that closed its output and lives on
      // must not keep the descriptor ready in every select.  Its exit
      // still comes by SIGCHLD.
      delete_read_fd (fd);
      p->eof_seen = true;
      return;
    }
  note_status_change (p);
  if (n == 0 && EQ (p->type, Qpipe))
    {
      deactivate_process (proc);
      if (EQ (p->status, Qrun))
        p->status = list2 (Qexit, make_fixnum (0));
      return;
    }
  deactivate_process (proc);
  if (p->raw_status_new)
    update_status (p);
  if (EQ (p->status, Qrun))
    p->status = list2 (Qexit, make_fixnum (256));
}

int
wait_reading_process_output (intmax_t time_limit, int nsecs, int read_kbd, bool do_display,
                             lisp_value wait_for_cell, lisp_value wait_proc,
                             int just_wait_proc)
{
  lisp_process *wp = NILP (wait_proc) ? nullptr : XPROCESS (wait_proc);
  uint64_t initial_bytes = wp ? wp->bytes_read : 0;
  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_protect_int (wait_reading_process_output_unwind,
                             current_thread->m_waiting_for_input);
  current_thread->m_waiting_for_input = read_kbd != 0;

  enum class wait_mode { minimum, timeout, forever } mode;
  struct timespec end_time = {};
  if (time_limit < 0 || nsecs < 0)
    mode = wait_mode::minimum;
  else if (time_limit == 0 && nsecs == 0)
    mode = wait_mode::forever;
  else
    {
      mode = wait_mode::timeout;
      time_t secs = time_limit > INT32_MAX * 1000LL ? time_t (INT32_MAX) * 1000 : time_t (time_limit);
      end_time = timespec_add (current_timespec (), make_timespec (secs, nsecs));
    }
  if (mode == wait_mode::forever && wp && !NILP (Vinhibit_quit)
      && !(CONSP (wp->status) && EQ (XCAR (wp->status), Qexit)))
    message1 ("Blocking call to accept-process-output with quit inhibited!!");

  int got_output = -1;
  bool read_in_call = false;
  // Per call: a filter run from here may wait again.
  fd_bits rset, wset;

  for (;;)
    {
      // 1. Quits and signals.
      if (read_kbd >= 0)
        maybe_quit ();
      else if (pending_signals)
        process_pending_signals ();

      if (!NILP (wait_for_cell) && !NILP (XCAR (wait_for_cell)))
        break;

      // This iteration's timeout.
      struct timespec timeout;
      if (mode == wait_mode::timeout)
        {
          struct timespec now = current_timespec ();
          if (timespec_cmp (now, end_time) >= 0)
            break;
          timeout = timespec_sub (end_time, now);
        }
      else if (mode == wait_mode::minimum)
        timeout = make_timespec (0, 0);
      else
        timeout = make_timespec (100000, 0);

      // Lisp timers, unless only one process's output is wanted; the wait
      // ends in time for the next one.
      if (just_wait_proc >= 0)
        {
          struct timespec next = timer_check ();
          if (next.tv_nsec >= 0 && mode != wait_mode::minimum
              && timespec_cmp (next, timeout) < 0)
            timeout = next;
        }

      if (read_kbd != 0 && input_pending_p ())
        break;

      // What the child-exit handler found becomes status changes.
      sync_child_statuses ();

      // Handshakes that non-blocking TLS clients still owe go on.
      bool tls_retry_pending = continue_tls_handshakes (wait_proc);

      // Status changes are reported once no output waits to be read
      // first.
      if (update_tick != process_tick)
        {
          int nfds = 0;
          if (!kbd_is_on_hold)
            {
              rset.zero (max_desc);
              wset.zero (max_desc);
              for (int fd = 0; fd <= max_desc; fd++)
                {
                  const fd_callback_data &e = fd_callback_info[fd];
                  if ((e.flags & FD_FOR_READ) && fd != child_signal_read_fd
                      && !(read_kbd == 0 && (e.flags & FD_KEYBOARD)) && usable_fd (e))
                    claim_fd (rset, fd);
                  // A connect that ends is a change to report first.
                  if ((e.flags & FD_FOR_WRITE) && usable_fd (e))
                    claim_fd (wset, fd);
                }
              struct timespec zero = make_timespec (0, 0);
              nfds = pselect (max_desc + 1, rset.as_fd_set (),
                              num_pending_connects > 0 ? wset.as_fd_set () : nullptr, nullptr,
                              &zero, nullptr);
            }
          if (nfds <= 0)
            {
              int notified = status_notify (Qnil, wait_proc);
              got_output = std::max (got_output, notified);
              if (do_display)
                redisplay_preserve_echo_area (13);
            }
          timeout = make_timespec (0, 0);
        }

      // 8. A process that stopped running: collect what it left, then
      // return.
      if (wp)
        {
          if (wp->raw_status_new)
            update_status (wp);
          if (!process_running_p (wp))
            {
              int fd = wp->infd;
              if (fd >= 0 && !EQ (wp->filter, Qt))
                {
                  for (intmax_t reads = 0; wp->infd >= 0; reads++)
                    {
                      if ((reads & 0xFFFF) == 0xFFFF)
                        maybe_quit ();
                      ptrdiff_t n = read_process_output (wait_proc, wp->infd);
                      if (n > 0)
                        {
                          got_output = int (std::max<ptrdiff_t> (got_output,
                                                                 std::min<ptrdiff_t> (n, INT_MAX)));
                          continue;
                        }
                      if (n < 0 && errno == EINTR)
                        continue;
                      break;
                    }
                }
              break;
            }
        }

      // 9. The sets.
      rset.zero (max_desc);
      bool with_write_set = false;
      int check_delay = 0;
      if (wp && just_wait_proc != 0)
        {
          if (wp->infd < 0 || wp->eof_seen)
            break;
          claim_fd (rset, wp->infd);
        }
      else
        {
          for (int fd = 0; fd <= max_desc; fd++)
            {
              const fd_callback_data &e = fd_callback_info[fd];
              if (!(e.flags & FD_FOR_READ) || !usable_fd (e))
                continue;
              if (!NILP (wait_for_cell) ? (e.flags & FD_PROCESS)
                  : (read_kbd == 0 && (e.flags & FD_KEYBOARD)))
                continue;
              if (kbd_is_on_hold && (e.flags & FD_KEYBOARD))
                continue;
              claim_fd (rset, fd);
            }
          if (NILP (wait_for_cell))
            {
              check_delay = wp ? 0 : process_output_delay_count;
              wset.zero (max_desc);
              for (int fd = 0; fd <= max_desc; fd++)
                {
                  const fd_callback_data &e = fd_callback_info[fd];
                  if ((e.flags & FD_FOR_WRITE) && usable_fd (e))
                    {
                      claim_fd (wset, fd);
                      with_write_set = true;
                    }
                }
            }
        }
      if (child_signal_read_fd >= 0)
        {
          rset.set (child_signal_read_fd);
          raise_max_desc (child_signal_read_fd);
        }

      // 10. Processes that keep sending small chunks are left out of this
      // select, so that their output gathers into fewer, larger reads.
      if (process_output_skip && check_delay > 0)
        timeout = make_timespec (0, skip_delayed_processes (rset, timeout, check_delay));

      if (tls_retry_pending && timespec_cmp (timeout, make_timespec (0, 100000000)) > 0)
        timeout = make_timespec (0, 100000000);
      // Data that a TLS session already decrypted is ready whether or not
      // its socket is.
      fd_bits tls_set;
      int tls_count = pending_tls_reads (rset, tls_set);
      if (tls_count > 0 && (!wp || (wp->infd >= 0 && tls_set.has (wp->infd))))
        timeout = make_timespec (0, 0);

      // A frame that changed size or was garbaged meanwhile (a
      // window-change signal ended the last select) is drawn again now,
      // not at the next key.
      if (do_display && !noninteractive_flag && visible_frame_garbaged_p ())
        redisplay_preserve_echo_area (9);

      // 11. Select, unless input already waits.
      int nfds;
      int select_errno = 0;
      bool no_avail = false;
      if (read_kbd != 0 && input_pending_p ())
        {
          nfds = 0;
          no_avail = true;
        }
      else
        {
          // Output already read: collect more briefly, then return.
          if (read_in_call && timespec_cmp (timeout, make_timespec (0, 10000000)) > 0)
            timeout = make_timespec (0, 10000000);
          if (read_kbd != 0)
            set_waiting_for_input (&timeout);
          nfds = select_with_signals (max_desc + 1, &rset, with_write_set ? &wset : nullptr,
                                      timeout, &select_errno);
          if (read_kbd != 0)
            {
              clear_waiting_for_input ();
              current_thread->m_waiting_for_input = true;
            }
          if (tls_count > 0 && (nfds == 0 || (nfds < 0 && select_errno == EINTR)))
            {
              rset = tls_set;
              nfds = tls_count;
            }
          else if (tls_count > 0 && nfds > 0)
            for (int fd = 0; fd <= max_desc; fd++)
              if (tls_set.has (fd))
                rset.set (fd);
        }
      // 12. A size the window-change signal recorded while we slept is
      // applied now, outside redisplay.  A batch run shows no frame, and
      // its initial frame's pending sizes stay as they were.
      if (!noninteractive_flag)
        do_pending_window_change (false);

      // 13. Nothing ready.
      if (nfds == 0)
        {
          if (mode == wait_mode::minimum)
            break;
          if (wp && wp->bytes_read != initial_bytes)
            break;
          if (read_in_call)
            break;
          if (mode == wait_mode::timeout && timespec_cmp (current_timespec (), end_time) >= 0)
            break;
        }
      // 14. A failed select.
      if (nfds < 0)
        {
          if (select_errno == EINTR)
            no_avail = true;
          else if (select_errno == EBADF)
            tolva_abort ();
          else
            report_file_errno ("Failed select", Qnil, select_errno);
        }

      // 15, 16. Keyboard input and the cell.
      if (read_kbd != 0 && input_pending_p ())
        break;
      if (!NILP (wait_for_cell) && !NILP (XCAR (wait_for_cell)))
        break;
      // 17. Input handling above may have run a resize request.
      if (!noninteractive_flag && (read_kbd != 0 || !NILP (wait_for_cell)))
        do_pending_window_change (false);
      if (no_avail || nfds <= 0)
        continue;
      if (read_kbd != 0)
        {
          // Ready keyboard input without a reader of its own ends the
          // wait: the caller reads it.
          bool keyboard_ready = false;
          for (int fd = 0; fd <= max_desc; fd++)
            {
              const fd_callback_data &e = fd_callback_info[fd];
              if ((e.flags & FD_KEYBOARD) && !e.callback && rset.has (fd))
                keyboard_ready = true;
            }
          if (keyboard_ready)
            break;
        }

      // 19. Callbacks.
      for (int fd = 0; fd <= max_desc; fd++)
        {
          fd_callback_data &e = fd_callback_info[fd];
          if (!e.callback)
            continue;
          if (((e.flags & FD_FOR_READ) && rset.has (fd))
              || ((e.flags & FD_FOR_WRITE) && with_write_set && wset.has (fd)))
            e.callback (fd, e.data);
        }

      // 20. Process descriptors, from the one after the last read, so that
      // a busy process does not starve the others.
      int first = process_prioritize_lower_fds ? 0 : last_read_channel + 1;
      int top = max_desc;
      for (int i = 0; i <= top; i++)
        {
          int fd = (first + i) % (top + 1);
          if (with_write_set && wset.has (fd) && (fd_callback_info[fd].flags & FD_CONNECTING))
            {
              // A non-blocking connect ended, well or not.
              delete_write_fd (fd);
              lisp_value proc = chan_process_of (fd);
              if (!NILP (proc))
                finish_nonblocking_connect (proc);
            }
          if (!rset.has (fd))
            continue;
          const fd_callback_data &e = fd_callback_info[fd];
          if (!(e.flags & FD_PROCESS) || (e.flags & FD_KEYBOARD))
            continue;
          lisp_value proc = chan_process_of (fd);
          if (NILP (proc))
            continue;
          if (EQ (XPROCESS (proc)->status, Qlisten))
            {
              server_accept_connection (proc, fd);
              continue;
            }
          errno = 0;
          ptrdiff_t n = read_process_output (proc, fd);
          int err = errno;
          if (n > 0)
            {
              if (!wp || XPROCESS (proc) == wp)
                got_output = int (std::max<ptrdiff_t> (got_output, std::min<ptrdiff_t> (n, INT_MAX)));
              if (XPROCESS (proc) == wp)
                mode = wait_mode::minimum;
              if (!wp || XPROCESS (proc) == wp)
                read_in_call = true;
              last_read_channel = fd;
              if (do_display)
                redisplay_preserve_echo_area (12);
              break;
            }
          if (n == 0 && got_output < 0 && (!wp || XPROCESS (proc) == wp))
            got_output = 0;
          after_process_read (proc, fd, n, err);
        }
    }

  unbind_to (count, Qnil);
  if (read_kbd >= 0)
    maybe_quit ();
  if (wp && wp->bytes_read != initial_bytes)
    return int (std::min<uint64_t> (wp->bytes_read - initial_bytes, INT_MAX));
  return got_output;
}

// ---- Lisp interface ----

DEFUN ("accept-process-output", Faccept_process_output, Saccept_process_output, 0, 4, 0,
       doc: /* Allow any pending output from subprocesses to be read by Tolva.
It is given to their filter functions.
Optional argument PROCESS means to return only after output is received
from PROCESS or PROCESS closes the connection.
Optional second argument SECONDS and third argument MILLISEC specify a
timeout; return after that much time even if there is no subprocess
output.  If SECONDS is a floating point number, it specifies a
fractional number of seconds to wait.
If optional fourth argument JUST-THIS-ONE is non-nil, accept output from
PROCESS only, suspending reading output from other processes.  If
JUST-THIS-ONE is an integer, don't run any timers either.
Return non-nil if we received any output from PROCESS (or from any
process, if PROCESS is nil) before the timeout expired or the
corresponding connection was closed.  */)
  (lisp_value process, lisp_value seconds, lisp_value millisec, lisp_value just_this_one)
{
  if (NILP (process))
    just_this_one = Qnil;
  else
    {
      CHECK_PROCESS (process);
      lisp_value thread = XPROCESS (process)->thread;
      if (!NILP (thread) && XTHREAD (thread) != current_thread)
        {
          lisp_value name = XTHREAD (thread)->name;
          error ("Attempt to accept output from process %s locked to thread %s",
                 SDATA (XPROCESS (process)->name),
                 SDATA (STRINGP (name) ? name : Fprin1_to_string (thread, Qt, Qnil)));
        }
    }
  if (!NILP (millisec))
    {
      CHECK_FIXNUM (millisec);
      double secs = 0;
      if (!NILP (seconds))
        {
          CHECK_FIXNUM (seconds);
          secs = double (XFIXNUM (seconds));
        }
      seconds = make_float (secs + XFIXNUM (millisec) / 1e3);
    }

  intmax_t secs;
  int nsecs;
  if (NILP (seconds))
    {
      secs = NILP (process) ? -1 : 0;
      nsecs = NILP (process) ? -1 : 0;
    }
  else if (FIXNUMP (seconds))
    {
      secs = XFIXNUM (seconds) > 0 ? XFIXNUM (seconds) : -1;
      nsecs = 0;
    }
  else if (FLOATP (seconds))
    {
      double d = XFLOAT_DATA (seconds);
      if (d > 0)
        {
          struct timespec t = dtotimespec (d);
          secs = t.tv_sec;
          nsecs = int (t.tv_nsec);
          if (secs == 0 && nsecs == 0)
            nsecs = 1;
        }
      else
        secs = -1, nsecs = 0;
    }
  else
    wrong_type_argument (Qnumberp, seconds);

  int just = NILP (just_this_one) ? 0 : FIXNUMP (just_this_one) ? -1 : 1;
  return wait_reading_process_output (secs, nsecs, 0, false, Qnil, process, just) > 0 ? Qt
                                                                                      : Qnil;
}

DEFUN ("waiting-for-user-input-p", Fwaiting_for_user_input_p, Swaiting_for_user_input_p,
       0, 0, 0,
       doc: /* Return non-nil if Tolva is waiting for input from the user.
This is intended for use by asynchronous process output filters and
sentinels.  */)
  (void)
{
  return current_thread->m_waiting_for_input ? Qt : Qnil;
}

DEFUN ("sleep-for", Fsleep_for, Ssleep_for, 1, 2, 0,
       doc: /* Pause, without updating display, for SECONDS seconds.
SECONDS may be a floating-point value, meaning that you can wait for a
fraction of a second.  Optional second arg MILLISECONDS specifies an
additional wait period, in milliseconds.  Process output arriving
meanwhile is read.  */)
  (lisp_value seconds, lisp_value milliseconds)
{
  double duration;
  if (FIXNUMP (seconds))
    duration = double (XFIXNUM (seconds));
  else if (FLOATP (seconds))
    duration = XFLOAT_DATA (seconds);
  else
    wrong_type_argument (Qnumberp, seconds);
  if (!NILP (milliseconds))
    {
      CHECK_FIXNUM (milliseconds);
      duration += XFIXNUM (milliseconds) / 1000.0;
    }
  if (!(duration > 0))
    return Qnil;
  // A wait too long to represent is as good as forever.
  struct timespec end = timespec_add (current_timespec (),
                                      dtotimespec (std::min (duration, 1e15)));
  for (;;)
    {
      struct timespec left = timespec_sub (end, current_timespec ());
      if (left.tv_sec < 0 || (left.tv_sec == 0 && left.tv_nsec == 0))
        break;
      wait_reading_process_output (left.tv_sec, int (left.tv_nsec), 0, false, Qnil, Qnil, 0);
    }
  return Qnil;
}

void
syms_of_process_wait (void)
{
  DEFVAR_BOOL ("process-prioritize-lower-fds", process_prioritize_lower_fds,
               doc: /* Whether to start checking for subprocess output from first file descriptor.
A nil value starts after the descriptor read last, so that a busy process
does not starve the others.  */);
  process_prioritize_lower_fds = false;

  defsubr (&Saccept_process_output);
  defsubr (&Swaiting_for_user_input_p);
  defsubr (&Ssleep_for);
}
