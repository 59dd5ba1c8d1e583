// Block layouts and internal entry points of the object allocator, shared by
// the allocation files, the collector and the tests.
#pragma once

#include "lisp_objects/lisp.h"
#include "lisp_objects/intervals.h"

// The word a free cons holds in its car and a free symbol in its function
// cell: a null pointer with the string tag, which no live object is.
inline lisp_value dead_object (void) { return XIL (Lisp_String); }

// ---- Objects of the loaded dump image (pdumper_load.cpp) ----

// Where the collector keeps the marks of the hot objects of the loaded
// image (one bit per 8 bytes from its start), and the section bounds it
// needs for every object it meets.  All zero without a dump.
struct dump_mark_state
{
  uint64_t *mark_bits;        // this collection's marks
  uint64_t *last_mark_bits;   // the previous collection's marks
  ptrdiff_t words;
  uintptr_t discardable_start;   // addresses: the end of the hot objects
  uintptr_t cold_start;          // and the start of the cold section
  const uint32_t *object_starts;
  ptrdiff_t nobject_starts;
};
extern dump_mark_state dump_marks;

// The tag of the object of the image that starts exactly at OBJ, or -1
// (also for an object the previous collection found dead).
int pdumper_find_object_type_impl (const void *obj);
// Whether OBJ, an address inside the image, lies in its cold section,
// whose objects are never marked and always live.
bool pdumper_cold_object_p_impl (const void *obj);
// The mark of the hot image object at OBJ, and setting it.
inline bool
pdumper_marked_p_impl (const void *obj)
{
  uintptr_t bit = (reinterpret_cast<uintptr_t> (obj) - dump_public.start) / 8;
  return (dump_marks.mark_bits[bit / 64] >> (bit % 64)) & 1;
}
inline void
pdumper_set_marked_impl (const void *obj)
{
  uintptr_t bit = (reinterpret_cast<uintptr_t> (obj) - dump_public.start) / 8;
  dump_marks.mark_bits[bit / 64] |= UINT64_C (1) << (bit % 64);
}
// At the end of a collection: its marks become the previous ones, and
// the current ones are cleared.
void pdumper_clear_marks_impl (void);

// Whether the object at P (inside or outside the image) counts as marked
// by the image's rules: cold objects always, hot ones by their bit.
inline bool
dump_object_marked_p (const void *p)
{
  return (reinterpret_cast<uintptr_t> (p) >= dump_marks.cold_start
          || pdumper_marked_p_impl (p));
}

inline void
set_dump_object_marked (const void *p)
{
  if (reinterpret_cast<uintptr_t> (p) < dump_marks.cold_start)
    pdumper_set_marked_impl (p);
}

// ---- Aligned blocks: conses and floats ----

// Cons and float blocks are 32 KiB aligned, so that a cell's block (and its
// mark bitmap) is found by clearing the low 15 bits of its address.
constexpr uintptr_t BLOCK_ALIGN = 32768;
constexpr int ABLOCKS_SIZE = 16;                        // blocks per region
constexpr size_t ABLOCKS_BYTES = BLOCK_ALIGN * ABLOCKS_SIZE;   // 512 KiB

constexpr int CONS_BLOCK_SIZE = 2030;
constexpr int CONS_MARK_WORDS = 32;
struct cons_block_record
{
  lisp_cons conses[CONS_BLOCK_SIZE];
  uint64_t gcmarkbits[CONS_MARK_WORDS];
  cons_block_record *next;
};
static_assert (sizeof (cons_block_record) == 32744);

constexpr int FLOAT_BLOCK_SIZE = 4031;
constexpr int FLOAT_MARK_WORDS = 63;
struct float_block_record
{
  lisp_float floats[FLOAT_BLOCK_SIZE];
  uint64_t gcmarkbits[FLOAT_MARK_WORDS];
  float_block_record *next;
};
static_assert (sizeof (float_block_record) == 32760);

inline cons_block_record *cons_block_of (const lisp_cons *c)
{
  return reinterpret_cast<cons_block_record *> (reinterpret_cast<uintptr_t> (c)
                                                & ~(BLOCK_ALIGN - 1));
}
inline int cons_index (const lisp_cons *c)
{
  return (reinterpret_cast<uintptr_t> (c) & (BLOCK_ALIGN - 1)) / sizeof (lisp_cons);
}
inline float_block_record *float_block_of (const lisp_float *f)
{
  return reinterpret_cast<float_block_record *> (reinterpret_cast<uintptr_t> (f)
                                                 & ~(BLOCK_ALIGN - 1));
}
inline int float_index (const lisp_float *f)
{
  return (reinterpret_cast<uintptr_t> (f) & (BLOCK_ALIGN - 1)) / sizeof (lisp_float);
}

