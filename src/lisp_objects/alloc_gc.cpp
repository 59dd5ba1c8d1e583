// The garbage collector: marking from the roots with an explicit mark
// stack, the conservative scan of machine stacks, the sweeps of every
// object kind (strings are swept by alloc_strings.cpp), finalizers, the
// collection threshold, and the Lisp interface.
//
// A collection never runs Lisp code between the start of marking and the
// end of sweeping; finalizers and "post-gc-hook" run after it.

#include "lisp_objects/alloc_gc.h"
#include "lisp_objects/data_locals.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <pthread.h>

#include "buffers/buffer.h"
#include "buffers/itree.h"
#include "lisp_library/hash_table.h"
#include "lisp_eval/lread.h"
#include "lisp_eval/obarray.h"
#include "os_services/fileio.h"
#include "os_services/profiler.h"
#include "redisplay_output/messages.h"
#include "searching/search.h"

// ---- State ----

int64_t gc_threshold;
bool gc_stress;
intmax_t number_finalizers_run;

// Time spent collecting since start-up; "gc-elapsed" shows it.
static timespec gc_elapsed_total;

// Allocation allowed between collections once memory is full: one cons
// block.
constexpr int64_t MEMORY_FULL_THRESHOLD = sizeof (cons_block_record);

constexpr int PVEC_TYPES = 64;   // room for every 6-bit pvec_type
static void (*pvec_trace_hook[PVEC_TYPES]) (vectorlike_header *);
static void (*pvec_cleanup_hook[PVEC_TYPES]) (vectorlike_header *);

// Registries of other subsystems' functions; small fixed tables, so that
// registering never allocates.
constexpr int GC_FUNCTIONS = 64;
static void (*gc_mark_functions[GC_FUNCTIONS]) (void);
static int n_gc_mark_functions;
static void (*gc_sweep_functions[GC_FUNCTIONS]) (void);
static int n_gc_sweep_functions;
static void (*gc_after_functions[GC_FUNCTIONS]) (void);
static int n_gc_after_functions;

static bool (*weak_table_sweeper) (vectorlike_header *, bool);

// ---- The mark stack ----
//
// An entry is one value, or a run of N consecutive values that is consumed
// first to last.  Marking never recurses natively, so lists and vectors of
// any length and depth cost heap, not machine stack.

struct mark_entry
{
  ptrdiff_t n;   // 0: the one value in u.value; > 0: n values at u.values
  union
  {
    lisp_value value;
    lisp_value *values;
  } u;
};
static_assert (sizeof (mark_entry) == 16);

constexpr ptrdiff_t MARK_STACK_FIRST_SIZE = 8192;
// A stack grown beyond this by one deep structure is given back after the
// collection.
constexpr ptrdiff_t MARK_STACK_KEEP = 65536;

static mark_entry *mark_stk;
static ptrdiff_t mark_stk_size, mark_stk_sp;

ptrdiff_t
mark_stack_depth (void)
{
  return mark_stk_sp;
}

// Grow the mark stack by half (8192 entries the first time).  A collection
// cannot be abandoned halfway, and a Lisp error here would leave marks set
// all over the heap, so failing to grow is fatal.
static void __attribute__ ((noinline))
grow_mark_stack (void)
{
  ptrdiff_t incr = mark_stk_size == 0 ? MARK_STACK_FIRST_SIZE
                   : std::max<ptrdiff_t> (1, mark_stk_size / 2);
  ptrdiff_t new_size = mark_stk_size + incr;
  void *p = realloc (mark_stk, new_size * sizeof (mark_entry));
  if (!p)
    fatal ("memory exhausted while marking Lisp objects");
  mark_stk = static_cast<mark_entry *> (p);
  mark_stk_size = new_size;
}

static void
release_mark_stack (void)
{
  eassert (mark_stk_sp == 0);
  if (mark_stk_size > MARK_STACK_KEEP)
    {
      free (mark_stk);
      mark_stk = nullptr;
      mark_stk_size = 0;
    }
}

// Fixnums need no tracing; keeping them off the stack keeps it short.
static inline void
push_value (lisp_value v)
{
  if (FIXNUMP (v))
    return;
  if (mark_stk_sp == mark_stk_size)
    grow_mark_stack ();
  mark_entry *e = &mark_stk[mark_stk_sp++];
  e->n = 0;
  e->u.value = v;
}

static inline void
push_values (lisp_value *values, ptrdiff_t n)
{
  if (n <= 0)
    return;
  if (mark_stk_sp == mark_stk_size)
    grow_mark_stack ();
  mark_entry *e = &mark_stk[mark_stk_sp++];
  e->n = n;
  e->u.values = values;
}

void
gc_push_value (lisp_value v)
{
  push_value (v);
}

void
gc_push_values (lisp_value *values, ptrdiff_t n)
{
  push_values (values, n);
}

// ---- Tracing ----

// Nesting of interval-tree walks: a property list traced at once may reach
// another string with properties.  Past this depth property lists are
// left on the mark stack, so that the machine stack stays bounded.
static int interval_tree_nesting;
constexpr int INTERVAL_TREE_NESTING_MAX = 8;
// Right children a tree walk keeps for later: far more than the depth of
// a balanced tree of any size that fits in memory.
constexpr int INTERVAL_WALK_STACK = 160;

// Mark the cons C, and say whether this was its first mark.  Pure conses
// carry no mark and count as marked.  One look at the image's bounds and
// one at the bitmap serve both the test and the setting: this runs once
// for every cons reached.
static inline bool
mark_cons_once (lisp_cons *c)
{
  if (in_static_pure_storage (c))
    return false;
  if (pdumper_object_p (c)) [[unlikely]]
    {
      if (dump_object_marked_p (c))
        return false;
      set_dump_object_marked (c);
      return true;
    }
  int i = cons_index (c);
  uint64_t &word = cons_block_of (c)->gcmarkbits[i / 64];
  uint64_t bit = UINT64_C (1) << (i % 64);
  if (word & bit)
    return false;
  word |= bit;
  return true;
}

// Whether V is a value that marking can pass over: a fixnum, or a symbol
// marked already (nil is marked first of all).
static inline bool
needs_no_tracing (lisp_value v)
{
  return FIXNUMP (v) || NILP (v) || (BARE_SYMBOL_P (v) && XBARE_SYMBOL (v)->gcmarkbit);
}

// Mark the conses of the property list PLIST right here, queueing only
// the elements and the tail that need tracing: a text property list is
// mostly symbols that are marked already and small numbers.
static inline void
mark_plist_quick (lisp_value plist)
{
  while (CONSP (plist))
    {
      lisp_cons *c = XCONS (plist);
      if (!mark_cons_once (c))
        return;
      lisp_value car = c->car;
      if (!needs_no_tracing (car))
        push_value (car);
      plist = c->cdr;
    }
  if (!NILP (plist))
    push_value (plist);
}

