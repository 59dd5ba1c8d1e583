// The `display' property: the handler that makes the display iterator show
// a string, a stretch of space or nothing instead of the covered text, the
// `min-width' runs it pads, and the same interpretation without an
// iterator for point adjustment and the bidi engine.

#include <algorithm>
#include <climits>
#include <cmath>

#include "buffers/buffer.h"
#include "buffers/overlay.h"
#include "buffers/textprop.h"
#include "lisp_objects/arith.h"
#include "display_layout/display_iter.h"
#include "display_layout/display_iter_props.h"
#include "display_layout/glyph_matrix.h"
#include "display_layout/window_box.h"
#include "faces_fonts/face.h"
#include "frames_windows/window.h"
#include "images/image.h"
#include "lisp_library/fns_string.h"
#include "redisplay_output/fringe.h"
#include "redisplay_output/xdisp.h"

// The WIDTH list of the `min-width' element of the `display' value at POS
// of OBJECT (a string, or a buffer or window for buffer text).
static lisp_value
min_width_at (ptrdiff_t pos, lisp_value object)
{
  // A string is asked for its text property alone, while buffer text also has its overlays
  // searched, and a window as OBJECT lets overlays limited to that window count.
  lisp_value value = STRINGP (object)
                       ? Fget_text_property (make_fixnum (pos), Qdisplay, object)
                       : Fget_char_property (make_fixnum (pos), Qdisplay, object);
  return find_display_property (value, Qmin_width);
}

// Works in two halves whose order matters: first a run that is open and differs from WIDTH_SPEC is
// closed and padded, then a new one may open. Opening overwrites min_width_property and
// min_width_start, which the padding is computed from. A nil WIDTH_SPEC can close a run but opens
// none.
void
display_min_width (display_iterator *it, ptrdiff_t bufpos, lisp_value object,
                   lisp_value width_spec)
{
  lisp_value open = it->min_width_property;
  if (!NILP (open) && !EQ (width_spec, open))
    {
      bool ends;
      // The run ends here if the character before still carries the open list. At position 0 of a
      // string there is no such character, so the run ends when the string itself does not start
      // with the same list. Lists are compared by identity, so two equal but separate lists make
      // two runs.
      if (STRINGP (object))
        ends = bufpos == 0 ? !EQ (min_width_at (0, object), open)
                           : EQ (min_width_at (bufpos - 1, object), open);
      else
        ends = bufpos > BEGV () && EQ (min_width_at (bufpos - 1, object), open);
      if (ends)
        {
          double width;
          // An open value that is no list, or whose width cannot be computed, counts as width 0:
          // the run then closes without padding.
          if (!CONSP (open) || !calc_pixel_width_or_height (&width, it, XCAR (open), true, nullptr))
            width = 0;
          // The text already laid out since the run began is subtracted from the minimum. With a
          // minimum of 80 pixels, a start at x 100 and current_x at 150, the text covers 50 and
          // the stretch gets 30. Text that is already wide enough leaves zero or less and gets no
          // stretch.
          double covered = it->current_x - it->min_width_start;
          if (!FRAME_WINDOW_P (it->f))
            covered /= std::max (it->f->column_width, 1);
          width -= covered;
          // On a truncated line the padding is dropped when it would pass the right edge; with the
          // other wrap modes it is produced regardless.
          if (width > 0
              && (it->line_wrap != TRUNCATE || it->current_x + width <= it->last_visible_x))
            {
              // The double is capped before the conversion, since converting one that is out of
              // range to an integer is undefined.
              lisp_value w = make_fixnum (ptrdiff_t (std::min<double> (width, INT_MAX)));
              // In a space specification a bare number counts columns and a one-element list
              // counts pixels. Graphical frames computed the width in pixels, so it must be
              // wrapped here.
              if (FRAME_WINDOW_P (it->f))
                w = list1 (w);
              // The stretch producer reads its specification from the iterator's object, so that
              // field is borrowed for the call and put back before the covered text goes on.
              lisp_value save_object = it->object;
              it->object = list3 (Qspace, QCwidth, w);
              produce_stretch_glyph (it);
              it->object = save_object;
              if (it->area == TEXT_AREA)
                {
                  it->current_x += it->pixel_width;
                  if (it->continuation_lines_width != 0 && it->string_from_prefix_prop_p)
                    it->wrap_prefix_width = it->current_x;
                }
            }
          // The run is closed even when no padding was needed or it did not fit, so that later
          // stops do not try to end it again.
          it->min_width_property = Qnil;
        }
    }

  if (CONSP (width_spec))
    {
      bool starts;
      if (STRINGP (object))
        starts = bufpos == 0 && !EQ (min_width_at (0, object), it->min_width_property);
      else
        starts = bufpos <= BEGV () || !EQ (min_width_at (bufpos - 1, object), width_spec);
      if (starts)
        {
          it->min_width_property = width_spec;
          // The start is kept as an x coordinate, not a text position, because the padding depends
          // on how much width the text really took.
          it->min_width_start = it->current_x;
        }
    }
}

