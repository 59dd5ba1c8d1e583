// What layout adds at a line's ends: left-truncation marks, the blank
// that carries the cursor after the last character, the last face
// extended to the window's edge with the fill-column indicator, and the
// row's final metrics and hash.

#include <algorithm>
#include <climits>
#include <cstring>

#include "buffers/buffer.h"
#include "display_layout/display_line.h"
#include "display_layout/gui_glyphs.h"
#include "display_layout/window_box.h"
#include "display_layout/tty_glyphs.h"
#include "faces_fonts/face.h"
#include "faces_fonts/font.h"
#include "frames_windows/window.h"

namespace
{

// The width of a character of W's default face (as remapped) on graphical
// frame F: its font's average width, else its space width.
int
default_char_width (struct window *w, struct frame *f)
{
  face *fc = FACE_FROM_ID_OR_NULL (f, lookup_basic_face (w, f, DEFAULT_FACE_ID));
  font_object *font = fc && fc->font ? fc->font
                     : FONT_OBJECT_P (f->font) ? XFONT_OBJECT (f->font) : nullptr;
  if (!font)
    return 1;
  return font->data.average_width > 0 ? font->data.average_width : font->data.space_width;
}

// Produce one space (or C) at IT's x in FACE_ID, as layout's own glyph.
void
produce_blank (display_iterator *it, int c, int face_id)
{
  it->what = IT_CHARACTER;
  it->c = it->char_to_display = c;
  it->len = 1;
  it->face_id = face_id;
  it->object = Qnil;
  it->position = { 0, 0 };
  produce_glyphs (it);
}

} // namespace

// How many glyphs at the start of IT's row (the end of a reversed one)
// show the row's line number.
static int
line_number_glyphs (const display_iterator *it, const glyph_row *row)
{
  if (!it->line_number_produced_p || NILP (Vdisplay_line_numbers))
    return 0;
  const glyph *g = row->area_start[TEXT_AREA];
  int used = row->area_used[TEXT_AREA], n = 0;
  for (int x = 0; n < used && x < it->lnum_pixel_width; n++)
    x += std::max<int> (g[row->reversed ? used - 1 - n : n].pixel_width, 1);
  return n;
}

void
insert_left_trunc_glyphs (display_iterator *it)
{
  glyph_row *row = it->glyph_row;
  if (!row)
    return;
  // One mark laid out on its own.
  glyph mark_glyphs[8];
  int nmarks = 0;
  {
    glyph_row scratch{};
    scratch.area_start[LEFT_MARGIN_AREA] = scratch.area_start[TEXT_AREA] = mark_glyphs;
    scratch.area_start[RIGHT_MARGIN_AREA] = scratch.area_start[LAST_AREA] = mark_glyphs + 8;
    display_iterator copy = *it;
    copy.current_x = 0;
    copy.face_id = DEFAULT_FACE_ID;
    copy.object = Qnil;
    copy.position = { -1, -1 };
    // Only line numbers keep the cursor off their cells.
    copy.avoid_cursor_p = false;
    copy.glyph_row = &scratch;
    copy.area = TEXT_AREA;
    produce_special_glyphs (&copy, SPECIAL_GLYPH_TRUNCATION);
    nmarks = scratch.area_used[TEXT_AREA];
  }
  if (nmarks == 0)
    return;
  glyph *g = row->area_start[TEXT_AREA];
  int used = row->area_used[TEXT_AREA];
  int room = int (row->area_start[TEXT_AREA + 1] - g);
  // The line number keeps its cells at the line's start (the right end of
  // a reversed row): the marks go beside it.
  int lnum = line_number_glyphs (it, row);
  if (!row->reversed)
    {
      glyph *text = g + lnum;
      int text_used = used - lnum, text_room = room - lnum;
      int i = 0;
      for (; i < nmarks && i < text_room; i++)
        text[i] = mark_glyphs[i];
      // A wide character cut by the marks shows marks in its other cells.
      while (i < text_used && i < text_room && text[i].padding_p)
        text[i++] = mark_glyphs[0];
      if (i > text_used)
        row->area_used[TEXT_AREA] = int16_t (lnum + i);
    }
  else
    {
      int i = used - lnum - 1, k = 0;
      for (; k < nmarks && i >= 0; k++, i--)
        g[i] = mark_glyphs[k];
      while (i >= 0 && g[i].padding_p)
        g[i--] = mark_glyphs[0];
      int missing = nmarks - k;
      if (missing > 0 && used + missing <= room)
        {
          memmove (g + missing, g, size_t (used) * sizeof *g);
          for (int j = 0; j < missing; j++)
            g[j] = mark_glyphs[k + j];
          row->area_used[TEXT_AREA] = int16_t (used + missing);
        }
    }
}

