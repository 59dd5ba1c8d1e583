// Stopgap until the collector lands in the allocator: the three collector
// services that hash tables use.  Remove when alloc.cpp defines them.

#include "hash_table.h"
#include "alloc.h"

static void
allow_garbage_collection (intmax_t)
{
  garbage_collection_inhibited--;
}

specpdl_ref
inhibit_garbage_collection (void)
{
  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_protect_intmax (allow_garbage_collection, 0);
  garbage_collection_inhibited++;
  return count;
}

// Without a collector every object survives and nothing needs marking.
bool
survives_gc_p (lisp_value)
{
  return true;
}

void
mark_object (lisp_value)
{
}
