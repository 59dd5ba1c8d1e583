// Stop positions: where the iterator must look at text properties again,
// the handlers it runs there (fontification, faces, compositions), and
// the face lookups around its position.

#include <algorithm>

#include "buffers/buffer.h"
#include "buffers/overlay.h"
#include "buffers/textprop.h"
#include "characters/character.h"
#include "characters/chartab.h"
#include "command_loop/keyboard_pending.h"
#include "display_layout/display_iter.h"
#include "display_layout/display_iter_props.h"
#include "frames_windows/window.h"
#include "lisp_library/fns_string.h"
#include "redisplay_output/xdisp.h"

// ---- The handler table ----

struct it_prop
{
  lisp_value (*name) (void);     // the property symbol
  // Returns one of the HANDLED_ codes, by which handle_stop goes on to the next row, starts the
  // table again or leaves.
  int (*handler) (display_iterator *);
};

// These wrappers let the constexpr table hold function addresses, so each symbol is read when its
// row is used and not when the table is built.
static lisp_value qfontified (void) { return Qfontified; }
static lisp_value qface (void) { return Qface; }
static lisp_value qdisplay (void) { return Qdisplay; }
static lisp_value qinvisible (void) { return Qinvisible; }
static lisp_value qcomposition (void) { return Qcomposition; }

// In the order the handlers run.
static constexpr it_prop it_props[] = {
  { qfontified, handle_fontified_prop },
  { qface, handle_face_prop },
  { qdisplay, handle_display_prop },
  { qinvisible, handle_invisible_prop },
  { qcomposition, handle_composition_prop },
};
// Both handle_stop and compute_stop_pos loop up to this count, so a new row gets its handler run
// and also makes changes of its property end a stretch of text.
constexpr int N_IT_PROPS = int (sizeof it_props / sizeof it_props[0]);

// Reads the length from the lead byte, so BYTEPOS must be at the start of a character. For example
// 0xC3 has bit 0x20 clear and gives 2, 0xE3 has it set but 0x10 clear and gives 3, and 0xF0 gives
// 4. In a unibyte buffer each byte is a character of length 1.
int
next_char_len (ptrdiff_t bytepos)
{
  unsigned char c = FETCH_BYTE (bytepos);
  if (c < 0x80 || NILP (BVAR (current_buffer, enable_multibyte_characters)))
    return 1;
  return !(c & 0x20) ? 2 : !(c & 0x10) ? 3 : !(c & 0x08) ? 4 : 5;
}

// ---- Ellipses ----

void
setup_for_ellipsis (display_iterator *it, int len)
{
  // The slot count is checked before the slot is read, because a char-table may have fewer extra
  // slots than this index.
  lisp_value slot = CHAR_TABLE_P (it->dp) && CHAR_TABLE_EXTRA_SLOTS (XCHAR_TABLE (it->dp))
                                                 > DISP_INVIS_SLOT
                      ? XCHAR_TABLE (it->dp)->extras[DISP_INVIS_SLOT]
                      : Qnil;
  // t stands for the built-in three periods.
  it->dpvec = VECTORP (slot) ? display_vector{ slot, int (ASIZE (slot)) }
                             : display_vector{ Qt, 3 };
  it->dpvec_char_len = len;
  it->current.dpvec_index = 0;
  it->dpvec_face_id = -1;
  // A negative face id is not saved, so the earlier saved face survives.
  if (it->face_id >= 0)
    it->saved_face_id = it->face_id;
  // handle_stop loads overlay strings only while this flag is off; clearing it lets the next stop
  // in the buffer show those at the position after the ellipsis.
  if (it->method == GET_FROM_BUFFER)
    it->ignore_overlay_strings_at_pos_p = false;
  it->method = GET_FROM_DISPLAY_VECTOR;
  it->ellipsis_p = true;
}

// ---- handle_stop ----

