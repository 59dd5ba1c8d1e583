// Dialog boxes on GUI frames: `x-popup-dialog' shows a title and up to ten
// buttons in a modal GTK dialog and returns the value of the button
// pressed.  Lisp timers keep running while it is up: the dialog's loop
// stops at each timer's due time, runs the timers and goes on.  Closing
// the dialog (its close button or Escape) is a quit.  The same kind of
// dialog asks before a quit request from outside when `ns-confirm-quit'
// says so.

#include "macos_gui/nsmenu_dialog.h"

#include "macos_gui/nsmenu.h"

#include <gtk/gtk.h>

#include <string>

#include "command_loop/keyboard.h"
#include "command_loop/menu.h"
#include "lisp_eval/thread.h"
#include "macos_gui/nsterm.h"

// The least width of a button cell, in pixels.
constexpr int MIN_BUTTON_WIDTH = 90;
constexpr int MAX_DIALOG_BUTTONS = 10;

ns_dialog::~ns_dialog ()
{
  if (window)
    gtk_widget_destroy (window);
}

static void
stop (ns_dialog *d)
{
  d->stopped = true;
  g_main_context_wakeup (nullptr);
}

static void
on_clicked (GtkButton *button, gpointer data)
{
  auto *d = static_cast<ns_dialog *> (data);
  ptrdiff_t item = GPOINTER_TO_INT (g_object_get_data (G_OBJECT (button), "tolva-item"));
  d->dialog_return = AREF (menu_items, item + MENU_ITEMS_ITEM_VALUE);
  stop (d);
}

// The close button and Escape: a quit, once the loop sees it.  The
// window stays until the dialog is popped down.
static gboolean
on_delete (GtkWidget *, GdkEvent *, gpointer data)
{
  auto *d = static_cast<ns_dialog *> (data);
  d->window_closed = true;
  stop (d);
  return TRUE;
}

ns_dialog *
ns_make_dialog (struct frame *f, const char *title, bool question)
{
  auto *d = new ns_dialog;
  d->f = f;
  d->dialog_return = Qundefined;
  GtkWidget *window = gtk_dialog_new ();
  d->window = window;
  gtk_window_set_title (GTK_WINDOW (window), "");
  gtk_window_set_modal (GTK_WINDOW (window), TRUE);
  gtk_window_set_resizable (GTK_WINDOW (window), FALSE);
  if (ns_frame_p (f) && FRAME_NS_OUTPUT (f)->window)
    gtk_window_set_transient_for (GTK_WINDOW (window), GTK_WINDOW (FRAME_NS_OUTPUT (f)->window));
  g_signal_connect (window, "delete-event", G_CALLBACK (on_delete), d);

  // The icon at the left; the heading and the title beside it; the
  // buttons below them.
  GtkWidget *content = gtk_dialog_get_content_area (GTK_DIALOG (window));
  GtkWidget *layout = gtk_grid_new ();
  gtk_container_set_border_width (GTK_CONTAINER (layout), 16);
  gtk_grid_set_column_spacing (GTK_GRID (layout), 16);
  gtk_grid_set_row_spacing (GTK_GRID (layout), 8);
  gtk_container_add (GTK_CONTAINER (content), layout);
  GtkWidget *icon = gtk_image_new_from_icon_name (question ? "dialog-question"
                                                           : "dialog-information",
                                                  GTK_ICON_SIZE_DIALOG);
  gtk_widget_set_valign (icon, GTK_ALIGN_START);
  gtk_grid_attach (GTK_GRID (layout), icon, 0, 0, 1, 3);

  d->command = gtk_label_new (nullptr);
  gtk_label_set_markup (GTK_LABEL (d->command), question ? "<b>Question</b>" : "<b>Information</b>");
  gtk_widget_set_halign (d->command, GTK_ALIGN_START);
  gtk_grid_attach (GTK_GRID (layout), d->command, 1, 0, 1, 1);

  d->title = gtk_label_new (title);
  gtk_widget_set_halign (d->title, GTK_ALIGN_START);
  gtk_grid_attach (GTK_GRID (layout), d->title, 1, 1, 1, 1);

  d->grid = gtk_grid_new ();
  gtk_grid_set_row_spacing (GTK_GRID (d->grid), 8);
  gtk_grid_set_column_spacing (GTK_GRID (d->grid), 8);
  gtk_grid_set_column_homogeneous (GTK_GRID (d->grid), TRUE);
  gtk_widget_set_halign (d->grid, GTK_ALIGN_START);
  gtk_grid_attach (GTK_GRID (layout), d->grid, 1, 2, 1, 1);
  return d;
}

static void
add_button (ns_dialog *d, lisp_value name, ptrdiff_t item)
{
  std::string text = ns_string_from_lisp (name).value_or ("");
  GtkWidget *button = gtk_button_new_with_label (text.c_str ());
  gtk_widget_set_size_request (button, MIN_BUTTON_WIDTH, -1);
  g_object_set_data (G_OBJECT (button), "tolva-item", GINT_TO_POINTER (int (item)));
  g_signal_connect (button, "clicked", G_CALLBACK (on_clicked), d);
  d->buttons.push_back (button);
}

