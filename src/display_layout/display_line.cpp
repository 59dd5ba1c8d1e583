// Laying out screen lines and windows: display_line fills one glyph row
// from the display iterator, deciding where the line breaks; try_window
// fills a window's desired matrix row after row; the row lookups find
// the row that shows a buffer position.

#include "display_layout/display_line.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "buffers/buffer.h"
#include "characters/character.h"
#include "characters/chartab.h"
#include "display_layout/display_iter_move.h"
#include "display_layout/display_iter_props.h"
#include "display_layout/tty_glyphs.h"
#include "display_layout/window_box.h"
#include "faces_fonts/face.h"
#include "frames_windows/window.h"
#include "redisplay_output/fringe.h"
#include "redisplay_output/redisplay.h"
#include "lisp_objects/bignum.h"
#include "display_layout/glyph_matrix.h"

bool overlay_arrow_seen;

namespace
{

// The line may be broken before the element this copy stands on: the
// iterator with the bidi cache shelved, and the row as it was then.
struct wrap_point
{
  iterator_copy copy;
  int x = 0;
  int used = 0;
  int ascent = 0, height = 0, ink_ascent = 0, ink_height = 0, extra = 0;
  text_pos min_pos{}, max_pos{};

  void
  take (const display_iterator *from, const glyph_row *row, int x_at, text_pos min_at,
        text_pos max_at)
  {
    copy.save (from);
    x = x_at;
    used = row->area_used[TEXT_AREA];
    ascent = row->ascent;
    height = row->height;
    ink_ascent = row->ink_ascent;
    ink_height = row->ink_height;
    extra = row->extra_spacing;
    min_pos = min_at;
    max_pos = max_at;
  }
};

// The width of the fringe on the side where ROW's text ends (the left one
// of a reversed row); 0 on text terminals, which have none.
int
end_side_fringe_width (const display_iterator *it, const glyph_row *row)
{
  if (!FRAME_WINDOW_P (it->f))
    return 0;
  return row->reversed ? window_left_fringe_width (it->w) : window_right_fringe_width (it->w);
}

// Produce IT's element into its row, giving the row its direction first.
void
produce_element (display_iterator *it)
{
  if (it->glyph_row && it->bidi_p && it->area == TEXT_AREA)
    it->glyph_row->reversed = it->bidi_it.paragraph_direction == R2L;
  produce_glyphs (it);
  reset_box_start_end_flags (it);
}

// Remove the glyphs of IT's row text area from index FROM on (the first
// COUNT glyphs in a reversed row).
void
truncate_text_glyphs (glyph_row *row, int keep)
{
  int used = row->area_used[TEXT_AREA];
  if (keep >= used)
    return;
  if (row->reversed)
    {
      glyph *g = row->area_start[TEXT_AREA];
      memmove (g, g + (used - keep), size_t (keep) * sizeof *g);
    }
  row->area_used[TEXT_AREA] = int16_t (keep);
}

void
raise_row_metrics (glyph_row *row, const display_iterator *it)
{
  row->ascent = std::max (row->ascent, it->max_ascent);
  row->height = std::max (row->height, it->max_ascent + it->max_descent);
  row->ink_ascent = std::max (row->ink_ascent, it->max_phys_ascent);
  row->ink_height = std::max (row->ink_height, it->max_phys_ascent + it->max_phys_descent);
  row->extra_spacing = std::max (row->extra_spacing, it->max_extra_line_spacing);
}

struct row_positions
{
  text_pos min, max;
  bool bidi;

