// Strings into glyph rows (mode lines, header and tab lines, menus) and
// fast line counting in buffer text.

#include <algorithm>
#include <cstring>

#include "redisplay_output/xdisp_mode.h"
#include "display_layout/tty_glyphs.h"
#include "buffers/buffer.h"
#include "display_layout/display_iter.h"
#include "display_layout/glyph_matrix.h"
#include "frames_windows/window.h"
#include "redisplay_output/xdisp.h"

// ---- Line counting ----

// Whether carriage returns end lines too in the current buffer.
static bool
cr_ends_lines (void)
{
  lisp_value sel = BVAR (current_buffer, selective_display);
  return !NILP (sel) && !FIXNUMP (sel);
}

ptrdiff_t
display_count_lines (ptrdiff_t start_byte, ptrdiff_t limit_byte, ptrdiff_t count,
                     ptrdiff_t *byte_pos_ptr)
{
  bool with_cr = cr_ends_lines ();
  ptrdiff_t orig_count = count;
  ptrdiff_t gpt = GPT_BYTE ();

  if (count > 0)
    {
      ptrdiff_t pos = start_byte;
      while (pos < limit_byte)
        {
          // One contiguous stretch: up to the gap or the limit.
          ptrdiff_t end = pos < gpt ? std::min (gpt, limit_byte) : limit_byte;
          const unsigned char *base = BYTE_POS_ADDR (pos);
          const unsigned char *p = base, *stop = base + (end - pos);
          while (p < stop)
            {
              const unsigned char *nl;
              if (with_cr)
                {
                  nl = p;
                  while (nl < stop && *nl != '\n' && *nl != '\r')
                    nl++;
                  if (nl == stop)
                    nl = nullptr;
                }
              else
                nl = static_cast<const unsigned char *> (memchr (p, '\n', size_t (stop - p)));
              if (!nl)
                break;
              p = nl + 1;
              if (--count == 0)
                {
                  *byte_pos_ptr = pos + (p - base);
                  return orig_count;
                }
            }
          pos = end;
        }
      *byte_pos_ptr = limit_byte;
      return orig_count - count;
    }

  ptrdiff_t pos = start_byte;
  while (pos > limit_byte)
    {
      // One contiguous stretch backwards: down to the gap or the limit.
      ptrdiff_t beg = pos > gpt ? std::max (gpt, limit_byte) : limit_byte;
      const unsigned char *base = BYTE_POS_ADDR (beg);
      ptrdiff_t len = pos - beg;
      while (len > 0)
        {
          const unsigned char *nl;
          if (with_cr)
            {
              ptrdiff_t k = len - 1;
              while (k >= 0 && base[k] != '\n' && base[k] != '\r')
                k--;
              nl = k >= 0 ? base + k : nullptr;
            }
          else
            nl = static_cast<const unsigned char *> (memrchr (base, '\n', size_t (len)));
          if (!nl)
            break;
          len = nl - base;
          if (++count == 0)
            {
              *byte_pos_ptr = beg + len + 1;
              return -orig_count - 1;
            }
        }
      pos = beg;
    }
  *byte_pos_ptr = limit_byte;
  return count - orig_count;
}

ptrdiff_t
count_lines (ptrdiff_t start_byte, ptrdiff_t end_byte)
{
  ptrdiff_t ignored;
  return display_count_lines (start_byte, end_byte, ZV (), &ignored);
}

// ---- Strings into rows ----