void
handle_stop (display_iterator *it)
{
  // Leaves any display vector from the previous stop, since the handlers below decide afresh what
  // is shown here.
  it->dpvec = { Qnil, 0 };
  it->current.dpvec_index = -1;
  bool handle_overlay_change_p = !it->ignore_overlay_strings_at_pos_p;
  it->ellipsis_p = false;
  if (it->selective_display_ellipsis_p)
    it->saved_face_id = it->face_id;

  int handled;
  // Each pass runs the table from the top. A handler that asks for a recompute has changed what
  // the later rows would see, so the pass is dropped and begun again. A pass that reaches the last
  // row ends with HANDLED_NORMALLY, as the composition handler returns nothing else.
  do
    {
      handled = HANDLED_NORMALLY;
      for (int i = 0; i < N_IT_PROPS; i++)
        {
          handled = it_props[i].handler (it);
          if (handled == HANDLED_RECOMPUTE_PROPS)
            break;
          // The overlay strings at this position have already been used, so the load after the
          // loop must not bring them in again.
          if (handled == HANDLED_OVERLAY_STRING_CONSUMED)
            handle_overlay_change_p = false;
          else if (handled == HANDLED_RETURN)
            {
              // The text is replaced, but the overlay strings here are
              // still shown; loading them twice would push twice.
              if (!handle_overlay_change_p || it->sp > 1
                  || (it->current.overlay_string_index < 0
                      && !get_overlay_strings_1 (it, 0, false)))
                {
                  if (it->ellipsis_p)
                    setup_for_ellipsis (it, 0);
                  // An empty display string shows nothing.
                  if (STRINGP (it->string) && SCHARS (it->string) == 0 && it->sp > 0)
                    pop_it (it);
                  return;
                }
              // Overlay strings are now the thing to show. An empty one is popped at once;
              // otherwise the display-property marks are cleared, since the string now on top came
              // from an overlay. Either way the handlers run again for the new text.
              if (STRINGP (it->string) && SCHARS (it->string) == 0 && it->sp > 0)
                pop_it (it);
              else
                {
                  it->string_from_display_prop_p = false;
                  it->from_disp_prop_p = false;
                  handle_overlay_change_p = false;
                }
              handled = HANDLED_RECOMPUTE_PROPS;
              break;
            }
        }
      // Reached with plain buffer text still current. When strings are loaded the iterator stands
      // in the first of them, and its own properties need a pass.
      if (handled != HANDLED_RECOMPUTE_PROPS && handle_overlay_change_p
          && it->method != GET_FROM_DISPLAY_VECTOR && !STRINGP (it->string)
          && get_overlay_strings (it, 0))
        handled = HANDLED_RECOMPUTE_PROPS;
      if (it->ellipsis_p)
        {
          setup_for_ellipsis (it, 0);
          break;
        }
    }
  while (handled == HANDLED_RECOMPUTE_PROPS);

  // After an ellipsis that broke out during a recompute the stop position is left as it was; it is
  // worked out only once the handlers have settled.
  if (handled == HANDLED_NORMALLY)
    compute_stop_pos (it);
}

// ---- Stop positions ----