// ---- Interpreting one element ----

// Where the `display' property starting at START of OBJECT ends.
static text_pos
display_prop_end (lisp_value object, text_pos start)
{
  // The search has no limit, so a property that runs to the end of the text yields that end.
  lisp_value end = Fnext_single_char_property_change (make_fixnum (start.charpos), Qdisplay,
                                                      object, Qnil);
  ptrdiff_t charpos = XFIXNUM (end);
  if (STRINGP (object))
    return { charpos, string_char_to_byte (object, charpos) };
  return { charpos, CHAR_TO_BYTE (charpos) };
}

// Whether SPEC heads a single element rather than a list of them.
static bool
single_element_p (lisp_value spec)
{
  // Elements and lists of elements are both conses, so the head decides. (space :width 5) is one
  // element, while ((raise 0.5) "x") is a list of two because its head is a cons that does not
  // start with `margin'.
  lisp_value head = XCAR (spec);
  return NILP (head) || EQ (head, Qimage) || EQ (head, Qxwidget) || EQ (head, Qspace)
         || EQ (head, Qwhen) || EQ (head, Qslice) || EQ (head, Qspace_width)
         || EQ (head, Qheight) || EQ (head, Qraise) || EQ (head, Qleft_fringe)
         || EQ (head, Qright_fringe) || EQ (head, Qmin_width)
         || (CONSP (head) && EQ (XCAR (head), Qmargin));
}

// Show the display string VALUE in place of the text, from its start.
static void
enter_display_string (display_iterator *it, lisp_value value, ptrdiff_t bufpos)
{
  // The iterator must already have been pushed: the source, position, stop and bidi fields are
  // overwritten from here on, and only the saved entry leads back to the covered text.
  it->string = value;
  it->multibyte_p = STRING_MULTIBYTE (value);
  // A negative index marks a string that is not an overlay string, which makes the string fetcher
  // use end_charpos and string_nchars as limits and end_of_string_check pop the iterator at the
  // end.
  it->current.overlay_string_index = -1;
  it->current.string_pos = { 0, 0 };
  it->end_charpos = it->string_nchars = SCHARS (value);
  it->method = GET_FROM_STRING;
  it->stop_charpos = 0;
  it->prev_stop = 0;
  it->base_level_stop = 0;
  it->string_from_display_prop_p = true;
  it->cmp_it.id = -1;
  it->paragraph_embedding = it->bidi_p && it->bidi_it.paragraph_direction == R2L ? R2L : L2R;
  if (it->bidi_p)
    {
      // The text source is marked as coming from a display property. compute_display_string_pos
      // sees that mark and reports no replacement inside the string, matching the refusal of
      // nested replacements in handle_single_display_spec.
      it->bidi_it.text_source = { value, nullptr, SCHARS (value), bufpos, true, !it->multibyte_p };
      it->bidi_it.window = it->w;
      bidi_init_it (0, 0, FRAME_WINDOW_P (it->f), &it->bidi_it);
    }
}

