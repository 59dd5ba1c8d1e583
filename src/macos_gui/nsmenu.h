// Pop-up menus on GUI frames and the modal loop that pop-ups and dialog
// boxes run (nsmenu.cpp).
#pragma once

#include <string>

#include "lisp_objects/lisp.h"

struct frame;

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
typedef struct _GtkWidget GtkWidget;
GtkWidget *ns_build_popup_menu (bool keymaps, lisp_value title, void *state);
std::string ns_menu_key_text (std::string key);
