// The dynamic-loader layer: each operation is one call of the loader.

#include <dlfcn.h>

#include "lisp_library/dynlib.h"

void *
dynlib_open (const char *path)
{
  // Lazy binding leaves an unresolved function unnoticed until it is first called.
  return dlopen (path, RTLD_LAZY | RTLD_GLOBAL);
}

void *
dynlib_sym (void *handle, const char *name)
{
  return dlsym (handle, name);
}

dynlib_function_ptr
dynlib_func (void *handle, const char *name)
{
  // A null from the lookup stays null through the cast.
  return reinterpret_cast<dynlib_function_ptr> (dynlib_sym (handle, name));
}

const char *
dynlib_error (void)
{
  return dlerror ();
}

void
dynlib_addr (void (*addr) (void), const char **file, const char **sym)
{
  *file = nullptr;
  *sym = nullptr;
  Dl_info info;
  // dladdr can succeed with no symbol name, when only the file is known, so both fields are
  // tested.
  if (dladdr (reinterpret_cast<void *> (addr), &info) && info.dli_fname && info.dli_sname)
    {
      *file = info.dli_fname;
      *sym = info.dli_sname;
    }
}