void
mark_interval_tree (interval *root)
{
  // Each node's property list is traced as soon as the node is marked, so
  // that a tree of millions of runs does not pile millions of entries on
  // the mark stack.
  const bool trace_now = interval_tree_nesting < INTERVAL_TREE_NESTING_MAX;
  const ptrdiff_t base = mark_stk_sp;
  interval_tree_nesting++;
  // A property list is traced one node late, after a prefetch, so that
  // fetching it overlaps with the step to the next node.
  lisp_value pending = Qnil;
  auto visit = [&] (interval *i) {
    set_interval_marked (i);
    lisp_value plist = i->plist;
    if (!NILP (plist))
      {
        if (CONSP (plist))
          __builtin_prefetch (XCONS (plist));
        if (!NILP (pending))
          {
            mark_plist_quick (pending);
            if (trace_now && mark_stk_sp > base)
              process_mark_stack (base);
          }
        pending = plist;
      }
  };
  // Walk the subtree under SUB down through unmarked children and back up
  // through the parent links: the marks tell which subtrees are done, so
  // no stack is needed, at the price of passing each node three times.
  auto walk_by_links = [&] (interval *sub) {
    interval *i = sub;
    for (;;)
      {
        if (!interval_marked_p (i))
          visit (i);
        if (i->left () && !interval_marked_p (i->left ()))
          i = i->left ();
        else if (i->right () && !interval_marked_p (i->right ()))
          i = i->right ();
        else if (i == sub)
          break;
        else
          {
            eassert (!interval_has_object (i));
            i = interval_up_node (i);
          }
      }
  };
  // The usual walk enters each node once, going left and keeping the
  // right children for later on a stack of one node per level.  A
  // balanced tree never fills it; a subtree found marked already, or met
  // with the stack full, is left to the walk by links.
  interval *right_later[INTERVAL_WALK_STACK];
  int n_later = 0;
  interval *i = root;
  for (;;)
    {
      if (interval_marked_p (i))
        walk_by_links (i);
      else
        {
          visit (i);
          // The right child is kept unread: by the time the walk gets to it
          // a large left subtree has pushed it out of the cache, and a
          // look at its mark now would cost a second fetch.
          interval *r = i->right ();
          if (r)
            {
              if (n_later < INTERVAL_WALK_STACK)
                right_later[n_later++] = r;
              else if (!interval_marked_p (r))
                walk_by_links (r);
            }
          interval *l = i->left ();
          if (l && !interval_marked_p (l))
            {
              i = l;
              continue;
            }
        }
      if (n_later == 0)
        break;
      i = right_later[--n_later];
      // Near the leaves the next one kept is wanted a few steps on.
      if (n_later > 0)
        __builtin_prefetch (right_later[n_later - 1]);
    }
  if (!NILP (pending))
    {
      push_value (pending);
      if (trace_now)
        process_mark_stack (base);
    }
  interval_tree_nesting--;
}

static void
trace_string (lisp_string *s)
{
  if (in_static_pure_storage (s) || string_marked_p (s))
    return;
  eassert (s->data);
  set_string_marked (s);
  if (s->props && !interval_marked_p (s->props))
    mark_interval_tree (s->props);
}

// Mark the symbol S and the symbols after it in its obarray bucket.
static void
trace_symbol (lisp_symbol *s)
{
  for (; s && !symbol_marked_p (s); s = s->next)
    {
      set_symbol_marked (s);
      push_value (s->function);
      push_value (s->plist);
      switch (s->redirect)
        {
        case SYMBOL_PLAINVAL:
          push_value (s->val.value);
          break;
        case SYMBOL_VARALIAS:
          push_value (make_lisp_symbol (s->val.alias));
          break;
        case SYMBOL_LOCALIZED:
          {
            buffer_local_binding *blv = s->val.blv;
            // A killed buffer's binding is not kept loaded.
            forget_dead_loaded_binding (blv);
            push_value (blv->loaded_buffer);
            push_value (blv->loaded_cell);
            push_value (blv->default_cell);
          }
          break;
        case SYMBOL_FORWARDED:
          // Native variables are staticpro'd; per-buffer and per-keyboard
          // ones are marked with their records.
          break;
        }
      push_value (s->name);
    }
}

static void
trace_vectorlike (vectorlike_header *h)
{
  int64_t size = h->size;
  if (vector_marked_p (h))
    return;
  pvec_type type = PSEUDOVECTOR_TYPE (h);
  if (type == PVEC_SUBR)
    return;   // primitive records are static and carry no mark
  if (type == PVEC_FREE)
    tolva_abort ();   // a reference into free vector space
  set_vector_marked (h);

  if (pvec_trace_hook[type])
    {
      pvec_trace_hook[type] (h);
      return;
    }
  auto *v = reinterpret_cast<lisp_vector *> (h);
  switch (type)
    {
    case PVEC_NORMAL_VECTOR:
      push_values (v->contents, size);
      break;
    case PVEC_OBARRAY:
      {
        auto *o = reinterpret_cast<lisp_obarray *> (h);
        push_values (o->buckets, obarray_size (o));
      }
      break;
    case PVEC_SUB_CHAR_TABLE:
      // The word after the header holds the depth and the first character;
      // the Lisp slots the header counts follow it.
      push_values (v->contents + 1, size & PSEUDOVECTOR_SIZE_MASK);
      break;
    default:
      push_values (v->contents, size & PSEUDOVECTOR_SIZE_MASK);
      break;
    }
}

// Whether the four values at P are all fixnums: the tag bits of each are
// binary 10.
static inline bool
all_fixnums_4 (const lisp_value *p)
{
  uintptr_t a = XLI (p[0]), b = XLI (p[1]), c = XLI (p[2]), d = XLI (p[3]);
  return ((a & b & c & d) & 2) && !((a | b | c | d) & 1);
}

void
process_mark_stack (ptrdiff_t base)
{
  while (mark_stk_sp > base)
    {
      lisp_value obj;
      mark_entry *e = &mark_stk[mark_stk_sp - 1];
      if (e->n == 0)
        {
          mark_stk_sp--;
          obj = e->u.value;
        }
      else
        {
          // Step over the values of an array that need no tracing, mostly
          // small numbers and symbols marked already, without going round
          // the dispatch for each.
          lisp_value *p = e->u.values;
          lisp_value *end = p + e->n;
          while (p < end)
            {
              if (FIXNUMP (*p))
                {
                  // A fixnum is often the first of a run, as in the
                  // character tables: go on four at a time.
                  p++;
                  while (end - p >= 4 && all_fixnums_4 (p))
                    p += 4;
                }
              else if (needs_no_tracing (*p))
                {
                  // A vector made with one initial value repeats it.
                  lisp_value sym = *p++;
                  while (p < end && *p == sym)
                    p++;
                }
              else
                break;
            }
          if (p == end)
            {
              mark_stk_sp--;
              continue;
            }
          obj = *p++;
          if (p == end)
            mark_stk_sp--;
          else
            {
              e->u.values = p;
              e->n = end - p;
            }
        }
    again:
      switch (XTYPE (obj))
        {
        case Lisp_Int0:
        case Lisp_Int1:
          break;

        case Lisp_Symbol:
          trace_symbol (XBARE_SYMBOL (obj));
          break;

        case Lisp_Cons:
          {
            // Walk down the list in this loop.  A car that needs no
            // tracing, or a cons whose own car and cdr need none (an
            // association, a one-element list), is dealt with on the way;
            // any other car is followed next with the cdr queued, so that
            // the mark stack grows with the depth of nesting, not with the
            // length of a list.
            lisp_cons *c = XCONS (obj);
            for (;;)
              {
                if (!mark_cons_once (c))
                  break;
                lisp_value car = c->car, cdr = c->cdr;
                if (!needs_no_tracing (car))
                  {
                    lisp_cons *leaf = CONSP (car) ? XCONS (car) : nullptr;
                    if (leaf && needs_no_tracing (leaf->car) && needs_no_tracing (leaf->cdr))
                      mark_cons_once (leaf);
                    else
                      {
                        if (!needs_no_tracing (cdr))
                          push_value (cdr);
                        obj = car;
                        goto again;
                      }
                  }
                if (!CONSP (cdr))
                  {
                    if (needs_no_tracing (cdr))
                      break;
                    obj = cdr;
                    goto again;
                  }
                c = XCONS (cdr);
              }
          }
          break;

        case Lisp_String:
          trace_string (XSTRING (obj));
          break;

        case Lisp_Float:
          {
            // Word 7 is the key of an unused hash-table entry.
            if (obj == XIL (Lisp_Float))
              break;
            lisp_float *f = XFLOAT (obj);
            if (!in_static_pure_storage (f))
              set_float_marked (f);
          }
          break;

        case Lisp_Vectorlike:
          {
            vectorlike_header *h = XVECTORLIKE (obj);
            if (!in_static_pure_storage (h))
              trace_vectorlike (h);
          }
          break;

        default:
          tolva_abort ();   // tag 1 is never a value
        }
    }
}

