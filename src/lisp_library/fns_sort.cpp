// Sorting: a stable, adaptive merge sort over natural runs (binary
// insertion up to a minimum run length, galloping merges, pending runs
// merged by their powers), and the list merge functions.
//
// The predicate is Lisp and may exit non-locally at any comparison.  The
// elements a merge holds outside the sequence are written back by the
// merge's guard as the exit unwinds through it, so the sequence always
// holds each of its elements exactly once.  Memory the collector must see
// (keys, a large merge area) lives in Lisp vectors referenced from this
// frame; nothing here calls back from a C library.

#include "lisp_library/fns.h"

#include <algorithm>

namespace {

constexpr int MIN_GALLOP = 7;
constexpr int MERGE_TEMP_SIZE = 256;
constexpr int MAX_PENDING = 64;

// Keys and, when a key function is in use, the values moved with them.
struct slots
{
  lisp_value *k;
  lisp_value *v;   // null without a key function
};

inline void
move_slots (slots d, ptrdiff_t di, slots s, ptrdiff_t si, ptrdiff_t n)
{
  memmove (d.k + di, s.k + si, n * sizeof (lisp_value));
  if (d.v)
    memmove (d.v + di, s.v + si, n * sizeof (lisp_value));
}

inline void
put_slot (slots d, ptrdiff_t di, slots s, ptrdiff_t si)
{
  d.k[di] = s.k[si];
  if (d.v)
    d.v[di] = s.v[si];
}

struct pending_run
{
  ptrdiff_t start, len;
  int power;
};

class merge_state
{
public:
  merge_state (lisp_value predicate, lisp_value *keys, lisp_value *values, ptrdiff_t n)
    : predicate_ (predicate), seq_ { keys, values }, n_ (n)
  {
  }

  // Use TEMP (MERGE_TEMP_SIZE values, on the native stack) for merging,
  // starting at FROM with room for CAP elements.
  void set_area (lisp_value *temp, ptrdiff_t cap)
  {
    area_ = temp;
    cap_ = cap;
  }

  void sort ();

private:
  bool less (lisp_value a, lisp_value b)
  {
    if (NILP (predicate_))
      {
        if (FIXNUMP (a) && FIXNUMP (b))
          return XFIXNUM (a) < XFIXNUM (b);
        return value_cmp (a, b, 200) < 0;
      }
    return !NILP (call2 (predicate_, a, b));
  }

  slots area () { return { area_, seq_.v ? area_ + cap_ : nullptr }; }
  void ensure_area (ptrdiff_t need);
  ptrdiff_t count_run (ptrdiff_t lo, ptrdiff_t hi);
  void binary_insertion (ptrdiff_t lo, ptrdiff_t hi, ptrdiff_t start);
  ptrdiff_t gallop_left (lisp_value key, const lisp_value *a, ptrdiff_t n, ptrdiff_t hint);
  ptrdiff_t gallop_right (lisp_value key, const lisp_value *a, ptrdiff_t n, ptrdiff_t hint);
  void merge_lo (ptrdiff_t ssa, ptrdiff_t na, ptrdiff_t ssb, ptrdiff_t nb);
  void merge_hi (ptrdiff_t ssa, ptrdiff_t na, ptrdiff_t ssb, ptrdiff_t nb);
  void merge_at (int i);
  static int power (ptrdiff_t s1, ptrdiff_t n1, ptrdiff_t n2, ptrdiff_t n);

