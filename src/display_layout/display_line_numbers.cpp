// Line numbers at the start of screen lines, `line-prefix' and
// `wrap-prefix', and where word wrap may break a line.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include "buffers/buffer.h"
#include "buffers/overlay.h"
#include "characters/category.h"
#include "display_layout/display_iter_move.h"
#include "display_layout/display_line.h"
#include "display_layout/tty_glyphs.h"
#include "faces_fonts/face.h"
#include "frames_windows/window.h"
#include "redisplay_output/xdisp_mode.h"

namespace
{

// The row the line number is laid out on before it is copied.
constexpr int lnum_scratch_size = 64;
// One static row serves each call of maybe_produce_line_number, which overwrites it from the
// start. What must outlast the call is copied into the iterator's own row before it returns.
glyph lnum_scratch_glyphs[lnum_scratch_size];

// NUMBER right-aligned in WIDTH characters (more when it needs more).
std::string
pint2str (int width, ptrdiff_t number)
{
  // The digits are made first and padded afterwards, so a long number runs past WIDTH instead of
  // being cut: with WIDTH 4, 42 gets two leading spaces and 12345 stays as it is. Zero and
  // negative numbers come out as 0.
  char digits[32];
  if (number <= 0)
    snprintf (digits, sizeof digits, "0");
  else
    snprintf (digits, sizeof digits, "%td", number);
  std::string s (digits);
  if (int (s.size ()) < width)
    s.insert (0, size_t (width) - s.size (), ' ');
  return s;
}

bool
whitespace_element_p (display_iterator *it)
{
  if (it->what == IT_CHARACTER)
    return it->c == ' ' || it->c == '\t';
  // For an element that is not a character, look at the byte at the iterator's position in
  // whatever it walks. At the end of a Lisp string or of the accessible text there is no byte, and
  // -1 matches neither blank.
  int b = -1;
  if (STRINGP (it->string))
    {
      if (IT_STRING_BYTEPOS (*it) < SBYTES (it->string))
        b = SREF (it->string, IT_STRING_BYTEPOS (*it));
    }
  else if (it->s)
    b = it->s[IT_BYTEPOS (*it)];
  else if (IT_BYTEPOS (*it) < ZV_BYTE ())
    b = FETCH_BYTE (IT_BYTEPOS (*it));
  return b == ' ' || b == '\t';
}

// The character the category tests look at.
int
wrap_test_char (display_iterator *it)
{
  if (it->what == IT_CHARACTER)
    return it->c;
  if (STRINGP (it->string))
    return IT_STRING_BYTEPOS (*it) < SBYTES (it->string) ? SREF (it->string, IT_STRING_BYTEPOS (*it))
                                                         : 0;
  if (it->s)
    return it->s[IT_BYTEPOS (*it)];
  return IT_BYTEPOS (*it) < ZV_BYTE () ? FETCH_BYTE (IT_BYTEPOS (*it)) : 0;
}

bool
reversed_row_p (display_iterator *it)
{
  return it->glyph_row && it->glyph_row->reversed;
}

} // namespace

// Whether a screen line may begin with the element at IT. A blank may not, so blanks stay on the
// line they end. Other elements may, unless word_wrap_by_category is on and the character's
// category forbids it; with no character to test (0) the answer is yes.
bool
char_can_wrap_before (display_iterator *it)
{
  if (whitespace_element_p (it))
    return false;
  if (!word_wrap_by_category)
    return true;
  int c = wrap_test_char (it);
  if (c == 0)
    return true;
  // In a reversed row the start and end of a line change sides, so the two forbidding categories
  // trade places. char_can_wrap_after makes the opposite choice; change both together.
  int begin = reversed_row_p (it) ? '<' : '>';
  return !char_has_category (c, begin);
}

// Whether a break may follow the element at IT. A blank allows it. Another character needs
// word_wrap_by_category, the category '|', and must not be barred from ending a line.
bool
char_can_wrap_after (display_iterator *it)
{
  if (whitespace_element_p (it))
    return true;
  if (!word_wrap_by_category)
    return false;
  int c = wrap_test_char (it);
  if (c == 0)
    return false;
  int end = reversed_row_p (it) ? '>' : '<';
  return char_has_category (c, '|') && !char_has_category (c, end);
}

