// Process objects: the list of live processes, naming, status values and
// their report to sentinels, deleting a process, and the primitives that
// read and set a process's attributes.

#include "os_services/process_record.h"

#include <cerrno>
#include <csignal>
#include <algorithm>
#include <cstring>
#include <sys/wait.h>

#include "buffers/buffer.h"
#include "redisplay_output/messages.h"
#include "redisplay_output/redisplay.h"
#include "buffers/textprop.h"
#include "lisp_objects/pdumper.h"
#include "lisp_objects/startup_state.h"
#include "lisp_eval/thread.h"
#include "lisp_library/fns.h"
#include "os_services/callproc.h"
#include "os_services/process_net.h"
#include "os_services/sysdep.h"

lisp_value Vprocess_alist;
int64_t process_tick, update_tick;
bool inhibit_sentinels;

// ---- The descriptor-to-process table ----

// A Lisp vector of MAXDESC entries, made at start-up; the collector sees
// it through staticpro.
static lisp_value chan_process;
// The processes of children that may still change state, by their slot in
// the live-child table; likewise.
static lisp_value live_child_processes;

// Made on first use: start-up runs before the Lisp world exists.
static void
ensure_process_tables (void)
{
  if (!VECTORP (chan_process))
    chan_process = make_vector (MAXDESC, Qnil);
  if (!VECTORP (live_child_processes))
    live_child_processes = make_vector (MAXDESC, Qnil);
}

lisp_value
chan_process_of (int fd)
{
  return fd >= 0 && fd < MAXDESC && VECTORP (chan_process) ? AREF (chan_process, fd) : Qnil;
}

void
set_chan_process (int fd, lisp_value proc)
{
  eassert (fd >= 0 && fd < MAXDESC);
  ensure_process_tables ();
  ASET (chan_process, fd, proc);
}

// ---- Status ----

void
note_status_change (lisp_process *p)
{
  p->tick = ++process_tick;
}

int
register_child_process (lisp_value proc)
{
  lisp_process *p = XPROCESS (proc);
  ensure_process_tables ();
  int slot = register_live_child (p->pid);
  if (slot >= 0)
    ASET (live_child_processes, slot, proc);
  p->child_slot = slot;
  return slot;
}

void
sync_child_statuses (void)
{
  int slot;
  int status;
  bool ended;
  while ((slot = take_live_child_status (&status, &ended)) >= 0)
    {
      lisp_value proc = AREF (live_child_processes, slot);
      if (ended)
        {
          ASET (live_child_processes, slot, Qnil);
          forget_live_child (slot);
        }
      if (!PROCESSP (proc))
        continue;
      lisp_process *p = XPROCESS (proc);
      if (ended)
        p->child_slot = -1;
      if (!p->alive)
        continue;
      p->raw_status = status;
      p->raw_status_new = true;
      note_status_change (p);
      if (ended)
        {
          p->alive = false;
          if (p->infd >= 0)
            delete_read_fd (p->infd);
        }
    }
}

void
update_status (lisp_process *p)
{
  int st = p->raw_status;
  p->raw_status_new = false;
  if (WIFSTOPPED (st))
    p->status = WSTOPSIG (st) == SIGCONT ? Qrun : list2 (Qstop, make_fixnum (WSTOPSIG (st)));
  else if (WIFCONTINUED (st))
    p->status = Qrun;
  else if (WIFEXITED (st))
    p->status = list2 (Qexit, make_fixnum (WEXITSTATUS (st)));
  else if (WIFSIGNALED (st))
    p->status = Fcons (Qsignal, Fcons (make_fixnum (WTERMSIG (st)), WCOREDUMP (st) ? Qt : Qnil));
}

// Decode a raw status of P that the handler left, after collecting what
// it found.
static void
decode_pending_status (lisp_process *p)
{
  sync_child_statuses ();
  if (p->raw_status_new)
    update_status (p);
}

// The symbol of status STATUS.
static lisp_value
status_symbol (lisp_value status)
{
  return CONSP (status) ? XCAR (status) : status;
}

