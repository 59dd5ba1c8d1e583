// Features, the yes-or-no question and random numbers, as other
// subsystems call them.
#pragma once

#include "lisp_objects/lisp.h"

// Ask PROMPT through the Lisp function `yes-or-no-p', so that a Lisp
// redefinition of it is honoured.
lisp_value do_yes_or_no_p (lisp_value prompt);
