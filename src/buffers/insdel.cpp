// Gap motion, gap growth, and the core insertion and deletion of text in
// the current buffer.
//
// These are the bare operations: no change hooks, undo records, text
// properties or tree-sitter records yet; the modification protocol adds
// those around and inside them.

#include <algorithm>
#include <bit>

#include "buffer.h"
#include "buffer_stopgap.h"

// Raise COUNTER for a change concerning LEN characters: by the bit length
// of LEN, and by 1 for none or one.
void
modiff_incr (modiff_count *counter, ptrdiff_t len)
{
  *counter += len <= 1 ? 1 : std::bit_width (uint64_t (len));
}

// Narrow the stretches that redisplay may take as unchanged to exclude the
// characters from S to E.
static void
note_unchanged (ptrdiff_t s, ptrdiff_t e)
{
  buffer_text *t = current_buffer->text;
  if (t->unchanged_modified == t->modiff && t->overlay_unchanged_modified == t->overlay_modiff)
    {
      t->beg_unchanged = s - 1;
      t->end_unchanged = t->z - e;
    }
  else
    {
      t->beg_unchanged = std::min (t->beg_unchanged, s - 1);
      t->end_unchanged = std::min (t->end_unchanged, t->z - e);
    }
}

// Keep a 0 byte at the start of a non-empty gap.
static void
store_gap_anchor (buffer_text *t)
{
  if (t->gap_size > 0)
    t->beg[t->gpt_byte - BEG_BYTE] = 0;
}

// ---- Moving the gap ----

static void
gap_left (ptrdiff_t charpos, ptrdiff_t bytepos, bool newgap)
{
  buffer_text *t = current_buffer->text;
  if (!newgap)
    note_unchanged (charpos, t->gpt);
  unsigned char *from = t->beg + bytepos - BEG_BYTE;
  ptrdiff_t n = t->gpt_byte - bytepos;
  memmove (from + t->gap_size, from, n);
  t->gpt = charpos;
  t->gpt_byte = bytepos;
  store_gap_anchor (t);
}

static void
gap_right (ptrdiff_t charpos, ptrdiff_t bytepos)
{
  buffer_text *t = current_buffer->text;
  note_unchanged (charpos, t->gpt);
  unsigned char *to = t->beg + t->gpt_byte - BEG_BYTE;
  ptrdiff_t n = bytepos - t->gpt_byte;
  memmove (to, to + t->gap_size, n);
  t->gpt = charpos;
  t->gpt_byte = bytepos;
  store_gap_anchor (t);
}

void
move_gap_both (ptrdiff_t charpos, ptrdiff_t bytepos)
{
  ptrdiff_t gpt_byte = current_buffer->text->gpt_byte;
  if (bytepos < gpt_byte)
    gap_left (charpos, bytepos, false);
  else if (bytepos > gpt_byte)
    gap_right (charpos, bytepos);
}

// ---- Growing the gap ----

void
make_gap (ptrdiff_t nbytes_added)
{
  if (nbytes_added < 0)
    return;
  struct buffer *b = current_buffer;
  buffer_text *t = b->text;
  nbytes_added = std::max (nbytes_added, (t->z - 1) / 64);
  ptrdiff_t room = (BUF_BYTES_MAX + 1) - (t->z_byte + t->gap_size);
  if (room < nbytes_added)
    buffer_overflow ();
  ptrdiff_t increase = std::min (nbytes_added + 2000, room);

  enlarge_buffer_text (b, increase);

  // The new bytes form a temporary gap at the end of the text, which moves
  // down to just after the old gap; then the two become one.
  ptrdiff_t old_gpt = t->gpt, old_gpt_byte = t->gpt_byte, old_gap_size = t->gap_size;
  t->gpt = t->z + old_gap_size;
  t->gpt_byte = t->z_byte + old_gap_size;
  t->gap_size = increase;
  gap_left (old_gpt + old_gap_size, old_gpt_byte + old_gap_size, true);
  t->gap_size = increase + old_gap_size;
  t->gpt = old_gpt;
  t->gpt_byte = old_gpt_byte;
  store_gap_anchor (t);
  t->beg[t->z_byte - BEG_BYTE + t->gap_size] = 0;
}

// ---- Insertion ----

