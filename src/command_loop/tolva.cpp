// The start of the program: the options that act before Lisp exists, the
// dump search, the initialisation of every subsystem and the entry into
// the command loop; and its end: kill-tolva, the shut-down, and fatal
// signals.

#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <string>
#include <vector>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "lisp_objects/alloc_gc.h"
#include "lisp_objects/bignum.h"
#include "lisp_objects/lisp.h"
#include "lisp_eval/thread.h"
#include "lisp_eval/lread_load.h"
#include "lisp_eval/module.h"
#include "paths.h"
#include "characters/charset.h"
#include "command_loop/minibuf.h"
#include "faces_fonts/font.h"
#include "frames_windows/window.h"
#include "lisp_objects/pdumper.h"
#include "os_services/atimer.h"
#include "os_services/callproc.h"
#include "os_services/process_child.h"
#include "os_services/sysdep.h"
#include "os_services/sysdep_io.h"
#include "portability/unique_fd.h"
#include "os_services/sysdep_random.h"
#include "command_loop/tolva.h"
#include "os_services/fileio.h"
#include "os_services/filelock.h"
#include "os_services/process.h"
#include "searching/regex_tolva.h"
#include "terminals/term.h"
#include "buffers/buffer.h"
#include "buffers/editfns_identity.h"
#include "redisplay_output/display.h"
#include "display_layout/glyph_matrix.h"
#include "redisplay_output/xdisp.h"

// ---- Process-wide start-up state ----

// Set once the Lisp world is complete; before that, exhaustion is fatal.
bool initialized;
// True in batch mode: no terminal, messages to standard error.
bool noninteractive_flag;
unsigned char gflags;
bool inhibit_window_system;
bool no_site_lisp;
bool build_details = true;
bool running_asynch_code;
char **initial_argv;
int initial_argc;
volatile bool fatal_error_in_progress;
// A recognisable placeholder, replaced after linking by the SHA-256 of the
// executable with these 32 bytes zeroed (tools/fingerprint.py).
unsigned char fingerprint[32] = { 't', 'o', 'l', 'v', 'a', '-', 'b', 'u', 'i', 'l', 'd', '-', 'f', 'i', 'n', 'g', 'e', 'r', 'p', 'r', 'i', 'n', 't', '-', 's', 'l', 'o', 't', '-', 'v', '1', '!' };

// The regular-expression matcher may take this much machine stack; raised
// with the stack limit at start-up.
ptrdiff_t tolva_re_safe_alloca = 16384;

char *dev_tty;
// The working directory, and the one start-up began in when "-chdir"
// moved away from it (null otherwise).
static char *tolva_wd;
static char *initial_wd;
// The absolute name of the running executable, when it was found.
static char *initial_tolva_executable;

// The locales last given to the C library for time and messages.
static lisp_value previous_system_time_locale;
static lisp_value previous_system_messages_locale;

static const char tolva_version_text[] = TOLVA_VERSION;
static const char tolva_copyright_text[] = "Copyright (C) 2024 the Tolva developers";
static const char tolva_bug_address[] = "bugs@tolva.invalid";

// ---- Fatal exits ----

void
tolva_abort (void)
{
  fflush (stdout);
  fputs ("tolva: internal error, aborting\n", stderr);
  terminate_due_to_signal (SIGABRT, 40);
}

#ifdef ENABLE_CHECKING
void
die (const char *msg, const char *file, int line)
{
  fprintf (stderr, "\r\ntolva: assertion failed: %s:%d: %s\r\n", file, line, msg);
  tolva_abort ();
}
#endif

// Print "tolva: MESSAGE" (and a newline unless it ends in one) and exit
// with status 1.
void
fatal (const char *fmt, ...)
{
  fflush (stdout);
  char buf[1024];
  va_list ap;
  va_start (ap, fmt);
  vsnprintf (buf, sizeof buf, fmt, ap);
  va_end (ap);
  size_t len = strlen (buf);
  fprintf (stderr, "tolva: %s%s", buf, len > 0 && buf[len - 1] == '\n' ? "" : "\n");
  exit (1);
}

// ---- The bare world ----

// The Lisp world's one-time set-up: what a run from a dump finds made.
static void
init_world_once (void)
{
  init_alloc_once ();
  init_pdumper_once ();
  init_obarray_once ();
  init_eval_once ();
  init_threads ();
  // Registration may already signal (a type check), so the handler
  // sentinel must exist first.
  init_eval ();
  init_all_syms ();
  // Every symbol and variable exists: the initial frame can be made.
  init_frame_once ();
  init_window_once ();
  keys_of_keyboard ();
}

void
init_bare_world (void)
{
  // The collector scans the stack from here up for Lisp values.
  record_stack_bottom (__builtin_frame_address (0));
  init_world_once ();
  init_alloc ();
  init_bignum ();
  init_eval ();
  init_fileio ();
  initialized = true;
}

int
init_loaded_world (const char *file)
{
  record_stack_bottom (__builtin_frame_address (0));
  int result = pdumper_load (file, nullptr);
  if (result != PDUMPER_LOAD_SUCCESS)
    return result;
  init_alloc ();
  init_bignum ();
  init_eval ();
  pdumper_run_late_hooks ();
  init_fileio ();
  init_buffer ();
  return result;
}

// ---- Small services ----

lisp_value
decode_env_path (const char *variable, const char *defalt, bool empty)
{
  const char *path = variable ? getenv (variable) : nullptr;
  if (!path)
    path = defalt;
  if (!path)
    return Qnil;
  lisp_value lpath = Qnil;
  for (;;)
    {
      const char *colon = strchr (path, ':');
      ptrdiff_t len = colon ? colon - path : ptrdiff_t (strlen (path));
      lisp_value element = (len > 0 ? make_unibyte_string (path, len)
                            : empty ? Qnil : build_unibyte_string ("."));
      lpath = Fcons (element, lpath);
      if (!colon)
        break;
      path = colon + 1;
    }
  return Fnreverse (lpath);
}

// Give the C library the locale of CATEGORY that VALUE names, when VALUE
// changed since the previous call (remembered in *PREVIOUS).
static void
synchronize_locale (int category, lisp_value *previous, lisp_value value)
{
  if (BASE_EQ (value, Qunbound))
    value = Qnil;
  if (!EQ (*previous, value))
    {
      *previous = value;
      setlocale (category, STRINGP (value) ? SSDATA (value) : "");
    }
}

void
synchronize_system_time_locale (void)
{
  synchronize_locale (LC_TIME, &previous_system_time_locale, Vsystem_time_locale);
}

void
synchronize_system_messages_locale (void)
{
  synchronize_locale (LC_MESSAGES, &previous_system_messages_locale, Vsystem_messages_locale);
}

const char *
tolva_strerror (int errnum)
{
  synchronize_system_messages_locale ();
  return strerror (errnum);
}

void
fixup_locale (void)
{
  // Lisp reads and prints numbers with a full stop, whatever the locale.
  setlocale (LC_NUMERIC, "C");
}