void
mark_object (lisp_value obj)
{
  ptrdiff_t base = mark_stk_sp;
  push_value (obj);
  process_mark_stack (base);
}

void
mark_objects (lisp_value *values, ptrdiff_t n)
{
  ptrdiff_t base = mark_stk_sp;
  push_values (values, n);
  process_mark_stack (base);
}

void
mark_vectorlike (vectorlike_header *record)
{
  ptrdiff_t base = mark_stk_sp;
  trace_vectorlike (record);
  process_mark_stack (base);
}

bool
survives_gc_p (lisp_value obj)
{
  switch (XTYPE (obj))
    {
    case Lisp_Int0:
    case Lisp_Int1:
      return true;
    case Lisp_Symbol:
      return symbol_marked_p (XBARE_SYMBOL (obj));
    case Lisp_Cons:
      return PURE_P (XCONS (obj)) || cons_marked_p (XCONS (obj));
    case Lisp_String:
      return PURE_P (XSTRING (obj)) || string_marked_p (XSTRING (obj));
    case Lisp_Float:
      return PURE_P (XFLOAT (obj)) || float_marked_p (XFLOAT (obj));
    case Lisp_Vectorlike:
      {
        vectorlike_header *h = XVECTORLIKE (obj);
        return PURE_P (h) || PSEUDOVECTOR_TYPEP (h, PVEC_SUBR) || vector_marked_p (h);
      }
    default:
      tolva_abort ();
    }
}

// ---- Conservative scan of machine stacks ----

void
mark_maybe_pointer (void *p, bool symbol_only)
{
  lisp_value obj = live_object_at (p, symbol_only);
  // nil stands for "no object"; nil itself is always marked as a root.
  if (!NILP (obj))
    mark_object (obj);
}

// The scan reads words that belong to no object of the program, which
// the address sanitizer would report.
void __attribute__ ((no_sanitize_address))
mark_memory (void *start, void *end)
{
  uintptr_t lo = reinterpret_cast<uintptr_t> (std::min (start, end));
  uintptr_t hi = reinterpret_cast<uintptr_t> (std::max (start, end));
  lo = (lo + 7) & ~uintptr_t (7);
  uintptr_t sym_base = reinterpret_cast<uintptr_t> (lispsym);
  for (uintptr_t pp = lo; pp + sizeof (void *) <= hi; pp += sizeof (void *))
    {
      uintptr_t w = *reinterpret_cast<const uintptr_t *> (pp);
      mark_maybe_pointer (reinterpret_cast<void *> (w), false);
      // A symbol held as a Lisp value is its offset from lispsym.
      mark_maybe_pointer (reinterpret_cast<void *> (sym_base + w), true);
    }
}

void
mark_c_stack (void *bottom, void *end)
{
  mark_memory (bottom, end);
}

static void __attribute__ ((noinline))
mark_stack_below_caller (void *bottom)
{
  char here;
  mark_memory (&here, bottom);
}

// Scan the running thread's stack up to BOTTOM.  Values that live only in
// callee-saved registers are spilled into this frame first; the scan,
// done from a frame below it, covers them.
static void __attribute__ ((noinline))
mark_current_stack (void *bottom)
{
  __builtin_unwind_init ();
  mark_stack_below_caller (bottom);
  // No tail call: this frame, with the spilled registers, must stay.
  asm volatile ("" ::: "memory");
}

static void __attribute__ ((noinline))
record_top_and_call (void (*func) (void *), void *arg)
{
  char here;
  current_thread->stack_top = &here;
  func (arg);
  asm volatile ("" ::: "memory");
}

void
flush_stack_call_func1 (void (*func) (void *), void *arg)
{
  __builtin_unwind_init ();
  record_top_and_call (func, arg);
  asm volatile ("" ::: "memory");
}

// The highest address of the calling thread's stack, or FALLBACK.
static void *
thread_stack_end (void *fallback)
{
  pthread_attr_t attr;
  if (pthread_getattr_np (pthread_self (), &attr) != 0)
    return fallback;
  void *addr;
  size_t size;
  int err = pthread_attr_getstack (&attr, &addr, &size);
  pthread_attr_destroy (&attr);
  return err == 0 ? static_cast<char *> (addr) + size : fallback;
}

void
record_stack_bottom (void *fallback)
{
  current_thread->m_stack_bottom = thread_stack_end (fallback);
}

// ---- Roots ----

void
mark_thread_stack (thread_state *thread, bool running)
{
  if (running)
    {
      if (!thread->m_stack_bottom)
        thread->m_stack_bottom = thread_stack_end (nullptr);
      if (!thread->m_stack_bottom)
        fatal ("cannot find the end of the stack for the garbage collector");
      mark_current_stack (thread->m_stack_bottom);
    }
  // A waiting thread recorded both ends before it let this one run; one
  // that has not yet run any Lisp holds no values on its stack.
  else if (thread->stack_top && thread->m_stack_bottom)
    mark_memory (thread->stack_top, thread->m_stack_bottom);
}

// Add FN to the table FNS of *N functions unless it is there already.  A
// full table is a fault of the build, named by KIND and ARRAY.
static void
register_gc_function (void (**fns) (void), int *n, void (*fn) (void), const char *kind,
                      const char *array)
{
  for (int i = 0; i < *n; i++)
    if (fns[i] == fn)
      return;
  if (*n == GC_FUNCTIONS)
    fatal ("too many %s functions: make %s[] bigger", kind, array);
  fns[(*n)++] = fn;
}

void
register_gc_mark_function (void (*fn) (void))
{
  register_gc_function (gc_mark_functions, &n_gc_mark_functions, fn, "mark",
                        "gc_mark_functions");
}

void
register_gc_sweep_function (void (*fn) (void))
{
  register_gc_function (gc_sweep_functions, &n_gc_sweep_functions, fn, "sweep",
                        "gc_sweep_functions");
}

void
register_gc_after_function (void (*fn) (void))
{
  register_gc_function (gc_after_functions, &n_gc_after_functions, fn, "after-collection",
                        "gc_after_functions");
}

void
gc_set_pvec_hooks (pvec_type type, void (*trace) (vectorlike_header *),
                   void (*cleanup) (vectorlike_header *))
{
  eassert (0 <= type && type < PVEC_TYPES);
  pvec_trace_hook[type] = trace;
  pvec_cleanup_hook[type] = cleanup;
}