void
insert_1_both (const char *string, ptrdiff_t nchars, ptrdiff_t nbytes, bool inherit,
               bool prepare, bool before_markers)
{
  (void) inherit;
  (void) prepare;
  if (nchars == 0)
    return;
  struct buffer *b = current_buffer;
  buffer_text *t = b->text;
  if (NILP (b->enable_multibyte_characters))
    nchars = nbytes;

  if (b->pt != t->gpt)
    move_gap_both (b->pt, b->pt_byte);
  if (t->gap_size < nbytes)
    make_gap (nbytes - t->gap_size);

  modiff_incr (&t->modiff, nchars);
  t->chars_modiff = t->modiff;

  memcpy (t->beg + t->gpt_byte - BEG_BYTE, string, nbytes);
  t->gap_size -= nbytes;
  t->gpt += nchars;
  b->zv += nchars;
  t->z += nchars;
  t->gpt_byte += nbytes;
  b->zv_byte += nbytes;
  t->z_byte += nbytes;
  store_gap_anchor (t);
  t->end_unchanged = std::min (t->end_unchanged, t->z - t->gpt);

  adjust_markers_for_insert (b->pt, b->pt_byte, b->pt + nchars, b->pt_byte + nbytes,
                             before_markers);
  offset_intervals (b, b->pt, nchars);
  treesit_record_change (b->pt_byte, b->pt_byte, b->pt_byte + nbytes);
  b->pt += nchars;
  b->pt_byte += nbytes;
}

// ---- Deletion ----

lisp_value
del_range_2 (ptrdiff_t from, ptrdiff_t from_byte, ptrdiff_t to, ptrdiff_t to_byte,
             bool ret_string)
{
  struct buffer *b = current_buffer;
  buffer_text *t = b->text;
  if (t->gpt < from)
    gap_right (from, from_byte);
  else if (t->gpt > to)
    gap_left (to, to_byte, false);

  lisp_value deletion = Qnil;
  if (ret_string || !EQ (b->undo_list, Qt))
    {
      // The gap lies at or inside the range: copy the text around it.
      lisp_value s = make_uninit_multibyte_string (to - from, to_byte - from_byte);
      if (NILP (b->enable_multibyte_characters))
        s = make_uninit_string (to_byte - from_byte);
      ptrdiff_t before = t->gpt_byte - from_byte;
      memcpy (SDATA (s), BYTE_POS_ADDR (from_byte), before);
      memcpy (SDATA (s) + before, BYTE_POS_ADDR (t->gpt_byte), to_byte - t->gpt_byte);
      deletion = s;
    }

  adjust_markers_for_delete (from, from_byte, to, to_byte);
  modiff_incr (&t->modiff, to - from);
  t->chars_modiff = t->modiff;

  if (from < b->pt)
    {
      b->pt += from - std::min (b->pt, to);
      b->pt_byte += from_byte - std::min (b->pt_byte, to_byte);
    }
  offset_intervals (b, from, -(to - from));

  t->gap_size += to_byte - from_byte;
  b->zv -= to - from;
  t->z -= to - from;
  b->zv_byte -= to_byte - from_byte;
  t->z_byte -= to_byte - from_byte;
  t->gpt = from;
  t->gpt_byte = from_byte;
  if (!t->inhibit_shrinking)
    store_gap_anchor (t);
  t->beg_unchanged = std::min (t->beg_unchanged, t->gpt - 1);
  t->end_unchanged = std::min (t->end_unchanged, t->z - t->gpt);
  treesit_record_change (from_byte, to_byte, from_byte);
  return deletion;
}

lisp_value
del_range_1 (ptrdiff_t from, ptrdiff_t to, bool prepare, bool ret_string)
{
  (void) prepare;
  from = std::max (from, BEGV ());
  to = std::min (to, ZV ());
  if (from >= to)
    return Qnil;
  ptrdiff_t from_byte = CHAR_TO_BYTE (from), to_byte = CHAR_TO_BYTE (to);
  return del_range_2 (from, from_byte, to, to_byte, ret_string);
}

void
invalidate_buffer_caches (struct buffer *b, ptrdiff_t start, ptrdiff_t end)
{
  // Region caches are made by the region-cache code; until it exists no
  // buffer has one.
  (void) b;
  (void) start;
  (void) end;
}
