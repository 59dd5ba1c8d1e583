// Object allocation: the checked wrappers around the system allocator, the
// blocks in which every kind of Lisp object except strings lives, their
// constructors, and the tree of memory blocks that tells the conservative
// stack scan which words point at live objects.

#include "lisp_objects/alloc.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include "characters/character.h"
#include "lisp_eval/bytecode.h"
#include "os_services/profiler.h"

// ---- Collector state owned here ----

// A value no threshold ever exceeds; allocation cannot make it negative.
constexpr int64_t HIGH_CONSING_THRESHOLD = (INT64_C (1) << 62) - 1;

int64_t consing_until_gc = HIGH_CONSING_THRESHOLD;
bool gc_in_progress;
intmax_t garbage_collection_inhibited;
gc_statistics gcstat;
int64_t hash_table_allocated_bytes;
const char *pending_malloc_warning;

lisp_value const *staticvec[NSTATICS];
int staticidx;

lisp_value zero_vector;

// ---- Checked memory allocation ----

// Probe size that tells one failed large request from real exhaustion.
constexpr size_t SPARE_PROBE_BYTES = 16384;
// Allocation allowed before the next collection once memory is full: one
// cons block.
constexpr int64_t MEMORY_FULL_CONSING = sizeof (cons_block_record);

// Memory set aside while there is plenty and given back when it runs out,
// so that the handlers of the error have room to run.  Enough for a few
// cons, string and vector blocks.
constexpr size_t SPARE_MEMORY_BYTES = 1 << 17;
static void *spare_memory;

void
refill_memory_reserve (void)
{
  if (!spare_memory)
    spare_memory = malloc (SPARE_MEMORY_BYTES);
  if (!spare_memory)
    return;
  // Room beyond the reserve itself: memory is no longer full, and the
  // collections go back to their usual pace.
  void *probe = malloc (SPARE_MEMORY_BYTES);
  if (probe)
    {
      free (probe);
      Vmemory_full = Qnil;
    }
}

void
memory_full (size_t nbytes)
{
  if (!initialized)
    fatal ("memory exhausted");

  bool exhausted = true;
  if (nbytes > SPARE_PROBE_BYTES)
    {
      // One request too large for the allocator does not mean that the
      // system is out of memory.
      void *probe = malloc (SPARE_PROBE_BYTES);
      if (probe)
        {
          free (probe);
          exhausted = false;
        }
    }
  if (exhausted)
    {
      free (spare_memory);
      spare_memory = nullptr;
      Vmemory_full = Qt;
      consing_until_gc = std::min (consing_until_gc, MEMORY_FULL_CONSING);
    }
  // The data is itself the complete error, condition included.
  xsignal (Qnil, Vmemory_signal_data);
}

void
buffer_memory_full (ptrdiff_t nbytes)
{
  memory_full (nbytes);
}

void
string_overflow (void)
{
  error ("Maximum string size exceeded");
}

// ---- Huge pages under the heap ----

// The Lisp heap grows by many small blocks that are all touched at once;
// with small pages each 4 KiB costs a fault and the collector's walks miss
// the address-translation cache.  The allocator's main heap is asked for
// huge pages as it grows: it grows by HEAP_GROWTH_PAD at a time, and each
// new stretch is advised before most of it is touched.
constexpr size_t HEAP_GROWTH_PAD = size_t (32) << 20;
constexpr size_t HUGE_PAGE_BYTES = size_t (2) << 20;
static uintptr_t heap_advised_end;

void
advise_huge_pages (uintptr_t from, uintptr_t to)
{
#ifdef MADV_HUGEPAGE
  // Advice only, and only for whole pages inside the range.
  uintptr_t page = uintptr_t (sysconf (_SC_PAGESIZE));
  uintptr_t start = (from + page - 1) & ~(page - 1);
  uintptr_t stop = to & ~(page - 1);
  if (start < stop)
    madvise (reinterpret_cast<void *> (start), stop - start, MADV_HUGEPAGE);
#else
  (void) from;
  (void) to;
#endif
}

static inline void
advise_heap_growth (void)
{
#ifdef MADV_HUGEPAGE
  uintptr_t end = reinterpret_cast<uintptr_t> (sbrk (0));
  if (__builtin_expect (end == heap_advised_end, true))
    return;
  if (end < heap_advised_end || heap_advised_end == 0)
    {
      // Trimmed, or not yet initialised: advise what grows from here on.
      heap_advised_end = end;
      return;
    }
  advise_huge_pages (heap_advised_end, end);
  heap_advised_end = end;
#endif
}

// ---- Pages made present ahead ----

// On a virtual machine a fault on a fresh small page costs about ten times
// what making it present costs when many are asked for in one call; and
// the heap's pages are small short of its first huge-page boundary, and
// wherever huge pages are not to be had.  So as the allocator hands out
// blocks past HEAP_PRESENT_END (it cuts them from the heap's top,
// upwards), the block's pages and those a stretch further on are made
// present at once: up to HEAP_PRESENT_MAX of a large block, which need not
// all be touched soon.  Where a huge page holds them already, the call
// costs next to nothing.
constexpr uintptr_t HEAP_PRESENT_AHEAD = uintptr_t (128) << 10;
constexpr uintptr_t HEAP_PRESENT_MAX = uintptr_t (1) << 20;
// Zero until the heap is set up (prepare_heap, init_heap_growth).
static uintptr_t heap_present_end;
// False once the kernel has refused the call.
static bool pages_present_works = true;

void
make_pages_present (uintptr_t from, uintptr_t to)
{
#ifdef MADV_POPULATE_WRITE
  if (from < to && pages_present_works
      && madvise (reinterpret_cast<void *> (from), to - from, MADV_POPULATE_WRITE) != 0
      && errno == EINVAL)
    pages_present_works = false;
#else
  (void) from;
  (void) to;
#endif
}

static void
make_heap_present (uintptr_t block, uintptr_t block_end)
{
  uintptr_t brk_end = reinterpret_cast<uintptr_t> (sbrk (0));
  // Not set up yet, or a block with a mapping of its own (above the heap).
  if (heap_present_end == 0 || block_end > brk_end)
    return;
  uintptr_t page = uintptr_t (sysconf (_SC_PAGESIZE));
  // From where the present pages end, over any blocks handed out in the
  // meantime (a region that the aligned blocks are cut from one by one,
  // say), unless that gap is large.
  uintptr_t block_page = block & ~(page - 1);
  uintptr_t from = (block_page > heap_present_end + HEAP_PRESENT_MAX ? block_page
                    : heap_present_end);
  uintptr_t to = std::min ({ (block_end + HEAP_PRESENT_AHEAD + page - 1) & ~(page - 1),
                             std::max (from, block_page) + HEAP_PRESENT_MAX,
                             brk_end & ~(page - 1) });
  make_pages_present (from, to);
  heap_present_end = std::max (heap_present_end, to);
}

// BLOCK of SIZE bytes has just come from the allocator's heap, or from a
// mapping of its own.
static inline void
note_heap_block (void *block, size_t size)
{
  advise_heap_growth ();
  uintptr_t start = reinterpret_cast<uintptr_t> (block);
  if (__builtin_expect (start + size > heap_present_end, false))
    make_heap_present (start, start + size);
}

// A block past the allocator's mapping threshold (set in init_alloc) is a
// mapping of its own, outside the advised heap: buffer text of a large
// file, for one.  Advise it too.
constexpr size_t LARGE_BLOCK_BYTES = size_t (32) << 20;

void
advise_huge_block (void *block)
{
#ifdef MADV_HUGEPAGE
  // The advice covers the pages around the whole block, out to page
  // boundaries.  A block with a mapping of its own starts a few bytes into
  // it and its usable size reaches the mapping's end: advice on only the
  // pages inside the block would split the mapping in three, and the
  // allocator could then no longer grow it with mremap, so every realloc
  // would copy it.  A block inside the heap shares its outer pages with
  // neighbours that carry the same advice already.
  uintptr_t page = uintptr_t (sysconf (_SC_PAGESIZE));
  uintptr_t from = reinterpret_cast<uintptr_t> (block);
  uintptr_t start = from & ~(page - 1);
  uintptr_t stop = (from + malloc_usable_size (block) + page - 1) & ~(page - 1);
  madvise (reinterpret_cast<void *> (start), stop - start, MADV_HUGEPAGE);
#else
  (void) block;
#endif
}

static inline void
advise_large_block (void *block, size_t size)
{
  if (size >= LARGE_BLOCK_BYTES)
    advise_huge_block (block);
}

void *
xmalloc (size_t size)
{
  void *val = malloc (size);
  if (!val)
    memory_full (size);
  note_heap_block (val, size);
  advise_large_block (val, size);
  note_allocation (size);
  return val;
}

void *
xzalloc (size_t size)
{
  void *val = calloc (1, size);
  if (!val)
    memory_full (size);
  note_allocation (size);
  return val;
}

void *
xrealloc (void *block, size_t size)
{
  // realloc of zero bytes may free the block and answer null.
  void *val = block ? realloc (block, std::max<size_t> (size, 1)) : malloc (size);
  if (!val)
    memory_full (size);
  note_heap_block (val, size);
  advise_large_block (val, size);
  note_allocation (size);
  return val;
}

