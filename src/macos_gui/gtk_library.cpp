// GTK 3 (with GDK, GObject and GLib behind it), opened the first time a
// display is opened rather than at start-up (see
// portability/lazy_library.h): the toolkit and the sixty libraries it
// pulls in would otherwise be mapped and relocated by every run, batch
// and text terminal included, tripling the time to start.  One forwarder
// per toolkit function the GUI code calls; a symbol of GDK, GObject or
// GLib is found through GTK's own dependencies.

#include <cairo-ft.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "lisp_library/library_forwarders.h"
#include "macos_gui/nsterm.h"

// The name that linking against the toolkit used to record.
static lazy_library libgtk { "libgtk-3.so.0" };

// Turns a function's name into a pointer of type F by handing it to forwarded_function with the
// one library handle libgtk. The forwarders below keep the result in a function-local static, so
// the lookup runs on a forwarder's first call and later calls go straight through the stored
// pointer. F has to be given explicitly, because it appears only as the return type and can't be
// deduced. For g_free the macro asks for gtk_function<decltype (&g_free)> ("g_free"), that is, a
// void (*) (gpointer). Nothing compares F with the symbol found, so the name and the type must
// describe the same function.
template <typename F>
static F
gtk_function (const char *name)
{
  // Names from GLib, GDK, cairo, Pango and Xlib go through this same handle as GTK's own, so a
  // forwarder can be added here only for a function that can be reached from libgtk or from what
  // it depends on. A function from a library that GTK doesn't bring in would need a lazy_library
  // of its own. The name is looked up at run time as a string, so a misspelt one is not caught
  // when the program is linked.
  return forwarded_function<F> (libgtk, "GTK", name);
}

