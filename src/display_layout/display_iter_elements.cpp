// Display elements: fetching the next raw element from the iterator's
// source, turning characters into what the user sees (display tables,
// caret and escape forms, no-break characters, glyphless characters,
// mirrored characters), and advancing past an element.

#include <algorithm>
#include <cstdio>

#include "buffers/buffer.h"
#include "buffers/indent.h"
#include "characters/character.h"
#include "characters/character_width.h"
#include "characters/charset.h"
#include "characters/chartab.h"
#include "faces_fonts/composite.h"
#include "faces_fonts/face.h"
#include "faces_fonts/font.h"
#include "faces_fonts/fontset.h"
#include "display_layout/display_iter.h"
#include "display_layout/display_iter_props.h"
#include "display_layout/gui_glyphs.h"
#include "display_layout/window_box.h"
#include "frames_windows/window.h"
#include "lisp_library/fns_string.h"
#include "redisplay_output/xdisp.h"
#include "searching/search_newline.h"

// ---- The fetchers ----

static bool next_element_from_buffer (display_iterator *it);
static bool next_element_from_display_vector (display_iterator *it);
static bool next_element_from_string (display_iterator *it);
static bool next_element_from_c_string (display_iterator *it);
static bool next_element_from_image (display_iterator *it);
static bool next_element_from_stretch (display_iterator *it);
static bool next_element_from_xwidget (display_iterator *it);
static bool next_element_from_composition (display_iterator *it);
static bool next_element_from_ellipsis (display_iterator *it);
static void step_over_composition (display_iterator *it);

// Indexed by the iterator's method.
static bool (*const get_next_element[NUM_IT_METHODS]) (display_iterator *) = {
  next_element_from_buffer,   next_element_from_display_vector,
  next_element_from_string,   next_element_from_c_string,
  next_element_from_image,    next_element_from_stretch,
  next_element_from_xwidget,
};

static inline bool
fetch (display_iterator *it)
{
  eassert (it->method >= 0 && it->method < NUM_IT_METHODS);
  return get_next_element[it->method] (it);
}

// The character at BYTEPOS of the current buffer and its length.
static inline int
buffer_char_and_length (ptrdiff_t bytepos, bool multibyte, int *len)
{
  const unsigned char *p = BYTE_POS_ADDR (bytepos);
  if (!multibyte || *p < 0x80)
    {
      *len = 1;
      return *p;
    }
  return string_char (p, len);
}

// The multibyte byte length of character C as display vectors count it.
static int
display_char_bytes (int c)
{
  return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : c < 0x200000 ? 4 : c < 0x3FFF80 ? 5 : 2;
}

lisp_value
dpvec_glyph (const display_iterator *it, int i)
{
  if (NILP (it->dpvec.vector))
    return it->ctl_chars[i];
  if (EQ (it->dpvec.vector, Qt))
    return make_fixnum (default_invis_vector[i]);
  return AREF (it->dpvec.vector, i);
}

// ---- Cached merged faces ----

// One entry each: the frame and face merged last, and the result.
struct merged_face_cache
{
  struct frame *f;
  int face_id;
  int merged_id;
};
static merged_face_cache escape_glyph_cache = { nullptr, 0x100000, 0 };
static merged_face_cache glyphless_cache = { nullptr, 0x100000, 0 };

void
forget_escape_and_glyphless_faces (void)
{
  escape_glyph_cache = { nullptr, 0x100000, 0 };
  glyphless_cache = { nullptr, 0x100000, 0 };
}

static int
cached_merged_face (display_iterator *it, merged_face_cache *cache, lisp_value face)
{
  if (cache->f != it->f || cache->face_id != it->face_id)
    *cache = { it->f, it->face_id, merge_faces (it->w, face, 0, it->face_id) };
  return cache->merged_id;
}

int
merge_glyphless_glyph_face (display_iterator *it)
{
  return cached_merged_face (it, &glyphless_cache, Qglyphless_char);
}

// The face for a special glyph given by glyph code GC: its own face
// merged into the current one, else the escape-glyph face.
static int
special_glyph_face (display_iterator *it, lisp_value gc)
{
  int lface = glyph_code_valid_p (gc) ? glyph_code_face (gc) : 0;
  if (lface > 0)
    return merge_faces (it->w, Qt, lface, it->face_id);
  return cached_merged_face (it, &escape_glyph_cache, Qescape_glyph);
}

// ---- Glyphless characters ----

