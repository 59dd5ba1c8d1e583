// The tab bar: its items kept in step with the keymaps, the string of
// their captions, a graphical frame's tab-bar window laid out, measured
// and resized, a text terminal's rows, and clicks and the mouse
// highlight on either.

#include "redisplay_output/xdisp_bars.h"
#include "buffers/buffer.h"
#include "buffers/textprop.h"
#include "command_loop/keyboard.h"
#include "command_loop/keyboard_menu.h"
#include "display_layout/display_iter.h"
#include "display_layout/display_line.h"
#include "display_layout/glyph_matrix.h"
#include "display_layout/tty_glyphs.h"
#include "faces_fonts/face.h"
#include "frames_windows/window.h"
#include "redisplay_output/redisplay_interface.h"
#include "redisplay_output/xdisp_mode.h"
#include "redisplay_output/xdisp_mouse.h"
#include "redisplay_output/xdisp_redisplay.h"
#include "terminals/terminal.h"

#include <algorithm>
#include <climits>

// ---- Items and the string ----

// Whether F shows a tab bar: a graphical frame's tab-bar window has a
// line, else the frame has tab-bar lines of its own.
static bool
tab_bar_shown_p (struct frame *f)
{
  if (FRAME_WINDOW_P (f) && WINDOWP (f->tab_bar_window))
    return XWINDOW (f->tab_bar_window)->total_lines > 0;
  return f->tab_bar_lines > 0;
}

void
update_tab_bar (struct frame *f, bool save_match_data)
{
  if (tab_bar_shown_p (f) && WINDOW_LIVE_P (f->selected_window))
    refresh_bar_items (f, save_match_data, tab_bar_items, &f->tab_bar_items,
                       &f->n_tab_bar_items);
}

// Item I's slot S in F's tab-bar items.
static lisp_value
tab_bar_item (struct frame *f, int i, ptrdiff_t s)
{
  return AREF (f->tab_bar_items, i * TAB_BAR_ITEM_NSLOTS + s);
}

void
build_desired_tab_bar_string (struct frame *f)
{
  lisp_value parts = Qnil;
  for (int i = 0; i < f->n_tab_bar_items; i++)
    {
      lisp_value caption = tab_bar_item (f, i, TAB_BAR_ITEM_CAPTION);
      if (!STRINGP (caption))
        continue;
      caption = Fcopy_sequence (caption);
      Fadd_text_properties (make_fixnum (0), make_fixnum (SCHARS (caption)),
                            list2 (Qmenu_item, make_fixnum (i * TAB_BAR_ITEM_NSLOTS)), caption);
      parts = Fcons (caption, parts);
    }
  lisp_value args[] = { intern_c_string ("concat"), Fnreverse (parts) };
  f->desired_tab_bar_string = Fapply (2, args);
}

// ---- The graphical tab bar ----

// Whether IT has gone through all of its string.
static bool
tab_bar_string_done_p (const display_iterator *it)
{
  return IT_STRING_CHARPOS (*it) >= it->end_charpos;
}

