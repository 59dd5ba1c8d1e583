// Menus on a text terminal: the flattened menu a pop-up or menu-bar menu
// makes is drawn into the frame's own glyph rows, one box a level, and
// driven by the commands of `tty-menu-navigation-map'.

#include "terminals/term_menu.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "command_loop/keyboard.h"
#include "command_loop/keyboard_keyseq.h"
#include "command_loop/keyboard_kboard.h"
#include "command_loop/keyboard_pending.h"
#include "command_loop/keyboard_ring.h"
#include "characters/character.h"
#include "command_loop/menu.h"
#include "redisplay_output/display.h"
#include "display_layout/glyph_matrix.h"
#include "faces_fonts/face.h"
#include "faces_fonts/xfaces.h"
#include "frames_windows/frame_select.h"
#include "frames_windows/window.h"
#include "lisp_objects/lisp.h"
#include "redisplay_output/xdisp.h"
#include "redisplay_output/messages.h"
#include "redisplay_output/xdisp_mode.h"
#include "terminals/terminal.h"
#include "terminals/term.h"

namespace {

// The help shown for the entry under the cursor, and the one shown last.
struct menu_help
{
  bool set = false;
  std::string text;
  int pane = 0, item = 0;
};

menu_help current_help, previous_help;

// A copy of a frame's current glyph rows, to put back when a box closes.
struct saved_screen
{
  struct row_copy
  {
    std::vector<glyph> glyphs;
    uint32_t hash;
  };
  std::vector<row_copy> rows;
};

// The copy of F's current matrix; every row is marked enabled, so that
// putting it back redraws it.
std::unique_ptr<saved_screen>
save_and_enable_current_matrix (struct frame *f)
{
  auto saved = std::make_unique<saved_screen> ();
  glyph_matrix *m = f->current_matrix;
  for (int i = 0; i < m->nrows; i++)
    {
      glyph_row *row = MATRIX_ROW (m, i);
      saved->rows.push_back ({ std::vector<glyph> (row->area_start[TEXT_AREA],
                                                   row->area_start[TEXT_AREA]
                                                     + row->area_used[TEXT_AREA]),
                               row->contents_hash });
      row->enabled = true;
    }
  return saved;
}

// Put SAVED into F's desired matrix and write it.
void
screen_update (struct frame *f, const saved_screen &saved)
{
  glyph_matrix *m = f->desired_matrix;
  int nrows = std::min<int> (m->nrows, int (saved.rows.size ()));
  for (int i = 0; i < nrows; i++)
    {
      glyph_row *row = MATRIX_ROW (m, i);
      const saved_screen::row_copy &from = saved.rows[size_t (i)];
      // The desired row has room for the frame's width, which the saved
      // row never exceeds.
      size_t n = from.glyphs.size ();
      if (n)
        memcpy (static_cast<void *> (row->area_start[TEXT_AREA]), from.glyphs.data (),
                n * sizeof (glyph));
      row->area_used[TEXT_AREA] = int16_t (n);
      row->enabled = true;
      row->contents_hash = from.hash;
    }
  update_frame_with_menu (f, -1, -1);
}

// One open box: the screen under it, its level, pane and place.
struct menu_state
{
  std::unique_ptr<saved_screen> screen_behind;
  tty_menu *menu;
  int pane;
  int x, y;
};

tty_menu *
tty_menu_add_pane (tty_menu *menu, const std::string &label)
{
  auto sub = std::make_unique<tty_menu> ();
  tty_menu *pane = sub.get ();
  menu->panecount++;
  menu->entries.push_back ({ label, std::move (sub), menu->panecount, false, {} });
  menu->width = std::max (menu->width,
                          menu_item_width (reinterpret_cast<const unsigned char *> (label.c_str ())));
  return pane;
}

bool
tty_menu_add_selection (tty_menu *menu, int pane, const std::string &label, bool enabled,
                        lisp_value help)
{
  if (pane)
    {
      menu = tty_menu_search_pane (menu, pane);
      if (!menu)
        return false;
    }
  tty_menu::entry e { label, nullptr, enabled ? 1 : 0, STRINGP (help), {} };
  if (STRINGP (help))
    e.help.assign (SSDATA (help), size_t (SBYTES (help)));
  menu->entries.push_back (std::move (e));
  menu->width = std::max (menu->width,
                          menu_item_width (reinterpret_cast<const unsigned char *> (label.c_str ())));
  return true;
}

std::string
string_bytes (lisp_value s)
{
  return STRINGP (s) ? std::string (SSDATA (s), size_t (SBYTES (s))) : std::string ();
}

// The face ids in which entries are drawn: disabled, enabled, and each
// of them under the cursor.
void
menu_faces (struct frame *f, int faces[4])
{
  struct window *w = XWINDOW (f->selected_window);
  faces[0] = lookup_derived_face (w, f, intern ("tty-menu-disabled-face"), DEFAULT_FACE_ID, false);
  faces[1] = lookup_derived_face (w, f, intern ("tty-menu-enabled-face"), DEFAULT_FACE_ID, false);
  for (int i = 0; i < 2; i++)
    if (faces[i] < 0)
      faces[i] = DEFAULT_FACE_ID;
  for (int i = 0; i < 2; i++)
    {
      faces[2 + i] = lookup_derived_face (w, f, intern ("tty-menu-selected-face"), faces[i], false);
      if (faces[2 + i] < 0)
        faces[2 + i] = faces[i];
    }
}

struct frame *
selected_tty_frame (void)
{
  struct frame *sf = XFRAME (selected_frame);
  if (!FRAME_LIVE_P (sf) || !FRAME_TERMCAP_P (sf))
    tolva_abort ();
  return sf;
}

// Draw level MENU at column X, row Y; PN is its pane number; (MX, MY)
// the cursor; FIRST the first entry shown.  With DISP_HELP the entry
// under the cursor becomes the current help.
void
tty_menu_display (tty_menu *menu, int x, int y, int pn, const int faces[4], int mx, int my,
                  int first, bool disp_help)
{
  struct frame *sf = selected_tty_frame ();
  tty_display *tty = FRAME_TTY (sf);
  current_help.set = false;
  int row = tty->Wcm->row, col = tty->Wcm->column;
  int shown = std::min (menu->count () - first, sf->total_lines - y - 1);
  for (int i = 0; i < shown; i++)
    {
      const tty_menu::entry &e = menu->entries[size_t (first + i)];
      bool submenu = e.submenu != nullptr;
      bool enabled = submenu || e.panenumber != 0;
      int width = menu->width + 2 + (submenu ? 2 : 0);
      bool under = my == y + i && x <= mx && mx < x + width;
      if (disp_help && under)
        {
          current_help.set = e.has_help;
          current_help.text = e.help;
          current_help.pane = pn - 1;
          current_help.item = first + i;
        }
      if (under)
        {
          row = y + i;
          col = x;
        }
      display_tty_menu_item (e.text.c_str (), width, faces[2 * under + enabled], x, y + i,
                             submenu);
    }
  update_frame_with_menu (sf, row, col);
}

void
tty_menu_help_callback (const menu_help &help)
{
  lisp_value pane_name;
  if (menu_items_used > 0 && EQ (AREF (menu_items, 0), Qt))
    pane_name = AREF (menu_items, MENU_ITEMS_PANE_NAME);
  else if (menu_items_used > 0 && EQ (AREF (menu_items, 0), Qquote))
    pane_name = empty_unibyte_string;
  else
    pane_name = menu_items_used > 0 ? AREF (menu_items, MENU_ITEMS_ITEM_NAME) : Qnil;
  lisp_value object = list3 (Qmenu_item, pane_name, make_fixnum (help.pane));
  show_help_echo (help.set ? build_string (help.text.c_str ()) : Qnil, Qnil, object,
                  make_fixnum (help.item));
}

void
free_menu_states (void *arg)
{
  delete static_cast<std::vector<menu_state> *> (arg);
}

// A symbol with position stands for its bare symbol here.
lisp_value
bare_command (lisp_value cmd)
{
  return SYMBOL_WITH_POS_P (cmd) ? XSYMBOL_WITH_POS (cmd)->sym : cmd;
}

} // namespace