// Counts through a temporarily widened buffer when numbers are to ignore narrowing. The positions
// are absolute, so they mean the same before and after widening, and the unwind entry puts the
// narrowing back even if the count signals.
ptrdiff_t
display_count_lines_logically (ptrdiff_t start_byte, ptrdiff_t limit_byte, ptrdiff_t count,
                               ptrdiff_t *byte_pos_ptr)
{
  if (!display_line_numbers_widen || (BEGV () == BEG && ZV () == Z ()))
    return display_count_lines (start_byte, limit_byte, count, byte_pos_ptr);
  specpdl_ref pdl = SPECPDL_INDEX ();
  record_unwind_protect (save_restriction_restore, save_restriction_save ());
  labeled_restrictions_remove_in_current_buffer ();
  Fwiden ();
  ptrdiff_t n = display_count_lines (start_byte, limit_byte, count, byte_pos_ptr);
  unbind_to (pdl, Qnil);
  return n;
}

bool
should_produce_line_number (display_iterator *it)
{
  if (NILP (Vdisplay_line_numbers) || it->w->mini || it->f->tooltip)
    return false;
  // The property is looked up at the iterator's position and for its window, so an overlay can
  // turn numbers off for part of the text or for one window.
  lisp_value disabled = Fget_char_property (make_fixnum (IT_CHARPOS (*it)),
                                            Qdisplay_line_numbers_disable, it->window);
  if (!NILP (disabled))
    return false;
  if (IT_CHARPOS (*it) >= ZV () && disable_line_numbers_overlay_at_eob ())
    return false;
  return true;
}

