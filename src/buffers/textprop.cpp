// Reading and changing the text properties of buffers and strings, and
// the read-only and hook checks that every buffer change passes through.
// Property names and values are compared by identity throughout.

#include <algorithm>
#include <exception>
#include <vector>

#include "buffers/textprop.h"
#include "frames_windows/window.h"
#include "lisp_library/fns.h"
#include "faces_fonts/composite.h"
#include "lisp_library/hash_table.h"
#include "buffers/overlay.h"

lisp_value interval_insert_behind_hooks;
lisp_value interval_insert_in_front_hooks;

// ---- Property lists ----

// PROPERTIES as a property list: a symbol is that property with value nil.
static lisp_value
validate_plist (lisp_value list)
{
  if (NILP (list))
    return Qnil;
  if (CONSP (list))
    {
      lisp_value tail = list;
      do
        {
          tail = XCDR (tail);
          if (!CONSP (tail))
            error ("Odd length text property list");
          tail = XCDR (tail);
          maybe_quit ();
        }
      while (CONSP (tail));
      if (!NILP (tail))
        wrong_type_argument (Qlistp, list);
      return list;
    }
  return list2 (list, Qnil);
}

// Properties to add: a property list, or one property and its value
// held natively, so that setting a single property conses no list.
struct property_source
{
  lisp_value plist;             // unless SINGLE
  lisp_value prop, value;       // when SINGLE
  bool single;

  static property_source list (lisp_value plist) { return { plist, Qnil, Qnil, false }; }
  static property_source one (lisp_value prop, lisp_value value)
  {
    return { Qnil, prop, value, true };
  }
  // Call FN (PROP, VALUE) on each pair in order until it returns true;
  // whether one did.
  template <typename fn_type>
  bool any (fn_type fn) const
  {
    if (single)
      return fn (prop, value);
    for (lisp_value tail = plist; CONSP (tail) && CONSP (XCDR (tail));
         tail = XCDR (XCDR (tail)))
      if (fn (XCAR (tail), XCAR (XCDR (tail))))
        return true;
    return false;
  }
};

// Whether every property of PROPS is on I with an identical value.
static bool
interval_has_all_properties (const property_source &props, interval *i)
{
  return !props.any ([i] (lisp_value sym, lisp_value val) {
    lisp_value cell = plist_cell (i->plist, sym);
    return !CONSP (cell) || !EQ (XCAR (cell), val);
  });
}

// Whether I has some property named at an even place of PLIST.
static bool
interval_has_some_properties (lisp_value plist, interval *i)
{
  for (lisp_value tail = plist; CONSP (tail);
       tail = CONSP (XCDR (tail)) ? XCDR (XCDR (tail)) : Qnil)
    if (CONSP (plist_cell (i->plist, XCAR (tail))))
      return true;
  return false;
}

// Whether I has some property named in LIST.
static bool
interval_has_some_properties_list (lisp_value list, interval *i)
{
  for (lisp_value tail = list; CONSP (tail); tail = XCDR (tail))
    if (CONSP (plist_cell (i->plist, XCAR (tail))))
      return true;
  return false;
}

lisp_value
lookup_char_property (lisp_value plist, lisp_value prop, bool textprop)
{
  // Most text has no properties and no defaults apply.
  if (NILP (plist) && NILP (Vchar_property_alias_alist)
      && !(textprop && CONSP (Vdefault_text_properties)))
    return Qnil;
  lisp_value fallback = Qnil;
  for (lisp_value tail = plist; CONSP (tail) && CONSP (XCDR (tail));
       tail = XCDR (XCDR (tail)))
    {
      lisp_value name = XCAR (tail);
      if (EQ (name, prop))
        return XCAR (XCDR (tail));
      if (EQ (name, Qcategory))
        {
          lisp_value cat = XCAR (XCDR (tail));
          if (SYMBOLP (cat))
            fallback = Fget (cat, prop);
        }
    }
  if (!NILP (fallback))
    return fallback;
  // Lookups run inside insertion too, where they must not signal: a
  // malformed alias list just ends early.
  lisp_value aliases = assq_no_signal (prop, Vchar_property_alias_alist);
  if (CONSP (aliases))
    {
      lisp_value tail = XCDR (aliases);
      FOR_EACH_TAIL_NOSIGNAL (tail)
        {
          lisp_value cell = plist_cell (plist, XCAR (tail));
          if (CONSP (cell) && !NILP (XCAR (cell)))
            return XCAR (cell);
        }
    }
  if (textprop && CONSP (Vdefault_text_properties))
    {
      lisp_value cell = plist_cell (Vdefault_text_properties, prop);
      return CONSP (cell) ? XCAR (cell) : Qnil;
    }
  return Qnil;
}


// ---- Ranges ----

interval *
validate_interval_range (lisp_value object, lisp_value *begin, lisp_value *end, bool force,
                         ptrdiff_t *start)
{
  CHECK_TYPE (STRINGP (object) || BUFFERP (object), Qbuffer_or_string_p, object);
  lisp_value b0 = *begin, e0 = *end;
  *begin = make_fixnum (fix_position (*begin));
  if (begin != end)
    *end = make_fixnum (fix_position (*end));
  if (begin != end && EQ (*begin, *end))
    return nullptr;
  if (XFIXNUM (*begin) > XFIXNUM (*end))
    std::swap (*begin, *end);
  ptrdiff_t b = XFIXNUM (*begin), e = XFIXNUM (*end);
  interval *i;
  if (BUFFERP (object))
    {
      buffer *buf = XBUFFER (object);
      if (!BUFFER_LIVE_P (buf))
        error ("Selecting deleted buffer");
      ptrdiff_t begv = BUF_BEGV (buf), zv = BUF_ZV (buf);
      if (!(begv <= b && e <= zv))
        args_out_of_range (b0, e0);
      if (begv == zv)
        return nullptr;
      i = buffer_intervals (buf);
    }
  else
    {
      if (!(0 <= b && e <= SCHARS (object)))
        args_out_of_range (b0, e0);
      if (SCHARS (object) == 0)
        return nullptr;
      i = string_intervals (object);
    }
  if (!i)
    {
      if (!force)
        return nullptr;
      i = create_root_interval (object);
      if (start)
        *start = interval_start (i);
      return i;
    }
  return find_interval (i, b, start);
}

interval *
interval_of (ptrdiff_t position, lisp_value object, ptrdiff_t *start)
{
  if (NILP (object))
    object = Fcurrent_buffer ();
  else if (EQ (object, Qt))
    return nullptr;
  CHECK_TYPE (STRINGP (object) || BUFFERP (object), Qbuffer_or_string_p, object);
  ptrdiff_t beg, end;
  interval *i;
  if (STRINGP (object))
    {
      beg = 0;
      end = SCHARS (object);
      i = string_intervals (object);
    }
  else
    {
      buffer *b = XBUFFER (object);
      beg = BUF_BEGV (b);
      end = BUF_ZV (b);
      i = buffer_intervals (b);
    }
  if (!(beg <= position && position <= end))
    args_out_of_range (make_fixnum (position), make_fixnum (position));
  if (beg == end || !i)
    return nullptr;
  return find_interval (i, position, start);
}

// The root of OBJECT's tree (a buffer or string).
static interval *
object_intervals (lisp_value object)
{
  return STRINGP (object) ? string_intervals (object) : buffer_intervals (XBUFFER (object));
}

static ptrdiff_t
object_end (lisp_value object)
{
  return STRINGP (object) ? SCHARS (object) : BUF_ZV (XBUFFER (object));
}

static ptrdiff_t
object_start (lisp_value object)
{
  return STRINGP (object) ? 0 : BUF_BEGV (XBUFFER (object));
}

// ---- Reading ----

DEFUN ("text-properties-at", Ftext_properties_at, Stext_properties_at, 1, 2, 0,
       doc: /* Return the list of properties of the character at POSITION in OBJECT.
If the optional second argument OBJECT is a buffer (or nil, which means
the current buffer), POSITION is a buffer position (integer or marker).

If OBJECT is a string, POSITION is a 0-based index into it.

If POSITION is at the end of OBJECT, the value is nil, but note that
buffer narrowing does not affect the value.  That is, if OBJECT is a
buffer or nil, and the buffer is narrowed and POSITION is at the end
of the narrowed buffer, the result may be non-nil.  */)
  (lisp_value position, lisp_value object)
{
  if (NILP (object))
    object = Fcurrent_buffer ();
  ptrdiff_t start;
  interval *i = validate_interval_range (object, &position, &position, false, &start);
  if (!i)
    return Qnil;
  if (XFIXNUM (position) == LENGTH (i) + start)
    return Qnil;
  return i->plist;
}

DEFUN ("get-text-property", Fget_text_property, Sget_text_property, 2, 3, 0,
       doc: /* Return the value of POSITION's property PROP, in OBJECT.
OBJECT should be a buffer or a string; if omitted or nil, it defaults
to the current buffer.

If POSITION is at the end of OBJECT, the value is nil, but note that
buffer narrowing does not affect the value.  That is, if the buffer is
narrowed and POSITION is at the end of the narrowed buffer, the result
may be non-nil.  */)
  (lisp_value position, lisp_value prop, lisp_value object)
{
  return textget (Ftext_properties_at (position, object), prop);
}