// Lay out the run of printable ASCII characters of the string IT is in
// exactly as the element loop of `display_string' would, a glyph and a
// step each, without its dispatch: up to the first thing that loop must
// see itself (a stop position, a composition, another kind of character,
// the string's last character, the last column before MAX_X).  Only
// strings that skip the reordering engine qualify.
static void
lay_out_plain_string_run (display_iterator *it, glyph_row *row, int max_x)
{
  bool lisp_string = it->method == GET_FROM_STRING;
  if (!plain_strings_enabled || FRAME_WINDOW_P (it->f)
      || (!lisp_string && it->method != GET_FROM_C_STRING) || it->bidi_p
      || !row
      || it->glyph_row != row || it->area != TEXT_AREA || it->face_box_p || !NILP (it->dp)
      || it->cmp_it.id >= 0 || it->sp != 0 || it->current.overlay_string_index >= 0
      || it->current_x < it->first_visible_x || max_redisplay_ticks > 0)
    return;
  tty_plain_chars plain;
  glyph *area = row->area_start[TEXT_AREA];
  int room = int (row->area_start[TEXT_AREA + 1] - area);
  text_pos &at = lisp_string ? it->current.string_pos : it->current.pos;
  const unsigned char *bytes = lisp_string ? SDATA (it->string) : it->s;
  // A C string has neither properties nor compositions to stop at.
  ptrdiff_t limit = std::min (it->string_nchars - 1, it->end_charpos);
  ptrdiff_t composition_at = -1;
  if (lisp_string)
    {
      limit = std::min (limit, it->stop_charpos);
      composition_at = it->cmp_it.stop_position;
    }
  int last_x = std::min (max_x, it->last_visible_x) - 1;
  bool any = false;
  glyph model{};
  while (at.charpos < limit && at.charpos != composition_at && it->current_x < last_x
         && row->area_used[TEXT_AREA] < room)
    {
      int c = bytes[at.bytepos];
      if (!plain.shown_as_itself_p (c))
        break;
      // The element.
      it->c = it->char_to_display = c;
      it->len = 1;
      it->what = IT_CHARACTER;
      if (lisp_string)
        {
          it->object = it->string;
          it->position = at;
        }
      else
        {
          it->object = make_fixnum (0);
          it->position = { 0, 0 };
        }
      // Its glyph.
      if (!any)
        model = tty_char_glyph (it, c, it->face_id, false);
      glyph &g = area[row->area_used[TEXT_AREA]++];
      g = model;
      g.u.ch = unsigned (c);
      g.charpos = it->position.charpos;
      it->pixel_width = it->nglyphs = 1;
      it->current_x++;
      it->hpos++;
      any = true;
      // The step.
      at.charpos++;
      at.bytepos++;
    }
  if (any)
    tty_set_element_metrics (it);
}

int
display_string (const char *text, lisp_value string, lisp_value face_string,
                ptrdiff_t face_string_pos, ptrdiff_t start, display_iterator *it,
                int field_width, int precision, int max_x, int multibyte)
{
  int hpos_at_start = it->hpos;
  int saved_face_id = it->face_id;
  glyph_row *row = it->glyph_row;

  reseat_to_string (it, text, text ? Qnil : string, start, precision, field_width, multibyte);
  if (text && STRINGP (string))
    it->stop_charpos = it->end_charpos;

  if (STRINGP (face_string))
    {
      ptrdiff_t endptr;
      it->face_id = face_at_string_position (it->w, face_string, face_string_pos, 0, &endptr,
                                             it->base_face_id, false, 0);
      it->face_box_p = face_has_box_p (it->f, it->face_id);
    }

  if (max_x <= 0 || max_x > it->last_visible_x)
    max_x = it->last_visible_x;

  if (row)
    {
      row->ascent = std::max (row->ascent, it->max_ascent);
      row->height = std::max (row->height, it->max_ascent + it->max_descent);
    }

  while (it->current_x < max_x)
    {
      if (!FRAME_WINDOW_P (it->f))
        lay_out_plain_string_run (it, row, max_x);
      if (!get_next_display_element (it))
        break;
      int x_before = it->current_x;
      int nglyphs = row ? row->area_used[TEXT_AREA] : 0;
      produce_glyphs (it);
      bool kept_all = true;
      if (row)
        {
          int x = x_before;
          for (int i = nglyphs; i < row->area_used[TEXT_AREA]; i++)
            {
              glyph *g = row->area_start[TEXT_AREA] + i;
              if (it->line_wrap != TRUNCATE && x + g->pixel_width > max_x)
                {
                  // A wide character is never split: drop all of it.
                  int drop_from = g->padding_p ? nglyphs : i;
                  int width = 0;
                  for (int k = nglyphs; k < drop_from; k++)
                    width += row->area_start[TEXT_AREA][k].pixel_width;
                  row->area_used[TEXT_AREA] = int16_t (drop_from);
                  it->current_x = x_before + width;
                  kept_all = false;
                  break;
                }
              if (x + g->pixel_width > it->first_visible_x)
                it->hpos++;
              x += g->pixel_width;
            }
        }
      else
        it->hpos += it->nglyphs;
      if (!kept_all)
        break;
      if (it->c == '\n' || (it->c == '\r' && it->selective))
        {
          it->continuation_lines_width = 0;
          break;
        }
      set_iterator_to_next (it, true);
      if (it->line_wrap == TRUNCATE && it->current_x >= it->last_visible_x)
        {
          ptrdiff_t pos = it->s ? IT_CHARPOS (*it) : IT_STRING_CHARPOS (*it);
          if (pos <= it->string_nchars && row)
            {
              if (!FRAME_WINDOW_P (it->f) && it->current_x > it->last_visible_x)
                {
                  // Fill from the last glyph that is not a wide
                  // character's continuation up to the row's end.
                  int n = row->area_used[TEXT_AREA] - 1;
                  while (n > 0 && row->area_start[TEXT_AREA][n].padding_p)
                    n--;
                  for (int k = n; k < row->area_used[TEXT_AREA]; k++)
                    {
                      glyph *g = row->area_start[TEXT_AREA] + k;
                      g->u.ch = row->mode_line ? '-' : ' ';
                      g->padding_p = false;
                      if (row->mode_line)
                        g->face_id = unsigned (it->base_face_id);
                    }
                }
              // The mark goes after the last visible column: a string
              // that fills a whole mode line shows no mark, the row having
              // no room for it.
              produce_special_glyphs (it, SPECIAL_GLYPH_TRUNCATION);
            }
          if (row && pos <= it->string_nchars)
            row->truncated_right = true;
          break;
        }
    }

  if (row && it->first_visible_x > 0 && IT_STRING_CHARPOS (*it) > 0)
    row->truncated_left = true;

  it->face_id = saved_face_id;
  return it->hpos - hpos_at_start;
}