// Give IT's face the font height that the `height' modifier HEIGHT asks
// for: (+ N) and (- N) steps of font size, a function of the face's
// height, a factor of the default face's height, or a form evaluated
// with `height' bound to the face's height.
static void
apply_height_modifier (display_iterator *it, lisp_value height, bool enable_eval_p)
{
  it->font_height = height;
  if (NILP (height))
    return;
  face *fc = FACE_FROM_ID_OR_NULL (it->f, it->face_id);
  if (!fc)
    return;
  // The step count must be a fixnum from 0 to INT_MAX so that it can be narrowed and negated
  // without overflow. A list that fails this test is treated as a form further down.
  if (CONSP (height) && (EQ (XCAR (height), Qplus) || EQ (XCAR (height), Qminus))
      && CONSP (XCDR (height)) && FIXNUMP (XCAR (XCDR (height)))
      && XFIXNUM (XCAR (XCDR (height))) >= 0 && XFIXNUM (XCAR (XCDR (height))) <= INT_MAX)
    {
      int steps = int (XFIXNUM (XCAR (XCDR (height))));
      // smaller_face counts steps towards smaller sizes, so `+' has to be negated: (+ 2) passes -2
      // and (- 2) passes 2.
      it->face_id = smaller_face (it->f, it->face_id, EQ (XCAR (height), Qplus) ? -steps : steps);
      return;
    }
  lisp_value face_height = fc->attributes[LFACE_HEIGHT_INDEX];
  double new_height = 0;
  if (FUNCTIONP (height))
    {
      if (!enable_eval_p)
        return;
      lisp_value value = dsafe_call1 (height, face_height);
      if (NUMBERP (value))
        new_height = extract_float (value);
    }
  else if (NUMBERP (height))
    {
      // A factor scales the default face's height, not the current face's, so nested factors do
      // not multiply. With a default height of 120, a factor of 1.5 gives 180 whatever face the
      // text has.
      face *base = FACE_FROM_ID_OR_NULL (it->f,
                                         lookup_basic_face (it->w, it->f, DEFAULT_FACE_ID));
      if (base && NUMBERP (base->attributes[LFACE_HEIGHT_INDEX]))
        new_height = extract_float (height) * extract_float (base->attributes[LFACE_HEIGHT_INDEX]);
    }
  else if (enable_eval_p)
    {
      specpdl_ref count = SPECPDL_INDEX ();
      // The binding of `height' lasts for this one evaluation and is undone before the result is
      // looked at. A result that is no number leaves new_height at 0, and the face stays as it
      // was.
      specbind (Qheight, face_height);
      lisp_value value = dsafe_eval (height, dsafe_quit::inhibited);
      unbind_to (count, Qnil);
      if (NUMBERP (value))
        new_height = extract_float (value);
    }
  // A factor of 1e30 or a NaN must not wrap the int a face height is.
  if (new_height >= 1 && new_height <= INT_MAX)
    it->face_id = face_with_height (it->f, it->face_id, int (new_height));
}

