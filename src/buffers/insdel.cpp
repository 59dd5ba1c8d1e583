// Gap motion, gap growth, and the core insertion and deletion of text in
// the current buffer.
//
// Every change adjusts the text-property tree (offset_intervals); inserted
// strings and buffer text bring their own properties (the graft), and
// plain insertion without inheritance clears what stickiness gave.

#include <algorithm>
#include <bit>

#include "buffers/buffer.h"
#include "buffers/buffer_checks.h"
#include "redisplay_output/redisplay.h"
#include "lisp_library/treesit.h"
#include "lisp_eval/thread.h"
#include "characters/character.h"
#include "faces_fonts/composite.h"
#include "buffers/overlay.h"
#include "buffers/region_cache.h"
#include "buffers/textprop.h"
#include "os_services/filelock.h"
#include "searching/search.h"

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
  eassert_gap (current_buffer->text);
}

// ---- Growing the gap ----

void
make_gap (ptrdiff_t nbytes_added)
{
  if (nbytes_added < 0)
    return;
  struct buffer *b = current_buffer;
  buffer_text *t = b->text;
  // Grow by a fair share of the text at least, so that growing a buffer
  // by many small insertions copies its text a bounded number of times
  // over: linear in the final size.
  nbytes_added = std::max (nbytes_added, (t->z - 1) / 8);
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
  eassert_gap (t);
}

// ---- Insertion ----

// Count NCHARS characters in NBYTES bytes just written at the gap of the
// current buffer as text.
static inline void
add_by_counters (ptrdiff_t nchars, ptrdiff_t nbytes)
{
  struct buffer *b = current_buffer;
  buffer_text *t = b->text;
  t->gap_size -= nbytes;
  t->gpt += nchars;
  b->zv += nchars;
  t->z += nchars;
  t->gpt_byte += nbytes;
  b->zv_byte += nbytes;
  t->z_byte += nbytes;
  store_gap_anchor (t);
  eassert_gap (t);
}

// The change protocol's halves, inlined into the insertion path (defined
// with the protocol below).
[[gnu::always_inline]] static inline void prepare_to_modify (ptrdiff_t start, ptrdiff_t end,
                                                             ptrdiff_t *preserve);
[[gnu::always_inline]] static inline void after_change (ptrdiff_t charpos, ptrdiff_t lendel,
                                                        ptrdiff_t lenins);

// Take the NCHARS characters in NBYTES bytes just written at the gap as
// inserted at point: record them for undo, count the change, move the
// counters, markers and intervals.  Point, the inserted text's properties
// and change trackers are the caller's.
[[gnu::always_inline]] static inline void
note_inserted_at_gap (ptrdiff_t nchars, ptrdiff_t nbytes, bool before_markers)
{
  struct buffer *b = current_buffer;
  buffer_text *t = b->text;
  eassert (b->pt == t->gpt && nbytes <= t->gap_size);
  // Recorded before the counters move, so that the first change after a
  // save still sees the buffer unmodified; a buffer that keeps no undo
  // skips the call.
  if (!EQ (BVAR (b, undo_list), Qt))
    record_insert (b->pt, nchars);
  modiff_incr (&t->modiff, nchars);
  t->chars_modiff = t->modiff;
  add_by_counters (nchars, nbytes);
  t->end_unchanged = std::min (t->end_unchanged, t->z - t->gpt);
  adjust_markers_for_insert (b->pt, b->pt_byte, b->pt + nchars, b->pt_byte + nbytes,
                             before_markers);
  if (buffer_intervals (b))
    offset_intervals (b, b->pt, nchars);
}

// Whether the current buffer's text has tree-sitter parsers to be told of
// its changes: typing asks on every character, most often of none.
static inline bool
text_has_parsers (void)
{
  buffer *b = current_buffer->base_buffer ? current_buffer->base_buffer : current_buffer;
  return !NILP (b->treesit_parser_list);
}

// insert_1_both, inlined into the insertion wrappers.
[[gnu::always_inline]] static inline void
insert_at_point (const char *string, ptrdiff_t nchars, ptrdiff_t nbytes, bool inherit,
                 bool prepare, bool before_markers)
{
  if (nchars == 0)
    return;
  struct buffer *b = current_buffer;
  if (NILP (b->enable_multibyte_characters))
    nchars = nbytes;
  if (prepare)
    {
      prepare_to_modify (b->pt, b->pt, nullptr);
      // Lisp that the protocol ran (the undo library) may have left
      // another buffer current: insert there, whole.
      b = current_buffer;
    }
  buffer_text *t = b->text;

  if (b->pt != t->gpt)
    move_gap_both (b->pt, b->pt_byte);
  if (t->gap_size < nbytes)
    make_gap (nbytes - t->gap_size);

  // A typed character is one byte, not worth a call of memcpy.
  if (nbytes == 1)
    t->beg[t->gpt_byte - BEG_BYTE] = *string;
  else
    memcpy (t->beg + t->gpt_byte - BEG_BYTE, string, nbytes);
  note_inserted_at_gap (nchars, nbytes, before_markers);
  if (!inherit && buffer_intervals (b))
    set_text_properties (make_fixnum (b->pt), make_fixnum (b->pt + nchars), Qnil, Qnil, Qnil);
  if (text_has_parsers ())
    treesit_record_change (b->pt_byte, b->pt_byte, b->pt_byte + nbytes);
  b->pt += nchars;
  b->pt_byte += nbytes;
}

void
insert_1_both (const char *string, ptrdiff_t nchars, ptrdiff_t nbytes, bool inherit,
               bool prepare, bool before_markers)
{
  insert_at_point (string, nchars, nbytes, inherit, prepare, before_markers);
}

// ---- Deletion ----

// Bring the gap next to FROM..TO (a gap inside the range stays).
static void
gap_next_to (ptrdiff_t from, ptrdiff_t from_byte, ptrdiff_t to, ptrdiff_t to_byte)
{
  buffer_text *t = current_buffer->text;
  if (t->gpt < from)
    gap_right (from, from_byte);
  else if (t->gpt > to)
    gap_left (to, to_byte, false);
}