lisp_value
get_char_property_and_overlay (lisp_value position, lisp_value prop, lisp_value object,
                               lisp_value *overlay)
{
  if (NILP (object))
    object = Fcurrent_buffer ();
  // A window stands for its buffer; overlays meant for other windows do
  // not count.
  lisp_value window = Qnil;
  if (WINDOWP (object))
    {
      CHECK_TYPE (WINDOW_LIVE_P (object), Qwindow_live_p, object);
      window = object;
      object = XWINDOW (object)->buffer;
    }
  if (BUFFERP (object))
    {
      buffer *b = XBUFFER (object);
      ptrdiff_t pos = fix_position (position);
      if (!BUFFER_LIVE_P (b))
        error ("Selecting deleted buffer");
      if (!(BUF_BEGV (b) <= pos && pos <= BUF_ZV (b)))
        xsignal1 (Qargs_out_of_range, position);
      lisp_value ov;
      lisp_value val = overlay_char_property (b, pos, prop, window, &ov);
      if (!NILP (ov))
        {
          if (overlay)
            *overlay = ov;
          return val;
        }
    }
  if (overlay)
    *overlay = Qnil;
  return Fget_text_property (position, prop, object);
}

DEFUN ("get-char-property", Fget_char_property, Sget_char_property, 2, 3, 0,
       doc: /* Return the value of POSITION's property PROP, in OBJECT.
Both overlay properties and text properties are checked.
OBJECT is optional and defaults to the current buffer.
If POSITION is at the end of OBJECT, the value is nil.
If OBJECT is a buffer, then overlay properties are considered as well as
text properties.
If OBJECT is a window, then that window's buffer is used, but window-specific
overlays are considered only if they are associated with OBJECT.  */)
  (lisp_value position, lisp_value prop, lisp_value object)
{
  return get_char_property_and_overlay (position, prop, object, nullptr);
}

DEFUN ("get-char-property-and-overlay", Fget_char_property_and_overlay,
       Sget_char_property_and_overlay, 2, 3, 0,
       doc: /* Like `get-char-property', but with extra overlay information.
The value is a cons cell.  Its car is the return value of `get-char-property'
with the same arguments--that is, the value of POSITION's property
PROP in OBJECT.  Its cdr is the overlay in which the property was
found, or nil, if it was found as a text property or not found at all.  */)
  (lisp_value position, lisp_value prop, lisp_value object)
{
  lisp_value overlay;
  lisp_value val = get_char_property_and_overlay (position, prop, object, &overlay);
  return Fcons (val, overlay);
}

// The run at POSITION in *OBJECT (nil: the current buffer) where a scan
// for a property change starts, its start in *START, with *LIMIT made a
// fixnum unless it is nil (or t, where T_LIMIT allows it).
static interval *
property_scan_start (lisp_value *position, lisp_value *object, lisp_value *limit,
                     ptrdiff_t *start, bool t_limit = false)
{
  if (!NILP (*limit) && !(t_limit && EQ (*limit, Qt)))
    *limit = make_fixnum (fix_position (*limit));
  if (NILP (*object))
    *object = make_lisp_buffer (current_buffer);
  return validate_interval_range (*object, position, position, false, start);
}

// The start of the first run after I (starting at START) whose properties
// SAME rejects, scanning forward no further than LIMIT (nil: the end of
// OBJECT); LIMIT when there is none before it.
template <typename Same>
static lisp_value
scan_forward (interval *i, ptrdiff_t start, lisp_value object, lisp_value limit, Same same)
{
  if (!i)
    return limit;
  interval *next = next_interval (i, &start);
  while (next && same (next) && (NILP (limit) || start < XFIXNUM (limit)))
    next = next_interval (next, &start);
  if (!next || start >= (FIXNUMP (limit) ? XFIXNUM (limit) : object_end (object)))
    return limit;
  // The caller's next scan most likely starts here.
  remember_interval (object_intervals (object), next, start);
  return make_fixnum (start);
}

// The end of the last run before I (starting at START) whose properties
// SAME rejects, scanning back no further than LIMIT (nil: the start of
// OBJECT); LIMIT when there is none after it.
template <typename Same>
static lisp_value
scan_backward (interval *i, ptrdiff_t start, lisp_value object, lisp_value limit, Same same)
{
  if (!i)
    return limit;
  interval *previous = previous_interval (i, &start);
  while (previous && same (previous)
         && (NILP (limit) || start + LENGTH (previous) > XFIXNUM (limit)))
    previous = previous_interval (previous, &start);
  if (!previous
      || start + LENGTH (previous) <= (FIXNUMP (limit) ? XFIXNUM (limit) : object_start (object)))
    return limit;
  remember_interval (object_intervals (object), previous, start);
  return make_fixnum (start + LENGTH (previous));
}

DEFUN ("next-property-change", Fnext_property_change, Snext_property_change, 1, 3, 0,
       doc: /* Return the position of next property change.
Scans characters forward from POSITION in OBJECT till it finds
a change in some text property, then returns the position of the change.
If the optional second argument OBJECT is a buffer (or nil, which means
the current buffer), POSITION is a buffer position (integer or marker).
If OBJECT is a string, POSITION is a 0-based index into it.
Return nil if LIMIT is nil or omitted, and the property is constant all
the way to the end of OBJECT.
If the value is non-nil, it is a position greater than POSITION, never equal.

If the optional third argument LIMIT is non-nil, don't search
past position LIMIT; return LIMIT if nothing is found before LIMIT.  */)
  (lisp_value position, lisp_value object, lisp_value limit)
{
  ptrdiff_t start;
  interval *i = property_scan_start (&position, &object, &limit, &start, true);
  if (EQ (limit, Qt))
    {
      interval *next = i ? next_interval (i, &start) : nullptr;
      return make_fixnum (next ? start : object_end (object));
    }
  return scan_forward (i, start, object, limit,
                       [i] (interval *next) { return intervals_equal (i, next); });
}

DEFUN ("next-single-property-change", Fnext_single_property_change,
       Snext_single_property_change, 2, 4, 0,
       doc: /* Return the position of next property change for a specific property.
Scans characters forward from POSITION till it finds
a change in the PROP property, then returns the position of the change.
If the optional third argument OBJECT is a buffer (or nil, which means
the current buffer), POSITION is a buffer position (integer or marker).
If OBJECT is a string, POSITION is a 0-based index into it.
The property values are compared with `eq'.
Return nil if LIMIT is nil or omitted, and the property is constant all
the way to the end of OBJECT.
If the value is non-nil, it is a position greater than POSITION, never equal.

If the optional fourth argument LIMIT is non-nil, don't search
past position LIMIT; return LIMIT if nothing is found before LIMIT.  */)
  (lisp_value position, lisp_value prop, lisp_value object, lisp_value limit)
{
  ptrdiff_t start;
  interval *i = property_scan_start (&position, &object, &limit, &start);
  if (!i)
    return limit;
  lisp_value here = textget (i->plist, prop);
  return scan_forward (i, start, object, limit, [here, prop] (interval *next) {
    return EQ (here, textget (next->plist, prop));
  });
}

DEFUN ("previous-property-change", Fprevious_property_change,
       Sprevious_property_change, 1, 3, 0,
       doc: /* Return the position of previous property change.
Scans characters backwards from POSITION in OBJECT till it finds
a change in some text property, then returns the position of the change.
If the optional second argument OBJECT is a buffer (or nil, which means
the current buffer), POSITION is a buffer position (integer or marker).
If OBJECT is a string, POSITION is a 0-based index into it.
Return nil if LIMIT is nil or omitted, and the property is constant all
the way to the start of OBJECT.
If the value is non-nil, it is a position less than POSITION, never equal.

If the optional third argument LIMIT is non-nil, don't search
back past position LIMIT; return LIMIT if nothing is found until LIMIT.  */)
  (lisp_value position, lisp_value object, lisp_value limit)
{
  ptrdiff_t start;
  interval *i = property_scan_start (&position, &object, &limit, &start);
  if (i && start == XFIXNUM (position))
    i = previous_interval (i, &start);
  return scan_backward (i, start, object, limit,
                        [i] (interval *previous) { return intervals_equal (previous, i); });
}

DEFUN ("previous-single-property-change", Fprevious_single_property_change,
       Sprevious_single_property_change, 2, 4, 0,
       doc: /* Return the position of previous property change for a specific property.
Scans characters backward from POSITION till it finds
a change in the PROP property, then returns the position of the change.
If the optional third argument OBJECT is a buffer (or nil, which means
the current buffer), POSITION is a buffer position (integer or marker).
If OBJECT is a string, POSITION is a 0-based index into it.
The property values are compared with `eq'.
Return nil if LIMIT is nil or omitted, and the property is constant all
the way to the start of OBJECT.
If the value is non-nil, it is a position less than POSITION, never equal.

If the optional fourth argument LIMIT is non-nil, don't search
back past position LIMIT; return LIMIT if nothing is found until LIMIT.  */)
  (lisp_value position, lisp_value prop, lisp_value object, lisp_value limit)
{
  ptrdiff_t start;
  interval *i = property_scan_start (&position, &object, &limit, &start);
  if (i && start == XFIXNUM (position))
    i = previous_interval (i, &start);
  if (!i)
    return limit;
  lisp_value here = textget (i->plist, prop);
  return scan_backward (i, start, object, limit, [here, prop] (interval *previous) {
    return EQ (here, textget (previous->plist, prop));
  });
}

