// Pop-up menus on GUI frames: `x-popup-menu' shows the flattened menu as a
// GTK menu at the given place and returns the value of the item chosen.
// Lisp timers keep running while the menu is up, as they do while a
// dialog box is.

#include "macos_gui/nsmenu.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "command_loop/keyboard.h"
#include "command_loop/keyboard_menu.h"
#include "command_loop/keyboard_pending.h"
#include "command_loop/menu.h"
#include "lisp_eval/thread.h"
#include "lisp_library/timefns.h"
#include "macos_gui/nsterm.h"

// Nonzero while a menu is up. ns_menu_show sets it to 1, ns_show_menu_help adds 1 for the length
// of its call, and pop_down_menu puts it back to 0, so readers should test it for nonzero and not
// for 1.
int popup_activated_flag;

int
popup_activated (void)
{
  return popup_activated_flag;
}

// ---- The modal loop ----

static gboolean
wake_for_timers (gpointer data)
{
  *static_cast<bool *> (data) = true;
  // The source ends itself here; the loop sees the flag set and leaves out its own
  // g_source_remove.
  return G_SOURCE_REMOVE;
}

// Alternates between running due Lisp timers and dispatching GTK events until a handler sets DONE,
// which is a reference so that each test sees the handler's change. With a non-null F, the loop
// quits once a timer's Lisp has deleted that frame.
void
ns_run_modal_loop (const bool &done, struct frame *f)
{
  while (!done)
    {
      // The due timers run here, outside any GTK handler, so that their
      // Lisp may signal.
      struct timespec next = timer_check ();
      if (f && !FRAME_LIVE_P (f))
        xsignal0 (Qquit);
      bool due = false;
      guint source = 0;
      if (timespec_valid_p (next))
        {
          // Rounded up so that the wake-up does not come before the timer is due: 1,500,000 ns is
          // 1.5 ms and waits 2 ms. The clamp keeps the value within guint; a longer wait merely
          // wakes early and is computed again.
          double ms = std::ceil (double (next.tv_sec) * 1e3 + double (next.tv_nsec) / 1e6);
          source = g_timeout_add_full (G_PRIORITY_DEFAULT, guint (std::clamp (ms, 0.0, 1e9)),
                                       wake_for_timers, &due, nullptr);
        }
      // Raised around the event dispatch alone, so the timers above run outside this level.
      ns_modal_level++;
      while (!done && !due)
        g_main_context_iteration (nullptr, TRUE);
      ns_modal_level--;
      // A source that has not fired still points at this round's `due', so it must go before that
      // variable does.
      if (source && !due)
        g_source_remove (source);
    }
}

// ---- Pop-up menus ----

// Key texts shortened to the symbol a menu shows for them.
static const struct
{
  const char *text, *symbol;
} key_symbols[] = {
  { "<backspace>", "\u232B" }, { "DEL", "\u232B" },      { "<deletechar>", "\u2326" },
  { "<return>", "\u21A9" },    { "RET", "\u21A9" },      { "<left>", "\u2190" },
  { "<right>", "\u2192" },     { "<up>", "\u2191" },     { "<down>", "\u2193" },
  { "<prior>", "\u21DE" },     { "<next>", "\u21DF" },   { "<home>", "\u2196" },
  { "<end>", "\u2198" },       { "<tab>", "\u21E5" },    { "TAB", "\u21E5" },
  { "<backtab>", "\u21E4" },
};

// Turns the text of a key binding into what the menu shows, for example "  C-<left>" into "C-" and
// a left arrow. A text of spaces alone becomes empty, as the search then yields npos and
// everything is erased.
std::string
ns_menu_key_text (std::string key)
{
  key.erase (0, key.find_first_not_of (' '));
  // Each search resumes after the symbol just put in, so repeated keys in one text are replaced
  // too.
  for (const auto &k : key_symbols)
    for (size_t at = key.find (k.text); at != std::string::npos;
         at = key.find (k.text, at + strlen (k.symbol)))
      key.replace (at, strlen (k.text), k.symbol);
  return key;
}

