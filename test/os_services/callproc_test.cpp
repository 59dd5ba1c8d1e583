// Starting children: the inferior shell, the spawn function's failure
// statuses, and the environment block a child gets.

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "lisp_test.h"
#include "buffers/buffer.h"
#include "os_services/callproc.h"
#include "os_services/sysdep.h"

namespace {

struct scratch_dir
{
  char name[32] = "/tmp/tolva-callproc-XXXXXX";
  scratch_dir () { EXPECT_NE (mkdtemp (name), nullptr); }
  ~scratch_dir () { EXPECT_EQ (system ((std::string ("rm -rf ") + name).c_str ()), 0); }
  std::string file (const char *base) const { return std::string (name) + "/" + base; }
};

std::string
contents (const std::string &path)
{
  std::ifstream in (path);
  std::stringstream s;
  s << in.rdbuf ();
  return s.str ();
}

lisp_value
strings (std::initializer_list<const char *> items)
{
  lisp_value list = Qnil;
  for (auto it = std::rbegin (items); it != std::rend (items); ++it)
    list = Fcons (build_string (*it), list);
  return list;
}

// The current buffer's default directory, process-environment and
// initial-environment for one test, restored after it.
struct lisp_env_fixture : testing::Test
{
  lisp_value saved_dir, saved_env, saved_initial;
  void SetUp () override
  {
    saved_dir = current_buffer->directory;
    saved_env = Vprocess_environment;
    saved_initial = Vinitial_environment;
  }
  void TearDown () override
  {
    current_buffer->directory = saved_dir;
    Vprocess_environment = saved_env;
    Vinitial_environment = saved_initial;
  }
  static void set_directory (const std::string &dir)
  {
    current_buffer->directory = build_string ((dir + "/").c_str ());
  }
};

volatile sig_atomic_t interrupts_seen;

void
count_interrupt (int)
{
  interrupts_seen = interrupts_seen + 1;
}

} // namespace

using SysSubshell = lisp_env_fixture;

// The shell named by SHELL in the Lisp-level environment runs in the
// buffer's directory; the interrupt and termination signals it sends us
// meanwhile are ignored, and our own handler is back afterwards.
TEST_F (SysSubshell, RunsShellInDirectoryIgnoringInterrupts)
{
  scratch_dir dir;
  std::string out = dir.file ("out");
  std::string script = dir.file ("shell");
  {
    std::ofstream s (script);
    s << "#!/bin/sh\npwd > " << out << "\nkill -INT $PPID\nkill -TERM $PPID\n"
      << "kill -QUIT $PPID\necho survived >> " << out << "\n";
  }
  chmod (script.c_str (), 0755);
  set_directory (dir.name);
  Vprocess_environment = list1 (build_string (("SHELL=" + script).c_str ()));

  struct sigaction mine, before, after;
  memset (&mine, 0, sizeof mine);
  mine.sa_handler = count_interrupt;
  sigaction (SIGINT, &mine, &before);
  interrupts_seen = 0;
  lisp_value err = catch_signal ([] { sys_subshell (); });
  sigaction (SIGINT, &before, &after);

  EXPECT_TRUE (NILP (err));
  EXPECT_EQ (contents (out), std::string (dir.name) + "\nsurvived\n");
  EXPECT_EQ (interrupts_seen, 0);
  EXPECT_EQ (after.sa_handler, count_interrupt);
}

// A shell that cannot be executed is reported by the child alone; a
// directory that is not there is a Lisp error before anything starts.
TEST_F (SysSubshell, FailuresOfShellAndDirectory)
{
  scratch_dir dir;
  set_directory (dir.name);
  Vprocess_environment = list1 (build_string ("SHELL=/no/such/shell"));
  EXPECT_TRUE (NILP (catch_signal ([] { sys_subshell (); })));

  set_directory (dir.file ("missing"));
  lisp_value err = catch_signal ([] { sys_subshell (); });
  ASSERT_TRUE (CONSP (err));
  EXPECT_EQ (error_message (err), "Setting current directory");
}

