// Hash tables, `sxhash' and the byte hash, the weak-table sweep, and
// rebuilding tables after a dump is loaded.

#include "lisp_library/hash_table.h"
#include "lisp_library/fns.h"
#include "lisp_eval/thread.h"
#include "lisp_eval/bytecode.h"
#include "buffers/overlay.h"
#include "lisp_library/treesit.h"

#include <climits>
#include <sys/mman.h>
#include <vector>

// ---- Hashing ----

static inline uint64_t
rotl4 (uint64_t h)
{
  return (h << 4) | (h >> 60);
}

// The table's 32-bit hash of a 64-bit one.
static inline uint32_t
reduce_hash (uint64_t h)
{
  return uint32_t (h ^ (h >> 32));
}

// The fixnum of the sxhash primitives: the low 62 bits of H ^ (H >> 2),
// read as a signed 62-bit number.
static lisp_value
hash_to_fixnum (uint64_t h)
{
  uint64_t v = (h ^ (h >> 2)) & ((UINT64_C (1) << 62) - 1);
  intmax_t n = v >= (UINT64_C (1) << 61) ? intmax_t (v) - (INTMAX_C (1) << 62) : intmax_t (v);
  return make_fixnum (n);
}

uint64_t
hash_string (const char *ptr, ptrdiff_t len)
{
  const unsigned char *p = reinterpret_cast<const unsigned char *> (ptr);
  uint64_t n = len;
  if (len < 8)
    {
      uint64_t packed = 0;
      ptrdiff_t i = 0;
      if (len >= 4)
        {
          uint32_t w;
          memcpy (&w, p, 4);
          packed = w;
          i = 4;
        }
      if (len - i >= 2)
        {
          uint16_t w;
          memcpy (&w, p + i, 2);
          packed = (packed << 16) + w;
          i += 2;
        }
      if (len - i >= 1)
        packed = (packed << 8) + p[i];
      return rotl4 (n) + packed;
    }
  // Long strings are sampled at about eight words, plus their last word.
  uint64_t h = n;
  ptrdiff_t step = len / 8 > 8 ? len / 8 : 8;
  for (ptrdiff_t off = 0; off + 8 <= len; off += step)
    {
      uint64_t w;
      memcpy (&w, p + off, 8);
      h = sxhash_combine (h, w);
    }
  uint64_t last;
  memcpy (&last, p + len - 8, 8);
  return sxhash_combine (h, last);
}

uint64_t (*sxhash_intervals_hook) (lisp_value string, uint64_t h);

constexpr int SXHASH_MAX_DEPTH = 3;
constexpr int SXHASH_MAX_LEN = 7;

static uint64_t
sxhash_obj (lisp_value obj, int depth)
{
  if (depth > SXHASH_MAX_DEPTH)
    return 0;
  switch (XTYPE (obj))
    {
    case Lisp_Int0:
    case Lisp_Int1:
    case Lisp_Symbol:
      return uint64_t (XLI (obj)) >> 2;
    case Lisp_Float:
      {
        double d = XFLOAT_DATA (obj);
        uint64_t bits;
        memcpy (&bits, &d, sizeof bits);
        return bits;
      }
    case Lisp_String:
      return hash_string (SSDATA (obj), SBYTES (obj));
    case Lisp_Cons:
      {
        if (depth >= SXHASH_MAX_DEPTH)
          return 0;
        uint64_t h = 0;
        int i = 0;
        for (; CONSP (obj) && i < SXHASH_MAX_LEN; i++, obj = XCDR (obj))
          h = sxhash_combine (h, sxhash_obj (XCAR (obj), depth + 1));
        if (!NILP (obj))
          h = sxhash_combine (h, sxhash_obj (obj, depth + 1));
        return h;
      }
    case Lisp_Vectorlike:
      {
        pvec_type type = PSEUDOVECTOR_TYPE (XVECTORLIKE (obj));
        switch (type)
          {
          case PVEC_BIGNUM:
            {
              const mpz_t &z = XBIGNUM (obj)->value;
              uint64_t h = mpz_sgn (z) < 0;
              size_t n = mpz_size (z);
              for (size_t i = 0; i < n; i++)
                h = sxhash_combine (h, mpz_getlimbn (z, i));
              return h;
            }
          case PVEC_MARKER:
            {
              lisp_marker *m = XPSEUDO<lisp_marker, PVEC_MARKER> (obj);
              if (!m->buffer)
                return 0;
              return rotl4 (reinterpret_cast<uintptr_t> (m->buffer)) + uint64_t (m->bytepos);
            }
          case PVEC_OVERLAY:
            {
              lisp_overlay *o = XPSEUDO<lisp_overlay, PVEC_OVERLAY> (obj);
              ptrdiff_t s = overlay_start (o), e = overlay_end (o);
              uint64_t h = rotl4 (rotl4 (uint64_t (s)) + uint64_t (e));
              return h + sxhash_obj (o->plist, depth);
            }
          case PVEC_BOOL_VECTOR:
            {
              int64_t size = bool_vector_size (obj);
              uint64_t h = size;
              int64_t words = bool_vector_words (size);
              if (words > SXHASH_MAX_LEN)
                words = SXHASH_MAX_LEN;
              for (int64_t i = 0; i < words; i++)
                h = sxhash_combine (h, XBOOL_VECTOR (obj)->data[i]);
              return h;
            }
          case PVEC_SYMBOL_WITH_POS:
            if (symbols_with_pos_enabled)
              return sxhash_obj (XSYMBOL_WITH_POS (obj)->sym, depth);
            return uint64_t (XLI (obj)) >> 2;
          case PVEC_SUB_CHAR_TABLE:
            return 42;
          case PVEC_TS_NODE:
            {
              // `equal' nodes are the same node of the same tree.
              const TSNode &n = XTS_NODE (obj)->node;
              return rotl4 (reinterpret_cast<uintptr_t> (n.tree))
                     + reinterpret_cast<uintptr_t> (n.id);
            }
          default:
            if (type == PVEC_NORMAL_VECTOR || type >= PVEC_CLOSURE)
              {
                // The byte-code machine's mark that a closure was checked
                // must not change its hash.
                uint64_t h = uint64_t (XVECTORLIKE (obj)->size
                                       & ~(ARRAY_MARK_FLAG | CLOSURE_CHECKED_FLAG));
                int64_t n = ASIZE (obj);
                if (n > SXHASH_MAX_LEN)
                  n = SXHASH_MAX_LEN;
                for (int64_t i = 0; i < n; i++)
                  h = sxhash_combine (h, sxhash_obj (AREF (obj, i), depth + 1));
                return h;
              }
            return uint64_t (XLI (obj)) >> 2;
          }
      }
    default:
      return 0;
    }
}

