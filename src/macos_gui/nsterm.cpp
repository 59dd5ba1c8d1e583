// The GUI display record and its terminal.  x-open-connection opens the X
// display with GTK once; the display gets a terminal of output type ns
// with its hooks, a keyboard of window system `ns', and the colour table.
// The back end's variables exist in every run, display or not.

#include "macos_gui/nsterm.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

#include <gtk/gtk.h>

#include "command_loop/keyboard.h"
#include "command_loop/keyboard_kboard.h"
#include "command_loop/keyboard_ring.h"
#include "faces_fonts/xfaces.h"
#include "os_services/fileio.h"
#include "os_services/process.h"
#include "os_services/process_child.h"
#include "os_services/sysdep.h"
#include "redisplay_output/fringe.h"
#include "terminals/terminal.h"

// Last: Xlib's macros (None, Status, ...) would clash with names above.
#include <gdk/gdkx.h>
#include <X11/Xlib.h>

ns_display *x_display_list;
lisp_value last_known_monitors;

// The dots per inch that point sizes are converted with.
constexpr double NS_RESOLUTION = 72.27;
// What frames without a parent record as their parent's window.
constexpr int NS_ROOT_WINDOW = 42;
// The antialiasing threshold the font back end reads, in points.
float ns_antialias_threshold = 10.0;

// ---- Geometry ----

// The union of the monitors' rectangles.
static GdkRectangle
monitors_union (ns_display *dpyinfo)
{
  GdkRectangle all = { 0, 0, 0, 0 };
  int n = gdk_display_get_n_monitors (dpyinfo->gdpy);
  for (int i = 0; i < n; i++)
    {
      GdkRectangle r;
      gdk_monitor_get_geometry (gdk_display_get_monitor (dpyinfo->gdpy, i), &r);
      if (i == 0)
        all = r;
      else
        gdk_rectangle_union (&all, &r, &all);
    }
  return all;
}

int
ns_display_pixel_width (ns_display *dpyinfo)
{
  return monitors_union (dpyinfo).width;
}

int
ns_display_pixel_height (ns_display *dpyinfo)
{
  return monitors_union (dpyinfo).height;
}

// ---- Monitor changes ----

void
ns_displays_reconfigured (void)
{
  lisp_value monitors = Fns_display_monitor_attributes_list (Qnil);
  if (!NILP (Fequal (monitors, last_known_monitors)))
    return;
  last_known_monitors = monitors;
  const input_event *last = kbd_buffer_last_event ();
  if (last && last->kind == IEV_MONITORS_CHANGED)
    return;
  input_event event;
  init_input_event (&event);
  event.kind = IEV_MONITORS_CHANGED;
  event.arg = make_lisp_terminal (x_display_list->terminal);
  kbd_buffer_store_event (&event);
}

// GTK calls this from its loop; nothing here may leave by a Lisp exit.
static void
monitors_changed (GdkScreen *, gpointer)
{
  ns_displays_reconfigured ();
}

// ---- Opening the display ----

// Open the X display NAME with GTK, which keeps its own default display:
// GTK is set up once, without a display, so that a name that fails leaves
// it free to open another later.
static GdkDisplay *
open_gdk_display (const char *name)
{
  static bool gtk_ready;
  if (!gtk_ready)
    {
      // The editor keeps its own locale (numbers print with a period).
      gtk_disable_setlocale ();
      gdk_set_allowed_backends ("x11");
      // Frames draw with cairo alone; GDK would otherwise set up GLX
      // when the display opens, which loads the GL driver (a software
      // one on most X servers without a GPU, hundreds of milliseconds).
      // GDK reads GDK_GL only here; a user's own value stands, and the
      // environment is left as it was for child processes.
      bool set_gl = !getenv ("GDK_GL");
      if (set_gl)
        setenv ("GDK_GL", "disable", 1);
      bool parsed = gtk_parse_args (nullptr, nullptr);
      if (set_gl)
        unsetenv ("GDK_GL");
      if (!parsed)
        return nullptr;
      gtk_ready = true;
    }
  GdkDisplay *display = gdk_display_open (name);
  if (!display)
    return nullptr;
  gdk_display_manager_set_default_display (gdk_display_manager_get (), display);
  if (!gtk_init_check (nullptr, nullptr))
    {
      gdk_display_close (display);
      return nullptr;
    }
  return display;
}

