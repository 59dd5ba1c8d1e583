// Replacing the accessible text of a buffer by another's, edit by edit.
//
// A shortest edit script between the two texts is found first, without
// touching either buffer; only then are its deletions and insertions applied,
// from the end backwards, so markers, properties and overlays in the unchanged
// stretches stay where they are.  The difference engine is the linear-space
// O(ND) search that splits each problem at the middle snake, with a
// large-snake heuristic and a cost limit that trade minimality for speed.

#include <climits>
#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

#include "buffers/buffer.h"
#include "faces_fonts/composite.h"
#include "buffers/textprop.h"
#include "characters/character.h"
#include "lisp_library/timefns.h"
#include "portability/timespec.h"

// ---- The comparison context ----

// A snake longer than this marks a cost step for the large-snake heuristic,
// and a split found by the heuristic must follow this many equal pairs.
constexpr ptrdiff_t SNAKE_LIMIT = 20;
// The heuristic is only tried once a search has cost more than this.
constexpr ptrdiff_t HEURISTIC_MIN_COST = 200;
// Default MAX-COSTS.
constexpr ptrdiff_t DEFAULT_TOO_EXPENSIVE = 1000000;

// Thrown out of a comparison once the time limit has passed; caught by the
// primitive, which then replaces the whole text instead.
struct diff_timeout
{
};

// The text of one side, copied out of its buffer once.  Single-byte text
// is kept as bytes; other text as characters, a single-byte side's bytes
// turned into characters as the buffer would read them.
template <typename Elt>
static std::vector<Elt>
side_text (buffer *b, ptrdiff_t beg, ptrdiff_t size, bool unibyte)
{
  std::vector<Elt> out;
  out.reserve (size);
  ptrdiff_t pos = buf_charpos_to_bytepos (b, beg);
  bool multibyte = BUF_MULTIBYTE_P (b);
  for (ptrdiff_t i = 0; i < size; i++)
    {
      unsigned char *p = BUF_BYTE_ADDRESS (b, pos);
      if (unibyte)
        {
          out.push_back (sizeof (Elt) == 1 ? *p : (multibyte ? *p : UNIBYTE_TO_CHAR (*p)));
          pos++;
        }
      else
        {
          int len;
          out.push_back (string_char (p, &len));
          pos += len;
        }
    }
  return out;
}

template <typename Elt>
struct diff_context
{
  std::vector<Elt> a, b;
  // One bit per element of each side: delete, insert.
  std::vector<unsigned char> deletions, insertions;
  // Furthest reaches indexed by diagonal X - Y, from -(size_b + 1) on.
  // Left uninitialised: the search writes each diagonal before it reads
  // it and reaches only a band around the middle one, so the pages of the
  // rest (tens of megabytes for texts of a few) are never touched.
  std::unique_ptr<ptrdiff_t[]> fdiag_store, bdiag_store;
  ptrdiff_t *fdiag, *bdiag;
  bool heuristic = true;
  ptrdiff_t too_expensive;
  struct timespec time_limit;   // tv_nsec -1: none
  uint16_t quit_counter = 0;

  bool
  equal (ptrdiff_t x, ptrdiff_t y)
  {
    if (++quit_counter == 0)
      {
        maybe_quit ();
        if (past_limit ())
          throw diff_timeout ();
      }
    return a[x] == b[y];
  }

  bool
  past_limit () const
  {
    return time_limit.tv_nsec >= 0 && timespec_cmp (current_timespec (), time_limit) > 0;
  }

  // Record element X of A as deleted / Y of B as inserted; true when the
  // time limit has passed.
  bool
  note_delete (ptrdiff_t x)
  {
    deletions[x / CHAR_BIT] |= 1 << (x % CHAR_BIT);
    return past_limit ();
  }
  bool
  note_insert (ptrdiff_t y)
  {
    insertions[y / CHAR_BIT] |= 1 << (y % CHAR_BIT);
    return past_limit ();
  }
};

