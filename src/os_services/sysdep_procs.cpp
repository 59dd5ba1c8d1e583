// The system's processes as Lisp sees them, read from /proc: the list of
// process ids and the attributes of one process; with the processor count
// and the signal names.

#include "os_services/sysdep.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <vector>
#include <unistd.h>

#include "buffers/buffer.h"
#include "coding_systems/coding.h"
#include "lisp_library/fns.h"
#include "lisp_library/timefns.h"
#include "lisp_objects/arith.h"
#include "os_services/sysdep_io.h"
#include "portability/sysfacts.h"
#include "portability/unique_fd.h"
#include "portability/timespec.h"

// ---- Reading /proc ----

// The whole of the /proc file NAME (they report a size of 0, so read to
// the end); false when it cannot be read.
static bool
read_proc_file (const char *name, std::string &text)
{
  unique_fd fd (tolva_open (name, O_RDONLY, 0));
  if (!fd)
    return false;
  text.clear ();
  char buf[16384];
  ptrdiff_t n;
  while ((n = tolva_read (fd.get (), buf, sizeof buf)) > 0)
    text.append (buf, size_t (n));
  return n == 0;
}

lisp_value
list_system_processes (void)
{
  DIR *dir = opendir ("/proc");
  if (!dir)
    return Qnil;
  // Collected natively first: consing may collect, and the stream must be
  // closed on every way out.
  std::vector<intmax_t> pids;
  while (struct dirent *d = readdir (dir))
    {
      char *end;
      errno = 0;
      long pid = strtol (d->d_name, &end, 10);
      if (d->d_name[0] != '\0' && *end == '\0' && errno == 0 && pid > 0)
        pids.push_back (pid);
    }
  closedir (dir);
  lisp_value list = Qnil;
  for (intmax_t pid : pids)
    list = Fcons (make_int (pid), list);
  return list;
}

// ---- The attributes of one process ----

// Text from the system, decoded as the locale's.
static lisp_value
decode_locale_text (const char *data, ptrdiff_t len)
{
  lisp_value s = make_unibyte_string (data, len);
  if (NILP (Vlocale_coding_system))
    return s;
  return code_convert_string_norecord (s, Vlocale_coding_system, false);
}

// Processor ticks as a Lisp time value.
static lisp_value
ticks_to_time (unsigned long long ticks, long hz)
{
  struct timespec t;
  t.tv_sec = time_t (ticks / hz);
  t.tv_nsec = long ((ticks % hz) * (1000000000 / hz));
  return make_lisp_time (t);
}

// The device name of terminal DEV, searched for under /dev/pts and /dev.
static lisp_value
terminal_name (dev_t dev)
{
  char name[64];
  snprintf (name, sizeof name, "/dev/pts/%u", minor (dev));
  struct stat st;
  if (major (dev) == 136 && stat (name, &st) == 0 && S_ISCHR (st.st_mode) && st.st_rdev == dev)
    return build_string (name);
  for (const char *dirname : { "/dev/pts", "/dev" })
    {
      DIR *dir = opendir (dirname);
      if (!dir)
        continue;
      std::string found;
      while (struct dirent *d = readdir (dir))
        {
          std::string path = std::string (dirname) + "/" + d->d_name;
          if (stat (path.c_str (), &st) == 0 && S_ISCHR (st.st_mode) && st.st_rdev == dev)
            {
              found = path;
              break;
            }
        }
      closedir (dir);
      if (!found.empty ())
        return build_string (found.c_str ());
    }
  return Qnil;
}

// The numbers after KEY ("Uid:") in the text of /proc/PID/status: real,
// effective, saved, file-system.
static bool
status_ids (const std::string &status, const char *key, unsigned long ids[4])
{
  size_t at = status.find (std::string ("\n") + key);
  if (at == std::string::npos)
    return false;
  return sscanf (status.c_str () + at + 1 + strlen (key), "%lu %lu %lu %lu", &ids[0], &ids[1],
                 &ids[2], &ids[3])
         == 4;
}

