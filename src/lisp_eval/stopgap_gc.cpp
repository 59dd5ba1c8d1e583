// STOPGAP until the garbage collector lands: the evaluator's call into it.
// Nothing is collected yet, so the allocation budget is simply renewed.
// Delete this file when the collector is merged.

#include "lisp.h"

void
maybe_garbage_collect (void)
{
  consing_until_gc = INT64_MAX / 2;
}