// ---- The lost connection ----

// Xlib calls this from inside whichever request found the connection
// gone (the server ended, or the connection was killed).  No Lisp may run
// here and nothing may be thrown through Xlib: the loss is taken as a
// hang-up, whose orderly exit (auto-saves, then the end) runs at the next
// safe point.  The wait's loop stops for it at once.
static int
ns_connection_lost (Display *)
{
  request_orderly_exit (SIGHUP);
  return 0;
}

// Xlib's own exit after the handler above: returning instead leaves the
// connection marked broken, and every later request on it fails without
// waiting, so that the orderly exit can run.
static void
ns_connection_lost_exit (Display *, void *)
{
}

// Deleting the display's terminal: its bitmaps go with it.
static void
ns_delete_terminal (terminal *t)
{
  image_destroy_all_bitmaps (static_cast<ns_display *> (static_cast<font_display_info *> (t->display)));
  delete_terminal (t);
}

ns_display *
ns_term_init (lisp_value display_name)
{
  if (x_display_list)
    return x_display_list;
  check_gtk_library ();
  std::string name (SSDATA (display_name), size_t (SBYTES (display_name)));

  block_input ();
  // Input interrupts stay as they are: held events raise SIGIO, and
  // polling the keyboard from an alarm instead would wake an idle editor
  // for nothing.
  baud_rate = 38400;
  GdkDisplay *gdpy = open_gdk_display (name.c_str ());
  if (!gdpy)
    {
      unblock_input ();
      return nullptr;
    }
  ns_init_select ();
  // The waits handle this many descriptors, more than the usual soft limit.
  use_all_nofile_limit ();
  // In place of GDK's handler, which ends the process at once.
  XSetIOErrorHandler (ns_connection_lost);
  XSetIOErrorExitHandler (gdk_x11_display_get_xdisplay (gdpy), ns_connection_lost_exit, nullptr);

  auto *dpyinfo = new ns_display {};
  font_display_start (dpyinfo);
  dpyinfo->gdpy = gdpy;
  dpyinfo->resx = dpyinfo->resy = NS_RESOLUTION;
  GdkVisual *visual = gdk_screen_get_system_visual (gdk_display_get_default_screen (gdpy));
  dpyinfo->planes = gdk_visual_get_depth (visual);
  GdkVisualType vclass = gdk_visual_get_visual_type (visual);
  dpyinfo->color_p = vclass != GDK_VISUAL_STATIC_GRAY && vclass != GDK_VISUAL_GRAYSCALE;
  dpyinfo->root_window = NS_ROOT_WINDOW;
  dpyinfo->name_cell = list1 (display_name);
  reset_mouse_highlight (&dpyinfo->mouse_hl);

  terminal *t = create_terminal (output_ns, nullptr);
  t->display = static_cast<font_display_info *> (dpyinfo);
  dpyinfo->terminal = t;
  t->mouse_hl = &dpyinfo->mouse_hl;
  t->delete_terminal_hook = ns_delete_terminal;
  t->defined_color_hook = ns_defined_color;
  t->read_socket_hook = ns_read_socket;
  t->get_string_resource_hook = ns_get_string_resource;
  ns_install_frame_hooks (t);
  gui_init_fringe (t->rif);

  kboard *kb = allocate_kboard (Qns);
  t->kboard = kb;
  if (current_kboard == initial_kboard)
    current_kboard = kb;
  kb->reference_count++;

  x_display_list = dpyinfo;
  t->name = xstrdup (name.c_str ());
  unblock_input ();

  lisp_value file = Fexpand_file_name (build_string ("rgb.txt"), Vdata_directory);
  if (!ns_load_color_table (Fx_load_color_file (file)))
    fatal ("Could not read %s.\n", SSDATA (file));

  // Keys come through GTK now; standard input is no keyboard of this one.
  delete_keyboard_wait_descriptor (0);

  // The first run dispatches what opening the display queued.
  ns_send_appdefined (WAKEUP_TIMEOUT);
  ns_run_loop ();

  g_signal_connect (gdk_display_get_default_screen (gdpy), "monitors-changed",
                    G_CALLBACK (monitors_changed), nullptr);
  last_known_monitors = Fns_display_monitor_attributes_list (Qnil);
  return dpyinfo;
}

