// A GUI frame's view as a drop target: text, file names and URLs dragged
// from other programs become drag-n-drop events.  A drag that started in
// the frame's own window is refused.

#include "macos_gui/nsterm_input.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "command_loop/keyboard_ring.h"
#include "lisp_eval/thread.h"
#include "macos_gui/nsterm.h"

#include <gtk/gtk.h>

// Where the drop in progress landed, until its data arrives.
static struct
{
  struct frame *f;
  int x, y;
} pending_drop;

static struct frame *
frame_of (gpointer data)
{
  return static_cast<struct frame *> (data);
}

// The operations a source offers, as the symbols Lisp sees: link, then
// copy, then generic, each put in front.
static lisp_value
drag_operations (unsigned actions)
{
  lisp_value ops = Qnil;
  if (actions & GDK_ACTION_LINK)
    ops = Fcons (Qns_drag_operation_link, ops);
  if (actions & GDK_ACTION_COPY)
    ops = Fcons (Qns_drag_operation_copy, ops);
  if ((actions & ~unsigned (GDK_ACTION_LINK | GDK_ACTION_COPY)) || NILP (ops))
    ops = Fcons (Qns_drag_operation_generic, ops);
  return ops;
}

// The URIs of a text/uri-list: one a line, comments left out.
static std::vector<std::string>
uri_list (const char *text)
{
  std::vector<std::string> uris;
  for (const char *p = text; *p;)
    {
      size_t n = strcspn (p, "\r\n");
      if (n > 0 && *p != '#')
        uris.emplace_back (p, n);
      p += n;
      p += strspn (p, "\r\n");
    }
  return uris;
}

lisp_value
ns_drop_argument (const char *target, const char *text, unsigned actions)
{
  lisp_value kind = Qnil, data = Qnil;
  if (strcmp (target, "text/uri-list") == 0)
    {
      std::vector<std::string> uris = uri_list (text);
      if (uris.empty ())
        return Qnil;
      std::vector<std::string> files;
      for (const std::string &uri : uris)
        {
          gchar *file = g_filename_from_uri (uri.c_str (), nullptr, nullptr);
          if (!file)
            break;
          files.emplace_back (file);
          g_free (file);
        }
      if (files.size () == uris.size ())
        {
          // The last first, as a list is built by pushing.
          kind = Qfile;
          for (const std::string &file : files)
            data = Fcons (ns_string_to_lisp (file), data);
        }
      else
        {
          kind = Qurl;
          data = list1 (ns_string_to_lisp (uris[0]));
        }
    }
  else
    data = list1 (ns_string_to_lisp (text));
  return Fcons (kind, Fcons (drag_operations (actions), data));
}

// Whether a drag from SOURCE (a widget of this process, or null) may
// not be dropped on F: it started in F's own window.
static bool
must_not_drop_on (struct frame *f, GtkWidget *source)
{
  return source && gtk_widget_get_toplevel (source) == FRAME_NS_OUTPUT (f)->window;
}

static gboolean
on_drag_motion (GtkWidget *, GdkDragContext *context, gint x, gint y, guint time, gpointer data)
{
  struct frame *f = frame_of (data);
  if (!ns_frame_p (f) || must_not_drop_on (f, gtk_drag_get_source_widget (context)))
    {
      gdk_drag_status (context, GdkDragAction (0), time);
      return FALSE;
    }
  // The Lisp side follows the drag (to show where text would go); an
  // error there ends that call only.
  if (!NILP (Vns_drag_motion_function) && !NILP (Ffboundp (Vns_drag_motion_function)))
    {
      struct motion
      {
        struct frame *f;
        int x, y;
      } m = { f, x, y };
      internal_catch_all (
        [] (void *p) -> lisp_value {
          auto *m = static_cast<motion *> (p);
          return call3 (Vns_drag_motion_function, make_lisp_ptr (m->f, Lisp_Vectorlike),
                        make_fixnum (m->x), make_fixnum (m->y));
        },
        &m, [] (nonlocal_exit, lisp_value) { return Qnil; });
    }
  gdk_drag_status (context, gdk_drag_context_get_suggested_action (context), time);
  return TRUE;
}

