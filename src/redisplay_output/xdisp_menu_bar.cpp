// The menu-bar and tool-bar items kept in step with the keymaps, and the
// scroll-bar values handed to the terminal.  Nothing here draws: a text
// terminal's menu bar is an ordinary frame row laid out by redisplay.

#include <algorithm>
#include <climits>

#include "display_layout/window_box.h"
#include "redisplay_output/xdisp_bars.h"
#include "buffers/buffer.h"
#include "characters/character_width.h"
#include "command_loop/keyboard.h"
#include "command_loop/keyboard_menu.h"
#include "display_layout/display_iter.h"
#include "display_layout/display_iter_move.h"
#include "display_layout/glyph_matrix.h"
#include "frames_windows/window.h"
#include "searching/search.h"
#include "terminals/terminal.h"
#include "redisplay_output/redisplay.h"
#include "redisplay_output/xdisp_redisplay.h"

// ---- When items must be recomputed ----

// Whether the bars of the frame whose selected window is W may show
// something else now: windows or buffers changed, every mode line is due,
// W's own mode line is due (WITH_MODE_LINE), or W's buffer changed its
// modified state since W last showed it.
bool
bar_items_may_have_changed (struct window *w, bool with_mode_line)
{
  if (windows_or_buffers_changed || update_mode_lines)
    return true;
  if (with_mode_line && w->update_mode_line)
    return true;
  if (!BUFFERP (w->buffer))
    return false;
  const buffer *b = XBUFFER (w->buffer);
  return (BUF_SAVE_MODIFF (b) < BUF_MODIFF (b)) != w->last_had_star;
}

// Make W's buffer current, keep the match data when asked, and let the
// overriding maps hide no bar items unless the user wants them to.  The
// caller unbinds.
void
enter_bar_items_context (struct window *w, bool save_match_data)
{
  record_unwind_current_buffer ();
  set_buffer_internal (XBUFFER (w->buffer));
  if (save_match_data)
    record_unwind_save_match_data ();
  if (NILP (Voverriding_local_map_menu_flag))
    {
      specbind (Qoverriding_terminal_local_map, Qnil);
      specbind (Qoverriding_local_map, Qnil);
    }
}

// Restore the selected frame and window saved as (FRAME . WINDOW); the
// bars are computed as if their frame were selected.
void
restore_bar_selection (lisp_value saved)
{
  lisp_value frame = XCAR (saved), window = XCDR (saved);
  if (FRAMEP (frame) && FRAME_LIVE_P (XFRAME (frame)))
    selected_frame = frame;
  if (WINDOW_LIVE_P (window))
    selected_window = window;
}

// Select F and its selected window until the caller unbinds.
void
select_frame_for_bar_items (struct frame *f)
{
  record_unwind_protect (restore_bar_selection, Fcons (selected_frame, selected_window));
  selected_frame = make_lisp_ptr (f, Lisp_Vectorlike);
  selected_window = f->selected_window;
}

// ---- Menu bar ----

// Note in ITEMS the column where each label starts on a text terminal's
// menu-bar row: the labels follow each other with one space after each.
static void
set_menu_bar_columns (lisp_value items)
{
  ptrdiff_t column = 0;
  for (ptrdiff_t i = 0; i + 3 < ASIZE (items); i += 4)
    {
      lisp_value label = AREF (items, i + 1);
      if (!STRINGP (label))
        break;
      ASET (items, i + 3, make_fixnum (column));
      column += lisp_string_width (label, 0, SCHARS (label), -1, nullptr, nullptr, false) + 1;
    }
}