// Lay one row of the tab bar out from IT's string into IT's row and move
// IT on to the next row.  HEIGHT > 0 is the height the row gets, the text
// centred in it; otherwise the row has its natural height, and with
// HEIGHT < 0 a row left empty at the string's end is not laid out at all
// (measuring counts no such row).
static void
display_tab_bar_line (display_iterator *it, int height)
{
  glyph_row *row = it->glyph_row;
  int max_x = it->last_visible_x;
  // Glyphs of an earlier layout of this row must not show through.
  clear_glyph_row (row);
  row->enabled = true;
  row->y = it->current_y;
  it->start_of_box_run_p = true;

  while (it->current_x < max_x)
    {
      if (!get_next_display_element (it))
        {
          if (height < 0 && it->hpos == 0)
            return;
          break;
        }
      int used_before = row->area_used[TEXT_AREA];
      int x = it->current_x;
      int ascent = it->max_ascent, descent = it->max_descent;
      int phys_ascent = it->max_phys_ascent, phys_descent = it->max_phys_descent;
      produce_glyphs (it);
      bool fits = true;
      for (int i = used_before; i < row->area_used[TEXT_AREA]; i++)
        {
          const glyph &g = row->area_start[TEXT_AREA][i];
          if (x + g.pixel_width > max_x)
            {
              fits = false;
              break;
            }
          x += g.pixel_width;
          it->hpos++;
        }
      // An element that does not fit goes to the next row, unless the row
      // is empty: it would fit on no row, and is shown cut off here.
      if (!fits && used_before > 0)
        {
          row->area_used[TEXT_AREA] = int16_t (used_before);
          it->hpos = used_before;
          it->current_x = x;
          it->max_ascent = ascent, it->max_descent = descent;
          it->max_phys_ascent = phys_ascent, it->max_phys_descent = phys_descent;
          break;
        }
      bool line_end = it->what == IT_CHARACTER && it->c == '\n';
      set_iterator_to_next (it, true);
      if (line_end || !fits)
        break;
    }

  row->displays_text = row->area_used[TEXT_AREA] > 0;
  // Rows with no tab extend the default face, except that growing-only
  // bars keep their empty rows looking like the bar.
  if (!row->displays_text && !EQ (Vauto_resize_tab_bars, Qgrow_only))
    it->face_id = DEFAULT_FACE_ID;
  extend_face_to_end_of_line (it);
  if (int n = row->area_used[TEXT_AREA]; n > 0)
    {
      glyph *first = row->area_start[TEXT_AREA], *last = first + n - 1;
      last->right_box_line_p = true;
      if (last == first)
        last->left_box_line_p = true;
    }

  // Centre the text in the height asked for, adding less than a line.
  int extra = height - (it->max_ascent + it->max_descent);
  if (extra > 0 && it->f->line_height > 0)
    {
      extra %= it->f->line_height;
      it->max_ascent += extra / 2;
      it->max_descent += (extra + 1) / 2;
    }
  row->height = 0;
  compute_line_metrics (it);
  // An empty row fills the rest of the bar.
  if (!row->displays_text)
    {
      row->height = row->ink_height = row->visible_height
        = std::max (it->last_visible_y - row->y, 0);
      row->ascent = row->ink_ascent = 0;
      row->extra_spacing = 0;
    }
  row->full_width = true;
  row->continued = row->truncated_left = row->truncated_right = false;

  it->current_x = it->hpos = 0;
  it->current_y += row->height;
  it->vpos++;
  it->glyph_row++;
}

// Set IT up to lay F's desired tab-bar string out into ROW and the rows
// after it of F's tab-bar window, left to right over the whole width.
static void
init_tab_bar_iterator (display_iterator *it, struct frame *f, glyph_row *row)
{
  struct window *w = XWINDOW (f->tab_bar_window);
  init_iterator (it, w, -1, -1, row, TAB_BAR_FACE_ID);
  it->first_visible_x = 0;
  it->last_visible_x = w->pixel_width;
  it->paragraph_embedding = L2R;
  row->reversed = false;
  reseat_to_string (it, nullptr, f->desired_tab_bar_string, 0, 0, 0, -1);
}

int
tab_bar_height (struct frame *f, int *n_rows, bool pixelwise)
{
  if (n_rows)
    *n_rows = -1;
  if (!WINDOWP (f->tab_bar_window) || !STRINGP (f->desired_tab_bar_string))
    return 0;
  glyph_matrix *m = XWINDOW (f->tab_bar_window)->desired_matrix;
  if (!m || m->nrows <= 0)
    return 0;
  // The matrix's last row serves as scratch space: nothing is kept.
  glyph_row *scratch = MATRIX_ROW (m, m->nrows - 1);
  clear_glyph_row (scratch);
  display_iterator it;
  init_tab_bar_iterator (&it, f, scratch);
  while (!tab_bar_string_done_p (&it))
    {
      int vpos = it.vpos;
      ptrdiff_t pos = IT_STRING_CHARPOS (it);
      it.glyph_row = scratch;
      display_tab_bar_line (&it, -1);
      if (it.vpos == vpos && IT_STRING_CHARPOS (it) == pos)
        break;
    }
  clear_glyph_row (scratch);
  if (n_rows)
    *n_rows = it.vpos > 0 ? it.vpos : -1;
  if (pixelwise)
    return it.current_y;
  int line_height = std::max (f->line_height, 1);
  return (it.current_y + line_height - 1) / line_height;
}

DEFUN ("tab-bar-height", Ftab_bar_height, Stab_bar_height, 0, 2, 0,
       doc: /* Return the number of lines occupied by the tab bar of FRAME.
If PIXELWISE is non-nil, return the height in pixels.  This counts only
the tab-bar window of a graphical frame; a text terminal's tab bar is
made of frame lines (the `tab-bar-lines' parameter) and counts 0 here.  */)
  (lisp_value frame, lisp_value pixelwise)
{
  struct frame *f = decode_any_frame (frame);
  if (!WINDOWP (f->tab_bar_window) || XWINDOW (f->tab_bar_window)->pixel_height <= 0)
    return make_fixnum (0);
  update_tab_bar (f, true);
  if (f->n_tab_bar_items <= 0)
    return make_fixnum (0);
  build_desired_tab_bar_string (f);
  return make_fixnum (tab_bar_height (f, nullptr, !NILP (pixelwise)));
}

