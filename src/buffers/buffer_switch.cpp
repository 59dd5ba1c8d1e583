// The current buffer: switching it, read-only checks, erasing and
// validating regions, exchanging the text of two buffers, and converting a
// buffer's text between the unibyte and the multibyte representation.
// Registered by syms_of_buffer.

#include <algorithm>

#include "buffers/buffer.h"
#include "buffers/buffer_internal.h"
#include "buffers/textprop.h"
#include "redisplay_output/redisplay.h"
#include "frames_windows/window.h"
#include "lisp_library/treesit.h"
#include "buffers/overlay.h"
#include "buffers/indent.h"
#include "characters/character.h"
#include "lisp_objects/intervals.h"
#include "os_services/process.h"

// ---- Switching ----

void
fetch_buffer_markers (struct buffer *b)
{
  if (NILP (b->pt_marker))
    return;
  eassert (!NILP (b->begv_marker) && !NILP (b->zv_marker));
  lisp_marker *pt = XMARKER (b->pt_marker);
  lisp_marker *begv = XMARKER (b->begv_marker);
  lisp_marker *zv = XMARKER (b->zv_marker);
  eassert (pt->buffer == b && begv->buffer == b && zv->buffer == b);
  b->pt = pt->charpos;
  b->pt_byte = pt->bytepos;
  b->begv = begv->charpos;
  b->begv_byte = begv->bytepos;
  b->zv = zv->charpos;
  b->zv_byte = zv->bytepos;
}

// Store B's point and narrowing into its position markers, if it has them.
static void
record_buffer_markers (struct buffer *b)
{
  if (NILP (b->pt_marker))
    return;
  lisp_value buffer = make_lisp_buffer (b);
  set_marker_both (b->pt_marker, buffer, b->pt, b->pt_byte);
  set_marker_both (b->begv_marker, buffer, b->begv, b->begv_byte);
  set_marker_both (b->zv_marker, buffer, b->zv, b->zv_byte);
}

// Load the values of NEW's buffer-local variables that live in native
// storage, by reading each of them.
static void
swap_in_native_bindings (struct buffer *b)
{
  for (lisp_value tail = b->local_var_alist; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value sym = XCAR (XCAR (tail));
      lisp_symbol *s = XSYMBOL (sym);
      while (s->redirect == SYMBOL_VARALIAS)
        s = s->val.alias;
      if (s->redirect == SYMBOL_LOCALIZED && s->val.blv->forward)
        find_symbol_value (sym);
    }
}

// Make B current, keeping what an indirect family shares in step: the
// undo list goes back to the base, the old buffer's point and narrowing
// into its markers, and native buffer-local values are reloaded.
void
set_buffer_internal_2 (struct buffer *b)
{
  struct buffer *old = current_buffer;
  current_buffer = b;
  invalidate_column_cache ();

  if (old)
    {
      if (old->base_buffer)
        old->base_buffer->undo_list = old->undo_list;
      record_buffer_markers (old);
    }
  if (b->base_buffer)
    b->undo_list = b->base_buffer->undo_list;
  fetch_buffer_markers (b);

  swap_in_native_bindings (b);
  if (old && old != b)
    swap_in_native_bindings (old);
}

void
set_buffer_internal_1 (struct buffer *b)
{
  if (current_buffer != b)
    set_buffer_internal_2 (b);
}

// A cheap switch for display code, which switches back before running any
// Lisp: only point and narrowing follow.
void
set_buffer_temp (struct buffer *b)
{
  struct buffer *old = current_buffer;
  if (old == b)
    return;
  current_buffer = b;
  if (old)
    record_buffer_markers (old);
  fetch_buffer_markers (b);
}

DEFUN ("current-buffer", Fcurrent_buffer, Scurrent_buffer, 0, 0, 0,
       doc: /* Return the current buffer as a Lisp object.  */)
  (void)
{
  return make_lisp_buffer (current_buffer);
}