// Handles one element and returns 0 when the text still shows (modifiers, failed conditions,
// invalid values), 2 when a space in the text area replaces it, and 1 for the other replacements.
// With no iterator it just classifies the element. POSITION may point into the iterator itself, so
// storing through it moves the iterator.
static int
handle_single_display_spec (display_iterator *it, lisp_value spec, lisp_value object,
                            lisp_value overlay, text_pos *position, ptrdiff_t bufpos,
                            int display_replaced, bool frame_window_p, bool enable_eval_p)
{
  lisp_value form = Qt;
  // The shape is (when FORM . SPEC): FORM is the second element and everything after it is the
  // real specification. Without `when' the form stays t and the element applies unconditionally.
  if (CONSP (spec) && EQ (XCAR (spec), Qwhen))
    {
      spec = XCDR (spec);
      if (!CONSP (spec))
        return 0;
      form = XCAR (spec);
      spec = XCDR (spec);
    }
  // With evaluation disabled, a condition that would need evaluating counts as false, which turns
  // the element off; the constants nil and t keep their meaning.
  if (!enable_eval_p && !NILP (form) && !EQ (form, Qt))
    form = Qnil;
  if (!NILP (form) && !EQ (form, Qt))
    {
      specpdl_ref count = SPECPDL_INDEX ();
      // The form may lay out text itself: keep this walk's reordering
      // state out of its way.
      void *shelved = it ? bidi_shelve_cache () : nullptr;
      if (NILP (object))
        object = make_lisp_vectorlike (current_buffer);
      specbind (Qobject, object);
      specbind (Qposition, make_fixnum (position->charpos));
      specbind (Qbuffer_position, make_fixnum (bufpos));
      form = dsafe_eval (form, dsafe_quit::inhibited);
      unbind_to (count, Qnil);
      if (it)
        bidi_unshelve_cache (shelved, false);
    }
  if (NILP (form))
    return 0;

  // Modifiers: only graphical frames draw them.
  if (CONSP (spec) && EQ (XCAR (spec), Qheight) && CONSP (XCDR (spec)))
    {
      // A modifier returns 0 even where it takes effect, because the covered text is still shown,
      // merely changed. On text frames it is recognized and ignored.
      if (it && FRAME_WINDOW_P (it->f))
        apply_height_modifier (it, XCAR (XCDR (spec)), enable_eval_p);
      return 0;
    }
  if (CONSP (spec) && EQ (XCAR (spec), Qspace_width) && CONSP (XCDR (spec)))
    {
      if (it && FRAME_WINDOW_P (it->f) && NUMBERP (XCAR (XCDR (spec)))
          && extract_float (XCAR (XCDR (spec))) > 0)
        it->space_width = XCAR (XCDR (spec));
      return 0;
    }
  if (CONSP (spec) && EQ (XCAR (spec), Qmin_width) && CONSP (XCDR (spec))
      && CONSP (XCAR (XCDR (spec))))
    {
      if (it)
        display_min_width (it, STRINGP (object) ? IT_STRING_CHARPOS (*it) : bufpos, object,
                           XCAR (XCDR (spec)));
      return 0;
    }
  if (CONSP (spec) && EQ (XCAR (spec), Qslice))
    {
      if (it && FRAME_WINDOW_P (it->f))
        {
          lisp_value tem = XCDR (spec);
          // Up to four values are copied, and those left out stay nil because handle_display_prop
          // cleared the slots.
          for (int i = 0; i < 4 && CONSP (tem); i++, tem = XCDR (tem))
            it->slice[i] = XCAR (tem);
        }
      return 0;
    }
  if (CONSP (spec) && EQ (XCAR (spec), Qraise) && CONSP (XCDR (spec)))
    {
      lisp_value factor = XCAR (XCDR (spec));
      if (it && FRAME_WINDOW_P (it->f) && NUMBERP (factor))
        {
          face *fc = FACE_FROM_ID_OR_NULL (it->f, it->face_id);
          int height = fc && fc->font ? normal_char_height (fc->font, -1) : it->f->line_height;
          // The sign turns because y grows downwards: raising by 0.5 with a height of 20 gives
          // -10. A NaN becomes 0 and huge values are clamped before the conversion to int.
          double offset = -extract_float (factor) * height;
          it->voffset = std::isnan (offset) ? 0
                        : int (std::clamp (offset, double (INT_MIN), double (INT_MAX)));
        }
      return 0;
    }

  // No replacement inside a replacement.
  if (it && it->string_from_display_prop_p)
    return 0;

  // Kept because POSITION is moved to the end of the property next, and several branches below
  // must return it to the start.
  text_pos start_pos = *position;
  if (it)
    {
      *position = display_prop_end (object, start_pos);
      // A value from an overlay covers the whole overlay, whatever else
      // changes inside it, or it would be shown again.
      if (!NILP (overlay))
        {
          // The overlay's end is clamped to the accessible part of the buffer, so the iterator is
          // not sent outside a narrowing.
          ptrdiff_t ovend = std::clamp (overlay_end (XOVERLAY (overlay)), BEGV (), ZV ());
          if (ovend > position->charpos)
            *position = { ovend, CHAR_TO_BYTE (ovend) };
        }
      it->stop_charpos = position->charpos;
    }

  if (CONSP (spec) && (EQ (XCAR (spec), Qleft_fringe) || EQ (XCAR (spec), Qright_fringe))
      && CONSP (XCDR (spec)))
    {
      // For callers without an iterator, a fringe element hides its text whether or not the bitmap
      // exists, which agrees with the branch below that skips the text.
      if (!it)
        return 1;
      lisp_value bitmap_name = XCAR (XCDR (spec));
      int bitmap = FRAME_WINDOW_P (it->f) && SYMBOLP (bitmap_name) ? lookup_fringe_bitmap (bitmap_name) : 0;
      if (bitmap > 0)
        {
          // The covered text gives way to an image element of no size that
          // puts the bitmap in the row's fringe.
          int face_id = lookup_basic_face (it->w, it->f, DEFAULT_FACE_ID);
          // An optional third element names the face for the bitmap. If no face can be derived
          // from it, the default face chosen above stays.
          lisp_value rest = XCDR (XCDR (spec));
          if (CONSP (rest) && !NILP (XCAR (rest)))
            {
              specpdl_ref count = SPECPDL_INDEX ();
              specbind (Qinhibit_quit, Qt);
              int derived = lookup_derived_face (it->w, it->f, XCAR (rest), FRINGE_FACE_ID, false);
              unbind_to (count, Qnil);
              if (derived >= 0)
                face_id = derived;
            }
          // Pushing comes while POSITION still lies past the covered text, so that layout goes on
          // there once the image is done. POSITION returns to the start only afterwards.
          push_it (it, position);
          it->area = TEXT_AREA;
          it->what = IT_IMAGE;
          it->image_id = -1;
          it->position = start_pos;
          it->object = NILP (object) ? it->w->buffer : object;
          it->method = GET_FROM_IMAGE;
          it->from_overlay = Qnil;
          it->face_id = face_id;
          it->from_disp_prop_p = true;
          *position = start_pos;
          if (EQ (XCAR (spec), Qleft_fringe))
            {
              it->left_user_fringe_bitmap = bitmap;
              it->left_user_fringe_face_id = face_id;
            }
          else
            {
              it->right_user_fringe_bitmap = bitmap;
              it->right_user_fringe_face_id = face_id;
            }
          return 1;
        }
      // No bitmap to show: the covered text stays hidden all the same.
      if (it->bidi_p)
        {
          // The bidi iterator moves in visual order, so it cannot simply be set to the end of the
          // property. It is walked out of the covered text, and where it lands, which may differ
          // from the requested end, becomes the new position.
          it->position = *position;
          iterate_out_of_display_property (it);
          *position = it->position;
        }
      return 1;
    }

  // Unbound means no margin element was given, while nil means (margin nil); both end up in the
  // text area. An element with an unknown margin location is left whole and then fails the
  // validity test.
  lisp_value location = Qunbound, value = spec;
  if (CONSP (spec) && CONSP (XCAR (spec)) && EQ (XCAR (XCAR (spec)), Qmargin))
    {
      lisp_value tem = XCDR (XCAR (spec));
      lisp_value loc = CONSP (tem) ? XCAR (tem) : Qnil;
      if (NILP (loc) || EQ (loc, Qleft_margin) || EQ (loc, Qright_margin))
        {
          location = loc;
          // Both the list and the dotted form are accepted: ((margin nil) "x") and ((margin nil) .
          // "x") each yield "x".
          value = XCDR (spec);
          if (CONSP (value))
            value = XCAR (value);
        }
    }

  bool gui = it ? FRAME_WINDOW_P (it->f) : frame_window_p;
  bool image_p = gui && valid_image_p (value);
  bool valid = STRINGP (value) || (CONSP (value) && EQ (XCAR (value), Qspace)) || image_p;
  // Once an earlier element has replaced the text, later replacements are refused here. The
  // position returns to the start so that the text, or the first replacement, is not skipped.
  if (!valid || display_replaced)
    {
      *position = start_pos;
      return 0;
    }
  bool space_p = CONSP (value) && EQ (XCAR (value), Qspace);
  if (!it)
    return space_p && (BASE_EQ (location, Qunbound) || NILP (location)) ? 2 : 1;

  // A bidi iterator that has not yet delivered its first element has no paragraph set up. That has
  // to happen before the push, so that the saved state can be resumed after the replacement.
  if (it->bidi_p && it->bidi_it.at_first_element
      && it->bidi_it.charpos < (STRINGP (object) ? it->end_charpos : ZV ()))
    bidi_paragraph_init (it->paragraph_embedding, &it->bidi_it, true);
  push_it (it, position);
  it->from_overlay = overlay;
  it->from_disp_prop_p = true;
  if (BASE_EQ (location, Qunbound) || NILP (location))
    it->area = TEXT_AREA;
  else if (EQ (location, Qleft_margin))
    it->area = LEFT_MARGIN_AREA;
  else
    it->area = RIGHT_MARGIN_AREA;

  if (STRINGP (value))
    {
      enter_display_string (it, value, bufpos);
      // For buffer text POSITION is the buffer position, which goes back to the start of the
      // covered text. For a string it is the iterator's own string position, which
      // enter_display_string has just set to 0 for the new string, so restoring it would overwrite
      // that.
      if (BUFFERP (object))
        *position = start_pos;
      return 1;
    }
  if (image_p)
    {
      specpdl_ref count = SPECPDL_INDEX ();
      specbind (Qinhibit_quit, Qt);
      it->image_id = lookup_image (it->f, value, it->face_id);
      unbind_to (count, Qnil);
      it->what = IT_IMAGE;
      it->method = GET_FROM_IMAGE;
      it->object = NILP (object) ? it->w->buffer : object;
      it->from_overlay = Qnil;
      *position = it->position = start_pos;
      return 1;
    }
  it->method = GET_FROM_STRETCH;
  it->object = value;
  *position = it->position = start_pos;
  // Matches the classification made above without an iterator: a space outside the margins is 2,
  // one in a margin is 1.
  return it->area == TEXT_AREA ? 2 : 1;
}

