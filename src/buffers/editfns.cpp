// The Lisp view of the current buffer: point and positions, characters
// around a position, line bounds, fields, excursions, insertion and region
// primitives, and narrowing with labeled restrictions.

#include <algorithm>
#include <cstring>
#include <string>

#include "buffers/buffer.h"
#include "frames_windows/window.h"
#include "buffers/textprop.h"
#include "lisp_library/treesit.h"
#include "characters/character.h"
#include "characters/chartab.h"
#include "searching/search_newline.h"
#include "faces_fonts/composite.h"
#include "lisp_library/fns_string.h"
#include "buffers/overlay.h"
#include "buffers/indent.h"

// ---- Character properties for fields ----
// Overlay properties first, then text properties.

// Positions outside the accessible portion have no properties here.
static lisp_value
char_property (ptrdiff_t pos, lisp_value prop)
{
  if (pos < BEGV () || pos > ZV ())
    return Qnil;
  return Fget_char_property (make_fixnum (pos), prop, Qnil);
}

// The value of PROP that text inserted at POS in B would take: from an
// overlay that would hold it, else from the side whose text properties it
// would inherit.
static lisp_value
pos_property (buffer *b, ptrdiff_t pos, lisp_value prop)
{
  lisp_value value;
  if (overlay_pos_property (b, pos, prop, &value))
    return value;
  if (pos < BUF_BEGV (b) || pos > BUF_ZV (b))
    return Qnil;
  lisp_value buffer = make_lisp_buffer (b);
  int stickiness = text_property_stickiness (prop, make_fixnum (pos), buffer);
  if (stickiness > 0)
    return Fget_text_property (make_fixnum (pos), prop, buffer);
  if (stickiness < 0 && pos > BUF_BEGV (b))
    return Fget_text_property (make_fixnum (pos - 1), prop, buffer);
  return Qnil;
}

static lisp_value
pos_property (ptrdiff_t pos, lisp_value prop)
{
  return pos_property (current_buffer, pos, prop);
}

// Where `field' changes before or after POS (stopping at LIMIT).
static lisp_value
previous_property_change (ptrdiff_t pos, lisp_value limit)
{
  return Fprevious_single_char_property_change (make_fixnum (pos), Qfield, Qnil, limit);
}

static lisp_value
next_property_change (ptrdiff_t pos, lisp_value limit)
{
  return Fnext_single_char_property_change (make_fixnum (pos), Qfield, Qnil, limit);
}

// Whether a newline lies between positions A and B.
static bool
newline_between (ptrdiff_t a, ptrdiff_t b)
{
  if (a == b)
    return false;
  ptrdiff_t counted;
  find_newline (a, -1, b, -1, a < b ? 1 : -1, &counted, nullptr, true);
  return counted != 0;
}

// ---- Point and positions ----

// Point moves through the text-property rules, limited to the accessible
// portion.
static void
set_point_clipped (ptrdiff_t pos)
{
  set_point (std::clamp (pos, BEGV (), ZV ()));
}

DEFUN ("point", Fpoint, Spoint, 0, 0, 0,
       doc: /* Return value of point, as an integer.  */)
  (void)
{
  return make_fixnum (PT ());
}

DEFUN ("point-min", Fpoint_min, Spoint_min, 0, 0, 0,
       doc: /* Return the minimum permissible value of point in the current buffer.  */)
  (void)
{
  return make_fixnum (BEGV ());
}

DEFUN ("point-max", Fpoint_max, Spoint_max, 0, 0, 0,
       doc: /* Return the maximum permissible value of point in the current buffer.  */)
  (void)
{
  return make_fixnum (ZV ());
}

DEFUN ("point-marker", Fpoint_marker, Spoint_marker, 0, 0, 0,
       doc: /* Return value of point, as a marker object.  */)
  (void)
{
  return build_marker (current_buffer, PT (), PT_BYTE ());
}

DEFUN ("point-min-marker", Fpoint_min_marker, Spoint_min_marker, 0, 0, 0,
       doc: /* Return a marker to the minimum permissible value of point.  */)
  (void)
{
  return build_marker (current_buffer, BEGV (), BEGV_BYTE ());
}

DEFUN ("point-max-marker", Fpoint_max_marker, Spoint_max_marker, 0, 0, 0,
       doc: /* Return a marker to the maximum permissible value of point.  */)
  (void)
{
  return build_marker (current_buffer, ZV (), ZV_BYTE ());
}

DEFUN ("mark-marker", Fmark_marker, Smark_marker, 0, 0, 0,
       doc: /* Return this buffer's mark, as a marker object.
Changing the marker changes the mark itself.  */)
  (void)
{
  return current_buffer->mark;
}

DEFUN ("goto-char", Fgoto_char, Sgoto_char, 1, 1,
       "(goto-char--read-natnum-interactive \"Go to char: \")",
       doc: /* Set point to POSITION, a number or marker.
Beginning of buffer is position (point-min), end is (point-max).
Return POSITION.  */)
  (lisp_value position)
{
  if (MARKERP (position))
    set_point_clipped (marker_position (position));
  else
    {
      CHECK_TYPE (FIXNUMP (position), Qinteger_or_marker_p, position);
      set_point_clipped (XFIXNUM (position));
    }
  return position;
}

static ptrdiff_t
region_limit (bool beginningp)
{
  if (!NILP (Vtransient_mark_mode) && NILP (Vmark_even_if_inactive)
      && NILP (current_buffer->mark_active))
    xsignal0 (Qmark_inactive);
  lisp_value m = Fmarker_position (current_buffer->mark);
  if (NILP (m))
    error ("The mark is not set now, so there is no region");
  ptrdiff_t mark = std::clamp (XFIXNUM (m), BEGV (), ZV ());
  return (PT () < mark) == beginningp ? PT () : mark;
}

DEFUN ("region-beginning", Fregion_beginning, Sregion_beginning, 0, 0, 0,
       doc: /* Return the integer value of point or mark, whichever is smaller.  */)
  (void)
{
  return make_fixnum (region_limit (true));
}

DEFUN ("region-end", Fregion_end, Sregion_end, 0, 0, 0,
       doc: /* Return the integer value of point or mark, whichever is larger.  */)
  (void)
{
  return make_fixnum (region_limit (false));
}

DEFUN ("buffer-size", Fbuffer_size, Sbuffer_size, 0, 1, 0,
       doc: /* Return the number of characters in the current buffer, or BUFFER.
Narrowing is ignored.  */)
  (lisp_value buffer)
{
  if (NILP (buffer))
    return make_fixnum (Z () - BEG);
  CHECK_BUFFER (buffer);
  return make_fixnum (BUF_Z (XBUFFER (buffer)) - BEG);
}

DEFUN ("gap-position", Fgap_position, Sgap_position, 0, 0, 0,
       doc: /* Return the position of the gap, in the current buffer.  */)
  (void)
{
  return make_fixnum (GPT ());
}

DEFUN ("gap-size", Fgap_size, Sgap_size, 0, 0, 0,
       doc: /* Return the size of the current buffer's gap.  */)
  (void)
{
  return make_fixnum (GAP_SIZE ());
}

DEFUN ("position-bytes", Fposition_bytes, Sposition_bytes, 1, 1, 0,
       doc: /* Return the byte position for character position POSITION.
If POSITION is out of range, the value is nil.  */)
  (lisp_value position)
{
  ptrdiff_t pos = fix_position (position);
  if (pos < BEG || pos > Z ())
    return Qnil;
  return make_fixnum (CHAR_TO_BYTE (pos));
}

DEFUN ("byte-to-position", Fbyte_to_position, Sbyte_to_position, 1, 1, 0,
       doc: /* Return the character position for byte position BYTEPOS.
If BYTEPOS is out of range, the value is nil.  If BYTEPOS points into
the middle of a multibyte character, the position of that character is
returned.  */)
  (lisp_value bytepos)
{
  CHECK_FIXNUM (bytepos);
  ptrdiff_t pos = XFIXNUM (bytepos);
  if (pos < BEG_BYTE || pos > Z_BYTE ())
    return Qnil;
  if (Z () != Z_BYTE ())
    while (pos > BEG_BYTE && pos < Z_BYTE () && (FETCH_BYTE (pos) & 0xC0) == 0x80)
      pos--;
  return make_fixnum (BYTE_TO_CHAR (pos));
}

// The character whose form starts at byte BYTEPOS of the current buffer.
// A marker of another buffer may land inside a form: a stray continuation
// byte then reads as that raw byte rather than as garbage.
static lisp_value
char_at_byte (ptrdiff_t bytepos)
{
  unsigned char *addr = BYTE_POS_ADDR (bytepos);
  if (!BUF_MULTIBYTE_P (current_buffer))
    return make_fixnum (*addr);
  if ((*addr & 0xC0) == 0x80)
    return make_fixnum (BYTE8_TO_CHAR (*addr));
  int len = 0;
  int c = string_char (addr, &len);
  // A form cut short by the gap or the end of the accessible text is not
  // decoded across it.
  if (bytepos + len > ZV_BYTE () || (bytepos < GPT_BYTE () && bytepos + len > GPT_BYTE ()))
    return make_fixnum (*addr < 0x80 ? *addr : BYTE8_TO_CHAR (*addr));
  return make_fixnum (c);
}