tty_menu *
tty_menu_search_pane (tty_menu *menu, int pane)
{
  for (tty_menu::entry &e : menu->entries)
    if (e.submenu)
      {
        if (e.panenumber == pane)
          return e.submenu.get ();
        if (tty_menu *found = tty_menu_search_pane (e.submenu.get (), pane))
          return found;
      }
  return nullptr;
}

void
tty_menu_calc_size (const tty_menu *menu, int *width, int *height)
{
  int w = menu->width, h = menu->count ();
  for (int i = 0; i < menu->count (); i++)
    if (const tty_menu *sub = menu->entries[size_t (i)].submenu.get ())
      {
        int sw, sh;
        tty_menu_calc_size (sub, &sw, &sh);
        w = std::max (w, sw);
        h = std::max (h, i + sh);
      }
  *width = w;
  *height = h;
}

std::unique_ptr<tty_menu>
tty_menu_from_items (bool keymaps, const char **error_name)
{
  auto menu = std::make_unique<tty_menu> ();
  int lpane = 0;
  ptrdiff_t i = 0;
  while (i < menu_items_used)
    {
      lisp_value slot = AREF (menu_items, i);
      if (EQ (slot, Qt))
        {
          if (i + MENU_ITEMS_PANE_LENGTH > menu_items_used)
            break;
          lisp_value name = AREF (menu_items, i + MENU_ITEMS_PANE_NAME);
          lisp_value prefix = AREF (menu_items, i + MENU_ITEMS_PANE_PREFIX);
          std::string label = string_bytes (name);
          // A keymap pane's name starts with the "@" that made it a pane.
          if (keymaps && !NILP (prefix) && !label.empty ())
            label.erase (0, size_t (BYTES_BY_CHAR_HEAD ((unsigned char) label[0])));
          tty_menu_add_pane (menu.get (), label);
          lpane = menu->panecount;
          i += MENU_ITEMS_PANE_LENGTH;
        }
      else if (NILP (slot) || EQ (slot, Qquote) || EQ (slot, Qlambda))
        i++;
      else
        {
          if (i + MENU_ITEMS_ITEM_LENGTH > menu_items_used)
            break;
          lisp_value name = AREF (menu_items, i + MENU_ITEMS_ITEM_NAME);
          lisp_value enable = AREF (menu_items, i + MENU_ITEMS_ITEM_ENABLE);
          lisp_value descrip = AREF (menu_items, i + MENU_ITEMS_ITEM_EQUIV_KEY);
          lisp_value help = AREF (menu_items, i + MENU_ITEMS_ITEM_HELP);
          std::string label = string_bytes (name);
          if (STRINGP (descrip))
            {
              // Key descriptions line up after the pane's widest name.
              size_t widest = 0;
              for (ptrdiff_t j = i; j < menu_items_used;)
                {
                  lisp_value item = AREF (menu_items, j);
                  if (EQ (item, Qt))
                    break;
                  if (!STRINGP (item) || j + MENU_ITEMS_ITEM_LENGTH > menu_items_used)
                    {
                      j++;
                      continue;
                    }
                  widest = std::max (widest, size_t (SBYTES (item)));
                  j += MENU_ITEMS_ITEM_LENGTH;
                }
              if (label.size () < widest)
                label.append (widest - label.size (), ' ');
              label += string_bytes (descrip);
            }
          if (!lpane || !tty_menu_add_selection (menu.get (), lpane, label, !NILP (enable), help))
            {
              *error_name = "Can't add selection to menu";
              return nullptr;
            }
          i += MENU_ITEMS_ITEM_LENGTH;
        }
    }
  return menu;
}