// The marks of every kind: objects of the dump image keep theirs in its
// bitsets (their memory is shared with the file and never swept).
inline bool cons_marked_p (const lisp_cons *c)
{
  if (pdumper_object_p (c)) [[unlikely]]
    return dump_object_marked_p (c);
  int i = cons_index (c);
  return (cons_block_of (c)->gcmarkbits[i / 64] >> (i % 64)) & 1;
}
inline void set_cons_marked (lisp_cons *c)
{
  if (pdumper_object_p (c)) [[unlikely]]
    return set_dump_object_marked (c);
  int i = cons_index (c);
  cons_block_of (c)->gcmarkbits[i / 64] |= UINT64_C (1) << (i % 64);
}
// Floats of the dump are never marked and always live.
inline bool float_marked_p (const lisp_float *f)
{
  if (pdumper_object_p (f)) [[unlikely]]
    return true;
  int i = float_index (f);
  return (float_block_of (f)->gcmarkbits[i / 64] >> (i % 64)) & 1;
}
inline void set_float_marked (lisp_float *f)
{
  if (pdumper_object_p (f)) [[unlikely]]
    return;
  int i = float_index (f);
  float_block_of (f)->gcmarkbits[i / 64] |= UINT64_C (1) << (i % 64);
}
inline bool symbol_marked_p (const lisp_symbol *s)
{
  return s->gcmarkbit;
}
inline void set_symbol_marked (lisp_symbol *s)
{
  s->gcmarkbit = true;
  if (pdumper_object_p (s)) [[unlikely]]
    set_dump_object_marked (s);
}
inline bool vector_marked_p (const vectorlike_header *h)
{
  if (pdumper_object_p (h)) [[unlikely]]
    return dump_object_marked_p (h);
  return h->size & ARRAY_MARK_FLAG;
}
inline void set_vector_marked (vectorlike_header *h)
{
  if (pdumper_object_p (h)) [[unlikely]]
    return set_dump_object_marked (h);
  h->size |= ARRAY_MARK_FLAG;
}
// Intervals never live in the dump: the loader moves dumped trees into
// blocks of their own.
inline bool interval_marked_p (const interval *i)
{
  eassert (!pdumper_object_p (i));
  return interval_mark_bit (i);
}
inline void set_interval_marked (interval *i)
{
  eassert (!pdumper_object_p (i));
  set_interval_mark_bit (i, true);
}

void *lisp_align_malloc (size_t nbytes, mem_type type);

// Ask for huge pages for the whole pages between FROM and TO.
void advise_huge_pages (uintptr_t from, uintptr_t to);
// Make the heap, with room for what a start allocates, mapped in at once:
// run before anything else allocates.
void prepare_heap (void);
// Ask for huge pages for the whole of BLOCK, a block from xmalloc that a
// later xrealloc may grow: unlike advice on part of it, this never stops
// the allocator from growing the block in place.
void advise_huge_block (void *block);
// Make the pages from FROM to TO (page boundaries) present for writing in
// one call, where the kernel can: cheaper by far than a fault on each.
void make_pages_present (uintptr_t from, uintptr_t to);

// The allocator's per-process state (pure storage, the block tree): the
// first load hook.
void init_alloc_once_for_pdumper (void);
void lisp_align_free (void *block);

extern cons_block_record *cons_block;
extern int cons_block_index;
extern lisp_cons *cons_free_list;
extern float_block_record *float_block;
extern int float_block_index;
extern lisp_float *float_free_list;

// ---- Blocks from malloc: symbols, intervals ----

constexpr int SYMBOL_BLOCK_SIZE = 21;
struct symbol_block_record
{
  lisp_symbol symbols[SYMBOL_BLOCK_SIZE];
  symbol_block_record *next;
};
static_assert (sizeof (symbol_block_record) == 1016);

