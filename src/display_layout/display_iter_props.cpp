// Invisible text: judging an `invisible' value against the buffer's
// `buffer-invisibility-spec', and the iterator's handler that skips
// hidden text, leaving an ellipsis where the invisibility list asks for
// one.  Also the lookup of one element inside a `display' value.

#include "buffers/buffer.h"
#include "buffers/indent.h"
#include "buffers/textprop.h"
#include "display_layout/display_iter.h"
#include "display_layout/display_iter_props.h"
#include "frames_windows/window.h"
#include "lisp_library/fns_string.h"

// 0 visible, 1 invisible, 2 invisible with an ellipsis, for VALUE under
// the current buffer's spec.
static int
invisibility (lisp_value value)
{
  lisp_value spec = BVAR (current_buffer, invisibility_spec);
  return EQ (spec, Qt) ? !NILP (value) : invisible_prop (value, spec);
}

// Step IT's bidi iterator once, starting a paragraph when one is due.
static void
bidi_step_once (display_iterator *it, ptrdiff_t end)
{
  if (it->bidi_it.at_first_element && it->bidi_it.charpos < end)
    bidi_paragraph_init (it->paragraph_embedding, &it->bidi_it, true);
  else if (it->bidi_it.paragraph_pending && it->bidi_it.charpos < end)
    bidi_paragraph_init (it->paragraph_embedding, &it->bidi_it, false);
  bidi_move_to_visually_next (&it->bidi_it);
}

static int
handle_invisible_in_string (display_iterator *it)
{
  lisp_value string = it->string;
  ptrdiff_t len = SCHARS (string);
  ptrdiff_t pos = IT_STRING_CHARPOS (*it);
  if (pos >= len)
    return HANDLED_NORMALLY;
  int inv = invisibility (Fget_text_property (make_fixnum (pos), Qinvisible, string));
  if (inv == 0)
    return HANDLED_NORMALLY;
  bool ellipsis = inv == 2;

  if (it->bidi_p && it->bidi_it.level != it->bidi_it.level_stack[0].level)
    {
      // Inside a reordered run the hidden text need not be contiguous
      // in visual order: judge each character on the way.
      while (it->bidi_it.charpos >= 0 && it->bidi_it.charpos < len)
        {
          int here = invisibility (Fget_text_property (make_fixnum (it->bidi_it.charpos),
                                                       Qinvisible, string));
          if (here == 0)
            break;
          ellipsis |= here == 2;
          bidi_step_once (it, len);
        }
      if (ellipsis)
        it->ellipsis_p = true;
      it->current.string_pos = { it->bidi_it.charpos, it->bidi_it.bytepos };
      return HANDLED_RECOMPUTE_PROPS;
    }

  // The end of the hidden run.
  ptrdiff_t end = pos;
  for (;;)
    {
      lisp_value next = Fnext_single_property_change (make_fixnum (end), Qinvisible, string,
                                                      make_fixnum (len));
      end = FIXNUMP (next) ? XFIXNUM (next) : len;
      if (end >= len)
        break;
      int here = invisibility (Fget_text_property (make_fixnum (end), Qinvisible, string));
      if (here == 0)
        break;
      ellipsis |= here == 2;
    }
  if (ellipsis)
    it->ellipsis_p = true;
  if (it->bidi_p)
    {
      while (it->bidi_it.charpos >= pos && it->bidi_it.charpos < end
             && it->bidi_it.charpos < it->bidi_it.text_source.char_length)
        bidi_step_once (it, len);
      it->current.string_pos = { it->bidi_it.charpos, it->bidi_it.bytepos };
      if (it->bidi_it.charpos == end)
        it->prev_stop = end;
    }
  else
    it->current.string_pos = { end, string_char_to_byte (string, end) };
  return HANDLED_RECOMPUTE_PROPS;
}