// Finalizers that nothing but finalizers reaches are doomed: moved to the
// doomed list, then kept alive with everything their functions reach
// until the functions have run.
static void
mark_finalizers (void)
{
  for (lisp_finalizer *f = finalizers.next, *next; f != &finalizers; f = next)
    {
      next = f->next;
      if (!vector_marked_p (&f->header) && !NILP (f->function))
        {
          unchain_finalizer (f);
          finalizer_insert (&doomed_finalizers, f);
        }
    }
  for (lisp_finalizer *f = doomed_finalizers.next; f != &doomed_finalizers; f = f->next)
    mark_vectorlike (&f->header);
}

// ---- Weak tables ----

static vectorlike_header **weak_tables;
static ptrdiff_t n_weak_tables, weak_tables_size;

void
gc_note_weak_table (vectorlike_header *table)
{
  if (n_weak_tables == weak_tables_size)
    {
      ptrdiff_t size = std::max<ptrdiff_t> (16, 2 * weak_tables_size);
      void *p = realloc (weak_tables, size * sizeof *weak_tables);
      if (!p)
        fatal ("memory exhausted while marking Lisp objects");
      weak_tables = static_cast<vectorlike_header **> (p);
      weak_tables_size = size;
    }
  weak_tables[n_weak_tables++] = table;
}

void
gc_set_weak_table_sweeper (bool (*sweeper) (vectorlike_header *, bool))
{
  weak_table_sweeper = sweeper;
}

static void
mark_and_sweep_weak_table_contents (void)
{
  if (n_weak_tables == 0)
    return;
  eassert (weak_table_sweeper);
  // Marking one table's entries can make another table's keys survive,
  // and can discover more weak tables: repeat until nothing changes.
  bool marked;
  do
    {
      marked = false;
      for (ptrdiff_t i = 0; i < n_weak_tables; i++)
        marked |= weak_table_sweeper (weak_tables[i], false);
    }
  while (marked);
  for (ptrdiff_t i = 0; i < n_weak_tables; i++)
    weak_table_sweeper (weak_tables[i], true);
  n_weak_tables = 0;
}

static void
mark_roots (void)
{
  for (int i = 0; i < NSYMBOLS; i++)
    mark_object (builtin_lisp_symbol (i));

  for (int i = 0; i < staticidx; i++)
    mark_object (*staticvec[i]);

  for (pinned_object *p = pinned_objects; p; p = p->next)
    mark_object (p->object);

  // Symbols that pure storage refers to; pure objects are never traced.
  for (symbol_block_record *b = symbol_block_pinned; b; b = b->next)
    {
      int n = b == symbol_block ? symbol_block_index : SYMBOL_BLOCK_SIZE;
      for (int i = 0; i < n; i++)
        if (b->symbols[i].pinned)
          mark_object (make_lisp_symbol (&b->symbols[i]));
    }

  // The reader's and printer's explicit stacks and label tables.
  mark_lread ();

  // Every thread's records, bindings, handlers and machine stack.
  mark_threads ();
  // The functions of the profiler's logs.
  mark_profiler ();
  // User-defined hash-table tests.
  mark_fns ();
  for (int i = 0; i < n_gc_mark_functions; i++)
    gc_mark_functions[i] ();

  mark_finalizers ();
  mark_and_sweep_weak_table_contents ();
  eassert (mark_stk_sp == 0);
}

void
visit_static_gc_roots (void (*visit) (lisp_value const *, gc_root_type, void *), void *data)
{
  // The Lisp slots of the two static buffer records: the default values
  // of the per-buffer variables, and their symbols.
  for (buffer *b : { &buffer_defaults, &buffer_local_symbols })
    {
      gc_root_type type = (b == &buffer_defaults ? GC_ROOT_BUFFER_LOCAL_DEFAULT
                           : GC_ROOT_BUFFER_LOCAL_NAME);
      for (int offset = PER_BUFFER_FIRST_OFFSET; offset <= PER_BUFFER_LAST_OFFSET;
           offset += int (sizeof (lisp_value)))
        visit (per_buffer_slot (b, offset), type, data);
      visit (&b->undo_list, type, data);
    }
  for (int i = 0; i < NSYMBOLS; i++)
    {
      lisp_value sym = builtin_lisp_symbol (i);
      visit (&sym, GC_ROOT_C_SYMBOL, data);
    }
  for (int i = 0; i < staticidx; i++)
    visit (staticvec[i], GC_ROOT_STATICPRO, data);
}

// ---- Sweeping ----
//
// Each sweep visits its blocks from the newest to the oldest and rebuilds
// its free list from scratch.  A block whose objects are all free is
// released only once more free objects have been counted before it than
// the reserve allows, so the newest blocks stay as a reserve.

// Sweep a chain of aligned blocks whose mark bits live in a bitmap: each
// unmarked cell goes on the free list through FREE_CELL (which links it and
// returns it).  HEAD_INDEX bounds the cells used in the newest block.
// *LIVE_TOTAL comes in as the count of the previous sweep and goes out as
// this one's.  Wholly free blocks are kept as long as the free room seen so
// far is smaller than a block, than that previous live count, or than the
// cells the budget of the cycle that ends allowed: a program would
// otherwise give back at each collection the blocks it fills again before
// the next, and the system would clear fresh pages for them each time.  A
// heap that shrank gives its room back one collection later.
template <int BlockSize, typename Block, typename Cell, typename CellAt, typename FreeCell>
static Cell *
sweep_bitmap_blocks (Block *&head, int head_index, CellAt cell_at, FreeCell free_cell,
                     int64_t *live_total, int64_t *free_total)
{
  const int64_t reserve = std::max<int64_t> (
    { BlockSize, *live_total, gc_threshold / int64_t (sizeof (Cell)) });
  Cell *free_list = nullptr;
  int64_t live = 0, nfree = 0;
  Block **link = &head;
  for (Block *b = head, *next; b; b = next)
    {
      next = b->next;
      int lim = b == head ? head_index : BlockSize;
      Cell *free_before = free_list;
      int this_free = 0;
      for (int i = 0; i < lim; i += 64)
        {
          uint64_t &word = b->gcmarkbits[i / 64];
          int n = std::min (64, lim - i);
          if (n == 64 && word == ~UINT64_C (0))
            {
              word = 0;
              live += 64;
              continue;
            }
          for (int j = 0; j < n; j++)
            if ((word >> j) & 1)
              live++;
            else
              {
                free_list = free_cell (cell_at (b, i + j), free_list);
                this_free++;
              }
          word = 0;
        }
      if (this_free == BlockSize && nfree > reserve)
        {
          free_list = free_before;
          *link = next;
          lisp_align_free (b);
        }
      else
        {
          nfree += this_free;
          link = &b->next;
        }
    }
  *live_total = live;
  *free_total = nfree;
  return free_list;
}

void
sweep_conses (void)
{
  cons_free_list = sweep_bitmap_blocks<CONS_BLOCK_SIZE, cons_block_record, lisp_cons> (
    cons_block, cons_block_index,
    [] (cons_block_record *b, int k) { return &b->conses[k]; },
    [] (lisp_cons *c, lisp_cons *free_list) {
      c->car = dead_object ();
      c->cdr = reinterpret_cast<lisp_value> (free_list);
      return c;
    },
    &gcstat.total_conses, &gcstat.total_free_conses);
}

void
sweep_floats (void)
{
  float_free_list = sweep_bitmap_blocks<FLOAT_BLOCK_SIZE, float_block_record, lisp_float> (
    float_block, float_block_index,
    [] (float_block_record *b, int k) { return &b->floats[k]; },
    [] (lisp_float *f, lisp_float *free_list) {
      f->u.chain = free_list;
      return f;
    },
    &gcstat.total_floats, &gcstat.total_free_floats);
}