const char *
dump_error_to_string (int result)
{
  switch (result)
    {
    case PDUMPER_LOAD_SUCCESS:
      return "success";
    case PDUMPER_NOT_LOADED:
      return "not loaded";
    case PDUMPER_LOAD_FILE_NOT_FOUND:
      return "could not open file";
    case PDUMPER_LOAD_BAD_FILE_TYPE:
      return "not a dump file";
    case PDUMPER_LOAD_FAILED_DUMP:
      return "dump file is result of failed dump attempt";
    case PDUMPER_LOAD_OOM:
      return "out of memory";
    case PDUMPER_LOAD_VERSION_MISMATCH:
      return "not built for this Tolva executable";
    case PDUMPER_LOAD_DAMAGED:
      return "dump file is damaged (its contents do not match its checksum)";
    default:
      return result <= PDUMPER_LOAD_ERRNO ? "generic error"
                                          : strerror (result - PDUMPER_LOAD_ERRNO);
    }
}

DEFUN ("invocation-name", Finvocation_name, Sinvocation_name, 0, 0, 0,
       doc: /* Return the program name that was used to run Tolva.
Any directory names are omitted.  */)
  (void)
{
  return Fcopy_sequence (Vinvocation_name);
}

DEFUN ("invocation-directory", Finvocation_directory, Sinvocation_directory, 0, 0, 0,
       doc: /* Return the directory name in which the Tolva executable was located.  */)
  (void)
{
  return Fcopy_sequence (Vinvocation_directory);
}

// ---- The daemon ----

static bool argmatch (char **argv, int argc, const char *sstr, const char *lstr, int minlen,
                      char **valptr, int *skipptr);

int daemon_type;
// The readiness pipe of a background daemon: read end, write end.
static int daemon_pipe[2] = { -1, -1 };
// The server name given with the daemon option, or null.
static char *daemon_name;

// The re-execution argument is built into a buffer of this size, and the
// value it carries may be at most this long.
static constexpr int daemon_arg_size = 80;
static constexpr size_t daemon_value_max = 70;

DEFUN ("daemonp", Fdaemonp, Sdaemonp, 0, 0, 0,
       doc: /* Return non-nil if the current Tolva process is a daemon.
If the daemon was given a name argument, return that name. */)
  (void)
{
  if (daemon_type == 0)
    return Qnil;
  return daemon_name ? build_string (daemon_name) : Qt;
}

DEFUN ("daemon-initialized", Fdaemon_initialized, Sdaemon_initialized, 0, 0, 0,
       doc: /* Mark the Tolva daemon as being initialized.
This finishes the daemonization process by doing the other half of detaching
from the parent process and its tty file descriptors.  */)
  (void)
{
  if (daemon_type == 0)
    error ("This function can only be called if tolva is run as a daemon");
  if (daemon_type < 0)
    error ("The daemon has already been initialized");
  if (NILP (Vafter_init_time))
    error ("This function can only be called after loading the init files");

  bool err = false;
  if (daemon_type == 2)
    {
      // Standard input and output go nowhere from now on; the launching
      // process learns that the server is ready and returns.
      unique_fd nfd (tolva_open_noquit ("/dev/null", O_RDWR, 0));
      err |= !nfd;
      if (nfd)
        {
          err |= dup2 (nfd.get (), STDIN_FILENO) < 0;
          err |= dup2 (nfd.get (), STDOUT_FILENO) < 0;
          err |= dup2 (nfd.get (), STDERR_FILENO) < 0;
          // Kept when it is one of the three it was copied to.
          if (nfd.get () <= STDERR_FILENO)
            nfd.release ();
          err |= nfd.close () != 0;
        }
      err |= write (daemon_pipe[1], "\n", 1) != 1;
      err |= tolva_close (daemon_pipe[1]) != 0;
      daemon_pipe[1] = -1;
    }
  // Initialised even when a step failed: the launching process has been
  // told or has given up, either way there is no second try.
  daemon_type = -daemon_type;
  if (err)
    error ("I/O error during daemon initialization");
  return Qt;
}

// The launching process of a background daemon: wait for the child's
// readiness byte and leave with the status the user's shell sees.
[[noreturn]] static void
daemon_wait_for_child (void)
{
  tolva_close (daemon_pipe[1]);
  char buf;
  ssize_t n;
  do
    n = read (daemon_pipe[0], &buf, 1);
  while (n < 0 && errno == EINTR);
  if (n < 0)
    {
      fputs ("Error reading status from child\n", stderr);
      exit (1);
    }
  if (n == 0)
    {
      fputs ("Error: server did not start correctly\n", stderr);
      exit (1);
    }
  tolva_close (daemon_pipe[0]);
  exit (0);
}

// The forked child: run the executable again with the daemon option at
// position OPTION replaced by one that carries the pipe and NAME.
[[noreturn]] static void
daemon_reexecute (int argc, char **argv, int option, const char *name)
{
  char arg[daemon_arg_size];
  int n = snprintf (arg, sizeof arg, "--bg-daemon=\n%d,%d\n%s", daemon_pipe[0], daemon_pipe[1],
                    name ? name : "");
  if (n < 0 || n >= int (sizeof arg))
    {
      fputs ("daemon: child name too long\n", stderr);
      exit (126);
    }
  std::vector<char *> args (argv, argv + argc);
  args[option] = arg;
  args.push_back (nullptr);
  fcntl (daemon_pipe[0], F_SETFD, 0);
  fcntl (daemon_pipe[1], F_SETFD, 0);
  execvp (args[0], args.data ());
  int err = errno;
  tolva_perror (args[0]);
  exit (err == ENOENT ? 127 : 126);
}

// A non-negative decimal int at *P, which is advanced past it.
static bool
parse_descriptor (const char **p, int *fd)
{
  const char *s = *p;
  long long v = 0;
  if (*s < '0' || *s > '9')
    return false;
  for (; *s >= '0' && *s <= '9'; s++)
    {
      v = v * 10 + (*s - '0');
      if (v > INT_MAX)
        return false;
    }
  *fd = int (v);
  *p = s;
  return true;
}

// The re-executed child: take the pipe and the name from VALUE, which
// must be exactly a newline, a descriptor, ",", a descriptor, a newline
// and the name.  Anything else did not come from a launching process.
static void
daemon_take_reexecution_value (const char *value, char name[daemon_arg_size])
{
  size_t len = strlen (value);
  const char *p = value;
  int rfd = -1, wfd = -1;
  bool ok = len > 0 && len <= daemon_value_max && *p++ == '\n' && parse_descriptor (&p, &rfd)
            && *p++ == ',' && parse_descriptor (&p, &wfd) && *p++ == '\n';
  if (!ok)
    {
      fputs ("tolva daemon: daemon name absent or too long\n", stderr);
      exit (126);
    }
  strcpy (name, p);
  daemon_pipe[0] = rfd;
  daemon_pipe[1] = wfd;
  fcntl (wfd, F_SETFD, FD_CLOEXEC);
  close (rfd);
  daemon_pipe[0] = -1;
  setsid ();
}