// The system's description of signal SIG, its first letter lowered.
static lisp_value
lowered_signal_description (int sig)
{
  lisp_value desc = signal_description (sig);
  if (SCHARS (desc) > 0)
    desc = concat2 (Fdowncase (Fsubstring (desc, make_fixnum (0), make_fixnum (1))),
                    Fsubstring (desc, make_fixnum (1), Qnil));
  return desc;
}

lisp_value
status_message (lisp_process *p)
{
  lisp_value status = p->status;
  lisp_value symbol = status_symbol (status);
  if (CONSP (status) && EQ (XCAR (status), Qconnect))
    symbol = Qconnect;
  lisp_value code = make_fixnum (0);
  bool coredump = false;
  if (CONSP (status) && CONSP (XCDR (status)))
    {
      code = XCAR (XCDR (status));
      coredump = !NILP (XCDR (XCDR (status)));
    }
  else if (CONSP (status) && !EQ (symbol, Qconnect))
    {
      // (signal NUMBER . t): a core was dumped.
      code = XCDR (status);
    }
  if (EQ (symbol, Qsignal) || EQ (symbol, Qstop))
    {
      if (CONSP (status) && CONSP (XCDR (status)))
        coredump = EQ (XCDR (XCDR (status)), Qt);
      lisp_value desc = lowered_signal_description (FIXNUMP (code) ? int (XFIXNUM (code)) : 0);
      return concat2 (desc, build_string (coredump ? " (core dumped)\n" : "\n"));
    }
  if (EQ (symbol, Qexit))
    {
      intmax_t n = FIXNUMP (code) ? XFIXNUM (code) : 0;
      if (EQ (p->type, Qnetwork))
        return build_string (n == 0 ? "deleted\n" : "connection broken by remote peer\n");
      if (n == 0)
        return build_string ("finished\n");
      char buf[80];
      snprintf (buf, sizeof buf, "exited abnormally with code %jd%s", n,
                coredump ? " (core dumped)\n" : "\n");
      return build_string (buf);
    }
  if (EQ (symbol, Qfailed))
    {
      lisp_value args[] = { build_string ("failed with code %s\n"), code };
      return Fformat (2, args);
    }
  return Fcopy_sequence (Fsymbol_name (symbol));
}

int
status_notify (lisp_value deleting, lisp_value wait_proc)
{
  int got = -1;
  sync_child_statuses ();
  update_tick = process_tick;
  for (lisp_value tail = Vprocess_alist; CONSP (tail); )
    {
      lisp_value proc = XCDR (XCAR (tail));
      tail = XCDR (tail);
      lisp_process *p = XPROCESS (proc);
      if (p->tick == p->update_tick)
        continue;
      p->update_tick = p->tick;
      // What the process wrote before it changed goes first.
      if (!EQ (p->filter, Qt) && !EQ (p->command, Qt) && !EQ (p->status, Qlisten)
          && !(CONSP (p->status) && EQ (XCAR (p->status), Qconnect)) && p->infd >= 0
          && !EQ (proc, deleting))
        {
          ptrdiff_t n;
          while (p->infd >= 0 && (n = read_process_output (proc, p->infd)) > 0)
            if (NILP (wait_proc) || EQ (proc, wait_proc))
              got = std::max<ptrdiff_t> (got, std::min<ptrdiff_t> (n, INT32_MAX));
        }
      if (p->raw_status_new)
        update_status (p);
      lisp_value msg = status_message (p);
      lisp_value symbol = status_symbol (p->status);
      if (EQ (symbol, Qsignal) || EQ (symbol, Qexit) || EQ (symbol, Qclosed))
        {
          if (delete_exited_processes)
            remove_process (proc);
          deactivate_process (proc);
        }
      p->update_tick = p->tick;
      exec_sentinel (proc, msg);
      if (BUFFERP (p->buffer))
        bset_update_mode_line (XBUFFER (p->buffer));
    }
  return got;
}

// ---- The process list ----

