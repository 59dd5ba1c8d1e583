// Dialog boxes on GUI frames (nsmenu_dialog.cpp).
#pragma once

#include <vector>

#include "lisp_objects/lisp.h"

struct frame;
typedef struct _GtkWidget GtkWidget;

// One dialog while it is built and run.
struct ns_dialog
{
  struct frame *f;
  GtkWidget *window;             // the GtkDialog
  GtkWidget *command;            // the heading: "Question" or "Information"
  GtkWidget *title;
  GtkWidget *grid;               // the buttons
  std::vector<GtkWidget *> buttons;
  int rows = 0, cols = 1;        // of the grid as laid out
  bool window_closed = false;    // closed without a choice: a quit
  bool stopped = false;          // a button was pressed, or the dialog closed
  lisp_value dialog_return;      // `undefined' while nothing was chosen
  ~ns_dialog ();
};

// The terminal's popup_dialog hook: show CONTENTS, (TITLE ITEM...), as a
// question (HEADER nil) or a note, and return the value of the button
// pressed.
lisp_value ns_popup_dialog (struct frame *f, lisp_value header, lisp_value contents);

// The steps of ns_popup_dialog, for tests: make the dialog; add the
// buttons of menu_items' first USED slots (an error text, or null); lay
// them out; run it until a button is pressed.
ns_dialog *ns_make_dialog (struct frame *f, const char *title, bool question);
const char *ns_dialog_add_items (ns_dialog *d, ptrdiff_t used);
void ns_dialog_lay_out (ns_dialog *d);
lisp_value ns_run_dialog (ns_dialog *d);

// Ask whether Tolva should quit ("Save Buffers and Exit" or "Cancel");
// true to go on.
bool ns_confirm_quit_dialog (void);