// Make *G a space in the face it had.
static void
blank_in_its_face (glyph *g)
{
  unsigned face_id = g->face_id;
  *g = space_glyph;
  g->face_id = face_id;
}

void
display_tty_menu_item (const char *item_text, int width, int face_id, int x, int y, bool submenu)
{
  struct frame *f = XFRAME (selected_frame);
  struct window *w = XWINDOW (f->selected_window);
  glyph_matrix *desired = f->desired_matrix, *current = f->current_matrix;
  if (!desired || !current || y < 0 || y >= desired->nrows)
    return;
  glyph_row *row = MATRIX_ROW (desired, y);
  glyph_row *cur = MATRIX_ROW (current, y);

  // The row starts as what the screen shows: the box is drawn over it.
  // A disabled current row shows nothing known, taken as blank.
  glyph *storage = row->area_start[TEXT_AREA];
  int cols = std::min<int> (f->total_cols, desired->matrix_w);
  int shown = cur->enabled ? std::min<int> (cur->area_used[TEXT_AREA], cols) : 0;
  if (shown)
    memmove (static_cast<void *> (storage), cur->area_start[TEXT_AREA],
             sizeof (glyph) * size_t (shown));
  for (int k = shown; k < x && k < cols; k++)
    storage[k] = space_glyph;
  // A wide character cut by the box's left edge loses its left half too.
  if (x < shown && storage[x].padding_p)
    for (int k = x - 1; k >= 0; k--)
      {
        bool head = !storage[k].padding_p;
        blank_in_its_face (&storage[k]);
        if (head)
          break;
      }
  int saved_width = shown;
  bool saved_full_width = cur->full_width, saved_reversed = cur->reversed;
  bool saved_truncated = cur->truncated_right;
  row->enabled = true;
  row->full_width = true;
  row->reversed = false;

  display_iterator it;
  init_iterator (&it, w, -1, -1, row, DEFAULT_FACE_ID);
  it.first_visible_x = 0;
  it.last_visible_x = f->total_cols - 1;
  it.current_x = it.hpos = x;
  it.current_y = it.vpos = y;
  row->area_used[TEXT_AREA] = int16_t (x);
  it.face_id = face_id;
  it.line_wrap = TRUNCATE;
  it.paragraph_embedding = L2R;

  int max_x = f->total_cols - 1;
  display_string (" ", Qnil, Qnil, 0, 0, &it, 1, 0, max_x, -1);
  width--;
  if (submenu)
    {
      int len = int (strlen (item_text));
      display_string (item_text, Qnil, Qnil, 0, 0, &it, len, 0, max_x, -1);
      display_string (" >", Qnil, Qnil, 0, 0, &it, width - len, 0, max_x, -1);
    }
  else
    display_string (item_text, Qnil, Qnil, 0, 0, &it, width, 0, max_x, -1);

  // Likewise one cut by the right edge loses its right half.
  int end = row->area_used[TEXT_AREA];
  for (int k = end; k < saved_width && storage[k].padding_p; k++)
    blank_in_its_face (&storage[k]);
  row->area_used[TEXT_AREA] = int16_t (std::max (saved_width, end));
  row->truncated_right = saved_truncated;
  row->contents_hash = row_hash (row);
  row->full_width = saved_full_width;
  row->reversed = saved_reversed;
}
