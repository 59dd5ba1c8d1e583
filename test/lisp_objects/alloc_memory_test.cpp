// The checked wrappers of the system allocator and memory exhaustion.

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "lisp_objects/alloc.h"
#include "lisp_objects/alloc_gc.h"
#include "lisp_test.h"
#include "mappings.h"

namespace {

const char MEMORY_MESSAGE[]
  = "Memory exhausted--use M-x save-some-buffers then exit and restart Tolva";

// Whether ERR is exactly the error held in "memory-signal-data".
bool
memory_error_p (lisp_value err)
{
  return (CONSP (err) && EQ (XCAR (err), Qerror) && CONSP (XCDR (err))
          && STRINGP (XCAR (XCDR (err)))
          && std::string (SSDATA (XCAR (XCDR (err)))) == MEMORY_MESSAGE);
}

}  // namespace

TEST (MemorySignalData, IsTheErrorWithItsMessage)
{
  lisp_value data = Vmemory_signal_data;
  ASSERT_TRUE (memory_error_p (data));
  EXPECT_TRUE (NILP (XCDR (XCDR (data))));
  lisp_value msg = XCAR (XCDR (data));
  EXPECT_EQ (SCHARS (msg), 71);
  EXPECT_EQ (XSTRING (msg)->nbytes, -2);   // a literal of the program
  EXPECT_TRUE (PURE_P (XCONS (data)));
  EXPECT_TRUE (NILP (Vmemory_full));
}

TEST (Xpalloc, GrowthTable)
{
  struct
  {
    ptrdiff_t nitems, incr_min, nitems_max, item_size, expected;
  } cases[] = {
    { 0, 1, -1, 16, 8 },     // a first block of 128 bytes
    { 100, 1, -1, 8, 150 },  // grows by half
    { 100, 1, 120, 8, 120 }, // up to the limit
    { 100, 60, -1, 8, 160 }, // at least the minimum increase
    { 0, 1, 4, 16, 4 },      // the 128-byte start never passes the limit
    { 0, 1, -1, 1000, 1 },
  };
  for (auto &c : cases)
    {
      ptrdiff_t n = c.nitems;
      void *block = c.nitems ? xnmalloc (c.nitems, c.item_size) : nullptr;
      if (block)
        memset (block, 0x5a, c.nitems * c.item_size);
      block = xpalloc (block, &n, c.incr_min, c.nitems_max, c.item_size);
      EXPECT_EQ (n, c.expected) << c.nitems << " " << c.nitems_max;
      ASSERT_NE (block, nullptr);
      // The old items are kept and the new room is usable.
      for (ptrdiff_t i = 0; i < c.nitems * c.item_size; i++)
        ASSERT_EQ (static_cast<unsigned char *> (block)[i], 0x5a);
      memset (block, 0, n * c.item_size);
      xfree (block);
    }
}

TEST (Xpalloc, NoRoomToGrowSignalsWithoutMemoryFull)
{
  ptrdiff_t n = 100;
  void *block = xnmalloc (n, 8);
  lisp_value err = catch_signal ([&] { block = xpalloc (block, &n, 1, 100, 8); });
  EXPECT_TRUE (memory_error_p (err));
  EXPECT_EQ (n, 100);
  EXPECT_TRUE (NILP (Vmemory_full));
  xfree (block);
}

TEST (MemoryFull, OneHugeRequestSignalsButMemoryIsNotFull)
{
  int64_t budget = consing_until_gc;
  struct
  {
    const char *what;
    std::function<void ()> body;
  } cases[] = {
    { "xmalloc", [] { xmalloc (SIZE_MAX / 2); } },
    { "xzalloc", [] { xzalloc (SIZE_MAX / 2); } },
    { "xrealloc", [] { void *p = xmalloc (8); xrealloc (p, SIZE_MAX / 2); } },
    { "xnmalloc overflow", [] { xnmalloc (PTRDIFF_MAX / 2, 4); } },
    { "xnrealloc overflow", [] { xnrealloc (nullptr, PTRDIFF_MAX, 2); } },
    { "vector", [] { make_vector (MOST_POSITIVE_VECTOR_SLOTS + 1, Qnil); } },
    { "huge vector", [] { make_vector (MOST_POSITIVE_VECTOR_SLOTS / 2, Qnil); } },
  };
  for (auto &c : cases)
    {
      lisp_value err = catch_signal (c.body);
      EXPECT_TRUE (memory_error_p (err)) << c.what;
      EXPECT_TRUE (NILP (Vmemory_full)) << c.what;
    }
  EXPECT_EQ (consing_until_gc, budget);
}