lisp_value
make_process (lisp_value name)
{
  auto *p = ALLOCATE_PSEUDOVECTOR (lisp_process, pid, PVEC_PROCESS);
  lisp_value *slots = &p->tty_name;
  for (lisp_value *s = slots; s <= &p->thread; s++)
    *s = Qnil;
  p->status = Qrun;
  p->mark = Fmake_marker ();
  p->thread = make_lisp_ptr (current_thread, Lisp_Vectorlike);
  p->infd = p->outfd = -1;
  for (int &fd : p->open_fds)
    fd = -1;
  p->child_slot = -1;
  intmax_t max = FIXNUMP (Vread_process_output_max) ? XFIXNUM (Vread_process_output_max) : 65536;
  p->read_max = std::clamp<intmax_t> (max, 1, INT32_MAX);
  p->filter = Qinternal_default_process_filter;
  p->sentinel = Qinternal_default_process_sentinel;
  p->decoding_buf = p->encoding_buf = empty_unibyte_string;

  // The first free name of NAME, NAME<1>, NAME<2>...
  lisp_value unique = name;
  for (intmax_t i = 1; !NILP (Fget_process (unique)); i++)
    {
      char suffix[32];
      snprintf (suffix, sizeof suffix, "<%jd>", i);
      unique = concat2 (name, build_string (suffix));
    }
  p->name = unique;
  lisp_value proc = make_process_value (p);
  Vprocess_alist = Fcons (Fcons (unique, proc), Vprocess_alist);
  return proc;
}

void
remove_process (lisp_value proc)
{
  Vprocess_alist = Fdelq (Frassq (proc, Vprocess_alist), Vprocess_alist);
  deactivate_process (proc);
}

lisp_value
get_process (lisp_value name)
{
  lisp_value obj;
  if (STRINGP (name))
    {
      obj = Fget_process (name);
      if (NILP (obj))
        obj = Fget_buffer (name);
      if (NILP (obj))
        error ("Process %s does not exist", SDATA (name));
    }
  else if (NILP (name))
    obj = Fcurrent_buffer ();
  else
    obj = name;
  if (BUFFERP (obj))
    {
      if (!BUFFER_LIVE_P (XBUFFER (obj)))
        error ("Attempt to get process for a dead buffer");
      lisp_value proc = Fget_buffer_process (obj);
      if (NILP (proc))
        error ("Buffer %s has no process", SDATA (BVAR (XBUFFER (obj), name)));
      return proc;
    }
  CHECK_PROCESS (obj);
  return obj;
}

void
update_process_mark (lisp_process *p)
{
  if (BUFFERP (p->buffer) && !EQ (Fmarker_buffer (p->mark), p->buffer))
    {
      buffer *b = XBUFFER (p->buffer);
      set_marker_both (p->mark, p->buffer, BUF_ZV (b), BUF_ZV_BYTE (b));
    }
}

DEFUN ("processp", Fprocessp, Sprocessp, 1, 1, 0,
       doc: /* Return t if OBJECT is a process.  */)
  (lisp_value object)
{
  return PROCESSP (object) ? Qt : Qnil;
}

DEFUN ("get-process", Fget_process, Sget_process, 1, 1, 0,
       doc: /* Return the process named NAME, or nil if there is none.  */)
  (lisp_value name)
{
  if (PROCESSP (name))
    return name;
  CHECK_STRING (name);
  return Fcdr (Fassoc (name, Vprocess_alist, Qnil));
}

DEFUN ("process-list", Fprocess_list, Sprocess_list, 0, 0, 0,
       doc: /* Return a list of all processes that are Tolva sub-processes.  */)
  (void)
{
  lisp_value list = Qnil;
  for (lisp_value tail = Vprocess_alist; CONSP (tail); tail = XCDR (tail))
    list = Fcons (XCDR (XCAR (tail)), list);
  return Fnreverse (list);
}

DEFUN ("get-buffer-process", Fget_buffer_process, Sget_buffer_process, 1, 1, 0,
       doc: /* Return the (or a) live process associated with BUFFER.
BUFFER can be a buffer or the name of one.  */)
  (lisp_value buffer)
{
  if (NILP (buffer))
    return Qnil;
  lisp_value buf = Fget_buffer (buffer);
  if (NILP (buf))
    return Qnil;
  for (lisp_value tail = Vprocess_alist; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value proc = XCDR (XCAR (tail));
      if (EQ (XPROCESS (proc)->buffer, buf))
        return proc;
    }
  return Qnil;
}

// ---- Deleting ----