void
compute_stop_pos (display_iterator *it)
{
  // Starts from the farthest possible stop and lowers it: first the end of the text, then the next
  // overlay change, then the next change in a property of the table. The limit of -1 means no
  // distance limit, which is the case for strings.
  ptrdiff_t charpos, bytepos, limit = -1, cmp_limit_pos = -1;
  lisp_value object;
  if (STRINGP (it->string))
    {
      charpos = IT_STRING_CHARPOS (*it);
      bytepos = IT_STRING_BYTEPOS (*it);
      it->stop_charpos = it->end_charpos;
      object = it->string;
    }
  else
    {
      charpos = IT_CHARPOS (*it);
      bytepos = IT_BYTEPOS (*it);
      // The accessible end may have moved below the recorded one, and the stop must not lie beyond
      // it.
      it->end_charpos = std::min (it->end_charpos, ZV ());
      it->stop_charpos = it->end_charpos;
      ptrdiff_t ov = next_overlay_change (charpos);
      if (ov < it->stop_charpos)
        it->stop_charpos = ov;
      object = it->w->buffer;
      // Bounds the interval walk, so that a long stretch of unchanged properties does not cost a
      // scan to the end of the buffer. Stopping early is harmless, as the handlers just run once
      // more.
      limit = charpos + TEXT_PROP_DISTANCE_LIMIT;
      // Compositions are not built: `auto-composition-mode' has no effect
      // yet, so no composable run limits the scan.
    }

  ptrdiff_t next_start;
  interval *iv = interval_of (charpos, STRINGP (object) ? object : Qnil, &next_start);
  if (iv)
    {
      lisp_value values[N_IT_PROPS];
      // These values are the reference for the walk. An interval that differs only in a property
      // outside the table is passed over, and values are compared with EQ, so equal but distinct
      // lists count as a change.
      for (int i = 0; i < N_IT_PROPS; i++)
        values[i] = textget (iv->plist, it_props[i].name ());
      interval *next;
      for (next = next_interval (iv, &next_start); next; next = next_interval (next, &next_start))
        {
          if (limit >= 0 && next_start >= limit)
            break;
          int i;
          for (i = 0; i < N_IT_PROPS; i++)
            if (!EQ (values[i], textget (next->plist, it_props[i].name ())))
              break;
          if (i < N_IT_PROPS)
            break;
        }
      // If the intervals ran out, no property changes before the end and the stop found above
      // stands. Otherwise the walk ended at a change or at the limit: with a limit of 600 and the
      // next interval at 650 the stop becomes 600, and with a change at 450 it becomes 450, unless
      // an overlay change comes sooner.
      if (next)
        {
          if (limit >= 0 && next_start >= limit)
            it->stop_charpos = std::min (it->stop_charpos, limit);
          else
            it->stop_charpos = std::min (it->stop_charpos, next_start);
        }
    }

  // With a composition already set at this position there is no need to search for the next one.
  if (it->cmp_it.id < 0)
    {
      ptrdiff_t stoppos = it->end_charpos;
      if (it->bidi_p && it->bidi_it.scan_direction < 0)
        stoppos = -1;
      else if (!STRINGP (it->string) && it->cmp_it.stop_position <= IT_CHARPOS (*it)
               && cmp_limit_pos > 0)
        stoppos = cmp_limit_pos;
      composition_compute_stop_pos (&it->cmp_it, charpos, bytepos, stoppos, it->string, true);
    }
}

// Walks the stops forward from CHARPOS until they pass the current position, then runs the
// handlers for the stretch that holds it. With stops at 1, 10, 20 and 30 and the iterator at 25, a
// call with 1 ends with prev_stop 20 and next_stop 30. CHARPOS should not be after the current
// position.
void
handle_stop_backwards (display_iterator *it, ptrdiff_t charpos)
{
  bool bufp = !STRINGP (it->string);
  ptrdiff_t where_we_are = bufp ? IT_CHARPOS (*it) : IT_STRING_CHARPOS (*it);
  // The replay moves the iterator itself, so its place and composition state are saved here and
  // put back before handle_stop runs.
  display_pos save_current = it->current;
  text_pos save_position = it->position;
  composition_iterator save_cmp_it = it->cmp_it;
  ptrdiff_t next_stop;

  // The replay goes in logical order; with this off, compute_stop_pos also does not take the
  // branch for a backward scan.
  it->bidi_p = false;
  do
    {
      it->prev_stop = charpos;
      if (bufp)
        reseat_1 (it, { charpos, CHAR_TO_BYTE (charpos) }, false);
      else
        it->current.string_pos = { charpos, string_char_to_byte (it->string, charpos) };
      compute_stop_pos (it);
      eassert (it->stop_charpos > it->prev_stop);
      // An internal error would loop here for ever: end the replay.
      if (it->stop_charpos <= it->prev_stop)
        break;
      charpos = it->stop_charpos;
    }
  while (charpos <= where_we_are);

  it->bidi_p = true;
  it->current = save_current;
  it->position = save_position;
  it->cmp_it = save_cmp_it;
  it->cmp_it.display_it = it;
  // handle_stop may compute a new stop_charpos, so the end of the stretch is kept aside and
  // restored afterwards.
  next_stop = it->stop_charpos;
  it->stop_charpos = it->prev_stop;
  handle_stop (it);
  it->stop_charpos = next_stop;
}