// Drop FROM..TO by the counters alone; the gap lies next to or inside it.
static void
remove_by_counters (ptrdiff_t from, ptrdiff_t from_byte, ptrdiff_t nchars_del,
                    ptrdiff_t nbytes_del)
{
  struct buffer *b = current_buffer;
  buffer_text *t = b->text;
  t->gap_size += nbytes_del;
  b->zv -= nchars_del;
  t->z -= nchars_del;
  b->zv_byte -= nbytes_del;
  t->z_byte -= nbytes_del;
  t->gpt = from;
  t->gpt_byte = from_byte;
  // A caller that keeps data in the gap has set inhibit_shrinking.
  if (!t->inhibit_shrinking)
    store_gap_anchor (t);
  eassert_gap (t);
  t->beg_unchanged = std::min (t->beg_unchanged, t->gpt - 1);
  t->end_unchanged = std::min (t->end_unchanged, t->z - t->gpt);
}

lisp_value
del_range_2 (ptrdiff_t from, ptrdiff_t from_byte, ptrdiff_t to, ptrdiff_t to_byte,
             bool ret_string)
{
  struct buffer *b = current_buffer;
  buffer_text *t = b->text;
  gap_next_to (from, from_byte, to, to_byte);

  lisp_value deletion = Qnil;
  if (ret_string || !EQ (b->undo_list, Qt))
    {
      deletion = buffer_substring_both (from, from_byte, to, to_byte);
    }

  record_delete (from, deletion, true);
  adjust_markers_for_delete (from, from_byte, to, to_byte);
  modiff_incr (&t->modiff, to - from);
  t->chars_modiff = t->modiff;

  if (from < b->pt)
    {
      b->pt += from - std::min (b->pt, to);
      b->pt_byte += from_byte - std::min (b->pt_byte, to_byte);
    }
  offset_intervals (b, from, -(to - from));
  remove_by_counters (from, from_byte, to - from, to_byte - from_byte);
  treesit_record_change (from_byte, to_byte, from_byte);
  return deletion;
}

lisp_value
del_range_1 (ptrdiff_t from, ptrdiff_t to, bool prepare, bool ret_string)
{
  from = std::max (from, BEGV ());
  to = std::min (to, ZV ());
  if (from >= to)
    return Qnil;
  if (prepare)
    {
      ptrdiff_t length = to - from;
      prepare_to_modify_buffer (from, to, &from);
      to = std::min (ZV (), from + length);
    }
  ptrdiff_t from_byte = CHAR_TO_BYTE (from), to_byte = CHAR_TO_BYTE (to);
  lisp_value deletion = del_range_2 (from, from_byte, to, to_byte, ret_string);
  signal_after_change (from, to - from, 0);
  update_compositions (from, from, CHECK_HEAD_BORDER);
  return deletion;
}

// invalidate_buffer_caches for a text that has at least one cache.
[[gnu::noinline]] static void
invalidate_existing_caches (struct buffer *b, ptrdiff_t start, ptrdiff_t end)
{
  buffer_text *t = b->text;
  if (b->bidi_paragraph_cache)
    {
      // A paragraph start may appear or vanish at START: widen back to the
      // start of its line.
      if (start > 1)
        {
          ptrdiff_t start_byte = buf_charpos_to_bytepos (b, start);
          auto byte_at = [t] (ptrdiff_t pos_byte) {
            return *(t->beg + pos_byte - 1 + (pos_byte >= t->gpt_byte ? t->gap_size : 0));
          };
          bool after_newline = byte_at (start_byte - 1) == '\n';
          if ((start == end) == after_newline)
            {
              ptrdiff_t pos_byte = start_byte - 1;
              while (pos_byte > 1 && byte_at (pos_byte - 1) != '\n')
                pos_byte--;
              // Only a character boundary is a valid stopping place; a
              // newline byte is never inside a multibyte form.
              start = buf_bytepos_to_charpos (b, pos_byte);
            }
        }
      if (start > 1)
        start--;
      invalidate_region_cache (b, b->bidi_paragraph_cache, start - 1, t->z - end);
    }
  if (b->newline_cache)
    invalidate_region_cache (b, b->newline_cache, start - 1, t->z - end);
  if (b->width_run_cache)
    invalidate_region_cache (b, b->width_run_cache, start - 1, t->z - end);
}

void
invalidate_buffer_caches (struct buffer *buf, ptrdiff_t start, ptrdiff_t end)
{
  struct buffer *b = buf->base_buffer ? buf->base_buffer : buf;
  // Most texts have none: checked before any call.
  if (b->bidi_paragraph_cache || b->newline_cache || b->width_run_cache)
    invalidate_existing_caches (b, start, end);
}

// ---- Copying between text forms ----

ptrdiff_t
copy_text (const unsigned char *from, unsigned char *to, ptrdiff_t nbytes,
           bool from_multibyte, bool to_multibyte)
{
  if (from_multibyte == to_multibyte)
    {
      memcpy (to, from, nbytes);
      return nbytes;
    }
  if (from_multibyte)
    {
      ptrdiff_t nchars = 0;
      while (nbytes > 0)
        {
          int len;
          int c = string_char (from, &len);
          *to++ = CHAR_BYTE8_P (c) ? CHAR_TO_BYTE8 (c) : c & 0xFF;
          from += len;
          nbytes -= len;
          nchars++;
        }
      return nchars;
    }
  unsigned char *start = to;
  const unsigned char *end = from + nbytes;
  while (from < end)
    {
      // ASCII, the usual case, goes eight bytes at a time.
      uint64_t word;
      while (end - from >= 8 && (memcpy (&word, from, 8), !(word & 0x8080808080808080u)))
        {
          memcpy (to, &word, 8);
          from += 8;
          to += 8;
        }
      if (from == end)
        break;
      int c = *from++;
      if (c < 0x80)
        *to++ = c;
      else
        to += char_string (BYTE8_TO_CHAR (c), to);
    }
  return to - start;
}