  lisp_value predicate_;
  slots seq_;
  ptrdiff_t n_;
  int min_gallop_ = MIN_GALLOP;
  lisp_value *area_ = nullptr;
  ptrdiff_t cap_ = 0;
  lisp_value area_vector_ = Qnil;   // keeps a grown merge area alive
  pending_run pending_[MAX_PENDING];
  int npending_ = 0;
};

// Writes back, on a non-local exit, the elements a merge holds in the
// merge area: COUNT of them from SRC, into the holes that start at DST.
class relocation
{
public:
  relocation (slots seq, slots src, ptrdiff_t &src_pos, ptrdiff_t &dst, ptrdiff_t &count)
    : seq_ (seq), src_ (src), src_pos_ (src_pos), dst_ (dst), count_ (count)
  {
  }
  ~relocation ()
  {
    if (armed_ && count_ > 0)
      move_slots (seq_, dst_, src_, src_pos_, count_);
  }
  void disarm () { armed_ = false; }

private:
  slots seq_, src_;
  ptrdiff_t &src_pos_, &dst_, &count_;
  bool armed_ = true;
};

void
merge_state::ensure_area (ptrdiff_t need)
{
  if (need <= cap_)
    return;
  ptrdiff_t words = seq_.v ? 2 * need : need;
  area_vector_ = make_vector (words, Qnil);
  area_ = XVECTOR (area_vector_)->contents;
  cap_ = need;
}

// Length of the natural run at LO (before HI); a strictly descending run
// is reversed in place.
ptrdiff_t
merge_state::count_run (ptrdiff_t lo, ptrdiff_t hi)
{
  ptrdiff_t i = lo + 1;
  if (i == hi)
    return 1;
  lisp_value *k = seq_.k;
  if (less (k[i], k[lo]))
    {
      for (i++; i < hi && less (k[i], k[i - 1]); i++)
        ;
      std::reverse (k + lo, k + i);
      if (seq_.v)
        std::reverse (seq_.v + lo, seq_.v + i);
    }
  else
    for (i++; i < hi && !less (k[i], k[i - 1]); i++)
      ;
  return i - lo;
}

// Sort [LO, HI) of which [LO, START) is already sorted.
void
merge_state::binary_insertion (ptrdiff_t lo, ptrdiff_t hi, ptrdiff_t start)
{
  lisp_value *k = seq_.k, *v = seq_.v;
  for (ptrdiff_t i = start; i < hi; i++)
    {
      lisp_value pivot = k[i];
      ptrdiff_t l = lo, r = i;
      while (l < r)
        {
          ptrdiff_t m = l + ((r - l) >> 1);
          if (less (pivot, k[m]))
            r = m;
          else
            l = m + 1;
        }
      // No comparison from here on: the shift cannot be interrupted.
      memmove (k + l + 1, k + l, (i - l) * sizeof (lisp_value));
      k[l] = pivot;
      if (v)
        {
          lisp_value pv = v[i];
          memmove (v + l + 1, v + l, (i - l) * sizeof (lisp_value));
          v[l] = pv;
        }
    }
}

// The position of KEY in the sorted A[0..N), before any equal elements,
// searching out from HINT.
ptrdiff_t
merge_state::gallop_left (lisp_value key, const lisp_value *a, ptrdiff_t n, ptrdiff_t hint)
{
  ptrdiff_t ofs = 1, lastofs = 0;
  if (less (a[hint], key))
    {
      ptrdiff_t maxofs = n - hint;
      while (ofs < maxofs && less (a[hint + ofs], key))
        {
          lastofs = ofs;
          ofs = (ofs << 1) + 1;
        }
      ofs = std::min (ofs, maxofs);
      lastofs += hint;
      ofs += hint;
    }
  else
    {
      ptrdiff_t maxofs = hint + 1;
      while (ofs < maxofs && !less (a[hint - ofs], key))
        {
          lastofs = ofs;
          ofs = (ofs << 1) + 1;
        }
      ofs = std::min (ofs, maxofs);
      ptrdiff_t t = lastofs;
      lastofs = hint - ofs;
      ofs = hint - t;
    }
  // Now A[LASTOFS] < KEY <= A[OFS].
  lastofs++;
  while (lastofs < ofs)
    {
      ptrdiff_t m = lastofs + ((ofs - lastofs) >> 1);
      if (less (a[m], key))
        lastofs = m + 1;
      else
        ofs = m;
    }
  return ofs;
}

// The position of KEY in the sorted A[0..N), after any equal elements.
ptrdiff_t
merge_state::gallop_right (lisp_value key, const lisp_value *a, ptrdiff_t n, ptrdiff_t hint)
{
  ptrdiff_t ofs = 1, lastofs = 0;
  if (less (key, a[hint]))
    {
      ptrdiff_t maxofs = hint + 1;
      while (ofs < maxofs && less (key, a[hint - ofs]))
        {
          lastofs = ofs;
          ofs = (ofs << 1) + 1;
        }
      ofs = std::min (ofs, maxofs);
      ptrdiff_t t = lastofs;
      lastofs = hint - ofs;
      ofs = hint - t;
    }
  else
    {
      ptrdiff_t maxofs = n - hint;
      while (ofs < maxofs && !less (key, a[hint + ofs]))
        {
          lastofs = ofs;
          ofs = (ofs << 1) + 1;
        }
      ofs = std::min (ofs, maxofs);
      lastofs += hint;
      ofs += hint;
    }
  // Now A[LASTOFS] <= KEY < A[OFS].
  lastofs++;
  while (lastofs < ofs)
    {
      ptrdiff_t m = lastofs + ((ofs - lastofs) >> 1);
      if (less (key, a[m]))
        ofs = m;
      else
        lastofs = m + 1;
    }
  return ofs;
}

// Merge the adjacent runs A = [SSA, SSA+NA) and B = [SSB, SSB+NB), with
// NA <= NB, from the low end: A goes to the merge area.  B[0] belongs
// before A[0] and A's last element after all of B.
void
merge_state::merge_lo (ptrdiff_t ssa, ptrdiff_t na, ptrdiff_t ssb, ptrdiff_t nb)
{
  ensure_area (na);
  slots ar = area (), sq = seq_;
  move_slots (ar, 0, sq, ssa, na);
  ptrdiff_t dest = ssa, pa = 0, pb = ssb;
  // The holes at DEST always number NA, the elements held from PA on.
  relocation guard (sq, ar, pa, dest, na);

  put_slot (sq, dest++, sq, pb++);
  if (--nb == 0)
    goto succeed;
  if (na == 1)
    goto copy_b;

  for (int min_gallop = min_gallop_;;)
    {
      ptrdiff_t acount = 0, bcount = 0;
      for (;;)
        {
          if (less (sq.k[pb], ar.k[pa]))
            {
              put_slot (sq, dest++, sq, pb++);
              bcount++;
              acount = 0;
              if (--nb == 0)
                goto succeed;
              if (bcount >= min_gallop)
                break;
            }
          else
            {
              put_slot (sq, dest++, ar, pa++);
              acount++;
              bcount = 0;
              if (--na == 1)
                goto copy_b;
              if (acount >= min_gallop)
                break;
            }
        }

      min_gallop++;
      do
        {
          min_gallop -= min_gallop > 1;
          min_gallop_ = min_gallop;
          ptrdiff_t k = gallop_right (sq.k[pb], ar.k + pa, na, 0);
          acount = k;
          if (k)
            {
              move_slots (sq, dest, ar, pa, k);
              dest += k;
              pa += k;
              na -= k;
              if (na == 1)
                goto copy_b;
              if (na == 0)
                goto succeed;
            }
          put_slot (sq, dest++, sq, pb++);
          if (--nb == 0)
            goto succeed;

          k = gallop_left (ar.k[pa], sq.k + pb, nb, 0);
          bcount = k;
          if (k)
            {
              move_slots (sq, dest, sq, pb, k);
              dest += k;
              pb += k;
              nb -= k;
              if (nb == 0)
                goto succeed;
            }
          put_slot (sq, dest++, ar, pa++);
          if (--na == 1)
            goto copy_b;
        }
      while (acount >= MIN_GALLOP || bcount >= MIN_GALLOP);
      min_gallop++;
      min_gallop_ = min_gallop;
    }

 succeed:
  guard.disarm ();
  if (na)
    move_slots (sq, dest, ar, pa, na);
  return;
 copy_b:
  guard.disarm ();
  move_slots (sq, dest, sq, pb, nb);
  put_slot (sq, dest + nb, ar, pa);
}

// The mirror of merge_lo for NA > NB: B goes to the merge area and the
// merge fills from the high end.
void
merge_state::merge_hi (ptrdiff_t ssa, ptrdiff_t na, ptrdiff_t ssb, ptrdiff_t nb)
{
  ensure_area (nb);
  slots ar = area (), sq = seq_;
  move_slots (ar, 0, sq, ssb, nb);
  ptrdiff_t dest = ssb + nb - 1, pa = ssa + na - 1, pb = nb - 1;
  // The holes end at DEST and number NB, the elements held in AR[0..NB).
  ptrdiff_t hole_start = dest - nb + 1, zero = 0;
  relocation guard (sq, ar, zero, hole_start, nb);
  auto sync = [&] { hole_start = dest - nb + 1; };

  put_slot (sq, dest--, sq, pa--);
  sync ();
  if (--na == 0)
    goto succeed;
  if (nb == 1)
    goto copy_a;

  for (int min_gallop = min_gallop_;;)
    {
      ptrdiff_t acount = 0, bcount = 0;
      for (;;)
        {
          if (less (ar.k[pb], sq.k[pa]))
            {
              put_slot (sq, dest--, sq, pa--);
              sync ();
              acount++;
              bcount = 0;
              if (--na == 0)
                goto succeed;
              if (acount >= min_gallop)
                break;
            }
          else
            {
              put_slot (sq, dest--, ar, pb--);
              nb--;
              sync ();
              bcount++;
              acount = 0;
              if (nb == 1)
                goto copy_a;
              if (bcount >= min_gallop)
                break;
            }
        }

      min_gallop++;
      do
        {
          min_gallop -= min_gallop > 1;
          min_gallop_ = min_gallop;
          ptrdiff_t k = gallop_right (ar.k[pb], sq.k + ssa, na, na - 1);
          k = na - k;
          acount = k;
          if (k)
            {
              dest -= k;
              pa -= k;
              move_slots (sq, dest + 1, sq, pa + 1, k);
              sync ();
              na -= k;
              if (na == 0)
                goto succeed;
            }
          put_slot (sq, dest--, ar, pb--);
          nb--;
          sync ();
          if (nb == 1)
            goto copy_a;

          k = gallop_left (sq.k[pa], ar.k, nb, nb - 1);
          k = nb - k;
          bcount = k;
          if (k)
            {
              dest -= k;
              pb -= k;
              move_slots (sq, dest + 1, ar, pb + 1, k);
              nb -= k;
              sync ();
              if (nb == 1)
                goto copy_a;
              if (nb == 0)
                goto succeed;
            }
          put_slot (sq, dest--, sq, pa--);
          sync ();
          if (--na == 0)
            goto succeed;
        }
      while (acount >= MIN_GALLOP || bcount >= MIN_GALLOP);
      min_gallop++;
      min_gallop_ = min_gallop;
    }

 succeed:
  guard.disarm ();
  if (nb)
    move_slots (sq, dest - nb + 1, ar, 0, nb);
  return;
 copy_a:
  guard.disarm ();
  dest -= na;
  pa -= na;
  move_slots (sq, dest + 1, sq, pa + 1, na);
  put_slot (sq, dest, ar, pb);
}

// Merge pending runs I and I + 1.
void
merge_state::merge_at (int i)
{
  ptrdiff_t ssa = pending_[i].start, na = pending_[i].len;
  ptrdiff_t ssb = pending_[i + 1].start, nb = pending_[i + 1].len;
  pending_[i].len = na + nb;
  if (i == npending_ - 3)
    pending_[i + 1] = pending_[i + 2];
  npending_--;

  // Elements of A not above B[0] are already in place, and so are the
  // elements of B not below A's last.
  ptrdiff_t k = gallop_right (seq_.k[ssb], seq_.k + ssa, na, 0);
  ssa += k;
  na -= k;
  if (na == 0)
    return;
  nb = gallop_left (seq_.k[ssa + na - 1], seq_.k + ssb, nb, nb - 1);
  if (nb == 0)
    return;
  if (na <= nb)
    merge_lo (ssa, na, ssb, nb);
  else
    merge_hi (ssa, na, ssb, nb);
}

// The depth in the ideal merge tree of the boundary between the run at S1
// of length N1 and the next of length N2, among N elements.
int
merge_state::power (ptrdiff_t s1, ptrdiff_t n1, ptrdiff_t n2, ptrdiff_t n)
{
  // Twice the midpoints of the two runs, compared bit by bit as fractions
  // of N until their binary expansions differ.
  ptrdiff_t a = 2 * s1 + n1, b = a + n1 + n2;
  int result = 0;
  for (;;)
    {
      result++;
      if (a >= n)
        {
          a -= n;
          b -= n;
        }
      else if (b >= n)
        break;
      a <<= 1;
      b <<= 1;
    }
  return result;
}

void
merge_state::sort ()
{
  ptrdiff_t n = n_;
  // Runs shorter than MINRUN are extended by binary insertion; MINRUN is
  // N itself below 64 and otherwise between 32 and 64.
  ptrdiff_t minrun = n, extra = 0;
  while (minrun >= 64)
    {
      extra |= minrun & 1;
      minrun >>= 1;
    }
  minrun += extra;

  for (ptrdiff_t lo = 0; lo < n;)
    {
      ptrdiff_t run = count_run (lo, n);
      if (run < minrun)
        {
          ptrdiff_t force = std::min (minrun, n - lo);
          binary_insertion (lo, lo + force, lo + run);
          run = force;
        }
      if (npending_ > 0)
        {
          pending_run &top = pending_[npending_ - 1];
          int p = power (top.start, top.len, run, n);
          while (npending_ > 1 && pending_[npending_ - 2].power > p)
            merge_at (npending_ - 2);
          pending_[npending_ - 1].power = p;
        }
      pending_[npending_++] = { lo, run, 0 };
      lo += run;
    }
  while (npending_ > 1)
    {
      int i = npending_ - 2;
      if (i > 0 && pending_[i - 1].len < pending_[i + 1].len)
        i--;
      merge_at (i);
    }
}

// A symbol's function definition, when that is not an autoload, so that
// the definition is looked up once per sort.
lisp_value
resolve_function (lisp_value f)
{
  if (NILP (f) || !SYMBOLP (f))
    return f;
  lisp_value def = indirect_function (f);
  if (NILP (def) || (CONSP (def) && EQ (XCAR (def), Qautoload)))
    return f;
  return def;
}

}   // namespace