bool
update_menu_bar (struct frame *f, bool save_match_data, bool hooks_run)
{
  // Set while an update runs: a hook that redisplays must not recurse.
  if (inhibit_menubar_update)
    return hooks_run;
  bool shown = FRAME_WINDOW_P (f) ? f->external_menu_bar : f->menu_bar_lines > 0;
  if (!shown || !WINDOW_LIVE_P (f->selected_window))
    return hooks_run;
  struct window *w = XWINDOW (f->selected_window);
  if (!bar_items_may_have_changed (w, false))
    return hooks_run;

  specpdl_ref count = SPECPDL_INDEX ();
  specbind (Qinhibit_menubar_update, Qt);
  enter_bar_items_context (w, save_match_data);
  if (!hooks_run)
    {
      safe_run_hooks (Qactivate_menubar_hook);
      safe_run_hooks (Qmenu_bar_update_hook);
      hooks_run = true;
    }
  Vmenu_updating_frame = make_lisp_ptr (f, Lisp_Vectorlike);
  // Collect into a copy: the vector on the frame stays whole while the
  // keymaps' filters run.
  lisp_value old = f->menu_bar_items;
  lisp_value items = menu_bar_items (VECTORP (old) ? Fcopy_sequence (old) : Qnil);
  if (FRAME_WINDOW_P (f))
    {
      // The native menu bar is the back end's: it shows the top-level
      // titles now and fills the submenus when the user opens one.
      block_input ();
      f->menu_bar_items = items;
      unblock_input ();
      terminal *t = frame_terminal (f);
      if (t && t->set_frame_menubar_hook)
        t->set_frame_menubar_hook (f, false);
    }
  else
    {
      set_menu_bar_columns (items);
      block_input ();
      f->menu_bar_items = items;
      unblock_input ();
      wset_update_mode_line (w);
    }
  unbind_to (count, Qnil);
  return hooks_run;
}

// ---- Tool bar ----

bool
refresh_bar_items (struct frame *f, bool save_match_data,
                   lisp_value (*collect) (lisp_value reuse, int *nitems), lisp_value *items_slot,
                   int *count_slot)
{
  struct window *w = XWINDOW (f->selected_window);
  if (!bar_items_may_have_changed (w, true))
    return false;
  specpdl_ref count = SPECPDL_INDEX ();
  enter_bar_items_context (w, save_match_data);
  select_frame_for_bar_items (f);
  int n = 0;
  lisp_value old = *items_slot;
  lisp_value items = collect (VECTORP (old) ? Fcopy_sequence (old) : Qnil, &n);
  bool changed = n != *count_slot || NILP (Fequal (items, old));
  if (changed)
    {
      // A redisplay on an exposure may read the items meanwhile.
      block_input ();
      *items_slot = items;
      *count_slot = n;
      unblock_input ();
      wset_update_mode_line (w);
    }
  unbind_to (count, Qnil);
  return changed;
}

void
update_tool_bar (struct frame *f, bool save_match_data)
{
  if (!f->external_tool_bar || !WINDOW_LIVE_P (f->selected_window))
    return;
  if (refresh_bar_items (f, save_match_data, tool_bar_items, &f->tool_bar_items,
                         &f->n_tool_bar_items)
      && FRAME_LIVE_P (f) && FRAME_WINDOW_P (f))
    {
      // The window's own tool bar shows the new items.
      terminal *t = frame_terminal (f);
      if (t && t->update_frame_tool_bar_hook)
        t->update_frame_tool_bar_hook (f);
    }
}

DEFUN ("tool-bar-height", Ftool_bar_height, Stool_bar_height, 0, 2, 0,
       doc: /* Return the number of lines occupied by the tool bar of FRAME.
If PIXELWISE is non-nil, return the height in pixels.  The tool bar is
a native widget of the window system and takes no frame lines, so the
value is always 0.  */)
  (lisp_value, lisp_value)
{
  return make_fixnum (0);
}

// ---- Scroll bars ----

