// Pure storage: constants copied while the initial Lisp world is built.  The
// collector never traces, sweeps or frees them, and the mutating primitives
// refuse to change them.  Object records (and whatever is still written
// after it is placed) fill the area from the bottom, raw bytes (string
// contents, limbs) from the top.  A raw byte never changes once written:
// a new string shares the bytes of any run there that equals its own.

#include "lisp_objects/alloc.h"
#include "lisp_library/hash_table.h"
#include "redisplay_output/messages.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include <unistd.h>

alignas (8) unsigned char pure[PURESIZE];

// The area being filled: the static one, or an overflow area after it ran
// out.
static unsigned char *purebeg = pure;
static ptrdiff_t pure_size = PURESIZE;

ptrdiff_t pure_bytes_used_lisp, pure_bytes_used_non_lisp;
intmax_t pure_bytes_used_before_overflow;
pinned_object *pinned_objects;

// Only the static area counts: overflow areas cannot be told from the heap.
bool
PURE_P (const void *ptr)
{
  return in_static_pure_storage (ptr);
}

void
init_pure_storage (void)
{
  purebeg = pure;
  pure_size = PURESIZE;
}

// Continue in a fresh area once the current one cannot hold SIZE more bytes.
static void
pure_storage_overflow (size_t size)
{
  // Overflow areas are small so that malloc does not map them far away;
  // a single larger request gets an area of its own size.
  constexpr ptrdiff_t OVERFLOW_AREA = 10000;
  if (pure_bytes_used_before_overflow == 0)
    fprintf (stderr, "Pure Lisp storage overflowed\n");
  ptrdiff_t area = std::max<ptrdiff_t> (OVERFLOW_AREA, size + 8);
  pure_bytes_used_before_overflow += pure_bytes_used_lisp + pure_bytes_used_non_lisp;
  purebeg = static_cast<unsigned char *> (xzalloc (area));
  pure_size = area;
  pure_bytes_used_lisp = pure_bytes_used_non_lisp = 0;
  // Objects in an overflow area would be taken for heap objects and swept.
  garbage_collection_inhibited++;
}

// The area fills page by page from both ends, and a first touch of each
// page is a fault, costly on a virtual machine: as each end passes the
// pages made present, a stretch further on is made present in one call.
// The static area's pages below PURE_PRESENT_LOW, and from
// PURE_PRESENT_HIGH up, are present or were asked to be (zero until the
// first allocation).
constexpr uintptr_t PURE_PRESENT_AHEAD = uintptr_t (128) << 10;
static uintptr_t pure_present_low, pure_present_high;

static void
make_pure_present (void)
{
  if (purebeg != pure)
    return;   // an overflow area, cleared (and so touched) when made
  uintptr_t beg = reinterpret_cast<uintptr_t> (pure), top = beg + PURESIZE;
  uintptr_t low_used = beg + pure_bytes_used_lisp, high_used = top - pure_bytes_used_non_lisp;
  if (pure_present_low != 0 && low_used <= pure_present_low && high_used >= pure_present_high)
    return;
  uintptr_t page = uintptr_t (sysconf (_SC_PAGESIZE));
  if (pure_present_low == 0)
    {
      pure_present_low = beg & ~(page - 1);
      pure_present_high = (top + page - 1) & ~(page - 1);
    }
  if (low_used > pure_present_low)
    {
      uintptr_t to = std::min ((low_used + PURE_PRESENT_AHEAD + page - 1) & ~(page - 1),
                               high_used & ~(page - 1));
      make_pages_present (pure_present_low, to);
      pure_present_low = std::max (to, low_used);
    }
  if (high_used < pure_present_high)
    {
      uintptr_t from = std::max ((high_used - PURE_PRESENT_AHEAD) & ~(page - 1),
                                 (low_used + page - 1) & ~(page - 1));
      make_pages_present (from, pure_present_high);
      pure_present_high = std::min (from, high_used);
    }
}

