// The POSIX ACL library, opened the first time a file's access-control
// list is read or written rather than at start-up (see lazy_library.h).
// One forwarder per library function used; each defines the library's own
// name, hidden inside the executable, and fetches the real function once.
// When the library cannot be opened every call fails with ENOTSUP, which
// the callers already take as "this file system has no ACLs".

#include <cerrno>
#include <type_traits>

#include <acl/libacl.h>
#include <sys/acl.h>

#include "portability/lazy_library.h"

// The name that linking against the library used to record.
static lazy_library libacl { "libacl.so.1" };

// The library's function NAME, of type F, or nullptr when the library
// cannot be opened.
template <typename F>
static F
acl_function (const char *name)
{
  const char *why;
  return reinterpret_cast<F> (lazy_library_symbol (libacl, name, &why));
}

// The failure value of a function returning T, with errno set to say
// that ACLs are not supported.
template <typename T>
static T
acl_unsupported (void)
{
  errno = ENOTSUP;
  if constexpr (std::is_pointer_v<T>)
    return nullptr;
  else
    return T (-1);
}

// ---- Forwarders ----

TOLVA_FORWARDER int
acl_equiv_mode (acl_t acl, mode_t *mode_p)
{
  static const auto fn = acl_function<decltype (&acl_equiv_mode)> ("acl_equiv_mode");
  if (!fn)
    return acl_unsupported<int> ();
  return fn (acl, mode_p);
}

TOLVA_FORWARDER int
acl_free (void *obj_p)
{
  static const auto fn = acl_function<decltype (&acl_free)> ("acl_free");
  if (!fn)
    return acl_unsupported<int> ();
  return fn (obj_p);
}

TOLVA_FORWARDER acl_t
acl_from_mode (mode_t mode)
{
  static const auto fn = acl_function<decltype (&acl_from_mode)> ("acl_from_mode");
  if (!fn)
    return acl_unsupported<acl_t> ();
  return fn (mode);
}

TOLVA_FORWARDER acl_t
acl_from_text (const char *buf_p)
{
  static const auto fn = acl_function<decltype (&acl_from_text)> ("acl_from_text");
  if (!fn)
    return acl_unsupported<acl_t> ();
  return fn (buf_p);
}

TOLVA_FORWARDER int
acl_get_entry (acl_t acl, int entry_id, acl_entry_t *entry_p)
{
  static const auto fn = acl_function<decltype (&acl_get_entry)> ("acl_get_entry");
  if (!fn)
    return acl_unsupported<int> ();
  return fn (acl, entry_id, entry_p);
}

TOLVA_FORWARDER acl_t
acl_get_fd (int fd)
{
  static const auto fn = acl_function<decltype (&acl_get_fd)> ("acl_get_fd");
  if (!fn)
    return acl_unsupported<acl_t> ();
  return fn (fd);
}

TOLVA_FORWARDER acl_t
acl_get_file (const char *path_p, acl_type_t type)
{
  static const auto fn = acl_function<decltype (&acl_get_file)> ("acl_get_file");
  if (!fn)
    return acl_unsupported<acl_t> ();
  return fn (path_p, type);
}

TOLVA_FORWARDER int
acl_set_fd (int fd, acl_t acl)
{
  static const auto fn = acl_function<decltype (&acl_set_fd)> ("acl_set_fd");
  if (!fn)
    return acl_unsupported<int> ();
  return fn (fd, acl);
}

TOLVA_FORWARDER int
acl_set_file (const char *path_p, acl_type_t type, acl_t acl)
{
  static const auto fn = acl_function<decltype (&acl_set_file)> ("acl_set_file");
  if (!fn)
    return acl_unsupported<int> ();
  return fn (path_p, type, acl);
}

TOLVA_FORWARDER char *
acl_to_text (acl_t acl, ssize_t *len_p)
{
  static const auto fn = acl_function<decltype (&acl_to_text)> ("acl_to_text");
  if (!fn)
    return acl_unsupported<char *> ();
  return fn (acl, len_p);
}