lisp_value
system_process_attributes (lisp_value pid)
{
  CHECK_NUMBER (pid);
  intmax_t proc_id = cons_to_signed (pid, INT32_MIN, INT32_MAX);
  if (proc_id <= 0)
    return Qnil;

  char path[64];
  std::string stat_text, status_text, cmdline;
  snprintf (path, sizeof path, "/proc/%jd/stat", proc_id);
  if (!read_proc_file (path, stat_text))
    return Qnil;
  snprintf (path, sizeof path, "/proc/%jd/status", proc_id);
  if (!read_proc_file (path, status_text))
    return Qnil;

  // The short command name is in parentheses and may hold anything, a
  // parenthesis too: the fields follow the last one.
  size_t open = stat_text.find ('(');
  size_t close = stat_text.rfind (')');
  if (open == std::string::npos || close == std::string::npos || close < open)
    return Qnil;
  std::string short_name = stat_text.substr (open + 1, close - open - 1);
  char state;
  long ppid, pgrp, session, tty_nr, tpgid, nice, thcount;
  unsigned long flags, minflt, cminflt, majflt, cmajflt, utime, stime, vsize;
  long cutime, cstime, priority, itrealvalue, rss;
  unsigned long long starttime;
  int n = sscanf (stat_text.c_str () + close + 1,
                  " %c %ld %ld %ld %ld %ld %lu %lu %lu %lu %lu %lu %lu %ld %ld %ld %ld %ld %ld %llu"
                  " %lu %ld",
                  &state, &ppid, &pgrp, &session, &tty_nr, &tpgid, &flags, &minflt, &cminflt,
                  &majflt, &cmajflt, &utime, &stime, &cutime, &cstime, &priority, &nice, &thcount,
                  &itrealvalue, &starttime, &vsize, &rss);
  if (n != 22)
    return Qnil;

  lisp_value attrs = Qnil;
  auto push = [&attrs] (lisp_value key, lisp_value value) {
    attrs = Fcons (Fcons (key, value), attrs);
  };

  unsigned long uids[4], gids[4];
  if (status_ids (status_text, "Uid:", uids))
    {
      push (Qeuid, make_uint (uids[1]));
      struct passwd *pw = getpwuid (uid_t (uids[1]));
      if (pw)
        push (Quser, build_string (pw->pw_name));
    }
  if (status_ids (status_text, "Gid:", gids))
    {
      // The effective group, which `group' names.
      push (Qegid, make_uint (gids[1]));
      struct group *gr = getgrgid (gid_t (gids[1]));
      if (gr)
        push (Qgroup, build_string (gr->gr_name));
    }

  char exe[4096];
  snprintf (path, sizeof path, "/proc/%jd/exe", proc_id);
  ssize_t exelen = readlink (path, exe, sizeof exe);
  if (exelen > 0 && size_t (exelen) < sizeof exe)
    {
      // A deleted executable reads as "NAME (deleted)".
      std::string name (exe, size_t (exelen));
      static const char deleted[] = " (deleted)";
      if (name.size () > sizeof deleted - 1
          && name.compare (name.size () - (sizeof deleted - 1), sizeof deleted - 1, deleted) == 0)
        name.erase (name.size () - (sizeof deleted - 1));
      size_t slash = name.rfind ('/');
      name = slash == std::string::npos ? name : name.substr (slash + 1);
      push (Qcomm, decode_locale_text (name.data (), ptrdiff_t (name.size ())));
    }
  else
    push (Qcomm, decode_locale_text (short_name.data (), ptrdiff_t (short_name.size ())));

  push (Qstate, make_string (&state, 1));
  push (Qppid, make_int (ppid));
  push (Qpgrp, make_int (pgrp));
  push (Qtpgid, make_int (tpgid));
  if (tty_nr != 0)
    {
      lisp_value tty = terminal_name (dev_t (tty_nr));
      if (!NILP (tty))
        push (Qttname, tty);
    }

  long hz = sysconf (_SC_CLK_TCK);
  if (hz <= 0)
    hz = 100;
  push (Qutime, ticks_to_time (utime, hz));
  push (Qstime, ticks_to_time (stime, hz));
  push (Qtime, ticks_to_time (utime + stime, hz));
  push (Qmajflt, make_uint (majflt));
  push (Qnice, make_int (nice));

  struct timespec boot;
  if (get_boot_time (&boot) == 0)
    {
      struct timespec start = timespec_add (boot, dtotimespec (double (starttime) / hz));
      // Microseconds, as the elapsed time is measured.
      start.tv_nsec -= start.tv_nsec % 1000;
      push (Qstart, make_lisp_time (start));
      struct timespec now = current_timespec ();
      now.tv_nsec -= now.tv_nsec % 1000;
      push (Qetime, make_lisp_time (timespec_sub (now, start)));
    }
  push (Qvsize, make_uint (vsize / 1024));
  long page = sysconf (_SC_PAGESIZE);
  push (Qrss, make_int (intmax_t (rss) * (page > 0 ? page : 4096) / 1024));
  push (Qthcount, make_int (thcount));

  snprintf (path, sizeof path, "/proc/%jd/cmdline", proc_id);
  if (read_proc_file (path, cmdline) && !cmdline.empty ())
    {
      // Arguments are separated by NULs; the last one ends them.
      if (cmdline.back () == '\0')
        cmdline.pop_back ();
      for (char &c : cmdline)
        if (c == '\0')
          c = ' ';
      push (Qargs, decode_locale_text (cmdline.data (), ptrdiff_t (cmdline.size ())));
    }
  return attrs;
}