  void
  record (const display_iterator *it)
  {
    if (!bidi)
      return;
    text_pos pos = it->current.pos;
    if (it->what == IT_COMPOSITION && it->cmp_it.cluster_pos > 0 && BUFFERP (it->object))
      pos = { it->cmp_it.cluster_pos, CHAR_TO_BYTE (it->cmp_it.cluster_pos) };
    if (pos.charpos < min.charpos)
      min = pos;
    if (IT_CHARPOS (*it) > max.charpos)
      max = it->current.pos;
  }
};

// ---- Runs of plain characters ----

// What a run needs of the text around it, looked up once.
struct plain_run_context
{
  glyph *area;
  int room;
  tty_plain_chars plain;
  bool tab_as_spaces;
  ptrdiff_t zv;
};

// How many characters from FROM on, just after IT's character, could be
// laid out in a row (text only: the bidi levels are the caller's): plain
// characters and TABs shown as spaces before the next stop, composition
// and the row's last column.
ptrdiff_t
plain_chars_ahead (const display_iterator *it, const glyph_row *row,
                   const plain_run_context &cx, text_pos from)
{
  ptrdiff_t pos = from.charpos, byte = from.bytepos;
  ptrdiff_t limit = std::min (it->stop_charpos, cx.zv);
  if (it->cmp_it.stop_position >= pos)
    limit = std::min (limit, it->cmp_it.stop_position);
  // The bytes on this side of the gap.
  limit = std::min (limit, pos + ((byte < GPT_BYTE () ? GPT_BYTE () : ZV_BYTE ()) - byte));
  if (limit <= pos)
    return 0;
  // Each column, one glyph, up to the last visible one (a text terminal
  // keeps the continuation mark's column past it) and within the area.
  int x = it->current_x;
  int last_x = std::min (it->last_visible_x, x + (cx.room - row->area_used[TEXT_AREA]));
  const unsigned char *p = BYTE_POS_ADDR (byte);
  ptrdiff_t n = 0;
  for (;;)
    {
      ptrdiff_t k = cx.plain.shown_span (p + n, std::min<ptrdiff_t> (limit - pos - n, last_x - x));
      n += k;
      x += int (k);
      if (n == limit - pos || p[n] != '\t' || !cx.tab_as_spaces)
        return n;
      int columns = tty_tab_columns_at (it, x);
      if (x + columns > last_x)
        return n;
      n++;
      x += columns;
    }
}

// Lay out the run of printable ASCII characters and TABs of buffer text
// that IT stands on exactly as the element loop below would, one element
// and step each (one glyph, or a TAB's spaces), but without its dispatch:
// up to the first thing that loop must see itself (a stop position, a
// composition, another kind of character, a step needing the full bidi
// rules, the row's last column).  The caller has checked that no line or
// wrap prefix is in progress.
void
lay_out_plain_run (display_iterator *it, glyph_row *row, row_positions *positions)
{
  if (!plain_runs_enabled || FRAME_WINDOW_P (it->f) || it->line_wrap == WORD_WRAP
      || it->method != GET_FROM_BUFFER
      || it->area != TEXT_AREA || it->glyph_row != row || row->reversed || it->face_box_p
      || !NILP (it->dp) || it->cmp_it.id >= 0 || max_redisplay_ticks > 0
      || it->string_from_prefix_prop_p || it->current_x < it->first_visible_x
      || (it->bidi_p
          && (it->bidi_it.at_first_element || it->bidi_it.paragraph_direction != L2R)))
    return;
  plain_run_context cx;
  cx.area = row->area_start[TEXT_AREA];
  cx.room = int (row->area_start[TEXT_AREA + 1] - cx.area);
  cx.zv = ZV ();
  lisp_value buffer = it->w->buffer;
  bool any = false;
  glyph model{};

  cx.tab_as_spaces = cx.plain.tab_as_spaces_p ();

  // The COLUMNS glyphs showing character C at POS, and the element they
  // come from.
  auto produce = [&] (int c, text_pos pos, int level, int type, int columns = 1) {
    it->c = it->char_to_display = c;
    it->position = pos;
    it->pixel_width = it->nglyphs = columns;
    if (!any)
      {
        it->ignore_overlay_strings_at_pos_p = false;
        it->len = 1;
        it->what = IT_CHARACTER;
        it->object = buffer;
        model = tty_char_glyph (it, c, it->face_id, false);
        any = true;
      }
    // Made in its first slot and copied from there: a glyph built on the
    // stack costs a copy more.
    eassert (columns >= 1);
    glyph *to = cx.area + row->area_used[TEXT_AREA];
    glyph_stamp (model).put (to, pos.charpos, unsigned (c));
    if (it->bidi_p)
      {
        to->resolved_level = unsigned (level) & 0x7f;
        to->bidi_type = unsigned (type) & 7;
      }
    for (int k = 1; k < columns; k++)
      to[k] = to[0];
    row->area_used[TEXT_AREA] += columns;
    it->current_x += columns;
    it->hpos += columns;
  };

  for (;;)
    {
      // One character from whatever state the iterator is in ...
      ptrdiff_t pos = IT_CHARPOS (*it);
      if (pos >= it->stop_charpos || pos >= cx.zv)
        break;
      // At a composition stop the element loop looks for a composition
      // before anything else, unless the stop lies behind in a reordered
      // run; most stops (each line's start) find none and go on.
      if (pos == it->cmp_it.stop_position
          && ((it->bidi_p && pos < it->prev_stop
               && it->bidi_it.level != it->bidi_it.level_stack[0].level)
              || composition_starts_at_stop_p (it)))
        break;
      int c = FETCH_BYTE (IT_BYTEPOS (*it));
      bool tab = c == '\t' && cx.tab_as_spaces;
      if (!tab && !cx.plain.shown_as_itself_p (c))
        break;
      // A TAB's spaces, like a character, end by the last visible column.
      int columns = tab ? tty_tab_columns (it) : 1;
      if (it->current_x + columns > it->last_visible_x
          || row->area_used[TEXT_AREA] + columns > cx.room)
        break;
      if (it->bidi_p
          && (it->bidi_it.resolved_type == STRONG_R
              || (pos < it->prev_stop && it->bidi_it.level != it->bidi_it.level_stack[0].level)))
        break;
      if (tab)
        {
          produce (' ', it->current.pos, it->bidi_it.level, it->bidi_it.resolved_type, columns);
          it->c = '\t';
        }
      else
        produce (c, it->current.pos, it->bidi_it.level, it->bidi_it.resolved_type);
      positions->record (it);

      // ... then those after it (the character is one byte) that short bidi
      // steps reach, all at level 0 and left-to-right: the character and
      // they are stepped over at once, and they are laid out after.
      const text_pos from = { pos + 1, IT_BYTEPOS (*it) + 1 };
      ptrdiff_t ahead = plain_chars_ahead (it, row, cx, from);
      ptrdiff_t stepped = ahead;
      if (!it->bidi_p)
        it->current.pos = { from.charpos + ahead, from.bytepos + ahead };
      else
        {
          ptrdiff_t steps = it->bidi_it.paragraph_pending
                              ? 0
                              : bidi_step_plain_run (&it->bidi_it, 1 + ahead, true);
          if (steps == 0)
            {
              set_iterator_to_next (it, true);
              break;
            }
          it->current.pos = { it->bidi_it.charpos, it->bidi_it.bytepos };
          stepped = steps - 1;
        }
      if (stepped > 0)
        {
          // The glyphs differ from the first one's only in character and
          // position: copied from it, a TAB's spaces as many times as it
          // takes columns, and the iterator's counts moved on once for the
          // run.
          const unsigned char *p = BYTE_POS_ADDR (from.bytepos);
          int columns = p[0] == '\t' ? tty_tab_columns (it) : 1;
          produce (p[0] == '\t' ? ' ' : p[0], from, 0, STRONG_L, columns);
          glyph *start = cx.area + row->area_used[TEXT_AREA], *g = start;
          for (ptrdiff_t k = 1; k < stepped;)
            {
              // The characters up to the next TAB, one column each ...
              const void *tab = memchr (p + k, '\t', size_t (stepped - k));
              ptrdiff_t end = tab ? static_cast<const unsigned char *> (tab) - p : stepped;
              // Taken after the call, which may use the registers it is in.
              const glyph_stamp first (start[-1]);
              first.put_chars (g, from.charpos + k, p + k, end - k);
              g += end - k;
              k = end;
              columns = 1;
              if (k == stepped)
                break;
              // ... then the TAB's spaces, to the next tab stop.
              columns = tty_tab_columns_at (it, it->current_x + int (g - start));
              const glyph_stamp space (start[-1]);
              for (int i = 0; i < columns; i++)
                space.put (g++, from.charpos + k, ' ');
              k++;
            }
          int rest = int (g - start);
          row->area_used[TEXT_AREA] += rest;
          it->current_x += rest;
          it->hpos += rest;
          it->c = p[stepped - 1];
          it->char_to_display = it->c == '\t' ? ' ' : it->c;
          it->pixel_width = it->nglyphs = columns;
          it->position = { from.charpos + stepped - 1, from.bytepos + stepped - 1 };
          // The positions only grow along the run: its last is all that
          // can raise the row's largest.
          text_pos after = it->current.pos;
          it->current.pos = it->position;
          positions->record (it);
          it->current.pos = after;
        }
    }
  if (!any)
    return;
  // What producing the last element left.
  tty_set_element_metrics (it);
  it->end_of_box_run_p = false;
  raise_row_metrics (row, it);
}

// Every text glyph of ROW was made by layout (no object, no position);
// in a reversed row all but the last.
bool
only_layout_glyphs_p (const glyph_row *row)
{
  const glyph *g = row->area_start[TEXT_AREA];
  int n = row->area_used[TEXT_AREA];
  int from = 0, to = n;
  if (row->reversed && n > 0)
    to = n - 1;
  for (int i = from; i < to; i++)
    if (!NILP (g[i].object) || g[i].charpos > 0)
      return false;
  return true;
}

// The line number and prefix, once the text area is reached.
int
start_text_area (display_iterator *it, bool line_number_needed)
{
  if (line_number_needed)
    maybe_produce_line_number (it);
  handle_line_prefix (it);
  return it->string_from_prefix_prop_p ? 1 : 0;
}

// Fill the rest of the text area of IT's row with continuation marks.
void
fill_with_continuation_marks (display_iterator *it)
{
  glyph_row *row = it->glyph_row;
  int room = int (row->area_start[TEXT_AREA + 1] - row->area_start[TEXT_AREA]);
  int x = it->current_x;
  while (x <= it->last_visible_x && row->area_used[TEXT_AREA] < room)
    {
      int before = row->area_used[TEXT_AREA];
      int saved_x = it->current_x;
      it->current_x = x;
      produce_special_glyphs (it, SPECIAL_GLYPH_CONTINUATION);
      it->current_x = saved_x;
      if (row->area_used[TEXT_AREA] == before || it->pixel_width <= 0)
        break;
      x += it->pixel_width;
    }
}

// The row before ROW in the desired matrix showed the same string that
// ROW ends in a newline of.
bool
previous_row_showed_string_p (glyph_row *row, glyph_matrix *m, lisp_value string)
{
  if (row == m->rows)
    return false;
  glyph_row *prev = row - 1;
  if (prev->mode_line || !prev->ends_in_newline_from_string)
    return false;
  const glyph *g = prev->area_start[TEXT_AREA];
  int n = prev->area_used[TEXT_AREA];
  if (prev->reversed)
    {
      for (int i = 0; i < n; i++)
        if (!(NILP (g[i].object) && g[i].charpos <= 0))
          return EQ (g[i].object, string);
    }
  else
    for (int i = n - 1; i >= 0; i--)
      if (!(NILP (g[i].object) && g[i].charpos <= 0))
        return EQ (g[i].object, string);
  return true;
}

// Give glyphs of trailing spaces and TABs the `trailing-whitespace' face.
void
highlight_trailing_whitespace (display_iterator *it)
{
  glyph_row *row = it->glyph_row;
  int n = row->area_used[TEXT_AREA];
  if (n == 0)
    return;
  glyph *g = row->area_start[TEXT_AREA];
  int step = row->reversed ? 1 : -1;
  int i = row->reversed ? 0 : n - 1;
  auto inside = [&] (int k) { return k >= 0 && k < n; };
  while (inside (i) && NILP (g[i].object)
         && (g[i].type == CHAR_GLYPH || g[i].type == STRETCH_GLYPH))
    i += step;
  if (!inside (i) || !BUFFERP (g[i].object))
    return;
  if (!(g[i].type == STRETCH_GLYPH || (g[i].type == CHAR_GLYPH && g[i].u.ch == ' ')))
    return;
  // The buffer holds only blanks from there to the line's end.
  ptrdiff_t pos = g[i].charpos;
  ptrdiff_t end = pos;
  while (end < ZV ())
    {
      int c = FETCH_BYTE (CHAR_TO_BYTE (end));
      if (c == ' ' || c == '\t')
        end++;
      else if (c == '\n' || c == '\r')
        break;
      else
        return;
    }
  if (PT () == end)
    return;
  int face_id = lookup_named_face (it->w, it->f, Qtrailing_whitespace, false);
  if (face_id < 0)
    return;
  while (inside (i) && BUFFERP (g[i].object)
         && (g[i].type == STRETCH_GLYPH || (g[i].type == CHAR_GLYPH && g[i].u.ch == ' ')))
    {
      g[i].face_id = unsigned (face_id);
      i -= step;
    }
}

// PROP, a `display' property value, shows STRING.
bool
display_prop_shows_string_p (lisp_value prop, lisp_value string)
{
  if (EQ (prop, string))
    return true;
  if (CONSP (prop) && !EQ (XCAR (prop), Qmargin))
    {
      for (; CONSP (prop); prop = XCDR (prop))
        if (EQ (XCAR (prop), string))
          return true;
      return false;
    }
  if (VECTORP (prop))
    for (ptrdiff_t i = 0; i < ASIZE (prop); i++)
      if (EQ (AREF (prop, i), string))
        return true;
  return false;
}

} // namespace

