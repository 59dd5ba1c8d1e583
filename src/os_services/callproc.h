// Starting children and the environment they get: what synchronous and
// asynchronous subprocesses share, and the start-up settings of the
// program and data directories.
#pragma once

#include <csignal>
#include <string>
#include <sys/types.h>
#include <vector>

#include "lisp_objects/lisp.h"

// ---- Spawning ----

// A null-terminated vector of C strings that owns its strings.
class exec_vector
{
public:
  void push (std::string s) { strings_.push_back (std::move (s)); }
  // The vector for execve; valid until the next push.
  char **get ();
  size_t size () const { return strings_.size (); }
  const std::string &operator[] (size_t i) const { return strings_[i]; }

private:
  std::vector<std::string> strings_;
  std::vector<char *> pointers_;
};

// Start a child running ARGV[0] with ARGV, the environment ENVP and the
// working directory CWD (encoded), its standard input, output and error
// on STDIN_FD, STDOUT_FD and STDERR_FD (negative: the output's).  The
// caller has blocked SIGCHLD and SIGINT; OLDSET is the mask the child
// restores.  Every descriptor of ours is close-on-exec, so the child gets
// these three alone.  0 with *PID set, or the errno of a failed fork.
// With PTY_NAME, the child makes that terminal its controlling terminal
// in the new session it starts.  The child is made with vfork.
int tolva_spawn (pid_t *pid, int stdin_fd, int stdout_fd, int stderr_fd, char **argv,
                 char **envp, const char *cwd, const sigset_t *oldset,
                 const char *pty_name = nullptr);

// The system's description of signal SIG, decoded by the locale's coding
// system ("unknown" for a number that names no signal).
lisp_value signal_description (int sig);

// The current buffer's default directory as a local directory name
// without its trailing slash, encoded when ENCODE.  Signals the file
// error "Setting current directory" when it is no accessible directory.
lisp_value get_current_directory (bool encode);

// The environment for a child working in CURRENT_DIR (encoded): PWD
// naming that directory (when `process-environment' sets PWD at all),
// DISPLAY, then `process-environment', first definition of each name
// winning and unset markers removed.
void make_environment_block (lisp_value current_dir, exec_vector *env);

// NAME without a leading "/:" (the quoting prefix), keeping its
// multibyteness.
lisp_value remove_slash_colon (lisp_value name);

// ---- The environment ----

// The value of the variable NAME (NAMELEN bytes) in `process-environment'
// (DISPLAY also from FRAME's `display' parameter or `initial-environment'):
// true with *VALUE and *VALUELEN set when it has one.  *VALUE points into
// a Lisp string: read it before anything can collect.
bool getenv_internal (const char *name, ptrdiff_t namelen, const char **value,
                      ptrdiff_t *valuelen, lisp_value frame);
// The same for native callers, as a new NUL-terminated copy (the caller
// frees it with xfree), or null.
char *egetenv_internal (const char *name, ptrdiff_t namelen);

// ---- Start-up ----

// `process-environment' and `initial-environment' from the environment
// this run inherited.
void set_initial_environment (void);
// `data-directory', `doc-directory', `exec-directory' and `exec-path'
// from TOLVADATA, TOLVADOC, TOLVAPATH and PATH, else the installed
// directories.
void init_callproc_1 (void);
// The settings for a run from an unpacked build tree, the warnings about
// missing directories, `shell-file-name'.
void init_callproc (void);

// ---- The inferior shell ----

// Run an interactive shell (SHELL from the Lisp-level environment, else
// "sh") in the current buffer's directory and wait for it, ignoring
// interrupts meanwhile.  Signals "Can't spawn subshell" when it cannot
// be started.
void sys_subshell (void);