void
xfree (void *block)
{
  if (!block || pdumper_object_p (block))
    return;
  int saved_errno = errno;
  free (block);
  errno = saved_errno;
}

void *
xnmalloc (ptrdiff_t nitems, ptrdiff_t item_size)
{
  ptrdiff_t nbytes;
  if (__builtin_mul_overflow (nitems, item_size, &nbytes) || nbytes < 0)
    memory_full (SIZE_MAX);
  return xmalloc (nbytes);
}

void *
xnrealloc (void *pa, ptrdiff_t nitems, ptrdiff_t item_size)
{
  ptrdiff_t nbytes;
  if (__builtin_mul_overflow (nitems, item_size, &nbytes) || nbytes < 0)
    memory_full (SIZE_MAX);
  return xrealloc (pa, nbytes);
}

// Grow the array PA of *NITEMS items of ITEM_SIZE bytes by about half, by at
// least NITEMS_INCR_MIN items, to at most NITEMS_MAX items (-1: no limit).
void *
xpalloc (void *pa, ptrdiff_t *nitems, ptrdiff_t nitems_incr_min,
         ptrdiff_t nitems_max, ptrdiff_t item_size)
{
  // Small arrays start at 128 bytes, below which malloc hands out the same
  // amount anyway.
  constexpr ptrdiff_t MIN_BYTES = 128;
  ptrdiff_t n0 = *nitems;
  ptrdiff_t n;
  if (__builtin_add_overflow (n0, n0 >> 1, &n))
    n = PTRDIFF_MAX;
  if (0 <= nitems_max && nitems_max < n)
    n = nitems_max;

  ptrdiff_t nbytes;
  ptrdiff_t adjusted_nbytes
    = (__builtin_mul_overflow (n, item_size, &nbytes) ? PTRDIFF_MAX
       : nbytes < MIN_BYTES ? MIN_BYTES : 0);
  if (adjusted_nbytes)
    {
      n = adjusted_nbytes / item_size;
      // Rounding up to the minimum must not hand out more than the limit.
      if (0 <= nitems_max && nitems_max < n)
        n = nitems_max;
      nbytes = n * item_size;
    }

  if (!pa)
    *nitems = 0;
  if (n - n0 < nitems_incr_min
      && (__builtin_add_overflow (n0, nitems_incr_min, &n)
          || (0 <= nitems_max && nitems_max < n)
          || __builtin_mul_overflow (n, item_size, &nbytes)))
    memory_full (SIZE_MAX);
  pa = xrealloc (pa, nbytes);
  *nitems = n;
  return pa;
}

char *
xstrdup (const char *s)
{
  size_t size = strlen (s) + 1;
  return static_cast<char *> (memcpy (xmalloc (size), s, size));
}

char *
xlispstrdup (lisp_value string)
{
  ptrdiff_t size = SBYTES (string) + 1;
  return static_cast<char *> (memcpy (xmalloc (size), SSDATA (string), size));
}

void
dupstring (char **ptr, const char *string)
{
  char *old = *ptr;
  *ptr = string ? xstrdup (string) : nullptr;
  xfree (old);
}

void
xputenv (const char *string)
{
  if (putenv (const_cast<char *> (string)) != 0)
    memory_full (0);
}

// A block freed when the binding stack unwinds past the caller's position.
void *
record_xmalloc (size_t size)
{
  void *p = xmalloc (size);
  try
    {
      record_unwind_protect_ptr (xfree, p);
    }
  catch (...)
    {
      xfree (p);
      throw;
    }
  return p;
}

void *
hash_table_alloc_bytes (ptrdiff_t nbytes)
{
  if (nbytes == 0)
    return nullptr;
  consing_until_gc -= nbytes;
  hash_table_allocated_bytes += nbytes;
  return xmalloc (nbytes);
}

void
hash_table_free_bytes (void *p, ptrdiff_t nbytes)
{
  consing_until_gc += nbytes;
  hash_table_allocated_bytes -= nbytes;
  xfree (p);
}

void
display_malloc_warning (void)
{
  // Clear the warning first: should showing it fail, the command loop must
  // not try again for ever.
  const char *warning = pending_malloc_warning;
  pending_malloc_warning = nullptr;
  if (warning)
    call3 (Qdisplay_warning, Qalloc, build_string (warning), QCemergency);
}

// ---- The memory-block tree ----
//
// A red-black tree of the blocks that hold Lisp objects, keyed by address.
// The sentinel mem_z stands for every empty child and for "not found".

enum { MEM_BLACK = 0, MEM_RED = 1 };

static mem_node mem_z_node;
mem_node *const mem_z = &mem_z_node;
mem_node *mem_root = mem_z;

// The lowest and highest addresses ever registered; they only widen.
static void *min_heap_address, *max_heap_address;

void
mem_init (void)
{
  mem_z->left = mem_z->right = mem_z;
  mem_z->parent = nullptr;
  mem_z->color = MEM_BLACK;
  mem_z->start = mem_z->end = nullptr;
  mem_root = mem_z;
}

// The node whose block holds P, or the sentinel.
mem_node *
mem_find (void *p)
{
  if (p < min_heap_address || p >= max_heap_address)
    return mem_z;
  // Make the sentinel hold P so that the descent always stops.
  mem_z->start = p;
  mem_z->end = static_cast<char *> (p) + 1;
  mem_node *node = mem_root;
  while (p < node->start || p >= node->end)
    node = p < node->start ? node->left : node->right;
  return node;
}

// One side of a node, as a member: the tree's steps are written once for
// the NEAR side and mirrored by swapping NEAR and FAR at compile time.
using mem_side = mem_node *mem_node::*;

// Rotate X toward NEAR: its FAR child takes its place.
template <mem_side Near, mem_side Far>
static void
mem_rotate (mem_node *x)
{
  mem_node *y = x->*Far;
  x->*Far = y->*Near;
  if (y->*Near != mem_z)
    (y->*Near)->parent = x;
  if (y != mem_z)
    y->parent = x->parent;
  if (x->parent)
    {
      if (x == x->parent->*Near)
        x->parent->*Near = y;
      else
        x->parent->*Far = y;
    }
  else
    mem_root = y;
  y->*Near = x;
  if (x != mem_z)
    x->parent = y;
}

// One step of the insert fix-up for the red node X whose red parent is the
// NEAR child of GP; return the node the next step looks at.
template <mem_side Near, mem_side Far>
static mem_node *
mem_insert_fixup_step (mem_node *x, mem_node *gp)
{
  mem_node *y = gp->*Far;
  if (y->color == MEM_RED)
    {
      x->parent->color = MEM_BLACK;
      y->color = MEM_BLACK;
      gp->color = MEM_RED;
      return gp;
    }
  if (x == x->parent->*Far)
    {
      x = x->parent;
      mem_rotate<Near, Far> (x);
    }
  x->parent->color = MEM_BLACK;
  x->parent->parent->color = MEM_RED;
  mem_rotate<Far, Near> (x->parent->parent);
  return x;
}

// Restore the red-black properties after the red node X was linked.
static void
mem_insert_fixup (mem_node *x)
{
  while (x != mem_root && x->parent->color == MEM_RED)
    {
      // The grandparent exists: the parent is red, so it is not the root.
      mem_node *gp = x->parent->parent;
      if (x->parent == gp->left)
        x = mem_insert_fixup_step<&mem_node::left, &mem_node::right> (x, gp);
      else
        x = mem_insert_fixup_step<&mem_node::right, &mem_node::left> (x, gp);
    }
  mem_root->color = MEM_BLACK;
}

// A node for a block about to be obtained.  Taking it first means that a
// failure to get the node never loses a block.
static mem_node *
new_mem_node (void)
{
  return static_cast<mem_node *> (xmalloc (sizeof (mem_node)));
}

static void
mem_link (mem_node *x, void *start, void *end, mem_type type)
{
  if (!min_heap_address || start < min_heap_address)
    min_heap_address = start;
  if (!max_heap_address || end > max_heap_address)
    max_heap_address = end;

  mem_node *parent = nullptr;
  for (mem_node *c = mem_root; c != mem_z; c = start < c->start ? c->left : c->right)
    parent = c;

  x->start = start;
  x->end = end;
  x->type = type;
  x->parent = parent;
  x->left = x->right = mem_z;
  x->color = MEM_RED;
  if (!parent)
    mem_root = x;
  else if (start < parent->start)
    parent->left = x;
  else
    parent->right = x;
  mem_insert_fixup (x);
}

// Register the block [START, END) holding objects of TYPE.
mem_node *
mem_insert (void *start, void *end, mem_type type)
{
  mem_node *x = new_mem_node ();
  mem_link (x, start, end, type);
  return x;
}

// One step of the delete fix-up for X, the NEAR child of its parent, which
// carries an extra black; return the node the next step looks at.
template <mem_side Near, mem_side Far>
static mem_node *
mem_delete_fixup_step (mem_node *x)
{
  mem_node *w = x->parent->*Far;
  if (w->color == MEM_RED)
    {
      w->color = MEM_BLACK;
      x->parent->color = MEM_RED;
      mem_rotate<Near, Far> (x->parent);
      w = x->parent->*Far;
    }
  if ((w->*Near)->color == MEM_BLACK && (w->*Far)->color == MEM_BLACK)
    {
      w->color = MEM_RED;
      return x->parent;
    }
  if ((w->*Far)->color == MEM_BLACK)
    {
      (w->*Near)->color = MEM_BLACK;
      w->color = MEM_RED;
      mem_rotate<Far, Near> (w);
      w = x->parent->*Far;
    }
  w->color = x->parent->color;
  x->parent->color = MEM_BLACK;
  (w->*Far)->color = MEM_BLACK;
  mem_rotate<Near, Far> (x->parent);
  return mem_root;
}

