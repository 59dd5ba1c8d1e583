// Synchronous subprocesses: `call-process' and `call-process-region' run
// a program found on `exec-path', connect its input, output and error to
// files, a pipe or the null device, read its output into a buffer and
// wait for it.  Also the Lisp-level environment (`process-environment',
// `getenv-internal') and the variables of the program and data
// directories.

#include "os_services/callproc.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_set>
#include <utility>

#include "buffers/buffer.h"
#include "buffers/textprop.h"
#include "redisplay_output/messages.h"
#include "redisplay_output/redisplay.h"
#include "coding_systems/coding.h"
#include "lisp_eval/lread_load.h"
#include "lisp_eval/thread.h"
#include "lisp_objects/pdumper.h"
#include "lisp_objects/startup_state.h"
#include "os_services/fileio.h"
#include "os_services/fileio_rw.h"
#include "os_services/process_child.h"
#include "os_services/sysdep.h"
#include "os_services/sysdep_io.h"
#include "portability/unique_fd.h"
#include "paths.h"

// The one synchronous child being waited for, 0 when none.
static pid_t synch_process_pid;

// The descriptors one call owns until it ends: the child's output and
// error as opened for it, and our read end of the output pipe.
enum
{
  CALLPROC_STDOUT,
  CALLPROC_STDERR,
  CALLPROC_PIPEREAD,
  CALLPROC_FDS
};
static int callproc_fd[CALLPROC_FDS] = { -1, -1, -1 };

// Output is read in chunks that grow while it keeps coming.
constexpr ptrdiff_t CALLPROC_BUFFER_SIZE_MIN = 16384;
constexpr ptrdiff_t CALLPROC_BUFFER_SIZE_MAX = 65536;

// ---- Unwinding ----

static void
close_callproc_fd (int i)
{
  if (callproc_fd[i] >= 0)
    {
      tolva_close (callproc_fd[i]);
      callproc_fd[i] = -1;
    }
}

// The last resort of an unwinding call: close its descriptors and kill a
// child still running, with its whole group; the handler reaps it.
static void
call_process_kill (void)
{
  for (int i = 0; i < CALLPROC_FDS; i++)
    close_callproc_fd (i);
  if (synch_process_pid)
    {
      sigset_t oldset;
      block_child_signal (&oldset);
      record_deleted_pid (synch_process_pid, Qnil);
      kill (-synch_process_pid, SIGKILL);
      unblock_child_signal (&oldset);
      synch_process_pid = 0;
    }
}

// Make the caller's buffer current again; interrupt a child still
// running and wait for it (a second quit reaches call_process_kill).
static void
call_process_cleanup (lisp_value old_buffer)
{
  if (BUFFER_LIVE_P (XBUFFER (old_buffer)))
    set_buffer_internal (XBUFFER (old_buffer));
  if (!synch_process_pid)
    return;
  kill (-synch_process_pid, SIGINT);
  message1 ("Waiting for process to die...(type C-g again to kill it instantly)");
  bool waited = wait_for_termination (synch_process_pid, nullptr, true);
  synch_process_pid = 0;
  message1 (waited ? "Waiting for process to die...done"
                   : "Waiting for process to die...internal error");
}

static void
delete_temp_file (lisp_value name)
{
  lisp_value encoded = encode_file_name (name);
  unlink (SSDATA (encoded));
}

// ---- Argument and output coding ----

// The coding system for the program's arguments ARGS.  *OPERATION_RESULT
// gets what `find-operation-coding-system' gave when it was asked.
static lisp_value
argument_coding_system (ptrdiff_t nargs, lisp_value *args, lisp_value *operation_result,
                        bool *asked)
{
  lisp_value val = Vcoding_system_for_write;
  if (NILP (val))
    {
      bool multibyte = false;
      for (ptrdiff_t i = 4; i < nargs; i++)
        multibyte |= STRING_MULTIBYTE (args[i]);
      if (multibyte)
        {
          std::vector<lisp_value> v (nargs + 1);
          v[0] = Qcall_process;
          std::copy (args, args + nargs, v.begin () + 1);
          *operation_result = Ffind_operation_coding_system (nargs + 1, v.data ());
          *asked = true;
          val = CONSP (*operation_result) ? XCDR (*operation_result) : Qnil;
        }
      else
        val = Qraw_text;
    }
  val = complement_process_encoding_system (val);
  Fcheck_coding_system (val);
  if (NILP (AREF (coding_system_attrs (val), coding_attr_ascii_compat)))
    val = raw_text_coding_system (val);
  return val;
}