TEST (MemoryFull, HugeAndTooLongStrings)
{
  EXPECT_TRUE (memory_error_p (catch_signal ([] {
    make_uninit_string (STRING_BYTES_BOUND / 2);
  })));
  EXPECT_TRUE (NILP (Vmemory_full));

  lisp_value err = catch_signal ([] { make_uninit_string (STRING_BYTES_BOUND + 1); });
  ASSERT_TRUE (CONSP (err));
  EXPECT_EQ (XCAR (err), Qerror);
  EXPECT_EQ (std::string (SSDATA (XCAR (XCDR (err)))), "Maximum string size exceeded");
}

TEST (MemoryFullDeathTest, RealExhaustionSetsMemoryFull)
{
  // In a child whose address space is capped: small requests fail once it
  // is used up, and then "memory-full" is set and the next collection is
  // brought near.
  EXPECT_EXIT (
    {
      rlimit lim;
      getrlimit (RLIMIT_AS, &lim);
      lim.rlim_cur = 2UL << 30;
      setrlimit (RLIMIT_AS, &lim);
      bool signalled = false;
      for (int i = 0; i < (4 << 20) && !signalled; i++)
        signalled = !NILP (catch_signal ([] { xmalloc (8192); }));
      exit (signalled && EQ (Vmemory_full, Qt) && consing_until_gc <= 32744 ? 0 : 1);
    },
    testing::ExitedWithCode (0), "");
}

// The collections it takes to make small vectors until memory runs out
// (small blocks, so that the allocator is really out of room, not just
// short of one big block).  They hang in sixteen chains from a vector that
// is emptied afterwards, so that a stale copy of one chain's head on the
// stack keeps only a little alive.
static lisp_value exhaustion_chains;

__attribute__ ((noinline)) static intmax_t
cons_until_memory_full (void)
{
  if (!VECTORP (exhaustion_chains))
    {
      exhaustion_chains = make_vector (16, Qnil);
      staticpro (&exhaustion_chains);
    }
  intmax_t before = gcs_done;
  lisp_value err = catch_signal ([] {
    for (unsigned i = 0;; i++)
      {
        lisp_value link = make_vector (8, Qnil);
        ASET (link, 7, AREF (exhaustion_chains, i & 15));
        ASET (exhaustion_chains, i & 15, link);
        maybe_gc ();
      }
  });
  for (int i = 0; i < 16; i++)
    ASET (exhaustion_chains, i, Qnil);
  return memory_error_p (err) ? gcs_done - before : -1;
}

TEST (MemoryFullDeathTest, ACollectionThatFreesEnoughEndsTheExhaustion)
{
  // In a child with some room left under its address-space cap: after
  // the first exhaustion and a collection that frees the cells,
  // "memory-full" is clear and collections come at their usual pace; a
  // second exhaustion is signalled like the first.
  EXPECT_EXIT (
    {
      long pages = 0;
      if (FILE *f = fopen ("/proc/self/statm", "r"))
        {
          if (fscanf (f, "%ld", &pages) != 1)
            pages = 0;
          fclose (f);
        }
      rlimit lim;
      getrlimit (RLIMIT_AS, &lim);
      lim.rlim_cur = rlim_t (pages) * sysconf (_SC_PAGESIZE) + (160UL << 20);
      setrlimit (RLIMIT_AS, &lim);
      intmax_t first = cons_until_memory_full ();
      if (first < 0 || !EQ (Vmemory_full, Qt))
        exit (2);
      garbage_collect ();
      if (!NILP (Vmemory_full))
        exit (3);
      // 300000 cells (4.8 MB) take a handful of collections, not one per
      // cons block.
      intmax_t before = gcs_done;
      for (int i = 0; i < 300000; i++)
        {
          Fcons (Qnil, Qnil);
          maybe_gc ();
        }
      if (gcs_done - before > 30)
        exit (4);
      intmax_t second = cons_until_memory_full ();
      fprintf (stderr, "collections: %jd then %jd\n", first, second);
      exit (second >= 0 && second <= first + 10 && EQ (Vmemory_full, Qt) ? 0 : 5);
    },
    testing::ExitedWithCode (0), "");
}

TEST (MemoryFullDeathTest, BeforeInitialisationItIsFatal)
{
  EXPECT_EXIT (
    {
      initialized = false;
      xmalloc (SIZE_MAX / 2);
    },
    testing::ExitedWithCode (1), "tolva: memory exhausted");
}

TEST (Xfree, NullAndErrno)
{
  xfree (nullptr);
  void *p = xmalloc (32);
  errno = 1234;
  xfree (p);
  EXPECT_EQ (errno, 1234);

  char *slot = nullptr;
  dupstring (&slot, "first");
  EXPECT_STREQ (slot, "first");
  dupstring (&slot, "second");
  EXPECT_STREQ (slot, "second");
  dupstring (&slot, nullptr);
  EXPECT_EQ (slot, nullptr);

  char *copy = xstrdup ("abc");
  EXPECT_STREQ (copy, "abc");
  xfree (copy);

  lisp_value s = make_multibyte_string ("\xc3\xa9t\xc3\xa9", 3, 5);
  char *lcopy = xlispstrdup (s);
  EXPECT_EQ (std::string (lcopy), "\xc3\xa9t\xc3\xa9");
  xfree (lcopy);

  // A zero-byte reallocation still gives a usable block.
  void *z = xrealloc (xmalloc (16), 0);
  EXPECT_NE (z, nullptr);
  xfree (z);
}

