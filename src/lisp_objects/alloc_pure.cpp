// Pure storage: constants copied while the initial Lisp world is built.  The
// collector never traces, sweeps or frees them, and the mutating primitives
// refuse to change them.  Object records fill the area from the bottom, raw
// bytes (string contents, limbs) from the top.

#include "lisp_objects/alloc.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <vector>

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
  return reinterpret_cast<uintptr_t> (ptr) - reinterpret_cast<uintptr_t> (pure)
         < uintptr_t (PURESIZE);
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

// Bytes already in the raw part that equal the NBYTES at DATA followed by a
// NUL, found with the Boyer-Moore-Horspool method; null when there are none.
static unsigned char *
find_string_data_in_pure (const unsigned char *data, ptrdiff_t nbytes)
{
  if (pure_bytes_used_non_lisp <= nbytes)
    return nullptr;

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

  unsigned char *non_lisp_beg = purebeg + pure_size - pure_bytes_used_non_lisp;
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

// A slot of a pure copy still to be filled with the copy of OBJ.
struct pending_copy
{
  lisp_value *slot;
  lisp_value obj;
};

// The pure copy of OBJ alone; the copies of its parts are left on TODO.
// SEEN maps the objects already copied in this walk to their copies.
static lisp_value
purecopy_1 (lisp_value obj, std::vector<pending_copy> &todo,
            const std::unordered_map<lisp_value, lisp_value> &seen)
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

  auto known = seen.find (obj);
  if (known != seen.end ())
    return known->second;

  if (CONSP (obj))
    {
      auto *c = static_cast<lisp_cons *> (pure_alloc (sizeof (lisp_cons), Lisp_Cons));
      c->car = c->cdr = Qnil;
      lisp_value copy = make_lisp_ptr (c, Lisp_Cons);
      todo.push_back ({ &c->cdr, XCDR (obj) });
      todo.push_back ({ &c->car, XCAR (obj) });
      return copy;
    }
  if (FLOATP (obj))
    {
      auto *f = static_cast<lisp_float *> (pure_alloc (sizeof (lisp_float), Lisp_Float));
      f->u.data = XFLOAT_DATA (obj);
      return make_lisp_ptr (f, Lisp_Float);
    }
  if (STRINGP (obj))
    // Text properties are not copied: intervals cannot live in pure storage.
    return make_pure_string (SSDATA (obj), SCHARS (obj), SBYTES (obj),
                             STRING_MULTIBYTE (obj));
  if (BIGNUMP (obj))
    return purecopy_bignum (obj);
  if (HASH_TABLE_P (obj))
    {
      // Kept on the heap, alive for good.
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
          todo.push_back ({ &v->contents[i], AREF (obj, i) });
      return copy;
    }
  signal_error ("Don't know how to purify", obj);
}

lisp_value
purecopy (lisp_value obj)
{
  // Walked with an explicit stack: lists and trees may be arbitrarily deep.
  // An object met twice is copied once, so that shared parts stay shared
  // and a circular structure ends.
  lisp_value result = Qnil;
  std::vector<pending_copy> todo;
  std::unordered_map<lisp_value, lisp_value> seen;
  todo.push_back ({ &result, obj });
  while (!todo.empty ())
    {
      pending_copy next = todo.back ();
      todo.pop_back ();
      lisp_value copy = purecopy_1 (next.obj, todo, seen);
      if (copy != next.obj)
        seen.emplace (next.obj, copy);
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