// The byte position of POS, a marker or an integer (nil: point); -1 for
// an integer outside LOW..HIGH.
static ptrdiff_t
byte_position_within (lisp_value pos, ptrdiff_t low, ptrdiff_t high)
{
  if (NILP (pos))
    return PT_BYTE ();
  if (MARKERP (pos))
    return marker_byte_position (pos);
  ptrdiff_t p = fix_position (pos);
  return p < low || p > high ? -1 : CHAR_TO_BYTE (p);
}

DEFUN ("char-after", Fchar_after, Schar_after, 0, 1, 0,
       doc: /* Return character in current buffer at position POS.
POS is an integer or a marker and defaults to point.
If POS is out of range, the value is nil.  */)
  (lisp_value pos)
{
  ptrdiff_t bytepos = byte_position_within (pos, BEGV (), ZV () - 1);
  if (bytepos < 0)
    return Qnil;
  if (bytepos < BEGV_BYTE () || bytepos >= ZV_BYTE ())
    return Qnil;
  return char_at_byte (bytepos);
}

DEFUN ("char-before", Fchar_before, Schar_before, 0, 1, 0,
       doc: /* Return character in current buffer preceding position POS.
POS is an integer or a marker and defaults to point.
If POS is out of range, the value is nil.  */)
  (lisp_value pos)
{
  ptrdiff_t bytepos = byte_position_within (pos, BEGV () + 1, ZV ());
  if (bytepos < 0)
    return Qnil;
  if (bytepos <= BEGV_BYTE () || bytepos > ZV_BYTE ())
    return Qnil;
  if (!BUF_MULTIBYTE_P (current_buffer))
    return make_fixnum (FETCH_BYTE (bytepos - 1));
  ptrdiff_t start = bytepos - 1;
  while (start > BEGV_BYTE () && bytepos - start < MAX_MULTIBYTE_LENGTH
         && (FETCH_BYTE (start) & 0xC0) == 0x80)
    start--;
  return char_at_byte (start);
}

DEFUN ("following-char", Ffollowing_char, Sfollowing_char, 0, 0, 0,
       doc: /* Return the character following point, as a number.
At the end of the buffer or accessible region, return 0.  */)
  (void)
{
  lisp_value c = Fchar_after (Qnil);
  return NILP (c) ? make_fixnum (0) : c;
}

DEFUN ("preceding-char", Fprevious_char, Sprevious_char, 0, 0, 0,
       doc: /* Return the character preceding point, as a number.
At the beginning of the buffer or accessible region, return 0.  */)
  (void)
{
  lisp_value c = Fchar_before (Qnil);
  return NILP (c) ? make_fixnum (0) : c;
}

DEFUN ("bobp", Fbobp, Sbobp, 0, 0, 0,
       doc: /* Return t if point is at the beginning of the buffer.
If the buffer is narrowed, this means the beginning of the narrowed part.  */)
  (void)
{
  return PT () == BEGV () ? Qt : Qnil;
}

DEFUN ("eobp", Feobp, Seobp, 0, 0, 0,
       doc: /* Return t if point is at the end of the buffer.
If the buffer is narrowed, this means the end of the narrowed part.  */)
  (void)
{
  return PT () == ZV () ? Qt : Qnil;
}

DEFUN ("bolp", Fbolp, Sbolp, 0, 0, 0,
       doc: /* Return t if point is at the beginning of a line.  */)
  (void)
{
  return PT () == BEGV () || FETCH_BYTE (PT_BYTE () - 1) == '\n' ? Qt : Qnil;
}

DEFUN ("eolp", Feolp, Seolp, 0, 0, 0,
       doc: /* Return t if point is at the end of a line.
`End of a line' includes point being at the end of the buffer.  */)
  (void)
{
  return PT () == ZV () || FETCH_BYTE (PT_BYTE ()) == '\n' ? Qt : Qnil;
}

// ---- Characters and strings ----

DEFUN ("char-to-string", Fchar_to_string, Schar_to_string, 1, 1, 0,
       doc: /* Convert arg CHAR to a string containing that character.  */)
  (lisp_value character)
{
  CHECK_CHARACTER (character);
  unsigned char str[MAX_MULTIBYTE_LENGTH];
  int len = CHAR_STRING (XFIXNUM (character), str);
  return make_string_from_bytes (reinterpret_cast<char *> (str), 1, len);
}

DEFUN ("byte-to-string", Fbyte_to_string, Sbyte_to_string, 1, 1, 0,
       doc: /* Convert arg BYTE to a unibyte string containing that byte.  */)
  (lisp_value byte)
{
  CHECK_FIXNUM (byte);
  if (XFIXNUM (byte) < 0 || XFIXNUM (byte) > 255)
    error ("Invalid byte");
  char b = char (XFIXNUM (byte));
  return make_unibyte_string (&b, 1);
}

DEFUN ("string-to-char", Fstring_to_char, Sstring_to_char, 1, 1, 0,
       doc: /* Return the first character in STRING.  */)
  (lisp_value string)
{
  CHECK_STRING (string);
  if (SBYTES (string) == 0)
    return make_fixnum (0);
  if (STRING_MULTIBYTE (string))
    return make_fixnum (STRING_CHAR (SDATA (string)));
  return make_fixnum (SDATA (string)[0]);
}

// ---- Fields ----

DEFUN ("get-pos-property", Fget_pos_property, Sget_pos_property, 2, 3, 0,
       doc: /* Return the value of POSITION's property PROP, in OBJECT.
Almost identical to `get-char-property' except for the following difference:
Whereas `get-char-property' returns the property of the char at (i.e. right
after) POSITION, this pays attention to properties's stickiness and overlays's
advancement settings, in order to find the property of POSITION itself,
i.e. the property that a char would inherit if it were inserted
at POSITION.  */)
  (lisp_value position, lisp_value prop, lisp_value object)
{
  ptrdiff_t pos = fix_position (position);
  if (NILP (object))
    object = Fcurrent_buffer ();
  else if (WINDOWP (object))
    object = XWINDOW (check_live_window (object))->buffer;
  if (!BUFFERP (object))
    return Fget_text_property (position, prop, object);
  return pos_property (XBUFFER (object), pos, prop);
}

// One edge of the field around P, found by STEP (previous_property_change
// or next_property_change): the next `field' change that way, or two when
// P's neighbour that way is a `boundary' field to step over; EDGE when the
// text ends first.
static ptrdiff_t
field_edge (ptrdiff_t p, bool over_boundary, lisp_value (*step) (ptrdiff_t, lisp_value),
            lisp_value limit, ptrdiff_t edge)
{
  lisp_value q = make_fixnum (p);
  if (over_boundary)
    q = step (XFIXNUM (q), limit);
  if (!NILP (q))
    q = step (XFIXNUM (q), limit);
  return NILP (q) ? edge : XFIXNUM (q);
}

// The field around POS: its start into *BEG and its end into *END (either
// may be null).  MERGE_AT_BOUNDARY non-nil steps over `boundary' fields.
static void
find_field (lisp_value pos, lisp_value merge_at_boundary, lisp_value beg_limit,
            ptrdiff_t *beg, lisp_value end_limit, ptrdiff_t *end)
{
  ptrdiff_t p = NILP (pos) ? PT () : fix_position (pos);
  lisp_value after = char_property (p, Qfield);
  lisp_value before = p > BEGV () ? char_property (p - 1, Qfield) : after;
  bool at_start = false, at_end = false;
  if (NILP (merge_at_boundary))
    {
      lisp_value sticky = pos_property (p, Qfield);
      at_end = !EQ (sticky, after);
      at_start = !EQ (sticky, before);
      if (NILP (sticky) && at_start && at_end)
        at_start = at_end = false;
    }
  if (beg)
    *beg = at_start ? p
                    : field_edge (p, !NILP (merge_at_boundary) && EQ (before, Qboundary),
                                  previous_property_change, beg_limit, BEGV ());
  if (end)
    *end = at_end ? p
                  : field_edge (p, !NILP (merge_at_boundary) && EQ (after, Qboundary),
                                next_property_change, end_limit, ZV ());
}

DEFUN ("field-beginning", Ffield_beginning, Sfield_beginning, 0, 3, 0,
       doc: /* Return the beginning of the field surrounding POS.
A field is a region of text with the same `field' property.
If POS is nil, the value of point is used for POS.
If ESCAPE-FROM-EDGE is non-nil and POS is at the beginning of its field,
then the beginning of the *previous* field is returned.
If LIMIT is non-nil, it is a buffer position; if the beginning of the field
is before LIMIT, then LIMIT will be returned instead.  */)
  (lisp_value pos, lisp_value escape_from_edge, lisp_value limit)
{
  ptrdiff_t beg;
  find_field (pos, escape_from_edge, limit, &beg, Qnil, nullptr);
  return make_fixnum (beg);
}