int
handle_display_spec (display_iterator *it, lisp_value spec, lisp_value object,
                     lisp_value overlay, text_pos *position, ptrdiff_t bufpos,
                     bool frame_window_p)
{
  bool enable_eval_p = true;
  // The wrapper is (disable-eval SPEC). It is stripped here, and the flag goes along with each
  // element, so conditions and height forms inside are not evaluated.
  if (CONSP (spec) && EQ (XCAR (spec), Qdisable_eval))
    {
      enable_eval_p = false;
      spec = CONSP (XCDR (spec)) ? XCAR (XCDR (spec)) : Qnil;
    }
  int replacing = 0;
  auto one = [&] (lisp_value element) {
    int rv = handle_single_display_spec (it, element, object, overlay, position, bufpos,
                                         replacing, frame_window_p, enable_eval_p);
    // A nonzero result is kept and passed to the elements that follow, so the first replacement
    // wins while later modifiers can still apply.
    if (rv != 0)
      replacing = rv;
    // Without an iterator the first replacement answers the question. On a string the walk also
    // stops, because the position the elements share may by now belong to the replacement.
    return rv != 0 && (!it || STRINGP (object));
  };
  if (CONSP (spec) && !single_element_p (spec))
    {
      for (; CONSP (spec); spec = XCDR (spec))
        if (one (XCAR (spec)))
          break;
    }
  else if (VECTORP (spec))
    {
      for (ptrdiff_t i = 0; i < ASIZE (spec); i++)
        if (one (AREF (spec, i)))
          break;
    }
  else
    replacing = handle_single_display_spec (it, spec, object, overlay, position, bufpos, 0,
                                            frame_window_p, enable_eval_p);
  return replacing;
}