// Restore the red-black properties after a black node above X was unlinked.
static void
mem_delete_fixup (mem_node *x)
{
  while (x != mem_root && x->color == MEM_BLACK)
    {
      if (x == x->parent->left)
        x = mem_delete_fixup_step<&mem_node::left, &mem_node::right> (x);
      else
        x = mem_delete_fixup_step<&mem_node::right, &mem_node::left> (x);
    }
  x->color = MEM_BLACK;
}

// Unregister the block of node Z.  A node with two children takes over its
// successor's block, and the successor's node is the one freed.
void
mem_delete (mem_node *z)
{
  if (!z || z == mem_z)
    return;

  mem_node *y;
  if (z->left == mem_z || z->right == mem_z)
    y = z;
  else
    {
      y = z->right;
      while (y->left != mem_z)
        y = y->left;
    }

  mem_node *x = y->left != mem_z ? y->left : y->right;
  // X may be the sentinel; its parent link serves the fix-up.
  x->parent = y->parent;
  if (y->parent)
    {
      if (y == y->parent->left)
        y->parent->left = x;
      else
        y->parent->right = x;
    }
  else
    mem_root = x;

  if (y != z)
    {
      z->start = y->start;
      z->end = y->end;
      z->type = y->type;
    }

  if (y->color == MEM_BLACK)
    mem_delete_fixup (x);
  xfree (y);
}

// ---- Aligned blocks ----
//
// Cons and float blocks are cut from 512 KiB regions aligned to 32 KiB.  The
// last word of each block holds its region's base, except in the region's
// first block, where it holds the busy count 1 + 2 x (blocks in use): a
// value that can never be an address, so it also marks the first block.

constexpr uintptr_t ABLOCK_BUSY_MAX = 1 + 2 * ABLOCKS_SIZE;   // 33

// Free aligned blocks, chained through their first word.
static void *free_ablock;

// The newest region's blocks that were never handed out, from
// FRESH_ABLOCKS on: they are cut one at a time, so that a region's pages
// are touched only as its blocks come into use (a short run needs one or
// two of its sixteen).
static char *fresh_region;
static int nfresh_ablocks;

static uintptr_t *
ablock_last_word (void *block)
{
  return reinterpret_cast<uintptr_t *> (static_cast<char *> (block) + BLOCK_ALIGN) - 1;
}

static char *
ablock_region (void *block)
{
  uintptr_t w = *ablock_last_word (block);
  return w <= ABLOCK_BUSY_MAX ? static_cast<char *> (block) : reinterpret_cast<char *> (w);
}

static uintptr_t *
region_busy (char *region)
{
  return ablock_last_word (region);
}

static void *&
ablock_link (void *block)
{
  return *static_cast<void **> (block);
}

void *
lisp_align_malloc (size_t nbytes, mem_type type)
{
  eassert (nbytes <= BLOCK_ALIGN - sizeof (uintptr_t));
  mem_node *node = new_mem_node ();

  if (!free_ablock && nfresh_ablocks == 0)
    {
      void *base;
      if (posix_memalign (&base, BLOCK_ALIGN, ABLOCKS_BYTES) != 0)
        {
          xfree (node);
          memory_full (ABLOCKS_BYTES);
        }
      advise_heap_growth ();
      fresh_region = static_cast<char *> (base);
      nfresh_ablocks = ABLOCKS_SIZE;
      *region_busy (fresh_region) = 1;
    }

  void *block;
  if (free_ablock)
    {
      block = free_ablock;
      free_ablock = ablock_link (block);
    }
  else
    {
      // The first block's last word is the busy count, set above.
      int i = ABLOCKS_SIZE - nfresh_ablocks--;
      block = fresh_region + i * BLOCK_ALIGN;
      note_heap_block (block, BLOCK_ALIGN);
      if (i > 0)
        *ablock_last_word (block) = reinterpret_cast<uintptr_t> (fresh_region);
    }
  *region_busy (ablock_region (block)) += 2;
  mem_link (node, block, static_cast<char *> (block) + nbytes, type);
  note_allocation (nbytes);
  return block;
}

void
lisp_align_free (void *block)
{
  mem_delete (mem_find (block));
  char *region = ablock_region (block);
  ablock_link (block) = free_ablock;
  free_ablock = block;
  uintptr_t *busy = region_busy (region);
  *busy -= 2;
  if (*busy < 2)
    {
      // No block of the region is in use: unlink all of them and return
      // the region.
      if (region == fresh_region)
        {
          fresh_region = nullptr;
          nfresh_ablocks = 0;
        }
      void **link = &free_ablock;
      while (*link)
        {
          char *b = static_cast<char *> (*link);
          if (region <= b && b < region + ABLOCKS_BYTES)
            *link = ablock_link (b);
          else
            link = &ablock_link (b);
        }
      free (region);
    }
}

// ---- Blocks from malloc ----

void *
lisp_malloc (size_t nbytes, bool clear, mem_type type, size_t registered)
{
  mem_node *node = type != MEM_TYPE_NON_LISP ? new_mem_node () : nullptr;
  void *val = clear ? calloc (1, nbytes) : malloc (nbytes);
  if (!val)
    {
      xfree (node);
      memory_full (nbytes);
    }
  note_heap_block (val, nbytes);
  if (node)
    mem_link (node, val, static_cast<char *> (val) + registered, type);
  note_allocation (nbytes);
  return val;
}

void
lisp_free (void *block)
{
  if (pdumper_object_p (block))
    return;
  mem_node *m = mem_find (block);
  if (m != mem_z && m->start == block)
    mem_delete (m);
  free (block);
}

// ---- Conses ----

cons_block_record *cons_block;
int cons_block_index = CONS_BLOCK_SIZE;
lisp_cons *cons_free_list;

static lisp_cons *
next_free_cons (const lisp_cons *c)
{
  return reinterpret_cast<lisp_cons *> (c->cdr);
}

DEFUN ("cons", Fcons, Scons, 2, 2, 0,
       doc: /* Create a new cons, give it CAR and CDR as components, and return it.  */)
  (lisp_value car, lisp_value cdr)
{
  eassert (!gc_in_progress);
  lisp_cons *c;
  if (cons_free_list)
    {
      c = cons_free_list;
      cons_free_list = next_free_cons (c);
    }
  else
    {
      if (cons_block_index == CONS_BLOCK_SIZE)
        {
          auto *b = static_cast<cons_block_record *> (
            lisp_align_malloc (sizeof (cons_block_record), MEM_TYPE_CONS));
          memset (b->gcmarkbits, 0, sizeof b->gcmarkbits);
          b->next = cons_block;
          cons_block = b;
          cons_block_index = 0;
        }
      c = &cons_block->conses[cons_block_index++];
    }
  c->car = car;
  c->cdr = cdr;
  consing_until_gc -= sizeof (lisp_cons);
  cons_cells_consed++;
  return make_lisp_ptr (c, Lisp_Cons);
}

// Put C, which nothing references, back on the free list at once.
void
free_cons (lisp_cons *c)
{
  c->car = dead_object ();
  c->cdr = reinterpret_cast<lisp_value> (cons_free_list);
  cons_free_list = c;
  consing_until_gc += sizeof (lisp_cons);
}

lisp_value
list1 (lisp_value a)
{
  return Fcons (a, Qnil);
}

lisp_value
list2 (lisp_value a, lisp_value b)
{
  return Fcons (a, Fcons (b, Qnil));
}

lisp_value
list3 (lisp_value a, lisp_value b, lisp_value c)
{
  return Fcons (a, Fcons (b, Fcons (c, Qnil)));
}

lisp_value
list4 (lisp_value a, lisp_value b, lisp_value c, lisp_value d)
{
  return Fcons (a, Fcons (b, Fcons (c, Fcons (d, Qnil))));
}

lisp_value
list5 (lisp_value a, lisp_value b, lisp_value c, lisp_value d, lisp_value e)
{
  return Fcons (a, Fcons (b, Fcons (c, Fcons (d, Fcons (e, Qnil)))));
}

// A list of COUNT values: ARG and the COUNT - 1 that follow it.
lisp_value
listn (ptrdiff_t count, lisp_value arg, ...)
{
  eassert (count > 0);
  lisp_value val = Fcons (arg, Qnil);
  lisp_value tail = val;
  va_list ap;
  va_start (ap, arg);
  for (ptrdiff_t i = 1; i < count; i++)
    {
      lisp_value next = Fcons (va_arg (ap, lisp_value), Qnil);
      XSETCDR (tail, next);
      tail = next;
    }
  va_end (ap);
  return val;
}