// SIZE bytes: for a Lisp record when TYPE is a tag (>= 0), 8-aligned from
// the bottom; raw bytes aligned to -TYPE from the top otherwise.
void *
pure_alloc (size_t size, int type)
{
  for (;;)
    {
      ptrdiff_t size_s = size;
      if (type >= 0)
        {
          ptrdiff_t off = (pure_bytes_used_lisp + 7) & ~ptrdiff_t (7);
          if (off + size_s + pure_bytes_used_non_lisp <= pure_size)
            {
              pure_bytes_used_lisp = off + size_s;
              pure_bytes_used = pure_bytes_used_lisp + pure_bytes_used_non_lisp;
              make_pure_present ();
              return purebeg + off;
            }
        }
      else
        {
          ptrdiff_t align = -type;
          unsigned char *cand = purebeg + pure_size - (pure_bytes_used_non_lisp + size_s);
          ptrdiff_t adjust = reinterpret_cast<uintptr_t> (cand) & (align - 1);
          if (pure_bytes_used_lisp + pure_bytes_used_non_lisp + size_s + adjust <= pure_size)
            {
              pure_bytes_used_non_lisp += size_s + adjust;
              pure_bytes_used = pure_bytes_used_lisp + pure_bytes_used_non_lisp;
              make_pure_present ();
              return cand - adjust;
            }
        }
      pure_storage_overflow (size);
    }
}

void
check_pure_size (void)
{
  if (pure_bytes_used_before_overflow)
    fprintf (stderr, "tolva:0:Pure Lisp storage overflow (approx. %jd bytes needed)\n",
             intmax_t (pure_bytes_used_before_overflow + pure_bytes_used));
}

// ---- Finding string data already in the raw part ----

// A filter over the raw part: for each NUL there, one bit for each of the
// runs of 1 to 4 bytes before it.  A string whose last bytes (4 of them,
// or all when fewer) with the NUL after them make none of these runs is
// found nowhere, which spares most strings a scan of the whole part.
constexpr int TAIL_FILTER_BITS = 1 << 15;
constexpr int TAIL_MAX = 4;
static uint64_t tail_filter[TAIL_FILTER_BITS / 64];
// The area the filter describes, and the lowest byte of its raw part that
// the filter has seen (the raw part grows down from the top).
static unsigned char *tail_filter_area;
static unsigned char *tail_filter_low;

// The filter bit of the LEN (1 to TAIL_MAX) bytes at P.
static unsigned
tail_filter_bit (const unsigned char *p, int len)
{
  uint32_t v = len;
  for (int i = 0; i < len; i++)
    v = (v << 8) | p[i];
  // A multiplicative hash; the length tells apart runs that differ only in
  // leading zero bytes.
  return ((v * 0x9E3779B1u) ^ (uint32_t (len) << 24)) * 0x85EBCA6Bu >> 17;
}

// Bring the filter up to date with the raw part from LOW to the top: the
// NULs new since the last time, and those whose runs now reach down into
// the new bytes.
static void
update_tail_filter (unsigned char *low)
{
  unsigned char *top = purebeg + pure_size;
  if (tail_filter_area != purebeg || low > tail_filter_low)
    {
      memset (tail_filter, 0, sizeof tail_filter);
      tail_filter_area = purebeg;
      tail_filter_low = top;
    }
  unsigned char *stop = std::min (tail_filter_low + TAIL_MAX, top);
  for (unsigned char *q = low; q < stop; q++)
    if (*q == 0)
      for (int len = 1; len <= TAIL_MAX && q - len >= low; len++)
        {
          unsigned bit = tail_filter_bit (q - len, len);
          tail_filter[bit / 64] |= uint64_t (1) << (bit % 64);
        }
  tail_filter_low = low;
}