lisp_value
lookup_glyphless_char_display (int c, display_iterator *it)
{
  lisp_value table = Vglyphless_char_display;
  lisp_value method = Qnil;
  if (CHAR_TABLE_P (table) && CHAR_TABLE_EXTRA_SLOTS (XCHAR_TABLE (table)) > 0)
    {
      method = c >= 0 ? CHAR_TABLE_REF (table, c) : XCHAR_TABLE (table)->extras[0];
      if (CONSP (method))
        method = FRAME_WINDOW_P (it->f) ? XCAR (method) : XCDR (method);
    }
  for (;;)
    {
      if (NILP (method))
        {
          if (c >= 0)
            return Qnil;
          method = Qempty_box;
        }
      if (EQ (method, Qzero_width))
        {
          if (c >= 0)
            return method;
          method = Qempty_box;
        }
      if (EQ (method, Qthin_space))
        it->glyphless_method = GLYPHLESS_DISPLAY_THIN_SPACE;
      else if (EQ (method, Qempty_box))
        it->glyphless_method = GLYPHLESS_DISPLAY_EMPTY_BOX;
      else if (EQ (method, Qhex_code))
        it->glyphless_method = GLYPHLESS_DISPLAY_HEX_CODE;
      else if (STRINGP (method))
        it->glyphless_method = GLYPHLESS_DISPLAY_ACRONYM;
      else
        {
          // Anything else means "display normally".
          method = Qnil;
          continue;
        }
      it->what = IT_GLYPHLESS;
      return method;
    }
}

// Whether `glyphless-char-display' says anything about character C: the
// quick test made for every character shown.
static inline bool
glyphless_entry_p (int c)
{
  lisp_value table = Vglyphless_char_display;
  return CHAR_TABLE_P (table) && CHAR_TABLE_EXTRA_SLOTS (XCHAR_TABLE (table)) > 0
         && !NILP (CHAR_TABLE_REF (table, c));
}

// ---- Producing elements ----

// Make the N glyph codes in IT's control glyphs its display vector, shown
// in face FACE_ID in place of the current character.
static void
start_control_vector (display_iterator *it, int n, int face_id)
{
  it->dpvec = { Qnil, n };
  it->dpvec_char_len = it->len;
  it->current.dpvec_index = 0;
  it->dpvec_face_id = face_id;
  it->saved_face_id = it->face_id;
  it->method = GET_FROM_DISPLAY_VECTOR;
  it->ellipsis_p = false;
}

// The glyph code in extra slot SLOT of IT's display table, when valid.
static lisp_value
display_table_glyph (const display_iterator *it, int slot)
{
  if (!CHAR_TABLE_P (it->dp) || CHAR_TABLE_EXTRA_SLOTS (XCHAR_TABLE (it->dp)) <= slot)
    return Qnil;
  lisp_value gc = XCHAR_TABLE (it->dp)->extras[slot];
  return glyph_code_valid_p (gc) ? gc : Qnil;
}

// Whether character C of a successful element needs a caret or escape
// form; *NBSP and *HYPHEN say whether it is a non-ASCII space or hyphen
// shown as such.
static bool
needs_special_form (display_iterator *it, int c, int *nonascii_space, int *nonascii_hyphen)
{
  *nonascii_space = *nonascii_hyphen = 0;
  if (c < 0x80 && c != 127)
    {
      if (c >= ' ')
        return false;
      // TAB and newline are laid out by the line layout itself.
      if (it->area == TEXT_AREA && (c == '\t' || c == '\n')
          && (c == '\t' || !it->glyph_row || !it->avoid_cursor_p))
        return false;
      return true;
    }
  if (c == 127)
    return true;
  if (!NILP (Vnobreak_char_display))
    {
      *nonascii_space = blankp (c);
      *nonascii_hyphen = c == 0xAD || c == 0x2010 || c == 0x2011;
    }
  return *nonascii_space || *nonascii_hyphen || CHAR_BYTE8_P (c)
         || NILP (CHAR_TABLE_REF (Vprintable_chars, c));
}

