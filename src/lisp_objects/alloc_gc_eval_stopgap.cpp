// STOPGAP until the evaluator's own marking of its roots (eval.cpp) is
// merged: delete this file then.  The same two functions, same contracts.

#include "alloc_gc.h"

// Mark the Lisp values held by the binding-stack entries [FIRST, LAST).
void
mark_specpdl (specpdl_entry *first, specpdl_entry *last)
{
  for (specpdl_entry *pdl = first; pdl < last; pdl++)
    switch (pdl->hdr.kind)
      {
      case SPECPDL_UNWIND:
        mark_object (pdl->unwind.arg);
        break;
      case SPECPDL_UNWIND_ARRAY:
        mark_objects (pdl->unwind_array.array, pdl->unwind_array.nelts);
        break;
      case SPECPDL_UNWIND_PTR:
        if (pdl->unwind_ptr.mark)
          pdl->unwind_ptr.mark (pdl->unwind_ptr.arg);
        break;
      case SPECPDL_UNWIND_EXCURSION:
        mark_object (pdl->unwind_excursion.marker);
        mark_object (pdl->unwind_excursion.window);
        break;
      case SPECPDL_BACKTRACE:
        mark_object (pdl->bt.function);
        // An unevalled call keeps its unevaluated argument list, one value.
        mark_objects (pdl->bt.args, pdl->bt.nargs < 0 ? 1 : pdl->bt.nargs);
        break;
      case SPECPDL_LET:
        mark_object (pdl->let.symbol);
        mark_object (pdl->let.old_value);
        break;
      case SPECPDL_LET_LOCAL:
      case SPECPDL_LET_DEFAULT:
        mark_object (pdl->let.symbol);
        mark_object (pdl->let.old_value);
        mark_object (pdl->let.where);
        break;
      case SPECPDL_UNWIND_INT:
      case SPECPDL_UNWIND_INTMAX:
      case SPECPDL_UNWIND_VOID:
      case SPECPDL_NOP:
      case SPECPDL_MODULE_RUNTIME:
      case SPECPDL_MODULE_ENVIRONMENT:
        break;
      default:
        tolva_abort ();
      }
}

// Mark the running thread's binding stack and the values its handler
// records hold.
void
mark_threads (void)
{
  if (specpdl)
    mark_specpdl (specpdl, specpdl_ptr);
  for (handler_record *h = handlerlist; h; h = h->next)
    {
      mark_object (h->tag_or_ch);
      mark_object (h->val);
    }
}