int
handle_invisible_prop (display_iterator *it)
{
  if (STRINGP (it->string))
    return handle_invisible_in_string (it);
  if (it->method != GET_FROM_BUFFER)
    return HANDLED_NORMALLY;

  ptrdiff_t start = IT_CHARPOS (*it);
  if (start >= it->end_charpos)
    return HANDLED_NORMALLY;
  lisp_value overlay;
  lisp_value prop = get_char_property_and_overlay (make_fixnum (start), Qinvisible,
                                                   it->window, &overlay);
  int inv = invisibility (prop);
  if (inv == 0)
    return HANDLED_NORMALLY;
  bool ellipsis = inv == 2;
  ptrdiff_t newpos;

  if (it->bidi_p && it->bidi_it.level != it->bidi_it.level_stack[0].level)
    {
      while (it->bidi_it.charpos >= BEGV () && it->bidi_it.charpos < ZV ())
        {
          int here = invisibility (Fget_char_property (make_fixnum (it->bidi_it.charpos),
                                                       Qinvisible, it->window));
          if (here == 0)
            break;
          ellipsis |= here == 2;
          bidi_step_once (it, ZV ());
        }
      newpos = it->bidi_it.charpos;
      it->current.pos = { it->bidi_it.charpos, it->bidi_it.bytepos };
    }
  else
    {
      ptrdiff_t from = start, next_stop;
      for (;;)
        {
          newpos = skip_invisible (from, &next_stop, ZV (), true);
          if (newpos == from || newpos >= ZV ())
            break;
          int here = invisibility (Fget_char_property (make_fixnum (newpos), Qinvisible,
                                                       it->window));
          if (here == 0)
            break;
          ellipsis |= here == 2;
          from = newpos;
        }
      // skip_invisible judges only the run's first value.
      ellipsis |= inv == 2;
      if (!it->bidi_p)
        it->current.pos = { newpos, CHAR_TO_BYTE (newpos) };
      else
        {
          ptrdiff_t newbyte = CHAR_TO_BYTE (newpos);
          bool on_newline = newpos >= ZV () || FETCH_BYTE (newbyte) == '\n';
          bool after_newline = newpos <= BEGV () || FETCH_BYTE (newbyte - 1) == '\n';
          if (on_newline || after_newline)
            {
              int dir = it->bidi_it.paragraph_direction;
              reseat_1 (it, { newpos, newbyte }, false);
              if (on_newline)
                {
                  // The paragraph goes on through its newline.
                  it->bidi_it.paragraph_direction = dir;
                  it->bidi_it.at_first_element = false;
                  it->bidi_it.current_char = newpos >= ZV () ? -1 : '\n';
                  it->bidi_it.char_span = 1;
                  it->bidi_it.byte_span = 1;
                }
            }
          else
            {
              while (it->bidi_it.charpos >= start && it->bidi_it.charpos < newpos)
                bidi_step_once (it, ZV ());
              it->current.pos = { it->bidi_it.charpos, it->bidi_it.bytepos };
              if (it->bidi_it.charpos == newpos)
                it->prev_stop = newpos;
            }
        }
    }

  // The ellipsis's glyphs carry the last hidden character's position.
  if (ellipsis)
    it->position = { newpos - 1, CHAR_TO_BYTE (newpos - 1) };
  // Before-strings at the start of text hidden by a text property are
  // still shown (an overlay that hides text shows its strings at its
  // end); the ellipsis waits until they are done.
  if (NILP (overlay) && get_overlay_strings (it, start))
    {
      if (it->sp > 0)
        {
          iterator_stack_entry *below = &it->stack[it->sp - 1];
          below->ellipsis_p = ellipsis;
          // Go on from the end of the hidden text, not from where the
          // strings were collected.
          below->stop_charpos = below->current.pos.charpos;
        }
      return HANDLED_RECOMPUTE_PROPS;
    }
  if (!ellipsis)
    return HANDLED_RECOMPUTE_PROPS;
  it->ellipsis_p = true;
  return HANDLED_RETURN;
}

// ---- Display values ----

// Whether E is a spec (PROP ARGS...) for PROP.
static bool
spec_for_p (lisp_value e, lisp_value prop)
{
  return CONSP (e) && CONSP (XCDR (e)) && EQ (XCAR (e), prop);
}

// The arguments of the element for PROP in the `display' value VALUE: the
// only argument itself, or the list of them; nil when there is none.
lisp_value
find_display_property (lisp_value value, lisp_value prop)
{
  lisp_value found = Qnil;
  if (VECTORP (value))
    {
      for (ptrdiff_t i = 0; i < ASIZE (value) && NILP (found); i++)
        if (spec_for_p (AREF (value, i), prop))
          found = AREF (value, i);
    }
  else if (CONSP (value) && CONSP (XCAR (value)))
    {
      for (lisp_value tail = value; CONSP (tail) && NILP (found); tail = XCDR (tail))
        if (spec_for_p (XCAR (tail), prop))
          found = XCAR (tail);
    }
  else if (spec_for_p (value, prop))
    found = value;
  if (NILP (found))
    return Qnil;
  lisp_value args = XCDR (found);
  return NILP (XCDR (args)) ? XCAR (args) : args;
}

// ---- Lisp ----

DEFUN ("get-display-property", Fget_display_property, Sget_display_property, 2, 4, 0,
       doc: /* Get the value of the `display' property PROP at POSITION.
If OBJECT, this should be a buffer or string where the property is
fetched from.  If omitted, OBJECT defaults to the current buffer.

If PROPERTIES, look for value of PROP in PROPERTIES instead of the
properties at POSITION.  */)
  (lisp_value position, lisp_value prop, lisp_value object, lisp_value properties)
{
  if (NILP (properties))
    properties = Fget_text_property (position, Qdisplay, object);
  else
    CHECK_LIST (properties);
  return find_display_property (properties, prop);
}

DEFUN ("invisible-p", Finvisible_p, Sinvisible_p, 1, 1, 0,
       doc: /* Non-nil if text properties at POS-OR-PROP cause text there to be invisible.
POS-OR-PROP can be a marker or number, in which case it is taken to be
a position in the current buffer and the value of the `invisible' property
is checked; or it can be some other value, which is then presumed to be the
value of the `invisible' property of the text of interest.
The non-nil value returned can be t for currently invisible text that is
entirely hidden on display, or some other non-nil, non-t value if the
text is replaced by an ellipsis.  */)
  (lisp_value pos_or_prop)
{
  lisp_value prop = (FIXNATP (pos_or_prop) || MARKERP (pos_or_prop))
                      ? Fget_char_property (pos_or_prop, Qinvisible, Qnil)
                      : pos_or_prop;
  int inv = invisibility (prop);
  return inv == 0 ? Qnil : inv == 1 ? Qt : make_fixnum (inv);
}

// ---- Registration ----

void
syms_of_display_iter_props (void)
{
  defsubr (&Sinvisible_p);
  defsubr (&Sget_display_property);
}