// Set up the caret, no-break or escape form of character C.  This and
// the other rare steps of get_next_display_element stay out of line:
// inlined, they cost every element the registers they save.
[[gnu::noinline]] static void
setup_special_form (display_iterator *it, int c, bool nonascii_space, bool nonascii_hyphen)
{
  if (c < 0x80 && it->ctl_arrow_p)
    {
      lisp_value gc = display_table_glyph (it, DISP_CTRL_SLOT);
      int ctrl = NILP (gc) ? '^' : glyph_code_char (gc);
      it->ctl_chars[0] = make_fixnum (ctrl);
      it->ctl_chars[1] = make_fixnum (c ^ 0100);
      start_control_vector (it, 2, special_glyph_face (it, gc));
      return;
    }
  bool show_as_is = EQ (Vnobreak_char_display, Qt);
  if (nonascii_space && show_as_is)
    {
      it->ctl_chars[0] = make_fixnum (nobreak_char_ascii_display ? ' ' : c);
      start_control_vector (it, 1, merge_faces (it->w, Qnobreak_space, 0, it->face_id));
      return;
    }
  if (nonascii_hyphen && show_as_is)
    {
      it->ctl_chars[0] = make_fixnum (nobreak_char_ascii_display ? '-' : c);
      start_control_vector (it, 1, merge_faces (it->w, Qnobreak_hyphen, 0, it->face_id));
      return;
    }
  lisp_value gc = display_table_glyph (it, DISP_ESCAPE_SLOT);
  int escape = NILP (gc) ? '\\' : glyph_code_char (gc);
  int face_id = special_glyph_face (it, gc);
  it->ctl_chars[0] = make_fixnum (escape);
  int n = 1;
  if (nonascii_space)
    it->ctl_chars[n++] = make_fixnum (' ');
  else if (nonascii_hyphen)
    it->ctl_chars[n++] = make_fixnum ('-');
  else
    {
      char digits[16];
      unsigned code = unsigned (CHAR_BYTE8_P (c) ? CHAR_TO_BYTE8 (c) : c);
      int len = snprintf (digits, sizeof digits, display_raw_bytes_as_hex ? "x%02x" : "%03o",
                          code);
      for (int i = 0; i < len && n < 16; i++)
        it->ctl_chars[n++] = make_fixnum (digits[i]);
    }
  start_control_vector (it, n, face_id);
}

// Whether the box run of the current face ends with this element.
[[gnu::noinline]] static void
compute_end_of_box_run (display_iterator *it)
{
  if (!it->face_box_p || it->s)
    return;
  if (STRINGP (it->string) && it->sp > 0)
    {
      int under = DEFAULT_FACE_ID;
      for (int i = it->sp - 1; i >= 0; --i)
        if (NILP (it->stack[i].string))
          {
            under = it->stack[i].face_id;
            break;
          }
      if (!face_has_box_p (it->f, under))
        it->end_of_box_run_p
          = !face_has_box_p (it->f, face_before_or_after_it_pos (it, false));
      return;
    }
  if (it->method != GET_FROM_DISPLAY_VECTOR)
    {
      int next = face_before_or_after_it_pos (it, false);
      it->end_of_box_run_p = next != it->face_id && !face_has_box_p (it->f, next);
    }
}

// On a graphical frame a character shows in the font its face's fontset
// gives it, with the face made for that font; an automatic composition
// in the font it was shaped with.  Under a face that is gone, the
// character is an empty box.
[[gnu::noinline]] static void
take_face_for_font (display_iterator *it)
{
  face *fc = FACE_FROM_ID_OR_NULL (it->f, it->face_id);
  if (!fc)
    {
      it->what = IT_GLYPHLESS;
      it->glyphless_method = GLYPHLESS_DISPLAY_EMPTY_BOX;
      return;
    }
  if (it->what == IT_COMPOSITION && it->cmp_it.trigger_char >= 0)
    {
      lisp_value gstring = composition_gstring_from_id (it->cmp_it.id);
      if (VECTORP (gstring))
        {
          lisp_value font = AREF (AREF (gstring, LGSTRING_HEADER), 0);
          if (FONT_OBJECT_P (font))
            it->face_id = face_for_font (it->f, font, fc);
        }
      return;
    }
  int c = it->char_to_display;
  if (it->what == IT_COMPOSITION)
    {
      // A static composition: its first glyph that is not a TAB.
      const composition *cmp = composition_table[it->cmp_it.id];
      c = cmp->glyph_len > 0 ? '\t' : ' ';
      for (int i = 0; i < cmp->glyph_len; i++)
        if (composition_glyph (cmp, i) != '\t')
          {
            c = composition_glyph (cmp, i);
            break;
          }
    }
  ptrdiff_t pos = STRINGP (it->string) ? IT_STRING_CHARPOS (*it)
                  : it->s                ? -1
                                         : IT_CHARPOS (*it);
  it->face_id = face_for_char (it->f, fc, c, pos, it->string);
}