void
tty_menu_position (struct frame *f, const tty_menu *menu, int *xp, int *yp)
{
  int width_max = f->text_cols, height_max = f->text_lines;
  int x = std::max (std::min (*xp, width_max), 1);
  int y = std::max (std::min (*yp, height_max), 1);
  int w, h;
  tty_menu_calc_size (menu, &w, &h);
  int c, r;
  if (x + w + 3 > width_max)
    {
      x = width_max - w - 3;
      c = width_max - w - 2;
    }
  else
    c = x + 1;
  if (y + h > height_max)
    {
      y = height_max - h;
      r = height_max - h;
    }
  else
    r = y;
  // Keep the bottom clear of the echo area.
  if (WINDOWP (f->minibuffer_window) && XFRAME (XWINDOW (f->minibuffer_window)->frame) == f
      && h + r > height_max - 2)
    {
      int echo_lines = !NILP (current_message ()) && WINDOWP (echo_area_window)
                         ? XWINDOW (echo_area_window)->total_lines + 1 : 2;
      y -= echo_lines;
      r -= echo_lines;
    }
  if (c < 0)
    x -= c;
  if (r < 0)
    y -= r;
  *xp = x;
  *yp = y;
}

int
tty_menu_activate (tty_menu *menu, int *pane, int *selidx, int x0, int y0, bool kbd_navigation)
{
  struct frame *sf = selected_tty_frame ();
  tty_display *tty = FRAME_TTY (sf);
  specpdl_ref count = SPECPDL_INDEX ();
  int mx = std::max (x0, 1), my = std::max (y0, 1);

  auto *states = new std::vector<menu_state> ();
  record_unwind_protect_ptr (free_menu_states, states);
  states->reserve (size_t (std::max (menu->panecount, 1)) + 1);

  // Faces redefined since they were last realized would be freed by the
  // first row drawn, taking the menu's faces with them: free them now,
  // and keep the ones realized here until the menu is gone.
  free_changed_realized_faces (sf);
  specbind (Qinhibit_free_realized_faces, Qt);
  frame_default_face (sf);
  int faces[4], title_faces[4];
  menu_faces (sf, faces);
  for (int &t : title_faces)
    t = faces[3];

  // A buffers menu's title is cut to its first word.
  std::string first_label;
  bool cut = menu->count () > 0 && menu->entries[0].text.compare (0, 9, "Buffers 1") == 0;
  if (cut)
    {
      first_label = menu->entries[0].text;
      menu->entries[0].text.resize (7);
    }

  specbind (Qinhibit_redisplay, Qt);
  // A C-g typed while the menu draws or runs Lisp (help) must reach it as
  // the key that cancels it, as one typed while it waits does: a quit
  // signalled there would leave the boxes on the screen and, for a menu
  // opened by a click, replace its nil with a quit.  Reading a key turns
  // a pending quit into C-g (see read_char).
  specbind (Qinhibit_quit, Qt);
  update_frame_with_menu (sf, -1, -1);
  states->push_back ({ save_and_enable_current_matrix (sf), nullptr, 0, 0, 0 });
  tty_menu_display (menu, mx - 1, my - 1, 1, title_faces, mx - 1, my - 1, 0, false);
  if (cut)
    menu->entries[0].text = first_label;
  int row = tty->Wcm->row, col = tty->Wcm->column;
  tty_hide_cursor (tty);

  menu_state &top = (*states)[0];
  if (menu->count () == 1 && menu->entries[0].submenu)
    {
      top.menu = menu->entries[0].submenu.get ();
      menu->width = top.menu->width;
      top.pane = 1;
    }
  else
    {
      top.menu = menu;
      top.pane = 0;
    }
  top.x = mx - 1;
  top.y = my;
  int first = 0;
  // Boxes opened later grow the stack: keep what the loop needs of the
  // first one by value.
  const int top_count = top.menu->count ();
  int min_y = top.y;
  int max_y = std::min (min_y + top_count, sf->total_lines - 1) - 1;

  int result = 3;
  bool moved = true, leave = false, exit_menu = false;
  while (!leave)
    {
      if (!moved)
        {
          lisp_value cmd;
          do
            {
              specpdl_ref c2 = SPECPDL_INDEX ();
              specbind (Qtrack_mouse, Qt);
              tty->menu_showing = true;
              cmd = read_menu_command ();
              tty->menu_showing = false;
              unbind_to (c2, Qnil);
            }
          while (NILP (cmd));
          cmd = bare_command (cmd);
          if (EQ (cmd, Qt) || EQ (cmd, Qtty_menu_exit) || XFRAME (selected_frame) != sf)
            {
              show_help_echo (Qnil, Qnil, Qnil, Qnil);
              result = 2;
              exit_menu = leave = true;
            }
          else if (EQ (cmd, Qtty_menu_mouse_movement))
            {
              lisp_value pos = mouse_position (!NILP (Vtty_menu_calls_mouse_position_function));
              if (EQ (XCAR (pos), selected_frame) && FIXNUMP (XCAR (XCDR (pos)))
                  && FIXNUMP (XCDR (XCDR (pos))))
                {
                  mx = int (XFIXNUM (XCAR (XCDR (pos))));
                  my = int (XFIXNUM (XCDR (XCDR (pos))));
                }
              moved = true;
            }
          else if (EQ (cmd, Qtty_menu_next_menu) || EQ (cmd, Qtty_menu_prev_menu))
            {
              if (kbd_navigation)
                {
                  result = EQ (cmd, Qtty_menu_next_menu) ? 4 : 5;
                  exit_menu = leave = true;
                }
            }
          else if (EQ (cmd, Qtty_menu_next_item))
            {
              moved = true;
              if (my < max_y)
                my++;
              else if (min_y + top_count == first + my + 1)
                {
                  my = min_y;
                  first = 0;
                }
              else
                first++;
            }
          else if (EQ (cmd, Qtty_menu_prev_item))
            {
              moved = true;
              if (my > min_y)
                my--;
              else if (first > 0)
                first--;
              else
                {
                  my = max_y;
                  first = min_y + top_count - max_y - 1;
                }
            }
          else if (EQ (cmd, Qtty_menu_select))
            moved = leave = true;
          else if (EQ (cmd, Qtty_menu_ignore))
            moved = true;
        }

      if (moved && !exit_menu)
        {
          moved = false;
          result = 3;
          for (size_t i = 0; i < states->size (); i++)
            {
              menu_state &st = (*states)[i];
              if (!(st.x <= mx && mx < st.x + st.menu->width + 2))
                continue;
              int dy = my + first - st.y;
              if (dy < 0 || dy >= st.menu->count ())
                continue;
              tty_menu::entry &e = st.menu->entries[size_t (dy)];
              if (!e.submenu)
                {
                  result = e.panenumber ? 1 : 3;
                  *pane = st.pane - 1;
                  *selidx = dy;
                }
              // Close the boxes above this one, unless the next one is
              // this entry's own.
              if (!(i + 2 == states->size () && e.submenu.get () == (*states)[i + 1].menu))
                while (i + 1 != states->size ())
                  {
                    screen_update (sf, *states->back ().screen_behind);
                    states->pop_back ();
                  }
              if (i + 1 == states->size () && e.submenu)
                {
                  menu_state &level = (*states)[i];
                  tty_menu_display (level.menu, level.x, level.y, level.pane, faces, mx, my,
                                    first, true);
                  int sub_x = level.x + level.menu->width + 2;
                  states->push_back ({ save_and_enable_current_matrix (sf), e.submenu.get (),
                                       e.panenumber, sub_x, my });
                }
              break;
            }
          menu_state &last = states->back ();
          tty_menu_display (last.menu, last.x, last.y, last.pane, faces, mx, my, first, true);
          row = tty->Wcm->row;
          col = tty->Wcm->column;
        }

      if (current_help.set != previous_help.set
          || (current_help.set && current_help.text != previous_help.text))
        {
          tty_menu_help_callback (current_help);
          cursor_to (sf, row, col);
          previous_help = current_help;
        }
      tty_hide_cursor (tty);
      fflush (tty->output);
    }

  screen_update (sf, *(*states)[0].screen_behind);
  states->clear ();
  tty_show_cursor (tty);
  fflush (tty->output);
  discard_mouse_events ();
  if (!kbd_buffer_events_waiting ())
    clear_input_pending ();
  unbind_to (count, Qnil);
  return result;
}