int
fill_column_indicator_column (display_iterator *it, int char_width)
{
  if (!display_fill_column_indicator || it->w->pseudo_window_p
      || it->continuation_lines_width != 0
      || !CHARACTERP (Vdisplay_fill_column_indicator_character))
    return -1;
  lisp_value col = EQ (Vdisplay_fill_column_indicator_column, Qt)
                     ? BVAR (current_buffer, fill_column)
                     : Vdisplay_fill_column_indicator_column;
  if (!FIXNUMP (col) || XFIXNUM (col) < 0 || XFIXNUM (col) > INT_MAX)
    return -1;
  int64_t x = XFIXNUM (col) * int64_t (char_width) + it->lnum_pixel_width;
  return x > INT_MAX ? -1 : int (x);
}

bool
append_space_for_newline (display_iterator *it, bool default_face_p)
{
  glyph_row *row = it->glyph_row;
  if (!row || row->area_start[TEXT_AREA] + row->area_used[TEXT_AREA] >= row->area_start[TEXT_AREA + 1])
    return false;
  int saved_what = it->what, saved_c = it->c, saved_len = it->len;
  int saved_char_to_display = it->char_to_display, saved_x = it->current_x;
  int saved_face_id = it->face_id;
  bool saved_box_end = it->end_of_box_run_p;
  text_pos saved_pos = it->position;
  lisp_value saved_object = it->object;

  bool gui = FRAME_WINDOW_P (it->f);
  int char_width = gui ? default_char_width (it->w, it->f) : 1;
  if (default_face_p)
    it->face_id = lookup_basic_face (it->w, it->f, DEFAULT_FACE_ID);
  int face_id = it->face_id;
  int c = ' ';
  if (it->current_x == fill_column_indicator_column (it, char_width))
    {
      c = int (XFIXNUM (Vdisplay_fill_column_indicator_character));
      face_id = merge_faces (it->w, Qfill_column_indicator, 0, saved_face_id);
    }
  produce_blank (it, c, face_id);

  if (gui && row->area_used[TEXT_AREA] > 0)
    {
      // The cursor drawn on the blank is as tall as the line; a line of
      // nothing but the blank is as tall as its font and `line-height'
      // make it.
      glyph *g = row->reversed ? row->area_start[TEXT_AREA]
                               : row->area_start[TEXT_AREA] + row->area_used[TEXT_AREA] - 1;
      if (row->area_used[TEXT_AREA] == 1)
        {
          it->object = saved_object;
          it->position = saved_pos;
          blank_line_metrics (it);
          row->height = 0;
        }
      g->ascent = int16_t (std::clamp (it->max_ascent, 0, INT16_MAX));
      g->descent = int16_t (std::clamp (it->max_descent, 0, INT16_MAX));
    }

  it->override_ascent = -1;
  it->constrain_row_ascent_descent_p = false;
  it->what = saved_what;
  it->c = saved_c;
  it->len = saved_len;
  it->char_to_display = saved_char_to_display;
  it->current_x = saved_x;
  it->face_id = saved_face_id;
  it->end_of_box_run_p = saved_box_end;
  it->position = saved_pos;
  it->object = saved_object;
  return true;
}