static gboolean
on_drag_drop (GtkWidget *view, GdkDragContext *context, gint x, gint y, guint time,
              gpointer data)
{
  struct frame *f = frame_of (data);
  GdkAtom target = gtk_drag_dest_find_target (view, context, nullptr);
  if (!ns_frame_p (f) || must_not_drop_on (f, gtk_drag_get_source_widget (context))
      || target == GDK_NONE)
    return FALSE;
  pending_drop = { f, x, y };
  gtk_drag_get_data (view, context, target, time);
  return TRUE;
}

static void
on_drag_data_received (GtkWidget *, GdkDragContext *context, gint, gint,
                       GtkSelectionData *selection, guint, guint time, gpointer data)
{
  struct frame *f = frame_of (data);
  bool accepted = false;
  const guchar *bytes = gtk_selection_data_get_data (selection);
  int length = gtk_selection_data_get_length (selection);
  if (ns_frame_p (f) && pending_drop.f == f && bytes && length >= 0)
    {
      gchar *target = gdk_atom_name (gtk_selection_data_get_target (selection));
      std::string text (reinterpret_cast<const char *> (bytes), size_t (length));
      lisp_value arg
        = ns_drop_argument (target, text.c_str (), gdk_drag_context_get_actions (context));
      g_free (target);
      if (!NILP (arg))
        {
          // Queued at once, read or not.
          input_event event;
          init_input_event (&event);
          event.kind = IEV_DRAG_N_DROP;
          event.frame_or_window = make_lisp_ptr (f, Lisp_Vectorlike);
          event.x = make_fixnum (pending_drop.x);
          event.y = make_fixnum (pending_drop.y);
          event.arg = arg;
          kbd_buffer_store_event (&event);
          ns_send_appdefined (WAKEUP_INTERRUPTED);
          accepted = true;
        }
    }
  pending_drop.f = nullptr;
  gtk_drag_finish (context, accepted, FALSE, time);
}

void
ns_setup_view_drag (struct frame *f)
{
  static const GtkTargetEntry targets[] = {
    { const_cast<gchar *> ("text/uri-list"), 0, 0 },
    { const_cast<gchar *> ("UTF8_STRING"), 0, 1 },
    { const_cast<gchar *> ("text/plain;charset=utf-8"), 0, 1 },
    { const_cast<gchar *> ("text/plain"), 0, 1 },
  };
  GtkWidget *view = FRAME_NS_OUTPUT (f)->view;
  gtk_drag_dest_set (view, GtkDestDefaults (0), targets, G_N_ELEMENTS (targets),
                     GdkDragAction (GDK_ACTION_COPY | GDK_ACTION_LINK | GDK_ACTION_MOVE
                                    | GDK_ACTION_PRIVATE));
  g_signal_connect (view, "drag-motion", G_CALLBACK (on_drag_motion), f);
  g_signal_connect (view, "drag-drop", G_CALLBACK (on_drag_drop), f);
  g_signal_connect (view, "drag-data-received", G_CALLBACK (on_drag_data_received), f);
}

bool
ns_drag_refused (struct frame *f, GtkWidget *source)
{
  return must_not_drop_on (f, source);
}

void
ns_forget_drag_frame (struct frame *f)
{
  if (pending_drop.f == f)
    pending_drop.f = nullptr;
}

void
syms_of_nsterm_drag (void)
{
  DEFSYM (Qns_drag_operation_link, "ns-drag-operation-link");
  DEFSYM (Qns_drag_operation_copy, "ns-drag-operation-copy");
  DEFSYM (Qns_drag_operation_generic, "ns-drag-operation-generic");
  DEFSYM (Qfile, "file");
  DEFSYM (Qurl, "url");
}