bool
get_next_display_element (display_iterator *it)
{
  bool success_p;
  for (;;)
    {
      success_p = fetch (it);
      if (!success_p || it->what != IT_CHARACTER)
        break;
      if (it->bidi_p && it->bidi_it.resolved_type == STRONG_R && !inhibit_bidi_mirroring)
        it->c = bidi_mirror_char (it->c);
      if (it->method == GET_FROM_DISPLAY_VECTOR)
        {
          // Display vectors show their glyphs as they are.
          it->char_to_display = it->c;
          break;
        }
      int c = it->c;
      if (!it->multibyte_p && c >= 0x80)
        {
          int decoded = -1;
          if (unibyte_display_via_language_environment)
            decoded = decode_char (CHARSET_FROM_ID (charset_unibyte), unsigned (c));
          c = decoded >= 0 ? decoded : BYTE8_TO_CHAR (c);
        }
      if (!NILP (it->dp))
        {
          lisp_value dv = disp_char_vector (it->dp, c);
          if (VECTORP (dv))
            {
              if (ASIZE (dv) > 0)
                {
                  it->dpvec = { dv, int (ASIZE (dv)) };
                  it->dpvec_char_len = it->len;
                  it->current.dpvec_index = 0;
                  it->dpvec_face_id = -1;
                  it->saved_face_id = it->face_id;
                  it->method = GET_FROM_DISPLAY_VECTOR;
                  it->ellipsis_p = false;
                }
              else
                set_iterator_to_next (it, false);
              continue;
            }
        }
      if (glyphless_entry_p (c) && !NILP (lookup_glyphless_char_display (c, it)))
        {
          if (it->what == IT_GLYPHLESS)
            {
              it->char_to_display = c;
              break;
            }
          set_iterator_to_next (it, false);
          continue;
        }
      int nonascii_space, nonascii_hyphen;
      if (needs_special_form (it, c, &nonascii_space, &nonascii_hyphen))
        {
          setup_special_form (it, c, nonascii_space, nonascii_hyphen);
          continue;
        }
      it->char_to_display = c;
      break;
    }

  if (success_p && it->multibyte_p && FRAME_WINDOW_P (it->f)
      && (it->what == IT_CHARACTER || it->what == IT_COMPOSITION))
    take_face_for_font (it);

  if (success_p && it->face_box_p)
    compute_end_of_box_run (it);

  // What is saved below the end of a string or an image is shown next.
  if (!success_p && it->sp > 0)
    {
      set_iterator_to_next (it, false);
      success_p = get_next_display_element (it);
    }
  return success_p;
}

bool
in_display_vector_p (const display_iterator *it)
{
  return it->method == GET_FROM_DISPLAY_VECTOR && it->current.dpvec_index > 0
         && it->current.dpvec_index < it->dpvec.len;
}

// The face of glyph code GC of a display vector over the saved face.
static int
dpvec_glyph_face (display_iterator *it, lisp_value gc)
{
  if (it->dpvec_face_id >= 0)
    return it->dpvec_face_id;
  int lface = glyph_code_valid_p (gc) ? glyph_code_face (gc) : 0;
  return lface > 0 ? merge_faces (it->w, Qt, lface, it->saved_face_id) : it->saved_face_id;
}

static bool
next_element_from_display_vector (display_iterator *it)
{
  int index = it->current.dpvec_index;
  it->face_id = it->saved_face_id;
  lisp_value gc = index < it->dpvec.len ? dpvec_glyph (it, index) : Qnil;
  if (it->dpvec.len > 0 && glyph_code_valid_p (gc))
    {
      it->c = glyph_code_char (gc);
      it->len = display_char_bytes (it->c);
      int prev_face = it->face_id;
      it->face_id = dpvec_glyph_face (it, gc);
      bool has_box = face_has_box_p (it->f, it->face_id);
      bool prev_box = FACE_FROM_ID_OR_NULL (it->f, prev_face)
                      && face_has_box_p (it->f, prev_face);
      it->start_of_box_run_p = has_box && !prev_box;
      int next_face = index + 1 < it->dpvec.len ? dpvec_glyph_face (it, dpvec_glyph (it, index + 1))
                                                : it->saved_face_id;
      it->end_of_box_run_p = has_box && !face_has_box_p (it->f, next_face);
      it->face_box_p = has_box;
    }
  else
    {
      // An invalid glyph code shows a space.
      it->c = ' ';
      it->len = 1;
    }
  it->what = IT_CHARACTER;
  return true;
}

// ---- Buffer text ----

// Whether bidi reordering is at the paragraph's base level.
static inline bool
bidi_at_base_level (const display_iterator *it)
{
  return it->bidi_it.level == it->bidi_it.level_stack[0].level;
}

// Runs the handlers at the stop the iterator reached at POS.  Inside a
// reordered run the stop may lie behind in visual order: the handlers are
// then replayed from the last stop at the base level.
static void
run_stop (display_iterator *it, ptrdiff_t pos)
{
  if (it->bidi_p && !bidi_at_base_level (it) && pos != it->stop_charpos)
    {
      handle_stop_backwards (it, it->stop_charpos);
      return;
    }
  if (it->bidi_p)
    {
      it->prev_stop = it->stop_charpos;
      if (bidi_at_base_level (it))
        it->base_level_stop = it->stop_charpos;
    }
  handle_stop (it);
}