uint64_t
sxhash (lisp_value obj)
{
  return sxhash_obj (obj, 0);
}

static uint64_t
sxhash_eq (lisp_value key)
{
  if (symbols_with_pos_enabled && SYMBOL_WITH_POS_P (key))
    key = XSYMBOL_WITH_POS (key)->sym;
  uint64_t w = uint64_t (XLI (key));
  return (w >> 2) ^ (w & 7);
}

static uint64_t
sxhash_eql (lisp_value key)
{
  return FLOATP (key) || BIGNUMP (key) ? sxhash (key) : sxhash_eq (key);
}

// ---- Tests ----

static uint32_t
hashfn_eq (lisp_value key, hash_table *h)
{
  return reduce_hash (sxhash_eq (key));
}

static uint32_t
hashfn_eql (lisp_value key, hash_table *h)
{
  return reduce_hash (sxhash_eql (key));
}

// The table's 32-bit hash of an `equal' key.  This deliberately differs
// from the plain fold of reduce_hash that the other tests use: that fold
// keeps too little of sxhash's word for short strings.  Six decimal digits
// pack into 48 bits whose fold XORs digit pairs together, so the 10^6
// strings "000000".."999999" get only about 25,600 distinct hashes, chains
// some forty keys long, and lookups of such keys become close to
// quadratic.  Every bit of the word is mixed in before folding to 32 bits;
// sxhash itself, and so `sxhash-equal', is unchanged.  The test
// HashTables.EqualKeysSpread checks the spread.
static inline uint32_t
mix_hash (uint64_t h)
{
  h ^= h >> 33;
  h *= UINT64_C (0xff51afd7ed558ccd);
  h ^= h >> 33;
  h *= UINT64_C (0xc4ceb9fe1a85ec53);
  h ^= h >> 33;
  return uint32_t (h);
}

static uint32_t
hashfn_equal (lisp_value key, hash_table *h)
{
  // Strings, the usual keys, skip sxhash's dispatch.
  if (STRINGP (key))
    return mix_hash (hash_string (SSDATA (key), SBYTES (key)));
  return mix_hash (sxhash (key));
}

static lisp_value
cmpfn_eql (lisp_value key1, lisp_value key2, hash_table *h)
{
  return Feql (key1, key2);
}

static lisp_value
cmpfn_equal (lisp_value key1, lisp_value key2, hash_table *h)
{
  return Fequal (key1, key2);
}

static void
restore_mutability (void *ptr)
{
  static_cast<hash_table *> (ptr)->mutable_ = true;
}

// Call a user test function of H: the collector stays out (so the
// arrays and chains stay put) and H refuses changes meanwhile.
static lisp_value
call_user_test (hash_table *h, ptrdiff_t nargs, lisp_value *args)
{
  specpdl_ref count = inhibit_garbage_collection ();
  if (h->mutable_)
    {
      h->mutable_ = false;
      record_unwind_protect_ptr (restore_mutability, h);
    }
  lisp_value result = Ffuncall (nargs, args);
  return unbind_to (count, result);
}

static uint32_t
hashfn_user_defined (lisp_value key, hash_table *h)
{
  lisp_value args[] = { h->test->user_hash_function, key };
  lisp_value hash = call_user_test (h, 2, args);
  uint64_t v = (FIXNUMP (hash)
                ? uint64_t (XFIXNUM (hash)) & ((UINT64_C (1) << 62) - 1)
                : sxhash (hash));
  return reduce_hash (v);
}

static lisp_value
cmpfn_user_defined (lisp_value key1, lisp_value key2, hash_table *h)
{
  lisp_value args[] = { h->test->user_cmp_function, key1, key2 };
  return call_user_test (h, 3, args);
}

const hash_table_test hashtest_eq = { hashfn_eq, nullptr, Qnil, Qnil, Qeq };
const hash_table_test hashtest_eql = { hashfn_eql, cmpfn_eql, Qnil, Qnil, Qeql };
const hash_table_test hashtest_equal = { hashfn_equal, cmpfn_equal, Qnil, Qnil, Qequal };

// Tests made from `define-hash-table-test' names, newest first; never freed.
struct user_hash_test
{
  hash_table_test test;
  user_hash_test *next;
};
static user_hash_test *hash_table_user_tests;

static const hash_table_test *
get_user_test (lisp_value name, lisp_value cmp, lisp_value hash)
{
  for (user_hash_test *u = hash_table_user_tests; u; u = u->next)
    if (EQ (u->test.name, name) && EQ (u->test.user_cmp_function, cmp)
        && EQ (u->test.user_hash_function, hash))
      return &u->test;
  user_hash_test *u = static_cast<user_hash_test *> (xmalloc (sizeof *u));
  u->test = { hashfn_user_defined, cmpfn_user_defined, hash, cmp, name };
  u->next = hash_table_user_tests;
  hash_table_user_tests = u;
  return &u->test;
}