DEFUN ("next-char-property-change", Fnext_char_property_change,
       Snext_char_property_change, 1, 2, 0,
       doc: /* Return the position of next text property or overlay change.
This scans characters forward in the current buffer from POSITION till
it finds a change in some text property, or the beginning or end of an
overlay, and returns the position of that.
If none is found, and LIMIT is nil or omitted, the function
returns (point-max).

If the optional second argument LIMIT is non-nil, the function doesn't
search past position LIMIT, and returns LIMIT if nothing is found
before LIMIT.  LIMIT is a no-op if it is greater than (point-max).  */)
  (lisp_value position, lisp_value limit)
{
  ptrdiff_t temp = next_overlay_change (fix_position (position));
  if (!NILP (limit))
    temp = std::min (temp, fix_position (limit));
  return Fnext_property_change (position, Qnil, make_fixnum (temp));
}

DEFUN ("previous-char-property-change", Fprevious_char_property_change,
       Sprevious_char_property_change, 1, 2, 0,
       doc: /* Return the position of previous text property or overlay change.
Scans characters backward in the current buffer from POSITION till it
finds a change in some text property, or the beginning or end of an
overlay, and returns the position of that.
If none is found, and LIMIT is nil or omitted, the function
returns (point-min).

If the optional second argument LIMIT is non-nil, the function doesn't
search before position LIMIT, and returns LIMIT if nothing is found
before LIMIT.  LIMIT is a no-op if it is less than (point-min).  */)
  (lisp_value position, lisp_value limit)
{
  ptrdiff_t temp = previous_overlay_change (fix_position (position));
  if (!NILP (limit))
    temp = std::max (temp, fix_position (limit));
  return Fprevious_property_change (position, Qnil, make_fixnum (temp));
}

// Make OBJECT (a buffer) current until the binding stack unwinds to the
// returned count.
static specpdl_ref
switch_to_object_buffer (lisp_value object)
{
  specpdl_ref count = SPECPDL_INDEX ();
  if (BUFFERP (object) && XBUFFER (object) != current_buffer)
    {
      record_unwind_current_buffer ();
      Fset_buffer (object);
    }
  return count;
}

// What a single-property scan of a string returns: the change FOUND, or
// when it found none, LIMIT (a fixnum) or else the string's EDGE.
static lisp_value
string_scan_end (lisp_value found, lisp_value limit, ptrdiff_t edge)
{
  if (!NILP (found))
    return found;
  if (NILP (limit))
    return make_fixnum (edge);
  CHECK_FIXNUM (limit);
  return limit;
}

DEFUN ("next-single-char-property-change", Fnext_single_char_property_change,
       Snext_single_char_property_change, 2, 4, 0,
       doc: /* Return the position of next text property or overlay change for a specific property.
Scans characters forward from POSITION till it finds
a change in the PROP property, then returns the position of the change.
If the optional third argument OBJECT is a buffer (or nil, which means
the current buffer), POSITION is a buffer position (integer or marker).
If OBJECT is a string, POSITION is a 0-based index into it.

In a string, scan runs to the end of the string, unless LIMIT is non-nil,
in which case the value is LIMIT.  In a buffer, scan runs to end of
buffer, unless LIMIT is non-nil, in which case the value is LIMIT.
The return value is always a position, never nil.

The property values are compared with `eq'.  */)
  (lisp_value position, lisp_value prop, lisp_value object, lisp_value limit)
{
  if (STRINGP (object))
    return string_scan_end (Fnext_single_property_change (position, prop, object, limit),
                            limit, SCHARS (object));
  if (!NILP (object))
    CHECK_BUFFER (object);
  specpdl_ref count = switch_to_object_buffer (object);
  ptrdiff_t pos = fix_position (position);
  lisp_value initial = Fget_char_property (make_fixnum (pos), prop, object);
  ptrdiff_t lim = NILP (limit) ? ZV () : fix_position (limit);
  if (pos >= lim)
    pos = std::min (lim, ZV ());
  else
    for (;;)
      {
        pos = XFIXNUM (Fnext_char_property_change (make_fixnum (pos), make_fixnum (lim)));
        if (pos >= lim)
          {
            pos = lim;
            break;
          }
        if (!EQ (Fget_char_property (make_fixnum (pos), prop, object), initial) || pos >= ZV ())
          break;
      }
  return unbind_to (count, make_fixnum (pos));
}

DEFUN ("previous-single-char-property-change", Fprevious_single_char_property_change,
       Sprevious_single_char_property_change, 2, 4, 0,
       doc: /* Return the position of previous text property or overlay change for a specific property.
Scans characters backward from POSITION till it finds
a change in the PROP property, then returns the position of the change.
If the optional third argument OBJECT is a buffer (or nil, which means
the current buffer), POSITION is a buffer position (integer or marker).
If OBJECT is a string, POSITION is a 0-based index into it.

In a string, scan runs to the start of the string, unless LIMIT is non-nil,
in which case the value is LIMIT.  In a buffer, if LIMIT is nil or omitted,
runs to the beginning of the buffer, else to LIMIT.
The return value is always a position, never nil.

The property values are compared with `eq'.  */)
  (lisp_value position, lisp_value prop, lisp_value object, lisp_value limit)
{
  if (STRINGP (object))
    return string_scan_end (Fprevious_single_property_change (position, prop, object, limit),
                            limit, 0);
  if (!NILP (object))
    CHECK_BUFFER (object);
  specpdl_ref count = switch_to_object_buffer (object);
  ptrdiff_t pos = fix_position (position);
  ptrdiff_t lim = NILP (limit) ? BEGV () : fix_position (limit);
  if (pos <= lim)
    pos = std::max (lim, BEGV ());
  else if (pos <= BEGV ())
    // A LIMIT below BEGV: the start of the text is as far as it goes,
    // as ZV is for the forward search.
    pos = BEGV ();
  else
    {
      lisp_value initial = Fget_char_property (make_fixnum (pos - 1), prop, object);
      for (;;)
        {
          pos = XFIXNUM (Fprevious_char_property_change (make_fixnum (pos), make_fixnum (lim)));
          if (pos <= lim)
            {
              pos = lim;
              break;
            }
          if (pos <= BEGV ()
              || !EQ (Fget_char_property (make_fixnum (pos - 1), prop, object), initial))
            break;
        }
    }
  return unbind_to (count, make_fixnum (pos));
}

// The first position from START to END of OBJECT whose PROPERTY is eq to
// VALUE (when EQUAL) or is not (when !EQUAL), or nil.  Text with no
// intervals has every property nil.
static lisp_value
find_property_value (lisp_value start, lisp_value end, lisp_value property, lisp_value value,
                     lisp_value object, bool equal)
{
  if (NILP (object))
    object = Fcurrent_buffer ();
  ptrdiff_t i_start;
  interval *i = validate_interval_range (object, &start, &end, false, &i_start);
  if (!i)
    return NILP (value) != equal || EQ (start, end) ? Qnil : start;
  ptrdiff_t s = XFIXNUM (start), e = XFIXNUM (end);
  for (; i && i_start < e; i = next_interval (i, &i_start))
    if (EQ (textget (i->plist, property), value) == equal)
      return make_fixnum (std::max<ptrdiff_t> (i_start, s));
  return Qnil;
}

DEFUN ("text-property-any", Ftext_property_any, Stext_property_any, 4, 5, 0,
       doc: /* Check text from START to END for property PROPERTY equaling VALUE.
If so, return the position of the first character whose property PROPERTY
is `eq' to VALUE.  Otherwise return nil.
If the optional fifth argument OBJECT is a buffer (or nil, which means
the current buffer), START and END are buffer positions (integers or
markers).  If OBJECT is a string, START and END are 0-based indices into it.  */)
  (lisp_value start, lisp_value end, lisp_value property, lisp_value value, lisp_value object)
{
  return find_property_value (start, end, property, value, object, true);
}

DEFUN ("text-property-not-all", Ftext_property_not_all, Stext_property_not_all, 4, 5, 0,
       doc: /* Check text from START to END for property PROPERTY not equaling VALUE.
If so, return the position of the first character whose property PROPERTY
is not `eq' to VALUE.  Otherwise, return nil.
If the optional fifth argument OBJECT is a buffer (or nil, which means
the current buffer), START and END are buffer positions (integers or
markers).  If OBJECT is a string, START and END are 0-based indices into it.  */)
  (lisp_value start, lisp_value end, lisp_value property, lisp_value value, lisp_value object)
{
  return find_property_value (start, end, property, value, object, false);
}

int
text_property_stickiness (lisp_value prop, lisp_value pos, lisp_value buffer)
{
  if (NILP (buffer))
    buffer = Fcurrent_buffer ();
  CHECK_BUFFER (buffer);
  ptrdiff_t p = fix_position (pos);
  lisp_value prev_pos = make_fixnum (p - 1);
  lisp_value def = Fassq (prop, Vtext_property_default_nonsticky);
  bool ignore_previous = p <= BUF_BEGV (XBUFFER (buffer));
  bool rear_sticky = true, front_sticky = false;
  if (ignore_previous || (CONSP (def) && !NILP (XCDR (def))))
    rear_sticky = false;
  else
    {
      lisp_value rns = Fget_text_property (prev_pos, Qrear_nonsticky, buffer);
      if (CONSP (rns) ? !NILP (Fmemq (prop, rns)) : !NILP (rns))
        rear_sticky = false;
    }
  lisp_value fs = Fget_text_property (make_fixnum (p), Qfront_sticky, buffer);
  if (EQ (fs, Qt) || (CONSP (fs) && !NILP (Fmemq (prop, fs))))
    front_sticky = true;
  if (rear_sticky && !front_sticky)
    return -1;
  if (!rear_sticky && front_sticky)
    return 1;
  if (!rear_sticky && !front_sticky)
    return 0;
  if (ignore_previous || NILP (Fget_text_property (prev_pos, prop, buffer)))
    return 1;
  return -1;
}