DEFUN ("list", Flist, Slist, 0, MANY, 0,
       doc: /* Return a newly created list with specified arguments as elements.
Allows any number of arguments, including zero.
usage: (list &rest OBJECTS)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  lisp_value val = Qnil;
  while (nargs > 0)
    val = Fcons (args[--nargs], val);
  return val;
}

DEFUN ("make-list", Fmake_list, Smake_list, 2, 2, 0,
       doc: /* Return a newly created list of length LENGTH, with each element being INIT.  */)
  (lisp_value length, lisp_value init)
{
  CHECK_FIXNAT (length);
  lisp_value val = Qnil;
  for (intmax_t size = XFIXNAT (length); size > 0; size--)
    {
      val = Fcons (init, val);
      if (size % 65536 == 0)
        maybe_quit ();
    }
  return val;
}

// ---- Floats ----

float_block_record *float_block;
int float_block_index = FLOAT_BLOCK_SIZE;
lisp_float *float_free_list;

lisp_value
make_float (double d)
{
  eassert (!gc_in_progress);
  lisp_float *f;
  if (float_free_list)
    {
      f = float_free_list;
      float_free_list = f->u.chain;
    }
  else
    {
      if (float_block_index == FLOAT_BLOCK_SIZE)
        {
          auto *b = static_cast<float_block_record *> (
            lisp_align_malloc (sizeof (float_block_record), MEM_TYPE_FLOAT));
          memset (b->gcmarkbits, 0, sizeof b->gcmarkbits);
          b->next = float_block;
          float_block = b;
          float_block_index = 0;
        }
      f = &float_block->floats[float_block_index++];
    }
  f->u.data = d;
  consing_until_gc -= sizeof (lisp_float);
  floats_consed++;
  return make_lisp_ptr (f, Lisp_Float);
}

// ---- Intervals ----

interval **interval_blocks;
uint32_t interval_nblocks;
// No block yet: the first node asked for maps one.
uint32_t interval_block_current;
uint32_t interval_block_next = INTERVAL_BLOCK_WORDS;
static_assert (INTERVAL_BLOCK_BYTES % (size_t (1) << INTERVAL_PAGE_SHIFT) == 0);
interval *interval_free_list;
// Entries of the block table: given back blocks leave null entries, which
// new blocks take first.
static uint32_t interval_blocks_room;
// No entry below this one is null.
static uint32_t interval_blocks_first_gap;

// Blocks in the table, not given back.
static uint32_t interval_blocks_live;

// Map a fresh block of zeroed pages, aligned to its size, and make it the
// block being carved.  Blocks come straight from the system: whole pages,
// so that every page can carry its header, and a block given back is
// returned to the system at once.  A page is touched only once a node is
// carved from it, and the first block is not asked to be a huge page, so
// that a run with few runs of text properties stays small.  Intervals are
// reached only through their owners, never from a stack word, so their
// blocks stay out of the tree of Lisp blocks.
static void
new_interval_block (void)
{
  uint32_t k = interval_blocks_first_gap;
  while (k < interval_nblocks && interval_blocks[k])
    k++;
  if (k == interval_nblocks)
    {
      if (k == INTERVAL_MAX_BLOCKS)
        memory_full (INTERVAL_BLOCK_BYTES);
      if (k == interval_blocks_room)
        {
          uint32_t room = std::max<uint32_t> (64, 2 * interval_blocks_room);
          interval_blocks = static_cast<interval **> (
            xrealloc (interval_blocks, room * sizeof *interval_blocks));
          interval_blocks_room = room;
        }
      interval_blocks[interval_nblocks++] = nullptr;
    }
  // Twice the size, then the unaligned ends cut off.
  void *p = mmap (nullptr, 2 * INTERVAL_BLOCK_BYTES, PROT_READ | PROT_WRITE,
                  MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED)
    memory_full (INTERVAL_BLOCK_BYTES);
  uintptr_t raw = reinterpret_cast<uintptr_t> (p);
  uintptr_t start = (raw + INTERVAL_BLOCK_BYTES - 1) & ~(uintptr_t (INTERVAL_BLOCK_BYTES) - 1);
  if (start > raw)
    munmap (p, start - raw);
  if (raw + 2 * INTERVAL_BLOCK_BYTES > start + INTERVAL_BLOCK_BYTES)
    munmap (reinterpret_cast<void *> (start + INTERVAL_BLOCK_BYTES),
            raw + 2 * INTERVAL_BLOCK_BYTES - (start + INTERVAL_BLOCK_BYTES));
  if (interval_blocks_live > 0)
    advise_huge_pages (start, start + INTERVAL_BLOCK_BYTES);
  interval_blocks_first_gap = k + 1;
  interval_blocks[k] = reinterpret_cast<interval *> (start);
  interval_blocks_live++;
  interval_block_current = k;
  interval_block_next = 0;
}

void
free_interval_block (uint32_t k)
{
  eassert (k < interval_nblocks && interval_blocks[k] && k != interval_block_current);
  munmap (interval_blocks[k], INTERVAL_BLOCK_BYTES);
  interval_blocks[k] = nullptr;
  interval_blocks_live--;
  interval_blocks_first_gap = std::min (interval_blocks_first_gap, k);
}

// A fresh text-property node: no links, no flags, no properties.
interval *
make_interval (void)
{
  eassert (!gc_in_progress);
  interval *val;
  if (interval_free_list)
    {
      val = interval_free_list;
      interval_free_list = interval_at (val->up_link);
    }
  else
    {
      if (interval_block_next >= INTERVAL_BLOCK_WORDS)
        new_interval_block ();
      uint32_t number = (interval_block_current << INTERVAL_BLOCK_WORD_SHIFT) + interval_block_next;
      if (interval_block_next % INTERVAL_PAGE_WORDS == 0)
        {
          // A fresh page: it starts with its header.
          reinterpret_cast<interval_page_header *> (interval_address (number))->first_number
            = number;
          number += INTERVAL_HEADER_WORDS;
          interval_block_next += INTERVAL_HEADER_WORDS;
        }
      val = interval_address (number);
      interval_block_next += INTERVAL_NODE_WORDS;
    }
  memset (static_cast<void *> (val), 0, sizeof *val);
  val->plist = Qnil;
  consing_until_gc -= sizeof (interval);
  intervals_consed++;
  return val;
}

// ---- Owners of intervals ----

lisp_value *interval_owners;
static uint32_t interval_owners_used, interval_owners_room;
// Given back slots, each holding the next one's index as a fixnum.
static uint32_t interval_owners_free = UINT32_MAX;

uint32_t
take_interval_owner_slot (lisp_value owner)
{
  uint32_t slot;
  if (interval_owners_free != UINT32_MAX)
    {
      slot = interval_owners_free;
      interval_owners_free = uint32_t (XFIXNUM (interval_owners[slot]));
    }
  else
    {
      if (interval_owners_used == interval_owners_room)
        {
          if (interval_owners_room == INTERVAL_LINK_FLAG)
            memory_full (sizeof *interval_owners);
          uint32_t room = std::max<uint32_t> (64, 2 * interval_owners_room);
          room = std::min (room, INTERVAL_LINK_FLAG);
          interval_owners = static_cast<lisp_value *> (
            xrealloc (interval_owners, room * sizeof *interval_owners));
          interval_owners_room = room;
        }
      slot = interval_owners_used++;
    }
  interval_owners[slot] = owner;
  return slot;
}

uint32_t
interval_owner_table_size (void)
{
  return interval_owners_used;
}

void
release_interval_owner_slot (uint32_t slot)
{
  eassert (slot < interval_owners_used);
  interval_owners[slot] = make_fixnum (intmax_t (interval_owners_free));
  interval_owners_free = slot;
}

// ---- Symbols ----

symbol_block_record *symbol_block;
int symbol_block_index = SYMBOL_BLOCK_SIZE;
lisp_symbol *symbol_free_list;
symbol_block_record *symbol_block_pinned;

void
init_symbol (lisp_value val, lisp_value name)
{
  lisp_symbol *p = XBARE_SYMBOL (val);
  p->gcmarkbit = false;
  p->redirect = SYMBOL_PLAINVAL;
  p->trapped_write = SYMBOL_UNTRAPPED_WRITE;
  p->interned = SYMBOL_UNINTERNED;
  p->declared_special = false;
  p->pinned = false;
  p->alias_target = false;
  p->name = name;
  p->val.value = Qunbound;
  p->function = Qnil;
  p->plist = Qnil;
  p->next = nullptr;
}

DEFUN ("make-symbol", Fmake_symbol, Smake_symbol, 1, 1, 0,
       doc: /* Return a newly allocated uninterned symbol whose name is NAME.
Its value is void, and its function definition and property list are nil.  */)
  (lisp_value name)
{
  CHECK_STRING (name);
  eassert (!gc_in_progress);
  lisp_symbol *p;
  if (symbol_free_list)
    {
      p = symbol_free_list;
      symbol_free_list = p->next;
    }
  else
    {
      if (symbol_block_index == SYMBOL_BLOCK_SIZE)
        {
          auto *b = static_cast<symbol_block_record *> (
            lisp_malloc (sizeof (symbol_block_record), false, MEM_TYPE_SYMBOL,
                         sizeof (symbol_block_record)));
          b->next = symbol_block;
          symbol_block = b;
          symbol_block_index = 0;
        }
      p = &symbol_block->symbols[symbol_block_index++];
    }
  lisp_value val = make_lisp_symbol (p);
  init_symbol (val, name);
  consing_until_gc -= sizeof (lisp_symbol);
  symbols_consed++;
  return val;
}