// ---- Insertion wrappers ----

static void
insert_wrapped (const char *text, ptrdiff_t nbytes, bool inherit, bool before_markers)
{
  if (nbytes <= 0)
    return;
  // A single byte (a typed ASCII character, or unibyte text) is one character.
  ptrdiff_t nchars = (NILP (BVAR (current_buffer, enable_multibyte_characters))
                      || (nbytes == 1 && ASCII_CHAR_P (static_cast<unsigned char> (*text))))
    ? nbytes
    : multibyte_chars_in_text (reinterpret_cast<const unsigned char *> (text), nbytes);
  insert_at_point (text, nchars, nbytes, inherit, true, before_markers);
  ptrdiff_t opoint = PT () - nchars;
  after_change (opoint, 0, nchars);
  update_compositions (opoint, PT (), CHECK_BOTH_BORDERS);
}

void insert (const char *text, ptrdiff_t nbytes) { insert_wrapped (text, nbytes, false, false); }
void insert_and_inherit (const char *text, ptrdiff_t nbytes) { insert_wrapped (text, nbytes, true, false); }
void insert_before_markers (const char *text, ptrdiff_t nbytes) { insert_wrapped (text, nbytes, false, true); }
void insert_before_markers_and_inherit (const char *text, ptrdiff_t nbytes) { insert_wrapped (text, nbytes, true, true); }
void insert_string (const char *s) { insert (s, strlen (s)); }

void
insert_char (int c)
{
  unsigned char work[MAX_MULTIBYTE_LENGTH];
  int len;
  if (!NILP (BVAR (current_buffer, enable_multibyte_characters)))
    len = char_string (c, work);
  else
    {
      work[0] = c & 0xFF;
      len = 1;
    }
  insert (reinterpret_cast<char *> (work), len);
}

// Bytes that NBYTES bytes of text in the form given by MULTIBYTE take in
// the current buffer, whose characters number NCHARS.
static ptrdiff_t
outgoing_bytes (const unsigned char *text, ptrdiff_t nchars, ptrdiff_t nbytes, bool multibyte)
{
  if (NILP (BVAR (current_buffer, enable_multibyte_characters)))
    return nchars;
  return multibyte ? nbytes : count_size_as_multibyte (text, nbytes);
}

static void
insert_from_string_1 (lisp_value string, ptrdiff_t pos, ptrdiff_t pos_byte, ptrdiff_t nchars,
                      ptrdiff_t nbytes, bool inherit, bool before_markers)
{
  struct buffer *b = current_buffer;
  buffer_text *t = b->text;
  bool multibyte = !NILP (BVAR (b, enable_multibyte_characters));
  bool string_multibyte = STRING_MULTIBYTE (string);
  ptrdiff_t outgoing = outgoing_bytes (SDATA (string) + pos_byte, nchars, nbytes, string_multibyte);

  prepare_to_modify_buffer (b->pt, b->pt, nullptr);
  if (b->pt != t->gpt)
    move_gap_both (b->pt, b->pt_byte);
  if (t->gap_size < outgoing)
    make_gap (outgoing - t->gap_size);
  // The string may have moved if the collector ran in the hooks: read
  // its data only now.
  copy_text (SDATA (string) + pos_byte, t->beg + t->gpt_byte - BEG_BYTE, nbytes,
             string_multibyte, multibyte);
  note_inserted_at_gap (nchars, outgoing, before_markers);
  {
    interval *intervals = string_intervals (string);
    if (nbytes < SBYTES (string))
      intervals = copy_intervals (intervals, pos, nchars);
    graft_intervals_into_buffer (intervals, b->pt, nchars, b, inherit);
  }
  treesit_record_change (b->pt_byte, b->pt_byte, b->pt_byte + outgoing);
  b->pt += nchars;
  b->pt_byte += outgoing;
}

static void
insert_from_string_wrapped (lisp_value string, ptrdiff_t pos, ptrdiff_t pos_byte,
                            ptrdiff_t length, ptrdiff_t length_byte, bool inherit,
                            bool before_markers)
{
  if (SCHARS (string) == 0)
    return;
  ptrdiff_t opoint = PT ();
  insert_from_string_1 (string, pos, pos_byte, length, length_byte, inherit, before_markers);
  signal_after_change (opoint, 0, PT () - opoint);
  update_compositions (opoint, PT (), CHECK_BOTH_BORDERS);
}

void
insert_from_string (lisp_value string, ptrdiff_t pos, ptrdiff_t pos_byte, ptrdiff_t length,
                    ptrdiff_t length_byte, bool inherit)
{
  insert_from_string_wrapped (string, pos, pos_byte, length, length_byte, inherit, false);
}

void
insert_from_string_before_markers (lisp_value string, ptrdiff_t pos, ptrdiff_t pos_byte,
                                   ptrdiff_t length, ptrdiff_t length_byte, bool inherit)
{
  insert_from_string_wrapped (string, pos, pos_byte, length, length_byte, inherit, true);
}

// ---- Deletion wrappers ----

void
del_range_byte (ptrdiff_t from_byte, ptrdiff_t to_byte)
{
  from_byte = std::max (from_byte, BEGV_BYTE ());
  to_byte = std::min (to_byte, ZV_BYTE ());
  if (to_byte <= from_byte)
    return;
  del_range_both (BYTE_TO_CHAR (from_byte), from_byte, BYTE_TO_CHAR (to_byte), to_byte, true);
}

void
del_range_both (ptrdiff_t from, ptrdiff_t from_byte, ptrdiff_t to, ptrdiff_t to_byte,
                bool prepare)
{
  from_byte = std::max (from_byte, BEGV_BYTE ());
  to_byte = std::min (to_byte, ZV_BYTE ());
  if (to_byte <= from_byte)
    return;
  from = std::max (from, BEGV ());
  to = std::min (to, ZV ());
  if (prepare)
    {
      ptrdiff_t old_from = from, old_tail = Z () - to, length = to - from;
      prepare_to_modify_buffer (from, to, &from);
      to = from + length;
      if (from != old_from)
        from_byte = CHAR_TO_BYTE (from);
      if (to > ZV ())
        {
          to = ZV ();
          to_byte = ZV_BYTE ();
        }
      else if (Z () - to == old_tail)
        to_byte = CHAR_TO_BYTE (to);
    }
  del_range_2 (from, from_byte, to, to_byte, false);
  signal_after_change (from, to - from, 0);
  update_compositions (from, from, CHECK_HEAD_BORDER);
}