// Graphical frames: a stretch of EXTEND_FACE_ID from the end of IT's row
// to the window's edge, the fill-column indicator on the way, and blanks
// in empty areas.
static void
extend_face_in_pixels (display_iterator *it, int extend_face_id, int default_face_id)
{
  glyph_row *row = it->glyph_row;
  struct window *w = it->w;
  struct frame *f = it->f;
  face *extend = FACE_FROM_ID_OR_NULL (f, extend_face_id);
  face *frame_face = FACE_FROM_ID_OR_NULL (f, DEFAULT_FACE_ID);
  if (!extend || !frame_face)
    return;
  // Nothing would show: the frame's background is already there.
  if (row->displays_text && extend->box == FACE_NO_BOX && !FACE_UNDERLINE_P (extend)
      && !extend->overline_p && !extend->strike_through_p
      && extend->background == frame_face->background && extend->stipple == 0 && !row->reversed
      && !display_fill_column_indicator)
    return;
  row->extends_face = true;

  auto blank_in = [&] (row_area area, int face_id) {
    glyph *g = row->area_start[area];
    if (row->area_used[area] == 0 && g < row->area_start[area + 1])
      {
        *g = space_glyph;
        g->face_id = unsigned (face_id);
        row->area_used[area] = 1;
      }
  };
  blank_in (TEXT_AREA, extend_face_id);
  if (!row->mode_line && !w->pseudo_window_p)
    {
      if (w->left_margin_cols > 0)
        blank_in (LEFT_MARGIN_AREA, default_face_id);
      if (w->right_margin_cols > 0)
        blank_in (RIGHT_MARGIN_AREA, default_face_id);
    }

  int char_width = default_char_width (w, f);
  int indicator = fill_column_indicator_column (it, char_width);
  int saved_c = it->c, saved_char_to_display = it->char_to_display, saved_face_id = it->face_id;
  int saved_what = it->what, saved_len = it->len;
  text_pos saved_pos = it->position;
  bool saved_avoid_cursor = it->avoid_cursor_p, saved_box_start = it->start_of_box_run_p;
  lisp_value saved_object = it->object;
  int saved_area = it->area;
  it->area = TEXT_AREA;
  it->face_id = extend_face_id;
  it->avoid_cursor_p = true;
  it->object = Qnil;

  face *dflt = FACE_FROM_ID_OR_NULL (f, default_face_id);
  font_object *font = dflt && dflt->font ? dflt->font
                      : FONT_OBJECT_P (f->font) ? XFONT_OBJECT (f->font) : nullptr;
  int height = it->ascent + it->descent;
  auto ascent_of = [&] (int h) {
    return font && font->data.height > 0 ? int (int64_t (h) * font->data.ascent / font->data.height)
                                         : h;
  };
  int stretch_ascent = ascent_of (height);

  if (indicator > it->current_x && indicator < it->last_visible_x)
    {
      it->position = { 0, 0 };
      // The blank the line's end got already takes one character width.
      int width = indicator - it->current_x - char_width;
      if (width > 0)
        {
          append_stretch_glyph (it, Qnil, width, height, stretch_ascent);
          it->current_x += width;
        }
      if (it->current_x < indicator)
        {
          int ascent = it->ascent, descent = it->descent;
          produce_blank (it, int (XFIXNUM (Vdisplay_fill_column_indicator_character)),
                         merge_faces (w, Qfill_column_indicator, 0, extend_face_id));
          it->face_id = extend_face_id;
          it->object = Qnil;
          it->ascent = ascent;
          it->descent = descent;
        }
    }
  if (!row->reversed && it->last_visible_x > it->current_x)
    append_stretch_glyph (it, Qnil, it->last_visible_x - it->current_x, height, stretch_ascent);

  it->c = saved_c;
  it->char_to_display = saved_char_to_display;
  it->what = saved_what;
  it->len = saved_len;
  it->position = saved_pos;
  it->avoid_cursor_p = saved_avoid_cursor;
  it->object = saved_object;
  it->face_id = saved_face_id;

  if (row->reversed)
    {
      // The glyphs sit at the right edge: the rest of the line, left of
      // them, takes the stretch.
      int64_t used_width = 0;
      for (int i = 0; i < row->area_used[TEXT_AREA]; i++)
        used_width += row->area_start[TEXT_AREA][i].pixel_width;
      int left = window_left_fringe_width (w), right = window_right_fringe_width (w);
      int available = (left != 0) == (right != 0) || right != 0
                        ? window_box_width (w, TEXT_AREA)
                        : it->last_visible_x - it->first_visible_x;
      int64_t gap = available - used_width;
      if (gap > 0)
        {
          int face_id = row->ends_at_zv ? default_face_id : extend_face_id;
          font_object *gap_font = extend->font ? extend->font : font;
          int gap_height = gap_font ? gap_font->data.height : height;
          int gap_ascent = gap_font ? gap_font->data.ascent : stretch_ascent;
          it->face_id = face_id;
          it->avoid_cursor_p = true;
          it->start_of_box_run_p = false;
          append_stretch_glyph (it, Qnil, int (std::min<int64_t> (gap, INT_MAX)), gap_height,
                                gap_ascent);
          it->face_id = saved_face_id;
          it->avoid_cursor_p = saved_avoid_cursor;
        }
      else if (gap < 0)
        row->x = int (std::max<int64_t> (gap, INT_MIN));
    }
  it->start_of_box_run_p = saved_box_start;
  it->area = saved_area;
}