// Works out the zero-based number of the line at IT, chooses its face, lays the text out on the
// scratch row and then copies the glyphs into IT's row, if it has one. The iterator remembers the
// last number and its byte position (lnum, lnum_bytepos), so that later calls count only the
// newlines since then. The field width and point's line are kept there too.
void
maybe_produce_line_number (display_iterator *it)
{
  // The scratch iterators below may disturb the bidi cache that IT relies on. Both ways out of
  // this function must unshelve it.
  void *cache = bidi_shelve_cache ();
  struct window *w = it->w;
  bool relative = EQ (Vdisplay_line_numbers, Qrelative);
  bool visual = EQ (Vdisplay_line_numbers, Qvisual);
  bool wide = display_line_numbers_offset != 0 && !display_line_numbers_widen && !relative
                && !visual
              ? true
              : display_line_numbers_widen;
  ptrdiff_t start_from = wide ? 1 : BEGV ();
  ptrdiff_t start_byte = wide ? 1 : BEGV_BYTE ();
  ptrdiff_t z_byte = wide ? Z_BYTE () : ZV_BYTE ();
  ptrdiff_t this_line;
  bool first_time = false;
  ptrdiff_t last_line = it->lnum;

  if (visual)
    {
      if (it->lnum_bytepos > 0)
        this_line = it->lnum + 1;
      else
        {
          // Screen lines from point: move a scratch iterator between them.
          ptrdiff_t from = std::min (IT_CHARPOS (*it), PT ());
          ptrdiff_t to = std::max (IT_CHARPOS (*it), PT ());
          display_iterator tem;
          specpdl_ref pdl = SPECPDL_INDEX ();
          // Bound away from `visual' while the scratch iterator moves, so that a line number
          // wanted on the way does not come back into this branch.
          specbind (Qdisplay_line_numbers, Qrelative);
          start_display (&tem, w, text_pos{ from, CHAR_TO_BYTE (from) });
          move_it_to (&tem, to, -1, tem.last_visible_y + 110 * std::max (it->f->line_height, 1),
                      -1, MOVE_TARGET_POS | MOVE_TARGET_Y);
          unbind_to (pdl, Qnil);
          this_line = IT_CHARPOS (*it) <= PT () ? -tem.vpos : tem.vpos;
        }
    }
  else
    {
      ptrdiff_t beg_byte = start_byte;
      if (it->lnum_bytepos <= 0)
        {
          first_time = true;
          last_line = 0;
          // The window may already know the number of an earlier line; counting from there spares
          // a scan from the start. Since lnum is zero-based, a base line numbered 120 starts the
          // count at 119. The cached number is not used when counting ignores an active narrowing
          // or when the narrowing has changed.
          if (w->base_line_number > 0 && w->base_line_pos > 0 && w->base_line_pos <= IT_CHARPOS (*it)
              && !(wide && (BEGV () != BEG || ZV () != Z ()))
              && !current_buffer->clip_changed)
            {
              beg_byte = CHAR_TO_BYTE (w->base_line_pos);
              last_line = w->base_line_number - 1;
            }
        }
      else
        beg_byte = it->lnum_bytepos;
      if (beg_byte < start_byte || beg_byte > z_byte)
        {
          beg_byte = start_byte;
          last_line = 0;
        }
      ptrdiff_t ignored;
      // The character position serves as the line count limit. Fewer newlines than that can
      // precede it, so the byte limit is what ends the count.
      this_line = last_line + display_count_lines_logically (beg_byte, IT_BYTEPOS (*it),
                                                             IT_CHARPOS (*it), &ignored);
      (void) start_from;
    }
  if (this_line != it->lnum || it->lnum_bytepos <= 0)
    {
      it->lnum = this_line;
      it->lnum_bytepos = IT_BYTEPOS (*it);
    }

  int lnum_face_id = merge_faces (w, Qline_number, 0, DEFAULT_FACE_ID);
  int current_lnum_face_id = merge_faces (w, Qline_number_current_line, 0, DEFAULT_FACE_ID);

  if (it->pt_lnum == 0 && (relative || visual || lnum_face_id != current_lnum_face_id))
    {
      ptrdiff_t ignored;
      if (PT () > IT_CHARPOS (*it) && !visual)
        it->pt_lnum = int (this_line + display_count_lines_logically (it->lnum_bytepos, PT_BYTE (),
                                                                      PT (), &ignored));
      else
        it->pt_lnum = int (display_count_lines_logically (start_byte, PT_BYTE (), PT (), &ignored));
    }

  glyph_matrix *m = w->desired_matrix;
  int rows = m ? m->nrows : 1;
  if (it->lnum_width == 0)
    {
      int given = FIXNUMP (Vdisplay_line_numbers_width) && XFIXNUM (Vdisplay_line_numbers_width) >= 0
                    ? int (std::min<int64_t> (XFIXNUM (Vdisplay_line_numbers_width), INT_MAX))
                    : 0;
      ptrdiff_t max_lnum;
      if (NILP (Vdisplay_line_numbers_current_absolute) && (relative || visual))
        max_lnum = rows - 2;
      else if (visual)
        max_lnum = it->pt_lnum + rows - 1;
      else
        max_lnum = this_line + rows - 1 - it->vpos;
      // The logarithm needs a positive argument; a matrix of one or two rows would otherwise give
      // zero or less here.
      max_lnum = std::max<ptrdiff_t> (max_lnum, 1);
      int digits = int (std::log10 (double (max_lnum))) + 1;
      // A field wider than the text area could never be shown.
      int columns = (it->last_visible_x - it->first_visible_x) / std::max (it->f->column_width, 1);
      it->lnum_width = std::min (std::max (given, digits), std::max (columns, 1));
    }

  ptrdiff_t offset = relative ? it->pt_lnum : visual ? 0 : -1 - display_line_numbers_offset;
  ptrdiff_t number = this_line - offset;
  if (number < 0)
    number = -number;
  if ((relative || visual) && number == 0 && !NILP (Vdisplay_line_numbers_current_absolute))
    number = it->pt_lnum + 1;

  // One blank column goes before the widest number and one after it: width 3 and number 42 give
  // two spaces, 42 and a space, five characters in all.
  std::string text = pint2str (it->lnum_width + 1, number) + " ";

  bool beyond_zv = IT_CHARPOS (*it) > ZV () || (IT_CHARPOS (*it) == ZV () && ZV () > BEGV ()
                                                 && FETCH_BYTE (ZV_BYTE () - 1) == '\n');
  int face_id = lnum_face_id;
  bool current = visual ? this_line == 0 : this_line == it->pt_lnum;
  if (lnum_face_id != current_lnum_face_id && current && IT_CHARPOS (*it) < ZV ())
    face_id = current_lnum_face_id;
  else if (!beyond_zv)
    {
      if (display_line_numbers_major_tick > 0 && number % display_line_numbers_major_tick == 0)
        face_id = merge_faces (w, Qline_number_major_tick, 0, DEFAULT_FACE_ID);
      else if (display_line_numbers_minor_tick > 0 && number % display_line_numbers_minor_tick == 0)
        face_id = merge_faces (w, Qline_number_minor_tick, 0, DEFAULT_FACE_ID);
    }
  if (face_id < 0)
    face_id = DEFAULT_FACE_ID;

  // A blank field of the same width keeps the text aligned on continuation lines, past the end of
  // the text, and where no newline was met since the number was last produced.
  bool blank = beyond_zv
               || (!visual && (it->continuation_lines_width > 0
                               || (this_line == last_line && !first_time)));

  // Lay the text out on a row of its own.
  glyph_row scratch{};
  scratch.area_start[LEFT_MARGIN_AREA] = scratch.area_start[TEXT_AREA] = lnum_scratch_glyphs;
  scratch.area_start[RIGHT_MARGIN_AREA] = scratch.area_start[LAST_AREA]
    = lnum_scratch_glyphs + lnum_scratch_size;
  display_iterator tem = *it;
  tem.glyph_row = &scratch;
  tem.area = TEXT_AREA;
  tem.current_x = 0;
  tem.bidi_p = false;
  tem.avoid_cursor_p = true;
  tem.object = Qnil;
  tem.position = { -1, -1 };
  tem.face_id = face_id;
  tem.what = IT_CHARACTER;
  tem.len = 1;
  // At least three columns must remain for text. In 80 columns of width 1 the limit is 77, and a
  // number that reaches it is given up.
  int limit = it->last_visible_x - it->first_visible_x - 3 * std::max (it->f->column_width, 1);
  bool fits = true;
  for (char ch : text)
    {
      tem.c = tem.char_to_display = blank ? ' ' : ch;
      produce_glyphs (&tem);
      if (tem.current_x >= limit)
        {
          fits = false;
          break;
        }
    }
  if (!fits)
    {
      // IT's row has not been touched yet, so giving up needs no undoing there. A zero width makes
      // the next call work it out afresh.
      it->lnum_width = 0;
      it->lnum_pixel_width = 0;
      bidi_unshelve_cache (cache, false);
      return;
    }
  it->lnum_pixel_width = tem.current_x;

  if (it->glyph_row)
    {
      glyph_row *row = it->glyph_row;
      glyph *dst = row->area_start[TEXT_AREA];
      int used = row->area_used[TEXT_AREA];
      int room = int (row->area_start[TEXT_AREA + 1] - dst);
      // Copy no more glyphs than the row's text area can still hold: with 78 of 80 in use, two of
      // five go in.
      int n = std::min (int (scratch.area_used[TEXT_AREA]), std::max (room - used, 0));
      // The number is one left-to-right run: a reversed row grows at its
      // front (the screen's left), so the number goes in there as a block,
      // its digits in their order.
      if (row->reversed)
        memmove (dst + n, dst, size_t (used) * sizeof *dst);
      glyph *to = row->reversed ? dst : dst + used;
      for (int i = 0; i < n; i++)
        {
          glyph g = lnum_scratch_glyphs[i];
          // An even bidi level marks the glyph as left-to-right.
          g.resolved_level = 2;
          to[i] = g;
          it->current_x += g.pixel_width;
          if (it->current_x > it->first_visible_x)
            it->hpos++;
        }
      row->area_used[TEXT_AREA] = int16_t (used + n);
    }
  else
    it->current_x += tem.current_x;

  // Past the end of the text the blank field must not make the row taller.
  if (!beyond_zv)
    {
      it->max_ascent = std::max (it->max_ascent, tem.max_ascent);
      it->max_descent = std::max (it->max_descent, tem.max_descent);
      it->max_phys_ascent = std::max (it->max_phys_ascent, tem.max_phys_ascent);
      it->max_phys_descent = std::max (it->max_phys_descent, tem.max_phys_descent);
    }
  it->line_number_produced_p = true;
  bidi_unshelve_cache (cache, false);
}

