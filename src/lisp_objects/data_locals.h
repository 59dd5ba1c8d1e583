// Buffer-local bindings and variable watchers: what data.cpp and the
// buffer code share with data_locals.cpp.
#pragma once

#include "lisp_objects/lisp.h"

lisp_value do_symval_forwarding (const lisp_fwd *fwd);
void store_symval_forwarding (const lisp_fwd *fwd, lisp_value newval);
void swap_in_symval_forwarding (lisp_symbol *sym, buffer_local_binding *blv);
void swap_in_global_binding (lisp_symbol *sym);

// Call the watchers of SYMBOL about to get NEWVAL through OPERATION (set,
// let, unlet, makunbound, set-default or defvaralias) in WHERE (a buffer,
// or nil).
void notify_variable_watchers (lisp_value symbol, lisp_value newval, lisp_value operation,
                               lisp_value where);
// Copy the watched state of BASE_VARIABLE to ALIAS when ALIAS is one of
// its aliases.
void harmonize_variable_watchers (lisp_value alias, lisp_value base_variable);

// For the collector: forget a loaded binding whose buffer has been killed.
void forget_dead_loaded_binding (buffer_local_binding *blv);
