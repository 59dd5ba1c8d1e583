// Lisp primitives of the GUI display: opening it, and what the display
// and its colours are.  Every primitive that takes a TERMINAL argument
// first finds the display it designates.

#include "macos_gui/nsterm.h"
#include "macos_gui/nsmenu_dialog.h"

#include <algorithm>
#include <cmath>

#include "command_loop/keyboard_ring.h"
#include "frames_windows/frame_parms.h"
#include "frames_windows/window.h"
#include "terminals/terminal.h"

// Last: Xlib's macros (None, Status, ...) would clash with names above.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>

// ---- Finding the display ----

ns_display *
check_ns_display_info (lisp_value object)
{
  if (NILP (object))
    {
      struct frame *sf = XFRAME (selected_frame);
      if (sf->output_method == output_ns && FRAME_LIVE_P (sf))
        return static_cast<ns_display *> (frame_terminal (sf)->display);
      if (x_display_list)
        return x_display_list;
      error ("Nextstep windows are not in use or not initialized");
    }
  if (TERMINALP (object))
    {
      terminal *t = decode_live_terminal (object);
      if (t->type != output_ns)
        error ("Terminal %d is not a Nextstep display", t->id);
      return static_cast<ns_display *> (t->display);
    }
  if (STRINGP (object))
    {
      for (ns_display *d = x_display_list; d; d = d->next)
        if (!NILP (Fstring_equal (XCAR (d->name_cell), object)))
          return d;
      error ("Tolva for Nextstep does not yet support multi-display");
    }
  struct frame *f = decode_live_frame (object);
  check_window_system (f);
  return static_cast<ns_display *> (frame_terminal (f)->display);
}

// ---- Opening and closing ----

DEFUN ("x-open-connection", Fx_open_connection, Sx_open_connection, 1, 3, 0,
       doc: /* Open a connection to the display server DISPLAY (a string).
XRM-STRING is not used.  When the display cannot be opened, a non-nil
MUST-SUCCEED ends Tolva; otherwise an error is signaled.  */)
  (lisp_value display, lisp_value resource_string, lisp_value must_succeed)
{
  CHECK_STRING (display);
  if (!ns_term_init (display))
    {
      std::string name (SSDATA (display), size_t (SBYTES (display)));
      if (!NILP (must_succeed))
        fatal ("Display on %s not responding.\n", name.c_str ());
      error ("Display on %s not responding.\n", name.c_str ());
    }
  return Qnil;
}

// The request to quit, as a quit request from outside Tolva comes.
constexpr uint32_t NS_NONKEY_QUIT = 0x10000001;

DEFUN ("x-close-connection", Fx_close_connection, Sx_close_connection, 1, 1, 0,
       doc: /* Ask Tolva to quit, closing the display TERMINAL.
With `ns-confirm-quit' non-nil the user is asked first.  */)
  (lisp_value terminal)
{
  check_ns_display_info (terminal);
  // With `ns-confirm-quit' the user may still say no.
  if (!NILP (Vns_confirm_quit) && !ns_confirm_quit_dialog ())
    return Qnil;
  input_event event;
  init_input_event (&event);
  event.kind = IEV_NS_NONKEY;
  event.code = NS_NONKEY_QUIT;
  event.arg = Qt;
  event.frame_or_window = selected_frame;
  kbd_buffer_store_event (&event);
  return Qnil;
}

DEFUN ("x-display-list", Fx_display_list, Sx_display_list, 0, 0, 0,
       doc: /* The names of the open displays.  */)
  (void)
{
  lisp_value result = Qnil;
  for (ns_display *d = x_display_list; d; d = d->next)
    result = Fcons (XCAR (d->name_cell), result);
  return Fnreverse (result);
}

// ---- The display ----

DEFUN ("xw-display-color-p", Fxw_display_color_p, Sxw_display_color_p, 0, 1, 0,
       doc: /* Non-nil when the display TERMINAL shows colours.  */)
  (lisp_value terminal)
{
  return check_ns_display_info (terminal)->color_p ? Qt : Qnil;
}

DEFUN ("x-display-grayscale-p", Fx_display_grayscale_p, Sx_display_grayscale_p, 0, 1, 0,
       doc: /* Non-nil when the display TERMINAL shows shades of grey.  */)
  (lisp_value terminal)
{
  return check_ns_display_info (terminal)->planes > 1 ? Qt : Qnil;
}

DEFUN ("x-server-max-request-size", Fx_server_max_request_size,
       Sx_server_max_request_size, 0, 1, 0,
       doc: /* The largest request the display TERMINAL takes: nil, no limit.  */)
  (lisp_value terminal)
{
  check_ns_display_info (terminal);
  return Qnil;
}