int
handle_display_prop (display_iterator *it)
{
  // A plain C string carries no text properties.
  if (it->s)
    return HANDLED_NORMALLY;
  bool on_string = STRINGP (it->string);
  lisp_value object = on_string ? it->string : it->window;
  // This is a pointer into the iterator, not a copy: the handlers skip or restore the covered text
  // by storing through it.
  text_pos *position = on_string ? &it->current.string_pos : &it->current.pos;
  ptrdiff_t bufpos = IT_CHARPOS (*it);

  // Modifiers last from one stop to the next. They are cleared before the new value is read, or a
  // slice, height or raise would leak into text without it.
  std::fill (it->slice, it->slice + 4, Qnil);
  it->space_width = Qnil;
  it->font_height = Qnil;
  it->voffset = 0;
  if (!it->string_from_display_prop_p)
    it->area = TEXT_AREA;

  lisp_value overlay = Qnil, propval = Qnil;
  if (!on_string || position->charpos < SCHARS (it->string))
    propval = get_char_property_and_overlay (make_fixnum (position->charpos), Qdisplay, object,
                                             &overlay);

  // An open run has to be closed where the new value has no `min-width' element, since no element
  // handler would do it. When there is one, display_min_width compares the two runs itself.
  if (!NILP (it->min_width_property) && NILP (find_display_property (propval, Qmin_width)))
    {
      if (on_string ? position->charpos > 0 : bufpos > BEGV ())
        display_min_width (it, on_string ? position->charpos : bufpos,
                           on_string ? object : it->w->buffer, Qnil);
    }
  if (NILP (propval))
    return HANDLED_NORMALLY;
  // HANDLED_RETURN reports that the iterator now shows something other than the text at this stop.
  return handle_display_spec (it, propval, on_string ? object : it->w->buffer, overlay, position,
                              bufpos, FRAME_WINDOW_P (it->f))
           ? HANDLED_RETURN
           : HANDLED_NORMALLY;
}