DEFUN ("field-end", Ffield_end, Sfield_end, 0, 3, 0,
       doc: /* Return the end of the field surrounding POS.
A field is a region of text with the same `field' property.
If POS is nil, the value of point is used for POS.
If ESCAPE-FROM-EDGE is non-nil and POS is at the end of its field,
then the end of the *following* field is returned.
If LIMIT is non-nil, it is a buffer position; if the end of the field
is after LIMIT, then LIMIT will be returned instead.  */)
  (lisp_value pos, lisp_value escape_from_edge, lisp_value limit)
{
  ptrdiff_t end;
  find_field (pos, escape_from_edge, Qnil, nullptr, limit, &end);
  return make_fixnum (end);
}

lisp_value make_buffer_string (ptrdiff_t start, ptrdiff_t end, bool props);

DEFUN ("field-string", Ffield_string, Sfield_string, 0, 1, 0,
       doc: /* Return the contents of the field surrounding POS as a string.
A field is a region of text with the same `field' property.
If POS is nil, the value of point is used for POS.  */)
  (lisp_value pos)
{
  ptrdiff_t beg, end;
  find_field (pos, Qnil, Qnil, &beg, Qnil, &end);
  return make_buffer_string (beg, end, true);
}

DEFUN ("field-string-no-properties", Ffield_string_no_properties,
       Sfield_string_no_properties, 0, 1, 0,
       doc: /* Return the contents of the field around POS, without text properties.
A field is a region of text with the same `field' property.
If POS is nil, the value of point is used for POS.  */)
  (lisp_value pos)
{
  ptrdiff_t beg, end;
  find_field (pos, Qnil, Qnil, &beg, Qnil, &end);
  return make_buffer_string (beg, end, false);
}

DEFUN ("delete-field", Fdelete_field, Sdelete_field, 0, 1, 0,
       doc: /* Delete the field surrounding POS.
A field is a region of text with the same `field' property.
If POS is nil, the value of point is used for POS.  */)
  (lisp_value pos)
{
  ptrdiff_t beg, end;
  find_field (pos, Qnil, Qnil, &beg, Qnil, &end);
  if (beg < end)
    del_range (beg, end);
  return Qnil;
}

DEFUN ("constrain-to-field", Fconstrain_to_field, Sconstrain_to_field, 2, 5, 0,
       doc: /* Return the position closest to NEW-POS that is in the same field as OLD-POS.
A field is a region of text with the same `field' property.
If NEW-POS is nil, then use the current point instead, and set point to
the constrained position if that is different.
If ESCAPE-FROM-EDGE is non-nil, OLD-POS may be just outside its field.
If ONLY-IN-LINE is non-nil, the constraint is dropped when it would
move to a different line.
If INHIBIT-CAPTURE-PROPERTY is non-nil and OLD-POS has a non-nil
property of that name, NEW-POS is returned unconstrained.
Field boundaries are not noticed if `inhibit-field-text-motion' is non-nil.  */)
  (lisp_value new_pos, lisp_value old_pos, lisp_value escape_from_edge,
   lisp_value only_in_line, lisp_value inhibit_capture_property)
{
  ptrdiff_t orig = 0;
  bool have_orig = false;
  if (NILP (new_pos))
    {
      orig = PT ();
      have_orig = true;
      new_pos = make_fixnum (orig);
    }
  ptrdiff_t newp = fix_position (new_pos);
  ptrdiff_t oldp = fix_position (old_pos);

  bool constrain
    = NILP (Vinhibit_field_text_motion) && newp != oldp
      && (!NILP (char_property (newp, Qfield)) || !NILP (char_property (oldp, Qfield))
          || (newp > BEGV () && !NILP (char_property (newp - 1, Qfield)))
          || (oldp > BEGV () && !NILP (char_property (oldp - 1, Qfield))))
      && (NILP (inhibit_capture_property)
          || (NILP (pos_property (oldp, inhibit_capture_property))
              && (oldp <= BEGV ()
                  || NILP (char_property (oldp, inhibit_capture_property))
                  || NILP (char_property (oldp - 1, inhibit_capture_property)))));
  if (constrain)
    {
      bool forward = newp > oldp;
      lisp_value bound
        = forward ? Ffield_end (make_fixnum (oldp), escape_from_edge, make_fixnum (newp))
                  : Ffield_beginning (make_fixnum (oldp), escape_from_edge, make_fixnum (newp));
      ptrdiff_t b = XFIXNUM (bound);
      if ((forward ? b < newp : b >= newp)
          && (NILP (only_in_line) || !newline_between (newp, b)))
        newp = b;
      if (have_orig && newp != orig)
        set_point_clipped (newp);
    }
  return make_fixnum (newp);
}

// ---- Line bounds ----

static ptrdiff_t
line_count_arg (lisp_value n, ptrdiff_t dflt, ptrdiff_t offset)
{
  if (NILP (n))
    return dflt;
  if (FIXNUMP (n))
    return std::clamp (XFIXNUM (n) + offset, -BUF_BYTES_MAX, BUF_BYTES_MAX);
  if (BIGNUMP (n))
    return NILP (Fnatnump (n)) ? -BUF_BYTES_MAX : BUF_BYTES_MAX;
  wrong_type_argument (Qintegerp, n);
}

DEFUN ("pos-bol", Fpos_bol, Spos_bol, 0, 1, 0,
       doc: /* Return the position of the first character on the current line.
With optional argument N, scan forward N - 1 lines first.
This function ignores text display directionality and fields.  */)
  (lisp_value n)
{
  return make_fixnum (scan_newline_from_point (line_count_arg (n, 0, -1)));
}

DEFUN ("line-beginning-position", Fline_beginning_position,
       Sline_beginning_position, 0, 1, 0,
       doc: /* Return the position of the first character in the current line/field.
With optional argument N non-nil, move forward N - 1 lines first.
The returned position is constrained to the field at point when N is
nil or 1.  */)
  (lisp_value n)
{
  ptrdiff_t k = line_count_arg (n, 0, -1);
  ptrdiff_t pos = scan_newline_from_point (k);
  return Fconstrain_to_field (make_fixnum (pos), make_fixnum (PT ()), k != 0 ? Qt : Qnil,
                              Qt, Qnil);
}

DEFUN ("pos-eol", Fpos_eol, Spos_eol, 0, 1, 0,
       doc: /* Return the position of the last character on the current line.
With optional argument N, scan forward N - 1 lines first.
This function ignores text display directionality and fields.  */)
  (lisp_value n)
{
  ptrdiff_t k = line_count_arg (n, 1, 0);
  return make_fixnum (find_before_next_newline (k > 0 ? k : k - 1));
}

DEFUN ("line-end-position", Fline_end_position, Sline_end_position, 0, 1, 0,
       doc: /* Return the position of the last character in the current line/field.
With argument N not nil or 1, move forward N - 1 lines first.
The returned position is constrained to the field at point.  */)
  (lisp_value n)
{
  ptrdiff_t k = line_count_arg (n, 1, 0);
  ptrdiff_t pos = find_before_next_newline (k > 0 ? k : k - 1);
  return Fconstrain_to_field (make_fixnum (pos), make_fixnum (PT ()), Qnil, Qt, Qnil);
}

// ---- Excursions ----

// The saved state is (MARKER . WINDOW): point as a marker, and the
// selected window when it shows the current buffer, else nil.
lisp_value
save_excursion_save (void)
{
  // The selected window is kept when it shows this buffer, so that its
  // point can follow the restored one.
  lisp_value window = WINDOW_LIVE_P (selected_window)
                      && XBUFFER (XWINDOW (selected_window)->buffer) == current_buffer
                      ? selected_window : Qnil;
  return Fcons (build_marker (current_buffer, PT (), PT_BYTE ()), window);
}

void
save_excursion_restore (lisp_value saved)
{
  lisp_value marker = XCAR (saved);
  lisp_value buf = Fmarker_buffer (marker);
  if (NILP (buf))
    return;
  Fset_buffer (buf);
  Fgoto_char (marker);
  unchain_marker (XMARKER (marker));
  // A window left unselected on this buffer keeps the restored point.
  lisp_value window = XCDR (saved);
  if (WINDOW_LIVE_P (window) && !EQ (window, selected_window)
      && EQ (XWINDOW (window)->buffer, Fcurrent_buffer ()))
    Fset_window_point (window, make_fixnum (PT ()));
}

void
record_unwind_protect_excursion (void)
{
  record_unwind_protect (save_excursion_restore, save_excursion_save ());
}

