// A thin layer over the dynamic loader, for grammar libraries, modules and
// the printer of native functions.
#pragma once

// Open the shared library PATH with lazy binding, its symbols made global;
// null on failure (dynlib_error tells why).
void *dynlib_open (const char *path);

// The address of symbol NAME in library HANDLE, or null.
void *dynlib_sym (void *handle, const char *name);

// The same lookup, typed as a function of no arguments.
using dynlib_function_ptr = void (*) (void);
dynlib_function_ptr dynlib_func (void *handle, const char *name);

// The loader's last error text, or null; reading it clears it.
const char *dynlib_error (void);

// The file and symbol the code address ADDR belongs to: both null unless
// the loader knows both.
void dynlib_addr (void (*addr) (void), const char **file, const char **sym);