// Bytes already in the raw part that equal the NBYTES at DATA followed by a
// NUL, the first such run from the bottom of the raw part; null when there
// are none.  Past the filter, a long string is found with the
// Boyer-Moore-Horspool method.
static unsigned char *
find_string_data_in_pure (const unsigned char *data, ptrdiff_t nbytes)
{
  if (pure_bytes_used_non_lisp <= nbytes)
    return nullptr;

  unsigned char *non_lisp_beg = purebeg + pure_size - pure_bytes_used_non_lisp;
  if (nbytes > 0)
    {
      update_tail_filter (non_lisp_beg);
      int len = int (std::min<ptrdiff_t> (nbytes, TAIL_MAX));
      unsigned bit = tail_filter_bit (data + nbytes - len, len);
      if (!(tail_filter[bit / 64] & (uint64_t (1) << (bit % 64))))
        return nullptr;
    }

  // A short string lets the method below skip only a few bytes at a time:
  // trying each NUL of the area, which the C library finds many bytes at a
  // time, is faster.  Both find the first match from the bottom.
  constexpr ptrdiff_t SHORT_STRING_BYTES = 16;
  if (nbytes < SHORT_STRING_BYTES)
    {
      unsigned char *end = purebeg + pure_size;
      for (unsigned char *q = non_lisp_beg + nbytes; q < end; q++)
        {
          q = static_cast<unsigned char *> (memchr (q, 0, end - q));
          if (!q)
            return nullptr;
          if (memcmp (q - nbytes, data, nbytes) == 0)
            return q - nbytes;
        }
      return nullptr;
    }

  ptrdiff_t bm_skip[256];
  for (ptrdiff_t &s : bm_skip)
    s = nbytes + 1;
  for (ptrdiff_t i = 0; i < nbytes; i++)
    bm_skip[data[i]] = nbytes - i;
  // A NUL at the candidate end jumps past every position, which ends the
  // scan loop with the match position recoverable.
  ptrdiff_t last_char_skip = bm_skip[0];
  ptrdiff_t infinity = pure_bytes_used_non_lisp + 1;
  bm_skip[0] = infinity;

  const unsigned char *p = non_lisp_beg + nbytes;   // candidate end, the NUL
  ptrdiff_t start_max = pure_bytes_used_non_lisp - (nbytes + 1);
  ptrdiff_t start = 0;
  do
    {
      do
        start += bm_skip[p[start]];
      while (start <= start_max);
      if (start < infinity)
        return nullptr;
      start -= infinity;
      if (memcmp (data, non_lisp_beg + start, nbytes) == 0)
        return non_lisp_beg + start;
      start += last_char_skip;
    }
  while (start <= start_max);
  return nullptr;
}

lisp_value
make_pure_string (const char *data, ptrdiff_t nchars, ptrdiff_t nbytes, bool multibyte)
{
  auto *s = static_cast<lisp_string *> (pure_alloc (sizeof (lisp_string), Lisp_String));
  auto *bytes = reinterpret_cast<const unsigned char *> (data);
  s->data = find_string_data_in_pure (bytes, nbytes);
  if (!s->data)
    {
      s->data = static_cast<unsigned char *> (pure_alloc (nbytes + 1, -1));
      memcpy (s->data, bytes, nbytes);
      s->data[nbytes] = 0;
    }
  s->nchars = nchars;
  s->nbytes = multibyte ? nbytes : -1;
  s->props = nullptr;
  return make_lisp_string (s);
}

// A pure string whose bytes are the program literal DATA itself.
lisp_value
make_pure_c_string (const char *data, ptrdiff_t nchars)
{
  auto *s = static_cast<lisp_string *> (pure_alloc (sizeof (lisp_string), Lisp_String));
  s->nchars = nchars;
  s->nbytes = -2;
  s->data = reinterpret_cast<unsigned char *> (const_cast<char *> (data));
  s->props = nullptr;
  return make_lisp_string (s);
}

lisp_value
pure_cons (lisp_value car, lisp_value cdr)
{
  auto *c = static_cast<lisp_cons *> (pure_alloc (sizeof (lisp_cons), Lisp_Cons));
  c->car = c->cdr = Qnil;
  lisp_value val = make_lisp_ptr (c, Lisp_Cons);
  c->car = purecopy (car);
  c->cdr = purecopy (cdr);
  return val;
}

lisp_value
pure_list (ptrdiff_t count, ...)
{
  lisp_value val = Qnil;
  lisp_cons *last = nullptr;
  va_list ap;
  va_start (ap, count);
  for (ptrdiff_t i = 0; i < count; i++)
    {
      auto *c = static_cast<lisp_cons *> (pure_alloc (sizeof (lisp_cons), Lisp_Cons));
      c->car = purecopy (va_arg (ap, lisp_value));
      c->cdr = Qnil;
      lisp_value cell = make_lisp_ptr (c, Lisp_Cons);
      if (last)
        last->cdr = cell;
      else
        val = cell;
      last = c;
    }
  va_end (ap);
  return val;
}

