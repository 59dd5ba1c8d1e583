// Starting processes: `make-process' runs a program on pipes or a
// pseudo-terminal (or only allocates a pseudo-terminal), and
// `make-pipe-process' makes a pipe that another party writes into.  The
// fork and exec belong to the spawner (callproc_spawn.cpp).

#include "os_services/process_record.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <termios.h>
#include <unistd.h>

#include "buffers/buffer.h"
#include "lisp_eval/lread_load.h"
#include "lisp_library/fns.h"
#include "os_services/callproc.h"
#include "os_services/fileio.h"
#include "os_services/sysdep.h"
#include "os_services/sysdep_io.h"
#include "portability/unique_fd.h"

// ---- Arguments ----

lisp_value
get_required_string_keyword_param (lisp_value contact, lisp_value key)
{
  lisp_value value = plist_get (contact, key);
  if (NILP (value))
    error ("Missing %s keyword parameter", SDATA (SYMBOL_NAME (key)));
  if (!STRINGP (value))
    error ("%s value not a string", SDATA (SYMBOL_NAME (key)));
  return value;
}

// The adaptive read buffering setting of `process-adaptive-read-buffering'.
static unsigned
adaptive_setting (void)
{
  return NILP (Vprocess_adaptive_read_buffering) ? 0
    : EQ (Vprocess_adaptive_read_buffering, Qt) ? 1 : 2;
}

// Whether connection type element TYPE asks for a pseudo-terminal.
static bool
pty_wanted (lisp_value type, lisp_value whole)
{
  if (NILP (type))
    return !NILP (Vprocess_connection_type);
  if (EQ (type, Qpty))
    return true;
  if (EQ (type, Qpipe))
    return false;
  // No system call failed: the error carries no system message.
  xsignal2 (Qfile_error, build_string ("Unknown connection type"), whole);
}

// Make DESCRIPTOR non-blocking.
static void
set_nonblocking (int fd)
{
  int flags = fcntl (fd, F_GETFL);
  if (flags >= 0)
    fcntl (fd, F_SETFL, flags | O_NONBLOCK);
}

// Refuse a descriptor beyond the tables: close them and signal.
static void
check_desc_range (int fd, const char *what)
{
  if (fd >= MAXDESC)
    report_file_errno (what, Qnil, EMFILE);
}

// Make INCHANNEL and OUTCHANNEL (pipe ends or a terminal's) the channels
// PROC reads and writes, neither blocking; one beyond the tables is
// refused.
static void
set_process_channels (lisp_value proc, int inchannel, int outchannel)
{
  check_desc_range (inchannel, "Creating pipe");
  check_desc_range (outchannel, "Creating pipe");
  set_nonblocking (inchannel);
  set_nonblocking (outchannel);
  set_chan_process (inchannel, proc);
  lisp_process *p = XPROCESS (proc);
  p->infd = inchannel;
  p->outfd = outchannel;
}

static void
start_process_unwind (lisp_value proc)
{
  lisp_process *p = XPROCESS (proc);
  if (p->pid <= 0 && p->pid != -2)
    remove_process (proc);
}

// ---- Pseudo-terminals ----

