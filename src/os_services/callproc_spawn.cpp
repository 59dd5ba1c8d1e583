// Starting children (the spawn function and what the child does before
// it executes), the inferior shell, and the start-up settings of the
// environment and of the program and data directories.

#include "os_services/callproc.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lisp_eval/lread_load.h"
#include "lisp_library/fns.h"
#include "lisp_objects/pdumper.h"
#include "lisp_objects/startup_state.h"
#include "os_services/fileio.h"
#include "os_services/process_child.h"
#include "os_services/sysdep.h"
#include "paths.h"

extern char **environ;

char **
exec_vector::get ()
{
  pointers_.clear ();
  for (std::string &s : strings_)
    pointers_.push_back (s.data ());
  pointers_.push_back (nullptr);
  return pointers_.data ();
}

// ---- In the child ----
//
// Everything from here to the exec runs in a child made with vfork: it
// shares our memory, so it only makes system calls, changes its own
// descriptors and signal state, and reads what the parent prepared.

// Give up the controlling terminal: a new session, else drop it by hand.
static void
dissociate_controlling_tty (void)
{
  if (setsid () < 0)
    {
      int fd = open ("/dev/tty", O_RDWR | O_CLOEXEC);
      if (fd >= 0)
        {
          ioctl (fd, TIOCNOTTY, 0);
          close (fd);
        }
    }
}

// Put every signal our handlers catch back to its default action, and
// those we ignore that a program expects at their default, then restore
// OLDSET.  A handler of ours must never run in a child that shares our
// memory, so this comes before any signal is unblocked.
static void
reset_child_signals (const sigset_t *oldset)
{
  struct sigaction dfl;
  memset (&dfl, 0, sizeof dfl);
  sigemptyset (&dfl.sa_mask);
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; sig++)
    {
      if (sig == SIGKILL || sig == SIGSTOP)
        continue;
      struct sigaction old;
      if (sigaction (sig, nullptr, &old) != 0)
        continue;
      bool caught = (old.sa_flags & SA_SIGINFO) || (old.sa_handler != SIG_DFL
                                                     && old.sa_handler != SIG_IGN);
      if (caught || sig == SIGCHLD || sig == SIGINT || sig == SIGQUIT || sig == SIGPROF
          || sig == SIGPIPE || sig == SIGXFSZ)
        sigaction (sig, &dfl, nullptr);
    }
  sigprocmask (SIG_SETMASK, oldset, nullptr);
}

[[noreturn]] static void
exec_failed (const char *name, int err)
{
  // The message must not wait on a full pipe that nobody reads.
  fcntl (STDERR_FILENO, F_SETFL, O_NONBLOCK);
  errno = err;
  tolva_perror (name);
  _exit (err == ENOENT ? 127 : 126);
}

[[noreturn]] static void
child_setup (int in, int out, int err, char **argv, char **envp, const char *cwd)
{
  if (chdir (cwd) != 0)
    _exit (125);
  restore_nofile_limit ();
  // dup2 leaves the copies open across the exec; everything else we own
  // is close-on-exec and goes.
  dup2 (in, STDIN_FILENO);
  dup2 (out, STDOUT_FILENO);
  dup2 (err, STDERR_FILENO);
  setpgid (0, 0);
  if (isatty (STDIN_FILENO))
    tcsetpgrp (STDIN_FILENO, getpid ());
  execve (argv[0], argv, envp);
  exec_failed (argv[0], errno);
}

// ---- Spawning ----

int
tolva_spawn (pid_t *pid, int stdin_fd, int stdout_fd, int stderr_fd, char **argv,
             char **envp, const char *cwd, const sigset_t *oldset, const char *pty_name)
{
  // No signal is taken between the vfork and the child's reset of the
  // handlers: every one is blocked until then.
  sigset_t all, before;
  sigfillset (&all);
  pthread_sigmask (SIG_SETMASK, &all, &before);
  pid_t child = vfork ();
  if (child == 0)
    {
      dissociate_controlling_tty ();
      if (pty_name)
        {
          // Opened by the leader of a session without a terminal, it
          // becomes the session's controlling terminal.
          int fd = open (pty_name, O_RDWR | O_CLOEXEC);
          if (fd >= 0)
            ioctl (fd, TIOCSCTTY, 0);
        }
      reset_child_signals (oldset);
      child_setup (stdin_fd, stdout_fd, stderr_fd < 0 ? stdout_fd : stderr_fd, argv, envp,
                   cwd);
    }
  int err = errno;
  pthread_sigmask (SIG_SETMASK, &before, nullptr);
  if (child < 0)
    return err;
  *pid = child;
  return 0;
}

// ---- The inferior shell ----