// ---- Replacement ----

// The text FROM..TO of the current buffer as a string in its form, with
// its text properties.
lisp_value
buffer_substring_both (ptrdiff_t from, ptrdiff_t from_byte, ptrdiff_t to, ptrdiff_t to_byte)
{
  buffer_text *t = current_buffer->text;
  lisp_value s = NILP (BVAR (current_buffer, enable_multibyte_characters))
    ? make_uninit_string (to_byte - from_byte)
    : make_uninit_multibyte_string (to - from, to_byte - from_byte);
  ptrdiff_t before = std::clamp (t->gpt_byte - from_byte, ptrdiff_t (0), to_byte - from_byte);
  memcpy (SDATA (s), BYTE_POS_ADDR (from_byte), before);
  if (to_byte - from_byte > before)
    memcpy (SDATA (s) + before, BYTE_POS_ADDR (from_byte + before), to_byte - from_byte - before);
  // Deleted text keeps its properties, so that undo brings them back.
  copy_intervals_to_string (s, current_buffer, from, to - from);
  return s;
}

void
replace_range (ptrdiff_t from, ptrdiff_t to, lisp_value new_text, bool prepare, bool inherit,
               bool markers, bool adjust_match_data, bool inhibit_mod_hooks)
{
  struct buffer *b = current_buffer;
  buffer_text *t = b->text;
  ptrdiff_t inschars = SCHARS (new_text), insbytes = SBYTES (new_text);
  if (prepare)
    {
      ptrdiff_t length = to - from;
      prepare_to_modify_buffer (from, to, &from);
      to = from + length;
    }
  from = std::max (from, BEGV ());
  to = std::min (to, ZV ());
  if (to < from)
    to = from;
  ptrdiff_t from_byte = CHAR_TO_BYTE (from), to_byte = CHAR_TO_BYTE (to);
  ptrdiff_t nchars_del = to - from, nbytes_del = to_byte - from_byte;
  if (nbytes_del <= 0 && insbytes == 0)
    return;
  bool multibyte = !NILP (BVAR (b, enable_multibyte_characters));
  ptrdiff_t outgoing = outgoing_bytes (SDATA (new_text), inschars, insbytes,
                                       STRING_MULTIBYTE (new_text));
  gap_next_to (from, from_byte, to, to_byte);
  lisp_value deletion = EQ (BVAR (b, undo_list), Qt)
    ? Qnil : buffer_substring_both (from, from_byte, to, to_byte);
  remove_by_counters (from, from_byte, nchars_del, nbytes_del);
  if (t->gap_size < outgoing)
    make_gap (outgoing - t->gap_size);
  copy_text (SDATA (new_text), t->beg + t->gpt_byte - BEG_BYTE, insbytes,
             STRING_MULTIBYTE (new_text), multibyte);
  if (!NILP (deletion))
    {
      // As if the new text followed the old: the insertion entry first,
      // the deletion on top of it.
      record_insert (from + SCHARS (deletion), inschars);
      record_delete (from, deletion, false);
    }
  add_by_counters (inschars, outgoing);
  if (markers)
    adjust_markers_for_replace (from, from_byte, nchars_del, nbytes_del, inschars, outgoing);
  else
    adjust_markers_bytepos (from, from_byte, from + inschars, from_byte + outgoing, true);
  offset_intervals (b, from, inschars - nchars_del);
  graft_intervals_into_buffer (string_intervals (new_text), from, inschars, b, inherit);
  treesit_record_change (from_byte, to_byte, from_byte + outgoing);
  if (from < b->pt)
    {
      ptrdiff_t pt = b->pt, pt_byte = b->pt_byte;
      b->pt = pt + from + inschars - std::min (pt, to);
      b->pt_byte = pt_byte + from_byte + outgoing - std::min (pt_byte, to_byte);
    }
  modiff_incr (&t->modiff, nchars_del + inschars);
  t->chars_modiff = t->modiff;
  if (adjust_match_data)
    update_search_regs (from, to, from + inschars);
  if (!inhibit_mod_hooks)
    {
      signal_after_change (from, nchars_del, t->gpt - from);
      update_compositions (from, t->gpt, CHECK_BOTH_BORDERS);
    }
}

void
replace_range_2 (ptrdiff_t from, ptrdiff_t from_byte, ptrdiff_t to, ptrdiff_t to_byte,
                 const char *ins, ptrdiff_t inschars, ptrdiff_t insbytes, bool markers)
{
  struct buffer *b = current_buffer;
  buffer_text *t = b->text;
  ptrdiff_t nchars_del = to - from, nbytes_del = to_byte - from_byte;
  if (nbytes_del <= 0 && insbytes == 0)
    return;
  gap_next_to (from, from_byte, to, to_byte);
  remove_by_counters (from, from_byte, nchars_del, nbytes_del);
  if (t->gap_size < insbytes)
    make_gap (insbytes - t->gap_size);
  memcpy (t->beg + t->gpt_byte - BEG_BYTE, ins, insbytes);
  add_by_counters (inschars, insbytes);
  if (!(nchars_del == 1 && inschars == 1 && nbytes_del == insbytes))
    {
      if (markers)
        adjust_markers_for_replace (from, from_byte, nchars_del, nbytes_del, inschars, insbytes);
      else
        adjust_markers_bytepos (from, from_byte, from + inschars, from_byte + insbytes, true);
    }
  offset_intervals (b, from, inschars - nchars_del);
  if ((nchars_del != inschars || nbytes_del != insbytes) && from < b->pt)
    {
      if (b->pt < to)
        {
          b->pt = from;
          b->pt_byte = from_byte;
        }
      else
        {
          b->pt += inschars - nchars_del;
          b->pt_byte += insbytes - nbytes_del;
        }
    }
  modiff_incr (&t->modiff, nchars_del + inschars);
  t->chars_modiff = t->modiff;
}