namespace {

// Unwinding a menu destroys it, and makes the buffer current again that
// was current when it was shown.
void
tty_pop_down_menu (void *arg)
{
  block_input ();
  delete static_cast<tty_menu *> (arg);
  current_help = previous_help = menu_help ();
  unblock_input ();
}

void
tty_menu_restore_buffer (lisp_value buffer)
{
  if (!EQ (buffer, Fcurrent_buffer ()) && BUFFER_LIVE_P (XBUFFER (buffer)))
    Fset_buffer (buffer);
}

// The column of the menu-bar label next to (DIRECTION 1) or before (-1)
// the one that covers column X; X when no label covers it.
int
neighbour_menu_bar_column (struct frame *f, int x, int direction)
{
  lisp_value items = f->menu_bar_items;
  if (!VECTORP (items))
    return x;
  std::vector<std::pair<int, int>> labels;   // column, width
  for (ptrdiff_t i = 0; i + 3 < ASIZE (items); i += 4)
    {
      lisp_value label = AREF (items, i + 1);
      if (NILP (label))
        break;
      lisp_value column = AREF (items, i + 3);
      labels.push_back ({ FIXNUMP (column) ? int (XFIXNUM (column)) : 0,
                          STRINGP (label) ? int (SCHARS (label)) : 0 });
    }
  for (size_t i = 0; i < labels.size (); i++)
    if (labels[i].first <= x && x <= labels[i].first + labels[i].second)
      {
        if (direction > 0)
          return i + 1 < labels.size () ? labels[i + 1].first : 0;
        return i > 0 ? labels[i - 1].first : labels.back ().first;
      }
  return x;
}

} // namespace

