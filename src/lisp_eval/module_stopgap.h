// STOPGAP: what the module code needs of Lisp threads before they exist.
// in_current_thread itself is declared in lisp_eval/thread.h.
#pragma once

#include "lisp_eval/thread.h"