void
sweep_intervals (void)
{
  forget_remembered_intervals ();
  interval *free_list = nullptr;
  int64_t live = 0, nfree = 0;
  for (uint32_t k = 0; k < interval_nblocks; k++)
    {
      if (!interval_blocks[k])
        continue;
      uint32_t lim = k == interval_block_current ? interval_block_next : INTERVAL_BLOCK_WORDS;
      lim = std::min<uint32_t> (lim, INTERVAL_BLOCK_WORDS);
      interval *free_before = free_list;
      int64_t this_free = 0, this_live = 0;
      for (uint32_t w = INTERVAL_HEADER_WORDS; w < lim; w = interval_word_after (w))
        {
          interval *iv = interval_in_block (k, w);
          if (interval_mark_bit (iv))
            {
              set_interval_mark_bit (iv, false);
              this_live++;
            }
          else
            {
              clear_interval_up (iv);
              iv->up_link = interval_number (free_list);
              free_list = iv;
              this_free++;
            }
        }
      // An empty block goes back once half a block's worth of free nodes
      // is kept.
      if (this_live == 0 && k != interval_block_current && nfree >= INTERVAL_BLOCK_NODES / 2)
        {
          free_list = free_before;
          free_interval_block (k);
        }
      else
        {
          live += this_live;
          nfree += this_free;
        }
    }
  interval_free_list = free_list;
  gcstat.total_intervals = live;
  gcstat.total_free_intervals = nfree;
}

void
sweep_symbols (void)
{
  for (int i = 0; i < NSYMBOLS; i++)
    lispsym[i].gcmarkbit = false;

  lisp_symbol *free_list = nullptr;
  int64_t live = NSYMBOLS, nfree = 0;
  symbol_block_record **link = &symbol_block;
  for (symbol_block_record *b = symbol_block, *next; b; b = next)
    {
      next = b->next;
      int lim = b == symbol_block ? symbol_block_index : SYMBOL_BLOCK_SIZE;
      lisp_symbol *free_before = free_list;
      int this_free = 0;
      for (int i = 0; i < lim; i++)
        {
          lisp_symbol *s = &b->symbols[i];
          if (s->gcmarkbit)
            {
              s->gcmarkbit = false;
              live++;
              continue;
            }
          if (s->redirect == SYMBOL_LOCALIZED)
            {
              xfree (s->val.blv);   // xfree leaves bindings in the dump alone
              s->redirect = SYMBOL_PLAINVAL;
            }
          s->function = dead_object ();
          s->next = free_list;
          free_list = s;
          this_free++;
        }
      if (this_free == SYMBOL_BLOCK_SIZE && nfree > SYMBOL_BLOCK_SIZE)
        {
          free_list = free_before;
          *link = next;
          // A block with a pinned symbol is never all free, so the scan
          // of pinned symbols may start at the next older block.
          if (symbol_block_pinned == b)
            symbol_block_pinned = next;
          lisp_free (b);
        }
      else
        {
          nfree += this_free;
          link = &b->next;
        }
    }
  symbol_free_list = free_list;
  gcstat.total_symbols = live;
  gcstat.total_free_symbols = nfree;
}

// Release what the dead vector-like object H owns outside the heap.
static void
cleanup_vectorlike (vectorlike_header *h)
{
  pvec_type type = PSEUDOVECTOR_TYPE (h);
  if (pvec_cleanup_hook[type])
    {
      pvec_cleanup_hook[type] (h);
      return;
    }
  switch (type)
    {
    case PVEC_BIGNUM:
      mpz_clear (reinterpret_cast<lisp_bignum *> (h)->value);
      break;
    case PVEC_OVERLAY:
      itree_node_free (reinterpret_cast<lisp_overlay *> (h)->node);
      break;
    case PVEC_FINALIZER:
      {
        auto *f = reinterpret_cast<lisp_finalizer *> (h);
        if (f->prev)
          unchain_finalizer (f);
      }
      break;
    case PVEC_USER_PTR:
      {
        auto *u = reinterpret_cast<lisp_user_ptr *> (h);
        if (u->finalizer)
          u->finalizer (u->p);
      }
      break;
    case PVEC_OBARRAY:
      {
        auto *o = reinterpret_cast<lisp_obarray *> (h);
        hash_table_allocated_bytes -= obarray_size (o) * sizeof (lisp_value);
        xfree (o->buckets);
        o->buckets = nullptr;
      }
      break;
    default:
      break;
    }
}

static inline bool
vectorlike_marked_p (const vectorlike_header *h)
{
  return h->size & ARRAY_MARK_FLAG;
}

void
sweep_vectors (void)
{
  gcstat.total_vectors = gcstat.total_vector_slots = gcstat.total_free_vector_slots = 0;
  gcstat.total_large_vector_slots = 0;
  std::fill (vector_free_lists, vector_free_lists + VECTOR_FREE_LISTS, nullptr);
  last_inserted_vector_free_idx = VECTOR_FREE_LISTS;

  vector_block **link = &vector_blocks;
  for (vector_block *b = vector_blocks, *next; b; b = next)
    {
      next = b->next;
      bool release = false;
      // An object may start as late as VECTOR_BLOCK_LAST_START, and that
      // one must be visited too, or its mark would never be cleared.
      int64_t off = 0;
      while (off <= VECTOR_BLOCK_LAST_START)
        {
          auto *h = reinterpret_cast<vectorlike_header *> (b->data + off);
          int64_t nbytes = vectorlike_nbytes (h);
          if (vectorlike_marked_p (h))
            {
              h->size &= ~ARRAY_MARK_FLAG;
              gcstat.total_vectors++;
              gcstat.total_vector_slots += nbytes / 8;
              off += nbytes;
              continue;
            }
          // A run of dead objects and free runs becomes one free run.
          int64_t run_start = off;
          for (;;)
            {
              cleanup_vectorlike (h);
              off += nbytes;
              if (off > VECTOR_BLOCK_LAST_START)
                break;
              h = reinterpret_cast<vectorlike_header *> (b->data + off);
              if (vectorlike_marked_p (h))
                break;
              nbytes = vectorlike_nbytes (h);
            }
          if (run_start == 0 && off == VECTOR_BLOCK_BYTES)
            release = true;
          else
            {
              int64_t run_bytes = off - run_start;
              setup_on_free_list (reinterpret_cast<lisp_vector *> (b->data + run_start),
                                  run_bytes);
              gcstat.total_free_vector_slots += run_bytes / 8;
            }
        }
      eassert (off == VECTOR_BLOCK_BYTES);
      if (release)
        {
          *link = next;
          lisp_free (b);
        }
      else
        link = &b->next;
    }

  large_vector **llink = &large_vectors;
  for (large_vector *lv = large_vectors, *next; lv; lv = next)
    {
      next = lv->next;
      vectorlike_header *h = &lv->header;
      if (vectorlike_marked_p (h))
        {
          h->size &= ~ARRAY_MARK_FLAG;
          int64_t slots = vectorlike_nbytes (h) / 8;
          gcstat.total_vectors++;
          gcstat.total_vector_slots += slots;
          gcstat.total_large_vector_slots += slots;
          llink = &lv->next;
        }
      else
        {
          cleanup_vectorlike (h);
          *llink = next;
          free_large_vector (lv);
        }
    }

  gcstat.total_hash_table_bytes = hash_table_allocated_bytes;
}

// Sweeps done: the live heap's figures change only with them.
static uintmax_t sweeps_done;