// ---- The modification protocol ----

// Deferred after-change calls: (BEG-UNCHANGED END-UNCHANGED CHANGE) lists,
// newest first, and the buffer they belong to.
static lisp_value combine_after_change_list;
static lisp_value combine_after_change_buffer;

// Undo a hook-error guard: when the hook did not return normally (the
// cdr of CELL is still t), the hook variable's value in effect becomes
// nil, so that a broken hook does not fail again at the next change.
static void
reset_broken_hook (lisp_value cell)
{
  if (!NILP (XCDR (cell)))
    Fset (XCAR (cell), Qnil);
}

// Run HOOK with ARGS under a hook-error guard.
static void
run_guarded_hook (lisp_value hook, lisp_value *args, ptrdiff_t nargs)
{
  specpdl_ref count = SPECPDL_INDEX ();
  lisp_value cell = Fcons (hook, Qt);
  record_unwind_protect (reset_broken_hook, cell);
  lisp_value all[4];
  all[0] = hook;
  for (ptrdiff_t i = 0; i < nargs; i++)
    all[i + 1] = args[i];
  Frun_hook_with_args (nargs + 1, all);
  XSETCDR (cell, Qnil);
  unbind_to (count, Qnil);
}

// Whether binding `inhibit-modification-hooks' and unbinding it again, with
// nothing run in between, is invisible to Lisp: no variable watcher sees it.
static bool
modification_hooks_binding_invisible (void)
{
  return XSYMBOL (Qinhibit_modification_hooks)->trapped_write == SYMBOL_UNTRAPPED_WRITE;
}

static void run_before_change_hooks (struct buffer *b, ptrdiff_t start, ptrdiff_t end,
                                     ptrdiff_t *preserve);

// Tell the Lisp library that the current buffer, which keeps undo, is
// about to change.  The function lives in the library; before that is
// loaded there is nothing to call.
[[gnu::noinline]] static void
note_undoable_change (void)
{
  if (!NILP (Ffboundp (Qundo_auto__undoable_change)))
    call0 (Qundo_auto__undoable_change);
}

// Check a change of START..END of B against its text's properties, which
// may forbid it or run modification hooks; *PRESERVE follows their edits.
[[gnu::noinline]] static void
verify_change_against_properties (struct buffer *b, ptrdiff_t start, ptrdiff_t end,
                                  ptrdiff_t *preserve)
{
  if (!preserve)
    {
      verify_interval_modification (b, start, end);
      return;
    }
  // The text's modification hooks may edit: follow *PRESERVE.
  lisp_value m = build_marker (b, *preserve, CHAR_TO_BYTE (*preserve));
  verify_interval_modification (b, start, end);
  *preserve = XMARKER (m)->charpos;
  detach_marker (m);
}

// Whether a change of B now runs no before-change hook: binding
// `inhibit-modification-hooks' around nothing is then invisible.
static inline bool
before_change_quiet (struct buffer *b)
{
  return (!(BUF_SAVE_MODIFF (b) >= BUF_MODIFF (b) && !NILP (Vfirst_change_hook))
          && NILP (Vbefore_change_functions) && !buffer_has_overlays (b)
          && modification_hooks_binding_invisible ());
}

// Lock the file that B (or F, its base buffer or itself) visits, at B's
// first change since it was saved.
[[gnu::noinline]] static void
lock_file_at_first_change (struct buffer *b, struct buffer *f)
{
  if (!NILP (BVAR (f, filename)) && BUF_SAVE_MODIFF (b) >= BUF_MODIFF (b))
    lock_file (BVAR (f, file_truename));
}

// The before-change protocol for a change of START..END of the current
// buffer.  Typing pays for it on every character, so the usual change (no
// read-only flag, no undo, no properties, no file, no hook) takes none of
// the out-of-line steps.
[[gnu::always_inline]] static inline void
prepare_change (ptrdiff_t start, ptrdiff_t end, ptrdiff_t *preserve)
{
  struct buffer *b = current_buffer;
  if (!NILP (BVAR (b, read_only)))
    Fbarf_if_buffer_read_only (make_fixnum (start));
  if (!EQ (BVAR (b, undo_list), Qt))
    note_undoable_change ();

  bset_redisplay (b);
  if (buffer_intervals (b))
    verify_change_against_properties (b, start, end, preserve);
  else
    {
      // No text here has insertion hooks; none of an earlier change's
      // may run after this one.
      interval_insert_behind_hooks = Qnil;
      interval_insert_in_front_hooks = Qnil;
    }

  if (!NILP (Vinhibit_modification_hooks))
    return;
  struct buffer *f = b->base_buffer ? b->base_buffer : b;
  if (!NILP (BVAR (f, file_truename)))
    lock_file_at_first_change (b, f);
  if (before_change_quiet (b))
    Vdeactivate_mark = Qt;
  else
    run_before_change_hooks (b, start, end, preserve);
}

void
prepare_to_modify_buffer_1 (ptrdiff_t start, ptrdiff_t end, ptrdiff_t *preserve)
{
  prepare_change (start, end, preserve);
}