DEFUN ("save-excursion", Fsave_excursion, Ssave_excursion, 0, UNEVALLED, 0,
       doc: /* Save point, and current buffer; execute BODY; restore those things.
Executes BODY just like `progn'.
The values of point and the current buffer are restored
even in case of abnormal exit (throw or error).
usage: (save-excursion &rest BODY)  */)
  (lisp_value args)
{
  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_protect_excursion ();
  return unbind_to (count, Fprogn (args));
}

DEFUN ("save-current-buffer", Fsave_current_buffer, Ssave_current_buffer, 0, UNEVALLED, 0,
       doc: /* Record which buffer is current; execute BODY; make that buffer current.
BODY is executed just like `progn'.
usage: (save-current-buffer &rest BODY)  */)
  (lisp_value args)
{
  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_current_buffer ();
  return unbind_to (count, Fprogn (args));
}

// ---- Taking text out ----

lisp_value
make_buffer_string_both (ptrdiff_t start, ptrdiff_t start_byte, ptrdiff_t end,
                         ptrdiff_t end_byte, bool props)
{
  lisp_value result = BUF_MULTIBYTE_P (current_buffer)
    ? make_uninit_multibyte_string (end - start, end_byte - start_byte)
    : make_uninit_string (end - start);
  unsigned char *dst = SDATA (result);
  if (start_byte < GPT_BYTE () && GPT_BYTE () < end_byte)
    {
      ptrdiff_t first = GPT_BYTE () - start_byte;
      memcpy (dst, BYTE_POS_ADDR (start_byte), first);
      memcpy (dst + first, BYTE_POS_ADDR (GPT_BYTE ()), end_byte - GPT_BYTE ());
    }
  else if (end_byte > start_byte)
    memcpy (dst, BYTE_POS_ADDR (start_byte), end_byte - start_byte);

  if (props)
    {
      // The fontify functions are skipped when every character already
      // carries the fontified property.
      if (!NILP (Vbuffer_access_fontify_functions)
          && (NILP (Vbuffer_access_fontified_property)
              || !NILP (Ftext_property_any (make_fixnum (start), make_fixnum (end),
                                            Vbuffer_access_fontified_property, Qnil, Qnil))))
        {
          lisp_value args[] = { Qbuffer_access_fontify_functions, make_fixnum (start),
                                make_fixnum (end) };
          Frun_hook_with_args (3, args);
        }
      lisp_value next = Fnext_property_change (make_fixnum (start), Qnil, make_fixnum (end));
      if (XFIXNUM (next) != end || !NILP (Ftext_properties_at (make_fixnum (start), Qnil)))
        copy_intervals_to_string (result, current_buffer, start, end - start);
    }
  return result;
}

lisp_value
make_buffer_string (ptrdiff_t start, ptrdiff_t end, bool props)
{
  return make_buffer_string_both (start, CHAR_TO_BYTE (start), end, CHAR_TO_BYTE (end), props);
}

DEFUN ("buffer-substring", Fbuffer_substring, Sbuffer_substring, 2, 2, 0,
       doc: /* Return the contents of part of the current buffer as a string.
The two arguments START and END are character positions;
they can be in either order.  */)
  (lisp_value start, lisp_value end)
{
  validate_region (&start, &end);
  return make_buffer_string (XFIXNUM (start), XFIXNUM (end), true);
}

DEFUN ("buffer-substring-no-properties", Fbuffer_substring_no_properties,
       Sbuffer_substring_no_properties, 2, 2, 0,
       doc: /* Return the characters of part of the buffer, without the text properties.
The two arguments START and END are character positions;
they can be in either order.  */)
  (lisp_value start, lisp_value end)
{
  validate_region (&start, &end);
  return make_buffer_string (XFIXNUM (start), XFIXNUM (end), false);
}

DEFUN ("buffer-string", Fbuffer_string, Sbuffer_string, 0, 0, 0,
       doc: /* Return the contents of the current buffer as a string.
If narrowing is in effect, this function returns only the visible part
of the buffer.  */)
  (void)
{
  return make_buffer_string_both (BEGV (), BEGV_BYTE (), ZV (), ZV_BYTE (), true);
}

// ---- Putting text in ----

typedef void (*byte_inserter) (const char *, ptrdiff_t);
typedef void (*string_inserter) (lisp_value, ptrdiff_t, ptrdiff_t, ptrdiff_t, ptrdiff_t, bool);

// The form of character C in the current buffer, into STR; its length.
static int
char_form (int c, unsigned char *str)
{
  if (BUF_MULTIBYTE_P (current_buffer))
    return CHAR_STRING (c, str);
  str[0] = c & 0xFF;
  return 1;
}

static void
general_insert (ptrdiff_t nargs, lisp_value *args, byte_inserter insert_bytes,
                string_inserter insert_string, bool inherit)
{
  for (ptrdiff_t i = 0; i < nargs; i++)
    {
      lisp_value val = args[i];
      if (CHARACTERP (val))
        {
          unsigned char str[MAX_MULTIBYTE_LENGTH];
          int len = char_form (XFIXNUM (val), str);
          insert_bytes (reinterpret_cast<char *> (str), len);
        }
      else if (STRINGP (val))
        insert_string (val, 0, 0, SCHARS (val), SBYTES (val), inherit);
      else
        wrong_type_argument (Qchar_or_string_p, val);
    }
}

void
insert1 (lisp_value arg)
{
  general_insert (1, &arg, insert, insert_from_string, false);
}

DEFUN ("insert", Finsert, Sinsert, 0, MANY, 0,
       doc: /* Insert the arguments, either strings or characters, at point.
Point and after-insertion markers move forward to end up
 after the inserted text.
Any other markers at the point of insertion remain before the text.
usage: (insert &rest ARGS)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  general_insert (nargs, args, insert, insert_from_string, false);
  return Qnil;
}

DEFUN ("insert-and-inherit", Finsert_and_inherit, Sinsert_and_inherit, 0, MANY, 0,
       doc: /* Insert the arguments at point, inheriting properties from adjoining text.
usage: (insert-and-inherit &rest ARGS)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  general_insert (nargs, args, insert_and_inherit, insert_from_string, true);
  return Qnil;
}

DEFUN ("insert-before-markers", Finsert_before_markers, Sinsert_before_markers, 0, MANY, 0,
       doc: /* Insert strings or characters at point, relocating markers after the text.
usage: (insert-before-markers &rest ARGS)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  general_insert (nargs, args, insert_before_markers, insert_from_string_before_markers,
                  false);
  return Qnil;
}

DEFUN ("insert-before-markers-and-inherit", Finsert_and_inherit_before_markers,
       Sinsert_and_inherit_before_markers, 0, MANY, 0,
       doc: /* Insert text at point, relocating markers and inheriting properties.
usage: (insert-before-markers-and-inherit &rest ARGS)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  general_insert (nargs, args, insert_before_markers_and_inherit,
                  insert_from_string_before_markers, true);
  return Qnil;
}

DEFUN ("insert-char", Finsert_char, Sinsert_char, 1, 3,
       "(list (read-char-by-name \"Insert character (Unicode name or hex): \")\
 (prefix-numeric-value current-prefix-arg) t)",
       doc: /* Insert COUNT copies of CHARACTER.
COUNT defaults to 1.  If INHERIT is non-nil, the inserted characters
inherit text properties from adjoining text.  */)
  (lisp_value character, lisp_value count, lisp_value inherit)
{
  CHECK_CHARACTER (character);
  if (NILP (count))
    count = make_fixnum (1);
  else
    CHECK_FIXNUM (count);
  unsigned char str[MAX_MULTIBYTE_LENGTH];
  int len = char_form (XFIXNUM (character), str);
  intmax_t n = XFIXNUM (count);
  if (n <= 0)
    return Qnil;
  if (BUF_BYTES_MAX / len < n)
    buffer_overflow ();
  n *= len;
  char chunk[4000];
  ptrdiff_t stride = std::min<intmax_t> (n, sizeof chunk - sizeof chunk % len);
  for (ptrdiff_t i = 0; i < stride; i++)
    chunk[i] = str[i % len];
  byte_inserter ins = NILP (inherit) ? insert : insert_and_inherit;
  while (n > stride)
    {
      maybe_quit ();
      ins (chunk, stride);
      n -= stride;
    }
  ins (chunk, n);
  return Qnil;
}

DEFUN ("insert-byte", Finsert_byte, Sinsert_byte, 2, 3, 0,
       doc: /* Insert COUNT (second arg) copies of BYTE (first arg).
Both arguments are required.
BYTE is a number of the range 0..255.
If BYTE is 128..255 and the current buffer is multibyte, the
corresponding eight-bit character is inserted.  */)
  (lisp_value byte, lisp_value count, lisp_value inherit)
{
  CHECK_FIXNUM (byte);
  if (XFIXNUM (byte) < 0 || XFIXNUM (byte) > 255)
    args_out_of_range_3 (byte, make_fixnum (0), make_fixnum (255));
  if (XFIXNUM (byte) >= 128 && BUF_MULTIBYTE_P (current_buffer))
    byte = make_fixnum (BYTE8_TO_CHAR (XFIXNUM (byte)));
  return Finsert_char (byte, count, inherit);
}