// The coding system that decodes the program's output.
static lisp_value
output_coding_system (ptrdiff_t nargs, lisp_value *args, lisp_value operation_result,
                      bool asked)
{
  lisp_value val = Vcoding_system_for_read;
  if (NILP (val))
    {
      if (!asked)
        {
          std::vector<lisp_value> v (nargs + 1);
          v[0] = Qcall_process;
          std::copy (args, args + nargs, v.begin () + 1);
          operation_result = Ffind_operation_coding_system (nargs + 1, v.data ());
        }
      if (CONSP (operation_result))
        val = XCAR (operation_result);
      else if (CONSP (Vdefault_process_coding_system))
        val = XCAR (Vdefault_process_coding_system);
    }
  Fcheck_coding_system (val);
  if (!BUF_MULTIBYTE_P (current_buffer))
    val = raw_text_coding_system (val);
  return val;
}

// ---- Reading the output ----

static void insert_output_from_gap (coding_system *coding, ptrdiff_t total);

// Output read into a buffer's gap and not yet made text.
struct pending_output
{
  buffer *b;
  coding_system *coding;
  ptrdiff_t total;
};

// A quit or error while output comes keeps what arrived so far: it
// becomes text as at the end of the output.
static void
keep_pending_output (void *arg)
{
  pending_output *p = static_cast<pending_output *> (arg);
  ptrdiff_t total = p->total;
  p->total = 0;
  if (total == 0 || !BUFFER_LIVE_P (p->b))
    return;
  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_current_buffer ();
  set_buffer_internal (p->b);
  p->coding->mode |= CODING_MODE_LAST_BLOCK;
  insert_output_from_gap (p->coding, total);
  unbind_to (count, Qnil);
}

// Read the pipe FD to its end into the gap at point, then decode the
// bytes there into text at point, leaving point after it.  A read error
// ends the output as the end of file does.  The bytes are no text until
// they are decoded, so that a split multibyte sequence or a coding system
// still to be detected sees all of them; a quit decodes what came so far.
static void
read_process_output_into_buffer (int fd, coding_system *coding, bool display)
{
  pending_output pending { current_buffer, coding, 0 };
  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_protect_ptr (keep_pending_output, &pending);
  ptrdiff_t bufsize = CALLPROC_BUFFER_SIZE_MIN;
  ptrdiff_t &total = pending.total;
  bool prepared = false;
  for (;;)
    {
      if (!prepared)
        {
          // The change hooks run before the first byte goes into the gap,
          // which they could move.  The first chunk waits in a native
          // buffer meanwhile.
          char first[CALLPROC_BUFFER_SIZE_MIN];
          ptrdiff_t n = tolva_read_quit (fd, first, sizeof first);
          if (n <= 0)
            break;
          prepare_to_modify_buffer (PT (), PT (), nullptr);
          prepared = true;
          if (GPT () != PT ())
            move_gap_both (PT (), PT_BYTE ());
          if (GAP_SIZE () <= CALLPROC_BUFFER_SIZE_MAX)
            make_gap (CALLPROC_BUFFER_SIZE_MAX - GAP_SIZE () + 1);
          memcpy (BUF_GPT_ADDR (current_buffer), first, n);
          total = n;
          continue;
        }
      if (GAP_SIZE () - total <= bufsize)
        {
          // make_gap anchors a 0 at the gap's start, which holds our first
          // byte.
          unsigned char saved = *BUF_GPT_ADDR (current_buffer);
          make_gap (std::max (GAP_SIZE () / 2, bufsize));
          *BUF_GPT_ADDR (current_buffer) = saved;
        }
      ptrdiff_t n = tolva_read_quit (fd, BUF_GPT_ADDR (current_buffer) + total, bufsize);
      if (n <= 0)
        break;
      total += n;
      if (bufsize < CALLPROC_BUFFER_SIZE_MAX && total > 32 * bufsize)
        bufsize = std::min (2 * bufsize, CALLPROC_BUFFER_SIZE_MAX);
      if (display)
        redisplay_preserve_echo_area (1);
    }
  ptrdiff_t nbytes = total;
  total = 0;
  unbind_to (count, Qnil);
  if (nbytes > 0)
    insert_output_from_gap (coding, nbytes);
  Vlast_coding_system_used = coding_id_name (coding->id);
  if (inherit_process_coding_system)
    call1 (Qafter_insert_file_set_buffer_file_coding_system, make_fixnum (nbytes));
}