// The hooks that prepare_to_modify_buffer_1 runs before a change of START
// to END in B: the first-change hook, the before-change functions and the
// overlays' modification hooks.  Kept apart so that the usual change, with
// none of them, needs none of their frame.
[[gnu::noinline]] static void
run_before_change_hooks (struct buffer *b, ptrdiff_t start, ptrdiff_t end, ptrdiff_t *preserve)
{
  specpdl_ref count = SPECPDL_INDEX ();
  // The change is made in the buffer it was asked of, even when a hook
  // leaves another current: the caller's positions belong to this one.
  record_unwind_current_buffer ();
  specbind (Qinhibit_modification_hooks, Qt);

  // Positions are held in markers across the hooks, which may edit.
  lisp_value start_marker = Qnil, end_marker = Qnil, preserve_marker = Qnil;
  auto make_markers = [&] {
    if (NILP (start_marker))
      {
        start_marker = build_marker (b, start, CHAR_TO_BYTE (start));
        end_marker = build_marker (b, end, CHAR_TO_BYTE (end));
      }
    if (preserve && NILP (preserve_marker))
      preserve_marker = build_marker (b, *preserve, CHAR_TO_BYTE (*preserve));
  };

  if (BUF_SAVE_MODIFF (b) >= BUF_MODIFF (b) && !NILP (Vfirst_change_hook))
    {
      make_markers ();
      run_hook (Qfirst_change_hook);
    }

  if (!NILP (Vbefore_change_functions))
    {
      make_markers ();
      lisp_value args[2] = { make_fixnum (XMARKER (start_marker)->charpos),
                             make_fixnum (XMARKER (end_marker)->charpos) };
      run_guarded_hook (Qbefore_change_functions, args, 2);
    }

  // The overlays' hooks are B's, whatever buffer the hooks above left current.
  set_buffer_if_live (make_lisp_buffer (b));
  if (buffer_has_overlays (b))
    {
      if (preserve && NILP (preserve_marker))
        preserve_marker = build_marker (b, *preserve, CHAR_TO_BYTE (*preserve));
      ptrdiff_t s = NILP (start_marker) ? start : XMARKER (start_marker)->charpos;
      ptrdiff_t e = NILP (end_marker) ? end : XMARKER (end_marker)->charpos;
      report_overlay_modification (make_fixnum (s), make_fixnum (e), false, make_fixnum (s),
                                   make_fixnum (e), Qnil);
    }

  if (!NILP (start_marker))
    {
      detach_marker (start_marker);
      detach_marker (end_marker);
    }
  if (!NILP (preserve_marker))
    {
      *preserve = XMARKER (preserve_marker)->charpos;
      detach_marker (preserve_marker);
    }
  unbind_to (count, Qnil);
  Vdeactivate_mark = Qt;
}

// The whole before-change protocol: hooks, then the caches.
[[gnu::always_inline]] static inline void
prepare_to_modify (ptrdiff_t start, ptrdiff_t end, ptrdiff_t *preserve)
{
  // Before any change the property tree spans the text.
  eassert_intervals_span_text (current_buffer);
  prepare_change (start, end, preserve);
  invalidate_buffer_caches (current_buffer, start, end);
}

void
prepare_to_modify_buffer (ptrdiff_t start, ptrdiff_t end, ptrdiff_t *preserve)
{
  prepare_to_modify (start, end, preserve);
}

void
modify_text (ptrdiff_t start, ptrdiff_t end)
{
  prepare_to_modify_buffer (start, end, nullptr);
  note_unchanged (start - 1, end);
  buffer_text *t = current_buffer->text;
  if (t->modiff <= t->save_modiff)
    record_first_change ();
  modiff_incr (&t->modiff, end - start);
  t->chars_modiff = t->modiff;
  current_buffer->point_before_scroll = Qnil;
}

// Whether an after-change call may be deferred under
// `combine-after-change-calls'.
static bool
after_change_deferrable (void)
{
  if (NILP (Vcombine_after_change_calls) || buffer_has_overlays (current_buffer))
    return false;
  if (NILP (Vbefore_change_functions))
    return true;
  lisp_value v = Vbefore_change_functions;
  return (CONSP (v) && EQ (XCAR (v), Qt) && CONSP (XCDR (v))
          && EQ (XCAR (XCDR (v)), Qsyntax_ppss_flush_cache) && NILP (XCDR (XCDR (v)))
          && NILP (Fdefault_value (Qbefore_change_functions)));
}

// Whether an after-change call now would have nothing to run: no
// deferred calls, no functions, no overlays, no text with insertion
// hooks, and nobody who would see `inhibit-modification-hooks' bound.
static inline bool
after_change_quiet (void)
{
  return (NILP (combine_after_change_list) && NILP (Vafter_change_functions)
          && !buffer_has_overlays (current_buffer) && NILP (interval_insert_behind_hooks)
          && NILP (interval_insert_in_front_hooks) && modification_hooks_binding_invisible ());
}

// signal_after_change past its quick checks.
[[gnu::noinline]] static void
signal_after_change_1 (ptrdiff_t charpos, ptrdiff_t lendel, ptrdiff_t lenins)
{
  if (after_change_deferrable ())
    {
      if (!NILP (combine_after_change_list)
          && !EQ (combine_after_change_buffer, Fcurrent_buffer ()))
        Fcombine_after_change_execute ();
      lisp_value elt = list3 (make_int (charpos - BEG), make_int (Z () - (charpos + lenins)),
                              make_int (lenins - lendel));
      combine_after_change_list = Fcons (elt, combine_after_change_list);
      combine_after_change_buffer = Fcurrent_buffer ();
      return;
    }
  // Nothing to run: see before_change_quiet.
  if (after_change_quiet ())
    return;
  // The after-change functions may change properties and so the lists.
  lisp_value save_insert_behind_hooks = interval_insert_behind_hooks;
  lisp_value save_insert_in_front_hooks = interval_insert_in_front_hooks;
  if (!NILP (combine_after_change_list))
    Fcombine_after_change_execute ();

  specpdl_ref count = SPECPDL_INDEX ();
  // The caller goes on with the buffer it changed, whatever a hook selects.
  struct buffer *b = current_buffer;
  record_unwind_current_buffer ();
  specbind (Qinhibit_modification_hooks, Qt);
  if (!NILP (Vafter_change_functions))
    {
      lisp_value args[3] = { make_fixnum (charpos), make_fixnum (charpos + lenins),
                             make_fixnum (lendel) };
      run_guarded_hook (Qafter_change_functions, args, 3);
      // The overlays' and the text's hooks below are those of B.
      set_buffer_if_live (make_lisp_buffer (b));
    }
  if (buffer_has_overlays (current_buffer))
    report_overlay_modification (make_fixnum (charpos), make_fixnum (charpos + lenins), true,
                                 make_fixnum (charpos), make_fixnum (charpos + lenins),
                                 make_fixnum (lendel));
  interval_insert_behind_hooks = save_insert_behind_hooks;
  interval_insert_in_front_hooks = save_insert_in_front_hooks;
  if (lendel == 0)
    report_interval_modification (make_fixnum (charpos), make_fixnum (charpos + lenins));
  unbind_to (count, Qnil);
}

