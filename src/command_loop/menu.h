// The terminal-independent half of every menu: a menu given as keymaps or
// as lists of panes is flattened into one vector, `menu_items', which a
// terminal's menu hook shows; a pick is mapped back to a Lisp value or to
// menu-bar events.  For a window-system back end the vector also becomes a
// tree of widget_value records.
#pragma once

#include <cstdint>

#include "lisp_objects/lisp.h"

struct frame;

// ---- The menu items vector ----

// Entries of menu_items, told apart by their first slot: t starts a pane,
// a string an item, nil a submenu (of the item just before), `lambda'
// ends the innermost submenu, `quote' separates the left and right
// buttons of a dialog.
constexpr ptrdiff_t MENU_ITEMS_PANE_NAME = 1;
constexpr ptrdiff_t MENU_ITEMS_PANE_PREFIX = 2;
constexpr ptrdiff_t MENU_ITEMS_PANE_LENGTH = 3;

constexpr ptrdiff_t MENU_ITEMS_ITEM_NAME = 0;
constexpr ptrdiff_t MENU_ITEMS_ITEM_ENABLE = 1;
constexpr ptrdiff_t MENU_ITEMS_ITEM_VALUE = 2;
constexpr ptrdiff_t MENU_ITEMS_ITEM_EQUIV_KEY = 3;
constexpr ptrdiff_t MENU_ITEMS_ITEM_DEFINITION = 4;
constexpr ptrdiff_t MENU_ITEMS_ITEM_TYPE = 5;
constexpr ptrdiff_t MENU_ITEMS_ITEM_SELECTED = 6;
constexpr ptrdiff_t MENU_ITEMS_ITEM_HELP = 7;
constexpr ptrdiff_t MENU_ITEMS_ITEM_LENGTH = 8;

// A fresh vector has this many slots; after a menu that needed more than
// MENU_ITEMS_KEEP the vector is dropped rather than kept at that size.
constexpr ptrdiff_t MENU_ITEMS_INITIAL = 60;
constexpr ptrdiff_t MENU_ITEMS_KEEP = 200;

extern lisp_value menu_items;
extern ptrdiff_t menu_items_allocated;   // its size (0 when there is none)
extern ptrdiff_t menu_items_used;        // slots filled
extern ptrdiff_t menu_items_n_panes;     // panes at submenu depth 0

// Flags for a terminal's menu hook.
constexpr int MENU_KEYMAPS = 1;          // a pick returns a list of keys
constexpr int MENU_FOR_CLICK = 2;        // invoked by a mouse event
constexpr int MENU_KBD_NAVIGATION = 4;   // opened from the menu bar by key

// Start filling menu_items; signals "Trying to use a menu from within a
// menu-entry" while another menu is being built or shown.
void init_menu_items (void);
void finish_menu_items (void);
// The vector is free again.
void unuse_menu_items (void);
// Drop the vector when a menu made it larger than MENU_ITEMS_KEEP.
void discard_menu_items (void);
// Whether a menu is being built or shown.
bool menu_items_inuse_p (void);
// Save the state of the menu in use on the binding stack (restored at
// unwind) and free the vector for a nested menu.
void save_menu_items (void);

// Append entries.  An item's slots are as listed above.
void push_menu_pane (lisp_value name, lisp_value prefix);
void push_menu_item (lisp_value name, lisp_value enable, lisp_value key, lisp_value def,
                     lisp_value equiv, lisp_value type, lisp_value selected, lisp_value help);
void push_submenu_start (void);
void push_submenu_end (void);
void push_left_right_boundary (void);

// Fill menu_items from MENU, a list of (PANE-NAME ITEM...).
void list_of_panes (lisp_value menu);
// Append KEYMAP as a pane named PANE_NAME whose keys lead on from PREFIX;
// submenus named with a leading "@" become panes of their own, down to
// MAXDEPTH levels.
void single_keymap_panes (lisp_value keymap, lisp_value pane_name, lisp_value prefix,
                          int maxdepth);
// Append the menu-bar entry KEY named ITEM_NAME whose definitions are
// MAPS; true when one of them is a command rather than a keymap.
bool parse_single_submenu (lisp_value item_key, lisp_value item_name, lisp_value maps);

// ---- Widget trees ----

// One node of a window-system menu tree.  The Lisp fields hold strings
// that menu_items keeps alive; name and key are filled from them last.
struct widget_value
{
  lisp_value lname;
  const char *name;
  const char *value;            // WIDGET_VALUE_STRIP_AT for a pane node
  lisp_value lkey;
  const char *key;
  lisp_value help;
  bool enabled;
  bool selected;
  int button_type;              // 0 none, 1 toggle, 2 radio
  widget_value *contents;       // first child, or WIDGET_CONTENTS_UNFILLED
  intptr_t call_data;           // the item's index in menu_items, or 0
  widget_value *next;
};

// A pane node's value: a leading "@" of its name is to be dropped.
extern const char *const WIDGET_VALUE_STRIP_AT;
// Contents of a submenu not yet filled; never freed.
extern widget_value *const WIDGET_CONTENTS_UNFILLED;

widget_value *make_widget_value (const char *name, const char *value, bool enabled,
                                 lisp_value help);
// The tree of the entries of menu_items from START up to END; with
// ROOT_ITEMS a root with a single child gives way to that child.
widget_value *digest_single_submenu (ptrdiff_t start, ptrdiff_t end, bool root_items);
// Fill name and key of FIRST, its siblings and their descendants.
void update_submenu_strings (widget_value *first);
void free_menubar_widget_value_tree (widget_value *node);

// ---- Picks ----

// Queue the menu-bar events of a pick of entry CHOSEN in VECTOR, the
// menu_items copy of F's menu bar with USED slots filled.
void find_and_call_menu_selection (struct frame *f, ptrdiff_t used, lisp_value vector,
                                   ptrdiff_t chosen);
// The value of the pick of the item whose first slot is at CHOSEN in
// menu_items: with KEYMAPS the list of keys that leads to it.
lisp_value find_and_return_menu_selection (struct frame *f, bool keymaps, const void *chosen);
// Columns that the NUL-terminated multibyte label STR takes.
int menu_item_width (const unsigned char *str);

// ---- Popups ----

// `x-popup-menu' after its reset of the raw key count: show MENU at
// POSITION and return the value picked, or nil.
lisp_value x_popup_menu_1 (lisp_value position, lisp_value menu);