// ---- Vectors ----
//
// Vector-like objects of at most 2040 bytes live back to back in 4 KiB
// vector blocks; the space between them is kept as free runs on 256 lists
// by size.  Larger objects are allocated singly.

vector_block *vector_blocks;
large_vector *large_vectors;
lisp_vector *vector_free_lists[VECTOR_FREE_LISTS];
int last_inserted_vector_free_idx = VECTOR_FREE_LISTS;

int64_t
vectorlike_nbytes (const vectorlike_header *hdr)
{
  int64_t size = hdr->size & ~ARRAY_MARK_FLAG;
  if (size & PSEUDOVECTOR_FLAG)
    {
      if (PSEUDOVECTOR_TYPEP (hdr, PVEC_BOOL_VECTOR))
        {
          auto *bv = reinterpret_cast<const lisp_bool_vector *> (hdr);
          return 16 + 8 * bool_vector_words (bv->size);
        }
      int64_t lisp_slots = size & PSEUDOVECTOR_SIZE_MASK;
      int64_t rest = (size & PSEUDOVECTOR_REST_MASK) >> PSEUDOVECTOR_SIZE_BITS;
      return 8 + 8 * (lisp_slots + rest);
    }
  return 8 + 8 * size;
}

static lisp_vector *
advance_vector (lisp_vector *v, int64_t nbytes)
{
  return reinterpret_cast<lisp_vector *> (reinterpret_cast<char *> (v) + nbytes);
}

static int
vector_free_index (int64_t nbytes)
{
  return std::min<int64_t> ((nbytes - VBLOCK_BYTES_MIN) / 8, VECTOR_FREE_LISTS - 1);
}

void
setup_on_free_list (lisp_vector *v, int64_t nbytes)
{
  eassert (nbytes >= VBLOCK_BYTES_MIN && nbytes % 8 == 0);
  v->header.size = pseudovector_header (PVEC_FREE, 0, (nbytes - 8) / 8);
  int index = vector_free_index (nbytes);
  // The link reads as a fixnum, so the word is never taken for a pointer.
  v->contents[0] = XIL (reinterpret_cast<intptr_t> (vector_free_lists[index]) + 2);
  vector_free_lists[index] = v;
  last_inserted_vector_free_idx = index;
}

static vector_block *
allocate_vector_block (void)
{
  auto *block = static_cast<vector_block *> (
    lisp_malloc (VECTOR_BLOCK_SIZE, false, MEM_TYPE_VECTOR_BLOCK, VECTOR_BLOCK_BYTES));
  block->next = vector_blocks;
  vector_blocks = block;
  return block;
}

// ---- Vectors of many megabytes ----
//
// Memory a process touches for the first time costs a page fault per page,
// and with small pages that costs more than filling the vector does (on a
// virtual machine many times more).  A vector of MAPPED_VECTOR_MIN bytes or
// more gets a mapping of its own, aligned to and rounded up to whole huge
// pages and advised to use them before anything touches it, so that it
// faults in a few large pages; the kernel hands it out zeroed, which is
// already a vector of nils (nil is the word 0), and the sweep unmaps it.
// Below that size the rounding would waste too large a share, and the
// malloc heap, advised as it grows, serves them.
constexpr size_t MAPPED_VECTOR_MIN = size_t (4) << 20;
static_assert (iQnil == 0);

static size_t
mapped_vector_bytes (size_t size)
{
  return (size + HUGE_PAGE_BYTES - 1) & ~(HUGE_PAGE_BYTES - 1);
}

// A zeroed large_vector record of SIZE bytes in a mapping of its own,
// registered in the tree.
static large_vector *
map_large_vector (size_t size)
{
  size_t bytes = mapped_vector_bytes (size);
  mem_node *node = new_mem_node ();
  // Map a huge page more than needed, then unmap the ends so that what is
  // left starts on a huge-page boundary.
  void *raw = mmap (nullptr, bytes + HUGE_PAGE_BYTES, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED)
    {
      xfree (node);
      memory_full (size);
    }
  uintptr_t start = reinterpret_cast<uintptr_t> (raw);
  uintptr_t aligned = (start + HUGE_PAGE_BYTES - 1) & ~(HUGE_PAGE_BYTES - 1);
  if (aligned > start)
    munmap (raw, aligned - start);
  uintptr_t tail = start + bytes + HUGE_PAGE_BYTES - (aligned + bytes);
  if (tail > 0)
    munmap (reinterpret_cast<void *> (aligned + bytes), tail);
#ifdef MADV_HUGEPAGE
  madvise (reinterpret_cast<void *> (aligned), bytes, MADV_HUGEPAGE);
#endif
  auto *lv = reinterpret_cast<large_vector *> (aligned);
  lv->mapped_bytes = bytes;
  mem_link (node, lv, reinterpret_cast<char *> (lv) + size, MEM_TYPE_VECTORLIKE);
  return lv;
}

void
free_large_vector (large_vector *lv)
{
  if (!lv->mapped_bytes)
    {
      lisp_free (lv);
      return;
    }
  mem_delete (mem_find (lv));
  munmap (lv, lv->mapped_bytes);
}

// NBYTES (16 to 2040) from a free run or a new vector block.
static lisp_vector *
allocate_vector_from_block (int64_t nbytes)
{
  eassert (VBLOCK_BYTES_MIN <= nbytes && nbytes <= VBLOCK_BYTES_MAX && nbytes % 8 == 0);

  // A run of exactly the right size.
  int index = (nbytes - VBLOCK_BYTES_MIN) / 8;
  if (lisp_vector *v = vector_free_lists[index])
    {
      vector_free_lists[index] = next_free_vector (v);
      return v;
    }

  // A run large enough to leave at least the smallest object behind.
  for (index = std::max<int> (nbytes / 8, last_inserted_vector_free_idx);
       index < VECTOR_FREE_LISTS; index++)
    if (lisp_vector *v = vector_free_lists[index])
      {
        vector_free_lists[index] = next_free_vector (v);
        int64_t restbytes = vectorlike_nbytes (&v->header) - nbytes;
        eassert (restbytes >= VBLOCK_BYTES_MIN);
        setup_on_free_list (advance_vector (v, nbytes), restbytes);
        return v;
      }

  vector_block *block = allocate_vector_block ();
  auto *v = reinterpret_cast<lisp_vector *> (block->data);
  setup_on_free_list (advance_vector (v, nbytes), VECTOR_BLOCK_BYTES - nbytes);
  return v;
}

// Storage for a vector-like object of LEN words after the header, zeroed
// (header included) when CLEAR.  The caller writes the header.
lisp_vector *
allocate_vectorlike (ptrdiff_t len, bool clear)
{
  eassert (!gc_in_progress);
  eassert (0 < len && len <= MOST_POSITIVE_VECTOR_SLOTS);
  int64_t nbytes = 8 + 8 * int64_t (len);
  lisp_vector *p;
  if (nbytes <= VBLOCK_BYTES_MAX)
    {
      p = allocate_vector_from_block (nbytes);
      if (clear)
        memset (p, 0, nbytes);
    }
  else
    {
      size_t size = offsetof (large_vector, header) + nbytes;
      large_vector *lv;
      if (size >= MAPPED_VECTOR_MIN)
        lv = map_large_vector (size);
      else
        {
          lv = static_cast<large_vector *> (
            lisp_malloc (size, clear, MEM_TYPE_VECTORLIKE, size));
          lv->mapped_bytes = 0;
        }
      lv->next = large_vectors;
      large_vectors = lv;
      p = reinterpret_cast<lisp_vector *> (&lv->header);
    }
  consing_until_gc -= nbytes;
  vector_cells_consed += len;
  return p;
}

static void
check_vector_length (ptrdiff_t len)
{
  if (len > MOST_POSITIVE_VECTOR_SLOTS)
    memory_full (SIZE_MAX);
}

lisp_vector *
allocate_vector (ptrdiff_t len)
{
  if (len == 0)
    return XVECTOR (zero_vector);
  check_vector_length (len);
  lisp_vector *v = allocate_vectorlike (len, false);
  v->header.size = len;
  return v;
}

lisp_vector *
allocate_nil_vector (ptrdiff_t len)
{
  if (len == 0)
    return XVECTOR (zero_vector);
  check_vector_length (len);
  lisp_vector *v = allocate_vectorlike (len, true);
  v->header.size = len;
  return v;
}

lisp_value
make_vector (ptrdiff_t len, lisp_value init)
{
  if (NILP (init))
    return make_lisp_vectorlike (allocate_nil_vector (len));
  lisp_vector *v = allocate_vector (len);
  for (ptrdiff_t i = 0; i < len; i++)
    v->contents[i] = init;
  return make_lisp_vectorlike (v);
}

lisp_value
make_uninit_vector (ptrdiff_t len)
{
  return make_lisp_vectorlike (allocate_vector (len));
}

vectorlike_header *
allocate_pseudovector (int memlen, int lisplen, int zerolen, pvec_type tag)
{
  eassert (0 <= lisplen && lisplen <= memlen && 0 <= zerolen && zerolen <= memlen);
  eassert (lisplen <= PSEUDOVECTOR_SIZE_MASK);
  // Every object in a vector block must be able to hold a free-run link.
  if (memlen == 0)
    memlen = 1;
  eassert (memlen - lisplen <= (PSEUDOVECTOR_REST_MASK >> PSEUDOVECTOR_SIZE_BITS));
  lisp_vector *v = allocate_vectorlike (memlen, false);
  memset (v->contents, 0, zerolen * sizeof (lisp_value));
  v->header.size = pseudovector_header (tag, lisplen, memlen - lisplen);
  return &v->header;
}