void
extend_face_to_end_of_line (display_iterator *it)
{
  glyph_row *row = it->glyph_row;
  struct window *w = it->w;
  struct frame *f = it->f;
  bool margins = w->left_margin_cols > 0 || w->right_margin_cols > 0;
  if (!row)
    return;
  int edge = it->last_visible_x;
  if (!FRAME_WINDOW_P (f) && row->reversed && !row->continued)
    edge++;
  if (it->current_x >= edge && !margins)
    return;

  int entry_face_id = it->face_id;
  // Only a remapped default face is looked up, which must not quit here;
  // without remapping the default face is itself, as at every line end of
  // most buffers.
  int default_face_id = DEFAULT_FACE_ID;
  if (!NILP (Vface_remapping_alist))
    {
      specpdl_ref count = SPECPDL_INDEX ();
      specbind (Qinhibit_quit, Qt);
      default_face_id = lookup_basic_face (w, f, DEFAULT_FACE_ID);
      unbind_to (count, Qnil);
    }
  if (default_face_id < 0)
    return;
  int extend_face_id;
  if (it->face_id == DEFAULT_FACE_ID || (it->s && !STRINGP (it->string)))
    extend_face_id = it->face_id;
  else if (row->ends_at_zv)
    extend_face_id = default_face_id;
  else
    extend_face_id = face_at_pos (it, LFACE_EXTEND_INDEX);
  if (it->face_before_selective_p)
    extend_face_id = it->saved_face_id;

  if (FRAME_WINDOW_P (f))
    {
      extend_face_in_pixels (it, extend_face_id, default_face_id);
      it->face_id = entry_face_id;
      return;
    }

  row->extends_face = true;

  // Text terminals: spaces to the window's edge.
  int saved_what = it->what, saved_c = it->c, saved_len = it->len;
  int saved_char_to_display = it->char_to_display, saved_x = it->current_x;
  int saved_area = it->area;
  text_pos saved_pos = it->position;
  lisp_value saved_object = it->object;

  int indicator = fill_column_indicator_column (it, 1);
  int indicator_face = -1;
  if (indicator >= 0)
    indicator_face = merge_faces (w, Qfill_column_indicator, 0, extend_face_id);

  if (w->left_margin_cols > 0 && !row->mode_line
      && row->area_used[LEFT_MARGIN_AREA] < w->left_margin_cols)
    {
      it->area = LEFT_MARGIN_AREA;
      while (row->area_used[LEFT_MARGIN_AREA] < w->left_margin_cols)
        {
          int before = row->area_used[LEFT_MARGIN_AREA];
          produce_blank (it, ' ', default_face_id);
          if (row->area_used[LEFT_MARGIN_AREA] == before)
            break;
        }
    }

  it->area = TEXT_AREA;
  int face_id = row->ends_at_zv ? default_face_id : extend_face_id;
  int room = int (row->area_start[TEXT_AREA + 1] - row->area_start[TEXT_AREA]);
  const glyph *blank = nullptr;   // the last blank produced, to copy
  for (int x = row->area_used[TEXT_AREA]; x <= it->last_visible_x && x < room; x++)
    {
      int before = row->area_used[TEXT_AREA];
      it->current_x = x;
      if (x == indicator - it->first_visible_x && indicator_face >= 0)
        produce_blank (it, int (XFIXNUM (Vdisplay_fill_column_indicator_character)),
                       indicator_face);
      else if (blank && !row->reversed)
        {
          // Every further blank is the same glyph: copy it up to the
          // indicator's column or the end, as far as the area holds.
          int last = std::min (it->last_visible_x, room - 1);
          if (indicator_face >= 0 && indicator - it->first_visible_x > x)
            last = std::min (last, indicator - it->first_visible_x - 1);
          int n = std::min (last - x + 1, room - before);
          if (n <= 0)
            break;
          glyph_stamp (*blank).fill (row->area_start[TEXT_AREA] + before, n);
          row->area_used[TEXT_AREA] = int16_t (before + n);
          x += n - 1;
          it->current_x = x;
          continue;
        }
      else
        {
          produce_blank (it, ' ', face_id);
          if (row->area_used[TEXT_AREA] == before + 1 && !row->reversed)
            blank = row->area_start[TEXT_AREA] + before;
        }
      if (row->area_used[TEXT_AREA] == before)
        break;
    }

  if (w->right_margin_cols > 0 && !row->mode_line
      && row->area_used[RIGHT_MARGIN_AREA] < w->right_margin_cols)
    {
      it->area = RIGHT_MARGIN_AREA;
      while (row->area_used[RIGHT_MARGIN_AREA] < w->right_margin_cols)
        {
          int before = row->area_used[RIGHT_MARGIN_AREA];
          produce_blank (it, ' ', default_face_id);
          if (row->area_used[RIGHT_MARGIN_AREA] == before)
            break;
        }
    }

  it->what = saved_what;
  it->c = saved_c;
  it->len = saved_len;
  it->char_to_display = saved_char_to_display;
  it->current_x = saved_x;
  it->area = saved_area;
  it->position = saved_pos;
  it->object = saved_object;
  it->face_id = entry_face_id;
}

