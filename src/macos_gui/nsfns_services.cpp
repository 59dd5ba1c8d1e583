// The GUI's remaining Lisp primitives: frame geometry and stacking, the
// mouse pointer, hiding the application, the user's resources (a key
// file), the file dialog, the Trash, and the desktop services this
// platform does not have (which answer as the absent service does).

#include "macos_gui/nsterm.h"
#include "macos_gui/nsmenu_toolbar.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <time.h>

#include "buffers/buffer.h"
#include "command_loop/keyboard.h"
#include "frames_windows/frame_parms.h"
#include "lisp_objects/bignum.h"
#include "os_services/fileio.h"

// Last: Xlib's macros (None, Status, ...) would clash with names above.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>

// FRAME (nil: the selected frame) as a live frame of the GUI.
static struct frame *
decode_ns_frame (lisp_value frame)
{
  struct frame *f = decode_live_frame (frame);
  check_window_system (f);
  return f;
}

// ---- Frame geometry ----

// The parts of F's window, in pixels.
struct frame_parts
{
  int left, top;                // the frame's position
  int border, title;            // outer border and title bar
  int outer_width, outer_height;
  int internal_border;
  int tool_bar_width, tool_bar_height;
};

static frame_parts
measure_frame (struct frame *f)
{
  frame_parts p {};
  lisp_value fullscreen = get_frame_param (f, Qfullscreen);
  bool full = EQ (fullscreen, Qfullboth) || EQ (fullscreen, Qfullscreen);
  ns_output *o = FRAME_NS_OUTPUT (f);
  GdkWindow *w = o->window ? gtk_widget_get_window (o->window) : nullptr;
  if (!full && w)
    {
      // What the window manager adds around the window: its frame's
      // extents against the window's own origin.
      GdkRectangle extents;
      gdk_window_get_frame_extents (w, &extents);
      int x, y;
      gdk_window_get_origin (w, &x, &y);
      p.border = std::max (x - extents.x, 0);
      p.title = std::max (y - extents.y - p.border, 0);
    }
  // The tool bar sits in the window above the frame's view.
  p.tool_bar_height = ns_tool_bar_height (f);
  p.left = f->left_pos;
  p.top = f->top_pos;
  p.outer_width = f->pixel_width + 2 * p.border;
  p.outer_height = f->pixel_height + p.tool_bar_height + 2 * p.border + p.title;
  p.internal_border = frame_internal_border (f);
  p.tool_bar_width = p.tool_bar_height ? p.outer_width - 2 * p.internal_border : 0;
  return p;
}

static lisp_value
edges (int left, int top, int right, int bottom)
{
  return list4 (make_fixnum (left), make_fixnum (top), make_fixnum (right),
                make_fixnum (bottom));
}

static lisp_value
pair (int a, int b)
{
  return Fcons (make_fixnum (a), make_fixnum (b));
}

DEFUN ("ns-frame-geometry", Fns_frame_geometry, Sns_frame_geometry, 0, 1, 0,
       doc: /* The geometry of FRAME's window as an alist.
Its entries are `outer-position', `outer-size', `external-border-size',
`title-bar-size', `menu-bar-external', `menu-bar-size',
`tool-bar-external', `tool-bar-position', `tool-bar-size' and
`internal-border-width', in pixels.  */)
  (lisp_value frame)
{
  struct frame *f = decode_ns_frame (frame);
  frame_parts p = measure_frame (f);
  lisp_value position = get_frame_param (f, Qtool_bar_position);
  return listn (10, Fcons (Qouter_position, pair (p.left, p.top)),
               Fcons (Qouter_size, pair (p.outer_width, p.outer_height)),
               Fcons (Qexternal_border_size, pair (p.border, p.border)),
               Fcons (Qtitle_bar_size, pair (0, p.title)), Fcons (Qmenu_bar_external, Qnil),
               Fcons (Qmenu_bar_size, pair (0, 0)),
               Fcons (Qtool_bar_external, f->external_tool_bar ? Qt : Qnil),
               Fcons (Qtool_bar_position, NILP (position) ? Qtop : position),
               Fcons (Qtool_bar_size, pair (p.tool_bar_width, p.tool_bar_height)),
               Fcons (Qinternal_border_width, make_fixnum (p.internal_border)));
}