// The accessible bounds of BUF, read from its position markers when it is
// not current.
static void
accessible_bounds (buffer *b, ptrdiff_t *begv, ptrdiff_t *zv)
{
  *begv = BUF_BEGV (b);
  *zv = BUF_ZV (b);
}

buffer *
live_buffer_arg (lisp_value name)
{
  lisp_value buf = Fget_buffer (name);
  if (NILP (buf))
    nsberror (name);
  buffer *b = XBUFFER (buf);
  if (!BUFFER_LIVE_P (b))
    error ("Selecting deleted buffer");
  return b;
}

// START and END of buffer B, defaulted and checked against its accessible
// portion; the range error names the arguments themselves.
static void
buffer_range (buffer *b, lisp_value start, lisp_value end, ptrdiff_t *s, ptrdiff_t *e)
{
  ptrdiff_t begv, zv;
  accessible_bounds (b, &begv, &zv);
  *s = NILP (start) ? begv : fix_position (start);
  *e = NILP (end) ? zv : fix_position (end);
  if (*s > *e)
    std::swap (*s, *e);
  if (!(begv <= *s && *e <= zv))
    args_out_of_range (start, end);
}

DEFUN ("insert-buffer-substring", Finsert_buffer_substring, Sinsert_buffer_substring, 1, 3, 0,
       doc: /* Insert before point a substring of the contents of BUFFER.
BUFFER may be a buffer or a buffer name.
Arguments START and END are character positions specifying the substring.
They default to the values of (point-min) and (point-max) in BUFFER.  */)
  (lisp_value buffer_arg, lisp_value start, lisp_value end)
{
  buffer *b = live_buffer_arg (buffer_arg);
  ptrdiff_t s, e;
  buffer_range (b, start, end, &s, &e);
  if (!NILP (Vbuffer_access_fontify_functions))
    {
      specpdl_ref count = SPECPDL_INDEX ();
      record_unwind_current_buffer ();
      set_buffer_internal_1 (b);
      lisp_value args[] = { Qbuffer_access_fontify_functions, make_fixnum (s),
                            make_fixnum (e) };
      Frun_hook_with_args (3, args);
      unbind_to (count, Qnil);
    }
  insert_from_buffer (b, s, e - s, false);
  return Qnil;
}

// The character at byte BYTEPOS of B, bytes of a unibyte buffer as
// characters; its length into *LEN.
static int
buf_char_at (buffer *b, ptrdiff_t bytepos, int *len)
{
  unsigned char *p = BUF_BYTE_ADDRESS (b, bytepos);
  if (!BUF_MULTIBYTE_P (b))
    {
      *len = 1;
      return UNIBYTE_TO_CHAR (*p);
    }
  return string_char (p, len);
}

DEFUN ("compare-buffer-substrings", Fcompare_buffer_substrings, Scompare_buffer_substrings,
       6, 6, 0,
       doc: /* Compare two substrings of two buffers; return result as number.
Return -N if first string is less after N-1 chars, +N if first string is
greater after N-1 chars, or 0 if strings match.
The value of `case-fold-search' in the current buffer
determines whether case is significant or ignored.  */)
  (lisp_value buffer1, lisp_value start1, lisp_value end1, lisp_value buffer2,
   lisp_value start2, lisp_value end2)
{
  lisp_value trt = !NILP (Vcase_fold_search)
    ? current_buffer->case_canon_table : Qnil;
  buffer *b1 = NILP (buffer1) ? current_buffer : live_buffer_arg (buffer1);
  ptrdiff_t s1, e1, s2, e2;
  buffer_range (b1, start1, end1, &s1, &e1);
  buffer *b2 = NILP (buffer2) ? current_buffer : live_buffer_arg (buffer2);
  buffer_range (b2, start2, end2, &s2, &e2);

  ptrdiff_t i1 = buf_charpos_to_bytepos (b1, s1), i1_end = buf_charpos_to_bytepos (b1, e1);
  ptrdiff_t i2 = buf_charpos_to_bytepos (b2, s2), i2_end = buf_charpos_to_bytepos (b2, e2);
  ptrdiff_t k = 0;
  auto translate = [&] (int c) {
    if (CHAR_TABLE_P (trt))
      {
        lisp_value v = CHAR_TABLE_REF (trt, c);
        if (CHARACTERP (v))
          return int (XFIXNUM (v));
      }
    return c;
  };
  while (i1 < i1_end && i2 < i2_end)
    {
      int l1, l2;
      int c1 = translate (buf_char_at (b1, i1, &l1));
      int c2 = translate (buf_char_at (b2, i2, &l2));
      if (c1 != c2)
        return make_fixnum (c1 < c2 ? -(k + 1) : k + 1);
      i1 += l1;
      i2 += l2;
      k++;
      if ((k & 0xFFFF) == 0)
        maybe_quit ();
    }
  if (i1 < i1_end)
    return make_fixnum (k + 1);
  if (i2 < i2_end)
    return make_fixnum (-(k + 1));
  return make_fixnum (0);
}

// ---- Substituting characters in place ----

// Unwind actions putting back a buffer's undo list or file name; ARG is
// (BUFFER . OLD-VALUE).
static void
restore_undo_list (lisp_value arg)
{
  buffer *b = XBUFFER (XCAR (arg));
  if (BUFFER_LIVE_P (b))
    b->undo_list = XCDR (arg);
}

static void
restore_file_name (lisp_value arg)
{
  buffer *b = XBUFFER (XCAR (arg));
  if (BUFFER_LIVE_P (b))
    b->filename = XCDR (arg);
}

DEFUN ("subst-char-in-region", Fsubst_char_in_region, Ssubst_char_in_region, 4, 5, 0,
       doc: /* From START to END, replace FROMCHAR with TOCHAR each time it occurs.
If optional arg NOUNDO is non-nil, don't record this change for undo
and don't mark the buffer as really changed.
Both characters must have the same length of multi-byte form.  */)
  (lisp_value start, lisp_value end, lisp_value fromchar, lisp_value tochar,
   lisp_value noundo)
{
  specpdl_ref count = SPECPDL_INDEX ();
  bool announced = false, first_pass = true;
  ptrdiff_t changed_from = -1, changed_to = -1;
 restart:
  // START and END are checked again after the before-change hooks ran:
  // they may have changed the text.
  lisp_value from_pos = start, to_pos = end;
  validate_region (&from_pos, &to_pos);
  CHECK_CHARACTER (fromchar);
  CHECK_CHARACTER (tochar);
  unsigned char from[MAX_MULTIBYTE_LENGTH], to[MAX_MULTIBYTE_LENGTH];
  int len = char_form (XFIXNUM (fromchar), from);
  if (char_form (XFIXNUM (tochar), to) != len)
    error ("Characters in `subst-char-in-region' have different byte-lengths");
  // Every form starts with a head byte, so an overwritten form never
  // merges with the bytes around it.
  eassert (!BUF_MULTIBYTE_P (current_buffer) || CHAR_HEAD_P (to[0]));

  if (first_pass && !NILP (noundo))
    {
      // No undo entries, and no file lock for the change.
      lisp_value buf = make_lisp_buffer (current_buffer);
      record_unwind_protect (restore_undo_list, Fcons (buf, BVAR (current_buffer, undo_list)));
      current_buffer->undo_list = Qt;
      record_unwind_protect (restore_file_name, Fcons (buf, BVAR (current_buffer, filename)));
      current_buffer->filename = Qnil;
    }
  first_pass = false;

  ptrdiff_t pos = XFIXNUM (from_pos), stop = XFIXNUM (to_pos);
  ptrdiff_t pos_byte = CHAR_TO_BYTE (pos);
  bool multibyte = BUF_MULTIBYTE_P (current_buffer);
  // Whether the character at BYTEPOS is FROMCHAR; its length in *CLEN.
  auto matches_at = [&] (ptrdiff_t bytepos, int *clen) {
    *clen = 1;
    if (multibyte)
      string_char (BYTE_POS_ADDR (bytepos), clen);
    bool match = *clen == len;
    for (int i = 0; match && i < len; i++)
      match = FETCH_BYTE (bytepos + i) == from[i];
    return match;
  };
  for (; pos < stop; pos++)
    {
      int clen;
      if (matches_at (pos_byte, &clen))
        {
          if (!announced)
            {
              // The before-change hooks see the rest of the region once;
              // then the scan starts over in case they changed it.
              modify_text (pos, stop);
              if (!NILP (noundo))
                {
                  buffer_text *t = current_buffer->text;
                  if (t->save_modiff == t->modiff - 1)
                    t->save_modiff = t->modiff;
                  if (current_buffer->auto_save_modified == t->modiff - 1)
                    current_buffer->auto_save_modified = t->modiff;
                }
              announced = true;
              goto restart;
            }
          if (NILP (noundo))
            {
              // Recording can run Lisp (the undo size limit), which may
              // change the text: look again before writing.
              modiff_count seen = current_buffer->text->chars_modiff;
              record_change (pos, 1);
              if (current_buffer->text->chars_modiff != seen)
                {
                  stop = std::min (stop, ZV ());
                  if (pos >= stop)
                    break;
                  pos_byte = CHAR_TO_BYTE (pos);
                  if (!matches_at (pos_byte, &clen))
                    {
                      pos_byte += clen;
                      continue;
                    }
                }
            }
          if (changed_from < 0)
            changed_from = pos;
          for (int i = 0; i < len; i++)
            *BYTE_POS_ADDR (pos_byte + i) = to[i];
          treesit_record_change (pos_byte, pos_byte + len, pos_byte + len);
          changed_to = pos + 1;
        }
      pos_byte += clen;
    }
  if (changed_from >= 0)
    {
      signal_after_change (changed_from, changed_to - changed_from,
                           changed_to - changed_from);
      update_compositions (changed_from, changed_to, CHECK_ALL);
    }
  unbind_to (count, Qnil);
  return Qnil;
}