// Recognise the daemon options at the current option position and, for a
// background daemon, detach: the launching process forks and waits, the
// forked child runs the executable again, and that run takes the pipe.
static void
daemon_start (int argc, char **argv, int *skip)
{
  int option = *skip + 1;
  char *value = nullptr;
  if (argmatch (argv, argc, "-fg-daemon", "--fg-daemon", 10, nullptr, skip)
      || argmatch (argv, argc, "-fg-daemon", "--fg-daemon", 10, &value, skip))
    daemon_type = 1;
  else if (argmatch (argv, argc, "-daemon", "--daemon", 5, nullptr, skip)
           || argmatch (argv, argc, "-daemon", "--daemon", 5, &value, skip)
           || argmatch (argv, argc, "-bg-daemon", "--bg-daemon", 10, nullptr, skip)
           || argmatch (argv, argc, "-bg-daemon", "--bg-daemon", 10, &value, skip))
    daemon_type = 2;
  else
    return;

  if (daemon_type == 2)
    {
      if (!value || !strchr (value, '\n'))
        {
          if (tolva_pipe (daemon_pipe) != 0)
            {
              fputs ("Cannot pipe!\n", stderr);
              exit (1);
            }
          pid_t child = fork ();
          if (child < 0)
            {
              tolva_perror ("fork");
              exit (125);
            }
          if (child > 0)
            daemon_wait_for_child ();
          daemon_reexecute (argc, argv, option, value);
        }
      char name[daemon_arg_size];
      daemon_take_reexecution_value (value, name);
      if (name[0])
        daemon_name = xstrdup (name);
    }
  else if (value && *value)
    daemon_name = xstrdup (value);
}

// ---- Command-line options ----

// One option of the sorting table.
struct standard_arg
{
  const char *name;       // the short form
  const char *longname;   // the long form, or null
  int priority;           // higher sorts first
  int nargs;              // arguments that follow it
};

static const standard_arg standard_args[] = {
  { "-version", "--version", 150, 0 },
  { "-fingerprint", "--fingerprint", 140, 0 },
  { "-chdir", "--chdir", 130, 1 },
  { "-t", "--terminal", 120, 1 },
  { "-nw", "--no-window-system", 110, 0 },
  { "-nw", "--no-windows", 110, 0 },
  { "-batch", "--batch", 100, 0 },
  { "-script", "--script", 100, 1 },
  { "-daemon", "--daemon", 99, 0 },
  { "-bg-daemon", "--bg-daemon", 99, 0 },
  { "-fg-daemon", "--fg-daemon", 99, 0 },
  { "-help", "--help", 90, 0 },
  { "-nl", "--no-loadup", 70, 0 },
  { "-nsl", "--no-site-lisp", 65, 0 },
  { "-no-build-details", "--no-build-details", 63, 0 },
  { "-module-assertions", "--module-assertions", 62, 0 },
  { "-d", "--display", 60, 1 },
  { "-display", nullptr, 60, 1 },
  { "-Q", "--quick", 55, 0 },
  { "-quick", nullptr, 55, 0 },
  { "-x", nullptr, 55, 0 },
  { "-q", "--no-init-file", 50, 0 },
  { "-no-init-file", nullptr, 50, 0 },
  { "-init-directory", "--init-directory", 30, 1 },
  { "-no-x-resources", "--no-x-resources", 40, 0 },
  { "-no-site-file", "--no-site-file", 40, 0 },
  { "-no-comp-spawn", "--no-comp-spawn", 60, 0 },
  { "-u", "--user", 30, 1 },
  { "-user", nullptr, 30, 1 },
  { "-debug-init", "--debug-init", 20, 0 },
  { "-iconic", "--iconic", 15, 0 },
  { "-D", "--basic-display", 12, 0 },
  { "-basic-display", nullptr, 12, 0 },
  { "-nbc", "--no-blinking-cursor", 12, 0 },
  { "-nbi", "--no-bitmap-icon", 10, 0 },
  { "-bg", "--background-color", 10, 1 },
  { "-background", nullptr, 10, 1 },
  { "-fg", "--foreground-color", 10, 1 },
  { "-foreground", nullptr, 10, 1 },
  { "-bd", "--border-color", 10, 1 },
  { "-bw", "--border-width", 10, 1 },
  { "-ib", "--internal-border", 10, 1 },
  { "-ms", "--mouse-color", 10, 1 },
  { "-cr", "--cursor-color", 10, 1 },
  { "-fn", "--font", 10, 1 },
  { "-font", nullptr, 10, 1 },
  { "-fs", "--fullscreen", 10, 0 },
  { "-fw", "--fullwidth", 10, 0 },
  { "-fh", "--fullheight", 10, 0 },
  { "-mm", "--maximized", 10, 0 },
  { "-g", "--geometry", 10, 1 },
  { "-geometry", nullptr, 10, 1 },
  { "-T", "--title", 10, 1 },
  { "-title", nullptr, 10, 1 },
  { "-name", "--name", 10, 1 },
  { "-xrm", "--xrm", 10, 1 },
  { "-parent-id", "--parent-id", 10, 1 },
  { "-r", "--reverse-video", 5, 0 },
  { "-rv", nullptr, 5, 0 },
  { "-reverse", nullptr, 5, 0 },
  { "-hb", "--horizontal-scroll-bars", 5, 0 },
  { "-vb", "--vertical-scroll-bars", 5, 0 },
  { "-color", "--color", 5, 0 },
  { "-no-splash", "--no-splash", 3, 0 },
  { "-no-desktop", "--no-desktop", 3, 0 },
  { "-ttolva", "--ttolva", 1, 1 },
  { "-dump-file", "--dump-file", 1, 1 },
  { "-NSAutoLaunch", nullptr, 5, 1 },
  { "-NXAutoLaunch", nullptr, 5, 1 },
  { "-_NSMachLaunch", nullptr, 85, 1 },
  { "-MachLaunch", nullptr, 85, 1 },
  { "-macosx", nullptr, 85, 0 },
  { "-NSHost", nullptr, 85, 1 },
  { "-L", "--directory", 0, 1 },
  { "-directory", nullptr, 0, 1 },
  { "-l", "--load", 0, 1 },
  { "-load", nullptr, 0, 1 },
  { "-scriptload", nullptr, 0, 1 },
  { "-f", "--funcall", 0, 1 },
  { "-funcall", nullptr, 0, 1 },
  { "-eval", "--eval", 0, 1 },
  { "-execute", "--execute", 0, 1 },
  { "-find-file", "--find-file", 0, 1 },
  { "-visit", "--visit", 0, 1 },
  { "-file", "--file", 0, 1 },
  { "-insert", "--insert", 0, 1 },
  { "-NXOpen", nullptr, 0, 1 },
  { "-NXOpenTemp", nullptr, 0, 1 },
  { "-NSOpen", nullptr, 0, 1 },
  { "-NSOpenTemp", nullptr, 0, 1 },
  { "-GSFilePath", nullptr, 0, 1 },
  { "-kill", "--kill", -10, 0 },
};

constexpr int n_standard_args = sizeof standard_args / sizeof standard_args[0];