// The pop-up under way: the value chosen is the slot index of the item.
struct popup_state
{
  // Zero means that nothing was chosen; ns_menu_show then returns nil.
  ptrdiff_t chosen = 0;
  bool done = false;
};

// Records the slot that ns_build_popup_menu stored on the item. It leaves ending the loop to
// on_menu_deactivate.
static void
on_item_activate (GtkMenuItem *item, gpointer data)
{
  auto *state = static_cast<popup_state *> (data);
  state->chosen = GPOINTER_TO_INT (g_object_get_data (G_OBJECT (item), "tolva-item"));
}

// Ends the modal loop however the menu closes, with or without a choice. The loop tests `done'
// after the running dispatch returns, so an activate handler in that same dispatch still gets to
// store its slot.
static void
on_menu_deactivate (GtkMenuShell *, gpointer data)
{
  static_cast<popup_state *> (data)->done = true;
  g_main_context_wakeup (nullptr);
}

// Shows HELP, or clears the help shown when it is nil; other values are ignored. Since this is
// called from a GTK handler, the Lisp work goes through run_protected, and the decrement after it
// relies on control coming back here.
void
ns_show_menu_help (lisp_value help)
{
  if (!STRINGP (help) && !NILP (help))
    return;
  popup_activated_flag++;
  run_protected ([&] { show_help_echo (help, Qnil, Qnil, Qnil); });
  popup_activated_flag--;
}

static void
on_item_select (GtkMenuItem *item, gpointer)
{
  // Slot 0 marks an item without a definition: passing nil then removes the help of the item
  // selected before. Slots index menu_items, so that vector must stay as it was while the menu is
  // up.
  ptrdiff_t slot = GPOINTER_TO_INT (g_object_get_data (G_OBJECT (item), "tolva-item"));
  ns_show_menu_help (slot > 0 ? AREF (menu_items, slot + MENU_ITEMS_ITEM_HELP) : Qnil);
}

static std::string
slot_text (lisp_value s)
{
  return ns_string_from_lisp (s).value_or ("< ? >");
}

// Builds an item from a box of its own, so that the name sits at the left and the key text at the
// right. BUTTON_TYPE is 0 for a plain item, 1 for a check mark and 2 for a radio mark; a null KEY
// leaves out the second label.
GtkWidget *
ns_menu_labelled_item (const char *name, const char *key, int button_type, bool selected)
{
  GtkWidget *item;
  if (button_type != 0)
    {
      item = gtk_check_menu_item_new ();
      gtk_check_menu_item_set_draw_as_radio (GTK_CHECK_MENU_ITEM (item), button_type == 2);
      // GTK emits "activate" when this changes the state, so it has to happen before the caller
      // connects on_item_activate, or a preselected item would count as chosen.
      gtk_check_menu_item_set_active (GTK_CHECK_MENU_ITEM (item), selected);
    }
  else
    item = gtk_menu_item_new ();
  GtkWidget *box = gtk_box_new (GTK_ORIENTATION_HORIZONTAL, 24);
  GtkWidget *label = gtk_label_new (name);
  gtk_widget_set_halign (label, GTK_ALIGN_START);
  gtk_box_pack_start (GTK_BOX (box), label, TRUE, TRUE, 0);
  if (key)
    {
      GtkWidget *keys = gtk_label_new (ns_menu_key_text (key).c_str ());
      gtk_widget_set_halign (keys, GTK_ALIGN_END);
      gtk_box_pack_end (GTK_BOX (box), keys, FALSE, FALSE, 0);
    }
  gtk_container_add (GTK_CONTAINER (item), box);
  return item;
}