static void
pin_object (lisp_value obj)
{
  auto *p = static_cast<pinned_object *> (xmalloc (sizeof (pinned_object)));
  p->object = obj;
  p->next = pinned_objects;
  pinned_objects = p;
}

static lisp_value
purecopy_bignum (lisp_value obj)
{
  mpz_srcptr n = XBIGNUM (obj)->value;
  size_t nlimbs = mpz_size (n);
  auto *limbs = static_cast<mp_limb_t *> (pure_alloc (nlimbs * sizeof (mp_limb_t),
                                                       -int (alignof (mp_limb_t))));
  memcpy (limbs, mpz_limbs_read (n), nlimbs * sizeof (mp_limb_t));
  auto *b = static_cast<lisp_bignum *> (pure_alloc (sizeof (lisp_bignum), Lisp_Vectorlike));
  b->header.size = pseudovector_header (PVEC_BIGNUM, 0, 2);
  mp_size_t signed_size = mpz_sgn (n) < 0 ? -mp_size_t (nlimbs) : mp_size_t (nlimbs);
  mpz_roinit_n (b->value, limbs, signed_size);
  return make_lisp_vectorlike (b);
}

// ---- Copying into pure storage ----

// One step of a copy: fill SLOT with the pure copy of OBJ; or, with SLOT
// null, finish the copy OBJ once all of its parts are filled.
struct pending_copy
{
  lisp_value *slot;
  lisp_value obj;
};

// The objects already copied in one walk and their copies, in an
// open-addressed table: a walk copies many small objects, and a node
// allocated for each entry cost more than the copying.  Only objects that
// were copied are entered, never nil, which marks a free slot.
class copied_objects
{
public:
  copied_objects () : slots_ (INITIAL_SLOTS, { Qnil, Qnil }) {}

  // The copy of OBJ, or nil when it has none yet.
  lisp_value
  find (lisp_value obj) const
  {
    for (size_t i = slot_of (obj);; i = (i + 1) & (slots_.size () - 1))
      if (slots_[i].first == obj || NILP (slots_[i].first))
        return slots_[i].second;
  }

  void
  insert (lisp_value obj, lisp_value copy)
  {
    eassert (!NILP (obj));
    // At most half full, so that a search soon meets a free slot.
    if (2 * (count_ + 1) > slots_.size ())
      {
        std::vector<std::pair<lisp_value, lisp_value>> old (2 * slots_.size (), { Qnil, Qnil });
        old.swap (slots_);
        count_ = 0;
        for (auto &e : old)
          if (!NILP (e.first))
            insert (e.first, e.second);
      }
    size_t i = slot_of (obj);
    while (!NILP (slots_[i].first) && slots_[i].first != obj)
      i = (i + 1) & (slots_.size () - 1);
    if (NILP (slots_[i].first))
      {
        slots_[i] = { obj, copy };
        count_++;
      }
  }

private:
  static constexpr size_t INITIAL_SLOTS = 64;   // a power of two

  size_t
  slot_of (lisp_value obj) const
  {
    return ((reinterpret_cast<uintptr_t> (obj) >> 3) * 0x9E3779B97F4A7C15u >> 32)
           & (slots_.size () - 1);
  }

  std::vector<std::pair<lisp_value, lisp_value>> slots_;
  size_t count_ = 0;
};

// The state of one `purecopy' walk.
struct purecopy_walk
{
  std::vector<pending_copy> todo;
  // The objects already copied in this walk and their copies.
  copied_objects seen;
  // The hash-consing table ("purify-flag" when it is a table), or nil.
  lisp_value consing;
};