// Pushes the prefix that applies to this line onto IT, so that it is delivered before the text. A
// text property wins over the variable; an empty string, or a list that does not start with
// `space', counts as no prefix.
void
handle_line_prefix (display_iterator *it)
{
  lisp_value prefix;
  if (it->continuation_lines_width > 0)
    {
      prefix = get_it_property (it, Qwrap_prefix);
      if (NILP (prefix))
        prefix = Vwrap_prefix;
    }
  else
    {
      prefix = get_it_property (it, Qline_prefix);
      if (NILP (prefix))
        prefix = Vline_prefix;
    }
  if (NILP (prefix))
    return;
  bool string_p = STRINGP (prefix) && SCHARS (prefix) > 0;
  bool space_p = CONSP (prefix) && EQ (XCAR (prefix), Qspace);
  if (!string_p && !space_p)
    return;
  // The paragraph direction has to be known before the push, because the prefix string below takes
  // it as its own base direction.
  if (it->bidi_p && it->bidi_it.at_first_element && IT_CHARPOS (*it) < ZV ()
      && it->method == GET_FROM_BUFFER)
    bidi_paragraph_init (it->paragraph_embedding, &it->bidi_it, true);
  int direction = it->bidi_it.paragraph_direction;
  push_it (it, nullptr);
  if (string_p)
    {
      it->string = prefix;
      it->object = prefix;
      it->method = GET_FROM_STRING;
      it->current.overlay_string_index = -1;
      it->current.string_pos = { 0, 0 };
      it->stop_charpos = it->base_level_stop = 0;
      it->prev_stop = 0;
      it->end_charpos = it->string_nchars = SCHARS (prefix);
      it->string_from_prefix_prop_p = true;
      it->from_disp_prop_p = false;
      it->multibyte_p = STRING_MULTIBYTE (prefix);
      it->cmp_it.id = -1;
      it->paragraph_embedding = it->bidi_p && direction == R2L ? R2L : L2R;
      if (it->bidi_p)
        {
          it->bidi_it.text_source = { prefix, nullptr, it->end_charpos, IT_CHARPOS (*it), false,
                                      !it->multibyte_p };
          it->bidi_it.window = it->w;
          bidi_init_it (0, 0, FRAME_WINDOW_P (it->f), &it->bidi_it);
        }
    }
  else
    {
      // A stretch: nothing to show on a text terminal but its width.
      it->method = GET_FROM_STRETCH;
      it->object = prefix;
      it->string_from_prefix_prop_p = true;
    }
  it->avoid_cursor_p = true;
  // The prefix itself is not to be wrapped onto another line. This is set after push_it has saved
  // the iterator's state for the text.
  it->line_wrap = TRUNCATE;
  if (space_p && it->continuation_lines_width > 0)
    it->align_visually_p = true;
}