// Inside a reordered run, at a position before the last stop: run the
// handlers of the last stop before it at the base level again.  Out of
// line: the element fetch is the innermost loop of every layout.
[[gnu::noinline]] static void
replay_stop_behind (display_iterator *it)
{
  if (it->base_level_stop <= 0 || IT_CHARPOS (*it) < it->base_level_stop)
    {
      // Find the last stop before the position by scanning backwards
      // a window at a time, with reordering off.
      display_pos save_current = it->current;
      text_pos save_position = it->position;
      ptrdiff_t save_stop = it->stop_charpos, save_end = it->end_charpos;
      ptrdiff_t charpos = IT_CHARPOS (*it), found = BEGV ();
      it->base_level_stop = BEGV ();
      it->bidi_p = false;
      ptrdiff_t scan_start = charpos;
      for (;;)
        {
          ptrdiff_t from = std::max<ptrdiff_t> (scan_start - 1000, BEGV ());
          ptrdiff_t to = std::min (scan_start + 1, ZV ());
          reseat_1 (it, { from, CHAR_TO_BYTE (from) }, false);
          compute_stop_pos (it);
          if (it->stop_charpos < to || from == BEGV ())
            {
              found = it->stop_charpos <= charpos ? it->stop_charpos : BEGV ();
              break;
            }
          scan_start = from;
        }
      it->bidi_p = true;
      it->current = save_current;
      it->position = save_position;
      it->stop_charpos = save_stop;
      it->end_charpos = save_end;
      it->prev_stop = found;
      handle_stop_backwards (it, it->prev_stop);
    }
  else
    handle_stop_backwards (it, it->base_level_stop);
}

static bool
next_element_from_buffer (display_iterator *it)
{
  if (it->bidi_p && it->bidi_it.at_first_element)
    {
      get_visually_first_element (it);
      it->position = it->current.pos;
    }

  if (IT_CHARPOS (*it) >= it->stop_charpos)
    {
      if (IT_CHARPOS (*it) >= it->end_charpos)
        {
          if (!it->overlay_strings_at_end_processed_p)
            {
              it->overlay_strings_at_end_processed_p = true;
              if (get_overlay_strings (it, 0))
                return fetch (it);
            }
          it->what = IT_EOB;
          it->position = it->current.pos;
          return false;
        }
      run_stop (it, IT_CHARPOS (*it));
      it->ignore_overlay_strings_at_pos_p = false;
      return fetch (it);
    }

  if (it->bidi_p && IT_CHARPOS (*it) < it->prev_stop && !bidi_at_base_level (it))
    {
      replay_stop_behind (it);
      it->ignore_overlay_strings_at_pos_p = false;
      return fetch (it);
    }

  it->ignore_overlay_strings_at_pos_p = false;
  if (it->cmp_it.id >= 0
      || (it->cmp_it.stop_position == IT_CHARPOS (*it) && composition_starts_at_stop_p (it)))
    {
      if (next_element_from_composition (it))
        return true;
    }

  it->c = buffer_char_and_length (IT_BYTEPOS (*it), it->multibyte_p, &it->len);
  it->what = IT_CHARACTER;
  it->object = it->w->buffer;
  it->position = it->current.pos;

  if ((it->c == '\n' && it->selective > 0 && IT_CHARPOS (*it) + 1 < ZV ()
       && indented_beyond_p (IT_CHARPOS (*it) + 1, IT_BYTEPOS (*it) + 1, it->selective))
      || (it->c == '\r' && it->selective < 0))
    {
      bool ok = next_element_from_ellipsis (it);
      it->dpvec_char_len = -1;
      return ok;
    }
  return true;
}

bool
composition_starts_at_stop_p (display_iterator *it)
{
  eassert (it->method == GET_FROM_BUFFER && it->cmp_it.stop_position == IT_CHARPOS (*it));
  return composition_reseat_it (&it->cmp_it, IT_CHARPOS (*it), IT_BYTEPOS (*it),
                                it->bidi_p && it->bidi_it.scan_direction < 0 ? -1
                                                                             : it->end_charpos,
                                it->w, it->bidi_p ? it->bidi_it.level : -1, it->face_id, Qnil);
}

static bool
next_element_from_ellipsis (display_iterator *it)
{
  if (it->selective_display_ellipsis_p)
    setup_for_ellipsis (it, it->len);
  else
    {
      it->saved_face_id = it->face_id;
      it->method = GET_FROM_BUFFER;
      it->object = it->w->buffer;
      reseat_at_next_visible_line_start (it, true);
      it->face_before_selective_p = true;
    }
  return fetch (it);
}

static bool
next_element_from_composition (display_iterator *it)
{
  bool on_string = STRINGP (it->string);
  text_pos pos = on_string ? it->current.string_pos : it->current.pos;
  it->what = IT_COMPOSITION;
  it->c = composition_update_it (&it->cmp_it, pos.charpos, pos.bytepos, it->string);
  it->len = it->cmp_it.cluster_bytes;
  if (it->c < 0)
    {
      // Nothing was produced for this text: pass over it.
      step_over_composition (it);
      return false;
    }
  it->position = pos;
  it->object = on_string ? it->string : it->w->buffer;
  return true;
}

