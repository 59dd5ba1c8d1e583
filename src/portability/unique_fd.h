// A file descriptor owned by a scope: closed when the scope ends, also when
// a Lisp signal unwinds through it.  The one owner of descriptors: code
// that opens one holds it here, hands it on with release (), and closes it
// with close () where a failure to close must be reported (a write path).
#pragma once

#include <cerrno>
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

  // Close the descriptor held, if any, and hold FD instead; a failure to
  // close is not reported (a reading path has nothing to lose).
  void
  reset (int fd = -1)
  {
    if (fd_ >= 0)
      close_fd (fd_);
    fd_ = fd;
  }

  // Close the descriptor held now: 0, or -1 with errno (a write whose
  // data the file system could not keep, say).  Holding none is 0.
  int
  close ()
  {
    int fd = release ();
    return fd < 0 ? 0 : close_fd (fd);
  }

private:
  int fd_;

  // One close call.  Linux releases the descriptor even when close is
  // interrupted, so EINTR (and EINPROGRESS) count as done: a second close
  // could hit a descriptor another thread has just opened.
  static int
  close_fd (int fd)
  {
    return ::close (fd) == 0 || errno == EINTR || errno == EINPROGRESS ? 0 : -1;
  }
};