// ---- One screen line ----

bool
display_line (display_iterator *it, int cursor_vpos)
{
  glyph_row *row = it->glyph_row;
  struct window *w = it->w;
  glyph_matrix *m = w->desired_matrix;
  struct frame *f = it->f;
  bool gui = FRAME_WINDOW_P (f);
  eassert (row >= m->rows && row < m->rows + m->rows_allocated);
  // Rows are laid out top to bottom: one laid out above this one in this
  // pass starts above it.
  eassert (row == m->rows || !row[-1].enabled || row[-1].y < it->current_y);
  eassert (it->first_visible_x <= it->last_visible_x);

  if (MATRIX_ROW_VPOS (row, m) >= m->nrows)
    {
      w->nrows_scale_factor++;
      f->fonts_changed = true;
      return false;
    }

  // A line scrolled horizontally on its own, the cursor's.
  int saved_first_visible_x = it->first_visible_x;
  int saved_last_visible_x = it->last_visible_x;
  auto header_rows = [w] () {
    return (window_wants_tab_line (w) ? 1 : 0) + (window_wants_header_line (w) ? 1 : 0);
  };
  bool own_hscroll = cursor_vpos >= 0 && it->vpos == cursor_vpos - header_rows ()
                     && hscrolling_current_line_p (w);
  int extra_shift = 0;
  if (own_hscroll)
    {
      int column_width = std::max (f->column_width, 1);
      int64_t cap = (INT_MAX - int64_t (window_box_width (w, TEXT_AREA))) / column_width - 1;
      int64_t shift = std::min<int64_t> (w->hscroll, cap) - w->min_hscroll;
      extra_shift = int (std::max<int64_t> (shift, 0) * column_width);
    }

  // A row left enabled from an earlier layout starts empty.
  bool reversed = row->reversed;
  row->enabled = false;
  prepare_desired_row (w, row, false);
  row->reversed = reversed;
  row->y = it->current_y;
  row->start = it->start;
  row->continuation_width = it->continuation_lines_width;
  row->displays_text = true;
  if (it->starts_in_middle_of_char_p)
    {
      row->starts_mid_char = true;
      it->starts_in_middle_of_char_p = false;
    }
  it->line_number_produced_p = false;

  bool line_number_needed = should_produce_line_number (it);
  row_positions positions{ { ZV () + 1, ZV_BYTE () + 1 }, { 0, 0 }, it->bidi_p };
  int prefix_state = 0;
  bool pending_prefix = false;

  if (it->current_x < it->first_visible_x + extra_shift)
    {
      this_line_min_pos = row->start.pos;
      it->first_visible_x += extra_shift;
      it->last_visible_x += extra_shift;
      move_result r = move_it_in_display_line_to (it, ZV (), it->first_visible_x, MOVE_TARGET_POS | MOVE_TARGET_X);
      if (it->current_x < it->first_visible_x
          && (r == MOVE_RESULT_POS_OR_END || r == MOVE_RESULT_NEWLINE))
        {
          it->current_x = it->first_visible_x;
          it->wrap_prefix_width = 0;
        }
      it->line_number_produced_p = false;
      positions.min = this_line_min_pos;
      if (line_number_needed)
        maybe_produce_line_number (it);
    }
  else if (it->area == TEXT_AREA)
    prefix_state = start_text_area (it, line_number_needed);
  else
    pending_prefix = true;

  row->ascent = it->max_ascent;
  row->height = it->max_ascent + it->max_descent;
  row->ink_ascent = it->max_phys_ascent;
  row->ink_height = it->max_phys_ascent + it->max_phys_descent;
  row->extra_spacing = it->max_extra_line_spacing;

  wrap_point wrap;
  bool may_wrap = false;
  bool word_wrap = it->line_wrap == WORD_WRAP;
  int saved_ascent = 0, saved_descent = 0, saved_phys_ascent = 0, saved_phys_descent = 0;
  text_pos eol_pos_recorded{ 0, 0 };
  bool eol_recorded = false;

  auto back_to_wrap_point = [&] () {
    if (row->reversed)
      truncate_text_glyphs (row, wrap.used);
    wrap.copy.restore (it);
    it->continuation_lines_width += wrap.x;
    row->area_used[TEXT_AREA] = int16_t (wrap.used);
    row->ascent = wrap.ascent;
    row->height = wrap.height;
    row->ink_ascent = wrap.ink_ascent;
    row->ink_height = wrap.ink_height;
    row->extra_spacing = wrap.extra;
    positions.min = wrap.min_pos;
    positions.max = wrap.max_pos;
    row->continued = true;
    row->ends_at_zv = false;
    row->exact_window_width = false;
    extend_face_to_end_of_line (it);
  };
  auto restore_saved_metrics = [&] () {
    it->max_ascent = saved_ascent;
    it->max_descent = saved_descent;
    it->max_phys_ascent = saved_phys_ascent;
    it->max_phys_descent = saved_phys_descent;
  };
  bool has_margins = w->left_margin_cols > 0 || w->right_margin_cols > 0;
  // The text ends on a line exactly as wide as the text area.
  auto fill_to_the_end = [&] () {
    row->exact_window_width = true;
    row->ends_at_zv = true;
    it->continuation_lines_width = 0;
    it->font_height = Qnil;
    it->voffset = 0;
  };

  for (;;)
    {
      // 0. A run of plain characters at once.
      if (prefix_state == 0)
        lay_out_plain_run (it, row, &positions);

      // 1. The end of the text.
      if (!get_next_display_element (it))
        {
          if (overflow_into_fringe_p (it))
            row->exact_window_width = true;
          else if (append_space_for_newline (it, true)
                   && (row->area_used[TEXT_AREA] == 1 || only_layout_glyphs_p (row)))
            {
              row->area_start[TEXT_AREA][0].charpos = -1;
              if (!only_layout_glyphs_p (row) || row->area_used[TEXT_AREA] == 1)
                row->displays_text = false;
              if (!NILP (BVAR (current_buffer, indicate_empty_lines)) && !w->mini)
                row->indicate_empty_line = true;
            }
          else if (row->area_used[TEXT_AREA] == 0)
            {
              row->displays_text = false;
              if (!NILP (BVAR (current_buffer, indicate_empty_lines)) && !w->mini)
                row->indicate_empty_line = true;
            }
          it->continuation_lines_width = 0;
          it->font_height = Qnil;
          it->voffset = 0;
          row->ends_at_zv = true;
          if (row->reversed || lookup_basic_face (w, f, DEFAULT_FACE_ID) != DEFAULT_FACE_ID)
            extend_face_to_end_of_line (it);
          break;
        }

      // 2. Where the line may break.
      int n_glyphs_before = row->area_used[TEXT_AREA];
      int x_before = it->current_x;
      int hpos_before = it->hpos;
      if (it->line_wrap != TRUNCATE)
        {
          saved_ascent = it->max_ascent;
          saved_descent = it->max_descent;
          saved_phys_ascent = it->max_phys_ascent;
          saved_phys_descent = it->max_phys_descent;
          if (word_wrap && it->area == TEXT_AREA)
            {
              bool next_may_wrap = char_can_wrap_after (it);
              if (may_wrap && char_can_wrap_before (it))
                wrap.take (it, row, x_before, positions.min, positions.max);
              may_wrap = next_may_wrap;
            }
        }

      // 3. The element.
      produce_element (it);

      // 4. Margins.
      if (it->area != TEXT_AREA)
        {
          raise_row_metrics (row, it);
          set_iterator_to_next (it, true);
          if (it->area == TEXT_AREA && pending_prefix)
            {
              prefix_state = start_text_area (it, line_number_needed);
              pending_prefix = false;
            }
          continue;
        }

      // 5. The whole element fits.
      int nglyphs = it->nglyphs;
      bool done = false;
      if (nglyphs > 0
          && (it->current_x < it->last_visible_x
              || (it->line_wrap != TRUNCATE && nglyphs == 1 && prefix_state != 0)))
        {
          it->hpos += nglyphs;
          raise_row_metrics (row, it);
          if (x_before < it->first_visible_x && !line_number_needed && !row->reversed)
            row->x = x_before - it->first_visible_x;
          positions.record (it);
        }
      else
        {
          // 6. Glyph by glyph.
          int x = x_before;
          int single = nglyphs > 0 ? it->pixel_width / nglyphs : 0;
          // A glyph that ends at the edge leaves no room for the cursor
          // when a fringe shows the line goes on.
          int end_fringe = end_side_fringe_width (it, row);
          bool edge_taken = end_fringe != 0;
          // The glyph filled the text area exactly and a newline follows:
          // the row goes on to end at that newline (7.), which shows in
          // the fringe.
          bool newline_in_fringe = false;
          auto beyond = [&] (int at) {
            return at > it->last_visible_x || (at == it->last_visible_x && edge_taken);
          };
          int i;
          for (i = 0; i < nglyphs; i++)
            {
              int new_x = x + single;
              bool fits;
              if (it->line_wrap == TRUNCATE)
                fits = true;
              else if (prefix_state != 0)
                fits = i == 0 || !beyond (x);
              else
                fits = !beyond (new_x);
              if (!fits)
                {
                  glyph *g = row->area_start[TEXT_AREA]
                             + (row->reversed ? nglyphs - 1 - i : n_glyphs_before + i);
                  if (it->hpos == 0 || (edge_taken && new_x == it->last_visible_x))
                    {
                      // 6.1: nothing else on the line.
                      row->continued = true;
                      it->current_x = new_x;
                      it->continuation_lines_width += new_x;
                      it->hpos++;
                      if (i == nglyphs - 1)
                        {
                          if (!overflow_into_fringe_p (it) && wrap.copy.full
                              && !(may_wrap && char_can_wrap_before (it)))
                            {
                              back_to_wrap_point ();
                              done = true;
                              break;
                            }
                          positions.record (it);
                          set_iterator_to_next (it, true);
                          if (overflow_into_fringe_p (it))
                            {
                              // The line fills the text area exactly: its
                              // newline goes to the fringe, no continuation.
                              if (!get_next_display_element (it))
                                {
                                  fill_to_the_end ();
                                  row->continued = false;
                                }
                              else if (ends_line_p (it))
                                {
                                  row->continued = false;
                                  row->exact_window_width = true;
                                  newline_in_fringe = true;
                                }
                              else if (wrap.copy.full && !(may_wrap && char_can_wrap_before (it)))
                                {
                                  back_to_wrap_point ();
                                  done = true;
                                  break;
                                }
                            }
                        }
                      else
                        positions.record (it);
                      if (has_margins)
                        extend_face_to_end_of_line (it);
                    }
                  else if (!gui && g->padding_p)
                    {
                      // 6.2: a wide character does not fit.
                      truncate_text_glyphs (row, n_glyphs_before);
                      it->current_x = x_before;
                      fill_with_continuation_marks (it);
                      row->continued = true;
                      it->continuation_lines_width += x_before;
                      restore_saved_metrics ();
                      if (has_margins)
                        extend_face_to_end_of_line (it);
                    }
                  else if (wrap.copy.full)
                    back_to_wrap_point ();
                  else if (gui && it->c == '\t'
                           && (it->what == IT_CHARACTER || it->what == IT_COMPOSITION
                               || it->what == IT_STRETCH))
                    {
                      // 6.4: a TAB is cut at the edge; the next line
                      // starts with the rest of it.
                      g->pixel_width = int16_t (std::clamp (it->last_visible_x - x, 0, 32767));
                      it->current_x = it->last_visible_x;
                      if (end_fringe == 0)
                        produce_special_glyphs (it, SPECIAL_GLYPH_CONTINUATION);
                      it->continuation_lines_width += it->last_visible_x;
                      row->continued = true;
                      row->ends_mid_char = true;
                      it->starts_in_middle_of_char_p = true;
                      if (has_margins)
                        extend_face_to_end_of_line (it);
                    }
                  else
                    {
                      // 6.5: break before this glyph.
                      truncate_text_glyphs (row, n_glyphs_before + i);
                      it->current_x = x_before;
                      it->continuation_lines_width += x;
                      if (!gui || end_fringe == 0)
                        produce_special_glyphs (it, SPECIAL_GLYPH_CONTINUATION);
                      row->continued = true;
                      extend_face_to_end_of_line (it);
                      if (nglyphs > 1 && i > 0)
                        {
                          row->ends_mid_char = true;
                          it->starts_in_middle_of_char_p = true;
                        }
                      restore_saved_metrics ();
                    }
                  done = !newline_in_fringe;
                  break;
                }
              if (new_x > it->first_visible_x)
                {
                  it->hpos++;
                  positions.record (it);
                  if (x < it->first_visible_x && !row->reversed && !line_number_needed)
                    row->x = x - it->first_visible_x;
                }
              x = new_x;
            }
          if (nglyphs == 0)
            positions.record (it);
          raise_row_metrics (row, it);
          if (done || row->continued || row->ends_at_zv)
            break;
        }

      // 7. The end of a line.
      auto end_at_newline = [&] () {
        if (STRINGP (it->object))
          row->ends_in_newline_from_string = true;
        int used_before = row->area_used[TEXT_AREA];
        if (!overflow_into_fringe_p (it))
          append_space_for_newline (it, false);
        extend_face_to_end_of_line (it);
        if (used_before == 0 && row->area_used[TEXT_AREA] > 0)
          row->area_start[TEXT_AREA][0].charpos = IT_CHARPOS (*it);
        it->eol_pos = it->current.pos;
        eol_pos_recorded = it->current.pos;
        eol_recorded = true;
        set_iterator_to_next (it, true);
        it->continuation_lines_width = 0;
      };
      if (ends_line_p (it))
        {
          end_at_newline ();
          break;
        }

      // 8. On to the next element.
      set_iterator_to_next (it, true);
      if (prefix_state == 1)
        prefix_state = it->string_from_prefix_prop_p ? 1 : 2;
      else if (prefix_state == 2)
        prefix_state = it->string_from_prefix_prop_p ? 2 : 0;

      // 9. Truncation.  Where a fringe shows it, or at an image already
      // cropped to the edge, reaching the edge is enough.
      int end_fringe = end_side_fringe_width (it, row);
      bool at_edge = end_fringe != 0 || (gui && it->what == IT_IMAGE)
                       ? it->current_x >= it->last_visible_x
                       : it->current_x > it->last_visible_x;
      if (it->line_wrap == TRUNCATE && at_edge)
        {
          if (end_fringe == 0 && it->current_x > it->last_visible_x)
            {
              // Marks over the tail, from its last whole glyph on: one on
              // a graphical frame, one per cell on a text terminal.
              int used = row->area_used[TEXT_AREA];
              int from;
              if (row->reversed)
                {
                  // Drop the leading padding and the glyph they belong to.
                  glyph *g = row->area_start[TEXT_AREA];
                  int k = 0;
                  while (k < used && g[k].padding_p)
                    k++;
                  k = std::min (k + 1, used);
                  memmove (g, g + k, size_t (used - k) * sizeof *g);
                  row->area_used[TEXT_AREA] = int16_t (used - k);
                  from = used - k;
                }
              else
                {
                  int last = used - 1;
                  while (last > 0 && row->area_start[TEXT_AREA][last].padding_p)
                    last--;
                  from = std::max (last, 0);
                  row->area_used[TEXT_AREA] = int16_t (from);
                }
              int marks = gui ? 1 : used - from;
              it->current_x = x_before;
              for (int j = 0; j < marks; j++)
                {
                  produce_special_glyphs (it, SPECIAL_GLYPH_TRUNCATION);
                  it->current_x += std::max (it->pixel_width, 1);
                }
              it->current_x = x_before;
              it->hpos = hpos_before;
            }
          else if (end_fringe != 0 && overflow_into_fringe_p (it))
            {
              // Exactly as wide as the text area: the newline, or the end,
              // goes to the fringe and the row is not truncated.
              if (!get_next_display_element (it))
                {
                  fill_to_the_end ();
                  break;
                }
              if (ends_line_p (it))
                {
                  row->exact_window_width = true;
                  end_at_newline ();
                  break;
                }
              it->current_x = x_before;
              it->hpos = hpos_before;
            }
          row->truncated_right = true;
          it->continuation_lines_width = 0;
          reseat_at_next_visible_line_start (it, false);
          if (IT_BYTEPOS (*it) > BEG_BYTE && IT_CHARPOS (*it) >= ZV ()
              && (ZV () == BEGV () || FETCH_BYTE (ZV_BYTE () - 1) != '\n'))
            row->ends_at_zv = true;
          break;
        }
    }

  // Finishing the row.
  wrap.copy.drop ();
  if (it->first_visible_x > 0 && IT_CHARPOS (*it) != row->start.pos.charpos)
    {
      row->truncated_left = true;
      if (!gui)
        insert_left_trunc_glyphs (it);
    }
  row->end = it->current;

  if (!it->bidi_p)
    {
      row->min_pos = { row->start.pos.charpos, row->start.pos.bytepos };
      row->max_pos = { row->end.pos.charpos, row->end.pos.bytepos };
    }
  else
    {
      text_pos min = positions.min, max = positions.max;
      if (min.charpos <= ZV () && min.charpos < row->start.pos.charpos)
        row->min_pos = { min.charpos, min.bytepos };
      else
        row->min_pos = { row->start.pos.charpos, row->start.pos.bytepos };
      if (max.charpos == 0)
        max = it->current.pos;
      text_pos largest = max;
      auto one_more = [] (text_pos p) {
        ptrdiff_t byte = p.bytepos + next_char_len (p.bytepos);
        return text_pos{ p.charpos + 1, byte };
      };
      if (row->ends_at_zv || row->area_used[TEXT_AREA] == 0)
        largest = it->current.pos;
      else if (row->ends_in_newline_from_string
               && !previous_row_showed_string_p (row, m, it->object))
        largest = row->end.pos.charpos > max.charpos ? one_more (max) : max;
      else if (eol_recorded)
        largest = one_more (eol_pos_recorded);
      else if (row->continued)
        largest = max.charpos == IT_CHARPOS (*it) && it->method != GET_FROM_BUFFER
                    ? max
                    : one_more (max);
      else if (row->truncated_right)
        largest = it->current.pos;
      else if (min.charpos == max.charpos && it->method != GET_FROM_BUFFER)
        largest = min;
      row->max_pos = { largest.charpos, largest.bytepos };
    }

  // The overlay arrow: a bitmap in a left fringe, else a string over
  // the row's first glyphs.
  if (row->displays_text || !overlay_arrow_seen)
    {
      for (lisp_value vlist = Voverlay_arrow_variable_list; CONSP (vlist); vlist = XCDR (vlist))
        {
          lisp_value var = XCAR (vlist);
          if (!SYMBOLP (var))
            continue;
          lisp_value val = find_symbol_value (var);
          if (!MARKERP (val) || XMARKER (val)->buffer != current_buffer
              || marker_position (val) != row->min_pos.charpos)
            continue;
          if (FRAME_WINDOW_P (WINDOW_XFRAME (w)) && window_left_fringe_width (w) > 0)
            {
              // -1: the arrow bitmap `fringe-indicator-alist' names.
              lisp_value name = Fget (var, Qoverlay_arrow_bitmap);
              int bitmap = SYMBOLP (name) ? lookup_fringe_bitmap (name) : 0;
              row->overlay_arrow_bitmap = bitmap ? bitmap : -1;
              overlay_arrow_seen = true;
              break;
            }
          lisp_value str = Fget (var, Qoverlay_arrow_string);
          if (!STRINGP (str))
            str = Voverlay_arrow_string;
          if (STRINGP (str))
            {
              // Lay the string out over the first glyphs.
              display_iterator arrow;
              init_iterator (&arrow, w, -1, -1, nullptr, DEFAULT_FACE_ID);
              glyph *g = row->area_start[TEXT_AREA];
              int room = int (row->area_start[TEXT_AREA + 1] - g);
              int k = 0;
              for (ptrdiff_t ci = 0, bi = 0; ci < SCHARS (str) && k < room; ci++)
                {
                  int len = 1;
                  int c = STRING_MULTIBYTE (str) ? string_char (SDATA (str) + bi, &len)
                                                 : SREF (str, bi);
                  bi += len;
                  if (k >= it->last_visible_x)
                    break;
                  glyph &dst = g[k++];
                  memset (&dst, 0, sizeof dst);
                  dst.type = CHAR_GLYPH;
                  dst.pixel_width = 1;
                  dst.u.ch = unsigned (c);
                  dst.charpos = -1;
                  dst.object = Qnil;
                  dst.face_id = DEFAULT_FACE_ID;
                }
              while (k < row->area_used[TEXT_AREA] && g[k].padding_p)
                {
                  std::memmove (g + k, g + k + 1,
                                size_t (row->area_used[TEXT_AREA] - k - 1) * sizeof *g);
                  row->area_used[TEXT_AREA]--;
                }
              if (k > row->area_used[TEXT_AREA])
                row->area_used[TEXT_AREA] = int16_t (k);
              overlay_arrow_seen = true;
            }
          break;
        }
    }

  if (!NILP (Vshow_trailing_whitespace))
    highlight_trailing_whitespace (it);

  compute_line_metrics (it);

  row->ends_in_ellipsis = it->method == GET_FROM_DISPLAY_VECTOR && it->ellipsis_p;
  row->left_user_fringe_bitmap = unsigned (it->left_user_fringe_bitmap);
  row->right_user_fringe_bitmap = unsigned (it->right_user_fringe_bitmap);
  row->left_user_fringe_face = unsigned (it->left_user_fringe_face_id);
  row->right_user_fringe_face = unsigned (it->right_user_fringe_face_id);
  it->left_user_fringe_bitmap = it->right_user_fringe_bitmap = 0;
  it->left_user_fringe_face_id = it->right_user_fringe_face_id = 0;

  // The cursor.
  ptrdiff_t pt = PT ();
  if ((w->cursor.vpos < 0
       || (it->bidi_p && !MATRIX_ROW (m, w->cursor.vpos)->ends_at_zv))
      && row->min_pos.charpos <= pt && pt <= row->max_pos.charpos
      && row_for_charpos_p (row, pt))
    set_cursor_from_row (w, row, m, 0, 0, 0, 0);

  // Each area's glyphs stay inside the area: the next one starts where
  // this one's storage ends.
  eassert (0 <= row->area_used[LEFT_MARGIN_AREA]
           && row->area_start[LEFT_MARGIN_AREA] + row->area_used[LEFT_MARGIN_AREA]
                <= row->area_start[TEXT_AREA]);
  eassert (0 <= row->area_used[TEXT_AREA]
           && row->area_start[TEXT_AREA] + row->area_used[TEXT_AREA]
                <= row->area_start[RIGHT_MARGIN_AREA]);
  eassert (0 <= row->area_used[RIGHT_MARGIN_AREA]
           && row->area_start[RIGHT_MARGIN_AREA] + row->area_used[RIGHT_MARGIN_AREA]
                <= row->area_start[LAST_AREA]);

  // The next line.
  it->current_x = it->hpos = it->wrap_prefix_width = 0;
  it->current_y += row->height;
  if (own_hscroll)
    {
      it->first_visible_x = saved_first_visible_x;
      it->last_visible_x = saved_last_visible_x;
    }
  it->eol_pos = { 0, 0 };
  it->vpos++;
  it->glyph_row++;
  if (it->glyph_row < MATRIX_MODE_LINE_ROW (m))
    it->glyph_row->reversed = row->reversed;
  it->start = row->end;
  return row->displays_text;
}