DEFUN ("set-buffer", Fset_buffer, Sset_buffer, 1, 1, 0,
       doc: /* Make buffer BUFFER-OR-NAME current for editing operations.
BUFFER-OR-NAME may be a buffer or the name of an existing buffer.  This
function does not display the buffer, so its effect ends when the
current command terminates.  */)
  (lisp_value buffer_or_name)
{
  lisp_value buffer = Fget_buffer (buffer_or_name);
  if (NILP (buffer))
    nsberror (buffer_or_name);
  if (!BUFFER_LIVE_P (XBUFFER (buffer)))
    error ("Selecting deleted buffer");
  set_buffer_internal_1 (XBUFFER (buffer));
  return buffer;
}

void
restore_buffer (lisp_value buffer_or_name)
{
  Fset_buffer (buffer_or_name);
}

void
set_buffer_if_live (lisp_value buffer)
{
  if (BUFFER_LIVE_P (XBUFFER (buffer)))
    set_buffer_internal_1 (XBUFFER (buffer));
}

void
record_unwind_current_buffer (void)
{
  record_unwind_protect (set_buffer_if_live, make_lisp_buffer (current_buffer));
}

// ---- Read-only text, erasing, regions ----

DEFUN ("barf-if-buffer-read-only", Fbarf_if_buffer_read_only,
       Sbarf_if_buffer_read_only, 0, 1, 0,
       doc: /* Signal a `buffer-read-only' error if the current buffer is read-only.
If the text under POSITION (which defaults to point) has the
`inhibit-read-only' text property set, the error will not be raised.  */)
  (lisp_value position)
{
  if (NILP (position))
    position = make_fixnum (PT ());
  CHECK_FIXNUM (position);
  if (!NILP (current_buffer->read_only) && NILP (Vinhibit_read_only)
      && NILP (text_property_inhibit_read_only (XFIXNUM (position))))
    xsignal1 (Qbuffer_read_only, Fcurrent_buffer ());
  return Qnil;
}

DEFUN ("erase-buffer", Ferase_buffer, Serase_buffer, 0, 0, "*",
       doc: /* Delete the entire contents of the current buffer.
Any narrowing restriction in effect (see `narrow-to-region') is removed,
so the buffer is truly empty after this.  */)
  (void)
{
  // Widen: the fields of the current buffer are its narrowing.
  struct buffer *b = current_buffer;
  b->begv = BEG;
  b->begv_byte = BEG_BYTE;
  b->zv = Z ();
  b->zv_byte = Z_BYTE ();
  del_range (BEG, Z ());
  b->last_window_start = 1;
  // The smaller size must not look like lost text to auto-saving.
  b->save_length = make_fixnum (0);
  return Qnil;
}

void
validate_region (lisp_value *b, lisp_value *e)
{
  ptrdiff_t beg = fix_position (*b), end = fix_position (*e);
  if (end < beg)
    std::swap (beg, end);
  if (!(BEGV () <= beg && end <= ZV ()))
    args_out_of_range_3 (Fcurrent_buffer (), *b, *e);
  *b = make_fixnum (beg);
  *e = make_fixnum (end);
}

void
buffer_overflow (void)
{
  error ("Maximum buffer size exceeded");
}

// ---- Exchanging texts ----

