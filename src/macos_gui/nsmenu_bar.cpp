// The menu bar of a GUI frame: a GtkMenuBar at the top of the frame's
// window showing that frame's menu-bar items.  Redisplay sets only the
// top-level titles (a shallow update) and leaves the submenus empty; the
// first top-level item the user selects afterwards runs the menu hooks and
// fills every submenu (a deep update), and a deep update whose entries
// are those of the last one changes nothing.  A choice comes back as
// menu-bar events.

#include "macos_gui/nsmenu.h"

#include <gtk/gtk.h>

#include <cstring>
#include <vector>

#include "command_loop/keyboard.h"
#include "command_loop/keyboard_menu.h"
#include "command_loop/menu.h"
#include "frames_windows/window.h"
#include "lisp_eval/thread.h"
#include "lisp_library/hash_table.h"
#include "macos_gui/nsterm.h"
#include "macos_gui/nsterm_wait.h"
#include "redisplay_output/xdisp_bars.h"

// ---- The record ----

struct ns_menu_bar
{
  GtkWidget *widget;            // the GtkMenuBar
  // What holds the bar, first in the window's box: a menu bar is at
  // least as wide as all its titles, and a narrower frame clips it
  // rather than growing.
  GtkWidget *clip;
  // Slots of the frame's menu-bar vector the submenus were filled from;
  // 0 while they are empty, so that the next deep update is never taken
  // for no change.
  ptrdiff_t items_used;
  // The submenus are stale: selecting a top-level item fills them.
  bool needs_update;
  int height;                   // pixels the bar took when last measured
};

// The menu-bar vector of each frame with a menu bar: the menu_items
// entries its submenus were filled from, which the items' tags index.
// Kept in a table so that the collector sees them.
static lisp_value menu_bar_vectors;

static lisp_value
frame_object (struct frame *f)
{
  return make_lisp_ptr (f, Lisp_Vectorlike);
}

static lisp_value
menu_bar_vector (struct frame *f)
{
  if (!HASH_TABLE_P (menu_bar_vectors))
    return Qnil;
  return Fgethash (frame_object (f), menu_bar_vectors, Qnil);
}

static void
set_menu_bar_vector (struct frame *f, lisp_value vector)
{
  if (!HASH_TABLE_P (menu_bar_vectors))
    menu_bar_vectors = make_hash_table (&hashtest_eq, 0, Weak_None, false);
  Fputhash (frame_object (f), vector, menu_bar_vectors);
}

static ns_menu_bar *
frame_menu_bar (struct frame *f)
{
  return ns_frame_p (f) ? FRAME_NS_OUTPUT (f)->menu_bar : nullptr;
}

GtkWidget *
ns_frame_menu_bar (struct frame *f)
{
  ns_menu_bar *bar = frame_menu_bar (f);
  return bar ? bar->widget : nullptr;
}

int
ns_menu_bar_height (struct frame *f)
{
  ns_menu_bar *bar = frame_menu_bar (f);
  return bar ? bar->height : 0;
}

// The index in the menu-bar vector an item of the bar carries; 0 for none.
static ptrdiff_t
item_tag (GtkMenuItem *item)
{
  return GPOINTER_TO_INT (g_object_get_data (G_OBJECT (item), "tolva-item"));
}

// ---- Choices and help ----

// An item was chosen: queue the menu-bar events that lead to it.
static void
on_item_activate (GtkMenuItem *item, gpointer data)
{
  auto *f = static_cast<struct frame *> (data);
  ns_menu_bar *bar = frame_menu_bar (f);
  ptrdiff_t tag = item_tag (item);
  if (!bar || tag <= 0)
    return;
  lisp_value vector = menu_bar_vector (f);
  ptrdiff_t used = bar->items_used;
  if (!VECTORP (vector) || used > ASIZE (vector))
    return;
  run_protected ([&] { find_and_call_menu_selection (f, used, vector, tag); });
  ns_send_appdefined (WAKEUP_INTERRUPTED);
}

// The item under the mouse: show its help.
static void
on_item_select (GtkMenuItem *item, gpointer data)
{
  auto *f = static_cast<struct frame *> (data);
  lisp_value vector = menu_bar_vector (f);
  ptrdiff_t tag = item_tag (item);
  if (!VECTORP (vector) || tag + MENU_ITEMS_ITEM_HELP >= ASIZE (vector))
    return;
  ns_show_menu_help (tag > 0 ? AREF (vector, tag + MENU_ITEMS_ITEM_HELP) : Qnil);
}