// ---- Strings ----

static bool
next_element_from_string (display_iterator *it)
{
  if (it->bidi_p && it->bidi_it.at_first_element)
    {
      get_visually_first_element (it);
      it->position = it->current.string_pos;
    }
  ptrdiff_t pos = IT_STRING_CHARPOS (*it);
  if (pos < it->end_charpos)
    {
      if (pos >= it->stop_charpos)
        {
          run_stop (it, pos);
          return fetch (it);
        }
      if (it->bidi_p && pos < it->prev_stop && !bidi_at_base_level (it))
        {
          if (it->base_level_stop <= 0 || pos < it->base_level_stop)
            it->base_level_stop = 0;
          handle_stop_backwards (it, it->base_level_stop);
          return fetch (it);
        }
    }

  if (it->current.overlay_string_index < 0)
    {
      if (pos >= it->end_charpos)
        {
          it->what = IT_EOB;
          return false;
        }
      if (pos >= it->string_nchars)
        {
          // Padding to the field width.
          it->what = IT_CHARACTER;
          it->c = ' ';
          it->len = 1;
          it->object = it->string;
          it->position = { -1, -1 };
          return true;
        }
    }
  else if (pos >= SCHARS (it->string))
    {
      it->what = IT_EOB;
      return false;
    }

  ptrdiff_t limit = it->current.overlay_string_index < 0 ? it->string_nchars
                                                          : SCHARS (it->string);
  if (it->cmp_it.id >= 0
      || (it->cmp_it.stop_position == pos
          && composition_reseat_it (&it->cmp_it, pos, IT_STRING_BYTEPOS (*it),
                                    it->bidi_p && it->bidi_it.scan_direction < 0 ? -1 : limit,
                                    it->w, it->bidi_p ? it->bidi_it.level : -1,
                                    it->face_id, it->string)))
    {
      if (next_element_from_composition (it))
        return true;
    }

  const unsigned char *s = SDATA (it->string) + IT_STRING_BYTEPOS (*it);
  if (STRING_MULTIBYTE (it->string))
    {
      it->c = string_char (s, &it->len);
      if (it->c > MAX_CHAR)
        it->c = '?';
    }
  else
    {
      it->c = *s;
      it->len = 1;
    }
  it->what = IT_CHARACTER;
  it->object = it->string;
  it->position = it->current.string_pos;
  return true;
}

static bool
next_element_from_c_string (display_iterator *it)
{
  it->what = IT_CHARACTER;
  it->position = { 0, 0 };
  it->object = make_fixnum (0);
  if (it->bidi_p && it->bidi_it.at_first_element)
    get_visually_first_element (it);
  if (IT_CHARPOS (*it) >= it->end_charpos)
    {
      it->what = IT_EOB;
      return false;
    }
  if (IT_CHARPOS (*it) < it->string_nchars)
    {
      const unsigned char *p = it->s + IT_BYTEPOS (*it);
      if (it->multibyte_p)
        {
          it->c = string_char (p, &it->len);
          if (it->c > MAX_CHAR)
            it->c = '?';
        }
      else
        {
          it->c = *p;
          it->len = 1;
        }
    }
  else
    {
      it->c = ' ';
      it->len = 1;
      it->position = { -1, -1 };
    }
  return true;
}

static bool
next_element_from_image (display_iterator *it)
{
  it->what = IT_IMAGE;
  return true;
}

static bool
next_element_from_stretch (display_iterator *it)
{
  it->what = IT_STRETCH;
  return true;
}

static bool
next_element_from_xwidget (display_iterator *it)
{
  it->what = IT_XWIDGET;
  return true;
}

// ---- Visual order ----