void
sys_subshell (void)
{
  lisp_value dir = get_current_directory (true);
  std::string cwd (SSDATA (dir), SBYTES (dir));
  char *shell_value = egetenv_internal ("SHELL", 5);
  std::string shell = shell_value ? shell_value : "sh";
  xfree (shell_value);

  sigset_t all, before;
  sigfillset (&all);
  pthread_sigmask (SIG_SETMASK, &all, &before);
  pid_t pid = vfork ();
  if (pid == 0)
    {
      reset_child_signals (&before);
      if (chdir (cwd.c_str ()) != 0)
        {
          tolva_perror (cwd.c_str ());
          _exit (125);
        }
      execlp (shell.c_str (), shell.c_str (), static_cast<char *> (nullptr));
      int err = errno;
      tolva_perror (shell.c_str ());
      _exit (err == ENOENT ? 127 : 126);
    }

  // The shell takes the keyboard's signals meanwhile.
  constexpr int ignored[] = { SIGINT, SIGQUIT, SIGTERM, SIGIO };
  struct sigaction saved[std::size (ignored)];
  if (pid > 0)
    {
      struct sigaction action;
      tolva_sigaction_init (&action, SIG_IGN);
      for (size_t i = 0; i < std::size (ignored); i++)
        sigaction (ignored[i], &action, &saved[i]);
    }
  pthread_sigmask (SIG_SETMASK, &before, nullptr);
  if (pid < 0)
    error ("Can't spawn subshell");

  int status;
  while (waitpid (pid, &status, 0) < 0 && errno == EINTR)
    continue;

  for (size_t i = 0; i < std::size (ignored); i++)
    sigaction (ignored[i], &saved[i], nullptr);
}

// ---- Start-up ----

void
set_initial_environment (void)
{
  lisp_value env = Qnil;
  for (char **e = environ; *e; e++)
    env = Fcons (build_string (*e), env);
  Vprocess_environment = env;
  Vinitial_environment = Fcopy_sequence (env);
}

// The first directory of the environment variable VAR (else of DEFALT),
// as a directory name.
static lisp_value
first_directory (const char *var, const char *defalt)
{
  lisp_value dirs = decode_env_path (var, defalt, false);
  return Ffile_name_as_directory (CONSP (dirs) && STRINGP (XCAR (dirs)) ? XCAR (dirs)
                                  : build_string (defalt));
}

void
init_callproc_1 (void)
{
  Vdata_directory = first_directory ("TOLVADATA", PATH_DATA);
  Vdoc_directory = first_directory ("TOLVADOC", PATH_DOC);
  Vexec_directory = first_directory ("TOLVAPATH", PATH_EXEC);
  Vexec_path = nconc2 (decode_env_path ("PATH", "", false),
                       decode_env_path ("TOLVAPATH", PATH_EXEC, false));
}

static bool
file_exists_p (lisp_value name)
{
  lisp_value encoded = encode_file_name (name);
  return access (SSDATA (encoded), F_OK) == 0;
}

void
init_callproc (void)
{
  const char *ignored;
  ptrdiff_t ignored_len;
  bool data_dir_set = getenv_internal ("TOLVADATA", 9, &ignored, &ignored_len, Qnil);

  if (!NILP (Vinstallation_directory))
    {
      // Running from an unpacked build tree: its helper programs.
      lisp_value lib_src = Fexpand_file_name (build_string ("lib-src"),
                                              Vinstallation_directory);
      Vexec_directory = Ffile_name_as_directory (lib_src);
      if (NILP (Fmember (lib_src, Vexec_path)) && NILP (Fmember (Vexec_directory, Vexec_path)))
        Vexec_path = nconc2 (decode_env_path ("PATH", "", false),
                             decode_env_path ("TOLVAPATH", SSDATA (lib_src), false));
      // An explicit TOLVADOC is honoured even then.
      if (!data_dir_set && !getenv_internal ("TOLVADOC", 8, &ignored, &ignored_len, Qnil))
        Vdoc_directory = Ffile_name_as_directory (
          Fexpand_file_name (build_string ("etc"), Vinstallation_directory));
    }

  if (!data_dir_set)
    {
      // The source tree's etc/ serves a build that runs uninstalled.
      lisp_value src_dir = build_string (PATH_SOURCE_DIRECTORY "src/");
      lisp_value source_etc = build_string (PATH_SOURCE_DIRECTORY "etc/");
      bool uninstalled = (!NILP (Fequal (src_dir, Vinvocation_directory))
                          || !file_exists_p (Fexpand_file_name (build_string ("NEWS"),
                                                                Vdata_directory))
                          || !NILP (Vinstallation_directory));
      if (uninstalled && file_exists_p (Fexpand_file_name (build_string ("NEWS"), source_etc)))
        {
          Vdata_directory = source_etc;
          // A copy run uninstalled outside the tree's top (build/bare)
          // takes the source tree's helper programs too.
          lisp_value source_lib_src = build_string (PATH_SOURCE_DIRECTORY "lib-src/");
          if (NILP (Vinstallation_directory)
              && file_accessible_directory_p (encode_file_name (source_lib_src)))
            Vexec_directory = source_lib_src;
        }
    }

  if (!will_dump_p ())
    {
      lisp_value exec = encode_file_name (Vexec_directory);
      if (!file_accessible_directory_p (exec))
        dir_warning ("arch-dependent data dir", Vexec_directory);
      lisp_value data = encode_file_name (Vdata_directory);
      if (!file_accessible_directory_p (data))
        dir_warning ("arch-independent data dir", Vdata_directory);
    }

  char *shell = egetenv_internal ("SHELL", 5);
  Vshell_file_name = build_string (shell ? shell : "/bin/sh");
  xfree (shell);
  Vshared_game_score_directory = Qnil;
}