// ---- Translating a region ----

// A string table or a char-table made for translation; anything else is
// refused.
static void
check_translation_table (lisp_value table)
{
  if (STRINGP (table))
    return;
  if (CHAR_TABLE_P (table) && EQ (XCHAR_TABLE (table)->purpose, Qtranslation_table))
    return;
  error ("Not a translation table");
}

// The character at POS of the current buffer (a byte in a unibyte buffer),
// with the length of its form in *LEN.
static int
buffer_char_and_length (ptrdiff_t pos_byte, int *len)
{
  if (BUF_MULTIBYTE_P (current_buffer))
    return string_char (BYTE_POS_ADDR (pos_byte), len);
  *len = 1;
  return FETCH_BYTE (pos_byte);
}

// Whether the characters from POS on are the elements of the vector FROM.
static bool
buffer_matches_vector (ptrdiff_t pos, lisp_value from)
{
  ptrdiff_t pos_byte = CHAR_TO_BYTE (pos);
  for (ptrdiff_t i = 0; i < ASIZE (from); i++)
    {
      int len;
      int c = buffer_char_and_length (pos_byte, &len);
      lisp_value want = AREF (from, i);
      if (!FIXNUMP (want) || XFIXNUM (want) != c)
        return false;
      pos_byte += len;
    }
  return true;
}

DEFUN ("translate-region-internal", Ftranslate_region_internal,
       Stranslate_region_internal, 3, 3, 0,
       doc: /* Internal use only.
From START to END, translate characters according to TABLE.
TABLE is a string or a char-table; the Nth character in it is the
mapping for the character with code N.
It returns the number of characters changed.  */)
  (lisp_value start, lisp_value end, lisp_value table)
{
  validate_region (&start, &end);
  check_translation_table (table);
  bool multibyte = BUF_MULTIBYTE_P (current_buffer);
  if (STRINGP (table) && !multibyte)
    table = string_make_unibyte (table);
  ptrdiff_t limit = (STRINGP (table) ? std::min<ptrdiff_t> (SCHARS (table), MAX_CHAR + 1)
                     : MAX_CHAR + 1);
  ptrdiff_t pos = XFIXNUM (start), stop = XFIXNUM (end);
  modify_text (pos, stop);

  intmax_t changed = 0;
  while (pos < stop)
    {
      // Hooks run below may have changed the text: positions are taken
      // afresh and kept inside the accessible portion.
      stop = std::min (stop, ZV ());
      if (pos >= stop)
        break;
      ptrdiff_t pos_byte = CHAR_TO_BYTE (pos);
      int len;
      int c = buffer_char_and_length (pos_byte, &len);
      if (c >= limit)
        {
          pos++;
          continue;
        }
      int nc = c;
      lisp_value seq_to = Qnil;       // a sequence translation's replacement
      ptrdiff_t seq_len = 0;          // and the count of characters it replaces
      if (STRINGP (table))
        {
          if (STRING_MULTIBYTE (table))
            nc = STRING_CHAR (SDATA (table) + string_char_to_byte (table, c));
          else
            {
              nc = SREF (table, c);
              if (multibyte && !ASCII_CHAR_P (nc))
                nc = BYTE8_TO_CHAR (nc);
            }
        }
      else
        {
          lisp_value v = CHAR_TABLE_REF (table, c);
          if (CHARACTERP (v))
            nc = XFIXNUM (v);
          else if (VECTORP (v))
            seq_to = v, seq_len = 1;
          else if (CONSP (v))
            for (lisp_value tail = v; CONSP (tail); tail = XCDR (tail))
              {
                lisp_value elt = XCAR (tail);
                if (CONSP (elt) && VECTORP (XCAR (elt)) && ASIZE (XCAR (elt)) <= stop - pos
                    && buffer_matches_vector (pos, XCAR (elt)))
                  {
                    seq_to = XCDR (elt), seq_len = ASIZE (XCAR (elt));
                    break;
                  }
              }
        }

      if (seq_len > 0)
        {
          lisp_value text = (VECTORP (seq_to) ? Fconcat (1, &seq_to)
                             : Fmake_string (make_fixnum (1), seq_to, Qnil));
          ptrdiff_t nchars = SCHARS (text);
          replace_range (pos, pos + seq_len, text, true, false, true, false, false);
          pos += nchars;
          stop += nchars - seq_len;
          changed += nchars;
          continue;
        }
      if (nc != c)
        {
          unsigned char str[MAX_MULTIBYTE_LENGTH];
          int nlen = char_form (nc, str);
          if (nlen == len)
            {
              // Recording can run Lisp that changes the text: the
              // character is written only when it is still there.
              modiff_count seen = current_buffer->text->chars_modiff;
              record_change (pos, 1);
              if (current_buffer->text->chars_modiff != seen)
                continue;
              memcpy (BYTE_POS_ADDR (pos_byte), str, len);
              signal_after_change (pos, 1, 1);
              update_compositions (pos, pos + 1, CHECK_BOTH_BORDERS);
              treesit_record_change (pos_byte, pos_byte + len, pos_byte + len);
            }
          else
            {
              // Only multibyte text has forms of different lengths.
              eassert (multibyte);
              lisp_value text = make_multibyte_string (reinterpret_cast<char *> (str), 1, nlen);
              replace_range (pos, pos + 1, text, true, false, true, false, false);
            }
          changed++;
        }
      pos++;
    }
  return make_fixnum (changed);
}

DEFUN ("delete-region", Fdelete_region, Sdelete_region, 2, 2, "r",
       doc: /* Delete the text between START and END.
If called interactively, delete the region between point and mark.  */)
  (lisp_value start, lisp_value end)
{
  validate_region (&start, &end);
  del_range (XFIXNUM (start), XFIXNUM (end));
  return Qnil;
}

DEFUN ("delete-and-extract-region", Fdelete_and_extract_region,
       Sdelete_and_extract_region, 2, 2, 0,
       doc: /* Delete the text between START and END and return it.  */)
  (lisp_value start, lisp_value end)
{
  validate_region (&start, &end);
  if (XFIXNUM (start) == XFIXNUM (end))
    return empty_unibyte_string;
  return del_range_1 (XFIXNUM (start), XFIXNUM (end), true, true);
}

DEFUN ("char-equal", Fchar_equal, Schar_equal, 2, 2, 0,
       doc: /* Return t if two characters match, optionally ignoring case.
Both arguments must be characters (i.e. integers).
Case is ignored if `case-fold-search' is non-nil in the current buffer.  */)
  (lisp_value c1, lisp_value c2)
{
  CHECK_CHARACTER (c1);
  CHECK_CHARACTER (c2);
  if (XFIXNUM (c1) == XFIXNUM (c2))
    return Qt;
  if (NILP (Vcase_fold_search))
    return Qnil;
  int i1 = XFIXNUM (c1), i2 = XFIXNUM (c2);
  if (!BUF_MULTIBYTE_P (current_buffer))
    {
      if (i1 >= 128 && i1 < 256)
        i1 = BYTE8_TO_CHAR (i1);
      if (i2 >= 128 && i2 < 256)
        i2 = BYTE8_TO_CHAR (i2);
    }
  lisp_value table = current_buffer->downcase_table;
  auto down = [&] (int c) {
    if (CHAR_TABLE_P (table))
      {
        lisp_value v = CHAR_TABLE_REF (table, c);
        if (CHARACTERP (v))
          return int (XFIXNUM (v));
      }
    return c;
  };
  return down (i1) == down (i2) ? Qt : Qnil;
}

// ---- Narrowing and labeled restrictions ----