using Spawn = lisp_env_fixture;

// What the child reports through its exit status: 125 when it cannot
// enter its directory, 127 for a missing program, 126 for one that
// cannot be executed; and what it gets as its environment.
TEST_F (Spawn, ChildStatusesAndEnvironment)
{
  scratch_dir dir;
  std::string junk = dir.file ("junk");
  {
    std::ofstream s (junk);
    s << "\x01\x02";
  }
  chmod (junk.c_str (), 0755);
  std::string out = dir.file ("env");
  struct
  {
    std::string program, cwd;
    int status;
  } cases[] = {
    { "/bin/true", dir.file ("missing"), 125 },
    { dir.file ("missing"), dir.name, 127 },
    { junk, dir.name, 126 },
    { "/usr/bin/env", dir.name, 0 },
  };
  int devnull = open ("/dev/null", O_RDWR | O_CLOEXEC);
  int envout = open (out.c_str (), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  for (auto &c : cases)
    {
      exec_vector argv, env;
      argv.push (c.program);
      env.push ("ONLY=this");
      sigset_t oldset;
      block_child_signal (&oldset);
      pid_t pid;
      int err = tolva_spawn (&pid, devnull, envout, devnull, argv.get (), env.get (),
                             c.cwd.c_str (), &oldset);
      unblock_child_signal (&oldset);
      ASSERT_EQ (err, 0);
      int status;
      ASSERT_EQ (waitpid (pid, &status, 0), pid);
      EXPECT_TRUE (WIFEXITED (status)) << c.program;
      EXPECT_EQ (WEXITSTATUS (status), c.status) << c.program;
    }
  close (devnull);
  close (envout);
  EXPECT_EQ (contents (out), "ONLY=this\n");
}

using EnvironmentBlock = lisp_env_fixture;

// The block: PWD first when the list sets it at all, DISPLAY from the
// inherited environment unless the list names it, then the list with
// the first entry of each name winning and unset markers dropped.
TEST_F (EnvironmentBlock, OrderShadowingAndRemoval)
{
  struct
  {
    lisp_value env, initial;
    const char *dir;
    std::vector<std::string> block;
  } cases[] = {
    { strings ({ "A=1", "B=2" }), Qnil, "/d", { "A=1", "B=2" } },
    { strings ({ "FOO", "FOO=1", "BAR=2", "BAR=3", "PWD=/x", "Z=1" }), Qnil, "/d/e",
      { "PWD=/d/e", "BAR=2", "Z=1" } },
    { strings ({ "PWD", "PWD=/x" }), Qnil, "/d", {} },
    { strings ({ "PWD=/x" }), Qnil, "/", { "PWD=/" } },
    { strings ({ "A=1" }), strings ({ "DISPLAY=:3", "X=y" }), "/d", { "DISPLAY=:3", "A=1" } },
    { strings ({ "DISPLAY", "A=1" }), strings ({ "DISPLAY=:3" }), "/d", { "A=1" } },
    { strings ({ "DISPLAY=:1" }), strings ({ "DISPLAY=:3" }), "/d", { "DISPLAY=:1" } },
    { strings ({ "AB=1", "A=2", "A=3" }), Qnil, "/d", { "AB=1", "A=2" } },
    { strings ({ "A=", "A=x" }), Qnil, "/d", { "A=" } },
  };
  for (auto &c : cases)
    {
      Vprocess_environment = c.env;
      Vinitial_environment = c.initial;
      exec_vector block;
      make_environment_block (build_string (c.dir), &block);
      std::vector<std::string> got;
      for (size_t i = 0; i < block.size (); i++)
        got.push_back (block[i]);
      EXPECT_EQ (got, c.block) << c.dir << " " << (got.empty () ? "" : got[0]);
      EXPECT_EQ (block.get ()[block.size ()], nullptr);
    }
}