void
display_line_set_plain_runs (bool on)
{
  plain_runs_enabled = on;
}

// ---- A whole window ----

int
try_window (lisp_value window, text_pos pos, int flags)
{
  struct window *w = XWINDOW (window);
  struct frame *f = WINDOW_XFRAME (w);
  eassert (BEGV () <= pos.charpos && pos.charpos <= ZV ());
  eassert (w->desired_matrix && w->desired_matrix->nrows > 0);
  // The row the cursor was on: a line that scrolls on its own stays
  // scrolled while it keeps the cursor.
  int cursor_vpos = w->cursor.vpos;
  set_marker_both (w->start, w->buffer, pos.charpos, pos.bytepos);
  w->cursor.vpos = -1;
  overlay_arrow_seen = false;

  display_iterator it;
  start_display (&it, w, pos);
  it.glyph_row = MATRIX_ROW (w->desired_matrix, it.first_vpos);
  it.glyph_row->reversed = false;

  glyph_row *last_text_row = nullptr;
  // The matrix's last row is the mode line's when the window has one; a
  // mini-window's rows are all text.
  int text_rows = w->desired_matrix->nrows - (window_wants_mode_line (w) ? 1 : 0);
  while (it.current_y < it.last_visible_y)
    {
      int nrows_scale = w->nrows_scale_factor, ncols_scale = w->ncols_scale_factor;
      glyph_row *row = it.glyph_row;
      if (display_line (&it, cursor_vpos))
        last_text_row = row;
      if (f->fonts_changed
          && !((flags & TRY_WINDOW_IGNORE_FONTS_CHANGE) && nrows_scale == w->nrows_scale_factor
               && ncols_scale == w->ncols_scale_factor))
        return 0;
      if (MATRIX_ROW_VPOS (it.glyph_row, w->desired_matrix) >= text_rows)
        break;
    }

  if ((flags & TRY_WINDOW_CHECK_MARGINS) && w->vscroll == 0 && !w->mini)
    {
      int margin = window_scroll_margin (w, true);
      int top = margin + (window_wants_header_line (w) ? current_header_line_height (w) : 0)
                + (window_wants_tab_line (w) ? current_tab_line_height (w) : 0);
      start_display (&it, w, pos);
      if (w->cursor.vpos >= 0
          && ((w->cursor.y < top && pos.charpos > BEGV ())
              || w->cursor.y > it.last_visible_y - margin - 1))
        {
          w->cursor.vpos = -1;
          clear_glyph_matrix (w->desired_matrix);
          return -1;
        }
    }

  if (w->window_end_pos <= 0 && IT_CHARPOS (it) < Z ())
    w->update_mode_line = true;

  if (last_text_row)
    {
      w->window_end_pos = Z () - last_text_row->max_pos.charpos;
      w->window_end_bytepos = Z_BYTE () - last_text_row->max_pos.bytepos;
      w->window_end_vpos = MATRIX_ROW_VPOS (last_text_row, w->desired_matrix);
    }
  else
    {
      w->window_end_pos = Z () - ZV ();
      w->window_end_bytepos = Z_BYTE () - ZV_BYTE ();
      w->window_end_vpos = 0;
    }
  w->window_end_valid = false;
  return 1;
}