static bool
bit_set (const std::vector<unsigned char> &bits, ptrdiff_t i)
{
  return i >= 0 && (bits[i / CHAR_BIT] >> (i % CHAR_BIT)) & 1;
}

// ---- Finding the split point ----

struct partition
{
  ptrdiff_t xmid, ymid;
  bool lo_minimal, hi_minimal;
};

// Find where the edit script of A[XOFF, XLIM) against B[YOFF, YLIM) can be
// cut in two, searching forward from the top-left corner and backward from
// the bottom-right one until the frontiers meet.
template <typename Elt>
static partition
diag (ptrdiff_t xoff, ptrdiff_t xlim, ptrdiff_t yoff, ptrdiff_t ylim, bool find_minimal,
      diff_context<Elt> &ctx)
{
  ptrdiff_t *const fd = ctx.fdiag, *const bd = ctx.bdiag;
  const ptrdiff_t dmin = xoff - ylim, dmax = xlim - yoff;
  const ptrdiff_t fmid = xoff - yoff, bmid = xlim - ylim;
  ptrdiff_t fmin = fmid, fmax = fmid, bmin = bmid, bmax = bmid;
  const bool odd = (fmid - bmid) & 1;
  fd[fmid] = xoff;
  bd[bmid] = xlim;

  for (ptrdiff_t c = 1;; c++)
    {
      bool big_snake = false;

      // Forward: widen by one diagonal each side that is still valid.
      if (fmin > dmin)
        fd[--fmin - 1] = -1;
      else
        fmin++;
      if (fmax < dmax)
        fd[++fmax + 1] = -1;
      else
        fmax--;
      for (ptrdiff_t d = fmax; d >= fmin; d -= 2)
        {
          ptrdiff_t tlo = fd[d - 1], thi = fd[d + 1];
          ptrdiff_t x0 = tlo >= thi ? tlo + 1 : thi;
          ptrdiff_t x = x0, y = x0 - d;
          while (x < xlim && y < ylim && ctx.equal (x, y))
            x++, y++;
          if (x - x0 > SNAKE_LIMIT)
            big_snake = true;
          fd[d] = x;
          if (odd && bmin <= d && d <= bmax && bd[d] <= x)
            return { x, y, true, true };
        }

      // Backward, toward smaller X.
      if (bmin > dmin)
        bd[--bmin - 1] = PTRDIFF_MAX;
      else
        bmin++;
      if (bmax < dmax)
        bd[++bmax + 1] = PTRDIFF_MAX;
      else
        bmax--;
      for (ptrdiff_t d = bmax; d >= bmin; d -= 2)
        {
          ptrdiff_t tlo = bd[d - 1], thi = bd[d + 1];
          ptrdiff_t x0 = tlo < thi ? tlo : thi - 1;
          ptrdiff_t x = x0, y = x0 - d;
          while (xoff < x && yoff < y && ctx.equal (x - 1, y - 1))
            x--, y--;
          if (x0 - x > SNAKE_LIMIT)
            big_snake = true;
          bd[d] = x;
          if (!odd && fmin <= d && d <= fmax && x <= fd[d])
            return { x, y, true, true };
        }

      if (find_minimal)
        continue;

      // A long run of equal pairs far along a diagonal that has gained on
      // its neighbours is almost surely part of a good script: cut there.
      if (c > HEURISTIC_MIN_COST && big_snake && ctx.heuristic)
        {
          ptrdiff_t best = 0;
          partition part {};
          for (ptrdiff_t d = fmax; d >= fmin; d -= 2)
            {
              ptrdiff_t dd = d - fmid;
              ptrdiff_t x = fd[d], y = x - d;
              ptrdiff_t v = (x - xoff) * 2 - dd;
              if (v > 12 * (c + (dd < 0 ? -dd : dd)) && v > best
                  && xoff + SNAKE_LIMIT <= x && x < xlim
                  && yoff + SNAKE_LIMIT <= y && y < ylim)
                {
                  ptrdiff_t k = 1;
                  while (ctx.equal (x - k, y - k))
                    if (k++ == SNAKE_LIMIT)
                      {
                        best = v;
                        part = { x, y, true, false };
                        break;
                      }
                }
            }
          if (best > 0)
            return part;

          best = 0;
          for (ptrdiff_t d = bmax; d >= bmin; d -= 2)
            {
              ptrdiff_t dd = d - bmid;
              ptrdiff_t x = bd[d], y = x - d;
              ptrdiff_t v = (xlim - x) * 2 + dd;
              if (v > 12 * (c + (dd < 0 ? -dd : dd)) && v > best
                  && xoff < x && x <= xlim - SNAKE_LIMIT
                  && yoff < y && y <= ylim - SNAKE_LIMIT)
                {
                  ptrdiff_t k = 0;
                  while (ctx.equal (x + k, y + k))
                    if (++k == SNAKE_LIMIT)
                      {
                        best = v;
                        part = { x, y, false, true };
                        break;
                      }
                }
            }
          if (best > 0)
            return part;
        }

      // Too expensive: take whichever frontier got further from its corner.
      if (c >= ctx.too_expensive)
        {
          ptrdiff_t fxybest = -1, fxbest = 0;
          for (ptrdiff_t d = fmax; d >= fmin; d -= 2)
            {
              ptrdiff_t x = std::min (fd[d], xlim), y = x - d;
              if (ylim < y)
                x = ylim + d, y = ylim;
              if (fxybest < x + y)
                fxybest = x + y, fxbest = x;
            }
          ptrdiff_t bxybest = PTRDIFF_MAX, bxbest = 0;
          for (ptrdiff_t d = bmax; d >= bmin; d -= 2)
            {
              ptrdiff_t x = std::max (xoff, bd[d]), y = x - d;
              if (y < yoff)
                x = yoff + d, y = yoff;
              if (x + y < bxybest)
                bxybest = x + y, bxbest = x;
            }
          if ((xlim + ylim) - bxybest < fxybest - (xoff + yoff))
            return { fxbest, fxybest - fxbest, true, false };
          return { bxbest, bxybest - bxbest, false, true };
        }
    }
}

