// SQLite database connections and statement sets as Lisp objects.
#pragma once

#include <string>

#include "lisp_objects/lisp.h"

// How the printer shows a `sqlite' object: "#<sqlite db=0x... name=...>",
// with " stmt=0x..." for a statement set.
std::string sqlite_description (lisp_value obj);

// Whether the SQLite library can be loaded.  It is opened on first use,
// not at start-up (sqlite_library.cpp).
bool sqlite_library_available_p (void);