lisp_value
text_property_inhibit_read_only (ptrdiff_t pos)
{
  return Fget_text_property (make_fixnum (pos), Qinhibit_read_only, Qnil);
}

// ---- Changing ----

enum property_set_type
{
  TEXT_PROPERTY_REPLACE,
  TEXT_PROPERTY_PREPEND,
  TEXT_PROPERTY_APPEND
};

// The bookkeeping of a property change of [START, END) in BUFFER, done
// once before its first change: the before-change protocol and counters.
static void
modify_text_properties (lisp_value buffer, lisp_value start, lisp_value end)
{
  ptrdiff_t b = XFIXNUM (start), e = XFIXNUM (end);
  struct buffer *buf = XBUFFER (buffer), *old = current_buffer;
  set_buffer_internal (buf);
  prepare_to_modify_buffer_1 (b, e, nullptr);
  buffer_text *t = buf->text;
  if (t->unchanged_modified == t->modiff && t->overlay_unchanged_modified == t->overlay_modiff)
    {
      t->beg_unchanged = b - 2;
      t->end_unchanged = t->z - e;
    }
  else
    {
      t->beg_unchanged = std::min (t->beg_unchanged, b - 2);
      t->end_unchanged = std::min (t->end_unchanged, t->z - e);
    }
  if (t->modiff <= t->save_modiff)
    record_first_change ();
  t->modiff++;
  buf->point_before_scroll = Qnil;
  set_buffer_internal (old);
}

// Whether the hooks run by the bookkeeping changed BUFFER beyond the one
// count the bookkeeping itself adds.  The node found before them may then
// be gone from the tree, so its fields are not trusted.
static bool
hooks_changed_buffer (lisp_value buffer, modiff_count before)
{
  buffer_text *t = XBUFFER (buffer)->text;
  return !BUFFER_LIVE_P (XBUFFER (buffer)) || t->modiff != before + 1;
}

// Replace I's property list (I starting at START) by a copy of
// PROPERTIES, recording the old values for undo in a buffer.
static void
set_properties (lisp_value properties, interval *i, ptrdiff_t start, lisp_value object)
{
  if (BUFFERP (object))
    {
      for (lisp_value sym = i->plist; CONSP (sym) && CONSP (XCDR (sym));
           sym = XCDR (XCDR (sym)))
        {
          lisp_value cell = plist_cell (properties, XCAR (sym));
          if (!CONSP (cell) || !EQ (XCAR (cell), XCAR (XCDR (sym))))
            record_property_change (start, LENGTH (i), XCAR (sym), XCAR (XCDR (sym)),
                                    object);
        }
      for (lisp_value sym = properties; CONSP (sym) && CONSP (XCDR (sym));
           sym = XCDR (XCDR (sym)))
        if (!CONSP (plist_cell (i->plist, XCAR (sym))))
          record_property_change (start, LENGTH (i), XCAR (sym), Qnil, object);
    }
  i->plist = Fcopy_sequence (properties);
}

// Property lists of runs are never changed in place: a change builds a
// new list (sharing the old one's tail where it can), so that runs with
// equal properties can share one list, as splits and the additions below
// make them do.  Marking every other character of a large buffer then
// costs one list, not one per run.

// PLIST with the value in CELL (the cell after a property name in PLIST)
// replaced by VAL: the cells before it are copied, the rest shared.
static lisp_value
plist_with_value (lisp_value plist, lisp_value cell, lisp_value val)
{
  if (EQ (plist, cell))
    return Fcons (val, XCDR (cell));
  return Fcons (XCAR (plist), plist_with_value (XCDR (plist), cell, val));
}

// The last list made by adding one property to a run's list, and what it
// was made from: the next run that gets the same property added to the
// same list shares it.
static lisp_value added_plist_from, added_plist_sym, added_plist_val, added_plist;

// (SYM VAL . PLIST), shared with the last run that got the same.
static lisp_value
plist_with_added (lisp_value sym, lisp_value val, lisp_value plist)
{
  if (!(EQ (plist, added_plist_from) && EQ (sym, added_plist_sym) && EQ (val, added_plist_val)
        && CONSP (added_plist)))
    {
      added_plist = Fcons (sym, Fcons (val, plist));
      added_plist_from = plist;
      added_plist_sym = sym;
      added_plist_val = val;
    }
  return added_plist;
}

// Add the properties of PLIST to I, which starts at START; true when
// anything changed.
static bool
add_properties (const property_source &props, interval *i, ptrdiff_t start, lisp_value object,
                property_set_type set_type, bool destructive)
{
  bool changed = false;
  props.any ([&] (lisp_value sym1, lisp_value val1) {
      lisp_value this_cdr = plist_cell (i->plist, sym1);
      if (CONSP (this_cdr))
        {
          lisp_value old = XCAR (this_cdr);
          if (EQ (val1, old))
            return false;
          if (BUFFERP (object))
            record_property_change (start, LENGTH (i), sym1, old, object);
          lisp_value val;
          if (set_type == TEXT_PROPERTY_REPLACE)
            val = val1;
          else if (CONSP (old) && !(EQ (sym1, Qface) && !NILP (Fkeywordp (XCAR (old)))))
            {
              lisp_value args[] = { old, list1 (val1) };
              if (set_type == TEXT_PROPERTY_PREPEND)
                val = Fcons (val1, old);
              else if (destructive)
                {
                  // The value itself, not the property list, is extended.
                  Fnconc (2, args);
                  val = old;
                }
              else
                val = Fappend (2, args);
            }
          else if (set_type == TEXT_PROPERTY_PREPEND)
            val = list2 (val1, old);
          else
            val = list2 (old, val1);
          if (!EQ (val, old))
            i->plist = plist_with_value (i->plist, this_cdr, val);
          changed = true;
        }
      else
        {
          if (BUFFERP (object))
            record_property_change (start, LENGTH (i), sym1, Qnil, object);
          i->plist = plist_with_added (sym1, val1, i->plist);
          changed = true;
        }
      return false;
    });
  return changed;
}

// Remove from I (starting at START) the properties named at even places of
// PLIST, or (PLIST nil) those named in LIST; true when anything was
// removed.
static bool
remove_properties (lisp_value plist, lisp_value list, interval *i, ptrdiff_t start,
                   lisp_value object)
{
  bool changed = false;
  bool use_plist = !NILP (plist);
  lisp_value tail1 = use_plist ? plist : list;
  while (CONSP (tail1))
    {
      lisp_value sym = XCAR (tail1);
      lisp_value current_plist = i->plist;
      while (CONSP (current_plist) && CONSP (XCDR (current_plist))
             && EQ (sym, XCAR (current_plist)))
        {
          if (BUFFERP (object))
            record_property_change (start, LENGTH (i), sym, XCAR (XCDR (current_plist)),
                                    object);
          current_plist = XCDR (XCDR (current_plist));
          changed = true;
        }
      // Later pairs named SYM go too: the pairs before the last of them
      // are copied (the list may be shared), the tail after it is kept.
      lisp_value last = Qnil;
      for (lisp_value tail2 = current_plist; CONSP (tail2) && CONSP (XCDR (tail2));
           tail2 = XCDR (XCDR (tail2)))
        if (EQ (sym, XCAR (tail2)))
          {
            if (BUFFERP (object))
              record_property_change (start, LENGTH (i), sym, XCAR (XCDR (tail2)),
                                      object);
            last = tail2;
          }
      if (!NILP (last))
        {
          lisp_value kept = XCDR (XCDR (last));
          std::vector<lisp_value> before;
          for (lisp_value tail2 = current_plist; !EQ (tail2, last); tail2 = XCDR (XCDR (tail2)))
            if (!EQ (sym, XCAR (tail2)))
              {
                before.push_back (XCAR (tail2));
                before.push_back (XCAR (XCDR (tail2)));
              }
          for (size_t k = before.size (); k > 0; k--)
            kept = Fcons (before[k - 1], kept);
          current_plist = kept;
          changed = true;
        }
      if (changed)
        i->plist = current_plist;
      tail1 = XCDR (tail1);
      if (use_plist)
        tail1 = CONSP (tail1) ? XCDR (tail1) : Qnil;
    }
  return changed;
}

static void
after_property_change (lisp_value object, lisp_value start, lisp_value end)
{
  if (BUFFERP (object))
    signal_after_change (XFIXNUM (start), XFIXNUM (end) - XFIXNUM (start),
                         XFIXNUM (end) - XFIXNUM (start));
}

// Whether OBJECT is a buffer other than the current one: an operation on
// it runs again through in_buffer_of.
static bool
other_buffer_p (lisp_value object)
{
  return BUFFERP (object) && XBUFFER (object) != current_buffer;
}

// BODY's value, run with OBJECT's buffer current.
template <typename body_fn>
static lisp_value
in_buffer_of (lisp_value object, body_fn body)
{
  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_current_buffer ();
  set_buffer_internal (XBUFFER (object));
  return unbind_to (count, body ());
}