void
tim_sort (lisp_value predicate, lisp_value keyfunc, lisp_value *seq, ptrdiff_t length,
          bool reverse)
{
  if (EQ (predicate, Qvaluelt))
    predicate = Qnil;
  predicate = resolve_function (predicate);
  keyfunc = resolve_function (keyfunc);
  if (reverse)
    std::reverse (seq, seq + length);

  lisp_value temp[MERGE_TEMP_SIZE];
  lisp_value key_vector = Qnil;   // heap keys, seen by the collector here
  lisp_value *keys = seq, *values = nullptr;
  ptrdiff_t cap = MERGE_TEMP_SIZE;
  lisp_value *area = temp;
  if (!NILP (keyfunc))
    {
      values = seq;
      if (length + 1 <= 128)
        {
          // Keys at the end of the built-in array, the merge area before
          // them (keys then values).
          cap = (length + 1) / 2;
          keys = temp + (MERGE_TEMP_SIZE - length);
          for (ptrdiff_t i = 0; i < length; i++)
            keys[i] = Qnil;
        }
      else
        {
          key_vector = make_vector (length, Qnil);
          keys = XVECTOR (key_vector)->contents;
          cap = MERGE_TEMP_SIZE / 2;
        }
      for (ptrdiff_t i = 0; i < length; i++)
        keys[i] = call1 (keyfunc, seq[i]);
    }

  merge_state ms (predicate, keys, values, length);
  ms.set_area (area, cap);
  ms.sort ();

  if (reverse)
    std::reverse (seq, seq + length);
  (void) key_vector;
}

