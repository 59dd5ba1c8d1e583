// Run the tolva executable as a child process and collect what it did.
#pragma once

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace run_tolva {

struct result
{
  std::string out;
  std::string err;
  int status;   // the exit status, or 128 + the signal that ended it
};

// The tolva executable: the build directory is the test binary's
// grandparent.
inline std::string
tolva_path (void)
{
  char buf[PATH_MAX];
  ssize_t n = readlink ("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0)
    return "tolva";
  std::string exe (buf, n);
  std::string dir = exe.substr (0, exe.rfind ('/'));
  dir = dir.substr (0, dir.rfind ('/'));
  return dir + "/tolva";
}

// The bare copy of the executable (build/bare/tolva): alone in its
// directory, it finds no dump and loads the library on every run.
inline std::string
bare_tolva_path (void)
{
  std::string path = tolva_path ();
  return path.substr (0, path.rfind ('/')) + "/bare/tolva";
}

inline std::string
slurp (int fd)
{
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read (fd, buf, sizeof buf)) > 0)
    text.append (buf, n);
  return text;
}

inline int
decode_status (int wstatus)
{
  return WIFEXITED (wstatus) ? WEXITSTATUS (wstatus)
         : WIFSIGNALED (wstatus) ? 128 + WTERMSIG (wstatus) : -1;
}

struct options
{
  std::vector<std::string> env;   // "NAME=VALUE" added to the environment
  std::string input;              // standard input ("" for /dev/null)
  std::string argv0;              // argv[0] when not the executable's path
  std::string program;            // the executable, when not tolva
};

// Run tolva with ARGS; standard input is OPTS.input, the outputs go to
// files so that no pipe can fill up.
inline result
run (const std::vector<std::string> &args, const options &opts = {})
{
  std::string path = opts.program.empty () ? tolva_path () : opts.program;
  std::string argv0 = opts.argv0.empty () ? path : opts.argv0;
  std::vector<char *> argv;
  argv.push_back (const_cast<char *> (argv0.c_str ()));
  for (const std::string &a : args)
    argv.push_back (const_cast<char *> (a.c_str ()));
  argv.push_back (nullptr);

  std::vector<std::string> env_strings;
  for (char **e = environ; *e; e++)
    env_strings.push_back (*e);
  for (const std::string &e : opts.env)
    env_strings.push_back (e);
  std::vector<char *> envp;
  for (std::string &e : env_strings)
    envp.push_back (e.data ());
  envp.push_back (nullptr);

  char outname[] = "/tmp/tolva-run-out-XXXXXX";
  char errname[] = "/tmp/tolva-run-err-XXXXXX";
  char inname[] = "/tmp/tolva-run-in-XXXXXX";
  int outfd = mkstemp (outname);
  int errfd = mkstemp (errname);
  int infd = mkstemp (inname);
  if (write (infd, opts.input.data (), opts.input.size ()) != ssize_t (opts.input.size ()))
    abort ();
  lseek (infd, 0, SEEK_SET);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init (&actions);
  posix_spawn_file_actions_adddup2 (&actions, infd, STDIN_FILENO);
  posix_spawn_file_actions_adddup2 (&actions, outfd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2 (&actions, errfd, STDERR_FILENO);
  pid_t pid;
  int rc = posix_spawn (&pid, path.c_str (), &actions, nullptr, argv.data (), envp.data ());
  posix_spawn_file_actions_destroy (&actions);
  result r;
  r.status = -1;
  if (rc == 0)
    {
      int wstatus;
      waitpid (pid, &wstatus, 0);
      r.status = decode_status (wstatus);
    }
  lseek (outfd, 0, SEEK_SET);
  lseek (errfd, 0, SEEK_SET);
  r.out = slurp (outfd);
  r.err = slurp (errfd);
  close (outfd);
  close (errfd);
  close (infd);
  unlink (outname);
  unlink (errname);
  unlink (inname);
  return r;
}

// Options that run the bare copy with TOLVALOADPATH naming the checkout's
// lisp/ (the tests run in the checkout).
inline options
bare_options (void)
{
  options opts;
  opts.program = bare_tolva_path ();
  char *cwd = getcwd (nullptr, 0);
  opts.env.push_back (std::string ("TOLVALOADPATH=") + (cwd ? cwd : ".") + "/lisp");
  free (cwd);
  return opts;
}

// A file under /tmp holding TEXT, removed with the object.
struct temp_file
{
  std::string name;
  explicit temp_file (const std::string &text, const char *suffix = ".tl")
  {
    std::string templ = std::string ("/tmp/tolva-test-XXXXXX") + suffix;
    std::vector<char> buf (templ.begin (), templ.end ());
    buf.push_back ('\0');
    int fd = mkstemps (buf.data (), int (strlen (suffix)));
    if (fd < 0 || write (fd, text.data (), text.size ()) != ssize_t (text.size ()))
      abort ();
    close (fd);
    name = buf.data ();
  }
  ~temp_file () { unlink (name.c_str ()); }
};

}  // namespace run_tolva