// ---- Fontification ----

// Call FN with POS through the safe call of redisplay.
static void
call_fontification_function (lisp_value fn, lisp_value pos)
{
  dsafe_call1 (fn, pos);
}

static void
restore_inhibit_clear_image_cache (lisp_value)
{
  // Images are not built: the frame has no such flag yet.
}

// Runs the fontification functions at a buffer position whose `fontified' property is nil.
// Strings, the end of the text, full memory and, if so configured, pending input are skipped and
// left as they are.
int
handle_fontified_prop (display_iterator *it)
{
  if (!NILP (Vmemory_full) || STRINGP (it->string) || it->s
      || NILP (Vfontification_functions)
      || (redisplay_skip_fontification_on_input && detect_input_pending ())
      || IT_CHARPOS (*it) >= ZV ())
    return HANDLED_NORMALLY;
  lisp_value pos = make_fixnum (IT_CHARPOS (*it));
  if (!NILP (Fget_char_property (pos, Qfontified, Qnil)))
    return HANDLED_NORMALLY;

  // The functions run arbitrary Lisp, which can switch buffers or narrow, so the state to compare
  // with or go back to is taken first.
  struct buffer *obuf = current_buffer;
  ptrdiff_t begv = BEGV (), zv = ZV ();
  bool old_clip_changed = current_buffer->clip_changed;

  specpdl_ref count = SPECPDL_INDEX ();
  lisp_value functions = Vfontification_functions;
  // The list was copied just above. Binding the variable to nil makes a nested redisplay return
  // early from this handler instead of fontifying again.
  specbind (Qfontification_functions, Qnil);

  if (current_buffer->long_line_optimizations_p && long_line_optimizations_region_size > 0)
    {
      // The bounds are kept in the iterator and recomputed only when unset or when the position
      // has left them.
      if (!it->large_narrowing_zv || IT_CHARPOS (*it) < it->large_narrowing_begv
          || IT_CHARPOS (*it) > it->large_narrowing_zv)
        {
          it->large_narrowing_begv = get_large_narrowing_begv (IT_CHARPOS (*it));
          it->large_narrowing_zv = get_large_narrowing_zv (IT_CHARPOS (*it));
        }
      if (it->large_narrowing_begv != BEG || it->large_narrowing_zv != Z ())
        {
          // The restriction is saved before narrowing, so that unbind_to brings the old one back
          // even when a function exits abnormally.
          record_unwind_protect (save_restriction_restore, save_restriction_save ());
          Finternal__labeled_narrow_to_region (
            make_fixnum (it->large_narrowing_begv), make_fixnum (it->large_narrowing_zv),
            Qlong_line_optimizations_in_fontification_functions);
        }
    }

  record_unwind_protect (restore_inhibit_clear_image_cache, Qnil);
  // A lone function, or a lambda form, which is itself a cons, is called directly and not walked
  // as a list.
  if (!CONSP (functions) || EQ (XCAR (functions), Qlambda))
    call_fontification_function (functions, pos);
  else
    for (; CONSP (functions); functions = XCDR (functions))
      {
        lisp_value fn = XCAR (functions);
        if (EQ (fn, Qt))
          {
            // The global functions, but not the t that stands for them.
            for (lisp_value g = Fdefault_value (Qfontification_functions); CONSP (g);
                 g = XCDR (g))
              if (!EQ (XCAR (g), Qt))
                call_fontification_function (XCAR (g), pos);
          }
        else
          call_fontification_function (fn, pos);
      }
  // Must come before the bounds are compared below, since it undoes the narrowing made for the
  // functions.
  unbind_to (count, Qnil);

  // A function may kill the buffer being shown: then there is no text
  // left to walk.  Nothing more runs here, and the next fetch reports the
  // end of the text.
  if (!BUFFER_LIVE_P (obuf))
    {
      it->end_charpos = it->stop_charpos = IT_CHARPOS (*it);
      it->bidi_p = false;
      it->overlay_strings_at_end_processed_p = true;
      return HANDLED_RETURN;
    }

  if (obuf == current_buffer)
    {
      // If the accessible range is unchanged, a narrowing that was undone again need not count as
      // a change of clipping.
      if (begv == BEGV () && zv == ZV ())
        current_buffer->clip_changed = old_clip_changed;
    }
  else
    set_buffer_internal_1 (obuf);

  // The functions may have inserted or deleted text, so the end is read again.
  it->end_charpos = ZV ();
  // A recompute is asked for only if the property is now set. Otherwise handle_stop would start
  // over, find it still nil and call the functions without end.
  return !NILP (Fget_char_property (pos, Qfontified, Qnil)) ? HANDLED_RECOMPUTE_PROPS
                                                             : HANDLED_NORMALLY;
}

