// Menu items in keymaps: parsing one item into a fixed record, telling
// separators by name, and collecting the items of the menu bar, tab bar
// and tool bar from the active keymaps.
#pragma once

#include "lisp_objects/lisp.h"

// The value of FORM, a menu-item property such as a :filter call,
// evaluated with redisplay inhibited; nil when it signals an error.  A
// quit still reaches the caller.
lisp_value menu_item_eval_property (lisp_value form);

// ---- One menu item ----

// Slots of `item_properties', the record that `parse_menu_item' fills.
constexpr ptrdiff_t ITEM_PROPERTY_ITEM = 0;       // the item itself
constexpr ptrdiff_t ITEM_PROPERTY_NAME = 1;       // its name, a string
constexpr ptrdiff_t ITEM_PROPERTY_DEF = 2;        // command, keymap or nil
constexpr ptrdiff_t ITEM_PROPERTY_MAP = 3;        // the definition when a keymap
constexpr ptrdiff_t ITEM_PROPERTY_TYPE = 4;       // nil, :toggle or :radio
constexpr ptrdiff_t ITEM_PROPERTY_KEYEQ = 5;      // "  KEYS" to show after the name
constexpr ptrdiff_t ITEM_PROPERTY_SELECTED = 6;   // whether the button is on
constexpr ptrdiff_t ITEM_PROPERTY_HELP = 7;
constexpr ptrdiff_t ITEM_PROPERTY_ENABLE = 8;
constexpr ptrdiff_t ITEM_PROPERTY_MAX = 9;

// The record of the last parse; the next parse overwrites it, so callers
// copy what they keep.
extern lisp_value item_properties;

// Whether ITEM, a binding in a keymap, is a usable menu item; its parts
// are left in `item_properties'.  FOR_MENU_BAR is 1 for a top-level
// menu-bar entry, 0 for an entry of a submenu or popup menu and -1 for an
// entry of a keyboard menu.
bool parse_menu_item (lisp_value item, int for_menu_bar);

// Whether LABEL (NUL-terminated, or null) names a separator line: dashes
// only, or two dashes and the name of a separator style.
bool menu_separator_name_p (const char *label);

// ---- Bar items ----

// The menu-bar items of the current buffer's active keymaps, four slots
// each (key, name, definitions, start column), ending with four nils.
// OLD is refilled when it is a vector; the result may be a larger copy.
lisp_value menu_bar_items (lisp_value old);

// Slots of one tab-bar item, TAB_BAR_ITEM_NSLOTS in all.
constexpr ptrdiff_t TAB_BAR_ITEM_KEY = 0;
constexpr ptrdiff_t TAB_BAR_ITEM_ENABLED_P = 1;
constexpr ptrdiff_t TAB_BAR_ITEM_SELECTED_P = 2;
constexpr ptrdiff_t TAB_BAR_ITEM_CAPTION = 3;
constexpr ptrdiff_t TAB_BAR_ITEM_BINDING = 4;
constexpr ptrdiff_t TAB_BAR_ITEM_HELP = 5;
constexpr ptrdiff_t TAB_BAR_ITEM_NSLOTS = 6;

// Slots of one tool-bar item, TOOL_BAR_ITEM_NSLOTS in all.
constexpr ptrdiff_t TOOL_BAR_ITEM_KEY = 0;
constexpr ptrdiff_t TOOL_BAR_ITEM_ENABLED_P = 1;
constexpr ptrdiff_t TOOL_BAR_ITEM_SELECTED_P = 2;
constexpr ptrdiff_t TOOL_BAR_ITEM_CAPTION = 3;
constexpr ptrdiff_t TOOL_BAR_ITEM_IMAGES = 4;
constexpr ptrdiff_t TOOL_BAR_ITEM_BINDING = 5;
constexpr ptrdiff_t TOOL_BAR_ITEM_TYPE = 6;
constexpr ptrdiff_t TOOL_BAR_ITEM_HELP = 7;
constexpr ptrdiff_t TOOL_BAR_ITEM_RTL_IMAGE = 8;
constexpr ptrdiff_t TOOL_BAR_ITEM_LABEL = 9;
constexpr ptrdiff_t TOOL_BAR_ITEM_VERT_ONLY = 10;
constexpr ptrdiff_t TOOL_BAR_ITEM_WRAP = 11;
constexpr ptrdiff_t TOOL_BAR_ITEM_NSLOTS = 12;

// The tab-bar and tool-bar items of the active keymaps, in a vector
// whose first *NITEMS groups of slots are used.  REUSE is refilled when
// it is a vector; the result may be a larger copy.
lisp_value tab_bar_items (lisp_value reuse, int *nitems);
lisp_value tool_bar_items (lisp_value reuse, int *nitems);
