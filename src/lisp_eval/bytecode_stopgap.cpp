// STOPGAP until the byte-code machine lands: no closure can hold byte code
// yet, so calling one is an invalid-function error.  Delete this file when
// bytecode.cpp is merged.

#include "lisp_objects/lisp.h"
#include "lisp_eval/eval_internal.h"

lisp_value
exec_byte_code (lisp_value fun, ptrdiff_t args_template, ptrdiff_t nargs, lisp_value *args)
{
  (void) args_template;
  (void) nargs;
  (void) args;
  xsignal1 (Qinvalid_function, fun);
}