// ---- Start-up ----

// The modifier bits that `modifier-value' gives each modifier symbol.
static const struct
{
  const char *name;
  int value;
} modifier_values[] = {
  { "alt", 0x400000 },
  { "hyper", 0x1000000 },
  { "meta", 0x8000000 },
  { "super", 0x800000 },
  { "control", 0x4000000 },
};

// Every run, bare or from a dump: the collector marks the GUI's values.
static void
nsterm_for_pdumper (void)
{
  register_gc_mark_function (mark_nsterm);
}

void
syms_of_nsterm (void)
{
  DEFSYM (Qmodifier_value, "modifier-value");
  DEFSYM (Qcocoa, "cocoa");
  DEFSYM (Qmeta, "meta");
  DEFSYM (Qsuper, "super");
  DEFSYM (Qleft, "left");
  DEFSYM (Qcontrol, "control");
  DEFSYM (Qnone, "none");
  DEFSYM (Qns_handle_drag_motion, "ns-handle-drag-motion");
  for (const auto &m : modifier_values)
    Fput (intern_c_string (m.name), Qmodifier_value, make_fixnum (m.value));

  DEFVAR_LISP ("ns-input-font", Vns_input_font,
               doc: /* The font named by a font-panel request.  */);
  Vns_input_font = Qnil;
  DEFVAR_LISP ("ns-input-fontsize", Vns_input_fontsize,
               doc: /* The font size named by a font-panel request.  */);
  Vns_input_fontsize = Qnil;
  DEFVAR_LISP ("ns-input-line", Vns_input_line,
               doc: /* The line to go to in a file opened from outside.  */);
  Vns_input_line = Qnil;
  DEFVAR_LISP ("ns-input-spi-name", Vns_input_spi_name,
               doc: /* The name of the service last requested.  */);
  Vns_input_spi_name = Qnil;
  DEFVAR_LISP ("ns-input-spi-arg", Vns_input_spi_arg,
               doc: /* The argument of the service last requested.  */);
  Vns_input_spi_arg = Qnil;
  DEFVAR_LISP ("ns-input-file", Vns_input_file,
               doc: /* The files to open that came from outside.  */);
  Vns_input_file = Qnil;
  DEFVAR_LISP ("ns-working-text", Vns_working_text,
               doc: /* The text an input method is composing, or nil.  */);
  Vns_working_text = Qnil;

  DEFVAR_LISP ("ns-alternate-modifier", Vns_alternate_modifier,
               doc: /* The modifier the Alt (Option) key gives.
One of `control', `meta', `alt', `super', `hyper' or `none' (the key
is passed on as it is).  */);
  Vns_alternate_modifier = Qmeta;
  DEFVAR_LISP ("ns-right-alternate-modifier", Vns_right_alternate_modifier,
               doc: /* The modifier the right Alt key gives.
As `ns-alternate-modifier', or `left': the same as the left key.  */);
  Vns_right_alternate_modifier = Qleft;
  DEFVAR_LISP ("ns-command-modifier", Vns_command_modifier,
               doc: /* The modifier the Super (Command) key gives.  */);
  Vns_command_modifier = Qsuper;
  DEFVAR_LISP ("ns-right-command-modifier", Vns_right_command_modifier,
               doc: /* The modifier the right Super key gives; `left': as the left one.  */);
  Vns_right_command_modifier = Qleft;
  DEFVAR_LISP ("ns-control-modifier", Vns_control_modifier,
               doc: /* The modifier the Control key gives.  */);
  Vns_control_modifier = Qcontrol;
  DEFVAR_LISP ("ns-right-control-modifier", Vns_right_control_modifier,
               doc: /* The modifier the right Control key gives; `left': as the left one.  */);
  Vns_right_control_modifier = Qleft;
  DEFVAR_LISP ("ns-function-modifier", Vns_function_modifier,
               doc: /* The modifier the Function key gives.  */);
  Vns_function_modifier = Qnone;
  DEFVAR_LISP ("ns-antialias-text", Vns_antialias_text,
               doc: /* Non-nil means text is drawn antialiased.  */);
  Vns_antialias_text = Qt;
  DEFVAR_LISP ("ns-use-thin-smoothing", Vns_use_thin_smoothing,
               doc: /* Non-nil means text is smoothed thinly.  */);
  Vns_use_thin_smoothing = Qnil;
  DEFVAR_LISP ("ns-confirm-quit", Vns_confirm_quit,
               doc: /* Non-nil means a request from outside to quit asks first.  */);
  Vns_confirm_quit = Qnil;
  DEFVAR_LISP ("ns-auto-hide-menu-bar", Vns_auto_hide_menu_bar,
               doc: /* Non-nil means the menu bar is hidden until the pointer reaches it.  */);
  Vns_auto_hide_menu_bar = Qnil;
  DEFVAR_BOOL ("ns-use-native-fullscreen", ns_use_native_fullscreen,
               doc: /* Non-nil means full screen is the window manager's.
Nil means a full-screen frame is an undecorated window the size of its
monitor.  */);
  ns_use_native_fullscreen = true;
  ns_last_use_native_fullscreen = true;
  DEFVAR_BOOL ("ns-use-fullscreen-animation", ns_use_fullscreen_animation,
               doc: /* Non-nil means a frame's own full screen is animated.  */);
  ns_use_fullscreen_animation = false;
  DEFVAR_BOOL ("ns-use-srgb-colorspace", ns_use_srgb_colorspace,
               doc: /* Non-nil means colours are sRGB.  They always are.  */);
  ns_use_srgb_colorspace = true;
  DEFVAR_BOOL ("ns-use-mwheel-acceleration", ns_use_mwheel_acceleration,
               doc: /* Non-nil means fast wheel motion scrolls further.  */);
  ns_use_mwheel_acceleration = true;
  DEFVAR_LISP ("ns-mwheel-line-height", Vns_mwheel_line_height,
               doc: /* The pixels one line of wheel scrolling counts, or nil for the default.  */);
  Vns_mwheel_line_height = Qnil;
  DEFVAR_BOOL ("ns-use-mwheel-momentum", ns_use_mwheel_momentum,
               doc: /* Non-nil means wheel scrolling goes on after the fingers leave.  */);
  ns_use_mwheel_momentum = true;
  DEFVAR_LISP ("x-toolkit-scroll-bars", Vx_toolkit_scroll_bars,
               doc: /* Non-nil means scroll bars are the toolkit's.  They always are.  */);
  Vx_toolkit_scroll_bars = Qt;
  DEFVAR_BOOL ("x-use-underline-position-properties", x_use_underline_position_properties,
               doc: /* Non-nil means underlines go where the font says.  */);
  x_use_underline_position_properties = false;
  DEFVAR_BOOL ("x-underline-at-descent-line", x_underline_at_descent_line,
               doc: /* Non-nil means underlines are drawn at the descent line.  */);
  x_underline_at_descent_line = false;
  DEFVAR_LISP ("ns-scroll-event-delta-factor", Vns_scroll_event_delta_factor,
               doc: /* What the wheel's pixel deltas are multiplied by.  */);
  Vns_scroll_event_delta_factor = make_float (1.0);
  DEFVAR_LISP ("ns-drag-motion-function", Vns_drag_motion_function,
               doc: /* Called as text is dragged over a frame.  */);
  Vns_drag_motion_function = Qns_handle_drag_motion;

  Fprovide (Qns, Qnil);
  Fprovide (Qcocoa, Qnil);

  last_known_monitors = Qnil;
  staticpro (&last_known_monitors);
  pdumper_do_now_and_after_load_impl (nsterm_for_pdumper);
}