static void
sweep_everything (void)
{
  sweeps_done++;
  sweep_strings ();
  sweep_conses ();
  sweep_floats ();
  sweep_intervals ();
  sweep_symbols ();
  gcstat.total_buffers = 0;
  for (int i = 0; i < n_gc_sweep_functions; i++)
    gc_sweep_functions[i] ();
  sweep_vectors ();
  // Objects of the dump image are never swept: their marks go wholesale.
  pdumper_clear_marks_impl ();
}

// ---- The threshold ----

int64_t
total_bytes_of_live_objects (void)
{
  return (gcstat.total_conses * int64_t (sizeof (lisp_cons))
          + gcstat.total_symbols * int64_t (sizeof (lisp_symbol))
          + gcstat.total_string_bytes
          + gcstat.total_vector_slots * 8
          + gcstat.total_floats * int64_t (sizeof (lisp_float))
          + gcstat.total_intervals * int64_t (sizeof (interval))
          + gcstat.total_strings * int64_t (sizeof (lisp_string))
          + gcstat.total_hash_table_bytes);
}

// What a byte of the live heap costs the next collection, in the units of
// the percentage: a vector allocated singly is marked by one sequential walk
// over its slots, about a quarter of the work per byte that small objects
// take (measured: some 0.5 to 1 ns per 8-byte slot against some 5 ns per
// 16-byte cons).  So each of its slots weighs 2 bytes.  Counting them in
// full would let a big table that dies soon after buy a budget as big as
// itself, and the heap grow by that much into fresh pages before anything
// is reused.
constexpr int64_t LARGE_VECTOR_SLOT_WEIGHT = 2;

// The live heap as the percentage sees it: the hot objects of the loaded
// image belong to it too, since every collection marks them (in a batch run
// they are most of what it marks, and leaving them out made each
// collection cost more than the budget between two was worth).
static int64_t
weighted_live_bytes (void)
{
  int64_t image = 0;
  if (dump_marks.discardable_start)
    image = int64_t (dump_marks.discardable_start - dump_public.start);
  return (total_bytes_of_live_objects () + image
          - gcstat.total_large_vector_slots * (8 - LARGE_VECTOR_SLOT_WEIGHT));
}

// The bytes to allow between collections for "gc-cons-threshold" THRESHOLD
// and "gc-cons-percentage" PERCENTAGE, with SINCE_GC bytes guessed to have
// joined the live heap since the last collection.
static int64_t
compute_threshold (intmax_t threshold, lisp_value percentage, int64_t since_gc)
{
  if (!NILP (Vmemory_full))
    return MEMORY_FULL_THRESHOLD;
  int64_t t = std::max<intmax_t> (threshold, GC_THRESHOLD_FLOOR);
  if (FLOATP (percentage))
    {
      double x = XFLOAT_DATA (percentage)
                 * (double (weighted_live_bytes ()) + double (since_gc));
      if (x > double (t))
        t = x >= double (INT64_C (1) << 62) ? GC_HIGH_THRESHOLD : int64_t (x);
    }
  return std::min (t, GC_HIGH_THRESHOLD);
}

// The budget last worked out from the live heap alone, and what from.  The
// safe points ask for it between every two forms, nearly always with
// nothing changed, and comparing costs less than working it out.  The
// percentage is compared, never followed: a float is never changed, and
// one freed and made again at its address needs a sweep in between.
static struct
{
  bool valid;
  bool memory_full;
  intmax_t threshold;
  lisp_value percentage;
  uintmax_t sweeps;
  uintptr_t discardable_start;
  int64_t budget;
} settled_budget;

// compute_threshold (THRESHOLD, PERCENTAGE, 0), from the last answer while
// nothing it depends on has changed.
static int64_t
settled_threshold (intmax_t threshold, lisp_value percentage)
{
  auto &m = settled_budget;
  bool memory_full = !NILP (Vmemory_full);
  if (!(m.valid && m.threshold == threshold && BASE_EQ (m.percentage, percentage)
        && m.memory_full == memory_full && m.sweeps == sweeps_done
        && m.discardable_start == dump_marks.discardable_start))
    m = { true,
          memory_full,
          threshold,
          percentage,
          sweeps_done,
          dump_marks.discardable_start,
          compute_threshold (threshold, percentage, 0) };
  return m.budget;
}

// Put a new threshold in force, keeping what was allocated since the last
// collection charged; SINCE_GC is the guess of how much of that is live.
static void
update_threshold (intmax_t threshold, lisp_value percentage, int64_t since_gc)
{
  int64_t n = since_gc == 0 ? settled_threshold (threshold, percentage)
                            : compute_threshold (threshold, percentage, since_gc);
  consing_until_gc += n - gc_threshold;
  gc_threshold = n;
}

// The part of the allocation since the last collection guessed to be live
// when a setting changes in the middle of a cycle: half of it.
static int64_t
guess_live_since_gc (void)
{
  return (gc_threshold - consing_until_gc) >> 1;
}

// Collect once the budget is used up.  The budget is recomputed first, from
// the last collection's live heap alone, so that settings changed without
// their watchers take effect; guessing growth here as well would raise the
// budget each time it ran out, and with a percentage of 2 or more it would
// never run out.  In stress mode every safe point collects.
void
maybe_garbage_collect (void)
{
  if (gc_stress)
    {
      garbage_collect ();
      return;
    }
  update_threshold (gc_cons_threshold, Vgc_cons_percentage, 0);
  if (consing_until_gc < 0)
    garbage_collect ();
}

// A safe point just before NBYTES are allocated at once and kept (a result
// list made whole before it is filled): when they would use up the budget,
// the collection that the next safe point would start runs now instead.
// Its garbage is then reused for them, and it marks less.  The bytes are
// charged to the cycle that ends, and the new budget is that of a heap
// that already holds them, as after a collection just past them.
void
maybe_gc_before_allocating (int64_t nbytes)
{
  if (garbage_collection_inhibited > 0)
    return;
  if (gc_stress)
    {
      garbage_collect ();
      return;
    }
  update_threshold (gc_cons_threshold, Vgc_cons_percentage, 0);
  if (consing_until_gc >= nbytes)
    return;
  garbage_collect ();
  update_threshold (gc_cons_threshold, Vgc_cons_percentage, nbytes);
  consing_until_gc += nbytes;
}

static void
allow_garbage_collection (intmax_t saved)
{
  // Charge what was allocated while collection was held off.
  consing_until_gc = saved - (GC_HIGH_THRESHOLD - consing_until_gc);
  garbage_collection_inhibited--;
}

specpdl_ref
inhibit_garbage_collection (void)
{
  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_protect_intmax (allow_garbage_collection, consing_until_gc);
  garbage_collection_inhibited++;
  consing_until_gc = GC_HIGH_THRESHOLD;
  return count;
}

// ---- After the collection: finalizers and hooks ----

static lisp_value
run_finalizer_handler (lisp_value err)
{
  add_to_log ("finalizer failed: %S", err);
  return Qnil;
}

static lisp_value
run_function (lisp_value function)
{
  return call0 (function);
}

static void
run_finalizers (void)
{
  while (doomed_finalizers.next != &doomed_finalizers)
    {
      lisp_finalizer *f = doomed_finalizers.next;
      unchain_finalizer (f);
      lisp_value function = f->function;
      if (NILP (function))
        continue;
      // Cleared first, so that the function runs once even if it throws.
      f->function = Qnil;
      number_finalizers_run++;
      specpdl_ref count = SPECPDL_INDEX ();
      specbind (Qinhibit_quit, Qt);
      internal_condition_case_1 (run_function, function, Qt, run_finalizer_handler);
      unbind_to (count, Qnil);
    }
}