// Whether element *SKIPPTR + 1 of ARGV is the option SSTR, or LSTR or a
// prefix of it at least MINLEN long.  With VALPTR the option takes a value:
// the text after "=", or the next element.  A match consumes what it used
// by advancing *SKIPPTR.
static bool
argmatch (char **argv, int argc, const char *sstr, const char *lstr, int minlen,
          char **valptr, int *skipptr)
{
  if (argc <= *skipptr + 1)
    return false;
  char *arg = argv[*skipptr + 1];
  if (!arg)
    return false;
  char *next = *skipptr + 2 < argc ? argv[*skipptr + 2] : nullptr;
  if (!strcmp (arg, sstr))
    {
      if (valptr)
        {
          *valptr = next;
          *skipptr += 2;
        }
      else
        *skipptr += 1;
      return true;
    }
  char *equals = valptr ? strchr (arg, '=') : nullptr;
  ptrdiff_t arglen = equals ? equals - arg : ptrdiff_t (strlen (arg));
  if (!lstr || arglen < minlen || strncmp (arg, lstr, arglen) != 0)
    return false;
  if (!valptr)
    {
      // Without a value the whole element must be a prefix of LSTR, so an
      // element with "=" never matches here.
      if (ptrdiff_t (strlen (lstr)) < arglen)
        return false;
      *skipptr += 1;
      return true;
    }
  if (equals)
    {
      *valptr = equals + 1;
      *skipptr += 1;
      return true;
    }
  if (!next)
    return false;
  *valptr = next;
  *skipptr += 2;
  return true;
}

// Look for an option anywhere before a "--" element, without consuming it:
// the options that decide how the run starts come before sorting.
static bool
find_argument (int argc, char **argv, const char *sstr, const char *lstr, int minlen,
               char **valptr)
{
  int skip = 0;
  for (;;)
    {
      if (argmatch (argv, argc, sstr, lstr, minlen, valptr, &skip))
        return true;
      if (skip + 1 < argc && argv[skip + 1] && !strcmp (argv[skip + 1], "--"))
        return false;
      if (skip >= argc - 1)
        return false;
      skip++;
    }
}

// Reorder ARGV[1..ARGC-1] so that options come in the order of their
// priorities, each followed by its arguments; equal priorities and the
// other elements keep their order.  A repeated option without arguments is
// dropped, leaving null elements at the end.
static void
sort_args (int argc, char **argv)
{
  char **newargv = static_cast<char **> (xnmalloc (argc, sizeof *newargv));
  int *options = static_cast<int *> (xnmalloc (argc, sizeof *options));
  int *priority = static_cast<int *> (xnmalloc (argc, sizeof *priority));

  for (int from = 1; from < argc; from++)
    {
      options[from] = -1;
      priority[from] = 0;
      if (argv[from][0] != '-')
        continue;
      if (!strcmp (argv[from], "--"))
        {
          // Everything from here on is an ordinary element, kept last.
          for (; from < argc; from++)
            {
              options[from] = -1;
              priority[from] = -100;
            }
          break;
        }
      int match = -1;
      for (int i = 0; i < n_standard_args; i++)
        if (!strcmp (argv[from], standard_args[i].name))
          {
            match = i;
            break;
          }
      int nargs;
      if (match >= 0)
        nargs = standard_args[match].nargs;
      else if (argv[from][1] == '-')
        {
          const char *equals = strchr (argv[from], '=');
          size_t len = equals ? size_t (equals - argv[from]) : strlen (argv[from]);
          for (int i = 0; i < n_standard_args; i++)
            if (standard_args[i].longname && len <= strlen (standard_args[i].longname)
                && !strncmp (argv[from], standard_args[i].longname, len))
              match = match == -1 ? i : -2;
          if (match == -2)
            {
              fprintf (stderr, "Option '%s' matched multiple standard arguments\n", argv[from]);
              continue;
            }
          if (match < 0)
            continue;
          // With "=" the element carries its value itself.
          nargs = equals ? 0 : standard_args[match].nargs;
        }
      else
        continue;
      options[from] = nargs;
      priority[from] = standard_args[match].priority;
      if (from + nargs >= argc)
        fatal ("Option '%s' requires an argument\n", argv[from]);
      from += nargs;
    }

  newargv[0] = argv[0];
  int to = 1;
  int incoming_used = 1;
  while (incoming_used < argc)
    {
      int best = -1;
      int best_priority = -9999;
      for (int from = 1; from < argc; from++)
        {
          if (argv[from] && priority[from] > best_priority)
            {
              best_priority = priority[from];
              best = from;
            }
          if (options[from] > 0)
            from += options[from];
        }
      if (best < 0)
        tolva_abort ();
      int nargs = options[best] > 0 ? options[best] : 0;
      if (!(options[best] == 0 && !strcmp (newargv[to - 1], argv[best])))
        {
          newargv[to++] = argv[best];
          for (int i = 0; i < nargs; i++)
            newargv[to++] = argv[best + i + 1];
        }
      incoming_used += 1 + nargs;
      for (int i = 0; i <= nargs; i++)
        argv[best + i] = nullptr;
    }
  while (to < argc)
    newargv[to++] = nullptr;
  memcpy (argv, newargv, argc * sizeof *argv);
  xfree (priority);
  xfree (options);
  xfree (newargv);
}

// The number of leading non-null elements of ARGV.
static int
count_args (int argc, char **argv)
{
  int n = 0;
  while (n < argc && argv[n])
    n++;
  return n;
}

// ---- Finding the executable and the dump ----

// The absolute name of the running executable, or null: ARGV0 itself when
// it names a directory, else the first match along PATH.
static char *
find_tolva_executable (const char *argv0)
{
  if (strchr (argv0, '/'))
    {
      char *real = realpath (argv0, nullptr);
      return real ? real : xstrdup (argv0);
    }
  const char *path = getenv ("PATH");
  if (!path)
    return nullptr;
  for (;;)
    {
      const char *colon = strchr (path, ':');
      std::string dir (path, colon ? colon - path : strlen (path));
      if (dir.empty ())
        dir.push_back ('.');
      std::string candidate = dir + "/" + argv0;
      struct stat st;
      if (faccessat (AT_FDCWD, candidate.c_str (), X_OK, AT_EACCESS) == 0
          && stat (candidate.c_str (), &st) == 0 && S_ISREG (st.st_mode))
        {
          char *real = realpath (candidate.c_str (), nullptr);
          return real ? real : xstrdup (candidate.c_str ());
        }
      if (!colon)
        return nullptr;
      path = colon + 1;
    }
}

[[noreturn]] static void
dump_load_failed (const char *file, int result)
{
  fatal ("could not load dump file \"%s\": %s", file, dump_error_to_string (result));
}

// Find and load the dump file; a run with none is bare.
static void
load_dump (int argc, char **argv)
{
  char *dump_file = nullptr;
  find_argument (argc, argv, "-dump-file", "--dump-file", 6, &dump_file);
  char *exe = find_tolva_executable (argv[0]);
  if (!exe || !*exe)
    {
      // Without the executable a named dump cannot be checked against it.
      dump_file = nullptr;
      exe = nullptr;
    }
  initial_tolva_executable = exe;

  if (dump_file)
    {
      int result = pdumper_load (dump_file, exe);
      if (result != PDUMPER_LOAD_SUCCESS)
        dump_load_failed (dump_file, result);
      return;
    }
  if (exe)
    {
      std::string beside = std::string (exe) + ".pdmp";
      int result = pdumper_load (beside.c_str (), exe);
      if (result == PDUMPER_LOAD_SUCCESS)
        return;
      if (result != PDUMPER_LOAD_FILE_NOT_FOUND)
        dump_load_failed (beside.c_str (), result);
    }
  char hex[65];
  for (int i = 0; i < 32; i++)
    snprintf (hex + 2 * i, 3, "%02x", fingerprint[i]);
  std::string named = std::string (PATH_LIBEXEC) + "/Tolva-" + hex + ".pdmp";
  int result = pdumper_load (named.c_str (), exe);
  if (result == PDUMPER_LOAD_FILE_NOT_FOUND)
    {
      const char *slash = strrchr (argv[0], '/');
      named = std::string (PATH_LIBEXEC) + "/" + (slash ? slash + 1 : argv[0]) + ".pdmp";
      result = pdumper_load (named.c_str (), exe);
    }
  if (result != PDUMPER_LOAD_SUCCESS && result != PDUMPER_LOAD_FILE_NOT_FOUND)
    dump_load_failed (named.c_str (), result);
}