// Decode the TOTAL bytes read into the gap into text at point, leaving
// point after it, and tell the change hooks.
static void
insert_output_from_gap (coding_system *coding, ptrdiff_t total)
{
  // Move the bytes to the gap's end, where the decoder takes them.
  unsigned char *gap = BUF_GPT_ADDR (current_buffer);
  memmove (gap + GAP_SIZE () - total, gap, total);
  ptrdiff_t opoint = PT (), opoint_byte = PT_BYTE ();
  ptrdiff_t inserted;
  specpdl_ref count = SPECPDL_INDEX ();
  specbind (Qinhibit_modification_hooks, Qt);
  if (coding->dst_multibyte || (coding->common_flags & (CODING_REQUIRE_DECODING_MASK
                                                         | CODING_REQUIRE_DETECTION_MASK)))
    {
      decode_coding_gap (coding, total);
      inserted = coding->produced_char;
    }
  else
    {
      invalidate_buffer_caches (current_buffer, opoint, opoint);
      insert_from_gap (total, total, true, false);
      inserted = total;
    }
  unbind_to (count, Qnil);
  // The text is there: point goes past it, then the hooks hear of it.
  ptrdiff_t end = std::min (opoint + inserted, Z ());
  if (PT () == opoint && PT_BYTE () == opoint_byte)
    set_point (end);
  signal_after_change (opoint, 0, inserted);
}

// ---- The common part ----

// A zeroed array of N values that the collector sees (the encoded
// arguments live only there), freed when the binding stack unwinds past
// this point.
static lisp_value *
lisp_array (ptrdiff_t n)
{
  lisp_value *v = static_cast<lisp_value *> (xzalloc (n * sizeof (lisp_value)));
  record_unwind_protect_array (v, n);
  return v;
}

// What a call-process-region hands to the common part: its temporary
// file and the unwind record that deletes it.
struct temp_file_record
{
  lisp_value name;
  specpdl_ref deletion;
};

lisp_value
signal_description (int sig)
{
  synchronize_system_messages_locale ();
  const char *text = sig > 0 && sig < NSIG ? strsignal (sig) : nullptr;
  lisp_value desc = build_unibyte_string (text ? text : "unknown");
  if (!NILP (Vlocale_coding_system))
    desc = code_convert_string_norecord (desc, Vlocale_coding_system, false);
  return desc;
}