DEFUN ("delete-process", Fdelete_process, Sdelete_process, 0, 1, "(list 'message)",
       doc: /* Delete PROCESS: kill it and forget about it immediately.
PROCESS may be a process, a buffer, the name of a process or buffer, or
nil, indicating the current buffer's process.  */)
  (lisp_value process)
{
  bool interactive = EQ (process, Qmessage);
  process = get_process (interactive ? Qnil : process);
  lisp_process *p = XPROCESS (process);
  p->raw_status_new = false;
  if (!process_is_child (p))
    {
      p->status = list2 (Qexit, make_fixnum (0));
      note_status_change (p);
      status_notify (process, Qnil);
      redisplay_preserve_echo_area (13);
    }
  else
    {
      if (p->alive)
        record_kill_process (p, Qnil);
      if (p->infd >= 0)
        {
          decode_pending_status (p);
          lisp_value symbol = status_symbol (p->status);
          if (!EQ (symbol, Qsignal) && !EQ (symbol, Qexit))
            p->status = list2 (Qsignal, make_fixnum (SIGKILL));
          note_status_change (p);
          status_notify (process, Qnil);
          redisplay_preserve_echo_area (13);
        }
    }
  remove_process (process);
  if (interactive)
    message1 ("Deleted process");
  return Qnil;
}

void
record_kill_process (lisp_process *p, lisp_value tempfile)
{
  sync_child_statuses ();
  sigset_t oldset;
  block_child_signal (&oldset);
  if (p->alive)
    {
      record_deleted_pid (p->pid, tempfile);
      p->alive = false;
      kill (-p->pid, SIGKILL);
    }
  unblock_child_signal (&oldset);
  // The table of live children forgets it: the deleted-pid table reaps it.
  if (p->child_slot >= 0)
    {
      ASET (live_child_processes, p->child_slot, Qnil);
      forget_live_child (p->child_slot);
      p->child_slot = -1;
    }
}

// ---- Attributes ----

DEFUN ("process-status", Fprocess_status, Sprocess_status, 1, 1, 0,
       doc: /* Return the status of PROCESS.
The returned value is one of the following symbols:
run  -- for a process that is running.
stop -- for a process stopped but continuable.
exit -- for a process that has exited.
signal -- for a process that has got a fatal signal.
open -- for a network stream connection that is open.
listen -- for a network stream server that is listening.
closed -- for a network stream connection that is closed.
connect -- when waiting for a non-blocking connection to complete.
failed -- when a non-blocking connection has failed.
nil -- if arg is a process name and no such process exists.
PROCESS may be a process, a buffer, the name of a process, or
nil, indicating the current buffer's process.  */)
  (lisp_value process)
{
  if (STRINGP (process))
    process = Fget_process (process);
  else
    process = get_process (process);
  if (NILP (process))
    return Qnil;
  lisp_process *p = XPROCESS (process);
  decode_pending_status (p);
  lisp_value status = status_symbol (p->status);
  if (!process_is_child (p))
    {
      if (EQ (status, Qexit))
        status = Qclosed;
      else if (EQ (p->command, Qt))
        status = Qstop;
      else if (EQ (status, Qrun))
        status = Qopen;
    }
  return status;
}

DEFUN ("process-exit-status", Fprocess_exit_status, Sprocess_exit_status, 1, 1, 0,
       doc: /* Return the exit status of PROCESS or the signal number that killed it.
If PROCESS has not yet exited or died, return 0.  */)
  (lisp_value process)
{
  CHECK_PROCESS (process);
  lisp_process *p = XPROCESS (process);
  decode_pending_status (p);
  if (CONSP (p->status))
    return CONSP (XCDR (p->status)) ? XCAR (XCDR (p->status)) : XCDR (p->status);
  return make_fixnum (0);
}

DEFUN ("process-id", Fprocess_id, Sprocess_id, 1, 1, 0,
       doc: /* Return the process id of PROCESS.
This is the pid of the external process which PROCESS uses or talks to,
an integer.  For a network, serial, and pipe connections, this value is nil.  */)
  (lisp_value process)
{
  CHECK_PROCESS (process);
  pid_t pid = XPROCESS (process)->pid;
  return pid ? make_fixnum (pid) : Qnil;
}