DEFUN ("buffer-swap-text", Fbuffer_swap_text, Sbuffer_swap_text, 1, 1, 0,
       doc: /* Swap the text between current buffer and BUFFER.
Using this function from `save-excursion' might produce surprising
results.  */)
  (lisp_value buffer)
{
  CHECK_BUFFER (buffer);
  struct buffer *other = XBUFFER (buffer);
  struct buffer *cur = current_buffer;
  if (!BUFFER_LIVE_P (other))
    error ("Cannot swap a dead buffer's text");
  if (other->base_buffer || cur->base_buffer)
    error ("Cannot swap indirect buffers's text");
  for (lisp_value tail = Vbuffer_alist; CONSP (tail); tail = XCDR (tail))
    {
      struct buffer *b = XBUFFER (XCDR (XCAR (tail)));
      if (b->base_buffer == other || b->base_buffer == cur)
        error ("One of the buffers to swap has indirect buffers");
    }
  if (other == cur)
    return Qnil;

  // Bring both representations of point and narrowing into agreement
  // first, so that each travels whole.
  record_buffer_markers (cur);
  fetch_buffer_markers (other);

  // Whatever describes a text goes with it, or is forgotten.
  clear_charpos_cache (cur);
  clear_charpos_cache (other);
  invalidate_column_cache ();
  swap_landmarks (&cur->own_text, &other->own_text);
  treesit_invalidate_parsers (cur);
  treesit_invalidate_parsers (other);

  std::swap (cur->own_text, other->own_text);
  std::swap (cur->pt, other->pt);
  std::swap (cur->pt_byte, other->pt_byte);
  std::swap (cur->begv, other->begv);
  std::swap (cur->begv_byte, other->begv_byte);
  std::swap (cur->zv, other->zv);
  std::swap (cur->zv_byte, other->zv_byte);
  std::swap (cur->indirections, other->indirections);
  std::swap (cur->newline_cache, other->newline_cache);
  std::swap (cur->width_run_cache, other->width_run_cache);
  std::swap (cur->bidi_paragraph_cache, other->bidi_paragraph_cache);
  // The widths the width-run cache was computed with describe that cache.
  std::swap (cur->width_table, other->width_table);
  bool llo = cur->long_line_optimizations_p;
  cur->long_line_optimizations_p = other->long_line_optimizations_p;
  other->long_line_optimizations_p = llo;
  std::swap (cur->undo_list, other->undo_list);
  std::swap (cur->mark, other->mark);
  std::swap (cur->mark_active, other->mark_active);
  std::swap (cur->enable_multibyte_characters, other->enable_multibyte_characters);
  std::swap (cur->bidi_display_reordering, other->bidi_display_reordering);
  std::swap (cur->bidi_paragraph_direction, other->bidi_paragraph_direction);
  std::swap (cur->bidi_paragraph_separate_re, other->bidi_paragraph_separate_re);
  std::swap (cur->bidi_paragraph_start_re, other->bidi_paragraph_start_re);
  std::swap (cur->pt_marker, other->pt_marker);
  std::swap (cur->begv_marker, other->begv_marker);
  std::swap (cur->zv_marker, other->zv_marker);
  // The overlay trees go with the texts, their overlays following.
  swap_overlays (cur, other);

  for (struct buffer *b : { cur, other })
    {
      // Ticks of the old text kept in the buffer would compare equal to
      // the new text's by chance: then an unsaved text would pass for
      // auto-saved, or a window would stay blank after a display error.
      b->auto_save_modified = 0;
      b->display_error_modiff = 0;
      b->clip_changed = true;
      b->prevent_redisplay_optimizations_p = true;
      b->point_before_scroll = Qnil;
      buffer_text *t = b->text;
      t->modiff++;
      t->chars_modiff++;
      t->overlay_modiff++;
      t->beg_unchanged = t->gpt;
      t->end_unchanged = t->gpt;
    }

  // The chains travelled with the texts; so did the owners of the
  // text-property trees.
  for (lisp_marker *m = cur->text->markers; m; m = m->next)
    if (m->buffer == other)
      m->buffer = cur;
  for (lisp_marker *m = other->text->markers; m; m = m->next)
    if (m->buffer == cur)
      m->buffer = other;
  for (struct buffer *b : { cur, other })
    if (b->text->intervals)
      {
        set_interval_owner (b->text->intervals, make_lisp_buffer (b));
      }

  windows_follow_swapped_text (cur, other);
  return Qnil;
}

// ---- Multibyte conversion ----

// Bytes of the character form led by the byte C (1 for ASCII and for a
// stray continuation byte).
static int
lead_length (unsigned char c)
{
  return (c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF8 ? 4 : 5);
}

static bool
continuation_byte_p (unsigned char c)
{
  return (c & 0xC0) == 0x80;
}