// Move from START (in I, the run there, which starts at *I_START) over the
// runs that need no change by NEEDS_CHANGE (a predicate on a run) and split
// the first run that does at START, so that the result begins there or
// later; *I_START becomes its start.  *LEN becomes the length left from
// the result's start to END.  Null when nothing between START and END
// needs changing.  DEFER_SETTLE: the caller settles the split's path (see
// split_interval_right).
template <typename needs_change_fn>
static interval *
first_run_from (interval *i, ptrdiff_t *i_start, lisp_value object, lisp_value start,
                lisp_value end, needs_change_fn needs_change, ptrdiff_t *len, bool defer_settle)
{
  *len = XFIXNUM (end) - XFIXNUM (start);
  if (!needs_change (i))
    {
      ptrdiff_t got = LENGTH (i) - (XFIXNUM (start) - *i_start);
      do
        {
          if (got >= *len)
            return nullptr;
          *len -= got;
          i = next_interval (i, i_start);
          got = LENGTH (i);
        }
      while (!needs_change (i));
    }
  else if (*i_start != XFIXNUM (start))
    {
      interval *unchanged = i;
      // When the change ends inside this run too, the split there hangs
      // its leaf right under this one.
      i = split_interval_right (unchanged, XFIXNUM (start) - *i_start, !defer_settle);
      *i_start = XFIXNUM (start);
      copy_properties (unchanged, i);
      // The read-only check before the change looks here again.
      remember_interval (object_intervals (object), i, *i_start);
    }
  return i;
}

template <typename needs_change_fn>
static interval *
first_run_to_change (lisp_value object, lisp_value *start, lisp_value *end, bool force,
                     needs_change_fn needs_change, ptrdiff_t *len, ptrdiff_t *i_start)
{
  interval *i = validate_interval_range (object, start, end, force, i_start);
  return i ? first_run_from (i, i_start, object, *start, *end, needs_change, len, false)
           : nullptr;
}

// Run the bookkeeping and hooks for changing the properties of OBJECT
// from START to END, given that I is a run there starting at I_START and
// measuring MEASURE before the hooks (its length, or the length of its
// subtree).  True when the hooks changed the buffer or that run, so that
// the caller must look the range up again.
template <typename measure_fn>
static bool
hooks_disturbed_runs (lisp_value object, lisp_value start, lisp_value end, interval *i,
                      ptrdiff_t i_start, measure_fn measure)
{
  ptrdiff_t prev_measure = measure (i);
  uint64_t prev_epoch = interval_trees_epoch ();
  modiff_count prev_modiff = XBUFFER (object)->text->modiff;
  modify_text_properties (object, start, end);
  // With the buffer unchanged, I is still in its tree; its start can have
  // moved only if some tree changed.
  return hooks_changed_buffer (object, prev_modiff) || measure (i) != prev_measure
         || (interval_trees_epoch () != prev_epoch && interval_start (i) != i_start);
}

// Apply CHANGE (which returns whether it changed anything) to every run
// of OBJECT from START to END that NEEDS_CHANGE accepts, running the
// modification hooks first and the after-change functions last for a
// buffer.  Returns t when anything changed.
template <typename needs_change_fn, typename change_fn>
static lisp_value
change_runs (lisp_value object, lisp_value start, lisp_value end, bool force,
             needs_change_fn needs_change, change_fn change)
{
  bool first_time = true;
  interval *i;
  ptrdiff_t len, i_start;
  // The first split's path is settled by the split at the end, or on the
  // way out.  Settling never runs Lisp; while unwinding it is dropped, as
  // the tree is whole without it.
  struct settle_on_exit
  {
    ~settle_on_exit ()
    {
      if (std::uncaught_exceptions () == 0)
        settle_deferred_split ();
      else
        forget_deferred_split ();
    }
  } settle_guard;

retry:
  i = validate_interval_range (object, &start, &end, force, &i_start);
  if (!i)
    return Qnil;
  // A change inside one run, the common case of marking text piece by
  // piece: the hooks run first, then one cut in three makes its run.
  bool inside_one_run = i_start < XFIXNUM (start)
                        && XFIXNUM (end) < i_start + LENGTH (i) && needs_change (i);
  if (!inside_one_run
      && !(i = first_run_from (i, &i_start, object, start, end, needs_change, &len, true)))
    return Qnil;
  // The hooks may have changed the properties: look again.
  if (BUFFERP (object) && first_time
      && hooks_disturbed_runs (object, start, end, i, i_start,
                               [] (interval *n) { return TOTAL_LENGTH (n); }))
    {
      first_time = false;
      goto retry;
    }
  if (inside_one_run)
    {
      interval *rest;
      interval *run = split_interval_three (i, XFIXNUM (start) - i_start,
                                            XFIXNUM (end) - XFIXNUM (start), &rest);
      copy_properties (i, run);
      copy_properties (i, rest);
      // Changes marching through the text start there next.
      remember_interval (object_intervals (object), rest, XFIXNUM (end));
      change (run, XFIXNUM (start));
      after_property_change (object, start, end);
      return Qt;
    }

  bool modified = false;
  for (;;)
    {
      if (LENGTH (i) >= len)
        {
          if (!needs_change (i))
            {
              after_property_change (object, start, end);
              return modified ? Qt : Qnil;
            }
          if (LENGTH (i) > len)
            {
              interval *unchanged = i;
              i = split_interval_left (unchanged, len);
              copy_properties (unchanged, i);
              // Changes marching through the text start there next.
              remember_interval (object_intervals (object), unchanged, i_start + len);
            }
          change (i, i_start);
          after_property_change (object, start, end);
          return Qt;
        }
      len -= LENGTH (i);
      modified |= change (i, i_start);
      i = next_interval (i, &i_start);
    }
}

static lisp_value
add_text_properties_1 (lisp_value start, lisp_value end, property_source properties,
                       lisp_value object, property_set_type set_type, bool destructive)
{
  if (BUFFERP (object) && !BUFFER_LIVE_P (XBUFFER (object)))
    error ("Selecting deleted buffer");
  if (other_buffer_p (object))
    return in_buffer_of (object, [&] {
      return add_text_properties_1 (start, end, properties, object, set_type, destructive);
    });
  if (!properties.single)
    {
      properties.plist = validate_plist (properties.plist);
      if (NILP (properties.plist))
        return Qnil;
    }
  if (NILP (object))
    object = Fcurrent_buffer ();
  return change_runs (
      object, start, end, true,
      [&] (interval *i) { return !interval_has_all_properties (properties, i); },
      [&] (interval *i, ptrdiff_t i_start) {
        return add_properties (properties, i, i_start, object, set_type, destructive);
      });
}

DEFUN ("add-text-properties", Fadd_text_properties, Sadd_text_properties, 3, 4, 0,
       doc: /* Add properties to the text from START to END.
The third argument PROPERTIES is a property list
specifying the property values to add.  If the optional fourth argument
OBJECT is a buffer (or nil, which means the current buffer),
START and END are buffer positions (integers or markers).
If OBJECT is a string, START and END are 0-based indices into it.
Return t if any property value actually changed, nil otherwise.  */)
  (lisp_value start, lisp_value end, lisp_value properties, lisp_value object)
{
  return add_text_properties_1 (start, end, property_source::list (properties), object,
                                TEXT_PROPERTY_REPLACE, true);
}

DEFUN ("put-text-property", Fput_text_property, Sput_text_property, 4, 5, 0,
       doc: /* Set one property of the text from START to END.
The third and fourth arguments PROPERTY and VALUE
specify the property to add.
If the optional fifth argument OBJECT is a buffer (or nil, which means
the current buffer), START and END are buffer positions (integers or
markers).  If OBJECT is a string, START and END are 0-based indices into it.  */)
  (lisp_value start, lisp_value end, lisp_value property, lisp_value value, lisp_value object)
{
  add_text_properties_1 (start, end, property_source::one (property, value), object,
                         TEXT_PROPERTY_REPLACE, true);
  return Qnil;
}

DEFUN ("set-text-properties", Fset_text_properties, Sset_text_properties, 3, 4, 0,
       doc: /* Completely replace properties of text from START to END.
The third argument PROPERTIES is the new property list.
If the optional fourth argument OBJECT is a buffer (or nil, which means
the current buffer), START and END are buffer positions (integers or
markers).  If OBJECT is a string, START and END are 0-based indices into it.
If PROPERTIES is nil, the effect is to remove all properties from
the designated part of OBJECT.  */)
  (lisp_value start, lisp_value end, lisp_value properties, lisp_value object)
{
  return set_text_properties (start, end, properties, object, Qt);
}

DEFUN ("add-face-text-property", Fadd_face_text_property, Sadd_face_text_property, 3, 5, 0,
       doc: /* Add the face property to the text from START to END.
FACE specifies the face to add.  It should be a valid value of the
`face' property (typically a face name or a plist of face attributes
and values).

If any text in the region already has a non-nil `face' property, those
face(s) are retained.  This is done by setting the `face' property to
a list of faces, with FACE as the first element (by default) and the
pre-existing faces as the remaining elements.

If optional fourth argument APPEND is non-nil, append FACE to the end
of the face list instead.

If optional fifth argument OBJECT is a buffer (or nil, which means the
current buffer), START and END are buffer positions (integers or
markers).  If OBJECT is a string, START and END are 0-based indices
into it.  */)
  (lisp_value start, lisp_value end, lisp_value face, lisp_value append, lisp_value object)
{
  add_text_properties_1 (start, end, property_source::one (Qface, face), object,
                         NILP (append) ? TEXT_PROPERTY_PREPEND : TEXT_PROPERTY_APPEND, false);
  return Qnil;
}

