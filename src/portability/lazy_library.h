// Shared libraries opened on first use instead of at start-up.  A batch
// run that never parses XML or opens a database then pays nothing for
// mapping and relocating them and what they pull in (a Unicode library
// and the shared C++ runtime behind libxml2).  Callers keep calling the
// library's own function names: a file of forwarders defines each one
// used, resolving it here the first time.

#ifndef TOLVA_PORTABILITY_LAZY_LIBRARY_H
#define TOLVA_PORTABILITY_LAZY_LIBRARY_H

#include <atomic>

// A forwarder keeps the library's name and C linkage; hidden, so that
// the library, once open, still binds its own internal calls to itself.
#define TOLVA_FORWARDER extern "C" __attribute__ ((visibility ("hidden")))

// A library known by its run-time name (soname), not opened yet.
struct lazy_library
{
  const char *soname;
  std::atomic<void *> handle { nullptr };
};

// The address of the function NAME in LIB, opening LIB first when it is
// not open yet.  nullptr when LIB cannot be opened or lacks NAME; then
// *WHY (never nullptr) says why, in the dynamic loader's words, valid
// until the next call.
void *lazy_library_symbol (lazy_library &lib, const char *name, const char **why);

// Whether LIB has been opened: work that only undoes what the library
// did (a clean-up at exit) is skipped when it never was.
bool lazy_library_open_p (const lazy_library &lib);

// Whether LIB can be opened (opening it if needed).
bool lazy_library_available_p (lazy_library &lib);

#endif