DEFUN ("process-name", Fprocess_name, Sprocess_name, 1, 1, 0,
       doc: /* Return the name of PROCESS, as a string.  */)
  (lisp_value process)
{
  CHECK_PROCESS (process);
  return XPROCESS (process)->name;
}

DEFUN ("process-command", Fprocess_command, Sprocess_command, 1, 1, 0,
       doc: /* Return the command that was executed to start PROCESS.  */)
  (lisp_value process)
{
  CHECK_PROCESS (process);
  return XPROCESS (process)->command;
}

DEFUN ("process-tty-name", Fprocess_tty_name, Sprocess_tty_name, 1, 2, 0,
       doc: /* Return the name of the terminal PROCESS uses, or nil if none.
If STREAM is `stdin', `stdout' or `stderr', the terminal of that stream.  */)
  (lisp_value process, lisp_value stream)
{
  CHECK_PROCESS (process);
  lisp_process *p = XPROCESS (process);
  if (NILP (stream))
    return p->tty_name;
  if (EQ (stream, Qstdin))
    return p->pty_in ? p->tty_name : Qnil;
  if (EQ (stream, Qstdout))
    return p->pty_out ? p->tty_name : Qnil;
  if (EQ (stream, Qstderr))
    return p->pty_out && NILP (p->stderr_process) ? p->tty_name : Qnil;
  signal_error ("Unknown stream", stream);
}

// Keep KEY of a connection's, serial port's or pipe's contact list in step.
static void
update_contact (lisp_process *p, lisp_value key, lisp_value value)
{
  if (!process_is_child (p))
    p->childp = plist_put (p->childp, key, value);
}

DEFUN ("set-process-buffer", Fset_process_buffer, Sset_process_buffer, 2, 2, 0,
       doc: /* Set buffer associated with PROCESS to BUFFER (a buffer, or nil).
Return BUFFER.  */)
  (lisp_value process, lisp_value buffer)
{
  CHECK_PROCESS (process);
  if (!NILP (buffer))
    CHECK_BUFFER (buffer);
  lisp_process *p = XPROCESS (process);
  if (!EQ (p->buffer, buffer))
    {
      p->buffer = buffer;
      update_process_mark (p);
    }
  update_contact (p, QCbuffer, buffer);
  setup_process_coding_systems (process);
  return buffer;
}

DEFUN ("process-buffer", Fprocess_buffer, Sprocess_buffer, 1, 1, 0,
       doc: /* Return the buffer PROCESS is associated with.  */)
  (lisp_value process)
{
  CHECK_PROCESS (process);
  return XPROCESS (process)->buffer;
}

DEFUN ("process-mark", Fprocess_mark, Sprocess_mark, 1, 1, 0,
       doc: /* Return the marker for the end of the last output from PROCESS.  */)
  (lisp_value process)
{
  CHECK_PROCESS (process);
  return XPROCESS (process)->mark;
}

DEFUN ("set-process-filter", Fset_process_filter, Sset_process_filter, 2, 2, 0,
       doc: /* Give PROCESS the filter function FILTER; nil means default.
A value of t means stop accepting output from the process.  */)
  (lisp_value process, lisp_value filter)
{
  CHECK_PROCESS (process);
  lisp_process *p = XPROCESS (process);
  if (NILP (filter))
    filter = Qinternal_default_process_filter;
  if (p->infd >= 0)
    {
      if (EQ (filter, Qt) && !EQ (p->status, Qlisten))
        delete_read_fd (p->infd);
      else if (EQ (p->filter, Qt) && !EQ (p->command, Qt) && !p->eof_seen)
        add_process_read_fd (p->infd);
    }
  p->filter = filter;
  update_contact (p, QCfilter, filter);
  setup_process_coding_systems (process);
  return filter;
}

DEFUN ("process-filter", Fprocess_filter, Sprocess_filter, 1, 1, 0,
       doc: /* Return the filter function of PROCESS.  */)
  (lisp_value process)
{
  CHECK_PROCESS (process);
  return XPROCESS (process)->filter;
}