// The pure copy of the hash table OBJ, made for pure copying and not weak:
// the record and its arrays, with the keys and values left on W's list.
static lisp_value
purecopy_hash_table (lisp_value obj, purecopy_walk &w)
{
  hash_table *h = XHASH_TABLE (obj);
  eassert (h->purecopy && h->weakness == Weak_None);
  auto *c = static_cast<hash_table *> (pure_alloc (sizeof *h, Lisp_Vectorlike));
  memcpy (c, h, sizeof *h);
  c->header.size &= ~ARRAY_MARK_FLAG;
  c->mutable_ = false;
  c->weak_chain = nullptr;
  lisp_value copy = make_lisp_hash_table (c);
  // Once the keys are copied the stored hashes are recomputed: an `eq'
  // hash follows the address, an `equal' one the text properties.
  w.todo.push_back ({ nullptr, copy });
  ptrdiff_t size = h->capacity;
  if (size > 0)
    {
      ptrdiff_t nbuckets = hash_table_index_size (h);
      // The arrays change after they are copied (the pairs get the copies of
      // the keys and values, the rest is rehashed), so they go with the
      // records: the raw part must hold only settled bytes, since a later
      // string may take its bytes from any run of them.
      auto copied = [] (const void *from, size_t nbytes) {
        void *to = pure_alloc (nbytes, Lisp_Vectorlike);
        memcpy (to, from, nbytes);
        return to;
      };
      c->entry_hash = static_cast<uint32_t *> (copied (h->entry_hash, size * sizeof (uint32_t)));
      c->entry_next = static_cast<int32_t *> (copied (h->entry_next, size * sizeof (int32_t)));
      c->entry_pairs = static_cast<lisp_value *> (copied (h->entry_pairs,
                                                          2 * size * sizeof (lisp_value)));
      c->bucket_heads = static_cast<int32_t *> (copied (h->bucket_heads,
                                                        nbuckets * sizeof (int32_t)));
      for (ptrdiff_t i = size - 1; i >= 0; i--)
        if (!hash_unused_entry_key_p (HASH_KEY (h, i)))
          {
            w.todo.push_back ({ &c->entry_pairs[2 * i + 1], HASH_VALUE (h, i) });
            w.todo.push_back ({ &c->entry_pairs[2 * i], HASH_KEY (h, i) });
          }
    }
  return copy;
}

// The pure copy of OBJ alone; the copies of its parts are left on W's
// list, after the step that finishes the copy itself.
static lisp_value
purecopy_1 (lisp_value obj, purecopy_walk &w)
{
  if (FIXNUMP (obj))
    return obj;
  if (BARE_SYMBOL_P (obj))
    {
      lisp_symbol *sym = XBARE_SYMBOL (obj);
      bool builtin = lispsym <= sym && sym < lispsym + NSYMBOLS;
      // A symbol referenced from pure data must survive every collection.
      if (!builtin && !sym->pinned)
        {
          sym->pinned = true;
          symbol_block_pinned = symbol_block;
        }
      return obj;
    }
  if (symbols_with_pos_enabled && SYMBOL_WITH_POS_P (obj))
    return obj;
  if (PURE_P (XUNTAG (obj, XTYPE (obj))) || SUBRP (obj))
    return obj;

  lisp_value known = w.seen.find (obj);
  if (!NILP (known))
    return known;

  if (STRINGP (obj) && XSTRING (obj)->props)
    // Intervals cannot live in pure storage.
    message_with_string ("Dropping text-properties while making string `%s' pure", obj, true);

  if (!NILP (w.consing))
    {
      hash_table *t = XHASH_TABLE (w.consing);
      ptrdiff_t i = hash_lookup (t, obj);
      if (i >= 0)
        return HASH_VALUE (t, i);
    }

  if (CONSP (obj))
    {
      auto *c = static_cast<lisp_cons *> (pure_alloc (sizeof (lisp_cons), Lisp_Cons));
      c->car = c->cdr = Qnil;
      lisp_value copy = make_lisp_ptr (c, Lisp_Cons);
      w.todo.push_back ({ nullptr, copy });
      w.todo.push_back ({ &c->cdr, XCDR (obj) });
      w.todo.push_back ({ &c->car, XCAR (obj) });
      return copy;
    }
  if (FLOATP (obj))
    {
      auto *f = static_cast<lisp_float *> (pure_alloc (sizeof (lisp_float), Lisp_Float));
      f->u.data = XFLOAT_DATA (obj);
      lisp_value copy = make_lisp_ptr (f, Lisp_Float);
      w.todo.push_back ({ nullptr, copy });
      return copy;
    }
  if (STRINGP (obj))
    {
      lisp_value copy = make_pure_string (SSDATA (obj), SCHARS (obj), SBYTES (obj),
                                          STRING_MULTIBYTE (obj));
      w.todo.push_back ({ nullptr, copy });
      return copy;
    }
  if (BIGNUMP (obj))
    {
      lisp_value copy = purecopy_bignum (obj);
      w.todo.push_back ({ nullptr, copy });
      return copy;
    }
  if (HASH_TABLE_P (obj))
    {
      hash_table *h = XHASH_TABLE (obj);
      if (h->purecopy && h->weakness == Weak_None)
        return purecopy_hash_table (obj, w);
      // Kept on the heap, alive for good, and never hash-consed.
      pin_object (obj);
      return obj;
    }
  if (VECTORP (obj) || RECORDP (obj) || CLOSUREP (obj))
    {
      vectorlike_header *h = XVECTORLIKE (obj);
      int64_t nbytes = vectorlike_nbytes (h);
      auto *v = static_cast<lisp_vector *> (pure_alloc (nbytes, Lisp_Vectorlike));
      memcpy (v, h, nbytes);
      v->header.size &= ~ARRAY_MARK_FLAG;
      lisp_value copy = make_lisp_vectorlike (v);
      w.todo.push_back ({ nullptr, copy });
      int64_t size = ASIZE (obj);
      bool code_done = false;
      if (CLOSUREP (obj) && size > CLOSURE_CODE && STRINGP (AREF (obj, CLOSURE_CODE))
          && !STRING_MULTIBYTE (AREF (obj, CLOSURE_CODE)))
        {
          // The byte-code machine keeps pointers into the code.
          lisp_value code = AREF (obj, CLOSURE_CODE);
          if (!PURE_P (XSTRING (code)))
            code = make_pure_string (SSDATA (code), SCHARS (code), SBYTES (code), false);
          pin_string (code);
          v->contents[CLOSURE_CODE] = code;
          code_done = true;
        }
      for (int64_t i = size - 1; i >= 0; i--)
        if (!(code_done && i == CLOSURE_CODE))
          w.todo.push_back ({ &v->contents[i], AREF (obj, i) });
      return copy;
    }
  lisp_value args[] = { build_string ("Don't know how to purify: %S"), obj };
  xsignal1 (Qerror, Fformat (2, args));
}

