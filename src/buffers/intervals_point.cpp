// Moving point with respect to text properties: keeping it out of
// intangible text and running the `point-left' and `point-entered'
// properties, plus the property-range lookups other code uses around a
// position.  With `inhibit-point-motion-hooks' at its default t, point
// moves with two stores and no lookups.

#include <algorithm>

#include "buffers/textprop.h"
#include "buffers/overlay.h"
#include "command_loop/keymap.h"

// ---- Overlays ----

// Whether text inserted at a position would inherit the invisibility of
// OVERLAY from the character at TEST_OFFS (0: after, -1: before).
static bool
overlay_invisible_sticks (lisp_value overlay, int test_offs)
{
  lisp_overlay *o = XOVERLAY (overlay);
  return test_offs == 0 ? !overlay_front_advance_p (o) : overlay_rear_advance_p (o);
}

// ---- Invisibility ----

int
invisible_prop (lisp_value value, lisp_value spec)
{
  // 1 for ATOM listed as itself, 2 or 1 for (ATOM . ELLIPSIS), else 0.
  auto matches = [&] (lisp_value atom) {
    for (lisp_value tail = spec; CONSP (tail); tail = XCDR (tail))
      {
        lisp_value e = XCAR (tail);
        if (EQ (e, atom))
          return 1;
        if (CONSP (e) && EQ (XCAR (e), atom))
          return NILP (XCDR (e)) ? 1 : 2;
      }
    return 0;
  };
  // The value itself first: a list can be an element of the
  // invisibility list.
  if (int inv = matches (value))
    return inv;
  if (!CONSP (value))
    return 0;
  for (lisp_value tail = value; CONSP (tail); tail = XCDR (tail))
    if (int inv = matches (XCAR (tail)))
      return inv;
  return 0;
}

// Whether VALUE of the `invisible' property hides text under the current
// buffer's `buffer-invisibility-spec'.
static bool
invisible_p (lisp_value value)
{
  lisp_value spec = BVAR (current_buffer, invisibility_spec);
  if (NILP (value))
    return false;
  if (EQ (spec, Qt))
    return true;
  return invisible_prop (value, spec) != 0;
}

// POS moved by ADJ when the character at POS + TEST_OFFS is invisible
// (and intangible, with TEST_INTANG) in a way that text inserted at POS
// would inherit; else POS.
static ptrdiff_t
adjust_for_invis_intang (ptrdiff_t pos, ptrdiff_t test_offs, ptrdiff_t adj, bool test_intang)
{
  if (adj < 0 ? pos + adj < BEGV () : pos + adj > ZV ())
    return pos;
  lisp_value test_pos = make_fixnum (pos + test_offs);
  if (test_intang && NILP (Fget_char_property (test_pos, Qintangible, Qnil)))
    return pos;
  lisp_value overlay;
  lisp_value invis = get_char_property_and_overlay (test_pos, Qinvisible, Qnil, &overlay);
  if (!invisible_p (invis))
    return pos;
  bool inherits = NILP (overlay)
    ? text_property_stickiness (Qinvisible, make_fixnum (pos), Qnil) == (test_offs == 0 ? 1 : -1)
    : overlay_invisible_sticks (overlay, int (test_offs));
  return inherits ? pos + adj : pos;
}

// ---- Setting point ----

void
set_point (ptrdiff_t charpos)
{
  set_point_both (charpos, buf_charpos_to_bytepos (current_buffer, charpos));
}

// The node holding CHARPOS and the one before it (TOPREV), as seen by
// text inserted at CHARPOS.
static void
nodes_around (ptrdiff_t charpos, interval **to, interval **toprev)
{
  ptrdiff_t to_start;
  *to = find_interval (buffer_intervals (current_buffer), charpos, &to_start);
  if (charpos == BEGV ())
    *toprev = nullptr;
  else if (*to && charpos == to_start)
    *toprev = previous_interval (*to);
  else
    *toprev = *to;
}