// Give F's tab bar HEIGHT pixels and N_ROWS rows through its terminal,
// and have it laid out anew.
static void
resize_tab_bar (struct frame *f, int height, int n_rows)
{
  if (terminal *t = frame_terminal (f); t && t->change_tab_bar_height_hook)
    t->change_tab_bar_height_hook (f, height);
  f->default_tab_bar_height = height;
  clear_glyph_matrix (XWINDOW (f->tab_bar_window)->desired_matrix);
  f->n_tab_bar_rows = n_rows;
  f->fonts_changed = true;
}

// The pixels `tab-bar-border' keeps free below F's tab bar.
static int
tab_bar_border (struct frame *f)
{
  lisp_value b = Vtab_bar_border;
  int64_t border = 0;
  if (FIXNUMP (b) && XFIXNUM (b) >= INT_MIN && XFIXNUM (b) <= INT_MAX)
    border = XFIXNUM (b);
  else if (EQ (b, Qinternal_border_width))
    border = f->internal_border_width;
  else if (EQ (b, Qborder_width))
    border = f->border_width;
  return int (std::max<int64_t> (border, 0));
}

bool
redisplay_tab_bar (struct frame *f)
{
  f->tab_bar_redisplayed = true;
  if (!WINDOWP (f->tab_bar_window) || XWINDOW (f->tab_bar_window)->total_lines == 0)
    {
      f->tab_bar_resized = true;
      return false;
    }
  struct window *w = XWINDOW (f->tab_bar_window);
  if (!w->desired_matrix || w->desired_matrix->nrows <= 0)
    return false;

  build_desired_tab_bar_string (f);
  int new_rows = -1;
  int new_height = tab_bar_height (f, &new_rows, true);
  if (f->n_tab_bar_rows == 0)
    {
      f->n_tab_bar_rows = new_rows;
      if (new_height != w->pixel_height)
        f->default_tab_bar_height = new_height;
    }

  bool grow_only = EQ (Vauto_resize_tab_bars, Qgrow_only);
  if (new_rows > f->n_tab_bar_rows
      || (grow_only && !f->minimize_tab_bar_window && new_height > w->pixel_height)
      || (!grow_only && new_height < w->pixel_height))
    {
      if (terminal *t = frame_terminal (f); t && t->change_tab_bar_height_hook)
        t->change_tab_bar_height_hook (f, new_height);
      f->n_tab_bar_rows = new_rows;
      clear_glyph_matrix (w->desired_matrix);
      f->fonts_changed = true;
      return true;
    }

  display_iterator it;
  init_tab_bar_iterator (&it, f, MATRIX_ROW (w->desired_matrix, 0));
  glyph_row *row = it.glyph_row;
  // The rows share the height less the border; the first rows take the
  // pixels left over, one each.
  int rows_left = f->n_tab_bar_rows;
  if (rows_left > 0)
    {
      int border = tab_bar_border (f);
      int row_height = std::max (1, (it.last_visible_y - border) / rows_left);
      int extra = it.last_visible_y - border - row_height * rows_left;
      while (it.current_y < it.last_visible_y && it.vpos < w->desired_matrix->nrows)
        {
          int more = 0;
          if (extra > 0 && rows_left-- > 0)
            {
              // EXTRA stays below the rows left, so one is left here.
              eassert (rows_left > 0);
              more = (extra + rows_left - 1) / rows_left;
              extra -= more;
            }
          row = it.glyph_row;
          display_tab_bar_line (&it, row_height + more);
        }
    }
  else
    while (it.current_y < it.last_visible_y && it.vpos < w->desired_matrix->nrows)
      {
        row = it.glyph_row;
        display_tab_bar_line (&it, 0);
      }

  w->desired_matrix->no_scrolling = true;
  w->must_be_updated_p = true;

  if (!NILP (Vauto_resize_tab_bars))
    {
      bool change = !tab_bar_string_done_p (&it)
                    || (!row->displays_text && row->height >= f->line_height)
                    || (row->displays_text && MATRIX_ROW_BOTTOM_Y (row) > it.last_visible_y);
      if (change)
        {
          int rows = -1;
          int height = tab_bar_height (f, &rows, true);
          bool resize = grow_only && !f->minimize_tab_bar_window ? height > w->pixel_height
                                                                 : height != w->pixel_height;
          f->minimize_tab_bar_window = false;
          if (resize)
            {
              resize_tab_bar (f, height, rows);
              return true;
            }
        }
    }
  f->minimize_tab_bar_window = false;
  return false;
}