// Buffer -> restrictions, innermost first; each restriction is
// (LABEL START-MARKER END-MARKER).
static lisp_value labeled_restrictions;
// A label no Lisp code can name: the bounds before the first labeled
// restriction of a buffer.
static lisp_value Qoutermost_restriction_label;

static void
labeled_restrictions_add (lisp_value buf, lisp_value list)
{
  labeled_restrictions = Fcons (list2 (buf, list), labeled_restrictions);
}

static void
labeled_restrictions_remove (lisp_value buf)
{
  lisp_value entry = Fassq (buf, labeled_restrictions);
  if (!NILP (entry))
    labeled_restrictions = Fdelq (entry, labeled_restrictions);
}

static lisp_value
labeled_restrictions_entry (lisp_value buf)
{
  if (NILP (Fbuffer_live_p (buf)))
    return Qnil;
  lisp_value entry = Fassq (buf, labeled_restrictions);
  return NILP (entry) ? Qnil : XCAR (XCDR (entry));
}

// The start or end marker of BUF's outermost or innermost restriction.
static lisp_value
labeled_restrictions_bound (lisp_value buf, bool start, bool outermost)
{
  lisp_value list = labeled_restrictions_entry (buf);
  if (NILP (list))
    return Qnil;
  lisp_value r = outermost ? Fassq (Qoutermost_restriction_label, list) : XCAR (list);
  if (NILP (r))
    return Qnil;
  return start ? XCAR (XCDR (r)) : XCAR (XCDR (XCDR (r)));
}

static lisp_value
labeled_restrictions_peek (lisp_value buf)
{
  lisp_value list = labeled_restrictions_entry (buf);
  return NILP (list) ? Qnil : XCAR (XCAR (list));
}

static void
labeled_restrictions_push (lisp_value buf, lisp_value restriction)
{
  lisp_value entry = Fassq (buf, labeled_restrictions);
  if (NILP (entry))
    labeled_restrictions_add (buf, list1 (restriction));
  else
    XSETCAR (XCDR (entry), Fcons (restriction, XCAR (XCDR (entry))));
}

static void
labeled_restrictions_pop (lisp_value buf)
{
  lisp_value entry = Fassq (buf, labeled_restrictions);
  if (NILP (entry))
    return;
  if (!NILP (Fbuffer_live_p (buf))
      && EQ (labeled_restrictions_peek (buf), Qoutermost_restriction_label))
    labeled_restrictions_remove (buf);
  else
    XSETCAR (XCDR (entry), XCDR (XCAR (XCDR (entry))));
}

void
labeled_restrictions_remove_in_current_buffer (void)
{
  labeled_restrictions_remove (Fcurrent_buffer ());
}

void
set_accessible (buffer *b, ptrdiff_t begv, ptrdiff_t begv_byte, ptrdiff_t zv,
                ptrdiff_t zv_byte)
{
  if (b->begv != begv || b->zv != zv)
    b->clip_changed = true;
  b->begv = begv;
  b->begv_byte = begv_byte;
  b->zv = zv;
  b->zv_byte = zv_byte;
}

DEFUN ("widen", Fwiden, Swiden, 0, 0, "",
       doc: /* Remove restrictions (narrowing) from current buffer.
When a labeled restriction is in effect, widen only to its bounds.  */)
  (void)
{
  lisp_value buf = Fcurrent_buffer ();
  lisp_value label = labeled_restrictions_peek (buf);
  if (NILP (label))
    set_accessible (current_buffer, BEG, BEG_BYTE, Z (), Z_BYTE ());
  else
    {
      lisp_value b = labeled_restrictions_bound (buf, true, false);
      lisp_value e = labeled_restrictions_bound (buf, false, false);
      set_accessible (current_buffer, marker_position (b), marker_byte_position (b),
                      marker_position (e), marker_byte_position (e));
      if (EQ (label, Qoutermost_restriction_label))
        labeled_restrictions_pop (buf);
    }
  invalidate_column_cache ();
  return Qnil;
}

DEFUN ("narrow-to-region", Fnarrow_to_region, Snarrow_to_region, 2, 2, "r",
       doc: /* Restrict editing in this buffer to the current region.
The rest of the text becomes temporarily invisible and untouchable
but is not deleted; if you save the buffer in a file, the invisible
text is included in the file.  \\[widen] makes all visible again.
When calling from Lisp, pass two arguments START and END:
positions (integers or markers) bounding the text that should
remain visible.  */)
  (lisp_value start, lisp_value end)
{
  ptrdiff_t s = fix_position (start), e = fix_position (end);
  if (e < s)
    std::swap (s, e);
  if (!(BEG <= s && e <= Z ()))
    args_out_of_range (start, end);
  lisp_value buf = Fcurrent_buffer ();
  if (!NILP (labeled_restrictions_peek (buf)))
    {
      ptrdiff_t b = marker_position (labeled_restrictions_bound (buf, true, false));
      ptrdiff_t z = marker_position (labeled_restrictions_bound (buf, false, false));
      s = std::min (std::max (s, b), z);
      e = std::min (std::max (e, b), z);
    }
  set_accessible (current_buffer, s, CHAR_TO_BYTE (s), e, CHAR_TO_BYTE (e));
  if (PT () < s)
    set_point_clipped (s);
  if (PT () > e)
    set_point_clipped (e);
  invalidate_column_cache ();
  return Qnil;
}

DEFUN ("internal--labeled-narrow-to-region", Finternal__labeled_narrow_to_region,
       Sinternal__labeled_narrow_to_region, 3, 3, 0,
       doc: /* Restrict this buffer to START-END, and label the restriction with LABEL.
This is an internal function used by `with-restriction'.  */)
  (lisp_value start, lisp_value end, lisp_value label)
{
  lisp_value buf = Fcurrent_buffer ();
  lisp_value outer = list3 (Qoutermost_restriction_label,
                            build_marker (current_buffer, BEGV (), BEGV_BYTE ()),
                            build_marker (current_buffer, ZV (), ZV_BYTE ()));
  Fnarrow_to_region (start, end);
  if (NILP (labeled_restrictions_peek (buf)))
    labeled_restrictions_push (buf, outer);
  labeled_restrictions_push (buf, list3 (label,
                                         build_marker (current_buffer, BEGV (), BEGV_BYTE ()),
                                         build_marker (current_buffer, ZV (), ZV_BYTE ())));
  return Qnil;
}

DEFUN ("internal--labeled-widen", Finternal__labeled_widen, Sinternal__labeled_widen, 1, 1, 0,
       doc: /* Remove the current restriction if it is labeled with LABEL, and widen.
This is an internal function used by `without-restriction'.  */)
  (lisp_value label)
{
  lisp_value buf = Fcurrent_buffer ();
  if (EQ (labeled_restrictions_peek (buf), label))
    labeled_restrictions_pop (buf);
  Fwiden ();
  return Qnil;
}

static void
restore_point_unwind (lisp_value marker)
{
  Fgoto_char (marker);
  detach_marker (marker);
}

static void
labeled_widen_unwind (lisp_value label)
{
  Finternal__labeled_widen (label);
}

void
labeled_narrow_to_region (lisp_value start, lisp_value end, lisp_value label)
{
  record_unwind_protect (restore_point_unwind, Fpoint_marker ());
  record_unwind_protect (labeled_widen_unwind, label);
  Finternal__labeled_narrow_to_region (start, end, label);
}

// ---- The narrowing of buffers with long lines ----

ptrdiff_t
get_large_narrowing_begv (ptrdiff_t pos)
{
  if (long_line_optimizations_region_size <= 0)
    return BEGV ();
  ptrdiff_t start = std::max<ptrdiff_t> (pos - long_line_optimizations_region_size / 2, BEGV ());
  ptrdiff_t start_byte = CHAR_TO_BYTE (start);
  for (intmax_t i = 0; i < long_line_optimizations_bol_search_limit; i++)
    {
      if (start == BEGV () || FETCH_BYTE (start_byte - 1) == '\n')
        break;
      start--;
      start_byte--;
      while (start_byte > BEGV_BYTE () && !CHAR_HEAD_P (FETCH_BYTE (start_byte)))
        start_byte--;
    }
  return start;
}

ptrdiff_t
get_large_narrowing_zv (ptrdiff_t pos)
{
  if (long_line_optimizations_region_size <= 0)
    return ZV ();
  return std::min<ptrdiff_t> (pos + long_line_optimizations_region_size / 2, ZV ());
}

static void
restore_outermost_unwind (lisp_value buf)
{
  lisp_value b = labeled_restrictions_bound (buf, true, false);
  lisp_value e = labeled_restrictions_bound (buf, false, false);
  if (!NILP (b) && !NILP (e))
    {
      buffer *bp = XBUFFER (buf);
      bp->begv = marker_position (b);
      bp->begv_byte = marker_byte_position (b);
      bp->zv = marker_position (e);
      bp->zv_byte = marker_byte_position (e);
    }
  else
    labeled_restrictions_remove (buf);
}