void
iterate_out_of_display_property (display_iterator *it)
{
  bool buffer_p = !STRINGP (it->string);
  ptrdiff_t eob = buffer_p ? ZV () : it->end_charpos;
  ptrdiff_t bob = buffer_p ? BEGV () : 0;
  if (it->bidi_it.at_first_element && it->bidi_it.charpos < eob)
    bidi_paragraph_init (it->paragraph_embedding, &it->bidi_it, true);
  // Steps in visual order while the bidi iterator is still before the target. The loop also stops
  // when it falls behind prev_stop or leaves the text, since with reordering the character
  // positions need not rise steadily.
  while (it->bidi_it.charpos >= bob && it->prev_stop <= it->bidi_it.charpos
         && it->bidi_it.charpos < it->position.charpos && it->bidi_it.charpos < eob)
    bidi_move_to_visually_next (&it->bidi_it);
  // Landing beyond the target means reordering jumped over some text. Recording the target as the
  // previous stop lets the fetchers notice when they come back before it and replay the handlers
  // there.
  if (it->bidi_it.charpos > it->position.charpos)
    it->prev_stop = it->position.charpos;
  if (it->bidi_it.charpos != it->position.charpos)
    it->position = { it->bidi_it.charpos, it->bidi_it.bytepos };
  if (buffer_p)
    it->current.pos = it->position;
  else
    it->current.string_pos = it->position;
}

// ---- Without an iterator ----

bool
display_prop_intangible_p (lisp_value prop, lisp_value overlay, ptrdiff_t charpos,
                           ptrdiff_t bytepos)
{
  bool frame_window_p = FRAME_WINDOW_P (XFRAME (selected_frame));
  text_pos position = { charpos, bytepos };
  // Without an iterator nothing is displayed, but a `when' condition in the property is still
  // evaluated.
  return handle_display_spec (nullptr, prop, Qnil, overlay, &position, charpos, frame_window_p)
         != 0;
}

lisp_value
string_from_display_spec (lisp_value spec)
{
  if (VECTORP (spec))
    {
      for (ptrdiff_t i = 0; i < ASIZE (spec); i++)
        if (STRINGP (AREF (spec, i)))
          return AREF (spec, i);
      return spec;
    }
  // Returns the first string in the list. If there is none, the loop leaves SPEC at the tail, so a
  // proper list gives nil and ((margin nil) . "x") gives its dotted string.
  if (CONSP (spec))
    {
      for (; CONSP (spec); spec = XCDR (spec))
        if (STRINGP (XCAR (spec)))
          return XCAR (spec);
    }
  return spec;
}

// How far ahead the scan for the next replacing property looks.
constexpr ptrdiff_t DISPLAY_SCAN_LIMIT = 250;

// When this holds, no `display' value can come from properties, overlays, aliases or defaults, so
// the scan can skip its whole window without a lookup.
bool
buffer_text_bare_p (const buffer *b)
{
  return !buffer_intervals (b) && !buffer_has_overlays (b) && NILP (Vchar_property_alias_alist)
         && !CONSP (Vdefault_text_properties);
}