// Measures the number field outside normal display by producing one number at the window's start
// with an iterator that has no use beyond this call. The current buffer and any narrowing it
// changes are put back by the unwind entries.
void
line_number_display_width (struct window *w, int *width, int *pixel_width)
{
  *width = *pixel_width = 0;
  if (NILP (Vdisplay_line_numbers))
    return;
  void *cache = bidi_shelve_cache ();
  specpdl_ref pdl = SPECPDL_INDEX ();
  record_unwind_current_buffer ();
  set_buffer_internal_1 (XBUFFER (w->buffer));
  text_pos start;
  if (MARKERP (w->start) && XMARKER (w->start)->buffer == XBUFFER (w->buffer)
      && marker_position (w->start) <= Z ())
    start = { marker_position (w->start), marker_byte_position (w->start) };
  else
    start = { PT (), PT_BYTE () };
  // A window start outside the narrowing cannot be displayed from, so the restriction is lifted
  // for the measurement.
  if (start.charpos < BEGV () || start.charpos > ZV ())
    {
      record_unwind_protect (save_restriction_restore, save_restriction_save ());
      labeled_restrictions_remove_in_current_buffer ();
      Fwiden ();
    }
  display_iterator it;
  start_display (&it, w, start);
  // Measured as if the window were not scrolled sideways, since the room for the number is
  // computed from this edge.
  it.first_visible_x = 0;
  if (should_produce_line_number (&it))
    maybe_produce_line_number (&it);
  *width = it.lnum_width;
  *pixel_width = it.lnum_pixel_width;
  unbind_to (pdl, Qnil);
  bidi_unshelve_cache (cache, false);
}

void
syms_of_display_line_numbers (void)
{
  DEFSYM (Qline_number, "line-number");
  DEFSYM (Qline_number_current_line, "line-number-current-line");
  DEFSYM (Qline_number_major_tick, "line-number-major-tick");
  DEFSYM (Qline_number_minor_tick, "line-number-minor-tick");
  DEFSYM (Qrelative, "relative");
  DEFSYM (Qvisual, "visual");
  DEFSYM (Qfill_column_indicator, "fill-column-indicator");
  DEFSYM (Qdisplay_line_numbers_disable, "display-line-numbers-disable");
  DEFSYM (Qspace, "space");
}
