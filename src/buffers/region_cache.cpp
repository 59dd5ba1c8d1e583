// Region caches: a sorted array of boundaries with a gap, positions before
// the gap relative to the buffer's start and after it to the buffer's end,
// so that an edit shifts the tail without touching it.  Edits only narrow
// the unchanged counters; the cache revalidates itself when next used.

#include "buffers/region_cache.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// VALUE governs the characters from this boundary up to the next one, or up to the buffer's end
// for the last. POS is an offset, so read it through bound_pos.
struct boundary
{
  ptrdiff_t pos;
  int value;
};

}  // namespace

// Boundary 0 sits at BUFFER_BEG and is the floor of every search, so each character has a
// governing boundary. CACHE_LEN counts boundaries without the gap's GAP_LEN spare slots.
struct region_cache
{
  boundary *boundaries;
  ptrdiff_t gap_start;
  ptrdiff_t gap_len;
  ptrdiff_t cache_len;
  // Characters at the head and tail untouched since the last revalidation. Both are then set to
  // the whole length, so that their overlap means no change is pending.
  ptrdiff_t beg_unchanged;
  ptrdiff_t end_unchanged;
  // The text's bounds as of the last revalidation; they lag behind the buffer while edits are
  // pending.
  ptrdiff_t buffer_beg;
  ptrdiff_t buffer_end;
};

// Two changes further apart than this are not merged into one spoiled
// stretch: the cache is brought up to date in between.
constexpr ptrdiff_t PRESERVE_THRESHOLD = 500;

static boundary &
bound_at (region_cache *c, ptrdiff_t i)
{
  return c->boundaries[i < c->gap_start ? i : i + c->gap_len];
}

// The result is a position in the text as last revalidated, not necessarily in the present text.
static ptrdiff_t
bound_pos (region_cache *c, ptrdiff_t i)
{
  return bound_at (c, i).pos + (i < c->gap_start ? c->buffer_beg : c->buffer_end);
}

static int
bound_value (region_cache *c, ptrdiff_t i)
{
  return bound_at (c, i).value;
}

region_cache *
new_region_cache (void)
{
  auto *c = static_cast<region_cache *> (xmalloc (sizeof (region_cache)));
  // One boundary in use and 39 free slots. With both bounds at BEG the cache describes an empty
  // text, so the first revalidation treats the whole buffer as inserted and unknown.
  c->gap_start = 1;
  c->gap_len = 40 - 1;
  c->cache_len = 1;
  c->boundaries = static_cast<boundary *> (xmalloc ((c->gap_start + c->gap_len)
                                                   * sizeof (boundary)));
  c->boundaries[0].pos = 0;
  c->boundaries[0].value = 0;
  c->beg_unchanged = c->end_unchanged = 0;
  c->buffer_beg = c->buffer_end = BEG;
  return c;
}

void
free_region_cache (region_cache *c)
{
  xfree (c->boundaries);
  xfree (c);
}

ptrdiff_t
region_cache_buffer_end (const region_cache *c)
{
  return c->buffer_end;
}

// The largest index whose position is at or before POS.
static ptrdiff_t
find_cache_boundary (region_cache *c, ptrdiff_t pos)
{
  // Scans record and query near where they last worked, which is where
  // the gap was left: try the boundaries around it first.
  ptrdiff_t g = c->gap_start;
  // When the gap is after the last boundary there is no successor to compare with.
  if (g > 0 && bound_pos (c, g - 1) <= pos && (g == c->cache_len || pos < bound_pos (c, g)))
    return g - 1;
  ptrdiff_t low = 0, high = c->cache_len;
  while (low + 1 < high)
    {
      // The midpoint without adding LOW and HIGH, which could overflow: 3 and 5 give 1 + 2 + 1 =
      // 4.
      ptrdiff_t mid = (low >> 1) + (high >> 1) + (low & high & 1);
      if (bound_pos (c, mid) > pos)
        high = mid;
      else
        low = mid;
    }
  return low;
}