extern symbol_block_record *symbol_block;
extern int symbol_block_index;
extern lisp_symbol *symbol_free_list;
extern symbol_block_record *symbol_block_pinned;
// Interval blocks (see lisp_objects/intervals.h): entries in the table,
// the block being carved and the word of its next fresh node.
extern uint32_t interval_nblocks;
extern uint32_t interval_block_current;
extern uint32_t interval_block_next;
extern interval *interval_free_list;
// Give block K, all of whose nodes are free, back to the system.
void free_interval_block (uint32_t k);

// NBYTES from malloc (zeroed when CLEAR), whose first REGISTERED bytes are
// entered in the tree with TYPE (nothing for MEM_TYPE_NON_LISP).
void *lisp_malloc (size_t nbytes, bool clear, mem_type type, size_t registered);
// Release a block from malloc and its tree node; blocks in the dump stay.
void lisp_free (void *block);

// Take back the memory that exhaustion gave up; once the allocator has room
// beyond it, "memory-full" is cleared.
void refill_memory_reserve (void);

// ---- Vectors ----

constexpr int VECTOR_BLOCK_SIZE = 4096;
constexpr int VECTOR_BLOCK_BYTES = VECTOR_BLOCK_SIZE - 8;   // 4088: room for objects
constexpr int VBLOCK_BYTES_MIN = 16;                        // header and one word
constexpr int VBLOCK_BYTES_MAX = 2040;                      // larger ones go singly
// The last offset at which an object of the smallest size can start.
constexpr int VECTOR_BLOCK_LAST_START = VECTOR_BLOCK_BYTES - VBLOCK_BYTES_MIN;   // 4072
constexpr int VECTOR_FREE_LISTS = 256;

struct vector_block
{
  alignas (8) unsigned char data[VECTOR_BLOCK_BYTES];
  vector_block *next;
};
static_assert (sizeof (vector_block) == VECTOR_BLOCK_SIZE);

// A vector allocated singly: a link to the next one, the size of the
// mapping it has to itself (0 when it came from malloc), then the object.
struct large_vector
{
  large_vector *next;
  size_t mapped_bytes;
  vectorlike_header header;
};

extern vector_block *vector_blocks;
extern large_vector *large_vectors;
extern lisp_vector *vector_free_lists[VECTOR_FREE_LISTS];
extern int last_inserted_vector_free_idx;

// Bytes the vector-like object at HDR occupies, header included.
int64_t vectorlike_nbytes (const vectorlike_header *hdr);
inline int64_t vector_nbytes (const vectorlike_header *hdr) { return vectorlike_nbytes (hdr); }

// Turn the NBYTES at V (inside a vector block) into a free run on its list.
void setup_on_free_list (lisp_vector *v, int64_t nbytes);

// The run after free run V on the same list.
inline lisp_vector *next_free_vector (const lisp_vector *v)
{
  return reinterpret_cast<lisp_vector *> (XLI (v->contents[0]) - 2);
}

lisp_vector *allocate_vectorlike (ptrdiff_t len, bool clear);
// Release the singly allocated vector LV and its tree node.
void free_large_vector (large_vector *lv);

// ---- Pure storage (the static area) ----

constexpr ptrdiff_t PURESIZE = 5500000;
extern unsigned char pure[PURESIZE];

// PURE_P, inline for the collector's loops and the string sweep.
inline bool
in_static_pure_storage (const void *ptr)
{
  return reinterpret_cast<uintptr_t> (ptr) - reinterpret_cast<uintptr_t> (pure)
         < uintptr_t (PURESIZE);
}

// ---- Strings ----

constexpr int STRING_BLOCK_SIZE = 31;
struct string_block
{
  lisp_string strings[STRING_BLOCK_SIZE];
  string_block *next;
};
static_assert (sizeof (string_block) == 1000);

constexpr int64_t LARGE_STRING_BYTES = 1024;   // longer strings get their own block
constexpr int SBLOCK_SIZE = 8184;

// The data of a string: a back-pointer to its header (null when free), then
// the bytes and a NUL, padded to 8 bytes.  A free sdata keeps its former
// byte count in the first word of its data.
struct sdata
{
  lisp_string *string;
};
constexpr int SDATA_DATA_OFFSET = 8;

inline int64_t sdata_size (int64_t nbytes) { return (nbytes + 9 + 7) & ~INT64_C (7); }
inline sdata *sdata_of (const unsigned char *data)
{
  return reinterpret_cast<sdata *> (const_cast<unsigned char *> (data) - SDATA_DATA_OFFSET);
}
inline unsigned char *sdata_data (sdata *d)
{
  return reinterpret_cast<unsigned char *> (d) + SDATA_DATA_OFFSET;
}

