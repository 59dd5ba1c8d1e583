// SQLite database connections and statement sets as Lisp objects.
#pragma once

#include <string>

#include "lisp_objects/lisp.h"

// How the printer shows a `sqlite' object: "#<sqlite db=0x... name=...>",
// with " stmt=0x..." for a statement set.
std::string sqlite_description (lisp_value obj);
