// The collector's side of hash tables, whose record the core library owns:
// tracing a table's entries, deferring weak tables to the weak-table
// sweep, and giving back a dead table's arrays, installed through the
// collector's hooks for records whose layout other subsystems own.

#include "lisp_objects/alloc_gc.h"
#include "lisp_library/hash_table.h"

static void
trace_hash_table (vectorlike_header *header)
{
  auto *h = reinterpret_cast<hash_table *> (header);
  if (h->weakness == Weak_None)
    // Vacant entries hold the word no object has; tracing skips it.
    gc_push_values (h->entry_pairs, 2 * ptrdiff_t (h->capacity));
  else
    gc_note_weak_table (header);
}

static void
free_hash_table_arrays (vectorlike_header *header)
{
  auto *h = reinterpret_cast<hash_table *> (header);
  ptrdiff_t capacity = h->capacity;
  // A table of capacity 0 shares a static bucket array and owns nothing.
  if (capacity < 1)
    return;
  hash_table_allocated_bytes -= (capacity * ptrdiff_t (2 * sizeof (lisp_value)
                                                       + sizeof (uint32_t)
                                                       + sizeof (int32_t))
                                 + hash_table_index_size (h) * ptrdiff_t (sizeof (int32_t)));
  xfree (h->entry_pairs);
  xfree (h->entry_hash);
  xfree (h->entry_next);
  xfree (h->bucket_heads);
  h->capacity = 0;
}

static bool
sweep_weak_hash_table (vectorlike_header *table, bool remove)
{
  return sweep_weak_table (reinterpret_cast<hash_table *> (table), remove);
}

// Function pointers do not survive in a dump: installed on every start.
static void
install_hash_table_hooks (void)
{
  gc_set_pvec_hooks (PVEC_HASH_TABLE, trace_hash_table, free_hash_table_arrays);
  gc_set_weak_table_sweeper (sweep_weak_hash_table);
}

void
syms_of_alloc_gc_hash (void)
{
  pdumper_do_now_and_after_load_impl (install_hash_table_hooks);
}