lisp_value
set_text_properties (lisp_value start, lisp_value end, lisp_value properties,
                     lisp_value object, lisp_value coherent_change)
{
  if (BUFFERP (object) && !BUFFER_LIVE_P (XBUFFER (object)))
    error ("Selecting deleted buffer");
  if (!NILP (coherent_change) && other_buffer_p (object))
    return in_buffer_of (object, [&] {
      return set_text_properties (start, end, properties, object, coherent_change);
    });
  properties = validate_plist (properties);
  if (NILP (object))
    object = Fcurrent_buffer ();

  if (STRINGP (object) && NILP (properties) && FIXNUMP (start) && XFIXNUM (start) == 0
      && FIXNUMP (end) && XFIXNUM (end) == SCHARS (object))
    {
      if (!string_intervals (object))
        return Qnil;
      set_string_intervals (object, nullptr);
      return Qt;
    }

  bool first_time = true;
  interval *i;
  ptrdiff_t i_start;
retry:
  i = validate_interval_range (object, &start, &end, false, &i_start);
  if (!i)
    {
      if (NILP (properties))
        return Qnil;
      i = validate_interval_range (object, &start, &end, true, &i_start);
      if (!i)
        return Qnil;
    }
  if (BUFFERP (object) && !NILP (coherent_change) && first_time
      && hooks_disturbed_runs (object, start, end, i, i_start,
                               [] (interval *n) { return LENGTH (n); }))
    {
      first_time = false;
      goto retry;
    }
  set_text_properties_1 (start, end, properties, object, i, i_start,
                         BUFFERP (object) && !NILP (coherent_change));
  if (BUFFERP (object) && !NILP (coherent_change))
    after_property_change (object, start, end);
  return Qt;
}

void
set_text_properties_1 (lisp_value start, lisp_value end, lisp_value properties,
                       lisp_value object, interval *i, ptrdiff_t i_start, bool keep_undo)
{
  ptrdiff_t s = XFIXNUM (start), len = XFIXNUM (end) - s;
  if (len == 0)
    return;
  if (len < 0)
    {
      s += len;
      len = -len;
    }
  if (!i)
    i = find_interval (STRINGP (object) ? string_intervals (object)
                       : buffer_intervals (XBUFFER (object)), s, &i_start);
  eassert (i_start <= s && s < i_start + LENGTH (i));
  // The last run changed, which the next one changed joins.
  interval *prev_changed = nullptr;
  ptrdiff_t prev_start = 0;
  if (i_start != s)
    {
      interval *unchanged = i;
      i = split_interval_right (unchanged, s - i_start);
      i_start = s;
      // The split-off part starts out bare; give it the old properties
      // first when they must reach the undo list.
      if (LENGTH (i) > len || keep_undo)
        copy_properties (unchanged, i);
      if (LENGTH (i) > len)
        {
          interval *rest = i;
          i = split_interval_left (rest, len);
          if (keep_undo)
            copy_properties (rest, i);
          set_properties (properties, i, i_start, object);
          return;
        }
      set_properties (properties, i, i_start, object);
      if (LENGTH (i) == len)
        return;
      prev_changed = i;
      prev_start = i_start;
      len -= LENGTH (i);
      i = next_interval (i, &i_start);
    }
  while (len > 0)
    {
      if (LENGTH (i) >= len)
        {
          if (LENGTH (i) > len)
            {
              interval *rest = i;
              i = split_interval_left (rest, len);
              if (keep_undo)
                copy_properties (rest, i);
            }
          set_properties (properties, i, i_start, object);
          if (prev_changed)
            merge_interval_left (i);
          return;
        }
      len -= LENGTH (i);
      set_properties (properties, i, i_start, object);
      if (!prev_changed)
        {
          prev_changed = i;
          prev_start = i_start;
        }
      else
        {
          prev_changed = i = merge_interval_left (i);
          i_start = prev_start;
        }
      i = next_interval (i, &i_start);
    }
}

DEFUN ("remove-text-properties", Fremove_text_properties, Sremove_text_properties, 3, 4, 0,
       doc: /* Remove some properties from text from START to END.
The third argument PROPERTIES is a property list
whose property names specify the properties to remove.
\(The values stored in PROPERTIES are ignored.)
If the optional fourth argument OBJECT is a buffer (or nil, which means
the current buffer), START and END are buffer positions (integers or
markers).  If OBJECT is a string, START and END are 0-based indices into it.
Return t if any property was actually removed, nil otherwise.

Use `set-text-properties' if you want to remove all text properties.  */)
  (lisp_value start, lisp_value end, lisp_value properties, lisp_value object)
{
  if (BUFFERP (object) && !BUFFER_LIVE_P (XBUFFER (object)))
    error ("Selecting deleted buffer");
  if (other_buffer_p (object))
    return in_buffer_of (object, [&] {
      return Fremove_text_properties (start, end, properties, object);
    });
  if (NILP (object))
    object = Fcurrent_buffer ();
  return change_runs (
      object, start, end, false,
      [&] (interval *i) { return interval_has_some_properties (properties, i); },
      [&] (interval *i, ptrdiff_t i_start) {
        return remove_properties (properties, Qnil, i, i_start, object);
      });
}

DEFUN ("remove-list-of-text-properties", Fremove_list_of_text_properties,
       Sremove_list_of_text_properties, 3, 4, 0,
       doc: /* Remove some properties from text from START to END.
The third argument LIST-OF-PROPERTIES is a list of property names to remove.
If the optional fourth argument OBJECT is a buffer (or nil, which means
the current buffer), START and END are buffer positions (integers or
markers).  If OBJECT is a string, START and END are 0-based indices into it.
Return t if any property was actually removed, nil otherwise.  */)
  (lisp_value start, lisp_value end, lisp_value list_of_properties, lisp_value object)
{
  if (BUFFERP (object) && !BUFFER_LIVE_P (XBUFFER (object)))
    error ("Selecting deleted buffer");
  if (other_buffer_p (object))
    return in_buffer_of (object, [&] {
      return Fremove_list_of_text_properties (start, end, list_of_properties, object);
    });
  if (NILP (object))
    object = Fcurrent_buffer ();
  lisp_value properties = list_of_properties;
  ptrdiff_t len, i_start;
  bool modified = false;
  interval *i;
retry:
  i = first_run_to_change (
      object, &start, &end, false,
      [&] (interval *n) { return interval_has_some_properties_list (properties, n); }, &len,
      &i_start);
  if (!i)
    {
      // Hooks run by the bookkeeping may have removed everything.
      if (modified)
        after_property_change (object, start, end);
      return Qnil;
    }
  // The bookkeeping waits for the first run that changes.  Its hooks may
  // have changed the properties: then look the range up again.
  auto bookkeeping = [&] {
    if (modified || !BUFFERP (object))
      return false;
    modified = true;
    modiff_count before = XBUFFER (object)->text->modiff;
    modify_text_properties (object, start, end);
    return hooks_changed_buffer (object, before);
  };
  for (;;)
    {
      if (LENGTH (i) >= len)
        {
          if (!interval_has_some_properties_list (properties, i))
            {
              if (!modified)
                return Qnil;
              after_property_change (object, start, end);
              return Qt;
            }
          if (LENGTH (i) > len)
            {
              interval *unchanged = i;
              i = split_interval_left (i, len);
              copy_properties (unchanged, i);
            }
          if (bookkeeping ())
            goto retry;
          remove_properties (Qnil, properties, i, i_start, object);
          after_property_change (object, start, end);
          return Qt;
        }
      len -= LENGTH (i);
      if (interval_has_some_properties_list (properties, i))
        {
          if (bookkeeping ())
            goto retry;
          remove_properties (Qnil, properties, i, i_start, object);
          modified = true;
        }
      i = next_interval (i, &i_start);
    }
}

// ---- Copying and exporting runs ----

// PLIST restricted to PROP (a fresh two-element list), or nil.
static lisp_value
restrict_plist (lisp_value plist, lisp_value prop)
{
  if (NILP (prop))
    return plist;
  lisp_value cell = plist_cell (plist, prop);
  return CONSP (cell) ? list2 (prop, XCAR (cell)) : Qnil;
}

lisp_value
copy_text_properties (lisp_value start, lisp_value end, lisp_value src, lisp_value pos,
                      lisp_value dest, lisp_value prop)
{
  ptrdiff_t i_start;
  interval *i = validate_interval_range (src, &start, &end, false, &i_start);
  if (!i)
    return Qnil;
  ptrdiff_t p = fix_position (pos);
  {
    intmax_t dest_e = intmax_t (p) + (XFIXNUM (end) - XFIXNUM (start));
    if (dest_e > MOST_POSITIVE_FIXNUM)
      args_out_of_range (pos, end);
    lisp_value dest_start = make_fixnum (p), dest_end = make_fixnum (dest_e);
    validate_interval_range (dest, &dest_start, &dest_end, false);
  }
  ptrdiff_t s = XFIXNUM (start), e = XFIXNUM (end);
  lisp_value stuff = Qnil;
  while (s < e)
    {
      ptrdiff_t e2 = std::min<ptrdiff_t> (i_start + LENGTH (i), e);
      ptrdiff_t len = e2 - s;
      lisp_value plist = restrict_plist (i->plist, prop);
      if (!NILP (plist))
        stuff = Fcons (list3 (make_fixnum (p), make_fixnum (p + len), plist), stuff);
      i = next_interval (i, &i_start);
      if (!i)
        break;
      p += len;
      s = i_start;
    }
  bool modified = false;
  for (; CONSP (stuff); stuff = XCDR (stuff))
    {
      lisp_value item = XCAR (stuff);
      if (!NILP (Fadd_text_properties (XCAR (item), XCAR (XCDR (item)),
                                       XCAR (XCDR (XCDR (item))), dest)))
        modified = true;
    }
  return modified ? Qt : Qnil;
}