DEFUN ("set-process-sentinel", Fset_process_sentinel, Sset_process_sentinel, 2, 2, 0,
       doc: /* Give PROCESS the sentinel SENTINEL; nil for default.  */)
  (lisp_value process, lisp_value sentinel)
{
  CHECK_PROCESS (process);
  lisp_process *p = XPROCESS (process);
  if (NILP (sentinel))
    sentinel = Qinternal_default_process_sentinel;
  p->sentinel = sentinel;
  update_contact (p, QCsentinel, sentinel);
  return sentinel;
}

DEFUN ("process-sentinel", Fprocess_sentinel, Sprocess_sentinel, 1, 1, 0,
       doc: /* Return the sentinel of PROCESS.  */)
  (lisp_value process)
{
  CHECK_PROCESS (process);
  return XPROCESS (process)->sentinel;
}

DEFUN ("set-process-thread", Fset_process_thread, Sset_process_thread, 2, 2, 0,
       doc: /* Set the locking thread of PROCESS to be THREAD.
If THREAD is nil, the process is unlocked.  */)
  (lisp_value process, lisp_value thread)
{
  CHECK_PROCESS (process);
  if (!NILP (thread))
    CHECK_TYPE (PSEUDOVECTORP (thread, PVEC_THREAD), Qthreadp, thread);
  lisp_process *p = XPROCESS (process);
  p->thread = thread;
  if (p->infd >= 0)
    set_fd_owner_thread (p->infd, thread);
  if (p->outfd >= 0)
    set_fd_owner_thread (p->outfd, thread);
  return thread;
}

DEFUN ("process-thread", Fprocess_thread, Sprocess_thread, 1, 1, 0,
       doc: /* Return the locking thread of PROCESS, or nil.  */)
  (lisp_value process)
{
  CHECK_PROCESS (process);
  return XPROCESS (process)->thread;
}

DEFUN ("set-process-inherit-coding-system-flag", Fset_process_inherit_coding_system_flag,
       Sset_process_inherit_coding_system_flag, 2, 2, 0,
       doc: /* Determine whether buffer of PROCESS will inherit coding-system.  */)
  (lisp_value process, lisp_value flag)
{
  CHECK_PROCESS (process);
  XPROCESS (process)->inherit_coding_system_flag = !NILP (flag);
  return flag;
}

DEFUN ("process-inherit-coding-system-flag", Fprocess_inherit_coding_system_flag,
       Sprocess_inherit_coding_system_flag, 1, 1, 0,
       doc: /* Return the value of inherit-coding-system flag for PROCESS.  */)
  (lisp_value process)
{
  CHECK_PROCESS (process);
  return XPROCESS (process)->inherit_coding_system_flag ? Qt : Qnil;
}

DEFUN ("set-process-query-on-exit-flag", Fset_process_query_on_exit_flag,
       Sset_process_query_on_exit_flag, 2, 2, 0,
       doc: /* Specify if query is needed for PROCESS when Tolva is exited.  */)
  (lisp_value process, lisp_value flag)
{
  CHECK_PROCESS (process);
  XPROCESS (process)->kill_without_query = NILP (flag);
  return flag;
}

DEFUN ("process-query-on-exit-flag", Fprocess_query_on_exit_flag,
       Sprocess_query_on_exit_flag, 1, 1, 0,
       doc: /* Return the current value of query-on-exit flag for PROCESS.  */)
  (lisp_value process)
{
  CHECK_PROCESS (process);
  return XPROCESS (process)->kill_without_query ? Qnil : Qt;
}

DEFUN ("process-contact", Fprocess_contact, Sprocess_contact, 1, 3, 0,
       doc: /* Return the contact info of PROCESS; t for a real child.
KEY t: the whole contact list; nil: (HOST SERVICE), (PORT SPEED) or t;
else the value of KEY.  */)
  (lisp_value process, lisp_value key, lisp_value no_block)
{
  CHECK_PROCESS (process);
  lisp_process *p = XPROCESS (process);
  if (EQ (p->type, Qnetwork))
    {
      if (p->infd < 0)
        {
          if (!NILP (no_block))
            return Qnil;
          wait_for_socket_fds (process, "process-contact");
        }
      // A datagram socket's peer is whoever sent last.
      lisp_value peer = datagram_address_of (p->infd);
      if (!NILP (peer) && (EQ (key, Qt) || EQ (key, QCremote)))
        p->childp = plist_put (p->childp, QCremote, peer);
    }
  if (process_is_child (p) || EQ (key, Qt))
    return p->childp;
  if (NILP (key))
    {
      if (EQ (p->type, Qnetwork))
        return list2 (plist_get (p->childp, QChost), plist_get (p->childp, QCservice));
      if (EQ (p->type, Qserial))
        return list2 (plist_get (p->childp, QCport), plist_get (p->childp, QCspeed));
      return Qt;
    }
  return plist_get (p->childp, key);
}

