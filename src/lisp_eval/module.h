// Dynamic modules as the rest of the system sees them: calling a module
// function, its slots for documentation, commands and the printer, and
// the hooks of the binding stack.
#pragma once

#include "lisp_objects/lisp.h"

// Whether -module-assertions is in force; set once at start-up.
extern bool module_assertions;
void init_module_assertions (bool enable);

// Call the module function FUNCTION with NARGS arguments ARGS.
lisp_value funcall_module (lisp_value function, ptrdiff_t nargs, lisp_value *args);

// (MIN . MAX) of a module function, MAX `many' for any number.
lisp_value module_function_arity (lisp_value function);
lisp_value module_function_documentation (lisp_value function);
lisp_value module_function_interactive_form (lisp_value function);
lisp_value module_function_command_modes (lisp_value function);
// The native function and its data pointer, for printing.
void (*module_function_address (lisp_value function)) (void);
void *module_function_data (lisp_value function);

// Binding-stack hooks: mark the values of the environment ENV; end it;
// end a runtime (nothing to do).
void mark_module_environment (void *env);
void finalize_environment_unwind (void *env);
void finalize_runtime_unwind (void *runtime);
