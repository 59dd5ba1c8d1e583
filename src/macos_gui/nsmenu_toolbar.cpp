// The tool bar of GUI frames: a frame that wants one shows its tool-bar
// items as a GtkToolbar of GtkToolButtons packed under the window's menu
// bar.  A button stands for an (image, label) pair and is made once: when
// the same pair comes back, its button is reused.  Redisplay rebuilds the
// bar often, so the toolbar's children are rearranged only when the
// buttons shown or their enabled states changed.  A click queues a
// tool-bar event whose argument is the item's key.

#include "macos_gui/nsmenu_toolbar.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "command_loop/keyboard.h"
#include "command_loop/keyboard_menu.h"
#include "images/image.h"
#include "images/native_image.h"
#include "macos_gui/nsterm.h"
#include "macos_gui/nsterm_draw_glyphs.h"
#include "macos_gui/nsterm_input.h"
#include "terminals/terminal.h"

// What makes two tool-bar items one button: the same pixels (an image's
// stamp names its pixels and no other image's) and the same label.
using tool_item_id = std::tuple<uint64_t, uint64_t, std::string>;

// The tool bar of one frame.
struct ns_tool_bar
{
  struct frame *f;
  GtkWidget *toolbar = nullptr;
  // Every button made for this bar, each holding one reference: a button
  // taken off the bar stays for when its item comes back.
  std::map<tool_item_id, GtkToolItem *> buttons;
  // The buttons of the items shown now, in order, and their enabled
  // states; and both as the rebuild before this one left them.
  std::vector<tool_item_id> active, prev_active;
  std::vector<bool> enabled, prev_enabled;
  int height = 0;               // the bar's height when the window was last sized

  explicit ns_tool_bar (struct frame *frame) : f (frame) {}
  ns_tool_bar (const ns_tool_bar &) = delete;
  ns_tool_bar &operator= (const ns_tool_bar &) = delete;
  ~ns_tool_bar ()
  {
    if (toolbar)
      {
        gtk_widget_destroy (toolbar);
        g_object_unref (toolbar);
      }
    for (auto &entry : buttons)
      g_object_unref (entry.second);
  }
};

static ns_output *
output_of (struct frame *f)
{
  return f->output_method == output_ns ? FRAME_NS_OUTPUT (f) : nullptr;
}

// ---- Clicks ----

// The button of the item at INDEX of F's tool-bar items was clicked:
// queue a tool-bar event whose argument is that item's key.
static void
on_clicked (GtkToolButton *button, gpointer data)
{
  auto *f = static_cast<struct frame *> (data);
  if (!tolva_event || !ns_frame_p (f))
    return;
  ptrdiff_t index = GPOINTER_TO_INT (g_object_get_data (G_OBJECT (button), "tolva-index"));
  ptrdiff_t key_slot = index * TOOL_BAR_ITEM_NSLOTS + TOOL_BAR_ITEM_KEY;
  // The items may have changed since the bar was last rebuilt.
  if (index >= f->n_tool_bar_items || !VECTORP (f->tool_bar_items)
      || key_slot >= ASIZE (f->tool_bar_items))
    return;
  GdkModifierType state = GdkModifierType (0);
  gtk_get_current_event_state (&state);
  tolva_event->kind = IEV_TOOL_BAR;
  tolva_event->arg = AREF (f->tool_bar_items, key_slot);
  tolva_event->modifiers = uint32_t (ns_event_modifiers (ns_flags_of_state (state), QCmouse));
  tolva_event->frame_or_window = make_lisp_ptr (f, Lisp_Vectorlike);
  tolva_event->timestamp = gtk_get_current_event_time ();
  ns_hand_off_event ();
}

// ---- Rebuilding ----