DEFUN ("process-plist", Fprocess_plist, Sprocess_plist, 1, 1, 0,
       doc: /* Return the plist of PROCESS.  */)
  (lisp_value process)
{
  CHECK_PROCESS (process);
  return XPROCESS (process)->plist;
}

DEFUN ("set-process-plist", Fset_process_plist, Sset_process_plist, 2, 2, 0,
       doc: /* Replace the plist of PROCESS with PLIST.  Return PLIST.  */)
  (lisp_value process, lisp_value plist)
{
  CHECK_PROCESS (process);
  CHECK_LIST (plist);
  XPROCESS (process)->plist = plist;
  return plist;
}

DEFUN ("process-type", Fprocess_type, Sprocess_type, 1, 1, 0,
       doc: /* Return the connection type of PROCESS: `real', `network', `serial' or `pipe'.  */)
  (lisp_value process)
{
  return XPROCESS (get_process (process))->type;
}

// ---- The default sentinel ----

DEFUN ("internal-default-process-sentinel", Finternal_default_process_sentinel,
       Sinternal_default_process_sentinel, 2, 2, 0,
       doc: /* Function used as default sentinel for processes.
This inserts a status message into the process's buffer, if there is one.  */)
  (lisp_value proc, lisp_value msg)
{
  CHECK_PROCESS (proc);
  CHECK_STRING (msg);
  lisp_process *p = XPROCESS (proc);
  lisp_value buf = p->buffer;
  if (EQ (status_symbol (p->status), Qrun) || !BUFFERP (buf) || !BUFFER_LIVE_P (XBUFFER (buf)))
    return Qnil;
  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_current_buffer ();
  Fset_buffer (buf);
  if (NILP (BVAR (current_buffer, enable_multibyte_characters))
      && !NILP (Vlocale_coding_system))
    msg = code_convert_string_norecord (msg, Vlocale_coding_system, true);
  ptrdiff_t opoint = PT ();
  lisp_value start = NILP (Fmarker_buffer (p->mark)) ? Fpoint_max () : Fmarker_position (p->mark);
  Fgoto_char (start);
  ptrdiff_t at = PT ();
  specbind (Qbuffer_read_only, Qnil);
  lisp_value pieces[] = { build_string ("\nProcess "), p->name, build_string (" "), msg };
  Finsert (4, pieces);
  ptrdiff_t inserted = PT () - at;
  Fset_marker (p->mark, Fpoint (), Qnil);
  Fgoto_char (make_fixnum (opoint >= at ? opoint + inserted : opoint));
  return unbind_to (count, Qnil);
}

// ---- Services for other subsystems ----

void
kill_buffer_processes (lisp_value buffer)
{
  for (lisp_value tail = Vprocess_alist; CONSP (tail); )
    {
      lisp_value proc = XCDR (XCAR (tail));
      tail = XCDR (tail);
      lisp_process *p = XPROCESS (proc);
      if (!NILP (buffer) && !EQ (p->buffer, buffer))
        continue;
      if (!process_is_child (p))
        Fdelete_process (proc);
      else if (p->infd >= 0)
        process_send_signal (proc, SIGHUP, Qnil, true);
    }
}

void
setup_buffer_process_coding (lisp_value buffer)
{
  lisp_value proc = Fget_buffer_process (buffer);
  if (!NILP (proc))
    setup_process_coding_systems (proc);
}