static lisp_value
ignore_error (lisp_value err)
{
  return Qnil;
}

// Run "post-gc-hook", a function or a list of them, each under a handler
// for every error, in the manner of the command loop's safe hooks.
static void
run_post_gc_hook (void)
{
  lisp_value hook = Vpost_gc_hook;
  if (!CONSP (hook) || FUNCTIONP (hook))
    {
      internal_condition_case_1 (run_function, hook, Qt, ignore_error);
      return;
    }
  for (lisp_value tail = hook; CONSP (tail); tail = XCDR (tail))
    if (!EQ (XCAR (tail), Qt))
      internal_condition_case_1 (run_function, XCAR (tail), Qt, ignore_error);
}

static void
record_gc_backtrace (void)
{
  // Profilers and backtraces show the collection as a call.
  specpdl_ptr->bt.kind = SPECPDL_BACKTRACE;
  specpdl_ptr->hdr.debug_on_exit = false;
  specpdl_ptr->bt.function = QAutomatic_GC;
  specpdl_ptr->bt.args = nullptr;
  specpdl_ptr->bt.nargs = 0;
  // A profiler sample (a signal handler) reads the entry once the top
  // covers it: the entry is written first.
  std::atomic_signal_fence (std::memory_order_release);
  if (++specpdl_ptr == specpdl_end)
    grow_specpdl_allocation ();
}

static timespec
timespec_now (void)
{
  timespec t;
  clock_gettime (CLOCK_MONOTONIC, &t);
  return t;
}

void
garbage_collect (void)
{
  if (garbage_collection_inhibited > 0)
    return;

  specpdl_ref count = SPECPDL_INDEX ();
  record_gc_backtrace ();
  // Undo lists are kept within their limits here, before marking, so that
  // what they drop is freed by this very collection.
  for (lisp_value tail = Vbuffer_alist; CONSP (tail); tail = XCDR (tail))
    if (CONSP (XCAR (tail)) && BUFFERP (XCDR (XCAR (tail))))
      compact_buffer (XBUFFER (XCDR (XCAR (tail))));
  // What the memory profiler sees the collection free.
  int64_t live_before = profiler_memory_running ? total_bytes_of_live_objects () : -1;
  timespec start = timespec_now ();
  // No collection may start inside this one.
  consing_until_gc = GC_HIGH_THRESHOLD;

  // Batch runs show messages on the standard error.
  bool messages = garbage_collection_messages;
  if (messages)
    fputs ("Garbage collecting...\n", stderr);

  // Idle compiled patterns give back their spare program storage.
  shrink_regexp_cache ();

  gc_in_progress = true;
  try
    {
      mark_roots ();
      sweep_everything ();
    }
  catch (...)
    {
      // Marks are set all over the heap and the free lists half built:
      // there is no state to return to.
      fatal ("non-local exit in the middle of a garbage collection");
    }
  gc_in_progress = false;
  release_mark_stack ();

  // A collection that freed enough ends the state of exhaustion.
  if (!NILP (Vmemory_full))
    refill_memory_reserve ();
  gc_threshold = compute_threshold (gc_cons_threshold, Vgc_cons_percentage, 0);
  consing_until_gc = gc_stress ? 0 : gc_threshold;

  if (messages && NILP (Vmemory_full))
    fputs ("Garbage collecting...done\n", stderr);
  unbind_to (count, Qnil);

  // Lisp that the collection deferred runs now, outside it.
  run_finalizers ();
  run_pending_undo_outer_limit_calls ();
  for (int i = 0; i < n_gc_after_functions; i++)
    gc_after_functions[i] ();

  if (FLOATP (Vgc_elapsed))
    {
      timespec end = timespec_now ();
      gc_elapsed_total.tv_sec += end.tv_sec - start.tv_sec;
      gc_elapsed_total.tv_nsec += end.tv_nsec - start.tv_nsec;
      if (gc_elapsed_total.tv_nsec < 0)
        {
          gc_elapsed_total.tv_nsec += 1000000000;
          gc_elapsed_total.tv_sec--;
        }
      else if (gc_elapsed_total.tv_nsec >= 1000000000)
        {
          gc_elapsed_total.tv_nsec -= 1000000000;
          gc_elapsed_total.tv_sec++;
        }
      // The collector's own bookkeeping is not charged: in stress mode
      // it would make every safe point collect again.
      int64_t budget = consing_until_gc;
      Vgc_elapsed = make_float (double (gc_elapsed_total.tv_sec)
                                + double (gc_elapsed_total.tv_nsec) / 1e9);
      consing_until_gc = budget;
    }
  gcs_done++;

  if (live_before >= 0 && profiler_memory_running)
    {
      int64_t live_after = total_bytes_of_live_objects ();
      if (live_after < live_before)
        malloc_probe (size_t (live_before - live_after));
    }

  if (!NILP (Vpost_gc_hook))
    {
      specpdl_ref hook_count = inhibit_garbage_collection ();
      run_post_gc_hook ();
      unbind_to (hook_count, Qnil);
    }
}

// ---- Lisp interface ----

static lisp_value
gc_statistics_list (void)
{
  auto entry = [] (lisp_value name, int size, int64_t a) {
    return list3 (name, make_fixnum (size), make_int (a));
  };
  auto entry2 = [] (lisp_value name, int size, int64_t a, int64_t b) {
    return list4 (name, make_fixnum (size), make_int (a), make_int (b));
  };
  return listn (9,
                entry2 (Qconses, sizeof (lisp_cons), gcstat.total_conses,
                        gcstat.total_free_conses),
                entry2 (Qsymbols, sizeof (lisp_symbol), gcstat.total_symbols,
                        gcstat.total_free_symbols),
                entry2 (Qstrings, sizeof (lisp_string), gcstat.total_strings,
                        gcstat.total_free_strings),
                entry (Qstring_bytes, 1, gcstat.total_string_bytes),
                entry (Qvectors, 16, gcstat.total_vectors),
                entry2 (Qvector_slots, 8, gcstat.total_vector_slots,
                        gcstat.total_free_vector_slots),
                entry2 (Qfloats, sizeof (lisp_float), gcstat.total_floats,
                        gcstat.total_free_floats),
                entry2 (Qintervals, sizeof (interval), gcstat.total_intervals,
                        gcstat.total_free_intervals),
                entry (Qbuffers, 992, gcstat.total_buffers));
}

DEFUN ("garbage-collect", Fgarbage_collect, Sgarbage_collect, 0, 0, "",
       doc: /* Reclaim storage for Lisp objects no longer needed.
Garbage collection happens automatically if you cons more than
`gc-cons-threshold' bytes of Lisp data since previous garbage collection.
`garbage-collect' normally returns a list with info on amount of space in use,
where each entry has the form (NAME SIZE USED FREE), where:
- NAME is a symbol describing the kind of objects this entry represents,
- SIZE is the number of bytes used by each one,
- USED is the number of those objects that were found live in the heap,
- FREE is the number of those objects that are not live but that Tolva
  keeps around for future allocations (maybe because it does not know how
  to return them to the OS).
While collection is inhibited, nothing is done and the value is nil.  */)
  (void)
{
  if (garbage_collection_inhibited > 0)
    return Qnil;
  specpdl_ref count = SPECPDL_INDEX ();
  specbind (Qsymbols_with_pos_enabled, Qnil);
  garbage_collect ();
  unbind_to (count, Qnil);
  return gc_statistics_list ();
}