// Walks the flat menu_items vector once, each entry's head telling its kind and how far to
// advance. STATE goes unchanged to on_item_activate, which takes it for a popup_state, so it must
// outlive the menu. The caller destroys the menu returned.
GtkWidget *
ns_build_popup_menu (bool keymaps, lisp_value title, void *state)
{
  GtkWidget *root = gtk_menu_new ();
  if (!NILP (title))
    {
      GtkWidget *head = gtk_menu_item_new_with_label (slot_text (title).c_str ());
      gtk_widget_set_sensitive (head, FALSE);
      gtk_menu_shell_append (GTK_MENU_SHELL (root), head);
      gtk_menu_shell_append (GTK_MENU_SHELL (root), gtk_separator_menu_item_new ());
    }

  // Where items go, the item last made, and the levels of submenus above.
  struct level
  {
    GtkWidget *parent, *prev;
  };
  GtkWidget *parent = root, *prev = nullptr;
  std::vector<level> stack;
  bool first_pane = true;
  // For the entries A, nil, B, lambda, C: A goes into the root, nil saves the root and A and opens
  // a submenu under A, B goes there, and lambda restores the root, where C follows A.
  for (ptrdiff_t i = 0; i < menu_items_used;)
    {
      lisp_value head = AREF (menu_items, i);
      if (NILP (head))
        {
          // A submenu of the item just made.
          stack.push_back ({ parent, prev });
          GtkWidget *sub = gtk_menu_new ();
          if (prev)
            gtk_menu_item_set_submenu (GTK_MENU_ITEM (prev), sub);
          parent = sub;
          prev = nullptr;
          first_pane = true;
          i++;
        }
      else if (EQ (head, Qlambda))
        {
          // A lambda without an open submenu changes no level.
          if (!stack.empty ())
            {
              parent = stack.back ().parent;
              prev = stack.back ().prev;
              stack.pop_back ();
            }
          first_pane = false;
          i++;
        }
      else if (EQ (head, Qt) && !stack.empty ())
        i += MENU_ITEMS_PANE_LENGTH;
      else if (EQ (head, Qquote))
        i++;
      else if (EQ (head, Qt))
        {
          // Panes inside a submenu were skipped above, their items joining that submenu, so the
          // stack is empty here. The name of a lone pane is dropped, which puts its items directly
          // in the root.
          lisp_value name = AREF (menu_items, i + MENU_ITEMS_PANE_NAME);
          std::string text = NILP (name) || menu_items_n_panes == 1 ? "" : slot_text (name);
          if (keymaps || text.empty ())
            {
              // A later pane without a submenu of its own leaves `parent' alone, so its items
              // continue in the menu that the previous pane filled.
              if (first_pane)
                {
                  parent = root;
                  prev = nullptr;
                }
            }
          else
            {
              GtkWidget *pane = gtk_menu_item_new_with_label (text.c_str ());
              gtk_menu_shell_append (GTK_MENU_SHELL (root), pane);
              parent = gtk_menu_new ();
              gtk_menu_item_set_submenu (GTK_MENU_ITEM (pane), parent);
              prev = nullptr;
            }
          first_pane = false;
          i += MENU_ITEMS_PANE_LENGTH;
        }
      else
        {
          std::string name = slot_text (AREF (menu_items, i + MENU_ITEMS_ITEM_NAME));
          GtkWidget *item;
          if (menu_separator_name_p (name.c_str ()))
            item = gtk_separator_menu_item_new ();
          else
            {
              lisp_value key = AREF (menu_items, i + MENU_ITEMS_ITEM_EQUIV_KEY);
              lisp_value type = AREF (menu_items, i + MENU_ITEMS_ITEM_TYPE);
              std::string key_text = STRINGP (key) ? slot_text (key) : "";
              item = ns_menu_labelled_item (name.c_str (), STRINGP (key) ? key_text.c_str () : nullptr,
                                            EQ (type, QCtoggle) ? 1 : EQ (type, QCradio) ? 2 : 0,
                                            !NILP (AREF (menu_items, i + MENU_ITEMS_ITEM_SELECTED)));
              gtk_widget_set_sensitive (item, !NILP (AREF (menu_items, i + MENU_ITEMS_ITEM_ENABLE)));
              // Items without a definition choose nothing.
              bool defined = !NILP (AREF (menu_items, i + MENU_ITEMS_ITEM_DEFINITION));
              g_object_set_data (G_OBJECT (item), "tolva-item", GINT_TO_POINTER (defined ? int (i) : 0));
              g_signal_connect (item, "activate", G_CALLBACK (on_item_activate), state);
              g_signal_connect (item, "select", G_CALLBACK (on_item_select), nullptr);
            }
          gtk_menu_shell_append (GTK_MENU_SHELL (parent), item);
          // Remembered because a nil entry coming next hangs its submenu on this item.
          prev = item;
          i += MENU_ITEMS_ITEM_LENGTH;
        }
    }
  // For a GtkMenu this shows the contents but not the menu itself, which stays hidden until
  // ns_menu_show pops it up.
  gtk_widget_show_all (root);
  return root;
}

