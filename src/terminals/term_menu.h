// Menus drawn on a text terminal.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lisp_objects/lisp.h"

struct frame;

// One level of a text-terminal menu: its entries, each a selectable item
// or a pane with a level of its own.
struct tty_menu
{
  struct entry
  {
    std::string text;
    std::unique_ptr<tty_menu> submenu;   // null for an item
    int panenumber;                      // a pane's number; an item's 1 enabled, 0 not
    bool has_help;
    std::string help;
  };
  std::vector<entry> entries;
  int panecount = 0;            // panes made so far under this record
  int width = 0;                // columns of the widest label

  int count () const { return int (entries.size ()); }
};

// The level that carries pane number PANE, searched depth first; null
// when there is none.
tty_menu *tty_menu_search_pane (tty_menu *menu, int pane);
// The widest label of MENU and its levels, and the rows they need.
void tty_menu_calc_size (const tty_menu *menu, int *width, int *height);
// The menu tree of `menu_items'; null, with *ERROR_NAME set, when an item
// has no pane to go in.
std::unique_ptr<tty_menu> tty_menu_from_items (bool keymaps, const char **error_name);
// Where MENU opens on F when asked for at (*XP, *YP): inside the frame and
// clear of the echo area.
void tty_menu_position (struct frame *f, const tty_menu *menu, int *xp, int *yp);
// Let the user choose from MENU opened at (X0, Y0): 1 an enabled item
// (*PANE, *SELIDX), 2 cancelled, 3 nothing selectable, 4 and 5 the next
// and previous menu-bar menu (only with KBD_NAVIGATION).
int tty_menu_activate (tty_menu *menu, int *pane, int *selidx, int x0, int y0,
                       bool kbd_navigation);
// The text terminal's menu hook.
lisp_value tty_menu_show (struct frame *f, int x, int y, int menuflags, lisp_value title,
                          const char **error_name);