// Mark the deletions and insertions that turn A[XOFF, XLIM) into
// B[YOFF, YLIM).  True when the time limit stopped it early.
template <typename Elt>
static bool
compareseq (ptrdiff_t xoff, ptrdiff_t xlim, ptrdiff_t yoff, ptrdiff_t ylim, bool find_minimal,
            diff_context<Elt> &ctx)
{
  for (;;)
    {
      while (xoff < xlim && yoff < ylim && ctx.equal (xoff, yoff))
        xoff++, yoff++;
      while (xoff < xlim && yoff < ylim && ctx.equal (xlim - 1, ylim - 1))
        xlim--, ylim--;

      if (xoff == xlim)
        {
          for (; yoff < ylim; yoff++)
            if (ctx.note_insert (yoff))
              return true;
          return false;
        }
      if (yoff == ylim)
        {
          for (; xoff < xlim; xoff++)
            if (ctx.note_delete (xoff))
              return true;
          return false;
        }

      partition part = diag (xoff, xlim, yoff, ylim, find_minimal, ctx);
      // Recurse on the smaller half, loop on the other: the native stack
      // then grows only logarithmically.
      if ((xlim + ylim) - (part.xmid + part.ymid) < (part.xmid + part.ymid) - (xoff + yoff))
        {
          if (compareseq (part.xmid, xlim, part.ymid, ylim, part.hi_minimal, ctx))
            return true;
          xlim = part.xmid, ylim = part.ymid, find_minimal = part.lo_minimal;
        }
      else
        {
          if (compareseq (xoff, part.xmid, yoff, part.ymid, part.lo_minimal, ctx))
            return true;
          xoff = part.xmid, yoff = part.ymid, find_minimal = part.hi_minimal;
        }
    }
}

// ---- Applying the script ----