// The after-change protocol for a change at CHARPOS that deleted LENDEL
// characters and inserted LENINS.
[[gnu::always_inline]] static inline void
after_change (ptrdiff_t charpos, ptrdiff_t lendel, ptrdiff_t lenins)
{
  if (!NILP (Vinhibit_modification_hooks))
    return;
  // The usual change: nothing deferred, nothing to run.
  if (NILP (Vcombine_after_change_calls) && after_change_quiet ())
    return;
  signal_after_change_1 (charpos, lendel, lenins);
}

void
signal_after_change (ptrdiff_t charpos, ptrdiff_t lendel, ptrdiff_t lenins)
{
  after_change (charpos, lendel, lenins);
}

DEFUN ("combine-after-change-execute", Fcombine_after_change_execute,
       Scombine_after_change_execute, 0, 0, 0,
       doc: /* This function is for use internally in the function `combine-after-change-calls'.  */)
  (void)
{
  if (NILP (combine_after_change_list))
    return Qnil;
  if (!BUFFERP (combine_after_change_buffer)
      || !BUFFER_LIVE_P (XBUFFER (combine_after_change_buffer)))
    {
      combine_after_change_list = Qnil;
      return Qnil;
    }
  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_current_buffer ();
  set_buffer_internal (XBUFFER (combine_after_change_buffer));

  // The union of the pending changes: the fewest unchanged characters at
  // each end, and the summed change of length.
  intmax_t beg = Z () - BEG, end = beg, change = 0;
  for (lisp_value tail = combine_after_change_list; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value elt = XCAR (tail);
      if (!CONSP (elt) || !CONSP (XCDR (elt)) || !CONSP (XCDR (XCDR (elt))))
        continue;
      lisp_value b = XCAR (elt), e = XCAR (XCDR (elt)), c = XCAR (XCDR (XCDR (elt)));
      if (!FIXNUMP (b) || !FIXNUMP (e) || !FIXNUMP (c))
        continue;
      change += XFIXNUM (c);
      beg = std::min (beg, intmax_t (XFIXNUM (b)));
      end = std::min (end, intmax_t (XFIXNUM (e)));
    }
  ptrdiff_t begpos = BEG + beg, endpos = Z () - end;
  combine_after_change_list = Qnil;
  specbind (Qcombine_after_change_calls, Qnil);
  signal_after_change (begpos, endpos - begpos - change, endpos - begpos);
  update_compositions (begpos, endpos, CHECK_ALL);
  return unbind_to (count, Qnil);
}

void
syms_of_insdel (void)
{
  combine_after_change_list = Qnil;
  combine_after_change_buffer = Qnil;
  staticpro (&combine_after_change_list);
  staticpro (&combine_after_change_buffer);

  DEFSYM (Qundo_auto__undoable_change, "undo-auto--undoable-change");
  DEFSYM (Qsyntax_ppss_flush_cache, "syntax-ppss-flush-cache");
  DEFSYM (Qcombine_after_change_calls, "combine-after-change-calls");
  DEFSYM (Qinhibit_modification_hooks, "inhibit-modification-hooks");
  DEFSYM (Qfirst_change_hook, "first-change-hook");
  DEFSYM (Qbefore_change_functions, "before-change-functions");
  DEFSYM (Qafter_change_functions, "after-change-functions");

  DEFVAR_LISP ("combine-after-change-calls", Vcombine_after_change_calls,
               doc: /* Used internally by the function `combine-after-change-calls' macro.  */);
  Vcombine_after_change_calls = Qnil;

  DEFVAR_LISP ("inhibit-modification-hooks", Vinhibit_modification_hooks,
               doc: /* Non-nil means don't run any of the hooks that respond to buffer changes.
This affects `before-change-functions' and `after-change-functions',
as well as hooks attached to text properties and overlays.  Setting it
also inhibits file locks and checks whether files are locked by
another process.  */);
  Vinhibit_modification_hooks = Qnil;

  defsubr (&Scombine_after_change_execute);
}

// ---- Insertion from another buffer; deletion that never signals ----

void
insert_from_buffer (struct buffer *buf, ptrdiff_t charpos, ptrdiff_t nchars, bool inherit)
{
  struct buffer *b = current_buffer;
  buffer_text *t = b->text;
  ptrdiff_t opoint = b->pt, opoint_byte = b->pt_byte;
  ptrdiff_t from_byte = buf_charpos_to_bytepos (buf, charpos);
  ptrdiff_t to_byte = buf_charpos_to_bytepos (buf, charpos + nchars);
  if (nchars != 0)
    {
      bool multibyte = !NILP (BVAR (b, enable_multibyte_characters));
      bool src_multibyte = !NILP (BVAR (buf, enable_multibyte_characters));
      ptrdiff_t incoming = to_byte - from_byte;
      prepare_to_modify_buffer (b->pt, b->pt, nullptr);
      // The hooks may have edited the source: its byte positions again.
      // Its properties are copied before the insertion can shift them.
      interval *source_intervals = copy_intervals (buffer_intervals (buf), charpos, nchars);
      from_byte = buf_charpos_to_bytepos (buf, charpos);
      to_byte = buf_charpos_to_bytepos (buf, charpos + nchars);
      incoming = to_byte - from_byte;
      if (b->pt != t->gpt)
        move_gap_both (b->pt, b->pt_byte);
      buffer_text *st = buf->text;
      auto src_addr = [st] (ptrdiff_t pos_byte) {
        return st->beg + pos_byte - 1 + (pos_byte >= st->gpt_byte ? st->gap_size : 0);
      };
      ptrdiff_t outgoing;
      if (!multibyte)
        outgoing = nchars;
      else if (src_multibyte)
        outgoing = incoming;
      else
        {
          ptrdiff_t first = std::clamp (st->gpt_byte - from_byte, ptrdiff_t (0), incoming);
          outgoing = count_size_as_multibyte (src_addr (from_byte), first)
            + count_size_as_multibyte (src_addr (from_byte + first), incoming - first);
        }
      if (t->gap_size < outgoing)
        make_gap (outgoing - t->gap_size);
      // The source may be this buffer: read its addresses after the gap
      // has moved and grown.
      ptrdiff_t first = std::clamp (st->gpt_byte - from_byte, ptrdiff_t (0), incoming);
      unsigned char *dest = t->beg + t->gpt_byte - BEG_BYTE;
      ptrdiff_t written = copy_text (src_addr (from_byte), dest, first, src_multibyte, multibyte);
      copy_text (src_addr (from_byte + first), dest + written, incoming - first, src_multibyte,
                 multibyte);
      note_inserted_at_gap (nchars, outgoing, false);
      graft_intervals_into_buffer (source_intervals, b->pt, nchars, b, inherit);
      b->pt += nchars;
      b->pt_byte += outgoing;
    }
  // Change trackers hear of the edit before any after-change hook runs.
  treesit_record_change (opoint_byte, opoint_byte, b->pt_byte);
  signal_after_change (opoint, 0, b->pt - opoint);
  update_compositions (opoint, b->pt, CHECK_BOTH_BORDERS);
}