// ---- Start-up steps ----

// Raise the soft stack limit so that the regular-expression matcher can
// backtrack tolva_re_max_failures times, and size its stack allowance.
static void
raise_stack_limit (void)
{
  struct rlimit rlim;
  if (getrlimit (RLIMIT_STACK, &rlim) != 0 || rlim.rlim_cur == RLIM_INFINITY)
    {
      if (rlim.rlim_cur == RLIM_INFINITY)
        tolva_re_safe_alloca = INTPTR_MAX;
      return;
    }
  uintmax_t lim = rlim.rlim_cur;
  long pagesize = getpagesize ();
  uintmax_t newlim = tolva_re_max_failures * 213 + 1500000 + pagesize - 1;
  if (rlim.rlim_max != RLIM_INFINITY && rlim.rlim_max < newlim)
    newlim = rlim.rlim_max;
  newlim -= newlim % pagesize;
  if (newlim > lim && newlim - lim >= uintmax_t (pagesize))
    {
      rlim.rlim_cur = newlim;
      if (setrlimit (RLIMIT_STACK, &rlim) == 0)
        lim = newlim;
    }
  uintmax_t base = lim > 1500000 ? lim : 1500000;
  uintmax_t room = (base - 1500000) / 213 * 160;
  if (room > uintmax_t (INTPTR_MAX))
    room = INTPTR_MAX;
  tolva_re_safe_alloca = room > 16384 ? ptrdiff_t (room) : 16384;
}

// Take from the environment the categories of its locale that this
// program consults: character types (multibyte text, the codeset), times
// (strftime's names) and messages (system error texts).  Numbers stay in
// the "C" locale that every program starts in; nothing here reads the
// others (collation, money, paper, names, addresses, telephones,
// measurements), which setlocale (LC_ALL, "") would open and map a file
// for each of at every start.
static void
set_locale_from_environment (void)
{
  for (int category : { LC_CTYPE, LC_TIME, LC_MESSAGES })
    setlocale (category, "");
}

// Whether the locale's multibyte encoding is UTF-8, so that curved quotes
// can be shown.
static bool
locale_is_utf8 (void)
{
  mbstate_t state;
  memset (&state, 0, sizeof state);
  wchar_t wc;
  return mbrtowc (&wc, "\xC4\x80", 2, &state) == 2 && wc == 0x100;
}

static void
print_usage (const char *argv0)
{
  printf ("Usage: %s [OPTION-OR-FILENAME]...\n\n"
          "Run Tolva, the extensible text editor.\n\n"
          "Initialization options:\n"
          "--batch                     do not do interactive display; implies -q\n"
          "--chdir DIR                 change to directory DIR\n"
          "--dump-file FILE            read the dump from FILE\n"
          "--fingerprint               print the fingerprint of this build\n"
          "--no-loadup, -nl            do not load loadup.tl into a bare run\n"
          "--no-site-lisp, -nsl        do not add site-lisp directories to load-path\n"
          "--quick, -Q                 start with a minimal set-up\n"
          "--script FILE               run FILE as a Tolva Lisp script\n"
          "-x FILE                     like --script, for a \"#!\" line\n"
          "--terminal, -t DEVICE       use DEVICE for terminal input and output\n"
          "--version                   print the version and exit\n"
          "--help                      print this text and exit\n\n"
          "Action options:\n"
          "--directory, -L DIR         prepend DIR to load-path\n"
          "--eval EXPR                 evaluate the Lisp expression EXPR\n"
          "--funcall, -f FUNC          call the Lisp function FUNC with no arguments\n"
          "--load, -l FILE             load the Lisp file FILE\n",
          argv0);
}

static void
print_version (void)
{
  printf ("%s %s\n", "WYX Tolva", tolva_version_text);
  printf ("%s\n", tolva_copyright_text);
  printf ("Tolva comes with ABSOLUTELY NO WARRANTY.\n"
          "You may redistribute copies of Tolva under the terms of its license.\n");
}

// Open DEVICE as the terminal on descriptors 0 and 1 ("-t").
static void
use_terminal_device (const char *argv0, const char *device)
{
  close (0);
  close (1);
  int fd = open (device, O_RDWR | O_NOCTTY);
  bool ok = fd == 0;
  if (ok)
    ok = fcntl (0, F_DUPFD_CLOEXEC, 1) == 1;
  if (!ok)
    {
      fprintf (stderr, "%s: %s: %s\n", argv0, device, strerror (errno));
      exit (1);
    }
  if (!isatty (0))
    {
      fprintf (stderr, "%s: %s: not a tty\n", argv0, device);
      exit (1);
    }
  fprintf (stderr, "Using %s\n", device);
  free (dev_tty);
  dev_tty = xstrdup (device);
  inhibit_window_system = true;
}

// Turn the "-script" option just matched into "-scriptload FILE", left
// unconsumed for the Lisp start-up code.  SKIP was the position before the
// match; the one-element form "--script=FILE" is split in two first, so
// that no other element is disturbed.
static char **
rewrite_script_option (int *argc, char **argv, int old_skip, int *skip, char *file)
{
  static char scriptload[] = "-scriptload";
  if (*skip == old_skip + 2)
    {
      argv[old_skip + 1] = scriptload;
      *skip = old_skip;
      return argv;
    }
  char **newargv = static_cast<char **> (xnmalloc (*argc + 2, sizeof *newargv));
  int n = 0;
  for (int i = 0; i <= old_skip; i++)
    newargv[n++] = argv[i];
  newargv[n++] = scriptload;
  newargv[n++] = file;
  for (int i = old_skip + 2; i < *argc; i++)
    newargv[n++] = argv[i];
  newargv[n] = nullptr;
  *argc = n;
  *skip = old_skip;
  return newargv;
}

// Follow the executable's symbolic links at most this many times when
// looking for the installation directory, so that a cycle of links ends.
constexpr int MAX_LINK_HOPS = 40;

static bool
file_exists_in (lisp_value dir, const char *name)
{
  lisp_value file = Fexpand_file_name (build_string (name), dir);
  return access (SSDATA (file), F_OK) == 0;
}