DEFUN ("make-vector", Fmake_vector, Smake_vector, 2, 2, 0,
       doc: /* Return a newly created vector of length LENGTH, with each element being INIT.  */)
  (lisp_value length, lisp_value init)
{
  CHECK_TYPE (FIXNATP (length), Qwholenump, length);
  return make_vector (XFIXNAT (length), init);
}

DEFUN ("vector", Fvector, Svector, 0, MANY, 0,
       doc: /* Return a newly created vector with specified arguments as elements.
usage: (vector &rest OBJECTS)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  lisp_vector *v = allocate_vector (nargs);
  if (nargs > 0)
    memcpy (v->contents, args, nargs * sizeof *args);
  return make_lisp_vectorlike (v);
}

// ---- Records and closures ----

static lisp_vector *
allocate_record (intmax_t count)
{
  if (count > MAX_RECORD_SLOTS)
    error ("Attempt to allocate a record of %ld slots; max is %d", long (count),
           MAX_RECORD_SLOTS);
  auto *v = reinterpret_cast<lisp_vector *> (
    allocate_pseudovector (count, count, count, PVEC_RECORD));
  return v;
}

DEFUN ("make-record", Fmake_record, Smake_record, 3, 3, 0,
       doc: /* Create a new record.
TYPE is its type as returned by `type-of'; it should be either a
symbol or a type descriptor.  SLOTS is the number of non-type slots,
each initialized to INIT.  */)
  (lisp_value type, lisp_value slots, lisp_value init)
{
  CHECK_FIXNAT (slots);
  intmax_t size = XFIXNAT (slots) + 1;
  lisp_vector *p = allocate_record (size);
  p->contents[0] = type;
  for (intmax_t i = 1; i < size; i++)
    p->contents[i] = init;
  return make_lisp_vectorlike (p);
}

DEFUN ("record", Frecord, Srecord, 1, MANY, 0,
       doc: /* Create a new record.
TYPE is its type as returned by `type-of'; it should be either a
symbol or a type descriptor.  SLOTS is used to initialize the record
slots with shallow copies of the arguments.
usage: (record TYPE &rest SLOTS) */)
  (ptrdiff_t nargs, lisp_value *args)
{
  lisp_vector *p = allocate_record (nargs);
  memcpy (p->contents, args, nargs * sizeof *args);
  return make_lisp_vectorlike (p);
}

DEFUN ("make-byte-code", Fmake_byte_code, Smake_byte_code, 4, MANY, 0,
       doc: /* Create a byte-code object with specified arguments as elements.
The arguments should be the ARGLIST, bytecode-string CODE, constant
vector CONSTANTS, maximum stack size DEPTH, (optional) DOCSTRING,
and (optional) INTERACTIVE-SPEC.
usage: (make-byte-code ARGLIST CODE CONSTANTS DEPTH &optional DOCSTRING INTERACTIVE-SPEC &rest ELEMENTS)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  lisp_value arglist = args[CLOSURE_ARGLIST];
  lisp_value code = args[CLOSURE_CODE];
  if (!((FIXNUMP (arglist) || CONSP (arglist) || NILP (arglist))
        && STRINGP (code) && !STRING_MULTIBYTE (code)
        && VECTORP (args[CLOSURE_CONSTANTS])
        && FIXNATP (args[CLOSURE_STACK_DEPTH])
        && nargs <= PSEUDOVECTOR_SIZE_MASK))
    error ("Invalid byte-code object");

  // The byte-code machine keeps pointers into the code while it runs.
  pin_string (code);
  auto *p = reinterpret_cast<lisp_vector *> (
    allocate_pseudovector (nargs, nargs, 0, PVEC_CLOSURE));
  memcpy (p->contents, args, nargs * sizeof *args);
  return make_lisp_vectorlike (p);
}

DEFUN ("make-closure", Fmake_closure, Smake_closure, 1, MANY, 0,
       doc: /* Create a byte-code closure from PROTOTYPE and CLOSURE-VARS.
Return a copy of PROTOTYPE, a byte-code object, with CLOSURE-VARS
replacing the elements in the beginning of the constant-vector.
usage: (make-closure PROTOTYPE &rest CLOSURE-VARS) */)
  (ptrdiff_t nargs, lisp_value *args)
{
  lisp_value protofun = args[0];
  // An interpreted closure keeps its environment, not a vector, in the
  // constants slot and cannot serve.
  CHECK_TYPE (CLOSUREP (protofun) && ASIZE (protofun) > CLOSURE_CONSTANTS
              && VECTORP (AREF (protofun, CLOSURE_CONSTANTS)),
              Qbyte_code_function_p, protofun);

  lisp_value proto_constvec = AREF (protofun, CLOSURE_CONSTANTS);
  ptrdiff_t constsize = ASIZE (proto_constvec);
  ptrdiff_t nvars = nargs - 1;
  if (nvars > constsize)
    error ("Closure vars do not fit in constvec");

  lisp_vector *constvec = allocate_vector (constsize);
  if (nvars > 0)
    memcpy (constvec->contents, args + 1, nvars * sizeof *args);
  for (ptrdiff_t i = nvars; i < constsize; i++)
    constvec->contents[i] = AREF (proto_constvec, i);

  ptrdiff_t protosize = ASIZE (protofun);
  auto *v = reinterpret_cast<lisp_vector *> (
    allocate_pseudovector (protosize, protosize, 0, PVEC_CLOSURE));
  // The copy's constants differ, so it is checked anew before it runs.
  v->header.size = XVECTOR (protofun)->header.size & ~(ARRAY_MARK_FLAG | CLOSURE_CHECKED_FLAG);
  memcpy (v->contents, XVECTOR (protofun)->contents, protosize * sizeof (lisp_value));
  v->contents[CLOSURE_CONSTANTS] = make_lisp_vectorlike (constvec);
  return make_lisp_vectorlike (v);
}

// ---- Bool vectors ----

lisp_value
make_clear_bool_vector (int64_t nbits, bool clear)
{
  eassert (nbits >= 0);
  int64_t words = bool_vector_words (nbits);
  check_vector_length (1 + words);
  lisp_vector *v = allocate_vectorlike (1 + words, clear);
  v->header.size = pseudovector_header (PVEC_BOOL_VECTOR, 0, 0);
  auto *bv = reinterpret_cast<lisp_bool_vector *> (v);
  bv->size = nbits;
  // Bits past the end are always 0, so whole-word operations need no mask.
  if (!clear && nbits % BITS_PER_BITS_WORD != 0)
    bv->data[words - 1] = 0;
  return make_lisp_vectorlike (v);
}

lisp_value
make_uninit_bool_vector (int64_t nbits)
{
  return make_clear_bool_vector (nbits, false);
}

lisp_value
bool_vector_fill (lisp_value a, lisp_value init)
{
  int64_t nbits = bool_vector_size (a);
  uint64_t *data = XBOOL_VECTOR (a)->data;
  uint64_t fill = NILP (init) ? 0 : ~UINT64_C (0);
  int64_t full = nbits / BITS_PER_BITS_WORD;
  for (int64_t i = 0; i < full; i++)
    data[i] = fill;
  if (int rest = nbits % BITS_PER_BITS_WORD)
    data[full] = fill & ((UINT64_C (1) << rest) - 1);
  return a;
}

DEFUN ("make-bool-vector", Fmake_bool_vector, Smake_bool_vector, 2, 2, 0,
       doc: /* Return a new bool-vector of length LENGTH, using INIT for each element.
LENGTH must be a number.  INIT matters only in whether it is t or nil.  */)
  (lisp_value length, lisp_value init)
{
  CHECK_FIXNAT (length);
  lisp_value val = make_clear_bool_vector (XFIXNAT (length), NILP (init));
  return NILP (init) ? val : bool_vector_fill (val, init);
}

DEFUN ("bool-vector", Fbool_vector, Sbool_vector, 0, MANY, 0,
       doc: /* Return a new bool-vector with specified arguments as elements.
Allows any number of arguments, including zero.
usage: (bool-vector &rest OBJECTS)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  lisp_value vector = make_clear_bool_vector (nargs, true);
  for (ptrdiff_t i = 0; i < nargs; i++)
    if (!NILP (args[i]))
      bool_vector_set (vector, i, true);
  return vector;
}

// ---- Other pseudovectors ----

lisp_value
make_misc_ptr (void *a)
{
  auto *p = ALLOCATE_PSEUDOVECTOR (lisp_misc_ptr, pointer, PVEC_MISC_PTR);
  p->pointer = a;
  return make_lisp_vectorlike (p);
}

lisp_value
build_symbol_with_pos (lisp_value symbol, lisp_value position)
{
  auto *p = reinterpret_cast<lisp_symbol_with_pos *> (
    allocate_pseudovector (2, 2, 2, PVEC_SYMBOL_WITH_POS));
  p->sym = symbol;
  p->pos = position;
  return make_lisp_vectorlike (p);
}

lisp_value
make_user_ptr (void (*finalizer) (void *), void *p)
{
  auto *uptr = ALLOCATE_PSEUDOVECTOR (lisp_user_ptr, finalizer, PVEC_USER_PTR);
  uptr->finalizer = finalizer;
  uptr->p = p;
  return make_lisp_vectorlike (uptr);
}

DEFUN ("make-marker", Fmake_marker, Smake_marker, 0, 0, 0,
       doc: /* Return a newly allocated marker which does not point at any place.  */)
  (void)
{
  auto *p = ALLOCATE_PSEUDOVECTOR (lisp_marker, buffer, PVEC_MARKER);
  p->buffer = nullptr;
  p->next = nullptr;
  p->charpos = 0;
  p->bytepos = 0;
  p->insertion_type = 0;
  p->need_adjustment = 0;
  return make_lisp_vectorlike (p);
}