// COPY is complete: rehash it when it is a table, and enter it into the
// hash-consing table of W.
static void
finish_pure_copy (lisp_value copy, purecopy_walk &w)
{
  if (HASH_TABLE_P (copy) && NILP (XHASH_TABLE (copy)->test->user_hash_function))
    hash_table_rehash_in_place (XHASH_TABLE (copy));
  if (!NILP (w.consing))
    Fputhash (copy, copy, w.consing);
}

lisp_value
purecopy (lisp_value obj)
{
  // Walked with an explicit stack: lists and trees may be arbitrarily deep.
  // An object met twice is copied once, so that shared parts stay shared
  // and a circular structure ends.
  lisp_value result = Qnil;
  purecopy_walk w;
  w.consing = HASH_TABLE_P (Vpurify_flag) ? Vpurify_flag : Qnil;
  w.todo.reserve (64);
  w.todo.push_back ({ &result, obj });
  while (!w.todo.empty ())
    {
      pending_copy next = w.todo.back ();
      w.todo.pop_back ();
      if (!next.slot)
        {
          finish_pure_copy (next.obj, w);
          continue;
        }
      lisp_value copy = purecopy_1 (next.obj, w);
      if (copy != next.obj)
        w.seen.insert (next.obj, copy);
      *next.slot = copy;
    }
  return result;
}

DEFUN ("purecopy", Fpurecopy, Spurecopy, 1, 1, 0,
       doc: /* Make a copy of object OBJ in pure storage.
Recursively copies contents of vectors and cons cells.
Does not copy symbols.  Copies strings without text properties.  */)
  (lisp_value obj)
{
  if (NILP (Vpurify_flag))
    return obj;
  if (MARKERP (obj) || OVERLAYP (obj) || BARE_SYMBOL_P (obj)
      || (symbols_with_pos_enabled && SYMBOL_WITH_POS_P (obj)))
    return obj;
  return purecopy (obj);
}