ptrdiff_t
advance_to_char_boundary (ptrdiff_t byte_pos)
{
  if (byte_pos == BEG_BYTE)
    return byte_pos;
  unsigned char c = FETCH_BYTE (byte_pos);
  if (!continuation_byte_p (c))
    return byte_pos;
  ptrdiff_t orig = byte_pos;
  do
    {
      byte_pos--;
      c = FETCH_BYTE (byte_pos);
    }
  while (continuation_byte_p (c) && byte_pos > BEG_BYTE);
  byte_pos += lead_length (c);
  return std::max (byte_pos, orig);
}

// Characters that start in the bytes FROM..TO of the current buffer.
static ptrdiff_t
chars_between (ptrdiff_t from, ptrdiff_t to)
{
  ptrdiff_t n = 0;
  for (ptrdiff_t pos = from; pos < to; pos++)
    n += !continuation_byte_p (FETCH_BYTE (pos));
  return n;
}

// Unibyte: each raw-byte character becomes its byte; other multibyte
// sequences fall apart into their bytes.
static void
convert_to_unibyte (struct buffer *b)
{
  buffer_text *t = b->text;
  set_intervals_multibyte (false);
  set_overlays_multibyte (false);

  b->enable_multibyte_characters = Qnil;
  t->z = t->z_byte;
  b->begv = b->begv_byte;
  b->zv = b->zv_byte;
  t->gpt = t->gpt_byte;
  temp_set_point_both (b, b->pt_byte, b->pt_byte);
  for (lisp_marker *m = t->markers; m; m = m->next)
    m->charpos = m->bytepos;

  ptrdiff_t pos = BEG_BYTE;
  while (pos < t->z_byte)
    {
      unsigned char c = FETCH_BYTE (pos);
      if (c < 0x80)
        {
          pos++;
          continue;
        }
      if ((c == 0xC0 || c == 0xC1) && pos + 1 < t->z_byte
          && continuation_byte_p (FETCH_BYTE (pos + 1)))
        {
          unsigned char byte = 0x80 | ((c & 1) << 6) | (FETCH_BYTE (pos + 1) & 0x3F);
          del_range_2 (pos, pos, pos + 1, pos + 1, false);
          *BYTE_POS_ADDR (pos) = byte;
          pos++;
          continue;
        }
      pos += lead_length (c);
    }
}

// Multibyte: with FLAG t valid sequences become characters; every other
// non-ASCII byte becomes a raw-byte character.
static void
convert_to_multibyte (struct buffer *b, lisp_value flag)
{
  buffer_text *t = b->text;
  bool keep_sequences = EQ (flag, Qt);

  // No sequence may straddle the gap.
  if (keep_sequences && t->gpt_byte > BEG_BYTE && t->gpt_byte < t->z_byte
      && continuation_byte_p (FETCH_BYTE (t->gpt_byte)))
    {
      ptrdiff_t p = t->gpt_byte - 1;
      while (p > BEG_BYTE && continuation_byte_p (FETCH_BYTE (p)))
        p--;
      if ((FETCH_BYTE (p) & 0xC0) == 0xC0)
        move_gap_both (p, p);
    }

  ptrdiff_t opoint = b->pt;   // character and byte position are one here
  ptrdiff_t pos = BEG_BYTE;
  while (pos < t->z_byte)
    {
      unsigned char *p = BYTE_POS_ADDR (pos);
      if (*p < 0x80)
        {
          pos++;
          continue;
        }
      if (keep_sequences)
        {
          // The run of bytes on this side of the gap.
          const unsigned char *end = (pos < t->gpt_byte ? BYTE_POS_ADDR (t->gpt_byte - 1) + 1
                                      : BYTE_POS_ADDR (t->z_byte - 1) + 1);
          int len = multibyte_length (p, end);
          if (len > 0)
            {
              pos += len;
              continue;
            }
        }
      unsigned char form[MAX_MULTIBYTE_LENGTH];
      char_string (BYTE8_TO_CHAR (*p), form);
      *p = form[0];
      temp_set_point_both (b, pos + 1, pos + 1);
      insert_1_both (reinterpret_cast<char *> (form + 1), 1, 1, true, false, false);
      if (opoint > pos)
        opoint++;
      pos += 2;
    }
  temp_set_point_both (b, opoint, opoint);
  b->enable_multibyte_characters = Qt;

  // Character positions from byte positions.
  ptrdiff_t gap_byte = advance_to_char_boundary (t->gpt_byte);
  eassert (gap_byte == t->gpt_byte);
  (void) gap_byte;
  t->gpt = BEG + chars_between (BEG_BYTE, t->gpt_byte);
  t->z = t->gpt + chars_between (t->gpt_byte, t->z_byte);
  b->begv_byte = advance_to_char_boundary (b->begv_byte);
  b->begv = BEG + chars_between (BEG_BYTE, b->begv_byte);
  b->zv_byte = advance_to_char_boundary (b->zv_byte);
  b->zv = BEG + chars_between (BEG_BYTE, b->zv_byte);
  ptrdiff_t pt_byte = advance_to_char_boundary (b->pt_byte);
  temp_set_point_both (b, BEG + chars_between (BEG_BYTE, pt_byte), pt_byte);

  // The markers' positions: converted with the chain detached, so that the
  // conversion neither uses nor adds markers.
  lisp_marker *chain = t->markers;
  t->markers = nullptr;
  for (lisp_marker *m = chain; m; m = m->next)
    {
      m->bytepos = advance_to_char_boundary (m->bytepos);
      m->charpos = buf_bytepos_to_charpos (b, m->bytepos);
    }
  if (t->markers)
    tolva_abort ();   // a conversion made a marker: the positions are inconsistent
  t->markers = chain;

  set_intervals_multibyte (true);
  set_overlays_multibyte (true);
}

