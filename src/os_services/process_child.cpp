// Children this process no longer waits for.  A synchronous child not
// waited for, or one killed by a quit, is recorded here; the SIGCHLD
// handler reaps it (so that it never lingers as a zombie), deletes the
// temporary file it was reading, and wakes a wait in progress through a
// self-pipe.

#include "os_services/process_child.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "os_services/fileio.h"
#include "os_services/process_net.h"
#include "os_services/process_record.h"
#include "os_services/sysdep.h"
#include "os_services/sysdep_io.h"
#include "portability/unique_fd.h"

// ---- The deleted-pid table ----
//
// Kept natively rather than as a Lisp list: the handler runs at any
// moment, even inside the collector, so it must neither read Lisp objects
// nor allocate.  Entries are added by whichever thread holds the global
// lock, with SIGCHLD blocked in itself, and walked by the handler on the
// main thread; a flag taken without waiting keeps the two apart (a walk
// that finds the table busy is repeated by the writer when it is done).

namespace {

struct deleted_pid
{
  pid_t pid;        // 0 once reaped
  char *file;       // an encoded file name to delete when reaped, or null
};

deleted_pid *deleted_pids;
int deleted_pid_count, deleted_pid_room;
std::atomic<bool> table_busy;
std::atomic<bool> walk_missed;
static_assert (std::atomic<bool>::is_always_lock_free, "the handler takes the flag");

} // namespace

int child_signal_read_fd = -1;
static int child_signal_write_fd = -1;

// The open-files soft limit the process started with, once it was
// changed.
static struct rlimit nofile_limit;
static bool nofile_limit_saved;

pid_t
child_status_changed (pid_t pid, int *status, int options)
{
  int st;
  pid_t r;
  while ((r = waitpid (pid, &st, WNOHANG | options)) < 0 && errno == EINTR)
    continue;
  if (r > 0 && status)
    *status = st;
  return r;
}

// Reap the recorded children that ended; true when any did.  Safe in a
// signal handler.
static bool
reap_deleted_pids (void)
{
  if (table_busy.exchange (true))
    {
      walk_missed = true;
      return false;
    }
  bool changed = false;
  for (int i = 0; i < deleted_pid_count; i++)
    {
      deleted_pid &e = deleted_pids[i];
      if (e.pid <= 0)
        continue;
      pid_t r = child_status_changed (e.pid, nullptr, 0);
      // An error means the child is no longer ours to wait for: it is
      // gone either way.
      if (r == 0)
        continue;
      if (e.file)
        unlink (e.file);
      e.pid = 0;
      changed = true;
    }
  table_busy = false;
  return changed;
}

static void
write_child_signal_byte (void)
{
  if (child_signal_write_fd >= 0)
    {
      char byte = 0;
      ssize_t ignored = write (child_signal_write_fd, &byte, 1);
      (void) ignored;
    }
}

void
record_deleted_pid (pid_t pid, lisp_value file)
{
  eassert (pid > 0);
  char *name = nullptr;
  if (STRINGP (file))
    {
      lisp_value encoded = encode_file_name (file);
      name = xstrdup (SSDATA (encoded));
    }
  sigset_t oldset;
  block_child_signal (&oldset);
  while (table_busy.exchange (true))
    continue;
  // Reaped entries go first, with the names they kept.
  int kept = 0;
  for (int i = 0; i < deleted_pid_count; i++)
    if (deleted_pids[i].pid > 0)
      deleted_pids[kept++] = deleted_pids[i];
    else
      xfree (deleted_pids[i].file);
  deleted_pid_count = kept;
  if (deleted_pid_count == deleted_pid_room)
    {
      ptrdiff_t room = deleted_pid_room;
      deleted_pids = static_cast<deleted_pid *> (xpalloc (deleted_pids, &room, 1, -1,
                                                          sizeof *deleted_pids));
      deleted_pid_room = int (room);
    }
  deleted_pids[deleted_pid_count++] = { pid, name };
  table_busy = false;
  // A child that ended before it was recorded, or while the table was
  // busy, is reaped now.
  walk_missed = false;
  if (reap_deleted_pids ())
    write_child_signal_byte ();
  unblock_child_signal (&oldset);
}

bool
deleted_pid_pending_p (pid_t pid)
{
  sigset_t oldset;
  block_child_signal (&oldset);
  while (table_busy.exchange (true))
    continue;
  bool found = false;
  for (int i = 0; i < deleted_pid_count; i++)
    if (deleted_pids[i].pid == pid)
      found = true;
  table_busy = false;
  unblock_child_signal (&oldset);
  return found;
}

// ---- Children of asynchronous processes ----
//
// A fixed table, so that the handler never sees it move: the main thread
// fills a slot before it publishes the pid, the handler writes only the
// status fields of slots with a pid, and a slot is given back only after
// its child ended (or was handed to the deleted-pid table).

namespace {

struct live_child
{
  std::atomic<pid_t> pid;          // 0 when the slot is free
  std::atomic<int> status;
  std::atomic<bool> fresh;         // a status not yet taken
  std::atomic<bool> ended;
};

live_child live_children[FD_SETSIZE_LIMIT];
// Slots below this may be in use.
std::atomic<int> live_child_top;
std::atomic<bool> live_child_changed;

} // namespace