DEFUN ("ns-frame-edges", Fns_frame_edges, Sns_frame_edges, 0, 2, 0,
       doc: /* The edges of FRAME as (LEFT TOP RIGHT BOTTOM) in screen pixels.
TYPE `outer-edges' counts the window manager's decorations,
`inner-edges' leaves out the internal border; anything else gives the
native edges.  */)
  (lisp_value frame, lisp_value type)
{
  struct frame *f = decode_ns_frame (frame);
  frame_parts p = measure_frame (f);
  int right = p.left + p.outer_width, bottom = p.top + p.outer_height;
  if (EQ (type, Qouter_edges))
    return edges (p.left, p.top, right, bottom);
  int nl = p.left + p.border, nt = p.top + p.border + p.title;
  int nr = right - p.border, nb = bottom - p.border;
  if (EQ (type, Qinner_edges))
    {
      int i = p.internal_border;
      return edges (nl + i, nt + i + p.tool_bar_height, nr - i, nb - i);
    }
  return edges (nl, nt, nr, nb);
}

// ---- Stacking ----

// The child of the root window that holds X window W (W itself without
// a window manager, the manager's frame around it otherwise).
static Window
toplevel_ancestor (Display *dpy, Window w)
{
  for (;;)
    {
      Window root, parent, *children = nullptr;
      unsigned int n;
      if (!XQueryTree (dpy, w, &root, &parent, &children, &n))
        return 0;
      if (children)
        XFree (children);
      if (parent == root || parent == 0)
        return w;
      w = parent;
    }
}

// Whether ANCESTOR is F's parent frame, or its parent's, and so on.
static bool
descends_from (struct frame *f, struct frame *ancestor)
{
  for (int depth = 0; depth < 1000; depth++)
    {
      lisp_value parent = get_frame_param (f, Qparent_frame);
      if (!FRAMEP (parent))
        return false;
      f = XFRAME (parent);
      if (f == ancestor)
        return true;
    }
  return false;
}

DEFUN ("ns-frame-list-z-order", Fns_frame_list_z_order, Sns_frame_list_z_order, 0, 1, 0,
       doc: /* The GUI frames from the frontmost to the backmost.
When TERMINAL is a live frame, only the frames that descend from it.  */)
  (lisp_value terminal)
{
  struct frame *ancestor = nullptr;
  if (FRAMEP (terminal) && FRAME_LIVE_P (XFRAME (terminal)))
    ancestor = XFRAME (terminal);
  ns_display *d = check_ns_display_info (ancestor ? Qnil : terminal);
  Display *dpy = gdk_x11_display_get_xdisplay (d->gdpy);

  // Each frame with the root's child that holds its window.
  std::vector<std::pair<Window, lisp_value>> frames;
  block_input ();
  for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
    {
      struct frame *f = XFRAME (XCAR (tail));
      if (!ns_frame_p (f) || f->tooltip || (ancestor && !descends_from (f, ancestor)))
        continue;
      GdkWindow *w = FRAME_NS_OUTPUT (f)->window
                       ? gtk_widget_get_window (FRAME_NS_OUTPUT (f)->window)
                       : nullptr;
      if (w)
        frames.emplace_back (toplevel_ancestor (dpy, gdk_x11_window_get_xid (w)), XCAR (tail));
    }
  // The root lists its children from the bottom of the stack up.
  Window root_return, parent, *children = nullptr;
  unsigned int n = 0;
  XQueryTree (dpy, DefaultRootWindow (dpy), &root_return, &parent, &children, &n);
  lisp_value result = Qnil;
  for (unsigned int i = 0; i < n; i++)
    for (const auto &[window, frame] : frames)
      if (window == children[i])
        result = Fcons (frame, result);
  if (children)
    XFree (children);
  unblock_input ();
  return result;
}