// Put the gap before boundary INDEX with at least MIN_SIZE free slots; 0 never reallocates. A
// boundary crossing the gap changes its reference end, so its offset is shifted by the text length
// and its position stays the same.
static void
move_cache_gap (region_cache *c, ptrdiff_t index, ptrdiff_t min_size)
{
  ptrdiff_t shift = c->buffer_end - c->buffer_beg;
  while (c->gap_start < index)
    {
      boundary &from = c->boundaries[c->gap_start + c->gap_len];
      c->boundaries[c->gap_start] = { from.pos + shift, from.value };
      c->gap_start++;
    }
  if (c->gap_len < min_size)
    {
      ptrdiff_t old_total = c->cache_len + c->gap_len;
      ptrdiff_t new_total = std::max (old_total * 2, c->cache_len + min_size);
      c->boundaries = static_cast<boundary *> (xrealloc (c->boundaries,
                                                         new_total * sizeof (boundary)));
      // The boundaries after the gap go to the end of the larger array; the new room all joins the
      // gap.
      ptrdiff_t after = c->cache_len - c->gap_start;
      memmove (c->boundaries + new_total - after, c->boundaries + c->gap_start + c->gap_len,
               after * sizeof (boundary));
      c->gap_len = new_total - c->cache_len;
    }
  while (index < c->gap_start)
    {
      c->gap_start--;
      boundary &from = c->boundaries[c->gap_start];
      c->boundaries[c->gap_start + c->gap_len] = { from.pos - shift, from.value };
    }
}

static void
insert_cache_boundary (region_cache *c, ptrdiff_t i, ptrdiff_t pos, int value)
{
  move_cache_gap (c, i, 1);
  c->boundaries[i] = { pos - c->buffer_beg, value };
  c->gap_start++;
  c->gap_len--;
  c->cache_len++;
}

// Delete the boundaries START..END - 1.
static void
delete_cache_boundaries (region_cache *c, ptrdiff_t start, ptrdiff_t end)
{
  if (end <= start)
    return;
  ptrdiff_t len = end - start;
  // The gap is brought to the nearer side of the doomed boundaries, then widened over them;
  // nothing else needs copying.
  if (c->gap_start <= start)
    {
      move_cache_gap (c, start, 0);
      c->gap_len += len;
    }
  else
    {
      move_cache_gap (c, end, 0);
      c->gap_start -= len;
      c->gap_len += len;
    }
  c->cache_len -= len;
}

// Give START..END the value VALUE, keeping neighbours with equal values merged. With one boundary
// of value 0 at 1 and the end at 101, setting 11..21 to 1 inserts (11, 1) and (21, 0).
static void
set_cache_region (region_cache *c, ptrdiff_t start, ptrdiff_t end, int value)
{
  if (start == end)
    return;
  ptrdiff_t start_ix = find_cache_boundary (c, start);
  // END - 1, so that a boundary exactly at END survives. The value there is saved before the
  // deletion, since it must resume at END.
  ptrdiff_t last = find_cache_boundary (c, end - 1);
  int value_at_end = bound_value (c, last);
  delete_cache_boundaries (c, start_ix + 1, last + 1);

  if (bound_pos (c, start_ix) == start)
    {
      if (start_ix > 0 && bound_value (c, start_ix - 1) == value)
        {
          delete_cache_boundaries (c, start_ix, start_ix + 1);
          start_ix--;
        }
      else
        bound_at (c, start_ix).value = value;
    }
  else if (bound_value (c, start_ix) != value)
    {
      insert_cache_boundary (c, start_ix + 1, start, value);
      start_ix++;
    }

  // No character follows the buffer's end, so no boundary is put there.
  if (end == c->buffer_end)
    return;
  ptrdiff_t next = start_ix + 1;
  if (next < c->cache_len && bound_pos (c, next) == end)
    {
      if (bound_value (c, next) == value)
        delete_cache_boundaries (c, next, next + 1);
    }
  else if (value_at_end != value)
    insert_cache_boundary (c, next, end, value_at_end);
}