lisp_value
text_property_list (lisp_value object, lisp_value start, lisp_value end, lisp_value prop)
{
  lisp_value result = Qnil;
  ptrdiff_t i_start;
  interval *i = validate_interval_range (object, &start, &end, false, &i_start);
  if (!i)
    return Qnil;
  ptrdiff_t s = XFIXNUM (start), e = XFIXNUM (end);
  while (s < e)
    {
      ptrdiff_t len = std::min<ptrdiff_t> (i_start + LENGTH (i), e) - s;
      lisp_value plist = restrict_plist (i->plist, prop);
      if (!NILP (plist))
        result = Fcons (list3 (make_fixnum (s), make_fixnum (s + len), plist), result);
      i = next_interval (i, &i_start);
      if (!i)
        break;
      s = i_start;
    }
  return result;
}

void
add_text_properties_from_list (lisp_value object, lisp_value list, lisp_value delta)
{
  for (; CONSP (list); list = XCDR (list))
    {
      lisp_value item = XCAR (list);
      lisp_value start = make_fixnum (XFIXNUM (XCAR (item)) + XFIXNUM (delta));
      lisp_value end = make_fixnum (XFIXNUM (XCAR (XCDR (item))) + XFIXNUM (delta));
      Fadd_text_properties (start, end, XCAR (XCDR (XCDR (item))), object);
    }
}

void
add_text_properties_to_fresh_string (lisp_value string, const property_range *ranges,
                                     ptrdiff_t n)
{
  eassert (!string_intervals (string));
  // Up to this many ranges the tree is built whole, its runs on the stack.
  constexpr ptrdiff_t MAX_WHOLE = 16;
  auto one_by_one = [&] {
    for (ptrdiff_t k = 0; k < n; k++)
      Fadd_text_properties (make_fixnum (ranges[k].start), make_fixnum (ranges[k].end),
                            ranges[k].plist, string);
  };
  if (n > MAX_WHOLE)
    return one_by_one ();
  // Ranges out of order or out of the string go the long way, which
  // signals as adding them one by one does.
  ptrdiff_t pos = 0, length = SCHARS (string);
  for (ptrdiff_t k = 0; k < n; k++)
    {
      if (ranges[k].start < pos || ranges[k].end <= ranges[k].start || ranges[k].end > length)
        return one_by_one ();
      pos = ranges[k].end;
    }

  // Each range's list as adding takes it: one that comes out empty adds
  // nothing.
  lisp_value plists[MAX_WHOLE];
  for (ptrdiff_t k = 0; k < n; k++)
    plists[k] = validate_plist (ranges[k].plist);
  interval_run runs[2 * MAX_WHOLE + 1];
  ptrdiff_t range_of[2 * MAX_WHOLE + 1];
  ptrdiff_t nruns = 0;
  pos = 0;
  for (ptrdiff_t k = 0; k < n; k++)
    {
      if (NILP (plists[k]))
        continue;
      if (ranges[k].start > pos)
        {
          range_of[nruns] = -1;
          runs[nruns++] = { ranges[k].start - pos, Qnil };
        }
      range_of[nruns] = k;
      runs[nruns++] = { ranges[k].end - ranges[k].start, Qnil };
      pos = ranges[k].end;
    }
  if (nruns == 0)
    return;
  if (pos < length)
    {
      range_of[nruns] = -1;
      runs[nruns++] = { length - pos, Qnil };
    }
  interval *nodes[2 * MAX_WHOLE + 1];
  build_string_intervals (string, runs, nruns, nodes);
  for (ptrdiff_t r = 0; r < nruns; r++)
    if (range_of[r] >= 0)
      {
        const property_range &range = ranges[range_of[r]];
        add_properties (property_source::list (plists[range_of[r]]), nodes[r], range.start,
                        string, TEXT_PROPERTY_REPLACE, true);
      }
}

lisp_value
extend_property_ranges (lisp_value list, lisp_value old_end, lisp_value new_end)
{
  lisp_value prev = Qnil, head = list;
  intmax_t max = XFIXNUM (new_end);
  for (; CONSP (list); list = XCDR (list))
    {
      lisp_value item = XCAR (list);
      intmax_t beg = XFIXNUM (XCAR (item));
      lisp_value end_cell = XCDR (item);
      intmax_t end = XFIXNUM (XCAR (end_cell));
      if (beg >= max)
        {
          if (NILP (prev))
            head = XCDR (list);
          else
            XSETCDR (prev, XCDR (list));
          continue;
        }
      if (end > max || (end == XFIXNUM (old_end) && end != max))
        XSETCAR (end_cell, new_end);
      prev = list;
    }
  return head;
}

// Put the text properties of concat's string arguments ARGS onto RESULT.
// A string that starts where the previous string with properties ended
// gets copies of its composition values, so adjacent pieces never share one.
void
concat_string_properties (ptrdiff_t nargs, const lisp_value *args, lisp_value result)
{
  ptrdiff_t offset = 0, previous_end = -1;
  for (ptrdiff_t n = 0; n < nargs; n++)
    {
      lisp_value a = args[n];
      if (STRINGP (a))
        {
          if (string_intervals (a))
            {
              lisp_value props = text_property_list (a, make_fixnum (0),
                                                     make_fixnum (SCHARS (a)), Qnil);
              if (offset == previous_end)
                make_composition_value_copy (props);
              add_text_properties_from_list (result, props, make_fixnum (offset));
              previous_end = offset + SCHARS (a);
            }
          offset += SCHARS (a);
        }
      else
        offset += XFIXNUM (Flength (a));
    }
}

lisp_value
string_property_runs (lisp_value string)
{
  lisp_value list = Fnreverse (text_property_list (string, make_fixnum (0),
                                                   make_fixnum (SCHARS (string)), Qnil));
  lisp_value runs = make_vector (3 * XFIXNUM (Flength (list)), Qnil);
  ptrdiff_t n = 0;
  for (; CONSP (list); list = XCDR (list))
    for (lisp_value item = XCAR (list); CONSP (item); item = XCDR (item))
      ASET (runs, n++, XCAR (item));
  return runs;
}

// ---- Read-only text and modification hooks ----

void
text_read_only (lisp_value propval)
{
  if (STRINGP (propval))
    xsignal1 (Qtext_read_only, propval);
  xsignal0 (Qtext_read_only);
}

// Whether stickiness value X names property S.
static bool
tmem (lisp_value s, lisp_value x)
{
  return CONSP (x) ? !NILP (Fmemq (s, x)) : !NILP (x);
}

static void
call_mod_hooks (lisp_value list, lisp_value start, lisp_value end)
{
  for (; CONSP (list); list = XCDR (list))
    call2 (XCAR (list), start, end);
}