void
frame_to_window_pixel_xy (struct window *w, int *x, int *y)
{
  struct frame *f = WINDOW_XFRAME (w);
  int border = frame_internal_border (f);
  *x -= w->pseudo_window_p ? border : border + w->pixel_left;
  *y -= w->pixel_top;
  if (!EQ (f->tab_bar_window, make_lisp_ptr (w, Lisp_Vectorlike)))
    *y -= border;
}

// The glyph of F's tab-bar window under frame pixel X, Y and the tab-bar
// item it shows: the item's slot base in *SLOT, the glyph's row, index
// and x in *VPOS, *HPOS and *GLYPH_X.  Null when no item is there.
static glyph *
tab_bar_item_glyph (struct frame *f, int x, int y, int *slot, int *vpos, int *hpos,
                    int *glyph_x)
{
  if (!WINDOWP (f->tab_bar_window) || !STRINGP (f->current_tab_bar_string))
    return nullptr;
  struct window *w = XWINDOW (f->tab_bar_window);
  if (!w->current_matrix)
    return nullptr;
  frame_to_window_pixel_xy (w, &x, &y);
  int dx = 0, dy = 0, area = TEXT_AREA;
  glyph *g = x_y_to_hpos_vpos (w, x, y, hpos, vpos, &dx, &dy, &area);
  // The blanks that fill the row past the tabs come from no string.
  if (!g || area != TEXT_AREA || !STRINGP (g->object))
    return nullptr;
  lisp_value string = f->current_tab_bar_string;
  ptrdiff_t pos = std::clamp<ptrdiff_t> (g->charpos, 0, SCHARS (string));
  lisp_value prop = Fget_text_property (make_fixnum (pos), Qmenu_item, string);
  // The string on the screen may be older than the items: a slot they
  // no longer use is no item.
  if (!FIXNUMP (prop) || XFIXNUM (prop) < 0 || !VECTORP (f->tab_bar_items)
      || XFIXNUM (prop) >= int64_t (f->n_tab_bar_items) * TAB_BAR_ITEM_NSLOTS
      || XFIXNUM (prop) + TAB_BAR_ITEM_NSLOTS > ASIZE (f->tab_bar_items))
    return nullptr;
  *slot = int (XFIXNUM (prop));
  glyph_row *row = MATRIX_ROW (w->current_matrix, *vpos);
  int gx = 0;
  for (glyph *p = row->area_start[TEXT_AREA]; p < g; p++)
    gx += p->pixel_width;
  *glyph_x = gx;
  return g;
}

// Whether the glyph G of the current tab-bar string is on a close button.
static bool
tab_bar_close_p (struct frame *f, const glyph *g)
{
  lisp_value string = f->current_tab_bar_string;
  ptrdiff_t pos = std::clamp<ptrdiff_t> (g->charpos, 0, SCHARS (string));
  return !NILP (Fget_text_property (make_fixnum (pos), Qclose_tab, string));
}

int
get_tab_bar_item_kbd (struct frame *f, int x, int y, int *slot, bool *close_p)
{
  int vpos = 0, hpos = 0, gx = 0;
  glyph *g = tab_bar_item_glyph (f, x, y, slot, &vpos, &hpos, &gx);
  if (!g)
    return -1;
  if (close_p)
    *close_p = tab_bar_close_p (f, g);
  return *slot == f->last_tab_bar_item ? 0 : 1;
}

// The event data of item SLOT: (tab-bar CAPTION . 0), the caption's
// `menu-item' property over its whole length (KEY BINDING CLOSE).
static lisp_value
tab_bar_click_data (struct frame *f, int slot, bool close_p)
{
  lisp_value caption = Fcopy_sequence (AREF (f->tab_bar_items, slot + TAB_BAR_ITEM_CAPTION));
  lisp_value what = list3 (AREF (f->tab_bar_items, slot + TAB_BAR_ITEM_KEY),
                           AREF (f->tab_bar_items, slot + TAB_BAR_ITEM_BINDING),
                           close_p ? Qt : Qnil);
  if (STRINGP (caption))
    Fput_text_property (make_fixnum (0), make_fixnum (SCHARS (caption)), Qmenu_item, what,
                        caption);
  return Fcons (Qtab_bar, Fcons (caption, make_fixnum (0)));
}