// Bring the cache up to the present text, marking the changed stretch 0. The counters must cover
// every difference between the text last revalidated and the present one.
static void
revalidate_region_cache (buffer *b, region_cache *c)
{
  ptrdiff_t head_end = c->buffer_beg + c->beg_unchanged;
  ptrdiff_t tail_start = c->buffer_end - c->end_unchanged;
  ptrdiff_t z = b->text->z;
  if (head_end > tail_start)
    return;
  // Nothing old was lost, so this is pure insertion. With old end 11, head 3 and tail 7, both
  // sides meet at 4; if Z is now 16, the new text 4..9 becomes unknown.
  if (head_end == tail_start)
    {
      move_cache_gap (c, find_cache_boundary (c, head_end) + 1, 0);
      c->buffer_beg = BEG;
      c->buffer_end = z;
      set_cache_region (c, BEG + c->beg_unchanged, z - c->end_unchanged, 0);
    }
  else
    {
      // Old text was deleted or replaced: clear it in old coordinates first, then let the
      // boundaries after the gap follow the new end.
      set_cache_region (c, head_end, tail_start, 0);
      ptrdiff_t i = find_cache_boundary (c, head_end);
      move_cache_gap (c, i + 1, 0);
      c->buffer_beg = BEG;
      c->buffer_end = z;
      // If the whole stretch vanished, its two boundaries coincide. The later value wins, or both
      // go when it equals the value before them.
      if (i + 1 < c->cache_len && bound_pos (c, i + 1) == bound_pos (c, i))
        {
          if (i > 0 && bound_value (c, i - 1) == bound_value (c, i + 1))
            delete_cache_boundaries (c, i, i + 2);
          else
            {
              bound_at (c, i).value = bound_value (c, i + 1);
              delete_cache_boundaries (c, i + 1, i + 2);
            }
        }
    }
  c->beg_unchanged = c->end_unchanged = c->buffer_end - c->buffer_beg;
}

void
invalidate_region_cache (buffer *b, region_cache *c, ptrdiff_t head, ptrdiff_t tail)
{
  ptrdiff_t z = b->text->z;
  // Distances between the new change and the pending stretch, on either side. With Z 2001, head
  // 1500 pending and a new tail of 1900, the gap is 1400, so the pending change is settled first.
  if (c->beg_unchanged + tail - z + 1 > PRESERVE_THRESHOLD
      || head + c->end_unchanged - z + 1 > PRESERVE_THRESHOLD)
    revalidate_region_cache (b, c);
  c->beg_unchanged = std::min (c->beg_unchanged, head);
  c->end_unchanged = std::min (c->end_unchanged, tail);
}

void
know_region_cache (buffer *b, region_cache *c, ptrdiff_t start, ptrdiff_t end)
{
  // Must come first: START and END are present positions, and set_cache_region compares END with
  // the cached end.
  revalidate_region_cache (b, c);
  set_cache_region (c, start, end, 1);
}

int
region_cache_forward (buffer *b, region_cache *c, ptrdiff_t pos, ptrdiff_t *next)
{
  revalidate_region_cache (b, c);
  ptrdiff_t z = b->text->z;
  if (pos >= z)
    {
      if (next)
        *next = z;
      return 0;
    }
  ptrdiff_t i = find_cache_boundary (c, pos);
  int value = bound_value (c, i);
  if (next)
    {
      ptrdiff_t j = i + 1;
      while (j < c->cache_len && bound_value (c, j) == value)
        j++;
      *next = j < c->cache_len ? bound_pos (c, j) : z;
    }
  return value;
}

int
region_cache_backward (buffer *b, region_cache *c, ptrdiff_t pos, ptrdiff_t *next)
{
  revalidate_region_cache (b, c);
  if (pos <= BEG)
    {
      if (next)
        *next = BEG;
      return 0;
    }
  // The character before POS decides, so a boundary exactly at POS has no say.
  ptrdiff_t i = find_cache_boundary (c, pos - 1);
  int value = bound_value (c, i);
  if (next)
    {
      ptrdiff_t j = i - 1;
      while (j >= 0 && bound_value (c, j) == value)
        j--;
      *next = j >= 0 ? bound_pos (c, j + 1) : BEG;
    }
  return value;
}
