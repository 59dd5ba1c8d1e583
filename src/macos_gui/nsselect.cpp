// The window-system selections and drags.  PRIMARY, SECONDARY and
// CLIPBOARD are X selections served and read through GTK's clipboards.
// Tolva owns a selection while the selection's X owner is one of its own
// windows; the text it owns is kept here and handed out in every text
// target.  A foreign selection's X targets are reported under the target
// names Lisp uses (a table below).  ns-begin-drag starts an XDND drag from
// a frame's view with data given by Lisp.

#include "macos_gui/nsterm.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "command_loop/keyboard.h"
#include "frames_windows/frame.h"

// Last: Xlib's macros (None, Status, ...) would clash with names above.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>

// ---- Names ----

// The X targets of foreign selections, and the target names Lisp gets for
// them, in the order TARGETS reports them.  Targets not listed are not
// reported.
struct target_name
{
  const char *x_target;
  const char *lisp_target;
};
static constexpr target_name target_table[] = {
  { "UTF8_STRING", "STRING" },
  { "STRING", "STRING" },
  { "TEXT", "STRING" },
  { "text/plain;charset=utf-8", "STRING" },
  { "text/plain", "text/plain" },
  { "text/uri-list", "text/plain" },
  { "image/png", "image/png" },
  { "text/html", "text/html" },
  { "application/pdf", "application/pdf" },
  { "application/rtf", "application/rtf" },
  { "image/tiff", "image/tiff" },
};

// The targets Tolva offers its own text in (the send types).
static constexpr const char *send_types[]
  = { "UTF8_STRING", "STRING", "TEXT", "text/plain;charset=utf-8", "text/plain" };

// The X selection a Lisp selection symbol names: CLIPBOARD, PRIMARY and
// SECONDARY, TEXT the plain-text selection's name, any other symbol its
// own name.
static std::string
symbol_to_selection_name (lisp_value symbol)
{
  CHECK_SYMBOL (symbol);
  if (EQ (symbol, QTEXT))
    return "STRING";
  lisp_value name = SYMBOL_NAME (symbol);
  return std::string (SSDATA (name), size_t (SBYTES (name)));
}

// ---- Owned text ----

// What Tolva last put in one selection; the X selection serves it until
// another client takes the selection.
struct owned_selection
{
  std::string name;
  std::string text;
};
static std::vector<owned_selection *> owned_selections;

// The values Tolva took selections with: (SELECTION VALUE) entries,
// newest first (a collector root).
static lisp_value Vselection_alist;

static owned_selection *
owned_record (const std::string &name)
{
  for (owned_selection *s : owned_selections)
    if (s->name == name)
      return s;
  auto *s = new owned_selection { name, {} };
  owned_selections.push_back (s);
  return s;
}

// GTK asks for the text in one of the send types.  Runs in the GTK loop:
// no Lisp here.
static void
serve_owned_text (GtkClipboard *, GtkSelectionData *data, guint, gpointer record)
{
  const std::string &text = static_cast<owned_selection *> (record)->text;
  gtk_selection_data_set_text (data, text.data (), gint (text.size ()));
}

static GtkClipboard *
clipboard_for (const std::string &name)
{
  GdkAtom atom = gdk_atom_intern (name.c_str (), FALSE);
  return gtk_clipboard_get_for_display (x_display_list->gdpy, atom);
}

static Display *
xdisplay (void)
{
  return gdk_x11_display_get_xdisplay (x_display_list->gdpy);
}

// Whether the X owner of the selection NAME is one of Tolva's windows.
static bool
selection_owned_p (const std::string &name)
{
  GdkAtom atom = gdk_atom_intern (name.c_str (), FALSE);
  return gdk_selection_owner_get_for_display (x_display_list->gdpy, atom) != nullptr;
}

