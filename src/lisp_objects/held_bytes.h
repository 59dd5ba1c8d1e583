// Holding a string's bytes across a call that may collect.
//
// String data moves when the collector compacts, and `aset' can give a
// string new data, so a pointer from SDATA/SSDATA is good only until the
// next call that can run Lisp (Ffuncall and call1..., hooks, a function
// used as a print destination, a user predicate).  Code that reads the
// bytes after such a call either re-reads SDATA from the string it keeps,
// or, when it walks the bytes around the calls, holds them in a held_bytes:
// a copy made once, NUL-terminated, in storage of its own (inline for short
// strings, else on the heap and freed also when a signal unwinds through
// the owner).  Its pointers stay valid for the holder's whole life.
//
// Which to use:
// - Bytes read at once, with no such call before the last read: SDATA
//   itself, no copy.
// - A name handed to the system (a file name once encoded, an argument of
//   a system call): a std::string of the encoded bytes, made right after
//   the encoding with no call in between.  From then on it is native data
//   of its own, which native code may extend (a suffix, a joined
//   directory) and keep in native records.
// - Bytes walked or read again around calls that can run Lisp, with
//   their character count and multibyteness: held_bytes.
#pragma once

#include <cstring>

#include "lisp_objects/lisp.h"

class held_bytes
{
public:
  explicit held_bytes (lisp_value string)
    : size_ (SBYTES (string)), chars_ (SCHARS (string)),
      multibyte_ (STRING_MULTIBYTE (string))
  {
    if (size_ >= ptrdiff_t (sizeof inline_))
      buf_ = static_cast<unsigned char *> (xmalloc (size_t (size_) + 1));
    memcpy (buf_, SDATA (string), size_t (size_));
    buf_[size_] = 0;
  }
  held_bytes (const held_bytes &) = delete;
  held_bytes &operator= (const held_bytes &) = delete;
  ~held_bytes ()
  {
    if (buf_ != inline_)
      xfree (buf_);
  }

  const unsigned char *data () const { return buf_; }
  const char *c_str () const { return reinterpret_cast<const char *> (buf_); }
  // Bytes, characters and multibyteness as the string had them when held.
  ptrdiff_t size () const { return size_; }
  ptrdiff_t chars () const { return chars_; }
  bool multibyte () const { return multibyte_; }

private:
  // Room for most symbol names and file names without a heap block.
  unsigned char inline_[128];
  unsigned char *buf_ = inline_;
  ptrdiff_t size_, chars_;
  bool multibyte_;
};