// ---- Lisp interface ----

static lisp_value
sort_list (lisp_value list, lisp_value predicate, lisp_value keyfunc, bool reverse,
           bool inplace)
{
  ptrdiff_t length = list_length (list);
  if (length < 2)
    return inplace ? list : list1 (XCAR (list));

  // The elements go to a scratch vector the collector sees, then back.
  lisp_value vec = make_vector (length, Qnil);
  lisp_value *v = XVECTOR (vec)->contents;
  lisp_value tail = list;
  for (ptrdiff_t i = 0; i < length; i++, tail = XCDR (tail))
    v[i] = XCAR (tail);
  tim_sort (predicate, keyfunc, v, length, reverse);

  if (inplace)
    {
      // The predicate may have shortened or lengthened the list: write
      // back only as far as both go.
      ptrdiff_t i = 0;
      for (tail = list; CONSP (tail) && i < length; tail = XCDR (tail))
        XSETCAR (tail, v[i++]);
      return list;
    }
  lisp_value result = Qnil;
  for (ptrdiff_t i = length - 1; i >= 0; i--)
    result = Fcons (v[i], result);
  return result;
}

DEFUN ("sort", Fsort, Ssort, 1, MANY, 0,
       doc: /* Sort SEQ, stably, and return the sorted sequence.
SEQ should be a list or vector.
Optional arguments are specified as keyword/argument pairs.  The following
arguments are defined:

:key FUNC -- FUNC is a function that takes a single element from SEQ and
  returns the key value to be used in comparison.  If absent or nil,
  `identity' is used.

:lessp FUNC -- FUNC is a function that takes two arguments and returns
  non-nil if the first element should come before the second.
  If absent or nil, `value<' is used.

:reverse BOOL -- if BOOL is non-nil, the sorting order implied by FUNC is
  reversed.  This does not affect stability: equal elements still retain
  their order in the input sequence.

:in-place BOOL -- if BOOL is non-nil, SEQ is sorted in-place and returned.
  Otherwise, a sorted copy of SEQ is returned and SEQ remains unmodified;
  this is the default.

For compatibility, the calling convention (sort SEQ LESSP) can also be used;
in this case, sorting is always done in-place.

usage: (sort SEQ &key KEY LESSP REVERSE IN-PLACE)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  lisp_value seq = args[0];
  lisp_value key = Qnil, lessp = Qnil;
  bool reverse = false, inplace = false;
  // A lone keyword is a keyword list missing its value, not a predicate.
  lisp_value second = nargs == 2 ? args[1] : Qnil;
  if (symbols_with_pos_enabled && SYMBOL_WITH_POS_P (second))
    second = XSYMBOL_WITH_POS (second)->sym;
  bool lone_keyword = (BARE_SYMBOL_P (second) && !NILP (second)
                       && SREF (SYMBOL_NAME (second), 0) == ':');
  if (nargs == 2 && !lone_keyword)
    {
      lessp = args[1];
      inplace = true;
    }
  else if ((nargs - 1) % 2 != 0)
    error ("Invalid argument list");
  else
    for (ptrdiff_t i = 1; i < nargs; i += 2)
      {
        lisp_value kw = args[i];
        if (symbols_with_pos_enabled && SYMBOL_WITH_POS_P (kw))
          kw = XSYMBOL_WITH_POS (kw)->sym;
        if (EQ (kw, QCkey))
          key = args[i + 1];
        else if (EQ (kw, QClessp))
          lessp = args[i + 1];
        else if (EQ (kw, QCreverse))
          reverse = !NILP (args[i + 1]);
        else if (EQ (kw, QCin_place))
          inplace = !NILP (args[i + 1]);
        else
          signal_error ("Invalid keyword argument", kw);
      }
  if (EQ (key, Qidentity))
    key = Qnil;
  if (EQ (lessp, Qvaluelt))
    lessp = Qnil;

  if (CONSP (seq))
    return sort_list (seq, lessp, key, reverse, inplace);
  if (NILP (seq))
    return Qnil;
  if (VECTORP (seq))
    {
      if (!inplace)
        seq = Fcopy_sequence (seq);
      if (ASIZE (seq) > 1)
        tim_sort (lessp, key, XVECTOR (seq)->contents, ASIZE (seq), reverse);
      return seq;
    }
  wrong_type_argument (Qlist_or_vector_p, seq);
}

// Merge the sorted lists L1 and L2 into one, destructively: the head of L1
// goes first only when LESS says it is less than the head of L2.
template <typename less_fn>
static lisp_value
merge_lists (lisp_value l1, lisp_value l2, less_fn less)
{
  lisp_value value = Qnil, tail = Qnil;
  for (;;)
    {
      if (NILP (l1) || NILP (l2))
        {
          lisp_value rest = NILP (l1) ? l2 : l1;
          if (NILP (tail))
            return rest;
          Fsetcdr (tail, rest);
          return value;
        }
      lisp_value cell;
      if (less (Fcar (l1), Fcar (l2)))
        {
          cell = l1;
          l1 = Fcdr (l1);
        }
      else
        {
          cell = l2;
          l2 = Fcdr (l2);
        }
      if (NILP (tail))
        value = cell;
      else
        Fsetcdr (tail, cell);
      tail = cell;
    }
}

lisp_value
merge (lisp_value org_l1, lisp_value org_l2, lisp_value pred)
{
  return merge_lists (org_l1, org_l2,
                      [pred] (lisp_value a, lisp_value b) { return !NILP (call2 (pred, a, b)); });
}

lisp_value
merge_c (lisp_value org_l1, lisp_value org_l2, bool (*less) (lisp_value, lisp_value))
{
  return merge_lists (org_l1, org_l2, less);
}

void
syms_of_fns_sort (void)
{
  DEFSYM (QCkey, ":key");
  DEFSYM (QClessp, ":lessp");
  DEFSYM (QCreverse, ":reverse");
  DEFSYM (QCin_place, ":in-place");
  DEFSYM (Qvaluelt, "value<");
  DEFSYM (Qlist_or_vector_p, "list-or-vector-p");
  DEFSYM (Qautoload, "autoload");

  defsubr (&Ssort);
}
