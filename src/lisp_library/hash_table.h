// The general Lisp hash table and its tests.
//
// A table is a pseudovector with no Lisp slots: its arrays live outside the
// Lisp heap (hash_table_alloc_bytes).  The collector marks the key and
// value of every live entry (entry_pairs, skipping vacant slots) and, for a
// weak table, drives sweep_weak_table instead.
#pragma once

#include "lisp_objects/lisp.h"

struct hash_table;

// How a table hashes and compares keys.
struct hash_table_test
{
  uint32_t (*hashfn) (lisp_value key, hash_table *h);
  // Absent for `eq'; otherwise non-nil when the keys are equal.
  lisp_value (*cmpfn) (lisp_value key1, lisp_value key2, hash_table *h);
  lisp_value user_hash_function;
  lisp_value user_cmp_function;
  lisp_value name;
};

enum hash_table_weakness : int
{
  Weak_None = 0,
  Weak_Key = 1,
  Weak_Value = 2,
  Weak_Key_Or_Value = 3,
  Weak_Key_And_Value = 4,
};

enum hash_table_std_test : int
{
  Test_eql = 0,
  Test_eq = 1,
  Test_equal = 2,
  Test_user = 3,
};

struct hash_table
{
  vectorlike_header header;
  int32_t *bucket_heads;       // 2^bucket_bits chain heads, -1 for none
  uint32_t *entry_hash;        // stored hash of each entry's key
  lisp_value *entry_pairs;     // key at 2i, value at 2i+1
  const hash_table_test *test;
  int32_t *entry_next;         // chain link, or free-list link; -1 ends
  int32_t count;
  int32_t free_head;           // -1 when full
  int32_t capacity;
  uint8_t bucket_bits;
  unsigned weakness : 3;
  unsigned dumped_test : 2;
  unsigned purecopy : 1;
  unsigned mutable_ : 1;
  hash_table *weak_chain;      // the collector's list of weak tables met
};

// The key word of a vacant entry: the float tag with address zero, which
// no live object has.
inline lisp_value HASH_UNUSED_ENTRY_KEY () { return XIL (Lisp_Float); }
inline bool hash_unused_entry_key_p (lisp_value key) { return key == HASH_UNUSED_ENTRY_KEY (); }

inline hash_table *XHASH_TABLE (lisp_value v)
{
  return XPSEUDO<hash_table, PVEC_HASH_TABLE> (v);
}
inline lisp_value make_lisp_hash_table (hash_table *h) { return make_lisp_vectorlike (h); }
inline void CHECK_HASH_TABLE (lisp_value x) { CHECK_TYPE (HASH_TABLE_P (x), Qhash_table_p, x); }

inline lisp_value HASH_KEY (const hash_table *h, ptrdiff_t i) { return h->entry_pairs[2 * i]; }
inline lisp_value HASH_VALUE (const hash_table *h, ptrdiff_t i) { return h->entry_pairs[2 * i + 1]; }
inline void set_hash_value_slot (hash_table *h, ptrdiff_t i, lisp_value v)
{
  h->entry_pairs[2 * i + 1] = v;
}
inline ptrdiff_t HASH_TABLE_SIZE (const hash_table *h) { return h->capacity; }
inline ptrdiff_t hash_table_index_size (const hash_table *h)
{
  return ptrdiff_t (1) << h->bucket_bits;
}

// Iterate over the live entries of H: K and V are bound to key and value.
#define DOHASH(h, k, v)                                                       \
  for (ptrdiff_t i_##k = 0; i_##k < (h)->capacity; i_##k++)                  \
    if (lisp_value k = (h)->entry_pairs[2 * i_##k],                           \
          v = (h)->entry_pairs[2 * i_##k + 1];                                \
        !hash_unused_entry_key_p (k))

extern const hash_table_test hashtest_eq, hashtest_eql, hashtest_equal;

lisp_value make_hash_table (const hash_table_test *test, ptrdiff_t size,
                            hash_table_weakness weak, bool purecopy);
ptrdiff_t hash_lookup (hash_table *h, lisp_value key);
ptrdiff_t hash_lookup_get_hash (hash_table *h, lisp_value key, uint32_t *hash);
ptrdiff_t hash_lookup_with_hash (hash_table *h, lisp_value key, uint32_t hash);
ptrdiff_t hash_put (hash_table *h, lisp_value key, lisp_value value, uint32_t hash);
void hash_remove_from_table (hash_table *h, lisp_value key);
// Rehash every entry of H (built-in tests only) after its keys were
// replaced by copies that hash differently.
void hash_table_rehash_in_place (hash_table *h);
// The hash of KEY under H's test.
uint32_t hash_from_key (hash_table *h, lisp_value key);

// No collection runs until the binding stack is unwound to the depth
// returned (alloc.cpp).
specpdl_ref inhibit_garbage_collection (void);

// Combine hash H with X: rotate H left by 4 bits and add X (modulo 2^64).
// Every hash of a compound object is built from this one step.
inline uint64_t
sxhash_combine (uint64_t h, uint64_t x)
{
  return ((h << 4) | (h >> 60)) + x;
}

// Mixes a string's text properties into H (installed by the interval code).
extern uint64_t (*sxhash_intervals_hook) (lisp_value string, uint64_t h);

// The collector's questions, used by the weak-table sweep.
bool survives_gc_p (lisp_value obj);
void mark_object (lisp_value obj);

// One pass over the weak table H during a collection: with REMOVE_ENTRIES_P
// false, mark what the surviving entries keep alive and answer whether
// anything was newly marked; with it true, remove the dead entries.
bool sweep_weak_table (hash_table *h, bool remove_entries_p);

void hash_table_thaw (lisp_value hash_table);
lisp_value hash_table_weakness_symbol (hash_table_weakness weak);
uint64_t hash_string (const char *ptr, ptrdiff_t len);
uint64_t sxhash (lisp_value obj);
void mark_fns (void);
intmax_t next_almost_prime (intmax_t n);
lisp_value larger_vector (lisp_value vec, ptrdiff_t incr_min, ptrdiff_t nitems_max);
