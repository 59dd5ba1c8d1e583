// What the files of forwarders to a library opened on first use share:
// each defines the library's functions under their own names and finds
// the real ones the first time through here.

#ifndef TOLVA_LISP_LIBRARY_LIBRARY_FORWARDERS_H
#define TOLVA_LISP_LIBRARY_LIBRARY_FORWARDERS_H

#include "lisp_objects/lisp.h"
#include "portability/lazy_library.h"

// LIB's function NAME, of type F; `error' ("FEATURE is not available:
// why") when LIB cannot be loaded or lacks NAME.
template <typename F>
F
forwarded_function (lazy_library &lib, const char *feature, const char *name)
{
  const char *why;
  void *p = lazy_library_symbol (lib, name, &why);
  if (!p)
    error ("%s is not available: %s", feature, why);
  return reinterpret_cast<F> (p);
}

#endif