// Set up the context for the two accessible texts and run the comparison;
// false when the time limit ran out.
template <typename Elt>
static bool
find_script (buffer *a, ptrdiff_t size_a, bool a_unibyte, buffer *b, ptrdiff_t size_b,
             bool b_unibyte, ptrdiff_t too_expensive, struct timespec limit,
             std::vector<unsigned char> *deletions, std::vector<unsigned char> *insertions)
{
  diff_context<Elt> ctx;
  ctx.too_expensive = too_expensive;
  ctx.time_limit = limit;
  ptrdiff_t ndiags;
  if (__builtin_add_overflow (size_a, size_b, &ndiags) || __builtin_add_overflow (ndiags, 3, &ndiags)
      || ndiags > PTRDIFF_MAX / (ptrdiff_t) (2 * sizeof (ptrdiff_t)))
    memory_full (SIZE_MAX);
  ctx.a = side_text<Elt> (a, BUF_BEGV (a), size_a, a_unibyte);
  ctx.b = side_text<Elt> (b, BUF_BEGV (b), size_b, b_unibyte);
  ctx.fdiag_store.reset (new ptrdiff_t[size_t (ndiags)]);
  ctx.bdiag_store.reset (new ptrdiff_t[size_t (ndiags)]);
  ctx.fdiag = ctx.fdiag_store.get () + size_b + 1;
  ctx.bdiag = ctx.bdiag_store.get () + size_b + 1;
  ctx.deletions.assign (size_a / CHAR_BIT + 1, 0);
  ctx.insertions.assign (size_b / CHAR_BIT + 1, 0);
  try
    {
      if (compareseq<Elt> (0, size_a, 0, size_b, false, ctx))
        return false;
    }
  catch (const diff_timeout &)
    {
      return false;
    }
  *deletions = std::move (ctx.deletions);
  *insertions = std::move (ctx.insertions);
  return true;
}

static ptrdiff_t
too_expensive_arg (lisp_value max_costs)
{
  if (NILP (max_costs))
    return DEFAULT_TOO_EXPENSIVE;
  if (FIXNUMP (max_costs))
    return std::max<ptrdiff_t> (0, XFIXNUM (max_costs));
  if (BIGNUMP (max_costs))
    return NILP (Fnatnump (max_costs)) ? 0 : PTRDIFF_MAX;
  wrong_type_argument (Qintegerp, max_costs);
}

// The time limit MAX-SECS from now; tv_nsec -1 when there is none.
static struct timespec
time_limit_arg (lisp_value max_secs)
{
  struct timespec none = { 0, -1 };
  if (NILP (max_secs))
    return none;
  struct timespec limit = timespec_add (current_timespec (), lisp_time_argument (max_secs));
  if (limit.tv_sec == TYPE_MAXIMUM_TIME_T && limit.tv_nsec == 999999999)
    return none;
  return limit;
}

// The accessible end of B has as many bytes as characters: every character
// before it is one byte.
static bool
single_byte_text_p (buffer *b)
{
  return BUF_ZV (b) == BUF_ZV_BYTE (b);
}