// The top of an uninstalled tree: the directory that holds "lib-src" and
// "etc", beside the executable or one level up, following the
// executable's links.  Nil for an installed executable.
static lisp_value
find_installation_directory (void)
{
  if (NILP (Vinvocation_directory))
    return Qnil;
  lisp_value dir = Vinvocation_directory;
  lisp_value name = Fexpand_file_name (Vinvocation_name, dir);
  for (int hops = 0; hops <= MAX_LINK_HOPS; hops++)
    {
      if (file_exists_in (dir, "lib-src") && file_exists_in (dir, "etc"))
        return Ffile_name_as_directory (dir);
      if (file_exists_in (dir, "../lib-src") && file_exists_in (dir, "../etc"))
        return Ffile_name_as_directory (Fexpand_file_name (build_string (".."), dir));
      char target[PATH_MAX];
      ssize_t n = readlink (SSDATA (name), target, sizeof target - 1);
      if (n < 0)
        break;
      name = Fexpand_file_name (make_unibyte_string (target, n), dir);
      dir = Ffile_name_directory (name);
    }
  return Qnil;
}

const char *
tolva_startup_directory (void)
{
  return initial_wd ? initial_wd : tolva_wd;
}

// Set invocation-name, invocation-directory and installation-directory.
static void
init_cmdargs (const char *argv0)
{
  lisp_value raw = build_unibyte_string (argv0);
  Vinvocation_name = Ffile_name_nondirectory (raw);
  Vinvocation_directory = Ffile_name_directory (raw);

  if (NILP (Vinvocation_directory))
    {
      lisp_value found;
      int fd = openp (decode_env_path ("PATH", "", false), Vinvocation_name, Qnil, &found,
                      make_fixnum (X_OK), false, false);
      if (fd > 0)
        Vinvocation_directory = Ffile_name_directory (found);
    }
  if (!NILP (Vinvocation_directory) && SREF (Vinvocation_directory, 0) != '/')
    Vinvocation_directory
      = Fexpand_file_name (Vinvocation_directory,
                           (initial_wd ? build_unibyte_string (initial_wd)
                            : tolva_wd ? build_unibyte_string (tolva_wd) : Qnil));

  Vinstallation_directory = find_installation_directory ();
  // The library lives in the tree found above; an installed executable
  // reads the installed copy.
  Vlisp_directory
    = (NILP (Vinstallation_directory)
       ? Ffile_name_as_directory (build_unibyte_string (PATH_LOADSEARCH))
       : Fexpand_file_name (build_string ("lisp/"), Vinstallation_directory));
}

int
tolva_main (int argc, char **argv)
{
  // The bottom of the main stack, for the evaluator's depth checks.
  current_thread->m_stack_bottom = __builtin_frame_address (0);

  // The dump mode; a bare run cannot write a dump yet, but the mode is
  // checked as it will be.
  char *dump_mode = nullptr;
  if (find_argument (argc, argv, "-ttolva", "--ttolva", 8, &dump_mode))
    {
      if (dump_mode && (!strcmp (dump_mode, "pdump") || !strcmp (dump_mode, "pbootstrap")))
        gflags |= GFLAG_PORTABLE_DUMP;
      if (dump_mode && (!strcmp (dump_mode, "bootstrap") || !strcmp (dump_mode, "pbootstrap")))
        gflags |= GFLAG_WILL_BOOTSTRAP;
      if (gflags & GFLAG_PORTABLE_DUMP)
        gflags |= GFLAG_WILL_DUMP;
      else
        fatal ("Invalid ttolva mode '%s'", dump_mode ? dump_mode : "");
    }
  else
    load_dump (argc, argv);

  init_standard_fds ();
  atexit (close_output_streams);

  sort_args (argc, argv);
  argc = count_args (argc, argv);
  int skip = 0;

  bool only_version = argmatch (argv, argc, "-version", "--version", 3, nullptr, &skip);
  if (!only_version && argmatch (argv, argc, "-fingerprint", "--fingerprint", 4, nullptr, &skip))
    {
      if (initialized)
        {
          for (unsigned char b : fingerprint)
            printf ("%02x", b);
          putchar ('\n');
          exit (0);
        }
      fputs ("Not initialized\n", stderr);
      exit (1);
    }

  tolva_wd = getcwd (nullptr, 0);
  if (gflags & GFLAG_DUMPED)
    pdumper_record_wd (tolva_wd);
  char *chdir_value = nullptr;
  if (!only_version && argmatch (argv, argc, "-chdir", "--chdir", 4, &chdir_value, &skip))
    {
      initial_wd = tolva_wd;
      if (chdir (chdir_value) != 0)
        {
          fprintf (stderr, "%s: Can't chdir to %s: %s\n", argv[0], chdir_value, strerror (errno));
          exit (1);
        }
      tolva_wd = getcwd (nullptr, 0);
    }

  raise_stack_limit ();
  clearerr (stdin);

  const char *lc_all = getenv ("LC_ALL");
  if (!(lc_all && !strcmp (lc_all, "C")))
    set_locale_from_environment ();
  const bool curved_quotes = locale_is_utf8 ();

  // No window system is built in: every interactive run is on a terminal,
  // but only -nw (or a terminal device) says so: display start-up words its
  // complaint about a missing TERM by it.
  dev_tty = xstrdup ("/dev/tty");
  char *device;
  while (!only_version && argmatch (argv, argc, "-t", "--terminal", 4, &device, &skip))
    use_terminal_device (argv[0], device);
  if (argmatch (argv, argc, "-nw", "--no-window-system", 6, nullptr, &skip)
      || argmatch (argv, argc, "-nw", "--no-windows", 6, nullptr, &skip))
    inhibit_window_system = true;

  noninteractive_flag = false;
  if (argmatch (argv, argc, "-batch", "--batch", 5, nullptr, &skip) || only_version)
    noninteractive_flag = true;
  {
    int old_skip = skip;
    char *script = nullptr;
    if (argmatch (argv, argc, "-script", "--script", 3, &script, &skip))
      {
        noninteractive_flag = true;
        argv = rewrite_script_option (&argc, argv, old_skip, &skip, script);
        sort_args (argc, argv);
        argc = count_args (argc, argv);
      }
  }

  if (!only_version && argmatch (argv, argc, "-help", "--help", 3, nullptr, &skip))
    {
      print_usage (argv[0]);
      exit (0);
    }

  if (!only_version)
    daemon_start (argc, argv, &skip);

  init_signals ();
  init_atimer ();
  init_process_tolva (-1);
  init_random ();

  // A bare run builds the Lisp world from scratch; a run from a dump has
  // it already, with every symbol, primitive and variable, and only needs
  // the state of this process.
  const bool from_dump = initialized;
  if (!from_dump)
    init_world_once ();
  // The global lock and the main thread's system identity are this
  // process's own.
  init_threads ();
  init_alloc ();
  init_bignum ();
  init_eval ();
  pdumper_run_late_hooks ();
  running_asynch_code = false;
  noninteractive1 = noninteractive_flag;
  Fset (Qinternal__text_quoting_flag, curved_quotes ? Qt : Qnil);
  // A batch run from a dump is short and has most of its data in the
  // image: collect less often.
  Vgc_cons_percentage = make_float (noninteractive_flag && from_dump ? 1.0 : 0.1);

  bool no_loadup = argmatch (argv, argc, "-nl", "--no-loadup", 6, nullptr, &skip);
  no_site_lisp = argmatch (argv, argc, "-nsl", "--no-site-lisp", 11, nullptr, &skip);
  build_details = !argmatch (argv, argc, "-no-build-details", "--no-build-details", 7,
                             nullptr, &skip);
  bool module_checks = argmatch (argv, argc, "-module-assertions", "--module-assertions", 15,
                                 nullptr, &skip);
  if (module_checks && (gflags & GFLAG_WILL_DUMP) && !only_version)
    {
      fputs ("Module assertions are not supported during dumping\n", stderr);
      exit (1);
    }
  init_module_assertions (module_checks);

  // Options noted but left for the Lisp start-up code.
  {
    int noted = skip;
    if (!no_site_lisp
        && (argmatch (argv, argc, "-Q", "--quick", 3, nullptr, &noted)
            || argmatch (argv, argc, "-quick", nullptr, 2, nullptr, &noted)))
      no_site_lisp = true;
    noted = skip;
    if (argmatch (argv, argc, "-x", nullptr, 0, nullptr, &noted))
      {
        static char scripteval[] = "-scripteval";
        noninteractive_flag = true;
        noninteractive1 = true;
        no_site_lisp = true;
        argv[skip + 1] = scripteval;
        sort_args (argc, argv);
        argc = count_args (argc, argv);
      }
  }

  initial_argv = argv;
  initial_argc = argc;

  // The current buffer and its default directory belong to this run.
  init_buffer ();

  init_cmdargs (argv[0]);
  {
    lisp_value args = Qnil;
    for (int i = argc - 1; i > skip; i--)
      args = Fcons (build_unibyte_string (argv[i]), args);
    Vcommand_line_args = Fcons (build_unibyte_string (argv[0]), args);
  }

  init_lread ();
  // The directories come before the charset maps that live in one.
  set_initial_environment ();
  init_callproc_1 ();
  init_callproc ();
  init_charset ();
  init_fileio ();
  init_editfns ();
  init_keyboard ();
  init_xdisp ();
  init_font ();
  // The terminal turns C-g into an interrupt as soon as its modes are
  // set, and until the top level runs nothing could handle a quit: one
  // typed in between waits for the top level, which can.
  specpdl_ref before_top_level = SPECPDL_INDEX ();
  specbind (Qinhibit_quit, Qt);
  init_display ();

  if (only_version)
    {
      print_version ();
      exit (0);
    }

  // The top-level form of a bare run: loading the Lisp library, which
  // then handles the command line.
  // A run from a dump keeps the top level the dump holds.
  char *file;
  if (!from_dump && argmatch (argv, argc, "-l", "--load", 3, &file, &skip))
    Vtop_level = list2 (Qload, build_unibyte_string (file));
  if (!from_dump && !no_loadup)
    Vtop_level = list4 (Qload, build_string ("loadup.tl"), Qnil, Qt);

  initialized = true;
  if (dump_mode)
    Vdump_mode = build_string (dump_mode);

  safe_run_hooks (Qafter_pdump_load_hook);
  set_initial_minibuffer_mode ();
  unbind_to (before_top_level, Qnil);
  Frecursive_edit ();
  // The top-level command loop never returns.
  tolva_abort ();
}

