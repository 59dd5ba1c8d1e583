// Serial lines: opening a port and setting its line parameters through
// the terminal interface.

#include "os_services/sysdep_serial.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>

#include "lisp_library/fns.h"
#include "os_services/fileio.h"
#include "os_services/process_record.h"
#include "os_services/sysdep_io.h"

int
serial_open (lisp_value port)
{
  lisp_value encoded = encode_file_name (port);
  std::string name (SSDATA (encoded), SBYTES (encoded));
  int fd = tolva_open (name.c_str (), O_RDWR | O_NONBLOCK | O_NOCTTY, 0);
  if (fd < 0)
    report_file_error ("Opening serial port", port);
  // Another opener would see half of each exchange.
  ioctl (fd, TIOCEXCL, nullptr);
  return fd;
}

// ---- Line parameters ----

// The line parameters as checked, before any is applied.
struct serial_params
{
  lisp_value speed, bytesize, parity, stopbits, flowcontrol;
};

// The value of KEY: CONTACT's when CONTACT has KEY at all (nil included),
// else the process's own contact list's.
static lisp_value
serial_param (lisp_value contact, lisp_value childp, lisp_value key)
{
  return !NILP (Fplist_member (contact, key, Qnil)) ? plist_get (contact, key)
                                                     : plist_get (childp, key);
}

// Check every parameter; signal on the first bad one.
static serial_params
check_serial_params (lisp_value contact, lisp_value childp)
{
  serial_params s;
  s.speed = serial_param (contact, childp, QCspeed);
  CHECK_FIXNUM (s.speed);

  s.bytesize = serial_param (contact, childp, QCbytesize);
  if (!NILP (s.bytesize))
    {
      CHECK_FIXNUM (s.bytesize);
      if (XFIXNUM (s.bytesize) != 7 && XFIXNUM (s.bytesize) != 8)
        error (":bytesize must be nil (8), 7, or 8");
    }

  s.parity = serial_param (contact, childp, QCparity);
  if (!NILP (s.parity) && !EQ (s.parity, Qeven) && !EQ (s.parity, Qodd))
    error (":parity must be nil (no parity), `even', or `odd'");

  s.stopbits = serial_param (contact, childp, QCstopbits);
  if (!NILP (s.stopbits))
    {
      CHECK_FIXNUM (s.stopbits);
      if (XFIXNUM (s.stopbits) != 1 && XFIXNUM (s.stopbits) != 2)
        error (":stopbits must be nil (1 stopbit), 1, or 2");
    }

  s.flowcontrol = serial_param (contact, childp, QCflowcontrol);
  if (!NILP (s.flowcontrol) && !EQ (s.flowcontrol, Qhw) && !EQ (s.flowcontrol, Qsw))
    error (":flowcontrol must be nil (no flowcontrol), `hw', or `sw'");
  return s;
}

void
serial_configure (lisp_value process, lisp_value contact)
{
  lisp_process *p = XPROCESS (process);
  struct termios attr;
  if (tcgetattr (p->infd, &attr) != 0)
    report_file_error ("Failed tcgetattr", Qnil);
  serial_params s = check_serial_params (contact, p->childp);

  cfmakeraw (&attr);
  attr.c_cflag |= CREAD | CLOCAL;

  // glibc's cfsetspeed takes a rate in bits per second as well as a
  // B-constant; a rate it does not know fails with EINVAL.
  intmax_t speed = XFIXNUM (s.speed);
  if (speed < 0 || speed > UINT_MAX || cfsetspeed (&attr, speed_t (speed)) != 0)
    report_file_errno ("Failed cfsetspeed", s.speed, speed < 0 || speed > UINT_MAX ? EINVAL : errno);

  char summary[4] = "???";
  bool seven = !NILP (s.bytesize) && XFIXNUM (s.bytesize) == 7;
  attr.c_cflag = (attr.c_cflag & ~CSIZE) | (seven ? CS7 : CS8);
  summary[0] = seven ? '7' : '8';

  attr.c_cflag &= ~(PARENB | PARODD);
  attr.c_iflag &= ~(INPCK | ISTRIP);
  summary[1] = 'N';
  if (!NILP (s.parity))
    {
      attr.c_cflag |= PARENB;
      attr.c_iflag |= INPCK | ISTRIP;
      summary[1] = 'E';
      if (EQ (s.parity, Qodd))
        {
          attr.c_cflag |= PARODD;
          summary[1] = 'O';
        }
    }

  bool two = !NILP (s.stopbits) && XFIXNUM (s.stopbits) == 2;
  if (two)
    attr.c_cflag |= CSTOPB;
  else
    attr.c_cflag &= ~CSTOPB;
  summary[2] = two ? '2' : '1';

  attr.c_cflag &= ~CRTSCTS;
  attr.c_iflag &= ~(IXON | IXOFF);
  if (EQ (s.flowcontrol, Qhw))
    attr.c_cflag |= CRTSCTS;
  else if (EQ (s.flowcontrol, Qsw))
    attr.c_iflag |= IXON | IXOFF;

  if (tcsetattr (p->infd, TCSANOW, &attr) != 0)
    report_file_error ("Failed tcsetattr", Qnil);

  lisp_value childp = Fcopy_sequence (p->childp);
  childp = plist_put (childp, QCspeed, s.speed);
  childp = plist_put (childp, QCbytesize, s.bytesize);
  childp = plist_put (childp, QCparity, s.parity);
  childp = plist_put (childp, QCstopbits, s.stopbits);
  childp = plist_put (childp, QCflowcontrol, s.flowcontrol);
  childp = plist_put (childp, QCsummary, build_string (summary));
  p->childp = childp;
}