// IMG's pixels, at the size the image is displayed, as a pixbuf the
// caller owns; null when none could be made.
static GdkPixbuf *
pixbuf_of_image (image *img)
{
  cairo_surface_t *surface = ns_image_surface (img->pixmap, img->mask);
  if (!surface)
    return nullptr;
  int width = img->pixmap->width (), height = img->pixmap->height ();
  GdkPixbuf *pixbuf = gdk_pixbuf_get_from_surface (surface, 0, 0, width, height);
  if (pixbuf && img->width > 0 && img->height > 0
      && (img->width != width || img->height != height))
    {
      GdkPixbuf *scaled = gdk_pixbuf_scale_simple (pixbuf, img->width, img->height,
                                                   GDK_INTERP_BILINEAR);
      g_object_unref (pixbuf);
      pixbuf = scaled;
    }
  return pixbuf;
}

// A new button for IMG and LABEL with HELP as its tooltip; null when its
// icon cannot be made.
static GtkToolItem *
make_button (ns_tool_bar *tb, image *img, const std::string &label, const std::string &help)
{
  GdkPixbuf *pixbuf = pixbuf_of_image (img);
  if (!pixbuf)
    return nullptr;
  GtkWidget *icon = gtk_image_new_from_pixbuf (pixbuf);
  g_object_unref (pixbuf);
  GtkToolItem *button = gtk_tool_button_new (icon, label.c_str ());
  g_object_ref_sink (button);
  gtk_tool_item_set_tooltip_text (button, help.c_str ());
  g_signal_connect (button, "clicked", G_CALLBACK (on_clicked), tb->f);
  gtk_widget_show_all (GTK_WIDGET (button));
  return button;
}

// Show the button of IMG and LABEL next, for the item at INDEX.  Two
// items with the same image and label share a button: the later index
// wins.
static void
add_item (ns_tool_bar *tb, image *img, ptrdiff_t index, const std::string &label,
          const std::string &help, bool enabled)
{
  tool_item_id id { img->pixmap->stamp (), img->mask ? img->mask->stamp () : 0, label };
  auto found = tb->buttons.find (id);
  GtkToolItem *button;
  if (found != tb->buttons.end ())
    button = found->second;
  else
    {
      button = make_button (tb, img, label, help);
      if (!button)
        return;
      tb->buttons.emplace (id, button);
    }
  tb->active.push_back (id);
  tb->enabled.push_back (enabled);
  g_object_set_data (G_OBJECT (button), "tolva-index", GINT_TO_POINTER (int (index)));
  gtk_widget_set_sensitive (GTK_WIDGET (button), enabled);
}

// Put the active buttons on the bar in their order, each once.
static void
lay_out (ns_tool_bar *tb)
{
  GtkToolbar *bar = GTK_TOOLBAR (tb->toolbar);
  while (GtkToolItem *item = gtk_toolbar_get_nth_item (bar, 0))
    gtk_container_remove (GTK_CONTAINER (bar), GTK_WIDGET (item));
  for (const tool_item_id &id : tb->active)
    {
      GtkToolItem *button = tb->buttons.at (id);
      if (!gtk_widget_get_parent (GTK_WIDGET (button)))
        gtk_toolbar_insert (bar, button, -1);
    }
}

static std::string
text_of (lisp_value s)
{
  return ns_string_from_lisp (s).value_or ("");
}