DEFUN ("garbage-collect-maybe", Fgarbage_collect_maybe, Sgarbage_collect_maybe, 1, 1, 0,
       doc: /* Call `garbage-collect' if enough allocation happened.
FACTOR determines what "enough" means here:
If FACTOR is a positive number N, it means to run GC if more than
1/Nth of the allocations needed to trigger automatic allocation took
place.
Therefore, as N gets higher, this is more likely to perform a GC.
Returns non-nil if GC happened, and nil otherwise.  */)
  (lisp_value factor)
{
  CHECK_FIXNAT (factor);
  intmax_t fact = XFIXNAT (factor);
  if (fact >= 1 && gc_threshold - consing_until_gc > gc_threshold / fact)
    {
      garbage_collect ();
      return Qt;
    }
  return Qnil;
}

DEFUN ("memory-info", Fmemory_info, Smemory_info, 0, 0, 0,
       doc: /* Return a list of (TOTAL-RAM FREE-RAM TOTAL-SWAP FREE-SWAP).
All values are in Kbytes.  If there is no swap space,
last two values are zero.  If the system is not supported
or memory information can't be obtained, return nil.  */)
  (void)
{
  // Only a file-name handler of the default directory can answer: the
  // machine the directory is on may be another one.
  lisp_value dir = BVAR (current_buffer, directory);
  lisp_value handler = STRINGP (dir) ? file_name_handler (dir, Qmemory_info) : Qnil;
  return NILP (handler) ? Qnil : call1 (handler, Qmemory_info);
}

DEFUN ("memory-use-counts", Fmemory_use_counts, Smemory_use_counts, 0, 0, 0,
       doc: /* Return a list of counters that measure how much consing there has been.
Each of these counters increments for a certain kind of object.
The counters wrap around from the largest positive integer to zero.
Garbage collection does not decrease them.
The elements of the value are as follows:
  (CONSES FLOATS VECTOR-CELLS SYMBOLS STRING-CHARS INTERVALS STRINGS)
All are in units of 1 = one object consed
except for VECTOR-CELLS and STRING-CHARS, which count the total length of
objects consed.
Frames, windows, buffers, and subprocesses count as vectors
  (but the contents of a buffer's text do not count here).  */)
  (void)
{
  return listn (7, make_int (cons_cells_consed), make_int (floats_consed),
                make_int (vector_cells_consed), make_int (symbols_consed),
                make_int (string_chars_consed), make_int (intervals_consed),
                make_int (strings_consed));
}

// An integer NEWVAL as a native threshold, or false when it does not fit.
static bool
threshold_from_lisp (lisp_value newval, intmax_t *threshold)
{
  if (FIXNUMP (newval))
    {
      *threshold = XFIXNUM (newval);
      return true;
    }
  if (BIGNUMP (newval) && mpz_fits_slong_p (XBIGNUM (newval)->value))
    {
      *threshold = mpz_get_si (XBIGNUM (newval)->value);
      return true;
    }
  return false;
}

DEFUN ("watch_gc_cons_threshold", Fwatch_gc_cons_threshold,
       Swatch_gc_cons_threshold, 4, 4, 0,
       doc: /* Put a new value of `gc-cons-threshold' in force at once.  */)
  (lisp_value symbol, lisp_value newval, lisp_value operation, lisp_value where)
{
  intmax_t threshold;
  if (threshold_from_lisp (newval, &threshold))
    update_threshold (threshold, Vgc_cons_percentage, guess_live_since_gc ());
  return Qnil;
}

DEFUN ("watch_gc_cons_percentage", Fwatch_gc_cons_percentage,
       Swatch_gc_cons_percentage, 4, 4, 0,
       doc: /* Put a new value of `gc-cons-percentage' in force at once.  */)
  (lisp_value symbol, lisp_value newval, lisp_value operation, lisp_value where)
{
  update_threshold (gc_cons_threshold, newval, guess_live_since_gc ());
  return Qnil;
}

// Make WATCHER, a primitive with no Lisp name, the watcher of SYMBOL.
static void
watch_variable (lisp_value symbol, lisp_subr *watcher)
{
  watcher->header.size |= PSEUDOVECTOR_FLAG;
  XBARE_SYMBOL (symbol)->trapped_write = SYMBOL_TRAPPED_WRITE;
  Fput (symbol, Qwatchers, list1 (make_lisp_ptr (watcher, Lisp_Vectorlike)));
}

// ---- Start-up ----

// State a dump does not carry: run at a bare start and after every dump
// load.
static void
init_alloc_gc (void)
{
  Vgc_elapsed = make_float (0.0);
  gcs_done = 0;
  gc_elapsed_total = {};
  const char *stress = getenv ("TOLVA_GC_STRESS");
  gc_stress = stress && strcmp (stress, "1") == 0;
  gc_threshold = compute_threshold (gc_cons_threshold, Vgc_cons_percentage, 0);
  consing_until_gc = gc_stress ? 0 : gc_threshold;
}

void
syms_of_alloc_gc (void)
{
  DEFVAR_LISP ("gc-cons-percentage", Vgc_cons_percentage,
               doc: /* Portion of the heap used for allocation.
Garbage collection can happen automatically once this portion of the heap
has been allocated since the last garbage collection.
If this portion is smaller than `gc-cons-threshold', this is ignored.  */);
  Vgc_cons_percentage = make_float (0.1);

  DEFVAR_BOOL ("garbage-collection-messages", garbage_collection_messages,
               doc: /* Non-nil means display messages at start and end of garbage collection.  */);
  garbage_collection_messages = false;

  DEFVAR_LISP ("post-gc-hook", Vpost_gc_hook,
               doc: /* Hook run after garbage collection has finished.  */);
  Vpost_gc_hook = Qnil;

  DEFVAR_LISP ("gc-elapsed", Vgc_elapsed,
               doc: /* Accumulated time elapsed in garbage collections.
The time is in seconds as a floating point value.  */);
  DEFVAR_INT ("gcs-done", gcs_done,
              doc: /* Accumulated number of garbage collections done.  */);

  DEFSYM (Qmemory_info, "memory-info");
  DEFSYM (Qconses, "conses");
  DEFSYM (Qsymbols, "symbols");
  DEFSYM (Qstrings, "strings");
  DEFSYM (Qstring_bytes, "string-bytes");
  DEFSYM (Qvectors, "vectors");
  DEFSYM (Qvector_slots, "vector-slots");
  DEFSYM (Qfloats, "floats");
  DEFSYM (Qintervals, "intervals");
  DEFSYM (Qbuffers, "buffers");
  DEFSYM (QAutomatic_GC, "Automatic GC");
  DEFSYM (Qinhibit_quit, "inhibit-quit");
  DEFSYM (Qsymbols_with_pos_enabled, "symbols-with-pos-enabled");
  DEFSYM (Qwatchers, "watchers");
  DEFSYM (Qgc_cons_threshold, "gc-cons-threshold");
  DEFSYM (Qgc_cons_percentage, "gc-cons-percentage");

  watch_variable (Qgc_cons_threshold, &Swatch_gc_cons_threshold);
  watch_variable (Qgc_cons_percentage, &Swatch_gc_cons_percentage);

  defsubr (&Sgarbage_collect);
  defsubr (&Sgarbage_collect_maybe);
  defsubr (&Smemory_info);
  defsubr (&Smemory_use_counts);

  pdumper_do_now_and_after_load_impl (init_alloc_gc);
}