void
update_processes_for_thread_death (lisp_value thread)
{
  for (lisp_value tail = Vprocess_alist; CONSP (tail); tail = XCDR (tail))
    {
      lisp_process *p = XPROCESS (XCDR (XCAR (tail)));
      if (!EQ (p->thread, thread))
        continue;
      p->thread = Qnil;
      if (p->infd >= 0)
        set_fd_owner_thread (p->infd, Qnil);
      if (p->outfd >= 0)
        set_fd_owner_thread (p->outfd, Qnil);
    }
}

// ---- Registration ----

void
syms_of_process (void)
{
  staticpro (&Vprocess_alist);
  staticpro (&chan_process);
  staticpro (&live_child_processes);
  Vprocess_alist = Qnil;
  chan_process = Qnil;
  live_child_processes = Qnil;

  DEFSYM (Qprocessp, "processp");
  DEFSYM (Qprocess, "process");
  DEFSYM (Qprocess_name, "process-name");
  DEFSYM (Qrun, "run");
  DEFSYM (Qstop, "stop");
  DEFSYM (Qsignal, "signal");
  DEFSYM (Qexit, "exit");
  DEFSYM (Qopen, "open");
  DEFSYM (Qclosed, "closed");
  DEFSYM (Qlisten, "listen");
  DEFSYM (Qconnect, "connect");
  DEFSYM (Qfailed, "failed");
  DEFSYM (Qreal, "real");
  DEFSYM (Qnetwork, "network");
  DEFSYM (Qserial, "serial");
  DEFSYM (Qpipe, "pipe");
  DEFSYM (Qstdin, "stdin");
  DEFSYM (Qstdout, "stdout");
  DEFSYM (Qstderr, "stderr");
  DEFSYM (Qmessage, "message");
  DEFSYM (Qthreadp, "threadp");
  DEFSYM (Qbuffer_read_only, "buffer-read-only");
  DEFSYM (Qlocale_coding_system, "locale-coding-system");
  DEFSYM (QCbuffer, ":buffer");
  DEFSYM (QCfilter, ":filter");
  DEFSYM (QCsentinel, ":sentinel");
  DEFSYM (QChost, ":host");
  DEFSYM (QCservice, ":service");
  DEFSYM (QCport, ":port");
  DEFSYM (QCspeed, ":speed");
  DEFSYM (QCremote, ":remote");
  DEFSYM (Qinternal_default_process_filter, "internal-default-process-filter");
  DEFSYM (Qinternal_default_process_sentinel, "internal-default-process-sentinel");

  DEFVAR_BOOL ("delete-exited-processes", delete_exited_processes,
               doc: /* Non-nil means delete processes immediately when they exit.
A value of nil means don't delete them until `list-processes' is run.  */);
  delete_exited_processes = true;

  DEFVAR_LISP ("read-process-output-max", Vread_process_output_max,
               doc: /* Maximum number of bytes to read from subprocess in a single chunk.  */);
  Vread_process_output_max = make_fixnum (65536);

  defsubr (&Sprocessp);
  defsubr (&Sget_process);
  defsubr (&Sprocess_list);
  defsubr (&Sget_buffer_process);
  defsubr (&Sdelete_process);
  defsubr (&Sprocess_status);
  defsubr (&Sprocess_exit_status);
  defsubr (&Sprocess_id);
  defsubr (&Sprocess_name);
  defsubr (&Sprocess_command);
  defsubr (&Sprocess_tty_name);
  defsubr (&Sset_process_buffer);
  defsubr (&Sprocess_buffer);
  defsubr (&Sprocess_mark);
  defsubr (&Sset_process_filter);
  defsubr (&Sprocess_filter);
  defsubr (&Sset_process_sentinel);
  defsubr (&Sprocess_sentinel);
  defsubr (&Sset_process_thread);
  defsubr (&Sprocess_thread);
  defsubr (&Sset_process_inherit_coding_system_flag);
  defsubr (&Sprocess_inherit_coding_system_flag);
  defsubr (&Sset_process_query_on_exit_flag);
  defsubr (&Sprocess_query_on_exit_flag);
  defsubr (&Sprocess_contact);
  defsubr (&Sprocess_plist);
  defsubr (&Sset_process_plist);
  defsubr (&Sprocess_type);
  defsubr (&Sinternal_default_process_sentinel);
}