// A top-level item was selected: its submenu is about to show, so fill
// the stale ones.  Nothing while a pop-up menu is up.
static void
on_top_level_select (GtkMenuItem *, gpointer data)
{
  auto *f = static_cast<struct frame *> (data);
  ns_menu_bar *bar = frame_menu_bar (f);
  if (!bar || !bar->needs_update || popup_activated_flag)
    return;
  run_protected ([&] { set_frame_menubar (f, true); });
}

// ---- Filling ----

static void
destroy_children (GtkWidget *container)
{
  GList *children = gtk_container_get_children (GTK_CONTAINER (container));
  for (GList *l = children; l; l = l->next)
    gtk_widget_destroy (GTK_WIDGET (l->data));
  g_list_free (children);
}

// A node's name as the menu shows it; names that are not UTF-8 show as
// "< ? >".
static const char *
node_name (const widget_value *wv)
{
  if (!wv->name)
    return "";
  return g_utf8_validate (wv->name, -1, nullptr) ? wv->name : "< ? >";
}

// Append the items of the chain FIRST, and their submenus, to MENU.
static void
fill_menu (struct frame *f, GtkWidget *menu, const widget_value *first)
{
  for (const widget_value *wv = first; wv; wv = wv->next)
    {
      const char *name = node_name (wv);
      GtkWidget *item;
      if (menu_separator_name_p (name))
        item = gtk_separator_menu_item_new ();
      else
        {
          const char *key = wv->key && g_utf8_validate (wv->key, -1, nullptr) ? wv->key : nullptr;
          item = ns_menu_labelled_item (name, key, wv->button_type, wv->selected);
          gtk_widget_set_sensitive (item, wv->enabled);
          g_object_set_data (G_OBJECT (item), "tolva-item", GINT_TO_POINTER (int (wv->call_data)));
          g_signal_connect (item, "select", G_CALLBACK (on_item_select), f);
          if (wv->contents && wv->contents != WIDGET_CONTENTS_UNFILLED)
            {
              // An item with a submenu does nothing by itself.
              GtkWidget *sub = gtk_menu_new ();
              fill_menu (f, sub, wv->contents);
              gtk_menu_item_set_submenu (GTK_MENU_ITEM (item), sub);
            }
          else
            g_signal_connect (item, "activate", G_CALLBACK (on_item_activate), f);
        }
      gtk_widget_show_all (item);
      gtk_menu_shell_append (GTK_MENU_SHELL (menu), item);
    }
}

// Give BAR one top-level item per node of the chain FIRST, reusing the
// items it has; with DEEP each submenu is filled from its node's
// contents, else left empty for the next deep update.
static void
install_top_level (struct frame *f, ns_menu_bar *bar, const widget_value *first, bool deep)
{
  GList *old = gtk_container_get_children (GTK_CONTAINER (bar->widget));
  GList *reuse = old;
  for (const widget_value *wv = first; wv; wv = wv->next)
    {
      const char *name = node_name (wv);
      GtkWidget *item;
      if (reuse)
        {
          item = GTK_WIDGET (reuse->data);
          reuse = reuse->next;
          const char *shown = gtk_menu_item_get_label (GTK_MENU_ITEM (item));
          if (!shown || strcmp (shown, name) != 0)
            gtk_menu_item_set_label (GTK_MENU_ITEM (item), name);
        }
      else
        {
          item = gtk_menu_item_new_with_label (name);
          gtk_menu_item_set_submenu (GTK_MENU_ITEM (item), gtk_menu_new ());
          g_signal_connect (item, "select", G_CALLBACK (on_top_level_select), f);
          gtk_widget_show (item);
          gtk_menu_shell_append (GTK_MENU_SHELL (bar->widget), item);
        }
      GtkWidget *sub = gtk_menu_item_get_submenu (GTK_MENU_ITEM (item));
      destroy_children (sub);
      if (deep && wv->contents && wv->contents != WIDGET_CONTENTS_UNFILLED)
        fill_menu (f, sub, wv->contents);
    }
  for (; reuse; reuse = reuse->next)
    gtk_widget_destroy (GTK_WIDGET (reuse->data));
  g_list_free (old);
  bar->needs_update = !deep;
}

