// The garbage collector: roots, deep structures, sweeps, string compaction,
// finalizers, thresholds.
//
// Whether an object died is seen through a hidden reference (the
// complement of its word), which the conservative stack scan cannot take
// for a pointer; objects are made in separate functions, so that no live
// frame keeps a plain copy.

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lisp_objects/alloc_gc.h"
#include "buffers/buffer.h"
#include "characters/chartab.h"
#include "lisp_library/hash_table.h"
#include "lisp_test.h"

namespace {

#define NOINLINE __attribute__ ((noinline))

struct hidden
{
  uintptr_t bits;
  explicit hidden (lisp_value v) : bits (~uintptr_t (XLI (v))) {}
  lisp_value get () const { return XIL (intptr_t (~bits)); }
};

// Whether the object died: its block was given back, or its cell is on the
// free list.
bool
cons_freed_p (hidden h)
{
  lisp_cons *c = XCONS (h.get ());
  return mem_find (c) == mem_z || c->car == dead_object ();
}

bool
symbol_freed_p (hidden h)
{
  lisp_symbol *s = XBARE_SYMBOL (h.get ());
  return mem_find (s) == mem_z || s->function == dead_object ();
}

NOINLINE std::vector<hidden>
make_hidden_conses (int n)
{
  std::vector<hidden> out;
  for (int i = 0; i < n; i++)
    out.emplace_back (Fcons (make_fixnum (i), Qnil));
  return out;
}

NOINLINE hidden
make_hidden_list3 (void)
{
  return hidden (list3 (make_fixnum (1), make_fixnum (2), make_fixnum (3)));
}

bool
is_list_123 (lisp_value l)
{
  return (CONSP (l) && XCAR (l) == make_fixnum (1) && CONSP (XCDR (l))
          && XCAR (XCDR (l)) == make_fixnum (2) && CONSP (XCDR (XCDR (l)))
          && XCAR (XCDR (XCDR (l))) == make_fixnum (3) && NILP (XCDR (XCDR (XCDR (l)))));
}

// Allocate enough conses to reuse every free cell of the heap's blocks.
NOINLINE void
churn_conses (int n)
{
  for (int i = 0; i < n; i++)
    Fcons (make_fixnum (-1), make_fixnum (-1));
}

// Zero the stack below the caller, so that the frames of the functions
// called next hold no stale object addresses in slots they have not
// written yet (unoptimised builds keep every temporary in the frame).
NOINLINE void
clear_stack (void)
{
  volatile char buf[32768];
  for (size_t i = 0; i < sizeof buf; i++)
    buf[i] = 0;
}

// ---- Test primitives ----

int finalizer_calls;
int hook_calls;
bool hook_saw_gc_in_progress;
bool hook_saw_inhibited;

lisp_value Fgc_test_count (void);
DEFUN ("gc-test-count", Fgc_test_count, Sgc_test_count, 0, 0, 0,
       doc: /* Count a call.  */)
  (void)
{
  finalizer_calls++;
  return Qnil;
}

lisp_value Fgc_test_fail (void);
DEFUN ("gc-test-fail", Fgc_test_fail, Sgc_test_fail, 0, 0, 0,
       doc: /* Signal an error.  */)
  (void)
{
  error ("finalizer test failure");
}

lisp_value Fgc_test_hook (void);
DEFUN ("gc-test-hook", Fgc_test_hook, Sgc_test_hook, 0, 0, 0,
       doc: /* Note the collector's state.  */)
  (void)
{
  hook_calls++;
  hook_saw_gc_in_progress |= gc_in_progress;
  hook_saw_inhibited |= garbage_collection_inhibited > 0;
  return Qnil;
}

// The symbol naming SUBR, defined on first use.
lisp_value
subr_symbol (lisp_subr *subr)
{
  defsubr (subr);
  return intern_c_string (subr->symbol_name);
}

// ---- The statistics ----

TEST (GarbageCollect, ReturnsTheStatisticsInOrder)
{
  lisp_value stats = Fgarbage_collect ();
  struct
  {
    const char *name;
    intmax_t size;
  } expected[] = { { "conses", 16 }, { "symbols", 48 }, { "strings", 32 },
                   { "string-bytes", 1 }, { "vectors", 16 }, { "vector-slots", 8 },
                   { "floats", 8 }, { "intervals", 24 }, { "buffers", 992 } };
  for (auto &e : expected)
    {
      ASSERT_TRUE (CONSP (stats));
      lisp_value entry = XCAR (stats);
      EXPECT_TRUE (EQ (XCAR (entry), intern (e.name))) << e.name;
      EXPECT_EQ (XCAR (XCDR (entry)), make_fixnum (e.size)) << e.name;
      stats = XCDR (stats);
    }
  EXPECT_TRUE (NILP (stats));

  // Nothing makes intervals yet; the buffers counted are the live ones.
  lisp_value all = Fgarbage_collect ();
  auto nth = [] (int n, lisp_value l) {
    while (n-- > 0)
      l = XCDR (l);
    return XCAR (l);
  };
  EXPECT_EQ (nth (2, nth (7, all)), make_fixnum (0));
  intmax_t live_buffers = 0;
  for (lisp_value tail = Vbuffer_alist; CONSP (tail); tail = XCDR (tail))
    live_buffers++;
  EXPECT_EQ (nth (2, nth (8, all)), make_fixnum (live_buffers));
  EXPECT_GE (XFIXNUM (nth (2, nth (0, all))), 1);
}

TEST (GarbageCollect, MaybeWithFactorZeroNeverCollects)
{
  intmax_t done = gcs_done;
  churn_conses (200000);
  EXPECT_TRUE (NILP (Fgarbage_collect_maybe (make_fixnum (0))));
  EXPECT_EQ (gcs_done, done);

  // Right after a collection nothing was allocated: no collection either.
  garbage_collect ();
  done = gcs_done;
  EXPECT_TRUE (NILP (Fgarbage_collect_maybe (make_fixnum (1))));
  EXPECT_EQ (gcs_done, done);

  lisp_value err = catch_signal ([] { Fgarbage_collect_maybe (make_fixnum (-1)); });
  ASSERT_TRUE (CONSP (err));
  EXPECT_TRUE (EQ (XCAR (err), Qwrong_type_argument));
}

// ---- What survives ----

TEST (Marking, TenMillionElementListSurvivesIntact)
{
  constexpr intmax_t N = 10000000;
  lisp_value list = Qnil;
  for (intmax_t i = N - 1; i >= 0; i--)
    list = Fcons (make_fixnum (i), list);
  garbage_collect ();
  churn_conses (100000);
  intmax_t i = 0;
  bool intact = true;
  for (lisp_value tail = list; CONSP (tail); tail = XCDR (tail), i++)
    if (XCAR (tail) != make_fixnum (i))
      {
        intact = false;
        break;
      }
  EXPECT_TRUE (intact);
  EXPECT_EQ (i, N);
}

TEST (Marking, MillionDeepStructuresSurviveWithoutNativeRecursion)
{
  constexpr int DEPTH = 1000000;
  // Nested through the car: ((((... (0)))))
  lisp_value nested = Fcons (make_fixnum (0), Qnil);
  for (int i = 1; i < DEPTH; i++)
    nested = Fcons (nested, Qnil);
  // Nested through vectors whose other slot is pending while the first is
  // traced, so the mark stack itself grows a million entries deep.
  lisp_value chain = Qnil;
  for (int i = 0; i < DEPTH; i++)
    {
      lisp_value pair[2] = { chain, make_string ("s", 1) };
      chain = Fvector (2, pair);
    }
  garbage_collect ();
  churn_conses (100000);

  int depth = 1;
  lisp_value x = nested;
  while (CONSP (XCAR (x)))
    {
      ASSERT_TRUE (NILP (XCDR (x)));
      x = XCAR (x);
      depth++;
    }
  EXPECT_EQ (XCAR (x), make_fixnum (0));
  EXPECT_EQ (depth, DEPTH);

  int links = 0;
  bool strings_intact = true;
  for (lisp_value v = chain; !NILP (v); v = AREF (v, 0), links++)
    if (!STRINGP (AREF (v, 1)) || SBYTES (AREF (v, 1)) != 1 || SREF (AREF (v, 1), 0) != 's')
      strings_intact = false;
  EXPECT_EQ (links, DEPTH);
  EXPECT_TRUE (strings_intact);
}

// Vectors whose slots run N fixnums, a list, nil and t, N % 5 fixnums, N
// times t and a last list: the lists are reachable from the vectors alone.
NOINLINE lisp_value
make_vectors_with_fixnum_runs (int max_run)
{
  lisp_value all = Qnil;
  for (int n = 0; n <= max_run; n++)
    {
      lisp_value v = make_vector (n + n % 5 + 4 + n, Qt);
      int k = 0;
      for (int i = 0; i < n; i++)
        ASET (v, k++, make_fixnum (i));
      ASET (v, k++, make_hidden_list3 ().get ());
      ASET (v, k++, Qnil);
      ASET (v, k++, Qt);
      for (int i = 0; i < n % 5; i++)
        ASET (v, k++, make_fixnum (-i));
      k += n;
      ASET (v, k++, make_hidden_list3 ().get ());
      all = Fcons (v, all);
    }
  return all;
}

TEST (Marking, ObjectsAmongRunsOfFixnumsAndSymbols)
{
  // Runs of every length around the widths the tracing steps over at
  // once, and repeats of one symbol.
  lisp_value vectors = make_vectors_with_fixnum_runs (13);
  clear_stack ();
  garbage_collect ();
  churn_conses (50000);
  int n = 13;
  for (lisp_value tail = vectors; CONSP (tail); tail = XCDR (tail), n--)
    {
      lisp_value v = XCAR (tail);
      EXPECT_TRUE (is_list_123 (AREF (v, n))) << n;
      EXPECT_TRUE (is_list_123 (AREF (v, ASIZE (v) - 1))) << n;
      EXPECT_EQ (AREF (v, n + 3 + n % 5 - 1), n % 5 ? make_fixnum (-(n % 5 - 1)) : Qt) << n;
      EXPECT_EQ (AREF (v, ASIZE (v) - 2), Qt) << n;
    }
  EXPECT_EQ (n, -1);
}

TEST (Marking, CircularListIsMarkedOnce)
{
  lisp_value l = list3 (make_fixnum (1), make_fixnum (2), make_fixnum (3));
  XSETCDR (XCDR (XCDR (l)), l);
  lisp_value v = make_vector (1, l);
  XSETCAR (l, v);   // and a cycle through a vector
  garbage_collect ();
  churn_conses (50000);
  EXPECT_EQ (XCAR (l), v);
  EXPECT_EQ (XCDR (XCDR (XCDR (l))), l);
}

// A tree of conses DEPTH levels deep, branching through both car and cdr,
// whose leaves are the strings "0", "1"... from left to right; *NEXT
// counts them.
lisp_value
make_cons_tree (int depth, int *next)
{
  if (depth == 0)
    {
      std::string s = std::to_string ((*next)++);
      return make_string (s.data (), ptrdiff_t (s.size ()));
    }
  lisp_value left = make_cons_tree (depth - 1, next);
  return Fcons (left, make_cons_tree (depth - 1, next));
}

// Whether TREE is what make_cons_tree made, its leaves numbered from *NEXT.
bool
cons_tree_intact (lisp_value tree, int depth, int *next)
{
  if (depth == 0)
    {
      std::string s = std::to_string ((*next)++);
      return (STRINGP (tree) && SBYTES (tree) == ptrdiff_t (s.size ())
              && memcmp (SDATA (tree), s.data (), s.size ()) == 0);
    }
  return (CONSP (tree) && cons_tree_intact (XCAR (tree), depth - 1, next)
          && cons_tree_intact (XCDR (tree), depth - 1, next));
}

TEST (Marking, ConsesWhoseCarAndCdrNeedTracingKeepBothHalves)
{
  // Shapes where a cons's car is traced while its cdr waits: a full tree
  // (cdrs wait behind cdrs, level after level), a list of pairs whose
  // cdrs are strings, and a list of one-element lists.
  constexpr int DEPTH = 16;
  int made = 0;
  lisp_value tree = make_cons_tree (DEPTH, &made);
  lisp_value pairs = Qnil, singles = Qnil;
  for (int i = 0; i < 50000; i++)
    {
      pairs = Fcons (Fcons (make_fixnum (i), make_string ("p", 1)), pairs);
      singles = Fcons (list1 (make_fixnum (i)), singles);
    }
  clear_stack ();
  garbage_collect ();
  churn_conses (300000);

  int seen = 0;
  EXPECT_TRUE (cons_tree_intact (tree, DEPTH, &seen));
  EXPECT_EQ (seen, made);
  int i = 50000;
  for (lisp_value p = pairs, s = singles; CONSP (p) && CONSP (s); p = XCDR (p), s = XCDR (s))
    {
      i--;
      lisp_value pair = XCAR (p), single = XCAR (s);
      ASSERT_TRUE (CONSP (pair) && XCAR (pair) == make_fixnum (i) && STRINGP (XCDR (pair))
                   && SREF (XCDR (pair), 0) == 'p') << i;
      ASSERT_TRUE (CONSP (single) && XCAR (single) == make_fixnum (i) && NILP (XCDR (single)))
        << i;
    }
  EXPECT_EQ (i, 0);
}

// A list whose elements are small conses, each given by SHAPE from a fresh
// uninterned symbol S and the index I; only the list refers to them.
NOINLINE lisp_value
make_list_of_small_conses (int n, lisp_value (*shape) (lisp_value s, int i))
{
  lisp_value list = Qnil;
  for (int i = n - 1; i >= 0; i--)
    {
      lisp_value s = Fmake_symbol (build_string ("gc-test-element"));
      XBARE_SYMBOL (s)->val.value = make_fixnum (i);
      list = Fcons (shape (s, i), list);
    }
  return list;
}

TEST (Marking, SmallConsesInAListKeepWhatTheirHalvesReach)
{
  // A cons of a list whose two halves need no tracing is marked on the way
  // down the list; one with a half that does (here a symbol reachable only
  // through it, not yet marked) must still have that half traced.
  struct shape
  {
    const char *name;
    lisp_value (*make) (lisp_value s, int i);
    lisp_value (*symbol_of) (lisp_value element);
  };
  const shape shapes[] = {
    { "(S . I)", [] (lisp_value s, int i) { return Fcons (s, make_fixnum (i)); },
      [] (lisp_value e) { return XCAR (e); } },
    { "(I . S)", [] (lisp_value s, int i) { return Fcons (make_fixnum (i), s); },
      [] (lisp_value e) { return XCDR (e); } },
    { "(S)", [] (lisp_value s, int) { return list1 (s); },
      [] (lisp_value e) { return XCAR (e); } },
    { "(I S)", [] (lisp_value s, int i) { return list2 (make_fixnum (i), s); },
      [] (lisp_value e) { return XCAR (XCDR (e)); } },
    { "((S))", [] (lisp_value s, int) { return list1 (list1 (s)); },
      [] (lisp_value e) { return XCAR (XCAR (e)); } },
  };
  constexpr int N = 20000;
  for (const shape &sh : shapes)
    {
      lisp_value list = make_list_of_small_conses (N, sh.make);
      // Every second element also sits in a second list, which is marked
      // first: those are met marked already on the way down the first.
      lisp_value other = Qnil;
      for (lisp_value tail = list; CONSP (tail) && CONSP (XCDR (tail));
           tail = XCDR (XCDR (tail)))
        other = Fcons (XCAR (tail), other);
      lisp_value both = Fcons (other, list);
      clear_stack ();
      garbage_collect ();
      churn_conses (200000);
      // Fresh symbols would reuse the cells of any that died.
      make_list_of_small_conses (N, sh.make);
      int i = 0;
      for (lisp_value tail = XCDR (both); CONSP (tail); tail = XCDR (tail), i++)
        {
          lisp_value s = sh.symbol_of (XCAR (tail));
          ASSERT_TRUE (BARE_SYMBOL_P (s)) << sh.name << " " << i;
          ASSERT_STREQ (SSDATA (XBARE_SYMBOL (s)->name), "gc-test-element") << sh.name << " " << i;
          ASSERT_EQ (XBARE_SYMBOL (s)->val.value, make_fixnum (i)) << sh.name << " " << i;
        }
      EXPECT_EQ (i, N) << sh.name;
    }
}

TEST (Marking, UnreachableObjectsOfEveryKindAreFreed)
{
  std::vector<hidden> conses = make_hidden_conses (1000);
  garbage_collect ();
  int freed = 0;
  for (hidden h : conses)
    freed += cons_freed_p (h);
  // A few stray words on the stack may keep some alive.
  EXPECT_GE (freed, 990);
}

// An uninterned symbol and a float only a hidden word refers to.
NOINLINE void
make_hidden_atoms (std::vector<hidden> &symbols, std::vector<hidden> &floats)
{
  for (int i = 0; i < 100; i++)
    {
      symbols.emplace_back (Fmake_symbol (build_string ("gc-test-symbol")));
      floats.emplace_back (make_float (i + 0.5));
    }
}

TEST (Marking, DeadSymbolsGoBackToTheFreeList)
{
  std::vector<hidden> symbols, floats;
  make_hidden_atoms (symbols, floats);
  lisp_value kept = Fmake_symbol (build_string ("gc-test-kept"));
  XBARE_SYMBOL (kept)->val.value = list1 (make_fixnum (7));
  garbage_collect ();
  int freed = 0;
  for (hidden h : symbols)
    freed += symbol_freed_p (h);
  EXPECT_GE (freed, 95);
  churn_conses (50000);
  EXPECT_EQ (XCAR (XBARE_SYMBOL (kept)->val.value), make_fixnum (7));
  EXPECT_STREQ (SSDATA (XBARE_SYMBOL (kept)->name), "gc-test-kept");
}

// ---- Cons blocks ----

// Every 1000th cons of a list of N fresh ones, hidden; the list itself goes
// into the value of SYM.
NOINLINE std::vector<hidden>
make_sampled_list (lisp_value sym, int n)
{
  std::vector<hidden> sample;
  lisp_value list = Qnil;
  for (int i = 0; i < n; i++)
    {
      list = Fcons (make_fixnum (i), list);
      if (i % 1000 == 0)
        sample.emplace_back (list);
    }
  XBARE_SYMBOL (sym)->val.value = list;
  return sample;
}

// How many of the conses in SAMPLE still have a block.
int
count_in_blocks (const std::vector<hidden> &sample)
{
  int n = 0;
  for (hidden h : sample)
    n += mem_find (XCONS (h.get ())) != mem_z;
  return n;
}

TEST (ConsBlocks, FreedBlocksAreKeptWhileTheHeapIsAsBigAndGivenBackOnceItShrank)
{
  // A list as big as the rest of the heap dies: its blocks are kept for
  // the conses of the next cycle, and given back at the collection after,
  // when the heap is seen to have shrunk.
  lisp_value sym = intern ("gc-test-big-list");
  garbage_collect ();
  const int n = int (std::max<int64_t> (gcstat.total_conses, 500000));
  std::vector<hidden> sample = make_sampled_list (sym, n);
  clear_stack ();
  garbage_collect ();
  EXPECT_EQ (count_in_blocks (sample), int (sample.size ()));

  XBARE_SYMBOL (sym)->val.value = Qnil;
  clear_stack ();
  garbage_collect ();
  int dead = 0;
  for (hidden h : sample)
    dead += cons_freed_p (h);
  EXPECT_GE (dead, int (sample.size ()) - 5);
  EXPECT_GE (count_in_blocks (sample), int (sample.size ()) * 9 / 10);

  garbage_collect ();
  EXPECT_LE (count_in_blocks (sample), int (sample.size ()) / 2);
}

// ---- Roots ----

lisp_value static_root;

TEST (Roots, StaticproVariableKeepsItsValue)
{
  static bool registered;
  if (!registered)
    {
      staticpro (&static_root);
      registered = true;
    }
  hidden h = make_hidden_list3 ();
  static_root = h.get ();
  h = hidden (Qnil);
  garbage_collect ();
  churn_conses (50000);
  EXPECT_TRUE (is_list_123 (static_root));
  static_root = Qnil;

  // The dump writer finds it among the static roots, after the symbols.
  struct seen
  {
    int symbols = 0;
    bool root_found = false, order_kept = true;
  } seen;
  visit_static_gc_roots (
    [] (lisp_value const *root, gc_root_type type, void *data) {
      auto *s = static_cast<struct seen *> (data);
      if (type == GC_ROOT_C_SYMBOL)
        {
          s->order_kept &= !s->root_found && BARE_SYMBOL_P (*root);
          s->symbols++;
        }
      s->root_found |= type == GC_ROOT_STATICPRO && root == &static_root;
    },
    &seen);
  EXPECT_EQ (seen.symbols, NSYMBOLS);
  EXPECT_TRUE (seen.root_found);
  EXPECT_TRUE (seen.order_kept);
}

hidden unwound_arg (Qnil);

void
note_unwind_arg (lisp_value arg)
{
  unwound_arg = hidden (arg);
}

NOINLINE specpdl_ref
bind_fresh_lists (lisp_value sym)
{
  specpdl_ref count = SPECPDL_INDEX ();
  XBARE_SYMBOL (sym)->val.value = make_hidden_list3 ().get ();
  specbind (sym, Qnil);   // the old value is now only on the binding stack
  record_unwind_protect (note_unwind_arg, make_hidden_list3 ().get ());
  return count;
}

TEST (Roots, BindingStackEntriesAreMarked)
{
  lisp_value sym = Fmake_symbol (build_string ("gc-test-bound"));
  specpdl_ref count = bind_fresh_lists (sym);
  garbage_collect ();
  churn_conses (50000);
  unbind_to (count, Qnil);
  EXPECT_TRUE (is_list_123 (XBARE_SYMBOL (sym)->val.value));
  EXPECT_TRUE (is_list_123 (unwound_arg.get ()));
}

TEST (Roots, ReaderStackDuringACollection)
{
  // Reading a hash table calls Lisp with the reader's stack in use; a
  // collection due right then traces that stack.
  for (const char *text : { "#s(hash-table data (a (1) b \"two\"))", "(x [1 (2) \"3\"] #s(r (4)))" })
    {
      consing_until_gc = -1;
      lisp_value obj = XCAR (Fread_from_string (build_string (text), Qnil, Qnil));
      garbage_collect ();
      churn_conses (50000);
      if (HASH_TABLE_P (obj))
        {
          EXPECT_EQ (XCAR (Fgethash (intern ("a"), obj, Qnil)), make_fixnum (1));
        }
      else
        {
          EXPECT_TRUE (VECTORP (XCAR (XCDR (obj))));
        }
    }
}

// Words scanned conservatively by a mark function, as if on a stack.
std::vector<uintptr_t> scanned_words;

void
scan_test_words (void)
{
  if (!scanned_words.empty ())
    mark_memory (scanned_words.data (), scanned_words.data () + scanned_words.size ());
}

NOINLINE std::vector<hidden>
make_scanned_conses (int n, int offset)
{
  std::vector<hidden> out = make_hidden_conses (n);
  for (hidden h : out)
    scanned_words.push_back (uintptr_t (XLI (h.get ())) - Lisp_Cons + offset);
  return out;
}

TEST (Roots, ConservativeScanAcceptsOnlyObjectAddresses)
{
  register_gc_mark_function (scan_test_words);
  struct
  {
    int offset;
    bool keeps_alive;
  } cases[] = { { 0, true }, { Lisp_Cons, true }, { 8, true }, { 4, false }, { 12, false } };
  for (auto &c : cases)
    {
      scanned_words.clear ();
      std::vector<hidden> conses = make_scanned_conses (200, c.offset);
      garbage_collect ();
      int freed = 0;
      for (hidden h : conses)
        freed += cons_freed_p (h);
      if (c.keeps_alive)
        {
          EXPECT_EQ (freed, 0) << "offset " << c.offset;
        }
      else
        {
          EXPECT_GE (freed, 190) << "offset " << c.offset;
        }
    }

  // A symbol held as a Lisp value is its offset from lispsym, not an
  // address.
  scanned_words.clear ();
  std::vector<hidden> syms, floats;
  make_hidden_atoms (syms, floats);
  for (hidden h : syms)
    scanned_words.push_back (uintptr_t (XLI (h.get ())));
  for (hidden h : floats)
    scanned_words.push_back (uintptr_t (XLI (h.get ())));
  garbage_collect ();
  scanned_words.clear ();
  int live_syms = 0;
  for (hidden h : syms)
    live_syms += !symbol_freed_p (h);
  EXPECT_EQ (live_syms, 100);
  churn_conses (10000);
  for (int i = 0; i < 100; i++)
    {
      make_float (-1.0);
      EXPECT_EQ (XFLOAT_DATA (floats[i].get ()), i + 0.5);
    }
}

// ---- Char-tables ----

NOINLINE void
fill_char_table (lisp_value table, const std::vector<int> &chars)
{
  for (int c : chars)
    char_table_set (table, c, list2 (make_fixnum (c), build_string ("v")));
}

TEST (CharTables, EverySlotOfEveryLevelIsTraced)
{
  // The first and last characters of sub-tables at every depth, and the
  // table's own slots.
  std::vector<int> chars = { 0, 127, 128, 0xFFF, 0x1000, 0xFFFF, 0x10000, 0x3FFF7F,
                             0x3FFF80, 0x3FFFFF, 'a' };
  lisp_value table = Fmake_char_table (intern ("gc-test"), Qnil);
  fill_char_table (table, chars);
  garbage_collect ();
  churn_conses (50000);
  for (int c : chars)
    {
      lisp_value v = char_table_ref (table, c);
      ASSERT_TRUE (CONSP (v)) << c;
      EXPECT_EQ (XCAR (v), make_fixnum (c));
      EXPECT_TRUE (STRINGP (XCAR (XCDR (v))) && SREF (XCAR (XCDR (v)), 0) == 'v') << c;
    }
}

// ---- Buffers ----

NOINLINE void
make_markers (lisp_value buffer, int n)
{
  for (int i = 0; i < n; i++)
    Fset_marker (Fmake_marker (), make_fixnum (1), buffer);
}

NOINLINE lisp_value
make_buffer_with_undo_list (const char *name)
{
  lisp_value b = Fget_buffer_create (build_string (name), Qnil);
  XBUFFER (b)->undo_list = list2 (make_hidden_list3 ().get (), Qnil);
  return b;
}

TEST (Buffers, DeadMarkersLeaveTheChainWhatBuffersHoldSurvives)
{
  lisp_value b = make_buffer_with_undo_list ("gc-test-markers");
  ptrdiff_t before = buffer_marker_count (XBUFFER (b));
  make_markers (b, 100);
  lisp_value kept = Fmake_marker ();
  Fset_marker (kept, make_fixnum (1), b);
  EXPECT_EQ (buffer_marker_count (XBUFFER (b)), before + 101);
  clear_stack ();
  garbage_collect ();
  churn_conses (50000);
  // The chain does not keep markers alive; a dead one is taken off it.
  EXPECT_GE (buffer_marker_count (XBUFFER (b)), before + 1);
  EXPECT_LE (buffer_marker_count (XBUFFER (b)), before + 1 + 2);
  EXPECT_EQ (XMARKER (kept)->buffer, XBUFFER (b));
  // A live buffer's undo list is traced though it is not a counted slot.
  EXPECT_TRUE (is_list_123 (XCAR (XBUFFER (b)->undo_list)));
  Fkill_buffer (b);
}

// ---- Vector blocks ----

// Walk every vector block as the sweep does and check the invariants a
// sweep leaves: no marks, free space coalesced, objects tile the block.
void
expect_vector_blocks_swept (void)
{
  for (vector_block *b = vector_blocks; b; b = b->next)
    {
      int64_t off = 0;
      bool prev_free = false;
      while (off <= VECTOR_BLOCK_LAST_START)
        {
          auto *h = reinterpret_cast<vectorlike_header *> (b->data + off);
          ASSERT_FALSE (h->size & ARRAY_MARK_FLAG) << "mark left at offset " << off;
          bool is_free = PSEUDOVECTOR_TYPEP (h, PVEC_FREE);
          ASSERT_FALSE (prev_free && is_free) << "adjacent free runs at offset " << off;
          prev_free = is_free;
          off += vectorlike_nbytes (h);
        }
      ASSERT_EQ (off, VECTOR_BLOCK_BYTES);
    }
}

int
count_vector_blocks (void)
{
  int n = 0;
  for (vector_block *b = vector_blocks; b; b = b->next)
    n++;
  return n;
}

NOINLINE std::vector<hidden>
make_hidden_vectors (int n, int slots)
{
  std::vector<hidden> out;
  for (int i = 0; i < n; i++)
    out.emplace_back (make_vector (slots, make_fixnum (i)));
  return out;
}

// A one-slot vector that starts at the last possible place of its block.
NOINLINE lisp_value
vector_at_end_of_block (void)
{
  for (int i = 0; i < 1000000; i++)
    {
      // Now and then a larger one, so that runs of any parity are used up
      // to their last 16 bytes.
      if (i % 5 == 4)
        make_vector (2, Qnil);
      lisp_value v = make_vector (1, Qnil);
      void *p = XVECTOR (v);
      mem_node *m = mem_find (p);
      if (static_cast<char *> (p) - static_cast<char *> (m->start) == VECTOR_BLOCK_LAST_START)
        return v;
    }
  return Qnil;
}

TEST (Vectors, ObjectAtTheLastPlaceOfABlockIsSwept)
{
  lisp_value v = vector_at_end_of_block ();
  ASSERT_FALSE (NILP (v));
  ASET (v, 0, make_hidden_list3 ().get ());
  garbage_collect ();
  EXPECT_FALSE (XVECTOR (v)->header.size & ARRAY_MARK_FLAG);
  // A mark left over from the last collection would stop this one from
  // tracing the slot.
  garbage_collect ();
  churn_conses (50000);
  EXPECT_TRUE (is_list_123 (AREF (v, 0)));
  expect_vector_blocks_swept ();
}

TEST (Vectors, DeadObjectsCoalesceAndEmptyBlocksAreReleased)
{
  garbage_collect ();
  int blocks_before = count_vector_blocks ();
  // Enough dead vectors to fill the free space left and 100 new blocks.
  int64_t free_bytes = gcstat.total_free_vector_slots * 8;
  int n = (free_bytes + 100 * VECTOR_BLOCK_BYTES) / vectorlike_nbytes (
            &XVECTOR (make_vector (10, Qnil))->header) + 1;
  std::vector<hidden> dead = make_hidden_vectors (n, 10);
  // Live vectors interleaved with dead ones of several sizes.
  lisp_value keep = Qnil;
  for (int i = 0; i < 300; i++)
    {
      make_hidden_vectors (1, 1 + i % 7);
      keep = Fcons (make_vector (3, make_fixnum (i)), keep);
      make_hidden_vectors (2, 1 + i % 5);
    }
  EXPECT_GE (count_vector_blocks (), blocks_before + 100);
  garbage_collect ();
  expect_vector_blocks_swept ();
  EXPECT_LT (count_vector_blocks (), blocks_before + 40);
  int i = 299;
  for (lisp_value tail = keep; CONSP (tail); tail = XCDR (tail), i--)
    EXPECT_EQ (AREF (XCAR (tail), 2), make_fixnum (i));
}

// Whether any page of [P, P + N) is still mapped.
bool
range_mapped_p (void *p, size_t n)
{
  long page = sysconf (_SC_PAGESIZE);
  uintptr_t start = reinterpret_cast<uintptr_t> (p) & ~uintptr_t (page - 1);
  size_t len = reinterpret_cast<uintptr_t> (p) + n - start;
  std::vector<unsigned char> pages ((len + page - 1) / page);
  // mincore fails with ENOMEM when part of the range is not mapped; probe
  // page by page, so that one page left behind is found too.
  for (size_t i = 0; i < pages.size (); i++)
    if (mincore (reinterpret_cast<void *> (start + i * page), 1, &pages[i]) == 0)
      return true;
  return false;
}

NOINLINE hidden
make_hidden_vector (ptrdiff_t len, lisp_value init)
{
  return hidden (make_vector (len, init));
}

// Check the vector behind H, made with LEN times INIT, through a
// collection during which only this frame holds it.
NOINLINE void
check_big_vector (hidden h, ptrdiff_t len, lisp_value init)
{
  lisp_value v = h.get ();
  EXPECT_EQ (ASIZE (v), len);
  for (ptrdiff_t i : { ptrdiff_t (0), len / 2, len - 1 })
    EXPECT_EQ (AREF (v, i), init);
  ASET (v, len - 1, make_hidden_list3 ().get ());
  garbage_collect ();
  churn_conses (50000);
  EXPECT_TRUE (is_list_123 (AREF (v, len - 1)));
  EXPECT_EQ (AREF (v, len / 2), init);
  EXPECT_GT (valid_lisp_object_p (v), 0);
  EXPECT_NE (mem_find (XVECTOR (v)->contents + len / 2), mem_z);
}

TEST (Vectors, BigVectorsReadAsMadeSurviveAndAreGivenBack)
{
  // Around the size from which a vector gets a mapping of its own.
  struct
  {
    ptrdiff_t len;
    lisp_value init;
  } cases[] = { { 400000, Qnil }, { 600000, Qnil }, { 600000, Qt },
                { 600000, make_fixnum (0) }, { 1 << 20, make_fixnum (-7) },
                { 3000000, Qnil } };
  for (auto &c : cases)
    {
      SCOPED_TRACE (c.len);
      hidden h = make_hidden_vector (c.len, c.init);
      check_big_vector (h, c.len, c.init);
      clear_stack ();
      garbage_collect ();
      void *contents = XVECTOR (h.get ())->contents;
      EXPECT_EQ (mem_find (contents), mem_z);
      if (c.len * sizeof (lisp_value) >= (size_t (4) << 20))
        {
          EXPECT_FALSE (range_mapped_p (contents, c.len * sizeof (lisp_value)));
        }
    }
}

int user_ptr_finalized;

void
count_user_ptr (void *p)
{
  user_ptr_finalized += p == &user_ptr_finalized;
}

NOINLINE void
make_user_ptrs (int n)
{
  for (int i = 0; i < n; i++)
    make_user_ptr (count_user_ptr, &user_ptr_finalized);
}

TEST (Vectors, DeadUserPointerIsFinalizedOnce)
{
  user_ptr_finalized = 0;
  make_user_ptrs (100);
  garbage_collect ();
  int first = user_ptr_finalized;
  EXPECT_GE (first, 95);
  garbage_collect ();
  garbage_collect ();
  EXPECT_LE (user_ptr_finalized, 100);
}

// ---- Strings ----

std::string
sample_text (int i)
{
  // Lengths around the small/large boundary of 1024 bytes, and multibyte.
  static const int lengths[] = { 1, 7, 8, 15, 16, 100, 1023, 1024, 1025, 3000 };
  int len = lengths[i % 10];
  std::string s;
  for (int k = 0; s.size () < size_t (len); k++)
    s += (i % 3 == 0) ? "\xc3\xa9" : std::string (1, char ('a' + (i + k) % 26));
  return s.substr (0, len - (i % 3 == 0 && len % 2 == 1 ? 1 : 0));
}

lisp_value
make_sample_string (int i)
{
  std::string s = sample_text (i);
  if (s.empty ())
    return i % 3 == 0 ? empty_multibyte_string : empty_unibyte_string;
  return i % 3 == 0 ? make_multibyte_string (s.data (), s.size () / 2, s.size ())
                    : make_unibyte_string (s.data (), s.size ());
}

TEST (Strings, CompactionKeepsEveryLiveStringsBytes)
{
  constexpr int N = 4000;
  lisp_value kept = Fmake_vector (make_fixnum (N), Qnil);
  std::vector<unsigned char *> data_before (N);
  for (int i = 0; i < N; i++)
    {
      lisp_value s = make_sample_string (i);
      // Every other string dies, leaving holes for the compaction to close.
      if (i % 2 == 0)
        {
          ASET (kept, i, s);
          data_before[i] = SDATA (s);
        }
    }
  lisp_value pinned = make_unibyte_string ("pinned", 6);
  pin_string (pinned);
  unsigned char *pinned_data = SDATA (pinned);

  garbage_collect ();

  int moved_small = 0, moved_large = 0;
  for (int i = 0; i < N; i += 2)
    {
      lisp_value s = AREF (kept, i);
      std::string expected = sample_text (i);
      ASSERT_EQ (SBYTES (s), int64_t (expected.size ())) << i;
      EXPECT_EQ (std::string (SSDATA (s), SBYTES (s)), expected) << i;
      EXPECT_EQ (SDATA (s)[SBYTES (s)], 0) << i;
      EXPECT_EQ (STRING_MULTIBYTE (s), i % 3 == 0) << i;
      if (SDATA (s) != data_before[i])
        (expected.size () <= 1024 ? moved_small : moved_large)++;
    }
  EXPECT_GT (moved_small, 0);
  EXPECT_EQ (moved_large, 0);
  EXPECT_EQ (SDATA (pinned), pinned_data);
  EXPECT_EQ (std::string (SSDATA (pinned)), "pinned");

  // Strings made after the compaction land in the freed space without
  // disturbing the old ones.
  for (int i = 0; i < N; i++)
    make_sample_string (i + 1);
  for (int i = 0; i < N; i += 2)
    EXPECT_EQ (std::string (SSDATA (AREF (kept, i)), SBYTES (AREF (kept, i))), sample_text (i));
}

// ---- Weak hash tables ----

lisp_value
make_weak_table (const char *weakness)
{
  lisp_value args[] = { intern (":weakness"), intern (weakness) };
  return Fmake_hash_table (2, args);
}

// Put N entries KEY -> VALUE, both fresh conses, into TABLE; keep the keys
// in KEYS and the values in VALUES when asked (nil slots otherwise).
NOINLINE void
put_fresh_pairs (lisp_value table, int n, lisp_value keys, lisp_value values)
{
  for (int i = 0; i < n; i++)
    {
      lisp_value k = Fcons (make_fixnum (1), Qnil), v = Fcons (make_fixnum (2), Qnil);
      Fputhash (k, v, table);
      if (!NILP (keys))
        ASET (keys, i, k);
      if (!NILP (values))
        ASET (values, i, v);
    }
}

bool
vector_has (lisp_value vector, lisp_value x)
{
  for (int64_t i = 0; i < ASIZE (vector); i++)
    if (AREF (vector, i) == x)
      return true;
  return false;
}

struct weak_case
{
  const char *weakness;
  bool survives_with_live_key, survives_with_live_value;
};

// Stray copies of an address in registers or stack slots may keep an
// entry or two alive that should die; a whole class of entries may not.
constexpr int CLASS_SIZE = 10, STRAYS = 2;

NOINLINE void
check_weak_case (const weak_case &c)
{
  lisp_value table = make_weak_table (c.weakness);
  lisp_value keys = make_vector (CLASS_SIZE, Qnil), values = make_vector (CLASS_SIZE, Qnil);
  put_fresh_pairs (table, CLASS_SIZE, keys, Qnil);
  put_fresh_pairs (table, CLASS_SIZE, Qnil, values);
  put_fresh_pairs (table, CLASS_SIZE, Qnil, Qnil);
  clear_stack ();
  garbage_collect ();
  churn_conses (50000);

  int with_live_key = 0, with_live_value = 0, with_neither = 0;
  bool intact = true;
  DOHASH (XHASH_TABLE (table), k, v)
    {
      if (vector_has (keys, k))
        with_live_key++;
      else if (vector_has (values, v))
        with_live_value++;
      else
        with_neither++;
      // What a surviving entry refers to was kept alive.
      intact &= XCAR (k) == make_fixnum (1) && XCAR (v) == make_fixnum (2);
    }
  EXPECT_TRUE (intact) << c.weakness;
  auto expect_class = [&] (int found, bool survives, const char *what) {
    if (survives)
      EXPECT_EQ (found, CLASS_SIZE) << c.weakness << ", " << what;
    else
      EXPECT_LE (found, STRAYS) << c.weakness << ", " << what;
  };
  expect_class (with_live_key, c.survives_with_live_key, "live key");
  expect_class (with_live_value, c.survives_with_live_value, "live value");
  expect_class (with_neither, false, "neither");
}

TEST (WeakTables, EntriesGoWithTheirWeakHalf)
{
  const weak_case cases[] = { { "key", true, false }, { "value", false, true },
                              { "key-or-value", true, true },
                              { "key-and-value", false, false } };
  for (auto &c : cases)
    {
      clear_stack ();
      check_weak_case (c);
    }
}

// A: K -> L and B: L -> (3), where L is reachable only through A; K is
// kept in KEYS when that is a vector.
NOINLINE void
chain_tables (lisp_value a, lisp_value b, int n, lisp_value keys)
{
  for (int i = 0; i < n; i++)
    {
      lisp_value k = Fcons (Qt, Qt), l = Fcons (make_fixnum (9), Qnil);
      Fputhash (k, l, a);
      Fputhash (l, list1 (make_fixnum (3)), b);
      if (!NILP (keys))
        ASET (keys, i, k);
    }
}

// A root marked before the stack is scanned.
lisp_value early_root;

NOINLINE void
check_chained_tables (bool keys_alive)
{
  static bool registered;
  if (!registered)
    {
      staticpro (&early_root);
      registered = true;
    }
  // B, reached from a static root, is met before A (on the stack) shows
  // which of its keys survive, so a second pass over the weak tables is
  // needed.
  early_root = make_weak_table ("key");
  lisp_value b = early_root;
  lisp_value a = make_weak_table ("key");
  lisp_value keys = keys_alive ? make_vector (CLASS_SIZE, Qnil) : Qnil;
  chain_tables (a, b, CLASS_SIZE, keys);
  clear_stack ();
  garbage_collect ();
  churn_conses (50000);
  if (keys_alive)
    {
      EXPECT_EQ (XFIXNUM (Fhash_table_count (a)), CLASS_SIZE);
      EXPECT_EQ (XFIXNUM (Fhash_table_count (b)), CLASS_SIZE);
      for (int i = 0; i < CLASS_SIZE; i++)
        {
          lisp_value l = Fgethash (AREF (keys, i), a, Qnil);
          EXPECT_EQ (XCAR (Fgethash (l, b, Qnil)), make_fixnum (3));
        }
    }
  else
    {
      EXPECT_LE (XFIXNUM (Fhash_table_count (a)), STRAYS);
      EXPECT_LE (XFIXNUM (Fhash_table_count (b)), STRAYS);
    }
  early_root = Qnil;
}

TEST (WeakTables, KeyReachableThroughAnotherWeakTableSurvivesWithIt)
{
  for (bool keys_alive : { true, false })
    {
      clear_stack ();
      check_chained_tables (keys_alive);
    }
}

TEST (WeakTables, DeadTablesGiveTheirArraysBack)
{
  garbage_collect ();
  int64_t before = hash_table_allocated_bytes;
  for (int i = 0; i < 100; i++)
    {
      lisp_value args[] = { intern (":size"), make_fixnum (1000) };
      Fmake_hash_table (2, args);
    }
  EXPECT_GT (hash_table_allocated_bytes, before + 100 * 1000 * 16);
  garbage_collect ();
  EXPECT_LT (hash_table_allocated_bytes, before + 5 * 1000 * 24);
  EXPECT_EQ (gcstat.total_hash_table_bytes, hash_table_allocated_bytes);
}

// ---- Finalizers ----

NOINLINE void
make_finalizers (lisp_value function, int n)
{
  for (int i = 0; i < n; i++)
    Fmake_finalizer (function);
}

TEST (Finalizers, EachRunsOnceAfterItsObjectDies)
{
  lisp_value counter = subr_symbol (&Sgc_test_count);
  finalizer_calls = 0;
  intmax_t run_before = number_finalizers_run;
  make_finalizers (counter, 1000);
  for (int i = 0; i < 3; i++)
    garbage_collect ();
  EXPECT_GE (finalizer_calls, 900);
  EXPECT_LE (finalizer_calls, 1000);
  // Finalizers left over by other tests may have run too.
  EXPECT_GE (number_finalizers_run - run_before, finalizer_calls);
  for (int i = 0; i < 3; i++)
    garbage_collect ();
  EXPECT_LE (finalizer_calls, 1000);

  // A reachable finalizer does not run.
  finalizer_calls = 0;
  lisp_value live = Fmake_finalizer (counter);
  garbage_collect ();
  EXPECT_EQ (finalizer_calls, 0);
  EXPECT_TRUE (FINALIZERP (live));
}

TEST (Finalizers, AFailingFinalizerDoesNotStopTheOthers)
{
  lisp_value counter = subr_symbol (&Sgc_test_count);
  lisp_value failer = subr_symbol (&Sgc_test_fail);
  finalizer_calls = 0;
  eval_string ("(save-current-buffer (set-buffer (get-buffer-create \"*Messages*\"))"
               "  (let ((inhibit-read-only t)) (erase-buffer)))");
  make_finalizers (failer, 1);
  make_finalizers (counter, 20);
  make_finalizers (failer, 1);
  garbage_collect ();
  EXPECT_GE (finalizer_calls, 18);
  // Each failure is logged with its error.
  std::string log = bytes_of (eval_string ("(save-current-buffer (set-buffer \"*Messages*\") (buffer-string))"));
  EXPECT_NE (log.find ("finalizer failed: (error \"finalizer test failure\")"), std::string::npos)
    << log;
}

// ---- After the collection ----

TEST (PostGcHook, RunsAfterCollectingWithCollectionInhibited)
{
  lisp_value hook = subr_symbol (&Sgc_test_hook);
  lisp_value failer = subr_symbol (&Sgc_test_fail);
  hook_calls = 0;
  hook_saw_gc_in_progress = hook_saw_inhibited = false;
  Vpost_gc_hook = list2 (failer, hook);   // an error does not stop the rest
  garbage_collect ();
  Vpost_gc_hook = Qnil;
  EXPECT_EQ (hook_calls, 1);
  EXPECT_FALSE (hook_saw_gc_in_progress);
  EXPECT_TRUE (hook_saw_inhibited);
  EXPECT_EQ (garbage_collection_inhibited, 0);
}

TEST (Inhibition, CollectingWhileInhibitedDoesNothingAndChargesLater)
{
  garbage_collect ();
  int64_t before = consing_until_gc;
  intmax_t done = gcs_done;
  int64_t conses = gcstat.total_conses;
  specpdl_ref count = inhibit_garbage_collection ();
  EXPECT_TRUE (NILP (Fgarbage_collect ()));
  for (int i = 0; i < 100; i++)
    Fcons (Qnil, Qnil);
  unbind_to (count, Qnil);
  EXPECT_EQ (gcs_done, done);
  EXPECT_EQ (gcstat.total_conses, conses);
  EXPECT_EQ (consing_until_gc, before - 100 * int64_t (sizeof (lisp_cons)));
}

// ---- Thresholds ----

struct saved_gc_settings
{
  intmax_t threshold = gc_cons_threshold;
  lisp_value percentage = Vgc_cons_percentage;
  ~saved_gc_settings ()
  {
    gc_cons_threshold = threshold;
    Vgc_cons_percentage = percentage;
    garbage_collect ();
  }
};

TEST (Threshold, ZeroThresholdCollectsEveryEightyThousandBytes)
{
  if (gc_stress)
    GTEST_SKIP () << "stress mode collects at every safe point";
  saved_gc_settings saved;
  gc_cons_threshold = 0;
  Vgc_cons_percentage = Qnil;
  // As setting the variables from Lisp would, through their watchers.
  Fwatch_gc_cons_threshold (Qgc_cons_threshold, make_fixnum (0), Qnil, Qnil);
  Fwatch_gc_cons_percentage (Qgc_cons_percentage, Qnil, Qnil, Qnil);
  EXPECT_EQ (gc_threshold, GC_THRESHOLD_FLOOR);

  intmax_t done = gcs_done;
  for (int i = 0; i < 50000; i++)
    {
      Fcons (Qnil, Qnil);
      maybe_gc ();
    }
  EXPECT_NEAR (double (gcs_done - done), 10.0, 1.0);
}

TEST (Threshold, PercentageOfTheLiveHeap)
{
  if (gc_stress)
    GTEST_SKIP () << "stress mode collects at every safe point";
  saved_gc_settings saved;
  lisp_value live = Qnil;
  for (int i = 0; i < 10000000 / 16; i++)
    live = Fcons (Qnil, live);
  Vgc_cons_percentage = make_float (0.5);
  garbage_collect ();
  int64_t heap = total_bytes_of_live_objects ();
  EXPECT_GE (heap, 10000000);
  // The slots of vectors allocated singly weigh 2 bytes, not 8 (below).
  int64_t weighted = heap - 6 * gcstat.total_large_vector_slots;
  EXPECT_EQ (gc_threshold, int64_t (0.5 * double (weighted)));

  // A value that is not an integer leaves the threshold as it is.
  int64_t threshold = gc_threshold;
  Fwatch_gc_cons_threshold (Qgc_cons_threshold, build_string ("big"), Qnil, Qnil);
  EXPECT_EQ (gc_threshold, threshold);
  EXPECT_TRUE (CONSP (live));
}

// The budget at a safe point as the settings and the live heap make it now,
// however they came to change: a memo of an earlier answer must not hide
// a change made from C without the watchers, nor the heap of a collection.
TEST (Threshold, SafePointsTakeUpEveryChange)
{
  if (gc_stress)
    GTEST_SKIP () << "stress mode collects at every safe point";
  saved_gc_settings saved;
  Vgc_cons_percentage = Qnil;
  garbage_collect ();
  auto weighted = [] {
    return total_bytes_of_live_objects () - 6 * gcstat.total_large_vector_slots;
  };
  for (intmax_t threshold : { 3000000, 5000000, 3000000 })
    {
      gc_cons_threshold = threshold;
      maybe_garbage_collect ();
      EXPECT_EQ (gc_threshold, threshold);
    }
  // The percentage alone.
  for (int round = 0; round < 2; round++)
    {
      Vgc_cons_percentage = make_float (round == 0 ? 10.0 : 20.0);
      maybe_garbage_collect ();
      EXPECT_EQ (gc_threshold, int64_t ((round == 0 ? 10.0 : 20.0) * double (weighted ())));
    }
  // A bigger live heap after a collection, with the settings unchanged.
  int64_t before = gc_threshold;
  lisp_value live = Qnil;
  for (int i = 0; i < 2000000 / 16; i++)
    live = Fcons (Qnil, live);
  garbage_collect ();
  maybe_garbage_collect ();
  EXPECT_EQ (gc_threshold, int64_t (20.0 * double (weighted ())));
  EXPECT_GT (gc_threshold, before + 20 * 1000000);
  EXPECT_TRUE (CONSP (live));
}

// The threshold after a collection during which this frame holds H.
NOINLINE int64_t
threshold_while_held (hidden h)
{
  // In memory, where the stack scan finds it.
  lisp_value volatile v = h.get ();
  garbage_collect ();
  EXPECT_TRUE (VECTORP (v));
  return gc_threshold;
}

TEST (Threshold, ABigVectorBuysAQuarterOfItsSize)
{
  if (gc_stress)
    GTEST_SKIP () << "stress mode collects at every safe point";
  saved_gc_settings saved;
  Vgc_cons_percentage = make_float (1.0);
  garbage_collect ();
  int64_t before = gc_threshold;
  // 8M slots, 64 MB: a table that dies right after it is used would
  // otherwise let the heap grow by 64 MB more before the next collection.
  constexpr ptrdiff_t slots = 8 << 20;
  hidden h = make_hidden_vector (slots, Qt);
  EXPECT_NEAR (double (threshold_while_held (h) - before), 2.0 * slots, 0.01 * slots);
  clear_stack ();
  garbage_collect ();
  EXPECT_NEAR (double (gc_threshold), double (before), 0.01 * slots);
}

// Call MAKE_ONE, which allocates and discards BYTES_EACH bytes, passing
// the safe point after each call, until a collection starts or LIMIT bytes
// were allocated; the bytes allocated.
template <typename F>
NOINLINE int64_t
allocate_until_collected (int64_t bytes_each, int64_t limit, F make_one)
{
  intmax_t done = gcs_done;
  int64_t n = 0;
  while (n < limit && gcs_done == done)
    {
      make_one ();
      n += bytes_each;
      maybe_gc ();
    }
  return n;
}

TEST (Threshold, CollectionStartsWhenTheBudgetIsUsedUp)
{
  if (gc_stress)
    GTEST_SKIP () << "stress mode collects at every safe point";
  saved_gc_settings saved;
  // Raising the budget each time it ran out, by a share of what had been
  // allocated, let it run twice as far at 1.0, and never out at 2 or more.
  for (double percentage : { 0.1, 1.0, 2.0, 3.0 })
    {
      SCOPED_TRACE (percentage);
      Vgc_cons_percentage = make_float (percentage);
      garbage_collect ();
      int64_t budget = gc_threshold;
      intmax_t done = gcs_done;
      int64_t allocated = allocate_until_collected (sizeof (lisp_cons), 4 * budget,
                                                   [] { Fcons (Qnil, Qnil); });
      EXPECT_EQ (gcs_done, done + 1);
      EXPECT_GE (allocated, budget);
      EXPECT_LE (allocated, budget + 64);
    }
}

// mapcar of a list makes its result whole before the first call: the
// collection that this would start runs first, so that the cells of the
// garbage become the result's and the heap does not grow; after it, the
// budget is the one a collection just past the result would leave.
TEST (Threshold, MappingAListCollectsBeforeItsResultIsMade)
{
  if (gc_stress)
    GTEST_SKIP () << "stress mode collects at every safe point";
  saved_gc_settings saved;
  Vgc_cons_percentage = make_float (0.1);
  lisp_value input = intern ("gc-test-mapped-list");
  lisp_value garbage = intern ("gc-test-garbage-list");
  garbage_collect ();
  const int n = int (std::max<int64_t> (gcstat.total_conses, 300000));
  make_sampled_list (input, n);
  clear_stack ();
  garbage_collect ();
  std::vector<hidden> sample = make_sampled_list (garbage, n);
  XBARE_SYMBOL (garbage)->val.value = Qnil;
  clear_stack ();

  intmax_t done = gcs_done;
  lisp_value result = Fmapcar (intern ("identity"), XBARE_SYMBOL (input)->val.value);
  EXPECT_EQ (gcs_done, done + 1);
  EXPECT_EQ (XFIXNUM (Flength (result)), n);
  int reused = 0;
  for (hidden h : sample)
    reused += !cons_freed_p (h);
  EXPECT_GE (reused, int (sample.size ()) * 9 / 10);

  int64_t budget = gc_threshold;
  EXPECT_EQ (consing_until_gc, budget);
  XBARE_SYMBOL (garbage)->val.value = result;
  clear_stack ();
  garbage_collect ();
  EXPECT_NEAR (double (gc_threshold), double (budget), 0.01 * double (budget));
  XBARE_SYMBOL (input)->val.value = Qnil;
  XBARE_SYMBOL (garbage)->val.value = Qnil;
}

TEST (Threshold, LongStringsChargeAQuarterOfTheirText)
{
  if (gc_stress)
    GTEST_SKIP () << "stress mode collects at every safe point";
  saved_gc_settings saved;
  Vgc_cons_percentage = make_float (1.0);
  // A long string's text is never marked, so a stream of them (process
  // output read 64 KiB at a time) runs four budgets before a collection;
  // short strings, whose text lies among the others', run one.
  struct
  {
    ptrdiff_t nbytes;
    double budgets;
  } cases[] = { { 65536, 4.0 }, { 4096, 4.0 }, { 200, 1.0 } };
  for (auto c : cases)
    {
      SCOPED_TRACE (c.nbytes);
      garbage_collect ();
      int64_t budget = gc_threshold;
      intmax_t done = gcs_done;
      int64_t made = allocate_until_collected (c.nbytes, 16 * budget,
                                              [&] { make_uninit_string (c.nbytes); });
      EXPECT_EQ (gcs_done, done + 1);
      EXPECT_NEAR (double (made), c.budgets * double (budget), 0.3 * double (budget));
    }
}

NOINLINE void
cons_discarded_cells_and_report_rss (void)
{
  for (intmax_t i = 0; i < 100000000; i++)
    {
      Fcons (make_fixnum (i), Qnil);
      maybe_gc ();
    }
  rusage ru;
  getrusage (RUSAGE_SELF, &ru);
  fprintf (stderr, "maximum resident size: %ld KiB\n", ru.ru_maxrss);
  exit (ru.ru_maxrss < 64 * 1024 ? 0 : 1);
}

TEST (ThresholdDeathTest, HundredMillionDiscardedConsesStayBelow64MB)
{
  if (gc_stress)
    GTEST_SKIP () << "stress mode collects at every safe point";
  // A fresh process, so that the other tests' peak does not count.
  GTEST_FLAG_SET (death_test_style, "threadsafe");
  EXPECT_EXIT (cons_discarded_cells_and_report_rss (), testing::ExitedWithCode (0), "");
}

}  // namespace