DEFUN ("ns-frame-restack", Fns_frame_restack, Sns_frame_restack, 2, 3, 0,
       doc: /* Put FRAME1's window directly below FRAME2's, or above when ABOVE.
Returns t when it was done, nil when the two cannot be stacked together.  */)
  (lisp_value frame1, lisp_value frame2, lisp_value above)
{
  struct frame *f1 = decode_ns_frame (frame1);
  struct frame *f2 = decode_ns_frame (frame2);
  if (!FRAME_NS_OUTPUT (f1)->view || !FRAME_NS_OUTPUT (f2)->view)
    error ("Cannot restack frames");
  block_input ();
  bool done = ns_restack_frame (f1, f2, !NILP (above));
  unblock_input ();
  return done ? Qt : Qnil;
}

// ---- The mouse pointer ----

static GdkDevice *
pointer_device (ns_display *d)
{
  return gdk_seat_get_pointer (gdk_display_get_default_seat (d->gdpy));
}

DEFUN ("ns-set-mouse-absolute-pixel-position", Fns_set_mouse_absolute_pixel_position,
       Sns_set_mouse_absolute_pixel_position, 2, 2, 0,
       doc: /* Move the mouse pointer to X, Y of the screen (pixels).  */)
  (lisp_value x, lisp_value y)
{
  struct frame *f = XFRAME (selected_frame);
  if (!ns_frame_p (f))
    return Qnil;
  int xi = int (check_integer_range (x, INT_MIN, INT_MAX));
  int yi = int (check_integer_range (y, INT_MIN, INT_MAX));
  ns_display *d = FRAME_NS_OUTPUT (f)->display;
  block_input ();
  gdk_device_warp (pointer_device (d), gdk_display_get_default_screen (d->gdpy), xi, yi);
  gdk_display_sync (d->gdpy);
  unblock_input ();
  return Qnil;
}

DEFUN ("ns-mouse-absolute-pixel-position", Fns_mouse_absolute_pixel_position,
       Sns_mouse_absolute_pixel_position, 0, 0, 0,
       doc: /* The mouse pointer's position on the screen as (X . Y) in pixels.  */)
  (void)
{
  ns_display *d = check_ns_display_info (Qnil);
  int x = 0, y = 0;
  block_input ();
  gdk_device_get_position (pointer_device (d), nullptr, &x, &y);
  unblock_input ();
  return pair (x, y);
}

// ---- The application ----

DEFUN ("ns-hide-tolva", Fns_hide_tolva, Sns_hide_tolva, 1, 1, 0,
       doc: /* Hide every GUI frame (iconify it) when ON is non-nil.
ON nil shows them again; `activate' also brings them to the front.  */)
  (lisp_value on)
{
  check_window_system (nullptr);
  bool hide = !NILP (on) && !EQ (on, Qactivate);
  block_input ();
  for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
    {
      struct frame *f = XFRAME (XCAR (tail));
      if (!ns_frame_p (f) || f->tooltip || !FRAME_NS_OUTPUT (f)->window)
        continue;
      GtkWindow *w = GTK_WINDOW (FRAME_NS_OUTPUT (f)->window);
      if (hide)
        gtk_window_iconify (w);
      else
        {
          gtk_window_deiconify (w);
          if (EQ (on, Qactivate))
            gtk_window_present (w);
        }
    }
  unblock_input ();
  return Qnil;
}

DEFUN ("ns-hide-others", Fns_hide_others, Sns_hide_others, 0, 0, 0,
       doc: /* Hide the other applications: this platform has no such request.  */)
  (void)
{
  check_window_system (nullptr);
  return Qnil;
}

