// A private X server for GUI tests: Xvfb on a display it picks itself
// (-displayfd), killed when the object goes.  name() is empty when Xvfb
// could not start; such a test skips, saying so.
#pragma once

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

class xvfb_server
{
public:
  explicit xvfb_server (const char *geometry = "1280x800x24")
  {
    int fds[2];
    if (pipe (fds) != 0)
      return;
    pid_ = fork ();
    if (pid_ == 0)
      {
        close (fds[0]);
        int null_fd = open ("/dev/null", O_WRONLY);
        dup2 (null_fd, 1);
        dup2 (null_fd, 2);
        std::string fd = std::to_string (fds[1]);
        execlp ("Xvfb", "Xvfb", "-displayfd", fd.c_str (), "-screen", "0", geometry,
                "-nolisten", "tcp", static_cast<char *> (nullptr));
        _exit (127);
      }
    close (fds[1]);
    if (pid_ < 0)
      {
        close (fds[0]);
        return;
      }
    // The server writes its display number and a newline once it is ready.
    char c;
    std::string number;
    while (read (fds[0], &c, 1) == 1 && c != '\n')
      number += c;
    close (fds[0]);
    if (!number.empty ())
      name_ = ":" + number;
  }

  ~xvfb_server ()
  {
    if (pid_ > 0)
      {
        kill (pid_, SIGTERM);
        waitpid (pid_, nullptr, 0);
      }
  }

  xvfb_server (const xvfb_server &) = delete;
  xvfb_server &operator= (const xvfb_server &) = delete;

  // ":N", or empty when no server runs.
  const std::string &name () const { return name_; }

private:
  pid_t pid_ = -1;
  std::string name_;
};