// A key sequence: a unibyte string when every event is a character code
// below 128, with the meta bit (bit 27) as bit 7 of its byte; else a vector.
lisp_value
make_event_array (ptrdiff_t nargs, lisp_value *args)
{
  constexpr intmax_t META_BIT = intmax_t (1) << 27;
  for (ptrdiff_t i = 0; i < nargs; i++)
    if (!FIXNUMP (args[i]) || (XFIXNUM (args[i]) & (META_BIT - 1)) >= 0x80)
      return Fvector (nargs, args);

  lisp_value result = make_uninit_string (nargs);
  for (ptrdiff_t i = 0; i < nargs; i++)
    {
      intmax_t c = XFIXNUM (args[i]);
      SSET (result, i, (c & 0x7F) | (c & META_BIT ? 0x80 : 0));
    }
  return result;
}

// ---- Finalizers ----

lisp_finalizer finalizers, doomed_finalizers;

void
init_finalizer_list (lisp_finalizer *head)
{
  head->header.size = pseudovector_header (PVEC_FINALIZER, 1, 2);
  head->function = Qnil;
  head->prev = head->next = head;
}

void
finalizer_insert (lisp_finalizer *head, lisp_finalizer *f)
{
  eassert (!f->prev && !f->next);
  f->next = head;
  f->prev = head->prev;
  head->prev->next = f;
  head->prev = f;
}

void
unchain_finalizer (lisp_finalizer *f)
{
  f->prev->next = f->next;
  f->next->prev = f->prev;
  f->prev = f->next = nullptr;
}

// Whether OBJECT can be called: a primitive other than a special form, a
// closure, a lambda list, or a symbol whose definition is one of these.
static bool
callable_p (lisp_value object)
{
  if (SYMBOLP (object) && !NILP (object))
    object = indirect_function (object);
  if (SUBRP (object))
    return !SUBR_UNEVALLED_P (object);
  if (CLOSUREP (object))
    return true;
  return CONSP (object) && (EQ (XCAR (object), Qlambda) || EQ (XCAR (object), Qclosure));
}

DEFUN ("make-finalizer", Fmake_finalizer, Smake_finalizer, 1, 1, 0,
       doc: /* Make a finalizer that will run FUNCTION.
FUNCTION will be called after garbage collection when the returned
finalizer object becomes unreachable.  If the finalizer object is
reachable only through references from finalizer objects, it does not
count as reachable for the purpose of deciding whether to run
FUNCTION.  FUNCTION will be run once per finalizer object.  */)
  (lisp_value function)
{
  CHECK_TYPE (callable_p (function), Qfunctionp, function);
  auto *f = ALLOCATE_PSEUDOVECTOR (lisp_finalizer, prev, PVEC_FINALIZER);
  f->function = function;
  f->prev = f->next = nullptr;
  finalizer_insert (&finalizers, f);
  return make_lisp_vectorlike (f);
}

// ---- Which words designate live objects ----
//
// The conservative stack scan asks, for every word, which object (if any)
// it keeps alive.  Each kind accepts the addresses a compiler may keep for
// an object: its start, its tagged value, and the fields inside it.

// Where P falls in the array OBJECTS of a block: the index of its object
// in *IDX and P's offset inside that object in *INNER; false when P lies
// outside the array.
template <typename T, size_t N>
static inline bool
slot_holding (T (&objects)[N], void *p, ptrdiff_t *idx, ptrdiff_t *inner)
{
  ptrdiff_t off = static_cast<char *> (p) - reinterpret_cast<char *> (objects);
  if (off < 0 || off >= ptrdiff_t (sizeof objects))
    return false;
  *idx = off / ptrdiff_t (sizeof (T));
  *inner = off % ptrdiff_t (sizeof (T));
  return true;
}

static lisp_value
live_cons_holding (mem_node *m, void *p)
{
  auto *b = static_cast<cons_block_record *> (m->start);
  ptrdiff_t idx, inner;
  if (!slot_holding (b->conses, p, &idx, &inner))
    return Qnil;
  if (inner != 0 && inner != Lisp_Cons && inner != offsetof (lisp_cons, cdr))
    return Qnil;
  if (b == cons_block && idx >= cons_block_index)
    return Qnil;
  lisp_cons *c = &b->conses[idx];
  if (c->car == dead_object ())
    return Qnil;
  return make_lisp_ptr (c, Lisp_Cons);
}

static lisp_value
live_string_holding (mem_node *m, void *p)
{
  auto *b = static_cast<string_block *> (m->start);
  ptrdiff_t idx, inner;
  if (!slot_holding (b->strings, p, &idx, &inner))
    return Qnil;
  if (inner != 0 && inner != Lisp_String && inner % 8 != 0)
    return Qnil;
  lisp_string *s = &b->strings[idx];
  if (!s->data)
    return Qnil;
  return make_lisp_string (s);
}

static lisp_value
live_symbol_holding (mem_node *m, void *p)
{
  auto *b = static_cast<symbol_block_record *> (m->start);
  ptrdiff_t idx, inner;
  if (!slot_holding (b->symbols, p, &idx, &inner))
    return Qnil;
  if (inner % 8 != 0)
    return Qnil;
  if (b == symbol_block && idx >= symbol_block_index)
    return Qnil;
  lisp_symbol *s = &b->symbols[idx];
  if (s->function == dead_object ())
    return Qnil;
  return make_lisp_symbol (s);
}

static lisp_value
live_float_holding (mem_node *m, void *p)
{
  auto *b = static_cast<float_block_record *> (m->start);
  ptrdiff_t idx, inner;
  if (!slot_holding (b->floats, p, &idx, &inner))
    return Qnil;
  if (inner != 0 && inner != Lisp_Float)
    return Qnil;
  if (b == float_block && idx >= float_block_index)
    return Qnil;
  return make_lisp_ptr (&b->floats[idx], Lisp_Float);
}

// The vector-like object at V (of NBYTES) when P designates it.
static lisp_value
live_vector_holding (vectorlike_header *v, int64_t nbytes, void *p)
{
  ptrdiff_t off = static_cast<char *> (p) - reinterpret_cast<char *> (v);
  if (off < 0 || off >= nbytes || PSEUDOVECTOR_TYPEP (v, PVEC_FREE))
    return Qnil;
  // Plain and bool vectors hold only words after the header; other
  // pseudovectors may have native fields of any width.
  bool words_only = (!(v->size & PSEUDOVECTOR_FLAG)
                     || PSEUDOVECTOR_TYPEP (v, PVEC_BOOL_VECTOR));
  if (off == 0 || off == Lisp_Vectorlike
      || (off >= 8 && (!words_only || off % 8 == 0)))
    return make_lisp_vectorlike (v);
  return Qnil;
}

static lisp_value
live_large_vector_holding (mem_node *m, void *p)
{
  auto *lv = static_cast<large_vector *> (m->start);
  return live_vector_holding (&lv->header, vectorlike_nbytes (&lv->header), p);
}

static lisp_value
live_small_vector_holding (mem_node *m, void *p)
{
  char *block = static_cast<char *> (m->start);
  // The last object may start at byte 4072, so the walk includes it.
  for (ptrdiff_t off = 0; off <= VECTOR_BLOCK_LAST_START;)
    {
      auto *v = reinterpret_cast<vectorlike_header *> (block + off);
      int64_t nbytes = vectorlike_nbytes (v);
      eassert (nbytes >= VBLOCK_BYTES_MIN);
      if (static_cast<char *> (p) < block + off + nbytes)
        return live_vector_holding (v, nbytes, p);
      off += nbytes;
    }
  return Qnil;
}

static lisp_value
live_object_in_node (mem_node *m, void *p, bool symbol_only)
{
  if (m->type == MEM_TYPE_SYMBOL)
    return live_symbol_holding (m, p);
  if (symbol_only)
    return Qnil;
  switch (m->type)
    {
    case MEM_TYPE_CONS:
      return live_cons_holding (m, p);
    case MEM_TYPE_STRING:
      return live_string_holding (m, p);
    case MEM_TYPE_FLOAT:
      return live_float_holding (m, p);
    case MEM_TYPE_VECTORLIKE:
      return live_large_vector_holding (m, p);
    case MEM_TYPE_VECTOR_BLOCK:
      return live_small_vector_holding (m, p);
    default:
      return Qnil;
    }
}