// ---- Primitives ----

DEFUN ("list-system-processes", Flist_system_processes, Slist_system_processes, 0, 0, 0,
       doc: /* Return a list of numerical process IDs of all running processes.
If this functionality is unsupported, return nil.
If `default-directory' is remote, return process IDs of the respective remote host.

See `process-attributes' for getting attributes of a process given its ID.  */)
  (void)
{
  lisp_value handler = Ffind_file_name_handler (BVAR (current_buffer, directory),
                                                Qlist_system_processes);
  if (!NILP (handler))
    return call1 (handler, Qlist_system_processes);
  return list_system_processes ();
}

DEFUN ("process-attributes", Fprocess_attributes, Sprocess_attributes, 1, 1, 0,
       doc: /* Return attributes of the process given by its PID, a number.
If `default-directory' is remote, PID is regarded as process identifier
on the respective remote host.

Value is an alist where each element is a cons cell of the form

    (KEY . VALUE)

If this functionality is unsupported, the value is nil.  KEY is among
euid, user, egid, group, comm, state, ppid, pgrp, tpgid, ttname, utime,
stime, time, majflt, nice, start, etime, vsize, rss, thcount and args.
`egid' is the effective group id, which `group' names; `state' is the
system's one-letter code; `comm' is the last part of the executable's
name; `vsize' and `rss' are in kilobytes.  */)
  (lisp_value pid)
{
  lisp_value handler = Ffind_file_name_handler (BVAR (current_buffer, directory),
                                                Qprocess_attributes);
  if (!NILP (handler))
    return call2 (handler, Qprocess_attributes, pid);
  return system_process_attributes (pid);
}

DEFUN ("num-processors", Fnum_processors, Snum_processors, 0, 1, 0,
       doc: /* Return the number of processors, a positive integer.
Each usable thread execution unit counts as a processor.
By default, count the number of available processors,
overridable via the OMP_NUM_THREADS environment variable.
If optional argument QUERY is `current', ignore OMP_NUM_THREADS.
If QUERY is `all', also count processors not available.  */)
  (lisp_value query)
{
  nproc_query q = EQ (query, Qall) ? NPROC_ALL
                  : EQ (query, Qcurrent) ? NPROC_CURRENT
                                         : NPROC_CURRENT_OVERRIDABLE;
  return make_uint (num_processors (q));
}

DEFUN ("signal-names", Fsignal_names, Ssignal_names, 0, 0, 0,
       doc: /* Return a list of known signal names on this system.  */)
  (void)
{
  lisp_value names = Qnil;
  for (int i = 0; i < 32; i++)
    {
      char name[SIG2STR_MAX];
      if (sig2str (i, name) == 0)
        names = Fcons (build_string (name), names);
    }
  return names;
}

void
syms_of_sysdep_procs (void)
{
  DEFSYM (Qeuid, "euid");
  DEFSYM (Quser, "user");
  DEFSYM (Qegid, "egid");
  DEFSYM (Qgroup, "group");
  DEFSYM (Qcomm, "comm");
  DEFSYM (Qstate, "state");
  DEFSYM (Qppid, "ppid");
  DEFSYM (Qpgrp, "pgrp");
  DEFSYM (Qtpgid, "tpgid");
  DEFSYM (Qttname, "ttname");
  DEFSYM (Qutime, "utime");
  DEFSYM (Qstime, "stime");
  DEFSYM (Qtime, "time");
  DEFSYM (Qmajflt, "majflt");
  DEFSYM (Qnice, "nice");
  DEFSYM (Qstart, "start");
  DEFSYM (Qetime, "etime");
  DEFSYM (Qvsize, "vsize");
  DEFSYM (Qrss, "rss");
  DEFSYM (Qthcount, "thcount");
  DEFSYM (Qargs, "args");
  DEFSYM (Qall, "all");
  DEFSYM (Qcurrent, "current");
  DEFSYM (Qlist_system_processes, "list-system-processes");
  DEFSYM (Qprocess_attributes, "process-attributes");

  defsubr (&Slist_system_processes);
  defsubr (&Sprocess_attributes);
  defsubr (&Snum_processors);
  defsubr (&Ssignal_names);
}