void
verify_interval_modification (buffer *buf, ptrdiff_t start, ptrdiff_t end)
{
  interval *intervals = buffer_intervals (buf);
  interval_insert_behind_hooks = Qnil;
  interval_insert_in_front_hooks = Qnil;
  if (!intervals)
    return;
  if (start > end)
    std::swap (start, end);
  bool inhibit_all = !NILP (Vinhibit_read_only) && !CONSP (Vinhibit_read_only);

  if (start == end)
    {
      ptrdiff_t i_start;
      interval *i = find_interval (intervals, start, &i_start), *prev = nullptr;
      if (start == BUF_BEGV (buf))
        prev = nullptr;
      else if (i_start == start)
        prev = previous_interval (i);
      else
        prev = i;
      if (start == BUF_ZV (buf))
        i = nullptr;
      if (!inhibit_all)
        {
          if (i)
            {
              lisp_value after = textget (i->plist, Qread_only);
              if (!NILP (after) && NILP (Fmemq (after, Vinhibit_read_only)))
                {
                  lisp_value tem = textget (i->plist, Qfront_sticky);
                  if (tmem (Qread_only, tem)
                      || (!CONSP (plist_cell (i->plist, Qread_only))
                          && tmem (Qcategory, tem)))
                    text_read_only (after);
                }
            }
          if (prev)
            {
              lisp_value before = textget (prev->plist, Qread_only);
              if (!NILP (before) && NILP (Fmemq (before, Vinhibit_read_only)))
                {
                  lisp_value tem = textget (prev->plist, Qrear_nonsticky);
                  if (!tmem (Qread_only, tem)
                      && (CONSP (plist_cell (prev->plist, Qread_only))
                          || !tmem (Qcategory, tem)))
                    text_read_only (before);
                }
            }
        }
      if (prev)
        interval_insert_behind_hooks = textget (prev->plist, Qinsert_behind_hooks);
      if (i)
        interval_insert_in_front_hooks = textget (i->plist, Qinsert_in_front_hooks);
      return;
    }

  bool buffer_ro = !NILP (BVAR (buf, read_only)) && NILP (Vinhibit_read_only);
  lisp_value hooks = Qnil, prev_mod_hooks = Qnil;
  ptrdiff_t i_start, last_end = 0;
  interval *i = find_interval (intervals, start, &i_start);
  interval *last = nullptr;
  // The walk stops at the run holding END - 1 without looking past it.
  for (; i && i_start < end;
       i = last_end >= end ? nullptr : next_interval (i, &i_start))
    {
      last = i;
      last_end = i_start + LENGTH (i);
      lisp_value ro = textget (i->plist, Qread_only);
      bool node_inhibits = !NILP (textget (i->plist, Qinhibit_read_only));
      if (!NILP (ro) && !inhibit_all && !node_inhibits
          && NILP (Fmemq (ro, Vinhibit_read_only)))
        text_read_only (ro);
      if (buffer_ro && !node_inhibits)
        xsignal1 (Qbuffer_read_only, make_lisp_buffer (buf));
      if (NILP (Vinhibit_modification_hooks))
        {
          lisp_value mod_hooks = textget (i->plist, Qmodification_hooks);
          if (!NILP (mod_hooks) && !EQ (mod_hooks, prev_mod_hooks))
            {
              hooks = Fcons (mod_hooks, hooks);
              prev_mod_hooks = mod_hooks;
            }
        }
    }
  if (last && last_end < end && buffer_ro)
    xsignal1 (Qbuffer_read_only, make_lisp_buffer (buf));
  if (NILP (Vinhibit_modification_hooks) && !NILP (hooks))
    {
      specpdl_ref count = SPECPDL_INDEX ();
      // The caller goes on with the buffer it changes, whatever a hook selects.
      record_unwind_current_buffer ();
      specbind (Qinhibit_modification_hooks, Qt);
      for (hooks = Fnreverse (hooks); CONSP (hooks); hooks = XCDR (hooks))
        call_mod_hooks (XCAR (hooks), make_fixnum (start), make_fixnum (end));
      unbind_to (count, Qnil);
    }
}

void
report_interval_modification (lisp_value start, lisp_value end)
{
  // Each remembered list runs once, for the insertion that found it.
  lisp_value behind = interval_insert_behind_hooks;
  lisp_value in_front = interval_insert_in_front_hooks;
  interval_insert_behind_hooks = Qnil;
  interval_insert_in_front_hooks = Qnil;
  if (!NILP (behind))
    call_mod_hooks (behind, start, end);
  if (!NILP (in_front) && !EQ (in_front, behind))
    call_mod_hooks (in_front, start, end);
}

DEFUN ("object-intervals", Fobject_intervals, Sobject_intervals, 1, 1, 0,
       doc: /* Return a copy of the text properties of OBJECT.
OBJECT must be a buffer or a string.

Altering this copy does not change the layout of the text properties
in OBJECT.  */)
  (lisp_value object)
{
  CHECK_TYPE (STRINGP (object) || BUFFERP (object), Qbuffer_or_string_p, object);
  interval *tree = STRINGP (object) ? string_intervals (object)
    : buffer_intervals (XBUFFER (object));
  lisp_value result = Qnil;
  traverse_intervals (tree, 0, [] (interval *i, ptrdiff_t start, void *arg) {
    auto *list = static_cast<lisp_value *> (arg);
    // The runs are a fresh list; each property list is the run's own.
    *list = Fcons (list3 (make_fixnum (start), make_fixnum (start + LENGTH (i)), i->plist),
                   *list);
  }, &result);
  return Fnreverse (result);
}

// ---- Registration ----

static void
copy_string_intervals (lisp_value old_string, lisp_value new_string)
{
  interval *i = string_intervals (old_string);
  if (!i)
    return;
  interval *copy = copy_intervals (i, 0, SCHARS (old_string));
  if (copy)
    set_string_intervals (new_string, copy);
}

// Mix STRING's property intervals into H, left to right: each interval's
// start, length and the hash of its property list, so that strings that
// differ only in their properties hash apart.
static uint64_t
sxhash_string_intervals (lisp_value string, uint64_t h)
{
  traverse_intervals (string_intervals (string), 0, [] (interval *i, ptrdiff_t start, void *arg) {
    auto *hash = static_cast<uint64_t *> (arg);
    *hash = sxhash_combine (*hash, uint64_t (start));
    *hash = sxhash_combine (*hash, uint64_t (LENGTH (i)));
    *hash = sxhash_combine (*hash, sxhash (i->plist));
  }, &h);
  return h;
}

// The core library reaches string properties through these; function
// pointers are not in a dump, so they are set on every start.
static void
install_string_interval_hooks (void)
{
  copy_string_intervals_hook = copy_string_intervals;
  compare_string_intervals_hook = compare_string_intervals;
  sxhash_intervals_hook = sxhash_string_intervals;
}

void
syms_of_textprop (void)
{
  DEFVAR_LISP ("default-text-properties", Vdefault_text_properties,
               doc: /* Property-list used as default values.
The value of a property in this list is seen as the value for every
character that does not have its own value for that property.  */);
  Vdefault_text_properties = Qnil;

  DEFVAR_LISP ("char-property-alias-alist", Vchar_property_alias_alist,
               doc: /* Alist of alternative properties for properties without a value.
Each element should look like (PROPERTY ALTERNATIVE1 ALTERNATIVE2...).
If a piece of text has no direct value for a particular property, then
this alist is consulted.  If that property appears in the alist, then
the first non-nil value from the associated alternative properties is
returned.  */);
  Vchar_property_alias_alist = Qnil;

  DEFVAR_LISP ("inhibit-point-motion-hooks", Vinhibit_point_motion_hooks,
               doc: /* If non-nil, don't run `point-left' and `point-entered' text properties.
This also inhibits the use of the `intangible' text property.  */);
  Vinhibit_point_motion_hooks = Qt;

  DEFVAR_LISP ("text-property-default-nonsticky", Vtext_property_default_nonsticky,
               doc: /* Alist of properties vs the corresponding non-stickiness.
Each element has the form (PROPERTY . NONSTICKINESS).

If a character in a buffer has PROPERTY, new text inserted adjacent to
the character doesn't inherit PROPERTY if NONSTICKINESS is non-nil,
inherits it if NONSTICKINESS is nil.  The `front-sticky' and
`rear-nonsticky' properties of the character override NONSTICKINESS.  */);

  DEFSYM (Qsyntax_table, "syntax-table");
  DEFSYM (Qdisplay, "display");
  // A composition never extends to text inserted after it.
  Vtext_property_default_nonsticky
    = list3 (Fcons (Qcomposition, Qt), Fcons (Qsyntax_table, Qt), Fcons (Qdisplay, Qt));

  staticpro (&added_plist_from);
  staticpro (&added_plist_sym);
  staticpro (&added_plist_val);
  staticpro (&added_plist);
  staticpro (&interval_insert_behind_hooks);
  staticpro (&interval_insert_in_front_hooks);
  interval_insert_behind_hooks = Qnil;
  interval_insert_in_front_hooks = Qnil;

  DEFSYM (Qbuffer_or_string_p, "buffer-or-string-p");
  DEFSYM (Qcategory, "category");
  DEFSYM (Qlocal_map, "local-map");
  DEFSYM (Qfront_sticky, "front-sticky");
  DEFSYM (Qrear_nonsticky, "rear-nonsticky");
  DEFSYM (Qmouse_face, "mouse-face");
  DEFSYM (Qminibuffer_prompt, "minibuffer-prompt");
  DEFSYM (Qface, "face");
  DEFSYM (Qread_only, "read-only");
  DEFSYM (Qinvisible, "invisible");
  DEFSYM (Qintangible, "intangible");
  DEFSYM (Qpoint_left, "point-left");
  DEFSYM (Qpoint_entered, "point-entered");
  DEFSYM (Qinhibit_read_only, "inhibit-read-only");
  DEFSYM (Qmodification_hooks, "modification-hooks");
  DEFSYM (Qinsert_in_front_hooks, "insert-in-front-hooks");
  DEFSYM (Qinsert_behind_hooks, "insert-behind-hooks");
  DEFSYM (Qtext_read_only, "text-read-only");
  DEFSYM (Qbuffer_read_only, "buffer-read-only");
  DEFSYM (Qinhibit_modification_hooks, "inhibit-modification-hooks");

  defsubr (&Stext_properties_at);
  defsubr (&Sget_text_property);
  defsubr (&Sget_char_property);
  defsubr (&Sget_char_property_and_overlay);
  defsubr (&Snext_char_property_change);
  defsubr (&Sprevious_char_property_change);
  defsubr (&Snext_single_char_property_change);
  defsubr (&Sprevious_single_char_property_change);
  defsubr (&Snext_property_change);
  defsubr (&Snext_single_property_change);
  defsubr (&Sprevious_property_change);
  defsubr (&Sprevious_single_property_change);
  defsubr (&Sadd_text_properties);
  defsubr (&Sput_text_property);
  defsubr (&Sset_text_properties);
  defsubr (&Sadd_face_text_property);
  defsubr (&Sremove_text_properties);
  defsubr (&Sremove_list_of_text_properties);
  defsubr (&Stext_property_any);
  defsubr (&Stext_property_not_all);
  defsubr (&Sobject_intervals);

  pdumper_do_now_and_after_load_impl (install_string_interval_hooks);
}