void
set_point_both (ptrdiff_t charpos, ptrdiff_t bytepos)
{
  buffer *b = current_buffer;
  ptrdiff_t old_position = PT ();
  b->point_before_scroll = Qnil;
  if (charpos == old_position)
    return;

  bool have_overlays = buffer_has_overlays (b);
  if (!buffer_intervals (b) && !have_overlays)
    {
      temp_set_point_both (b, charpos, bytepos);
      return;
    }

  interval *to, *toprev;
  nodes_around (charpos, &to, &toprev);

  // With point at ZV, the "after" side is the last character's node.
  bool backwards = charpos < old_position;
  ptrdiff_t p = old_position == ZV () ? ZV () - 1 : old_position;
  ptrdiff_t from_start;
  interval *from = find_interval (buffer_intervals (b), p, &from_start), *fromprev;
  if (p == BEGV ())
    fromprev = nullptr;
  else if (from && from_start == old_position)
    fromprev = previous_interval (from);
  else if (p != old_position)
    {
      fromprev = from;
      from = nullptr;
    }
  else
    fromprev = from;

  if (to == from && toprev == fromprev && to && !have_overlays
      && NILP (textget (to->plist, Qinvisible)))
    {
      temp_set_point_both (b, charpos, bytepos);
      return;
    }

  ptrdiff_t original = charpos;
  if (NILP (Vinhibit_point_motion_hooks) && ((to && toprev) || have_overlays)
      && charpos != BEGV () && charpos != ZV ())
    {
      if (backwards)
        {
          charpos = adjust_for_invis_intang (charpos, -1, -1, true);
          lisp_value pos = make_fixnum (charpos);
          lisp_value val = Fget_char_property (pos, Qintangible, Qnil);
          if (!NILP (val))
            {
              while (XFIXNUM (pos) > BEGV ()
                     && EQ (Fget_char_property (make_fixnum (XFIXNUM (pos) - 1), Qintangible,
                                                Qnil),
                            val))
                pos = Fprevious_char_property_change (pos, Qnil);
              charpos = adjust_for_invis_intang (XFIXNUM (pos), 0, -1, false);
            }
        }
      else
        {
          charpos = adjust_for_invis_intang (charpos, 0, 1, true);
          lisp_value pos = make_fixnum (charpos);
          lisp_value val = Fget_char_property (make_fixnum (charpos - 1), Qintangible, Qnil);
          if (!NILP (val))
            {
              while (XFIXNUM (pos) < ZV ()
                     && EQ (Fget_char_property (pos, Qintangible, Qnil), val))
                pos = Fnext_char_property_change (pos, Qnil);
              charpos = adjust_for_invis_intang (XFIXNUM (pos), -1, 1, false);
            }
        }
      bytepos = buf_charpos_to_bytepos (b, charpos);
    }
  if (charpos != original)
    nodes_around (charpos, &to, &toprev);

  temp_set_point_both (b, charpos, bytepos);

  if (NILP (Vinhibit_point_motion_hooks)
      && (!intervals_equal (from, to) || !intervals_equal (fromprev, toprev)))
    {
      lisp_value leave_before = fromprev ? textget (fromprev->plist, Qpoint_left) : Qnil;
      lisp_value leave_after = from ? textget (from->plist, Qpoint_left) : Qnil;
      lisp_value enter_before = toprev ? textget (toprev->plist, Qpoint_entered) : Qnil;
      lisp_value enter_after = to ? textget (to->plist, Qpoint_entered) : Qnil;
      lisp_value oldpos = make_fixnum (old_position), newpos = make_fixnum (charpos);
      if (!NILP (leave_before) && !EQ (leave_before, enter_before))
        call2 (leave_before, oldpos, newpos);
      if (!NILP (leave_after) && !EQ (leave_after, enter_after))
        call2 (leave_after, oldpos, newpos);
      if (!NILP (enter_before) && !EQ (enter_before, leave_before))
        call2 (enter_before, oldpos, newpos);
      if (!NILP (enter_after) && !EQ (enter_after, leave_after))
        call2 (enter_after, oldpos, newpos);
    }
}

void
set_point_from_marker (lisp_value marker)
{
  ptrdiff_t charpos = std::clamp (marker_position (marker), BEGV (), ZV ());
  ptrdiff_t bytepos;
  if (XMARKER (marker)->buffer == current_buffer)
    bytepos = std::clamp (marker_byte_position (marker), BEGV_BYTE (), ZV_BYTE ());
  else
    bytepos = buf_charpos_to_bytepos (current_buffer, charpos);
  set_point_both (charpos, bytepos);
}

void
move_if_not_intangible (ptrdiff_t position)
{
  lisp_value pos = make_fixnum (position);
  if (NILP (Vinhibit_point_motion_hooks))
    {
      lisp_value val;
      if (PT () < position && position < ZV ()
          && !NILP (val = Fget_char_property (pos, Qintangible, Qnil)))
        {
          while (XFIXNUM (pos) > BEGV ()
                 && EQ (Fget_char_property (make_fixnum (XFIXNUM (pos) - 1), Qintangible, Qnil),
                        val))
            pos = Fprevious_char_property_change (pos, Qnil);
        }
      else if (position > BEGV ()
               && !NILP (val = Fget_char_property (make_fixnum (position - 1), Qintangible,
                                                   Qnil)))
        {
          while (XFIXNUM (pos) < ZV () && EQ (Fget_char_property (pos, Qintangible, Qnil), val))
            pos = Fnext_char_property_change (pos, Qnil);
        }
    }
  else
    position = std::clamp (position, BEGV (), ZV ());
  if (XFIXNUM (pos) != PT ())
    set_point (std::clamp (position, BEGV (), ZV ()));
}