lisp_value
live_object_at (void *p, bool symbol_only)
{
  if (pdumper_object_p (p))
    {
      // In the dump only object starts count, with a tag matching the kind.
      uintptr_t po = reinterpret_cast<uintptr_t> (p) & ~uintptr_t (7);
      int type = pdumper_find_object_type_impl (reinterpret_cast<void *> (po));
      if (type < 0)
        return Qnil;
      if (po != reinterpret_cast<uintptr_t> (p)
          && int (reinterpret_cast<uintptr_t> (p) & 7) != type)
        return Qnil;
      if (type == Lisp_Symbol)
        return make_lisp_symbol (reinterpret_cast<lisp_symbol *> (po));
      return symbol_only ? Qnil : XIL (po + type);
    }

  mem_node *m = mem_find (p);
  if (m == mem_z)
    return Qnil;
  return live_object_in_node (m, p, symbol_only);
}

int
valid_pointer_p (void *p)
{
  // Under a record-and-replay debugger the probe below would disturb the
  // recording, so no answer can be had.
  static int under_rr = -1;
  if (under_rr < 0)
    under_rr = getenv ("RUNNING_UNDER_RR") != nullptr;
  if (under_rr)
    return -1;

  // Let the kernel read the bytes: it reports an unreadable address as an
  // error instead of faulting.
  int fd[2];
  if (pipe2 (fd, O_CLOEXEC) != 0)
    return -1;
  ssize_t written;
  do
    written = write (fd[1], p, 16);
  while (written < 0 && errno == EINTR);
  close (fd[0]);
  close (fd[1]);
  return written == 16;
}

int
valid_lisp_object_p (lisp_value obj)
{
  if (FIXNUMP (obj))
    return 1;
  lisp_tag tag = XTYPE (obj);
  if (tag == 1)
    return 0;
  void *p = (BARE_SYMBOL_P (obj) ? static_cast<void *> (XBARE_SYMBOL (obj))
             : XUNTAG (obj, tag));
  if (PURE_P (p))
    return 1;

  if (BARE_SYMBOL_P (obj) && 0 <= XLI (obj)
      && XLI (obj) < intptr_t (NSYMBOLS * sizeof (lisp_symbol)))
    return XLI (obj) % sizeof (lisp_symbol) == 0;

  if (pdumper_object_p (p))
    return pdumper_find_object_type_impl (p) >= 0;

  mem_node *m = mem_find (p);
  if (m == mem_z)
    {
      // Outside the heap, only primitives, strings and conses can exist
      // (in static memory or on the stack).
      int valid = valid_pointer_p (p);
      if (valid <= 0)
        return valid;
      return SUBRP (obj) || STRINGP (obj) || CONSP (obj);
    }
  if (m->type == MEM_TYPE_NON_LISP)
    return 0;
  // The object found must start exactly at P and be of the value's kind.
  return live_object_in_node (m, p, false) == obj;
}

// ---- Roots ----

void
staticpro (lisp_value const *varaddress)
{
  if (staticidx >= NSTATICS)
    fatal ("NSTATICS too small; try increasing and recompiling Tolva.");
  staticvec[staticidx++] = varaddress;
}

// ---- Initialisation and registration ----

// Grow the allocator's heap in the large advised steps.
static void
init_heap_growth (void)
{
#ifdef MADV_HUGEPAGE
  mallopt (M_TOP_PAD, HEAP_GROWTH_PAD);
  // Setting the pad freezes the allocator's adaptive mapping threshold at
  // its floor; use its ceiling instead, so that big arrays (hash tables,
  // buffer text) come from the advised heap and are reused when freed.
  mallopt (M_MMAP_THRESHOLD, LARGE_BLOCK_BYTES);
  heap_advised_end = reinterpret_cast<uintptr_t> (sbrk (0));
#endif
  if (heap_present_end == 0)
    heap_present_end = reinterpret_cast<uintptr_t> (sbrk (0));
}

// Per-process state that a dump does not carry: run at a bare start and
// again after every dump load.
void
init_alloc_once_for_pdumper (void)
{
  init_pure_storage ();
  mem_init ();
  // A dump restores the links of lists that held finalizers; the others
  // (and every list of a bare start) are empty.
  for (lisp_finalizer *head : { &finalizers, &doomed_finalizers })
    if (!head->next || !head->prev)
      init_finalizer_list (head);
}

void
init_alloc_once (void)
{
  // A bare start builds the whole Lisp world before init_alloc: its heap
  // grows the same way from the first block.
  init_heap_growth ();
  gc_cons_threshold = 800000;
  Vpurify_flag = Qt;
  pdumper_do_now_and_after_load_impl (init_alloc_once_for_pdumper);

  empty_unibyte_string = make_pure_string ("", 0, 0, false);
  staticpro (&empty_unibyte_string);
  empty_multibyte_string = make_pure_string ("", 0, 0, true);
  staticpro (&empty_multibyte_string);
  auto *zero = static_cast<lisp_vector *> (pure_alloc (sizeof (vectorlike_header),
                                                        Lisp_Vectorlike));
  zero->header.size = 0;
  zero_vector = make_lisp_vectorlike (zero);
  staticpro (&zero_vector);
}

// What a start writes to the heap before the dump is in place, with
// room to spare.
constexpr size_t HEAP_START_BYTES = size_t (256) << 10;

void
prepare_heap (void)
{
  // The first allocation makes the heap, with the pad's worth of room
  // after it: make that present at once, and what the heap grows by from
  // there on as blocks are handed out.
  mallopt (M_TOP_PAD, HEAP_START_BYTES);
  void *probe = malloc (1);
  const uintptr_t page = uintptr_t (sysconf (_SC_PAGESIZE));
  const uintptr_t first = reinterpret_cast<uintptr_t> (probe) & ~(page - 1);
  free (probe);
  const uintptr_t end = reinterpret_cast<uintptr_t> (sbrk (0)) & ~(page - 1);
  make_pages_present (first, end);
  heap_present_end = end;
}

void
init_alloc (void)
{
  pending_malloc_warning = nullptr;
  refill_memory_reserve ();
  init_heap_growth ();
}

void
syms_of_alloc (void)
{
  DEFVAR_INT ("gc-cons-threshold", gc_cons_threshold,
              doc: /* Number of bytes of consing between garbage collections.
Garbage collection can happen automatically once this many bytes have been
allocated since the last garbage collection.  All data types count.  */);

  DEFVAR_INT ("pure-bytes-used", pure_bytes_used,
              doc: /* Number of bytes of shareable Lisp data allocated so far.  */);

  DEFVAR_INT ("cons-cells-consed", cons_cells_consed,
              doc: /* Number of cons cells that have been consed so far.  */);
  DEFVAR_INT ("floats-consed", floats_consed,
              doc: /* Number of floats that have been consed so far.  */);
  DEFVAR_INT ("vector-cells-consed", vector_cells_consed,
              doc: /* Number of vector cells that have been consed so far.  */);
  DEFVAR_INT ("symbols-consed", symbols_consed,
              doc: /* Number of symbols that have been consed so far.  */);
  symbols_consed += NSYMBOLS;
  DEFVAR_INT ("string-chars-consed", string_chars_consed,
              doc: /* Number of string characters that have been consed so far.  */);
  DEFVAR_INT ("intervals-consed", intervals_consed,
              doc: /* Number of intervals that have been consed so far.  */);
  DEFVAR_INT ("strings-consed", strings_consed,
              doc: /* Number of strings that have been consed so far.  */);

  DEFVAR_LISP ("purify-flag", Vpurify_flag,
               doc: /* Non-nil means loading Lisp code in order to dump an executable.
This means that certain objects should be allocated in shared (pure) space.
It can also be set to a hash-table, in which case this table is used to
do hash-consing of the objects allocated to pure space.  */);

  DEFVAR_LISP ("memory-signal-data", Vmemory_signal_data,
               doc: /* Precomputed `signal' argument for memory-full error.  */);
  // The error data must exist before memory runs out: build it now.
  Vmemory_signal_data
    = pure_list (2, Qerror,
                 build_pure_c_string ("Memory exhausted--use"
                                      " M-x save-some-buffers then"
                                      " exit and restart Tolva"));

  DEFVAR_LISP ("memory-full", Vmemory_full,
               doc: /* Non-nil means Tolva cannot get much more Lisp memory.  */);
  Vmemory_full = Qnil;

  DEFSYM (Qerror, "error");
  DEFSYM (Qalloc, "alloc");
  DEFSYM (QCemergency, ":emergency");
  DEFSYM (Qdisplay_warning, "display-warning");
  DEFSYM (Qwholenump, "wholenump");
  DEFSYM (Qstringp, "stringp");
  DEFSYM (Qcharacterp, "characterp");
  DEFSYM (Qfunctionp, "functionp");
  DEFSYM (Qbyte_code_function_p, "byte-code-function-p");
  DEFSYM (Qlambda, "lambda");
  DEFSYM (Qclosure, "closure");

  defsubr (&Scons);
  defsubr (&Slist);
  defsubr (&Svector);
  defsubr (&Srecord);
  defsubr (&Sbool_vector);
  defsubr (&Smake_byte_code);
  defsubr (&Smake_closure);
  defsubr (&Smake_list);
  defsubr (&Smake_vector);
  defsubr (&Smake_record);
  defsubr (&Smake_string);
  defsubr (&Smake_bool_vector);
  defsubr (&Smake_symbol);
  defsubr (&Smake_marker);
  defsubr (&Smake_finalizer);
  defsubr (&Spurecopy);
}