DEFUN ("set-buffer-multibyte", Fset_buffer_multibyte, Sset_buffer_multibyte, 1, 1, 0,
       doc: /* Set the multibyte flag of the current buffer to FLAG.
If FLAG is t, this makes the buffer a multibyte buffer.  If FLAG is nil,
this makes the buffer a single-byte buffer.  In these cases, the buffer
contents remain unchanged as a sequence of bytes but the contents viewed
as characters do change.  If FLAG is `to', this makes the buffer a
multibyte buffer by changing all eight-bit bytes to eight-bit
characters.  If the multibyte flag was really changed, undo information
of the current buffer is cleared.  */)
  (lisp_value flag)
{
  struct buffer *b = current_buffer;
  if (b->base_buffer)
    error ("Cannot do `set-buffer-multibyte' on an indirect buffer");
  if (NILP (flag) == NILP (b->enable_multibyte_characters))
    return flag;
  if (b->begv != BEG || b->zv != Z ())
    error ("Changing multibyteness in a narrowed buffer");

  lisp_value old_undo = b->undo_list;
  bool was_modified = BUF_SAVE_MODIFF (b) < BUF_MODIFF (b);
  b->undo_list = Qt;
  clear_charpos_cache (b);
  invalidate_buffer_caches (b, b->begv, b->zv);

  if (NILP (flag))
    convert_to_unibyte (b);
  else
    convert_to_multibyte (b, flag);
  // The bytes changed under every tree of the text.
  treesit_invalidate_parsers (b);

  b->undo_list = (EQ (old_undo, Qt) ? Qt
                  : Fcons (list3 (Qapply, Qset_buffer_multibyte, NILP (flag) ? Qt : Qnil),
                           old_undo));

  b->prevent_redisplay_optimizations_p = true;
  if (buffer_shown_in_window_p (b))
    note_windows_or_buffers_changed ();

  for (lisp_value tail = Vbuffer_alist; CONSP (tail); tail = XCDR (tail))
    {
      struct buffer *other = XBUFFER (XCDR (XCAR (tail)));
      if (other->base_buffer == b && BUFFER_LIVE_P (other))
        {
          other->enable_multibyte_characters = b->enable_multibyte_characters;
          other->prevent_redisplay_optimizations_p = true;
        }
    }

  if (!was_modified && BUF_SAVE_MODIFF (b) < BUF_MODIFF (b))
    Fset_buffer_modified_p (Qnil);

  setup_buffer_process_coding (Fcurrent_buffer ());
  return flag;
}