// A new pseudo-terminal's master descriptor, its terminal's name in
// NAME; none when none can be had.
static unique_fd
allocate_pty (std::string *name)
{
  unique_fd fd (posix_openpt (O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!fd && errno == EINVAL)
    fd.reset (posix_openpt (O_RDWR | O_NOCTTY));
  if (!fd)
    return fd;
  char buf[64];
  sigset_t oldset;
  block_child_signal (&oldset);
  bool ok = grantpt (fd.get ()) == 0 && unlockpt (fd.get ()) == 0
            && ptsname_r (fd.get (), buf, sizeof buf) == 0;
  unblock_child_signal (&oldset);
  if (ok)
    {
      fcntl (fd.get (), F_SETFD, FD_CLOEXEC);
      ok = faccessat (AT_FDCWD, buf, R_OK | W_OK, AT_EACCESS) == 0;
    }
  if (!ok)
    return unique_fd ();
  *name = buf;
  return fd;
}

// Put the terminal FD into the modes a child of ours expects: no echo,
// no newline translation on output, the usual special characters.
static void
child_setup_tty (int fd)
{
  struct termios s;
  if (tcgetattr (fd, &s) != 0)
    return;
  s.c_iflag &= ~(ISTRIP | ICRNL | INLCR | IGNCR);
  s.c_iflag |= IGNPAR;
  s.c_oflag &= ~(ONLCR | OCRNL | ONLRET);
  s.c_oflag |= OPOST;
  s.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOKE);
  s.c_lflag |= ISIG | ICANON;
  s.c_cflag = (s.c_cflag & ~CSIZE) | CS8;
  s.c_cc[VERASE] = 0177;
  s.c_cc[VKILL] = 025;
  s.c_cc[VEOF] = 04;
  s.c_cc[VINTR] = 03;
  s.c_cc[VQUIT] = 034;
  s.c_cc[VSUSP] = 032;
  tcsetattr (fd, TCSANOW, &s);
}

// ---- Coding systems ----

// The decoding and encoding coding systems of a new process, from
// `:coding', the coding-system-for-* variables, and (for a program, when
// those say nothing) `find-operation-coding-system' or
// `default-process-coding-system'.
static void
choose_coding_systems (lisp_process *p, lisp_value contact, lisp_value program,
                       lisp_value buffer, lisp_value command)
{
  lisp_value coding = plist_get (contact, QCcoding);
  bool given = !NILP (Fplist_member (contact, QCcoding, Qnil));
  lisp_value operation = Qunbound;
  auto ask = [&] () {
    if (EQ (operation, Qunbound))
      {
        lisp_value args = Fcons (Qstart_process, Fcons (p->name, Fcons (buffer, command)));
        lisp_value call[] = { Qfind_operation_coding_system, args };
        operation = Fapply (2, call);
      }
    return operation;
  };
  // One of the two: HALF (the car decodes, the cdr encodes) of `:coding'
  // when it is given, else VARIABLE when it names one, else HALF of what
  // the operation or the default gives.
  auto choose = [&] (lisp_value (*half) (lisp_value), lisp_value variable) {
    if (given)
      return CONSP (coding) ? half (coding) : coding;
    if (!NILP (variable))
      return variable;
    lisp_value found = !NILP (program) ? ask () : Qnil;
    if (CONSP (found))
      return half (found);
    return CONSP (Vdefault_process_coding_system) ? half (Vdefault_process_coding_system) : Qnil;
  };
  p->decode_coding_system = choose (XCAR, Vcoding_system_for_read);
  p->encode_coding_system = choose (XCDR, Vcoding_system_for_write);
  p->decoding_buf = p->encoding_buf = empty_unibyte_string;
  p->inherit_coding_system_flag = !NILP (buffer) && inherit_process_coding_system;
}

// ---- make-process ----