// Offer TEXT in the selection NAME in all send types; false when the
// selection could not be taken.
static bool
own_text (const std::string &name, std::string text)
{
  owned_selection *record = owned_record (name);
  std::array<GtkTargetEntry, std::size (send_types)> targets;
  for (size_t i = 0; i < targets.size (); i++)
    targets[i] = { const_cast<gchar *> (send_types[i]), 0, guint (i) };
  block_input ();
  // The text goes in after the call: taking the selection again first
  // clears what it held.
  bool ok = gtk_clipboard_set_with_data (clipboard_for (name), targets.data (),
                                         guint (targets.size ()), serve_owned_text, nullptr,
                                         record);
  if (ok)
    record->text = std::move (text);
  unblock_input ();
  return ok;
}

// Give up the selection NAME when Tolva owns it.
static void
clear_selection (const std::string &name)
{
  block_input ();
  if (selection_owned_p (name))
    gtk_clipboard_clear (clipboard_for (name));
  unblock_input ();
}

// ---- Local values ----

// The entry (SELECTION VALUE) of selection-alist for SELECTION; nil when
// there is none, and for the pair CLIPBOARD and TARGETS, which always asks
// the window system.
static lisp_value
ns_get_local_selection (lisp_value selection, lisp_value target)
{
  if (EQ (selection, QCLIPBOARD) && EQ (target, QTARGETS))
    return Qnil;
  return Fassq (selection, Vselection_alist);
}

// A value as Lisp wants it: (0 . N) is N, (-1 . N) is -N, a vector of one
// element that element; a longer vector a copy of its elements cleaned.
static lisp_value
clean_local_selection_data (lisp_value obj)
{
  if (CONSP (obj) && FIXNUMP (XCAR (obj)) && FIXNUMP (XCDR (obj)))
    {
      if (XFIXNUM (XCAR (obj)) == 0)
        return XCDR (obj);
      if (XFIXNUM (XCAR (obj)) == -1)
        return make_fixnum (-XFIXNUM (XCDR (obj)));
    }
  if (VECTORP (obj))
    {
      ptrdiff_t size = ASIZE (obj);
      if (size == 1)
        return clean_local_selection_data (AREF (obj, 0));
      lisp_value copy = make_vector (size, Qnil);
      for (ptrdiff_t i = 0; i < size; i++)
        ASET (copy, i, clean_local_selection_data (AREF (obj, i)));
      return copy;
    }
  return obj;
}

// ---- Reading foreign selections ----

// The X targets the owner of NAME offers; empty when it offers none.
static std::vector<std::string>
selection_targets (const std::string &name)
{
  std::vector<std::string> result;
  GdkAtom *atoms = nullptr;
  gint n = 0;
  if (gtk_clipboard_wait_for_targets (clipboard_for (name), &atoms, &n))
    {
      for (gint i = 0; i < n; i++)
        {
          gchar *s = gdk_atom_name (atoms[i]);
          result.emplace_back (s);
          g_free (s);
        }
      g_free (atoms);
    }
  return result;
}

static const char *
lisp_target_name (std::string_view x_target)
{
  for (const target_name &t : target_table)
    if (x_target == t.x_target)
      return t.lisp_target;
  return nullptr;
}

// [TARGETS NAME...]: the names of the targets of NAME, each once.
static lisp_value
foreign_targets (const std::string &name)
{
  std::vector<const char *> names;
  for (const std::string &t : selection_targets (name))
    if (const char *lisp = lisp_target_name (t))
      if (std::find (names.begin (), names.end (), lisp) == names.end ())
        names.push_back (lisp);
  lisp_value result = make_vector (ptrdiff_t (names.size ()) + 1, Qnil);
  ASET (result, 0, QTARGETS);
  for (size_t i = 0; i < names.size (); i++)
    ASET (result, ptrdiff_t (i) + 1, intern (names[i]));
  return result;
}

// Bytes of a target that holds text: its characters when they are UTF-8,
// else the bytes themselves.
static lisp_value
text_or_bytes (const char *data, ptrdiff_t length)
{
  if (g_utf8_validate (data, length, nullptr))
    return ns_string_to_lisp (std::string_view (data, size_t (length)));
  return make_unibyte_string (data, length);
}