lisp_value
tty_menu_show (struct frame *f, int x, int y, int menuflags, lisp_value title,
               const char **error_name)
{
  (void) title;
  *error_name = nullptr;
  if (menu_items_n_panes == 0)
    return Qnil;
  if (menu_items_used <= MENU_ITEMS_PANE_LENGTH)
    {
      *error_name = "Empty menu";
      return Qnil;
    }

  bool keymaps = menuflags & MENU_KEYMAPS;
  std::unique_ptr<tty_menu> built = tty_menu_from_items (keymaps, error_name);
  if (!built)
    return Qnil;

  specpdl_ref count = SPECPDL_INDEX ();
  tty_menu *menu = built.release ();
  record_unwind_protect_ptr (tty_pop_down_menu, menu);
  record_unwind_protect (tty_menu_restore_buffer, Fcurrent_buffer ());
  inhibit_garbage_collection ();
  temporarily_switch_to_single_kboard (f);

  x += f->left_pos;
  y += f->top_pos;
  tty_menu_position (f, menu, &x, &y);

  specbind (Qoverriding_terminal_local_map, Fsymbol_value (Qtty_menu_navigation_map));
  int pane = 0, selidx = 0;
  int status = tty_menu_activate (menu, &pane, &selidx, x, y, menuflags & MENU_KBD_NAVIGATION);

  lisp_value entry = Qnil;
  switch (status)
    {
    case 1:
      {
        lisp_value prefix = Qnil;
        for (ptrdiff_t i = 0; i < menu_items_used;)
          {
            lisp_value slot = AREF (menu_items, i);
            if (EQ (slot, Qt))
              {
                if (pane == 0)
                  prefix = AREF (menu_items, i + MENU_ITEMS_PANE_PREFIX);
                pane--;
                i += MENU_ITEMS_PANE_LENGTH;
              }
            else if (NILP (slot) || EQ (slot, Qquote) || EQ (slot, Qlambda))
              i++;
            else
              {
                if (pane == -1)
                  {
                    if (selidx == 0)
                      {
                        entry = AREF (menu_items, i + MENU_ITEMS_ITEM_VALUE);
                        if (keymaps)
                          {
                            entry = list1 (entry);
                            if (!NILP (prefix))
                              entry = Fcons (prefix, entry);
                          }
                        break;
                      }
                    selidx--;
                  }
                i += MENU_ITEMS_ITEM_LENGTH;
              }
          }
        break;
      }
    case 2:
      if (XFRAME (selected_frame) != f)
        Fthrow (Qtop_level, Qnil);
      if (!(menuflags & MENU_FOR_CLICK))
        {
          unbind_to (count, Qnil);
          // The C-g that cancelled the menu is delivered now, once: a
          // quit still pending would strike again after the handler.
          Vquit_flag = Qnil;
          xsignal0 (Qquit);
        }
      break;
    case 4:
    case 5:
      entry = Fcons (make_fixnum (neighbour_menu_bar_column (f, x, status == 4 ? 1 : -1)),
                     make_fixnum (y));
      break;
    default:
      break;
    }
  return unbind_to (count, entry);
}

void
syms_of_term_menu (void)
{
  DEFSYM (Qtty_menu_navigation_map, "tty-menu-navigation-map");
  DEFSYM (Qtty_menu_exit, "tty-menu-exit");
  DEFSYM (Qtty_menu_prev_item, "tty-menu-prev-item");
  DEFSYM (Qtty_menu_next_item, "tty-menu-next-item");
  DEFSYM (Qtty_menu_select, "tty-menu-select");
  DEFSYM (Qtty_menu_ignore, "tty-menu-ignore");
  DEFSYM (Qtty_menu_next_menu, "tty-menu-next-menu");
  DEFSYM (Qtty_menu_prev_menu, "tty-menu-prev-menu");
  DEFSYM (Qtty_menu_mouse_movement, "tty-menu-mouse-movement");
  DEFSYM (Qmenu_item, "menu-item");
  DEFSYM (Qtrack_mouse, "track-mouse");

  DEFVAR_LISP ("tty-menu-calls-mouse-position-function", Vtty_menu_calls_mouse_position_function,
               doc: /* Non-nil means text-terminal menus call `mouse-position-function'.
The function is called with the mouse position a menu asks for, as
`mouse-position' does.  */);
  Vtty_menu_calls_mouse_position_function = Qnil;
}