// Run ARGS (PROGRAM INFILE DESTINATION DISPLAY ARGS...) with FILEFD as
// its input, closed once the child has it; TEMPFILE the temporary input
// file of call-process-region, or null.
static lisp_value
call_process (ptrdiff_t nargs, lisp_value *args, unique_fd filefd, temp_file_record *tempfile)
{
  specpdl_ref count = SPECPDL_INDEX ();

  if (synch_process_pid)
    error ("call-process invoked recursively");

  CHECK_STRING (args[0]);
  for (ptrdiff_t i = 4; i < nargs; i++)
    CHECK_STRING (args[i]);

  // The arguments, encoded for the system.
  lisp_value operation_result = Qnil;
  bool asked = false;
  if (nargs > 4)
    {
      lisp_value coding = argument_coding_system (nargs, args, &operation_result, &asked);
      for (ptrdiff_t i = 4; i < nargs; i++)
        if (STRING_MULTIBYTE (args[i]))
          args[i] = code_convert_string_norecord (args[i], coding, true);
    }

  // Where output and errors go.
  lisp_value buffer = nargs >= 3 ? args[2] : Qnil;
  lisp_value output_file = Qnil;
  lisp_value error_file = Qt;
  if (CONSP (buffer) && EQ (XCAR (buffer), QCfile))
    {
      lisp_value file = CONSP (XCDR (buffer)) ? XCAR (XCDR (buffer)) : XCDR (buffer);
      CHECK_STRING (file);
      output_file = Fexpand_file_name (file, current_buffer->directory);
      buffer = Qnil;
    }
  else if (CONSP (buffer))
    {
      if (CONSP (XCDR (buffer)))
        {
          lisp_value stderr_file = XCAR (XCDR (buffer));
          if (NILP (stderr_file) || EQ (stderr_file, Qt))
            error_file = stderr_file;
          else
            error_file = Fexpand_file_name (stderr_file, Qnil);
        }
      buffer = XCAR (buffer);
    }
  bool discard_output = false, no_wait = false;
  if (FIXNUMP (buffer) && XFIXNUM (buffer) == 0)
    {
      discard_output = no_wait = true;
      buffer = Qnil;
    }
  else if (NILP (buffer))
    discard_output = NILP (output_file);
  else if (EQ (buffer, Qt))
    buffer = Fcurrent_buffer ();
  else
    {
      lisp_value made = Fget_buffer_create (buffer, Qnil);
      if (NILP (made))
        wrong_type_argument (Qbufferp, buffer);
      buffer = made;
    }

  // The child's directory, and the files it writes, as the system names
  // them.  Made now: nothing below runs Lisp before the child starts.
  lisp_value current_dir = get_current_directory (true);
  std::string cwd (SSDATA (current_dir), SBYTES (current_dir));
  std::string error_name, output_name;
  if (STRINGP (error_file))
    {
      lisp_value e = encode_file_name (remove_slash_colon (error_file));
      error_name.assign (SSDATA (e), SBYTES (e));
    }
  if (STRINGP (output_file))
    {
      lisp_value e = encode_file_name (remove_slash_colon (output_file));
      output_name.assign (SSDATA (e), SBYTES (e));
    }

  lisp_value macro = find_symbol_value (Qexecuting_kbd_macro);
  bool display_p = ((NILP (macro) || EQ (macro, Qunbound)) && !noninteractive_flag
                    && nargs >= 4 && !NILP (args[3]));

  record_unwind_protect_void (call_process_kill);

  // The program, found with execute permission.
  lisp_value path;
  if (openp (Vexec_path, args[0], Vexec_suffixes, &path, make_fixnum (X_OK), false, false) < 0)
    report_file_error ("Searching for program", args[0]);
  path = encode_file_name (remove_slash_colon (path));
  exec_vector argv;
  argv.push (std::string (SSDATA (path), SBYTES (path)));
  for (ptrdiff_t i = 4; i < nargs; i++)
    argv.push (std::string (SSDATA (args[i]), SBYTES (args[i])));

  // Standard output.
  int fd_output;
  if (discard_output)
    {
      fd_output = tolva_open ("/dev/null", O_WRONLY, 0);
      if (fd_output < 0)
        report_file_error ("Opening null device", Qnil);
    }
  else if (STRINGP (output_file))
    {
      fd_output = tolva_open (output_name.c_str (), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      if (fd_output < 0)
        report_file_errno ("Opening process output file", output_file, errno);
    }
  else
    {
      int fds[2];
      if (tolva_pipe (fds) != 0)
        report_file_error ("Creating process pipe", Qnil);
      callproc_fd[CALLPROC_PIPEREAD] = fds[0];
      fd_output = fds[1];
    }
  callproc_fd[CALLPROC_STDOUT] = fd_output;

  // Standard error: a file, the null device, or where output goes.
  int fd_error = -1;
  if (STRINGP (error_file))
    {
      fd_error = tolva_open (error_name.c_str (), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      if (fd_error < 0)
        report_file_errno ("Cannot redirect stderr", error_file, errno);
    }
  else if (NILP (error_file) && !discard_output)
    {
      fd_error = tolva_open ("/dev/null", O_WRONLY, 0);
      if (fd_error < 0)
        report_file_errno ("Cannot redirect stderr", build_string ("/dev/null"), errno);
    }
  callproc_fd[CALLPROC_STDERR] = fd_error;

  exec_vector env;
  make_environment_block (current_dir, &env);

  record_unwind_protect (call_process_cleanup, Fcurrent_buffer ());
  child_signal_init ();

  sigset_t oldset;
  block_child_signal (&oldset);
  pid_t pid;
  int spawn_errno = tolva_spawn (&pid, filefd.get (), fd_output, fd_error, argv.get (),
                                 env.get (), cwd.c_str (), &oldset);
  if (spawn_errno == 0)
    synch_process_pid = pid;
  unblock_child_signal (&oldset);
  if (spawn_errno)
    report_file_errno ("Doing vfork", Qnil, spawn_errno);
  if (no_wait)
    {
      // The handler reaps the child and then deletes its input file
      // (recording it reaps a child that has ended already).
      record_deleted_pid (pid, tempfile ? tempfile->name : Qnil);
      if (tempfile)
        clear_unwind_protect (tempfile->deletion);
      synch_process_pid = 0;
    }

  // The child has its own copies now.
  close_callproc_fd (CALLPROC_STDOUT);
  close_callproc_fd (CALLPROC_STDERR);
  filefd.reset ();

  if (no_wait)
    return unbind_to (count, Qnil);

  if (BUFFERP (buffer))
    Fset_buffer (buffer);

  if (callproc_fd[CALLPROC_PIPEREAD] >= 0)
    {
      lisp_value coding_sym = output_coding_system (nargs, args, operation_result, asked);
      coding_system process_coding {};
      setup_coding_system (coding_sym, &process_coding);
      process_coding.dst_multibyte = BUF_MULTIBYTE_P (current_buffer);
      read_process_output_into_buffer (callproc_fd[CALLPROC_PIPEREAD], &process_coding,
                                       display_p);
    }

  int status;
  bool wait_ok = wait_for_termination (pid, &status,
                                       callproc_fd[CALLPROC_PIPEREAD] < 0);
  synch_process_pid = 0;
  unbind_to (count, Qnil);

  if (!wait_ok)
    return build_unibyte_string ("internal error");
  if (WIFSIGNALED (status))
    return signal_description (WTERMSIG (status));
  return make_fixnum (WEXITSTATUS (status));
}

DEFUN ("call-process", Fcall_process, Scall_process, 1, MANY, 0,
       doc: /* Call PROGRAM synchronously in separate process.
The remaining arguments are optional.

The program's input comes from file INFILE (nil means `null-device').
If INFILE is a relative path, it will be looked for relative to the
directory where the process is run (see below).  To make the input come
from a buffer, use `call-process-region' instead.

Third argument DESTINATION specifies how to handle program's output.
If DESTINATION is a buffer, or t that stands for the current buffer,
 it means insert output in that buffer before point.
If DESTINATION is nil, it means discard output; 0 means discard
 and don't wait for the program to terminate.
If DESTINATION is `(:file FILE)', where FILE is a file name string,
 it means that output should be written to that file (if the file
 already exists it is overwritten).
DESTINATION can also have the form (REAL-BUFFER STDERR-FILE); in that case,
 REAL-BUFFER says what to do with standard output, as above,
 while STDERR-FILE says what to do with standard error in the child.
 STDERR-FILE may be nil (discard standard error output),
 t (mix it with ordinary output), or a file name string.

Fourth arg DISPLAY non-nil means redisplay buffer as output is inserted.
Remaining arguments ARGS are strings passed as command arguments to PROGRAM.

The process runs in `default-directory' if that is local (as
determined by `unhandled-file-name-directory'), or "~" otherwise.

If PROGRAM is not an absolute file name, `call-process' will look for
PROGRAM in `exec-path' (which is a list of directories).

If executable PROGRAM can't be found as an executable, `call-process'
signals a Lisp error.  `call-process' reports errors in execution of
the program only through its return and output.

If DESTINATION is 0, `call-process' returns immediately with value nil.
Otherwise it waits for PROGRAM to terminate
and returns a numeric exit status or a signal description string.

usage: (call-process PROGRAM &optional INFILE DESTINATION DISPLAY &rest ARGS)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  specpdl_ref count = SPECPDL_INDEX ();
  lisp_value infile = nargs > 1 ? args[1] : Qnil;
  lisp_value encoded;
  if (!NILP (infile))
    {
      CHECK_STRING (infile);
      infile = Fexpand_file_name (infile, current_buffer->directory);
      encoded = encode_file_name (remove_slash_colon (infile));
    }
  else
    encoded = build_unibyte_string ("/dev/null");
  unique_fd filefd (tolva_open (SSDATA (encoded), O_RDONLY, 0));
  if (!filefd)
    report_file_error ("Opening process input file", NILP (infile) ? encoded : infile);
  // The arguments are changed in place (their encoding): work on a copy.
  lisp_value *v = lisp_array (nargs);
  std::copy (args, args + nargs, v);
  lisp_value val = call_process (nargs, v, std::move (filefd), nullptr);
  return unbind_to (count, val);
}

// ---- call-process-region ----

// Write START..END (or the string START) to a new temporary file and
// return its descriptor, rewound; *RECORD gets its name and the unwind
// record that deletes it.
static unique_fd
create_temp_file (ptrdiff_t nargs, lisp_value *args, temp_file_record *record)
{
  lisp_value dir = (STRINGP (Vtemporary_file_directory) ? Vtemporary_file_directory : Qnil);
  if (NILP (dir))
    {
      const char *tmpdir = getenv ("TMPDIR");
      dir = build_string (tmpdir ? tmpdir : "/tmp/");
    }
  lisp_value pattern = Fexpand_file_name (build_string ("tolvaXXXXXX"), dir);
  lisp_value encoded = encode_file_name (pattern);
  std::string name (SSDATA (encoded), SBYTES (encoded));
  unique_fd fd (mkostemp (name.data (), O_CLOEXEC));
  if (!fd)
    report_file_error ("Failed to open temporary file using pattern", pattern);
  record->name = decode_file_name (make_unibyte_string (name.data (), name.size ()));
  record->deletion = SPECPDL_INDEX ();
  record_unwind_protect (delete_temp_file, record->name);

  lisp_value start = args[0], end = args[1];
  lisp_value val = Vcoding_system_for_write;
  if (NILP (val))
    {
      if (BUF_MULTIBYTE_P (current_buffer))
        {
          std::vector<lisp_value> v (nargs + 1);
          v[0] = Qcall_process_region;
          std::copy (args, args + nargs, v.begin () + 1);
          lisp_value found = Ffind_operation_coding_system (nargs + 1, v.data ());
          val = CONSP (found) ? XCDR (found) : Qnil;
        }
      else
        val = Qraw_text;
    }
  val = complement_process_encoding_system (val);
  specpdl_ref count = SPECPDL_INDEX ();
  specbind (Qcoding_system_for_write, val);
  specbind (Qfile_name_handler_alist, Qnil);
  write_region (start, end, record->name, Qnil, Qlambda, Qnil, Qnil, fd.get ());
  unbind_to (count, Qnil);

  if (lseek (fd.get (), 0, SEEK_SET) < 0)
    report_file_error ("Setting file position", record->name);
  return fd;
}

DEFUN ("call-process-region", Fcall_process_region, Scall_process_region, 3, MANY, 0,
       doc: /* Send text from START to END to a synchronous process running PROGRAM.

START and END are normally buffer positions specifying the part of the
buffer to send to the process.
If START is nil, that means to use the entire buffer contents; END is
ignored.
If START is a string, then send that string to the process
instead of any buffer contents; END is ignored.
The remaining arguments are optional.
Delete the text if fourth arg DELETE is non-nil.

Insert output in BUFFER before point; t means current buffer; nil for
 BUFFER means discard it; 0 means discard and don't wait; and `(:file
 FILE)', where FILE is a file name string, means that it should be
 written to that file (if the file already exists it is overwritten).
BUFFER can be a string which is the name of a buffer.
BUFFER can also have the form (REAL-BUFFER STDERR-FILE); in that case,
REAL-BUFFER says what to do with standard output, as above,
while STDERR-FILE says what to do with standard error in the child.
STDERR-FILE may be nil (discard standard error output),
t (mix it with ordinary output), or a file name string.

Sixth arg DISPLAY non-nil means redisplay buffer as output is inserted.
Remaining args are passed to PROGRAM at startup as command args.

If BUFFER is 0, `call-process-region' returns immediately with value nil.
Otherwise it waits for PROGRAM to terminate
and returns a numeric exit status or a signal description string.

usage: (call-process-region START END PROGRAM &optional DELETE BUFFER DISPLAY &rest ARGS)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  specpdl_ref count = SPECPDL_INDEX ();
  lisp_value start = args[0], end = args[1];
  bool empty_input;
  if (STRINGP (start))
    empty_input = SCHARS (start) == 0;
  else if (NILP (start))
    empty_input = BEG == Z ();
  else
    {
      validate_region (&args[0], &args[1]);
      start = args[0];
      end = args[1];
      empty_input = XFIXNUM (start) == XFIXNUM (end);
    }

  temp_file_record tempfile { Qnil, count };
  unique_fd fd;
  if (!empty_input)
    fd = create_temp_file (nargs, args, &tempfile);
  else
    {
      fd.reset (tolva_open ("/dev/null", O_RDONLY, 0));
      if (!fd)
        report_file_error ("Opening null device", Qnil);
    }

  if (nargs > 3 && !NILP (args[3]))
    {
      if (NILP (start))
        {
          labeled_restrictions_remove_in_current_buffer ();
          Fwiden ();
          del_range (BEG, Z ());
        }
      else if (!STRINGP (start))
        Fdelete_region (start, end);
    }

  // PROGRAM INFILE BUFFER DISPLAY ARGS...
  ptrdiff_t n = std::max<ptrdiff_t> (nargs - 2, 4);
  lisp_value *v = lisp_array (n);
  v[0] = args[2];
  v[1] = empty_input ? Qnil : tempfile.name;
  v[2] = nargs > 4 ? args[4] : Qnil;
  v[3] = nargs > 5 ? args[5] : Qnil;
  std::copy (args + std::min<ptrdiff_t> (nargs, 6), args + nargs, v + 4);
  lisp_value val = call_process (n, v, std::move (fd), empty_input ? nullptr : &tempfile);
  return unbind_to (count, val);
}

// ---- The Lisp-level environment ----

// The value of NAME in the list ENV of NAME=VALUE strings: 1 with
// *VALUE and *VALUELEN set when the first entry for NAME gives one, 0
// when that entry unsets it, -1 when there is none.
static int
getenv_from_list (const char *name, ptrdiff_t namelen, lisp_value env, const char **value,
                  ptrdiff_t *valuelen)
{
  for (lisp_value tail = env; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value entry = XCAR (tail);
      if (!STRINGP (entry) || SBYTES (entry) < namelen
          || memcmp (SDATA (entry), name, namelen) != 0)
        continue;
      if (SBYTES (entry) == namelen)
        return 0;
      if (SREF (entry, namelen) == '=')
        {
          *value = SSDATA (entry) + namelen + 1;
          *valuelen = SBYTES (entry) - namelen - 1;
          return 1;
        }
    }
  return -1;
}

bool
getenv_internal (const char *name, ptrdiff_t namelen, const char **value,
                 ptrdiff_t *valuelen, lisp_value)
{
  int found = getenv_from_list (name, namelen, Vprocess_environment, value, valuelen);
  if (found >= 0)
    return found;
  // No frame has a `display' parameter yet: DISPLAY comes from the
  // environment the run inherited.
  if (namelen == 7 && memcmp (name, "DISPLAY", 7) == 0)
    return getenv_from_list (name, namelen, Vinitial_environment, value, valuelen) > 0;
  return false;
}

char *
egetenv_internal (const char *name, ptrdiff_t namelen)
{
  const char *value;
  ptrdiff_t valuelen;
  if (!getenv_internal (name, namelen, &value, &valuelen, Qnil))
    return nullptr;
  char *copy = static_cast<char *> (xmalloc (valuelen + 1));
  memcpy (copy, value, valuelen);
  copy[valuelen] = 0;
  return copy;
}

DEFUN ("getenv-internal", Fgetenv_internal, Sgetenv_internal, 1, 2, 0,
       doc: /* Get the value of environment variable VARIABLE.
VARIABLE should be a string.  Value is nil if VARIABLE is undefined in
the environment.  Otherwise, value is a string.

This function searches `process-environment' for VARIABLE.

If optional parameter ENV is a list, then search this list instead of
`process-environment', and return t when encountering a negative entry
\(an entry for a variable with no value).  */)
  (lisp_value variable, lisp_value env)
{
  CHECK_STRING (variable);
  const char *value;
  ptrdiff_t valuelen;
  if (CONSP (env))
    {
      int found = getenv_from_list (SSDATA (variable), SBYTES (variable), env, &value,
                                    &valuelen);
      if (found < 0)
        return Qnil;
      if (found == 0)
        return Qt;
      return make_string (value, valuelen);
    }
  if (getenv_internal (SSDATA (variable), SBYTES (variable), &value, &valuelen, env))
    return make_string (value, valuelen);
  return Qnil;
}

void
make_environment_block (lisp_value current_dir, exec_vector *env)
{
  // PWD names the child's real directory, without trailing slashes.
  std::string pwd = "PWD=";
  pwd.append (SSDATA (current_dir), SBYTES (current_dir));
  while (pwd.size () > 4 + 2 && pwd.back () == '/')
    pwd.pop_back ();

  bool has_display = false;
  lisp_value tail;
  for (tail = Vprocess_environment; CONSP (tail) && STRINGP (XCAR (tail)); tail = XCDR (tail))
    {
      lisp_value e = XCAR (tail);
      if (SBYTES (e) >= 7 && memcmp (SDATA (e), "DISPLAY", 7) == 0
          && (SBYTES (e) == 7 || SREF (e, 7) == '='))
        has_display = true;
    }
  std::string display;
  if (!has_display)
    {
      const char *value;
      ptrdiff_t valuelen;
      if (getenv_from_list ("DISPLAY", 7, Vinitial_environment, &value, &valuelen) > 0)
        display = "DISPLAY=" + std::string (value, valuelen);
    }

  // The first entry for each name wins, an unset marker included.
  std::unordered_set<std::string_view> seen;
  std::vector<std::string_view> candidates;
  const char *ignored;
  ptrdiff_t ignored_len;
  if (getenv_from_list ("PWD", 3, Vprocess_environment, &ignored, &ignored_len) > 0)
    candidates.push_back (pwd);
  if (!display.empty ())
    candidates.push_back (display);
  for (tail = Vprocess_environment; CONSP (tail) && STRINGP (XCAR (tail)); tail = XCDR (tail))
    candidates.push_back (std::string_view (SSDATA (XCAR (tail)), SBYTES (XCAR (tail))));
  // Nothing below can collect: the views into Lisp strings stay good.
  for (std::string_view c : candidates)
    {
      std::string_view name = c.substr (0, c.find ('='));
      if (!seen.insert (name).second)
        continue;
      if (name.size () < c.size ())
        env->push (std::string (c));
    }
}

lisp_value
remove_slash_colon (lisp_value name)
{
  if (SBYTES (name) >= 2 && SREF (name, 0) == '/' && SREF (name, 1) == ':')
    return Fsubstring (name, make_fixnum (2), Qnil);
  return name;
}

lisp_value
get_current_directory (bool encode)
{
  lisp_value curdir = current_buffer->directory;
  lisp_value dir = Funhandled_file_name_directory (curdir);
  if (NILP (dir))
    dir = build_string ("~");
  dir = expand_and_dir_to_file (dir);
  lisp_value encoded = encode_file_name (remove_slash_colon (dir));
  if (!file_accessible_directory_p (encoded))
    report_file_error ("Setting current directory", curdir);
  return encode ? encoded : dir;
}

// ---- Registration ----

void
syms_of_callproc (void)
{
  DEFSYM (Qcall_process, "call-process");
  DEFSYM (Qcall_process_region, "call-process-region");
  DEFSYM (Qexecuting_kbd_macro, "executing-kbd-macro");
  DEFSYM (Qafter_insert_file_set_buffer_file_coding_system,
          "after-insert-file-set-buffer-file-coding-system");
  DEFSYM (QCfile, ":file");

  DEFVAR_LISP ("shell-file-name", Vshell_file_name,
               doc: /* File name to load inferior shells from.
Initialized from the SHELL environment variable, or to a system-dependent
default if SHELL is unset.  */);
  Vshell_file_name = Qnil;

  DEFVAR_LISP ("exec-path", Vexec_path,
               doc: /* List of directories to search programs to run in subprocesses.
Each element is a string (directory name) or nil (try default directory).  */);
  Vexec_path = Qnil;

  DEFVAR_LISP ("exec-suffixes", Vexec_suffixes,
               doc: /* List of suffixes to try to find executable file names.
Each element is a string.  */);
  Vexec_suffixes = Qnil;

  DEFVAR_LISP ("exec-directory", Vexec_directory,
               doc: /* Directory for executables for Tolva to invoke.
More generally, this includes any architecture-dependent files
that are built and installed from the Tolva distribution.  */);
  Vexec_directory = Qnil;

  DEFVAR_LISP ("data-directory", Vdata_directory,
               doc: /* Directory of machine-independent files that come with Tolva.
This variable can be set by giving the environment variable TOLVADATA.  */);
  Vdata_directory = Qnil;

  DEFVAR_LISP ("doc-directory", Vdoc_directory,
               doc: /* Directory containing the DOC file that comes with Tolva.
This is usually the same as `data-directory'.  */);
  Vdoc_directory = Qnil;

  DEFVAR_LISP ("configure-info-directory", Vconfigure_info_directory,
               doc: /* For internal use by the build procedure only.
This is the name of the directory in which the build procedure installed
the manuals.  */);
  Vconfigure_info_directory = build_unibyte_string (PATH_INFO_DIRECTORY);

  DEFVAR_LISP ("shared-game-score-directory", Vshared_game_score_directory,
               doc: /* Directory of score files for games which come with Tolva.
If this variable is nil, then games store their scores in the user's
home directory.  */);
  Vshared_game_score_directory = Qnil;

  DEFVAR_LISP ("initial-environment", Vinitial_environment,
               doc: /* List of environment variables inherited from the parent process.
Each element should be a string of the form ENVVARNAME=VALUE.
The elements must normally be decoded (using `locale-coding-system') for use.  */);
  Vinitial_environment = Qnil;

  DEFVAR_LISP ("process-environment", Vprocess_environment,
               doc: /* List of overridden environment variables for subprocesses to inherit.
Each element should be a string of the form ENVVARNAME=VALUE.

Entries in this list take precedence to those in the frame-local
environments.  Therefore, let-binding `process-environment' is an easy
way to temporarily change the value of an environment variable,
irrespective of where it comes from.

Non-ASCII characters are encoded according to the initial value of
`locale-coding-system', i.e. the elements must normally be decoded for
use.

If multiple entries define the same variable, the first one always
takes precedence.  An entry naming a variable without "=" removes
that variable from the environment of subprocesses.  */);
  Vprocess_environment = Qnil;

  // The auxiliary programs that come with the editor, by their bare
  // names; the directory is `exec-directory'.
  DEFVAR_LISP ("tolva-etags-program-name", Vtolva_etags_program_name,
               doc: /* Name of the tag-table generator that comes with Tolva.  */);
  Vtolva_etags_program_name = build_string ("etags");
  DEFVAR_LISP ("tolva-ctags-program-name", Vtolva_ctags_program_name,
               doc: /* Name of the ctags-format tag generator that comes with Tolva.  */);
  Vtolva_ctags_program_name = build_string ("ctags");
  DEFVAR_LISP ("tolva-hexl-program-name", Vtolva_hexl_program_name,
               doc: /* Name of the hexadecimal dump converter that comes with Tolva.  */);
  Vtolva_hexl_program_name = build_string ("hexl");
  DEFVAR_LISP ("tolva-client-program-name", Vtolva_client_program_name,
               doc: /* Name of the client of the Tolva server.  */);
  Vtolva_client_program_name = build_string ("tolvaclient");
  DEFVAR_LISP ("tolva-movemail-program-name", Vtolva_movemail_program_name,
               doc: /* Name of the mail mover that comes with Tolva.  */);
  Vtolva_movemail_program_name = build_string ("movemail");
  DEFVAR_LISP ("tolva-ebrowse-program-name", Vtolva_ebrowse_program_name,
               doc: /* Name of the class browser that comes with Tolva.  */);
  Vtolva_ebrowse_program_name = build_string ("ebrowse");
  DEFVAR_LISP ("tolva-rcs2log-program-name", Vtolva_rcs2log_program_name,
               doc: /* Name of the change-log generator that comes with Tolva.  */);
  Vtolva_rcs2log_program_name = build_string ("rcs2log");

  defsubr (&Scall_process);
  defsubr (&Scall_process_region);
  defsubr (&Sgetenv_internal);
}
