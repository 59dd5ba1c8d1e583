/* The C peer of the gui-menus benchmark: 1,000 times, a GtkMenuBar of
   20 menus of 30 items is built afresh in a window (the previous one
   destroyed): each item made with gtk_menu_item_new_with_label, its
   accelerator label showing a key, every tenth item a check item.
   Prints the number of items of the last bar, then the seconds.  */
#include <gtk/gtk.h>
#include <stdio.h>

#include "../c_peer.h"

enum { UPDATES = 1000, MENUS = 20, ITEMS = 30 };

/* A bar of MENUS menus of ITEMS items; the number of items made.  */
static int
build_bar (GtkWidget *bar)
{
  int count = 0;
  char name[32];
  for (int m = 0; m < MENUS; m++)
    {
      snprintf (name, sizeof name, "Menu %d", m);
      GtkWidget *top = gtk_menu_item_new_with_label (name);
      GtkWidget *menu = gtk_menu_new ();
      for (int i = 0; i < ITEMS; i++)
        {
          snprintf (name, sizeof name, "Item %d.%d", m, i);
          GtkWidget *item = i % 10 == 0 ? gtk_check_menu_item_new_with_label (name)
                                        : gtk_menu_item_new_with_label (name);
          if (i % 10 == 0)
            gtk_check_menu_item_set_active (GTK_CHECK_MENU_ITEM (item), i % 20 == 0);
          GtkWidget *label = gtk_bin_get_child (GTK_BIN (item));
          gtk_accel_label_set_accel (GTK_ACCEL_LABEL (label), 'a' + i % 26, GDK_CONTROL_MASK);
          gtk_widget_show (item);
          gtk_menu_shell_append (GTK_MENU_SHELL (menu), item);
          count++;
        }
      gtk_menu_item_set_submenu (GTK_MENU_ITEM (top), menu);
      gtk_widget_show (top);
      gtk_menu_shell_append (GTK_MENU_SHELL (bar), top);
    }
  return count;
}

int
main (int argc, char **argv)
{
  if (!gtk_init_check (&argc, &argv))
    {
      fprintf (stderr, "cannot open the display\n");
      return 1;
    }
  GtkWidget *window = gtk_window_new (GTK_WINDOW_TOPLEVEL);
  GtkWidget *box = gtk_box_new (GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add (GTK_CONTAINER (window), box);
  gtk_widget_show_all (window);
  GtkWidget *bar = NULL;
  int count = 0;
  double t0 = peer_now ();
  for (int u = 0; u < UPDATES; u++)
    {
      if (bar)
        gtk_widget_destroy (bar);
      bar = gtk_menu_bar_new ();
      gtk_box_pack_start (GTK_BOX (box), bar, FALSE, FALSE, 0);
      count = build_bar (bar);
      gtk_widget_show (bar);
      while (gtk_events_pending ())
        gtk_main_iteration ();
    }
  double seconds = peer_now () - t0;
  printf ("%d\n%f\n", count, seconds);
  return 0;
}