void
get_visually_first_element (display_iterator *it)
{
  bool string_p = STRINGP (it->string) || it->s;
  ptrdiff_t eob = string_p ? it->bidi_it.text_source.char_length : ZV ();
  // On a long-line buffer the scan back to the line start stays within
  // the medium region.
  ptrdiff_t bob = string_p ? 0 : BEGV ();
  if (!string_p && it->medium_narrowing_begv && IT_CHARPOS (*it) >= it->medium_narrowing_begv)
    bob = std::max (it->medium_narrowing_begv, BEGV ());

  if (STRINGP (it->string))
    {
      it->bidi_it.charpos = IT_STRING_CHARPOS (*it);
      it->bidi_it.bytepos = IT_STRING_BYTEPOS (*it);
    }
  else
    {
      it->bidi_it.charpos = IT_CHARPOS (*it);
      it->bidi_it.bytepos = IT_BYTEPOS (*it);
    }

  if (it->bidi_it.charpos >= eob)
    it->bidi_it.at_first_element = false;
  else if (it->bidi_it.charpos == bob
           || (!string_p
               && (FETCH_BYTE (it->bidi_it.bytepos - 1) == '\n'
                   || FETCH_BYTE (it->bidi_it.bytepos) == '\n')))
    {
      bidi_paragraph_init (it->paragraph_embedding, &it->bidi_it, true);
      bidi_move_to_visually_next (&it->bidi_it);
    }
  else
    {
      ptrdiff_t orig_bytepos = it->bidi_it.bytepos;
      if (string_p)
        it->bidi_it.charpos = it->bidi_it.bytepos = 0;
      else
        {
          ptrdiff_t bytepos;
          it->bidi_it.charpos = find_newline_no_quit (IT_CHARPOS (*it), IT_BYTEPOS (*it), -1,
                                                      &bytepos);
          if (it->bidi_it.charpos < bob)
            {
              it->bidi_it.charpos = bob;
              bytepos = CHAR_TO_BYTE (bob);
            }
          it->bidi_it.bytepos = bytepos;
        }
      bidi_paragraph_init (it->paragraph_embedding, &it->bidi_it, true);
      do
        bidi_move_to_visually_next (&it->bidi_it);
      while (it->bidi_it.bytepos != orig_bytepos && it->bidi_it.charpos < eob);
    }

  if (STRINGP (it->string))
    it->current.string_pos = { it->bidi_it.charpos, it->bidi_it.bytepos };
  else
    it->current.pos = { it->bidi_it.charpos, it->bidi_it.bytepos };
  if (it->s)
    return;
  ptrdiff_t stop;
  if (it->bidi_it.scan_direction < 0)
    stop = STRINGP (it->string) ? -1 : bidi_level_start (it->bidi_it.level) - 1;
  else if (STRINGP (it->string))
    stop = std::min<ptrdiff_t> (SCHARS (it->string), it->end_charpos);
  else
    stop = it->end_charpos;
  composition_compute_stop_pos (&it->cmp_it, it->bidi_it.charpos, it->bidi_it.bytepos, stop, it->string, true);
}

// ---- Advancing ----

// Where the composition stop search from the current position may go: the
// start of the current level run minus 1 when scanning backwards (-1 on a
// string), else the end of the text.
static ptrdiff_t
composition_stop_limit (display_iterator *it)
{
  if (it->bidi_p && it->bidi_it.scan_direction < 0)
    return STRINGP (it->string) ? -1 : bidi_level_start (it->bidi_it.level) - 1;
  if (STRINGP (it->string))
    return std::min<ptrdiff_t> (SCHARS (it->string), it->end_charpos);
  return it->end_charpos;
}


// Step the bidi iterator once in visual order, starting a paragraph
// when one is due, and recompute the composition stop when the scan
// direction turned.
static inline void
bidi_step (display_iterator *it, ptrdiff_t end)
{
  int prev_scan_dir = it->bidi_it.scan_direction;
  if (it->bidi_it.paragraph_pending && it->bidi_it.charpos < end)
    bidi_paragraph_init (it->paragraph_embedding, &it->bidi_it, false);
  bidi_move_to_visually_next (&it->bidi_it);
  if (prev_scan_dir != it->bidi_it.scan_direction)
    {
      ptrdiff_t stop = it->bidi_it.scan_direction < 0
                         ? (STRINGP (it->string) ? -1 : bidi_level_start (it->bidi_it.level) - 1)
                         : it->end_charpos;
      composition_compute_stop_pos (&it->cmp_it, it->bidi_it.charpos, it->bidi_it.bytepos, stop,
                                    it->string, true);
    }
}

// Move past the current cluster of the composition in progress: on to
// its next cluster, or past the composition to the next stop.
static void
step_over_composition (display_iterator *it)
{
  bool on_string = STRINGP (it->string);
  text_pos *cur = on_string ? &it->current.string_pos : &it->current.pos;
  composition_iterator *cmp = &it->cmp_it;
  if (!it->bidi_p)
    {
      cur->charpos += cmp->cluster_chars;
      cur->bytepos += cmp->cluster_bytes;
    }
  else
    {
      ptrdiff_t end = on_string ? it->bidi_it.text_source.char_length : ZV ();
      for (int i = 0; i < cmp->cluster_chars; i++)
        bidi_step (it, end);
      *cur = { it->bidi_it.charpos, it->bidi_it.bytepos };
    }
  if ((!it->bidi_p || !cmp->backwards) && cmp->end_glyph < cmp->glyph_count)
    cmp->first_glyph = cmp->end_glyph;
  else if (it->bidi_p && cmp->backwards && cmp->first_glyph > 0)
    cmp->end_glyph = cmp->first_glyph;
  else
    composition_compute_stop_pos (cmp, cur->charpos, cur->bytepos, composition_stop_limit (it),
                                  it->string, true);
}