// Tests whether the toolkit can be used at all, by looking up one symbol, and reports the reason
// through error when it can't. Code that is about to open a display can call this first and have a
// missing library reported here, rather than on the first call of some forwarder. Success proves
// only that gtk_init_check was found: a function that the installed GTK lacks still shows up only
// when its own forwarder looks it up. Nothing found here is handed on, as each forwarder does its
// own lookup.
void
check_gtk_library (void)
{
  // Left without a value because it is read only after a lookup that gave null, and
  // lazy_library_symbol is relied on to store the reason there in that case. Keep any use of it
  // inside the failure branch, since nothing in this function sets it for the case where the
  // symbol is found.
  const char *why;
  // The symbol is only compared with null and not called, so this check neither initializes GTK
  // nor connects to a display; the caller still has to do both through the forwarders. Any
  // function that GTK itself exports would serve as the probe. One from GLib or cairo would say
  // less, because it belongs to a library that GTK merely depends on.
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

GTK_FORWARDER (void, g_object_set_property,
               (GObject * object, const gchar *property_name, const GValue *value),
               (object, property_name, value))
GTK_FORWARDER (GValue *, g_value_init, (GValue * value, GType g_type), (value, g_type))
GTK_FORWARDER (void, g_value_set_boolean, (GValue * value, gboolean v_boolean), (value, v_boolean))
GTK_FORWARDER (void, g_value_unset, (GValue * value), (value))
GTK_FORWARDER (void, g_free, (gpointer mem), (mem))
GTK_FORWARDER (void, g_object_unref, (gpointer object), (object))
GTK_FORWARDER (gchar *, g_settings_get_string, (GSettings *settings, const gchar *key), (settings, key))
GTK_FORWARDER (GSettings *, g_settings_new, (const gchar *schema_id), (schema_id))
GTK_FORWARDER (gboolean, g_settings_schema_has_key, (GSettingsSchema *schema, const gchar *name), (schema, name))
GTK_FORWARDER (GSettingsSchemaSource *, g_settings_schema_source_get_default, (void), ())
GTK_FORWARDER (GSettingsSchema *, g_settings_schema_source_lookup, (GSettingsSchemaSource *source, const gchar *schema_id, gboolean recursive), (source, schema_id, recursive))
GTK_FORWARDER (void, g_settings_schema_unref, (GSettingsSchema *schema), (schema))
GTK_FORWARDER (guint, g_signal_handlers_disconnect_matched, (gpointer instance, GSignalMatchType mask, guint signal_id, GQuark detail, GClosure *closure, gpointer func, gpointer data), (instance, mask, signal_id, detail, closure, func, data))
GTK_FORWARDER (GTypeInstance *, g_type_check_instance_cast, (GTypeInstance *instance, GType iface_type), (instance, iface_type))

GTK_FORWARDER (gchar *, g_filename_from_uri, (const gchar *uri, gchar **hostname, GError **error), (uri, hostname, error))
GTK_FORWARDER (gchar *, g_filename_to_uri, (const gchar *filename, const gchar *hostname, GError **error), (filename, hostname, error))
GTK_FORWARDER (void, g_signal_handler_disconnect, (gpointer instance, gulong handler_id), (instance, handler_id))

GTK_FORWARDER (gint, g_ascii_strncasecmp, (const gchar *s1, const gchar *s2, gsize n), (s1, s2, n))
GTK_FORWARDER (gchar *, g_markup_escape_text, (const gchar *text, gssize length), (text, length))
GTK_FORWARDER (void, g_error_free, (GError *error), (error))
GTK_FORWARDER (GFile *, g_file_new_for_path, (const char *path), (path))
GTK_FORWARDER (gboolean, g_file_trash, (GFile *file, GCancellable *cancellable, GError **error), (file, cancellable, error))
GTK_FORWARDER (GQuark, g_io_error_quark, (void), ())
GTK_FORWARDER (void, g_key_file_free, (GKeyFile *key_file), (key_file))
GTK_FORWARDER (gchar *, g_key_file_get_string, (GKeyFile *key_file, const gchar *group_name, const gchar *key, GError **error), (key_file, group_name, key, error))
GTK_FORWARDER (gboolean, g_key_file_load_from_file, (GKeyFile *key_file, const gchar *file, GKeyFileFlags flags, GError **error), (key_file, file, flags, error))
GTK_FORWARDER (GKeyFile *, g_key_file_new, (void), ())
GTK_FORWARDER (gboolean, g_key_file_remove_key, (GKeyFile *key_file, const gchar *group_name, const gchar *key, GError **error), (key_file, group_name, key, error))
GTK_FORWARDER (gboolean, g_key_file_save_to_file, (GKeyFile *key_file, const gchar *filename, GError **error), (key_file, filename, error))
GTK_FORWARDER (void, g_key_file_set_string, (GKeyFile *key_file, const gchar *group_name, const gchar *key, const gchar *string), (key_file, group_name, key, string))
GTK_FORWARDER (gint, g_mkdir_with_parents, (const gchar *pathname, gint mode), (pathname, mode))

// ---- GDK ----
GTK_FORWARDER (GdkAtom, gdk_atom_intern_static_string, (const gchar *atom_name), (atom_name))
GTK_FORWARDER (void, gdk_property_change,
               (GdkWindow * window, GdkAtom property, GdkAtom type, gint format, GdkPropMode mode,
                const guchar *data, gint nelements),
               (window, property, type, format, mode, data, nelements))
GTK_FORWARDER (void, gdk_property_delete, (GdkWindow * window, GdkAtom property),
               (window, property))
GTK_FORWARDER (void, gdk_device_warp, (GdkDevice *device, GdkScreen *screen, gint x, gint y), (device, screen, x, y))
GTK_FORWARDER (void, gdk_display_beep, (GdkDisplay *display), (display))
GTK_FORWARDER (GdkCursor *, gdk_cursor_new_from_name, (GdkDisplay *display, const gchar *name),
               (display, name))
GTK_FORWARDER (GdkSeat *, gdk_display_get_default_seat, (GdkDisplay *display), (display))
GTK_FORWARDER (GdkMonitor *, gdk_display_get_monitor_at_window, (GdkDisplay *display, GdkWindow *window), (display, window))
GTK_FORWARDER (void, gdk_display_sync, (GdkDisplay *display), (display))
GTK_FORWARDER (GdkDevice *, gdk_seat_get_pointer, (GdkSeat *seat), (seat))
GTK_FORWARDER (int, gdk_window_get_height, (GdkWindow *window), (window))
GTK_FORWARDER (gint, gdk_window_get_origin, (GdkWindow *window, gint *x, gint *y), (window, x, y))
GTK_FORWARDER (GdkScreen *, gdk_window_get_screen, (GdkWindow *window), (window))
GTK_FORWARDER (int, gdk_window_get_width, (GdkWindow *window), (window))
GTK_FORWARDER (void, gdk_window_lower, (GdkWindow *window), (window))
GTK_FORWARDER (void, gdk_window_move, (GdkWindow *window, gint x, gint y), (window, x, y))
GTK_FORWARDER (void, gdk_window_raise, (GdkWindow *window), (window))
GTK_FORWARDER (void, gdk_window_resize, (GdkWindow *window, gint width, gint height), (window, width, height))
GTK_FORWARDER (void, gdk_window_restack, (GdkWindow *window, GdkWindow *sibling, gboolean above), (window, sibling, above))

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

GTK_FORWARDER (GdkAtom, gdk_atom_intern, (const gchar *atom_name, gboolean only_if_exists), (atom_name, only_if_exists))
GTK_FORWARDER (gchar *, gdk_atom_name, (GdkAtom atom), (atom))
GTK_FORWARDER (GdkWindow *, gdk_drag_context_get_dest_window, (GdkDragContext *context), (context))
GTK_FORWARDER (GdkDragAction, gdk_drag_context_get_selected_action, (GdkDragContext *context), (context))
GTK_FORWARDER (GdkWindow *, gdk_selection_owner_get_for_display, (GdkDisplay *display, GdkAtom selection), (display, selection))
GTK_FORWARDER (GdkWindow *, gdk_window_get_toplevel, (GdkWindow *window), (window))

GTK_FORWARDER (void, gdk_device_get_position, (GdkDevice *device, GdkScreen **screen, gint *x, gint *y), (device, screen, x, y))
GTK_FORWARDER (void, gdk_window_get_frame_extents, (GdkWindow *window, GdkRectangle *rect), (window, rect))
GTK_FORWARDER (Window, gdk_x11_window_get_xid, (GdkWindow *window), (window))

GTK_FORWARDER (void, gdk_window_show, (GdkWindow *window), (window))

// ---- GTK ----

GTK_FORWARDER (void, gtk_disable_setlocale, (void), ())
GTK_FORWARDER (guint, gtk_get_minor_version, (void), ())
GTK_FORWARDER (gboolean, gtk_init_check, (int *argc, char ***argv), (argc, argv))
GTK_FORWARDER (gboolean, gtk_parse_args, (int *argc, char ***argv), (argc, argv))
GTK_FORWARDER (GtkWidget *, gtk_box_new, (GtkOrientation orientation, gint spacing), (orientation, spacing))
GTK_FORWARDER (void, gtk_box_pack_end, (GtkBox *box, GtkWidget *child, gboolean expand, gboolean fill, guint padding), (box, child, expand, fill, padding))
GTK_FORWARDER (GType, gtk_box_get_type, (void), ())
GTK_FORWARDER (void, gtk_container_add, (GtkContainer *container, GtkWidget *widget), (container, widget))
GTK_FORWARDER (GType, gtk_container_get_type, (void), ())
GTK_FORWARDER (GtkWidget *, gtk_drawing_area_new, (void), ())
GTK_FORWARDER (void, gtk_widget_add_events, (GtkWidget *widget, gint events), (widget, events))
GTK_FORWARDER (void, gtk_widget_destroy, (GtkWidget *widget), (widget))
GTK_FORWARDER (int, gtk_widget_get_allocated_height, (GtkWidget *widget), (widget))
GTK_FORWARDER (int, gtk_widget_get_allocated_width, (GtkWidget *widget), (widget))
GTK_FORWARDER (GtkSettings *, gtk_widget_get_settings, (GtkWidget *widget), (widget))
GTK_FORWARDER (GType, gtk_widget_get_type, (void), ())
GTK_FORWARDER (GdkWindow *, gtk_widget_get_window, (GtkWidget *widget), (widget))
GTK_FORWARDER (void, gtk_widget_hide, (GtkWidget *widget), (widget))
GTK_FORWARDER (void, gtk_widget_queue_draw, (GtkWidget *widget), (widget))
GTK_FORWARDER (void, gtk_widget_realize, (GtkWidget *widget), (widget))
GTK_FORWARDER (void, gtk_widget_set_app_paintable, (GtkWidget *widget, gboolean app_paintable), (widget, app_paintable))
GTK_FORWARDER (void, gtk_widget_set_can_focus, (GtkWidget *widget, gboolean can_focus), (widget, can_focus))
GTK_FORWARDER (void, gtk_widget_set_hexpand, (GtkWidget *widget, gboolean expand), (widget, expand))
GTK_FORWARDER (void, gtk_widget_set_vexpand, (GtkWidget *widget, gboolean expand), (widget, expand))
GTK_FORWARDER (void, gtk_widget_show, (GtkWidget *widget), (widget))
GTK_FORWARDER (void, gtk_widget_show_all, (GtkWidget *widget), (widget))
GTK_FORWARDER (void, gtk_window_fullscreen, (GtkWindow *window), (window))
GTK_FORWARDER (gboolean, gtk_window_get_decorated, (GtkWindow *window), (window))
GTK_FORWARDER (const gchar *, gtk_window_get_title, (GtkWindow *window), (window))
GTK_FORWARDER (void, gtk_window_get_size, (GtkWindow *window, gint *width, gint *height), (window, width, height))
GTK_FORWARDER (GtkWindow *, gtk_window_get_transient_for, (GtkWindow *window), (window))
GTK_FORWARDER (GType, gtk_window_get_type, (void), ())
GTK_FORWARDER (void, gtk_window_iconify, (GtkWindow *window), (window))
GTK_FORWARDER (void, gtk_window_move, (GtkWindow *window, gint x, gint y), (window, x, y))
GTK_FORWARDER (GtkWidget *, gtk_window_new, (GtkWindowType type), (type))
GTK_FORWARDER (void, gtk_window_present, (GtkWindow *window), (window))
GTK_FORWARDER (void, gtk_window_resize, (GtkWindow *window, gint width, gint height), (window, width, height))
GTK_FORWARDER (void, gtk_window_set_accept_focus, (GtkWindow *window, gboolean setting), (window, setting))
GTK_FORWARDER (void, gtk_window_set_decorated, (GtkWindow *window, gboolean setting), (window, setting))
GTK_FORWARDER (void, gtk_window_set_default_size, (GtkWindow *window, gint width, gint height), (window, width, height))
GTK_FORWARDER (void, gtk_window_set_focus_on_map, (GtkWindow *window, gboolean setting), (window, setting))
GTK_FORWARDER (void, gtk_window_set_keep_above, (GtkWindow *window, gboolean setting), (window, setting))
GTK_FORWARDER (void, gtk_window_set_keep_below, (GtkWindow *window, gboolean setting), (window, setting))
GTK_FORWARDER (void, gtk_window_set_title, (GtkWindow *window, const gchar *title), (window, title))
GTK_FORWARDER (void, gtk_window_set_transient_for, (GtkWindow *window, GtkWindow *parent), (window, parent))
GTK_FORWARDER (void, gtk_window_set_wmclass, (GtkWindow *window, const gchar *wmclass_name, const gchar *wmclass_class), (window, wmclass_name, wmclass_class))
GTK_FORWARDER (void, gtk_window_unfullscreen, (GtkWindow *window), (window))

GTK_FORWARDER (void, gtk_clipboard_clear, (GtkClipboard *clipboard), (clipboard))
GTK_FORWARDER (GtkClipboard *, gtk_clipboard_get_for_display, (GdkDisplay *display, GdkAtom selection), (display, selection))
GTK_FORWARDER (gboolean, gtk_clipboard_set_with_data, (GtkClipboard *clipboard, const GtkTargetEntry *targets, guint n_targets, GtkClipboardGetFunc get_func, GtkClipboardClearFunc clear_func, gpointer user_data), (clipboard, targets, n_targets, get_func, clear_func, user_data))
GTK_FORWARDER (GtkSelectionData *, gtk_clipboard_wait_for_contents, (GtkClipboard *clipboard, GdkAtom target), (clipboard, target))
GTK_FORWARDER (gboolean, gtk_clipboard_wait_for_targets, (GtkClipboard *clipboard, GdkAtom **targets, gint *n_targets), (clipboard, targets, n_targets))
GTK_FORWARDER (GdkDragContext *, gtk_drag_begin_with_coordinates, (GtkWidget *widget, GtkTargetList *targets, GdkDragAction actions, gint button, GdkEvent *event, gint x, gint y), (widget, targets, actions, button, event, x, y))
GTK_FORWARDER (void, gtk_selection_data_free, (GtkSelectionData *data), (data))
GTK_FORWARDER (const guchar *, gtk_selection_data_get_data, (const GtkSelectionData *selection_data), (selection_data))
GTK_FORWARDER (gint, gtk_selection_data_get_length, (const GtkSelectionData *selection_data), (selection_data))
GTK_FORWARDER (guchar *, gtk_selection_data_get_text, (const GtkSelectionData *selection_data), (selection_data))
GTK_FORWARDER (void, gtk_selection_data_set, (GtkSelectionData *selection_data, GdkAtom type, gint format, const guchar *data, gint length), (selection_data, type, format, data, length))
GTK_FORWARDER (gboolean, gtk_selection_data_set_text, (GtkSelectionData *selection_data, const gchar *str, gint len), (selection_data, str, len))
GTK_FORWARDER (GtkTargetList *, gtk_target_list_new, (const GtkTargetEntry *targets, guint ntargets), (targets, ntargets))
GTK_FORWARDER (void, gtk_target_list_unref, (GtkTargetList *list), (list))

GTK_FORWARDER (GtkWidget *, gtk_dialog_add_button, (GtkDialog *dialog, const gchar *button_text, gint response_id), (dialog, button_text, response_id))
GTK_FORWARDER (GType, gtk_dialog_get_type, (void), ())
GTK_FORWARDER (gint, gtk_dialog_run, (GtkDialog *dialog), (dialog))
GTK_FORWARDER (void, gtk_dialog_set_default_response, (GtkDialog *dialog, gint response_id), (dialog, response_id))
GTK_FORWARDER (gchar *, gtk_file_chooser_get_current_folder, (GtkFileChooser *chooser), (chooser))
GTK_FORWARDER (gchar *, gtk_file_chooser_get_filename, (GtkFileChooser *chooser), (chooser))
GTK_FORWARDER (GType, gtk_file_chooser_get_type, (void), ())
GTK_FORWARDER (gboolean, gtk_file_chooser_select_filename, (GtkFileChooser *chooser, const char *filename), (chooser, filename))
GTK_FORWARDER (gboolean, gtk_file_chooser_set_current_folder, (GtkFileChooser *chooser, const gchar *filename), (chooser, filename))
GTK_FORWARDER (void, gtk_file_chooser_set_current_name, (GtkFileChooser *chooser, const gchar *name), (chooser, name))
GTK_FORWARDER (void, gtk_window_deiconify, (GtkWindow *window), (window))

// Variadic: the dialog is made without buttons (FIRST_BUTTON_TEXT null),
// which are then added one by one.
TOLVA_FORWARDER GtkWidget *
gtk_file_chooser_dialog_new (const gchar *title, GtkWindow *parent, GtkFileChooserAction action,
                             const gchar *first_button_text, ...)
{
  // This one is written out by hand because GTK_FORWARDER passes on a fixed list of arguments, and
  // C++ has no way to hand the arguments behind an ellipsis on to another variadic function. The
  // pointer type still comes from the header's declaration, ellipsis included. That matters, since
  // calling a variadic function through a pointer to a non-variadic type is undefined. The name
  // stands here twice, once for its type and once as the string to look up, and the two must be
  // changed together.
  static const auto fn = gtk_function<decltype (&gtk_file_chooser_dialog_new)> (
    "gtk_file_chooser_dialog_new");
  // The arguments after FIRST_BUTTON_TEXT are not read here, so a caller that passes a button's
  // label and response would not get that button. A call such as (title, parent, action, "Open",
  // 1, nullptr) breaks the rule, while (title, parent, action, nullptr) keeps it. Where eassert
  // compiles to nothing, the label is simply dropped and the dialog comes back without the button,
  // so callers have to keep to this themselves and use gtk_dialog_add_button afterwards.
  eassert (!first_button_text);
  // GTK reads the list as pairs of a label and a response id, up to a null label. A null in first
  // place ends the list at once, so the toolkit looks for no further arguments, and none are
  // passed. The literal null is given instead of FIRST_BUTTON_TEXT for that reason: a label passed
  // on without its response id and the closing null would make GTK read arguments that don't
  // exist. The null fills a named parameter, so it is converted to a proper const gchar pointer.
  return fn (title, parent, action, nullptr);
}

// From here the macro serves again. This line becomes a function of the two parameters that looks
// up "gtk_container_set_border_width" once and then runs return fn (container, border_width);
// which C++ allows in a void function because fn returns void too. The last macro argument must
// repeat the parameter names in their declared order. The compiler rejects a swap here, as a
// pointer and a guint don't convert to each other, but it would accept one between two gints, such
// as the width and height of gtk_widget_set_size_request, and the values would arrive exchanged.
GTK_FORWARDER (void, gtk_container_set_border_width, (GtkContainer *container, guint border_width), (container, border_width))
GTK_FORWARDER (GType, gtk_label_get_type, (void), ())
GTK_FORWARDER (GtkWidget *, gtk_label_new, (const gchar *str), (str))
GTK_FORWARDER (void, gtk_label_set_text, (GtkLabel *label, const gchar *str), (label, str))
GTK_FORWARDER (void, gtk_widget_get_preferred_size, (GtkWidget *widget, GtkRequisition *minimum_size, GtkRequisition *natural_size), (widget, minimum_size, natural_size))
GTK_FORWARDER (void, gtk_label_set_markup, (GtkLabel *label, const gchar *str), (label, str))
GTK_FORWARDER (GdkDisplay *, gtk_widget_get_display, (GtkWidget *widget), (widget))
GTK_FORWARDER (void, gtk_widget_set_opacity, (GtkWidget *widget, double opacity), (widget, opacity))

// ---- Dialog boxes ----

GTK_FORWARDER (void, g_main_context_wakeup, (GMainContext * context), (context))
GTK_FORWARDER (gpointer, g_object_get_data, (GObject * object, const gchar *key), (object, key))
GTK_FORWARDER (void, g_object_set_data, (GObject * object, const gchar *key, gpointer data),
               (object, key, data))
GTK_FORWARDER (void, gtk_window_set_modal, (GtkWindow * window, gboolean modal), (window, modal))
GTK_FORWARDER (void, gtk_window_set_resizable, (GtkWindow * window, gboolean resizable),
               (window, resizable))
GTK_FORWARDER (GtkWidget *, gtk_dialog_new, (void), ())
GTK_FORWARDER (GtkWidget *, gtk_dialog_get_content_area, (GtkDialog * dialog), (dialog))
GTK_FORWARDER (GType, gtk_grid_get_type, (void), ())
GTK_FORWARDER (GtkWidget *, gtk_grid_new, (void), ())
GTK_FORWARDER (void, gtk_grid_set_column_spacing, (GtkGrid * grid, guint spacing), (grid, spacing))
GTK_FORWARDER (void, gtk_grid_set_row_spacing, (GtkGrid * grid, guint spacing), (grid, spacing))
GTK_FORWARDER (void, gtk_grid_set_column_homogeneous, (GtkGrid * grid, gboolean homogeneous),
               (grid, homogeneous))
GTK_FORWARDER (void, gtk_grid_attach,
               (GtkGrid * grid, GtkWidget *child, gint left, gint top, gint width, gint height),
               (grid, child, left, top, width, height))
GTK_FORWARDER (GtkWidget *, gtk_image_new_from_icon_name, (const gchar *icon_name, GtkIconSize size),
               (icon_name, size))
GTK_FORWARDER (void, gtk_widget_set_valign, (GtkWidget * widget, GtkAlign align), (widget, align))
GTK_FORWARDER (void, gtk_widget_set_halign, (GtkWidget * widget, GtkAlign align), (widget, align))
GTK_FORWARDER (GType, gtk_button_get_type, (void), ())
GTK_FORWARDER (GtkWidget *, gtk_button_new_with_label, (const gchar *label), (label))
GTK_FORWARDER (void, gtk_widget_set_size_request, (GtkWidget * widget, gint width, gint height),
               (widget, width, height))

// ---- Pop-up menus ----

GTK_FORWARDER (GType, gtk_menu_get_type, (void), ())
GTK_FORWARDER (GType, gtk_menu_item_get_type, (void), ())
GTK_FORWARDER (GType, gtk_menu_shell_get_type, (void), ())
GTK_FORWARDER (GType, gtk_check_menu_item_get_type, (void), ())
GTK_FORWARDER (GtkWidget *, gtk_menu_new, (void), ())
GTK_FORWARDER (GtkWidget *, gtk_menu_item_new, (void), ())
GTK_FORWARDER (GtkWidget *, gtk_menu_item_new_with_label, (const gchar *label), (label))
GTK_FORWARDER (GtkWidget *, gtk_check_menu_item_new, (void), ())
GTK_FORWARDER (GtkWidget *, gtk_separator_menu_item_new, (void), ())
GTK_FORWARDER (void, gtk_check_menu_item_set_draw_as_radio,
               (GtkCheckMenuItem * item, gboolean draw_as_radio), (item, draw_as_radio))
GTK_FORWARDER (void, gtk_check_menu_item_set_active, (GtkCheckMenuItem * item, gboolean active),
               (item, active))
GTK_FORWARDER (void, gtk_menu_item_set_submenu, (GtkMenuItem * item, GtkWidget *submenu),
               (item, submenu))
GTK_FORWARDER (void, gtk_menu_shell_append, (GtkMenuShell * shell, GtkWidget *child), (shell, child))
GTK_FORWARDER (void, gtk_menu_popup_at_rect,
               (GtkMenu * menu, GdkWindow *rect_window, const GdkRectangle *rect,
                GdkGravity rect_anchor, GdkGravity menu_anchor, const GdkEvent *trigger_event),
               (menu, rect_window, rect, rect_anchor, menu_anchor, trigger_event))
GTK_FORWARDER (void, gtk_widget_set_sensitive, (GtkWidget * widget, gboolean sensitive),
               (widget, sensitive))
GTK_FORWARDER (gboolean, gtk_widget_get_visible, (GtkWidget * widget), (widget))
GTK_FORWARDER (void, gtk_box_pack_start,
               (GtkBox * box, GtkWidget *child, gboolean expand, gboolean fill, guint padding),
               (box, child, expand, fill, padding))

// ---- cairo, which GTK draws with ----

GTK_FORWARDER (void, cairo_paint, (cairo_t *cr), (cr))
GTK_FORWARDER (void, cairo_rectangle, (cairo_t *cr, double x, double y, double width, double height), (cr, x, y, width, height))
GTK_FORWARDER (void, cairo_set_line_width, (cairo_t *cr, double width), (cr, width))
GTK_FORWARDER (void, cairo_set_operator, (cairo_t *cr, cairo_operator_t op), (cr, op))
GTK_FORWARDER (void, cairo_set_source_rgba, (cairo_t *cr, double red, double green, double blue, double alpha), (cr, red, green, blue, alpha))
GTK_FORWARDER (void, cairo_stroke, (cairo_t *cr), (cr))
GTK_FORWARDER (cairo_t *, cairo_create, (cairo_surface_t * target), (target))
GTK_FORWARDER (void, cairo_destroy, (cairo_t * cr), (cr))
GTK_FORWARDER (void, cairo_save, (cairo_t * cr), (cr))
GTK_FORWARDER (void, cairo_restore, (cairo_t * cr), (cr))
GTK_FORWARDER (void, cairo_clip, (cairo_t * cr), (cr))
GTK_FORWARDER (void, cairo_clip_extents, (cairo_t * cr, double *x1, double *y1, double *x2, double *y2),
               (cr, x1, y1, x2, y2))
GTK_FORWARDER (cairo_surface_t *, cairo_get_target, (cairo_t * cr), (cr))
GTK_FORWARDER (void, cairo_set_source_surface, (cairo_t * cr, cairo_surface_t *surface, double x, double y),
               (cr, surface, x, y))
GTK_FORWARDER (cairo_surface_t *, cairo_image_surface_create, (cairo_format_t format, int width, int height),
               (format, width, height))
GTK_FORWARDER (void, cairo_surface_destroy, (cairo_surface_t * surface), (surface))
GTK_FORWARDER (cairo_surface_t *, gdk_window_create_similar_surface,
               (GdkWindow * window, cairo_content_t content, int width, int height),
               (window, content, width, height))
GTK_FORWARDER (void, gtk_widget_queue_draw_area, (GtkWidget * widget, gint x, gint y, gint width, gint height),
               (widget, x, y, width, height))
GTK_FORWARDER (cairo_surface_t *, cairo_surface_create_similar,
               (cairo_surface_t * other, cairo_content_t content, int width, int height),
               (other, content, width, height))
GTK_FORWARDER (void, cairo_fill, (cairo_t * cr), (cr))
GTK_FORWARDER (void, gdk_window_set_cursor, (GdkWindow * window, GdkCursor *cursor), (window, cursor))
G_GNUC_BEGIN_IGNORE_DEPRECATIONS
GTK_FORWARDER (void, gdk_window_process_updates, (GdkWindow * window, gboolean update_children),
               (window, update_children))
GTK_FORWARDER (cairo_t *, gdk_cairo_create, (GdkWindow * window), (window))
G_GNUC_END_IGNORE_DEPRECATIONS
GTK_FORWARDER (gboolean, gdk_window_is_viewable, (GdkWindow * window), (window))
GTK_FORWARDER (gboolean, gtk_widget_get_mapped, (GtkWidget * widget), (widget))
GTK_FORWARDER (void, gtk_widget_get_allocation, (GtkWidget * widget, GtkAllocation *allocation),
               (widget, allocation))
GTK_FORWARDER (cairo_region_t *, cairo_region_create_rectangle, (const cairo_rectangle_int_t *rectangle),
               (rectangle))
GTK_FORWARDER (cairo_status_t, cairo_region_subtract_rectangle,
               (cairo_region_t * dst, const cairo_rectangle_int_t *rectangle), (dst, rectangle))
GTK_FORWARDER (int, cairo_region_num_rectangles, (const cairo_region_t *region), (region))
GTK_FORWARDER (void, cairo_region_get_rectangle,
               (const cairo_region_t *region, int nth, cairo_rectangle_int_t *rectangle),
               (region, nth, rectangle))
GTK_FORWARDER (void, cairo_region_destroy, (cairo_region_t * region), (region))

// What glyph strings are drawn with: paths, patterns, image surfaces and
// glyph runs in fonts made from font files.
GTK_FORWARDER (void, cairo_move_to, (cairo_t * cr, double x, double y), (cr, x, y))
GTK_FORWARDER (void, cairo_line_to, (cairo_t * cr, double x, double y), (cr, x, y))
GTK_FORWARDER (void, cairo_close_path, (cairo_t * cr), (cr))
GTK_FORWARDER (void, cairo_new_path, (cairo_t * cr), (cr))
GTK_FORWARDER (void, cairo_set_dash, (cairo_t * cr, const double *dashes, int num_dashes, double offset),
               (cr, dashes, num_dashes, offset))
GTK_FORWARDER (void, cairo_translate, (cairo_t * cr, double tx, double ty), (cr, tx, ty))
GTK_FORWARDER (void, cairo_transform, (cairo_t * cr, const cairo_matrix_t *matrix), (cr, matrix))
GTK_FORWARDER (void, cairo_set_source, (cairo_t * cr, cairo_pattern_t *source), (cr, source))
GTK_FORWARDER (void, cairo_mask, (cairo_t * cr, cairo_pattern_t *pattern), (cr, pattern))
GTK_FORWARDER (cairo_status_t, cairo_status, (cairo_t * cr), (cr))
GTK_FORWARDER (cairo_pattern_t *, cairo_pattern_create_for_surface, (cairo_surface_t * surface), (surface))
GTK_FORWARDER (void, cairo_pattern_set_extend, (cairo_pattern_t * pattern, cairo_extend_t extend),
               (pattern, extend))
GTK_FORWARDER (void, cairo_pattern_set_filter, (cairo_pattern_t * pattern, cairo_filter_t filter),
               (pattern, filter))
GTK_FORWARDER (void, cairo_pattern_destroy, (cairo_pattern_t * pattern), (pattern))
GTK_FORWARDER (int, cairo_format_stride_for_width, (cairo_format_t format, int width), (format, width))
GTK_FORWARDER (cairo_surface_t *, cairo_image_surface_create_for_data,
               (unsigned char *data, cairo_format_t format, int width, int height, int stride),
               (data, format, width, height, stride))
GTK_FORWARDER (unsigned char *, cairo_image_surface_get_data, (cairo_surface_t * surface), (surface))
GTK_FORWARDER (int, cairo_image_surface_get_stride, (cairo_surface_t * surface), (surface))
GTK_FORWARDER (cairo_status_t, cairo_surface_status, (cairo_surface_t * surface), (surface))
GTK_FORWARDER (void, cairo_surface_flush, (cairo_surface_t * surface), (surface))
GTK_FORWARDER (void, cairo_surface_mark_dirty, (cairo_surface_t * surface), (surface))
GTK_FORWARDER (cairo_font_face_t *, cairo_ft_font_face_create_for_pattern, (FcPattern * pattern), (pattern))
GTK_FORWARDER (void, cairo_font_face_destroy, (cairo_font_face_t * font_face), (font_face))
GTK_FORWARDER (cairo_font_options_t *, cairo_font_options_create, (void), ())
GTK_FORWARDER (void, cairo_font_options_destroy, (cairo_font_options_t * options), (options))
GTK_FORWARDER (void, cairo_font_options_set_antialias,
               (cairo_font_options_t * options, cairo_antialias_t antialias), (options, antialias))
GTK_FORWARDER (void, cairo_font_options_set_hint_metrics,
               (cairo_font_options_t * options, cairo_hint_metrics_t hint_metrics), (options, hint_metrics))
GTK_FORWARDER (cairo_scaled_font_t *, cairo_scaled_font_create,
               (cairo_font_face_t * font_face, const cairo_matrix_t *font_matrix,
                const cairo_matrix_t *ctm, const cairo_font_options_t *options),
               (font_face, font_matrix, ctm, options))
GTK_FORWARDER (cairo_status_t, cairo_scaled_font_status, (cairo_scaled_font_t * scaled_font), (scaled_font))
GTK_FORWARDER (void, cairo_scaled_font_destroy, (cairo_scaled_font_t * scaled_font), (scaled_font))
GTK_FORWARDER (void, cairo_set_scaled_font, (cairo_t * cr, const cairo_scaled_font_t *scaled_font),
               (cr, scaled_font))
GTK_FORWARDER (void, cairo_show_glyphs, (cairo_t * cr, const cairo_glyph_t *glyphs, int num_glyphs),
               (cr, glyphs, num_glyphs))

// ---- Input: keys, input methods, the mouse ----

GTK_FORWARDER (GtkGesture *, gtk_gesture_zoom_new, (GtkWidget * widget), (widget))
GTK_FORWARDER (GType, gtk_gesture_get_type, (void), ())
GTK_FORWARDER (gboolean, gtk_gesture_is_active, (GtkGesture * gesture), (gesture))
GTK_FORWARDER (gboolean, gtk_gesture_get_bounding_box_center, (GtkGesture * gesture, gdouble *x, gdouble *y),
               (gesture, x, y))
GTK_FORWARDER (gboolean, gtk_get_current_event_state, (GdkModifierType * state), (state))
GTK_FORWARDER (guint32, gtk_get_current_event_time, (void), ())
GTK_FORWARDER (void, g_object_set_data_full,
               (GObject * object, const gchar *key, gpointer data, GDestroyNotify destroy),
               (object, key, data, destroy))
GTK_FORWARDER (GdkDisplay *, gdk_window_get_display, (GdkWindow *window), (window))
GTK_FORWARDER (GdkKeymap *, gdk_keymap_get_for_display, (GdkDisplay *display), (display))
GTK_FORWARDER (gboolean, gdk_keymap_translate_keyboard_state,
               (GdkKeymap *keymap, guint hardware_keycode, GdkModifierType state, gint group,
                guint *keyval, gint *effective_group, gint *level, GdkModifierType *consumed_modifiers),
               (keymap, hardware_keycode, state, group, keyval, effective_group, level, consumed_modifiers))
GTK_FORWARDER (guint32, gdk_keyval_to_unicode, (guint keyval), (keyval))
GTK_FORWARDER (GdkDevice *, gdk_event_get_source_device, (const GdkEvent *event), (event))
GTK_FORWARDER (GdkInputSource, gdk_device_get_source, (GdkDevice *device), (device))
GTK_FORWARDER (GtkIMContext *, gtk_im_multicontext_new, (void), ())
GTK_FORWARDER (void, gtk_im_context_set_client_window, (GtkIMContext *context, GdkWindow *window), (context, window))
GTK_FORWARDER (gboolean, gtk_im_context_filter_keypress, (GtkIMContext *context, GdkEventKey *event), (context, event))
GTK_FORWARDER (void, gtk_im_context_focus_in, (GtkIMContext *context), (context))
GTK_FORWARDER (void, gtk_im_context_focus_out, (GtkIMContext *context), (context))
GTK_FORWARDER (void, gtk_im_context_set_cursor_location, (GtkIMContext *context, const GdkRectangle *area),
               (context, area))
GTK_FORWARDER (void, gtk_im_context_get_preedit_string,
               (GtkIMContext *context, gchar **str, PangoAttrList **attrs, gint *cursor_pos),
               (context, str, attrs, cursor_pos))
GTK_FORWARDER (void, gtk_widget_grab_focus, (GtkWidget *widget), (widget))

// ---- Drops ----

GTK_FORWARDER (GdkDragAction, gdk_drag_context_get_actions, (GdkDragContext *context), (context))
GTK_FORWARDER (GdkDragAction, gdk_drag_context_get_suggested_action, (GdkDragContext *context), (context))
GTK_FORWARDER (void, gdk_drag_status, (GdkDragContext *context, GdkDragAction action, guint32 time_), (context, action, time_))
GTK_FORWARDER (GdkAtom, gtk_drag_dest_find_target, (GtkWidget *widget, GdkDragContext *context, GtkTargetList *target_list), (widget, context, target_list))
GTK_FORWARDER (void, gtk_drag_dest_set, (GtkWidget *widget, GtkDestDefaults flags, const GtkTargetEntry *targets, gint n_targets, GdkDragAction actions), (widget, flags, targets, n_targets, actions))
GTK_FORWARDER (void, gtk_drag_finish, (GdkDragContext *context, gboolean success, gboolean del, guint32 time_), (context, success, del, time_))
GTK_FORWARDER (void, gtk_drag_get_data, (GtkWidget *widget, GdkDragContext *context, GdkAtom target, guint32 time_), (widget, context, target, time_))
GTK_FORWARDER (GtkWidget *, gtk_drag_get_source_widget, (GdkDragContext *context), (context))
GTK_FORWARDER (GdkAtom, gtk_selection_data_get_target, (const GtkSelectionData *selection_data), (selection_data))
GTK_FORWARDER (GtkWidget *, gtk_widget_get_toplevel, (GtkWidget *widget), (widget))

// ---- The font chooser, and Pango's descriptions of its fonts ----

GTK_FORWARDER (GtkWidget *, gtk_font_chooser_dialog_new, (const gchar *title, GtkWindow *parent), (title, parent))
GTK_FORWARDER (GType, gtk_font_chooser_get_type, (void), ())
GTK_FORWARDER (PangoFontDescription *, gtk_font_chooser_get_font_desc, (GtkFontChooser *fontchooser), (fontchooser))
GTK_FORWARDER (void, gtk_font_chooser_set_filter_func, (GtkFontChooser *fontchooser, GtkFontFilterFunc filter, gpointer user_data, GDestroyNotify destroy), (fontchooser, filter, user_data, destroy))
GTK_FORWARDER (void, gtk_font_chooser_set_font, (GtkFontChooser *fontchooser, const gchar *fontname), (fontchooser, fontname))
GTK_FORWARDER (void, pango_font_description_free, (PangoFontDescription *desc), (desc))
GTK_FORWARDER (const char *, pango_font_description_get_family, (const PangoFontDescription *desc), (desc))
GTK_FORWARDER (gint, pango_font_description_get_size, (const PangoFontDescription *desc), (desc))
GTK_FORWARDER (PangoStretch, pango_font_description_get_stretch, (const PangoFontDescription *desc), (desc))
GTK_FORWARDER (PangoStyle, pango_font_description_get_style, (const PangoFontDescription *desc), (desc))
GTK_FORWARDER (PangoWeight, pango_font_description_get_weight, (const PangoFontDescription *desc), (desc))
GTK_FORWARDER (gboolean, pango_font_family_is_monospace, (PangoFontFamily *family), (family))
GTK_FORWARDER (GType, pango_font_description_get_type, (void), ())
GTK_FORWARDER (GType, pango_font_face_get_type, (void), ())
GTK_FORWARDER (GType, pango_font_family_get_type, (void), ())
GTK_FORWARDER (void, g_type_ensure, (GType type), (type))

// ---- Xlib, which GDK talks to the server with ----

GTK_FORWARDER (Window, XGetSelectionOwner, (Display *display, Atom selection), (display, selection))
GTK_FORWARDER (int, XFree, (void *data), (data))
GTK_FORWARDER (Atom, XInternAtom, (Display *display, const char *atom_name, Bool only_if_exists), (display, atom_name, only_if_exists))
GTK_FORWARDER (XIOErrorHandler, XSetIOErrorHandler, (XIOErrorHandler handler), (handler))
GTK_FORWARDER (void, XSetIOErrorExitHandler, (Display *display, XIOErrorExitHandler handler, void *user_data), (display, handler, user_data))
GTK_FORWARDER (Status, XQueryTree, (Display *display, Window w, Window *root_return, Window *parent_return, Window **children_return, unsigned int *nchildren_return), (display, w, root_return, parent_return, children_return, nchildren_return))

// ---- The tool bar ----

GTK_FORWARDER (void, g_list_free, (GList *list), (list))
// A macro in C++ (it keeps its argument's type): the parentheses name the
// function behind it.
TOLVA_FORWARDER gpointer (g_object_ref_sink) (gpointer object)
{
  // GTK_FORWARDER can't define this function. It would place the name directly before the
  // parameter list, and the preprocessor would take that for a use of GLib's function-like macro
  // and expand it. With the name in parentheses no opening parenthesis follows it directly, so it
  // is left alone. The pointer type is spelled out here instead of being taken from the
  // declaration, so it has to be kept equal to GLib's prototype by hand: one gpointer in, one
  // gpointer out.
  static const auto fn = gtk_function<gpointer (*) (gpointer)> ("g_object_ref_sink");
  // GLib gives back the same object it was passed. A call written with the macro ends up in this
  // function and then casts the result to the type of its argument, so returning a plain gpointer
  // loses nothing for such callers. A new widget starts with a floating reference, which this call
  // turns into an ordinary one that the caller owns; on an object that is no longer floating it
  // adds a reference instead. Either way the caller has one reference to give up later with
  // g_object_unref.
  return fn (object);
}
// Type tests such as GTK_IS_LABEL expand to a call of this function together with the class's own
// get_type function, and checked casts such as GTK_LABEL use g_type_check_instance_cast in the
// same way. That is why so many get_type forwarders stand in these lists although GUI code may not
// mention them by name. Before removing one as unused, look for the cast and test macros of its
// class. Using such a macro for a further class likewise needs that class's get_type function to
// be forwarded.
GTK_FORWARDER (gboolean, g_type_check_instance_is_a, (GTypeInstance *instance, GType iface_type), (instance, iface_type))
GTK_FORWARDER (GdkPixbuf *, gdk_pixbuf_get_from_surface, (cairo_surface_t *surface, gint src_x, gint src_y, gint width, gint height), (surface, src_x, src_y, width, height))
GTK_FORWARDER (GdkPixbuf *, gdk_pixbuf_scale_simple, (const GdkPixbuf *src, int dest_width, int dest_height, GdkInterpType interp_type), (src, dest_width, dest_height, interp_type))
GTK_FORWARDER (void, gtk_box_reorder_child, (GtkBox *box, GtkWidget *child, gint position), (box, child, position))
GTK_FORWARDER (GList *, gtk_container_get_children, (GtkContainer *container), (container))
GTK_FORWARDER (void, gtk_container_remove, (GtkContainer *container, GtkWidget *widget), (container, widget))
GTK_FORWARDER (GtkWidget *, gtk_image_new_from_pixbuf, (GdkPixbuf *pixbuf), (pixbuf))
GTK_FORWARDER (GtkToolItem *, gtk_tool_button_new, (GtkWidget *icon_widget, const gchar *label), (icon_widget, label))
GTK_FORWARDER (void, gtk_tool_item_set_tooltip_text, (GtkToolItem *tool_item, const gchar *text), (tool_item, text))
GTK_FORWARDER (GtkToolItem *, gtk_toolbar_get_nth_item, (GtkToolbar *toolbar, gint n), (toolbar, n))
GTK_FORWARDER (GType, gtk_toolbar_get_type, (void), ())
GTK_FORWARDER (void, gtk_toolbar_insert, (GtkToolbar *toolbar, GtkToolItem *item, gint pos), (toolbar, item, pos))
GTK_FORWARDER (GtkWidget *, gtk_toolbar_new, (void), ())
GTK_FORWARDER (void, gtk_toolbar_set_icon_size, (GtkToolbar *toolbar, GtkIconSize icon_size), (toolbar, icon_size))
GTK_FORWARDER (void, gtk_toolbar_set_style, (GtkToolbar *toolbar, GtkToolbarStyle style), (toolbar, style))
GTK_FORWARDER (GtkWidget *, gtk_widget_get_parent, (GtkWidget *widget), (widget))
// ---- Scroll bars ----

GTK_FORWARDER (GtkWidget *, gtk_layout_new, (GtkAdjustment *hadjustment, GtkAdjustment *vadjustment), (hadjustment, vadjustment))
GTK_FORWARDER (GType, gtk_layout_get_type, (void), ())
GTK_FORWARDER (void, gtk_layout_put, (GtkLayout *layout, GtkWidget *child_widget, gint x, gint y), (layout, child_widget, x, y))
GTK_FORWARDER (void, gtk_layout_move, (GtkLayout *layout, GtkWidget *child_widget, gint x, gint y), (layout, child_widget, x, y))
GTK_FORWARDER (GtkWidget *, gtk_event_box_new, (void), ())
GTK_FORWARDER (GType, gtk_event_box_get_type, (void), ())
GTK_FORWARDER (void, gtk_event_box_set_above_child, (GtkEventBox *event_box, gboolean above_child), (event_box, above_child))
GTK_FORWARDER (void, gtk_event_box_set_visible_window, (GtkEventBox *event_box, gboolean visible_window), (event_box, visible_window))
GTK_FORWARDER (GtkWidget *, gtk_scrollbar_new, (GtkOrientation orientation, GtkAdjustment *adjustment), (orientation, adjustment))
GTK_FORWARDER (GtkAdjustment *, gtk_adjustment_new, (gdouble value, gdouble lower, gdouble upper, gdouble step_increment, gdouble page_increment, gdouble page_size), (value, lower, upper, step_increment, page_increment, page_size))
GTK_FORWARDER (void, gtk_adjustment_configure, (GtkAdjustment *adjustment, gdouble value, gdouble lower, gdouble upper, gdouble step_increment, gdouble page_increment, gdouble page_size), (adjustment, value, lower, upper, step_increment, page_increment, page_size))
GTK_FORWARDER (GType, gtk_range_get_type, (void), ())
GTK_FORWARDER (void, gtk_range_get_range_rect, (GtkRange *range, GdkRectangle *range_rect), (range, range_rect))
GTK_FORWARDER (void, gtk_range_get_slider_range, (GtkRange *range, gint *slider_start, gint *slider_end), (range, slider_start, slider_end))
GTK_FORWARDER (void, gtk_widget_size_allocate, (GtkWidget *widget, GtkAllocation *allocation), (widget, allocation))
GTK_FORWARDER (void, gtk_widget_get_preferred_width, (GtkWidget *widget, gint *minimum_width, gint *natural_width), (widget, minimum_width, natural_width))
GTK_FORWARDER (GdkEvent *, gdk_event_copy, (const GdkEvent *event), (event))
GTK_FORWARDER (void, gdk_event_free, (GdkEvent *event), (event))
GTK_FORWARDER (gboolean, gtk_widget_event, (GtkWidget *widget, GdkEvent *event), (widget, event))
GTK_FORWARDER (void, gtk_widget_get_preferred_height, (GtkWidget *widget, gint *minimum_height, gint *natural_height), (widget, minimum_height, natural_height))
// ---- Menu bars ----

GTK_FORWARDER (GtkWidget *, gtk_menu_bar_new, (void), ())
GTK_FORWARDER (const gchar *, gtk_menu_item_get_label, (GtkMenuItem *menu_item), (menu_item))
GTK_FORWARDER (void, gtk_menu_item_set_label, (GtkMenuItem *menu_item, const gchar *label), (menu_item, label))
GTK_FORWARDER (GtkWidget *, gtk_menu_item_get_submenu, (GtkMenuItem *menu_item), (menu_item))
GTK_FORWARDER (GtkWidget *, gtk_menu_shell_get_selected_item, (GtkMenuShell *menu_shell), (menu_shell))
GTK_FORWARDER (GtkWidget *, gtk_scrolled_window_new, (GtkAdjustment *hadjustment, GtkAdjustment *vadjustment), (hadjustment, vadjustment))
GTK_FORWARDER (void, gtk_scrolled_window_set_policy, (GtkScrolledWindow *scrolled_window, GtkPolicyType hscrollbar_policy, GtkPolicyType vscrollbar_policy), (scrolled_window, hscrollbar_policy, vscrollbar_policy))
GTK_FORWARDER (GType, gtk_scrolled_window_get_type, (void), ())

// ---- Where the mouse is ----

GTK_FORWARDER (GdkWindow *, gdk_device_get_window_at_position, (GdkDevice *device, gint *win_x, gint *win_y), (device, win_x, win_y))
GTK_FORWARDER (GdkWindow *, gdk_window_get_device_position, (GdkWindow *window, GdkDevice *device, gint *x, gint *y, GdkModifierType *mask), (window, device, x, y, mask))