void
compute_line_metrics (display_iterator *it)
{
  glyph_row *row = it->glyph_row;
  if (FRAME_WINDOW_P (it->f))
    {
      if (row->height == 0)
        {
          if (it->max_ascent + it->max_descent == 0)
            it->max_descent = it->max_phys_descent = it->f->line_height;
          row->ascent = it->max_ascent;
          row->height = it->max_ascent + it->max_descent;
          row->ink_ascent = it->max_phys_ascent;
          row->ink_height = it->max_phys_ascent + it->max_phys_descent;
          row->extra_spacing = it->max_extra_line_spacing;
        }
      int width = row->x;
      for (int i = 0; i < row->area_used[TEXT_AREA]; i++)
        width += row->area_start[TEXT_AREA][i].pixel_width;
      row->row_width = width;
      row->overlapping = row->ink_ascent > row->ascent
                         || row->ink_height - row->ink_ascent > row->height - row->ascent;
      // A row shown in part at the window's bottom is drawn only down to
      // the mode line.
      row->visible_height = row_visible_height (it->w, row->y, row->height);
    }
  else
    {
      int width = row->area_used[TEXT_AREA];
      if (row->continued)
        width -= it->continuation_pixel_width;
      else if (row->truncated_right)
        width -= it->truncation_pixel_width;
      row->row_width = width;
      row->ascent = row->ink_ascent = 0;
      row->height = row->ink_height = row->visible_height = 1;
      row->extra_spacing = 0;
    }
  // Hashed when first compared (row_contents_hash).
  row->contents_hash = 0;
  it->max_ascent = it->max_descent = 0;
  it->max_phys_ascent = it->max_phys_descent = 0;
}