struct safe_del_args
{
  ptrdiff_t from, to;
};

static lisp_value
safe_del_range_body (void *arg)
{
  auto *a = static_cast<safe_del_args *> (arg);
  del_range_1 (a->from, a->to, true, false);
  return Qnil;
}

static lisp_value
safe_del_range_handler (enum nonlocal_exit, lisp_value)
{
  return Qt;
}

bool
safe_del_range (ptrdiff_t from, ptrdiff_t to)
{
  safe_del_args args = { from, to };
  return !NILP (internal_catch_all (safe_del_range_body, &args, safe_del_range_handler));
}

// ---- Text that a caller wrote into the gap ----
//
// Decoders and the JSON writer produce their bytes straight into the gap;
// these count them as text afterwards.

// Count NCHARS characters in NBYTES bytes at the gap's start (or, with
// TEXT_AT_GAP_TAIL, its end) as text: counters, anchor and change record
// only.  NCHARS is taken as given, also in a unibyte buffer.
void
insert_from_gap_1 (ptrdiff_t nchars, ptrdiff_t nbytes, bool text_at_gap_tail)
{
  struct buffer *b = current_buffer;
  buffer_text *t = b->text;
  eassert (nbytes >= 0 && nbytes <= t->gap_size);
  ptrdiff_t ins_byte = t->gpt_byte;
  t->gap_size -= nbytes;
  if (!text_at_gap_tail)
    {
      t->gpt += nchars;
      t->gpt_byte += nbytes;
    }
  b->zv += nchars;
  t->z += nchars;
  b->zv_byte += nbytes;
  t->z_byte += nbytes;
  store_gap_anchor (t);
  treesit_record_change (ins_byte, ins_byte, ins_byte + nbytes);
}

// Make the NBYTES bytes just written into the gap part of the text at the
// gap, as an insertion without change hooks: undo, counters, markers and
// an empty property run; point moves when it was after the text.
void
insert_from_gap (ptrdiff_t nchars, ptrdiff_t nbytes, bool text_at_gap_tail,
                 bool before_markers)
{
  struct buffer *b = current_buffer;
  buffer_text *t = b->text;
  ptrdiff_t ins = t->gpt, ins_byte = t->gpt_byte;
  if (!BUF_MULTIBYTE_P (b))
    nchars = nbytes;
  invalidate_buffer_caches (b, ins, ins);
  record_insert (ins, nchars);
  modiff_incr (&t->modiff, nchars);
  t->chars_modiff = t->modiff;
  insert_from_gap_1 (nchars, nbytes, text_at_gap_tail);
  adjust_markers_for_insert (ins, ins_byte, ins + nchars, ins_byte + nbytes, before_markers);
  if (buffer_intervals (b))
    {
      offset_intervals (b, ins, nchars);
      graft_intervals_into_buffer (nullptr, ins, nchars, b, false);
    }
  if (ins < b->pt)
    {
      b->pt += nchars;
      b->pt_byte += nbytes;
    }
}

// The bytes FROM_BYTE..TO_BYTE were counted by insert_from_gap_1 as TO -
// FROM characters and then converted in place into NEWLEN characters of
// the same bytes: recount them and finish the insertion without hooks.
void
adjust_after_insert (ptrdiff_t from, ptrdiff_t from_byte, ptrdiff_t to, ptrdiff_t to_byte,
                     ptrdiff_t newlen)
{
  struct buffer *b = current_buffer;
  buffer_text *t = b->text;
  ptrdiff_t len = to - from, len_byte = to_byte - from_byte;
  if (t->gpt != to)
    move_gap_both (to, to_byte);
  t->gpt += newlen - len;
  b->zv += newlen - len;
  t->z += newlen - len;
  store_gap_anchor (t);
  adjust_markers_for_insert (from, from_byte, from + newlen, to_byte, false);
  record_insert (from, newlen);
  offset_intervals (b, from, newlen);
  if (from < b->pt)
    {
      b->pt += newlen;
      b->pt_byte += len_byte;
    }
  t->end_unchanged = std::min (t->end_unchanged, t->z - t->gpt);
  modiff_incr (&t->modiff, newlen);
  t->chars_modiff = t->modiff;
}

void
make_gap_1 (buffer *b, ptrdiff_t nbytes)
{
  // No buffer switch: only the pointer moves, and it moves back however
  // make_gap ends.
  struct restore
  {
    buffer *old = current_buffer;
    ~restore () { current_buffer = old; }
  } guard;
  current_buffer = b;
  make_gap (nbytes);
}