// Start PROGRAM (found already) with the arguments of COMMAND for the
// new process PROC.
static void
create_process (lisp_value proc, lisp_value program, lisp_value command,
                lisp_value current_dir)
{
  lisp_process *p = XPROCESS (proc);

  // The argument vector, encoded for the system.
  exec_vector argv;
  lisp_value path = encode_file_name (remove_slash_colon (program));
  argv.push (std::string (SSDATA (path), SBYTES (path)));
  lisp_value arg_coding = Qunbound;
  for (lisp_value tail = CONSP (command) ? XCDR (command) : Qnil; CONSP (tail);
       tail = XCDR (tail))
    {
      lisp_value arg = XCAR (tail);
      CHECK_STRING (arg);
      if (STRING_MULTIBYTE (arg))
        {
          if (EQ (arg_coding, Qunbound))
            arg_coding = complement_process_encoding_system (p->encode_coding_system);
          arg = code_convert_string_norecord (arg, arg_coding, true);
        }
      argv.push (std::string (SSDATA (arg), SBYTES (arg)));
    }
  std::string cwd (SSDATA (current_dir), SBYTES (current_dir));
  exec_vector env;
  make_environment_block (current_dir, &env);

  child_signal_init ();

  std::string tty;
  unique_fd master, slave;
  if (p->pty_in || p->pty_out)
    {
      master = allocate_pty (&tty);
      if (master)
        {
          slave.reset (tolva_open (tty.c_str (), O_RDWR | O_NOCTTY, 0));
          if (!slave)
            report_file_error ("Opening pty", Qnil);
          child_setup_tty (slave.get ());
        }
    }
  // Without a terminal, pipes serve both ways.
  bool use_pty = bool (master);
  bool pty_in = use_pty && p->pty_in, pty_out = use_pty && p->pty_out;

  // Each descriptor sits in one slot of open_fds, so that deactivation
  // closes it once; the terminal's two sides go there once the pipes
  // exist.
  int child_in, child_out, inchannel, outchannel;
  if (pty_in)
    {
      child_in = slave.get ();
      outchannel = master.get ();
    }
  else
    {
      if (tolva_pipe (&p->open_fds[0]) != 0)
        report_file_error ("Creating pipe", Qnil);
      child_in = p->open_fds[0];
      outchannel = p->open_fds[1];
    }
  if (pty_out)
    {
      child_out = slave.get ();
      inchannel = master.get ();
    }
  else
    {
      int fds[2];
      if (tolva_pipe (fds) != 0)
        report_file_error ("Creating pipe", Qnil);
      p->open_fds[2] = fds[0];
      p->open_fds[3] = fds[1];
      inchannel = fds[0];
      child_out = fds[1];
    }
  if (use_pty)
    {
      p->open_fds[pty_in ? 0 : 3] = slave.release ();
      p->open_fds[pty_out ? 2 : 1] = master.release ();
    }
  int child_err = -1;
  lisp_process *errp = NILP (p->stderr_process) ? nullptr : XPROCESS (p->stderr_process);
  if (errp)
    {
      child_err = errp->open_fds[3];
      close_process_fd (errp, 0);
      close_process_fd (errp, 1);
    }
  set_process_channels (proc, inchannel, outchannel);
  p->pty_in = pty_in;
  p->pty_out = pty_out;
  p->status = Qrun;
  if (!EQ (p->command, Qt) && !EQ (p->filter, Qt))
    add_process_read_fd (inchannel);
  setup_process_coding_systems (proc);

  // The child-exit handler runs only once the process knows its child.
  sigset_t oldset;
  block_child_signal (&oldset);
  pid_t pid = -1;
  int err = tolva_spawn (&pid, child_in, child_out, child_err, argv.get (), env.get (),
                         cwd.c_str (), &oldset, use_pty ? tty.c_str () : nullptr);
  if (err == 0)
    {
      p->pid = pid;
      p->alive = true;
      register_child_process (proc);
    }
  unblock_child_signal (&oldset);
  if (err != 0)
    report_file_errno ("Doing vfork", Qnil, err);

  // The child's sides are the child's alone now.
  close_process_fd (p, 0);
  close_process_fd (p, 3);
  p->tty_name = use_pty ? build_string (tty.c_str ()) : Qnil;
  if (errp)
    close_process_fd (errp, 3);
}