// Draw glyph HPOS of row VPOS of F's tab-bar window, at window x
// GLYPH_X, in MODE as the display's mouse highlight.
static void
show_tab_bar_item (struct frame *f, int vpos, int hpos, int glyph_x, const glyph *g,
                   draw_mode mode)
{
  mouse_highlight *hl = frame_mouse_highlight (f);
  if (!hl)
    return;
  hl->start_row = hl->end_row = vpos;
  hl->start_col = hpos;
  hl->end_col = hpos + 1;
  hl->start_x = glyph_x;
  hl->end_x = glyph_x + g->pixel_width;
  hl->past_end = false;
  hl->window = f->tab_bar_window;
  hl->face_id = TAB_BAR_FACE_ID;
  show_mouse_face (hl, mode);
}

lisp_value
handle_tab_bar_click (struct frame *f, int x, int y, bool down_p, int)
{
  int slot = 0, vpos = 0, hpos = 0, gx = 0;
  glyph *g = tab_bar_item_glyph (f, x, y, &slot, &vpos, &hpos, &gx);
  if (!g)
    return list1 (Qtab_bar);
  bool close_p = tab_bar_close_p (f, g);
  if (NILP (AREF (f->tab_bar_items, slot + TAB_BAR_ITEM_ENABLED_P)))
    return Qnil;
  if (!NILP (Vmouse_highlight))
    show_tab_bar_item (f, vpos, hpos, gx, g,
                       down_p ? DRAW_IMAGE_SUNKEN : DRAW_IMAGE_RAISED);
  f->last_tab_bar_item = down_p ? slot : -1;
  return tab_bar_click_data (f, slot, close_p);
}

void
note_tab_bar_highlight (struct frame *f, int x, int y)
{
  mouse_highlight *hl = frame_mouse_highlight (f);
  if (!hl)
    return;
  int slot = 0, vpos = 0, hpos = 0, gx = 0;
  // X and Y are relative to the tab-bar window; the lookup wants frame
  // pixels back.
  struct window *w = WINDOWP (f->tab_bar_window) ? XWINDOW (f->tab_bar_window) : nullptr;
  glyph *g = nullptr;
  if (w && x > 0 && y > 0)
    {
      int fx = x + frame_internal_border (f), fy = y + w->pixel_top;
      g = tab_bar_item_glyph (f, fx, fy, &slot, &vpos, &hpos, &gx);
    }
  if (!g)
    {
      clear_mouse_face (hl);
      return;
    }
  if (slot != f->last_tab_bar_item)
    {
      clear_mouse_face (hl);
      terminal *t = frame_terminal (f);
      bool held = t && t->mouse_grab_query_hook && t->mouse_grab_query_hook (t->display)
                  && hl->mouse_frame == f;
      // Pressing on one tab and dragging onto another highlights neither.
      if (held && f->last_tab_bar_item != -1)
        return;
      if (!NILP (AREF (f->tab_bar_items, slot + TAB_BAR_ITEM_ENABLED_P))
          && !NILP (Vmouse_highlight))
        show_tab_bar_item (f, vpos, hpos, gx, g,
                           held ? DRAW_IMAGE_SUNKEN : DRAW_IMAGE_RAISED);
    }
  help_echo_string = AREF (f->tab_bar_items, slot + TAB_BAR_ITEM_HELP);
  help_echo_window = help_echo_object = Qnil;
  help_echo_pos = -1;
}

// ---- A text terminal's rows ----