// The value of selection NAME in the Lisp target TARGET (nil: STRING):
// text for the text targets, the bytes as a unibyte string for the
// others, "" when the owner offers none of the X targets TARGET stands for.
static lisp_value
foreign_value (const std::string &name, lisp_value target)
{
  std::string wanted = NILP (target) ? "STRING" : symbol_to_selection_name (target);
  std::vector<const char *> candidates;
  for (const target_name &t : target_table)
    if (wanted == t.lisp_target)
      candidates.push_back (t.x_target);
  if (candidates.empty ())
    candidates.push_back (wanted.c_str ());

  std::vector<std::string> offered = selection_targets (name);
  const char *chosen = nullptr;
  for (const char *c : candidates)
    if (std::find (offered.begin (), offered.end (), c) != offered.end ())
      {
        chosen = c;
        break;
      }
  if (!chosen)
    return empty_multibyte_string;

  block_input ();
  GtkSelectionData *data
    = gtk_clipboard_wait_for_contents (clipboard_for (name), gdk_atom_intern (chosen, FALSE));
  unblock_input ();
  if (!data)
    return empty_multibyte_string;
  lisp_value result;
  if (wanted == "STRING")
    {
      guchar *text = gtk_selection_data_get_text (data);
      result = text ? ns_string_to_lisp (reinterpret_cast<const char *> (text))
                    : empty_multibyte_string;
      g_free (text);
    }
  else
    {
      auto *bytes = reinterpret_cast<const char *> (gtk_selection_data_get_data (data));
      gint length = std::max (gtk_selection_data_get_length (data), 0);
      // Only text targets are decoded; an image or a document stays the
      // bytes it is.
      result = wanted.starts_with ("text/") ? text_or_bytes (bytes, length)
                                            : make_unibyte_string (bytes, length);
    }
  gtk_selection_data_free (data);
  return result;
}

// ---- Selection primitives ----

// A selection argument of the queries: nil stands for PRIMARY, t for
// SECONDARY.
static lisp_value
default_selection (lisp_value selection)
{
  if (NILP (selection))
    return QPRIMARY;
  if (EQ (selection, Qt))
    return QSECONDARY;
  return selection;
}

DEFUN ("ns-own-selection-internal", Fns_own_selection_internal,
       Sns_own_selection_internal, 2, 2, 0,
       doc: /* Make VALUE the value of the window-system selection SELECTION.
SELECTION is a symbol such as `PRIMARY', `SECONDARY' or `CLIPBOARD'.  A
string VALUE is offered to other programs as text; any other VALUE is
kept for Tolva alone.  Returns VALUE.  */)
  (lisp_value selection, lisp_value value)
{
  check_window_system (nullptr);
  CHECK_SYMBOL (selection);
  if (NILP (value))
    error ("Selection value may not be nil");
  std::string name = symbol_to_selection_name (selection);

  lisp_value entry = Fassq (selection, Vselection_alist);
  if (NILP (entry))
    Vselection_alist = Fcons (list2 (selection, value), Vselection_alist);
  else
    Fsetcar (XCDR (entry), value);

  bool sent = false;
  if (STRINGP (value))
    sent = own_text (name, ns_string_from_lisp (value).value_or (""));
  else
    // What the selection held before is not what Tolva now has.
    clear_selection (name);

  if (!BASE_EQ (find_symbol_value (Qns_sent_selection_hooks), Qunbound))
    for (lisp_value tail = Vns_sent_selection_hooks; CONSP (tail); tail = XCDR (tail))
      call3 (XCAR (tail), selection, QTEXT, sent ? Qt : Qnil);
  return value;
}