// Bring TB in step with its frame's tool-bar items.
static void
rebuild (ns_tool_bar *tb)
{
  struct frame *f = tb->f;
  block_input ();
  tb->prev_active = std::move (tb->active);
  tb->prev_enabled = std::move (tb->enabled);
  tb->active.clear ();
  tb->enabled.clear ();
  for (ptrdiff_t i = 0; i < f->n_tool_bar_items; i++)
    {
      // Loading an image may run Lisp: read the vector afresh each time.
      ptrdiff_t base = i * TOOL_BAR_ITEM_NSLOTS;
      if (!VECTORP (f->tool_bar_items) || base + TOOL_BAR_ITEM_NSLOTS > ASIZE (f->tool_bar_items))
        break;
      auto slot = [&] (ptrdiff_t s) { return AREF (f->tool_bar_items, base + s); };
      if (EQ (slot (TOOL_BAR_ITEM_TYPE), Qt))
        continue;
      lisp_value spec = slot (TOOL_BAR_ITEM_IMAGES);
      if (VECTORP (spec))
        spec = ASIZE (spec) > 0 ? AREF (spec, 0) : Qnil;
      if (!valid_image_p (spec))
        continue;
      image *img = image_from_id (f, lookup_image (f, spec, -1));
      if (img)
        prepare_image_for_display (f, img);
      if (!img || img->load_failed || !img->pixmap)
        {
          fprintf (stderr, "Could not prepare toolbar image for display.\n");
          continue;
        }
      lisp_value help = slot (TOOL_BAR_ITEM_HELP);
      add_item (tb, img, i, text_of (slot (TOOL_BAR_ITEM_LABEL)),
                text_of (NILP (help) ? slot (TOOL_BAR_ITEM_CAPTION) : help),
                !NILP (slot (TOOL_BAR_ITEM_ENABLED_P)));
    }
  // Every item's state counts, however many items there are.
  if (tb->active != tb->prev_active || tb->enabled != tb->prev_enabled)
    lay_out (tb);
  gtk_widget_show (tb->toolbar);
  // The bar's height follows its buttons; the window follows the bar, so
  // that the frame keeps its size.
  int height = ns_tool_bar_height (f);
  if (height != tb->height)
    {
      tb->height = height;
      ns_sync_window_size (f);
    }
  unblock_input ();
}

// ---- Making and removing ----

// Give F's window a tool bar, under its menu bar when it has one.
static void
create_tool_bar (struct frame *f)
{
  ns_output *o = FRAME_NS_OUTPUT (f);
  auto *tb = new ns_tool_bar (f);
  // Held by the record too: the window may go before the record does.
  tb->toolbar = GTK_WIDGET (g_object_ref_sink (gtk_toolbar_new ()));
  gtk_toolbar_set_style (GTK_TOOLBAR (tb->toolbar), GTK_TOOLBAR_ICONS);
  gtk_toolbar_set_icon_size (GTK_TOOLBAR (tb->toolbar), GTK_ICON_SIZE_SMALL_TOOLBAR);
  // The menu bar, when there is one, is always first in the box.
  gtk_box_pack_start (GTK_BOX (o->box), tb->toolbar, FALSE, FALSE, 0);
  gtk_box_reorder_child (GTK_BOX (o->box), tb->toolbar, o->menu_bar ? 1 : 0);
  o->tool_bar = tb;
  rebuild (tb);
}

void
update_frame_tool_bar (struct frame *f)
{
  ns_output *o = output_of (f);
  if (!o || !o->window)
    return;
  if (o->tool_bar)
    rebuild (o->tool_bar);
  else if (f->external_tool_bar && !f->undecorated && !f->tooltip)
    create_tool_bar (f);
}

void
free_frame_tool_bar (struct frame *f)
{
  ns_output *o = output_of (f);
  if (!o || !o->tool_bar)
    return;
  block_input ();
  gtk_widget_hide (o->tool_bar->toolbar);
  delete o->tool_bar;
  o->tool_bar = nullptr;
  unblock_input ();
}

int
ns_tool_bar_height (struct frame *f)
{
  ns_output *o = output_of (f);
  if (!o || !o->tool_bar || !gtk_widget_get_visible (o->tool_bar->toolbar))
    return 0;
  int least, natural;
  gtk_widget_get_preferred_height (o->tool_bar->toolbar, &least, &natural);
  return natural;
}

GtkWidget *
ns_frame_tool_bar (struct frame *f)
{
  ns_output *o = output_of (f);
  return o && o->tool_bar ? o->tool_bar->toolbar : nullptr;
}