// A block of string data: small strings back to back, or one large string.
struct sblock
{
  sblock *next;
  unsigned char *next_free;   // first free byte (small-string blocks)
};
constexpr int SBLOCK_HEADER = 16;
inline unsigned char *sblock_data (sblock *b)
{
  return reinterpret_cast<unsigned char *> (b) + SBLOCK_HEADER;
}

extern string_block *string_blocks;
extern lisp_string *string_free_list;
extern sblock *oldest_sblock, *current_sblock, *large_sblocks;

// Whether the bytes of the heap header S, which has data, live in an sdata
// of this heap (not a literal, not pure storage, not the dump).  The string
// sweep, which sees only heap headers, asks no more than this.
inline bool
heap_string_data_on_heap (const lisp_string *s)
{
  return (s->nbytes != -2 && !in_static_pure_storage (s->data)
          && !pdumper_object_p (s->data));
}

// Whether the bytes of S live in an sdata of this heap, so that they may be
// moved or marked free.  Pure headers own pure data or literals, and
// literals stay literals.
inline bool
string_data_on_heap (const lisp_string *s)
{
  return s->data && !in_static_pure_storage (s) && heap_string_data_on_heap (s);
}

enum class string_data_place { none, sblock, large_sblock };
// Where the heap data of STRING lives; for tests and consistency checks.
string_data_place string_data_place_of (lisp_value string);

void allocate_string_data (lisp_string *s, int64_t nchars, int64_t nbytes,
                           bool clear, bool immovable);

// Free every unmarked string, clear the marks of the rest, release empty
// header blocks and large data blocks, and compact the data of small
// strings.  The collector calls it after marking.
void sweep_strings (void);

inline bool string_marked_p (const lisp_string *s)
{
  if (pdumper_object_p (s)) [[unlikely]]
    return dump_object_marked_p (s);
  return s->nchars & ARRAY_MARK_FLAG;
}
inline void set_string_marked (lisp_string *s)
{
  if (pdumper_object_p (s)) [[unlikely]]
    return set_dump_object_marked (s);
  s->nchars |= ARRAY_MARK_FLAG;
}

// ---- Finalizers, pinned objects ----

// Heads of the circular lists of live finalizers and of finalizers whose
// objects died and whose functions are yet to run.
extern lisp_finalizer finalizers, doomed_finalizers;
void init_finalizer_list (lisp_finalizer *head);
void unchain_finalizer (lisp_finalizer *f);
void finalizer_insert (lisp_finalizer *head, lisp_finalizer *f);

struct pinned_object
{
  lisp_value object;
  pinned_object *next;
};
extern pinned_object *pinned_objects;

// ---- Pure storage ----

void *pure_alloc (size_t size, int type);
lisp_value make_pure_string (const char *data, ptrdiff_t nchars, ptrdiff_t nbytes,
                             bool multibyte);
lisp_value purecopy (lisp_value obj);
void check_pure_size (void);
extern ptrdiff_t pure_bytes_used_lisp, pure_bytes_used_non_lisp;
extern intmax_t pure_bytes_used_before_overflow;
void init_pure_storage (void);

// ---- Memory-block tree ----

extern mem_node *mem_root;
extern mem_node *const mem_z;
mem_node *mem_insert (void *start, void *end, mem_type type);
void mem_delete (mem_node *node);
void mem_init (void);

// ---- Roots and collector state ----

constexpr int NSTATICS = 2048;
extern lisp_value const *staticvec[NSTATICS];
extern int staticidx;
extern intmax_t garbage_collection_inhibited;

// Counts of the last collection.
struct gc_statistics
{
  int64_t total_conses, total_free_conses;
  int64_t total_symbols, total_free_symbols;
  int64_t total_strings, total_free_strings;
  int64_t total_string_bytes;
  int64_t total_vectors, total_vector_slots, total_free_vector_slots;
  // The part of total_vector_slots in vectors allocated singly.
  int64_t total_large_vector_slots;
  int64_t total_floats, total_free_floats;
  int64_t total_intervals, total_free_intervals;
  int64_t total_buffers;
  int64_t total_hash_table_bytes;
};
extern gc_statistics gcstat;

