// Swapping two stretches of the current buffer in place.
//
// The buffer's size does not change, so the bytes are rearranged inside
// the text rather than deleted and reinserted; properties travel with their
// text and markers with the characters they were at.

#include <cstring>
#include <string>
#include <utility>

#include "buffers/buffer.h"
#include "lisp_library/treesit.h"
#include "buffers/textprop.h"

// Move one position P by the transposition of [S1, E1) and [S2, E2) whose
// sizes are L1 and L2 (characters or bytes alike).
static ptrdiff_t
transposed (ptrdiff_t p, ptrdiff_t s1, ptrdiff_t e1, ptrdiff_t s2, ptrdiff_t e2)
{
  if (p >= s1 && p < e1)
    return p + (e2 - e1);
  if (p >= e1 && p < s2)
    return p + ((e2 - s2) - (e1 - s1));
  if (p >= s2 && p < e2)
    return p - (s2 - s1);
  return p;
}

DEFUN ("transpose-regions", Ftranspose_regions, Stranspose_regions, 4, 5, 0,
       doc: /* Transpose region STARTR1 to ENDR1 with STARTR2 to ENDR2.
The regions must not overlap.  Markers move with the text they are in,
unless LEAVE-MARKERS is non-nil.  */)
  (lisp_value startr1, lisp_value endr1, lisp_value startr2, lisp_value endr2,
   lisp_value leave_markers)
{
  validate_region (&startr1, &endr1);
  validate_region (&startr2, &endr2);
  ptrdiff_t s1 = XFIXNUM (startr1), e1 = XFIXNUM (endr1);
  ptrdiff_t s2 = XFIXNUM (startr2), e2 = XFIXNUM (endr2);
  if (s2 < e1)
    {
      std::swap (s1, s2);
      std::swap (e1, e2);
    }
  if (s2 < e1)
    error ("Transposed regions overlap");
  if (e1 == s2 && (s1 == e1 || s2 == e2))
    return Qnil;

  // Announce first: a before-change function may edit the buffer, and the
  // undo record must describe the text as it is after that.
  modify_text (s1, e2);
  if (e1 != s2 && e1 - s1 == e2 - s2
      && CHAR_TO_BYTE (e1) - CHAR_TO_BYTE (s1) == CHAR_TO_BYTE (e2) - CHAR_TO_BYTE (s2))
    {
      record_change (s1, e1 - s1);
      record_change (s2, e2 - s2);
    }
  else
    record_change (s1, e2 - s1);

  ptrdiff_t s1b = CHAR_TO_BYTE (s1), e1b = CHAR_TO_BYTE (e1);
  ptrdiff_t s2b = CHAR_TO_BYTE (s2), e2b = CHAR_TO_BYTE (e2);
  // Make the stretch contiguous, moving the gap the shorter way.
  if (GPT () > s1 && GPT () < e2)
    {
      if (GPT () - s1 < e2 - GPT ())
        move_gap_both (s1, s1b);
      else
        move_gap_both (e2, e2b);
    }

  // The property runs of the three pieces, in buffer positions.
  lisp_value props1 = Qnil, propsmid = Qnil, props2 = Qnil;
  bool has_props = buffer_intervals (current_buffer) != nullptr;
  lisp_value buf = Fcurrent_buffer ();
  if (has_props)
    {
      props1 = text_property_list (buf, make_fixnum (s1), make_fixnum (e1), Qnil);
      propsmid = text_property_list (buf, make_fixnum (e1), make_fixnum (s2), Qnil);
      props2 = text_property_list (buf, make_fixnum (s2), make_fixnum (e2), Qnil);
    }

  unsigned char *base = BYTE_POS_ADDR (s1b);
  std::string r1 ((char *) base, e1b - s1b);
  std::string mid ((char *) base + (e1b - s1b), s2b - e1b);
  std::string r2 ((char *) base + (s2b - s1b), e2b - s2b);
  std::string swapped = r2 + mid + r1;
  memcpy (base, swapped.data (), swapped.size ());
  // Character positions inside the stretch now sit at other bytes when the
  // regions' byte lengths differ: no remembered conversion survives that.
  if (e1b - s1b != e2b - s2b || e1 - s1 != e2 - s2)
    clear_charpos_cache (current_buffer);

  ptrdiff_t len1 = e1 - s1, len2 = e2 - s2;
  if (has_props)
    {
      // The undo record above already holds the old text with its
      // properties; moving them is part of the same change.
      specpdl_ref count = SPECPDL_INDEX ();
      specbind (Qinhibit_modification_hooks, Qt);
      specbind (Qbuffer_undo_list, Qt);
      set_text_properties_1 (make_fixnum (s1), make_fixnum (e2), Qnil, buf, nullptr, 0);
      add_text_properties_from_list (buf, props2, make_fixnum (s1 - s2));
      add_text_properties_from_list (buf, propsmid, make_fixnum (len2 - len1));
      add_text_properties_from_list (buf, props1, make_fixnum (e2 - e1));
      unbind_to (count, Qnil);
    }

  if (NILP (leave_markers))
    {
      temp_set_point_both (current_buffer, transposed (PT (), s1, e1, s2, e2),
                           transposed (PT_BYTE (), s1b, e1b, s2b, e2b));
      for (lisp_marker *m = current_buffer->text->markers; m; m = m->next)
        {
          m->charpos = transposed (m->charpos, s1, e1, s2, e2);
          m->bytepos = transposed (m->bytepos, s1b, e1b, s2b, e2b);
        }
    }
  else
    {
      adjust_markers_bytepos (s1, s1b, e2, e2b, false);
      temp_set_point_both (current_buffer, PT (), CHAR_TO_BYTE (PT ()));
    }

  treesit_record_change (s1b, e2b, e2b);
  signal_after_change (s1, e2 - s1, e2 - s1);
  return Qnil;
}

void
syms_of_editfns_transpose (void)
{
  defsubr (&Stranspose_regions);
}
