// GTK 3 (with GDK, GObject and GLib behind it), opened the first time a
// display is opened rather than at start-up (see
// portability/lazy_library.h): the toolkit and the sixty libraries it
// pulls in would otherwise be mapped and relocated by every run, batch
// and text terminal included, tripling the time to start.  One forwarder
// per toolkit function the GUI code calls; a symbol of GDK, GObject or
// GLib is found through GTK's own dependencies.

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "lisp_library/library_forwarders.h"
#include "macos_gui/nsterm.h"

// The name that linking against the toolkit used to record.
static lazy_library libgtk { "libgtk-3.so.0" };

template <typename F>
static F
gtk_function (const char *name)
{
  return forwarded_function<F> (libgtk, "GTK", name);
}

void
check_gtk_library (void)
{
  const char *why;
  if (!lazy_library_symbol (libgtk, "gtk_init_check", &why))
    error ("GTK is not available: %s", why);
}

// Define NAME, of the return type RET and parameters PARAMS, as calling
// the toolkit's own with ARGS.
#define GTK_FORWARDER(ret, name, params, args)                                     \
  TOLVA_FORWARDER ret name params                                                  \
  {                                                                                \
    static const auto fn = gtk_function<decltype (&name)> (#name);                 \
    return fn args;                                                                \
  }

// ---- GLib and GObject ----

GTK_FORWARDER (guint, g_idle_add_full,
               (gint priority, GSourceFunc function, gpointer data, GDestroyNotify notify),
               (priority, function, data, notify))
GTK_FORWARDER (GSource *, g_idle_source_new, (void), ())
GTK_FORWARDER (gboolean, g_main_context_iteration, (GMainContext * context, gboolean may_block),
               (context, may_block))
GTK_FORWARDER (void, g_main_context_set_poll_func, (GMainContext * context, GPollFunc func),
               (context, func))
GTK_FORWARDER (gulong, g_signal_connect_data,
               (gpointer instance, const gchar *detailed_signal, GCallback c_handler,
                gpointer data, GClosureNotify destroy_data, GConnectFlags connect_flags),
               (instance, detailed_signal, c_handler, data, destroy_data, connect_flags))
GTK_FORWARDER (guint, g_source_attach, (GSource * source, GMainContext *context),
               (source, context))
GTK_FORWARDER (gboolean, g_source_remove, (guint tag), (tag))
GTK_FORWARDER (void, g_source_set_callback,
               (GSource * source, GSourceFunc func, gpointer data, GDestroyNotify notify),
               (source, func, data, notify))
GTK_FORWARDER (void, g_source_set_priority, (GSource * source, gint priority), (source, priority))
GTK_FORWARDER (void, g_source_unref, (GSource * source), (source))
GTK_FORWARDER (guint, g_timeout_add_full,
               (gint priority, guint interval, GSourceFunc function, gpointer data,
                GDestroyNotify notify),
               (priority, interval, function, data, notify))
GTK_FORWARDER (gboolean, g_utf8_validate, (const gchar *str, gssize max_len, const gchar **end),
               (str, max_len, end))

// ---- GDK ----

GTK_FORWARDER (void, gdk_display_close, (GdkDisplay * display), (display))
GTK_FORWARDER (GdkScreen *, gdk_display_get_default_screen, (GdkDisplay * display), (display))
GTK_FORWARDER (GdkMonitor *, gdk_display_get_monitor, (GdkDisplay * display, int monitor_num),
               (display, monitor_num))
GTK_FORWARDER (int, gdk_display_get_n_monitors, (GdkDisplay * display), (display))
GTK_FORWARDER (GdkDisplayManager *, gdk_display_manager_get, (void), ())
GTK_FORWARDER (void, gdk_display_manager_set_default_display,
               (GdkDisplayManager * manager, GdkDisplay *display), (manager, display))
GTK_FORWARDER (GdkDisplay *, gdk_display_open, (const gchar *display_name), (display_name))
GTK_FORWARDER (void, gdk_monitor_get_geometry, (GdkMonitor * monitor, GdkRectangle *geometry),
               (monitor, geometry))
GTK_FORWARDER (int, gdk_monitor_get_height_mm, (GdkMonitor * monitor), (monitor))
GTK_FORWARDER (const char *, gdk_monitor_get_model, (GdkMonitor * monitor), (monitor))
GTK_FORWARDER (int, gdk_monitor_get_width_mm, (GdkMonitor * monitor), (monitor))
GTK_FORWARDER (void, gdk_monitor_get_workarea, (GdkMonitor * monitor, GdkRectangle *workarea),
               (monitor, workarea))
GTK_FORWARDER (void, gdk_rectangle_union,
               (const GdkRectangle *src1, const GdkRectangle *src2, GdkRectangle *dest),
               (src1, src2, dest))
GTK_FORWARDER (GdkVisual *, gdk_screen_get_system_visual, (GdkScreen * screen), (screen))
GTK_FORWARDER (void, gdk_set_allowed_backends, (const gchar *backends), (backends))
GTK_FORWARDER (gint, gdk_visual_get_depth, (GdkVisual * visual), (visual))
GTK_FORWARDER (GdkVisualType, gdk_visual_get_visual_type, (GdkVisual * visual), (visual))
GTK_FORWARDER (Display *, gdk_x11_display_get_xdisplay, (GdkDisplay * display), (display))

// ---- GTK ----

GTK_FORWARDER (void, gtk_disable_setlocale, (void), ())
GTK_FORWARDER (gboolean, gtk_init_check, (int *argc, char ***argv), (argc, argv))
GTK_FORWARDER (gboolean, gtk_parse_args, (int *argc, char ***argv), (argc, argv))