// A `min-width' run open at the end of the string IT shows ends there.
static void
end_min_width_run (display_iterator *it)
{
  if (!NILP (it->min_width_property))
    display_min_width (it, IT_STRING_CHARPOS (*it), it->string, Qnil);
  it->min_width_property = Qnil;
}

// At the end of a string shown over other text: go on to the next
// overlay string, or back to what the string was pushed over, as often as
// strings end together.
static void
end_of_string_check (display_iterator *it)
{
  while (it->method == GET_FROM_STRING && STRINGP (it->string))
    {
      if (it->current.overlay_string_index >= 0)
        {
          if (IT_STRING_CHARPOS (*it) >= SCHARS (it->string))
            {
              end_min_width_run (it);
              it->ellipsis_p = false;
              next_overlay_string (it);
              if (it->ellipsis_p)
                setup_for_ellipsis (it, 0);
            }
          return;
        }
      if (IT_STRING_CHARPOS (*it) != SCHARS (it->string) || it->sp == 0)
        return;
      end_min_width_run (it);
      pop_it (it);
    }
}

void
set_iterator_to_next (display_iterator *it, bool reseat_p)
{
  if (max_redisplay_ticks > 0)
    update_redisplay_ticks (1, it->w);

  switch (it->method)
    {
    case GET_FROM_BUFFER:
      if (reseat_p && it->what == IT_CHARACTER
          && (it->c == '\n' || (it->c == '\r' && it->selective)))
        {
          reseat_at_next_visible_line_start (it, false);
          break;
        }
      if (it->cmp_it.id < 0)
        {
          if (!it->bidi_p)
            {
              it->current.pos.bytepos += it->len;
              it->current.pos.charpos += 1;
            }
          else
            {
              bidi_step (it, ZV ());
              it->current.pos = { it->bidi_it.charpos, it->bidi_it.bytepos };
            }
        }
      else
        step_over_composition (it);
      break;

    case GET_FROM_DISPLAY_VECTOR:
      ++it->current.dpvec_index;
      it->face_id = it->saved_face_id;
      if (it->current.dpvec_index >= it->dpvec.len)
        {
          bool was_ellipsis = it->ellipsis_p;
          resume_underlying_source (it);
          it->dpvec = { Qnil, 0 };
          it->current.dpvec_index = -1;
          if (it->dpvec_char_len < 0)
            reseat_at_next_visible_line_start (it, true);
          else if (it->dpvec_char_len > 0)
            {
              it->len = it->dpvec_char_len;
              // The replaced character is passed as one character: not a
              // newline, which would move to the next line.
              int save_what = it->what;
              it->what = IT_CHARACTER;
              int save_c = it->c;
              it->c = 0;
              set_iterator_to_next (it, reseat_p);
              it->what = save_what;
              it->c = save_c;
            }
          if (was_ellipsis)
            it->stop_charpos = STRINGP (it->string) ? IT_STRING_CHARPOS (*it) : IT_CHARPOS (*it);
        }
      break;

    case GET_FROM_STRING:
      {
        ptrdiff_t end = it->current.overlay_string_index >= 0 ? SCHARS (it->string)
                                                               : it->end_charpos;
        if (IT_STRING_CHARPOS (*it) < end)
          {
            if (it->cmp_it.id >= 0)
              step_over_composition (it);
            else if (!it->bidi_p || IT_STRING_CHARPOS (*it) >= it->bidi_it.text_source.char_length)
              {
                it->current.string_pos.bytepos += it->len;
                it->current.string_pos.charpos += 1;
              }
            else
              {
                bidi_step (it, it->bidi_it.text_source.char_length);
                it->current.string_pos = { it->bidi_it.charpos, it->bidi_it.bytepos };
              }
          }
        end_of_string_check (it);
      }
      break;

    case GET_FROM_C_STRING:
      if (!it->bidi_p || IT_CHARPOS (*it) >= it->bidi_it.text_source.char_length)
        {
          it->current.pos.bytepos += it->len;
          it->current.pos.charpos += 1;
        }
      else
        {
          bidi_step (it, it->bidi_it.text_source.char_length);
          it->current.pos = { it->bidi_it.charpos, it->bidi_it.bytepos };
        }
      break;

    case GET_FROM_IMAGE:
    case GET_FROM_STRETCH:
    case GET_FROM_XWIDGET:
      pop_it (it);
      end_of_string_check (it);
      break;

    default:
      tolva_abort ();
    }
}