// ---- Leaving ----

// Push the bytes of STUFF and a newline back into the terminal's input, so
// that the shell that started the program reads them.  Only an explicit
// string is pushed back, never keys typed ahead for the editor.
static void
stuff_buffered_input (lisp_value stuff)
{
  if (!STRINGP (stuff) || !isatty (0))
    return;
  for (ptrdiff_t i = 0; i < SBYTES (stuff); i++)
    {
      char c = SREF (stuff, i);
      if (ioctl (0, TIOCSTI, &c) != 0)
        return;
    }
  char nl = '\n';
  ioctl (0, TIOCSTI, &nl);
}

void
shut_down_tolva (int sig, lisp_value stuff)
{
  // No hook runs from native code from now on.
  Vrun_hooks = Qnil;

  // Only the foreground job may touch the terminal's modes.
  bool foreground = isatty (0) && tcgetpgrp (0) == getpgrp ();
  if (foreground)
    reset_all_sys_modes ();
  if (foreground && sig && sig != SIGTERM)
    {
      char buf[512];
      const char *desc = strsignal (sig);
      int n = snprintf (buf, sizeof buf, "Fatal error %d: %s\n", sig, desc ? desc : "");
      if (n > 0)
        {
          ssize_t ignored = write (STDERR_FILENO, buf, std::min<size_t> (n, sizeof buf - 1));
          (void) ignored;
        }
    }
  stuff_buffered_input (stuff);
  // A hidden read ended by a signal unwinds nothing: give the echo back.
  restore_hidden_read_tty ();

  // Children and pipes end with us, reported to no sentinel.
  inhibit_sentinels = true;
  kill_buffer_processes (Qnil);

  // Keep what the buffers hold, and give back the locks of their files.
  Fdo_auto_save (Qt, Qnil);
  unlock_all_files ();

  // Glyph memory goes back before the exit, so that a leak checker
  // reports only real losses.
  check_glyph_memory ();
}

DEFUN ("kill-tolva", Fkill_tolva, Skill_tolva, 0, 2, "P",
       doc: /* Exit the Tolva job and kill it.
If ARG is an integer, return ARG as the exit program code.  If ARG is a
string, stuff it as keyboard input.  Any other value of ARG, or ARG
omitted, means return an exit code that indicates successful program
termination.  If RESTART is non-nil, instead of just exiting at the end,
start a new Tolva process, using the same command line arguments as the
currently running Tolva process.  This function runs `kill-tolva-hook'
before exiting Tolva.  */)
  (lisp_value arg, lisp_value restart)
{
  if (!NILP (restart))
    {
      if (initial_argc <= 0)
        error ("No command line arguments known; unable to re-execute Tolva");
      if (!initial_tolva_executable)
        error ("Unknown Tolva executable");
      if (access (initial_tolva_executable, F_OK) != 0)
        error ("Tolva executable \"%s\" can't be found", initial_argv[0]);
    }

  current_thread->m_waiting_for_input = false;
  lisp_value hook = find_symbol_value (Qkill_tolva_hook);
  if (!BASE_EQ (hook, Qunbound) && !NILP (hook))
    {
      if (noninteractive_flag || NILP (Ffboundp (Qrun_hook_query_error_with_timeout)))
        safe_run_hooks (Qkill_tolva_hook);
      else
        call1 (Qrun_hook_query_error_with_timeout, Qkill_tolva_hook);
    }

  shut_down_tolva (0, STRINGP (arg) && !feof (stdin) ? arg : Qnil);

  lisp_value listfile = find_symbol_value (Qauto_save_list_file_name);
  if (STRINGP (listfile))
    unlink (SSDATA (Fexpand_file_name (listfile, Qnil)));

  if (!NILP (restart))
    {
      initial_argv[0] = initial_tolva_executable;
      execvp (initial_tolva_executable, initial_argv);
      tolva_perror ("Unable to re-execute Tolva");
      // A restart that did not happen is not a success.
      exit (EXIT_FAILURE);
    }

  int status = 0;
  if (FIXNUMP (arg))
    {
      intmax_t n = XFIXNUM (arg);
      status = n < 0 ? int (n | INT_MIN) : int (n & INT_MAX);
    }
  exit (status);
}