DEFUN ("ns-disown-selection-internal", Fns_disown_selection_internal,
       Sns_disown_selection_internal, 1, 1, 0,
       doc: /* Give up the window-system selection SELECTION if Tolva owns it.
Returns t when it did, nil when Tolva did not own it.  */)
  (lisp_value selection)
{
  check_window_system (nullptr);
  CHECK_SYMBOL (selection);
  std::string name = symbol_to_selection_name (selection);
  if (!selection_owned_p (name))
    return Qnil;
  clear_selection (name);
  return Qt;
}

DEFUN ("ns-selection-exists-p", Fns_selection_exists_p, Sns_selection_exists_p, 0, 1, 0,
       doc: /* Non-nil when the window-system selection SELECTION has an owner.
SELECTION nil stands for `PRIMARY', t for `SECONDARY'.  Nil when no
window system is in use.  */)
  (lisp_value selection)
{
  if (!display_available () || !x_display_list)
    return Qnil;
  selection = default_selection (selection);
  CHECK_SYMBOL (selection);
  std::string name = symbol_to_selection_name (selection);
  Display *dpy = xdisplay ();
  return XGetSelectionOwner (dpy, XInternAtom (dpy, name.c_str (), False)) != 0 ? Qt : Qnil;
}

DEFUN ("ns-selection-owner-p", Fns_selection_owner_p, Sns_selection_owner_p, 0, 1, 0,
       doc: /* Non-nil when Tolva owns the window-system selection SELECTION.
SELECTION nil stands for `PRIMARY', t for `SECONDARY'.  */)
  (lisp_value selection)
{
  check_window_system (nullptr);
  selection = default_selection (selection);
  CHECK_SYMBOL (selection);
  return selection_owned_p (symbol_to_selection_name (selection)) ? Qt : Qnil;
}

DEFUN ("ns-get-selection", Fns_get_selection, Sns_get_selection, 2, 2, 0,
       doc: /* The value of the window-system selection SELECTION in TARGET.
TARGET `TARGETS' gives a vector of the targets the selection offers; a
text target gives a string; other targets (images, documents) give a
unibyte string of their bytes.  */)
  (lisp_value selection, lisp_value target)
{
  check_window_system (nullptr);
  CHECK_SYMBOL (selection);
  CHECK_SYMBOL (target);
  std::string name = symbol_to_selection_name (selection);
  lisp_value value = Qnil;
  if (selection_owned_p (name))
    value = ns_get_local_selection (selection, target);
  if (NILP (value))
    value = EQ (target, QTARGETS) ? foreign_targets (name) : foreign_value (name, target);
  if (CONSP (value) && SYMBOLP (XCAR (value)))
    value = XCDR (value);
  if (CONSP (value) && NILP (XCDR (value)))
    value = XCAR (value);
  return clean_local_selection_data (value);
}

// ---- Drags ----

// One item of a drag: the X target it is offered in and its bytes.
struct drag_item
{
  std::string target;
  std::string data;
};

// The drag that runs: its items, and what ended it.
static struct
{
  std::vector<drag_item> items;
  bool running;
  bool dropped;
} drag;

static void
drag_data_get (GtkWidget *, GdkDragContext *, GtkSelectionData *data, guint info, guint,
               gpointer)
{
  if (info >= drag.items.size ())
    return;
  const drag_item &item = drag.items[info];
  if (item.target == "UTF8_STRING")
    gtk_selection_data_set_text (data, item.data.data (), gint (item.data.size ()));
  else
    gtk_selection_data_set (data, gdk_atom_intern (item.target.c_str (), FALSE), 8,
                            reinterpret_cast<const guchar *> (item.data.data ()),
                            gint (item.data.size ()));
}

static void
drag_end (GtkWidget *, GdkDragContext *, gpointer)
{
  drag.running = false;
}

static gboolean
drag_failed (GtkWidget *, GdkDragContext *, GtkDragResult, gpointer)
{
  drag.dropped = false;
  drag.running = false;
  return FALSE;
}