DEFUN ("ns-tolva-info-panel", Fns_tolva_info_panel, Sns_tolva_info_panel, 0, 0, 0,
       doc: /* Show the application's About panel: this platform has none.  */)
  (void)
{
  check_window_system (nullptr);
  return Qnil;
}

DEFUN ("ns-show-character-palette", Fns_show_character_palette,
       Sns_show_character_palette, 0, 0, 0,
       doc: /* Show the character palette: this platform has none.  */)
  (void)
{
  check_window_system (nullptr);
  return Qnil;
}

DEFUN ("ns-popup-color-panel", Fns_popup_color_panel, Sns_popup_color_panel, 0, 1, "i",
       doc: /* Show the colour panel: this platform has none.  */)
  (lisp_value frame)
{
  check_window_system (nullptr);
  return Qnil;
}

DEFUN ("ns-list-services", Fns_list_services, Sns_list_services, 0, 0, 0,
       doc: /* The services other applications offer: none on this platform.  */)
  (void)
{
  return Qnil;
}

DEFUN ("ns-perform-service", Fns_perform_service, Sns_perform_service, 2, 2, 0,
       doc: /* Run the service SERVICE on the text SEND.
No service is available on this platform: this signals `quit'.  */)
  (lisp_value service, lisp_value send)
{
  CHECK_STRING (service);
  check_window_system (nullptr);
  xsignal1 (Qquit, build_string ("service not available"));
}

DEFUN ("ns-do-applescript", Fns_do_applescript, Sns_do_applescript, 1, 1, 0,
       doc: /* Run SCRIPT in the system's scripting host.
This platform has none: an error is signaled.  */)
  (lisp_value script)
{
  CHECK_STRING (script);
  check_window_system (nullptr);
  error ("AppleScript error %d", 1);
}

// ---- Resources ----

// The user's resources: the group "Tolva" of the key file
// $XDG_CONFIG_HOME/tolva/defaults (~/.config when that is unset).
static std::string
resource_file (void)
{
  const char *config = getenv ("XDG_CONFIG_HOME");
  std::string dir;
  if (config && *config == '/')
    dir = config;
  else
    dir = std::string (getenv ("HOME") ? getenv ("HOME") : "") + "/.config";
  return dir + "/tolva/defaults";
}

constexpr const char *RESOURCE_GROUP = "Tolva";

// How long after its last change a file may still change again without
// its time stamp showing it: file systems keep times in ticks (a jiffy,
// up to two seconds on some), and two writes in one tick of the same size
// look the same.  A file changed this recently is read again.
constexpr int64_t RESOURCE_RACY_NS = 2'000'000'000;

// The parsed key file, kept while the file is the one it was read from.
// Frame creation looks up some forty resources: each costs a stat, not a
// parse.  Another run may write the file at any time, so the file's
// identity (device, inode, size, change and modification times) is
// compared on every lookup.
struct resource_cache
{
  GKeyFile *kf = nullptr;
  std::string file_name;        // the file it was read from
  struct stat st {};            // and what stat said then (st_ino 0: no file)
  bool settled = false;         // st's times are old enough to be trusted
  std::string damage;           // why an existing file could not be read

  // Kept for the life of the process: no destructor, which would call
  // the toolkit while the process exits.
  void forget ()
  {
    if (kf)
      g_key_file_free (kf);
    kf = nullptr;
  }
};

static resource_cache resources;

