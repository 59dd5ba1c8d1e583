// The tab bar: its items kept in step with the keymaps, the string of
// their captions, its rows on a text terminal and clicks on them.  A
// graphical frame's tab-bar window comes with a graphical back end.

#include "redisplay_output/xdisp_bars.h"
#include "buffers/buffer.h"
#include "command_loop/keyboard.h"
#include "command_loop/keyboard_menu.h"
#include "display_layout/display_iter.h"
#include "display_layout/display_line.h"
#include "display_layout/glyph_matrix.h"
#include "faces_fonts/face.h"
#include "frames_windows/window.h"
#include "redisplay_output/xdisp_mode.h"
#include "redisplay_output/xdisp_redisplay.h"

// ---- Items and the string ----

// Whether F shows a tab bar.  Only text terminals have one yet: their
// tab-bar lines are frame rows.
static bool
tab_bar_shown_p (struct frame *f)
{
  return !FRAME_WINDOW_P (f) && f->tab_bar_lines > 0;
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

DEFUN ("tab-bar-height", Ftab_bar_height, Stab_bar_height, 0, 2, 0,
       doc: /* Return the number of lines occupied by the tab bar of FRAME.
If PIXELWISE is non-nil, return the height in pixels.  This counts only
the tab-bar window of a graphical frame; a text terminal's tab bar is
made of frame lines (the `tab-bar-lines' parameter) and counts 0 here.  */)
  (lisp_value frame, lisp_value)
{
  // No frame has a tab-bar window until a graphical back end makes one.
  decode_any_frame (frame);
  return make_fixnum (0);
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