DEFUN ("x-server-vendor", Fx_server_vendor, Sx_server_vendor, 0, 1, 0,
       doc: /* The vendor of the display server of TERMINAL.  */)
  (lisp_value terminal)
{
  Display *xdpy = gdk_x11_display_get_xdisplay (check_ns_display_info (terminal)->gdpy);
  return ns_string_to_lisp (ServerVendor (xdpy));
}

DEFUN ("x-server-version", Fx_server_version, Sx_server_version, 0, 1, 0,
       doc: /* The version of the GUI of TERMINAL: (10 3 V), V the toolkit's minor version.  */)
  (lisp_value terminal)
{
  check_ns_display_info (terminal);
  return list3 (make_fixnum (10), make_fixnum (3), make_fixnum (gtk_get_minor_version ()));
}

DEFUN ("x-display-pixel-width", Fx_display_pixel_width, Sx_display_pixel_width, 0, 1, 0,
       doc: /* The width in pixels of the display TERMINAL (all its monitors).  */)
  (lisp_value terminal)
{
  return make_fixnum (ns_display_pixel_width (check_ns_display_info (terminal)));
}

DEFUN ("x-display-pixel-height", Fx_display_pixel_height, Sx_display_pixel_height, 0, 1, 0,
       doc: /* The height in pixels of the display TERMINAL (all its monitors).  */)
  (lisp_value terminal)
{
  return make_fixnum (ns_display_pixel_height (check_ns_display_info (terminal)));
}

// The size in millimetres counts 92 pixels an inch.
constexpr double NS_PIXELS_PER_MM = 92 / 25.4;

DEFUN ("x-display-mm-width", Fx_display_mm_width, Sx_display_mm_width, 0, 1, 0,
       doc: /* The width in millimetres of the display TERMINAL.  */)
  (lisp_value terminal)
{
  int pixels = ns_display_pixel_width (check_ns_display_info (terminal));
  return make_fixnum (intmax_t (pixels / NS_PIXELS_PER_MM));
}

DEFUN ("x-display-mm-height", Fx_display_mm_height, Sx_display_mm_height, 0, 1, 0,
       doc: /* The height in millimetres of the display TERMINAL.  */)
  (lisp_value terminal)
{
  int pixels = ns_display_pixel_height (check_ns_display_info (terminal));
  return make_fixnum (intmax_t (pixels / NS_PIXELS_PER_MM));
}

DEFUN ("x-display-screens", Fx_display_screens, Sx_display_screens, 0, 1, 0,
       doc: /* The number of screens of the display TERMINAL: 1.  */)
  (lisp_value terminal)
{
  check_ns_display_info (terminal);
  return make_fixnum (1);
}

DEFUN ("x-display-planes", Fx_display_planes, Sx_display_planes, 0, 1, 0,
       doc: /* The bits per pixel of the display TERMINAL.  */)
  (lisp_value terminal)
{
  return make_fixnum (check_ns_display_info (terminal)->planes);
}

DEFUN ("x-display-color-cells", Fx_display_color_cells, Sx_display_color_cells, 0, 1, 0,
       doc: /* The number of colours the display TERMINAL can show at once.  */)
  (lisp_value terminal)
{
  // Capped: more than 2^24 would not be a number of distinct colours.
  int planes = std::min (check_ns_display_info (terminal)->planes, 24);
  return make_fixnum (intmax_t (1) << planes);
}

DEFUN ("x-display-visual-class", Fx_display_visual_class, Sx_display_visual_class, 0, 1, 0,
       doc: /* The visual class of the display TERMINAL.
One of `static-gray', `gray-scale', `pseudo-color', `true-color' or
`direct-color'.  */)
  (lisp_value terminal)
{
  ns_display *d = check_ns_display_info (terminal);
  if (!d->color_p)
    return d->planes <= 2 ? Qstatic_gray : Qgray_scale;
  if (d->planes <= 8)
    return Qpseudo_color;
  return d->planes <= 12 ? Qtrue_color : Qdirect_color;
}

// GTK windows draw into a back buffer.
DEFUN ("x-display-backing-store", Fx_display_backing_store, Sx_display_backing_store, 0, 1, 0,
       doc: /* How the display TERMINAL keeps what windows show: `buffered'.  */)
  (lisp_value terminal)
{
  check_ns_display_info (terminal);
  return Qbuffered;
}

DEFUN ("x-display-save-under", Fx_display_save_under, Sx_display_save_under, 0, 1, 0,
       doc: /* Non-nil when the display TERMINAL keeps what a window covers.  */)
  (lisp_value terminal)
{
  check_ns_display_info (terminal);
  return Qt;
}

// ---- Monitors ----