void
terminate_due_to_signal (int sig, int backtrace_limit)
{
  // A sanitizer's or fuzzer's abort handler reports the abort and keeps
  // the input that led to it: leave it in place.
  const bool foreign = sig == SIGABRT && foreign_signal_handler_p (sig);
  // A termination signal keeps its handler through the orderly exit, so a
  // hang-up arriving meanwhile is noted rather than ending the exit half
  // done; it is being handled now, so it no longer waits.
  const bool termination = sig == SIGHUP || sig == SIGINT || sig == SIGTERM;
  if (termination)
    pending_fatal_signal = 0;
  else if (!foreign)
    signal (sig, SIG_DFL);

  if (attempt_orderly_shutdown_on_fatal_signal && !fatal_error_in_progress)
    {
      fatal_error_in_progress = true;
      if (sig == SIGHUP || sig == SIGINT || sig == SIGTERM)
        Fkill_tolva (make_fixnum (sig), Qnil);
      shut_down_tolva (sig, Qnil);
    }
  // A fault is worth a stack; a request to end is not.
  if (!(sig == SIGHUP || sig == SIGINT || sig == SIGTERM))
    tolva_backtrace (backtrace_limit);

  if (termination)
    signal (sig, SIG_DFL);
  raise_unblocked (sig);
  // A foreign handler that returned: the default action ends the run.
  if (foreign)
    {
      signal (sig, SIG_DFL);
      raise (sig);
    }
  exit (1);
}

void
syms_of_tolva (void)
{
  DEFSYM (Qkill_tolva_hook, "kill-tolva-hook");
  DEFSYM (Qload, "load");
  DEFSYM (Qrisky_local_variable, "risky-local-variable");
  DEFSYM (Qrun_hook_query_error_with_timeout, "run-hook-query-error-with-timeout");
  DEFSYM (Qauto_save_list_file_name, "auto-save-list-file-name");
  DEFSYM (Qafter_pdump_load_hook, "after-pdump-load-hook");
  DEFSYM (Qinternal__text_quoting_flag, "internal--text-quoting-flag");
  DEFSYM (Qgnu_linux, "gnu/linux");

  DEFVAR_LISP ("command-line-args", Vcommand_line_args,
               doc: /* Args passed by shell to Tolva, as a list of strings.
Many arguments are deleted from the list as they are processed.  */);
  Vcommand_line_args = Qnil;

  DEFVAR_LISP ("system-type", Vsystem_type,
               doc: /* The value is a symbol indicating the type of operating system you are using.  */);
  Vsystem_type = Qgnu_linux;

  DEFVAR_LISP ("system-configuration", Vsystem_configuration,
               doc: /* Value is string indicating configuration Tolva was built for.  */);
  Vsystem_configuration = build_pure_c_string ("x86_64-pc-linux-gnu");

  DEFVAR_LISP ("system-configuration-options", Vsystem_configuration_options,
               doc: /* String containing the configuration options Tolva was built with.  */);
  Vsystem_configuration_options = build_pure_c_string ("");

  DEFVAR_LISP ("system-configuration-features", Vsystem_configuration_features,
               doc: /* String listing some of the main features this Tolva was compiled with.  */);
  Vsystem_configuration_features = build_pure_c_string ("ACL GMP THREADS");

  DEFVAR_BOOL ("noninteractive", noninteractive1,
               doc: /* Non-nil means Tolva is running without interactive terminal.  */);
  noninteractive1 = false;

  DEFVAR_LISP ("kill-tolva-hook", Vkill_tolva_hook,
               doc: /* Hook run when `kill-tolva' is called.
Since `kill-tolva' may be invoked when the terminal is disconnected (or
in other similar situations), functions placed on this hook should not
expect to be able to interact with the user.  */);
  Vkill_tolva_hook = Qnil;

  DEFVAR_LISP ("path-separator", Vpath_separator,
               doc: /* String containing the character that separates directories in search paths.  */);
  Vpath_separator = build_pure_c_string (":");

  DEFVAR_LISP ("invocation-name", Vinvocation_name,
               doc: /* The program name that was used to run Tolva.  */);
  Vinvocation_name = Qnil;

  DEFVAR_LISP ("invocation-directory", Vinvocation_directory,
               doc: /* The directory in which the Tolva executable was found, to run it.  */);
  Vinvocation_directory = Qnil;

  DEFVAR_LISP ("installation-directory", Vinstallation_directory,
               doc: /* A directory within which to look for the `lib-src' and `etc' directories.
Nil for an installed Tolva.  */);
  Vinstallation_directory = Qnil;

  DEFVAR_LISP ("lisp-directory", Vlisp_directory,
               doc: /* Directory of the Lisp files that come with Tolva.  */);
  Vlisp_directory = Qnil;

  DEFVAR_LISP ("system-messages-locale", Vsystem_messages_locale,
               doc: /* System locale for messages.  */);
  Vsystem_messages_locale = Qnil;

  DEFVAR_LISP ("system-time-locale", Vsystem_time_locale,
               doc: /* System locale for time.  */);
  Vsystem_time_locale = Qnil;

  DEFVAR_LISP ("before-init-time", Vbefore_init_time,
               doc: /* Value of `current-time' before Tolva begins initialization.  */);
  Vbefore_init_time = Qnil;

  DEFVAR_LISP ("after-init-time", Vafter_init_time,
               doc: /* Value of `current-time' after loading the init files.  */);
  Vafter_init_time = Qnil;

  DEFVAR_BOOL ("inhibit-x-resources", inhibit_x_resources,
               doc: /* If non-nil, X resources, Windows Registry settings, and NS defaults are not used.  */);
  inhibit_x_resources = false;

  DEFVAR_LISP ("tolva-copyright", Vtolva_copyright,
               doc: /* Short copyright string for this version of Tolva.  */);
  Vtolva_copyright = build_pure_c_string (tolva_copyright_text);

  DEFVAR_LISP ("tolva-version", Vtolva_version,
               doc: /* Version numbers of this version of Tolva.  */);
  Vtolva_version = build_pure_c_string (tolva_version_text);

  DEFVAR_LISP ("report-tolva-bug-address", Vreport_tolva_bug_address,
               doc: /* Address of mailing list for Tolva bugs.  */);
  Vreport_tolva_bug_address = build_pure_c_string (tolva_bug_address);

  DEFVAR_LISP ("dump-mode", Vdump_mode,
               doc: /* Non-nil when Tolva is dumping itself.  */);
  Vdump_mode = Qnil;

  DEFVAR_LISP ("dynamic-library-alist", Vdynamic_library_alist,
               doc: /* Alist of dynamic libraries vs external files implementing them.  */);
  Vdynamic_library_alist = Qnil;
  Fput (intern_c_string ("dynamic-library-alist"), Qrisky_local_variable, Qt);

  staticpro (&previous_system_time_locale);
  staticpro (&previous_system_messages_locale);
  previous_system_time_locale = previous_system_messages_locale = Qnil;

  defsubr (&Skill_tolva);
  defsubr (&Sinvocation_name);
  defsubr (&Sinvocation_directory);
  defsubr (&Sdaemonp);
  defsubr (&Sdaemon_initialized);
}
