// Pop-up menus on GUI frames and the modal loop that pop-ups and dialog
// boxes run (nsmenu.cpp).
#pragma once

#include <string>

#include "lisp_objects/lisp.h"

struct frame;

typedef struct _GtkWidget GtkWidget;

// Non-zero while a pop-up menu or a dialog box is up.
extern int popup_activated_flag;
int popup_activated (void);

// Run GTK's loop until DONE is set, with nothing read meanwhile; the due
// Lisp timers run between its turns.  When F is given and a timer deletes
// it, signal `quit': what was up belongs to a frame that is gone.
void ns_run_modal_loop (const bool &done, struct frame *f);

// The terminal's menu_show hook: show menu_items as a pop-up at X, Y of
// F (MENUFLAGS bit 0: built from keymaps) under TITLE (a string or nil);
// the value of the item chosen, or nil.
lisp_value ns_menu_show (struct frame *f, int x, int y, int menuflags, lisp_value title,
                         const char **error_name);

// The steps of ns_menu_show, for tests: the menu of menu_items, its items
// telling STATE (a popup_state) what was chosen; a key text as a menu
// shows it.
GtkWidget *ns_build_popup_menu (bool keymaps, lisp_value title, void *state);
std::string ns_menu_key_text (std::string key);

// Shared by pop-ups and menu bars: a menu item showing NAME, with the key
// text KEY (shortened, or none) at its right; BUTTON_TYPE 1 makes a check
// item and 2 a radio item, marked when SELECTED.
GtkWidget *ns_menu_labelled_item (const char *name, const char *key, int button_type,
                                  bool selected);
// Show HELP (a string, or nil to clear) as the help of the item under the
// mouse; an error in the help display's Lisp goes no further.
void ns_show_menu_help (lisp_value help);

// ---- Menu bars (nsmenu_bar.cpp) ----

// Rebuild F's menu bar from its menu-bar items: DEEP fills the submenus
// as well (running the menu hooks), else only the top-level titles are
// set and the first submenu opened fills them all.  Makes the bar when F
// should show one and has none.
void set_frame_menubar (struct frame *f, bool deep);
// Take F's menu bar away, if it has one.
void free_frame_menubar (struct frame *f);
// Pixels the menu bar of F takes above its view; 0 when it has none.
int ns_menu_bar_height (struct frame *f);
// The document-edited mark of a frame's window: X has none.
void ns_set_doc_edited (void);
// F's GtkMenuBar, or null (for tests).
GtkWidget *ns_frame_menu_bar (struct frame *f);