void
mark_fns (void)
{
  for (user_hash_test *u = hash_table_user_tests; u; u = u->next)
    {
      mark_object (u->test.name);
      mark_object (u->test.user_cmp_function);
      mark_object (u->test.user_hash_function);
    }
}

uint32_t
hash_from_key (hash_table *h, lisp_value key)
{
  return h->test->hashfn (key, h);
}

// ---- The table ----

// The bucket array of a table of capacity 0: never written or freed.
static int32_t empty_hash_index_vector[] = { -1 };

constexpr int MAX_BUCKET_BITS = 30;

static int
bucket_bits_for (ptrdiff_t capacity)
{
  int bits = 0;
  for (uint64_t n = uint64_t (capacity) | 1; n; n >>= 1)
    bits++;
  if (bits > MAX_BUCKET_BITS)
    error ("Hash table too large");
  return bits;
}

static inline ptrdiff_t
hash_index (const hash_table *h, uint32_t hash)
{
  return ptrdiff_t (((uint64_t (hash) * 0x9E3779B9) & 0xFFFFFFFF) >> (32 - h->bucket_bits));
}

// Ask for huge pages under the large arrays of a big table: its lookups
// land at random places in them, and with small pages nearly each one
// also misses the address-translation cache.
static void
advise_huge_pages (void *p, ptrdiff_t nbytes)
{
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t HUGE_PAGE = uintptr_t (2) << 20;
  if (nbytes < ptrdiff_t (2 * HUGE_PAGE))
    return;
  uintptr_t start = (uintptr_t (p) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  uintptr_t end = (uintptr_t (p) + uintptr_t (nbytes)) & ~(HUGE_PAGE - 1);
  if (start < end)
    madvise (reinterpret_cast<void *> (start), end - start, MADV_HUGEPAGE);
#endif
}

template <typename T>
static T *
table_array (ptrdiff_t n)
{
  ptrdiff_t nbytes = n * ptrdiff_t (sizeof (T));
  void *p = hash_table_alloc_bytes (nbytes);
  advise_huge_pages (p, nbytes);
  return static_cast<T *> (p);
}

template <typename T>
static void
free_table_array (T *p, ptrdiff_t n)
{
  if (p)
    hash_table_free_bytes (p, n * ptrdiff_t (sizeof (T)));
}

static void
free_bucket_array (hash_table *h)
{
  if (h->bucket_heads != empty_hash_index_vector)
    free_table_array (h->bucket_heads, hash_table_index_size (h));
}

static hash_table *
allocate_hash_table (void)
{
  return ALLOCATE_PSEUDOVECTOR (hash_table, bucket_heads, PVEC_HASH_TABLE);
}

lisp_value
make_hash_table (const hash_table_test *test, ptrdiff_t size, hash_table_weakness weak,
                 bool purecopy)
{
  eassert (size >= 0);
  int bits = size > 0 ? bucket_bits_for (size) : 0;
  if (size > INT32_MAX)
    error ("Hash table too large");
  hash_table *h = allocate_hash_table ();
  h->test = test;
  h->weakness = weak;
  h->purecopy = purecopy;
  h->mutable_ = true;
  h->count = 0;
  h->capacity = int32_t (size);
  h->weak_chain = nullptr;
  h->dumped_test = 0;
  if (size == 0)
    {
      h->entry_pairs = nullptr;
      h->entry_hash = nullptr;
      h->entry_next = nullptr;
      h->bucket_bits = 0;
      h->bucket_heads = empty_hash_index_vector;
      h->free_head = -1;
    }
  else
    {
      ptrdiff_t nbuckets = ptrdiff_t (1) << bits;
      lisp_value *pairs = table_array<lisp_value> (2 * size);
      uint32_t *hashes = table_array<uint32_t> (size);
      int32_t *next = table_array<int32_t> (size);
      int32_t *heads = table_array<int32_t> (nbuckets);
      for (ptrdiff_t i = 0; i < size; i++)
        {
          pairs[2 * i] = HASH_UNUSED_ENTRY_KEY ();
          pairs[2 * i + 1] = Qnil;
          next[i] = i + 1 < size ? int32_t (i + 1) : -1;
        }
      for (ptrdiff_t i = 0; i < nbuckets; i++)
        heads[i] = -1;
      h->entry_pairs = pairs;
      h->entry_hash = hashes;
      h->entry_next = next;
      h->bucket_heads = heads;
      h->bucket_bits = bits;
      h->free_head = 0;
    }
  return make_lisp_hash_table (h);
}

// Grow a full table; every live entry keeps its index and no hash
// function runs.
static void
maybe_resize_hash_table (hash_table *h)
{
  if (h->free_head >= 0)
    return;
  ptrdiff_t old = h->capacity;
  ptrdiff_t m = old < 6 ? 6 : old;
  ptrdiff_t cap = old == 0 ? 6 : m <= 64 ? m * 4 : m * 2;
  if (cap > INT32_MAX)
    error ("Hash table too large");
  int bits = bucket_bits_for (cap);
  ptrdiff_t nbuckets = ptrdiff_t (1) << bits;

  // Allocate everything before changing the table, so that running out
  // of memory leaves it intact.
  lisp_value *pairs = table_array<lisp_value> (2 * cap);
  uint32_t *hashes = table_array<uint32_t> (cap);
  int32_t *next = table_array<int32_t> (cap);
  int32_t *heads = table_array<int32_t> (nbuckets);

  if (old > 0)
    {
      memcpy (pairs, h->entry_pairs, 2 * old * sizeof *pairs);
      memcpy (hashes, h->entry_hash, old * sizeof *hashes);
    }
  for (ptrdiff_t i = old; i < cap; i++)
    {
      pairs[2 * i] = HASH_UNUSED_ENTRY_KEY ();
      pairs[2 * i + 1] = Qnil;
      next[i] = i + 1 < cap ? int32_t (i + 1) : -1;
    }
  for (ptrdiff_t i = 0; i < nbuckets; i++)
    heads[i] = -1;

  free_table_array (h->entry_pairs, 2 * old);
  free_table_array (h->entry_hash, old);
  free_table_array (h->entry_next, old);
  free_bucket_array (h);
  h->entry_pairs = pairs;
  h->entry_hash = hashes;
  h->entry_next = next;
  h->bucket_heads = heads;
  h->bucket_bits = bits;
  h->capacity = int32_t (cap);
  h->free_head = int32_t (old);

  for (ptrdiff_t i = 0; i < old; i++)
    {
      ptrdiff_t b = hash_index (h, hashes[i]);
      next[i] = heads[b];
      heads[b] = int32_t (i);
    }
}

ptrdiff_t
hash_lookup_with_hash (hash_table *h, lisp_value key, uint32_t hash)
{
  ptrdiff_t b = hash_index (h, hash);
  for (ptrdiff_t i = h->bucket_heads[b]; i >= 0; i = h->entry_next[i])
    {
      lisp_value k = HASH_KEY (h, i);
      if (EQ (k, key)
          || (h->test->cmpfn && hash == h->entry_hash[i]
              && !NILP (h->test->cmpfn (key, k, h))))
        return i;
    }
  return -1;
}

ptrdiff_t
hash_lookup_get_hash (hash_table *h, lisp_value key, uint32_t *hash)
{
  *hash = hash_from_key (h, key);
  return hash_lookup_with_hash (h, key, *hash);
}

ptrdiff_t
hash_lookup (hash_table *h, lisp_value key)
{
  uint32_t hash;
  return hash_lookup_get_hash (h, key, &hash);
}

ptrdiff_t
hash_put (hash_table *h, lisp_value key, lisp_value value, uint32_t hash)
{
  maybe_resize_hash_table (h);
  ptrdiff_t i = h->free_head;
  h->free_head = h->entry_next[i];
  h->entry_pairs[2 * i] = key;
  h->entry_pairs[2 * i + 1] = value;
  h->entry_hash[i] = hash;
  ptrdiff_t b = hash_index (h, hash);
  h->entry_next[i] = h->bucket_heads[b];
  h->bucket_heads[b] = int32_t (i);
  h->count++;
  return i;
}

// Take entry I (after PREV in its chain, or first when PREV is -1) out of
// bucket B and put it on the free list.
static void
unlink_entry (hash_table *h, ptrdiff_t b, ptrdiff_t prev, ptrdiff_t i)
{
  if (prev < 0)
    h->bucket_heads[b] = h->entry_next[i];
  else
    h->entry_next[prev] = h->entry_next[i];
  h->entry_pairs[2 * i] = HASH_UNUSED_ENTRY_KEY ();
  h->entry_pairs[2 * i + 1] = Qnil;
  h->entry_next[i] = h->free_head;
  h->free_head = int32_t (i);
  h->count--;
}

void
hash_remove_from_table (hash_table *h, lisp_value key)
{
  uint32_t hash = hash_from_key (h, key);
  ptrdiff_t b = hash_index (h, hash);
  ptrdiff_t prev = -1;
  for (ptrdiff_t i = h->bucket_heads[b]; i >= 0; prev = i, i = h->entry_next[i])
    {
      lisp_value k = HASH_KEY (h, i);
      if (EQ (k, key)
          || (h->test->cmpfn && hash == h->entry_hash[i]
              && !NILP (h->test->cmpfn (key, k, h))))
        {
          unlink_entry (h, b, prev, i);
          return;
        }
    }
}

// Recompute the stored hash of every live entry of H from its key and
// relink the chains and the free list; every entry keeps its index.  For
// the built-in tests only, so that no Lisp runs.
void
hash_table_rehash_in_place (hash_table *h)
{
  eassert (NILP (h->test->user_hash_function));
  if (h->capacity == 0)
    return;
  for (ptrdiff_t b = 0; b < hash_table_index_size (h); b++)
    h->bucket_heads[b] = -1;
  h->free_head = -1;
  // Backwards, so that the free list comes out in index order.
  for (ptrdiff_t i = h->capacity - 1; i >= 0; i--)
    {
      lisp_value key = HASH_KEY (h, i);
      if (hash_unused_entry_key_p (key))
        {
          h->entry_next[i] = h->free_head;
          h->free_head = int32_t (i);
          continue;
        }
      uint32_t hash = hash_from_key (h, key);
      h->entry_hash[i] = hash;
      ptrdiff_t b = hash_index (h, hash);
      h->entry_next[i] = h->bucket_heads[b];
      h->bucket_heads[b] = int32_t (i);
    }
}

static void
check_mutable_hash_table (lisp_value obj, hash_table *h)
{
  // A pure table is frozen for good, not only while a test runs.
  if (PURE_P (h))
    pure_write_error (obj);
  if (!h->mutable_)
    signal_error ("hash table test modifies table", obj);
}

static void
hash_clear (hash_table *h)
{
  if (h->count == 0)
    return;
  ptrdiff_t size = h->capacity;
  for (ptrdiff_t i = 0; i < size; i++)
    {
      h->entry_next[i] = i + 1 < size ? int32_t (i + 1) : -1;
      h->entry_pairs[2 * i] = HASH_UNUSED_ENTRY_KEY ();
      h->entry_pairs[2 * i + 1] = Qnil;
    }
  for (ptrdiff_t i = 0; i < hash_table_index_size (h); i++)
    h->bucket_heads[i] = -1;
  h->free_head = 0;
  h->count = 0;
}

// ---- Weak tables ----

bool
sweep_weak_table (hash_table *h, bool remove_entries_p)
{
  bool marked = false;
  ptrdiff_t nbuckets = hash_table_index_size (h);
  for (ptrdiff_t b = 0; b < nbuckets; b++)
    {
      ptrdiff_t prev = -1, next;
      for (ptrdiff_t i = h->bucket_heads[b]; i >= 0; i = next)
        {
          next = h->entry_next[i];
          lisp_value key = HASH_KEY (h, i), value = HASH_VALUE (h, i);
          bool key_known = survives_gc_p (key);
          bool value_known = survives_gc_p (value);
          bool stays;
          switch (h->weakness)
            {
            case Weak_Key: stays = key_known; break;
            case Weak_Value: stays = value_known; break;
            case Weak_Key_Or_Value: stays = key_known || value_known; break;
            case Weak_Key_And_Value: stays = key_known && value_known; break;
            default: stays = true; break;
            }
          if (stays)
            {
              if (!remove_entries_p)
                {
                  if (!key_known)
                    {
                      mark_object (key);
                      marked = true;
                    }
                  if (!value_known)
                    {
                      mark_object (value);
                      marked = true;
                    }
                }
              prev = i;
            }
          else if (remove_entries_p)
            unlink_entry (h, b, prev, i);
          else
            prev = i;
        }
    }
  return marked;
}

// ---- Dump support ----

void
hash_table_thaw (lisp_value hash_table_obj)
{
  hash_table *h = XHASH_TABLE (hash_table_obj);
  switch (h->dumped_test)
    {
    case Test_eql: h->test = &hashtest_eql; break;
    case Test_eq: h->test = &hashtest_eq; break;
    case Test_equal: h->test = &hashtest_equal; break;
    default: tolva_abort ();   // user tests are never dumped
    }
  ptrdiff_t count = h->count;
  h->capacity = int32_t (count);
  h->free_head = -1;
  if (count == 0)
    {
      h->entry_hash = nullptr;
      h->entry_next = nullptr;
      h->bucket_bits = 0;
      h->bucket_heads = empty_hash_index_vector;
      return;
    }
  int bits = 0;
  for (uint64_t n = uint64_t (count); n; n >>= 1)
    bits++;
  if (bits > MAX_BUCKET_BITS)
    error ("Hash table too large");
  ptrdiff_t nbuckets = ptrdiff_t (1) << bits;
  h->bucket_bits = bits;
  h->entry_hash = table_array<uint32_t> (count);
  h->entry_next = table_array<int32_t> (count);
  h->bucket_heads = table_array<int32_t> (nbuckets);
  for (ptrdiff_t i = 0; i < nbuckets; i++)
    h->bucket_heads[i] = -1;
  for (ptrdiff_t i = 0; i < count; i++)
    {
      uint32_t hash = hash_from_key (h, HASH_KEY (h, i));
      h->entry_hash[i] = hash;
      ptrdiff_t b = hash_index (h, hash);
      h->entry_next[i] = h->bucket_heads[b];
      h->bucket_heads[b] = int32_t (i);
    }
}

lisp_value
hash_table_weakness_symbol (hash_table_weakness weak)
{
  switch (weak)
    {
    case Weak_None: return Qnil;
    case Weak_Key: return Qkey;
    case Weak_Value: return Qvalue;
    case Weak_Key_Or_Value: return Qkey_or_value;
    case Weak_Key_And_Value: return Qkey_and_value;
    }
  tolva_abort ();
}

// ---- Vector utilities ----

intmax_t
next_almost_prime (intmax_t n)
{
  for (intmax_t i = n | 1;; i += 2)
    if (i % 3 != 0 && i % 5 != 0 && i % 7 != 0)
      return i;
}

lisp_value
larger_vector (lisp_value vec, ptrdiff_t incr_min, ptrdiff_t nitems_max)
{
  ptrdiff_t old_size = ASIZE (vec);
  ptrdiff_t cap = MOST_POSITIVE_VECTOR_SLOTS + 2;   // 2^60 - 1
  if (nitems_max >= 0 && nitems_max < cap)
    cap = nitems_max;
  ptrdiff_t room = cap - old_size;
  ptrdiff_t half = old_size / 2;
  ptrdiff_t incr = incr_min > (half < room ? half : room) ? incr_min : (half < room ? half : room);
  if (incr > room)
    memory_full (SIZE_MAX);
  ptrdiff_t new_size = old_size + incr;
  lisp_value v = make_vector (new_size, Qnil);
  for (ptrdiff_t i = 0; i < old_size; i++)
    ASET (v, i, AREF (vec, i));
  return v;
}

// ---- Primitives ----

static hash_table *
check_hash_table (lisp_value obj)
{
  CHECK_HASH_TABLE (obj);
  return XHASH_TABLE (obj);
}

DEFUN ("make-hash-table", Fmake_hash_table, Smake_hash_table, 0, MANY, 0,
       doc: /* Create and return a new hash table.

Arguments are specified as keyword/argument pairs.  The following
arguments are defined:

:test TEST -- TEST must be a symbol that specifies how to compare
keys.  Default is `eql'.  Predefined are the tests `eq', `eql', and
`equal'.  User-supplied test and hash functions can be specified via
`define-hash-table-test'.

:size SIZE -- A hint as to how many elements will be put in the table.
The table will always grow as needed; this argument may help performance
slightly if the size is known in advance but is never required.

:weakness WEAK -- WEAK must be one of nil, t, `key', `value',
`key-or-value', or `key-and-value'.  If WEAK is not nil, the table
returned is a weak table.

:purecopy PURECOPY -- If PURECOPY is non-nil, the table can be copied
to pure storage when Tolva is being dumped.

The keywords arguments :rehash-threshold and :rehash-size are obsolete
and ignored.

usage: (make-hash-table &rest KEYWORD-ARGS)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  if (nargs % 2 != 0)
    error ("Odd number of arguments");
  lisp_value test = Qnil, size = Qnil, weakness = Qnil;
  bool purecopy = false;
  // From the last pair to the first, so that the first occurrence wins.
  for (ptrdiff_t i = nargs - 2; i >= 0; i -= 2)
    {
      lisp_value kw = args[i];
      if (symbols_with_pos_enabled && SYMBOL_WITH_POS_P (kw))
        kw = XSYMBOL_WITH_POS (kw)->sym;
      lisp_value v = args[i + 1];
      if (EQ (kw, QCtest))
        test = v;
      else if (EQ (kw, QCsize))
        size = v;
      else if (EQ (kw, QCweakness))
        weakness = v;
      else if (EQ (kw, QCpurecopy))
        purecopy = !NILP (v);
      else if (EQ (kw, QCrehash_size) || EQ (kw, QCrehash_threshold))
        ;
      else
        signal_error ("Invalid keyword argument", kw);
    }

  if (symbols_with_pos_enabled && SYMBOL_WITH_POS_P (test))
    test = XSYMBOL_WITH_POS (test)->sym;
  const hash_table_test *t;
  if (NILP (test) || EQ (test, Qeql))
    t = &hashtest_eql;
  else if (EQ (test, Qeq))
    t = &hashtest_eq;
  else if (EQ (test, Qequal))
    t = &hashtest_equal;
  else
    {
      lisp_value prop = SYMBOLP (test) ? Fget (test, Qhash_table_test) : Qnil;
      if (!CONSP (prop) || !CONSP (XCDR (prop)))
        signal_error ("Invalid hash table test", test);
      t = get_user_test (test, XCAR (prop), XCAR (XCDR (prop)));
    }

  ptrdiff_t n = 0;
  if (!NILP (size))
    {
      if (!FIXNATP (size))
        signal_error ("Invalid hash table size", size);
      n = XFIXNUM (size) > PTRDIFF_MAX / 64 ? PTRDIFF_MAX / 64 : XFIXNUM (size);
    }

  hash_table_weakness weak;
  if (symbols_with_pos_enabled && SYMBOL_WITH_POS_P (weakness))
    weakness = XSYMBOL_WITH_POS (weakness)->sym;
  if (NILP (weakness))
    weak = Weak_None;
  else if (EQ (weakness, Qkey))
    weak = Weak_Key;
  else if (EQ (weakness, Qvalue))
    weak = Weak_Value;
  else if (EQ (weakness, Qkey_or_value))
    weak = Weak_Key_Or_Value;
  else if (EQ (weakness, Qt) || EQ (weakness, Qkey_and_value))
    weak = Weak_Key_And_Value;
  else
    signal_error ("Invalid hash table weakness", weakness);

  return make_hash_table (t, n, weak, purecopy);
}

DEFUN ("copy-hash-table", Fcopy_hash_table, Scopy_hash_table, 1, 1, 0,
       doc: /* Return a copy of hash table TABLE.  */)
  (lisp_value table)
{
  hash_table *h = check_hash_table (table);
  hash_table *c = allocate_hash_table ();
  memcpy (reinterpret_cast<char *> (c) + sizeof c->header,
          reinterpret_cast<char *> (h) + sizeof h->header,
          sizeof *h - sizeof h->header);
  c->mutable_ = true;
  c->weak_chain = nullptr;
  ptrdiff_t size = h->capacity;
  if (size > 0)
    {
      ptrdiff_t nbuckets = hash_table_index_size (h);
      c->entry_pairs = table_array<lisp_value> (2 * size);
      c->entry_hash = table_array<uint32_t> (size);
      c->entry_next = table_array<int32_t> (size);
      c->bucket_heads = table_array<int32_t> (nbuckets);
      memcpy (c->entry_pairs, h->entry_pairs, 2 * size * sizeof (lisp_value));
      memcpy (c->entry_hash, h->entry_hash, size * sizeof (uint32_t));
      memcpy (c->entry_next, h->entry_next, size * sizeof (int32_t));
      memcpy (c->bucket_heads, h->bucket_heads, nbuckets * sizeof (int32_t));
    }
  else
    c->bucket_heads = empty_hash_index_vector;
  return make_lisp_hash_table (c);
}

DEFUN ("hash-table-count", Fhash_table_count, Shash_table_count, 1, 1, 0,
       doc: /* Return the number of elements in TABLE.  */)
  (lisp_value table)
{
  return make_fixnum (check_hash_table (table)->count);
}

DEFUN ("hash-table-rehash-size", Fhash_table_rehash_size, Shash_table_rehash_size, 1, 1, 0,
       doc: /* Return the rehash size of TABLE.
This function is for compatibility only; it returns a nominal value
without current significance.  */)
  (lisp_value table)
{
  check_hash_table (table);
  return make_float (1.5);
}

DEFUN ("hash-table-rehash-threshold", Fhash_table_rehash_threshold,
       Shash_table_rehash_threshold, 1, 1, 0,
       doc: /* Return the rehash threshold of TABLE.
This function is for compatibility only; it returns a nominal value
without current significance.  */)
  (lisp_value table)
{
  check_hash_table (table);
  return make_float (0.8125);
}

DEFUN ("hash-table-size", Fhash_table_size, Shash_table_size, 1, 1, 0,
       doc: /* Return the current allocation size of TABLE.
This is probably not the function that you are looking for.  To get the
number of entries in a table, use `hash-table-count' instead.  */)
  (lisp_value table)
{
  return make_fixnum (HASH_TABLE_SIZE (check_hash_table (table)));
}

DEFUN ("hash-table-test", Fhash_table_test, Shash_table_test, 1, 1, 0,
       doc: /* Return the test TABLE uses.  */)
  (lisp_value table)
{
  return check_hash_table (table)->test->name;
}

DEFUN ("hash-table-weakness", Fhash_table_weakness, Shash_table_weakness, 1, 1, 0,
       doc: /* Return the weakness of TABLE.  */)
  (lisp_value table)
{
  return hash_table_weakness_symbol (hash_table_weakness (check_hash_table (table)->weakness));
}

DEFUN ("hash-table-p", Fhash_table_p, Shash_table_p, 1, 1, 0,
       doc: /* Return t if OBJ is a Lisp hash table object.  */)
  (lisp_value obj)
{
  return HASH_TABLE_P (obj) ? Qt : Qnil;
}

DEFUN ("clrhash", Fclrhash, Sclrhash, 1, 1, 0,
       doc: /* Clear hash table TABLE and return it.  */)
  (lisp_value table)
{
  hash_table *h = check_hash_table (table);
  check_mutable_hash_table (table, h);
  hash_clear (h);
  return table;
}

DEFUN ("gethash", Fgethash, Sgethash, 2, 3, 0,
       doc: /* Look up KEY in TABLE and return its associated value.
If KEY is not found, return DFLT which defaults to nil.  */)
  (lisp_value key, lisp_value table, lisp_value dflt)
{
  hash_table *h = check_hash_table (table);
  ptrdiff_t i = hash_lookup (h, key);
  return i >= 0 ? HASH_VALUE (h, i) : dflt;
}

DEFUN ("puthash", Fputhash, Sputhash, 3, 3, 0,
       doc: /* Associate KEY with VALUE in hash table TABLE.
If KEY is already present in table, replace its current value with
VALUE.  In any case, return VALUE.  */)
  (lisp_value key, lisp_value value, lisp_value table)
{
  hash_table *h = check_hash_table (table);
  check_mutable_hash_table (table, h);
  uint32_t hash;
  ptrdiff_t i = hash_lookup_get_hash (h, key, &hash);
  if (i >= 0)
    set_hash_value_slot (h, i, value);
  else
    {
      // A user hash or compare function may have made the table immutable
      // only for its own duration; check again before changing it.
      check_mutable_hash_table (table, h);
      hash_put (h, key, value, hash);
    }
  return value;
}

DEFUN ("remhash", Fremhash, Sremhash, 2, 2, 0,
       doc: /* Remove KEY from TABLE.  */)
  (lisp_value key, lisp_value table)
{
  hash_table *h = check_hash_table (table);
  check_mutable_hash_table (table, h);
  hash_remove_from_table (h, key);
  return Qnil;
}

DEFUN ("maphash", Fmaphash, Smaphash, 2, 2, 0,
       doc: /* Call FUNCTION for all entries in hash table TABLE.
FUNCTION is called with two arguments, KEY and VALUE.
It should not alter TABLE in any way other than using `puthash' to
set a new value for KEY, or `remhash' to remove KEY.
`maphash' always returns nil.  */)
  (lisp_value function, lisp_value table)
{
  hash_table *h = check_hash_table (table);
  // FUNCTION may grow the table: read its arrays afresh for every slot.
  for (ptrdiff_t i = 0; i < h->capacity; i++)
    {
      lisp_value k = HASH_KEY (h, i);
      if (!hash_unused_entry_key_p (k))
        call2 (function, k, HASH_VALUE (h, i));
    }
  return Qnil;
}

DEFUN ("define-hash-table-test", Fdefine_hash_table_test, Sdefine_hash_table_test, 3, 3, 0,
       doc: /* Define a new hash table test with name NAME, a symbol.

In hash tables created with NAME specified as test, use TEST to
compare keys, and HASH for computing hash codes of keys.

TEST must be a function taking two arguments and returning non-nil if
both arguments are the same.  HASH must be a function taking one
argument and returning an object that is the hash code of the argument.
It should be the case that if (eq (funcall HASH x1) (funcall HASH x2))
returns nil, then (funcall TEST x1 x2) also returns nil.  */)
  (lisp_value name, lisp_value test, lisp_value hash)
{
  if (symbols_with_pos_enabled && SYMBOL_WITH_POS_P (name))
    name = XSYMBOL_WITH_POS (name)->sym;
  CHECK_SYMBOL (name);
  lisp_value spec = list2 (test, hash);
  XSYMBOL (name)->plist = plist_put (XSYMBOL (name)->plist, Qhash_table_test, spec);
  return spec;
}

DEFUN ("sxhash-eq", Fsxhash_eq, Ssxhash_eq, 1, 1, 0,
       doc: /* Return an integer hash code for OBJ suitable for `eq'.
If (eq A B), then (= (sxhash-eq A) (sxhash-eq B)).

Hash codes are not guaranteed to be preserved across Tolva sessions.  */)
  (lisp_value obj)
{
  return hash_to_fixnum (sxhash_eq (obj));
}

DEFUN ("sxhash-eql", Fsxhash_eql, Ssxhash_eql, 1, 1, 0,
       doc: /* Return an integer hash code for OBJ suitable for `eql'.
If (eql A B), then (= (sxhash-eql A) (sxhash-eql B)), but the opposite
isn't necessarily true.

Hash codes are not guaranteed to be preserved across Tolva sessions.  */)
  (lisp_value obj)
{
  return hash_to_fixnum (sxhash_eql (obj));
}

DEFUN ("sxhash-equal", Fsxhash_equal, Ssxhash_equal, 1, 1, 0,
       doc: /* Return an integer hash code for OBJ suitable for `equal'.
If (equal A B), then (= (sxhash-equal A) (sxhash-equal B)), but the
opposite isn't necessarily true.

Hash codes are not guaranteed to be preserved across Tolva sessions.  */)
  (lisp_value obj)
{
  return hash_to_fixnum (sxhash (obj));
}

DEFUN ("sxhash-equal-including-properties", Fsxhash_equal_including_properties,
       Ssxhash_equal_including_properties, 1, 1, 0,
       doc: /* Return an integer hash code for OBJ suitable for
`equal-including-properties'.
If (sxhash-equal-including-properties A B), then
\(= (sxhash-equal-including-properties A) (sxhash-equal-including-properties B)).

Hash codes are not guaranteed to be preserved across Tolva sessions.  */)
  (lisp_value obj)
{
  uint64_t h = sxhash (obj);
  if (STRINGP (obj) && XSTRING (obj)->props && sxhash_intervals_hook)
    h = sxhash_intervals_hook (obj, h);
  return hash_to_fixnum (h);
}

DEFUN ("internal--hash-table-histogram", Finternal__hash_table_histogram,
       Sinternal__hash_table_histogram, 1, 1, 0,
       doc: /* Bucket size histogram of HASH-TABLE.  Internal use only.  */)
  (lisp_value hash_table_obj)
{
  hash_table *h = check_hash_table (hash_table_obj);
  ptrdiff_t nbuckets = hash_table_index_size (h);
  ptrdiff_t max_len = 0;
  std::vector<ptrdiff_t> freq;
  for (ptrdiff_t b = 0; b < nbuckets; b++)
    {
      ptrdiff_t len = 0;
      for (ptrdiff_t i = h->bucket_heads[b]; i >= 0; i = h->entry_next[i])
        len++;
      if (len > 0)
        {
          if (len > max_len)
            {
              freq.resize (len + 1);
              max_len = len;
            }
          freq[len]++;
        }
    }
  lisp_value ret = Qnil;
  for (ptrdiff_t len = max_len; len > 0; len--)
    if (freq[len])
      ret = Fcons (Fcons (make_fixnum (len), make_fixnum (freq[len])), ret);
  return ret;
}

DEFUN ("internal--hash-table-buckets", Finternal__hash_table_buckets,
       Sinternal__hash_table_buckets, 1, 1, 0,
       doc: /* (KEY . HASH) in HASH-TABLE, grouped by bucket.
Internal use only.  */)
  (lisp_value hash_table_obj)
{
  hash_table *h = check_hash_table (hash_table_obj);
  lisp_value ret = Qnil;
  for (ptrdiff_t b = 0; b < hash_table_index_size (h); b++)
    {
      lisp_value bucket = Qnil;
      for (ptrdiff_t i = h->bucket_heads[b]; i >= 0; i = h->entry_next[i])
        bucket = Fcons (Fcons (HASH_KEY (h, i), make_fixnum (h->entry_hash[i])), bucket);
      if (!NILP (bucket))
        ret = Fcons (Fnreverse (bucket), ret);
    }
  return Fnreverse (ret);
}

DEFUN ("internal--hash-table-index-size", Finternal__hash_table_index_size,
       Sinternal__hash_table_index_size, 1, 1, 0,
       doc: /* Index size of HASH-TABLE.  Internal use only.  */)
  (lisp_value hash_table_obj)
{
  return make_fixnum (hash_table_index_size (check_hash_table (hash_table_obj)));
}

void
syms_of_fns_hash (void)
{
  DEFSYM (Qhash_table_p, "hash-table-p");
  DEFSYM (Qhash_table_test, "hash-table-test");
  DEFSYM (Qeq, "eq");
  DEFSYM (Qeql, "eql");
  DEFSYM (Qequal, "equal");
  DEFSYM (QCtest, ":test");
  DEFSYM (QCsize, ":size");
  DEFSYM (QCpurecopy, ":purecopy");
  DEFSYM (QCrehash_size, ":rehash-size");
  DEFSYM (QCrehash_threshold, ":rehash-threshold");
  DEFSYM (QCweakness, ":weakness");
  DEFSYM (Qkey, "key");
  DEFSYM (Qvalue, "value");
  DEFSYM (Qkey_or_value, "key-or-value");
  DEFSYM (Qkey_and_value, "key-and-value");

  defsubr (&Ssxhash_eq);
  defsubr (&Ssxhash_eql);
  defsubr (&Ssxhash_equal);
  defsubr (&Ssxhash_equal_including_properties);
  defsubr (&Smake_hash_table);
  defsubr (&Scopy_hash_table);
  defsubr (&Shash_table_count);
  defsubr (&Shash_table_rehash_size);
  defsubr (&Shash_table_rehash_threshold);
  defsubr (&Shash_table_size);
  defsubr (&Shash_table_test);
  defsubr (&Shash_table_weakness);
  defsubr (&Shash_table_p);
  defsubr (&Sclrhash);
  defsubr (&Sgethash);
  defsubr (&Sputhash);
  defsubr (&Sremhash);
  defsubr (&Smaphash);
  defsubr (&Sdefine_hash_table_test);
  defsubr (&Sinternal__hash_table_histogram);
  defsubr (&Sinternal__hash_table_buckets);
  defsubr (&Sinternal__hash_table_index_size);
}