// ---- Updates ----

// The number of F's menu-bar items, four slots each up to the first
// without a name.
static ptrdiff_t
top_level_count (lisp_value items)
{
  ptrdiff_t n = 0;
  if (VECTORP (items))
    while (4 * (n + 1) <= ASIZE (items) && !NILP (AREF (items, 4 * n + 1)))
      n++;
  return n;
}

// A tree whose root's children are nodes named by F's menu-bar items,
// with no contents.
static widget_value *
shallow_tree (struct frame *f)
{
  widget_value *root = make_widget_value ("menubar", nullptr, true, Qnil);
  widget_value **link = &root->contents;
  for (ptrdiff_t i = 0, n = top_level_count (f->menu_bar_items); i < n; i++)
    {
      widget_value *wv = make_widget_value (nullptr, nullptr, true, Qnil);
      wv->lname = AREF (f->menu_bar_items, 4 * i + 1);
      *link = wv;
      link = &wv->next;
    }
  return root;
}

// Whether two slots of menu-items vectors show the same: key texts and
// help are made afresh by every update, so strings count by their text.
static bool
same_entry (lisp_value a, lisp_value b)
{
  if (EQ (a, b))
    return true;
  return STRINGP (a) && STRINGP (b) && !NILP (Fstring_equal (a, b));
}

static void
restore_waiting_for_input (int was)
{
  current_thread->m_waiting_for_input = was;
}

// Run the menu hooks, recompute F's menu-bar items and flatten all their
// submenus into a fresh menu-items vector, which becomes F's menu-bar
// vector.  The tree of the submenus; null when the entries are those the
// submenus were filled from last time.
static widget_value *
deep_tree (struct frame *f, ns_menu_bar *bar)
{
  specpdl_ref count = SPECPDL_INDEX ();
  // The hooks may redisplay; its shallow update would empty what this
  // one fills.
  specbind (Qinhibit_menubar_update, Qt);
  specbind (Qinhibit_quit, Qt);
  specbind (Qdebug_on_next_call, Qnil);
  enter_bar_items_context (XWINDOW (f->selected_window), true);
  record_unwind_protect_int (restore_waiting_for_input, current_thread->m_waiting_for_input);
  current_thread->m_waiting_for_input = false;

  safe_run_hooks (Qactivate_menubar_hook);
  safe_run_hooks (Qmenu_bar_update_hook);
  Vmenu_updating_frame = frame_object (f);
  f->menu_bar_items = menu_bar_items (f->menu_bar_items);
  lisp_value items = f->menu_bar_items;

  // A fresh vector rather than the frame's own: the items shown keep
  // indexing the old one until the new tree replaces them, even when a
  // keymap's filter signals halfway.
  save_menu_items ();
  init_menu_items ();
  struct submenu
  {
    ptrdiff_t start, end, panes;
    bool top_level_items;
  };
  std::vector<submenu> submenus;
  for (ptrdiff_t i = 0, n = top_level_count (items); i < n; i++)
    {
      submenu s;
      s.start = menu_items_used;
      menu_items_n_panes = 0;
      s.top_level_items = parse_single_submenu (AREF (items, 4 * i), AREF (items, 4 * i + 1),
                                                AREF (items, 4 * i + 2));
      s.panes = menu_items_n_panes;
      s.end = menu_items_used;
      submenus.push_back (s);
    }
  finish_menu_items ();

  lisp_value old = menu_bar_vector (f);
  ptrdiff_t old_used = bar->items_used, used = menu_items_used;
  bool same = used == old_used && used > 0 && VECTORP (old) && ASIZE (old) >= used;
  for (ptrdiff_t i = 0; same && i < used; i++)
    same = same_entry (AREF (old, i), AREF (menu_items, i));
  if (same)
    {
      unbind_to (count, Qnil);
      return nullptr;
    }

  widget_value *root = make_widget_value ("menubar", nullptr, true, Qnil);
  widget_value **link = &root->contents;
  for (ptrdiff_t i = 0; i < ptrdiff_t (submenus.size ()); i++)
    {
      menu_items_n_panes = submenus[i].panes;
      widget_value *wv = digest_single_submenu (submenus[i].start, submenus[i].end,
                                                submenus[i].top_level_items);
      wv->enabled = true;
      wv->button_type = 0;
      wv->lname = AREF (items, 4 * i + 1);
      // A top-level item that is a command has no submenu to fill.
      if (wv->call_data)
        wv->contents = nullptr;
      *link = wv;
      link = &wv->next;
    }
  set_menu_bar_vector (f, menu_items);
  bar->items_used = used;
  unbind_to (count, Qnil);
  return root;
}

