// Serial ports as processes: `make-serial-process' opens a port and makes
// it a process of type `serial' that the wait loop reads like any other;
// `serial-process-configure' sets its line parameters.  Opening and the
// terminal settings belong to the OS layer (sysdep_serial.cpp).

#include "os_services/process_record.h"

#include <cerrno>

#include "buffers/buffer.h"
#include "lisp_library/fns.h"
#include "os_services/fileio.h"
#include "os_services/sysdep_io.h"
#include "os_services/sysdep_serial.h"

DEFUN ("serial-process-configure", Fserial_process_configure, Sserial_process_configure, 0,
       MANY, 0,
       doc: /* Configure speed, bytesize, etc. of a serial process.
Arguments are a property list: the process is named by the first non-nil
of :process, :name, :buffer and :port; :speed SPEED (bits per second),
:bytesize (7 or 8, nil for 8), :parity (nil, `even' or `odd'), :stopbits
(1 or 2, nil for 1), :flowcontrol (nil, `hw' or `sw').  A parameter not
given keeps its present value.  Nothing is done while the process has no
speed.
usage: (serial-process-configure &rest ARGS)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  lisp_value contact = Flist (nargs, args);
  lisp_value which = Qnil;
  for (lisp_value key : { QCprocess, QCname, QCbuffer, QCport })
    if (NILP (which))
      which = plist_get (contact, key);
  lisp_value proc = get_process (which);
  lisp_process *p = XPROCESS (proc);
  if (!EQ (p->type, Qserial))
    error ("Not a serial process");
  if (!NILP (plist_get (p->childp, QCspeed)))
    serial_configure (proc, contact);
  return Qnil;
}

DEFUN ("make-serial-process", Fmake_serial_process, Smake_serial_process, 0, MANY, 0,
       doc: /* Create and return a serial port process.
Arguments are a property list: :port PORT (the device's file name,
required), :speed SPEED (required; nil leaves the line unconfigured),
:name NAME (default: the port), :buffer BUFFER (default: a buffer named
after the process), :coding CODING, :noquery QUERY-FLAG, :stop STOPPED,
:filter FILTER, :sentinel SENTINEL, :plist PLIST, and the line parameters
of `serial-process-configure'.
usage: (make-serial-process &rest ARGS)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  if (nargs == 0)
    return Qnil;
  lisp_value contact = Flist (nargs, args);

  lisp_value port = plist_get (contact, QCport);
  if (NILP (port))
    error ("No port specified");
  CHECK_STRING (port);
  if (NILP (Fplist_member (contact, QCspeed, Qnil)))
    error (":speed not specified");
  lisp_value speed = plist_get (contact, QCspeed);
  if (!NILP (speed))
    CHECK_FIXNUM (speed);
  lisp_value name = plist_get (contact, QCname);
  if (NILP (name))
    name = port;
  CHECK_STRING (name);

  lisp_value proc = make_process (name);
  specpdl_ref count = SPECPDL_INDEX ();
  // Removing the process also closes whatever it opened.
  record_unwind_protect (remove_process, proc);
  lisp_process *p = XPROCESS (proc);

  int fd = serial_open (port);
  p->open_fds[0] = fd;
  if (fd >= MAXDESC)
    report_file_errno ("Opening serial port", port, EMFILE);
  p->infd = p->outfd = fd;
  set_chan_process (fd, proc);

  lisp_value buffer = plist_get (contact, QCbuffer);
  if (NILP (buffer))
    buffer = name;
  buffer = Fget_buffer_create (buffer, Qnil);
  take_contact (p, contact, buffer);
  p->type = Qserial;
  if (!EQ (p->command, Qt) && !EQ (p->filter, Qt))
    add_process_read_fd (fd);
  update_process_mark (p);

  lisp_value coding = plist_get (contact, QCcoding);
  bool given = !NILP (Fplist_member (contact, QCcoding, Qnil));
  p->decode_coding_system = given ? (CONSP (coding) ? XCAR (coding) : coding)
                                  : Vcoding_system_for_read;
  p->encode_coding_system = given ? (CONSP (coding) ? XCDR (coding) : coding)
                                  : Vcoding_system_for_write;
  p->decoding_buf = p->encoding_buf = empty_unibyte_string;
  p->inherit_coding_system_flag = !given && !NILP (buffer) && inherit_process_coding_system;
  setup_process_coding_systems (proc);

  // Name the new process itself: its name may have been made unique, and
  // an older process of the given name must not be reconfigured.
  lisp_value configure = Fcons (QCprocess, Fcons (proc, contact));
  lisp_value call[] = { Qserial_process_configure, configure };
  Fapply (2, call);

  clear_unwind_protect (count);
  return unbind_to (count, proc);
}

void
syms_of_process_serial (void)
{
  DEFSYM (QCprocess, ":process");
  DEFSYM (QCbytesize, ":bytesize");
  DEFSYM (QCparity, ":parity");
  DEFSYM (QCstopbits, ":stopbits");
  DEFSYM (QCflowcontrol, ":flowcontrol");
  DEFSYM (QCsummary, ":summary");
  DEFSYM (Qeven, "even");
  DEFSYM (Qodd, "odd");
  DEFSYM (Qhw, "hw");
  DEFSYM (Qsw, "sw");
  DEFSYM (Qserial_process_configure, "serial-process-configure");

  defsubr (&Sserial_process_configure);
  defsubr (&Smake_serial_process);
}