void
display_tab_bar (struct window *w)
{
  struct frame *f = WINDOW_XFRAME (w);
  if (FRAME_WINDOW_P (f) || !f->desired_matrix || f->tab_bar_lines <= 0)
    return;
  int first = f->menu_bar_lines > 0 ? 1 : 0;
  if (first + f->tab_bar_lines > f->desired_matrix->nrows)
    return;
  glyph_row *rows = MATRIX_ROW (f->desired_matrix, first);
  display_iterator it;
  init_iterator (&it, w, -1, -1, rows, TAB_BAR_FACE_ID);
  it.first_visible_x = 0;
  it.last_visible_x = f->total_cols;
  it.current_y = it.vpos = first;
  it.paragraph_embedding = L2R;
  for (int i = 0; i < f->tab_bar_lines; i++)
    {
      glyph_row *row = rows + i;
      clear_glyph_row (row);
      row->enabled = true;
      row->full_width = true;
      row->reversed = false;
    }
  for (int i = 0; i < f->n_tab_bar_items; i++)
    {
      lisp_value caption = tab_bar_item (f, i, TAB_BAR_ITEM_CAPTION);
      if (NILP (caption))
        break;
      if (!STRINGP (caption) || it.current_x >= it.last_visible_x)
        break;
      display_string (nullptr, caption, Qnil, 0, 0, &it, int (SCHARS (caption)), 0, 0,
                      STRING_MULTIBYTE (caption));
    }
  if (it.current_x < it.last_visible_x)
    display_string ("", Qnil, Qnil, 0, 0, &it, -1, 0, 0, -1);
  compute_line_metrics (&it);
}

void
display_menu_bar (struct window *w)
{
  struct frame *f = WINDOW_XFRAME (w);
  if (FRAME_WINDOW_P (f) || !f->desired_matrix || f->menu_bar_lines <= 0
      || f->menu_bar_lines > f->desired_matrix->nrows)
    return;
  glyph_row *rows = MATRIX_ROW (f->desired_matrix, 0);
  display_iterator it;
  init_iterator (&it, w, -1, -1, rows, MENU_FACE_ID);
  it.first_visible_x = 0;
  it.last_visible_x = f->total_cols;
  it.paragraph_embedding = L2R;
  for (int i = 0; i < f->menu_bar_lines; i++)
    {
      glyph_row *row = rows + i;
      clear_glyph_row (row);
      row->enabled = true;
      row->full_width = true;
      row->reversed = false;
    }
  lisp_value items = f->menu_bar_items;
  for (ptrdiff_t i = 0; VECTORP (items) && i + 3 < ASIZE (items); i += 4)
    {
      lisp_value label = AREF (items, i + 1);
      if (NILP (label))
        break;
      // Menus opened from the keyboard find their neighbours by column.
      ASET (items, i + 3, make_fixnum (it.hpos));
      if (STRINGP (label) && it.current_x < it.last_visible_x)
        display_string (nullptr, label, Qnil, 0, 0, &it, int (SCHARS (label)) + 1, 0, 0,
                        STRING_MULTIBYTE (label));
    }
  if (it.current_x < it.last_visible_x)
    display_string ("", Qnil, Qnil, 0, 0, &it, -1, 0, 0, -1);
  compute_line_metrics (&it);
  rows->full_width = true;
  rows->continued = rows->truncated_left = rows->truncated_right = false;
}

lisp_value
tty_get_tab_bar_item (struct frame *f, int x, int *item, bool *close_p)
{
  if (x < 0 || !VECTORP (f->tab_bar_items))
    return Qnil;
  ptrdiff_t end = 0;
  for (int i = 0; i < f->n_tab_bar_items; i++)
    {
      lisp_value caption = tab_bar_item (f, i, TAB_BAR_ITEM_CAPTION);
      if (!STRINGP (caption))
        return Qnil;
      end += SCHARS (caption);
      if (x < end)
        {
          ptrdiff_t offset = SCHARS (caption) - (end - x);
          *item = i;
          *close_p = !NILP (Fget_text_property (make_fixnum (offset), Qclose_tab, caption));
          return caption;
        }
    }
  return Qnil;
}

lisp_value
tty_handle_tab_bar_click (struct frame *f, int x, int y, bool down_p)
{
  if (y < f->menu_bar_lines || y >= f->menu_bar_lines + f->tab_bar_lines
      || f->n_tab_bar_items <= 0)
    return Qnil;
  int item = -1;
  bool close_p = false;
  lisp_value caption = tty_get_tab_bar_item (f, x, &item, &close_p);
  if (NILP (caption) || NILP (tab_bar_item (f, item, TAB_BAR_ITEM_ENABLED_P)))
    return Qnil;
  f->last_tab_bar_item = down_p ? item : -1;
  caption = Fcopy_sequence (caption);
  lisp_value what = list3 (tab_bar_item (f, item, TAB_BAR_ITEM_KEY),
                           tab_bar_item (f, item, TAB_BAR_ITEM_BINDING), close_p ? Qt : Qnil);
  Fput_text_property (make_fixnum (0), make_fixnum (SCHARS (caption)), Qmenu_item, what, caption);
  return Fcons (Qtab_bar, Fcons (caption, make_fixnum (0)));
}