bool
get_property_and_range (ptrdiff_t pos, lisp_value prop, lisp_value *val, ptrdiff_t *start,
                        ptrdiff_t *end, lisp_value object)
{
  interval *tree;
  if (NILP (object))
    tree = buffer_intervals (current_buffer);
  else if (BUFFERP (object))
    tree = buffer_intervals (XBUFFER (object));
  else if (STRINGP (object))
    tree = string_intervals (object);
  else
    tolva_abort ();
  ptrdiff_t i_start;
  interval *i = find_interval (tree, pos, &i_start);
  if (!i || i_start + LENGTH (i) <= pos)
    return false;
  *val = textget (i->plist, prop);
  if (NILP (*val))
    return false;
  ptrdiff_t p_start = i_start;
  *start = i_start;
  for (interval *p = previous_interval (i, &p_start); p && EQ (*val, textget (p->plist, prop));
       p = previous_interval (p, &p_start))
    *start = p_start;
  ptrdiff_t n_start = i_start;
  *end = i_start + LENGTH (i);
  for (interval *n = next_interval (i, &n_start); n && EQ (*val, textget (n->plist, prop));
       n = next_interval (n, &n_start))
    *end = n_start + LENGTH (n);
  return true;
}

// Whether the text properties of B on either side of POSITION can give it
// a map of kind TYPE: false when neither run names TYPE or a category and
// no overlay, alias or default can supply one, so that the full lookup
// would find nothing.  Text with other properties (invisible, faces)
// then costs a key no more than two run lookups.
static bool
map_property_possible (ptrdiff_t position, buffer *b, lisp_value type)
{
  if (buffer_has_overlays (b) || !NILP (Vchar_property_alias_alist)
      || CONSP (Vdefault_text_properties))
    return true;
  for (ptrdiff_t pos : { position - 1, position })
    {
      if (pos < BEG || pos >= BUF_Z (b))
        continue;
      interval *i = find_interval (buffer_intervals (b), pos);
      if (!i)
        continue;
      for (lisp_value tail = i->plist; CONSP (tail); tail = XCDR (tail))
        {
          if (EQ (XCAR (tail), type) || EQ (XCAR (tail), Qcategory))
            return true;
          tail = XCDR (tail);
          if (!CONSP (tail))
            break;
        }
    }
  return false;
}

lisp_value
get_local_map (ptrdiff_t position, buffer *b, lisp_value type)
{
  position = std::clamp (position, BUF_BEGV (b), BUF_ZV (b));
  // Without text properties or overlays no position has a map of its
  // own; this is the case on nearly every key.
  if ((!buffer_intervals (b) && !buffer_has_overlays (b) && !CONSP (Vdefault_text_properties))
      || !map_property_possible (position, b, type))
    return EQ (type, Qkeymap) ? Qnil : BVAR (b, keymap);
  specpdl_ref count = SPECPDL_INDEX ();
  specbind (Qinhibit_quit, Qt);
  record_unwind_current_buffer ();
  set_buffer_internal (b);
  ptrdiff_t old_begv = b->begv, old_zv = b->zv, old_begv_byte = b->begv_byte,
            old_zv_byte = b->zv_byte;
  b->begv = BEG;
  b->begv_byte = BEG_BYTE;
  b->zv = Z ();
  b->zv_byte = Z_BYTE ();
  lisp_value buffer = make_lisp_buffer (b), pos = make_fixnum (position);
  lisp_value prop;
  try
    {
      prop = Fget_char_property (pos, type, buffer);
      if (NILP (prop))
        prop = Fget_pos_property (pos, type, buffer);
    }
  catch (...)
    {
      b->begv = old_begv;
      b->begv_byte = old_begv_byte;
      b->zv = old_zv;
      b->zv_byte = old_zv_byte;
      throw;
    }
  b->begv = old_begv;
  b->begv_byte = old_begv_byte;
  b->zv = old_zv;
  b->zv_byte = old_zv_byte;
  unbind_to (count, Qnil);
  prop = get_keymap (prop, false, false);
  if (CONSP (prop))
    return prop;
  return EQ (type, Qkeymap) ? Qnil : BVAR (b, keymap);
}