// A file item: "file://..." URLs pass as they are; any other text must be
// an absolute file name, which becomes its URL.
static std::string
file_url (lisp_value name)
{
  CHECK_STRING (name);
  std::string text = ns_string_from_lisp (name).value_or ("");
  if (text.starts_with ("file://"))
    {
      gchar *path = g_filename_from_uri (text.c_str (), nullptr, nullptr);
      if (path)
        {
          g_free (path);
          return text;
        }
    }
  else if (text.starts_with ("/"))
    {
      gchar *uri = g_filename_to_uri (text.c_str (), nullptr, nullptr);
      if (uri)
        {
          std::string result = uri;
          g_free (uri);
          return result;
        }
    }
  xsignal2 (Qerror, build_string ("Invalid file URL"), name);
}

static lisp_value
drag_action_symbol (GdkDragAction action)
{
  switch (action)
    {
    case 0:
      return Qnil;
    case GDK_ACTION_COPY:
      return QXdndActionCopy;
    case GDK_ACTION_MOVE:
      return QXdndActionMove;
    case GDK_ACTION_LINK:
      return QXdndActionLink;
    default:
      return QXdndActionPrivate;
    }
}

// The live GUI frame whose window is W, or null.
static struct frame *
frame_of_gdk_window (GdkWindow *w)
{
  if (!w)
    return nullptr;
  for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
    {
      struct frame *f = XFRAME (XCAR (tail));
      if (ns_frame_p (f) && FRAME_NS_OUTPUT (f)->window
          && gtk_widget_get_window (FRAME_NS_OUTPUT (f)->window) == gdk_window_get_toplevel (w))
        return f;
    }
  return nullptr;
}