static int64_t
timespec_ns (const struct timespec &t)
{
  return int64_t (t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

static bool
same_file_state (const struct stat &a, const struct stat &b)
{
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size
         && timespec_ns (a.st_mtim) == timespec_ns (b.st_mtim)
         && timespec_ns (a.st_ctim) == timespec_ns (b.st_ctim);
}

// What stat says of FILE_NAME; a missing or unreadable file gives a
// state that is all zeros.
static struct stat
file_state (const std::string &file_name)
{
  struct stat st;
  if (stat (file_name.c_str (), &st) != 0)
    memset (&st, 0, sizeof st);
  return st;
}

// Record ST as the state the cached key file matches.
static void
stamp_resources (const struct stat &st)
{
  resources.st = st;
  struct timespec now;
  clock_gettime (CLOCK_REALTIME, &now);
  resources.settled = st.st_ino == 0
                      || timespec_ns (now) - timespec_ns (st.st_ctim) > RESOURCE_RACY_NS;
}

// The user's resources as they are in the file now.  The key file is
// owned by the cache and valid until the next call.
static GKeyFile *
resource_key_file (void)
{
  std::string file_name = resource_file ();
  struct stat st = file_state (file_name);
  if (resources.kf && resources.settled && file_name == resources.file_name
      && same_file_state (st, resources.st))
    return resources.kf;
  resources.forget ();
  resources.kf = g_key_file_new ();
  resources.file_name = file_name;
  GError *err = nullptr;
  resources.damage.clear ();
  if (!g_key_file_load_from_file (resources.kf, file_name.c_str (), G_KEY_FILE_KEEP_COMMENTS,
                                  &err)
      && st.st_ino != 0)
    resources.damage = err ? err->message : "unreadable";
  if (err)
    g_error_free (err);
  stamp_resources (st);
  return resources.kf;
}

// The resource KEY as text; nothing when it is not set.
static std::optional<std::string>
get_resource (const std::string &key)
{
  gchar *value = g_key_file_get_string (resource_key_file (), RESOURCE_GROUP, key.c_str (),
                                        nullptr);
  if (!value)
    return std::nullopt;
  std::string text = value;
  g_free (value);
  return text;
}

DEFUN ("ns-get-resource", Fns_get_resource, Sns_get_resource, 2, 2, 0,
       doc: /* The user's resource NAME as a string, or nil when it is not set.
OWNER is not used.  */)
  (lisp_value owner, lisp_value name)
{
  check_window_system (nullptr);
  CHECK_STRING (name);
  std::optional<std::string> value = get_resource (ns_string_from_lisp (name).value_or (""));
  return value ? ns_string_to_lisp (*value) : Qnil;
}

DEFUN ("ns-set-resource", Fns_set_resource, Sns_set_resource, 3, 3, 0,
       doc: /* Set the user's resource NAME to VALUE (a string); nil removes it.
OWNER is not used.  */)
  (lisp_value owner, lisp_value name, lisp_value value)
{
  check_window_system (nullptr);
  CHECK_STRING (name);
  if (!NILP (value))
    CHECK_STRING (value);
  std::string key = ns_string_from_lisp (name).value_or ("");
  std::string text = NILP (value) ? "" : ns_string_from_lisp (value).value_or ("");
  // The change goes into the file as it is now, so that what another run
  // wrote meanwhile is kept.
  GKeyFile *kf = resource_key_file ();
  std::string file_name = resources.file_name;
  // Writing what could be read of a damaged file would lose the rest.
  if (!resources.damage.empty ())
    error ("Cannot read the resources in %s: %s", file_name.c_str (), resources.damage.c_str ());
  if (NILP (value))
    g_key_file_remove_key (kf, RESOURCE_GROUP, key.c_str (), nullptr);
  else
    g_key_file_set_string (kf, RESOURCE_GROUP, key.c_str (), text.c_str ());
  std::string dir = file_name.substr (0, file_name.rfind ('/'));
  GError *err = nullptr;
  if (g_mkdir_with_parents (dir.c_str (), 0700) != 0
      || !g_key_file_save_to_file (kf, file_name.c_str (), &err))
    {
      int saved_errno = errno;
      if (err)
        g_error_free (err);
      // The cache no longer says what the file holds.
      resources.forget ();
      errno = saved_errno;
      report_file_error ("Writing the resources", build_string (file_name.c_str ()));
    }
  // What was written is what the cache holds.
  stamp_resources (file_state (file_name));
  return Qnil;
}

const char *
ns_get_string_resource (void *, const char *name, const char *)
{
  if (inhibit_x_resources)
    return nullptr;
  std::string key = name;
  if (key.starts_with ("Tolva."))
    key.erase (0, 6);
  std::optional<std::string> value = get_resource (key);
  if (!value)
    return nullptr;
  // The text lives until the next lookup: the caller copies it at once.
  static std::string result;
  if (g_ascii_strncasecmp (value->c_str (), "YES", 3) == 0)
    result = "true";
  else if (g_ascii_strncasecmp (value->c_str (), "NO", 2) == 0)
    result = "false";
  else
    result = *value;
  return result.c_str ();
}

// ---- The file dialog ----

DEFUN ("ns-read-file-name", Fns_read_file_name, Sns_read_file_name, 1, 5, 0,
       doc: /* Ask for a file name in a dialog, with PROMPT as its title.
DIR is the directory it starts in (nil: `default-directory').  With
MUSTMATCH and DIR_ONLY_P both nil it asks for a name to save under,
otherwise for an existing file, or with DIR_ONLY_P a directory.  INIT is
the name proposed.  The value is the name chosen, or nil when the dialog
was cancelled.  */)
  (lisp_value prompt, lisp_value dir, lisp_value mustmatch, lisp_value init,
   lisp_value dir_only_p)
{
  std::string title = STRINGP (prompt) ? ns_string_from_lisp (prompt).value_or ("") : "";
  lisp_value directory = STRINGP (dir) ? dir : BVAR (current_buffer, directory);
  if (STRINGP (directory))
    directory = Fexpand_file_name (directory, Qnil);
  check_window_system (nullptr);
  std::string dir_text;
  if (STRINGP (directory))
    {
      lisp_value encoded = encode_file_name (directory);
      dir_text.assign (SSDATA (encoded), size_t (SBYTES (encoded)));
    }
  std::string proposed;
  if (STRINGP (init) && NILP (Ffile_directory_p (init)))
    proposed = ns_string_from_lisp (Ffile_name_nondirectory (init)).value_or ("");

  bool save = NILP (mustmatch) && NILP (dir_only_p);
  GtkFileChooserAction action = save             ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : NILP (dir_only_p) ? GTK_FILE_CHOOSER_ACTION_OPEN
                                                    : GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  struct frame *sf = XFRAME (selected_frame);
  GtkWindow *parent = ns_frame_p (sf) && FRAME_NS_OUTPUT (sf)->window
                        ? GTK_WINDOW (FRAME_NS_OUTPUT (sf)->window)
                        : nullptr;
  block_input ();
  GtkWidget *dialog = gtk_file_chooser_dialog_new (title.c_str (), parent, action, nullptr);
  gtk_dialog_add_button (GTK_DIALOG (dialog), "_Cancel", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button (GTK_DIALOG (dialog), save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response (GTK_DIALOG (dialog), GTK_RESPONSE_ACCEPT);
  GtkFileChooser *chooser = GTK_FILE_CHOOSER (dialog);
  if (!dir_text.empty ())
    gtk_file_chooser_set_current_folder (chooser, dir_text.c_str ());
  if (!proposed.empty ())
    {
      if (save)
        gtk_file_chooser_set_current_name (chooser, proposed.c_str ());
      else
        gtk_file_chooser_select_filename (chooser, (dir_text + "/" + proposed).c_str ());
    }
  ns_modal_level++;
  gint response = gtk_dialog_run (GTK_DIALOG (dialog));
  ns_modal_level--;
  gchar *chosen = nullptr;
  if (response == GTK_RESPONSE_ACCEPT)
    {
      chosen = gtk_file_chooser_get_filename (chooser);
      if (!chosen)
        chosen = gtk_file_chooser_get_current_folder (chooser);
    }
  gtk_widget_destroy (dialog);
  if (parent)
    gtk_window_present (parent);
  unblock_input ();
  if (!chosen)
    return Qnil;
  lisp_value result = make_unibyte_string (chosen, ptrdiff_t (strlen (chosen)));
  g_free (chosen);
  return decode_file_name (result);
}

// ---- The Trash ----

DEFUN ("system-move-file-to-trash", Fsystem_move_file_to_trash,
       Ssystem_move_file_to_trash, 1, 1, 0,
       doc: /* Move the file or directory FILENAME to the user's Trash.  */)
  (lisp_value filename)
{
  CHECK_STRING (filename);
  lisp_value operation = Qdelete_file;
  if (!NILP (Ffile_directory_p (filename)) && NILP (Ffile_symlink_p (filename)))
    {
      operation = Qdelete_directory;
      filename = Fdirectory_file_name (filename);
    }
  filename = Fexpand_file_name (filename, Qnil);
  lisp_value handler = Ffind_file_name_handler (filename, operation);
  if (!NILP (handler))
    return call2 (handler, operation, filename);

  check_gtk_library ();
  lisp_value encoded = encode_file_name (filename);
  std::string path (SSDATA (encoded), size_t (SBYTES (encoded)));
  GFile *file = g_file_new_for_path (path.c_str ());
  GError *err = nullptr;
  bool moved = g_file_trash (file, nullptr, &err);
  g_object_unref (file);
  if (!moved)
    {
      int code = err && err->domain == g_io_error_quark () ? err->code : 0;
      if (err)
        g_error_free (err);
      errno = code == G_IO_ERROR_NOT_FOUND       ? ENOENT
              : code == G_IO_ERROR_PERMISSION_DENIED ? EACCES
                                                     : EIO;
      report_file_error ("Removing old name", filename);
    }
  return Qnil;
}

void
syms_of_nsfns_services (void)
{
  DEFSYM (Qouter_position, "outer-position");
  DEFSYM (Qouter_size, "outer-size");
  DEFSYM (Qexternal_border_size, "external-border-size");
  DEFSYM (Qtitle_bar_size, "title-bar-size");
  DEFSYM (Qmenu_bar_external, "menu-bar-external");
  DEFSYM (Qmenu_bar_size, "menu-bar-size");
  DEFSYM (Qtool_bar_external, "tool-bar-external");
  DEFSYM (Qtool_bar_position, "tool-bar-position");
  DEFSYM (Qtool_bar_size, "tool-bar-size");
  DEFSYM (Qinternal_border_width, "internal-border-width");
  DEFSYM (Qouter_edges, "outer-edges");
  DEFSYM (Qinner_edges, "inner-edges");
  DEFSYM (Qactivate, "activate");
  DEFSYM (Qfullboth, "fullboth");
  DEFSYM (Qfullscreen, "fullscreen");
  DEFSYM (Qtop, "top");
  DEFSYM (Qdelete_file, "delete-file");
  DEFSYM (Qdelete_directory, "delete-directory");
  DEFSYM (Qparent_frame, "parent-frame");

  defsubr (&Sns_read_file_name);
  defsubr (&Sns_get_resource);
  defsubr (&Sns_set_resource);
  defsubr (&Sns_do_applescript);
  defsubr (&Sns_frame_geometry);
  defsubr (&Sns_frame_edges);
  defsubr (&Sns_frame_list_z_order);
  defsubr (&Sns_frame_restack);
  defsubr (&Sns_set_mouse_absolute_pixel_position);
  defsubr (&Sns_mouse_absolute_pixel_position);
  defsubr (&Sns_show_character_palette);
  defsubr (&Sns_hide_others);
  defsubr (&Sns_hide_tolva);
  defsubr (&Sns_tolva_info_panel);
  defsubr (&Sns_list_services);
  defsubr (&Sns_perform_service);
  defsubr (&Sns_popup_color_panel);
  defsubr (&Ssystem_move_file_to_trash);
}