// Returns where the next replacing property at or after CHARPOS starts and sets DISP_PROP to 1, or
// to 2 for a space in the text area. If none is found, DISP_PROP is 0 and the result is how far
// the text was searched, which need not be the end of the text.
ptrdiff_t
compute_display_string_pos (ptrdiff_t charpos, const bidi_text_source *string,
                            struct window *w, bool frame_window_p, int *disp_prop)
{
  bool string_p = string && (STRINGP (string->lisp_string) || string->c_string);
  lisp_value object = string_p ? string->lisp_string : Qnil;
  lisp_value window = w ? make_lisp_vectorlike (w) : Qnil;
  ptrdiff_t eob = string_p ? string->char_length : ZV ();
  ptrdiff_t begb = string_p ? 0 : BEGV ();
  ptrdiff_t bufpos = string_p ? string->buffer_pos : charpos;
  *disp_prop = 1;
  if (charpos >= eob || (string_p && (string->from_display_prop || !STRINGP (object))))
    {
      *disp_prop = 0;
      return eob;
    }
  // Bounds the cost of a call in long text: from 100 in a text ending at 1000 the scan stops at
  // 350, in one ending at 200 it stops at 200.
  ptrdiff_t limit = charpos + DISPLAY_SCAN_LIMIT < eob ? charpos + DISPLAY_SCAN_LIMIT : eob;
  if (!string_p && buffer_text_bare_p (current_buffer))
    {
      *disp_prop = 0;
      return limit;
    }
  // Window-specific overlays count for buffer text.
  lisp_value lookup = string_p ? object : window;
  auto value_at = [&] (ptrdiff_t pos) {
    return Fget_char_property (make_fixnum (pos), Qdisplay, lookup);
  };
  // Whether the value at POS replaces text; its kind in *disp_prop.
  auto replaces_at = [&] (ptrdiff_t pos, lisp_value spec) {
    text_pos tpos = { pos, string_p ? string_char_to_byte (object, pos) : CHAR_TO_BYTE (pos) };
    int rv = handle_display_spec (nullptr, spec, object, Qnil, &tpos, bufpos, frame_window_p);
    if (rv == 0)
      return false;
    if (rv == 2)
      *disp_prop = 2;
    return true;
  };

  lisp_value spec = value_at (charpos);
  // A value at CHARPOS counts only if it begins there. When the character before has the identical
  // value, CHARPOS lies inside a property already begun, and the scan goes on to the next change.
  if (!NILP (spec) && (charpos <= begb || !EQ (spec, value_at (charpos - 1)))
      && replaces_at (charpos, spec))
    return charpos;

  lisp_value limpos = make_fixnum (limit);
  lisp_value pos = make_fixnum (charpos);
  do
    {
      pos = Fnext_single_char_property_change (pos, Qdisplay, object, limpos);
      ptrdiff_t here = XFIXNUM (pos);
      // Reaching the limit ends the search before that position is examined.
      if (here >= limit)
        break;
      spec = value_at (here);
      if (!NILP (spec) && replaces_at (here, spec))
        return here;
    }
  while (true);
  *disp_prop = 0;
  return limit;
}

ptrdiff_t
compute_display_string_end (ptrdiff_t charpos, const bidi_text_source *string)
{
  bool string_p = string && (STRINGP (string->lisp_string) || string->c_string);
  lisp_value object = string_p ? string->lisp_string : Qnil;
  ptrdiff_t eob = string_p ? string->char_length : ZV ();
  if (charpos >= eob || (string_p && !STRINGP (object)))
    return eob;
  // The -1 tells the caller that CHARPOS has no `display' value, as opposed to a property that
  // ends at the end of the text.
  if (NILP (Fget_char_property (make_fixnum (charpos), Qdisplay, object)))
    return -1;
  return XFIXNUM (Fnext_single_char_property_change (make_fixnum (charpos), Qdisplay, object,
                                                     Qnil));
}

void
syms_of_display_iter_display (void)
{
  DEFSYM (Qwhen, "when");
  DEFSYM (Qdisable_eval, "disable-eval");
  DEFSYM (Qspace_width, "space-width");
  DEFSYM (Qslice, "slice");
  DEFSYM (Qraise, "raise");
  DEFSYM (Qmargin, "margin");
  DEFSYM (Qimage, "image");
  DEFSYM (Qobject, "object");
  DEFSYM (Qposition, "position");
  DEFSYM (Qbuffer_position, "buffer-position");
  DEFSYM (Qmin_width, "min-width");
  DEFSYM (Qtext, "text");
}