// ---- Faces ----

int
handle_face_prop (display_iterator *it)
{
  specpdl_ref count = SPECPDL_INDEX ();
  specbind (Qinhibit_quit, Qt);
  int new_face_id = face_at_pos (it, 0);
  unbind_to (count, Qnil);
  if (new_face_id != it->face_id)
    {
      int old_face_id = it->face_id;
      bool old_exists = FACE_FROM_ID_OR_NULL (it->f, old_face_id);
      // The old face may no longer be in the frame's cache. The face of the character before is
      // then looked up in its place, to tell whether a box was already open.
      if (!old_exists && !STRINGP (it->string) && !it->s && IT_CHARPOS (*it) > BEG)
        {
          old_face_id = face_before_or_after_it_pos (it, true);
          old_exists = FACE_FROM_ID_OR_NULL (it->f, old_face_id);
        }
      bool old_box = old_exists && face_has_box_p (it->f, old_face_id);
      bool new_box = face_has_box_p (it->f, new_face_id);
      it->face_id = new_face_id;
      // Going from plain to boxed text sets the flag, and from box to box does not. A flag still
      // set while the old face had a box is kept, so that a start not yet drawn is not lost.
      if (!(it->start_of_box_run_p && old_box))
        it->start_of_box_run_p = new_box && !old_box;
      it->face_box_p = new_box;
    }
  return HANDLED_NORMALLY;
}

// The face of the lowest save-stack entry not in a string, else the base
// face: the face of the text a string is shown over.
static int
underlying_face_id (const display_iterator *it)
{
  // The scan goes down from the newest entry. With a buffer entry at 0 and strings at 1 and 2, it
  // passes 2 and 1 and returns the face of entry 0.
  for (int i = it->sp - 1; i >= 0; --i)
    if (NILP (it->stack[i].string))
      return it->stack[i].face_id;
  return it->base_face_id;
}

// In a string the face is merged over that of the text beneath, except for prefix strings, which
// start from the default face. The buffer position is passed on only for overlay strings; for
// other strings it stays 0.
int
face_at_pos (const display_iterator *it, int attr_filter)
{
  ptrdiff_t next_stop;
  if (!STRINGP (it->string))
    return face_at_buffer_position (it->w, IT_CHARPOS (*it), &next_stop,
                                    IT_CHARPOS (*it) + TEXT_PROP_DISTANCE_LIMIT, false,
                                    it->base_face_id, attr_filter);
  ptrdiff_t bufpos = 0;
  int base_face_id = it->string_from_prefix_prop_p ? DEFAULT_FACE_ID : underlying_face_id (it);
  if (it->current.overlay_string_index >= 0)
    bufpos = IT_CHARPOS (*it);
  return face_at_string_position (it->w, it->string, IT_STRING_CHARPOS (*it), bufpos, &next_stop,
                                  base_face_id, false, attr_filter);
}