// ---- Finding rows ----

bool
row_for_charpos_p (glyph_row *row, ptrdiff_t charpos)
{
  if (charpos != row->end.pos.charpos && charpos != row->max_pos.charpos)
    return true;
  if (row->end.string_pos.charpos >= 0)
    {
      if (row->continued)
        return true;
      glyph *start = row->area_start[TEXT_AREA];
      glyph *g = start + row->area_used[TEXT_AREA] - 1;
      while (g >= start && !STRINGP (g->object))
        g--;
      if (g < start)
        return false;
      lisp_value string = g->object;
      lisp_value prop = Fget_char_property (make_fixnum (charpos), Qdisplay, Qnil);
      if (!NILP (prop) && display_prop_shows_string_p (prop, string))
        return true;
      for (; g >= start && EQ (g->object, string); g--)
        if (g->charpos >= 0
            && !NILP (Fget_text_property (make_fixnum (g->charpos), Qcursor, string)))
          return true;
      return false;
    }
  if (row->end.dpvec_index > 0 || row->end.overlay_string_index >= 0 || row->ends_mid_char)
    return row->continued && !row->ends_in_ellipsis;
  return row->ends_at_zv;
}

glyph_row *
row_containing_pos (struct window *w, ptrdiff_t charpos, glyph_row *start, glyph_row *end, int dy)
{
  struct buffer *b = XBUFFER (w->buffer);
  ptrdiff_t best_distance = (b == current_buffer ? ZV () : BUF_ZV (b)) + 1;
  glyph_row *row = start;
  if (row->tab_line)
    row++;
  if (row->mode_line)
    row++;
  if ((end && row >= end) || !row->enabled)
    return nullptr;
  int last_y = window_text_bottom_y (w) - dy;
  glyph_row *best = nullptr;
  bool reordering = !NILP (BVAR (b, bidi_display_reordering));

  for (;; row++)
    {
      if (!row->enabled || (end && row >= end) || MATRIX_ROW_BOTTOM_Y (row) > last_y)
        return best;
      bool contains = row->max_pos.charpos >= charpos
                      && (charpos != row->max_pos.charpos || row_for_charpos_p (row, charpos))
                      && charpos >= row->min_pos.charpos;
      if (contains)
        {
          if (!reordering || (!best && !row->continued))
            return row;
          glyph *g = row->area_start[TEXT_AREA];
          for (int i = 0; i < row->area_used[TEXT_AREA]; i++)
            if (!STRINGP (g[i].object) && g[i].charpos > 0)
              {
                ptrdiff_t d = g[i].charpos > charpos ? g[i].charpos - charpos : charpos - g[i].charpos;
                if (d == 0)
                  return row;
                if (d < best_distance)
                  {
                    best_distance = d;
                    best = row;
                  }
              }
        }
      else if (best && !row->continued)
        return best;
    }
}