DEFUN ("replace-buffer-contents", Freplace_buffer_contents, Sreplace_buffer_contents, 1, 3,
       "bSource buffer: ",
       doc: /* Replace accessible portion of current buffer with that of SOURCE.
SOURCE can be a buffer or a string that names a buffer.
Interactively, prompt for SOURCE.

As far as possible the replacement is non-destructive, i.e. existing
buffer contents, markers, properties, and overlays in the current
buffer stay intact.

Because this function can be very slow if there is a large number of
differences between the two buffers, there are two optional arguments
mitigating this issue.

The MAX-SECS argument, if given, defines a hard limit on the time used
for comparing the buffers.  If it takes longer than MAX-SECS, the
function falls back to a plain `delete-region' and
`insert-buffer-substring'.  (Note that the checks are not performed
too evenly over time, so in some cases it may run a bit longer than
allowed).  In particular, passing zero as the value of MAX-SECS
disables the comparison step, so this function immediately falls
back to a plain delete/insert method.

The optional argument MAX-COSTS defines the quality of the difference
computation; if the actual costs exceed this limit, heuristics are
used to provide a faster but suboptimal solution.  The default value
is 1000000.

Note: If the replacement is a string, it'll usually be placed internally
in a temporary buffer.  Therefore, all else being equal, it is preferable
to pass a buffer rather than a string as SOURCE argument.

This function returns t if a non-destructive replacement could be
performed.  Otherwise, i.e., if MAX-SECS was exceeded, it returns
nil.  */)
  (lisp_value source, lisp_value max_secs, lisp_value max_costs)
{
  buffer *b = live_buffer_arg (source);
  lisp_value source_buffer = make_lisp_buffer (b);
  buffer *a = current_buffer;
  if (a == b)
    error ("Cannot replace a buffer with itself");

  ptrdiff_t too_expensive = too_expensive_arg (max_costs);
  struct timespec limit = time_limit_arg (max_secs);

  ptrdiff_t begv_a = BEGV (), size_a = ZV () - begv_a;
  ptrdiff_t begv_b = BUF_BEGV (b), size_b = BUF_ZV (b) - begv_b;
  if (size_a == 0 && size_b == 0)
    return Qt;
  if (size_a == 0)
    {
      Finsert_buffer_substring (source_buffer, Qnil, Qnil);
      return Qt;
    }
  if (size_b == 0)
    {
      del_range_both (BEGV (), BEGV_BYTE (), ZV (), ZV_BYTE (), true);
      return Qt;
    }

  std::vector<unsigned char> deletions, insertions;
  bool a_unibyte = single_byte_text_p (a), b_unibyte = single_byte_text_p (b);
  bool done = a_unibyte && b_unibyte
    ? find_script<unsigned char> (a, size_a, true, b, size_b, true, too_expensive, limit,
                                  &deletions, &insertions)
    : find_script<int> (a, size_a, a_unibyte, b, size_b, b_unibyte, too_expensive, limit,
                        &deletions, &insertions);
  if (!done)
    {
      del_range (BEGV (), ZV ());
      Finsert_buffer_substring (source_buffer, Qnil, Qnil);
      return Qnil;
    }

  specpdl_ref count = SPECPDL_INDEX ();
  Fundo_boundary ();
  record_unwind_protect_excursion ();
  bool announced = NILP (Vinhibit_modification_hooks);
  if (announced)
    {
      prepare_to_modify_buffer (BEGV (), ZV (), nullptr);
      specbind (Qinhibit_modification_hooks, Qt);
    }

  // Walk from the end, so each edit leaves the positions still to be
  // visited where they were.
  uint16_t quit_counter = 0;
  for (ptrdiff_t i = size_a, j = size_b; i >= 0 || j >= 0; i--, j--)
    {
      if (++quit_counter == 0)
        maybe_quit ();
      if (bit_set (deletions, i - 1) || bit_set (insertions, j - 1))
        {
          ptrdiff_t end_a = i, end_b = j;
          while (bit_set (deletions, i - 1))
            i--;
          while (bit_set (insertions, j - 1))
            j--;
          if (i < end_a)
            del_range (begv_a + i, begv_a + end_a);
          if (j < end_b)
            {
              set_point (begv_a + i);
              Finsert_buffer_substring (source_buffer, make_fixnum (begv_b + j),
                                        make_fixnum (begv_b + end_b));
            }
        }
    }
  unbind_to (count, Qnil);

  if (announced)
    {
      signal_after_change (BEGV (), size_a, ZV () - BEGV ());
      update_compositions (BEGV (), ZV (), CHECK_INSIDE);
      // Nothing changed after all: give back the lock the announcement took.
      if (MODIFF () == BUF_SAVE_MODIFF (current_buffer) && STRINGP (current_buffer->file_truename))
        {
          lisp_value truename = current_buffer->file_truename;
          call_if_defined (Qunlock_file, 1, &truename);
        }
    }
  return Qt;
}

void
syms_of_editfns_replace (void)
{
  defsubr (&Sreplace_buffer_contents);
}