const char *
ns_dialog_add_items (ns_dialog *d, ptrdiff_t used)
{
  for (ptrdiff_t i = MENU_ITEMS_PANE_LENGTH; i < used;)
    {
      lisp_value head = AREF (menu_items, i);
      if (NILP (head))
        return "Submenu in dialog items";
      if (EQ (head, Qquote))
        {
          // The boundary of left and right buttons: GTK lays them out.
          i++;
          continue;
        }
      if (d->buttons.size () >= MAX_DIALOG_BUTTONS)
        return "Too many dialog items";
      // Every button can be pressed, whatever the item's enable slot says.
      add_button (d, AREF (menu_items, i + MENU_ITEMS_ITEM_NAME), i);
      i += MENU_ITEMS_ITEM_LENGTH;
    }
  return nullptr;
}

void
ns_dialog_lay_out (ns_dialog *d)
{
  // One column of several buttons becomes two: the first half (rounded
  // up) on the left, the rest on the right.
  int n = int (d->buttons.size ());
  int left = n > 1 ? (n + 1) / 2 : n;
  for (int i = 0; i < n; i++)
    {
      int column = i < left ? 0 : 1, row = i < left ? i : i - left;
      gtk_grid_attach (GTK_GRID (d->grid), d->buttons[size_t (i)], column, row, 1, 1);
    }
  d->cols = n > 1 ? 2 : 1;
  d->rows = left;
}

// Unwind action: take the dialog down and give the keyboard back to the
// selected frame.
static void
pop_down_dialog (void *arg)
{
  auto *d = static_cast<ns_dialog *> (arg);
  if (popup_activated_flag)
    {
      popup_activated_flag = 0;
      struct frame *sf = XFRAME (selected_frame);
      if (ns_frame_p (sf) && FRAME_NS_OUTPUT (sf)->window)
        gtk_window_present (GTK_WINDOW (FRAME_NS_OUTPUT (sf)->window));
    }
  delete d;
}

lisp_value
ns_run_dialog (ns_dialog *d)
{
  gtk_widget_show_all (d->window);
  if (!d->buttons.empty ())
    gtk_widget_grab_focus (d->buttons.front ());
  gtk_window_present (GTK_WINDOW (d->window));
  ns_run_modal_loop (d->stopped, d->f);
  if (EQ (d->dialog_return, Qundefined) && d->window_closed)
    xsignal0 (Qquit);
  return d->dialog_return;
}

lisp_value
ns_popup_dialog (struct frame *f, lisp_value header, lisp_value contents)
{
  if (!FRAME_WINDOW_P (f))
    error ("Not a window-system frame");
  lisp_value title = Fcar (contents);
  CHECK_STRING (title);
  if (NILP (Fcar (Fcdr (contents))))
    contents = list2 (title, Fcons (build_string ("Ok"), Qt));

  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_protect_void (unuse_menu_items);
  list_of_panes (list1 (contents));

  block_input ();
  std::string title_text = ns_string_from_lisp (title).value_or ("");
  ns_dialog *d = ns_make_dialog (f, title_text.c_str (), NILP (header));
  const char *error_text = ns_dialog_add_items (d, menu_items_used);
  ns_dialog_lay_out (d);
  unblock_input ();
  if (error_text)
    {
      delete d;
      unbind_to (count, Qnil);
      discard_menu_items ();
      error ("%s", error_text);
    }

  record_unwind_protect_ptr (pop_down_dialog, d);
  popup_activated_flag = 1;
  lisp_value result = ns_run_dialog (d);
  unbind_to (count, Qnil);
  discard_menu_items ();
  return result;
}

bool
ns_confirm_quit_dialog (void)
{
  GtkWindow *parent = nullptr;
  struct frame *sf = XFRAME (selected_frame);
  if (ns_frame_p (sf) && FRAME_NS_OUTPUT (sf)->window)
    parent = GTK_WINDOW (FRAME_NS_OUTPUT (sf)->window);
  block_input ();
  GtkWidget *dialog = gtk_dialog_new ();
  gtk_window_set_title (GTK_WINDOW (dialog), "");
  gtk_window_set_modal (GTK_WINDOW (dialog), TRUE);
  if (parent)
    gtk_window_set_transient_for (GTK_WINDOW (dialog), parent);
  GtkWidget *text = gtk_label_new (
    "Exit requested.  Would you like to Save Buffers and Exit, or Cancel the request?");
  gtk_container_set_border_width (GTK_CONTAINER (text), 16);
  gtk_container_add (GTK_CONTAINER (gtk_dialog_get_content_area (GTK_DIALOG (dialog))), text);
  gtk_widget_show (text);
  gtk_dialog_add_button (GTK_DIALOG (dialog), "Save Buffers and Exit", GTK_RESPONSE_ACCEPT);
  gtk_dialog_add_button (GTK_DIALOG (dialog), "Cancel", GTK_RESPONSE_CANCEL);
  gtk_dialog_set_default_response (GTK_DIALOG (dialog), GTK_RESPONSE_ACCEPT);
  ns_modal_level++;
  gint response = gtk_dialog_run (GTK_DIALOG (dialog));
  ns_modal_level--;
  gtk_widget_destroy (dialog);
  unblock_input ();
  return response == GTK_RESPONSE_ACCEPT;
}