// Gives the face of the neighbouring character without moving the iterator. Where there is no such
// neighbour, at either end of the text, the current face is returned.
int
face_before_or_after_it_pos (display_iterator *it, bool before_p)
{
  ptrdiff_t next_check;
  if (STRINGP (it->string))
    {
      ptrdiff_t pos = IT_STRING_CHARPOS (*it);
      if (pos >= SCHARS (it->string) || (pos == 0 && before_p)
          || (before_p && it->current_x <= it->first_visible_x))
        return it->face_id;
      ptrdiff_t charpos;
      if (before_p)
        charpos = pos - 1;
      else if (it->what == IT_COMPOSITION)
        charpos = pos + it->cmp_it.cluster_chars;
      else
        charpos = pos + 1;
      if (charpos >= SCHARS (it->string))
        return it->face_id;
      ptrdiff_t bufpos = it->current.overlay_string_index >= 0 ? IT_CHARPOS (*it) : 0;
      return face_at_string_position (it->w, it->string, charpos, bufpos, &next_check,
                                      underlying_face_id (it), false, 0);
    }
  if ((IT_CHARPOS (*it) >= ZV () && !before_p) || (IT_CHARPOS (*it) <= BEGV () && before_p))
    return it->face_id;
  ptrdiff_t charpos;
  if (before_p)
    charpos = IT_CHARPOS (*it) - 1;
  else if (it->what == IT_COMPOSITION)
    charpos = IT_CHARPOS (*it) + it->cmp_it.cluster_chars;
  else
    charpos = IT_CHARPOS (*it) + 1;
  // Stepping over a cluster may go past the accessible end, so the position is brought back into
  // range before the lookup.
  charpos = std::clamp (charpos, BEGV (), ZV ());
  return face_at_buffer_position (it->w, charpos, &next_check,
                                  IT_CHARPOS (*it) + TEXT_PROP_DISTANCE_LIMIT, false, -1, 0);
}

// ---- Compositions ----

int
handle_composition_prop (display_iterator *it)
{
  // Runs before compute_stop_pos, which skips its own search once an id is set here. The character
  // is loaded in any case, with 0 at the end of the text.
  ptrdiff_t pos, pos_byte, start, end;
  lisp_value prop, string;
  if (STRINGP (it->string))
    {
      pos = IT_STRING_CHARPOS (*it);
      pos_byte = IT_STRING_BYTEPOS (*it);
      string = it->string;
      const unsigned char *s = SDATA (string) + pos_byte;
      it->c = pos < SCHARS (string) ? (it->multibyte_p ? STRING_CHAR (s) : *s) : 0;
    }
  else
    {
      pos = IT_CHARPOS (*it);
      pos_byte = IT_BYTEPOS (*it);
      string = Qnil;
      it->c = pos < ZV () ? (it->multibyte_p ? STRING_CHAR (BYTE_POS_ADDR (pos_byte))
                                             : FETCH_BYTE (pos_byte))
                          : 0;
    }
  if (find_composition (pos, -1, &start, &end, &prop, string)
      && composition_valid_p (start, end, prop))
    {
      // The iterator is already inside the composition, so its remaining characters are shown
      // singly.
      if (start < pos)
        return HANDLED_NORMALLY;
      // Point strictly inside breaks the composition up, so that the cursor can stand on a single
      // character. For one from 10 to 13, point at 11 or 12 does so, while 10 and 13 leave it
      // whole.
      if (NILP (string) && start < PT () && PT () < end)
        return HANDLED_NORMALLY;
      ptrdiff_t id = get_composition_id (start, pos_byte, end - start, prop, string);
      // A negative id means none was registered; cmp_it is left alone and the text is shown as
      // plain characters.
      if (id >= 0)
        {
          it->cmp_it.id = id;
          it->cmp_it.trigger_char = -1;
          it->cmp_it.cluster_chars = int (end - start);
          it->cmp_it.glyph_count = -1;
        }
    }
  return HANDLED_NORMALLY;
}