DEFUN ("ns-display-monitor-attributes-list", Fns_display_monitor_attributes_list,
       Sns_display_monitor_attributes_list, 0, 1, 0,
       doc: /* The attributes of the monitors of the display TERMINAL.
Each element is an alist of `geometry', `workarea', `mm-size',
`frames', `source' and, when known, `name'; the primary monitor comes
first.  */)
  (lisp_value terminal)
{
  if (TERMINALP (terminal) && TERMINAL_LIVE_P (XTERMINAL (terminal))
      && XTERMINAL (terminal)->type != output_ns)
    return Qnil;
  ns_display *d = check_ns_display_info (terminal);
  int n = gdk_display_get_n_monitors (d->gdpy);
  if (n == 0)
    return Qnil;
  auto *monitors = static_cast<MonitorInfo *> (xzalloc (size_t (n) * sizeof (MonitorInfo)));
  for (int i = 0; i < n; i++)
    {
      GdkMonitor *m = gdk_display_get_monitor (d->gdpy, i);
      GdkRectangle geom, work;
      gdk_monitor_get_geometry (m, &geom);
      gdk_monitor_get_workarea (m, &work);
      monitors[i].geom = { geom.x, geom.y, geom.width, geom.height };
      monitors[i].work = { work.x, work.y, work.width, work.height };
      monitors[i].mm_width = gdk_monitor_get_width_mm (m);
      monitors[i].mm_height = gdk_monitor_get_height_mm (m);
      const char *model = gdk_monitor_get_model (m);
      monitors[i].name = model ? xstrdup (model) : nullptr;
    }
  lisp_value frames = Fmake_vector (make_fixnum (n), Qnil);
  lisp_value result = make_monitor_attribute_list (monitors, n, 0, frames, "NS");
  free_monitors (monitors, n);
  return result;
}

// ---- Colours ----

DEFUN ("ns-list-colors", Fns_list_colors, Sns_list_colors, 0, 1, 0,
       doc: /* The names of the colours the display knows.
FRAME, when given, must be a frame of the display.  */)
  (lisp_value frame)
{
  check_window_system (nullptr);
  if (!NILP (frame))
    {
      CHECK_TYPE (FRAMEP (frame), Qframep, frame);
      if (XFRAME (frame)->output_method != output_ns)
        error ("non-Nextstep frame used in `ns-list-colors'");
    }
  return ns_color_names ();
}

DEFUN ("xw-color-defined-p", Fxw_color_defined_p, Sxw_color_defined_p, 1, 2, 0,
       doc: /* Non-nil when COLOR names a colour the display can show.  */)
  (lisp_value color, lisp_value frame)
{
  check_window_system (nullptr);
  return ns_lisp_to_color (color) ? Qt : Qnil;
}

DEFUN ("xw-color-values", Fxw_color_values, Sxw_color_values, 1, 2, 0,
       doc: /* The components of COLOR (a string) as (RED GREEN BLUE), each 0 to 65535.
Nil when COLOR names no colour.  */)
  (lisp_value color, lisp_value frame)
{
  check_window_system (nullptr);
  CHECK_STRING (color);
  std::optional<ns_color> c = ns_lisp_to_color (color);
  if (!c)
    return Qnil;
  auto scale = [] (double v) { return make_fixnum (intmax_t (std::lround (v * 65535))); };
  return list3 (scale (c->red), scale (c->green), scale (c->blue));
}

void
syms_of_nsfns (void)
{
  DEFSYM (Qstatic_gray, "static-gray");
  DEFSYM (Qgray_scale, "gray-scale");
  DEFSYM (Qpseudo_color, "pseudo-color");
  DEFSYM (Qtrue_color, "true-color");
  DEFSYM (Qdirect_color, "direct-color");
  DEFSYM (Qbuffered, "buffered");

  defsubr (&Sx_open_connection);
  defsubr (&Sx_close_connection);
  defsubr (&Sx_display_list);
  defsubr (&Sxw_display_color_p);
  defsubr (&Sx_display_grayscale_p);
  defsubr (&Sns_list_colors);
  defsubr (&Sxw_color_defined_p);
  defsubr (&Sxw_color_values);
  defsubr (&Sx_server_max_request_size);
  defsubr (&Sx_server_vendor);
  defsubr (&Sx_server_version);
  defsubr (&Sx_display_pixel_width);
  defsubr (&Sx_display_pixel_height);
  defsubr (&Sns_display_monitor_attributes_list);
  defsubr (&Sx_display_mm_width);
  defsubr (&Sx_display_mm_height);
  defsubr (&Sx_display_screens);
  defsubr (&Sx_display_planes);
  defsubr (&Sx_display_color_cells);
  defsubr (&Sx_display_visual_class);
  defsubr (&Sx_display_backing_store);
  defsubr (&Sx_display_save_under);
}