void
reset_outermost_restrictions (void)
{
  for (lisp_value tail = labeled_restrictions; CONSP (tail);)
    {
      lisp_value buf = XCAR (XCAR (tail));
      tail = XCDR (tail);
      lisp_value b = labeled_restrictions_bound (buf, true, true);
      lisp_value e = labeled_restrictions_bound (buf, false, true);
      if (!NILP (b) && !NILP (e))
        {
          buffer *bp = XBUFFER (buf);
          bp->begv = marker_position (b);
          bp->begv_byte = marker_byte_position (b);
          bp->zv = marker_position (e);
          bp->zv_byte = marker_byte_position (e);
          record_unwind_protect (restore_outermost_unwind, buf);
        }
      else
        labeled_restrictions_remove (buf);
    }
}

lisp_value
save_restriction_save (void)
{
  lisp_value buf = Fcurrent_buffer ();
  lisp_value bounds;
  if (BEGV () == BEG && ZV () == Z ())
    bounds = buf;
  else
    {
      lisp_value beg = build_marker (current_buffer, BEGV (), BEGV_BYTE ());
      lisp_value end = build_marker (current_buffer, ZV (), ZV_BYTE ());
      // Text inserted exactly at the end stays inside the restriction.
      XMARKER (end)->insertion_type = 1;
      bounds = Fcons (beg, end);
    }
  lisp_value list = labeled_restrictions_entry (buf);
  return Fcons (bounds, Fcons (buf, NILP (list) ? Qnil : Fcopy_sequence (list)));
}

void
save_restriction_restore (lisp_value data)
{
  lisp_value labeled = XCDR (data);
  lisp_value saved_buf = XCAR (labeled);
  labeled_restrictions_remove (saved_buf);
  if (!NILP (XCDR (labeled)))
    labeled_restrictions_add (saved_buf, XCDR (labeled));

  lisp_value bounds = XCAR (data);
  buffer *b;
  if (CONSP (bounds))
    b = XMARKER (XCAR (bounds))->buffer;
  else
    b = BUFFER_LIVE_P (XBUFFER (bounds)) ? XBUFFER (bounds) : nullptr;
  if (!b)
    {
      if (CONSP (bounds))
        {
          detach_marker (XCAR (bounds));
          detach_marker (XCDR (bounds));
        }
      return;
    }
  buffer *old = current_buffer;
  bool switched = b != current_buffer && !NILP (b->pt_marker);
  if (switched)
    set_buffer_internal_1 (b);

  if (CONSP (bounds))
    {
      lisp_marker *beg = XMARKER (XCAR (bounds)), *end = XMARKER (XCDR (bounds));
      if (beg->charpos != BUF_BEGV (b) || end->charpos != BUF_ZV (b))
        {
          b->begv = beg->charpos;
          b->begv_byte = beg->bytepos;
          b->zv = end->charpos;
          b->zv_byte = end->bytepos;
          if (b->pt < beg->charpos || b->pt > end->charpos)
            {
              ptrdiff_t pt = std::clamp (b->pt, beg->charpos, end->charpos);
              ptrdiff_t pt_byte = std::clamp (b->pt_byte, beg->bytepos, end->bytepos);
              temp_set_point_both (b, pt, pt_byte);
            }
          b->clip_changed = true;
        }
      detach_marker (XCAR (bounds));
      detach_marker (XCDR (bounds));
    }
  else if (BUF_BEGV (b) != BEG || BUF_ZV (b) != BUF_Z (b))
    {
      b->begv = BEG;
      b->begv_byte = BEG_BYTE;
      b->zv = BUF_Z (b);
      b->zv_byte = BUF_Z_BYTE (b);
      b->clip_changed = true;
    }
  invalidate_column_cache ();
  if (switched)
    set_buffer_internal_1 (old);
}

DEFUN ("save-restriction", Fsave_restriction, Ssave_restriction, 0, UNEVALLED, 0,
       doc: /* Execute BODY, saving and restoring current buffer's restrictions.
The buffer's restrictions make parts of the beginning and end invisible.
This special form saves the current buffer's restrictions when it is
entered, and restores them when it is exited.
usage: (save-restriction &rest BODY)  */)
  (lisp_value body)
{
  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_protect (save_restriction_restore, save_restriction_save ());
  return unbind_to (count, Fprogn (body));
}

void
syms_of_editfns (void)
{
  DEFSYM (Qchar_or_string_p, "char-or-string-p");
  DEFSYM (Qinteger_or_marker_p, "integer-or-marker-p");
  DEFSYM (Qmark_inactive, "mark-inactive");
  DEFSYM (Qfield, "field");
  // The command loop owns this error; define it here too so that the region
  // primitives can signal it before that code exists.
  if (NILP (Fget (Qmark_inactive, Qerror_conditions)))
    define_error (Qmark_inactive, "The mark is not active now", Qerror);
  DEFSYM (Qboundary, "boundary");
  DEFSYM (Qbuffer_access_fontify_functions, "buffer-access-fontify-functions");

  Qoutermost_restriction_label = Fmake_symbol (build_string ("outermost-restriction"));
  staticpro (&Qoutermost_restriction_label);
  labeled_restrictions = Qnil;
  staticpro (&labeled_restrictions);

  DEFVAR_LISP ("inhibit-field-text-motion", Vinhibit_field_text_motion,
               doc: /* Non-nil means text motion commands don't notice fields.  */);
  Vinhibit_field_text_motion = Qnil;
  DEFVAR_LISP ("mark-even-if-inactive", Vmark_even_if_inactive,
               doc: /* Non-nil means you can use the mark even when inactive.  */);
  Vmark_even_if_inactive = Qt;
  DEFVAR_LISP ("buffer-access-fontify-functions", Vbuffer_access_fontify_functions,
               doc: /* List of functions called by `buffer-substring' to fontify if necessary.
Each function is called with two arguments which specify the range
of the buffer being accessed.  */);
  Vbuffer_access_fontify_functions = Qnil;
  DEFVAR_LISP ("buffer-access-fontified-property", Vbuffer_access_fontified_property,
               doc: /* Property which (if non-nil) indicates text has been fontified.  */);
  Vbuffer_access_fontified_property = Qnil;

  defsubr (&Spoint);
  defsubr (&Spoint_min);
  defsubr (&Spoint_max);
  defsubr (&Spoint_marker);
  defsubr (&Spoint_min_marker);
  defsubr (&Spoint_max_marker);
  defsubr (&Smark_marker);
  defsubr (&Sgoto_char);
  defsubr (&Sregion_beginning);
  defsubr (&Sregion_end);
  defsubr (&Sbuffer_size);
  defsubr (&Sgap_position);
  defsubr (&Sgap_size);
  defsubr (&Sposition_bytes);
  defsubr (&Sbyte_to_position);
  defsubr (&Schar_after);
  defsubr (&Schar_before);
  defsubr (&Sfollowing_char);
  defsubr (&Sprevious_char);
  defsubr (&Sbobp);
  defsubr (&Seobp);
  defsubr (&Sbolp);
  defsubr (&Seolp);
  defsubr (&Schar_to_string);
  defsubr (&Sbyte_to_string);
  defsubr (&Sstring_to_char);
  defsubr (&Sget_pos_property);
  defsubr (&Sfield_beginning);
  defsubr (&Sfield_end);
  defsubr (&Sfield_string);
  defsubr (&Sfield_string_no_properties);
  defsubr (&Sdelete_field);
  defsubr (&Sconstrain_to_field);
  defsubr (&Spos_bol);
  defsubr (&Sline_beginning_position);
  defsubr (&Spos_eol);
  defsubr (&Sline_end_position);
  defsubr (&Ssave_excursion);
  defsubr (&Ssave_current_buffer);
  defsubr (&Sbuffer_substring);
  defsubr (&Sbuffer_substring_no_properties);
  defsubr (&Sbuffer_string);
  defsubr (&Sinsert);
  defsubr (&Sinsert_and_inherit);
  defsubr (&Sinsert_before_markers);
  defsubr (&Sinsert_and_inherit_before_markers);
  defsubr (&Sinsert_char);
  defsubr (&Sinsert_byte);
  defsubr (&Sinsert_buffer_substring);
  defsubr (&Scompare_buffer_substrings);
  defsubr (&Ssubst_char_in_region);
  defsubr (&Stranslate_region_internal);
  DEFSYM (Qtranslation_table, "translation-table");
  defsubr (&Sdelete_region);
  defsubr (&Sdelete_and_extract_region);
  defsubr (&Schar_equal);
  defsubr (&Swiden);
  defsubr (&Snarrow_to_region);
  defsubr (&Sinternal__labeled_narrow_to_region);
  defsubr (&Sinternal__labeled_widen);
  defsubr (&Ssave_restriction);
}