TEST (HashTableBytes, ChargedAndGivenBack)
{
  EXPECT_EQ (hash_table_alloc_bytes (0), nullptr);
  int64_t budget = consing_until_gc;
  int64_t total = hash_table_allocated_bytes;
  void *p = hash_table_alloc_bytes (1000);
  EXPECT_EQ (budget - consing_until_gc, 1000);
  EXPECT_EQ (hash_table_allocated_bytes - total, 1000);
  hash_table_free_bytes (p, 1000);
  EXPECT_EQ (consing_until_gc, budget);
  EXPECT_EQ (hash_table_allocated_bytes, total);
}

TEST (RecordXmalloc, FreedWhenTheBindingStackUnwinds)
{
  specpdl_ref count = SPECPDL_INDEX ();
  void *p = record_xmalloc (100000);
  memset (p, 1, 100000);
  EXPECT_GT (SPECPDL_INDEX ().bytes, count.bytes);
  unbind_to (count, Qnil);
  EXPECT_EQ (SPECPDL_INDEX ().bytes, count.bytes);
}

TEST (MallocWarning, ClearedEvenWhenShowingItFails)
{
  // No "display-warning" exists without the Lisp library.
  pending_malloc_warning = "low on memory";
  lisp_value err = catch_signal ([] { display_malloc_warning (); });
  EXPECT_FALSE (NILP (err));
  EXPECT_EQ (pending_malloc_warning, nullptr);
}

TEST (StaticproDeathTest, TableIsBounded)
{
  static lisp_value var;
  EXPECT_EXIT (
    {
      for (int i = 0; i <= NSTATICS; i++)
        staticpro (&var);
      exit (0);
    },
    testing::ExitedWithCode (1),
    "tolva: NSTATICS too small; try increasing and recompiling Tolva\\.");
}

// Cons and float blocks come from regions whose blocks are cut one at a
// time as they are needed.  Blocks keep their bytes apart, and a region
// given back while some of its blocks were never cut (its pages then go
// back to the system) never hands those out afterwards.
TEST (AlignedBlocks, RegionsGivenBackWithUncutBlocks)
{
  constexpr size_t n = BLOCK_ALIGN - sizeof (uintptr_t);   // the largest request
  for (int round = 0; round < 3; round++)
    {
      // Enough to drain the free blocks and open several regions; the last
      // one is left with blocks not cut yet.
      std::vector<unsigned char *> blocks;
      for (int i = 0; i < 3 * ABLOCKS_SIZE + 5; i++)
        {
          auto *b = static_cast<unsigned char *> (lisp_align_malloc (n, MEM_TYPE_FLOAT));
          ASSERT_EQ (reinterpret_cast<uintptr_t> (b) % BLOCK_ALIGN, 0u);
          memset (b, 0xa5 ^ i, n);
          blocks.push_back (b);
        }
      for (size_t i = 0; i < blocks.size (); i++)
        {
          unsigned char want = static_cast<unsigned char> (0xa5 ^ i);
          ASSERT_EQ (blocks[i][0], want) << i;
          ASSERT_EQ (blocks[i][n / 2], want) << i;
          ASSERT_EQ (blocks[i][n - 1], want) << i;
        }
      // The newest first: whole regions are given back, the newest while
      // it still has uncut blocks.
      for (auto it = blocks.rbegin (); it != blocks.rend (); ++it)
        lisp_align_free (*it);
    }
}

// A block too large for the heap is a mapping of its own; asking for huge
// pages under it must leave it one mapping, or every later growth by
// xrealloc copies the whole block instead of extending the mapping.
TEST (LargeBlocks, StayOneMappingAsTheyGrow)
{
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP () << "the sanitizer's allocator lays out large blocks its own way";
#endif
  size_t size = size_t (40) << 20;
  auto *p = static_cast<unsigned char *> (xmalloc (size));
  memset (p, 'a', size);
  for (int step = 0; step < 4; step++)
    {
      uintptr_t from = reinterpret_cast<uintptr_t> (p);
      EXPECT_EQ (mappings_overlapping (from, from + size), 1) << "size " << size;
      size += size_t (5) << 20;
      p = static_cast<unsigned char *> (xrealloc (p, size));
    }
  EXPECT_EQ (p[0], 'a');
  EXPECT_EQ (p[(size_t (40) << 20) - 1], 'a');
  xfree (p);
}