// Allocate a pseudo-terminal alone for the new process PROC.
static void
create_pty (lisp_value proc)
{
  lisp_process *p = XPROCESS (proc);
  if (p->pty_in || p->pty_out)
    {
      std::string tty;
      unique_fd pty = allocate_pty (&tty);
      if (pty)
        {
          int master = p->open_fds[0] = pty.release ();
          check_desc_range (master, "Opening pty");
          int slave = tolva_open (tty.c_str (), O_RDWR | O_NOCTTY, 0);
          if (slave < 0)
            report_file_error ("Opening pty", Qnil);
          p->open_fds[1] = slave;
          child_setup_tty (slave);
          set_nonblocking (master);
          set_chan_process (master, proc);
          p->infd = p->outfd = master;
          p->pty_in = p->pty_out = true;
          p->status = Qrun;
          setup_process_coding_systems (proc);
          if (!EQ (p->filter, Qt))
            add_process_read_fd (master);
          p->tty_name = build_string (tty.c_str ());
        }
    }
  p->pid = -2;
}

DEFUN ("make-process", Fmake_process, Smake_process, 0, MANY, 0,
       doc: /* Create and return a new subprocess.
The arguments are a property list of keywords: :name NAME (required),
:buffer BUFFER, :command COMMAND (a list of the program and its
arguments; a nil program allocates only a pseudo-terminal), :coding
CODING, :noquery QUERY-FLAG, :stop STOPPED (must be nil),
:connection-type TYPE (`pty', `pipe', or a cons of these for input and
output), :filter FILTER, :sentinel SENTINEL, :stderr STDERR (a buffer or
a pipe process for the standard error), :file-handler FILE-HANDLER.
usage: (make-process &rest ARGS)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  if (nargs == 0)
    return Qnil;
  lisp_value contact = Flist (nargs, args);

  if (!NILP (plist_get (contact, QCfile_handler)))
    {
      lisp_value handler = Ffind_file_name_handler (BVAR (current_buffer, directory),
                                                    Qmake_process);
      if (!NILP (handler))
        {
          lisp_value call[] = { handler, Qmake_process, contact };
          return Fapply (3, call);
        }
    }

  lisp_value buffer = plist_get (contact, QCbuffer);
  if (!NILP (buffer))
    buffer = Fget_buffer_create (buffer, Qnil);
  lisp_value current_dir = get_current_directory (true);
  lisp_value name = get_required_string_keyword_param (contact, QCname);
  lisp_value command = plist_get (contact, QCcommand);
  lisp_value program = CONSP (command) ? XCAR (command) : Qnil;
  if (!NILP (program))
    CHECK_STRING (program);
  bool query_on_exit = NILP (plist_get (contact, QCnoquery));

  lisp_value stderrproc = Qnil;
  lisp_value xstderr = plist_get (contact, QCstderr);
  if (PROCESSP (xstderr))
    {
      if (!EQ (XPROCESS (xstderr)->type, Qpipe))
        error ("Process is not a pipe process");
      stderrproc = xstderr;
    }
  else if (!NILP (xstderr))
    {
      CHECK_STRING (program);
      lisp_value pipe_args[] = { QCname, concat2 (name, build_string (" stderr")), QCbuffer,
                                 Fget_buffer_create (xstderr, Qnil), QCnoquery,
                                 query_on_exit ? Qnil : Qt };
      stderrproc = Fmake_pipe_process (6, pipe_args);
    }

  lisp_value proc = make_process (name);
  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_protect (start_process_unwind, proc);
  lisp_process *p = XPROCESS (proc);
  p->childp = Qt;
  p->type = Qreal;
  p->buffer = buffer;
  lisp_value sentinel = plist_get (contact, QCsentinel);
  p->sentinel = NILP (sentinel) ? Qinternal_default_process_sentinel : sentinel;
  lisp_value filter = plist_get (contact, QCfilter);
  p->filter = NILP (filter) ? Qinternal_default_process_filter : filter;
  p->command = Fcopy_sequence (command);
  p->kill_without_query = !query_on_exit;
  lisp_value stop = plist_get (contact, QCstop);
  if (!NILP (stop))
    wrong_type_argument (Qnull, stop);
  lisp_value ctype = plist_get (contact, QCconnection_type);
  if (CONSP (ctype))
    {
      p->pty_in = pty_wanted (XCAR (ctype), ctype);
      p->pty_out = pty_wanted (XCDR (ctype), ctype);
    }
  else
    p->pty_in = p->pty_out = pty_wanted (ctype, ctype);
  p->stderr_process = stderrproc;
  p->adaptive_read_buffering = adaptive_setting ();
  update_process_mark (p);
  choose_coding_systems (p, contact, program, buffer, command);

  if (!NILP (program))
    {
      lisp_value found = program;
      if (SREF (program, 0) != '/')
        {
          if (openp (Vexec_path, program, Vexec_suffixes, &found, make_fixnum (X_OK), false,
                     false)
              < 0)
            report_file_errno ("Searching for program", program, ENOENT);
          found = Fexpand_file_name (found, Qnil);
        }
      else if (!NILP (Ffile_directory_p (program)))
        error ("Specified program for new process is a directory");
      create_process (proc, found, command, current_dir);
    }
  else
    create_pty (proc);
  return unbind_to (count, proc);
}

// ---- make-pipe-process ----

static void
remove_process_unless_done (lisp_value proc)
{
  if (!EQ (XPROCESS (proc)->type, Qpipe))
    remove_process (proc);
}

DEFUN ("make-pipe-process", Fmake_pipe_process, Smake_pipe_process, 0, MANY, 0,
       doc: /* Create and return a bidirectional pipe process.
The arguments are a property list of keywords: :name NAME (required),
:buffer BUFFER (default: a buffer named like the process), :coding
CODING, :noquery QUERY-FLAG, :stop STOPPED, :filter FILTER, :sentinel
SENTINEL, :plist PLIST.
usage: (make-pipe-process &rest ARGS)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  if (nargs == 0)
    return Qnil;
  lisp_value contact = Flist (nargs, args);
  lisp_value name = get_required_string_keyword_param (contact, QCname);
  lisp_value proc = make_process (name);
  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_protect (remove_process_unless_done, proc);
  lisp_process *p = XPROCESS (proc);

  if (tolva_pipe (&p->open_fds[0]) != 0 || tolva_pipe (&p->open_fds[2]) != 0)
    report_file_error ("Creating pipe", Qnil);
  int inchannel = p->open_fds[2];
  set_process_channels (proc, inchannel, p->open_fds[1]);

  lisp_value buffer = plist_get (contact, QCbuffer);
  if (NILP (buffer))
    buffer = p->name;
  take_contact (p, contact, Fget_buffer_create (buffer, Qnil));
  if (!EQ (p->command, Qt) && !EQ (p->filter, Qt))
    add_process_read_fd (inchannel);
  p->adaptive_read_buffering = adaptive_setting ();
  update_process_mark (p);
  choose_process_coding (p, contact);
  setup_process_coding_systems (proc);
  p->type = Qpipe;
  return unbind_to (count, proc);
}

// ---- What pipe, serial and network processes share ----

void
take_contact (lisp_process *p, lisp_value contact, lisp_value buffer)
{
  p->buffer = buffer;
  p->childp = contact;
  p->plist = Fcopy_sequence (plist_get (contact, QCplist));
  lisp_value sentinel = plist_get (contact, QCsentinel);
  p->sentinel = NILP (sentinel) ? Qinternal_default_process_sentinel : sentinel;
  lisp_value filter = plist_get (contact, QCfilter);
  p->filter = NILP (filter) ? Qinternal_default_process_filter : filter;
  p->kill_without_query = !NILP (plist_get (contact, QCnoquery));
  if (!NILP (plist_get (contact, QCstop)))
    p->command = Qt;
}

// Whether new text of BUFFER (nil: of a new buffer) is unibyte.
static bool
unibyte_buffer_p (lisp_value buffer)
{
  lisp_value multibyte = BUFFERP (buffer) ? BVAR (XBUFFER (buffer), enable_multibyte_characters)
                                          : BVAR (&buffer_defaults, enable_multibyte_characters);
  return NILP (multibyte);
}

bool
choose_process_coding (lisp_process *p, lisp_value contact,
                       lisp_value (*operation) (lisp_process *, void *), void *data)
{
  lisp_value coding = plist_get (contact, QCcoding);
  bool given = !NILP (Fplist_member (contact, QCcoding, Qnil));
  // The operation's pair, asked for at most once.
  lisp_value pair = Qunbound;
  auto ask = [&] () {
    if (EQ (pair, Qunbound))
      pair = operation ? operation (p, data) : Qnil;
    return pair;
  };
  lisp_value dec, enc;
  if (given)
    dec = CONSP (coding) ? XCAR (coding) : coding;
  else if (!NILP (Vcoding_system_for_read))
    dec = Vcoding_system_for_read;
  else if (unibyte_buffer_p (p->buffer))
    dec = Qnil;
  else if (CONSP (ask ()))
    dec = XCAR (pair);
  else
    dec = CONSP (Vdefault_process_coding_system) ? XCAR (Vdefault_process_coding_system) : Qnil;
  if (given)
    enc = CONSP (coding) ? XCDR (coding) : coding;
  else if (!NILP (Vcoding_system_for_write))
    enc = Vcoding_system_for_write;
  else if (NILP (BVAR (current_buffer, enable_multibyte_characters)))
    enc = Qnil;
  else if (CONSP (ask ()))
    enc = XCDR (pair);
  else
    enc = CONSP (Vdefault_process_coding_system) ? XCDR (Vdefault_process_coding_system) : Qnil;
  p->decode_coding_system = dec;
  p->encode_coding_system = enc;
  p->decoding_buf = p->encoding_buf = empty_unibyte_string;
  p->decoding_carryover = 0;
  return given;
}

// ---- Modules ----

int
open_channel_for_module (lisp_value process)
{
  CHECK_PROCESS (process);
  lisp_process *p = XPROCESS (process);
  CHECK_TYPE (EQ (p->type, Qpipe), Qpipe_process_p, process);
  int fd = p->open_fds[3] >= 0 ? fcntl (p->open_fds[3], F_DUPFD_CLOEXEC, 0) : -1;
  if (fd < 0)
    report_file_error ("Cannot duplicate file descriptor", Qnil);
  return fd;
}

void
syms_of_process_make (void)
{
  DEFSYM (QCname, ":name");
  DEFSYM (QCbuffer, ":buffer");
  DEFSYM (QCcommand, ":command");
  DEFSYM (QCcoding, ":coding");
  DEFSYM (QCnoquery, ":noquery");
  DEFSYM (QCstop, ":stop");
  DEFSYM (QCconnection_type, ":connection-type");
  DEFSYM (QCfilter, ":filter");
  DEFSYM (QCsentinel, ":sentinel");
  DEFSYM (QCstderr, ":stderr");
  DEFSYM (QCfile_handler, ":file-handler");
  DEFSYM (QCplist, ":plist");
  DEFSYM (Qpty, "pty");
  DEFSYM (Qpipe, "pipe");
  DEFSYM (Qnull, "null");
  DEFSYM (Qmake_process, "make-process");
  DEFSYM (Qstart_process, "start-process");
  DEFSYM (Qfind_operation_coding_system, "find-operation-coding-system");
  DEFSYM (Qpipe_process_p, "pipe-process-p");
  DEFSYM (Qfile_error, "file-error");

  DEFVAR_LISP ("process-connection-type", Vprocess_connection_type,
               doc: /* Control type of device used to communicate with subprocesses.
Values are nil to use a pipe, or t or `pty' to use a pty.  */);
  Vprocess_connection_type = Qt;

  DEFVAR_LISP ("process-adaptive-read-buffering", Vprocess_adaptive_read_buffering,
               doc: /* If non-nil, improve receive buffering by delaying after short reads.  */);
  Vprocess_adaptive_read_buffering = Qt;

  defsubr (&Smake_process);
  defsubr (&Smake_pipe_process);
}
