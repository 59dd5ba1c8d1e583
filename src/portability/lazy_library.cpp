// Shared libraries opened on first use (see lazy_library.h).

#include "portability/lazy_library.h"

#include <dlfcn.h>

// Open LIB if it is not open yet: its handle, or nullptr with *WHY set.
// Two threads may race to open it; dlopen counts references, and the
// loser closes its own handle again.
static void *
lazy_library_handle (lazy_library &lib, const char **why)
{
  void *h = lib.handle.load (std::memory_order_acquire);
  if (h)
    return h;
  // Lazy binding and a scope of its own, as the start-up link would have
  // given: its symbols do not join the program's global scope.
  h = dlopen (lib.soname, RTLD_LAZY | RTLD_LOCAL);
  if (!h)
    {
      const char *e = dlerror ();
      *why = e ? e : "cannot open shared object";
      return nullptr;
    }
  void *expected = nullptr;
  if (!lib.handle.compare_exchange_strong (expected, h, std::memory_order_acq_rel))
    {
      dlclose (h);
      h = expected;
    }
  return h;
}

void *
lazy_library_symbol (lazy_library &lib, const char *name, const char **why)
{
  void *h = lazy_library_handle (lib, why);
  if (!h)
    return nullptr;
  dlerror ();
  void *p = dlsym (h, name);
  if (!p)
    {
      const char *e = dlerror ();
      *why = e ? e : "undefined symbol";
    }
  return p;
}

bool
lazy_library_open_p (const lazy_library &lib)
{
  return lib.handle.load (std::memory_order_acquire) != nullptr;
}

bool
lazy_library_available_p (lazy_library &lib)
{
  const char *why;
  return lazy_library_handle (lib, &why) != nullptr;
}
