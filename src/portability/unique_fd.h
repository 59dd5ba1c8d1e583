// A file descriptor owned by a scope: closed when the scope ends, also when
// a Lisp signal unwinds through it.
#pragma once

#include <unistd.h>

class unique_fd
{
public:
  explicit unique_fd (int fd = -1) : fd_ (fd) {}
  unique_fd (const unique_fd &) = delete;
  unique_fd &operator= (const unique_fd &) = delete;
  unique_fd (unique_fd &&other) noexcept : fd_ (other.release ()) {}
  unique_fd &
  operator= (unique_fd &&other) noexcept
  {
    reset (other.release ());
    return *this;
  }
  ~unique_fd () { reset (); }

  int get () const { return fd_; }
  explicit operator bool () const { return fd_ >= 0; }

  // Give up ownership without closing.
  int
  release ()
  {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

  // Close the descriptor held, if any, and hold FD instead.
  void
  reset (int fd = -1)
  {
    if (fd_ >= 0)
      close (fd_);
    fd_ = fd;
  }

private:
  int fd_;
};