void
set_vertical_scroll_bar (struct window *w)
{
  struct frame *f = WINDOW_XFRAME (w);
  ptrdiff_t start = 0, end = 0, whole = 0;
  // The mini-window shows the echo area's buffer while a message is up:
  // its own buffer's position then means nothing.
  if (BUFFERP (w->buffer) && (!w->mini || !echo_area_holds_message_p (0)))
    {
      buffer *b = XBUFFER (w->buffer);
      ptrdiff_t begv = BUF_BEGV (b);
      whole = BUF_ZV (b) - begv;
      start = marker_position (w->start) - begv;
      end = b->text->z - w->window_end_pos - begv;
      if (!w->window_end_valid && !b->inhibit_buffer_hooks)
        {
          buffer *old = current_buffer;
          set_buffer_internal (b);
          display_iterator it;
          text_pos pos { marker_position (w->start), marker_byte_position (w->start) };
          start_display (&it, w, pos);
          move_it_to (&it, -1, it.last_visible_x, window_box_height (w), -1,
                      MOVE_TARGET_X | MOVE_TARGET_Y);
          end -= (b->text->z - IT_CHARPOS (it)) - w->window_end_pos;
          set_buffer_internal (old);
        }
      end = std::max (end, start);
      whole = std::max (whole, end - start);
    }
  terminal *t = frame_terminal (f);
  if (t && t->set_vertical_scroll_bar_hook)
    t->set_vertical_scroll_bar_hook (w, int (end - start), int (whole), int (start));
}

void
set_horizontal_scroll_bar (struct window *w)
{
  struct frame *f = WINDOW_XFRAME (w);
  int start = 0, portion = 0, whole = 0;
  if (BUFFERP (w->buffer) && (!w->mini || EQ (w->horizontal_scroll_bar_type, Qbottom)))
    {
      buffer *b = XBUFFER (w->buffer), *old = current_buffer;
      if (old != b)
        set_buffer_internal (b);
      display_iterator it;
      text_pos pos { marker_position (w->start), marker_byte_position (w->start) };
      start_display (&it, w, pos);
      // No right edge; half the range leaves the layout room to add to x.
      it.last_visible_x = INT_MAX / 2;
      whole = move_it_to (&it, -1, INT_MAX / 2, window_box_height (w), -1,
                          MOVE_TARGET_X | MOVE_TARGET_Y);
      whole = std::max (whole, it.current_x);
      start = int (w->hscroll) * f->column_width;
      portion = window_box_width (w, TEXT_AREA);
      int end = start + portion;
      whole = std::max (whole, end);
      if (it.bidi_p
          && EQ (Fcurrent_bidi_paragraph_direction (Qnil), Qright_to_left))
        start = whole - end;
      if (old != b)
        set_buffer_internal (old);
    }
  w->hscroll_whole = whole;
  terminal *t = frame_terminal (f);
  if (t && t->set_horizontal_scroll_bar_hook)
    t->set_horizontal_scroll_bar_hook (w, portion, whole, start);
}

void
update_window_scroll_bars (struct window *w)
{
  bool vertical = vertical_scroll_bar_side (w) != 0;
  bool horizontal = has_horizontal_scroll_bar (w);
  if (vertical)
    set_vertical_scroll_bar (w);
  if (horizontal)
    set_horizontal_scroll_bar (w);
  terminal *t = frame_terminal (WINDOW_XFRAME (w));
  if ((vertical || horizontal) && t && t->redeem_scroll_bar_hook)
    t->redeem_scroll_bar_hook (w);
}

// ---- Registration ----

void
xdisp_register_bars (void)
{
  DEFSYM (Qinhibit_menubar_update, "inhibit-menubar-update");
  DEFSYM (Qactivate_menubar_hook, "activate-menubar-hook");
  DEFSYM (Qmenu_bar_update_hook, "menu-bar-update-hook");
  DEFSYM (Qoverriding_local_map, "overriding-local-map");
  DEFSYM (Qoverriding_terminal_local_map, "overriding-terminal-local-map");
  DEFSYM (Qbottom, "bottom");
  DEFSYM (Qright_to_left, "right-to-left");
  DEFSYM (Qclose_tab, "close-tab");
  DEFSYM (Qmenu_item, "menu-item");
  DEFSYM (Qtab_bar, "tab-bar");
  DEFSYM (Qgrow_only, "grow-only");
  DEFSYM (Qredisplay_dont_pause, "redisplay-dont-pause");
  defsubr (&Stool_bar_height);
  defsubr (&Stab_bar_height);
}
