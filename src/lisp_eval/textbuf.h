// A byte buffer that starts on the native stack and moves to the heap when it
// outgrows that; the heap copy is freed when the buffer goes out of scope,
// also when a Lisp signal unwinds through its owner.
#pragma once

#include "lisp_objects/lisp.h"

template <ptrdiff_t N> class textbuf
{
public:
  textbuf () = default;
  textbuf (const textbuf &) = delete;
  textbuf &operator= (const textbuf &) = delete;
  ~textbuf ()
  {
    if (buf_ != inline_)
      xfree (buf_);
  }

  unsigned char *data () { return buf_; }
  const unsigned char *data () const { return buf_; }
  char *cdata () { return reinterpret_cast<char *> (buf_); }
  const char *cdata () const { return reinterpret_cast<const char *> (buf_); }
  ptrdiff_t size () const { return len_; }
  bool empty () const { return len_ == 0; }
  void clear () { len_ = 0; }

  // Make room for N more bytes.
  void reserve (ptrdiff_t n)
  {
    if (cap_ - len_ < n)
      grow (n);
  }
  void push (unsigned char c)
  {
    reserve (1);
    buf_[len_++] = c;
  }
  void append (const void *p, ptrdiff_t n)
  {
    reserve (n);
    memcpy (buf_ + len_, p, n);
    len_ += n;
  }
  // Space for up to N bytes written directly; follow with commit.
  unsigned char *tail (ptrdiff_t n)
  {
    reserve (n);
    return buf_ + len_;
  }
  void commit (ptrdiff_t n) { len_ += n; }
  // Terminate with a NUL that is not counted in the size.
  const char *c_str ()
  {
    reserve (1);
    buf_[len_] = 0;
    return cdata ();
  }

private:
  void grow (ptrdiff_t n)
  {
    ptrdiff_t cap = cap_;
    while (cap - len_ < n)
      {
        if (cap > PTRDIFF_MAX / 2)
          memory_full (SIZE_MAX);
        cap *= 2;
      }
    unsigned char *p = static_cast<unsigned char *> (xmalloc (cap));
    memcpy (p, buf_, len_);
    if (buf_ != inline_)
      xfree (buf_);
    buf_ = p;
    cap_ = cap;
  }

  unsigned char inline_[N];
  unsigned char *buf_ = inline_;
  ptrdiff_t len_ = 0;
  ptrdiff_t cap_ = N;
};