// Make F's menu bar, empty, above its view.
static ns_menu_bar *
make_menu_bar (struct frame *f)
{
  ns_output *o = FRAME_NS_OUTPUT (f);
  auto *bar = new ns_menu_bar {};
  bar->widget = gtk_menu_bar_new ();
  bar->needs_update = true;
  bar->clip = gtk_scrolled_window_new (nullptr, nullptr);
  gtk_scrolled_window_set_policy (GTK_SCROLLED_WINDOW (bar->clip), GTK_POLICY_EXTERNAL,
                                  GTK_POLICY_NEVER);
  gtk_container_add (GTK_CONTAINER (bar->clip), bar->widget);
  gtk_box_pack_start (GTK_BOX (o->box), bar->clip, FALSE, FALSE, 0);
  gtk_box_reorder_child (GTK_BOX (o->box), bar->clip, 0);
  gtk_widget_show_all (bar->clip);
  o->menu_bar = bar;
  return bar;
}

// The frame keeps its size when its bar's height changes: the window
// grows or shrinks instead.
static void
keep_frame_size (struct frame *f, ns_menu_bar *bar)
{
  int natural = 0;
  gtk_widget_get_preferred_height (bar->clip, nullptr, &natural);
  if (natural != bar->height)
    {
      bar->height = natural;
      ns_sync_window_size (f);
    }
}

void
set_frame_menubar (struct frame *f, bool deep)
{
  if (!ns_frame_p (f) || f->tooltip || !f->external_menu_bar || !FRAME_NS_OUTPUT (f)->box
      || !WINDOW_LIVE_P (f->selected_window))
    return;
  ns_menu_bar *bar = frame_menu_bar (f);
  if (!bar)
    bar = make_menu_bar (f);
  // A menu of the bar is open: its items stay until it closes.
  if (!deep && gtk_menu_shell_get_selected_item (GTK_MENU_SHELL (bar->widget)))
    return;
  widget_value *root;
  if (deep)
    {
      root = deep_tree (f, bar);
      // The deep update may have run Lisp that took the bar away.
      bar = frame_menu_bar (f);
      if (!root || !bar)
        {
          if (root)
            free_menubar_widget_value_tree (root);
          return;
        }
    }
  else
    {
      root = shallow_tree (f);
      bar->items_used = 0;
    }
  // The names point into Lisp strings from here until the items have
  // copied them.
  specpdl_ref count = inhibit_garbage_collection ();
  update_submenu_strings (root->contents);
  block_input ();
  install_top_level (f, bar, root->contents, deep);
  unblock_input ();
  free_menubar_widget_value_tree (root);
  unbind_to (count, Qnil);
  keep_frame_size (f, bar);
}

void
free_frame_menubar (struct frame *f)
{
  ns_menu_bar *bar = frame_menu_bar (f);
  if (!bar)
    return;
  FRAME_NS_OUTPUT (f)->menu_bar = nullptr;
  gtk_widget_destroy (bar->clip);
  delete bar;
  if (HASH_TABLE_P (menu_bar_vectors))
    Fremhash (frame_object (f), menu_bar_vectors);
}

void
ns_set_doc_edited (void)
{
  // X windows carry no document-edited mark.
}

DEFUN ("ns-reset-menu", Fns_reset_menu, Sns_reset_menu, 0, 0, 0,
       doc: /* Set the selected frame's menu bar from its items again.
Only the top-level titles are set; the submenus are filled when opened.  */)
  (void)
{
  set_frame_menubar (XFRAME (selected_frame), false);
  return Qnil;
}

void
syms_of_nsmenu_bar (void)
{
  DEFSYM (Qdebug_on_next_call, "debug-on-next-call");
  defsubr (&Sns_reset_menu);
  menu_bar_vectors = Qnil;
  staticpro (&menu_bar_vectors);
}