DEFUN ("ns-begin-drag", Fns_begin_drag, Sns_begin_drag, 2, 6, 0,
       doc: /* Drag the data PBOARD from FRAME with the pointer.
PBOARD is a list of (TYPE . DATA): `string' with a string, `file' with
a file name or file URL or a list of file names.  ACTION is
`XdndActionCopy' (nil), `XdndActionMove' or `XdndActionLink'.  When
RETURN-FRAME is non-nil and the drop lands on a Tolva frame, that frame is
the value; otherwise the action performed, nil when the drag was
cancelled.  ALLOW-SAME-FRAME nil refuses drops on FRAME itself;
FOLLOW-TOOLTIP non-nil moves the tooltip with the pointer.  */)
  (lisp_value frame, lisp_value pboard, lisp_value action, lisp_value return_frame,
   lisp_value allow_same_frame, lisp_value follow_tooltip)
{
  if (NILP (pboard))
    error ("Empty pasteboard");
  struct frame *f = decode_live_frame (frame);
  check_window_system (f);
  GdkDragAction operation;
  if (NILP (action) || EQ (action, QXdndActionCopy))
    operation = GDK_ACTION_COPY;
  else if (EQ (action, QXdndActionMove))
    operation = GDK_ACTION_MOVE;
  else if (EQ (action, QXdndActionLink))
    operation = GDK_ACTION_LINK;
  else
    xsignal2 (Qerror, build_string ("Unsupported drag-and-drop action"), action);

  std::vector<drag_item> items;
  CHECK_LIST (pboard);
  for (lisp_value tail = pboard; CONSP (tail); tail = XCDR (tail))
    {
      maybe_quit ();
      lisp_value item = XCAR (tail);
      CHECK_CONS (item);
      lisp_value type = XCAR (item), data = XCDR (item);
      CHECK_SYMBOL (type);
      if (EQ (type, Qstring))
        {
          CHECK_STRING (data);
          items.push_back ({ "UTF8_STRING", ns_string_from_lisp (data).value_or ("") });
        }
      else if (EQ (type, Qfile))
        {
          std::string list;
          if (STRINGP (data))
            list = file_url (data) + "\r\n";
          else
            for (lisp_value names = data; CONSP (names) || !NILP (names); names = XCDR (names))
              {
                CHECK_CONS (names);
                list += file_url (XCAR (names)) + "\r\n";
              }
          items.push_back ({ "text/uri-list", list });
        }
      else
        xsignal2 (Qerror, build_string ("Unknown pasteboard type"), type);
    }

  ns_output *o = FRAME_NS_OUTPUT (f);
  std::vector<GtkTargetEntry> entries;
  for (size_t i = 0; i < items.size (); i++)
    entries.push_back ({ const_cast<gchar *> (items[i].target.c_str ()),
                         NILP (allow_same_frame) ? guint (GTK_TARGET_OTHER_WIDGET) : 0u,
                         guint (i) });
  drag.items = std::move (items);
  drag.running = true;
  drag.dropped = true;

  block_input ();
  GtkTargetList *targets = gtk_target_list_new (entries.data (), guint (entries.size ()));
  gulong get_id = g_signal_connect (o->view, "drag-data-get", G_CALLBACK (drag_data_get), nullptr);
  gulong end_id = g_signal_connect (o->view, "drag-end", G_CALLBACK (drag_end), nullptr);
  gulong failed_id = g_signal_connect (o->view, "drag-failed", G_CALLBACK (drag_failed), nullptr);
  GdkDragContext *context
    = gtk_drag_begin_with_coordinates (o->view, targets, operation, 1, nullptr, -1, -1);
  gtk_target_list_unref (targets);
  // The drag is GTK's until the button is released or Escape pressed.
  while (context && drag.running)
    {
      g_main_context_iteration (nullptr, TRUE);
      if (!NILP (follow_tooltip))
        ns_move_tooltip_to_mouse_location ();
    }
  GdkDragAction performed = context && drag.dropped
                              ? gdk_drag_context_get_selected_action (context)
                              : GdkDragAction (0);
  struct frame *target_frame
    = context && drag.dropped ? frame_of_gdk_window (gdk_drag_context_get_dest_window (context))
                              : nullptr;
  g_signal_handler_disconnect (o->view, get_id);
  g_signal_handler_disconnect (o->view, end_id);
  g_signal_handler_disconnect (o->view, failed_id);
  unblock_input ();
  drag.items.clear ();
  // A tip that went with the pointer has nothing left to point at.
  if (!NILP (follow_tooltip))
    ns_hide_tip ();

  if (!NILP (return_frame) && target_frame)
    return make_lisp_ptr (target_frame, Lisp_Vectorlike);
  return drag_action_symbol (performed);
}

void
syms_of_nsselect (void)
{
  DEFSYM (QCLIPBOARD, "CLIPBOARD");
  DEFSYM (QPRIMARY, "PRIMARY");
  DEFSYM (QSECONDARY, "SECONDARY");
  DEFSYM (QTEXT, "TEXT");
  DEFSYM (QTARGETS, "TARGETS");
  DEFSYM (Qstring, "string");
  DEFSYM (Qfile, "file");
  DEFSYM (QXdndActionCopy, "XdndActionCopy");
  DEFSYM (QXdndActionMove, "XdndActionMove");
  DEFSYM (QXdndActionLink, "XdndActionLink");
  DEFSYM (QXdndActionPrivate, "XdndActionPrivate");
  DEFSYM (Qns_sent_selection_hooks, "ns-sent-selection-hooks");

  defsubr (&Sns_disown_selection_internal);
  defsubr (&Sns_get_selection);
  defsubr (&Sns_own_selection_internal);
  defsubr (&Sns_selection_exists_p);
  defsubr (&Sns_selection_owner_p);
  defsubr (&Sns_begin_drag);

  DEFVAR_LISP ("ns-sent-selection-hooks", Vns_sent_selection_hooks,
               doc: /* Functions called after Tolva takes a selection.
Each is called with the selection, the target (`TEXT') and whether the
value was offered to other programs.  */);
  Vns_sent_selection_hooks = Qnil;

  Vselection_alist = Qnil;
  staticpro (&Vselection_alist);
}
