// zlib, opened the first time a region is decompressed rather than at
// start-up (see portability/lazy_library.h).  One forwarder per library
// function that decompress.cpp calls; each defines the library's own
// name, hidden inside the executable, and fetches the real function once.
#include <zlib.h>

#include "lisp_library/decompress.h"
#include "lisp_library/library_forwarders.h"

// The name that linking against the library used to record.
static lazy_library libz { "libz.so.1" };

// The library's function NAME, of type F; `error' when the library
// cannot be loaded.
template <typename F>
static F
zlib_function (const char *name)
{
  return forwarded_function<F> (libz, "zlib", name);
}

bool
zlib_library_available_p (void)
{
  return lazy_library_available_p (libz);
}

// ---- Forwarders ----

TOLVA_FORWARDER int
inflate (z_streamp strm, int flush)
{
  static const auto fn = zlib_function<decltype (&inflate)> ("inflate");
  return fn (strm, flush);
}

TOLVA_FORWARDER int
inflateEnd (z_streamp strm)
{
  static const auto fn = zlib_function<decltype (&inflateEnd)> ("inflateEnd");
  return fn (strm);
}

TOLVA_FORWARDER int
inflateInit2_ (z_streamp strm, int windowBits, const char *version, int stream_size)
{
  static const auto fn = zlib_function<decltype (&inflateInit2_)> ("inflateInit2_");
  return fn (strm, windowBits, version, stream_size);
}
