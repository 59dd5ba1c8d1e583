// The Tolva side of gui-menus: a frame on the display named by $DISPLAY
// whose menu bar shows 20 menus of 30 items (labels, key texts, every
// tenth item a toggle).  1,000 times the bar is set from the items as
// redisplay sets it (titles only), then filled as opening a submenu fills
// it (a deep update: the menu hooks, the items from the keymaps, the GTK
// items of all 20 submenus).  Prints the number of items the bar holds,
// then the seconds.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtk/gtk.h>

#include "../bench_lisp.h"
#include "macos_gui/nsmenu.h"
#include "macos_gui/nsterm.h"

namespace {

constexpr int UPDATES = 1000;

// Lisp text of the keymap: menu M holds items "Item M.I" with the key
// text "C-c <letter>"; every tenth item toggles a variable of its own.
const char *const MENU_MAP = R"(
(let ((map (make-sparse-keymap)))
  (dotimes (k 20)
    (let* ((m (- 19 k))
           (menu (make-sparse-keymap (format "Menu %d" m))))
      (dotimes (j 30)
        (let* ((i (- 29 j))
               (var (intern (format "bench-toggle-%d-%d" m i))))
          (set var (= (% i 20) 0))
          (define-key menu (vector (intern (format "item-%d-%d" m i)))
            (append (list 'menu-item (format "Item %d.%d" m i) 'ignore
                          :keys (format "C-c %c" (+ ?a (% i 26))))
                    (and (= (% i 10) 0) (list :button (cons :toggle var)))))))
      (define-key map (vector 'menu-bar (intern (format "menu-%d" m)))
        (cons (format "Menu %d" m) menu))))
  (use-global-map map))
)";

// The items under the menus of BAR.
int
count_items (GtkWidget *bar)
{
  int n = 0;
  GList *tops = gtk_container_get_children (GTK_CONTAINER (bar));
  for (GList *t = tops; t; t = t->next)
    {
      GtkWidget *sub = gtk_menu_item_get_submenu (GTK_MENU_ITEM (t->data));
      GList *items = sub ? gtk_container_get_children (GTK_CONTAINER (sub)) : nullptr;
      n += int (g_list_length (items));
      g_list_free (items);
    }
  g_list_free (tops);
  return n;
}

} // namespace

int
main ()
{
  init_bare_world ();
  for (const char *file : { "subr.tl", "backquote.tl", "simple.tl", "window.tl", "keymap.tl",
                            "help.tl" })
    bench_load_library (file);
  Vdata_directory = build_string (TOLVA_SOURCE_DIR "/etc/");
  const char *display = getenv ("DISPLAY");
  if (!display || !ns_term_init (build_string (display)))
    {
      fprintf (stderr, "cannot open the display\n");
      return 1;
    }
  Feval (Fcar (Fread_from_string (build_string (MENU_MAP), Qnil, Qnil)), Qt);
  lisp_value frame = Fx_create_frame (
    Fcar (Fread_from_string (build_string ("((name . \"M\") (width . 200) (height . 24)"
                                           " (menu-bar-lines . 1) (tool-bar-lines . 0))"),
                             Qnil, Qnil)));
  Fset (intern ("bench--frame"), frame);
  struct frame *f = XFRAME (frame);
  Fselect_frame (frame, Qnil);

  auto t0 = std::chrono::steady_clock::now ();
  int items = 0;
  for (int u = 0; u < UPDATES; u++)
    {
      // Redisplay's update: the titles only.  Then the first submenu
      // opened fills all 20; the 19 others find them filled.
      set_frame_menubar (f, false);
      set_frame_menubar (f, true);
      while (g_main_context_iteration (nullptr, FALSE))
        ;
      items = count_items (ns_frame_menu_bar (f));
    }
  double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now () - t0).count ();
  printf ("%d\n%f\n", items, seconds);
  return 0;
}