int
register_live_child (pid_t pid)
{
  int top = live_child_top;
  for (int i = 0; i < FD_SETSIZE_LIMIT; i++)
    if (live_children[i].pid == 0)
      {
        live_child &c = live_children[i];
        c.fresh = false;
        c.ended = false;
        c.status = 0;
        c.pid = pid;
        if (i >= top)
          live_child_top = i + 1;
        return i;
      }
  return -1;
}

void
forget_live_child (int slot)
{
  live_children[slot].fresh = false;
  live_children[slot].pid = 0;
}

int
take_live_child_status (int *status, bool *ended)
{
  if (!live_child_changed.exchange (false))
    return -1;
  int top = live_child_top;
  for (int i = 0; i < top; i++)
    {
      live_child &c = live_children[i];
      if (c.pid != 0 && c.fresh.exchange (false))
        {
          *status = c.status;
          *ended = c.ended;
          // Others may be fresh too: look again next call.
          live_child_changed = true;
          return i;
        }
    }
  return -1;
}

// Collect the changes of the watched children; true when any changed.
// Safe in a signal handler.
static bool
reap_live_children (void)
{
  bool changed = false;
  int top = live_child_top;
  for (int i = 0; i < top; i++)
    {
      live_child &c = live_children[i];
      pid_t pid = c.pid;
      if (pid <= 0 || c.ended)
        continue;
      int st = 0;
      pid_t r = child_status_changed (pid, &st, WUNTRACED | WCONTINUED);
      if (r == 0)
        continue;
      if (r < 0)
        // No longer ours to wait for: count it as gone, killed.
        st = SIGKILL;
      c.status = st;
      if (r < 0 || WIFEXITED (st) || WIFSIGNALED (st))
        c.ended = true;
      c.fresh = true;
      changed = true;
    }
  if (changed)
    live_child_changed = true;
  return changed;
}

// ---- The SIGCHLD handler ----

static void
dummy_handler (int)
{
}

// The handler that was installed before ours, called after our work.
static void (*lib_child_handler) (int) = dummy_handler;

static void
handle_child_signal (int sig)
{
  bool changed = reap_deleted_pids ();
  if (reap_live_children ())
    changed = true;
  if (changed)
    write_child_signal_byte ();
  lib_child_handler (sig);
}

static void
deliver_child_signal (int sig)
{
  deliver_process_signal (sig, handle_child_signal);
}

void
catch_child_signal (void)
{
  struct sigaction action, old;
  tolva_sigaction_init (&action, deliver_child_signal);
  sigset_t oldset;
  block_child_signal (&oldset);
  sigaction (SIGCHLD, &action, &old);
  if (!(old.sa_flags & SA_SIGINFO))
    {
      if (old.sa_handler == SIG_DFL || old.sa_handler == SIG_IGN)
        lib_child_handler = dummy_handler;
      else if (old.sa_handler != deliver_child_signal)
        lib_child_handler = old.sa_handler;
    }
  unblock_child_signal (&oldset);
}

void
child_signal_init (void)
{
  if (child_signal_read_fd >= 0)
    return;
  int fds[2];
  if (tolva_pipe (fds) != 0)
    report_file_error ("Creating pipe for child signal", Qnil);
  unique_fd read_end (fds[0]), write_end (fds[1]);
  if (read_end.get () >= FD_SETSIZE_LIMIT)
    report_file_errno ("Creating pipe for child signal", Qnil, EMFILE);
  for (int fd : fds)
    if (fcntl (fd, F_SETFL, O_NONBLOCK) != 0)
      perror ("fcntl");
  child_signal_read_fd = read_end.release ();
  child_signal_write_fd = write_end.release ();
  add_non_keyboard_read_fd (child_signal_read_fd, child_signal_read, nullptr);
}

// ---- Waiting ----

bool
wait_for_termination (pid_t pid, int *status, bool interruptible)
{
  for (;;)
    {
      if (interruptible)
        maybe_quit ();
      if (waitpid (pid, status, 0) >= 0)
        return true;
      if (errno != EINTR)
        return false;
    }
}

// ---- The open-files limit ----

void
restore_nofile_limit (void)
{
  if (nofile_limit_saved)
    setrlimit (RLIMIT_NOFILE, &nofile_limit);
}

// Make the open-files soft limit SOFT, given the limits CURRENT; the
// limits the process started with are kept for its children.
static void
change_nofile_limit (const struct rlimit &current, rlim_t soft)
{
  struct rlimit changed = current;
  changed.rlim_cur = soft;
  if (soft == current.rlim_cur || setrlimit (RLIMIT_NOFILE, &changed) != 0)
    return;
  if (!nofile_limit_saved)
    {
      nofile_limit = current;
      nofile_limit_saved = true;
    }
}

void
use_all_nofile_limit (void)
{
  struct rlimit rlim;
  if (getrlimit (RLIMIT_NOFILE, &rlim) == 0)
    change_nofile_limit (rlim, std::min (rlim.rlim_max, rlim_t (FD_SETSIZE_LIMIT)));
}

void
init_process_tolva (int sockfd)
{
  // No other library installs a child handler here: ours comes first
  // and calls the one found, if any.
  catch_child_signal ();

  nofile_limit_saved = false;
  struct rlimit rlim;
  if (getrlimit (RLIMIT_NOFILE, &rlim) == 0 && rlim.rlim_cur > rlim_t (FD_SETSIZE_LIMIT))
    change_nofile_limit (rlim, FD_SETSIZE_LIMIT);
  init_external_socket (sockfd);
}