// ---- Lisp helpers ----

lisp_value
get_it_property (display_iterator *it, lisp_value prop)
{
  if (STRINGP (it->object))
    return Fget_text_property (make_fixnum (IT_STRING_CHARPOS (*it)), prop, it->object);
  if (BUFFERP (it->object))
    return buffer_text_bare_p (XBUFFER (it->object))
             ? Qnil
             : Fget_char_property (make_fixnum (IT_CHARPOS (*it)), prop, it->window);
  return Qnil;
}

double
XFLOATINT (lisp_value n)
{
  if (FIXNUMP (n))
    return double (XFIXNUM (n));
  if (FLOATP (n))
    return XFLOAT_DATA (n);
  return bignum_to_double (n);
}

// ---- Resolved levels ----

DEFUN ("bidi-resolved-levels", Fbidi_resolved_levels, Sbidi_resolved_levels, 0, 1, 0,
       doc: /* Return the resolved bidirectional levels of characters at VPOS.

The resolved levels are produced by the display engine as part of
bidirectional reordering.  VPOS should be the screen line (row) in
the selected window whose levels to return; nil means the line that
shows point.

The value is a vector of levels, one for each character shown on the
row, read from left to right, or from right to left for a
right-to-left row.  The value is nil when the window's display is not
up to date, or VPOS names no row that shows text.  */)
  (lisp_value vpos)
{
  if (!NILP (vpos))
    CHECK_FIXNUM (vpos);
  struct window *w = XWINDOW (selected_window);
  struct buffer *b = XBUFFER (w->buffer);
  if (!w->window_end_valid || windows_or_buffers_changed || b->prevent_redisplay_optimizations_p
      || b->clip_changed)
    return Qnil;
  glyph_matrix *m = w->current_matrix;
  if (!m)
    return Qnil;
  int nrow;
  if (NILP (vpos))
    {
      // The current matrix is what the screen shows: its row for point.
      glyph_row *found = row_containing_pos (w, PT (), m->rows, nullptr, 0);
      int d1, d2, d3, d4, d5;
      if (found)
        nrow = MATRIX_ROW_VPOS (found, m);
      else if (!pos_visible_p (w, PT (), &d1, &d2, &d3, &d4, &d5, &nrow))
        return Qnil;
    }
  else
    {
      nrow = int (std::clamp<intmax_t> (XFIXNUM (vpos), -1, INT_MAX));
    }
  if (nrow < 0 || nrow >= m->nrows)
    return Qnil;
  glyph_row *row = MATRIX_ROW (m, nrow);
  if (!row->enabled || !row->displays_text)
    return Qnil;
  glyph *g = row->area_start[TEXT_AREA];
  int n = row->area_used[TEXT_AREA];
  unsigned char levels[2048];
  int count = 0;
  if (row->reversed)
    {
      int i = n - 1;
      while (i >= 0 && NILP (g[i].object) && g[i].charpos < 0)
        i--;
      for (; i >= 0 && !NILP (g[i].object) && count < int (sizeof levels); i--)
        levels[count++] = (unsigned char) g[i].resolved_level;
    }
  else
    {
      int i = 0;
      while (i < n && NILP (g[i].object) && g[i].charpos < 0)
        i++;
      for (; i < n && !NILP (g[i].object) && count < int (sizeof levels); i++)
        levels[count++] = (unsigned char) g[i].resolved_level;
    }
  lisp_value v = make_uninit_vector (count);
  for (int i = 0; i < count; i++)
    ASET (v, i, make_fixnum (levels[i]));
  return v;
}

void
syms_of_display_line (void)
{
  DEFSYM (Qoverlay_arrow_string, "overlay-arrow-string");
  DEFSYM (Qoverlay_arrow_bitmap, "overlay-arrow-bitmap");
  DEFSYM (Qtrailing_whitespace, "trailing-whitespace");
  DEFSYM (Qcursor, "cursor");
  DEFSYM (Qdisplay, "display");
  DEFSYM (Qmargin, "margin");
  defsubr (&Sbidi_resolved_levels);
}