// Unwind action: the menu goes, and the keyboard returns to the selected
// frame.
static void
pop_down_menu (void *menu)
{
  // Set to zero rather than decremented, so no count is left over if the menu is left by a signal
  // from a timer's Lisp.
  popup_activated_flag = 0;
  gtk_widget_destroy (static_cast<GtkWidget *> (menu));
  struct frame *sf = XFRAME (selected_frame);
  if (ns_frame_p (sf) && FRAME_NS_OUTPUT (sf)->window)
    gtk_window_present (GTK_WINDOW (FRAME_NS_OUTPUT (sf)->window));
}

// Shows the menu with its top left corner at X, Y in the window of F's view, waits in the modal
// loop, and looks up the chosen slot. Nil is returned when nothing was chosen or the menu could
// not be shown.
lisp_value
ns_menu_show (struct frame *f, int x, int y, int menuflags, lisp_value title, const char **)
{
  bool keymaps = menuflags & MENU_KEYMAPS;
  popup_state state;
  block_input ();
  GtkWidget *menu = ns_build_popup_menu (keymaps, title, &state);
  unblock_input ();
  g_signal_connect (menu, "deactivate", G_CALLBACK (on_menu_deactivate), &state);

  specpdl_ref count = SPECPDL_INDEX ();
  // Registered before the loop, because timer Lisp may leave it by a signal and the menu must be
  // destroyed then too.
  record_unwind_protect_ptr (pop_down_menu, menu);
  popup_activated_flag = 1;
  GtkWidget *view = ns_frame_p (f) ? FRAME_NS_OUTPUT (f)->view : nullptr;
  GdkWindow *window = view ? gtk_widget_get_window (view) : nullptr;
  if (window)
    {
      GdkRectangle at = { x, y, 1, 1 };
      gtk_menu_popup_at_rect (GTK_MENU (menu), window, &at, GDK_GRAVITY_NORTH_WEST,
                              GDK_GRAVITY_NORTH_WEST, nullptr);
    }
  // A menu GTK could not show (no window, or its grab refused) is gone
  // without a choice.
  if (window && gtk_widget_get_visible (menu))
    ns_run_modal_loop (state.done, nullptr);
  // Takes the menu down before the lookup; the choice survives in `state' as a plain index.
  unbind_to (count, Qnil);
  if (state.chosen <= 0)
    return Qnil;
  return find_and_return_menu_selection (f, keymaps,
                                         &XVECTOR (menu_items)->contents[state.chosen]);
}

DEFUN ("menu-or-popup-active-p", Fmenu_or_popup_active_p, Smenu_or_popup_active_p, 0, 0, 0,
       doc: /* Return t if a menu or popup dialog is active.  */)
  (void)
{
  return popup_activated_flag ? Qt : Qnil;
}

void
syms_of_nsmenu (void)
{
  defsubr (&Smenu_or_popup_active_p);
}
